// The EC firmware check (EcUpdateCheck: the boot-mode gate, the boot notification
// and the identity check; linked into this program) against an EC with arbitrary
// replies, latencies, time-outs and request bytes.
//
// Input, in this order (missing bytes read as 0):
//   1 byte    the boot mode, by value mod 8: 0..3 full configuration (0), 4 flash
//             update (0x12), 5 recovery (0x20), 6 no HOB list, 7 the next byte
//   the replies to 0xA1 and 0xB5, each: 1 byte, 0xFF: the EC takes the command and
//             never answers; otherwise its length (bits 0..4, mod 17), followed by
//             its bytes, and a 0x00 behind them when they are fewer than 16 and bit
//             7 is clear (an unterminated short reply ends in a read time-out)
//   1 byte    EC register 0xDF (page 0)
//   1 byte    bit 0: register reads (command 0x80) are never answered
//   1 byte    EC memory 0xF5F8 (what an EC that takes no command asks for)
//   1 byte    the input latency of every byte, in status reads (see Latency)
//   1 byte    how many bytes (mod 4) have a latency of their own, then 3 bytes each:
//             bit 0 of the first: a command byte (else data), the byte, its latency
//   2 bytes   a hold of the status: bits (of 0x06), the status reads it lasts
//
// A latency byte gives 0..7 reads below 0xF0, 1023 for 0xF0..0xF7 (taken at the
// driver's last poll), 1024 for 0xF8..0xFB (the driver has just given up) and never
// for 0xFC..0xFF.
//
// Cost cap. A wait that runs to its bound costs 1024 polls of 61 port accesses each,
// and so does a latency of 1023. Latencies from 1023 on (and holds of the status
// that long) are taken only for one input in 8, chosen by a hash of the input so
// that the choice is the same at every run of an input; other inputs get the
// latency byte mod 8. Read time-outs of unterminated replies are not capped.
//
// Invariants (a violation aborts):
//   - the check ends, within a bounded number of port accesses: at most
//     kWaitBound waits of 1024 polls with their delays;
//   - a flash-update or recovery boot touches nothing and decides nothing;
//   - the decision follows the table below, worked out from what the EC model
//     answered, as seen from outside the driver (the board's access trace):
//       the EC did not take 0xA1 within the 1024 polls after it was written (or it
//       was never written): 0xF5F8 = 0xEC: update (1); 0xBB: update with the short
//       start (2); anything else: POST code 0xEC99 (a 16-bit write to port 0x80, the
//       last access) and a halt;
//       bytes 9 and 10 of the id read '0' '0' (bytes not received read 0): none;
//       the first 13 bytes differ from "KVFW-PLT-0507": update (1);
//       the expected id: register 0xDF answered 0x02: none; another value: update
//       (1); no answer: none;
//   - the id is read up to its first 0x00 byte, 16 bytes at the most;
//   - no board model saw a protocol violation.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Board/Board.h"
#include "EcUpdate/DriverHalt.h"
#include "EcUpdate/EcModuleState.h"
#include "FuzzInput.h"
#include "Uefi/HobList.h"
#include "Uefi/UefiEmulation.h"

