// Scripted stand-ins for the EC on the board's ports, for the EC update driver's
// tests until the board has a model of the EC. They claim exactly the ports the EC
// model will claim (0x62, 0x66, 0xAA1..0xAA3, 0xAA5..0xAA7, 0x80 and 0xEB), so
// attaching them to a board that already has its EC throws; the tests that use them
// then move to the model in this one place.
//
// The EC interface answers each command with the bytes scripted for it, answers
// the ACPI read command from its registers and keeps the ACPI write command's
// values; how long its input side stays busy after each byte is scripted. It
// checks no protocol: the tests compare the accesses themselves.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "Board/Board.h"

namespace testing_support {

class ScriptedEcInterface : public board::IoDevice {
 public:
  static constexpr uint16_t kDataPort = 0x62;
  static constexpr uint16_t kCommandPort = 0x66;  // also the status port
  static constexpr uint64_t kForever = UINT64_MAX;

  // Status polls for which the input side stays busy after the host wrote a byte
  // (a command byte when `command`): none unless scripted.
  std::function<uint64_t(bool command, uint8_t byte)> busyAfter = [](bool, uint8_t) { return uint64_t{0}; };
  // Reply bytes the EC offers after each command.
  std::map<uint8_t, std::vector<uint8_t>> replies;
  // Registers of the ACPI read (0x80) and write (0x81) commands; a register that is
  // absent gives no answer to a read.
  std::map<uint8_t, uint8_t> registers;

  struct Byte {
    bool command;
    uint8_t value;
    bool operator==(const Byte &) const = default;
  };
  // Every byte the host wrote, in order.
  std::vector<Byte> received;
  // Reply bytes the host read, by the command they answered.
  std::map<uint8_t, std::vector<uint8_t>> taken;
  // Reply bytes the host has not read.
  const std::deque<uint8_t> &pendingReply() const { return output_; }

  // The input side is busy for the next `polls` status reads.
  void stayBusy(uint64_t polls) { busy_ = polls; }

  uint32_t ioRead(uint16_t port, uint8_t) override {
    if (port == kCommandPort) {
      const uint8_t status = (busy_ > 0 ? 0x02 : 0x00) | (output_.empty() ? 0x00 : 0x01);
      if (busy_ > 0 && busy_ != kForever) {
        --busy_;
      }
      return status;
    }
    if (output_.empty()) {
      return 0x00;
    }
    const uint8_t value = output_.front();
    output_.pop_front();
    taken[command_].push_back(value);
    return value;
  }

  void ioWrite(uint16_t port, uint8_t, uint32_t value) override {
    const uint8_t byte = static_cast<uint8_t>(value);
    const bool command = port == kCommandPort;
    received.push_back({command, byte});
    if (command) {
      command_ = byte;
      arguments_.clear();
      const auto reply = replies.find(byte);
      output_.clear();
      if (reply != replies.end()) {
        output_.assign(reply->second.begin(), reply->second.end());
      }
    } else {
      arguments_.push_back(byte);
      actOnArguments();
    }
    busy_ = busyAfter(command, byte);
  }

 private:
  void actOnArguments() {
    if (command_ == 0x80 && arguments_.size() == 1) {
      const auto reg = registers.find(arguments_[0]);
      if (reg != registers.end()) {
        output_.push_back(reg->second);
      }
    }
    if (command_ == 0x81 && arguments_.size() == 2) {
      registers[arguments_[0]] = arguments_[1];
    }
  }

  uint64_t busy_ = 0;
  uint8_t command_ = 0;
  std::vector<uint8_t> arguments_;
  std::deque<uint8_t> output_;
};

// EC memory behind the two windows (address high, address low, data): channel 4's
// at 0xAA1..0xAA3 and channel 1's at 0xAA5..0xAA7, both reaching the same memory.
class ScriptedEcMemory : public board::IoDevice {
 public:
  std::array<uint8_t, 0x10000> bytes{};

  uint32_t ioRead(uint16_t port, uint8_t) override {
    Window &w = window(port);
    return offset(port) == 2 ? bytes[w.address()] : 0xFF;
  }
  void ioWrite(uint16_t port, uint8_t, uint32_t value) override {
    Window &w = window(port);
    const uint8_t byte = static_cast<uint8_t>(value);
    switch (offset(port)) {
      case 0: w.high = byte; break;
      case 1: w.low = byte; break;
      default: bytes[w.address()] = byte; break;
    }
  }

 private:
  struct Window {
    uint8_t high = 0;
    uint8_t low = 0;
    uint16_t address() const { return static_cast<uint16_t>(high << 8 | low); }
  };
  static unsigned offset(uint16_t port) { return (port - 0xAA1) % 4; }
  Window &window(uint16_t port) { return port < 0xAA5 ? windows_[0] : windows_[1]; }
  std::array<Window, 2> windows_{};
};

// The POST-code port 0x80 (8- or 16-bit writes) and the delay port 0xEB.
class ScriptedSmallPorts : public board::IoDevice {
 public:
  std::vector<uint32_t> postCodes;
  uint64_t delayWrites = 0;

  uint32_t ioRead(uint16_t, uint8_t width) override { return board::WidthMask(width); }
  void ioWrite(uint16_t port, uint8_t, uint32_t value) override {
    if (port == 0x80) {
      postCodes.push_back(value);
    } else {
      ++delayWrites;
    }
  }
};

// All of them, attached to a board's port bus while the object lives.
class ScriptedEcPorts {
 public:
  explicit ScriptedEcPorts(board::Board &board) : board_(board) {
    board.io.attach(ScriptedEcInterface::kDataPort, 1, ec);
    board.io.attach(ScriptedEcInterface::kCommandPort, 1, ec);
    board.io.attach(0xAA1, 3, memory);
    board.io.attach(0xAA5, 3, memory);
    board.io.attach(0x80, 1, small);
    board.io.attach(0xEB, 1, small);
  }
  ~ScriptedEcPorts() {
    board_.io.detach(ec);
    board_.io.detach(memory);
    board_.io.detach(small);
  }
  ScriptedEcPorts(const ScriptedEcPorts &) = delete;
  ScriptedEcPorts &operator=(const ScriptedEcPorts &) = delete;

  ScriptedEcInterface ec;
  ScriptedEcMemory memory;
  ScriptedSmallPorts small;

 private:
  board::Board &board_;
};

}  // namespace testing_support
