// The EC firmware check against the board's EC: the identifier the EC reports, the
// register it answers and the request in its memory decide whether the EC is
// updated.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DriverHalt.h"
#include "EcDriverFixture.h"
#include "EcUpdateDxe/EcIdentity.h"
#include "Uefi/HobList.h"

using namespace testing_support;

namespace {

using Texts = std::vector<std::string>;

std::vector<uint8_t> Text(const std::string &text) { return {text.begin(), text.end()}; }
// The text with its terminating 0x00.
std::vector<uint8_t> Terminated(const std::string &text) {
  std::vector<uint8_t> bytes = Text(text);
  bytes.push_back(0x00);
  return bytes;
}

// The data-port reads of a run, by the last command byte written before them: the
// reply bytes the driver took for each command.
std::map<uint8_t, std::vector<uint8_t>> RepliesRead(const std::vector<Io> &accesses) {
  std::map<uint8_t, std::vector<uint8_t>> replies;
  uint8_t command = 0;
  for (const Io &io : accesses) {
    if (io.write && io.port == 0x66) {
      command = static_cast<uint8_t>(io.value);
    } else if (!io.write && io.port == 0x62) {
      replies[command].push_back(static_cast<uint8_t>(io.value));
    }
  }
  return replies;
}

// What the EC receives when the identifier is the expected one: command 0xA1,
// command 0xB5, register 0xFF written with 0x00, register 0xDF read.
const Texts kExpectedIdExchange = {"0xA1", "0xB5", "0x81 0xFF 0x00", "0x80 0xDF"};
const Texts kIdOnlyExchange = {"0xA1", "0xB5"};

struct IdentityCase {
  const char *name;
  std::optional<std::vector<uint8_t>> reply;  // to command 0xA1; none: the command times out
  std::optional<uint8_t> registerDf;          // none: the register read gets no answer
  uint8_t request;                            // EC memory 0xF5F8
  std::vector<uint8_t> idRead;                // the bytes of the reply the driver took
  Texts received;                             // the EC's record of what it took
  unsigned delays;  // EcIoDelay calls: 1024 for each wait that runs out, 3 for a memory read
  uint8_t decision;
  bool result;
  bool halts = false;
};
void PrintTo(const IdentityCase &c, std::ostream *out) { *out << c.name; }

const IdentityCase kIdentities[] = {
    // Reading stops at the 0x00 byte; what follows stays with the EC.
    {"ExpectedIdRegisterDf02", Text(std::string("KVFW-PLT-0507\0QR", 16)), 0x02, 0x00,
     Terminated("KVFW-PLT-0507"), kExpectedIdExchange, 0, 0, false},
    {"ExpectedIdRegisterDfOther", Terminated("KVFW-PLT-0507"), 0x03, 0x00, Terminated("KVFW-PLT-0507"),
     kExpectedIdExchange, 0, 1, true},
    // A missing answer after the expected identifier is no reason to reflash.
    {"ExpectedIdRegisterDfUnanswered", Terminated("KVFW-PLT-0507"), std::nullopt, 0x00,
     Terminated("KVFW-PLT-0507"), kExpectedIdExchange, 1024, 0, false},
    {"ZerosAtBytes9And10WinOverTheComparison", Terminated("KVFW-PLT-0007"), 0x03, 0x00,
     Terminated("KVFW-PLT-0007"), kIdOnlyExchange, 0, 0, false},
    {"DifferentId", Terminated("KVFW-PLT-0508"), 0x02, 0x00, Terminated("KVFW-PLT-0508"), kIdOnlyExchange, 0, 1,
     true},
    {"ExpectedIdWithMoreCharacters", Terminated("KVFW-PLT-0507B2"), 0x02, 0x00, Terminated("KVFW-PLT-0507B2"),
     kExpectedIdExchange, 0, 0, false},
    {"ShortReply", Text("KVFW-PLT-05"), 0x02, 0x00, Text("KVFW-PLT-05"), kIdOnlyExchange, 1024, 1, true},
    {"AcceptedWithoutReplyByte", Text(""), 0x02, 0x00, {}, kIdOnlyExchange, 1024, 1, true},
    // Reading stops after the 16th byte, the most an EC reply holds: a 17th read
    // would wait for a byte that never comes, which the count of delays shows.
    {"SixteenNonZeroBytes", Text("KVFW-PLT-0507XYZ"), 0x02, 0x00, Text("KVFW-PLT-0507XYZ"), kExpectedIdExchange,
     0, 0, false},
    {"IdCommandTimesOutRequest0xEC", std::nullopt, 0x02, 0xEC, {}, kIdOnlyExchange, 1027, 1, true},
    {"IdCommandTimesOutRequest0xBB", std::nullopt, 0x02, 0xBB, {}, kIdOnlyExchange, 1027, 2, true},
    {"IdCommandTimesOutNoRequestHalts", std::nullopt, 0x02, 0x00, {}, kIdOnlyExchange, 1027, 0, false, true},
};

// An EC whose second identifier is the expected one throughout: it never counts.
class EcIdentityTest : public EcDriverTest {
 protected:
  void SetUp() override {
    EcDriverTest::SetUp();
    ec_.commands.setReply(0xB5, Terminated("KVFW-PLT-0507"));
  }
  void script(const std::optional<std::vector<uint8_t>> &reply, std::optional<uint8_t> registerDf) {
    if (reply.has_value()) {
      ec_.commands.setReply(0xA1, *reply);
    } else {
      ec_.commands.setNeverAnswered(0xA1);
      // Busy for exactly the wait after the command byte: command 0xB5 goes through.
      ec_.handshake.setInputLatency({true, 0xA1}, kTakenAfterTheDriverGivesUp);
    }
    if (registerDf.has_value()) {
      ec_.setPageReg(0, 0xDF, *registerDf);
    } else {
      ec_.commands.setNeverAnswered(0x80);
    }
  }
};

class EcIdentity : public EcIdentityTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(EcIdentity, DecidesFromTheEcsAnswers) {
  const IdentityCase &c = GetParam();
  script(c.reply, c.registerDf);
  ec_.memory.setByte(0xF5F8, c.request);
  gEcUpdateDecision = 0x5A;  // not a decision: shows that one is written
  BOOLEAN result = 0xFF;

