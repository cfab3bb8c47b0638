// The flash device object: the SPI flash part that holds the EC firmware, as a
// record whose first field points to its table of operations. Operations are always
// called through the table with the device first. The driver makes one device for
// each kind-1 entry of its device list and works on the one made last, the current
// device.
#pragma once
#include <Uefi.h>

struct FlashDevice;
struct FlashDeviceOps;
// The opcode record of one SPI part family, filled in by part identification.
struct SpiPartOps;

// One entry of the driver's device list. Check is called with the new device and
// decides whether an update is due; Update is called with the entry itself and
// performs it. Neither reads its argument: both work on the current device.
struct FlashDeviceEntry {
  UINT8 Kind;
  EFI_GUID FileGuid;  // firmware-volume file that holds the image for this device
  EFI_STATUS (*Check)(FlashDevice *Device);
  EFI_STATUS (*Update)(const FlashDeviceEntry *Entry);
};
static_assert(__builtin_offsetof(FlashDeviceEntry, FileGuid) == 4 && __builtin_offsetof(FlashDeviceEntry, Check) == 24 &&
              __builtin_offsetof(FlashDeviceEntry, Update) == 32 && sizeof(FlashDeviceEntry) == 40);

// Entry kinds; any other kind is passed over.
inline constexpr UINT8 FLASH_DEVICE_KIND_EC = 0x01;
inline constexpr UINT8 FLASH_DEVICE_KIND_END = 0xFF;

inline constexpr UINTN FLASH_PART_NAME_SIZE = 48;

struct FlashDevice {
  const FlashDeviceOps *Ops;
  // Program granularity in bytes (1 or 256); 0 until the part is identified, which
  // is how every flash operation knows that it must identify the part first.
  UINT32 PageSize;
  UINT32 SectorSize;  // erase granularity in bytes
  CHAR8 *Description;  // the description GetPartInfo reports: this device's PartName
  CHAR8 PartName[FLASH_PART_NAME_SIZE];
  UINT8 Index;  // position of Entry in the device list, counted from 0
  const FlashDeviceEntry *Entry;
  EFI_GUID FileGuid;  // copy of Entry->FileGuid
  EFI_HANDLE ImageHandle;
};
static_assert(__builtin_offsetof(FlashDevice, PageSize) == 8 && __builtin_offsetof(FlashDevice, SectorSize) == 12 &&
              __builtin_offsetof(FlashDevice, Description) == 16 && __builtin_offsetof(FlashDevice, PartName) == 24 &&
              __builtin_offsetof(FlashDevice, Index) == 72 && __builtin_offsetof(FlashDevice, Entry) == 80 &&
              __builtin_offsetof(FlashDevice, FileGuid) == 88 && __builtin_offsetof(FlashDevice, ImageHandle) == 104 &&
              sizeof(FlashDevice) == 112);

// What GetPartInfo reports: "$FPS", the description's length, the description.
struct FlashPartInfo {
  UINT32 Signature;
  UINT32 Length;
  CHAR8 Description[FLASH_PART_NAME_SIZE];
};
static_assert(__builtin_offsetof(FlashPartInfo, Length) == 4 && __builtin_offsetof(FlashPartInfo, Description) == 8 &&
              sizeof(FlashPartInfo) == 56);
inline constexpr UINT32 FLASH_PART_INFO_SIGNATURE = 0x53504624;  // "$FPS"

