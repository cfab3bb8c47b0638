// A serial NOR flash part on an SPI bus, in the shape of an emulator's SPI flash
// model: one generic part driven by a row of the part table (Board/SpiFlashParts.h),
// a command decoder that acts on the bytes shifted between chip select and
// deselect, and a state that says what the part is doing. The board fits one row,
// an unknown part (a row that no driver table knows) or no part at all (the data-in
// line is pulled high: every byte reads 0xFF).
//
// Commands. The first byte after the chip select is the opcode; the part answers
// the bytes that follow as the command says and acts on program, erase and the
// write commands only when the chip select is released, as real parts do:
//
//   read id           the three id bytes, then 0xFF
//   read status       the status register, again for every further byte
//   write enable      sets the write-enable latch (exactly 1 byte)
//   write disable     clears it (exactly 1 byte)
//   enable write      (0x50, where the row decodes it) opens the very next command
//     status          to a status write (exactly 1 byte)
//   write status      1 byte (exactly 2 in all): bits 2..7 become the byte's bits
//   read              3 address bytes, then the bytes from the address on
//   fast read         3 address bytes, a dummy byte, then the bytes from the address on
//   program           3 address bytes and at least one data byte: the data go into
//                     the page buffer from the address on, wrapping within the page
//                     (a second byte for one place replaces the first); at release
//                     each buffered byte is ANDed into its cell (NOR: a program only
//                     clears bits). A part with a page size of 1 programs one byte:
//                     further data bytes are ignored.
//   erase             3 address bytes (exactly 4 in all): every byte of the sector
//                     that holds the address becomes 0xFF
//
// Addresses are 24 bits; the bits above the part's capacity are ignored, so an
// address past the end reaches the part's start again. Reads run on across the
// end of the array to its start.
//
// Status register: bit 0 busy, bit 1 write-enable latch, bits 2..7 protection (the
// block-protect bits and the status-register protect bit, as a driver reads them).
// Any protection bit blocks every program and erase (the model protects the whole
// array: a driver that clears protection clears all of it); the write-protect pin is
// not wired, so nothing blocks a status write but the rule that opens it: the
// write-enable latch (every part), or 0x50 sent as the command right before it
// (Winbond, GigaDevice, and the SST parts, where the latch alone does not do).
// A program, erase or status write that is carried out clears the latch when it
// completes; one that is refused leaves the latch as it was.
//
// Busy time is counted in status reads (every status byte shifted out is one): an
// accepted program, erase or status write reads busy for the configured number of
// status reads and completes with the last of them, and only then is its effect
// visible in the cells (0 reads: it completes at release). While the part is busy it
// takes only status reads; any other command is ignored.
//
// Violations (what the part does with the command in brackets): an opcode the row
// does not decode (ignored to the release); a command other than a status read while
// busy (ignored); a program, erase or status write that nothing opened (ignored), or
// a program or erase under protection (ignored); a write command released after the
// wrong number of bytes (not carried out); data bytes after the first of a one-byte
// program (ignored).
//
// Faults: stuck bits (given bits of given bytes that read 1 whatever is programmed,
// or 0 whatever is erased), an operation kind that never completes (busy for ever,
// its effect never seen), one chosen operation that never completes (the part dies
// in the middle of an update: the operations before it complete as usual), a part
// that never reports ready (every status read shows busy and it takes no other
// command).
//
// Progress of the cells can be watched from outside the board (a progress display):
// an observer, when one is set, hears of every erase and program when it completes
// and of every byte read from the array, and nothing else. A second observer hears
// of every command at its release, once the part has acted on it. They watch only;
// the part behaves and answers the same with or without them.
//
// The part sits on the EC's standby power with the EC: its cells never forget, and
// neither a reboot nor S3 powers it down. A power failure does (Board::losePower):
// an operation that has not completed stops where it is (loseSupply()), and when the
// power comes back (reset(), a whole power cycle) the command in progress, the latch
// and volatile protection are lost too (the protection comes back set). A real part
// leaves the cells of an interrupted erase or program in no defined state; the model
// leaves them half-way, the same every time, in a state that is neither what they
// held nor what the operation would have made of them:
//
//   interrupted erase    every byte of the sector has its low four bits set (an
//                        erase only sets bits) and keeps its high four
//   interrupted program  every byte of the page has only those of its low four bits
//                        cleared that the program clears (a program only clears
//                        bits); its high four are as before
//   interrupted status   the status register keeps its old protection bits
//     write
//
// Stuck bits read as they are stuck over the half-way bytes too.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Board/Device.h"
#include "Board/SpiFlashParts.h"
#include "Board/SpiTarget.h"

namespace board {

class SpiFlash : public Device, public SpiTarget {
 public:
  // Status register bits.
  enum StatusBits : uint8_t { kBusy = 0x01, kWriteEnableLatch = 0x02, kProtectionBits = 0xFC };
  static constexpr uint64_t kNever = ~uint64_t{0};

