// Both driver images on real UEFI firmware, started by the real DXE dispatcher from
// the firmware volume the build makes: OVMF under QEMU boots its built-in UEFI Shell,
// which runs startup.nsh from a FAT drive. The script creates the fan variables and
// runs FvDispatch.efi, a test-only application that is no part of the product, on
// two volume files: ZorvBoard.fv as the build leaves it (FanControlDxe.ffs,
// EcUpdateDxe.ffs and EcFirmwareImage.ffs, whose raw section is the build's stand-in
// EC image of 0x3000 bytes) and Waiting.fv, made here by fvpack, which holds the fan
// driver's image once more under file name {A6AD65AF-3AD5-487C-917F-D2DC2181E2A0}
// with a dependency expression on a protocol that nothing installs,
// {A78A76BE-88DF-4CF5-8C2B-25ED75DBD651}. The application hands both to the DXE
// Services' ProcessFirmwareVolume, calls Dispatch, reports which driver files were
// started (and where their images were loaded) and whether the S3 save-state
// protocol is installed, then signals the end-of-DXE and the ready-to-boot event
// groups. The script then dumps the variables the fan driver wrote back, echoes a
// marker and powers the machine off.
//
// The dispatcher. The Shell runs after OVMF's own boot manager, so every
// architectural protocol is installed: the fan driver's expression (Variable and
// Variable Write and Metronome) holds, the EC updater's is TRUE, and both start in
// the volume's order, the fan driver first; each entry point returns EFI_SUCCESS, so
// each stays loaded (the DXE core unloads a driver whose entry point fails).
// Waiting.fv's driver waits for ever: Dispatch leaves it unstarted and its image
// never runs, so the fan ports show one start-up pass, not two. The two drivers
// touch disjoint ports and neither reads what the other writes, so each driver's
// expectations stand on their own.
//
// The handlers. OVMF offers S3 to the guest as QEMU tells it: ICH9-LPC's
// disable_s3 is 0 (QEMU 7.2's default, set here explicitly), so OVMF installs the S3
// save-state protocol (with disable_s3=1 it does not, and FanEndOfDxe would return
// at once). The end-of-DXE signal runs FanEndOfDxe: it finds the protocol and records
// its 709 boot-script entries; what lands in OVMF's boot script is not seen here
// (the handler does not look at the status of each record), but the live reads it
// makes to take the registers' values are: on the hardware monitor's index port,
// for each of the 21 listed registers and then the 20 registers of each channel's
// bank, a bank selection (0x4E written twice: the read, then the rewrite of register
// 0x4E) and the register; on the Super I/O's index port, the enter key twice, then
// per GPIO group 0x07 (device select), 0x30 and the group's registers C, A, B; then
// 0x07 (device 0x0F), the five output-type registers 0xE1, 0xE2, 0xE3, 0xE4, 0xE6 and
// the exit key 0xAA. OVMF signalled the end of DXE once already, before the Shell and
// before the driver existed, so this is the handler's one run. The ready-to-boot
// signal runs FanReadyToBoot: OVMF has no "Setup" variable under the fan vendor
// GUID, so the handler ends at its first step and writes nothing (nor is there an
// EC access protocol it could use).
//
// isa-debugcon devices record every byte written to the Super I/O index port
// (0x2E), the hardware-monitor index port (0x295), the EC's data and command ports
// (0x62, 0x66) and the three ports of the EC's memory window on channel 4 (0xAA1
// address high byte, 0xAA2 address low byte, 0xAA3 data); a read of such a port
// returns the device's readback byte, 0xE9. The fan driver never reads either index
// port, so that readback does not change what it does; the data ports (0x2F, 0x296)
// are left unclaimed and read as 0xFF.
//
// The virtual machine is not the board. No EC access, sensor reading or board event
// protocol is installed, so no channel gets a temperature source or an EC minimum
// duty. The PCH registers are not there either: QEMU's q35 machine has its PCI
// Express configuration window at 0xB0000000, and nothing answers at 0xE00F8002 or
// in the sideband window at 0xFD000000, where QEMU reads unassigned memory as 0
// (the Shell's "mm E00F8002 -w 2 -MMIO" shows 0x0000). A device id of 0 names no
// known PCH, so the PCH-H pad layout applies and every detect pad exists; its
// ownership field reads 0 (the host's) and its input bit reads 0: every header
// detects as type 2 and every type-select line is driven low.
//
// The EC driver on this machine. Every EC port it reads answers 0xE9 (1110 1001).
// On the status port 0x66, bits 1 and 2 are clear, so the input side is always free
// at once, and bit 0 is set, so a reply byte always seems to wait. The data port
// 0x62 hands out 0xE9 as every reply byte: this is a deliberate change of the test
// machine. While the update stopped at the missing image, 0x62 was left unclaimed
// and read 0xFF; now that the update path runs, the bytes written to 0x62 are
// captured, and the claim changes what the identity check reads from 0xFF to 0xE9
// (the decision stays the same). The window's data port 0xAA3 carries a device too:
// unassigned it would read 0xFF, whose bit 1 keeps the SPI master's transfer flag
// set, and each bounded wait for it would cost tens of millions of emulated
// accesses. OVMF's boot is neither a flash-update (0x12) nor a recovery (0x20) boot,
// so the driver makes its one device and runs the check:
// - boot notification: command 0xA2 (input free before and after, no wait);
// - command 0xA1, accepted; its reply is read byte by byte while bit 0 shows a byte:
//   16 bytes of 0xE9, none of them the 0x00 that would end it early;
// - command 0xB5, accepted; its reply likewise, 16 bytes of 0xE9;
// - 0xA1 was accepted, so EC memory 0xF5F8 is not consulted (no window access, no
//   POST code); bytes 9 and 10 are 0xE9, not '0'; byte 0 is 0xE9, not 'K', so the
//   identifier is not "KVFW-PLT-0507": an update is due, with the full start
//   sequence, decided without the register write (0x81) and read (0x80) that only
//   the expected identifier gets.
// The update looks for the EC image, the raw section (type 0x19, instance 0) of file
// {38715E0A-ECD3-4776-8AC4-7D93510A7468}, in every firmware volume, through each
// one's firmware volume protocol. OVMF's own volumes do not have it; ZorvBoard.fv
// does, and the DXE core's own ReadSection hands it out: a FREEFORM file with one
// raw section of 0x3000 bytes, more than the 0x2000 that a kept boot block skips, no
// more than 0x21000 and whole 256-byte pages, so the image is taken and the update
// starts:
// - the warning: the console is reset, set to 100 x 31 (else 80 x 25), cleared, and
//   "BIOS is updating." written at row 0, "Do not shut down or reset the system to
//   prevent system bootup failure." at row 1, both from column 0. OVMF mirrors the
//   console to the serial port as terminal text (cursor moves, clears), from which
//   the test rebuilds the screen;
// - the power button: the PM1 enable word at 0x1802 read and written back with bit 8
//   clear; the update pad's PAD_CFG dword 0 read, the pad switched to output and, as
//   its ownership field reads 0 (the host's), driven low. Nothing answers at 0x1802
//   on q35 or in the sideband window, and neither is captured;
// - EC registers 0xFF <- 0x02, 0x61 <- 0x14, 0xFF <- 0x00: for each, command 0x81 to
//   0x66, then the register and the value to 0x62;
// - POST code 0xEC70 on port 0x80 (not captured);
// - the start sequence: EC memory 0x1814 read through the window (0x18 to 0xAA1,
//   0x14 to 0xAA2, 0xAA3 read: 0xE9) and written with bit 0 clear (0xE8); command
//   0xA2; command 0xA0 with data byte 0x01 and the long wait; 0x1814 read again and
//   written with bit 0 set (0xE9);
// - EC memory 0xF5E4 read: 0xE9, at least 2, so the EC's boot block is kept and the
//   update would start at flash address 0x2000 with the image's last 0x1000 bytes;
// - the flash part's identification, before anything is erased. The SPI master's
//   registers are EC addresses 0x0A1D (received byte), 0x0A1E (byte to send) and
//   0x0A1F (control); each access writes 0x0A to 0xAA1 and the low address byte to
//   0xAA2, then reads or writes 0xAA3, with no delay between. The first identify
//   routine (the JEDEC id read, record E: read-status opcode 0x05) releases the chip
//   select (control read 0xE9, written 0xE9 & 0xE7 = 0xE1) and waits for the part
//   to be ready. Each status read selects the chip (control read, written
//   (0xE9 & 0xFE) | 0x18 = 0xF8), sends 0x05 and then 0x00 (0x0A1E written, then
//   control read: 0xE9 has bit 1 clear, so each transfer is done at once), reads
//   the received byte and releases the chip (control read, written 0xE1). The
//   status is 0xE9, whose bit 0 says busy: the part never gets ready, and after
//   65,535 status reads the wait gives up. The chip select is already released, so
//   nothing more goes to the part: the flash is marked as not answering, and no
//   further identify routine, erase or program runs;
// - the way out: the image freed; the end sequence (0x1814 read, written 0xE8); the
//   PM1 word written back; the pad's direction and level put back; the console
//   cleared. The update returns EFI_DEVICE_ERROR, which the device-list walk
//   ignores, and the entry point returns EFI_SUCCESS: the dispatcher goes on, the
//   application reports the dispatch and the Shell runs the rest of the script. No
//   POST code follows and no reset is asked for on 0xCF9 (q35 would act on it, and
//   -no-reboot would end the run before the marker).
// The image's device list and operation table hold addresses, so its base
// relocations are applied when the firmware loads it away from its preferred base;
// a wrong fix-up would send the check or the update call astray.
//
// The Shell's own "load" of a driver file is not used: the dispatcher's start is the
// product's path, and it shows all that the load showed (the entry point's success,
// the relocated image) and more (the packages, the dependency expressions, the EC
// image through the firmware's own volume protocol, the handlers).
//
// Nothing here is skipped: without QEMU, OVMF, an image or a package the test fails
// and says what is missing.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Guid/ZorvFanVariables.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "CommandCapture.h"
#include "Efi/PeImage.h"
#include "Uefi/UefiEmulation.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char *kQemu = "qemu-system-x86_64";
// Debian's package ovmf (the build without Secure Boot, which includes the UEFI Shell).
constexpr const char *kOvmfCode = "/usr/share/OVMF/OVMF_CODE_4M.fd";
constexpr const char *kOvmfVars = "/usr/share/OVMF/OVMF_VARS_4M.fd";
// The fan variables' vendor GUID as the Shell writes it.
const std::string kFanGuid = uefi::GuidToString(gZorvFanVariableGuid);
// QEMU's own run is a few seconds under TCG; CTest's TIMEOUT is the outer limit.
constexpr auto kBootDeadline = std::chrono::seconds(90);

