// The GPIO communities are built from the chip's group layout, so every register the
// chip has is known by address and anything else in the window is a violation.
#include "Board/GpioCommunities.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "Board/Board.h"  // the buses

namespace board {

namespace {

// Packs a port and its register offset into one key, port << 16 | offset. Each port owns 64 KiB of
// the window, so the key equals the register's offset from kSidebandBase: port 0x12, offset 0x0340
// gives 0x120340. That is why findReg takes window offsets and Key values alike.
constexpr uint32_t Key(uint8_t port, uint32_t offset) { return (uint32_t{port} << 16) | offset; }

// Memory writes cannot change it (mmioWrite keeps the current value); only setPadInput, setPadCfg
// and reset() set it.
constexpr uint32_t kRxStateBit = 1u << 1;  // DW0: the pad's input level
// Frozen by the pad's PADCFGLOCKTX bit, while every other DW0 bit follows PADCFGLOCK (see
// frozenBits).
constexpr uint32_t kTxStateBit = 1u << 0;  // DW0: the output state, under PADCFGLOCKTX

}  // namespace

GpioCommunities::GpioCommunities() : Device("PCH", PowerWell::Suspend) { buildRegisters(); }

// Claims the window of kSidebandSize bytes from kSidebandBase; the bus access methods below take
// their offsets relative to that base.
void GpioCommunities::attach(PortBus &, MmioBus &mmio) { mmio.attach(kSidebandBase, kSidebandSize, *this); }

// Every register of the layout in force, at its power-on value (zero).
void GpioCommunities::buildRegisters() {
  // Clearing first means a rebuild for a new series keeps no key of the old layout.
  regs_.clear();
  const auto add = [this](uint8_t port, uint32_t offset, RegKind kind, uint8_t row, uint16_t index) {
    // A duplicate key means two layout entries overlap. It throws at construction or setSeries
    // rather than letting one register shadow another.
    if (!regs_.emplace(Key(port, offset), Register{kind, row, index, 0}).second) {
      throw std::logic_error("PCH group layout: two registers at port " + Hex(port) + " offset " + Hex(offset));
    }
  };
  const auto layout = groupLayout(series_);
  for (size_t row = 0; row < layout.size(); row++) {
    const GroupLayout &g = layout[row];
    const auto r = static_cast<uint8_t>(row);
    // Builds three PAD_CFG dwords per pad in a 16-byte stride. Pad 3 at padCfgBase 0x600 gets
    // 0x630, 0x634 and 0x638. The fourth dword of each stride is never built, so an access there
    // is a violation.
    for (uint16_t pad = 0; pad < g.padCount; pad++) {
      add(g.port, g.padCfgBase + pad * 16u + 0, RegKind::PadCfg0, r, pad);
      add(g.port, g.padCfgBase + pad * 16u + 4, RegKind::PadCfg1, r, pad);
      add(g.port, g.padCfgBase + pad * 16u + 8, RegKind::PadCfg2, r, pad);
    }
    // PAD_OWN packs 8 pads per dword, 4 bits each (see ownerReg), so 20 pads need (20 + 7) / 8 = 3
    // dwords.
    for (uint16_t d = 0; d < (g.padCount + 7u) / 8u; d++) {
      add(g.port, g.padOwn + d * 4u, RegKind::PadOwn, r, d);
    }
    const std::pair<uint16_t, RegKind> perPad[] = {
        {g.hostSwOwn, RegKind::HostSwOwn}, {g.gpiIs, RegKind::GpiIs},   {g.gpiIe, RegKind::GpiIe},
        {g.gpeSts, RegKind::GpeSts},       {g.gpeEn, RegKind::GpeEn},   {g.smiSts, RegKind::SmiSts},
        {g.smiEn, RegKind::SmiEn},         {g.nmiSts, RegKind::NmiSts}, {g.nmiEn, RegKind::NmiEn},
    };
    // The group bit registers hold one bit per pad, 32 pads per dword: 20 pads need 1 dword, 40
    // need 2. Offsets at kNoRegister are skipped, but the lock pair is always built.
    for (uint16_t d = 0; d < (g.padCount + 31u) / 32u; d++) {
      for (const auto &[offset, kind] : perPad) {
        if (offset != kNoRegister) {
          add(g.port, offset + d * 4u, kind, r, d);
        }
      }
      // Lock registers step by 8 bytes per 32 pads, unlike the 4-byte step of the others;
      // lockOfPad and frozenBits use the same stride.
      add(g.port, g.padCfgLock + d * 8u, RegKind::CfgLock, r, d);
      add(g.port, g.padCfgLockTx + d * 8u, RegKind::TxLock, r, d);
    }
  }
}

// Zeroes every register, then writes the wired input levels back into DW0 bit 1. inputs_ only
// holds pads that padReg accepted under the layout in force, so the lookup here does not throw.
void GpioCommunities::reset() {
  for (auto &[key, r] : regs_) {
    r.value = 0;
  }
  for (const auto &[pad, high] : inputs_) {
    Register &dw0 = padReg(pad, 0);
    dw0.value = high ? (dw0.value | kRxStateBit) : (dw0.value & ~kRxStateBit);
  }
}

void GpioCommunities::setSeries(PchSeries series) {
  series_ = series;
  // Cleared before the rebuild because its pad ids carry the old series' chipset id, and reset()
  // would throw on them.
  inputs_.clear();
  buildRegisters();
}

// ---------------------------------------------------------------------------
// Inspection

GpioCommunities::Register *GpioCommunities::findReg(uint32_t windowOffset) {
  auto it = regs_.find(windowOffset);
  return it == regs_.end() ? nullptr : &it->second;
}

const GpioCommunities::Register *GpioCommunities::findReg(uint32_t windowOffset) const {
  auto it = regs_.find(windowOffset);
  return it == regs_.end() ? nullptr : &it->second;
}

const GpioCommunities::Register &GpioCommunities::padReg(uint32_t pad, unsigned dword) const {
  const auto layout = groupLayout(series_);
  // A pad id holds the chipset id in bits 31..24, the group row in bits 23..16 and the pad number
  // in bits 15..0. Any part outside the layout in force, or a dword above 2, throws.
  const uint32_t row = (pad >> 16) & 0xFF;
  const uint32_t number = pad & 0xFFFF;
  if ((pad >> 24) != PchChipsetId(series_) || row >= layout.size() || number >= layout[row].padCount ||
      dword > 2) {
    throw std::out_of_range("PCH: pad " + Hex(pad) + " dword " + std::to_string(dword) +
                            " is not in the group layout in force");
  }
  const GroupLayout &g = layout[row];
  // buildRegisters made every dword of a checked pad, so this lookup finds it: row 1, pad 5, dword
  // 2 is at padCfgBase + 80 + 8.
  return *findReg(Key(g.port, g.padCfgBase + number * 16 + dword * 4));
}

GpioCommunities::Register &GpioCommunities::padReg(uint32_t pad, unsigned dword) {
  // Shares the checks of the const overload; the register in regs_ is not const, so removing const
  // here is valid.
  return const_cast<Register &>(std::as_const(*this).padReg(pad, dword));
}

uint32_t GpioCommunities::padCfg(uint32_t pad, unsigned dword) const { return padReg(pad, dword).value; }

// Writes the raw value, bit 1 of dword 0 included, and leaves inputs_ alone. reset() therefore
// restores the level last given by setPadInput, or low if none was given.
void GpioCommunities::setPadCfg(uint32_t pad, unsigned dword, uint32_t value) { padReg(pad, dword).value = value; }

void GpioCommunities::setPadInput(uint32_t pad, bool high) {
  // padReg runs first, so a pad outside the layout throws before inputs_ records it.
  Register &dw0 = padReg(pad, 0);
  inputs_[pad] = high;
  dw0.value = high ? (dw0.value | kRxStateBit) : (dw0.value & ~kRxStateBit);
}

// The PAD_OWN register that holds a pad's owner field, and the field's position.
const GpioCommunities::Register &GpioCommunities::ownerReg(uint32_t pad, unsigned &shift) const {
  const Register &dw0 = padReg(pad, 0);
  const GroupLayout &g = groupLayout(series_)[dw0.row];
  // Each pad has a 4-bit field, 8 per dword: pad 13 sits in PAD_OWN dword 1 at shift (13 % 8) * 4
  // = 20.
  shift = (dw0.index % 8u) * 4u;
  return *findReg(Key(g.port, g.padOwn + (dw0.index / 8u) * 4u));
}

uint8_t GpioCommunities::padOwner(uint32_t pad) const {
  unsigned shift = 0;
  // The owner is only the low 2 bits of the pad's 4-bit field.
  return static_cast<uint8_t>((ownerReg(pad, shift).value >> shift) & 0x3);
}

void GpioCommunities::setPadOwner(uint32_t pad, uint8_t owner) {
  if (owner > 3) {
    throw std::out_of_range("PCH: pad owner " + std::to_string(owner) + " is not a 2-bit value");
  }
  unsigned shift = 0;
  Register &own = const_cast<Register &>(ownerReg(pad, shift));
  // Replaces only those 2 bits, keeping the field's upper bits and the other pads' fields.
  own.value = (own.value & ~(0x3u << shift)) | (uint32_t{owner} << shift);
}

bool GpioCommunities::hasReg(uint64_t addr) const {
  // The range is checked before the subtraction, so an address below the base cannot wrap around
  // into the window.
  return addr >= kSidebandBase && addr - kSidebandBase < kSidebandSize &&
         findReg(static_cast<uint32_t>(addr - kSidebandBase)) != nullptr;
}

const GpioCommunities::Register &GpioCommunities::checkedReg(uint64_t addr) const {
  if (!hasReg(addr)) {
    throw std::out_of_range("PCH: no community register at " + Hex(addr));
  }
  return *findReg(static_cast<uint32_t>(addr - kSidebandBase));
}

uint32_t GpioCommunities::reg(uint64_t addr) const { return checkedReg(addr).value; }

// The set-up path has none of mmioWrite's checks: no width, PAD_OWN, lock or frozen-bit rules.
void GpioCommunities::setReg(uint64_t addr, uint32_t value) { const_cast<Register &>(checkedReg(addr)).value = value; }

// ---------------------------------------------------------------------------
// Lock-write messages

const GpioCommunities::Register *GpioCommunities::findLock(uint8_t port, uint64_t offset) const {
  // An offset above 0xFFFF cannot lie within one port and would spill into the key's port bits, so
  // it is rejected before the lookup. Only the two lock kinds pass.
  const Register *r = offset <= 0xFFFF ? findReg(Key(port, static_cast<uint32_t>(offset))) : nullptr;
  return r != nullptr && (r->kind == RegKind::CfgLock || r->kind == RegKind::TxLock) ? r : nullptr;
}

bool GpioCommunities::isLockRegister(uint8_t port, uint64_t offset) const { return findLock(port, offset) != nullptr; }

void GpioCommunities::writeLock(uint8_t port, uint64_t offset, uint32_t value) {
  if (const Register *lock = findLock(port, offset)) {
    // A message to anything but a lock register is ignored; the P2SB bridge asks isLockRegister
    // before it lets a message succeed.
    const_cast<Register *>(lock)->value = value;
  }
}

// ---------------------------------------------------------------------------
// Bus access

uint32_t GpioCommunities::lockOfPad(const Register &padCfg, RegKind lockKind) const {
  const GroupLayout &g = groupLayout(series_)[padCfg.row];
  const uint16_t field = lockKind == RegKind::CfgLock ? g.padCfgLock : g.padCfgLockTx;
  // Pad 40 uses the second lock dword (field + 8) and its bit 40 % 32 = 8.
  const Register *lock = findReg(Key(g.port, field + (padCfg.index / 32u) * 8u));
  return (lock->value >> (padCfg.index % 32u)) & 1;
}

// Bits of a register that its pads' closed locks freeze.
uint32_t GpioCommunities::frozenBits(const Register &r) const {
  switch (r.kind) {
    case RegKind::PadCfg0:
      // A closed PADCFGLOCK freezes every DW0 bit except the output state. A closed PADCFGLOCKTX
      // freezes that bit alone, so with both closed all 32 bits are frozen.
      return (lockOfPad(r, RegKind::CfgLock) != 0 ? ~kTxStateBit : 0) |
             (lockOfPad(r, RegKind::TxLock) != 0 ? kTxStateBit : 0);
    case RegKind::PadCfg1:
    case RegKind::PadCfg2:
      return lockOfPad(r, RegKind::CfgLock) != 0 ? ~uint32_t{0} : 0;
    case RegKind::GpeEn:
    case RegKind::SmiEn:
    case RegKind::NmiEn: {
      const GroupLayout &g = groupLayout(series_)[r.row];
      // An enable dword covers the same 32 pads as the PADCFGLOCK dword of the same index, so the
      // lock's value is the mask: bit n is frozen where pad n's lock is closed.
      return findReg(Key(g.port, g.padCfgLock + r.index * 8u))->value;
    }
    default:
      // Status, HOSTSW_OWN, GPI enable, PAD_OWN and lock bits are never frozen here.
      return 0;
  }
}

uint32_t GpioCommunities::mmioRead(uint64_t addr, uint8_t width) {
  if (width != 32) {
    violation(std::to_string(width) + "-bit read of sideband address " + Hex(addr) + " (32-bit registers only)");
    // WidthMask gives the all-ones value that a dropped read returns.
    return WidthMask(width);
  }
  // The window offset is the register key, so any hole between registers is a violation.
  const Register *r = findReg(static_cast<uint32_t>(addr - kSidebandBase));
  if (r == nullptr) {
    violation("read of sideband address " + Hex(addr) + " (no GPIO register there)");
    return WidthMask(width);
  }
  return r->value;
}

void GpioCommunities::mmioWrite(uint64_t addr, uint8_t width, uint32_t value) {
  if (width != 32) {
    violation(std::to_string(width) + "-bit write of " + Hex(value) + " to sideband address " + Hex(addr) +
              " (32-bit registers only)");
    return;
  }
  Register *r = findReg(static_cast<uint32_t>(addr - kSidebandBase));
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
      // Example: a status of 0x7 written with 0x5 becomes 0x2. Status registers skip the lock
      // check.
      r->value &= ~value;  // write 1 to clear
      return;
    default:
      break;
  }
  // DW0 bit 1 is kept from the current value whatever the write says, so writing it is not a
  // violation.
  const uint32_t readOnly = r->kind == RegKind::PadCfg0 ? kRxStateBit : 0;
  const uint32_t wanted = (r->value & readOnly) | (value & ~readOnly);
  const uint32_t frozen = frozenBits(*r);
  // Reports only the frozen bits the write would change; writing a frozen bit with its current
  // value raises no violation.
  if (((wanted ^ r->value) & frozen) != 0) {
    violation("write of " + Hex(value) + " to " + Hex(addr) + " changes bits " + Hex((wanted ^ r->value) & frozen) +
              " under a closed pad lock (lost)");
  }
  // Example: DW0 is 0x0, PADCFGLOCK is closed and PADCFGLOCKTX open, so frozen = ~1. A write of
  // 0x401 reports bit 10 (0x400) and stores only bit 0, giving 0x1.
  r->value = (wanted & ~frozen) | (r->value & frozen);
}

}  // namespace board
