// SPI part identification: the opcode records of the part families the EC may
// carry, the table of known parts by JEDEC id, and the identification state that a
// match sets (the current opcode record every SPI command takes its opcodes from,
// the part's capacity and id word, the current device's geometry and name).
#pragma once
#include <Uefi.h>

#include "EcUpdateDxe/FlashDevice/FlashDevice.h"

// The command set of one part family. Each opcode is followed by the kind of
// command it is: 0 read without address, 1 write without address, 2 read with
// address, 3 write with address. No sequence consults the kinds.
struct SpiPartOps {
  UINT8 ProgramOpcode;
  UINT8 ProgramType;
  UINT8 ReadOpcode;
  UINT8 ReadType;
  UINT8 EraseOpcode;
  UINT8 EraseType;
  UINT8 ReadStatusOpcode;
  UINT8 ReadStatusType;
  UINT8 ReadIdOpcode;
  UINT8 ReadIdType;
  UINT8 WriteStatusOpcode;
  UINT8 WriteStatusType;
  UINT8 EnableWriteStatusOpcode;  // sent before a status write; 0: none
  UINT8 EnableWriteStatusType;
  UINT8 WriteEnableOpcode;
  UINT8 WriteEnableType;
  UINT32 PageSize;    // program granularity in bytes; 1: one byte per program command
  UINT32 SectorSize;  // erase granularity in bytes
};
static_assert(__builtin_offsetof(SpiPartOps, ReadOpcode) == 2 && __builtin_offsetof(SpiPartOps, EraseOpcode) == 4 &&
              __builtin_offsetof(SpiPartOps, ReadStatusOpcode) == 6 &&
              __builtin_offsetof(SpiPartOps, ReadIdOpcode) == 8 &&
              __builtin_offsetof(SpiPartOps, WriteStatusOpcode) == 10 &&
              __builtin_offsetof(SpiPartOps, EnableWriteStatusOpcode) == 12 &&
              __builtin_offsetof(SpiPartOps, WriteEnableOpcode) == 14 && __builtin_offsetof(SpiPartOps, PageSize) == 16 &&
              __builtin_offsetof(SpiPartOps, SectorSize) == 20 && sizeof(SpiPartOps) == 24);

// The JEDEC read-id command: three answer bytes, manufacturer, memory type and
// capacity code.
inline constexpr UINT8 SPI_OPCODE_READ_JEDEC_ID = 0x9F;

// The seven part-family records. Identification may patch a record before copying
// it (record D's erase opcode, record G's page size); a patch stays for the rest of
// the driver's life.
enum : UINT8 {
  SPI_RECORD_A,
  SPI_RECORD_B,
  SPI_RECORD_C,
  SPI_RECORD_D,
  SPI_RECORD_E,
  SPI_RECORD_F,
  SPI_RECORD_G,
  SPI_RECORD_COUNT
};
struct SpiPartRecordSet {
  SpiPartOps Record[SPI_RECORD_COUNT];
};

// The records as the image is loaded. Each opcode is followed by its kind; the
// commands without a kind (read id, enable write status, write enable) carry 0.
// The records differ only in their erase and read-id commands, the command sent
// before a status write and the page size; E and F are equal but separate.
inline constexpr SpiPartRecordSet SpiPartRecordsAtLoad = {{
    // program  read     erase    rd stat  read id  wr stat  en wr st wr enab  page  sector
    {0x02, 3, 0x03, 2, 0x20, 3, 0x05, 0, 0x9F, 0, 0x01, 1, 0x00, 0, 0x06, 0, 256, 4096},  // A
    {0x02, 3, 0x03, 2, 0x20, 3, 0x05, 0, 0x90, 2, 0x01, 1, 0x50, 0, 0x06, 0, 1, 4096},    // B
    {0x02, 3, 0x03, 2, 0xD7, 3, 0x05, 0, 0x90, 0, 0x01, 1, 0x00, 0, 0x06, 0, 256, 4096},  // C
    {0x02, 3, 0x03, 2, 0xD7, 3, 0x05, 0, 0x9F, 0, 0x01, 1, 0x00, 0, 0x06, 0, 256, 4096},  // D
    {0x02, 3, 0x03, 2, 0x20, 3, 0x05, 0, 0x9F, 0, 0x01, 1, 0x00, 0, 0x06, 0, 256, 4096},  // E
    {0x02, 3, 0x03, 2, 0x20, 3, 0x05, 0, 0x9F, 0, 0x01, 1, 0x00, 0, 0x06, 0, 256, 4096},  // F
    {0x02, 3, 0x03, 2, 0x20, 3, 0x05, 0, 0x9F, 2, 0x01, 1, 0x50, 0, 0x06, 0, 1, 4096},    // G
}};

