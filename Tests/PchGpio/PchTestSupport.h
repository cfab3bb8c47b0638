// Shared by the PCH GPIO library and PCH model tests: expected memory-mapped access
// sequences written by hand, and a fixture that runs single library operations on a
// fresh board with the library's module state back at its load-time value.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "Board/Board.h"
#include "Library/PchGpio/PchGpioInternal.h"
#include "TraceMatchers.h"

namespace pch_test {

// One access as the trace keeps it: a run of identical reads is one entry with a
// count. (The fan tests' port and memory views expand such runs; the PCH tests keep
// them merged, as the sideband bridge's status polls run to many thousands.)
struct Access {
  bool io = false;
  bool write = false;
  uint64_t addr = 0;
  uint8_t width = 32;
  uint32_t value = 0;
  uint64_t count = 1;
  bool operator==(const Access &) const = default;
};

inline std::string Describe(const Access &a) {
  std::ostringstream out;
  out << (a.io ? "io " : "") << (a.write ? "w" : "r") << unsigned{a.width} << std::hex << std::uppercase << " 0x"
      << a.addr << " 0x" << a.value;
  if (a.count != 1) {
    out << std::dec << " x" << a.count;
  }
  return out.str();
}

// Builds an expected access list; consecutive identical reads merge as in the trace.
class Accesses {
 public:
  Accesses &r16(uint64_t addr, uint32_t value, uint64_t count = 1) { return add({false, false, addr, 16, value, count}); }
  Accesses &w16(uint64_t addr, uint32_t value) { return add({false, true, addr, 16, value, 1}); }
  Accesses &r32(uint64_t addr, uint32_t value, uint64_t count = 1) { return add({false, false, addr, 32, value, count}); }
  Accesses &w32(uint64_t addr, uint32_t value) { return add({false, true, addr, 32, value, 1}); }
  // A read and the write of the value it becomes.
  Accesses &rw32(uint64_t addr, uint32_t before, uint32_t after) { return r32(addr, before).w32(addr, after); }
  Accesses &then(const Accesses &more) {
    for (const Access &a : more.list) {
      add(a);
    }
    return *this;
  }
  std::vector<Access> list;

 private:
  Accesses &add(Access a) {
    if (!a.write && !list.empty()) {
      Access &last = list.back();
      if (!last.write && last.io == a.io && last.addr == a.addr && last.width == a.width && last.value == a.value) {
        last.count += a.count;
        return *this;
      }
    }
    list.push_back(a);
    return *this;
  }
};

// Addresses of the bridges' registers, as the board decodes them.
inline constexpr uint64_t kLpcDeviceId = 0xE00F8002;
inline constexpr uint64_t kP2sbVendorId = 0xE00F9000;
inline constexpr uint64_t kSbiAddress = 0xE00F90D0;
inline constexpr uint64_t kSbiData = 0xE00F90D4;
inline constexpr uint64_t kSbiStatus = 0xE00F90D8;
inline constexpr uint64_t kSbiRouting = 0xE00F90DA;
inline constexpr uint64_t kSbiExtAddress = 0xE00F90DC;

// One GPIO lock write (opcode 0x13) as the bridge must be driven: vendor id check,
// wait for idle, address, offset high, opcode into the status word keeping its low 7
// bits, routing word, data, start, wait for completion. `idle` is the status word
// before the message (0 on a fresh board, 0x1300 after a completed lock write);
// `busyPolls` the polls for which the started message reads busy; `response` the
// response status the bridge reports at completion.
inline Accesses LockMessage(uint8_t port, uint16_t offset, uint32_t data, uint16_t idle, uint64_t busyPolls = 0,
                            uint16_t response = 0) {
  const uint16_t withOpcode = static_cast<uint16_t>((idle & 0x7F) | 0x1300);
  // Starting a message clears the previous response status.
  const uint16_t running = static_cast<uint16_t>(withOpcode & ~0x6);
  Accesses a;
  a.r16(kP2sbVendorId, 0x8086).r16(kSbiStatus, idle);
  a.w32(kSbiAddress, (uint32_t{port} << 24) | offset).w32(kSbiExtAddress, 0);
  a.r16(kSbiStatus, idle).w16(kSbiStatus, withOpcode);
  a.w16(kSbiRouting, 0xF000).w32(kSbiData, data);
  a.r16(kSbiStatus, withOpcode).w16(kSbiStatus, withOpcode | 1);
  if (busyPolls != 0) {
    a.r16(kSbiStatus, running | 1, busyPolls);
  }
  a.r16(kSbiStatus, running | (response << 1));
  return a;
}

// The accesses of a trace (merged runs kept merged).
inline std::vector<Access> Recorded(const board::Trace &trace) {
  std::vector<Access> out;
  for (const board::TraceRecord &r : trace.records()) {
    if (r.type == board::TraceRecord::Type::Access) {
      out.push_back({r.bus == board::Bus::Io, r.write, r.addr, r.width, r.value, r.count});
    }
  }
  return out;
}

inline ::testing::AssertionResult SameAccesses(const Accesses &expected, const board::Trace &trace) {
  return testing_support::SameSequence(
      expected.list, Recorded(trace), [](const Access &a) { return Describe(a); }, "access", "accesses");
}

// Writes of a trace (anything the board was asked to change).
inline size_t WriteCount(const board::Trace &trace) {
  size_t n = 0;
  for (const Access &a : Recorded(trace)) {
    n += a.write ? 1 : 0;
  }
  return n;
}

inline std::string ViolationText(const board::Board &board) {
  std::string text;
  for (const board::Violation &v : board.violations()) {
    text += "\n  seq " + std::to_string(v.seq) + ": " + v.what;
  }
  return text;
}

// A fresh board made active, trace recording on, and the library's PCH-series cache
// back at its load-time value. The board's PCH starts as a PCH-H. Every test ends
// with no protocol violation unless it says otherwise.
class PchGpioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gPchSeriesCache = PchSeriesUnknown;
    board::SetActiveBoard(&board_);
    board_.trace.setEnabled(true);
  }
  void TearDown() override {
    if (expectNoViolations_) {
      EXPECT_EQ(board_.violationCount(), 0u) << ViolationText(board_);
    }
    board::SetActiveBoard(nullptr);
  }

  // Makes the library learn the series now and starts the trace afresh, so that a
  // test sees only the accesses of the operation it calls.
  void primeSeries() {
    DetectPchSeries();
    board_.trace.clear();
  }

  board::Board board_;
  bool expectNoViolations_ = true;
};

}  // namespace pch_test