namespace {

using fuzz_support::Reader;

[[noreturn]] void Fail(const char *what) { fuzz_support::Fail("EcIdentityFuzzer", what); }

constexpr uint16_t kCommandPort = 0x66, kDataPort = 0x62, kPostCodePort = 0x80, kDelayPort = 0xEB;
constexpr uint64_t kPolls = 1024;
// Waits the check makes at the most: 2 for the boot notification, 2 for each of the
// commands 0xA1, 0xB5, 0x81 and 0x80 and for each of the 3 data bytes, 1 for each
// reply byte (2 x 16) and 1 for the register's value.
constexpr uint64_t kWaitBound = 2 + 2 * 4 + 2 * 3 + 32 + 1;
// Each poll: the status read and a delay of 60 writes.
constexpr uint64_t kAccessBound = kWaitBound * kPolls * 61 + 1000;

uint64_t Latency(uint8_t code, bool longOnes) {
  if (code < 0xF0 || !longOnes) {
    return code % 8;
  }
  if (code < 0xF8) {
    return kPolls - 1;
  }
  if (code < 0xFC) {
    return kPolls;
  }
  return board::EcHandshake::kNever;
}

std::optional<std::vector<uint8_t>> ReadReply(Reader &in) {
  const uint8_t length = in.byte();
  if (length == 0xFF) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes((length & 0x1F) % 17);
  for (uint8_t &b : bytes) {
    b = in.byte();
  }
  if (bytes.size() < 16 && (length & 0x80) == 0) {
    bytes.push_back(0x00);
  }
  return bytes;
}

struct Access {
  bool write;
  uint16_t port;
  uint32_t value;
  uint8_t width;
};

// The run's port accesses, but for the delay port's writes (60 after every poll,
// which only take time).
class PortLog : public board::Trace::Listener {
 public:
  void access(uint64_t, board::Bus bus, bool write, uint64_t addr, uint8_t width, uint32_t value) override {
    if (bus == board::Bus::Io && addr != kDelayPort) {
      accesses.push_back({write, static_cast<uint16_t>(addr), value, width});
    }
  }
  std::vector<Access> accesses;
};

size_t FindWrite(const std::vector<Access> &accesses, size_t from, uint16_t port, uint32_t value) {
  for (size_t i = from; i < accesses.size(); ++i) {
    if (accesses[i].write && accesses[i].port == port && accesses[i].value == value) {
      return i;
    }
  }
  return accesses.size();
}

// Whether the EC took the byte written at `at`: one of the 1024 status reads after
// it shows the input side free.
bool TakenInTime(const std::vector<Access> &accesses, size_t at) {
  uint64_t reads = 0;
  for (size_t i = at + 1; i < accesses.size() && reads < kPolls; ++i) {
    if (!accesses[i].write && accesses[i].port == kCommandPort) {
      if ((accesses[i].value & 0x06) == 0) {
        return true;
      }
      ++reads;
    }
  }
  return false;
}

constexpr std::array<uint8_t, 13> kExpectedId = {'K', 'V', 'F', 'W', '-', 'P', 'L', 'T', '-', '0', '5', '0', '7'};
constexpr uint8_t kUnwritten = 0x5A;  // not a decision: shows whether one was written

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const bool longLatencies = fuzz_support::Fnv1a(data, size) % 8 == 0;
  Reader in(data, size);
  const uint8_t modeChoice = in.byte() % 8;
  std::optional<EFI_BOOT_MODE> bootMode = modeChoice < 4 ? 0x00 : modeChoice == 4 ? 0x12 : modeChoice == 5 ? 0x20 : 0;
  if (modeChoice == 6) {
    bootMode.reset();
  } else if (modeChoice == 7) {
    bootMode = in.byte();
  }
  const std::optional<std::vector<uint8_t>> firmwareId = ReadReply(in);
  const std::optional<std::vector<uint8_t>> secondId = ReadReply(in);
  const uint8_t registerDf = in.byte();
  const bool registerReadsUnanswered = (in.byte() & 1) != 0;
  const uint8_t request = in.byte();

  const auto machine = std::make_unique<board::Board>();
  board::Board &b = *machine;
  board::Ec &ec = b.ec;
  for (const auto &[command, reply] : {std::pair(uint8_t{0xA1}, &firmwareId), std::pair(uint8_t{0xB5}, &secondId)}) {
    if (*reply) {
      ec.commands.setReply(command, **reply);
    } else {
      ec.commands.setNeverAnswered(command);
    }
  }
  ec.setPageReg(0, 0xDF, registerDf);
  if (registerReadsUnanswered) {
    ec.commands.setNeverAnswered(0x80);
  }
  ec.memory.setByte(0xF5F8, request);
  ec.handshake.setInputLatency(Latency(in.byte(), longLatencies));
  for (unsigned own = in.byte() % 4; own > 0; --own) {
    const bool command = (in.byte() & 1) != 0;
    const uint8_t value = in.byte();
    ec.handshake.setInputLatency({command, value}, Latency(in.byte(), longLatencies));
  }
  const uint8_t holdBits = in.byte() & board::EcHandshake::kInputSide;
  ec.handshake.holdStatus(holdBits, holdBits != 0 ? Latency(in.byte(), longLatencies) : 0);