  // The operations that take time after release, and the busy times a new board's
  // part has: programs 2 status reads, erases 4, status writes 0.
  enum class Operation : uint8_t { Program, Erase, WriteStatus };
  static constexpr std::array<uint64_t, 3> kDefaultBusyPolls = {2, 4, 0};

  // What the part is doing with its cells.
  enum class Activity : uint8_t { Ready, Programming, Erasing, WritingStatus };

  // What became of a command.
  enum class Outcome : uint8_t {
    Done,           // carried out (a write command: accepted; it may still be busy)
    NotDecoded,     // an opcode the part does not know
    Busy,           // the part was busy and took only status reads
    NotEnabled,     // a program, erase or status write that nothing opened
    Protected,      // a program or erase under protection
    WrongLength,    // a write command released after the wrong number of bytes
  };

  // One command as the part decoded it; consecutive equal commands (a status poll)
  // are kept as one entry with a count.
  struct Command {
    uint8_t opcode = 0;
    bool hasAddress = false;  // the opcode takes an address and all 3 bytes came
    uint32_t address = 0;     // as sent (24 bits)
    uint32_t dataBytes = 0;   // bytes after the opcode and the address
    Outcome outcome = Outcome::Done;
    uint64_t count = 1;
    bool operator==(const Command &) const = default;
    // "0x02 0x000100 +256", "0x05 +1 x12", "0x20 0x001000 (not enabled)".
    std::string text() const;
  };

  enum class StuckAt : uint8_t { One, Zero };

  // What an observer of the cells hears: a sector erase or a page program that
  // completed (the address of its sector or page, and the bytes it covered: the
  // sector size, or the data bytes the program carried, at most a page), or one
  // byte read from the array by a read or fast read (its address, count 1).
  enum class CellEvent : uint8_t { Erased, Programmed, Read };
  using CellObserver = std::function<void(CellEvent event, uint32_t address, uint32_t bytes)>;
  // What an observer of the commands hears: each command as commands() logs it
  // (count 1), at its release, after the part acted on it.
  using CommandObserver = std::function<void(const Command &command)>;

  // An erase, program or status write that the part accepted and has not completed:
  // the cells it works on (its sector, its whole page; none for a status write).
  struct PendingOperation {
    Operation operation;
    uint32_t address;
    uint32_t bytes;
    bool operator==(const PendingOperation &) const = default;
  };

  // Fitted with DefaultEcFlashPart(), as it left the factory: erased, its power-on
  // status, the default busy times, no fault. `name` starts its violations.
  explicit SpiFlash(std::string name = "SPI flash");

  void reset() override;
  // The first half of reset(), for a power failure that the part sees while it is
  // still handling an access: the operation in progress stops half-way, and the rest
  // of the part stays as it is until reset() brings the power back.
  void loseSupply();
  void chipSelect(bool asserted) override;
  uint8_t exchange(uint8_t out) override;

  // --- which part is fitted (board configuration) ---
  // A new part of that row in the socket: erased, its power-on status, no fault
  // and no command in progress; the command log and the status-read count start
  // again. The busy times are the board's settings and stay. A row whose sizes are
  // not powers of two (or whose sector or page exceeds the capacity) throws
  // std::invalid_argument.
  void fit(const SpiPart &part);
  void removePart();                      // no part: the bus reads all ones
  const SpiPart *part() const { return fitted_ ? &part_ : nullptr; }

  // --- timing and faults ---
  // Status reads that an accepted operation of this kind reads busy (kNever: it
  // never completes). Applies to operations started from now on.
  void setBusyPolls(Operation operation, uint64_t polls);
  uint64_t busyPolls(Operation operation) const;
  // The operation the part accepts `afterOperations` accepted operations from now
  // (0: the next one; programs, erases and status writes all count) never
  // completes: it reads busy for ever and its effect is never seen, as in a part
  // that stops answering in the middle of it. A later call replaces an earlier one
  // that has not hit yet; fitting a part takes it away.
  void hangOperation(uint64_t afterOperations) { hangAfter_ = afterOperations; }
  // Every status read shows busy, and the part takes no other command.
  void setNeverReady(bool never) { neverReady_ = never; }
  // Bits of `mask` in each of the `count` bytes from `address` that read 1 (One:
  // they never clear) or 0 (Zero: an erase never sets them), whatever the cells
  // hold; a second call for a byte adds its bits. Throws std::out_of_range outside
  // the part (std::logic_error with no part fitted).
  void stickBits(uint32_t address, uint32_t count, uint8_t mask, StuckAt level);
  void clearStuckBits() { stuck_.clear(); }

  // --- watching the cells and the commands ---
  // Called from inside the bus access that causes the event; they must not touch the
  // board, except that an observer may cut the board's power (Board::losePower). An
  // empty function stops the watching. Both stay when another part is fitted.
  void observeCells(CellObserver observer) { observer_ = std::move(observer); }
  void observeCommands(CommandObserver observer) { commandObserver_ = std::move(observer); }

