// SPI flash parts as rows of data, in the manner of a flash programmer's part
// database: what one SpiFlash model needs to behave as that part. A part is never
// a branch of code; a new part is a new row.
//
// The table holds the parts the EC updater knows, one row per id it recognises:
// MXIC 25L, both PMC 25LV ids, the STM/Numonyx 25PE, every Atmel id, the Winbond
// 25X05CL, the SST 25LF040 and 25LF080 and the GigaDevice 25Q20C. Where the updater
// takes no capacity from its own table (MXIC, PMC), these rows are 256 KiB parts
// (JEDEC capacity code 0x12); the 25PE row answers capacity code 0x14, which reads
// as 1 MiB, its size. kUnknownSpiPart is a real part that none of the rows is.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace board {

// The opcodes a part decodes, by what they do; 0 means the part has no such
// command (the byte is then an opcode it does not decode).
struct SpiPartOpcodes {
  uint8_t program;            // program: 3 address bytes, then data
  uint8_t read;               // read: 3 address bytes, then data out
  uint8_t fastRead;           // fast read: 3 address bytes, 1 dummy byte, then data out
  uint8_t erase;              // erase the sector (SpiPart::sectorSize) holding the address
  uint8_t readStatus;         // the status register, over and over
  uint8_t writeStatus;        // 1 byte: the new status register
  uint8_t writeEnable;        // sets the write-enable latch
  uint8_t writeDisable;       // clears it
  uint8_t enableWriteStatus;  // opens the next command to a status write
  uint8_t readId;             // JEDEC id: manufacturer, memory type, capacity code
};

// What opens a status write.
enum class StatusWriteRule : uint8_t {
  WriteEnable,                   // the write-enable latch
  WriteEnableOrEnableWriteStatus,  // the latch, or the enable-write-status command right before
  EnableWriteStatusOnly,         // only the enable-write-status command right before (SST)
};

struct SpiPart {
  std::string_view name;
  std::array<uint8_t, 3> jedecId;  // manufacturer, memory type, capacity code
  uint32_t capacity;               // bytes, a power of two; higher address bits are ignored
  uint32_t sectorSize;             // bytes the erase opcode erases, a power of two
  uint32_t pageSize;               // program page, a power of two; 1: one byte per program command
  SpiPartOpcodes opcodes;
  StatusWriteRule statusWrite;
  // Protection (status bits 2..7) that the part sets itself at every power-on (its
  // protection is volatile, as on the SST and Atmel DataFlash parts); 0: the bits
  // are non-volatile and keep what was last written (a new part comes clear).
  uint8_t protectionAtPowerOn;
};

// The rows, in the order the updater tries its part families.
std::span<const SpiPart> SpiFlashParts();
// The row whose id begins with these two bytes; null when none does.
const SpiPart *FindSpiPart(uint8_t manufacturer, uint8_t memoryType);
// The same, throwing std::out_of_range when no row has the id.
const SpiPart &SpiPartById(uint8_t manufacturer, uint8_t memoryType);

// Winbond 25Q128 (EF 40 18, 16 MiB): a real part, in no row of the updater's table.
extern const SpiPart kUnknownSpiPart;
// The part fitted to a new board: MXIC 25L (C2 20 12, 256 KiB), which the updater
// recognises first and which holds the whole EC image and the block at 0x20000.
const SpiPart &DefaultEcFlashPart();

}  // namespace board
