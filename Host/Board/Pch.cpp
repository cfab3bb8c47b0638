// The PCH: LPC/eSPI bridge identity, the P2SB bridge's sideband-message interface and
// the GPIO communities of the sideband register window. The communities are built
// from the chip's group layout, so every register the chip has is known by address
// and anything else in the window is a violation.
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "Board/Board.h"

namespace board {

namespace {

// N fills the columns of registers a group does not have; buildRegisters skips those columns, so
// nothing is mapped there and any access to them is a violation.
constexpr uint16_t N = Pch::kNoRegister;

// The chip's GPIO groups, in the order of their group index. Per row: port, PAD_OWN,
// HOSTSW_OWN, GPI_IS, GPI_IE, GPE_STS, GPE_EN, SMI_STS, SMI_EN, NMI_STS, NMI_EN,
// PADCFGLOCK, PADCFGLOCKTX, PAD_CFG_DW0 of pad 0, pads.
constexpr Pch::GroupLayout kGroupsH[] = {
    {0x6E, 0x020, 0x0C0, 0x100, 0x120, 0x140, 0x160, N, N, N, N, 0x080, 0x084, 0x600, 25},
    {0x6E, 0x030, 0x0C4, 0x104, 0x124, 0x144, 0x164, 0x184, 0x1A4, 0x1C4, 0x1E4, 0x088, 0x08C, 0x790, 26},
    {0x6D, 0x020, 0x0C0, 0x100, 0x120, 0x140, 0x160, 0x180, 0x1A0, 0x1C0, 0x1E0, 0x080, 0x084, 0x600, 24},
    {0x6D, 0x02C, 0x0C4, 0x104, 0x124, 0x144, 0x164, 0x184, 0x1A4, 0x1C4, 0x1E4, 0x088, 0x08C, 0x780, 24},
    {0x6B, 0x038, 0x0C8, 0x108, 0x128, 0x148, 0x168, 0x188, 0x1A8, 0x1C8, 0x1E8, 0x090, 0x094, 0x900, 13},
    {0x6B, 0x040, 0x0CC, 0x10C, 0x12C, 0x14C, 0x16C, N, N, N, N, 0x098, 0x09C, 0x9D0, 24},
    {0x6D, 0x038, 0x0C8, 0x108, 0x128, 0x148, 0x168, 0x188, 0x1A8, N, N, 0x090, 0x094, 0x900, 8},
    {0x6B, 0x02C, 0x0C4, 0x104, 0x124, 0x144, 0x164, N, N, N, N, 0x088, 0x08C, 0x780, 24},
    {0x6A, 0x030, 0x0C8, 0x108, 0x128, 0x148, 0x168, 0x188, 0x1A8, 0x1C8, 0x1E8, 0x090, 0x094, 0x740, 18},
    {0x6A, 0x03C, 0x0CC, 0x10C, 0x12C, 0x14C, 0x16C, N, N, N, N, 0x098, 0x09C, 0x860, 12},
    {0x6B, 0x020, 0x0C0, 0x100, 0x120, 0x140, 0x160, N, N, N, N, 0x080, 0x084, 0x600, 24},
    {0x6C, 0x020, 0x0B0, 0x100, 0x120, 0x140, 0x160, N, N, N, N, 0x080, 0x084, 0x600, 16},
    {0x6D, 0x040, 0x0D0, 0x110, 0x130, 0x150, 0x170, N, N, N, N, 0x0A0, 0x0A4, 0xA00, 40},
    {0x6B, 0x04C, 0x0D0, N, N, N, N, N, N, N, N, 0x0A0, 0x0A4, 0xB50, 9},
    {0x6D, 0x03C, 0x0CC, N, N, N, N, N, N, N, N, 0x098, 0x09C, 0x980, 8},
    {0x6A, 0x020, 0x0C0, N, N, N, N, N, N, N, N, 0x080, 0x084, 0x600, 11},
    {0x6A, 0x028, 0x0C4, N, N, N, N, N, N, N, N, 0x088, 0x08C, 0x6B0, 9},
};

// The PCH-LP layout, in the same column order as the H table. A group's index in the table is the
// row byte of its pad ids (bits 16–23, see padReg); for example, pad 5 of row 2 has its
// PAD_CFG_DW0 on port 0x6A at 0x600 + 5 * 16 = 0x650.
constexpr Pch::GroupLayout kGroupsLp[] = {
    {0x6E, 0x020, 0x0B0, 0x100, 0x120, 0x140, 0x160, N, N, N, N, 0x080, 0x084, 0x600, 25},
    {0x6E, 0x030, 0x0B4, 0x104, 0x124, 0x144, 0x164, 0x184, 0x1A4, 0x1C4, 0x1E4, 0x088, 0x08C, 0x790, 26},
    {0x6A, 0x020, 0x0B0, 0x100, 0x120, 0x140, 0x160, 0x180, 0x1A0, 0x1C0, 0x1E0, 0x080, 0x084, 0x600, 24},
    {0x6D, 0x020, 0x0B0, 0x100, 0x120, 0x140, 0x160, 0x180, 0x1A0, 0x1C0, 0x1E0, 0x080, 0x084, 0x600, 24},
    {0x6A, 0x02C, 0x0B4, 0x104, 0x124, 0x144, 0x164, 0x184, 0x1A4, 0x1C4, 0x1E4, 0x088, 0x08C, 0x780, 24},
    {0x6D, 0x030, 0x0B4, 0x104, 0x124, 0x144, 0x164, N, N, N, N, 0x088, 0x08C, 0x790, 24},
    {0x6E, 0x040, 0x0B8, 0x108, 0x128, 0x148, 0x168, N, N, N, N, 0x090, 0x094, 0x930, 8},
    {0x6D, 0x03C, 0x0B8, 0x108, 0x128, 0x148, 0x168, N, N, N, N, 0x090, 0x094, 0x910, 24},
    {0x6C, 0x020, 0x0B0, 0x100, 0x120, 0x140, 0x160, N, N, N, N, 0x080, 0x084, 0x600, 16},
    {0x6D, 0x048, 0x0BC, 0x10C, 0x12C, 0x14C, 0x16C, N, N, N, N, 0x098, 0x09C, 0xA90, 40},
    {0x6E, 0x044, 0x0BC, 0x10C, 0x12C, 0x14C, 0x16C, N, N, N, N, 0x098, 0x09C, 0x9B0, 9},
    {0x6B, 0x020, 0x0B0, 0x100, 0x120, 0x140, 0x160, N, N, N, N, 0x080, 0x084, 0x600, 8},
    {0x6B, 0x024, 0x0B4, N, N, N, N, N, N, N, N, 0x088, 0x08C, 0x680, 11},
    {0x6A, 0x038, 0x0B8, N, N, N, N, N, N, N, N, 0x090, 0x094, 0x900, 9},
    {0x6A, 0x040, 0x0BC, 0x10C, 0x12C, 0x14C, 0x16C, N, N, N, N, 0x098, 0x09C, 0x990, 6},
};

// PCI configuration headers: vendor and device id, class code, header type.
struct ConfigHeader {
  // HeaderByte serves each field at its PCI offsets, with multi-byte fields little endian (vendor
  // low byte at 0x00, high byte at 0x01).
  uint16_t vendorId;
  uint16_t deviceId;
  uint8_t subclass;
  uint8_t baseClass;
  uint8_t headerType;
};
// p2sbRead picks one of these by series_. The LPC bridge's id comes from lpcDeviceId_, which
// setSeries sets.
constexpr uint16_t kP2sbDeviceIdH = 0xA320;
constexpr uint16_t kP2sbDeviceIdLp = 0x9D20;

// Every offset not listed here reads 0, so all of configuration space outside these seven bytes
// reads as zeros.
uint8_t HeaderByte(const ConfigHeader &h, uint16_t offset) {
  switch (offset) {
    case 0x00: return static_cast<uint8_t>(h.vendorId);
    case 0x01: return static_cast<uint8_t>(h.vendorId >> 8);
    case 0x02: return static_cast<uint8_t>(h.deviceId);
    case 0x03: return static_cast<uint8_t>(h.deviceId >> 8);
    case 0x0A: return h.subclass;
    case 0x0B: return h.baseClass;
    case 0x0E: return h.headerType;
    default: return 0;
  }
}

// Gathers width/8 bytes starting at offset, with byte i shifted by 8*i. For example, a 16-bit read
// at 0x02 of device 0xA320 gives 0x20 | 0xA3 << 8 = 0xA320. Callers check alignment before
// calling.
uint32_t HeaderRead(const ConfigHeader &h, uint16_t offset, uint8_t width) {
  uint32_t value = 0;
  for (unsigned i = 0; i < width / 8u; i++) {
    value |= static_cast<uint32_t>(HeaderByte(h, static_cast<uint16_t>(offset + i))) << (8 * i);
  }
  return value;
}

// The P2SB message registers and their widths.
struct SbiRegister {
  uint16_t offset;
  uint8_t width;
};
// The only P2SB offsets p2sbWrite accepts, each at exactly this width. Status and routing are 16
// bits wide, the rest 32.
constexpr SbiRegister kSbiRegisters[] = {
    {Pch::kSbiAddress, 32}, {Pch::kSbiData, 32}, {Pch::kSbiStatus, 16},
    {Pch::kSbiRouting, 16}, {Pch::kSbiExtAddress, 32},
};
// A half-open range, 0xD0 to 0xDF, that p2sbRead treats as the message block: reads there return
// register values rather than header bytes.
constexpr uint16_t kSbiFirst = 0xD0;
constexpr uint16_t kSbiEnd = 0xE0;

// Puts the sideband port in bits 16–23 above a 16-bit offset. The result is both the regs_ key and
// the window offset that findReg takes, so port 0x6E offset 0x790 is window offset 0x6E0790. A
// larger offset would spill into the port bits, which is why startMessage rejects offsets above
// 0xFFFF.
constexpr uint32_t Key(uint8_t port, uint32_t offset) { return (uint32_t{port} << 16) | offset; }

// Host writes cannot change this bit (sidebandWrite keeps it). Only setPadInput and reset set it,
// from inputs_.
constexpr uint32_t kRxStateBit = 1u << 1;  // DW0: the pad's input level
// PADCFGLOCKTX freezes only this bit of DW0; PADCFGLOCK freezes every other bit (see frozenBits).
constexpr uint32_t kTxStateBit = 1u << 0;  // DW0: the output state, under PADCFGLOCKTX

}  // namespace

// H gets kGroupsH; every other series gets kGroupsLp.
std::span<const Pch::GroupLayout> Pch::groupLayout(Series series) {
  if (series == Series::H) {
    return kGroupsH;
  }
  return kGroupsLp;
}

// Fills the map for series_'s initial value, so the window has its registers before the first
// access.
Pch::Pch() { buildRegisters(); }

// Stamps the entry with the clock's current sequence number when a clock is attached, and with 0
// when none is.
void Pch::violation(std::string what) {
  violations_.push_back({clock_ != nullptr ? clock_->currentSeq() : 0, "PCH: " + std::move(what)});
}

// Every register of the layout in force, at its power-on value (zero).
void Pch::buildRegisters() {
  // Clears the map first, so a rebuild from setSeries starts from nothing.
  regs_.clear();
  // Each register records its group row and its pad or dword index, so lockOfPad, padOwner and
  // frozenBits can find the related registers again. A duplicate key means two layout entries
  // collide, which throws instead of letting one register silently alias the other.
  const auto add = [this](uint8_t port, uint32_t offset, RegKind kind, uint8_t row, uint16_t index) {
    if (!regs_.emplace(Key(port, offset), Register{kind, row, index, 0}).second) {
      throw std::logic_error("PCH group layout: two registers at port " + Hex(port) + " offset " + Hex(offset));
    }
  };
  const auto layout = groupLayout(series_);
  for (size_t row = 0; row < layout.size(); row++) {
    const GroupLayout &g = layout[row];
    const auto r = static_cast<uint8_t>(row);
    // Three dwords per pad, 16 bytes apart: DW0, DW1 and DW2 at +0, +4 and +8. The fourth dword at
    // +12 is left unmapped. For example, base 0x600, pad 2 gives 0x620, 0x624 and 0x628.
    for (uint16_t pad = 0; pad < g.padCount; pad++) {
      add(g.port, g.padCfgBase + pad * 16u + 0, RegKind::PadCfg0, r, pad);
      add(g.port, g.padCfgBase + pad * 16u + 4, RegKind::PadCfg1, r, pad);
      add(g.port, g.padCfgBase + pad * 16u + 8, RegKind::PadCfg2, r, pad);
    }
    // PAD_OWN packs eight pads per dword, four bits each, so a 25-pad group gets (25 + 7) / 8 = 4
    // dwords.
    for (uint16_t d = 0; d < (g.padCount + 7u) / 8u; d++) {
      add(g.port, g.padOwn + d * 4u, RegKind::PadOwn, r, d);
    }
    // Bitmap registers, one bit per pad. Kinds whose column holds N are skipped below.
    const std::pair<uint16_t, RegKind> perPad[] = {
        {g.hostSwOwn, RegKind::HostSwOwn}, {g.gpiIs, RegKind::GpiIs},   {g.gpiIe, RegKind::GpiIe},
        {g.gpeSts, RegKind::GpeSts},       {g.gpeEn, RegKind::GpeEn},   {g.smiSts, RegKind::SmiSts},
        {g.smiEn, RegKind::SmiEn},         {g.nmiSts, RegKind::NmiSts}, {g.nmiEn, RegKind::NmiEn},
    };
    // 32 pads per dword: 25 pads give one dword and 40 give two. Lock dwords step by 8 because
    // each PADCFGLOCK dword is paired with a PADCFGLOCKTX dword 4 bytes above it, e.g. 0x080/0x084
    // and then 0x088/0x08C.
    for (uint16_t d = 0; d < (g.padCount + 31u) / 32u; d++) {
      for (const auto &[offset, kind] : perPad) {
        if (offset != kNoRegister) {
          add(g.port, offset + d * 4u, kind, r, d);
        }
      }
      add(g.port, g.padCfgLock + d * 8u, RegKind::CfgLock, r, d);
      add(g.port, g.padCfgLockTx + d * 8u, RegKind::TxLock, r, d);
    }
  }
}

// Zeroes every register, then puts back the RX bit of each pad in inputs_, so input levels survive
// a reset.
void Pch::reset() {
  for (auto &[key, r] : regs_) {
    r.value = 0;
  }
  for (const auto &[pad, high] : inputs_) {
    Register &dw0 = padReg(pad, 0);
    dw0.value = high ? (dw0.value | kRxStateBit) : (dw0.value & ~kRxStateBit);
  }
  // The bridge's wiring and injected faults stay; its registers and any message in
  // flight do not.
  const Bridge wiring = p2sb_;
  // A fresh Bridge drops the registers, any pending message and the busy count. The three fields
  // copied back are the wiring and the injected behaviour.
  p2sb_ = Bridge{};
  p2sb_.hidden = wiring.hidden;
  p2sb_.messageBusyPolls = wiring.messageBusyPolls;
  p2sb_.responseStatus = wiring.responseStatus;
  messagesCompleted_ = 0;
}

// Pad ids of the old series do not address the new layout, so the input levels are forgotten. The
// rebuilt map starts at zero. Bridge state is left as it is.
void Pch::setSeries(Series series) {
  series_ = series;
  lpcDeviceId_ = series == Series::H ? kLpcDeviceIdH : kLpcDeviceIdLp;
  inputs_.clear();
  buildRegisters();
}

// completeMessage writes a message's data only when the response is 0, and shifts the response
// left by one into the status word. Only messages that pass startMessage's checks carry this
// value.
void Pch::setResponseStatus(uint8_t status) {
  if (status > 3) {
    throw std::out_of_range("P2SB response status " + std::to_string(status) + " is not a 2-bit value");
  }
  p2sb_.responseStatus = status;
}

// ---------------------------------------------------------------------------
// Inspection

Pch::Register *Pch::findReg(uint32_t windowOffset) {
  // windowOffset is a Key(port, offset) value. The result is null when nothing is mapped there.
  auto it = regs_.find(windowOffset);
  return it == regs_.end() ? nullptr : &it->second;
}

const Pch::Register *Pch::findReg(uint32_t windowOffset) const {
  auto it = regs_.find(windowOffset);
  return it == regs_.end() ? nullptr : &it->second;
}

// Pad id: the chipset id of the series in the top byte, the group row in the next, the pad number
// in the low 16 bits. dword is 0 to 2. Every such pad had its three dwords built, so the final
// lookup is never null. For example, row 1 of H, pad 3, dword 1 is port 0x6E offset 0x790 + 48 + 4
// = 0x7C4.
const Pch::Register &Pch::padReg(uint32_t pad, unsigned dword) const {
  const auto layout = groupLayout(series_);
  const uint32_t row = (pad >> 16) & 0xFF;
  const uint32_t number = pad & 0xFFFF;
  if ((pad >> 24) != chipsetId(series_) || row >= layout.size() || number >= layout[row].padCount || dword > 2) {
    throw std::out_of_range("PCH: pad " + Hex(pad) + " dword " + std::to_string(dword) +
                            " is not in the group layout in force");
  }
  const GroupLayout &g = layout[row];
  return *findReg(Key(g.port, g.padCfgBase + number * 16 + dword * 4));
}

// Shares the const version's checks; the cast only restores the mutability this object already
// has.
Pch::Register &Pch::padReg(uint32_t pad, unsigned dword) {
  return const_cast<Register &>(std::as_const(*this).padReg(pad, dword));
}

uint32_t Pch::padCfg(uint32_t pad, unsigned dword) const { return padReg(pad, dword).value; }

// Test access: it bypasses locks and the read-only RX bit that sidebandWrite enforces.
void Pch::setPadCfg(uint32_t pad, unsigned dword, uint32_t value) { padReg(pad, dword).value = value; }

// padReg runs before inputs_ is touched, so an invalid pad throws without leaving a stale entry
// behind to be replayed by reset.
void Pch::setPadInput(uint32_t pad, bool high) {
  Register &dw0 = padReg(pad, 0);
  inputs_[pad] = high;
  dw0.value = high ? (dw0.value | kRxStateBit) : (dw0.value & ~kRxStateBit);
}

// PAD_OWN dword index/8, nibble (index % 8) * 4, of which the low two bits are returned. For
// example, pad 10 uses padOwn + 4, bits 8–9.
uint8_t Pch::padOwner(uint32_t pad) const {
  const Register &dw0 = padReg(pad, 0);
  const GroupLayout &g = groupLayout(series_)[dw0.row];
  const Register *own = findReg(Key(g.port, g.padOwn + (dw0.index / 8u) * 4u));
  return static_cast<uint8_t>((own->value >> ((dw0.index % 8u) * 4u)) & 0x3);
}

// Changes only the low two bits of the pad's nibble. This bypasses the violation that a host write
// to PAD_OWN raises.
void Pch::setPadOwner(uint32_t pad, uint8_t owner) {
  if (owner > 3) {
    throw std::out_of_range("PCH: pad owner " + std::to_string(owner) + " is not a 2-bit value");
  }
  const Register &dw0 = padReg(pad, 0);
  const GroupLayout &g = groupLayout(series_)[dw0.row];
  Register *own = findReg(Key(g.port, g.padOwn + (dw0.index / 8u) * 4u));
  const unsigned shift = (dw0.index % 8u) * 4u;
  own->value = (own->value & ~(0x3u << shift)) | (uint32_t{owner} << shift);
}

// The lower bound is checked first, so the subtraction cannot wrap. Only exact register addresses
// count.
bool Pch::hasReg(uint64_t addr) const {
  return addr >= kSidebandBase && addr - kSidebandBase < kSidebandSize &&
         findReg(static_cast<uint32_t>(addr - kSidebandBase)) != nullptr;
}

// Inspection: no violation and no lock rules. An address without a register throws.
uint32_t Pch::reg(uint64_t addr) const {
  if (!hasReg(addr)) {
    throw std::out_of_range("PCH: no community register at " + Hex(addr));
  }
  return findReg(static_cast<uint32_t>(addr - kSidebandBase))->value;
}

void Pch::setReg(uint64_t addr, uint32_t value) {
  if (!hasReg(addr)) {
    throw std::out_of_range("PCH: no community register at " + Hex(addr));
  }
  findReg(static_cast<uint32_t>(addr - kSidebandBase))->value = value;
}

// ---------------------------------------------------------------------------
// Bus access

uint32_t Pch::mmioRead(uint64_t addr, uint8_t width) {
  // The status word first: it is what a waiting driver polls.
  Bridge &b = p2sb_;
  // Only a 16-bit read of the status word of a visible bridge comes here. The value returned is
  // what poll() gave before any completion, so a completion shows on the following read.
  if (addr == kP2sbConfigBase + kSbiStatus && width == 16 && !b.hidden) {
    const uint16_t status = b.poll();
    if (b.messagePending && b.busyPolls == 0) {
      completeMessage();
    }
    return status;
  }
  // Unsigned subtraction wraps addresses below the base to huge values, so a single comparison
  // checks both bounds. Whatever is neither bridge is taken as a sideband-window access.
  if (addr - kP2sbConfigBase < kConfigSpaceSize) {
    return p2sbRead(static_cast<uint16_t>(addr - kP2sbConfigBase), width);
  }
  if (addr - kLpcConfigBase < kConfigSpaceSize) {
    return lpcRead(static_cast<uint16_t>(addr - kLpcConfigBase), width);
  }
  return sidebandRead(static_cast<uint32_t>(addr - kSidebandBase), width);
}

// No status fast path here: status writes go through p2sbWrite like the other message registers.
void Pch::mmioWrite(uint64_t addr, uint8_t width, uint32_t value) {
  if (addr - kP2sbConfigBase < kConfigSpaceSize) {
    p2sbWrite(static_cast<uint16_t>(addr - kP2sbConfigBase), width, value);
    return;
  }
  if (addr - kLpcConfigBase < kConfigSpaceSize) {
    violation("write of " + Hex(value) + " to LPC bridge configuration offset " +
              Hex(addr - kLpcConfigBase) + " (read only here)");
    return;
  }
  sidebandWrite(static_cast<uint32_t>(addr - kSidebandBase), width, value);
}

// Alignment is to the access width, so a 16-bit read at 0x01 is misaligned and reads all ones.
uint32_t Pch::lpcRead(uint16_t offset, uint8_t width) {
  if (offset % (width / 8u) != 0) {
    violation(std::to_string(width) + "-bit read of LPC bridge configuration offset " + Hex(offset) +
              " (misaligned)");
    return WidthMask(width);
  }
  return HeaderRead({kIntelVendorId, lpcDeviceId_, 0x01, 0x06, 0x80}, offset, width);
}

// ---------------------------------------------------------------------------
// P2SB bridge

uint32_t Pch::p2sbRead(uint16_t offset, uint8_t width) {
  // A hidden bridge reads all ones without a violation, and this is checked before alignment.
  if (p2sb_.hidden) {
    return WidthMask(width);
  }
  if (offset % (width / 8u) != 0) {
    violation(std::to_string(width) + "-bit read of P2SB offset " + Hex(offset) + " (misaligned)");
    return WidthMask(width);
  }
  if (offset >= kSbiFirst && offset < kSbiEnd) {
    // Only 32-bit reads can match a 32-bit register: any other width switches on 0, which no
    // message offset in 0xD0–0xDF equals. A 16-bit status read is answered by mmioRead, so a
    // status access that gets here has the wrong width.
    switch (width == 32 ? offset : 0) {
      case kSbiAddress: return p2sb_.address;
      case kSbiData: return p2sb_.data;
      case kSbiExtAddress: return p2sb_.extAddress;
      default: break;
    }
    if (offset == kSbiRouting && width == 16) {
      return p2sb_.routing;
    }
    violation(std::to_string(width) + "-bit read of P2SB message register offset " + Hex(offset) +
              " (wrong width)");
    return WidthMask(width);
  }
  // Outside the message block the header answers, and every byte it lacks reads 0.
  const uint16_t deviceId = series_ == Series::H ? kP2sbDeviceIdH : kP2sbDeviceIdLp;
  return HeaderRead({kIntelVendorId, deviceId, 0x80, 0x05, 0x00}, offset, width);
}

// Checks run in order: hidden, a known message register, its exact width, not busy. The first one
// that fails records a violation and drops the write.
void Pch::p2sbWrite(uint16_t offset, uint8_t width, uint32_t value) {
  if (p2sb_.hidden) {
    violation("write of " + Hex(value) + " to P2SB offset " + Hex(offset) + " while the bridge is hidden");
    return;
  }
  const SbiRegister *target = nullptr;
  for (const SbiRegister &r : kSbiRegisters) {
    if (r.offset == offset) {
      target = &r;
    }
  }
  if (target == nullptr) {
    violation("write of " + Hex(value) + " to P2SB offset " + Hex(offset) + " (not a message register)");
    return;
  }
  if (target->width != width) {
    violation(std::to_string(width) + "-bit write of " + Hex(value) + " to P2SB offset " + Hex(offset) +
              " (a " + std::to_string(target->width) + "-bit register)");
    return;
  }
  // While a message is in flight, every message register write is dropped, status included.
  if (p2sb_.busyPolls != 0) {
    violation("write of " + Hex(value) + " to P2SB offset " + Hex(offset) + " while the bridge is busy");
    return;
  }
  switch (offset) {
    case kSbiAddress: p2sb_.address = value; break;
    case kSbiData: p2sb_.data = value; break;
    case kSbiRouting: p2sb_.routing = static_cast<uint16_t>(value); break;
    case kSbiExtAddress: p2sb_.extAddress = value; break;
    case kSbiStatus:
      // The response status is the bridge's to report; the rest is stored.
      p2sb_.status = static_cast<uint16_t>((value & ~uint32_t{kSbiBusy | kSbiResponseMask}) |
                                           (p2sb_.status & kSbiResponseMask));
      if ((value & kSbiBusy) != 0) {
        startMessage();
      }
      break;
    default: break;
  }
}

// Decodes the message: opcode from status bits 8–15, port from address bits 24–31, offset from the
// low 16 bits of address with extAddress above them. The message starts as unsuccessful with
// target 0. Only a correct routing word, the lock-write opcode and a CfgLock or TxLock target give
// it a real target and the configured response status.
void Pch::startMessage() {
  Bridge &b = p2sb_;
  const uint8_t opcode = static_cast<uint8_t>(b.status >> 8);
  const uint8_t port = static_cast<uint8_t>(b.address >> 24);
  const uint64_t offset = (b.address & 0xFFFFu) | (uint64_t{b.extAddress} << 16);
  b.message = {0, b.data, kResponseUnsuccessful};
  if (b.routing != kSbiRoutingValue) {
    violation("sideband message started with routing word " + Hex(b.routing) + " (expected 0xF000)");
  } else if (opcode != kOpcodeGpioLockWrite) {
    violation("sideband message with unsupported opcode " + Hex(opcode));
  } else {
    // An offset above 0xFFFF cannot form a key, so it is treated like a missing register.
    const Register *r = offset <= 0xFFFF ? findReg(Key(port, static_cast<uint32_t>(offset))) : nullptr;
    if (r == nullptr || (r->kind != RegKind::CfgLock && r->kind != RegKind::TxLock)) {
      violation("GPIO lock message to port " + Hex(port) + " offset " + Hex(offset) + " (not a lock register)");
    } else {
      b.message = {Key(port, static_cast<uint32_t>(offset)), b.data, b.responseStatus};
    }
  }
  // Even a rejected message goes pending and completes. Its response bits stay clear until it
  // does.
  b.status &= static_cast<uint16_t>(~kSbiResponseMask);
  b.messagePending = true;
  b.busyPolls = b.messageBusyPolls;
  // With no busy polls configured, the message completes inside the status write itself.
  if (b.busyPolls == 0) {
    completeMessage();
  }
}

void Pch::completeMessage() {
  Bridge &b = p2sb_;
  // Only a response of 0 writes the lock. With any other response the lock is left as it was, but
  // the message still completes.
  if (b.message.response == 0) {
    findReg(b.message.target)->value = b.message.data;
  }
  b.status = static_cast<uint16_t>((b.status & ~kSbiResponseMask) | (b.message.response << 1));
  b.messagePending = false;
  // Counts every completion, rejected messages included.
  messagesCompleted_++;
}

// ---------------------------------------------------------------------------
// GPIO communities

uint32_t Pch::lockOfPad(const Register &padCfg, RegKind lockKind) const {
  const GroupLayout &g = groupLayout(series_)[padCfg.row];
  const uint16_t field = lockKind == RegKind::CfgLock ? g.padCfgLock : g.padCfgLockTx;
  const Register *lock = findReg(Key(g.port, field + (padCfg.index / 32u) * 8u));
  return (lock->value >> (padCfg.index % 32u)) & 1;
}

// Bits of a register that its pads' closed locks freeze.
uint32_t Pch::frozenBits(const Register &r) const {
  switch (r.kind) {
    case RegKind::PadCfg0:
      return (lockOfPad(r, RegKind::CfgLock) != 0 ? ~kTxStateBit : 0) |
             (lockOfPad(r, RegKind::TxLock) != 0 ? kTxStateBit : 0);
    case RegKind::PadCfg1:
    case RegKind::PadCfg2:
      return lockOfPad(r, RegKind::CfgLock) != 0 ? ~uint32_t{0} : 0;
    case RegKind::GpeEn:
    case RegKind::SmiEn:
    case RegKind::NmiEn: {
      const GroupLayout &g = groupLayout(series_)[r.row];
      return findReg(Key(g.port, g.padCfgLock + r.index * 8u))->value;
    }
    default:
      return 0;
  }
}

// Only exact 32-bit register addresses answer, so a 32-bit read at a register's offset + 1 finds
// no key and reads all ones.
uint32_t Pch::sidebandRead(uint32_t windowOffset, uint8_t width) {
  if (width != 32) {
    violation(std::to_string(width) + "-bit read of sideband address " + Hex(kSidebandBase + windowOffset) +
              " (32-bit registers only)");
    return WidthMask(width);
  }
  const Register *r = findReg(windowOffset);
  if (r == nullptr) {
    violation("read of sideband address " + Hex(kSidebandBase + windowOffset) + " (no GPIO register there)");
    return WidthMask(width);
  }
  return r->value;
}

// Checked in order: width, a register present, the host-write rules of its kind, then the lock
// merge.
void Pch::sidebandWrite(uint32_t windowOffset, uint8_t width, uint32_t value) {
  const uint64_t addr = kSidebandBase + windowOffset;
  if (width != 32) {
    violation(std::to_string(width) + "-bit write of " + Hex(value) + " to sideband address " + Hex(addr) +
              " (32-bit registers only)");
    return;
  }
  Register *r = findReg(windowOffset);
  if (r == nullptr) {
    violation("write of " + Hex(value) + " to sideband address " + Hex(addr) + " (no GPIO register there)");
    return;
  }
  switch (r->kind) {
    case RegKind::PadOwn:
      violation("write of " + Hex(value) + " to PAD_OWN at " + Hex(addr) + " (read only to the host)");
      return;
    case RegKind::CfgLock:
    case RegKind::TxLock:
      violation("memory write of " + Hex(value) + " to lock register " + Hex(addr) +
                " (ignored; locks change only by sideband message)");
      return;
    case RegKind::GpiIs:
    case RegKind::GpeSts:
    case RegKind::SmiSts:
    case RegKind::NmiSts:
      r->value &= ~value;  // write 1 to clear
      return;
    default:
      break;
  }
  // wanted takes the current RX bit and the written value for everything else.
  const uint32_t readOnly = r->kind == RegKind::PadCfg0 ? kRxStateBit : 0;
  const uint32_t wanted = (r->value & readOnly) | (value & ~readOnly);
  const uint32_t frozen = frozenBits(*r);
  // A change to frozen bits is reported once, and the other bits are still written. For example,
  // DW0 = 0 with only PADCFGLOCK closed: a write of 0x401 reports bit 0x400 and stores 0x1.
  if (((wanted ^ r->value) & frozen) != 0) {
    violation("write of " + Hex(value) + " to " + Hex(addr) + " changes bits " + Hex((wanted ^ r->value) & frozen) +
              " under a closed pad lock (lost)");
  }
  r->value = (wanted & ~frozen) | (r->value & frozen);
}

}  // namespace board
