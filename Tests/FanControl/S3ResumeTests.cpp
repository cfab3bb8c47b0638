// The S3 boot script that the fan driver records at the end of DXE, and a resume
// from S3: the Super I/O and its hardware monitor lose their state, the firmware's
// resume path replays the script, and the fans come back as the end of DXE left
// them.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "FanBoot.h"
#include "TraceMatchers.h"

using namespace testing_support;

namespace {

using ScriptEntry = uefi::S3SaveStateProducer::Entry;

constexpr uint16_t kHwmIndex = 0x295, kHwmData = 0x296, kSioIndex = 0x2E, kSioData = 0x2F;
constexpr uint8_t kBankSelect = 0x4E;

struct HwmRegister {
  uint8_t bank;
  uint8_t reg;
};

// Hardware-monitor registers outside the fan channels' banks that the fans depend
// on, in the order the script restores them.
constexpr HwmRegister kSharedHwmRegisters[21] = {
    {0, 0x04}, {0, 0x12}, {0, 0xAE}, {0, 0x82}, {0, 0x00}, {0, 0x02}, {0, 0x10}, {0, 0x14}, {0, 0x27}, {0, 0x46},
    {0, 0x4C}, {0, 0x5D}, {0, 0x5E}, {4, 0xF8}, {4, 0xFA}, {6, 0x00}, {6, 0x01}, {7, 0x01}, {7, 0x02}, {7, 0x03},
    {7, 0x09}};
// The channels' banks in channel order, and the fan-control registers of each.
constexpr uint8_t kChannelBanks[7] = {0x02, 0x01, 0x03, 0x08, 0x09, 0x0A, 0x0B};
constexpr uint8_t kChannelRegisters[20] = {0x00, 0x02, 0x03, 0x04, 0x1D, 0x1E, 0x1F, 0x21, 0x22, 0x23,
                                           0x24, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x38, 0x3F, 0x66, 0x67};

// The GPIO groups that carry the fans' type-select lines: the logical device, its
// enable register 0x30, and three registers with the value each holds before the
// end of DXE. A is the direction register (a set bit makes the line an input), B
// the data register, which reads the pins: an input line reads high from the
// board's pull-up, so every B value has A's bits set and reads back as written.
struct SioGroup {
  uint8_t ldn;
  uint8_t enable;
  uint8_t c, cValue;
  uint8_t a, aValue;
  uint8_t b, bValue;
};
constexpr SioGroup kSioGroups[5] = {
    {0x09, 0xCF, 0xE9, 0xB5, 0xE0, 0xA2, 0xE1, 0xE3},
    {0x09, 0xCF, 0xEA, 0xB6, 0xE4, 0xA4, 0xE5, 0xE5},
    {0x09, 0xCF, 0xEE, 0xB7, 0xF0, 0xA8, 0xF1, 0xE9},
    {0x09, 0xCF, 0xEB, 0xB9, 0xF4, 0xB0, 0xF5, 0xF1},
    {0x07, 0xC6, 0xEC, 0xBA, 0xE0, 0xC1, 0xE1, 0xD3},
};
// Output-type registers of logical device 0x0F and their values.
struct SioValue {
  uint8_t reg;
  uint8_t value;
};
constexpr SioValue kOutputTypes[5] = {{0xE1, 0xD5}, {0xE2, 0xD6}, {0xE3, 0xD7}, {0xE4, 0xD9}, {0xE6, 0xDA}};

// The bank register before the end of DXE: bank 3, chip bits 0x5 in the high nibble.
constexpr uint8_t kBankSelectBefore = 0x53;

// The fans' type-select lines.
constexpr uint8_t kTypeSelectLines[7] = {71, 50, 54, 26, 44, 34, 35};

// A register the script restores.
struct Register {
  bool superIo;
  uint8_t bankOrLdn;
  uint8_t reg;
  bool operator<(const Register &o) const {
    return std::tie(superIo, bankOrLdn, reg) < std::tie(o.superIo, o.bankOrLdn, o.reg);
  }
};

std::string Name(const Register &r) {
  char text[48];
  std::snprintf(text, sizeof text, "%s 0x%02X register 0x%02X", r.superIo ? "Super I/O device" : "bank", r.bankOrLdn,
                r.reg);
  return text;
}

uint8_t Read(const board::Board &b, const Register &r) {
  return r.superIo ? b.superIo.reg(r.bankOrLdn, r.reg) : b.hwm.reg(r.bankOrLdn, r.reg);
}

class S3Script : public FanBootTest {
 protected:
  void SetUp() override {
    SetupData settings;
    for (size_t h = 0; h < 13; ++h) {
      PlainRecord(settings, h);
    }
    store(u"ZorvBrezSetupData", settings.bytes);
    ASSERT_EQ(boot(), EFI_SUCCESS);

    // After the start-up pass, every register the script restores gets a value of
    // its own: the hardware-monitor registers 0x01, 0x02 ... in script order, the
    // Super I/O registers those of the tables above.
    uint8_t next = 0x01;
    for (const HwmRegister &r : kSharedHwmRegisters) {
      setHwm(r.bank, r.reg, next++);
    }
    for (uint8_t bank : kChannelBanks) {
      for (uint8_t reg : kChannelRegisters) {
        setHwm(bank, reg, next++);
      }
    }
    for (const SioGroup &g : kSioGroups) {
      setSio(g.ldn, 0x30, g.enable);
      setSio(g.ldn, g.c, g.cValue);
      setSio(g.ldn, g.a, g.aValue);
      setSio(g.ldn, g.b, g.bValue);
    }
    for (const SioValue &o : kOutputTypes) {
      setSio(0x0F, o.reg, o.value);
    }
    machine_.board.hwm.setBankSelect(kBankSelectBefore);

    ASSERT_EQ(values_.size(), 161u + 22u);
    std::set<uint8_t> distinct;
    for (const auto &[where, value] : values_) {
      distinct.insert(value);
    }
    ASSERT_EQ(distinct.size(), values_.size()) << "every restored register holds a value of its own";
  }

