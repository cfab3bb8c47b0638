/*
 * Turns the bytes the EC takes from its input buffer into logged command transactions, and acts on
 * each one once its last data byte has arrived. receive() looks each command up in a fixed table
 * to learn how many data bytes follow and appends a log entry. It keeps open_ set while that last
 * entry still waits, and each data byte extends that entry. act() then reads or writes the
 * register file, or places a configured reply in the handshake's output buffer. The two identity
 * replies live in replies_ and are reached only through reply(), which throws for any other
 * command.
 */
#include "Board/EcCommands.h"

#include <stdexcept>

namespace board {

namespace {

// The commands the EC firmware knows and how many data bytes each takes.
struct CommandInfo {
  uint8_t code;
  uint8_t dataBytes;
};
// FindCommand searches this table in order; a code that is not in it is an unknown command.
constexpr std::array<CommandInfo, 7> kCommandTable = {{
    {EcCommands::kReadRegister, 1},
    {EcCommands::kWriteRegister, 2},
    {EcCommands::kUpdateNotice, 1},
    {EcCommands::kFirmwareId, 0},
    {EcCommands::kBootNotice, 0},
    {EcCommands::kUpdateNoticeAlt, 1},
    {EcCommands::kSecondId, 0},
}};

// Null when the code is not in the table.
const CommandInfo *FindCommand(uint8_t code) {
  for (const CommandInfo &info : kCommandTable) {
    if (info.code == code) {
      return &info;
    }
  }
  return nullptr;
}

// The span views the characters without copying them, so it is valid only while the text's storage
// lives.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

}  // namespace

std::string EcCommands::Received::text() const {
  std::string out = Hex(command);
  for (uint8_t byte : data) {
    out += " " + Hex(byte);
  }
  return complete ? out : out + " (incomplete)";
}

// The explicit lengths keep the trailing 0x00 in each view; a string_view built from the literal
// alone would stop before it.
EcCommands::EcCommands(EcRegisters &registers, EcHandshake &handshake)
    : registers_(registers), handshake_(handshake) {
  // The EC's own firmware identifiers, each with its terminator.
  setReply(kFirmwareId, Bytes(std::string_view("KVFW-PLT-0507\0", 14)));
  setReply(kSecondId, Bytes(std::string_view("KVFW-917\0", 9)));
}

EcCommands::Outcome EcCommands::receive(EcHandshake::Input input) {
  if (input.command) {
    // Every command byte, known or not, drops any unread rest of an earlier reply before anything
    // else happens.
    handshake_.clearOutput();
    const CommandInfo *info = FindCommand(input.value);
    // An unknown command is logged as complete, so it takes no data; a command with no data bytes
    // is complete at once.
    log_.push_back({input.value, {}, info == nullptr || info->dataBytes == 0});
    // A new command replaces any open transaction, which leaves that earlier entry incomplete in
    // the log.
    open_ = !log_.back().complete;
    if (info == nullptr) {
      return Outcome::UnknownCommand;
    }
    if (!open_) {
      act(log_.back());
    }
    return Outcome::Accepted;
  }
  // A data byte with no open transaction is not logged; this covers data after an unknown command
  // or after reset().
  if (!open_) {
    return Outcome::StrayData;
  }
  Received &transaction = log_.back();
  transaction.data.push_back(input.value);
  // open_ is set only for a command found in the table, so the lookup cannot return null here.
  // Example: 0x81 completes on its second data byte.
  if (transaction.data.size() == FindCommand(transaction.command)->dataBytes) {
    transaction.complete = true;
    open_ = false;
    act(transaction);
  }
  return Outcome::Accepted;
}

void EcCommands::act(const Received &transaction) {
  switch (transaction.command) {
    case kReadRegister: {
      // With reads set to never answered, the command and its register byte are still logged, but
      // nothing is offered.
      if (!registerReadAnswered_) {
        break;
      }
      // A register the file refuses (a fan register of a fan that does not exist)
      // reads as all ones; the register file reports it.
      uint8_t value = 0xFF;
      if (!registers_.readRegister(transaction.data[0], value)) {
        value = 0xFF;
      }
      handshake_.setOutput(std::span(&value, 1));
      break;
    }
    case kWriteRegister:
      registers_.writeRegister(transaction.data[0], transaction.data[1]);
      break;
    case kFirmwareId:
    case kSecondId:
      // A never-answered identity leaves the output buffer empty, because the command byte already
      // emptied it.
      if (const Reply &answer = reply(transaction.command); answer.answered) {
        handshake_.setOutput(answer.bytes);
      }
      break;
    default:  // the notices: the log is their whole effect here
      break;
  }
}

// Index 0 holds the 0xA1 reply and index 1 the 0xB5 reply.
EcCommands::Reply &EcCommands::reply(uint8_t command) {
  if (command == kFirmwareId) {
    return replies_[0];
  }
  if (command == kSecondId) {
    return replies_[1];
  }
  throw std::invalid_argument("EC command " + Hex(command) + " has no configurable reply");
}

void EcCommands::setReply(uint8_t command, std::span<const uint8_t> bytes) {
  // Checking the length here lets act() hand the stored bytes to setOutput, which has the same
  // 16-byte limit, without throwing.
  if (bytes.size() > kMaxReply) {
    throw std::length_error("an EC reply holds at most 16 bytes");
  }
  // Storing a reply also marks the command as answered again, which undoes setNeverAnswered.
  reply(command) = {std::vector<uint8_t>(bytes.begin(), bytes.end()), true};
}

void EcCommands::setReply(uint8_t command, std::string_view text) { setReply(command, Bytes(text)); }

void EcCommands::setNeverAnswered(uint8_t command) {
  // 0x80 has no stored reply, so its fault is a separate flag; any other command goes through
  // reply() and throws unless it is 0xA1 or 0xB5.
  if (command == kReadRegister) {
    registerReadAnswered_ = false;
    return;
  }
  reply(command) = {{}, false};
}

std::vector<std::string> EcCommands::receivedText() const { return LogTexts(log_); }

void EcCommands::clearReceived() {
  // A transaction still waiting for data stays, so that its data bytes find it.
  log_.erase(log_.begin(), open_ ? log_.end() - 1 : log_.end());
}

}  // namespace board
