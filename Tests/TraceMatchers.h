// Hand-written expected traces: views of what the board and the platform's
// protocols saw (port accesses, memory-mapped accesses, the hardware monitor's
// registers with the service calls in their places, the EC accesses made through
// the EC access protocol), small builders for the sequences a test expects, and
// comparisons that show the first difference.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Board/Board.h"
#include "Uefi/PlatformProtocols.h"
#include "Uefi/UefiEmulation.h"

namespace testing_support {

// ---------------------------------------------------------------------------
// Comparing a hand-written sequence with the one a run produced.

// Passes when both hold the same items in the same order; otherwise names the first
// item that differs, or the first one extra or missing. `describe` shows an item;
// `item` and `items` name one and several of them in the message.
template <typename T, typename Describer>
::testing::AssertionResult SameSequence(const std::vector<T> &expected, const std::vector<T> &actual,
                                        Describer describe, const char *item, const char *items) {
  const size_t n = std::min(expected.size(), actual.size());
  for (size_t i = 0; i < n; ++i) {
    if (!(expected[i] == actual[i])) {
      return ::testing::AssertionFailure() << item << " " << i << ": expected " << describe(expected[i]) << ", got "
                                           << describe(actual[i]);
    }
  }
  if (expected.size() != actual.size()) {
    auto failure = ::testing::AssertionFailure();
    failure << "expected " << expected.size() << " " << items << ", got " << actual.size();
    if (actual.size() > n) {
      failure << "; first extra: " << describe(actual[n]);
    } else {
      failure << "; first missing: " << describe(expected[n]);
    }
    return failure;
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Port accesses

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
  return SameSequence(expected, actual, [](const Io &io) { return Describe(io); }, "access", "accesses");
}

// ---------------------------------------------------------------------------
// Memory-mapped accesses

struct Mmio {
  bool write;
  uint64_t addr;
  uint8_t width;
  uint32_t value;
  bool operator==(const Mmio &) const = default;
};

// The memory-mapped accesses of a trace, merged read runs expanded.
inline std::vector<Mmio> MmioAccesses(const board::Trace &trace) {
  std::vector<Mmio> out;
  for (const board::TraceRecord &r : trace.records()) {
    if (r.type == board::TraceRecord::Type::Access && r.bus == board::Bus::Mmio) {
      for (uint64_t i = 0; i < r.count; ++i) {
        out.push_back({r.write, r.addr, r.width, r.value});
      }
    }
  }
  return out;
}

inline std::string Describe(const std::vector<Mmio> &accesses) {
  std::ostringstream out;
  for (const Mmio &a : accesses) {
    out << "\n  " << (a.write ? "w" : "r") << unsigned{a.width} << " " << board::Hex(a.addr) << " "
        << board::Hex(a.value);
  }
  return out.str();
}

// ---------------------------------------------------------------------------
// Service calls

// The texts of a trace's service records, in order.
inline std::vector<std::string> ServiceRecords(const board::Trace &trace) {
  std::vector<std::string> texts;
  for (const board::TraceRecord &r : trace.records()) {
    if (r.type == board::TraceRecord::Type::Service) {
      texts.push_back(r.text);
    }
  }
  return texts;
}

// How a protocol look-up shows in the trace: "LocateProtocol <GUID> -> <status>".
inline constexpr const char *kEcAccessGuid = "4058B109-BA63-4F6A-846C-64A7DCC44FD9";
inline constexpr const char *kSensorReadingGuid = "78039142-4378-48EF-BB5D-F63BF2C5DEB5";
inline constexpr const char *kBoardEventGuid = "451175CF-377B-4BBC-B0C3-F592C4920871";

// ---------------------------------------------------------------------------
// The hardware monitor's view

// One step as the hardware monitor and the platform see it: a read or write of a
// register of a bank (the bank selections themselves left out), or a service call
// in its place among them.
struct Op {
  enum Kind : uint8_t { HwmRead, HwmWrite, Service };
  Kind kind = Service;
  uint8_t bank = 0;
  uint8_t reg = 0;
  uint8_t value = 0;
  std::string text;
  bool operator==(const Op &) const = default;
};

inline std::string Describe(const Op &op) {
  if (op.kind == Op::Service) {
    return op.text;
  }
  std::ostringstream out;
  out << (op.kind == Op::HwmRead ? "hwm read " : "hwm write ") << board::Hex(op.bank) << ":" << board::Hex(op.reg)
      << " = " << board::Hex(op.value);
  return out.str();
}

// The trace through the hardware monitor's eyes: the index port names the register,
// register 0x4E selects the bank, the data port carries the value. Super I/O and
// memory-mapped accesses are left out; service records stay in their places.
inline std::vector<Op> HwmView(const board::Trace &trace) {
  std::vector<Op> ops;
  uint8_t index = 0;
  uint8_t bank = 0;
  for (const board::TraceRecord &r : trace.records()) {
    if (r.type == board::TraceRecord::Type::Service) {
      ops.push_back({Op::Service, 0, 0, 0, r.text});
      continue;
    }
    if (r.bus != board::Bus::Io) {
      continue;
    }
    if (r.addr == 0x295) {
      if (r.write) {
        index = static_cast<uint8_t>(r.value);
      }
      continue;
    }
    if (r.addr != 0x296) {
      continue;
    }
    if (index == 0x4E) {
      if (r.write) {
        bank = r.value & 0x0F;
      }
      continue;
    }
    for (uint64_t i = 0; i < r.count; ++i) {
      ops.push_back({r.write ? Op::HwmWrite : Op::HwmRead, bank, index, static_cast<uint8_t>(r.value), ""});
    }
  }
  return ops;
}

// Hand-written expectations in the same terms.
class Ops {
 public:
  explicit Ops(uint8_t bank = 0) : bank_(bank) {}
  Ops &r(uint8_t reg, uint8_t value) { return add({Op::HwmRead, bank_, reg, value, ""}); }
  Ops &w(uint8_t reg, uint8_t value) { return add({Op::HwmWrite, bank_, reg, value, ""}); }
  // A read-modify-write of a register: its old value read, its new value written.
  Ops &rw(uint8_t reg, uint8_t before, uint8_t after) { return r(reg, before).w(reg, after); }
  Ops &service(std::string text) { return add({Op::Service, 0, 0, 0, std::move(text)}); }
  Ops &stall10ms() { return service("Stall 10000"); }
  Ops &locate(const char *guid, const char *status = "EFI_SUCCESS") {
    return service(std::string("LocateProtocol ") + guid + " -> " + status);
  }
  Ops &ecWrite(uint8_t reg, uint8_t value, const char *status = "EFI_SUCCESS") {
    return service("EcWrite 4 " + Hex2(reg) + " " + Hex2(value) + " -> " + status);
  }
  Ops &ecRead(uint8_t reg, uint8_t value) {
    return service("EcRead 4 " + Hex2(reg) + " " + Hex2(value) + " -> EFI_SUCCESS");
  }
  Ops &readTemperature(uint16_t id, int32_t reading) {
    return service("ReadTemperature " + std::to_string(id) + " -> " + std::to_string(reading));
  }
  Ops &reportEvent(uint16_t code) { return service("ReportEvent " + std::to_string(code)); }

  std::vector<Op> list;

 private:
  static std::string Hex2(uint8_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v);
    return text;
  }
  Ops &add(Op op) {
    list.push_back(std::move(op));
    return *this;
  }
  uint8_t bank_;
};

inline ::testing::AssertionResult SameOps(const Ops &expected, const std::vector<Op> &actual) {
  return SameSequence(expected.list, actual, [](const Op &op) { return Describe(op); }, "step", "steps");
}

// ---------------------------------------------------------------------------
// EC accesses through the EC access protocol

// An access as the producer's log shows it: "Write(4, 0xFF, 0x00)",
// "Read(4, 0xD6) = 0x41", with " -> <status>" when it failed.
inline std::string Describe(const uefi::EcAccessProducer::Call &call) {
  char text[64];
  if (call.write) {
    std::snprintf(text, sizeof text, "Write(%u, 0x%02X, 0x%02X)", call.device, call.reg, call.value);
  } else {
    std::snprintf(text, sizeof text, "Read(%u, 0x%02X) = 0x%02X", call.device, call.reg, call.value);
  }
  std::string shown = text;
  if (call.status != EFI_SUCCESS) {
    shown += " -> " + uefi::StatusName(call.status);
  }
  return shown;
}

// An expected access of the fan registers (device 4).
struct EcCall {
  bool write;
  uint8_t reg;
  uint8_t value;
  EFI_STATUS status = EFI_SUCCESS;
};

inline ::testing::AssertionResult SameEcCalls(const std::vector<EcCall> &expected,
                                              const std::vector<uefi::EcAccessProducer::Call> &actual) {
  std::vector<std::string> e;
  for (const EcCall &c : expected) {
    e.push_back(Describe(uefi::EcAccessProducer::Call{c.write, 4, c.reg, c.value, c.status}));
  }
  std::vector<std::string> a;
  for (const uefi::EcAccessProducer::Call &c : actual) {
    a.push_back(Describe(c));
  }
  return SameSequence(e, a, [](const std::string &text) { return text; }, "EC access", "EC accesses");
}

}  // namespace testing_support