// ---------------------------------------------------------------------------
// Variables as the script creates them.

// "ZorvFanSetupFeatures": channel 0 type 3, CPU fan not forced to full speed,
// channels 1..6 type 3, then six bytes that belong to other components.
const Bytes kFeaturesIn = {0x03, 0x00, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};

// "ZorvBrezSetupData": 13 records of 24 bytes. Per record n (low nibble of the
// distinctive bytes):
//   00 ControlMode  01..07 1n..7n  08 Profile
//   09 T3Temp3 0A T3Duty3 0B T3Temp2 0C T3Duty2 0D T3Temp1 0E T3Duty1 0F T3MinDuty
//   10 T2Temp3 11 T2Duty3 12 T2Temp2 13 T2Duty2 14 T2Temp1 15 T2Duty1 16 T2MinDuty
//   17 Type2Flag En
// All temperatures 90 (0x5A). Type-3 duties 5, 19, 21; type-2 duties 0, 59, 61.
// The stored minimum duties (50, 80) are not in force: the tuning flag is 0.
// Records 0..4 follow the detected type (mode 1), records 5..12 use type 2.
const Bytes kSetupDataIn = {
    // clang-format off
    0x01,0x10,0x20,0x30,0x40,0x50,0x60,0x70, 0x01, 0x5A,0x05,0x5A,0x13,0x5A,0x15,0x32, 0x5A,0x00,0x5A,0x3B,0x5A,0x3D,0x50,0xE0,
    0x01,0x11,0x21,0x31,0x41,0x51,0x61,0x71, 0x01, 0x5A,0x05,0x5A,0x13,0x5A,0x15,0x32, 0x5A,0x00,0x5A,0x3B,0x5A,0x3D,0x50,0xE1,
    0x01,0x12,0x22,0x32,0x42,0x52,0x62,0x72, 0x01, 0x5A,0x05,0x5A,0x13,0x5A,0x15,0x32, 0x5A,0x00,0x5A,0x3B,0x5A,0x3D,0x50,0xE2,
    0x01,0x13,0x23,0x33,0x43,0x53,0x63,0x73, 0x01, 0x5A,0x05,0x5A,0x13,0x5A,0x15,0x32, 0x5A,0x00,0x5A,0x3B,0x5A,0x3D,0x50,0xE3,
    0x01,0x14,0x24,0x34,0x44,0x54,0x64,0x74, 0x01, 0x5A,0x05,0x5A,0x13,0x5A,0x15,0x32, 0x5A,0x00,0x5A,0x3B,0x5A,0x3D,0x50,0xE4,
    0x02,0x15,0x25,0x35,0x45,0x55,0x65,0x75, 0x01, 0x5A,0x05,0x5A,0x13,0x5A,0x15,0x32, 0x5A,0x00,0x5A,0x3B,0x5A,0x3D,0x50,0xE5,
    0x02,0x16,0x26,0x36,0x46,0x56,0x66,0x76, 0x01, 0x5A,0x05,0x5A,0x13,0x5A,0x15,0x32, 0x5A,0x00,0x5A,0x3B,0x5A,0x3D,0x50,0xE6,
    0x02,0x17,0x27,0x37,0x47,0x57,0x67,0x77, 0x01, 0x5A,0x05,0x5A,0x13,0x5A,0x15,0x32, 0x5A,0x00,0x5A,0x3B,0x5A,0x3D,0x50,0xE7,
    0x02,0x18,0x28,0x38,0x48,0x58,0x68,0x78, 0x01, 0x5A,0x05,0x5A,0x13,0x5A,0x15,0x32, 0x5A,0x00,0x5A,0x3B,0x5A,0x3D,0x50,0xE8,
    0x02,0x19,0x29,0x39,0x49,0x59,0x69,0x79, 0x01, 0x5A,0x05,0x5A,0x13,0x5A,0x15,0x32, 0x5A,0x00,0x5A,0x3B,0x5A,0x3D,0x50,0xE9,
    0x02,0x1A,0x2A,0x3A,0x4A,0x5A,0x6A,0x7A, 0x01, 0x5A,0x05,0x5A,0x13,0x5A,0x15,0x32, 0x5A,0x00,0x5A,0x3B,0x5A,0x3D,0x50,0xEA,
    0x02,0x1B,0x2B,0x3B,0x4B,0x5B,0x6B,0x7B, 0x01, 0x5A,0x05,0x5A,0x13,0x5A,0x15,0x32, 0x5A,0x00,0x5A,0x3B,0x5A,0x3D,0x50,0xEB,
    0x02,0x1C,0x2C,0x3C,0x4C,0x5C,0x6C,0x7C, 0x01, 0x5A,0x05,0x5A,0x13,0x5A,0x15,0x32, 0x5A,0x00,0x5A,0x3B,0x5A,0x3D,0x50,0xEC,
    // clang-format on
};

