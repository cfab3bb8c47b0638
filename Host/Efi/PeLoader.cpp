/*
 * Turns a driver file into a runnable copy in host memory. Load first checks the headers with
 * CheckEfiBootServiceDriver, then maps a fresh zero-filled block, place copies the headers and
 * sections into it, and relocate patches it for the difference between the block's address and
 * ImageBase. place must run before relocate, because relocate reads its blocks and targets from
 * the copied image, not from the file. Any fault throws ImageLoadError naming the image.
 */
#include "Efi/PeLoader.h"

#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace efi {

namespace {

constexpr uint64_t kPage = 0x1000;
// Base relocation types (PE/COFF): padding, and a 64-bit address to move.
constexpr unsigned kRelocationAbsolute = 0;
constexpr unsigned kRelocationDir64 = 10;
constexpr uint32_t kRelocationBlockHeader = 8;  // PageRVA, BlockSize

// Rounds up to a whole number of pages, e.g. 0x1801 gives 0x2000; 0 stays 0.
uint64_t PageRound(uint64_t size) { return (size + kPage - 1) & ~(kPage - 1); }

// memcpy reads the four bytes without needing the address to be aligned.
uint32_t ReadU32(const uint8_t *at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

}  // namespace

std::unique_ptr<LoadedImage> LoadedImage::Load(std::string name, std::span<const uint8_t> file) {
  const firmware::PeCheckResult checked = firmware::CheckEfiBootServiceDriver(file);
  if (!checked.Ok()) {
    throw ImageLoadError(fmt::format("{}: not a loadable EFI boot-service driver ({}): {}", name,
                                     firmware::PeFaultName(checked.Fault), checked.Message));
  }
  std::unique_ptr<LoadedImage> image(new LoadedImage());
  image->name_ = std::move(name);
  image->headers_ = checked.Headers;
  const firmware::PeHeaders &h = image->headers_;
  // place copies SizeOfHeaders bytes from the file to the start of the block, so they must fit in
  // both the file and the image.
  if (h.SizeOfImage == 0 || h.SizeOfHeaders > h.SizeOfImage || h.SizeOfHeaders > file.size()) {
    throw ImageLoadError(fmt::format("{}: headers of 0x{:X} bytes do not fit the 0x{:X}-byte image or the file",
                                     image->name_, h.SizeOfHeaders, h.SizeOfImage));
  }
  // Anonymous mappings start zeroed, so the part of each section beyond its file data is zero
  // without further work.
  image->size_ = PageRound(h.SizeOfImage);

  // Memory of its own wherever the host puts it; should that ever be the preferred
  // base, take another block, so every load really moves the image.
  void *block = mmap(nullptr, image->size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block != MAP_FAILED && reinterpret_cast<uint64_t>(block) == h.ImageBase) {
    // The second block is taken while the first is still held, so it cannot land at the same
    // address. If it fails, block becomes MAP_FAILED and the check below throws.
    void *other = mmap(nullptr, image->size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(block, image->size_);
    block = other;
  }
  if (block == MAP_FAILED) {
    throw ImageLoadError(fmt::format("{}: no memory for an image of 0x{:X} bytes", image->name_, image->size_));
  }
  // base_ is set before place and relocate, so a throw from either still unmaps the block when the
  // unique_ptr is destroyed.
  image->base_ = reinterpret_cast<uint64_t>(block);
  image->place(file);
  image->relocate();
  return image;
}

LoadedImage::~LoadedImage() {
  if (base_ != 0) {
    munmap(reinterpret_cast<void *>(base_), size_);
  }
}

void LoadedImage::place(std::span<const uint8_t> file) {
  auto *image = reinterpret_cast<uint8_t *>(base_);
  std::memcpy(image, file.data(), headers_.SizeOfHeaders);
  // Unless sections start on page boundaries they may share pages, so no per-section access is
  // recorded, only one region spanning the whole image.
  const bool pageAligned = headers_.SectionAlignment % kPage == 0;
  if (pageAligned) {
    regions_.push_back({base_, PageRound(headers_.SizeOfHeaders), false, false});
  } else {
    regions_.push_back({base_, size_, true, true});
  }
  for (const firmware::PeSection &section : headers_.Sections) {
    // A VirtualSize of 0 falls back to RawSize. Only the smaller of the two is copied: VirtualSize
    // 0x100 with RawSize 0x200 copies 0x100 bytes.
    const uint64_t extent = section.VirtualSize != 0 ? section.VirtualSize : section.RawSize;
    const uint64_t copied = std::min<uint64_t>(section.RawSize, extent);
    // extent is 64-bit, so the sum cannot wrap. A section starting inside the headers is refused.
    if (section.VirtualAddress < headers_.SizeOfHeaders || section.VirtualAddress + extent > headers_.SizeOfImage) {
      throw ImageLoadError(fmt::format("{}: section \"{}\" (RVA 0x{:X}, 0x{:X} bytes) lies outside the 0x{:X}-byte image",
                                       name_, section.Name, section.VirtualAddress, extent, headers_.SizeOfImage));
    }
    if (uint64_t{section.RawOffset} + copied > file.size()) {
      throw ImageLoadError(fmt::format("{}: the data of section \"{}\" (0x{:X} bytes at offset 0x{:X}) lies past the end "
                                       "of the 0x{:X}-byte file",
                                       name_, section.Name, copied, section.RawOffset, file.size()));
    }
    std::memcpy(image + section.VirtualAddress, file.data() + section.RawOffset, copied);
    if (pageAligned) {
      regions_.push_back({base_ + section.VirtualAddress, PageRound(extent),
                          (section.Characteristics & firmware::kPeSectionMemWrite) != 0,
                          (section.Characteristics & firmware::kPeSectionMemExecute) != 0});
    }
  }
}

void LoadedImage::relocate() {
  const firmware::PeDataDirectory &directory = headers_.Relocations;
  // Nothing to patch: the image runs as copied.
  if (directory.Size == 0) {
    return;
  }
  if (uint64_t{directory.Rva} + directory.Size > headers_.SizeOfImage) {
    throw ImageLoadError(fmt::format("{}: base-relocation directory (RVA 0x{:X}, 0x{:X} bytes) lies outside the image",
                                     name_, directory.Rva, directory.Size));
  }
  // Example: base 0x7F0000000000 and ImageBase 0x140000000 give delta 0x7EFEC0000000, so a stored
  // 0x140001000 becomes 0x7F0000001000.
  const uint64_t delta = base_ - headers_.ImageBase;  // modulo 2^64, as the CPU adds it
  auto *image = reinterpret_cast<uint8_t *>(base_);
  uint32_t at = directory.Rva;
  // Cannot wrap: Rva + Size was just checked to be within the 32-bit SizeOfImage.
  const uint32_t end = directory.Rva + directory.Size;
  while (at < end) {
    if (end - at < kRelocationBlockHeader) {
      throw ImageLoadError(fmt::format("{}: {} bytes at RVA 0x{:X} are too few for a base-relocation block", name_,
                                       end - at, at));
    }
    const uint32_t page = ReadU32(image + at);
    const uint32_t blockSize = ReadU32(image + at + 4);
    // Entries are two bytes each, so the size must be even. A size of at least 8 makes at advance
    // on every block, so the loop ends.
    if (blockSize < kRelocationBlockHeader || blockSize % 2 != 0 || blockSize > end - at) {
      throw ImageLoadError(fmt::format("{}: base-relocation block at RVA 0x{:X} has the impossible size 0x{:X}", name_, at,
                                       blockSize));
    }
    for (uint32_t entry = at + kRelocationBlockHeader; entry < at + blockSize; entry += 2) {
      uint16_t word;
      std::memcpy(&word, image + entry, sizeof word);
      // The top four bits are the type and the low twelve the offset in the page: 0xA010 is DIR64
      // at page + 0x10.
      const unsigned type = word >> 12;
      const uint64_t target = uint64_t{page} + (word & 0xFFF);
      if (type == kRelocationAbsolute) {
        continue;
      }
      if (type != kRelocationDir64) {
        throw ImageLoadError(fmt::format("{}: base relocation of type {} at RVA 0x{:X} cannot be applied to an x86-64 "
                                         "image (only DIR64)",
                                         name_, type, target));
      }
      // All eight patched bytes must lie inside the image, which is within the mapped block.
      if (target + 8 > headers_.SizeOfImage) {
        throw ImageLoadError(fmt::format("{}: base relocation at RVA 0x{:X} patches bytes outside the image", name_,
                                         target));
      }
      uint64_t value;
      std::memcpy(&value, image + target, sizeof value);
      value += delta;
      std::memcpy(image + target, &value, sizeof value);
      ++relocationsApplied_;
    }
    at += blockSize;
  }
}

}  // namespace efi
