// The fan driver's start-up pass (its entry point, linked into this program) over
// arbitrary contents, sizes and attributes of its three variables and arbitrary
// power-on values of the Super I/O, its hardware monitor and the EC's registers.
//
// Input, in this order (missing bytes read as 0):
//   1 byte    bit 0: the board carries a PCH-LP (no detect pads), else a PCH-H;
//             bits 1..7: the fan fitted on header 0..6 is of type 2, else type 3
//   then for "ZorvFanSetupFeatures", "ZorvBrezSetupData", "ZorvBrezTuningFlag":
//     1 byte  0: the variable is absent; otherwise its attributes, by (value - 1)
//             mod 4: NV+BS+RT, BS+RT, NV+BS, BS
//     2 bytes its size: 1 + (little-endian value modulo 31, 399 and 3); a stored
//             variable is never empty
//     its bytes
//   the rest  power-on register values, 3 bytes each (kind, register, value):
//             kind 0x00..0x7F: hardware-monitor bank kind & 0x0F (register 0x4E
//             is the shared bank-select register); 0x80..0xBF: Super I/O logical
//             device kind & 0x1F (registers from 0x30 only); 0xC0..0xFF: EC register
//             page kind & 0x03
//
// Invariants (a violation aborts), all from the documented behaviour of the pass:
//   - the entry point returns EFI_SUCCESS; no board model saw a protocol violation,
//     the services no misuse;
//   - every port access is to the Super I/O (0x2E, 0x2F) or its hardware monitor
//     (0x295, 0x296), every MMIO access to the PCH's PCI configuration (LPC bridge
//     and P2SB, bus 0 device 31) or its private configuration space;
//   - no variable is deleted; one that could not be read (absent, larger than the
//     buffer) is left as it was; "ZorvBrezTuningFlag" is never written;
//   - "ZorvBrezSetupData", when read, is written back as 312 bytes with its
//     attributes: in records 0..6 each temperature is the one read cut to 75, each
//     duty the one read raised to its minimum (20 % for type 3, 60 % for type 2; the
//     record's own minimums when the tuning flag is set and the record was read
//     whole), the pumps' profile 3 unless their control mode is 0, and the other
//     headers' profile 0 where the type of a header in control mode 1 changed;
//     records 7..12 as read (zeros beyond a short variable);
//   - "ZorvFanSetupFeatures", when read and some header's detected type differs
//     from the one it holds, is written back as 14 bytes with its attributes, the
//     detected types in place and the other bytes as read; otherwise it is left.
#include <Guid/ZorvFanVariables.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Board/Wiring.h"
#include "FanControl/DriverModuleState.h"
#include "FanControlDxe/FanControlDxe.h"
#include "FuzzInput.h"
#include "Sim/Dispatcher.h"

