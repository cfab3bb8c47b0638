// The image engine with the probe image (Tests/Firmware/EngineProbe): calls between
// image code and host functions in both directions with the Microsoft x64
// convention, the image's stored addresses relocated, its port and MMIO accesses on
// the board, a notify function run while the image waits in SignalEvent, the dead
// loop inside and outside such a nested run, and faults.
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "EngineProbe.h"
#include "Sim/Dispatcher.h"

namespace {

using Report = std::array<uint64_t, 10>;

// What the image reported, through the probe protocol's Record.
std::vector<Report> gReports;
// Record throws at this step (0: never), as a failing host service would.
uint64_t gThrowAtStep = 0;

UINT64 EFIAPI Record(UINT64 step, UINT64 a2, UINT64 a3, UINT64 a4, UINT64 a5, UINT64 a6, UINT64 a7, UINT64 a8,
                     UINT64 a9, UINT64 a10) {
  if (step == gThrowAtStep) {
    throw std::runtime_error("the probe's host service failed at step " + std::to_string(step));
  }
  gReports.push_back({step, a2, a3, a4, a5, a6, a7, a8, a9, a10});
  return 0;
}

class EngineProbe : public ::testing::Test {
 protected:
  EngineProbe() {
    gReports.clear();
    gThrowAtStep = 0;
    machine.board.trace.setEnabled(true);
    probe.Record = &Record;
  }

  // Boots the probe image on the image engine with the probe protocol installed.
  EFI_STATUS start(ENGINE_PROBE_MODE mode, uint64_t tableIndex = 0) {
    probe.Mode = mode;
    probe.TableIndex = tableIndex;
    boot.uefi().installProtocol(gEngineProbeProtocolGuid, &probe);
    return boot.startImageFile("EngineProbe", std::string(FIRMWARE_TEST_IMAGE_DIR) + "/EngineProbe.efi");
  }

  std::vector<board::TraceRecord> accesses() const { return machine.board.trace.accesses(); }

  sim::Machine machine;
  sim::Boot boot{machine, {}, BOOT_WITH_FULL_CONFIGURATION, sim::Engine::Efi};
  ENGINE_PROBE_PROTOCOL probe{};
};

TEST_F(EngineProbe, CallsBothWaysWithTheMicrosoftConvention) {
  const EFI_STATUS status = start(EngineProbeReturn);

  EXPECT_EQ(status, 0x0123456789ABCDEFu);
  ASSERT_EQ(boot.runs().size(), 1u);
  EXPECT_EQ(boot.runs()[0].stop, sim::Stop::Returned);
  ASSERT_EQ(gReports.size(), 3u);
  // Entry point: ten arguments in order (six of them from the stack), its stack
  // 16-byte aligned, its image handle, the system table, and 21 doubled through the
  // table of stored addresses.
  const Report first = gReports[0];
  EXPECT_EQ(first[0], 1u);
  EXPECT_EQ((std::array<uint64_t, 5>{first[1], first[2], first[3], first[4], first[5]}),
            (std::array<uint64_t, 5>{0x22, 0x33, 0x44, 0x55, 0x66}));
  EXPECT_EQ(first[6], 0u) << "stack misaligned in the entry point";
  EXPECT_NE(first[7], 0u) << "no image handle";
  EXPECT_EQ(first[8], EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(first[9], 42u);
  // Notify function, run inside SignalEvent: its context and event, its stack
  // aligned as well.
  EXPECT_EQ(gReports[1], (Report{2, 0x5EED, 1, 0, 0, 0, 0, 0, 0, 0}));
  // After the signal: both services succeeded, the unclaimed PCI Express address
  // read all ones.
  EXPECT_EQ(gReports[2], (Report{3, EFI_SUCCESS, EFI_SUCCESS, 0xFFFFFFFF, 0, 0, 0, 0, 0, 0}));

  // Host code calls image code with six arguments, two of them on the stack.
  ASSERT_NE(probe.Weigh, nullptr);
  EXPECT_EQ(uefi::CallDriverFunction(boot.uefi().foreignCode(), probe.Weigh, 1, 10, 100, 1000, 10000, 100000),
            654321u);
}

TEST_F(EngineProbe, StoredAddressesPointIntoTheLoadedImage) {
  start(EngineProbeReturn, 1);

  ASSERT_FALSE(gReports.empty());
  EXPECT_EQ(gReports[0][9], 63u) << "21 tripled through the table's second address";
  const efi::ImageEngine &engine = *boot.imageEngine();
  ASSERT_EQ(engine.images().size(), 1u);
  EXPECT_NE(engine.images()[0]->base(), engine.images()[0]->preferredBase());
  EXPECT_GE(engine.images()[0]->relocationsApplied(), 2u);
}

TEST_F(EngineProbe, PortAndMmioAccessesReachTheBoard) {
  start(EngineProbeReturn);

  const std::vector<board::TraceRecord> seen = accesses();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].bus, board::Bus::Io);
  EXPECT_TRUE(seen[0].write);
  EXPECT_EQ(seen[0].addr, ENGINE_PROBE_PORT);
  EXPECT_EQ(seen[0].width, 16);
  EXPECT_EQ(seen[0].value, 0xBEEFu);
  EXPECT_EQ(seen[1].bus, board::Bus::Mmio);
  EXPECT_FALSE(seen[1].write);
  EXPECT_EQ(seen[1].addr, ENGINE_PROBE_PCIE_READ);
  EXPECT_EQ(seen[1].width, 32);
  EXPECT_EQ(seen[1].value, 0xFFFFFFFFu);
  EXPECT_EQ(seen[2].bus, board::Bus::Mmio);
  EXPECT_TRUE(seen[2].write);
  EXPECT_EQ(seen[2].addr, ENGINE_PROBE_SIDEBAND_WRITE);
  EXPECT_EQ(seen[2].width, 16);
  EXPECT_EQ(seen[2].value, 0x1234u);
  EXPECT_EQ(machine.board.postCodes.codes(), (std::vector<board::PostCodePort::Code>{{0xBEEF, 16}}));
}

