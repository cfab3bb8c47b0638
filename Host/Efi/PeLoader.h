// Loads a PE32+ driver image the way the DXE core's loader does: into memory of its
// own, at whatever address the page allocator hands out, which is never the image's
// preferred base. The headers and every section are copied to their relative
// addresses (the part of a section beyond its file data is zero) and the base
// relocations are applied for the difference between the two bases. An image whose
// relocations cannot be applied is refused rather than run with addresses that
// point into its preferred location, where nothing is loaded.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Efi/PeImage.h"

namespace efi {

// Why an image was refused; the message names the image and what is wrong.
class ImageLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An image in host memory (page aligned, readable and writable by the host),
// relocated for the address it sits at. Freed on destruction.
class LoadedImage {
 public:
  // Refuses (ImageLoadError) a file that is no EFI boot-service driver
  // (firmware::CheckEfiBootServiceDriver), whose sections do not fit in the file or
  // in the image's size, or whose base relocations cannot be applied: the directory
  // or a block outside the image, a block of a wrong size, an entry that patches
  // bytes outside the image, or a relocation type other than DIR64 (and the
  // ABSOLUTE padding entry), the only ones an x86-64 image uses.
  static std::unique_ptr<LoadedImage> Load(std::string name, std::span<const uint8_t> file);
  ~LoadedImage();
  LoadedImage(const LoadedImage &) = delete;
  LoadedImage &operator=(const LoadedImage &) = delete;

  const std::string &name() const { return name_; }
  uint64_t base() const { return base_; }
  uint64_t size() const { return size_; }  // page-rounded SizeOfImage
  uint64_t preferredBase() const { return headers_.ImageBase; }
  uint64_t entry() const { return base_ + headers_.EntryPointRva; }
  const firmware::PeHeaders &headers() const { return headers_; }
  size_t relocationsApplied() const { return relocationsApplied_; }
  bool contains(uint64_t address) const { return address >= base_ && address - base_ < size_; }
  const uint8_t *bytes() const { return reinterpret_cast<const uint8_t *>(base_); }

  // The image's pages as the CPU sees them: the headers read-only, each section
  // with the access its characteristics give (page-rounded; one region readable,
  // writable and executable when the sections are not page aligned).
  struct Region {
    uint64_t address = 0;
    uint64_t size = 0;
    bool write = false;
    bool execute = false;
  };
  const std::vector<Region> &regions() const { return regions_; }

 private:
  LoadedImage() = default;
  void place(std::span<const uint8_t> file);
  void relocate();

  std::string name_;
  firmware::PeHeaders headers_;
  uint64_t base_ = 0;
  uint64_t size_ = 0;
  size_t relocationsApplied_ = 0;
  std::vector<Region> regions_;
};

}  // namespace efi
