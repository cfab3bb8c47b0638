#include "EcUpdateDxe/EcIdentity.h"

#include <Library/IoLib.h>

#include "EcUpdateDxe/EcBootMode.h"
#include "EcUpdateDxe/EcPostCodes.h"

UINT8 gEcUpdateDecision;

// By selector.
static const EcSequence *const EcNotifySequences[] = {&EcNotifyBoot, &EcNotifyUpdateStart, &EcNotifyUpdateEnd,
                                                      &EcNotifyUpdateStartDirect};

void EcSendNotify(UINT16 Selector) {
  if (Selector < sizeof(EcNotifySequences) / sizeof(EcNotifySequences[0])) {
    EcRunSequence(EC_CHANNEL, EcNotifySequences[Selector]);
  }
}

// The two identifier commands and their replies of up to 16 bytes.
static constexpr UINT8 EC_COMMAND_FIRMWARE_ID = 0xA1;
static constexpr UINT8 EC_COMMAND_SECOND_ID = 0xB5;
static constexpr UINTN EC_ID_REPLY_SIZE = 16;

// Reads the EC's reply to an identifier command into Reply, byte by byte: it ends
// after a byte that did not come (that position is not written), after a 0x00 byte
// or after 16 bytes.
static void EcReadIdReply(UINT8 (&Reply)[EC_ID_REPLY_SIZE]) {
  for (UINTN Position = 0; Position < EC_ID_REPLY_SIZE; Position++) {
    if (!EcReadData(&Reply[Position]) || Reply[Position] == 0) {
      return;
    }
  }
}

static BOOLEAN EcIsExpectedId(const UINT8 (&Id)[EC_ID_REPLY_SIZE]) {
  for (UINTN Position = 0; Position < EC_EXPECTED_ID_LENGTH; Position++) {
    if (Id[Position] != (UINT8)EcExpectedId[Position]) {
      return FALSE;
    }
  }
  return TRUE;
}

// With the expected identifier, register 0xFF gets 0x00 and register 0xDF then
// reads 0x02 when the EC needs no update.
static constexpr UINT8 EC_REGISTER_FF = 0xFF;
static constexpr UINT8 EC_REGISTER_DF = 0xDF;
static constexpr UINT8 EC_REGISTER_DF_NO_UPDATE = 0x02;

static BOOLEAN EcDecide(UINT8 Decision) {
  gEcUpdateDecision = Decision;
  return Decision != EC_DECISION_NONE;
}

// An EC that takes no identifier command tells in its memory byte 0xF5F8 what it
// asks for.
static constexpr UINT8 EC_REQUEST_ADDRESS_HIGH = 0xF5;
static constexpr UINT8 EC_REQUEST_ADDRESS_LOW = 0xF8;
static constexpr UINT8 EC_REQUEST_UPDATE = 0xEC;
static constexpr UINT8 EC_REQUEST_UPDATE_DIRECT = 0xBB;

BOOLEAN EcIdentityCheck() {
  // Both buffers start cleared, so that a short or missing reply leaves zeros
  // behind it: it never matches EcExpectedId and never shows '0' at bytes 9 and 10.
  UINT8 Id[EC_ID_REPLY_SIZE] = {};
  UINT8 SecondId[EC_ID_REPLY_SIZE] = {};

  const BOOLEAN IdAccepted = EcWriteCommand(EC_CHANNEL, EC_COMMAND_FIRMWARE_ID) == EC_HOST_SUCCESS;
  if (IdAccepted) {
    EcReadIdReply(Id);
  }
  // The second identifier is read to complete the EC's exchange; it takes no part in
  // the decision.
  if (EcWriteCommand(EC_CHANNEL, EC_COMMAND_SECOND_ID) == EC_HOST_SUCCESS) {
    EcReadIdReply(SecondId);
  }

  if (!IdAccepted) {
    UINT8 Request = 0;
    EcMemoryRead(EC_CHANNEL, EC_REQUEST_ADDRESS_HIGH, EC_REQUEST_ADDRESS_LOW, &Request);
    if (Request == EC_REQUEST_UPDATE) {
      return EcDecide(EC_DECISION_UPDATE);
    }
    if (Request == EC_REQUEST_UPDATE_DIRECT) {
      return EcDecide(EC_DECISION_UPDATE_DIRECT);
    }
    IoWrite16(EC_POST_CODE_PORT, EC_POST_CODE_EC_UNKNOWN);
    CpuDeadLoop();
  }

  // An identifier with '0' '0' at bytes 9 and 10 is never updated, whatever it says
  // otherwise.
  if (Id[9] == '0' && Id[10] == '0') {
    return EcDecide(EC_DECISION_NONE);
  }
  if (!EcIsExpectedId(Id)) {
    return EcDecide(EC_DECISION_UPDATE);
  }
  EcWriteRegister(EC_REGISTER_FF, 0x00);
  UINT8 State = 0;
  if (EcReadRegister(EC_REGISTER_DF, &State) != EC_HOST_SUCCESS) {
    // The EC has just reported the expected firmware; a missing answer is no
    // evidence that it needs reprogramming, nor a reason to reflash and reset at
    // every boot.
    return EcDecide(EC_DECISION_NONE);
  }
  return EcDecide(State == EC_REGISTER_DF_NO_UPDATE ? EC_DECISION_NONE : EC_DECISION_UPDATE);
}

EFI_STATUS EcUpdateCheck(FlashDevice *Device) {
  (void)Device;
  if (EcBootModeSkipsUpdate(EcGetBootMode())) {
    return EFI_SUCCESS;
  }
  EcSendNotify(EC_NOTIFY_BOOT);
  EcIdentityCheck();
  return EFI_SUCCESS;
}
