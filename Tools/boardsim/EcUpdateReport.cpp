/*
 * Turns bus accesses into the EC host view. EcHostDecoder::access classifies each byte-wide I/O
 * access and appends command exchanges and window memory accesses to its view as they arrive.
 * ViewEcHost feeds it the trace's access records in order, splitting merged runs into one call per
 * sequence number. The decoder keeps state between calls: later data-port bytes join the last
 * exchange, and each window's two latch bytes stay set until rewritten, so accesses must arrive in
 * sequence order. The text helpers render byte strings for the report.
 */
#include "EcUpdateReport.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace boardsim {

namespace {

// Index 0 is channel 4 and index 1 is channel 1, matching latches_ and the channel number that
// access() stores. Each window uses three consecutive ports: the base takes the high latch byte,
// base + 1 the low byte, and base + 2 is the data port.
constexpr std::array<uint16_t, 2> kWindowBases = {board::Ec::kWindowChannel4, board::Ec::kWindowChannel1};

}  // namespace

const EcHostView::Exchange *EcHostView::find(uint8_t command) const {
  const auto it = std::find_if(exchanges.begin(), exchanges.end(),
                               [&](const Exchange &exchange) { return exchange.command == command; });
  return it != exchanges.end() ? &*it : nullptr;
}

// Filtering by seq keeps each list in its original order. If first is not below end, the result is
// an empty view.
EcHostView EcHostView::between(uint64_t first, uint64_t end) const {
  EcHostView part;
  auto inside = [&](uint64_t seq) { return seq >= first && seq < end; };
  std::copy_if(exchanges.begin(), exchanges.end(), std::back_inserter(part.exchanges),
               [&](const Exchange &e) { return inside(e.seq); });
  std::copy_if(memory.begin(), memory.end(), std::back_inserter(part.memory),
               [&](const MemoryAccess &m) { return inside(m.seq); });
  std::copy_if(memoryReads.begin(), memoryReads.end(), std::back_inserter(part.memoryReads),
               [&](const MemoryAccess &m) { return inside(m.seq); });
  return part;
}

EcHostDecoder::Kind EcHostDecoder::access(uint64_t seq, board::Bus bus, bool write, uint64_t addr, uint8_t width,
                                          uint32_t value) {
  // Only 8-bit I/O accesses are decoded. MMIO or wider accesses return None and leave the latches,
  // address_ and the view untouched.
  if (bus != board::Bus::Io || width != 8) {
    return Kind::None;
  }
  const auto byte = static_cast<uint8_t>(value);
  const auto port = static_cast<uint16_t>(addr);
  if (port == board::Ec::kCommandPort) {
    // Reads of the command port are classified as HostPort but recorded nowhere; only a write
    // opens a new exchange.
    if (write) {
      view_.exchanges.push_back({seq, byte, {}, {}});
    }
    return Kind::HostPort;
  }
  if (port == board::Ec::kDataPort) {
    // A data byte seen before any command byte has no exchange to join, so it is dropped but still
    // reported as HostPort.
    if (!view_.exchanges.empty()) {
      (write ? view_.exchanges.back().written : view_.exchanges.back().read).push_back(byte);
    }
    return Kind::HostPort;
  }
  for (unsigned w = 0; w < kWindowBases.size(); ++w) {
    if (port == kWindowBases[w] || port == kWindowBases[w] + 1) {
      if (write) {
        (port == kWindowBases[w] ? latches_[w].high : latches_[w].low) = byte;
      }
      return Kind::Latch;
    }
    if (port == kWindowBases[w] + 2) {
      // The address comes from the latches as they stand at this data-port access, for reads and
      // writes alike. Latch reads never change the latches.
      address_ = latches_[w].address();
      // SPI master accesses set address_ so the caller can tell which register was hit, but they
      // are kept out of the view.
      if (address_ >= board::Ec::kSpiMasterFirst && address_ < board::Ec::kSpiMasterFirst + board::Ec::kSpiMasterCount) {
        return Kind::SpiMaster;
      }
      const EcHostView::MemoryAccess access{seq, w == 0 ? 4u : 1u, address_, byte, write};
      view_.memory.push_back(access);
      if (!write) {
        view_.memoryReads.push_back(access);
      }
      return Kind::Memory;
    }
  }
  return Kind::None;
}

EcHostView ViewEcHost(const board::Trace &trace, uint64_t first, uint64_t end) {
  EcHostDecoder decoder;
  for (const board::TraceRecord &record : trace.records()) {
    if (record.type != board::TraceRecord::Type::Access) {
      continue;
    }
    // A merged run of reads counts for each of its reads inside the range.
    const uint64_t from = std::max(record.seq, first);
    // Example: a record at seq 100 with count 5 and range [102, 200) gives from 102 and to 105, so
    // seqs 102, 103 and 104 are decoded. A record wholly outside the range gives to <= from and
    // decodes nothing.
    const uint64_t to = std::min(record.seq + record.count, end);
    for (uint64_t seq = from; seq < to; ++seq) {
      decoder.access(seq, record.bus, record.write, record.addr, record.width, record.value);
    }
  }
  return decoder.view();
}

std::string QuotedText(const std::vector<uint8_t> &bytes) {
  std::string text = "\"";
  for (uint8_t byte : bytes) {
    text += byte >= 0x20 && byte <= 0x7E && byte != '"' && byte != '\\' ? std::string(1, static_cast<char>(byte))
                                                                         : fmt::format("\\x{:02X}", byte);
  }
  return text + "\"";
}

std::string HexBytes(const std::vector<uint8_t> &bytes) {
  std::string hex;
  for (uint8_t byte : bytes) {
    hex += fmt::format("{}{:02X}", hex.empty() ? "" : " ", byte);
  }
  return hex;
}

std::string ReplyText(const std::vector<uint8_t> &bytes) { return QuotedText(bytes) + " (" + HexBytes(bytes) + ")"; }

}  // namespace boardsim
