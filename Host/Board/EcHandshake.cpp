/*
 * Implements the host and EC sides of the handshake state. hostWrite arms a pending input with its
 * latency, pollStatus counts that latency down, and takeInput consumes the input once the count
 * reaches zero. setOutput fills the output buffer, which hostRead drains front to back.
 */
#include "Board/EcHandshake.h"

#include <algorithm>
#include <stdexcept>

namespace board {

void EcHandshake::reset() {
  inputPending_ = false;
  pendingInput_ = {};
  inputPolls_ = 0;
  outputHead_ = 0;
  outputCount_ = 0;
  outputRegister_ = 0;
}

void EcHandshake::holdStatus(uint8_t bits, uint64_t polls) {
  // Only bits 1 and 2 may be held; the output-full bit follows the output buffer alone.
  if ((bits & ~kInputSide) != 0) {
    throw std::invalid_argument("only the input-full and busy bits of the EC status can be held");
  }
  holdBits_ = bits;
  // Holding no bits also zeroes the count, so peekStatus stops adding holdBits_.
  holdPolls_ = bits != 0 ? polls : 0;
}

void EcHandshake::setInputLatency(Input byte, uint64_t polls) {
  for (ByteLatency &entry : byteLatencies_) {
    // An entry matches on both kind and value, so command 0x80 and data 0x80 keep separate
    // latencies.
    if (entry.byte.command == byte.command && entry.byte.value == byte.value) {
      entry.polls = polls;
      return;
    }
  }
  byteLatencies_.push_back({byte, polls});
}

uint64_t EcHandshake::inputLatency(Input byte) const {
  for (const ByteLatency &entry : byteLatencies_) {
    if (entry.byte.command == byte.command && entry.byte.value == byte.value) {
      return entry.polls;
    }
  }
  return latency_;
}

bool EcHandshake::hostWrite(Input input) {
  if (!inputFree()) {
    return false;
  }
  inputPending_ = true;
  pendingInput_ = input;
  // With a latency of 0, takeInput hands the byte over before the next status read counts
  // anything.
  inputPolls_ = inputLatency(input);
  return true;
}

bool EcHandshake::hostRead(uint8_t &value) {
  if (outputCount_ == 0) {
    // An empty buffer repeats the last byte handed over, and nothing is counted down.
    value = outputRegister_;
    return false;
  }
  value = outputRegister_ = output_[outputHead_];
  outputHead_++;
  outputCount_--;
  return true;
}

void EcHandshake::setOutput(std::span<const uint8_t> bytes) {
  if (bytes.size() > kOutputCapacity) {
    throw std::length_error("an EC reply holds at most 16 bytes");
  }
  std::copy(bytes.begin(), bytes.end(), output_.begin());
  // Starting again at the head means a reply placed in the middle of a read discards the host's
  // unread rest.
  outputHead_ = 0;
  outputCount_ = static_cast<unsigned>(bytes.size());
}

}  // namespace board