// "ZorvBrezTuningFlag": no tuning run yet, so the default minimum duties apply.
const Bytes kTuningFlagIn = {0x00};

// ---------------------------------------------------------------------------
// What the driver leaves behind.

// Records 0..6 are the seven channels: temperatures above 75 come down to 75
// (0x4B), type-3 duties below 20 come up to 20 (0x14), type-2 duties below 60 come
// up to 60 (0x3C); duties above the minimum (21, 61) and the stored minimums stay.
// Every detected type changed (3 to 2): records 0..4 follow the detected type, so
// their profile goes back to 0. The pumps (records 5 and 6, not at full speed) get
// the manual profile 3. Every channel runs as type 2, so no type-2 option (byte
// 0x17) is cleared. Records 7..12 have no channel and are written back as they were.
const Bytes kSetupDataOut = {
    // clang-format off
    0x01,0x10,0x20,0x30,0x40,0x50,0x60,0x70, 0x00, 0x4B,0x14,0x4B,0x14,0x4B,0x15,0x32, 0x4B,0x3C,0x4B,0x3C,0x4B,0x3D,0x50,0xE0,
    0x01,0x11,0x21,0x31,0x41,0x51,0x61,0x71, 0x00, 0x4B,0x14,0x4B,0x14,0x4B,0x15,0x32, 0x4B,0x3C,0x4B,0x3C,0x4B,0x3D,0x50,0xE1,
    0x01,0x12,0x22,0x32,0x42,0x52,0x62,0x72, 0x00, 0x4B,0x14,0x4B,0x14,0x4B,0x15,0x32, 0x4B,0x3C,0x4B,0x3C,0x4B,0x3D,0x50,0xE2,
    0x01,0x13,0x23,0x33,0x43,0x53,0x63,0x73, 0x00, 0x4B,0x14,0x4B,0x14,0x4B,0x15,0x32, 0x4B,0x3C,0x4B,0x3C,0x4B,0x3D,0x50,0xE3,
    0x01,0x14,0x24,0x34,0x44,0x54,0x64,0x74, 0x00, 0x4B,0x14,0x4B,0x14,0x4B,0x15,0x32, 0x4B,0x3C,0x4B,0x3C,0x4B,0x3D,0x50,0xE4,
    0x02,0x15,0x25,0x35,0x45,0x55,0x65,0x75, 0x03, 0x4B,0x14,0x4B,0x14,0x4B,0x15,0x32, 0x4B,0x3C,0x4B,0x3C,0x4B,0x3D,0x50,0xE5,
    0x02,0x16,0x26,0x36,0x46,0x56,0x66,0x76, 0x03, 0x4B,0x14,0x4B,0x14,0x4B,0x15,0x32, 0x4B,0x3C,0x4B,0x3C,0x4B,0x3D,0x50,0xE6,
    0x02,0x17,0x27,0x37,0x47,0x57,0x67,0x77, 0x01, 0x5A,0x05,0x5A,0x13,0x5A,0x15,0x32, 0x5A,0x00,0x5A,0x3B,0x5A,0x3D,0x50,0xE7,
    0x02,0x18,0x28,0x38,0x48,0x58,0x68,0x78, 0x01, 0x5A,0x05,0x5A,0x13,0x5A,0x15,0x32, 0x5A,0x00,0x5A,0x3B,0x5A,0x3D,0x50,0xE8,
    0x02,0x19,0x29,0x39,0x49,0x59,0x69,0x79, 0x01, 0x5A,0x05,0x5A,0x13,0x5A,0x15,0x32, 0x5A,0x00,0x5A,0x3B,0x5A,0x3D,0x50,0xE9,
    0x02,0x1A,0x2A,0x3A,0x4A,0x5A,0x6A,0x7A, 0x01, 0x5A,0x05,0x5A,0x13,0x5A,0x15,0x32, 0x5A,0x00,0x5A,0x3B,0x5A,0x3D,0x50,0xEA,
    0x02,0x1B,0x2B,0x3B,0x4B,0x5B,0x6B,0x7B, 0x01, 0x5A,0x05,0x5A,0x13,0x5A,0x15,0x32, 0x5A,0x00,0x5A,0x3B,0x5A,0x3D,0x50,0xEB,
    0x02,0x1C,0x2C,0x3C,0x4C,0x5C,0x6C,0x7C, 0x01, 0x5A,0x05,0x5A,0x13,0x5A,0x15,0x32, 0x5A,0x00,0x5A,0x3B,0x5A,0x3D,0x50,0xEC,
    // clang-format on
};

// Every header detects as type 2 where the stored types say 3, so the driver writes
// the features back with the new types; bytes 8..13 come back as they were.
const Bytes kFeaturesOut = {0x02, 0x00, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};

constexpr int kChannelCount = 7;

// Super I/O index port. Every configuration cycle writes the enter key twice, the
// device-select index 0x07, the register and the exit key there; the logical
// device and the value go to the data port.
void AppendSioCycles(Bytes &Out, std::initializer_list<std::uint8_t> Registers) {
  for (std::uint8_t Reg : Registers) {
    Out.insert(Out.end(), {0x87, 0x87, 0x07, Reg, 0xAA});
  }
}

// The registers of a type-select line's group: its output-type register (logical
// device 0x0F), direction and data registers (the group's own logical device).
struct LineRegisters {
  std::uint8_t OutputType;
  std::uint8_t Direction;
  std::uint8_t Data;
};
// Lines 71, 50, 54, 26, 44, 34, 35 of channels 0..6: groups 7, 5, 5, 2, 4, 3, 3.
constexpr std::array<LineRegisters, kChannelCount> kTypeSelectLines = {{
    {0xE6, 0xE0, 0xE1}, {0xE4, 0xF4, 0xF5}, {0xE4, 0xF4, 0xF5}, {0xE1, 0xE0, 0xE1},
    {0xE3, 0xF0, 0xF1}, {0xE2, 0xE4, 0xE5}, {0xE2, 0xE4, 0xE5},
}};

// Driving a line: output type, group enable (register 0x30), direction, data, each
// read in one cycle and written in the next.
void AppendLineDrive(Bytes &Out, const LineRegisters &Line) {
  AppendSioCycles(Out, {Line.OutputType, Line.OutputType, 0x30, 0x30, Line.Direction, Line.Direction, Line.Data,
                        Line.Data});
}

// One configuration write (logical device 0x0B, register 0xF0), then per channel the
// type-select line driven twice: by the header detection and by the output-type
// selection.
Bytes SioIndexPortOut() {
  Bytes Out;
  AppendSioCycles(Out, {0xF0});
  for (const LineRegisters &Line : kTypeSelectLines) {
    AppendLineDrive(Out, Line);
    AppendLineDrive(Out, Line);
  }
  return Out;
}