  void setHwm(uint8_t bank, uint8_t reg, uint8_t value) {
    machine_.board.hwm.setReg(bank, reg, value);
    values_[{false, bank, reg}] = value;
  }
  void setSio(uint8_t ldn, uint8_t reg, uint8_t value) {
    machine_.board.superIo.setReg(ldn, reg, value);
    values_[{true, ldn, reg}] = value;
  }
  uint8_t hwmValue(uint8_t bank, uint8_t reg) const { return values_.at({false, bank, reg}); }

  // The script the end of DXE must record: per hardware-monitor register the bank
  // select (plain bank number) and the register, then the Super I/O groups inside
  // one configuration sequence.
  std::vector<ScriptEntry> expectedScript() const {
    std::vector<ScriptEntry> script;
    auto record = [&](uint16_t port, uint8_t value) { script.push_back({port, 8, value}); };
    auto hwm = [&](uint8_t bank, uint8_t reg) {
      record(kHwmIndex, kBankSelect);
      record(kHwmData, bank);
      record(kHwmIndex, reg);
      record(kHwmData, hwmValue(bank, reg));
    };
    for (const HwmRegister &r : kSharedHwmRegisters) {
      hwm(r.bank, r.reg);
    }
    for (uint8_t bank : kChannelBanks) {
      for (uint8_t reg : kChannelRegisters) {
        hwm(bank, reg);
      }
    }
    record(kSioIndex, 0x87);
    record(kSioIndex, 0x87);
    for (const SioGroup &g : kSioGroups) {
      record(kSioIndex, 0x07);
      record(kSioData, g.ldn);
      const SioValue registers[4] = {{0x30, g.enable}, {g.c, g.cValue}, {g.a, g.aValue}, {g.b, g.bValue}};
      for (const SioValue &r : registers) {
        record(kSioIndex, r.reg);
        record(kSioData, r.value);
      }
    }
    record(kSioIndex, 0x07);
    record(kSioData, 0x0F);
    for (const SioValue &o : kOutputTypes) {
      record(kSioIndex, o.reg);
      record(kSioData, o.value);
    }
    record(kSioIndex, 0xAA);
    return script;
  }

  std::map<Register, uint8_t> snapshot() const {
    std::map<Register, uint8_t> values;
    for (const auto &[where, value] : values_) {
      values[where] = Read(machine_.board, where);
    }
    return values;
  }

