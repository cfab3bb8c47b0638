// Access to the Super I/O chip: its configuration space (index port 0x2E, data port
// 0x2F) and its hardware monitor's banked register file (index port 0x295, data
// port 0x296). The layer keeps no state: every operation sets up its own
// configuration mode and logical device, or its own bank.
#pragma once
#include <Uefi.h>

inline constexpr UINT16 SIO_INDEX_PORT = 0x2E;
inline constexpr UINT16 SIO_DATA_PORT = 0x2F;
inline constexpr UINT8 SIO_ENTER_KEY = 0x87;
inline constexpr UINT8 SIO_EXIT_KEY = 0xAA;
inline constexpr UINT8 SIO_LDN_SELECT = 0x07;

inline constexpr UINT16 HWM_INDEX_PORT = 0x295;
inline constexpr UINT16 HWM_DATA_PORT = 0x296;
// Bits 3:0 select the bank; bits 7:4 belong to the chip and are carried through.
inline constexpr UINT8 HWM_BANK_SELECT = 0x4E;

// Registers of a fan-control channel's bank.
inline constexpr UINT8 HWM_FAN_SOURCE1 = 0x00;      // bits 4:0 temperature source code
inline constexpr UINT8 HWM_FAN_MODE = 0x02;         // bits 7:4 control mode (4: curve)
inline constexpr UINT8 HWM_FAN_STEP_UP = 0x03;
inline constexpr UINT8 HWM_FAN_STEP_DOWN = 0x04;
inline constexpr UINT8 HWM_FAN_SOURCE2 = 0x1D;
inline constexpr UINT8 HWM_FAN_SOURCE3 = 0x1E;
inline constexpr UINT8 HWM_FAN_MULTI_SOURCE = 0x1F;  // bit 0 multiple-source enable
inline constexpr UINT8 HWM_FAN_T1 = 0x21;            // T1..T4 at 0x21..0x24
inline constexpr UINT8 HWM_FAN_D1 = 0x27;            // D1..D4 at 0x27..0x2A
inline constexpr UINT8 HWM_FAN_CRITICAL_TEMP = 0x35;
inline constexpr UINT8 HWM_FAN_REG_36 = 0x36;
inline constexpr UINT8 HWM_FAN_CRITICAL_DUTY = 0x37;
inline constexpr UINT8 HWM_FAN_REG_38 = 0x38;
inline constexpr UINT8 HWM_FAN_STEP_COMPANION = 0x66;  // 7:4 step-up, 3:0 step-down
inline constexpr UINT8 HWM_FAN_TYPE2_OPTION = 0x67;

// Pieces of a configuration sequence, for callers that read several registers
// inside one enter-to-exit sequence of their own.
void SioEnterConfig();
void SioSelectLdn(UINT8 Ldn);
UINT8 SioReadIndexed(UINT8 Reg);
void SioExitConfig();

// One complete configuration cycle each: enter, select, access, exit.
UINT8 SioReadConfig(UINT8 Ldn, UINT8 Reg);
void SioWriteConfig(UINT8 Ldn, UINT8 Reg, UINT8 Value);

void HwmSelectBank(UINT8 Bank);
UINT8 HwmRead(UINT8 Bank, UINT8 Reg);
void HwmWrite(UINT8 Bank, UINT8 Reg, UINT8 Value);
// Read-modify-write: the register becomes (old & KeepMask) | Value.
void HwmUpdate(UINT8 Bank, UINT8 Reg, UINT8 KeepMask, UINT8 Value);