// Hardware-monitor index port. Every register read or write selects the bank first
// (0x4E, then 0x4E again for the write of the bank register) and then names the
// register; a read-modify-write does that twice.
void AppendHwmAccesses(Bytes &Out, std::initializer_list<std::uint8_t> Registers) {
  for (std::uint8_t Reg : Registers) {
    Out.insert(Out.end(), {0x4E, 0x4E, Reg});
  }
}

constexpr std::array<std::uint8_t, 18> kStartupRegisters = {0x00, 0x02, 0x02, 0x21, 0x22, 0x23, 0x24, 0x35, 0x27,
                                                            0x28, 0x29, 0x2A, 0x36, 0x37, 0x38, 0x03, 0x04, 0x66};

// Per channel (banks 2, 1, 3, 8, 9, 0x0A, 0x0B in turn):
//  - the 18-register start-up set, each register by read-modify-write;
//  - the step times: step settings 0x5n and 0x6n lie beyond the table. Channel 0
//    reads 0x66, writes 0x03 (0x02), writes 0x66, reads 0x66, writes 0x04 (0x02),
//    writes 0x66; channels 1..6 leave 0x03 and 0x04 alone and read and write 0x66
//    twice;
//  - no temperature source (no EC access protocol);
//  - the type-2 curve: step registers 0x03, 0x04, 0x66 read, then written 0; for
//    the pumps (manual profile) register 0x67 first; the curve registers T1..T4,
//    the critical temperature, D1..D4 and the critical duty; after the 10 ms stall
//    the step registers written back;
//  - no EC minimum duty.
Bytes HwmIndexPortOut() {
  Bytes Out;
  for (int Channel = 0; Channel < kChannelCount; ++Channel) {
    for (std::uint8_t Reg : kStartupRegisters) {
      AppendHwmAccesses(Out, {Reg, Reg});
    }
    if (Channel == 0) {
      AppendHwmAccesses(Out, {0x66, 0x03, 0x66, 0x66, 0x04, 0x66});
    } else {
      AppendHwmAccesses(Out, {0x66, 0x66, 0x66, 0x66});
    }
    AppendHwmAccesses(Out, {0x03, 0x04, 0x66, 0x03, 0x04, 0x66});
    if (Channel == 5 || Channel == 6) {
      AppendHwmAccesses(Out, {0x67});
    }
    AppendHwmAccesses(Out, {0x21, 0x22, 0x23, 0x24, 0x35, 0x27, 0x28, 0x29, 0x2A, 0x37});
    AppendHwmAccesses(Out, {0x03, 0x04, 0x66});
  }
  return Out;
}

// FanEndOfDxe's live reads on the hardware monitor's index port: each a bank
// selection and the register, first the 21 listed registers, then the 20 registers
// of each channel's bank.
Bytes HwmEndOfDxeOut() {
  Bytes Out;
  AppendHwmAccesses(Out, {0x04, 0x12, 0xAE, 0x82, 0x00, 0x02, 0x10, 0x14, 0x27, 0x46, 0x4C,
                          0x5D, 0x5E, 0xF8, 0xFA, 0x00, 0x01, 0x01, 0x02, 0x03, 0x09});
  for (int Channel = 0; Channel < kChannelCount; ++Channel) {
    AppendHwmAccesses(Out, {0x00, 0x02, 0x03, 0x04, 0x1D, 0x1E, 0x1F, 0x21, 0x22, 0x23,
                            0x24, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x38, 0x3F, 0x66, 0x67});
  }
  return Out;
}

// FanEndOfDxe's live reads on the Super I/O's index port, in one configuration
// session: per GPIO group the device select, register 0x30 and the registers C, A,
// B; then device 0x0F's five output-type registers.
Bytes SioEndOfDxeOut() {
  Bytes Out = {0x87, 0x87};
  const std::array<std::array<std::uint8_t, 3>, 5> GroupsCab = {{
      {0xE9, 0xE0, 0xE1}, {0xEA, 0xE4, 0xE5}, {0xEE, 0xF0, 0xF1}, {0xEB, 0xF4, 0xF5}, {0xEC, 0xE0, 0xE1},
  }};
  for (const auto &Group : GroupsCab) {
    Out.insert(Out.end(), {0x07, 0x30, Group[0], Group[1], Group[2]});
  }
  Out.insert(Out.end(), {0x07, 0xE1, 0xE2, 0xE3, 0xE4, 0xE6, 0xAA});
  return Out;
}

// ---------------------------------------------------------------------------
// Helpers.

std::string Hex(const Bytes &Data) {
  std::string S;
  for (std::uint8_t B : Data) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    S.push_back(kDigits[B >> 4]);
    S.push_back(kDigits[B & 0x0F]);
  }
  return S;
}

// The first index where two byte strings differ, with both strings around it.
std::string FirstDifference(const Bytes &Expected, const Bytes &Actual) {
  std::size_t I = 0;
  while (I < Expected.size() && I < Actual.size() && Expected[I] == Actual[I]) {
    ++I;
  }
  if (I == Expected.size() && I == Actual.size()) {
    return "identical";
  }
  std::ostringstream Os;
  const std::size_t From = I < 6 ? 0 : I - 6;
  auto Around = [&](const Bytes &D) {
    return Hex(Bytes(D.begin() + std::min(From, D.size()), D.begin() + std::min(I + 6, D.size())));
  };
  Os << "first difference at byte " << I << " (0x" << std::hex << I << std::dec << "); expected size "
     << Expected.size() << ", actual size " << Actual.size() << "; from byte " << From << " expected "
     << Around(Expected) << ", actual " << Around(Actual);
  return Os.str();
}

std::string ReadText(const fs::path &Path) {
  std::ifstream F(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>()};
}

Bytes ReadBytes(const fs::path &Path) {
  const std::string S = ReadText(Path);
  return Bytes(S.begin(), S.end());
}

std::optional<fs::path> FindOnPath(const std::string &Program) {
  const char *Path = std::getenv("PATH");
  std::istringstream Dirs(Path != nullptr ? Path : "");
  std::string Dir;
  while (std::getline(Dirs, Dir, ':')) {
    const fs::path Candidate = fs::path(Dir.empty() ? "." : Dir) / Program;
    if (::access(Candidate.c_str(), X_OK) == 0) {
      return Candidate;
    }
  }
  return std::nullopt;
}

// A terminal control sequence, ESC [ parameters final.
struct ControlSequence {
  std::string Parameters;
  char Final = 0;       // 0 when the output ends inside the sequence
  std::size_t End = 0;  // index of the final byte (the output's size when cut off)
};

// The control sequence that starts at Raw[At], if one does.
std::optional<ControlSequence> ControlSequenceAt(const std::string &Raw, std::size_t At) {
  if (Raw[At] != '\x1b' || At + 1 >= Raw.size() || Raw[At + 1] != '[') {
    return std::nullopt;
  }
  ControlSequence Sequence;
  std::size_t I = At + 2;
  while (I < Raw.size() && !(Raw[I] >= '@' && Raw[I] <= '~')) {
    ++I;  // parameter bytes up to the final byte
  }
  Sequence.Parameters = Raw.substr(At + 2, I - (At + 2));
  Sequence.Final = I < Raw.size() ? Raw[I] : 0;
  Sequence.End = I;
  return Sequence;
}

