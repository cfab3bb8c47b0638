/*
 * Splits a line number into a group, which picks a row of SioGpioGroupTable, and a bit. Each
 * register access is its own configuration cycle, so the functions keep no state between calls.
 */
#include "FanControlDxe/Hwm/SioGpio.h"

#include "FanControlDxe/Hwm/SioHwm.h"

namespace {

// Follows the table's length (9), so lines from 90 on name no group.
constexpr UINT8 SIO_GPIO_GROUP_COUNT = sizeof(SioGpioGroupTable) / sizeof(SioGpioGroupTable[0]);

// Bit numbers 8 and 9 name no line of an 8-bit register: their mask selects no bit.
UINT8 SioGpioBit(UINT8 Line) { return (UINT8)(1u << (Line % 10)); }

}  // namespace

void SioGpioSetOutput(UINT8 Line, UINT8 Level) {
  const UINT8 Group = Line / 10;
  if (Group >= SIO_GPIO_GROUP_COUNT) {
    return;
  }
  const SioGpioGroup &G = SioGpioGroupTable[Group];
  // Clearing only this bit leaves the group's other lines as they were in every register written
  // below.
  const UINT8 Mask = (UINT8)~SioGpioBit(Line);
  const UINT8 LevelBit = (UINT8)(Level << (Line % 10));

  UINT8 Value = SioReadConfig(SIO_LDN_GPIO_OUTPUT_TYPE, G.OutputTypeReg);
  SioWriteConfig(SIO_LDN_GPIO_OUTPUT_TYPE, G.OutputTypeReg, Value & Mask);
  Value = SioReadConfig(G.Ldn, SIO_LDN_ENABLE_REG);
  SioWriteConfig(G.Ldn, SIO_LDN_ENABLE_REG, Value | G.EnableMask);
  Value = SioReadConfig(G.Ldn, G.DirectionReg);
  SioWriteConfig(G.Ldn, G.DirectionReg, Value & Mask);
  Value = SioReadConfig(G.Ldn, G.DataReg);
  SioWriteConfig(G.Ldn, G.DataReg, (UINT8)((Value & Mask) | LevelBit));
}

BOOLEAN SioGpioGetLevel(UINT8 Line) {
  const UINT8 Group = Line / 10;
  if (Group >= SIO_GPIO_GROUP_COUNT) {
    return FALSE;  // no such group: nothing to read
  }
  const SioGpioGroup &G = SioGpioGroupTable[Group];
  return (SioReadConfig(G.Ldn, G.DataReg) & SioGpioBit(Line)) != 0 ? TRUE : FALSE;
}
