// The PCH's P2SB bridge (bus 0, device 31, function 1) as the drivers reach it: its
// PCI configuration space at 0xE00F9000 with the sideband-message registers
// 0xD0..0xDC. A hidden bridge reads all ones.
//
// A message is set up in the P2SB registers (0xD0 port id in bits 31..24 and offset
// bits 15..0, 0xDC offset bits 31..16, 0xD4 data, 0xDA routing word 0xF000, 0xD8
// bits 15..8 opcode) and started by writing bit 0 of 0xD8. The bridge then reads busy
// for the configured number of status polls (reads of 0xD8), completes the message
// and reports its response status in bits 2..1 of 0xD8 (0: success). The only
// message this PCH carries is a GPIO lock write (opcode 0x13): at completion the
// bridge hands it to the lock target it is wired to, the GPIO communities.
//
// Violations (the access is dropped, a read returns all ones unless stated): a
// misaligned read, or a message register read at the wrong width; a write to a
// read-only or unknown register, at the wrong width, or to the hidden bridge; a
// write to a message register while a message is in flight; starting a message with
// a routing word other than 0xF000, with an opcode other than 0x13, or addressed to
// something other than a lock register (such a message completes with response
// status 1 and changes nothing).
//
// Configuration (hiding, the messages' busy time, the response status) is board
// wiring or an injected fault: it survives reset(). The message registers and a
// message in flight do not.
#pragma once

#include <cstdint>

#include "Board/Device.h"
#include "Board/PchChip.h"

namespace board {

class P2sbBridge : public Device, public MmioDevice {
 public:
  static constexpr uint64_t kConfigBase = 0xE00F9000;

  // Sideband-message registers (configuration-space offsets) and status bits.
  static constexpr uint16_t kSbiAddress = 0xD0;     // 32 bits
  static constexpr uint16_t kSbiData = 0xD4;        // 32 bits
  static constexpr uint16_t kSbiStatus = 0xD8;      // 16 bits
  static constexpr uint16_t kSbiRouting = 0xDA;     // 16 bits
  static constexpr uint16_t kSbiExtAddress = 0xDC;  // 32 bits
  static constexpr uint16_t kSbiBusy = 0x0001;
  static constexpr uint16_t kSbiResponseMask = 0x0006;
  static constexpr uint16_t kSbiRoutingValue = 0xF000;
  static constexpr uint8_t kOpcodeGpioLockWrite = 0x13;
  static constexpr uint8_t kResponseUnsuccessful = 1;
  static constexpr uint64_t kNeverClears = ~uint64_t{0};

  explicit P2sbBridge(SidebandLockTarget &locks);
  void reset() override;
  void attach(PortBus &io, MmioBus &mmio) override;

  uint32_t mmioRead(uint64_t addr, uint8_t width) override;
  void mmioWrite(uint64_t addr, uint8_t width, uint32_t value) override;

  // The bridge's own device id follows the series.
  void setSeries(PchSeries series) { series_ = series; }

  void setHidden(bool hidden) { bridge_.hidden = hidden; }
  bool hidden() const { return bridge_.hidden; }
  // Status polls for which every started message reads busy (kNeverClears: for ever).
  void setMessageBusyPolls(uint64_t polls) { bridge_.messageBusyPolls = polls; }
  // Makes the bridge busy now, with no message of ours, for that many status polls.
  void setBridgeBusy(uint64_t polls) { bridge_.busyPolls = polls; }
  // Response status (0..3) of every message that would otherwise succeed; a message
  // with a non-zero response changes nothing.
  void setResponseStatus(uint8_t status);
  uint64_t messagesCompleted() const { return messagesCompleted_; }

 private:
  // A started message: what it will do when it completes.
  struct Message {
    uint8_t port;
    uint64_t offset;  // of the lock register, when response is 0
    uint32_t data;
    uint8_t response;
  };
  // The message interface. Plain data, so that a status poll, which a waiting
  // driver repeats up to 0x0FFFFFFF times, costs a handful of instructions.
  struct Bridge {
    bool hidden = false;
    uint64_t messageBusyPolls = 0;
    uint8_t responseStatus = 0;
    uint32_t address = 0;
    uint32_t data = 0;
    uint16_t status = 0;  // without the busy bit
    uint16_t routing = 0;
    uint32_t extAddress = 0;
    uint64_t busyPolls = 0;  // status polls left that read busy
    bool messagePending = false;
    Message message{};

    // One read of the status word. The message in flight completes with the poll
    // that uses up its busy time (messagePending with no busy polls left).
    uint16_t poll() {
      if (busyPolls == 0) {
        return status;
      }
      if (busyPolls != kNeverClears) {
        --busyPolls;
      }
      return status | kSbiBusy;
    }
  };

  uint32_t configRead(uint16_t offset, uint8_t width);
  void startMessage();
  void completeMessage();

  SidebandLockTarget &locks_;
  PchSeries series_ = PchSeries::H;
  Bridge bridge_;
  uint64_t messagesCompleted_ = 0;
};

}  // namespace board
