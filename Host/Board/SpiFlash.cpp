// The generic SPI NOR flash part: the command decoder, the status register with its
// busy time, and the cells.
#include "Board/SpiFlash.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

namespace board {

namespace {

// fit() rejects any capacity above this, so every address and mask fits in 24 bits.
constexpr uint32_t kMaxCapacity = 0x1000000;  // what 24 address bits reach
// The bits of a byte that an interrupted erase has set, or an interrupted program
// has cleared (where it clears them), by the time the power goes.
constexpr uint8_t kHalfWayBits = 0x0F;

// Zero is rejected. Powers of two let mask() and the page and sector alignment use an AND with
// size minus one: 4096 & 4095 is 0.
bool PowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

std::string Address24(uint32_t address) {
  char text[16];
  // Only the low 24 bits are printed, padded to six digits, so 0x1000 prints as "0x001000" and
  // high bits never widen the text.
  std::snprintf(text, sizeof text, "0x%06X", address & 0xFFFFFFu);
  return text;
}

// Names the outcome in Command::text(). "?" covers a value outside the enum.
const char *OutcomeName(SpiFlash::Outcome outcome) {
  switch (outcome) {
    case SpiFlash::Outcome::Done: return "done";
    case SpiFlash::Outcome::NotDecoded: return "not decoded";
    case SpiFlash::Outcome::Busy: return "busy";
    case SpiFlash::Outcome::NotEnabled: return "not enabled";
    case SpiFlash::Outcome::Protected: return "protected";
    case SpiFlash::Outcome::WrongLength: return "wrong length";
  }
  return "?";
}

}  // namespace

// Each suffix appears only when it carries something: the address only when all three bytes came,
// the length only when nonzero, the count only above one, and the outcome only when it is not
// Done.
std::string SpiFlash::Command::text() const {
  std::string t = Hex(opcode);
  if (hasAddress) {
    t += " " + Address24(address);
  }
  if (dataBytes != 0) {
    t += " +" + std::to_string(dataBytes);
  }
  if (count > 1) {
    t += " x" + std::to_string(count);
  }
  if (outcome != Outcome::Done) {
    t += std::string(" (") + OutcomeName(outcome) + ")";
  }
  return t;
}

// The part sits on the standby well, and construction fits the default part, so a new board always
// has a fitted part.
SpiFlash::SpiFlash(std::string name) : Device(std::move(name), PowerWell::Standby) { fit(DefaultEcFlashPart()); }

void SpiFlash::fit(const SpiPart &row) {
  // emptySocket() clears part_, so a reference to the fitted part would read the cleared row after
  // it. The copy keeps the row's values.
  const SpiPart part = row;  // `row` may be the fitted part itself
  // Power-of-two sizes are what mask() and the page and sector rounding in finishWrite() rely on.
  // A sector or page larger than the capacity could not be aligned within the array.
  const bool geometry = PowerOfTwo(part.capacity) && part.capacity <= kMaxCapacity && PowerOfTwo(part.sectorSize) &&
                        PowerOfTwo(part.pageSize) && part.sectorSize <= part.capacity &&
                        part.pageSize <= part.capacity;
  if (!geometry) {
    throw std::invalid_argument("SPI flash part " + std::string(part.name) +
                                ": capacity, sector and page must be powers of two within 16 MiB");
  }
  // Clears the cells, status, faults, log and status-read count of any earlier part. busyPolls_
  // and both observers are not touched.
  emptySocket();
  part_ = part;
  fitted_ = true;
  // Rounds up, so a part smaller than one block, such as 2048 bytes, still gets one block.
  // All-null blocks mean every cell is erased.
  blocks_.resize((part.capacity + kBlockSize - 1) / kBlockSize);
  pageBuffer_.assign(part.pageSize, 0xFF);
  // The latch starts clear. Busy is never stored; status() and statusRead() add it.
  status_ = part.protectionAtPowerOn;
}

// With fitted_ false, chipSelect() and exchange() return at once, and every byte reads 0xFF.
void SpiFlash::removePart() { emptySocket(); }

// Takes out the part with everything that belongs to it: cells, status, the command
// on the bus, an operation, faults and records. The busy times stay.
void SpiFlash::emptySocket() {
  fitted_ = false;
  part_ = {};
  blocks_.clear();
  pageBuffer_.clear();
  status_ = 0;
  selected_ = false;
  enableWriteStatusSent_ = false;
  tx_ = {};
  pending_ = {};
  neverReady_ = false;
  hangAfter_.reset();
  stuck_.clear();
  log_.clear();
  statusReads_ = 0;
}

// For a pending program or erase, rewrites each cell of its page or sector with cutCell()'s
// half-way value. A status write covers no cells, and dropping it leaves the old protection bits.
// The latch is not cleared here; reset() does that.
void SpiFlash::loseSupply() {
  if (const std::optional<PendingOperation> cut = pendingOperation()) {
    for (uint32_t i = 0; i < cut->bytes; ++i) {
      // pending_ must stay active through the loop, because cutCell() consults pendingOperation()
      // for every address.
      setCell(cut->address + i, cutCell(cut->address + i));
    }
  }
  pending_ = {};
}

void SpiFlash::reset() {
  // A power cycle: the command on the bus, the latch and an unfinished operation
  // are lost, the operation's cells left half-way; the cells and non-volatile
  // protection stay.
  loseSupply();
  selected_ = false;
  enableWriteStatusSent_ = false;
  tx_ = {};
  pending_ = {};
  // The latch is volatile and is lost in every power cycle.
  status_ &= static_cast<uint8_t>(~kWriteEnableLatch);
  // Only a part with power-on protection gets its protection bits replaced; otherwise they persist
  // as non-volatile. Example: status 0x00 with power-on 0x1C becomes 0x1C.
  if (part_.protectionAtPowerOn != 0) {
    status_ = static_cast<uint8_t>((status_ & ~kProtectionBits) | part_.protectionAtPowerOn);
  }
}

// Indexed by the enum value: Program 0, Erase 1, WriteStatus 2, matching kDefaultBusyPolls.
// start() reads it, so an operation already pending keeps its own count.
void SpiFlash::setBusyPolls(Operation operation, uint64_t polls) { busyPolls_[static_cast<int>(operation)] = polls; }

uint64_t SpiFlash::busyPolls(Operation operation) const { return busyPolls_[static_cast<int>(operation)]; }

// ---------------------------------------------------------------------------
// The bus

void SpiFlash::chipSelect(bool asserted) {
  // A repeated assert does not restart the transaction, and a repeated deselect does not release
  // it twice.
  if (!fitted_ || asserted == selected_) {
    return;
  }
  selected_ = asserted;
  if (asserted) {
    // bytes 0 makes the next exchange() decode its byte as the opcode.
    tx_ = {};
  } else {
    release();
  }
}

uint8_t SpiFlash::exchange(uint8_t out) {
  if (!fitted_ || !selected_) {
    return 0xFF;
  }
  // This is the number of bytes shifted before this one; 0 means this byte is the opcode.
  const uint32_t index = tx_.bytes;
  if (index == 0) {
    decode(out);
    return 0xFF;
  }
  // Saturates instead of wrapping to 0, which would make the next byte decode as a new opcode.
  if (tx_.bytes != UINT32_MAX) {
    ++tx_.bytes;
  }
  switch (tx_.kind) {
    case Kind::ReadId:
      // Bytes 1 to 3 answer jedecId[0] to jedecId[2].
      return index <= 3 ? part_.jedecId[index - 1] : 0xFF;
    case Kind::ReadStatus:
      return statusRead();
    case Kind::WriteStatus:
      // Only the first data byte is kept. Further bytes still raise the count, so finishWrite()
      // reports a wrong length.
      if (index == 1) {
        tx_.value = out;
      }
      return 0xFF;
    case Kind::Read:
    case Kind::FastRead:
    case Kind::Program:
    case Kind::Erase:
      break;
    // Ignored and one-byte commands answer 0xFF, but their bytes are still counted for
    // finishWrite().
    default:
      return 0xFF;
  }
  if (index <= 3) {
    // The address is shifted in high byte first: 0x00, 0x10, 0x00 gives 0x001000.
    tx_.address = (tx_.address << 8 | out) & 0xFFFFFFu;
    return 0xFF;
  }
  const uint32_t n = index - 4;  // bytes after the address before this one
  switch (tx_.kind) {
    case Kind::Read:
      // mask() wraps the read past the array's end to its start. On a 1 MiB part, 0xFFFFF plus 1
      // reads address 0.
      return observedRead(mask(tx_.address + n));
    case Kind::FastRead:
      return n == 0 ? 0xFF : observedRead(mask(tx_.address + n - 1));  // the first is the dummy byte
    case Kind::Program:
      // The offset wraps within the page: with a 256-byte page, address 0xF0 and n 0x20 store at
      // offset 0x10. A one-byte part keeps only the first data byte.
      if (part_.pageSize != 1 || n == 0) {
        pageBuffer_[(tx_.address + n) & (part_.pageSize - 1)] = out;
      }
      return 0xFF;
    default:
      return 0xFF;
  }
}

void SpiFlash::decode(uint8_t opcode) {
  tx_ = {};
  tx_.opcode = opcode;
  tx_.bytes = 1;
  // Consumes the enable-write-status flag, so it opens only the command that directly follows.
  tx_.opened = enableWriteStatusSent_;
  enableWriteStatusSent_ = false;

  const SpiPartOpcodes &ops = part_.opcodes;
  // The first match wins. A code of 0 means the row does not decode that command, so opcode 0x00
  // never matches an entry.
  const std::pair<uint8_t, Kind> table[] = {
      {ops.readStatus, Kind::ReadStatus},   {ops.readId, Kind::ReadId},
      {ops.writeEnable, Kind::WriteEnable}, {ops.writeDisable, Kind::WriteDisable},
      {ops.enableWriteStatus, Kind::EnableWriteStatus}, {ops.writeStatus, Kind::WriteStatus},
      {ops.read, Kind::Read},               {ops.fastRead, Kind::FastRead},
      {ops.program, Kind::Program},         {ops.erase, Kind::Erase},
  };
  Kind kind = Kind::Ignored;
  for (const auto &[code, what] : table) {
    if (code != 0 && code == opcode) {
      kind = what;
      break;
    }
  }
  if (kind == Kind::Ignored) {
    tx_.outcome = Outcome::NotDecoded;
    violation("opcode " + Hex(opcode) + " is not a command of " + std::string(part_.name) + " (ignored)");
  } else if (kind != Kind::ReadStatus && (neverReady_ || pending_.active)) {
    kind = Kind::Ignored;
    tx_.outcome = Outcome::Busy;
    violation("command " + Hex(opcode) + " while busy (ignored: a busy part takes only status reads)");
  } else if (kind == Kind::Program) {
    // Bytes not sent stay 0xFF, and complete() skips them, so those cells are untouched.
    std::fill(pageBuffer_.begin(), pageBuffer_.end(), 0xFF);
  }
  tx_.kind = kind;
}

void SpiFlash::release() {
  if (tx_.bytes == 0) {
    return;  // selected and released with no byte: no command
  }
  const uint32_t after = tx_.bytes - 1;
  // Fewer than three address bytes records no address. Example: a read released after two address
  // bytes gives hasAddress false and dataBytes 0.
  const uint32_t addressBytes = hasAddress(tx_.kind) ? std::min<uint32_t>(after, 3) : 0;
  // Runs before the record is built, so an outcome set by finishWrite() appears in the log and
  // reaches the observer.
  finishWrite();
  // A program with 256 data bytes has bytes 260 and after 259, giving 3 address bytes and
  // dataBytes 256.
  const Command command{tx_.opcode, addressBytes == 3, addressBytes == 3 ? tx_.address : 0, after - addressBytes,
                        tx_.outcome, 1};
  log(command);
  if (commandObserver_) {
    commandObserver_(command);  // last: the observer may cut the power
  }
}

// The write commands act at release, when their length is right and something
// opened them.
void SpiFlash::finishWrite() {
  // The count includes the opcode.
  const uint32_t bytes = tx_.bytes;
  const auto wrongLength = [&](const char *what, const char *expected) {
    tx_.outcome = Outcome::WrongLength;
    violation(std::string(what) + " " + Hex(tx_.opcode) + " released after " + std::to_string(bytes) +
              " bytes, not " + expected + " (not carried out)");
  };
  switch (tx_.kind) {
    case Kind::WriteEnable:
    case Kind::WriteDisable:
    case Kind::EnableWriteStatus:
      if (bytes != 1) {
        wrongLength("command", "1");
      } else if (tx_.kind == Kind::WriteEnable) {
        status_ |= kWriteEnableLatch;
      } else if (tx_.kind == Kind::WriteDisable) {
        status_ &= static_cast<uint8_t>(~kWriteEnableLatch);
      } else {
        // The flag is set only by an enable-write-status of exactly one byte; the next decode()
        // consumes it.
        enableWriteStatusSent_ = true;
      }
      return;
    case Kind::WriteStatus:
      if (bytes != 2) {
        wrongLength("status write", "2");
      } else if (writeAllowed(false)) {
        start(Operation::WriteStatus, 0, tx_.value);
      }
      return;
    case Kind::Program:
      if (bytes < 5) {
        wrongLength("program", "5 or more");
        return;
      }
      // This only records a violation; the first data byte is still programmed.
      if (part_.pageSize == 1 && bytes > 5) {
        violation("byte program at " + Address24(tx_.address) + " with " + std::to_string(bytes - 4) +
                  " data bytes (only the first is programmed)");
      }
      if (writeAllowed(true)) {
        // The address is rounded down to its page, and the length is capped at a page. Example:
        // 300 data bytes on a 256-byte page report 256.
        start(Operation::Program, mask(tx_.address) & ~(part_.pageSize - 1), 0,
              std::min(bytes - 4, part_.pageSize));
      }
      return;
    case Kind::Erase:
      if (bytes != 4) {
        wrongLength("erase", "4");
      } else if (writeAllowed(true)) {
        // The address is rounded down to its sector: 0x001234 with 4096-byte sectors gives
        // 0x001000.
        start(Operation::Erase, mask(tx_.address) & ~(part_.sectorSize - 1), 0, part_.sectorSize);
      }
      return;
    default:
      return;
  }
}

// Whether the command was opened (and, for a program or erase, the array is not
// protected); otherwise records the refusal.
bool SpiFlash::writeAllowed(bool needsUnprotected) {
  const bool latch = (status_ & kWriteEnableLatch) != 0;
  bool opened = latch;
  const char *missing = "without the write-enable latch";
  // Status writes follow the row's rule. Programs and erases always need the latch.
  if (!needsUnprotected) {
    switch (part_.statusWrite) {
      case StatusWriteRule::WriteEnable:
        break;
      case StatusWriteRule::WriteEnableOrEnableWriteStatus:
        opened = latch || tx_.opened;
        missing = "without the write-enable latch or the enable-write-status command right before it";
        break;
      case StatusWriteRule::EnableWriteStatusOnly:
        opened = tx_.opened;
        missing = "without the enable-write-status command right before it";
        break;
    }
  }
  const std::string what = Hex(tx_.opcode) + (needsUnprotected ? " at " + Address24(tx_.address) : " of " + Hex(tx_.value));
  if (!opened) {
    tx_.outcome = Outcome::NotEnabled;
    violation("command " + what + " " + missing + " (ignored)");
    return false;
  }
  // Any of bits 2 to 7 blocks programs and erases, whatever their pattern. Status writes ignore
  // protection. A refusal leaves the latch unchanged.
  if (needsUnprotected && (status_ & kProtectionBits) != 0) {
    tx_.outcome = Outcome::Protected;
    violation("command " + what + " with protection bits set in status " + Hex(status_) + " (ignored)");
    return false;
  }
  return true;
}

void SpiFlash::start(Operation operation, uint32_t address, uint8_t value, uint32_t bytes) {
  // The busy time is read now, so a later setBusyPolls() does not alter this operation.
  uint64_t polls = busyPolls_[static_cast<int>(operation)];
  // Compares the value before the decrement. After hangOperation(1), the first accepted operation
  // runs normally and the second never completes.
  if (hangAfter_ && (*hangAfter_)-- == 0) {
    polls = kNever;
    hangAfter_.reset();
  }
  pending_ = {true, operation, address, value, polls, bytes};
  // With zero polls the effect happens inside release().
  if (pending_.polls == 0) {
    complete();
  }
}

void SpiFlash::complete() {
  switch (pending_.operation) {
    case Operation::Program:
      // Bytes left at 0xFF are skipped; the others are ANDed in, so bits only clear. Offsets count
      // from the page start.
      for (uint32_t i = 0; i < part_.pageSize; ++i) {
        if (pageBuffer_[i] != 0xFF) {
          setCell(pending_.address + i, cell(pending_.address + i) & pageBuffer_[i]);
        }
      }
      break;
    case Operation::Erase:
      eraseCells(pending_.address, part_.sectorSize);
      break;
    case Operation::WriteStatus:
      // Only bits 2 to 7 of the written byte are taken: a written 0xFF sets protection to 0xFC.
      status_ = static_cast<uint8_t>((status_ & ~kProtectionBits) | (pending_.value & kProtectionBits));
      break;
  }
  status_ &= static_cast<uint8_t>(~kWriteEnableLatch);
  // Cleared before the observer runs, so the observer sees the part ready. Status writes are not
  // reported.
  pending_.active = false;
  if (observer_ && pending_.operation != Operation::WriteStatus) {
    observer_(pending_.operation == Operation::Erase ? CellEvent::Erased : CellEvent::Programmed, pending_.address,
              pending_.bytes);
  }
}

// One status byte shifted out. The poll that uses up an operation's busy time
// completes it.
uint8_t SpiFlash::statusRead() {
  ++statusReads_;
  if (neverReady_) {
    // The pending operation makes no progress while the part never reports ready.
    return status_ | kBusy;
  }
  if (!pending_.active) {
    return status_;
  }
  // The status is taken before complete(), so the completing poll still shows busy and the latch.
  // With 2 polls: busy, busy and done, then ready.
  const uint8_t shown = status_ | kBusy;
  // kNever is never counted down, so such an operation stays pending until power is lost or the
  // part is refitted.
  if (pending_.polls != kNever && --pending_.polls == 0) {
    complete();
  }
  return shown;
}

uint8_t SpiFlash::status() const { return (neverReady_ || pending_.active) ? status_ | kBusy : status_; }

// Stores the value directly, without the latch or protection rules a bus write obeys.
void SpiFlash::setStatus(uint8_t value) {
  if ((value & kBusy) != 0) {
    throw std::invalid_argument("the busy bit is the part's activity, not a stored bit");
  }
  status_ = value;
}

// ---------------------------------------------------------------------------
// Cells

uint8_t SpiFlash::cell(uint32_t address) const {
  const Block *block = blocks_[address / kBlockSize].get();
  // A missing block reads as erased. There is no range check here; the callers shown pass masked
  // or checked addresses.
  return block != nullptr ? (*block)[address % kBlockSize] : 0xFF;
}

uint8_t SpiFlash::arrayRead(uint32_t address) const { return withStuckBits(address, cell(address)); }

uint8_t SpiFlash::withStuckBits(uint32_t address, uint8_t value) const {
  if (!stuck_.empty()) {
    if (const auto it = stuck_.find(address); it != stuck_.end()) {
      // stickBits() keeps ones and zeros disjoint. A cell 0x00 with ones 0x01 reads 0x01.
      value = static_cast<uint8_t>((value | it->second.ones) & ~it->second.zeros);
    }
  }
  return value;
}

// The cell as a power failure now leaves it: an erase or program in progress over
// it stops half-way.
uint8_t SpiFlash::cutCell(uint32_t address) const {
  const uint8_t value = cell(address);
  const std::optional<PendingOperation> cut = pendingOperation();
  // Unsigned subtraction makes an address below the start wrap high, so one comparison excludes
  // both sides. A status write covers zero bytes.
  if (!cut || address - cut->address >= cut->bytes) {
    return value;
  }
  if (cut->operation == Operation::Erase) {
    // Example: 0x00 becomes 0x0F.
    return value | kHalfWayBits;
  }
  // Example: cell 0xFF with buffered 0x00 becomes 0xF0.
  return value & (pageBuffer_[address - cut->address] | static_cast<uint8_t>(~kHalfWayBits));
}

std::optional<SpiFlash::PendingOperation> SpiFlash::pendingOperation() const {
  if (!pending_.active) {
    return std::nullopt;
  }
  // Covers the whole page for a program, unlike Pending::bytes, which counts only the data sent.
  const uint32_t cells = pending_.operation == Operation::Erase     ? part_.sectorSize
                         : pending_.operation == Operation::Program ? part_.pageSize
                                                                    : 0;
  return PendingOperation{pending_.operation, pending_.address, cells};
}

std::vector<uint8_t> SpiFlash::bytesAfterPowerFailure(uint32_t address, uint32_t count) const {
  checkRange(address, count);
  std::vector<uint8_t> values(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Computes without changing state, applying stuck bits over the half-way values.
    values[i] = withStuckBits(address + i, cutCell(address + i));
  }
  return values;
}

uint8_t SpiFlash::observedRead(uint32_t address) {
  if (observer_) {
    // Only bus reads call this, so byte() and bytes() are never reported.
    observer_(CellEvent::Read, address, 1);
  }
  return arrayRead(address);
}

void SpiFlash::setCell(uint32_t address, uint8_t value) {
  std::unique_ptr<Block> &block = blocks_[address / kBlockSize];
  if (block == nullptr) {
    // Writing 0xFF into an erased block allocates nothing, which keeps erased regions free.
    if (value == 0xFF) {
      return;
    }
    block = std::make_unique<Block>();
    // A fresh block must read erased apart from the cell being set.
    block->fill(0xFF);
  }
  (*block)[address % kBlockSize] = value;
}

void SpiFlash::eraseCells(uint32_t first, uint32_t count) {
  // On a part smaller than a block, a run over the whole part counts as a full block and frees it.
  // Example: capacity 2048, sector 2048.
  const uint32_t blockSpan = std::min(kBlockSize, part_.capacity);
  for (uint32_t address = first; address < first + count;) {
    const uint32_t offset = address % kBlockSize;
    const uint32_t run = std::min(blockSpan - offset, first + count - address);
    std::unique_ptr<Block> &block = blocks_[address / kBlockSize];
    // A fully covered block is freed. A partial run fills only an existing block, because a null
    // block is already erased.
    if (run == blockSpan) {
      block.reset();
    } else if (block != nullptr) {
      std::fill_n(block->begin() + offset, run, 0xFF);
    }
    address += run;
  }
}

void SpiFlash::checkRange(uint32_t address, uint64_t count) const {
  if (!fitted_) {
    throw std::logic_error("no SPI flash part is fitted");
  }
  // A 64-bit sum keeps address plus count from wrapping. A count of 0 at the capacity passes.
  if (uint64_t{address} + count > part_.capacity) {
    throw std::out_of_range(Address24(address) + " + " + std::to_string(count) + " lies outside " +
                            std::string(part_.name));
  }
}

uint8_t SpiFlash::byte(uint32_t address) const {
  checkRange(address, 1);
  return arrayRead(address);
}

std::vector<uint8_t> SpiFlash::bytes(uint32_t address, uint32_t count) const {
  checkRange(address, count);
  std::vector<uint8_t> values(count);
  for (uint32_t i = 0; i < count; ++i) {
    values[i] = arrayRead(address + i);
  }
  return values;
}

// Cells are stored directly, not ANDed, so bits can be set. No observer hears this.
void SpiFlash::setBytes(uint32_t address, std::span<const uint8_t> values) {
  checkRange(address, values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    setCell(address + static_cast<uint32_t>(i), values[i]);
  }
}

void SpiFlash::fill(uint32_t address, uint32_t count, uint8_t value) {
  checkRange(address, count);
  for (uint32_t i = 0; i < count; ++i) {
    setCell(address + i, value);
  }
}

uint64_t SpiFlash::storedBytes() const {
  // Counts every allocated block at a full 4096 bytes, even on a part smaller than a block.
  return static_cast<uint64_t>(std::count_if(blocks_.begin(), blocks_.end(), [](const auto &b) { return b != nullptr; })) *
         kBlockSize;
}

void SpiFlash::stickBits(uint32_t address, uint32_t count, uint8_t mask, StuckAt level) {
  checkRange(address, count);
  for (uint32_t i = 0; i < count; ++i) {
    // Each call creates one map entry per byte. The new level overrides the opposite level for
    // those bits: One 0x01 then Zero 0x01 leaves zeros 0x01 and ones 0.
    Stuck &s = stuck_[address + i];
    if (level == StuckAt::One) {
      s.ones |= mask;
      s.zeros &= static_cast<uint8_t>(~mask);
    } else {
      s.zeros |= mask;
      s.ones &= static_cast<uint8_t>(~mask);
    }
  }
}

// ---------------------------------------------------------------------------
// Records

void SpiFlash::log(const Command &command) {
  if (!log_.empty()) {
    Command &last = log_.back();
    Command same = command;
    // Copying the last entry's count makes the comparison cover every other field. Twelve
    // identical status polls become one entry with a count of 12.
    same.count = last.count;
    if (last == same) {
      ++last.count;
      return;
    }
  }
  log_.push_back(command);
}

std::vector<std::string> SpiFlash::commandText() const { return LogTexts(log_); }

}  // namespace board