  const bool halted = HaltsIn([&] { result = EcIdentityCheck(); });

  EXPECT_EQ(halted, c.halts);
  EXPECT_EQ(received(), c.received);
  std::map<uint8_t, std::vector<uint8_t>> replies = RepliesRead(accesses());
  EXPECT_EQ(replies[0xA1], c.idRead);
  EXPECT_EQ(replies[0xB5], Terminated("KVFW-PLT-0507"));
  EXPECT_EQ(board_.delayPort.writes(), c.delays * 60u);  // 30 pairs of writes per delay
  if (c.halts) {
    // POST code 0xEC99 as one 16-bit write is the last thing the driver does.
    EXPECT_EQ(board_.postCodes.codes(), (std::vector<board::PostCodePort::Code>{{0xEC99, 16}}));
    ASSERT_FALSE(accesses().empty());
    EXPECT_EQ(accesses().back(), W(0x80, 0xEC99));
    EXPECT_EQ(gEcUpdateDecision, 0x5A);
  } else {
    EXPECT_TRUE(board_.postCodes.codes().empty());
    EXPECT_EQ(gEcUpdateDecision, c.decision);
    EXPECT_EQ(result, c.result ? TRUE : FALSE);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EcIdentity, ::testing::ValuesIn(kIdentities),
                         [](const auto &info) { return std::string(info.param.name); });

// A reply that ends early must not be completed by whatever the stack held before:
// the reply buffers start cleared every time. The stack below the caller is painted
// first with a 16-byte pattern; a local array of 16 bytes is 16-byte aligned on
// x86-64, so a reply buffer that was not cleared would hold the pattern behind the
// bytes the EC sent.
__attribute__((noinline)) void PaintStack(const std::string &pattern) {
  alignas(16) volatile uint8_t area[16 * 1024];
  for (size_t i = 0; i < sizeof area; ++i) {
    area[i] = static_cast<uint8_t>(pattern[i % 16]);
  }
}

struct StaleStackCase {
  const char *name;
  std::string pattern;          // 16 characters
  std::vector<uint8_t> reply;  // cut short by a read time-out
};
void PrintTo(const StaleStackCase &c, std::ostream *out) { *out << c.name; }

class EcIdentityOverStaleStack : public EcIdentityTest, public ::testing::WithParamInterface<StaleStackCase> {};

TEST_P(EcIdentityOverStaleStack, ShortReplyIsNeverTheExpectedIdNorZerosAt9And10) {
  const StaleStackCase &c = GetParam();
  script(c.reply, 0x02);
  BOOLEAN result = FALSE;

  ASSERT_FALSE(HaltsIn([&] {
    PaintStack(c.pattern);
    result = EcIdentityCheck();
  }));

  EXPECT_EQ(gEcUpdateDecision, 1);
  EXPECT_EQ(result, TRUE);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EcIdentityOverStaleStack,
    ::testing::Values(StaleStackCase{"ExpectedIdBehind", "KVFW-PLT-0507XYZ", Text("KVFW-PLT-05")},
                      StaleStackCase{"ZerosAt9And10Behind", "ABCDEFGHI00JKLMN", Text("KVFW")},
                      StaleStackCase{"NoReplyAtAll", "KVFW-PLT-0507XYZ", Text("")}),
    [](const auto &info) { return std::string(info.param.name); });

// The check's own boot-mode test, and the boot notification before the identifier.
struct CheckCase {
  const char *name;
  EFI_BOOT_MODE bootMode;
  Texts received;
  uint8_t decision;  // 0x5A before
};
void PrintTo(const CheckCase &c, std::ostream *out) { *out << c.name; }

class EcUpdateCheckTest : public EcDriverTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(EcUpdateCheckTest, NotifiesThenChecksUnlessTheBootModeLeavesTheEcAlone) {
  const CheckCase &c = GetParam();
  uefi::HobList hobs(c.bootMode);
  hobs.install(emulation_);
  ec_.commands.setReply(0xA1, Terminated("KVFW-PLT-0508"));
  gEcUpdateDecision = 0x5A;

  EXPECT_EQ(EcUpdateCheck(nullptr), EFI_SUCCESS);

  EXPECT_EQ(received(), c.received);
  EXPECT_EQ(gEcUpdateDecision, c.decision);
  if (c.received.empty()) {
    EXPECT_TRUE(accesses().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    BootModes, EcUpdateCheckTest,
    ::testing::Values(CheckCase{"FullConfiguration", 0x00, {"0xA2", "0xA1", "0xB5"}, 1},
                      CheckCase{"S3Resume", 0x11, {"0xA2", "0xA1", "0xB5"}, 1},
                      CheckCase{"FlashUpdate", 0x12, {}, 0x5A}, CheckCase{"Recovery", 0x20, {}, 0x5A}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
