// The embedded controller as a driver reaches it through the port bus: the status
// handshake on 0x66/0x62, the command transactions on top of it, the register file
// that the EC access protocol shares, the two memory windows, and the EC's state
// across reboots and S3; then the POST-code and delay ports.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Board/Board.h"

namespace board {
namespace {

constexpr uint16_t kStatus = 0x66;
constexpr uint16_t kCommand = 0x66;
constexpr uint16_t kData = 0x62;

class EcTest : public ::testing::Test {
 protected:
  uint8_t status() { return static_cast<uint8_t>(b.io.read(kStatus, 8)); }
  void command(uint8_t value) { b.io.write(kCommand, 8, value); }
  void data(uint8_t value) { b.io.write(kData, 8, value); }
  uint8_t readData() { return static_cast<uint8_t>(b.io.read(kData, 8)); }
  // A command and its data bytes, each written once the status shows the input side
  // free (at most 100 polls each), as a driver sends them.
  void send(uint8_t cmd, std::initializer_list<uint8_t> bytes = {}) {
    waitInputFree();
    command(cmd);
    for (uint8_t byte : bytes) {
      waitInputFree();
      data(byte);
    }
    waitInputFree();
  }
  void waitInputFree() {
    for (int poll = 0; poll < 100 && (status() & 0x06) != 0; ++poll) {
    }
  }
  // Reads data bytes while the status shows the output buffer full (at most 32).
  std::string readReply() {
    std::string reply;
    for (int i = 0; i < 32 && (status() & 0x01) != 0; ++i) {
      reply.push_back(static_cast<char>(readData()));
    }
    return reply;
  }
  // A byte of EC memory through a window (first port: address high).
  void windowWrite(uint16_t window, uint16_t addr, uint8_t value) {
    b.io.write(window, 8, addr >> 8);
    b.io.write(window + 1, 8, addr & 0xFF);
    b.io.write(window + 2, 8, value);
  }
  uint8_t windowRead(uint16_t window, uint16_t addr) {
    b.io.write(window, 8, addr >> 8);
    b.io.write(window + 1, 8, addr & 0xFF);
    return static_cast<uint8_t>(b.io.read(window + 2, 8));
  }
  std::vector<std::pair<uint64_t, std::string>> violations() const {
    std::vector<std::pair<uint64_t, std::string>> got;
    for (const Violation &v : b.violations()) {
      got.emplace_back(v.seq, v.what);
    }
    return got;
  }

