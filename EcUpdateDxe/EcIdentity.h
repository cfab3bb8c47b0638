// The EC firmware check that runs at every boot that is neither a flash-update nor a
// recovery boot: a boot notification to the EC, then the EC's firmware identifier,
// from which the update decision follows. Also the four notification sequences that
// the check and the update send at their milestones.
#pragma once
#include <Uefi.h>

#include "EcUpdateDxe/EcHost/EcHost.h"
#include "EcUpdateDxe/FlashDevice/FlashDevice.h"

// What the update is to do; written by EcIdentityCheck only, 0 at load.
//   EC_DECISION_NONE           no update
//   EC_DECISION_UPDATE         update, started with EcNotifyUpdateStart
//   EC_DECISION_UPDATE_DIRECT  update, started with EcNotifyUpdateStartDirect
enum : UINT8 { EC_DECISION_NONE = 0, EC_DECISION_UPDATE = 1, EC_DECISION_UPDATE_DIRECT = 2 };
extern UINT8 gEcUpdateDecision;

// The identifier of the EC firmware that this firmware carries; the comparison
// covers exactly these 13 characters.
inline constexpr UINTN EC_EXPECTED_ID_LENGTH = 13;
inline constexpr CHAR8 EcExpectedId[EC_EXPECTED_ID_LENGTH + 1] = "KVFW-PLT-0507";

// The notification sequences.
// Sent before the identity check: command 0xA2.
inline constexpr EcSequence EcNotifyBoot = {EC_SEQUENCE_ABSENT, EC_SEQUENCE_ABSENT, 0x00A2, EC_SEQUENCE_ABSENT,
                                            EC_SEQUENCE_ABSENT};
// Before an update of decision 1: EcSeqBase, command 0xA0, data 0x01, the long
// wait, set bit 0 of EC memory 0x1814.
inline constexpr EcSequence EcNotifyUpdateStart = {0x0000, EC_SEQUENCE_ABSENT, 0x00A0, 0x0001, 0x1401};
// After programming: clear bit 0 of EC memory 0x1814.
inline constexpr EcSequence EcNotifyUpdateEnd = {EC_SEQUENCE_ABSENT, 0x1401, EC_SEQUENCE_ABSENT, EC_SEQUENCE_ABSENT,
                                                 EC_SEQUENCE_ABSENT};
// Before an update of decision 2: set bit 0 of EC memory 0x1814.
inline constexpr EcSequence EcNotifyUpdateStartDirect = {EC_SEQUENCE_ABSENT, EC_SEQUENCE_ABSENT, EC_SEQUENCE_ABSENT,
                                                         EC_SEQUENCE_ABSENT, 0x1401};

// Selectors of EcSendNotify.
enum : UINT16 {
  EC_NOTIFY_BOOT = 0,
  EC_NOTIFY_UPDATE_START = 1,
  EC_NOTIFY_UPDATE_END = 2,
  EC_NOTIFY_UPDATE_START_DIRECT = 3,
};

// Runs the selected notification sequence on channel 4; a selector above 3 sends
// nothing.
void EcSendNotify(UINT16 Selector);

// Asks the EC for its firmware identifier and sets gEcUpdateDecision; TRUE when an
// update is due. An EC that takes no identifier command and asks for no update in
// its memory leaves the firmware in an unknown state: POST code 0xEC99, and the boot
// stops there.
BOOLEAN EcIdentityCheck();

// The Check of the EC's device-list entry: unless the boot mode leaves the EC alone,
// the boot notification, then EcIdentityCheck. Always EFI_SUCCESS.
EFI_STATUS EcUpdateCheck(FlashDevice *Device);
