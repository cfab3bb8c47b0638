// The part rows. Opcode sets by family; geometry and ids per part.
#include "Board/SpiFlashParts.h"

#include <stdexcept>
#include <string>

#include "Board/Device.h"  // Hex

namespace board {

namespace {

constexpr uint32_t KiB = 1024;
constexpr uint32_t MiB = 1024 * KiB;

// program, read, fast read, erase, read status, write status, write enable, write
// disable, enable write status, read id
constexpr SpiPartOpcodes kSectorErase = {0x02, 0x03, 0x0B, 0x20, 0x05, 0x01, 0x06, 0x04, 0x00, 0x9F};
// Parts that also take 0x50 before a status write (SST; Winbond and GigaDevice,
// where it opens a write of the status without the write-enable latch).
constexpr SpiPartOpcodes kSectorEraseWithEnableWriteStatus = {0x02, 0x03, 0x0B, 0x20, 0x05, 0x01,
                                                              0x06, 0x04, 0x50, 0x9F};
// PMC 25LV: sector erase is 0xD7.
constexpr SpiPartOpcodes kPmcSectorErase = {0x02, 0x03, 0x0B, 0xD7, 0x05, 0x01, 0x06, 0x04, 0x00, 0x9F};
// STM/Numonyx 25PE: page erase 0xDB, 256 bytes.
constexpr SpiPartOpcodes kPageErase = {0x02, 0x03, 0x0B, 0xDB, 0x05, 0x01, 0x06, 0x04, 0x00, 0x9F};

// The DataFlash parts and the SST parts come up with their sectors protected.
constexpr uint8_t kProtectedAtPowerOn = 0x0C;

using enum StatusWriteRule;

constexpr SpiPart kParts[] = {
    // name, JEDEC id, capacity, sector, page, opcodes, what opens a status write,
    // protection at power-on
    {"MXIC 25L", {0xC2, 0x20, 0x12}, 256 * KiB, 4096, 256, kSectorErase, WriteEnable, 0},
    {"PMC 25LV (9D 7B)", {0x9D, 0x7B, 0x12}, 256 * KiB, 4096, 256, kPmcSectorErase, WriteEnable, 0},
    {"PMC 25LV (7F 9D)", {0x7F, 0x9D, 0x7C}, 256 * KiB, 4096, 256, kPmcSectorErase, WriteEnable, 0},
    {"STM/Numonyx 25PE", {0x20, 0x80, 0x14}, 1 * MiB, 256, 256, kPageErase, WriteEnable, 0},
    {"ATMEL 26DF041/25DF041", {0x1F, 0x44, 0x01}, 512 * KiB, 4096, 256, kSectorErase, WriteEnable,
     kProtectedAtPowerOn},
    {"ATMEL 26DF081/25DF081", {0x1F, 0x45, 0x01}, 1 * MiB, 4096, 256, kSectorErase, WriteEnable,
     kProtectedAtPowerOn},
    {"ATMEL 26DF161", {0x1F, 0x46, 0x01}, 2 * MiB, 4096, 256, kSectorErase, WriteEnable, kProtectedAtPowerOn},
    {"ATMEL 25DQ161", {0x1F, 0x86, 0x01}, 2 * MiB, 4096, 256, kSectorErase, WriteEnable, kProtectedAtPowerOn},
    {"ATMEL 26DF321/25DF321", {0x1F, 0x47, 0x01}, 4 * MiB, 4096, 256, kSectorErase, WriteEnable,
     kProtectedAtPowerOn},
    {"ATMEL 26DF641/25DF641", {0x1F, 0x48, 0x01}, 8 * MiB, 4096, 256, kSectorErase, WriteEnable,
     kProtectedAtPowerOn},
    {"ATMEL 25F512B", {0x1F, 0x65, 0x01}, 64 * KiB, 4096, 256, kSectorErase, WriteEnable, 0},
    {"WINBOND 25X05CL", {0xEF, 0x30, 0x10}, 64 * KiB, 4096, 256, kSectorEraseWithEnableWriteStatus,
     WriteEnableOrEnableWriteStatus, 0},
    {"SST 25LF040", {0xBF, 0x44, 0x13}, 512 * KiB, 4096, 1, kSectorEraseWithEnableWriteStatus,
     EnableWriteStatusOnly, kProtectedAtPowerOn},
    {"SST 25LF080", {0xBF, 0x80, 0x14}, 1 * MiB, 4096, 1, kSectorEraseWithEnableWriteStatus,
     EnableWriteStatusOnly, kProtectedAtPowerOn},
    {"GD 25Q20C", {0xC8, 0x40, 0x12}, 256 * KiB, 4096, 256, kSectorEraseWithEnableWriteStatus,
     WriteEnableOrEnableWriteStatus, 0},
};

}  // namespace

const SpiPart kUnknownSpiPart = {
    "Winbond 25Q128", {0xEF, 0x40, 0x18}, 16 * MiB, 4096, 256, kSectorEraseWithEnableWriteStatus,
    WriteEnableOrEnableWriteStatus, 0};

std::span<const SpiPart> SpiFlashParts() { return kParts; }

const SpiPart *FindSpiPart(uint8_t manufacturer, uint8_t memoryType) {
  for (const SpiPart &part : kParts) {
    if (part.jedecId[0] == manufacturer && part.jedecId[1] == memoryType) {
      return &part;
    }
  }
  return nullptr;
}

const SpiPart &SpiPartById(uint8_t manufacturer, uint8_t memoryType) {
  if (const SpiPart *part = FindSpiPart(manufacturer, memoryType)) {
    return *part;
  }
  throw std::out_of_range("no SPI flash part has the id " + Hex(manufacturer) + " " + Hex(memoryType));
}

const SpiPart &DefaultEcFlashPart() { return kParts[0]; }

}  // namespace board
