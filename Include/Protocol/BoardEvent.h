// The board component's event log and its copies of the fan settings.
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gBoardEventProtocolGuid = {
    0x451175CF, 0x377B, 0x4BBC, {0xB0, 0xC3, 0xF5, 0x92, 0xC4, 0x92, 0x08, 0x71}};

// One reported sensor event (24 bytes).
struct SensorEventRecord {
  UINT32 Signature;  // 0x1C991800
  UINT32 Reserved4;
  UINT64 Reserved8;  // 0
  UINT16 EventCode;  // sensor id + 2
  UINT8 Reserved18[6];
};
static_assert(sizeof(SensorEventRecord) == 24);
static_assert(__builtin_offsetof(SensorEventRecord, Reserved8) == 8);
static_assert(__builtin_offsetof(SensorEventRecord, EventCode) == 16);

inline constexpr UINT32 SENSOR_EVENT_SIGNATURE = 0x1C991800;

typedef EFI_STATUS(EFIAPI *BOARD_EVENT_REPORT)(IN SensorEventRecord *Record, IN UINT8 Argument1, IN UINT8 Argument2);
// On success *Buffer addresses the board component's own copy of the variable's
// data, which the caller may change in place.
typedef EFI_STATUS(EFIAPI *BOARD_EVENT_GET_VARIABLE_BUFFER)(IN const CHAR16 *VariableName,
                                                            IN const EFI_GUID *VendorGuid, OUT void **Buffer,
                                                            IN OUT UINTN *Size);

struct BOARD_EVENT_PROTOCOL {
  void *Reserved0;
  void *Reserved1;
  void *Reserved2;
  BOARD_EVENT_REPORT ReportEvent;
  BOARD_EVENT_GET_VARIABLE_BUFFER GetVariableBuffer;
};
static_assert(__builtin_offsetof(BOARD_EVENT_PROTOCOL, ReportEvent) == 0x18);
static_assert(__builtin_offsetof(BOARD_EVENT_PROTOCOL, GetVariableBuffer) == 0x20);
