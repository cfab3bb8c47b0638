// How the dispatcher ends a boot at a platform reset: stand-in entry points, linked
// into this program, write to the reset control register and enter their dead loop
// as a driver does after it resets the platform.
#include <gtest/gtest.h>

#include <Library/IoLib.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "Sim/Dispatcher.h"

namespace {

using board::ResetControl;
using Kind = ResetControl::Kind;

EFI_STATUS EFIAPI ResetsThenSpins(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  IoWrite16(0x80, 0xEC72);
  IoWrite8(0xCF9, 0x0E);
  CpuDeadLoop();
}

EFI_STATUS EFIAPI HaltsWithoutAReset(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  IoWrite16(0x80, 0xEC99);
  IoWrite8(0xCF9, 0x0A);  // reset kind chosen, RST_CPU left clear: no reset
  CpuDeadLoop();
}

EFI_STATUS EFIAPI ResetsThenReturns(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  IoWrite8(0xCF9, 0x06);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReturnsQuietly(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  IoWrite16(0x80, 0x0001);
  return EFI_SUCCESS;
}

struct StopCase {
  const char *name;
  EFI_IMAGE_ENTRY_POINT entry;
  sim::Stop stop;
  EFI_STATUS status;
  std::optional<uint32_t> postCode;  // shown at the stop
  std::vector<ResetControl::Request> requests;
  bool bootEnds;
};

class ResetStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ResetStop, DeadLoopAfterAResetEndsTheBootAsAReset) {
  const StopCase &c = GetParam();
  sim::Machine machine;
  sim::Boot boot(machine);
  ASSERT_FALSE(boot.halted());

  EXPECT_EQ(boot.startEntryPoint("StandIn", c.entry), c.status);

  ASSERT_EQ(boot.runs().size(), 1u);
  const sim::DriverRun &run = boot.runs()[0];
  EXPECT_EQ(run.name, "StandIn");
  EXPECT_EQ(run.stop, c.stop);
  EXPECT_EQ(boot.lastStop(), c.stop);
  EXPECT_EQ(run.haltPostCode, c.postCode);
  EXPECT_EQ(run.resetRequests, c.requests);
  EXPECT_EQ(boot.halted(), c.bootEnds);

  // After the stop, nothing of the boot runs: no later driver, no boot event, not
  // one more access.
  const uint64_t accesses = machine.board.trace.accessCount();
  if (c.bootEnds) {
    EXPECT_THROW(boot.startEntryPoint("Later", &ReturnsQuietly), std::logic_error);
    EXPECT_THROW(boot.signalEndOfDxe(), std::logic_error);
    EXPECT_THROW(boot.signalReadyToBoot(), std::logic_error);
    EXPECT_EQ(machine.board.trace.accessCount(), accesses);
    EXPECT_EQ(boot.runs().size(), 1u);
  } else {
    EXPECT_EQ(boot.startEntryPoint("Later", &ReturnsQuietly), EFI_SUCCESS);
    EXPECT_EQ(machine.board.trace.accessCount(), accesses + 1);
  }
  EXPECT_TRUE(machine.board.violations().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResetStop,
    ::testing::Values(
        StopCase{"ResetThenDeadLoop", &ResetsThenSpins, sim::Stop::Reset, EFI_ABORTED, 0xEC72,
                 {{0x0E, Kind::Full}}, true},
        StopCase{"DeadLoopWithoutResetIsAHalt", &HaltsWithoutAReset, sim::Stop::Halted, EFI_ABORTED, 0xEC99, {},
                 true},
        StopCase{"ResetThenReturnStillEndsTheBoot", &ResetsThenReturns, sim::Stop::Returned, EFI_SUCCESS,
                 std::nullopt, {{0x06, Kind::Hard}}, true},
        StopCase{"PlainReturnGoesOn", &ReturnsQuietly, sim::Stop::Returned, EFI_SUCCESS, std::nullopt, {}, false}),
    [](const auto &info) { return std::string(info.param.name); });

EFI_STATUS EFIAPI ShowsThreeCodes(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  IoWrite16(0x80, 0x0001);
  IoWrite16(0x80, 0x0002);
  IoWrite16(0x80, 0x0003);
  return EFI_SUCCESS;
}

// A power failure stops driver code at the access it happens in, as its dead loop
// would, and ends the boot; the board, without power, tells it from a halt.
TEST(PowerFailureStop, DriverCodeStopsAtTheAccessThePowerFailsInAndTheBootEnds) {
  sim::Machine machine;
  struct CutAtSecondAccess : board::Trace::Listener {
    board::Board &board;
    explicit CutAtSecondAccess(board::Board &b) : board(b) {}
    void access(uint64_t seq, board::Bus, bool, uint64_t, uint8_t, uint32_t) override {
      if (seq == 1) {
        board.losePower();
      }
    }
  } cut(machine.board);
  machine.board.trace.setListener(&cut);
  sim::Boot boot(machine);

  EXPECT_EQ(boot.startEntryPoint("StandIn", &ShowsThreeCodes), EFI_ABORTED);

  const sim::DriverRun &run = boot.runs()[0];
  EXPECT_EQ(run.stop, sim::Stop::Halted);
  EXPECT_TRUE(run.resetRequests.empty());
  EXPECT_EQ(run.postCodes.size(), 2u);
  EXPECT_EQ(run.accesses(), 2u);
  EXPECT_TRUE(boot.halted());
  EXPECT_FALSE(machine.board.powered());
  EXPECT_THROW(boot.startEntryPoint("Later", &ReturnsQuietly), std::logic_error);
  EXPECT_EQ(machine.board.trace.accessCount(), 2u);
  machine.board.trace.setListener(nullptr);
}

}  // namespace
