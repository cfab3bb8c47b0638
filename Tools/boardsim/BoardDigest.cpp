/*
 * Turns each port and MMIO access into running step totals, so a report can be built without
 * keeping the trace. access() first feeds the access to the EC host decoder, then gives it an
 * Area. The access then joins the last segment, opens a new one, or waits as pending for the step
 * after it. When the phase callback returns a new value, pending accesses are closed into the
 * previous phase before the access is counted. Later, steps() and count() select segments whose
 * [firstSeq, endSeq) lies inside a range, and detail() rebuilds EC text from the decoder's view.
 * finish() must run at the end so that pending accesses are counted.
 */
#include "BoardDigest.h"

#include <iterator>

#include <fmt/format.h>

namespace boardsim {

namespace {

using Area = UpdateStep::Area;

// How an access that is no step's own joins its neighbours.
enum class Joins { Nothing, Previous, Next };

constexpr size_t kValuesKept = 8;  // read or written values a step keeps for its detail

// Example: 3 parts with a total of 10 give "a, b, c and 7 more". When the total does not exceed
// parts.size(), no suffix is added.
std::string JoinedTexts(const std::vector<std::string> &parts, size_t total) {
  std::string text;
  for (const std::string &part : parts) {
    text += (text.empty() ? "" : ", ") + part;
  }
  if (total > parts.size()) {
    text += fmt::format(" and {} more", total - parts.size());
  }
  return text;
}

}  // namespace

// The areas' names in the report and keys in the JSON document, in Area order.
struct AreaText {
  const char *name;
  const char *key;
};
constexpr AreaText kAreaTexts[] = {
    {"EC host ports", "ecHost"}, {"EC memory", "ecMemory"},
    {"SPI flash", "spiFlash"},   {"power button", "powerButton"},
    {"PCH", "pch"},              {"POST code", "postCode"},
    {"reset", "reset"},          {"Super I/O", "superIo"},
    {"hardware monitor", "hardwareMonitor"}, {"other ports", "other"},
};
// The assert checks only the row count against Area::Other; it cannot check that the rows are in
// Area order.
static_assert(std::size(kAreaTexts) == static_cast<size_t>(Area::Other) + 1);

const char *AreaName(Area area) { return kAreaTexts[static_cast<size_t>(area)].name; }
const char *AreaKey(Area area) { return kAreaTexts[static_cast<size_t>(area)].key; }

// endSeq is one past the last access, which keeps a step's range half-open. std::max keeps endSeq
// from moving backwards.
void BoardDigest::join(Segment &segment, uint64_t seq, board::Bus bus, uint64_t count) {
  (bus == board::Bus::Io ? segment.step.ioAccesses : segment.step.mmioAccesses) += count;
  segment.step.endSeq = std::max(segment.step.endSeq, seq + 1);
}

// Pending accesses join the last segment if it belongs to lastPhase_; otherwise they form a new
// Other segment starting at pendingFirst_. Either way, the segment's end becomes `end`.
void BoardDigest::closePhase(uint64_t end) {
  // Accesses still waiting for a step are the phase's own.
  if (pendingIo_ + pendingMmio_ == 0) {
    return;
  }
  if (segments_.empty() || segments_.back().phase != lastPhase_) {
    segments_.push_back({{Area::Other, pendingFirst_, pendingFirst_}, lastPhase_});
  }
  segments_.back().step.ioAccesses += pendingIo_;
  segments_.back().step.mmioAccesses += pendingMmio_;
  segments_.back().step.endSeq = end;
  pendingIo_ = pendingMmio_ = 0;
}

void BoardDigest::access(uint64_t seq, board::Bus bus, bool write, uint64_t addr, uint8_t width, uint32_t value) {
  // The decoder sees every access, including those later held as pending, so its EC view covers
  // the whole range.
  const EcHostDecoder::Kind kind = decoder_.access(seq, bus, write, addr, width, value);
  const uint64_t phase = phase_();
  if (phase != lastPhase_) {
    // Closing before lastPhase_ is updated makes pending accesses count in the old phase, which
    // ends at this seq.
    closePhase(seq);
    lastPhase_ = phase;
  }

  Area area = Area::Other;
  Joins joins = Joins::Nothing;
  // Every MMIO access is Pch. I/O accesses are classified by the decoder's kind first, and only
  // then by fixed port. A window latch waits for the next step, the delay port joins the previous
  // one, and unmatched ports are Other.
  if (bus == board::Bus::Mmio) {
    area = Area::Pch;
  } else if (kind == EcHostDecoder::Kind::HostPort) {
    area = Area::EcHost;
  } else if (kind == EcHostDecoder::Kind::Latch) {
    area = Area::EcMemory;
    joins = Joins::Next;
  } else if (kind == EcHostDecoder::Kind::Memory) {
    area = Area::EcMemory;
  } else if (kind == EcHostDecoder::Kind::SpiMaster) {
    area = Area::SpiFlash;
  } else {
    switch (static_cast<uint16_t>(addr)) {
      case board::DelayPort::kPort:
        joins = Joins::Previous;
        break;
      case board::PostCodePort::kPort:
        area = Area::PostCode;
        break;
      case board::ResetControl::kPort:
        area = Area::Reset;
        break;
      case board::Pm1EnableRegister::kPort:
      case board::Pm1EnableRegister::kPort + 1:
        area = Area::PowerButton;
        break;
      case board::SuperIo::kIndexPort:
      case board::SuperIo::kDataPort:
        area = Area::SuperIo;
        break;
      case board::HardwareMonitor::kIndexPort:
      case board::HardwareMonitor::kDataPort:
        area = Area::HardwareMonitor;
        break;
      default:
        break;
    }
  }

  const bool inPhase = !segments_.empty() && segments_.back().phase == phase;
  const bool afterMarker =
      inPhase && (segments_.back().step.area == Area::PostCode || segments_.back().step.area == Area::Reset);
  const bool waiting = pendingIo_ + pendingMmio_ != 0;
  // A delay joins the previous step only within this phase, never a POST or reset marker, and
  // never past accesses that are still waiting. Otherwise it waits as pending.
  if (joins == Joins::Previous && inPhase && !afterMarker && !waiting) {
    join(segments_.back(), seq, bus, 1);
    return;
  }
  if (joins != Joins::Nothing) {
    // A delay that opens a phase, follows a marker or comes among accesses waiting
    // for their step serves what comes next.
    if (!waiting) {
      pendingFirst_ = seq;
    }
    (bus == board::Bus::Io ? pendingIo_ : pendingMmio_)++;
    return;
  }
  const bool marker = area == Area::PostCode || area == Area::Reset;
  // Every POST or reset access opens its own step, and so does the access after one. Example: a
  // latch at seq 10 and EC memory at 11 give one EcMemory step with firstSeq 10, endSeq 12 and 2
  // I/O accesses.
  if (!inPhase || segments_.back().step.area != area || marker || afterMarker) {
    const uint64_t first = waiting ? pendingFirst_ : seq;
    segments_.push_back({{area, first, first}, phase});
  }
  Segment &segment = segments_.back();
  segment.step.ioAccesses += pendingIo_;
  segment.step.mmioAccesses += pendingMmio_;
  pendingIo_ = pendingMmio_ = 0;
  join(segment, seq, bus, 1);

  switch (area) {
    case Area::SpiFlash:
      // decoder_.address() is the EC address the window points at. A chip select counts only when
      // the chip select bits are set and kEcOwnsPart is clear.
      if (write && decoder_.address() == board::EcSpiMaster::kTransmit) {
        ++segment.bytesShifted;
      } else if (write && decoder_.address() == board::EcSpiMaster::kControl &&
                 (value & (board::EcSpiMaster::kChipSelectBits | board::EcSpiMaster::kEcOwnsPart)) ==
                     board::EcSpiMaster::kChipSelectBits) {
        ++segment.chipSelects;
      }
      break;
    case Area::PowerButton:
      if (addr == board::Pm1EnableRegister::kPort) {
        ++segment.valuesSeen;
        // Only kValuesKept texts are stored, but valuesSeen counts every access, so JoinedTexts
        // can add "and N more".
        if (segment.values.size() < kValuesKept) {
          std::string text = fmt::format("{} 0x{:04X}", write ? "write" : "read", value);
          if (write) {
            text += (value & board::Pm1EnableRegister::kPowerButtonEnable) != 0 ? " (button on)" : " (button off)";
          }
          segment.values.push_back(text);
        }
      }
      break;
    case Area::PostCode:
    case Area::Reset:
      if (write) {
        ++segment.valuesSeen;
        // A marker always opens a new segment, so a POST or reset segment holds at most one value.
        // width / 4 hex digits: a width of 8 prints two.
        segment.values.push_back(fmt::format("0x{:0{}X}", value, width / 4));
      }
      break;
    default:
      break;
  }
}

// EC steps are described by asking the decoder's view for [firstSeq, endSeq), since their segments
// store no EC data. Only the first kValuesKept exchanges or memory accesses are written out, but
// the total counts all of them.
std::string BoardDigest::detail(const Segment &segment) const {
  const UpdateStep &step = segment.step;
  std::vector<std::string> parts;
  switch (step.area) {
    case Area::EcHost: {
      const EcHostView view = ecHost(step.firstSeq, step.endSeq);
      for (const EcHostView::Exchange &exchange : view.exchanges) {
        std::string text = fmt::format("0x{:02X}", exchange.command);
        for (uint8_t byte : exchange.written) {
          text += fmt::format(" 0x{:02X}", byte);
        }
        if (exchange.read.size() == 1) {
          text += fmt::format(" -> 0x{:02X}", exchange.read[0]);
        } else if (!exchange.read.empty()) {
          text += fmt::format(" -> {} bytes", exchange.read.size());
        }
        if (parts.size() < kValuesKept) {
          parts.push_back(text);
        }
      }
      // An EcHost step whose view holds no exchanges is reported as "status reads only".
      return parts.empty() ? std::string("status reads only") : JoinedTexts(parts, view.exchanges.size());
    }
    case Area::EcMemory: {
      const EcHostView view = ecHost(step.firstSeq, step.endSeq);
      for (const EcHostView::MemoryAccess &access : view.memory) {
        if (parts.size() < kValuesKept) {
          parts.push_back(fmt::format("{} 0x{:04X} {} 0x{:02X}", access.write ? "write" : "read", access.address,
                                      access.write ? "<-" : "=", access.value));
        }
      }
      return JoinedTexts(parts, view.memory.size());
    }
    case Area::SpiFlash:
      return fmt::format("{} chip selects, {} bytes shifted", segment.chipSelects, segment.bytesShifted);
    case Area::PowerButton:
    case Area::PostCode:
    case Area::Reset:
      return JoinedTexts(segment.values, segment.valuesSeen);
    case Area::Pch:
      return "PCH registers";
    case Area::SuperIo:
    case Area::HardwareMonitor:
    case Area::Other:
      return "";
  }
  return "";
}

std::vector<UpdateStep> BoardDigest::steps(uint64_t first, uint64_t end) const {
  std::vector<UpdateStep> steps;
  for (const Segment &segment : segments_) {
    // Only segments lying entirely inside [first, end) and holding at least one access are
    // returned. Details are built here, not as accesses arrive.
    if (segment.step.firstSeq >= first && segment.step.endSeq <= end && segment.step.accesses() != 0) {
      steps.push_back(segment.step);
      steps.back().detail = detail(segment);
    }
  }
  return steps;
}

AccessCount BoardDigest::count(uint64_t first, uint64_t end) const {
  AccessCount count;
  for (const Segment &segment : segments_) {
    // Uses the same containment test as steps(), so counts cover exactly the same segments.
    if (segment.step.firstSeq >= first && segment.step.endSeq <= end) {
      count.io += segment.step.ioAccesses;
      count.mmio += segment.step.mmioAccesses;
    }
  }
  return count;
}

}  // namespace boardsim