  board::SetActiveBoard(&b);
  PortLog log;
  b.trace.setListener(&log);
  uefi::VariableStore variables;
  uefi::Emulation emulation(variables, &b.trace);
  std::unique_ptr<uefi::HobList> hobs;
  if (bootMode) {
    hobs = std::make_unique<uefi::HobList>(*bootMode);
    hobs->install(emulation);
  }
  testing_support::ResetEcUpdateModuleState(emulation);
  gEcUpdateDecision = kUnwritten;
  const bool halted = testing_support::HaltsIn([] { EcUpdateCheck(nullptr); });
  board::SetActiveBoard(nullptr);
  b.trace.setListener(nullptr);
  const uint8_t decision = gEcUpdateDecision;

  if (b.trace.accessCount() > kAccessBound) {
    Fail("the check made more accesses than its bounded waits allow");
  }
  if (!b.violations().empty()) {
    Fail("a protocol violation on the board");
  }
  const std::vector<Access> &accesses = log.accesses;
  if (bootMode && (*bootMode == 0x12 || *bootMode == 0x20)) {
    if (!accesses.empty() || halted || decision != kUnwritten) {
      Fail("a flash-update or recovery boot touched the EC or decided something");
    }
    return 0;
  }

  // What the EC did with the identifier command, and the bytes the driver took.
  const size_t idCommand = FindWrite(accesses, 0, kCommandPort, 0xA1);
  const bool idTaken = idCommand < accesses.size() && TakenInTime(accesses, idCommand);
  std::array<uint8_t, 16> id{};
  size_t idBytes = 0;
  if (idCommand < accesses.size()) {
    for (size_t i = idCommand + 1; i < accesses.size(); ++i) {
      const Access &a = accesses[i];
      if (a.write && a.port == kCommandPort) {
        break;
      }
      if (!a.write && a.port == kDataPort) {
        if (!idTaken || idBytes == id.size() || (idBytes > 0 && id[idBytes - 1] == 0)) {
          Fail("read an id byte after the end of the id");
        }
        id[idBytes++] = static_cast<uint8_t>(a.value);
      }
    }
  }

  std::optional<uint8_t> expected;  // none: a halt
  if (!idTaken) {
    if (request == 0xEC) {
      expected = 1;
    } else if (request == 0xBB) {
      expected = 2;
    }
  } else if (id[9] == '0' && id[10] == '0') {
    expected = 0;
  } else if (!std::equal(kExpectedId.begin(), kExpectedId.end(), id.begin())) {
    expected = 1;
  } else {
    // The register read: 0x80, then 0xDF as data, then the value from the data port.
    const size_t readCommand = FindWrite(accesses, idCommand, kCommandPort, 0x80);
    const size_t registerByte = FindWrite(accesses, readCommand, kDataPort, 0xDF);
    std::optional<uint8_t> answer;
    for (size_t i = registerByte + 1; i < accesses.size(); ++i) {
      if (!accesses[i].write && accesses[i].port == kDataPort) {
        answer = static_cast<uint8_t>(accesses[i].value);
        break;
      }
    }
    expected = answer && *answer != 0x02 ? 1 : 0;
  }

  if (!expected) {
    const Access *last = accesses.empty() ? nullptr : &accesses.back();
    if (!halted || last == nullptr || !last->write || last->port != kPostCodePort || last->value != 0xEC99 ||
        last->width != 16 || decision != kUnwritten) {
      Fail("an EC that took no identifier command and asks for nothing did not end in POST code 0xEC99 and a halt");
    }
    return 0;
  }
  if (halted) {
    Fail("the check halted where the table gives a decision");
  }
  if (decision != *expected) {
    Fail("the decision is not the one the table gives");
  }
  for (const Access &a : accesses) {
    if (a.write && a.port == kPostCodePort) {
      Fail("a POST code where the table gives a decision");
    }
  }
  return 0;
}
