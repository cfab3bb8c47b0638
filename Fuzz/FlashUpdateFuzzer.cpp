// The EC update (EcUpdateRun, linked into this program, entered as a boot's driver
// with the decision made) against arbitrary flash parts and faults: every part row
// of the board, a row answering an arbitrary JEDEC id, or no part; busy times,
// parts that never get ready or never complete an operation, stuck bits,
// protection bits; the EC's request to keep its boot block; images of arbitrary
// sizes.
//
// Input, in this order (missing bytes read as 0):
//   1 byte    bit 0: the decision is an update with the short start (2), else 1
//   1 byte    EC memory 0xF5E4 (the boot block is kept when it is 2 or more)
//   1 byte    the part, by value mod (rows + 2): a row of the board's part table
//             (the unknown part last), no part, or a row answering an arbitrary id:
//             then 1 byte (the row, mod rows) and 3 bytes (the id)
//   2 bytes   the image size v (little-endian), by v >> 14: 0: 0x2100..0x2400 (v & 3);
//             1: v & 0x3FFF (mostly sizes the flow refuses); 2: 0x21000 + 16 x (1 +
//             (v & 0x3FFF)), too large; 3: larger than a part that the driver's table
//             gives a capacity below 0x21000 (else as 0)
//   1 byte    the image's pattern seed
//   3 bytes   busy status reads of a program, an erase and a status write (mod 16)
//   1 byte    bit 0: the part never gets ready; bits 1..3: a program, an erase, a
//             status write never completes
//   1 byte    the status register's bits 1..7 at power-on (protection, latch)
//   1 byte    busy reads of each SPI master transfer (mod 4)
//   1 byte    stuck-bit faults (mod 4), then 5 bytes each: the address (3 bytes,
//             mod 0x22000), the count (bits 0..3, plus 1; bit 7: stuck at 1) and the mask
//
// Cost cap. A run that never gets ready, or whose operation never completes, or
// that finds no part (whose status reads all ones, busy) costs
// one bounded wait of 65,535 status reads (about 1.8 million port accesses), and an
// update without the kept boot block programs at least 0x2100 bytes with a
// byte-by-byte read-back (about half a million). These are taken only for one input
// in 128 (never ready / never completes) and one in 16 (programming from 0), chosen
// by a hash of the input, so that the choice is the same at every run of an input;
// other inputs run without the fault, with the first row (MXIC) for no part, or with
// the boot block kept. A transfer of the
// SPI master that never ends (16,777,215 polls of three accesses) is left to the
// unit tests of the flash layer.
//
// Invariants (a violation aborts):
//   - the update returns or ends in the platform reset; it never halts otherwise;
//   - waits are bounded: no run of status reads the part saw is longer than 65,535
//     (and a few reads of a neighbouring wait); without a fault that never ends
//     none is longer than 64, and with one exactly one run reaches the bound;
//   - an image the flash layout cannot take (not longer than 0x2000, longer than
//     0x21000, not whole pages) is refused with EFI_BAD_BUFFER_SIZE before any
//     flash command;
//   - a part that holds at least 0x21000 bytes: no erase or program reaches beyond
//     0x20FFF, and its bytes from 0x21000 on are as before; when the boot block is
//     kept, none reaches below 0x2000 and its first 0x2000 bytes are as before;
//   - a part whose row in the driver's table gives its capacity (every row but the
//     MXIC and PMC ones, which the driver sizes by no table), smaller than the
//     update needs (the image, or 0x21000 with the kept boot block), gets no erase
//     and no program;
//   - a healthy known part (no fault that never ends, no stuck bit) large enough for
//     the update ends with the image in the flash and the reset requested.
#include <Guid/EcFirmwareImage.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "EcUpdate/EcModuleState.h"
#include "EcUpdateDxe/EcUpdateRun.h"
#include "FuzzInput.h"
#include "Sim/Dispatcher.h"
#include "Sim/Scenario.h"
#include "Uefi/FirmwareVolumes.h"

namespace {

using fuzz_support::Reader;

[[noreturn]] void Fail(const char *what) { fuzz_support::Fail("FlashUpdateFuzzer", what); }

constexpr uint32_t kKeepBelow = 0x2000;
constexpr uint32_t kEraseEnd = 0x21000;  // the erased area with the block at 0x20000
constexpr uint32_t kOldContentsEnd = 0x22000;
constexpr uint32_t kLargestImage = 0x21000 + 16 * 0x4000;
constexpr uint64_t kReadyPolls = 0xFFFF;
constexpr uint64_t kShortRun = 64;

// The rows whose capacity the driver takes from its own table.
bool DriverKnowsCapacity(const board::SpiPart &row) {
  return !row.name.starts_with("MXIC") && !row.name.starts_with("PMC");
}

EFI_STATUS EFIAPI LinkedUpdateEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EcUpdateRun(nullptr); }

bool WritesCells(const board::SpiPart &part, const board::SpiFlash::Command &command) {
  return command.hasAddress && (command.opcode == part.opcodes.erase || command.opcode == part.opcodes.program);
}

