// What the fuzz targets share: reading their input field by field, and stopping
// with a message when an invariant breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz_support {

// The input as a sequence of fields; reading past its end gives zeros, so every
// input, however short, describes a whole case.
class Reader {
 public:
  Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // `bytes` bytes, little-endian.
  uint64_t little(unsigned bytes) {
    uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
      value |= uint64_t{byte()} << (8 * i);
    }
    return value;
  }
  size_t left() const { return at_ < size_ ? size_ - at_ : 0; }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

// FNV-1a of the input: a choice that must be the same at every run of an input
// (the targets' cost caps) and spread evenly over inputs.
inline uint64_t Fnv1a(const uint8_t *data, size_t size) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < size; ++i) {
    hash = (hash ^ data[i]) * 0x100000001B3ull;
  }
  return hash;
}

// An invariant broke: the message, then abort(), which libFuzzer reports as a crash
// and keeps the input.
[[noreturn]] inline void Fail(const char *target, const char *what) {
  std::fprintf(stderr, "%s: %s\n", target, what);
  std::abort();
}

}  // namespace fuzz_support
