// Pool memory with accounting, and the memory services: CopyMem, SetMem and
// ConvertPointer.
#include "EmulationInternals.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace uefi {

namespace {

// Every byte of a fresh block gets this value, so code that reads pool memory before writing it
// does not see zeros.
constexpr UINT8 kPoolFill = 0xAF;  // pool memory is not cleared

// Accepts the listed memory types and every value from 0x70000000 up; any other value, such as
// EfiConventionalMemory, makes AllocatePool return EFI_INVALID_PARAMETER.
bool PoolTypeValid(UINT32 type) {
  switch (type) {
    case EfiReservedMemoryType:
    case EfiLoaderCode:
    case EfiLoaderData:
    case EfiBootServicesCode:
    case EfiBootServicesData:
    case EfiRuntimeServicesCode:
    case EfiRuntimeServicesData:
    case EfiACPIReclaimMemory:
    case EfiACPIMemoryNVS:
      return true;
    default:
      // 0x70000000.. (OEM) and 0x80000000.. (OS loader) are caller-defined types.
      return type >= 0x70000000u;
  }
}

}  // namespace

// Frees every block still in the pool map, so blocks the drivers never returned do not outlive the
// emulation.
Emulation::State::~State() {
  for (auto &[pointer, block] : pool) {
    std::free(pointer);
  }
}

// A zero-size request still gets one byte from malloc, so the block has a non-null address to key
// the map with, while its recorded size stays 0. Example: allocating 100 and then 50 bytes gives
// bytesInUse 150 and peakBytes 150; freeing the 100-byte block leaves bytesInUse 50 and peakBytes
// 150.
void *Emulation::Impl::PoolAllocate(Emulation &e, EFI_MEMORY_TYPE type, size_t size) {
  void *block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    return nullptr;
  }
  std::memset(block, kPoolFill, size);
  auto &stats = e.state_->poolStats;
  e.state_->pool.emplace(block, State::Block{size, type});
  stats.allocations++;
  stats.bytesInUse += size;
  stats.peakBytes = std::max(stats.peakBytes, stats.bytesInUse);
  return block;
}

// A null out-pointer or an invalid type is rejected before anything is allocated, so neither the
// map nor the counters change.
EFI_STATUS Emulation::Impl::AllocatePool(Emulation &e, EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
  if (buffer == nullptr || !PoolTypeValid(type)) {
    return EFI_INVALID_PARAMETER;
  }
  void *block = PoolAllocate(e, type, size);
  if (block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *buffer = block;
  return EFI_SUCCESS;
}

// Only a block that AllocatePool returned and that is not yet freed is in the map. Any other
// pointer, including a second free of the same block, returns EFI_INVALID_PARAMETER and leaves the
// counters alone.
EFI_STATUS Emulation::Impl::FreePool(Emulation &e, void *buffer) {
  auto it = e.state_->pool.find(buffer);
  if (buffer == nullptr || it == e.state_->pool.end()) {
    return EFI_INVALID_PARAMETER;
  }
  e.state_->poolStats.frees++;
  e.state_->poolStats.bytesInUse -= it->second.size;
  std::free(it->first);
  e.state_->pool.erase(it);
  return EFI_SUCCESS;
}

// With a zero length the pointers are never touched, so null buffers are accepted then.
void Emulation::Impl::CopyMem(Emulation &, void *destination, const void *source, UINTN length) {
  if (length != 0) {
    std::memmove(destination, source, length);  // the buffers may overlap
  }
}

void Emulation::Impl::SetMem(Emulation &, void *buffer, UINTN size, UINT8 value) {
  if (size != 0) {
    std::memset(buffer, value, size);
  }
}

// Every call is logged, failures included, with the pointer as it was passed in. Example: with an
// offset of 0x1000, *address 0x2000 becomes 0x3000. A null *address with bit 0 of debugDisposition
// set succeeds and stays null.
EFI_STATUS Emulation::Impl::ConvertPointer(Emulation &e, UINTN debugDisposition, void **address) {
  // EFI_OPTIONAL_PTR: a null pointer is allowed and stays null.
  constexpr UINTN kOptionalPointer = 0x00000001;
  void *const value = address != nullptr ? *address : nullptr;
  EFI_STATUS status = EFI_SUCCESS;
  if (address == nullptr || (value == nullptr && (debugDisposition & kOptionalPointer) == 0)) {
    status = EFI_INVALID_PARAMETER;
  } else if (value != nullptr) {
    // Every pointer lies in the one map, which moves all memory by the same offset.
    *address = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(value) + e.state_->virtualAddressOffset);
  }
  e.state_->convertPointerCalls.push_back({debugDisposition, address, value, status});
  return status;
}

const std::vector<Emulation::ConvertPointerCall> &Emulation::convertPointerCalls() const {
  return state_->convertPointerCalls;
}

// Affects only ConvertPointer calls made after it; pointers already converted keep their values.
void Emulation::setVirtualAddressOffset(uint64_t offset) { state_->virtualAddressOffset = offset; }

// Returns a copy, so the snapshot does not follow later allocations.
Emulation::PoolStats Emulation::pool() const { return state_->poolStats; }

}  // namespace uefi