  Board b;
};

// ---------------------------------------------------------------------------
// Handshake

struct LatencyCase {
  const char *name;
  uint64_t latency;
  unsigned busyReads;  // status reads that show the input buffer full
  bool frees;
};

TEST_F(EcTest, InputSideFreesAfterTheConfiguredStatusReadsAndOnlyThenTakesTheByte) {
  const LatencyCase cases[] = {
      {"at once", 0, 0, true},
      {"after one read", 1, 1, true},
      {"after three reads", 3, 3, true},
      {"never", Ec::kNever, 5000, false},
  };
  for (const LatencyCase &c : cases) {
    SCOPED_TRACE(c.name);
    Board fresh;
    fresh.ec.handshake.setInputLatency(c.latency);
    fresh.ec.commands.setReply(0xA1, "K");
    fresh.io.write(kCommand, 8, 0xA1);
    for (unsigned read = 0; read < c.busyReads; ++read) {
      ASSERT_EQ(fresh.io.read(kStatus, 8), 0x02u) << "read " << read;
      ASSERT_TRUE(fresh.ec.commands.received().empty()) << "taken before the input side freed";
    }
    if (c.frees) {
      // The EC took the command: input free, its one-byte reply waiting.
      EXPECT_EQ(fresh.io.read(kStatus, 8), 0x01u);
      EXPECT_EQ(fresh.ec.commands.receivedText(), std::vector<std::string>{"0xA1"});
      EXPECT_EQ(fresh.io.read(kData, 8), 0x4Bu);
    } else {
      EXPECT_EQ(fresh.io.read(kStatus, 8), 0x02u);
      EXPECT_TRUE(fresh.ec.commands.received().empty());
    }
    EXPECT_TRUE(fresh.violations().empty());
  }
}

TEST_F(EcTest, OneByteCanHaveAnInputLatencyOfItsOwn) {
  b.ec.handshake.setInputLatency(2);
  b.ec.handshake.setInputLatency({true, 0xA2}, 0);   // command 0xA2: taken at once
  b.ec.handshake.setInputLatency({false, 0x01}, 4);  // data byte 0x01: four reads
  command(0xA2);
  EXPECT_EQ(status(), 0x00);
  command(0xA0);
  EXPECT_EQ(status(), 0x02);
  EXPECT_EQ(status(), 0x02);
  EXPECT_EQ(status(), 0x00);
  data(0x01);
  for (int read = 0; read < 4; ++read) {
    ASSERT_EQ(status(), 0x02) << "read " << read;
  }
  EXPECT_EQ(b.ec.commands.receivedText(), (std::vector<std::string>{"0xA2", "0xA0 (incomplete)"}));
  EXPECT_EQ(status(), 0x00);
  EXPECT_EQ(b.ec.commands.receivedText(), (std::vector<std::string>{"0xA2", "0xA0 0x01"}));
  EXPECT_TRUE(b.violations().empty());
}

TEST_F(EcTest, AByteWrittenWhileTheInputBufferIsFullIsLost) {
  b.ec.handshake.setInputLatency(2);
  command(0x81);  // seq 0: taken after two status reads
  data(0xFF);     // seq 1: written without waiting
  EXPECT_EQ(status(), 0x02);  // seq 2
  EXPECT_EQ(status(), 0x02);  // seq 3
  EXPECT_EQ(status(), 0x00);  // seq 4
  data(0x00);                 // seq 5: accepted; the register number is the one lost
  EXPECT_EQ(status(), 0x02);
  EXPECT_EQ(status(), 0x02);
  EXPECT_EQ(status(), 0x00);

  EXPECT_EQ(b.ec.commands.receivedText(), std::vector<std::string>{"0x81 0x00 (incomplete)"});
  const std::vector<std::pair<uint64_t, std::string>> expected = {
      {1, "EC: write of 0xFF to data port with status 0x02 (input side busy): the byte is lost"},
  };
  EXPECT_EQ(violations(), expected);
}

struct HoldCase {
  const char *name;
  uint8_t bits;
  uint64_t polls;
  const char *lost;  // the violation of a command written during the hold
};

TEST_F(EcTest, HeldStatusBitsKeepTheInputSideBusy) {
  const HoldCase cases[] = {
      {"input full", 0x02, 2, "EC: write of 0xA2 to command port with status 0x02 (input side busy): the byte is lost"},
      {"busy", 0x04, 2, "EC: write of 0xA2 to command port with status 0x04 (input side busy): the byte is lost"},
      {"both", 0x06, 2, "EC: write of 0xA2 to command port with status 0x06 (input side busy): the byte is lost"},
      {"busy for ever", 0x04, Ec::kNever,
       "EC: write of 0xA2 to command port with status 0x04 (input side busy): the byte is lost"},
  };
  for (const HoldCase &c : cases) {
    SCOPED_TRACE(c.name);
    Board fresh;
    fresh.ec.handshake.holdStatus(c.bits, c.polls);
    fresh.io.write(kCommand, 8, 0xA2);  // seq 0: lost
    ASSERT_EQ(fresh.violations().size(), 1u);
    EXPECT_EQ(fresh.violations()[0].seq, 0u);
    EXPECT_EQ(fresh.violations()[0].what, c.lost);
    EXPECT_EQ(fresh.io.read(kStatus, 8), c.bits);
    EXPECT_EQ(fresh.io.read(kStatus, 8), c.bits);
    if (c.polls == Ec::kNever) {
      for (int read = 0; read < 2000; ++read) {
        ASSERT_EQ(fresh.io.read(kStatus, 8), c.bits);
      }
      fresh.ec.handshake.holdStatus(0, 0);  // the fault goes away
    }
    EXPECT_EQ(fresh.io.read(kStatus, 8), 0x00u);
    fresh.io.write(kCommand, 8, 0xA2);
    EXPECT_EQ(fresh.ec.commands.receivedText(), std::vector<std::string>{"0xA2"});
    EXPECT_EQ(fresh.violations().size(), 1u);
  }
}

// ---------------------------------------------------------------------------
// Command transactions

struct ReplyCase {
  const char *name;
  uint8_t command;
  enum { PowerOn, Configured, NeverAnswered } config;
  std::string configured;
  std::string expected;  // the bytes the host reads while the output buffer is full
};

TEST_F(EcTest, IdentityCommandsOfferTheirReplyByteByByte) {
  const ReplyCase cases[] = {
      {"sixteen bytes, no terminator", 0xA1, ReplyCase::Configured, "KVFW-PLT-0507-XY", "KVFW-PLT-0507-XY"},
      {"short", 0xA1, ReplyCase::Configured, "KV", "KV"},
      {"empty", 0xB5, ReplyCase::Configured, "", ""},
      {"never answered", 0xA1, ReplyCase::NeverAnswered, "", ""},
      {"firmware id at power-on", 0xA1, ReplyCase::PowerOn, "", std::string("KVFW-PLT-0507\0", 14)},
      {"second id at power-on", 0xB5, ReplyCase::PowerOn, "", std::string("KVFW-917\0", 9)},
  };
  for (const ReplyCase &c : cases) {
    SCOPED_TRACE(c.name);
    Board fresh;
    if (c.config == ReplyCase::Configured) {
      fresh.ec.commands.setReply(c.command, c.configured);
    } else if (c.config == ReplyCase::NeverAnswered) {
      fresh.ec.commands.setNeverAnswered(c.command);
    }
    fresh.io.write(kCommand, 8, c.command);
    std::string got;
    for (int i = 0; i < 32 && (fresh.io.read(kStatus, 8) & 0x01) != 0; ++i) {
      got.push_back(static_cast<char>(fresh.io.read(kData, 8)));
    }
    EXPECT_EQ(got, c.expected);
    for (int read = 0; read < 1100; ++read) {  // longer than any driver waits
      ASSERT_EQ(fresh.io.read(kStatus, 8), 0x00u);
    }
    EXPECT_EQ(fresh.ec.commands.received().size(), 1u);
    EXPECT_TRUE(fresh.violations().empty());
  }
}

TEST_F(EcTest, ARegisterReadCanBeLeftUnanswered) {
  b.ec.setPageReg(0, 0xDF, 0x02);
  b.ec.commands.setNeverAnswered(0x80);
  send(0x80, {0xDF});
  for (int read = 0; read < 1100; ++read) {  // longer than any driver waits
    ASSERT_EQ(status(), 0x00);
  }
  EXPECT_EQ(b.ec.commands.receivedText(), std::vector<std::string>{"0x80 0xDF"});
  EXPECT_TRUE(b.violations().empty());
}

TEST_F(EcTest, ReplyLimitsAndCommandsWithoutReplyAreRefusedAtSetUp) {
  EXPECT_THROW(b.ec.commands.setReply(0xA1, "KVFW-PLT-0507-XYZ"), std::length_error);
  EXPECT_THROW(b.ec.commands.setReply(0x80, "K"), std::invalid_argument);
  EXPECT_THROW(b.ec.commands.setNeverAnswered(0xA2), std::invalid_argument);
}

TEST_F(EcTest, ANewCommandDropsTheUnreadRestOfAReply) {
  b.ec.commands.setReply(0xA1, "KVFW");
  b.ec.commands.setReply(0xB5, "917");
  send(0xA1);
  EXPECT_EQ(readData(), 'K');
  EXPECT_EQ(readData(), 'V');
  send(0xB5);
  EXPECT_EQ(readReply(), "917");
  EXPECT_TRUE(b.violations().empty());
}

TEST_F(EcTest, RegisterCommandsReachTheRegistersOfTheEcAccessProtocol) {
  ASSERT_TRUE(b.ec.write(4, 0xFF, 3));  // another EC user left page 3 selected
  b.ec.setPageReg(0, 0xDF, 0x02);
  b.ec.setPageReg(2, 0x61, 0x00);

  // The identity check's register read: page 0, register 0xDF.
  send(0x81, {0xFF, 0x00});
  send(0x80, {0xDF});
  EXPECT_EQ(status(), 0x01);
  EXPECT_EQ(readData(), 0x02);
  EXPECT_EQ(status(), 0x00);
  // The update flow's writes: register 0x61 of page 2, then page 0 again.
  send(0x81, {0xFF, 0x02});
  send(0x81, {0x61, 0x14});
  send(0x81, {0xFF, 0x00});

  EXPECT_EQ(b.ec.pageReg(2, 0x61), 0x14);
  EXPECT_EQ(b.ec.pageReg(0, 0x61), 0x00);
  EXPECT_EQ(b.ec.page(), 0);
  uint8_t value = 0;
  ASSERT_TRUE(b.ec.write(4, 0xFF, 2));  // the protocol's door sees the same page
  ASSERT_TRUE(b.ec.read(4, 0x61, value));
  EXPECT_EQ(value, 0x14);

  // Page 0's per-fan registers follow the fan that register 0x43 selects, whichever
  // door selected it.
  ASSERT_TRUE(b.ec.write(4, 0xFF, 0));
  ASSERT_TRUE(b.ec.write(4, 0x43, 3));
  b.ec.setFanReg(3, 0x44, 0x0B);
  send(0x81, {0x5B, 0x40});
  send(0x80, {0x44});
  EXPECT_EQ(readData(), 0x0B);
  EXPECT_EQ(b.ec.fanReg(3, 0x5B), 0x40);
  EXPECT_EQ(b.ec.pageReg(0, 0x5B), 0x00);
  send(0x81, {0x43, 5});
  EXPECT_EQ(b.ec.selectedFan(), 5);

  EXPECT_EQ(b.ec.commands.receivedText(),
            (std::vector<std::string>{"0x81 0xFF 0x00", "0x80 0xDF", "0x81 0xFF 0x02", "0x81 0x61 0x14",
                                      "0x81 0xFF 0x00", "0x81 0x5B 0x40", "0x80 0x44", "0x81 0x43 0x05"}));
  EXPECT_TRUE(b.violations().empty());
}

TEST_F(EcTest, NotificationsAreLoggedInOrderWithTheirDataBytes) {
  b.ec.memory.setByte(0x1814, 0x80);
  // An update start as the updater sends it: clear bit 0 of 0x1814, 0xA2, 0xA0 with
  // 0x01, set bit 0 of 0x1814; then the alternative entry and a boot notification.
  windowWrite(0xAA1, 0x1814, windowRead(0xAA1, 0x1814) & 0xFE);
  send(0xA2);
  send(0xA0, {0x01});
  windowWrite(0xAA1, 0x1814, windowRead(0xAA1, 0x1814) | 0x01);
  send(0xA2);
  send(0xA3, {0x01});
  send(0xA2);

  EXPECT_EQ(b.ec.commands.receivedText(),
            (std::vector<std::string>{"0xA2", "0xA0 0x01", "0xA2", "0xA3 0x01", "0xA2"}));
  EXPECT_EQ(b.ec.commands.received()[1], (EcCommands::Received{0xA0, {0x01}, true}));
  EXPECT_EQ(b.ec.memory.byte(0x1814), 0x81);
  EXPECT_EQ(status(), 0x00);  // notices offer nothing
  EXPECT_TRUE(b.violations().empty());
}

TEST_F(EcTest, CutShortUnknownAndStrayBytes) {
  ASSERT_TRUE(b.ec.write(4, 0xFF, 3));
  b.ec.setPageReg(3, 0xDF, 0x5C);
  command(0x81);  // seq 0
  data(0xFF);     // seq 1: the value never comes
  command(0x55);  // seq 2: no such command
  data(0x07);     // seq 3: nothing waits for data
  command(0x80);  // seq 4
  data(0xDF);     // seq 5
  EXPECT_EQ(readData(), 0x5C);  // page 3 still selected

  EXPECT_EQ(b.ec.commands.receivedText(),
            (std::vector<std::string>{"0x81 0xFF (incomplete)", "0x55", "0x80 0xDF"}));
  const std::vector<std::pair<uint64_t, std::string>> expected = {
      {2, "EC: unknown command 0x55 (ignored)"},
      {3, "EC: data byte 0x07 with no command waiting for data (ignored)"},
  };
  EXPECT_EQ(violations(), expected);

  b.ec.commands.clearReceived();
  command(0x81);
  b.ec.commands.clearReceived();  // keeps the transaction that waits for data
  data(0xD6);
  data(0x41);
  EXPECT_EQ(b.ec.commands.receivedText(), std::vector<std::string>{"0x81 0xD6 0x41"});
  EXPECT_EQ(b.ec.pageReg(3, 0xD6), 0x41);
}

TEST_F(EcTest, ViolationsOfWidthEmptyReadsAndRefusedRegisters) {
  b.ec.commands.setReply(0xA1, "Z");
  EXPECT_EQ(b.io.read(kStatus, 16), 0xFFFFu);  // seq 0
  b.io.write(0xAA3, 16, 0x1234);               // seq 1
  EXPECT_EQ(readData(), 0x00);                 // seq 2: nothing offered since power-on
  command(0xA1);                               // seq 3
  EXPECT_EQ(readData(), 'Z');                  // seq 4
  EXPECT_EQ(readData(), 'Z');                  // seq 5: the reply is used up
  ASSERT_TRUE(b.ec.write(4, 0x43, 16));        // the protocol selects a fan that does not exist
  command(0x80);                               // seq 6
  data(0x44);                                  // seq 7: that fan's register
  EXPECT_EQ(status(), 0x01);                   // seq 8
  EXPECT_EQ(readData(), 0xFF);                 // seq 9

  const std::vector<std::pair<uint64_t, std::string>> expected = {
      {0, "EC: 16-bit read of port 0x66 (the EC decodes byte accesses only)"},
      {1, "EC: 16-bit write of 0x1234 to port 0xAA3 (the EC decodes byte accesses only)"},
      {2, "EC: read of data port with the output buffer empty (reads 0x00 again)"},
      {5, "EC: read of data port with the output buffer empty (reads 0x5A again)"},
      {7, "EC: fan register 68 with fan 16 selected, which does not exist"},
  };
  EXPECT_EQ(violations(), expected);
  EXPECT_EQ(b.ec.memory.byte(0x0000), 0x00);  // the wide write changed nothing
}

// ---------------------------------------------------------------------------
// Memory windows

TEST_F(EcTest, BothWindowsKeepTheirOwnLatchesAndReachOneMemory) {
  b.ec.memory.setByte(0xF5F8, 0xBB);
  b.ec.memory.setByte(0x1814, 0x01);

  EXPECT_EQ(windowRead(0xAA1, 0xF5F8), 0xBB);  // channel 4
  windowWrite(0xAA5, 0x1814, 0x41);            // channel 1
  EXPECT_EQ(b.io.read(0xAA3, 8), 0xBBu);       // channel 4 still points at 0xF5F8
  EXPECT_EQ(b.ec.window(4).address(), 0xF5F8);
  EXPECT_EQ(b.ec.window(1).address(), 0x1814);
  EXPECT_EQ(b.io.read(0xAA1, 8), 0xF5u);  // the latches read back
  EXPECT_EQ(b.io.read(0xAA6, 8), 0x14u);
  EXPECT_EQ(windowRead(0xAA1, 0x1814), 0x41);
  windowWrite(0xAA1, 0xF5E4, 0x03);
  EXPECT_EQ(windowRead(0xAA5, 0xF5E4), 0x03);

  EXPECT_EQ(b.ec.memory.byte(0x1814), 0x41);
  EXPECT_EQ(b.ec.memory.byte(0xF5E4), 0x03);
  EXPECT_EQ(b.ec.memory.byte(0xF5F8), 0xBB);
  EXPECT_THROW(b.ec.window(2), std::out_of_range);
  EXPECT_TRUE(b.violations().empty());
}

// A peripheral of the EC in its address space, as the SPI master's registers are.
class RecordingRegisters : public EcMappedRegisters {
 public:
  uint8_t ecRead(uint16_t addr) override { return static_cast<uint8_t>(0xC0 | (addr & 0x0F)); }
  void ecWrite(uint16_t addr, uint8_t value) override { writes.emplace_back(addr, value); }
  std::vector<std::pair<uint16_t, uint8_t>> writes;
};

TEST_F(EcTest, AMappedBlockServesItsAddressesInsteadOfMemory) {
  RecordingRegisters spi;
  b.ec.memory.unmap(b.ecSpi);  // the board's own SPI master makes way for this one
  b.ec.memory.setByte(0x0A1E, 0x77);
  b.ec.memory.setByte(0x0A20, 0x66);
  b.ec.memory.map(Ec::kSpiMasterFirst, Ec::kSpiMasterCount, spi);

  windowWrite(0xAA1, 0x0A1E, 0x9F);
  EXPECT_EQ(windowRead(0xAA1, 0x0A1D), 0xCD);
  EXPECT_EQ(windowRead(0xAA1, 0x0A1F), 0xCF);
  EXPECT_EQ(windowRead(0xAA1, 0x0A20), 0x66);  // just past the block: memory
  EXPECT_EQ(spi.writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0x0A1E, 0x9F}}));
  EXPECT_EQ(b.ec.memory.byte(0x0A1E), 0x77);
  EXPECT_THROW(b.ec.memory.map(0x0A1F, 2, spi), std::logic_error);

  b.ec.memory.unmap(spi);
  EXPECT_EQ(windowRead(0xAA1, 0x0A1E), 0x77);
}