  // --- contents and state, for set-up and inspection (no bus, no busy time) ---
  // Bytes as the part reads them (stuck bits included). Addresses must lie inside
  // the part (std::out_of_range; std::logic_error with no part fitted).
  uint8_t byte(uint32_t address) const;
  std::vector<uint8_t> bytes(uint32_t address, uint32_t count) const;
  void setBytes(uint32_t address, std::span<const uint8_t> values);
  void fill(uint32_t address, uint32_t count, uint8_t value);
  // Bytes of cell storage held: the cells are kept in 4 KiB blocks made on the
  // first write that is not all 0xFF, so an erased 16 MiB part holds none.
  uint64_t storedBytes() const;

  // The status register as a status read would show it now, without counting.
  uint8_t status() const;
  // Bits 1..7 of the status register (latch and protection); bit 0 is the part's
  // activity and cannot be set (std::invalid_argument).
  void setStatus(uint8_t value);
  Activity activity() const {
    return pending_.active ? kActivities[static_cast<int>(pending_.operation)] : Activity::Ready;
  }
  std::optional<PendingOperation> pendingOperation() const;
  // The bytes from `address` as the part would read them after a power failure now
  // (reset()): those of an operation in progress half-way. Addresses as for bytes().
  std::vector<uint8_t> bytesAfterPowerFailure(uint32_t address, uint32_t count) const;
  bool selected() const { return selected_; }

  const std::vector<Command> &commands() const { return log_; }
  std::vector<std::string> commandText() const;
  void clearCommands() { log_.clear(); }
  // Status bytes shifted out since the part was fitted (or clearStatusReads()).
  uint64_t statusReads() const { return statusReads_; }
  void clearStatusReads() { statusReads_ = 0; }

 private:
  enum class Kind : uint8_t {
    Ignored, ReadId, ReadStatus, WriteStatus, WriteEnable, WriteDisable, EnableWriteStatus,
    Read, FastRead, Program, Erase,
  };
  static constexpr std::array<Activity, 3> kActivities = {Activity::Programming, Activity::Erasing,
                                                          Activity::WritingStatus};
  static constexpr uint32_t kBlockSize = 4096;
  using Block = std::array<uint8_t, kBlockSize>;

  // The command between chip select and release.
  struct Transaction {
    Kind kind = Kind::Ignored;
    uint8_t opcode = 0;
    uint32_t bytes = 0;  // shifted since the chip select, the opcode included
    uint32_t address = 0;
    uint8_t value = 0;       // a status write's byte
    bool opened = false;     // the enable-write-status command came right before
    Outcome outcome = Outcome::Done;
  };
  // An accepted operation that has not completed yet.
  struct Pending {
    bool active = false;
    Operation operation = Operation::Program;
    uint32_t address = 0;  // of the page or sector (masked to the capacity)
    uint8_t value = 0;     // a status write's byte
    uint64_t polls = 0;    // busy status reads left
    uint32_t bytes = 0;    // what an observer hears the operation covered
  };
  struct Stuck {
    uint8_t ones = 0;
    uint8_t zeros = 0;
  };

  void emptySocket();
  void decode(uint8_t opcode);
  void release();
  void finishWrite();
  bool writeAllowed(bool needsUnprotected);
  void start(Operation operation, uint32_t address, uint8_t value, uint32_t bytes = 0);
  void complete();
  uint8_t statusRead();
  uint8_t arrayRead(uint32_t address) const;
  uint8_t withStuckBits(uint32_t address, uint8_t value) const;
  uint8_t cutCell(uint32_t address) const;
  uint8_t observedRead(uint32_t address);
  uint8_t cell(uint32_t address) const;
  void setCell(uint32_t address, uint8_t value);
  void eraseCells(uint32_t first, uint32_t count);
  void log(const Command &command);
  void checkRange(uint32_t address, uint64_t count) const;
  uint32_t mask(uint32_t address) const { return address & (part_.capacity - 1); }
  bool hasAddress(Kind kind) const {
    return kind == Kind::Read || kind == Kind::FastRead || kind == Kind::Program || kind == Kind::Erase;
  }

  // Configuration.
  bool fitted_ = false;
  SpiPart part_{};
  std::array<uint64_t, 3> busyPolls_ = kDefaultBusyPolls;
  bool neverReady_ = false;
  std::optional<uint64_t> hangAfter_;  // accepted operations left before the one that hangs
  std::map<uint32_t, Stuck> stuck_;

  // The part.
  std::vector<std::unique_ptr<Block>> blocks_;  // null: every byte erased
  uint8_t status_ = 0;                          // bits 1..7
  bool selected_ = false;
  bool enableWriteStatusSent_ = false;  // the last command was enable write status
  Transaction tx_;
  std::vector<uint8_t> pageBuffer_;
  Pending pending_;

  // Records.
  std::vector<Command> log_;
  uint64_t statusReads_ = 0;
  CellObserver observer_;
  CommandObserver commandObserver_;
};

}  // namespace board
