// The EC host interface, one operation at a time, against the board's EC: the port
// accesses of each operation compared whole with hand-written sequences, and what
// the EC took from them.
#include <string>
#include <vector>

#include "EcDriverFixture.h"
#include "EcUpdateDxe/EcHost/EcHost.h"

using namespace testing_support;

namespace {

using board::EcHandshake;
using Texts = std::vector<std::string>;

class EcHost : public EcDriverTest {};

// Either bit the driver waits on, held for good.
class EcHostHeldStatus : public EcDriverTest, public ::testing::WithParamInterface<uint8_t> {};

// The parameter is the status bit the EC holds forever. Every one of the 1024 polls finds it set,
// so the command byte is never written and the call returns -1.
TEST_P(EcHostHeldStatus, CommandToAnInputSideThatNeverFreesWritesNothing) {
  const uint8_t held = GetParam();
  ec_.handshake.holdStatus(held, board::Ec::kNever);

  EXPECT_EQ(EcWriteCommand(4, 0xA2), -1);

  // 1024 status reads, each returning the held bit and each followed by a delay, and no write to
  // port 0x66 anywhere in the trace.
  EXPECT_TRUE(SameAccesses(EcAccesses().busyPolls(1024, held).list, accesses()));
  EXPECT_TRUE(received().empty());
}

// The name looks only for 0x02, the input-full value that busyPolls also uses by default; any
// other parameter is named Busy.
INSTANTIATE_TEST_SUITE_P(Bits, EcHostHeldStatus, ::testing::Values(EcHandshake::kInputFull, EcHandshake::kBusy),
                         [](const auto &info) { return std::string(info.param == 0x02 ? "InputFull" : "Busy"); });

TEST_F(EcHost, CommandThatTheInputSideStaysBusyAfterIsWrittenAndTimesOut) {
  // The first status read finds the input side free, so 0xA2 is written. The byte then stays in
  // the input buffer through all 1024 polls after it, so the call still returns -1.
  ec_.handshake.setInputLatency(kTakenAfterTheDriverGivesUp);

  EXPECT_EQ(EcWriteCommand(4, 0xA2), -1);

  EXPECT_TRUE(SameAccesses(EcAccesses().r(0x66, 0x00).w(0x66, 0xA2).busyPolls(1024).list, accesses()));
  EXPECT_TRUE(received().empty());  // the byte still waits in the input buffer
  // Only the next status read lets the EC take the waiting byte, which is why the EC's record is
  // empty until here.
  pollStatusOnce();
  EXPECT_EQ(received(), Texts{"0xA2"});
}

// Both calls return -1 without a single port access: the channel is refused before any status
// poll.
TEST_F(EcHost, ChannelOutsideThePortTableIsNeverWaitedOn) {
  EXPECT_EQ(EcWriteData(6, 0x01), -1);
  EXPECT_EQ(EcWriteCommand(0xFFFFFFFF, 0xA2), -1);

  EXPECT_TRUE(accesses().empty());
}

TEST_F(EcHost, ReadRegisterSendsCommandAndRegisterThenTakesTheReply) {
  ec_.setPageReg(0, 0xDF, 0x5C);
  uint8_t value = 0x77;

  EXPECT_EQ(EcReadRegister(0xDF, &value), 0);

  EXPECT_EQ(value, 0x5C);
  // After the register number the EC's reply waits: status 0x01.
  const auto expected = EcAccesses().command(0x80).r(0x66, 0x00).w(0x62, 0xDF).r(0x66, 0x01).r(0x66, 0x01).r(0x62, 0x5C);
  EXPECT_TRUE(SameAccesses(expected.list, accesses()));
  EXPECT_EQ(received(), Texts{"0x80 0xDF"});
}

TEST_F(EcHost, ReadRegisterWhoseCommandTimesOutSendsNoRegisterNumberAndReadsNothing) {
  ec_.setPageReg(0, 0xDF, 0x02);
  // The latency applies only to the command byte 0x80. The driver's wait after writing it gives
  // up, so no register number follows and the value keeps its 0x77.
  ec_.handshake.setInputLatency({true, 0x80}, kTakenAfterTheDriverGivesUp);
  uint8_t value = 0x77;

  EXPECT_EQ(EcReadRegister(0xDF, &value), -1);

  EXPECT_EQ(value, 0x77);
  EXPECT_TRUE(SameAccesses(EcAccesses().r(0x66, 0x00).w(0x66, 0x80).busyPolls(1024).list, accesses()));
  pollStatusOnce();
  // The EC got the command and still waits for a register number.
  EXPECT_EQ(received(), Texts{"0x80 (incomplete)"});
}

TEST_F(EcHost, ReadRegisterWithoutReplyLeavesTheValueAfter1024Polls) {
  ec_.setPageReg(0, 0xDF, 0x5C);
  // Every one of the 1024 polls reads a free status with no reply bit, each followed by a delay,
  // and then the call returns -1.
  ec_.commands.setNeverAnswered(0x80);  // takes the register number, offers nothing
  uint8_t value = 0x77;

  EXPECT_EQ(EcReadRegister(0xDF, &value), -1);

  EXPECT_EQ(value, 0x77);
  EcAccesses expected = EcAccesses().command(0x80).data(0xDF);
  for (int poll = 0; poll < 1024; ++poll) {
    expected.r(0x66, 0x00).delay();
  }
  EXPECT_TRUE(SameAccesses(expected.list, accesses()));
  EXPECT_EQ(received(), Texts{"0x80 0xDF"});
}

TEST_F(EcHost, WriteRegisterSendsCommandRegisterAndValue) {
  ec_.setPageReg(0, 0x61, 0x3C);

  // Three bytes, 0x81, then the register number, then the value, each with its own handshake. Page
  // 0 register 0x61 goes from 0x3C to 0x14.
  EXPECT_EQ(EcWriteRegister(0x61, 0x14), 0);

  EXPECT_EQ(ec_.pageReg(0, 0x61), 0x14);
  EXPECT_TRUE(SameAccesses(EcAccesses().command(0x81).data(0x61).data(0x14).list, accesses()));
  EXPECT_EQ(received(), Texts{"0x81 0x61 0x14"});
}

TEST_F(EcHost, WriteRegisterStopsAtTheFirstStepThatTimesOut) {
  // The register number is taken, then the EC stays busy: the value is never sent.
  ec_.setPageReg(0, 0x61, 0x3C);
  // Here the latency is on the data byte 0x61, the register number. The value 0x14 is never sent,
  // and the register keeps 0x3C.
  ec_.handshake.setInputLatency({false, 0x61}, kTakenAfterTheDriverGivesUp);

  EXPECT_EQ(EcWriteRegister(0x61, 0x14), -1);

  pollStatusOnce();
  EXPECT_EQ(received(), Texts{"0x81 0x61 (incomplete)"});
  EXPECT_EQ(ec_.pageReg(0, 0x61), 0x3C);
}

struct WindowCase {
  const char *name;
  uint32_t channel;
  std::vector<Io> expected;
  // The expected byte after the read; 0x77 means the read left it untouched.
  uint8_t value;  // after the read (0x77 before)
};
void PrintTo(const WindowCase &c, std::ostream *out) { *out << c.name; }

class EcMemoryWindows : public EcDriverTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(EcMemoryWindows, ReadOneByte) {
  const WindowCase &c = GetParam();
  ec_.memory.setByte(0xF5F8, 0xEC);
  uint8_t value = 0x77;