// ---------------------------------------------------------------------------
// Power

struct PowerCase {
  const char *name;
  void (Board::*event)();
};

TEST_F(EcTest, TheEcKeepsEverythingThroughRebootAndS3) {
  const PowerCase cases[] = {{"reboot", &Board::powerOn}, {"S3", &Board::suspendToS3}};
  for (const PowerCase &c : cases) {
    SCOPED_TRACE(c.name);
    Board fresh;
    fresh.ec.commands.setReply(0xA1, "KV");
    fresh.io.write(kCommand, 8, 0x81);
    fresh.io.write(kData, 8, 0xD6);
    fresh.io.write(kData, 8, 0x41);
    fresh.io.write(0xAA1, 8, 0xF5);
    fresh.io.write(0xAA2, 8, 0xE4);
    fresh.io.write(0xAA3, 8, 0x03);
    fresh.io.write(kCommand, 8, 0xA1);
    EXPECT_EQ(fresh.io.read(kData, 8), 'K');

    (fresh.*c.event)();

    EXPECT_EQ(fresh.ec.pageReg(0, 0xD6), 0x41);
    EXPECT_EQ(fresh.ec.memory.byte(0xF5E4), 0x03);
    EXPECT_EQ(fresh.ec.window(4).address(), 0xF5E4);
    EXPECT_EQ(fresh.io.read(kStatus, 8), 0x01u);  // the rest of the reply still waits
    EXPECT_EQ(fresh.io.read(kData, 8), 'V');
    EXPECT_EQ(fresh.io.read(kStatus, 8), 0x00u);

    // A transaction in progress and the input latency survive as well.
    fresh.ec.handshake.setInputLatency(1);
    fresh.io.write(kCommand, 8, 0x81);
    EXPECT_EQ(fresh.io.read(kStatus, 8), 0x02u);
    EXPECT_EQ(fresh.io.read(kStatus, 8), 0x00u);
    fresh.io.write(kData, 8, 0x61);
    EXPECT_EQ(fresh.io.read(kStatus, 8), 0x02u);
    EXPECT_EQ(fresh.io.read(kStatus, 8), 0x00u);

    (fresh.*c.event)();

    fresh.io.write(kData, 8, 0x14);
    EXPECT_EQ(fresh.io.read(kStatus, 8), 0x02u);
    EXPECT_EQ(fresh.io.read(kStatus, 8), 0x00u);
    EXPECT_EQ(fresh.ec.pageReg(0, 0x61), 0x14);
    EXPECT_EQ(fresh.ec.commands.receivedText(),
              (std::vector<std::string>{"0x81 0xD6 0x41", "0xA1", "0x81 0x61 0x14"}));
    EXPECT_TRUE(fresh.violations().empty());
  }
}

