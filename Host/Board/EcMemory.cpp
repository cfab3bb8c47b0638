/*
 * Resets the plain memory and records peripheral blocks. map() rejects an empty block, a block
 * past 0xFFFF, or one that overlaps an earlier block; unmap() drops every block of one peripheral.
 */
#include "Board/EcMemory.h"

#include <algorithm>
#include <stdexcept>

namespace board {

void EcMemory::reset() { std::fill(bytes_.begin(), bytes_.end(), 0); }

void EcMemory::map(uint16_t first, uint32_t count, EcMappedRegisters &registers) {
  // The sum is computed in 32 bits, so a block ending at 0xFFFF passes, while first 0xFFFF with
  // count 2 fails.
  if (count == 0 || first + count > kSize) {
    throw std::logic_error("EC register block out of the 64 KiB EC address space");
  }
  for (const Mapping &m : mappings_) {
    if (first < m.first + m.count && m.first < first + count) {
      throw std::logic_error("EC register block overlaps a mapped block");
    }
  }
  mappings_.push_back({first, count, &registers});
}

void EcMemory::unmap(EcMappedRegisters &registers) {
  std::erase_if(mappings_, [&](const Mapping &m) { return m.registers == &registers; });
}

}  // namespace board
