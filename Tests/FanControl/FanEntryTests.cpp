// The driver's entry point: the fans are programmed first, then the three handlers
// are registered; a failing registration leaves nothing registered behind.
#include <Guid/EventGroup.h>

#include "FanBoot.h"

using namespace testing_support;

namespace {

constexpr EFI_GUID kEndOfDxe = {0x02CE967A, 0xDD7E, 0x4FFC, {0x9E, 0xE7, 0x81, 0x0C, 0xF0, 0x47, 0x08, 0x80}};
constexpr EFI_GUID kReadyToBoot = {0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};
constexpr EFI_GUID kSetupNotify = {0x56A12F31, 0x1AE8, 0x47E8, {0xAB, 0x28, 0x4A, 0xAF, 0x6B, 0xDA, 0xA8, 0x34}};

bool InGroup(const uefi::Emulation::EventInfo &event, const EFI_GUID &group) {
  return event.group.has_value() && EfiGuidEqual(*event.group, group);
}

class FanEntry : public FanBootTest {
 protected:
  void SetUp() override {
    SetupData data;
    for (size_t h = 0; h < 13; ++h) {
      PlainRecord(data, h);
    }
    store(u"ZorvBrezSetupData", data.bytes);
  }
  // The last start-up register of the last channel (bank 0x0B register 0x38 gets 2)
  // shows that the whole start-up register set ran.
  bool fansProgrammed() { return machine_.board.hwm.reg(0x0B, 0x38) == 0x02; }
};

TEST_F(FanEntry, RegistersThreeHandlersAfterProgrammingTheFans) {
  ASSERT_EQ(boot(), EFI_SUCCESS);
  EXPECT_TRUE(fansProgrammed());

  const auto events = boot_->uefi().events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(boot_->uefi().openEventCount(), 3u);
  EXPECT_EQ(boot_->uefi().protocolNotifyCount(), 1u);
  // Setup notification: a plain signal event at TPL_CALLBACK.
  EXPECT_EQ(events[0].type, 0x200u);
  EXPECT_EQ(events[0].notifyTpl, 8u);
  EXPECT_FALSE(events[0].group.has_value());
  // End of DXE at TPL_CALLBACK, ready to boot at TPL_NOTIFY.
  EXPECT_TRUE(InGroup(events[1], kEndOfDxe));
  EXPECT_EQ(events[1].notifyTpl, 8u);
  EXPECT_TRUE(InGroup(events[2], kReadyToBoot));
  EXPECT_EQ(events[2].notifyTpl, 16u);
  for (const auto &event : events) {
    EXPECT_EQ(event.context, nullptr);
    EXPECT_EQ(event.notifyRuns, 0u);
  }
}

struct RegistrationFailure {
  const char *name;
  uefi::Service service;
  uint64_t afterCalls;
  EFI_STATUS status;
};
// Shown by name in test listings.
inline void PrintTo(const RegistrationFailure &c, std::ostream *out) { *out << c.name; }


class FanEntryRegistrationFailure : public FanEntry, public ::testing::WithParamInterface<RegistrationFailure> {};

TEST_P(FanEntryRegistrationFailure, ReturnsTheErrorAndLeavesNothingRegistered) {
  const RegistrationFailure &c = GetParam();
  sim::Boot &run = newBoot();
  run.uefi().failService(c.service, c.status, c.afterCalls);

  EXPECT_EQ(run.startDriver("FanControlDxe"), c.status);

  EXPECT_TRUE(fansProgrammed());
  EXPECT_EQ(run.uefi().openEventCount(), 0u);
  EXPECT_EQ(run.uefi().protocolNotifyCount(), 0u);
  // The settings were still corrected and written back before the registrations.
  EXPECT_EQ(stored(u"ZorvBrezSetupData")->data.size(), 312u);
  // Nothing of the unloaded driver runs later in the boot.
  run.installSetupNotify();
  run.signalEndOfDxe();
  run.signalReadyToBoot();
  for (const auto &event : run.uefi().events()) {
    EXPECT_EQ(event.notifyRuns, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachRegistration, FanEntryRegistrationFailure,
    ::testing::Values(
        RegistrationFailure{"CreateEvent", uefi::Service::CreateEvent, 0, EFI_OUT_OF_RESOURCES},
        RegistrationFailure{"RegisterProtocolNotify", uefi::Service::RegisterProtocolNotify, 0, EFI_OUT_OF_RESOURCES},
        RegistrationFailure{"EndOfDxeEvent", uefi::Service::CreateEventEx, 0, EFI_INVALID_PARAMETER},
        RegistrationFailure{"ReadyToBootEvent", uefi::Service::CreateEventEx, 1, EFI_OUT_OF_RESOURCES}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FanEntry, HandlersRunOnTheirEvents) {
  ASSERT_EQ(boot(), EFI_SUCCESS);

  boot_->installSetupNotify();
  boot_->signalEndOfDxe();
  boot_->signalReadyToBoot();
  boot_->signalReadyToBoot();

  const auto events = boot_->uefi().events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].notifyRuns, 1u);
  EXPECT_EQ(events[1].notifyRuns, 1u);
  EXPECT_EQ(events[2].notifyRuns, 2u);  // every ready-to-boot signal
}

TEST_F(FanEntry, SetupProtocolInstalledBeforeLoadDoesNotRunTheHandler) {
  sim::Boot &run = newBoot();
  static int earlyInterface;
  ASSERT_EQ(run.uefi().installProtocol(kSetupNotify, &earlyInterface), EFI_SUCCESS);

  ASSERT_EQ(run.startDriver("FanControlDxe"), EFI_SUCCESS);
  run.signalEndOfDxe();

  EXPECT_EQ(run.uefi().events()[0].notifyRuns, 0u);
}

}  // namespace
