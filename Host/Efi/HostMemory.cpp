/*
 * Scans the process's mapping list line by line for the range that holds an address, reporting its
 * permissions and whether a file backs it; an unopenable list or no matching line gives none.
 */
#include "Efi/HostMemory.h"

#include <cinttypes>
#include <cstdio>

namespace efi {

// Each line: "start-end perms offset dev inode [path]", addresses in hex.
std::optional<HostMapping> FindHostMapping(uint64_t address) {
  std::FILE *maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) {
    return std::nullopt;
  }
  std::optional<HostMapping> found;
  char line[512];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    uint64_t start = 0;
    uint64_t end = 0;
    char perms[5] = {};
    uint64_t offset = 0;
    char device[16] = {};
    uint64_t inode = 0;
    int consumed = 0;
    // %n records where the path column begins; a line with fewer than six fields is skipped.
    if (std::sscanf(line, "%" SCNx64 "-%" SCNx64 " %4s %" SCNx64 " %15s %" SCNu64 " %n", &start, &end, perms, &offset,
                    device, &inode, &consumed) < 6) {
      continue;
    }
    if (address < start || address >= end) {
      continue;
    }
    HostMapping mapping;
    mapping.start = start;
    mapping.end = end;
    mapping.read = perms[0] == 'r';
    mapping.write = perms[1] == 'w';
    mapping.execute = perms[2] == 'x';
    // Only a path beginning with '/' counts as a file; named anonymous regions start with '[', and
    // a line without a path has its newline there.
    mapping.fileBacked = inode != 0 && line[consumed] == '/';
    found = mapping;
    break;
  }
  std::fclose(maps);
  return found;
}

}  // namespace efi