// The bytes an erase or program command reaches.
std::pair<uint64_t, uint64_t> Reach(const board::SpiPart &part, const board::SpiFlash::Command &command) {
  if (command.opcode == part.opcodes.erase) {
    const uint64_t first = command.address & ~uint64_t{part.sectorSize - 1};
    return {first, first + part.sectorSize};
  }
  const uint64_t page = command.address & ~uint64_t{part.pageSize - 1};
  return {page, page + std::max<uint64_t>(part.pageSize, 1)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint64_t hash = fuzz_support::Fnv1a(data, size);
  Reader in(data, size);
  const UINT8 decision = (in.byte() & 1) != 0 ? 2 : 1;
  uint8_t keepBootBlock = in.byte();

  const std::vector<const board::SpiPart *> rows = sim::NamedFlashParts();
  size_t partChoice = in.byte() % (rows.size() + 2);
  // No part answers like one that never gets ready: one bounded wait, at the cost
  // of those (see below).
  if (partChoice == rows.size() && hash % 128 != 0) {
    partChoice = 0;
  }
  std::optional<board::SpiPart> part;
  bool exactRow = false;
  if (partChoice < rows.size()) {
    part = *rows[partChoice];
    exactRow = true;
  } else if (partChoice == rows.size() + 1) {
    part = *rows[in.byte() % rows.size()];
    for (uint8_t &b : part->jedecId) {
      b = in.byte();
    }
  }

  const uint16_t sizeCode = static_cast<uint16_t>(in.little(2));
  uint32_t imageSize = 0x2000 + 256 * (1 + (sizeCode & 3));
  switch (sizeCode >> 14) {
    case 1:
      imageSize = sizeCode & 0x3FFF;
      break;
    case 2:
      imageSize = kEraseEnd + 16 * (1 + (sizeCode & 0x3FFF));
      break;
    case 3:
      if (part && exactRow && DriverKnowsCapacity(*part) && part->capacity < kEraseEnd) {
        imageSize = std::min(kEraseEnd, part->capacity + 256 * (1 + (sizeCode & 0xFF)));
      }
      break;
    default:
      break;
  }
  const uint8_t imageSeed = in.byte();
  std::array<uint64_t, 3> busyPolls;
  for (uint64_t &polls : busyPolls) {
    polls = in.byte() % 16;
  }
  const uint8_t never = in.byte();
  const uint8_t statusBits = in.byte() & 0xFE;
  const uint64_t transferPolls = in.byte() % 4;
  struct Stuck {
    uint32_t address, count;
    uint8_t mask;
    board::SpiFlash::StuckAt level;
  };
  std::vector<Stuck> stuck;
  for (unsigned n = in.byte() % 4; n > 0; --n) {
    const uint32_t address = static_cast<uint32_t>(in.little(3) % kOldContentsEnd);
    const uint8_t count = in.byte();
    const uint8_t mask = in.byte();
    stuck.push_back({address, 1u + (count & 0x0F), mask,
                     (count & 0x80) != 0 ? board::SpiFlash::StuckAt::One : board::SpiFlash::StuckAt::Zero});
  }

  // The cost cap (see the top of the file).
  const bool neverEnds = (never & 0x0F) != 0 && hash % 128 == 0;
  const bool imageFits = imageSize > kKeepBelow && imageSize <= kEraseEnd && imageSize % 256 == 0;
  if (keepBootBlock < 2 && imageFits && part && part->capacity >= imageSize && hash % 16 != 0) {
    keepBootBlock = 2;
  }
  const bool kept = keepBootBlock >= 2;

  // The machine: the part holding older contents, the image in a firmware volume.
  const auto machine = std::make_unique<sim::Machine>();
  board::Board &b = machine->board;
  b.ec.memory.setByte(0xF5E4, keepBootBlock);
  b.ecSpi.setTransferPolls(transferPolls);
  board::SpiFlash &flash = b.ecFlash;
  std::vector<uint8_t> bootBlockBefore, behindBefore;
  if (part) {
    flash.fit(*part);
    // Older contents where the update must leave them: the boot block, and the block
    // behind the erased area (the rest erased, which costs nothing to set up).
    static const std::vector<uint8_t> older = sim::PatternBytes(0xC3, kOldContentsEnd);
    flash.setBytes(0, std::span(older).first(std::min(part->capacity, kKeepBelow)));
    if (part->capacity >= kOldContentsEnd) {
      flash.setBytes(kEraseEnd, std::span(older).subspan(kEraseEnd));
    }
    for (const board::SpiFlash::Operation operation :
         {board::SpiFlash::Operation::Program, board::SpiFlash::Operation::Erase,
          board::SpiFlash::Operation::WriteStatus}) {
      const size_t index = static_cast<size_t>(operation);
      const bool endless = neverEnds && (never & (2u << index)) != 0;
      flash.setBusyPolls(operation, endless ? board::SpiFlash::kNever : busyPolls[index]);
    }
    flash.setNeverReady(neverEnds && (never & 1) != 0);
    flash.setStatus(statusBits);
    for (const Stuck &s : stuck) {
      const uint32_t address = s.address % part->capacity;
      flash.stickBits(address, std::min(s.count, part->capacity - address), s.mask, s.level);
    }
    // As the part reads them, stuck bits included.
    bootBlockBefore = flash.bytes(0, std::min(part->capacity, kKeepBelow));
    if (part->capacity >= kOldContentsEnd) {
      behindBefore = flash.bytes(kEraseEnd, kOldContentsEnd - kEraseEnd);
    }
  } else {
    flash.removePart();
  }
  // The generated pattern: seed 0's bytes (made once) with the seed XORed in.
  static const std::vector<uint8_t> pattern = sim::PatternBytes(0, kLargestImage);
  std::vector<uint8_t> image(pattern.begin(), pattern.begin() + imageSize);
  for (uint8_t &byte : image) {
    byte ^= imageSeed;
  }
  uefi::FirmwareVolume volume({sim::EcImageFile(image)});

  sim::Boot boot(*machine, sim::PlatformProtocols{false, false, false, false}, BOOT_WITH_FULL_CONFIGURATION);
  if (volume.install(boot.uefi()) != EFI_SUCCESS) {
    Fail("the firmware volume could not be installed");
  }
  testing_support::ResetEcUpdateModuleState(boot.uefi());
  FlashDevice device{};
  device.Ops = &FlashDeviceOpsTable;
  device.Description = device.PartName;
  device.FileGuid = gEcFirmwareImageFileGuid;
  gCurrentFlashDevice = &device;
  gEcUpdateDecision = decision;
  const EFI_STATUS status = boot.startEntryPoint("EcUpdateRun", &LinkedUpdateEntry);
  gCurrentFlashDevice = nullptr;
  const sim::DriverRun &run = boot.runs().back();

  if (run.stop == sim::Stop::Halted) {
    Fail("the update halted without a reset");
  }
  if (!imageFits) {
    if (run.stop != sim::Stop::Returned || status != EFI_BAD_BUFFER_SIZE || (part && !flash.commands().empty())) {
      Fail("an image the flash layout cannot take was not refused before any flash command");
    }
    return 0;
  }
  if (!part) {
    if (run.stop != sim::Stop::Returned || status != EFI_DEVICE_ERROR) {
      Fail("the update did not give up with EFI_DEVICE_ERROR when no part answers");
    }
    return 0;
  }

  // Bounded waits, from the part's own log (equal commands in a row are one entry).
  unsigned runsAtTheBound = 0;
  for (const board::SpiFlash::Command &command : flash.commands()) {
    if (command.opcode != part->opcodes.readStatus || command.hasAddress) {
      continue;
    }
    if (command.count > kReadyPolls + kShortRun) {
      Fail("a wait for the part ran past its 65,535 status reads");
    }
    if (command.count >= kReadyPolls) {
      ++runsAtTheBound;
    } else if (command.count > kShortRun) {
      Fail("a long run of status reads although every operation ends in a few");
    }
  }
  const bool endless = flash.busyPolls(board::SpiFlash::Operation::Program) == board::SpiFlash::kNever ||
                       flash.busyPolls(board::SpiFlash::Operation::Erase) == board::SpiFlash::kNever ||
                       flash.busyPolls(board::SpiFlash::Operation::WriteStatus) == board::SpiFlash::kNever ||
                       (neverEnds && (never & 1) != 0);
  if (runsAtTheBound > 1 || (runsAtTheBound == 1 && !endless)) {
    Fail("more than one bounded wait ran out, or one ran out with no fault that never ends");
  }

  const uint32_t capacity = part->capacity;
  bool anyWrite = false;
  for (const board::SpiFlash::Command &command : flash.commands()) {
    if (!WritesCells(*part, command)) {
      continue;
    }
    anyWrite = true;
    const auto [first, end] = Reach(*part, command);
    if (capacity >= kEraseEnd && end > kEraseEnd) {
      Fail("an erase or program reached beyond 0x20FFF of a part that large");
    }
    if (capacity >= kEraseEnd && kept && first < kKeepBelow) {
      Fail("an erase or program reached below 0x2000 while the boot block is kept");
    }
  }
  if (capacity >= kEraseEnd) {
    if (flash.bytes(kEraseEnd, kOldContentsEnd - kEraseEnd) != behindBefore) {
      Fail("the flash from 0x21000 on changed");
    }
    if (kept && flash.bytes(0, kKeepBelow) != bootBlockBefore) {
      Fail("the kept boot block changed");
    }
  }
  const uint32_t needed = kept ? kEraseEnd : imageSize;
  if (exactRow && DriverKnowsCapacity(*part) && capacity < needed && anyWrite) {
    Fail("a part too small for the update by its own row was erased or programmed");
  }

  // A healthy part that the driver knows and that can take the update.
  const bool known = exactRow && partChoice + 1 < rows.size();  // the unknown part is the last row
  if (known && !endless && stuck.empty() && capacity >= needed) {
    const uint32_t start = kept ? kKeepBelow : 0;
    const auto written = flash.bytes(start, imageSize - start);
    if (run.stop != sim::Stop::Reset || !std::equal(written.begin(), written.end(), image.begin() + start)) {
      Fail("a healthy part large enough for the update does not hold the image after the reset");
    }
  }
  return 0;
}