TEST_F(EngineProbe, DeadLoopInTheEntryPointIsAHalt) {
  const EFI_STATUS status = start(EngineProbeHalt);

  EXPECT_EQ(status, EFI_ABORTED);
  ASSERT_EQ(boot.runs().size(), 1u);
  EXPECT_EQ(boot.runs()[0].stop, sim::Stop::Halted);
  EXPECT_TRUE(boot.halted());
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_TRUE(accesses().empty()) << "nothing after the dead loop";
}

// The dead loop in a notify function that runs inside the entry point's
// SignalEvent ends the whole entry point there, as a reset takes the machine down.
TEST_F(EngineProbe, DeadLoopInANestedNotifyEndsTheEntryPoint) {
  const EFI_STATUS status = start(EngineProbeResetInNotify);

  EXPECT_EQ(status, EFI_ABORTED);
  ASSERT_EQ(boot.runs().size(), 1u);
  EXPECT_EQ(boot.runs()[0].stop, sim::Stop::Reset);
  EXPECT_EQ(boot.runs()[0].resetRequests.size(), 1u);
  EXPECT_TRUE(boot.halted());
  ASSERT_EQ(gReports.size(), 2u) << "no report after the signal";
  EXPECT_EQ(gReports[1][0], 2u);
  EXPECT_EQ(boot.imageEngine()->counters().deepestNesting, 2u);
  // The dispatcher refuses to run anything after it.
  EXPECT_THROW(boot.signalReadyToBoot(), std::logic_error);
}

TEST_F(EngineProbe, NullPointerReadInANestedNotifyIsAFault) {
  try {
    start(EngineProbeFaultInNotify);
    FAIL() << "the fault went unnoticed";
  } catch (const efi::GuestFault &e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("at 0x0,"), std::string::npos) << message;
    EXPECT_NE(message.find("EngineProbe.efi+0x"), std::string::npos) << message;
  }
  EXPECT_EQ(gReports.size(), 2u);
}

TEST_F(EngineProbe, HostServiceExceptionPassesThroughNestedRuns) {
  gThrowAtStep = 2;

  EXPECT_THROW(
      {
        try {
          start(EngineProbeReturn);
        } catch (const std::runtime_error &e) {
          EXPECT_STREQ(e.what(), "the probe's host service failed at step 2");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(gReports.size(), 1u);
}

TEST(ImageEngine, HostBootHasNoImageEngine) {
  sim::Machine machine;
  sim::Boot boot(machine);

  EXPECT_EQ(boot.imageEngine(), nullptr);
  EXPECT_THROW(boot.startImageFile("EngineProbe", std::string(FIRMWARE_TEST_IMAGE_DIR) + "/EngineProbe.efi"),
               std::logic_error);
}

}  // namespace