// The Shell's console as text: terminal escape sequences (colours, cursor moves)
// and carriage returns removed, split into lines. A cursor move (ESC [ ... H) or a
// clear (ESC [ ... J) starts a new line, so that text written at another place of
// the screen does not run on into what came before.
std::vector<std::string> ConsoleLines(const std::string &Raw) {
  std::string Plain;
  for (std::size_t I = 0; I < Raw.size(); ++I) {
    if (const std::optional<ControlSequence> Sequence = ControlSequenceAt(Raw, I)) {
      I = Sequence->End;
      if (Sequence->Final == 'H' || Sequence->Final == 'J') {
        Plain.push_back('\n');
      }
      continue;
    }
    if (Raw[I] != '\r') {
      Plain.push_back(Raw[I]);
    }
  }
  std::vector<std::string> Lines;
  std::istringstream In(Plain);
  for (std::string L; std::getline(In, L);) {
    Lines.push_back(L);
  }
  return Lines;
}

// A text screen: its rows from the top, without trailing blanks, and without the
// blank rows below the last written one.
using Screen = std::vector<std::string>;

// The console's screen as the serial terminal shows it: text lands at the cursor,
// which carriage returns, line feeds and cursor positioning (ESC [ row ; column H,
// counted from 1) move; ESC [ 2 J clears the screen. Every other sequence
// (colours, modes) is passed over. Returns the screen as it stood just before each
// clear, and last as it stands at the end.
std::vector<Screen> ScreensAtClears(const std::string &Raw) {
  std::vector<Screen> Screens;
  Screen Rows;
  std::size_t Row = 0;
  std::size_t Column = 0;
  auto Trimmed = [](Screen S) {
    for (std::string &R : S) {
      R.erase(R.find_last_not_of(' ') + 1);
    }
    while (!S.empty() && S.back().empty()) {
      S.pop_back();
    }
    return S;
  };
  for (std::size_t I = 0; I < Raw.size(); ++I) {
    const char C = Raw[I];
    if (const std::optional<ControlSequence> Sequence = ControlSequenceAt(Raw, I)) {
      I = Sequence->End;
      if (Sequence->Final == 'H') {
        unsigned Line = 1;
        unsigned Col = 1;
        std::sscanf(Sequence->Parameters.c_str(), "%u;%u", &Line, &Col);
        Row = Line > 0 ? Line - 1 : 0;
        Column = Col > 0 ? Col - 1 : 0;
      } else if (Sequence->Final == 'J' && Sequence->Parameters == "2") {
        Screens.push_back(Trimmed(Rows));
        Rows.clear();
      }
      continue;
    }
    if (C == '\r') {
      Column = 0;
    } else if (C == '\n') {
      ++Row;
    } else if (static_cast<unsigned char>(C) >= 0x20) {
      if (Rows.size() <= Row) {
        Rows.resize(Row + 1);
      }
      if (Rows[Row].size() <= Column) {
        Rows[Row].resize(Column + 1, ' ');
      }
      Rows[Row][Column++] = C;
    }
  }
  Screens.push_back(Trimmed(Rows));
  return Screens;
}

std::string Tail(const std::vector<std::string> &Lines, std::size_t Count = 40) {
  std::string S;
  for (std::size_t I = Lines.size() > Count ? Lines.size() - Count : 0; I < Lines.size(); ++I) {
    S += "  | " + Lines[I] + "\n";
  }
  return S;
}

// One variable from dmpstore's output:
//   Variable NV+RT+BS '<GUID>:<Name>' DataSize = 0x0E
//     00000000: 03 00 03 03 03 03 03 03-A1 B2 C3 D4 E5 F6        *..............*
struct VariableDump {
  std::string Attributes;
  std::size_t DeclaredSize = 0;
  Bytes Data;
};

std::optional<VariableDump> FindVariableDump(const std::vector<std::string> &Lines, const std::string &Name) {
  const std::string Key = std::string("'") + kFanGuid + ":" + Name + "'";
  for (std::size_t I = 0; I < Lines.size(); ++I) {
    const std::string &L = Lines[I];
    const std::size_t KeyAt = L.find(Key);
    if (L.rfind("Variable ", 0) != 0 || KeyAt == std::string::npos) {
      continue;
    }
    VariableDump D;
    D.Attributes = L.substr(9, KeyAt - 9 - 1);
    const std::size_t SizeAt = L.find("DataSize = 0x", KeyAt);
    if (SizeAt == std::string::npos) {
      return std::nullopt;
    }
    D.DeclaredSize = std::stoul(L.substr(SizeAt + 13), nullptr, 16);
    // Data lines: "  <offset>: <up to 16 bytes, '-' after the eighth> *<ascii>*".
    for (std::size_t J = I + 1; J < Lines.size(); ++J) {
      const std::string &Row = Lines[J];
      const std::size_t Colon = Row.find(": ");
      const std::size_t Star = Row.find('*');
      if (Row.rfind("  ", 0) != 0 || Colon == std::string::npos || Star == std::string::npos || Star < Colon) {
        break;
      }
      if (std::stoul(Row.substr(2, Colon - 2), nullptr, 16) != D.Data.size()) {
        break;  // not the next row of this dump
      }
      std::istringstream Hex(Row.substr(Colon + 2, Star - Colon - 2));
      for (std::string Token; Hex >> Token;) {
        for (std::size_t P = 0; P < Token.size();) {
          if (Token[P] == '-') {
            ++P;
            continue;
          }
          D.Data.push_back(static_cast<std::uint8_t>(std::stoul(Token.substr(P, 2), nullptr, 16)));
          P += 2;
        }
      }
    }
    return D;
  }
  return std::nullopt;
}

// A private directory under the system's temporary directory, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string Pattern = (fs::temp_directory_path() / "ovmf-shell-XXXXXX").string();
    if (::mkdtemp(Pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + Pattern);
    }
    Path_ = Pattern;
  }
  ~TempDir() {
    std::error_code Ignored;
    fs::remove_all(Path_, Ignored);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const fs::path &Path() const { return Path_; }

 private:
  fs::path Path_;
};

std::string SetvarLine(const std::string &Name, const Bytes &Data) {
  // Non-volatile, boot-service and runtime access, as the platform's setup stores
  // them; the data is one run of hex digits.
  return "setvar " + Name + " -guid " + kFanGuid + " -nv -bs -rt =" + Hex(Data) + "\r\n";
}

// The ports with a capture device: the Super I/O index port, the hardware-monitor
// index port, the EC's data and command ports and the EC memory window of channel 4
// (address high byte, address low byte, data).
constexpr std::array<std::uint16_t, 7> kCapturedPorts = {0x2E, 0x295, 0x62, 0x66, 0xAA1, 0xAA2, 0xAA3};

struct PortCapture {
  std::uintmax_t BytesBeforeShell = 0;  // what the firmware wrote before the Shell
  Bytes AfterShell;                     // every byte written from the Shell's start on
};

struct BootRun {
  std::string Console;         // raw serial console output
  std::string QemuStderr;
  int ExitStatus = -1;         // QEMU's exit code, -1 if it did not exit by itself
  bool TimedOut = false;
  std::map<std::uint16_t, PortCapture> Ports;  // by port, each of kCapturedPorts
};

std::uintmax_t FileSize(const fs::path &Path) {
  std::error_code Ec;
  const std::uintmax_t Size = fs::file_size(Path, Ec);
  return Ec ? 0 : Size;
}