namespace {

using fuzz_support::Fail;
using fuzz_support::Reader;

constexpr uint32_t kNv = 0x1, kBs = 0x2, kRt = 0x4;
constexpr std::array<uint32_t, 4> kAttributeChoices = {kNv | kBs | kRt, kBs | kRt, kNv | kBs, kBs};

constexpr size_t kRecords = 13, kRecordSize = 24, kSettingsSize = kRecords * kRecordSize;  // 312
constexpr size_t kFeaturesSize = 14;
constexpr size_t kChannels = 7;

// Field offsets inside a record (the settings layout that setup stores).
constexpr size_t kControlMode = 0x00, kProfile = 0x08, kType3Min = 0x0F, kType2Min = 0x16;
constexpr std::array<size_t, 3> kType3Temps = {0x09, 0x0B, 0x0D}, kType3Duties = {0x0A, 0x0C, 0x0E};
constexpr std::array<size_t, 3> kType2Temps = {0x10, 0x12, 0x14}, kType2Duties = {0x11, 0x13, 0x15};
constexpr uint8_t kMaxTemperature = 75, kType3Minimum = 20, kType2Minimum = 60;

struct StoredVariable {
  uint32_t attributes;
  std::vector<uint8_t> data;
};

std::optional<StoredVariable> ReadVariable(Reader &in, size_t sizeModulo) {
  const uint8_t choice = in.byte();
  const size_t size = 1 + in.little(2) % (sizeModulo - 1);
  std::vector<uint8_t> data(size);
  for (uint8_t &b : data) {
    b = in.byte();
  }
  if (choice == 0) {
    return std::nullopt;
  }
  return StoredVariable{kAttributeChoices[(choice - 1) % 4], std::move(data)};
}

// Every access the driver makes must go to the devices it programs.
class KnownPlaces : public board::Trace::Listener {
 public:
  void access(uint64_t, board::Bus bus, bool, uint64_t addr, uint8_t, uint32_t) override {
    if (bus == board::Bus::Io) {
      if (addr != 0x2E && addr != 0x2F && addr != 0x295 && addr != 0x296) {
        Fail("FanStartupFuzzer", "a port access outside the Super I/O and its hardware monitor");
      }
      return;
    }
    const bool pciConfigOfDevice31 = addr >= 0xE00F8000 && addr < 0xE0100000;
    const bool privateConfig = addr >= 0xFD000000 && addr < 0xFE000000;
    if (!pciConfigOfDevice31 && !privateConfig) {
      Fail("FanStartupFuzzer", "an MMIO access outside the PCH's configuration spaces");
    }
  }
};

EFI_STATUS EFIAPI LinkedEntry(EFI_HANDLE image, EFI_SYSTEM_TABLE *table) { return FanControlEntryPoint(image, table); }

const uefi::Variable *Find(const sim::Machine &machine, const char16_t *name) {
  return machine.variables.find(name, gZorvFanVariableGuid);
}

bool Unchanged(const uefi::Variable *now, const std::optional<StoredVariable> &before) {
  if (!before) {
    return now == nullptr;
  }
  return now != nullptr && now->attributes == before->attributes && now->data == before->data;
}

std::vector<uint8_t> Padded(const std::vector<uint8_t> &data, size_t size) {
  std::vector<uint8_t> out(size, 0);
  std::copy_n(data.begin(), std::min(size, data.size()), out.begin());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader in(data, size);
  const uint8_t board = in.byte();
  const bool lp = (board & 1) != 0;
  const std::optional<StoredVariable> features = ReadVariable(in, 32);
  const std::optional<StoredVariable> settings = ReadVariable(in, 400);
  const std::optional<StoredVariable> tuning = ReadVariable(in, 4);

  const auto machine = std::make_unique<sim::Machine>();
  board::Board &b = machine->board;
  if (lp) {
    b.pch.setSeries(board::Pch::Series::Lp);
  }
  std::array<uint8_t, kChannels> detected{};
  for (unsigned header = 0; header < kChannels; ++header) {
    const uint8_t type = (board >> (header + 1)) & 1 ? 2 : 3;
    board::FitFan(b, header, type);
    detected[header] = lp ? 2 : type;
  }
  while (in.left() > 0) {
    const uint8_t kind = in.byte();
    const uint8_t reg = in.byte();
    const uint8_t value = in.byte();
    if (kind < 0x80) {
      b.hwm.setReg(kind & 0x0F, reg, value);
    } else if (kind < 0xC0) {
      if (reg >= board::SuperIo::kFirstLdnReg) {
        b.superIo.setReg(kind & 0x1F, reg, value);
      }
    } else {
      b.ec.setPageReg(kind & 0x03, reg, value);
    }
  }
  for (const auto &[name, variable] : {std::pair(u"ZorvFanSetupFeatures", &features),
                                       std::pair(u"ZorvBrezSetupData", &settings),
                                       std::pair(u"ZorvBrezTuningFlag", &tuning)}) {
    if (*variable) {
      machine->variables.put(name, gZorvFanVariableGuid, (*variable)->attributes, (*variable)->data);
    }
  }

  KnownPlaces places;
  b.trace.setListener(&places);
  sim::Boot boot(*machine);
  testing_support::ResetFanDriverModuleState(boot.uefi(), nullptr, 0);
  const EFI_STATUS status = boot.startEntryPoint("FanControlDxe", &LinkedEntry);
  b.trace.setListener(nullptr);

  const char *const who = "FanStartupFuzzer";
  if (boot.lastStop() != sim::Stop::Returned || status != EFI_SUCCESS) {
    Fail(who, "the entry point did not return EFI_SUCCESS");
  }
  if (b.violationCount() != 0 || !b.ec.violations().empty()) {
    Fail(who, "a protocol violation on the board");
  }
  if (!boot.uefi().usageErrors().empty() || !boot.uefi().unsupportedCalls().empty()) {
    Fail(who, "a misused or unsupported service call");
  }

  if (!Unchanged(Find(*machine, u"ZorvBrezTuningFlag"), tuning)) {
    Fail(who, "the tuning flag changed");
  }
  const bool tuned = tuning && tuning->data.size() == 1 && tuning->data[0] != 0;

  // The features: the stored types against the detected ones.
  const bool featuresRead = features && features->data.size() <= kFeaturesSize;
  const std::vector<uint8_t> featuresHeld = Padded(featuresRead ? features->data : std::vector<uint8_t>{}, kFeaturesSize);
  std::vector<uint8_t> featuresExpected = featuresHeld;
  std::array<bool, kChannels> typeChanged{};
  for (size_t channel = 0; channel < kChannels; ++channel) {
    const size_t at = channel == 0 ? 0 : channel + 1;
    typeChanged[channel] = featuresHeld[at] != detected[channel];
    featuresExpected[at] = detected[channel];
  }
  const bool anyChanged = std::find(typeChanged.begin(), typeChanged.end(), true) != typeChanged.end();
  const uefi::Variable *featuresNow = Find(*machine, u"ZorvFanSetupFeatures");
  if (featuresRead && anyChanged) {
    if (featuresNow == nullptr || featuresNow->attributes != features->attributes ||
        featuresNow->data != featuresExpected) {
      Fail(who, "the features were not written back with the detected types and the other bytes as read");
    }
  } else if (!Unchanged(featuresNow, features)) {
    Fail(who, "the features changed although no type changed or they could not be read");
  }

  // The settings.
  const uefi::Variable *settingsNow = Find(*machine, u"ZorvBrezSetupData");
  if (!settings || settings->data.size() > kSettingsSize) {
    if (!Unchanged(settingsNow, settings)) {
      Fail(who, "settings that could not be read were changed or deleted");
    }
    return 0;
  }
  if (settingsNow == nullptr || settingsNow->attributes != settings->attributes ||
      settingsNow->data.size() != kSettingsSize) {
    Fail(who, "the settings were not written back as 312 bytes with their attributes");
  }
  const std::vector<uint8_t> read = Padded(settings->data, kSettingsSize);
  const std::vector<uint8_t> &after = settingsNow->data;
  for (size_t record = 0; record < kChannels; ++record) {
    const uint8_t *r = &read[record * kRecordSize];
    const uint8_t *a = &after[record * kRecordSize];
    const bool ownMinimums = tuned && settings->data.size() >= (record + 1) * kRecordSize;
    const uint8_t min3 = ownMinimums ? r[kType3Min] : kType3Minimum;
    const uint8_t min2 = ownMinimums ? r[kType2Min] : kType2Minimum;
    for (size_t i = 0; i < 3; ++i) {
      if (a[kType3Temps[i]] != std::min(r[kType3Temps[i]], kMaxTemperature) ||
          a[kType2Temps[i]] != std::min(r[kType2Temps[i]], kMaxTemperature)) {
        Fail(who, "a temperature was not written back as read, cut to 75");
      }
      if (a[kType3Duties[i]] != std::max(r[kType3Duties[i]], min3) ||
          a[kType2Duties[i]] != std::max(r[kType2Duties[i]], min2)) {
        Fail(who, "a duty was not written back as read, raised to its minimum");
      }
    }
    uint8_t profile = r[kProfile];
    if (record == 5 || record == 6) {
      profile = r[kControlMode] != 0 ? 3 : profile;
    } else if (r[kControlMode] == 1 && typeChanged[record]) {
      profile = 0;
    }
    if (a[kProfile] != profile) {
      Fail(who, "a profile was not written back as the detection and the pumps' rule give it");
    }
  }
  if (!std::equal(read.begin() + kChannels * kRecordSize, read.end(), after.begin() + kChannels * kRecordSize)) {
    Fail(who, "records 7 to 12 were not written back as read");
  }
  return 0;
}
