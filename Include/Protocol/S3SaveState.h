// The PI S3 save-state protocol: records boot-script entries that the firmware's
// resume path replays before it returns to the operating system.
// Reference: PI Specification, Volume 5, "S3 Save State Protocol".
#pragma once
#include <Uefi.h>

// GUID handed to the boot services' protocol lookups to obtain the EFI_S3_SAVE_STATE_PROTOCOL
// function table.
inline constexpr EFI_GUID gEfiS3SaveStateProtocolGuid = {
    0xE857CAF6, 0xC046, 0x45DC, {0xBE, 0x3F, 0xEE, 0x07, 0x65, 0xFB, 0xA8, 0x87}};

// Boot-script opcodes.
#define EFI_BOOT_SCRIPT_IO_WRITE_OPCODE               0x00
// Values for the OpCode argument of Write and Insert. The opcode decides which variable arguments
// the callee reads next, so a wrong opcode makes it read the wrong number or types of arguments.
#define EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE          0x01
#define EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE              0x02
#define EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE         0x03
#define EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE       0x04
#define EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE  0x05
#define EFI_BOOT_SCRIPT_SMBUS_EXECUTE_OPCODE          0x06
#define EFI_BOOT_SCRIPT_STALL_OPCODE                  0x07
#define EFI_BOOT_SCRIPT_DISPATCH_OPCODE               0x08
#define EFI_BOOT_SCRIPT_DISPATCH_2_OPCODE             0x09
#define EFI_BOOT_SCRIPT_INFORMATION_OPCODE            0x0A
#define EFI_BOOT_SCRIPT_PCI_CONFIG2_WRITE_OPCODE      0x0B
#define EFI_BOOT_SCRIPT_PCI_CONFIG2_READ_WRITE_OPCODE 0x0C
#define EFI_BOOT_SCRIPT_IO_POLL_OPCODE                0x0D
#define EFI_BOOT_SCRIPT_MEM_POLL_OPCODE               0x0E
#define EFI_BOOT_SCRIPT_PCI_CONFIG_POLL_OPCODE        0x0F
#define EFI_BOOT_SCRIPT_PCI_CONFIG2_POLL_OPCODE       0x10

// Access width for the opcodes that take one. Values count from 0: the plain widths are 0 to 3,
// the Fifo widths 4 to 7 and the Fill widths 8 to 11. EfiBootScriptWidthMaximum (12) is a bound,
// not a width. The UINT32 base type fixes the enum's size at 4 bytes.
enum EFI_BOOT_SCRIPT_WIDTH : UINT32 {
  EfiBootScriptWidthUint8,
  EfiBootScriptWidthUint16,
  EfiBootScriptWidthUint32,
  EfiBootScriptWidthUint64,
  EfiBootScriptWidthFifoUint8,
  EfiBootScriptWidthFifoUint16,
  EfiBootScriptWidthFifoUint32,
  EfiBootScriptWidthFifoUint64,
  EfiBootScriptWidthFillUint8,
  EfiBootScriptWidthFillUint16,
  EfiBootScriptWidthFillUint32,
  EfiBootScriptWidthFillUint64,
  EfiBootScriptWidthMaximum
};

// Opaque marker for a place in the boot script. Insert and Label fill it in and Compare orders two
// of them; callers only pass it back and never read through it.
typedef void *EFI_S3_BOOT_SCRIPT_POSITION;

// Forward declaration so that each function type below can take This before the table itself is
// defined.
struct EFI_S3_SAVE_STATE_PROTOCOL;

// For EFI_BOOT_SCRIPT_IO_WRITE_OPCODE the variable arguments are:
// EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINTN Count, void *Buffer.
typedef EFI_STATUS(EFIAPI *EFI_S3_SAVE_STATE_WRITE)(IN const EFI_S3_SAVE_STATE_PROTOCOL *This, IN UINTN OpCode, ...);
// Adds an entry as Write does, but places it before (BeforeOrAfter TRUE) or after the entry at
// *Position. With Position NULL, or pointing to NULL, the entry goes at the start or the end of
// the script.
typedef EFI_STATUS(EFIAPI *EFI_S3_SAVE_STATE_INSERT)(IN const EFI_S3_SAVE_STATE_PROTOCOL *This,
                                                     IN BOOLEAN BeforeOrAfter,
                                                     IN OUT EFI_S3_BOOT_SCRIPT_POSITION *Position OPTIONAL,
                                                     IN UINTN OpCode, ...);
// Looks up the label entry named Label. When CreateIfNotFound is TRUE and no such label exists, it
// adds one at the place chosen as Insert does, and in either case returns the label's position in
// *Position.
typedef EFI_STATUS(EFIAPI *EFI_S3_SAVE_STATE_LABEL)(IN const EFI_S3_SAVE_STATE_PROTOCOL *This,
                                                    IN BOOLEAN BeforeOrAfter, IN BOOLEAN CreateIfNotFound,
                                                    IN OUT EFI_S3_BOOT_SCRIPT_POSITION *Position OPTIONAL,
                                                    IN const CHAR8 *Label);
// Reports in *RelativePosition whether Position1 comes before, at or after Position2 in the
// script.
typedef EFI_STATUS(EFIAPI *EFI_S3_SAVE_STATE_COMPARE)(IN const EFI_S3_SAVE_STATE_PROTOCOL *This,
                                                      IN EFI_S3_BOOT_SCRIPT_POSITION Position1,
                                                      IN EFI_S3_BOOT_SCRIPT_POSITION Position2,
                                                      OUT UINTN *RelativePosition);

// Function table the protocol lookup returns. Every member is an 8-byte pointer, so they sit at
// 0x00, 0x08, 0x10 and 0x18, and the asserts below check the first and last of these.
struct EFI_S3_SAVE_STATE_PROTOCOL {
  EFI_S3_SAVE_STATE_WRITE Write;
  EFI_S3_SAVE_STATE_INSERT Insert;
  EFI_S3_SAVE_STATE_LABEL Label;
  EFI_S3_SAVE_STATE_COMPARE Compare;
};
static_assert(__builtin_offsetof(EFI_S3_SAVE_STATE_PROTOCOL, Write) == 0x00);
static_assert(__builtin_offsetof(EFI_S3_SAVE_STATE_PROTOCOL, Compare) == 0x18);