// The records themselves (writable).
extern SpiPartRecordSet gSpiPartRecords;

// Identification state. The current opcode record is all zero until a part is
// recognised; every SPI command sequence takes its opcodes from it. Capacity and id
// word are kept for whoever wants them; the update reads the capacity, when a part
// row set it, to refuse an image that the part cannot hold.
extern SpiPartOps gSpiCurrentOps;
extern UINT32 gSpiPartCapacity;  // bytes; 0x20000 until a part row sets another
extern BOOLEAN gSpiPartCapacityKnown;  // TRUE once a part row has set the capacity
extern UINT32 gSpiPartId;        // manufacturer | memory type << 8 | capacity code << 16

// How a part row sets the identified capacity.
enum : UINT8 {
  SPI_CAPACITY_NOT_SET,  // left as it is
  SPI_CAPACITY_FIXED,    // the row's Capacity
  SPI_CAPACITY_JEDEC,    // SpiCapacityFromCode of the id's capacity code
  SPI_CAPACITY_SST25VF,  // SpiSst25VfCapacity of the id's capacity code
};

// Which record field a part row changes before the record is copied.
enum : UINT8 {
  SPI_PATCH_NONE,
  SPI_PATCH_ERASE_OPCODE,
  SPI_PATCH_PAGE_SIZE,
};

// One known part: the identify routine that knows it (1 to 7, in the order
// identification tries them), the low 16 bits of its id word, and what a match
// sets.
struct SpiPartRow {
  UINT8 Routine;
  UINT16 Id;  // manufacturer | memory type << 8
  const CHAR8 *Name;
  UINT32 SectorSize;
  UINT8 CapacityKind;
  UINT32 Capacity;  // for SPI_CAPACITY_FIXED
  UINT8 Patch;
  UINT32 PatchValue;
};

