// General-purpose I/O lines of the Super I/O chip. A line is named by group * 10 +
// bit, with groups 0..8 and bits 0..7.
#pragma once
#include <Uefi.h>

struct SioGpioGroup {
  UINT8 OutputTypeReg;  // register of logical device 0x0F with the group's output types (clear: push-pull)
  UINT8 Ldn;            // logical device holding the group
  UINT8 EnableMask;     // the group's enable bit in that device's register 0x30
  UINT8 DirectionReg;   // clear bit: output
  UINT8 DataReg;
};
static_assert(sizeof(SioGpioGroup) == 5);

inline constexpr UINT8 SIO_LDN_GPIO_OUTPUT_TYPE = 0x0F;
inline constexpr UINT8 SIO_LDN_ENABLE_REG = 0x30;

// Groups 0..8, three a line: OutputTypeReg, Ldn, EnableMask, DirectionReg, DataReg.
inline constexpr SioGpioGroup SioGpioGroupTable[9] = {
    {0xE9, 0x08, 0x02, 0xE0, 0xE1}, {0xE0, 0x08, 0x80, 0xF0, 0xF1}, {0xE1, 0x09, 0x01, 0xE0, 0xE1},
    {0xE2, 0x09, 0x02, 0xE4, 0xE5}, {0xE3, 0x09, 0x04, 0xF0, 0xF1}, {0xE4, 0x09, 0x08, 0xF4, 0xF5},
    {0xE5, 0x07, 0x01, 0xF4, 0xF5}, {0xE6, 0x07, 0x02, 0xE0, 0xE1}, {0xE7, 0x07, 0x04, 0xE4, 0xE5},
};

// Drives the line as a push-pull output at Level (0 or 1): output type, group
// enable, direction, then the level last, each as its own read and write cycle.
void SioGpioSetOutput(UINT8 Line, UINT8 Level);
// The line's bit in its group's data register; changes nothing.
BOOLEAN SioGpioGetLevel(UINT8 Line);
