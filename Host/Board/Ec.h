// The board's embedded controller as the host reaches it, one device with several
// doors, layered as a driver uses them:
//
// - ports 0x66 (status on read, command on write) and 0x62 (data): the ACPI
//   embedded-controller interface, with the status bits and the input latency of
//   EcHandshake and the command/data transactions of EcCommands on top; the EC's
//   other command channels (0x6E/0x6A, 0x6C/0x68) are not populated on this board;
// - the register file (EcRegisters, this device's base), which the ACPI register
//   commands reach and the platform's EC access protocol reaches as well, so that
//   both drivers see one EC;
// - 64 KiB of EC memory (EcMemory) behind two windows of three ports each (address
//   high, address low, data): 0xAA1..0xAA3 (channel 4) and 0xAA5..0xAA7 (channel 1).
//
// The EC runs from standby power: registers, memory, window latches, a transaction
// in progress and the buffers all survive reboots and S3.
//
// Violations (each says what became of the access):
// - an access of any port that is not 8 bits wide (dropped; a read returns all ones);
// - a command or data byte written while status bit 1 or 2 is set (the byte is lost);
// - a data-port read with the output buffer empty (returns the byte last placed in
//   the output register again, 0x00 if none);
// - an unknown command (logged, ignored: no data expected, nothing offered);
// - a data byte that no transaction waits for (ignored);
// - a register access the register file refuses (see EcRegisters; a refused read
//   offers 0xFF).
#pragma once

#include <array>
#include <cstdint>

#include "Board/EcCommands.h"
#include "Board/EcHandshake.h"
#include "Board/EcMemory.h"
#include "Board/EcRegisters.h"

namespace board {

class Ec : public EcRegisters, public IoDevice {
 public:
  static constexpr uint16_t kDataPort = 0x62;
  static constexpr uint16_t kCommandPort = 0x66;  // the status port on reads
  // First port (address high) of each memory window; address low and data follow.
  static constexpr uint16_t kWindowChannel4 = 0xAA1;
  static constexpr uint16_t kWindowChannel1 = 0xAA5;
  static constexpr uint64_t kNever = EcHandshake::kNever;

  // EC memory that the host firmware reads or changes.
  static constexpr uint16_t kUpdateFlags = 0x1814;     // bit 0: the host is updating the EC's flash
  static constexpr uint16_t kFallbackState = 0xF5F8;   // what the EC needs when it takes no command
  static constexpr uint16_t kBootBlockState = 0xF5E4;  // 2 or more: the flash's first 8 KiB are kept
  // The SPI master's receive, transmit and control registers.
  static constexpr uint16_t kSpiMasterFirst = 0x0A1D;
  static constexpr uint32_t kSpiMasterCount = 3;

  Ec() = default;
  // Power-on state of every layer: registers and memory 0, buffers empty, no
  // transaction open, latches 0. The input latency, held status bits, replies and
  // memory mappings are configuration and stay; so do the received log and the
  // violations.
  void reset() override;
  void attach(PortBus &io, MmioBus &mmio) override;

  uint32_t ioRead(uint16_t port, uint8_t width) override;
  void ioWrite(uint16_t port, uint8_t width, uint32_t value) override;

  // The layers, for set-up and inspection by tests and scenarios:
  //   handshake.setInputLatency(polls), handshake.setInputLatency({command, byte},
  //   polls), handshake.holdStatus(bits, polls), handshake.peekStatus();
  //   commands.setReply(0xA1, "..."), commands.setNeverAnswered(0xB5 or 0x80),
  //   commands.received(), commands.receivedText();
  //   memory.byte(addr), memory.setByte(addr, value), memory.map(...);
  // and the register file through this object (pageReg, fanReg ...).
  EcHandshake handshake;
  EcCommands commands{*this, handshake};
  EcMemory memory;

  // A window's address latches; channel 4 or 1 (another throws std::out_of_range).
  const EcWindowLatch &window(unsigned channel) const;

 private:
  // Lets the EC take the pending input byte if its latency has run out.
  void serviceInput() {
    if (const auto input = handshake.takeInput()) {
      take(*input);
    }
  }
  void take(EcHandshake::Input input);
  void hostWrite(bool command, uint8_t value);
  uint8_t dataRead();
  uint8_t windowAccess(uint16_t port, bool write, uint8_t value);

  std::array<EcWindowLatch, 2> windows_{};  // channel 4, channel 1
};

}  // namespace board