// Boots OVMF with Dir/esp as a FAT drive and returns what the machine did. The
// serial console goes to a file that the test reads as the boot goes on; QEMU's
// standard input is /dev/null, so nothing answers the Shell, which runs
// startup.nsh when its countdown ends.
BootRun BootOvmf(const fs::path &Qemu, const fs::path &Dir) {
  BootRun Run;
  const fs::path SerialLog = Dir / "serial.log";
  auto CaptureFile = [&](std::uint16_t Port) { return Dir / fmt::format("port-{:x}.bin", Port); };

  std::vector<std::string> Args = {
      Qemu.string(),
      "-machine", "q35", "-accel", "tcg", "-m", "256", "-smp", "1",
      "-nodefaults", "-no-user-config", "-display", "none", "-monitor", "none", "-no-reboot",
      // S3 offered to the guest, so OVMF installs the S3 save-state protocol.
      "-global", "ICH9-LPC.disable_s3=0",
      "-drive", std::string("if=pflash,format=raw,unit=0,readonly=on,file=") + kOvmfCode,
      "-drive", "if=pflash,format=raw,unit=1,file=" + (Dir / "OVMF_VARS_4M.fd").string(),
      "-drive", "format=raw,file=fat:rw:" + (Dir / "esp").string(),
      "-serial", "file:" + SerialLog.string(),
  };
  for (std::uint16_t Port : kCapturedPorts) {
    const std::string Id = fmt::format("port{:x}", Port);
    Args.insert(Args.end(), {"-chardev", "file,id=" + Id + ",path=" + CaptureFile(Port).string(), "-device",
                             fmt::format("isa-debugcon,iobase={:#x},chardev={}", Port, Id)});
  }
  std::vector<char *> Argv;
  for (const std::string &A : Args) {
    Argv.push_back(const_cast<char *>(A.c_str()));
  }
  Argv.push_back(nullptr);

  const fs::path StdErr = Dir / "qemu.stderr";
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, StdErr.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&Actions, 2, StdErr.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t Pid = -1;
  const int SpawnError = ::posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (SpawnError != 0) {
    throw std::system_error(SpawnError, std::generic_category(), "posix_spawn " + Qemu.string());
  }

  const auto Deadline = std::chrono::steady_clock::now() + kBootDeadline;
  bool ShellSeen = false;
  auto Drain = [&] { Run.Console = ReadText(SerialLog); };
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Drain();
    if (!ShellSeen && Run.Console.find("startup.nsh") != std::string::npos) {
      // The Shell is up and counting down before it runs startup.nsh. Anything the
      // firmware wrote to the captured ports so far is not the drivers': note where
      // the drivers' bytes will start.
      for (std::uint16_t Port : kCapturedPorts) {
        Run.Ports[Port].BytesBeforeShell = FileSize(CaptureFile(Port));
      }
      ShellSeen = true;
    }
    int Status = 0;
    if (::waitpid(Pid, &Status, WNOHANG) == Pid) {
      Drain();
      Run.ExitStatus = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() > Deadline) {
      Run.TimedOut = true;
      ::kill(Pid, SIGTERM);  // QEMU removes its temporary drive overlay on SIGTERM
      bool Reaped = false;
      for (int I = 0; I < 40 && !Reaped; ++I) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Reaped = ::waitpid(Pid, &Status, WNOHANG) == Pid;
      }
      if (!Reaped) {
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, &Status, 0);
      }
      Drain();
      break;
    }
  }

  Run.QemuStderr = ReadText(StdErr);
  for (std::uint16_t Port : kCapturedPorts) {
    PortCapture &Capture = Run.Ports[Port];
    const Bytes All = ReadBytes(CaptureFile(Port));
    Capture.AfterShell.assign(All.begin() + std::min<std::size_t>(Capture.BytesBeforeShell, All.size()), All.end());
  }
  return Run;
}

// ---------------------------------------------------------------------------

// What the EC update driver writes in OVMF (see the top of this file), where every
// EC port it reads answers 0xE9.

// The check, on the command port: the boot notification, the firmware identifier,
// the second identifier.
const Bytes kEcCheckCommands = {0xA2, 0xA1, 0xB5};
// The update, on the command port: the three register writes (0x81 each), then the
// start sequence's base step (0xA2) and its update-mode command (0xA0). The way out
// sends no command: the end sequence only clears a bit in EC memory.
const Bytes kEcUpdateCommands = {0x81, 0x81, 0x81, 0xA2, 0xA0};
// The update, on the data port: register 0xFF <- 0x02, 0x61 <- 0x14, 0xFF <- 0x00,
// then the update-mode command's data byte 0x01. The check writes no data byte.
const Bytes kEcDataPortOut = {0xFF, 0x02, 0x61, 0x14, 0xFF, 0x00, 0x01};

Bytes Concatenated(const Bytes &First, const Bytes &Second) {
  Bytes Out = First;
  Out.insert(Out.end(), Second.begin(), Second.end());
  return Out;
}

// One access through the EC memory window of channel 4: the address's high byte to
// 0xAA1, its low byte to 0xAA2, then a read of 0xAA3 or a write of Written to it.
struct WindowAccess {
  std::uint8_t High;
  std::uint8_t Low;
  std::optional<std::uint8_t> Written;
};

// The bytes written to each of the window's three ports.
struct WindowPortsOut {
  Bytes High;  // 0xAA1
  Bytes Low;   // 0xAA2
  Bytes Data;  // 0xAA3
};

void AppendWindowAccesses(WindowPortsOut &Out, std::initializer_list<WindowAccess> Accesses) {
  for (const WindowAccess &A : Accesses) {
    Out.High.push_back(A.High);
    Out.Low.push_back(A.Low);
    if (A.Written) {
      Out.Data.push_back(*A.Written);
    }
  }
}

// EC memory byte 0x1814, whose bit 0 tells the EC that an update runs.
constexpr WindowAccess kUpdateFlagRead = {0x18, 0x14, std::nullopt};
constexpr WindowAccess UpdateFlagWrite(std::uint8_t Value) { return {0x18, 0x14, Value}; }

// The EC's SPI master: EC addresses 0x0A1D (the byte received in the last
// transfer), 0x0A1E (writing a byte starts a transfer) and 0x0A1F (control: bit 1
// transfer in progress, bits 0, 3 and 4 the chip select).
constexpr std::uint8_t kSpiReceive = 0x1D;
constexpr std::uint8_t kSpiTransmit = 0x1E;
constexpr std::uint8_t kSpiControl = 0x1F;
constexpr WindowAccess SpiRead(std::uint8_t Register) { return {0x0A, Register, std::nullopt}; }
constexpr WindowAccess SpiWrite(std::uint8_t Register, std::uint8_t Value) { return {0x0A, Register, Value}; }

// With every window read giving 0xE9: the control register written to select the
// chip, (0xE9 & 0xFE) | 0x18, and to release it, 0xE9 & 0xE7.
constexpr std::uint8_t kControlSelected = 0xF8;
constexpr std::uint8_t kControlReleased = 0xE1;

// The part's ready-wait gives up after this many status reads.
constexpr int kReadyWaitStatusReads = 65535;

