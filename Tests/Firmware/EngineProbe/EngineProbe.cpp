// A test-only image, not part of the product: it exercises what the image engine
// must get right for the real drivers, in a few steps it reports to the test
// through the probe protocol (EngineProbe.h): calls into host functions with
// arguments beyond four, its own stack alignment, a call through a table of
// function addresses in data (base relocations), port and MMIO accesses, a
// notify function run while the image waits in SignalEvent (a nested run), the dead
// loop inside and outside that nested run, and a fault.
#include <Library/IoLib.h>

#include "EngineProbe.h"

namespace {

ENGINE_PROBE_PROTOCOL *Probe;
EFI_EVENT Event;

UINT64 EFIAPI Double(UINT64 Value) { return 2 * Value; }
UINT64 EFIAPI Triple(UINT64 Value) { return 3 * Value; }

// Stored addresses: the loader must relocate them.
UINT64(EFIAPI *const Table[])(UINT64) = {Double, Triple};

// The stack pointer's offset from 16 in the body of a function that calls others:
// the compiler keeps RSP 16-byte aligned there for its own calls, assuming its
// caller aligned it, so anything but 0 means the caller did not.
#define STACK_MISALIGNMENT(Out)                          \
  do {                                                   \
    UINTN Sp_;                                           \
    __asm__ __volatile__("movq %%rsp, %0" : "=r"(Sp_));  \
    (Out) = Sp_ & 15;                                    \
  } while (0)

UINT64 EFIAPI Weigh(UINT64 A1, UINT64 A2, UINT64 A3, UINT64 A4, UINT64 A5, UINT64 A6) {
  return A1 + 2 * A2 + 3 * A3 + 4 * A4 + 5 * A5 + 6 * A6;
}

void EFIAPI Notify(EFI_EVENT Signalled, void *Context) {
  UINTN Misalignment;
  STACK_MISALIGNMENT(Misalignment);
  Probe->Record(2, (UINTN)Context, Signalled == Event, Misalignment, 0, 0, 0, 0, 0, 0);
  if (Probe->Mode == EngineProbeResetInNotify) {
    IoWrite8(0xCF9, 0x06);
    CpuDeadLoop();
  }
  if (Probe->Mode == EngineProbeFaultInNotify) {
    Probe->Record(*(volatile UINT64 *)(UINTN)Probe->TableIndex, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI EngineProbeEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  UINTN Misalignment;
  STACK_MISALIGNMENT(Misalignment);
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  if (Bs->LocateProtocol(&gEngineProbeProtocolGuid, nullptr, (void **)&Probe) != EFI_SUCCESS) {
    return EFI_NOT_FOUND;
  }
  Probe->Weigh = Weigh;
  Probe->Record(1, 0x22, 0x33, 0x44, 0x55, 0x66, Misalignment, (UINTN)ImageHandle,
                SystemTable->Hdr.Signature, Table[Probe->TableIndex & 1](21));
  if (Probe->Mode == EngineProbeHalt) {
    CpuDeadLoop();
  }
  IoWrite16(ENGINE_PROBE_PORT, 0xBEEF);
  const UINT32 Read = MmioRead32(ENGINE_PROBE_PCIE_READ);
  MmioWrite16(ENGINE_PROBE_SIDEBAND_WRITE, 0x1234);

  const EFI_STATUS Created = Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, (void *)0x5EED, &Event);
  const EFI_STATUS Signalled = Bs->SignalEvent(Event);
  Probe->Record(3, Created, Signalled, Read, 0, 0, 0, 0, 0, 0);
  return 0x0123456789ABCDEF;
}