// The operations of a flash device, in table order. Entries 0 to 32 send single SPI
// commands through the EC's SPI master (SpiCommands.h; entry 13, the id read, in
// SpiPart.h); entries 30, 31 and 33 to 52 are the flash operations that the rest of
// the driver calls (FlashOperations.h). Channel selects the path to the EC's SPI
// registers (the driver always passes 4). Addresses are offsets in the flash part.
struct FlashDeviceOps {
  void (*Delay)(FlashDevice *Device);
  void (*AfterAccess)(FlashDevice *Device);
  void (*ReadRegister)(FlashDevice *Device, UINT32 Channel, UINT8 Register, UINT8 *Value);
  void (*WriteRegister)(FlashDevice *Device, UINT32 Channel, UINT8 Register, UINT8 Value);
  void (*WaitTransferDone)(FlashDevice *Device, UINT32 Channel);
  void (*WaitDataReady)(FlashDevice *Device, UINT32 Channel);
  void (*SendByte)(FlashDevice *Device, UINT32 Channel, UINT8 Value);
  void (*SelectChip)(FlashDevice *Device, UINT32 Channel);
  void (*DeselectChip)(FlashDevice *Device, UINT32 Channel);
  void (*ReceiveByte)(FlashDevice *Device, UINT32 Channel, UINT8 *Value);
  void (*SendAddress)(FlashDevice *Device, UINT32 Channel, UINT64 Address);
  void (*Unused11)(FlashDevice *Device);
  void (*WriteEnable)(FlashDevice *Device, UINT32 Channel);
  BOOLEAN (*ReadJedecId)(FlashDevice *Device, UINT32 Channel, SpiPartOps *Record, UINT32 *Id);
  UINT8 (*ReadStatus)(FlashDevice *Device, UINT32 Channel);
  void (*WriteStatus)(FlashDevice *Device, UINT32 Channel, UINT8 Value);
  UINT8 (*ReadByte)(FlashDevice *Device, UINT32 Channel, UINT64 Address);
  UINT8 (*FastReadByte)(FlashDevice *Device, UINT32 Channel, UINT64 Address);
  void (*ReadData)(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 *Length);
  void (*WriteData)(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 *Length);
  void (*EraseSectors)(FlashDevice *Device, UINT32 Channel, UINT64 Address);
  void (*ProgramPages)(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 *Length);
  void (*PrepareOpcodes)(FlashDevice *Device, SpiPartOps *Current);
  void (*Unused23)(FlashDevice *Device);
  BOOLEAN (*BlankCheck)(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *NotBlank, EFI_STATUS *Status);
  BOOLEAN (*CompareData)(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 Length,
                         UINT8 *Differs, EFI_STATUS *Status);
  void (*Unprotect)(FlashDevice *Device, UINT32 Channel, UINT64 Address);
  void (*Unused27)(FlashDevice *Device);
  void (*WaitReadyBounded)(FlashDevice *Device, UINT32 Channel);
  void (*WaitReady)(FlashDevice *Device, UINT32 Channel);
  void (*SetWriteFlag)(FlashDevice *Device);
  void (*ClearWriteFlag)(FlashDevice *Device);
  UINT32 (*TranslateAddress)(FlashDevice *Device, UINT64 Address);
  EFI_STATUS (*Identify)(FlashDevice *Device, UINT32 Channel, UINT64 Address);
  void (*Erase)(FlashDevice *Device, UINT32 Channel, UINT64 Address);
  void (*Read)(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 Length);
  void (*Program)(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 Length);
  BOOLEAN (*CheckBlank)(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *NotBlank, EFI_STATUS *Status);
  BOOLEAN (*CheckStub)(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINTN Unused, UINT8 *Flag);
  void (*Unlock)(FlashDevice *Device, UINT32 Channel, UINT64 Address);
  void (*EnsureIdentified)(FlashDevice *Device, UINT32 Channel, UINT64 Address);
  void (*BeginWrite)(FlashDevice *Device, UINT32 Channel, UINT64 Address);
  void (*EndWrite)(FlashDevice *Device, UINT32 Channel, UINT64 Address);
  void (*BeginWriteHook)(FlashDevice *Device);
  void (*EndWriteHook)(FlashDevice *Device);
  void (*GetPartInfo)(FlashDevice *Device, UINT32 Channel, UINT64 Address, FlashPartInfo *Info);
  void (*ConvertPointers)(FlashDevice *Device);
  void (*CompareBuffers)(FlashDevice *Device, UINT8 *Current, UINT8 *Incoming, UINT64 Length, UINT8 *Blank,
                         UINT8 *Equal);
  BOOLEAN (*EraseBlock)(FlashDevice *Device, UINT32 Channel, UINT64 Address);
  BOOLEAN (*WriteBlock)(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 Length);
  BOOLEAN (*ReadBlock)(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer, UINT32 Length);
  BOOLEAN (*WriteFullBlock)(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer);
  BOOLEAN (*UpdateBlock)(FlashDevice *Device, UINT32 Channel, UINT64 Address, UINT8 *Buffer);
};
// Table positions: entry n is at byte 8 * n.
static_assert(__builtin_offsetof(FlashDeviceOps, Unused11) == 88 && __builtin_offsetof(FlashDeviceOps, ReadJedecId) == 104 &&
              __builtin_offsetof(FlashDeviceOps, PrepareOpcodes) == 176 &&
              __builtin_offsetof(FlashDeviceOps, TranslateAddress) == 256 &&
              __builtin_offsetof(FlashDeviceOps, Identify) == 264 && __builtin_offsetof(FlashDeviceOps, Erase) == 272 &&
              __builtin_offsetof(FlashDeviceOps, Program) == 288 && __builtin_offsetof(FlashDeviceOps, UpdateBlock) == 416 &&
              sizeof(FlashDeviceOps) == 424);

// The operation table of every flash device.
extern const FlashDeviceOps FlashDeviceOpsTable;

// The device on which every flash operation and the update work: the one created
// last (NULL until the first is created).
extern FlashDevice *gCurrentFlashDevice;

// Makes the device for a device-list entry at list position Index: boot-services
// pool memory, cleared, with its operation table, its own PartName as description,
// the entry, a copy of the entry's file GUID and the image handle; then makes it the
// current device. NULL, with the current device unchanged, when the pool has no
// memory for it.
FlashDevice *FlashDeviceCreate(const FlashDeviceEntry *Entry, UINT8 Index, EFI_HANDLE ImageHandle);
