// Hand-written expected traces: small builders for the port accesses a test
// expects, and a comparison that shows the first difference.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "Board/Board.h"

namespace testing_support {

struct Io {
  bool write;
  uint16_t port;
  uint32_t value;
  bool operator==(const Io &other) const = default;
};

inline Io W(uint16_t port, uint32_t value) { return {true, port, value}; }
inline Io R(uint16_t port, uint32_t value) { return {false, port, value}; }

inline std::string Describe(const Io &io) {
  std::ostringstream out;
  out << (io.write ? "w " : "r ") << std::hex << std::uppercase << "0x" << io.port << " 0x" << io.value;
  return out.str();
}

// The 8-bit port accesses of a trace, merged read runs expanded.
inline std::vector<Io> PortAccesses(const board::Trace &trace) {
  std::vector<Io> out;
  for (const board::TraceRecord &r : trace.records()) {
    if (r.type != board::TraceRecord::Type::Access || r.bus != board::Bus::Io) {
      continue;
    }
    for (uint64_t i = 0; i < r.count; ++i) {
      out.push_back({r.write, static_cast<uint16_t>(r.addr), r.value});
    }
  }
  return out;
}

inline ::testing::AssertionResult SameAccesses(const std::vector<Io> &expected, const std::vector<Io> &actual) {
  const size_t n = std::min(expected.size(), actual.size());
  for (size_t i = 0; i < n; ++i) {
    if (!(expected[i] == actual[i])) {
      return ::testing::AssertionFailure() << "access " << i << ": expected " << Describe(expected[i]) << ", got "
                                           << Describe(actual[i]);
    }
  }
  if (expected.size() != actual.size()) {
    return ::testing::AssertionFailure() << "expected " << expected.size() << " accesses, got " << actual.size();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testing_support
