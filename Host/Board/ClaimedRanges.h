// Blocks of addresses handed to whoever serves them: the MMIO bus's devices, and the
// peripherals mapped into the EC's address space. A block may not be empty, leave
// its address space or overlap another. Accesses come in runs to one target (a
// driver polling a status register above all), so a lookup tries the block that
// served the last one first.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace board {

template <typename Target>
class ClaimedRanges {
 public:
  // `spaceEnd` is one past the last address of the space (0: the whole 64-bit space);
  // `space` names it in the error (std::logic_error).
  void claim(uint64_t base, uint64_t size, Target &target, uint64_t spaceEnd, const std::string &space) {
    const bool outside = spaceEnd != 0 ? base + size > spaceEnd : base + size < base;
    if (size == 0 || outside) {
      throw std::logic_error("empty range or range outside the " + space);
    }
    for (const Range &r : ranges_) {
      if (base < r.base + r.size && r.base < base + size) {
        throw std::logic_error("range overlaps a claimed range of the " + space);
      }
    }
    ranges_.push_back({base, size, &target});
  }

  void release(Target &target) {
    std::erase_if(ranges_, [&](const Range &r) { return r.target == &target; });
    lastHit_ = {};
  }

  Target *find(uint64_t addr) {
    if (addr - lastHit_.base < lastHit_.size) {  // unsigned: also false below base
      return lastHit_.target;
    }
    for (const Range &r : ranges_) {
      if (addr - r.base < r.size) {
        lastHit_ = r;
        return r.target;
      }
    }
    return nullptr;
  }

 private:
  struct Range {
    uint64_t base = 0;
    uint64_t size = 0;
    Target *target = nullptr;
  };
  std::vector<Range> ranges_;
  Range lastHit_;
};

}  // namespace board