// ---------------------------------------------------------------------------
// POST codes and the delay port

TEST_F(EcTest, PostCodesAreKeptInOrderAndTheDisplayShowsTheLast) {
  b.io.write(0x80, 16, 0xEC70);
  b.io.write(0x80, 8, 0x12);
  b.io.write(0x80, 16, 0xEC71);
  EXPECT_EQ(b.postCodes.codes(), (std::vector<PostCodePort::Code>{{0xEC70, 16}, {0x12, 8}, {0xEC71, 16}}));
  EXPECT_EQ(b.postCodes.shown(), std::optional<uint32_t>(0xEC71));
  EXPECT_EQ(b.io.read(0x80, 16), 0xFFFFu);  // nothing drives a read

  b.suspendToS3();  // the display loses power; the record stays
  EXPECT_EQ(b.postCodes.shown(), std::nullopt);
  b.io.write(0x80, 16, 0xEC99);
  EXPECT_EQ(b.postCodes.shown(), std::optional<uint32_t>(0xEC99));
  EXPECT_EQ(b.postCodes.codes().size(), 4u);
  EXPECT_EQ(b.postCodes.codes().back(), (PostCodePort::Code{0xEC99, 16}));
  EXPECT_TRUE(b.violations().empty());
}

TEST_F(EcTest, DelayPortWritesAreCountedWithoutRecordsUnlessTracing) {
  for (int pair = 0; pair < 30; ++pair) {
    b.io.write(0xEB, 8, 0x55);
    b.io.write(0xEB, 8, 0xAA);
  }
  EXPECT_EQ(b.io.read(0xEB, 8), 0xFFu);
  EXPECT_EQ(b.delayPort.writes(), 60u);
  EXPECT_TRUE(b.trace.records().empty());

  b.trace.setEnabled(true);
  b.io.write(0xEB, 8, 0x55);
  EXPECT_EQ(b.delayPort.writes(), 61u);
  EXPECT_EQ(b.trace.records().size(), 1u);
  b.powerOn();
  EXPECT_EQ(b.delayPort.writes(), 61u);
  EXPECT_TRUE(b.violations().empty());
}

}  // namespace
}  // namespace board