WindowPortsOut EcWindowOut() {
  WindowPortsOut Out;
  // The start sequence: bit 0 of 0x1814 cleared (0xE9 read, 0xE8 written) before
  // command 0xA2, and set (0xE9 read, 0xE9 written) after the update-mode command.
  AppendWindowAccesses(Out, {kUpdateFlagRead, UpdateFlagWrite(0xE8), kUpdateFlagRead, UpdateFlagWrite(0xE9)});
  // The request to keep the boot block, EC memory 0xF5E4 (reads 0xE9).
  AppendWindowAccesses(Out, {{0xF5, 0xE4, std::nullopt}});
  // Identification, JEDEC id read of the first identify routine: the chip select
  // released before the ready-wait.
  AppendWindowAccesses(Out, {SpiRead(kSpiControl), SpiWrite(kSpiControl, kControlReleased)});
  // The ready-wait: status reads with opcode 0x05, each reading busy (0xE9).
  for (int Read = 0; Read < kReadyWaitStatusReads; ++Read) {
    AppendWindowAccesses(Out, {
                                  SpiRead(kSpiControl), SpiWrite(kSpiControl, kControlSelected),  // select
                                  SpiWrite(kSpiTransmit, 0x05), SpiRead(kSpiControl),  // opcode, transfer done
                                  SpiWrite(kSpiTransmit, 0x00), SpiRead(kSpiControl),  // clock the status out
                                  SpiRead(kSpiReceive),                                // the status
                                  SpiRead(kSpiControl), SpiWrite(kSpiControl, kControlReleased),  // release
                              });
  }
  // The way out: the end sequence clears bit 0 of 0x1814 (0xE9 read, 0xE8 written).
  AppendWindowAccesses(Out, {kUpdateFlagRead, UpdateFlagWrite(0xE8)});
  return Out;
}

// The warning on the console.
const std::string kWarningLine0 = "BIOS is updating.";
const std::string kWarningLine1 = "Do not shut down or reset the system to prevent system bootup failure.";

// What the script echoes once the Shell runs again after the application.
const std::string kReturnMarker = "FvDispatch returned to the Shell";

// The file names the build gives the drivers, and the one Waiting.fv's driver gets,
// with the protocol it waits for.
const std::string kFanControlDxeFile = "05EBB257-CA4E-4352-8DE7-68A1A9683919";
const std::string kEcUpdateDxeFile = "EC3B3721-8009-4994-8FB1-463A9D09C188";
const std::string kWaitingFile = "A6AD65AF-3AD5-487C-917F-D2DC2181E2A0";
const std::string kNeverInstalledProtocol = "A78A76BE-88DF-4CF5-8C2B-25ED75DBD651";

// The application's report of a driver file: "fvdispatch: driver NAME {GUID} ".
std::string DriverLinePrefix(const std::string &Name, const std::string &File) {
  return "fvdispatch: driver " + Name + " {" + File + "} ";
}

// The dispatcher started the driver (its entry point returned a success, or the
// image would have been unloaded), and the firmware put the image somewhere other
// than its preferred base (the 256 MiB machine has no room there), so what the
// image did is the run of a relocated image.
void ExpectStartedAwayFromItsBase(const std::vector<std::string> &Lines, const fs::path &Image,
                                  const std::string &File, const std::string &Context) {
  const std::string Prefix = DriverLinePrefix(Image.stem().string(), File) + "started, image at 0x";
  std::optional<std::string> Line;
  for (const std::string &L : Lines) {
    if (L.rfind(Prefix, 0) == 0) {
      Line = L;
    }
  }
  ASSERT_TRUE(Line.has_value()) << "no start of " << Image.stem() << " {" << File << "}\n" << Context;
  const std::uint64_t Address = std::strtoull(Line->c_str() + Prefix.size(), nullptr, 16);
  const firmware::PeCheckResult Headers = firmware::CheckEfiBootServiceDriverFile(Image);
  ASSERT_TRUE(Headers.Ok()) << firmware::PeFaultName(Headers.Fault) << ": " << Headers.Message;
  EXPECT_NE(Address, 0u) << "no load address in the report: " << *Line;
  EXPECT_NE(Address, Headers.Headers.ImageBase) << *Line;
}

// The index of the first line from From on that is Text (with Prefix: that starts
// with it).
std::optional<std::size_t> FindLine(const std::vector<std::string> &Lines, const std::string &Text,
                                    std::size_t From, bool Prefix = false) {
  for (std::size_t I = From; I < Lines.size(); ++I) {
    if (Prefix ? Lines[I].rfind(Text, 0) == 0 : Lines[I] == Text) {
      return I;
    }
  }
  return std::nullopt;
}