  // Address 0xF5F8 goes in as its high byte 0xF5 and its low byte 0xF8.
  EcMemoryRead(c.channel, 0xF5, 0xF8, &value);

  EXPECT_EQ(value, c.value);
  EXPECT_TRUE(SameAccesses(c.expected, accesses()));
}

// Channel 4 goes through ports 0xAA1..0xAA3 and channel 1 through 0xAA5..0xAA7, with a delay after
// each access. Channel 2 makes no access and leaves 0x77.
INSTANTIATE_TEST_SUITE_P(
    EachChannel, EcMemoryWindows,
    ::testing::Values(WindowCase{"Channel4", 4, EcAccesses().memoryRead(0xF5F8, 0xEC).list, 0xEC},
                      WindowCase{"Channel1", 1,
                                 EcAccesses().w(0xAA5, 0xF5).delay().w(0xAA6, 0xF8).delay().r(0xAA7, 0xEC).delay().list,
                                 0xEC},
                      WindowCase{"Channel2HasNoWindow", 2, {}, 0x77}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Sequences

struct SequenceCase {
  const char *name;
  const EcSequence *sequence;
  bool dataTimesOut;  // the EC takes the data byte only after the driver's 1024 polls
  std::vector<Io> expected;
  Texts received;     // what the EC had taken when the driver returned
  uint8_t bitsAfter;  // EC memory 0x1814, 0x5B before
};
void PrintTo(const SequenceCase &c, std::ostream *out) { *out << c.name; }

// EcSeqBase as every start sequence begins: bit 0 of 0x1814 cleared, command 0xA2.
EcAccesses StartWithBase() { return EcAccesses().memoryRead(0x1814, 0x5B).memoryWrite(0x1814, 0x5A).command(0xA2); }

// Every field is 0xFFFF. The AllStepsAbsent case expects this to make no port access and leave
// 0x1814 at 0x5B.
constexpr EcSequence kNothing = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

// UpdateStart clears bit 0 of 0x1814 (0x5B to 0x5A), sends 0xA2, then 0xA0 with data 0x01. It
// waits 1000 delays and sets the bit again (0x5A to 0x5B). With a timed-out data byte the same
// wait and restore still follow. EnterAlt leaves the bit clear, and UpdateEnd only clears it.
const SequenceCase kSequences[] = {
    {"UpdateStart", &EcNotifyUpdateStart, false,
     StartWithBase().command(0xA0).data(0x01).delay(1000).memoryRead(0x1814, 0x5A).memoryWrite(0x1814, 0x5B).list,
     {"0xA2", "0xA0 0x01"}, 0x5B},
    {"UpdateStartWithDataTimeOut", &EcNotifyUpdateStart, true,
     StartWithBase()
         .command(0xA0)
         .r(0x66, 0x00)
         .w(0x62, 0x01)
         .busyPolls(1024)
         .delay(1000)
         .memoryRead(0x1814, 0x5A)
         .memoryWrite(0x1814, 0x5B)
         .list,
     {"0xA2", "0xA0 (incomplete)"}, 0x5B},
    {"EnterAltHasNoLongWait", &EcSeqEnterAlt, false, StartWithBase().command(0xA3).data(0x01).list,
     {"0xA2", "0xA3 0x01"}, 0x5A},
    {"UpdateEnd", &EcNotifyUpdateEnd, false, EcAccesses().memoryRead(0x1814, 0x5B).memoryWrite(0x1814, 0x5A).list,
     {}, 0x5A},
    {"AllStepsAbsent", &kNothing, false, {}, {}, 0x5B},
};

class EcSequences : public EcDriverTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(EcSequences, RunOnChannel4) {
  const SequenceCase &c = GetParam();
  ec_.memory.setByte(0x1814, 0x5B);
  if (c.dataTimesOut) {
    // The latency targets the data byte 0x01, so only the 0xA0 step's data write times out.
    ec_.handshake.setInputLatency({false, 0x01}, kTakenAfterTheDriverGivesUp);
  }

  EcRunSequence(4, c.sequence);

  EXPECT_TRUE(SameAccesses(c.expected, accesses()));
  EXPECT_EQ(received(), c.received);
  EXPECT_EQ(ec_.memory.byte(0x1814), c.bitsAfter);
  if (c.dataTimesOut) {
    pollStatusOnce();  // the data byte was waiting in the input buffer all along
    EXPECT_EQ(received(), (Texts{"0xA2", "0xA0 0x01"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Records, EcSequences, ::testing::ValuesIn(kSequences),
                         [](const auto &info) { return std::string(info.param.name); });

struct NotifyCase {
  const char *name;
  uint16_t selector;
  Texts received;
  uint8_t bitsAfter;  // EC memory 0x1814, 0x5A before
};
void PrintTo(const NotifyCase &c, std::ostream *out) { *out << c.name; }

class EcNotify : public EcDriverTest, public ::testing::WithParamInterface<NotifyCase> {};

// With 0x1814 at 0x5A beforehand: selector 0 sends only 0xA2; 1 runs the whole start sequence,
// ending at 0x5B; 3 sets the bit with no EC command; 4 does nothing.
TEST_P(EcNotify, SendsTheSelectedSequence) {
  const NotifyCase &c = GetParam();
  ec_.memory.setByte(0x1814, 0x5A);

  EcSendNotify(c.selector);

  EXPECT_EQ(received(), c.received);
  EXPECT_EQ(ec_.memory.byte(0x1814), c.bitsAfter);
  // Only selector 4 is checked for an empty trace: selector 3 still reads and writes EC memory
  // although the EC receives no command.
  if (c.selector == 4) {
    EXPECT_TRUE(accesses().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachSelector, EcNotify,
    ::testing::Values(NotifyCase{"Boot", 0, {"0xA2"}, 0x5A},
                      NotifyCase{"UpdateStart", 1, {"0xA2", "0xA0 0x01"}, 0x5B},
                      NotifyCase{"UpdateStartDirect", 3, {}, 0x5B},
                      NotifyCase{"SelectorFourSendsNothing", 4, {}, 0x5A}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
