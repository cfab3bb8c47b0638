// The protocol through which the image engine's tests talk to the EngineProbe test
// image (EngineProbe.cpp): the test installs it, the image finds it, reports what
// it saw through Record and leaves a function of six arguments in Weigh.
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gEngineProbeProtocolGuid = {
    0x2C6F41D8, 0x7E09, 0x4B5A, {0x9D, 0x31, 0x60, 0xC4, 0x1E, 0x8B, 0x57, 0xA2}};

// What the image does after its first report.
enum ENGINE_PROBE_MODE : UINT64 {
  EngineProbeReturn = 0,        // signal its event, report again, return
  EngineProbeResetInNotify = 1,  // its notify function requests a reset and enters the dead loop
  EngineProbeFaultInNotify = 2,  // its notify function reads through a NULL pointer
  EngineProbeHalt = 3,           // the entry point enters the dead loop
};

// The image's reports: the step (1 entry point, 2 notify function, 3 entry point
// after the signal) and nine values whose meaning the step gives.
typedef UINT64(EFIAPI *ENGINE_PROBE_RECORD)(UINT64 Step, UINT64 A2, UINT64 A3, UINT64 A4, UINT64 A5, UINT64 A6,
                                            UINT64 A7, UINT64 A8, UINT64 A9, UINT64 A10);
typedef UINT64(EFIAPI *ENGINE_PROBE_WEIGH)(UINT64 A1, UINT64 A2, UINT64 A3, UINT64 A4, UINT64 A5, UINT64 A6);

struct ENGINE_PROBE_PROTOCOL {
  ENGINE_PROBE_MODE Mode;
  UINT64 TableIndex;  // which of the image's table functions step 1 calls (0: doubles, 1: triples)
  ENGINE_PROBE_RECORD Record;
  ENGINE_PROBE_WEIGH Weigh;  // set by the image: A1 + 2*A2 + 3*A3 + ... + 6*A6
};
static_assert(__builtin_offsetof(ENGINE_PROBE_PROTOCOL, Record) == 0x10);
static_assert(__builtin_offsetof(ENGINE_PROBE_PROTOCOL, Weigh) == 0x18);

// The image's accesses on the board, between its first and its second report.
inline constexpr UINT16 ENGINE_PROBE_PORT = 0x80;           // a 16-bit write of 0xBEEF
inline constexpr UINTN ENGINE_PROBE_PCIE_READ = 0xE0F00000;  // a 32-bit read (nothing answers)
inline constexpr UINTN ENGINE_PROBE_SIDEBAND_WRITE = 0xFDFF0010;  // a 16-bit write of 0x1234