inline constexpr SpiPartRow SpiPartTable[] = {
    {1, 0x20C2, "MXIC 25L Series", 4096, SPI_CAPACITY_NOT_SET, 0, SPI_PATCH_NONE, 0},
    {2, 0x7B9D, "PMC 25LV Series", 4096, SPI_CAPACITY_NOT_SET, 0, SPI_PATCH_NONE, 0},
    {2, 0x9D7F, "PMC 25LV Series", 4096, SPI_CAPACITY_NOT_SET, 0, SPI_PATCH_ERASE_OPCODE, 0xD7},
    {2, 0x8020, "STM/Numonyx 25PE Series", 256, SPI_CAPACITY_JEDEC, 0, SPI_PATCH_ERASE_OPCODE, 0xDB},
    {3, 0x059D, "PMC 25LD Series", 4096, SPI_CAPACITY_NOT_SET, 0, SPI_PATCH_NONE, 0},
    {4, 0x441F, "ATMEL 26DF041/25DF041", 4096, SPI_CAPACITY_FIXED, 0x80000, SPI_PATCH_NONE, 0},
    {4, 0x451F, "ATMEL 26DF081/25DF081", 4096, SPI_CAPACITY_FIXED, 0x100000, SPI_PATCH_NONE, 0},
    {4, 0x461F, "ATMEL 26DF161/25DQ161", 4096, SPI_CAPACITY_FIXED, 0x200000, SPI_PATCH_NONE, 0},
    {4, 0x861F, "ATMEL 26DF161/25DQ161", 4096, SPI_CAPACITY_FIXED, 0x200000, SPI_PATCH_NONE, 0},
    {4, 0x471F, "ATMEL 26DF321/25DF321", 4096, SPI_CAPACITY_FIXED, 0x400000, SPI_PATCH_NONE, 0},
    {4, 0x481F, "ATMEL 26DF641/25DF641", 4096, SPI_CAPACITY_FIXED, 0x800000, SPI_PATCH_NONE, 0},
    {4, 0x651F, "ATMEL 25F512B", 4096, SPI_CAPACITY_FIXED, 0x10000, SPI_PATCH_NONE, 0},
    {5, 0x30EF, "WINBOND 25X05CL", 4096, SPI_CAPACITY_FIXED, 0x10000, SPI_PATCH_PAGE_SIZE, 256},
    {5, 0x44BF, "SST 25LF040", 4096, SPI_CAPACITY_FIXED, 0x80000, SPI_PATCH_NONE, 0},
    {5, 0x80BF, "SST 25LF080", 4096, SPI_CAPACITY_FIXED, 0x100000, SPI_PATCH_NONE, 0},
    {6, 0x40C8, "GD 25Q20C", 4096, SPI_CAPACITY_FIXED, 0x40000, SPI_PATCH_NONE, 0},
    {7, 0x208C, "ESMT 25L T Series", 4096, SPI_CAPACITY_JEDEC, 0, SPI_PATCH_NONE, 0},
    {7, 0x218C, "ESMT 25L B Series", 4096, SPI_CAPACITY_JEDEC, 0, SPI_PATCH_NONE, 0},
    {7, 0x25BF, "SST 25VF Series", 4096, SPI_CAPACITY_SST25VF, 0, SPI_PATCH_NONE, 0},
    {7, 0x48BF, "SST 25VF512A", 4096, SPI_CAPACITY_FIXED, 0x1000, SPI_PATCH_NONE, 0},
};

// The identify routines in the order identification tries them, by the record each
// reads the id with. Routines 3 and 7 use records whose read-id command is 0x90,
// which ReadJedecId does not perform: they never recognise a part.
inline constexpr UINT8 SPI_IDENTIFY_ROUTINE_COUNT = 7;
inline constexpr UINT8 SpiIdentifyRoutineRecords[SPI_IDENTIFY_ROUTINE_COUNT] = {
    SPI_RECORD_E,  // 1 MXIC
    SPI_RECORD_D,  // 2 PMC 25LV and STM/Numonyx 25PE
    SPI_RECORD_C,  // 3 PMC 25LD
    SPI_RECORD_A,  // 4 Atmel
    SPI_RECORD_G,  // 5 SST 25LF and Winbond
    SPI_RECORD_F,  // 6 GigaDevice
    SPI_RECORD_B,  // 7 SST 25VF and ESMT
};

// JEDEC capacity codes 0x13 to 0x18 stand for 2 to the power of the code bytes;
// every other code counts as 32 MiB.
constexpr UINT32 SpiCapacityFromCode(UINT8 Code) {
  return Code >= 0x13 && Code <= 0x18 ? (UINT32)1 << Code : 0x2000000;
}

// The SST 25VF family's capacity codes; every other code counts as 32 MiB.
constexpr UINT32 SpiSst25VfCapacity(UINT8 Code) {
  switch (Code) {
    case 0x41: return 0x200000;
    case 0x4A: return 0x400000;
    case 0x4B: return 0x800000;
    case 0x8D: return 0x80000;
    case 0x8E: return 0x100000;
    default: return 0x2000000;
  }
}

// Identify routine Routine (1 to 7): reads the id word with the routine's record
// through the current device and, when a part row of the routine matches its low 16
// bits, applies the row: the record patch, the capacity, the current device's
// PartName, the current opcode record (a copy of the patched record), the id word,
// the current device's PageSize (the record's) and SectorSize (the row's). TRUE when
// a row matched; otherwise nothing changes. The address is not used.
BOOLEAN SpiIdentifyPart(UINT8 Routine, UINT32 Channel, UINT64 Address);

// Entry 13: the id word read with Record's read-id command; see SpiPart.cpp.
BOOLEAN SpiReadJedecId(FlashDevice *Device, UINT32 Channel, SpiPartOps *Record, UINT32 *Id);
