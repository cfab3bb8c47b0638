// Writes the stand-in EC image that the build packages when no EC firmware image is
// given (EC_IMAGE_FILE): test data, not EC firmware. 0x3000 bytes, 48 pages of 256
// bytes; byte n of page p is (p + n) & 0xFF, so every page starts with its own number
// and counts up from there. The length is more than the 0x2000 bytes an update keeps
// when the EC asks for its boot block, no more than the 0x21000 the erased area
// holds, and whole pages, so the EC updater takes it.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: EcImageStandIn OUTPUT\n");
    return 2;
  }
  constexpr std::size_t kSize = 0x3000;
  std::vector<char> Image(kSize);
  for (std::size_t Offset = 0; Offset < kSize; ++Offset) {
    Image[Offset] = static_cast<char>(((Offset >> 8) + (Offset & 0xFF)) & 0xFF);
  }
  std::ofstream Out(argv[1], std::ios::binary | std::ios::trunc);
  Out.write(Image.data(), static_cast<std::streamsize>(Image.size()));
  return Out ? 0 : 1;
}
