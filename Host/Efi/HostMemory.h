// What this process's address space holds at an address, as the kernel lists its
// mappings in /proc/self/maps. The image engine asks before it lets guest code see
// a host page, so a wild guest pointer meets a fault instead of whatever the host
// happens to have there.
#pragma once

#include <cstdint>
#include <optional>

namespace efi {

struct HostMapping {
  uint64_t start = 0;  // first byte
  uint64_t end = 0;    // one past the last byte
  bool read = false;
  bool write = false;
  bool execute = false;
  bool fileBacked = false;  // mapped from a file (a program or library), not anonymous memory
};

// The mapping that holds `address`, or none.
std::optional<HostMapping> FindHostMapping(uint64_t address);

}  // namespace efi
