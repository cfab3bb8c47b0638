// The middle layer of the EC's host interface: the command/data transactions that
// the EC firmware runs on the bytes it takes from the input buffer.
//
// A command byte starts a transaction (and empties the output buffer, dropping an
// unread rest of an earlier reply); the command's data bytes follow; when the last
// one has arrived the EC acts:
//
//   0x80 register read    1 data byte (register); the register's value is offered
//   0x81 register write   2 data bytes (register, value)
//   0xA0 update notice    1 data byte
//   0xA1 firmware id      no data; the configured reply is offered
//   0xA2 boot notice      no data
//   0xA3 update notice    1 data byte
//   0xB5 second id        no data; the configured reply is offered
//
// Register accesses reach the register file with the same page register (0xFF) and
// the same per-fan registers as the EC access protocol, so both doors see one EC.
//
// Every transaction goes into the received log, in order, with the data bytes that
// came for it; a transaction that a new command cut short stays there incomplete
// (a host that gives up after a time-out leaves one behind: no violation). An
// unknown command is logged and ignored, and takes no data; a data byte that no
// transaction waits for is ignored. The EC device reports both as violations.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Board/EcHandshake.h"
#include "Board/EcRegisters.h"

namespace board {

class EcCommands {
 public:
  // The commands the EC firmware knows, by kind (the table at the top says what each
  // does).
  enum Command : uint8_t {
    kReadRegister = 0x80, kWriteRegister = 0x81,                        // register access
    kFirmwareId = 0xA1, kSecondId = 0xB5,                               // identities
    kUpdateNotice = 0xA0, kBootNotice = 0xA2, kUpdateNoticeAlt = 0xA3,  // notices
  };
  static constexpr unsigned kMaxReply = EcHandshake::kOutputCapacity;

  struct Received {
    uint8_t command;
    std::vector<uint8_t> data;
    bool complete;  // every data byte the command takes has arrived
    bool operator==(const Received &) const = default;
    // "0x81 0xFF 0x02"; "0x81 0xFF (incomplete)".
    std::string text() const;
  };

  enum class Outcome : uint8_t { Accepted, UnknownCommand, StrayData };

  EcCommands(EcRegisters &registers, EcHandshake &handshake);

  // No transaction open (the received log and the replies stay).
  void reset() { open_ = false; }

  // A byte the EC took from its input buffer.
  Outcome receive(EcHandshake::Input input);

  // Replies to 0xA1 and 0xB5: 0 to 16 bytes, or never answered (the command is
  // taken but nothing is offered). Another command throws std::invalid_argument, a
  // longer reply std::length_error. The power-on configuration answers 0xA1 with
  // "KVFW-PLT-0507" and 0xB5 with "KVFW-917", each followed by a 0x00.
  // setNeverAnswered(0x80) is a fault of register reads: the command and its
  // register byte are taken, the value is never offered.
  void setReply(uint8_t command, std::span<const uint8_t> bytes);
  void setReply(uint8_t command, std::string_view text);  // the characters, no terminator
  void setNeverAnswered(uint8_t command);

  const std::vector<Received> &received() const { return log_; }
  std::vector<std::string> receivedText() const;
  void clearReceived();

 private:
  struct Reply {
    std::vector<uint8_t> bytes;
    bool answered = true;
  };
  Reply &reply(uint8_t command);
  void act(const Received &transaction);

  EcRegisters &registers_;
  EcHandshake &handshake_;
  std::array<Reply, 2> replies_;  // 0xA1, 0xB5
  bool registerReadsAnswered_ = true;
  std::vector<Received> log_;
  bool open_ = false;  // the last log entry still waits for data
};

}  // namespace board
