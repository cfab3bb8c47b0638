/*
 * Models the P2SB message interface in the plain Bridge record. Writes fill the address, data,
 * routing and extended-address registers. A status write with the busy bit starts a message:
 * startMessage checks it against the routing word, the opcode and locks_, then fixes its response.
 * The message reads busy for the configured number of polls, and the poll that uses up the last of
 * them completes it. completeMessage writes the lock through locks_ only on response 0.
 */
#include "Board/P2sbBridge.h"

#include <stdexcept>
#include <string>

#include "Board/Board.h"  // the buses

namespace board {

namespace {

constexpr uint16_t kP2sbDeviceIdH = 0xA320;
constexpr uint16_t kP2sbDeviceIdLp = 0x9D20;

// The message registers and their widths.
struct SbiRegister {
  uint16_t offset;
  uint8_t width;
};
// mmioWrite matches offsets against this table and checks the write width against it; status and
// routing share the dword at 0xD8.
constexpr SbiRegister kSbiRegisters[] = {
    {P2sbBridge::kSbiAddress, 32}, {P2sbBridge::kSbiData, 32}, {P2sbBridge::kSbiStatus, 16},
    {P2sbBridge::kSbiRouting, 16}, {P2sbBridge::kSbiExtAddress, 32},
};
// Offsets 0xD0..0xDF follow the message-register read rules; all other offsets read the PCI
// header.
constexpr uint16_t kSbiFirst = 0xD0;
constexpr uint16_t kSbiEnd = 0xE0;

}  // namespace

P2sbBridge::P2sbBridge(SidebandLockTarget &locks) : Device("PCH", PowerWell::Suspend), locks_(locks) {}

// Besides the message registers, this drops a pending message and any busy time set by
// setBridgeBusy.
void P2sbBridge::reset() {
  // The bridge's wiring and injected faults stay; its registers and any message in
  // flight do not.
  const Bridge wiring = bridge_;
  bridge_ = Bridge{};
  bridge_.hidden = wiring.hidden;
  bridge_.messageBusyPolls = wiring.messageBusyPolls;
  bridge_.responseStatus = wiring.responseStatus;
  messagesCompleted_ = 0;
}

void P2sbBridge::attach(PortBus &, MmioBus &mmio) { mmio.attach(kConfigBase, kPciConfigSpaceSize, *this); }

void P2sbBridge::setResponseStatus(uint8_t status) {
  if (status > 3) {
    throw std::out_of_range("P2SB response status " + std::to_string(status) + " is not a 2-bit value");
  }
  bridge_.responseStatus = status;
}

uint32_t P2sbBridge::mmioRead(uint64_t addr, uint8_t width) {
  // The status word first: it is what a waiting driver polls.
  Bridge &b = bridge_;
  // Only a 16-bit read at exactly 0xD8 of a visible bridge counts as a poll.
  if (addr == kConfigBase + kSbiStatus && width == 16 && !b.hidden) {
    const uint16_t status = b.poll();
    // The completing poll still reads busy. With messageBusyPolls 2, polls one and two read busy,
    // the second completes the message, and the third shows the response. Busy time from
    // setBridgeBusy has no pending message, so nothing completes.
    if (b.messagePending && b.busyPolls == 0) {
      completeMessage();
    }
    return status;
  }
  return configRead(static_cast<uint16_t>(addr - kConfigBase), width);
}

uint32_t P2sbBridge::configRead(uint16_t offset, uint8_t width) {
  if (bridge_.hidden) {
    return WidthMask(width);
  }
  if (offset % (width / 8u) != 0) {
    violation(std::to_string(width) + "-bit read of P2SB offset " + Hex(offset) + " (misaligned)");
    return WidthMask(width);
  }
  if (offset >= kSbiFirst && offset < kSbiEnd) {
    // Only 32-bit reads can match these cases; the switch value 0 matches none, so any other width
    // falls to the routing check and then to the violation.
    switch (width == 32 ? offset : 0) {
      case kSbiAddress: return bridge_.address;
      case kSbiData: return bridge_.data;
      case kSbiExtAddress: return bridge_.extAddress;
      default: break;
    }
    if (offset == kSbiRouting && width == 16) {
      return bridge_.routing;
    }
    violation(std::to_string(width) + "-bit read of P2SB message register offset " + Hex(offset) +
              " (wrong width)");
    return WidthMask(width);
  }
  const uint16_t deviceId = series_ == PchSeries::H ? kP2sbDeviceIdH : kP2sbDeviceIdLp;
  return PciConfigHeader{kIntelVendorId, deviceId, 0x80, 0x05, 0x00}.read(offset, width);
}

void P2sbBridge::mmioWrite(uint64_t addr, uint8_t width, uint32_t value) {
  const auto offset = static_cast<uint16_t>(addr - kConfigBase);
  if (bridge_.hidden) {
    violation("write of " + Hex(value) + " to P2SB offset " + Hex(offset) + " while the bridge is hidden");
    return;
  }
  const SbiRegister *target = nullptr;
  // Only an exact register offset matches, so writes inside the range but between registers, and
  // writes to the header, are violations.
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
  // Any nonzero busy time blocks writes, including time set by setBridgeBusy. With zero busy
  // polls, a message completes within its own start, so the next write is accepted.
  if (bridge_.busyPolls != 0) {
    violation("write of " + Hex(value) + " to P2SB offset " + Hex(offset) + " while the bridge is busy");
    return;
  }
  switch (offset) {
    case kSbiAddress: bridge_.address = value; break;
    case kSbiData: bridge_.data = value; break;
    case kSbiRouting: bridge_.routing = static_cast<uint16_t>(value); break;
    case kSbiExtAddress: bridge_.extAddress = value; break;
    case kSbiStatus:
      // The response status is the bridge's to report; the rest is stored.
      bridge_.status = static_cast<uint16_t>((value & ~uint32_t{kSbiBusy | kSbiResponseMask}) |
                                             (bridge_.status & kSbiResponseMask));
      if ((value & kSbiBusy) != 0) {
        startMessage();
      }
      break;
    default: break;
  }
}

void P2sbBridge::startMessage() {
  Bridge &b = bridge_;
  const uint8_t opcode = static_cast<uint8_t>(b.status >> 8);
  const uint8_t port = static_cast<uint8_t>(b.address >> 24);
  // The low 16 offset bits come from the address register and the high bits from 0xDC: address
  // 0x12000500 with extAddress 0 gives port 0x12, offset 0x500.
  const uint64_t offset = (b.address & 0xFFFFu) | (uint64_t{b.extAddress} << 16);
  // The response starts as unsuccessful; only a message that passes all three checks takes the
  // configured responseStatus.
  b.message = {port, offset, b.data, kResponseUnsuccessful};
  if (b.routing != kSbiRoutingValue) {
    violation("sideband message started with routing word " + Hex(b.routing) + " (expected 0xF000)");
  } else if (opcode != kOpcodeGpioLockWrite) {
    violation("sideband message with unsupported opcode " + Hex(opcode));
  } else if (!locks_.isLockRegister(port, offset)) {
    violation("GPIO lock message to port " + Hex(port) + " offset " + Hex(offset) + " (not a lock register)");
  } else {
    b.message.response = b.responseStatus;
  }
  b.status &= static_cast<uint16_t>(~kSbiResponseMask);
  b.messagePending = true;
  b.busyPolls = b.messageBusyPolls;
  // Zero busy time completes the message within the status write that started it.
  if (b.busyPolls == 0) {
    completeMessage();
  }
}

void P2sbBridge::completeMessage() {
  Bridge &b = bridge_;
  // Any nonzero response, set by setResponseStatus or by a failed check, leaves the lock registers
  // unchanged.
  if (b.message.response == 0) {
    locks_.writeLock(b.message.port, b.message.offset, b.message.data);
  }
  // The response goes into bits 2..1, so response 1 reads as 0x2.
  b.status = static_cast<uint16_t>((b.status & ~kSbiResponseMask) | (b.message.response << 1));
  b.messagePending = false;
  messagesCompleted_++;
}

}  // namespace board