  std::map<Register, uint8_t> values_;  // what the test put into every restored register
};

::testing::AssertionResult SameScript(const std::vector<ScriptEntry> &expected,
                                      const std::vector<ScriptEntry> &actual) {
  auto describe = [](const ScriptEntry &e) {
    char text[40];
    std::snprintf(text, sizeof text, "port 0x%X width %u value 0x%X", e.port, e.width, e.value);
    return std::string(text);
  };
  return SameSequence(expected, actual, describe, "entry", "entries");
}

TEST_F(S3Script, RecordsEveryFanRegisterWithItsValueAtTheEndOfDxe) {
  boot_->signalEndOfDxe();

  const std::vector<ScriptEntry> expected = expectedScript();
  ASSERT_EQ(expected.size(), 84u + 560u + 65u);
  EXPECT_TRUE(SameScript(expected, boot_->s3SaveState()->script()));
}

// The trace of the end of DXE: accesses as "w 0x295 0x4E" / "r 0x296 0x53", service
// records as they are.
std::vector<std::string> TraceLines(const board::Trace &trace) {
  std::vector<std::string> lines;
  for (const board::TraceRecord &r : trace.records()) {
    if (r.type == board::TraceRecord::Type::Service) {
      lines.push_back(r.text);
      continue;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%s 0x%X 0x%02X", r.write ? "w" : "r", static_cast<unsigned>(r.addr), r.value);
    for (uint64_t i = 0; i < r.count; ++i) {
      lines.push_back(text);
    }
  }
  return lines;
}

TEST_F(S3Script, ReadsEachValueLiveBetweenItsScriptEntries) {
  machine_.board.trace.clear();
  machine_.board.trace.setEnabled(true);

  boot_->signalEndOfDxe();

  std::vector<std::string> expected = {"LocateProtocol E857CAF6-C046-45DC-BE3F-EE0765FBA887 -> EFI_SUCCESS"};
  auto line = [&](const char *what, unsigned port, unsigned value) {
    char text[40];
    std::snprintf(text, sizeof text, "%s 0x%X 0x%02X", what, port, value);
    expected.push_back(text);
  };
  auto script = [&](unsigned port, unsigned value) {
    char text[40];
    std::snprintf(text, sizeof text, "S3 IoWrite8 0x%04X 0x%02X", port, value);
    expected.push_back(text);
  };
  // The live bank selection keeps the chip's nibble 0x5; the script holds the plain bank.
  unsigned selected = kBankSelectBefore;
  auto hwm = [&](uint8_t bank, uint8_t reg) {
    script(kHwmIndex, kBankSelect);
    script(kHwmData, bank);
    line("w", kHwmIndex, kBankSelect);
    line("r", kHwmData, selected);
    line("w", kHwmIndex, kBankSelect);
    line("w", kHwmData, 0x50 | bank);
    selected = 0x50 | bank;
    line("w", kHwmIndex, reg);
    line("r", kHwmData, hwmValue(bank, reg));
    script(kHwmIndex, reg);
    script(kHwmData, hwmValue(bank, reg));
  };
  for (const HwmRegister &r : kSharedHwmRegisters) {
    hwm(r.bank, r.reg);
  }
  for (uint8_t bank : kChannelBanks) {
    for (uint8_t reg : kChannelRegisters) {
      hwm(bank, reg);
    }
  }
  auto select = [&](uint8_t ldn) {
    line("w", kSioIndex, 0x07);
    line("w", kSioData, ldn);
    script(kSioIndex, 0x07);
    script(kSioData, ldn);
  };
  auto sio = [&](uint8_t reg, uint8_t value) {
    line("w", kSioIndex, reg);
    line("r", kSioData, value);
    script(kSioIndex, reg);
    script(kSioData, value);
  };
  line("w", kSioIndex, 0x87);
  line("w", kSioIndex, 0x87);
  script(kSioIndex, 0x87);
  script(kSioIndex, 0x87);
  for (const SioGroup &g : kSioGroups) {
    select(g.ldn);
    sio(0x30, g.enable);
    sio(g.c, g.cValue);
    sio(g.a, g.aValue);
    sio(g.b, g.bValue);
  }
  select(0x0F);
  for (const SioValue &o : kOutputTypes) {
    sio(o.reg, o.value);
  }
  line("w", kSioIndex, 0xAA);
  script(kSioIndex, 0xAA);

  const std::vector<std::string> actual = TraceLines(machine_.board.trace);
  for (size_t i = 0; i < std::min(expected.size(), actual.size()); ++i) {
    ASSERT_EQ(actual[i], expected[i]) << "trace line " << i;
  }
  EXPECT_EQ(actual.size(), expected.size());
  EXPECT_EQ(machine_.board.hwm.bankSelect(), 0x5B);
}

// ---------------------------------------------------------------------------
// Resume

class S3Resume : public S3Script {
 protected:
  void SetUp() override {
    S3Script::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    boot_->signalEndOfDxe();
    ASSERT_EQ(boot_->s3SaveState()->script().size(), 709u);
    atEndOfDxe_ = snapshot();
    for (const auto &[where, value] : atEndOfDxe_) {
      ASSERT_EQ(value, values_.at(where)) << Name(where);
    }
    ASSERT_EQ(machine_.board.hwm.bankSelect(), 0x5B);
  }
  std::map<Register, uint8_t> atEndOfDxe_;
};

TEST_F(S3Resume, PowerLossClearsEveryRestoredRegisterAndTheScriptBringsItBack) {
  // What the chips lose without standby power.
  machine_.board.superIo.reset();
  machine_.board.hwm.reset();
  for (const auto &[where, value] : atEndOfDxe_) {
    EXPECT_NE(Read(machine_.board, where), value) << Name(where) << " holds its end-of-DXE value after power loss";
  }
  EXPECT_EQ(machine_.board.hwm.bankSelect(), 0x80);

  boot_->s3SaveState()->replay(machine_.board.io);

  for (const auto &[where, value] : atEndOfDxe_) {
    EXPECT_EQ(Read(machine_.board, where), value) << Name(where);
  }
  // The script wrote the plain bank number: the chip's nibble is gone.
  EXPECT_EQ(machine_.board.hwm.bankSelect(), 0x0B);
}

TEST_F(S3Resume, ResumeRestoresTheEndOfDxeStateAfterLaterChanges) {
  board::Board &b = machine_.board;
  std::vector<std::pair<bool, bool>> linesAtEndOfDxe;
  for (uint8_t line : kTypeSelectLines) {
    linesAtEndOfDxe.push_back({b.superIo.lineIsOutput(line), b.superIo.lineLevel(line)});
  }
  // Changed after the end of DXE (by the operating system, say): a curve point of
  // the CPU fan, an output type, the bank register.
  b.hwm.setReg(0x02, 0x21, 0xFE);
  b.superIo.setReg(0x0F, 0xE6, 0x00);
  b.hwm.setBankSelect(0x57);
  // Not in the script: written 1 by the start-up pass.
  ASSERT_EQ(b.hwm.reg(0x02, 0x36), 0x01);
  b.ec.setPageReg(0, 0xD6, 0x49);
  const std::vector<uint8_t> settings = stored(u"ZorvBrezSetupData")->data;

  machine_.resumeFromS3(boot_->s3SaveState());

  for (const auto &[where, value] : atEndOfDxe_) {
    EXPECT_EQ(Read(b, where), value) << Name(where);
  }
  EXPECT_EQ(b.hwm.reg(0x02, 0x21), atEndOfDxe_.at({false, 0x02, 0x21}));
  EXPECT_EQ(b.superIo.reg(0x0F, 0xE6), 0xDA);
  EXPECT_EQ(b.hwm.bankSelect(), 0x0B);
  EXPECT_FALSE(b.superIo.configMode());
  // A register the script does not restore is at its power-on value.
  EXPECT_EQ(b.hwm.reg(0x02, 0x36), 0x00);
  // The type-select lines are driven as at the end of DXE.
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(b.superIo.lineIsOutput(kTypeSelectLines[i]), linesAtEndOfDxe[i].first) << int(kTypeSelectLines[i]);
    EXPECT_EQ(b.superIo.lineLevel(kTypeSelectLines[i]), linesAtEndOfDxe[i].second) << int(kTypeSelectLines[i]);
  }
  // The EC and the variables keep their state through S3.
  EXPECT_EQ(b.ec.pageReg(0, 0xD6), 0x49);
  EXPECT_EQ(stored(u"ZorvBrezSetupData")->data, settings);
}

}  // namespace
