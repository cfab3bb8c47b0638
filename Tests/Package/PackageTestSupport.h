// What the package tests share: a private folder per test, and the smallest PE32+
// header the packaging takes as a driver image.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace package_tests {

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path &Path, const std::vector<std::uint8_t> &Data) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

// A fixture whose test gets a folder of its own under the test temporary folder,
// removed afterwards.
class InFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = std::filesystem::path(::testing::TempDir()) /
          ("package-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  std::filesystem::path Dir;
};

// 0x100 bytes: "MZ", the PE header at 0x40, "PE\0\0", a file header, and the PE32+
// optional header at 0x58 with magic 0x20B, section alignment (+32) and subsystem
// (+68); nothing else.
inline std::vector<std::uint8_t> TinyPeImage(std::uint32_t SectionAlignment, std::uint16_t Subsystem) {
  std::vector<std::uint8_t> Image(0x100, 0x00);
  Image[0] = 'M';
  Image[1] = 'Z';
  Image[0x3C] = 0x40;
  Image[0x40] = 'P';
  Image[0x41] = 'E';
  Image[0x58] = 0x0B;
  Image[0x59] = 0x02;
  for (int I = 0; I < 4; ++I) {
    Image[0x78 + I] = static_cast<std::uint8_t>(SectionAlignment >> (8 * I));
  }
  Image[0x9C] = static_cast<std::uint8_t>(Subsystem);
  Image[0x9D] = static_cast<std::uint8_t>(Subsystem >> 8);
  return Image;
}

}  // namespace package_tests
