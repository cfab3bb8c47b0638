// Port and MMIO access for the firmware images: x86-64 in/out instructions and
// volatile loads and stores, exactly one bus cycle of the requested width each.
#include <Library/IoLib.h>

UINT8 IoRead8(UINTN Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"((UINT16)Port));
  return Value;
}

void IoWrite8(UINTN Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"((UINT16)Port));
}

UINT16 IoRead16(UINTN Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"((UINT16)Port));
  return Value;
}

void IoWrite16(UINTN Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"((UINT16)Port));
}

UINT16 MmioRead16(UINTN Address) { return *(volatile UINT16 *)Address; }

void MmioWrite16(UINTN Address, UINT16 Value) { *(volatile UINT16 *)Address = Value; }

UINT32 MmioRead32(UINTN Address) { return *(volatile UINT32 *)Address; }

void MmioWrite32(UINTN Address, UINT32 Value) { *(volatile UINT32 *)Address = Value; }

void CpuDeadLoop() {
  for (;;) {
    __asm__ __volatile__("pause" ::: "memory");
  }
}
