// The bottom layer of the EC's host interface: the one-byte input buffer that the
// host fills through the command and data ports, the output buffer the host empties
// through the data port, and the status byte that shows both.
//
// Status bits: 0 output buffer full (a byte waits for the host), 1 input buffer full
// (the EC has not yet taken the last byte written), 2 busy. The host may write a
// command or data byte only while bits 1 and 2 are both clear.
//
// Timing is counted in status reads, the only clock a polling host gives the EC:
// after an accepted write the input buffer reads full for the configured latency
// (0: the EC takes the byte at once; kNever: it never does), and the EC takes the
// byte just before the first status read that shows the buffer empty again. One
// particular byte can have a latency of its own (an EC firmware that is slow to act
// on one command, or that stalls on one data byte). A fault can hold bits 1 and 2
// set for a number of status reads as well.
//
// Plain state, no violations: the EC device decides what a refused byte or an empty
// read means and reports it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace board {

class EcHandshake {
 public:
  static constexpr uint8_t kOutputFull = 0x01;
  static constexpr uint8_t kInputFull = 0x02;
  static constexpr uint8_t kBusy = 0x04;
  static constexpr uint8_t kInputSide = kInputFull | kBusy;
  static constexpr uint64_t kNever = ~uint64_t{0};
  static constexpr unsigned kOutputCapacity = 16;

  // A byte from the host: a command (written to the command port) or data.
  struct Input {
    bool command;
    uint8_t value;
  };

  // Buffers empty, nothing pending. The latency and a held status are configuration
  // (board wiring or an injected fault) and stay.
  void reset();

  // --- configuration and faults ---
  // Status reads for which every accepted byte keeps the input buffer full.
  void setInputLatency(uint64_t polls) { latency_ = polls; }
  uint64_t inputLatency() const { return latency_; }
  // The same for one byte (a command byte, or a data byte, of this value), in place
  // of the latency above; set again, it replaces the earlier setting.
  void setInputLatency(Input byte, uint64_t polls);
  uint64_t inputLatency(Input byte) const;
  // From now on, `bits` (of kInputSide) read set for the next `polls` status reads
  // (kNever: for ever); holdStatus(0, 0) ends a hold. Other bits throw
  // std::invalid_argument.
  void holdStatus(uint8_t bits, uint64_t polls);

  // --- host side ---
  // One status read: the byte the status shows, counting down the latency and the
  // hold. The caller lets the EC take a due input (takeInput) first.
  uint8_t pollStatus() {
    const uint8_t status = peekStatus();
    if (inputPending_ && inputPolls_ != kNever) {
      --inputPolls_;
    }
    if (holdPolls_ != 0 && holdPolls_ != kNever) {
      --holdPolls_;
    }
    return status;
  }
  // What the next status read will show, without counting it.
  uint8_t peekStatus() const {
    return static_cast<uint8_t>((outputCount_ != 0 ? kOutputFull : 0) | (inputPending_ ? kInputFull : 0) |
                                (holdPolls_ != 0 ? holdBits_ : 0));
  }
  bool inputFree() const { return (peekStatus() & kInputSide) == 0; }
  // A command or data byte from the host. False (the byte is lost): the input side
  // was not free.
  bool hostWrite(Input input);
  // A data-port read: the next output byte. False: the buffer was empty, and `value`
  // is the byte the output register still holds (the last one the EC placed, 0x00
  // after power-on).
  bool hostRead(uint8_t &value);

  // --- EC side ---
  // The byte the EC takes now: the pending input whose latency has run out.
  std::optional<Input> takeInput() {
    if (!inputPending_ || inputPolls_ != 0) {
      return std::nullopt;
    }
    inputPending_ = false;
    return pendingInput_;
  }
  // Replaces the output buffer's content (at most kOutputCapacity bytes).
  void setOutput(std::span<const uint8_t> bytes);
  void clearOutput() { outputCount_ = 0; }
  unsigned outputCount() const { return outputCount_; }

 private:
  struct ByteLatency {
    Input byte;
    uint64_t polls;
  };
  uint64_t latency_ = 0;
  std::vector<ByteLatency> byteLatencies_;
  uint8_t holdBits_ = 0;
  uint64_t holdPolls_ = 0;

  bool inputPending_ = false;
  Input pendingInput_{};
  uint64_t inputPolls_ = 0;  // status reads left that show the pending byte

  std::array<uint8_t, kOutputCapacity> output_{};
  unsigned outputHead_ = 0;
  unsigned outputCount_ = 0;
  uint8_t outputRegister_ = 0;  // the byte last handed to the host
};

}  // namespace board
