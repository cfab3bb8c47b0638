/*
 * Configuration cycles and banked hardware-monitor accesses over the two index and data port
 * pairs.
 */
#include "FanControlDxe/Hwm/SioHwm.h"

#include <Library/IoLib.h>

void SioEnterConfig() {
  // The enter key goes to the index port twice, while exit takes a single write.
  IoWrite8(SIO_INDEX_PORT, SIO_ENTER_KEY);
  IoWrite8(SIO_INDEX_PORT, SIO_ENTER_KEY);
}

void SioSelectLdn(UINT8 Ldn) {
  IoWrite8(SIO_INDEX_PORT, SIO_LDN_SELECT);
  IoWrite8(SIO_DATA_PORT, Ldn);
}

UINT8 SioReadIndexed(UINT8 Reg) {
  IoWrite8(SIO_INDEX_PORT, Reg);
  return IoRead8(SIO_DATA_PORT);
}

void SioExitConfig() { IoWrite8(SIO_INDEX_PORT, SIO_EXIT_KEY); }

UINT8 SioReadConfig(UINT8 Ldn, UINT8 Reg) {
  SioEnterConfig();
  SioSelectLdn(Ldn);
  const UINT8 Value = SioReadIndexed(Reg);
  SioExitConfig();
  return Value;
}

void SioWriteConfig(UINT8 Ldn, UINT8 Reg, UINT8 Value) {
  SioEnterConfig();
  SioSelectLdn(Ldn);
  IoWrite8(SIO_INDEX_PORT, Reg);
  IoWrite8(SIO_DATA_PORT, Value);
  SioExitConfig();
}

// Keeps the register's high nibble: an old value of 0x83 and bank 2 give 0x82.
void HwmSelectBank(UINT8 Bank) {
  IoWrite8(HWM_INDEX_PORT, HWM_BANK_SELECT);
  UINT8 Old = IoRead8(HWM_DATA_PORT);
  IoWrite8(HWM_INDEX_PORT, HWM_BANK_SELECT);
  IoWrite8(HWM_DATA_PORT, (UINT8)((Old & 0xF0) | (Bank & 0x0F)));
}

// The bank is selected again on each access, so no earlier bank choice is relied on.
UINT8 HwmRead(UINT8 Bank, UINT8 Reg) {
  HwmSelectBank(Bank);
  IoWrite8(HWM_INDEX_PORT, Reg);
  return IoRead8(HWM_DATA_PORT);
}

void HwmWrite(UINT8 Bank, UINT8 Reg, UINT8 Value) {
  HwmSelectBank(Bank);
  IoWrite8(HWM_INDEX_PORT, Reg);
  IoWrite8(HWM_DATA_PORT, Value);
}

// Value is not masked, so its bits inside KeepMask are set too: old 0x35, KeepMask 0xF0 and Value
// 0x04 give 0x34.
void HwmUpdate(UINT8 Bank, UINT8 Reg, UINT8 KeepMask, UINT8 Value) {
  UINT8 Old = HwmRead(Bank, Reg);
  HwmWrite(Bank, Reg, (UINT8)((Old & KeepMask) | Value));
}