TEST(OvmfShell, DispatchedDriversCorrectFanSettingsRunTheirHandlersAndGiveUpTheEcUpdateOnASilentFlashPart) {
  const std::optional<fs::path> Qemu = FindOnPath(kQemu);
  ASSERT_TRUE(Qemu.has_value()) << kQemu << " is not on PATH; install the Debian package qemu-system-x86";
  ASSERT_TRUE(fs::exists(kOvmfCode)) << kOvmfCode << " is missing; install the Debian package ovmf";
  ASSERT_TRUE(fs::exists(kOvmfVars)) << kOvmfVars << " is missing; install the Debian package ovmf";
  const fs::path Image = fs::path(FIRMWARE_IMAGE_DIR) / "FanControlDxe.efi";
  const fs::path EcImage = fs::path(FIRMWARE_IMAGE_DIR) / "EcUpdateDxe.efi";
  const fs::path Volume = fs::path(FIRMWARE_IMAGE_DIR) / "ZorvBoard.fv";
  const fs::path Dispatcher = fs::path(FIRMWARE_TEST_IMAGE_DIR) / "FvDispatch.efi";
  for (const fs::path &Built : {Image, EcImage, Volume, Dispatcher}) {
    ASSERT_TRUE(fs::exists(Built)) << Built << " is missing; build the targets firmware-images and firmware-packages";
  }
  ASSERT_EQ(kSetupDataIn.size(), 312u);
  ASSERT_EQ(kSetupDataOut.size(), 312u);

  const TempDir Dir;
  // QEMU's option syntax gives ',' and ':' meanings of their own inside paths.
  ASSERT_EQ(Dir.Path().string().find_first_of(",:"), std::string::npos)
      << "temporary directory " << Dir.Path() << " contains ',' or ':'; set TMPDIR elsewhere";
  fs::copy_file(kOvmfVars, Dir.Path() / "OVMF_VARS_4M.fd");
  fs::permissions(Dir.Path() / "OVMF_VARS_4M.fd", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory(Dir.Path() / "esp");
  fs::copy_file(Volume, Dir.Path() / "esp" / "ZorvBoard.fv");
  fs::copy_file(Dispatcher, Dir.Path() / "esp" / "FvDispatch.efi");
  // Waiting.fv: the fan driver's image packaged once more, under a file name of its
  // own, to start only once a protocol that nothing installs is there.
  const testing_support::Output Waiting = testing_support::Capture(fmt::format(
      "{0} driver {1} --guid {2} --depends-on {3} -o {4}/Waiting.ffs 2>&1 && {0} volume {4}/Waiting.ffs -o "
      "{4}/esp/Waiting.fv 2>&1",
      FVPACK, Image.string(), kWaitingFile, kNeverInstalledProtocol, Dir.Path().string()));
  ASSERT_EQ(Waiting.exitCode, 0) << Waiting.text;
  {
    std::ofstream Script(Dir.Path() / "esp" / "startup.nsh", std::ios::binary);
    Script << "fs0:\r\n"
           << SetvarLine("ZorvFanSetupFeatures", kFeaturesIn) << SetvarLine("ZorvBrezSetupData", kSetupDataIn)
           << SetvarLine("ZorvBrezTuningFlag", kTuningFlagIn) << "FvDispatch.efi ZorvBoard.fv Waiting.fv\r\n"
           << "dmpstore ZorvBrezSetupData -guid " << kFanGuid << "\r\n"
           << "dmpstore ZorvFanSetupFeatures -guid " << kFanGuid << "\r\n"
           << "echo " << kReturnMarker << "\r\n"
           << "reset -s\r\n";
  }

  const BootRun Run = BootOvmf(*Qemu, Dir.Path());
  const std::vector<std::string> Lines = ConsoleLines(Run.Console);
  const std::string Context = "console (last lines):\n" + Tail(Lines) + "qemu stderr:\n" + Run.QemuStderr;

  ASSERT_FALSE(Run.TimedOut) << "QEMU did not power off within " << kBootDeadline.count() << " s\n" << Context;
  EXPECT_EQ(Run.ExitStatus, 0) << Context;
  for (const std::string &L : Lines) {
    EXPECT_NE(L.rfind("setvar:", 0), 0u) << "the Shell refused a variable: " << L;
  }

  // The application's report, in its order: both volumes taken, the dispatch, the
  // two product drivers started, the waiting one not, the S3 save-state protocol
  // there, both event groups signalled.
  const std::string Dispatched = "fvdispatch: Dispatch: EFI_SUCCESS";
  const std::string FanStarted = DriverLinePrefix("FanControlDxe", kFanControlDxeFile) + "started, image at 0x";
  const std::string EcStarted = DriverLinePrefix("EcUpdateDxe", kEcUpdateDxeFile) + "started, image at 0x";
  const std::pair<std::string, bool> Report[] = {
      {"fvdispatch: ProcessFirmwareVolume ZorvBoard.fv: EFI_SUCCESS", false},
      {"fvdispatch: ProcessFirmwareVolume Waiting.fv: EFI_SUCCESS", false},
      {Dispatched, false},
      {FanStarted, true},
      {EcStarted, true},
      {DriverLinePrefix("FanControlDxe", kWaitingFile) + "not started", false},
      {"fvdispatch: S3 save state protocol: present", false},
      {"fvdispatch: end of DXE signalled: EFI_SUCCESS", false},
      {"fvdispatch: ready to boot signalled: EFI_SUCCESS", false},
  };
  std::size_t From = 0;
  for (const auto &[Text, Prefix] : Report) {
    const std::optional<std::size_t> At = FindLine(Lines, Text, From, Prefix);
    ASSERT_TRUE(At.has_value()) << "no \"" << Text << "\" after line " << From << "\n" << Context;
    From = *At + 1;
  }
  ExpectStartedAwayFromItsBase(Lines, Image, kFanControlDxeFile, Context);
  ExpectStartedAwayFromItsBase(Lines, EcImage, kEcUpdateDxeFile, Context);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }

  const std::optional<VariableDump> SetupData = FindVariableDump(Lines, "ZorvBrezSetupData");
  ASSERT_TRUE(SetupData.has_value()) << "no dump of ZorvBrezSetupData\n" << Context;
  EXPECT_EQ(SetupData->Attributes, "NV+RT+BS");
  EXPECT_EQ(SetupData->DeclaredSize, 312u);
  EXPECT_TRUE(SetupData->Data == kSetupDataOut) << FirstDifference(kSetupDataOut, SetupData->Data);

  const std::optional<VariableDump> Features = FindVariableDump(Lines, "ZorvFanSetupFeatures");
  ASSERT_TRUE(Features.has_value()) << "no dump of ZorvFanSetupFeatures\n" << Context;
  EXPECT_EQ(Features->Attributes, "NV+RT+BS");
  EXPECT_EQ(Features->DeclaredSize, 14u);
  EXPECT_TRUE(Features->Data == kFeaturesOut) << FirstDifference(kFeaturesOut, Features->Data);

  // Port captures, from the Shell's start on (the firmware's own writes before it,
  // if any, are excluded; OVMF currently makes none on any of these ports). The fan
  // ports carry the start-up pass, then the end-of-DXE handler's reads; on the EC's
  // command port, the check's three commands come first, then the update's.
  const WindowPortsOut Window = EcWindowOut();
  const std::pair<std::uint16_t, Bytes> Expected[] = {
      {0x2E, Concatenated(SioIndexPortOut(), SioEndOfDxeOut())},
      {0x295, Concatenated(HwmIndexPortOut(), HwmEndOfDxeOut())},
      {0x66, Concatenated(kEcCheckCommands, kEcUpdateCommands)},
      {0x62, kEcDataPortOut},
      {0xAA1, Window.High},
      {0xAA2, Window.Low},
      {0xAA3, Window.Data},
  };
  for (const auto &[Port, Out] : Expected) {
    const PortCapture &Capture = Run.Ports.at(Port);
    EXPECT_TRUE(Capture.AfterShell == Out)
        << fmt::format("port {:#x}: ", Port) << FirstDifference(Out, Capture.AfterShell) << "; firmware wrote "
        << Capture.BytesBeforeShell << " bytes before the Shell";
  }

  // In the console's order: the volumes taken, the warning's two lines, the
  // dispatch reported, the marker that the Shell echoed after the application.
  const std::optional<std::size_t> VolumesAt =
      FindLine(Lines, "fvdispatch: ProcessFirmwareVolume Waiting.fv: EFI_SUCCESS", 0);
  ASSERT_TRUE(VolumesAt.has_value()) << Context;
  const std::optional<std::size_t> Line0At = FindLine(Lines, kWarningLine0, *VolumesAt + 1);
  ASSERT_TRUE(Line0At.has_value()) << "no \"" << kWarningLine0 << "\" after the volumes were taken\n" << Context;
  const std::optional<std::size_t> Line1At = FindLine(Lines, kWarningLine1, *Line0At + 1);
  ASSERT_TRUE(Line1At.has_value()) << "no \"" << kWarningLine1 << "\" after the first line\n" << Context;
  const std::optional<std::size_t> DispatchAt = FindLine(Lines, Dispatched, *Line1At + 1);
  ASSERT_TRUE(DispatchAt.has_value()) << "no report of the dispatch after the warning\n" << Context;
  const std::optional<std::size_t> MarkerAt = FindLine(Lines, kReturnMarker, *DispatchAt + 1);
  EXPECT_TRUE(MarkerAt.has_value()) << "the Shell did not go on after the application\n" << Context;

  // The screen: cleared before the warning, so that it shows the two lines at rows 0
  // and 1 and nothing else, then cleared again on the way out, after which the
  // application's report of the dispatch starts at the top of an empty screen.
  const std::vector<Screen> Screens = ScreensAtClears(Run.Console);
  std::vector<std::size_t> WarningScreens;
  for (std::size_t I = 0; I < Screens.size(); ++I) {
    if (!Screens[I].empty() && Screens[I].front() == kWarningLine0) {
      WarningScreens.push_back(I);
    }
  }
  ASSERT_EQ(WarningScreens.size(), 1u) << Context;
  const std::size_t Shown = WarningScreens.front();
  EXPECT_EQ(Screens[Shown], (Screen{kWarningLine0, kWarningLine1}));
  ASSERT_LT(Shown + 1, Screens.size()) << "the warning was never cleared\n" << Context;
  ASSERT_FALSE(Screens[Shown + 1].empty()) << Context;
  EXPECT_EQ(Screens[Shown + 1].front(), Dispatched);
}

}  // namespace
