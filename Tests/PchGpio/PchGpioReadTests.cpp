// PCH series detection, pad and group addressing and the read operations, checked
// against register addresses and values written out by hand.
#include <string>

#include "PchTestSupport.h"

namespace pch_test {
namespace {

using Series = board::Pch::Series;

// ---------------------------------------------------------------------------
// Series detection

struct SeriesCase {
  const char *name;
  uint16_t deviceId;
  uint8_t series;
  // This is the number of rows in the group table the call selects: 15 for the PCH-LP table and 17
  // for the PCH-H table, which an unknown id also gets.
  uint32_t rows;
  // This counts device-id reads over three DetectPchSeries calls: 1 when the id is recognised and
  // cached, 3 when it is not.
  uint64_t idReadsForThreeCalls;
};
// Gives each case its own name in gtest's output when a parameter fails.
void PrintTo(const SeriesCase &c, std::ostream *out) { *out << c.name; }

class SeriesDetection : public PchGpioTest, public ::testing::WithParamInterface<SeriesCase> {};

TEST_P(SeriesDetection, DeviceIdSelectsSeriesTableAndChipsetId) {
  const SeriesCase &c = GetParam();
  board_.pch.lpc.setDeviceId(c.deviceId);

  // Three calls in a row show whether the id is read again; the trace check below counts those
  // reads.
  EXPECT_EQ(DetectPchSeries(), c.series);
  EXPECT_EQ(DetectPchSeries(), c.series);
  EXPECT_EQ(DetectPchSeries(), c.series);

  // A recognised id is read once and cached; an unknown one is read on every call.
  EXPECT_TRUE(SameAccesses(Accesses().r16(kLpcDeviceId, c.deviceId, c.idReadsForThreeCalls), board_.trace));
  // Even an unknown id leaves PchSeriesUnknown in the cache, yet every call still reads the id
  // again, as the count of 3 shows.
  EXPECT_EQ(gPchSeriesCache, c.series);

  UINT32 rows = 0;
  const GpioGroupRecord *table = GpioSelectGroupTable(&rows);
  EXPECT_EQ(rows, c.rows);
  // Any series that is not PCH-LP, unknown ones included, gets the PCH-H table.
  EXPECT_EQ(table, c.rows == 15 ? GpioGroupTableLp : GpioGroupTableH);
  // Pad 0 of row 0 exists in both tables, under the series' chipset id only.
  EXPECT_EQ(GpioPadExists(0x03000000), c.series != PchSeriesLp);
  EXPECT_EQ(GpioPadExists(0x04000000), c.series == PchSeriesLp);
}

INSTANTIATE_TEST_SUITE_P(
    DeviceIds, SeriesDetection,
    ::testing::Values(SeriesCase{"Lp0284", 0x0284, PchSeriesLp, 15, 1}, SeriesCase{"Lp9D84", 0x9D84, PchSeriesLp, 15, 1},
                      SeriesCase{"Lp029F", 0x029F, PchSeriesLp, 15, 1}, SeriesCase{"H0685", 0x0685, PchSeriesH, 17, 1},
                      SeriesCase{"HA305", 0xA305, PchSeriesH, 17, 1}, SeriesCase{"HA31F", 0xA31F, PchSeriesH, 17, 1},
                      SeriesCase{"Unknown06A5", 0x06A5, PchSeriesUnknown, 17, 3},
                      SeriesCase{"Unknown1234", 0x1234, PchSeriesUnknown, 17, 3},
                      SeriesCase{"Unknown9DA0", 0x9DA0, PchSeriesUnknown, 17, 3},
                      SeriesCase{"AbsentFFFF", 0xFFFF, PchSeriesUnknown, 17, 3}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PchGpioTest, UnknownIdIsReadAgainByEveryOperation) {
  board_.pch.lpc.setDeviceId(0x1234);

  // With the id unknown, GpioPadExists and then GpioReadPadDword each start with their own id
  // read, and the pad read goes through the PCH-H table.
  EXPECT_TRUE(GpioPadExists(0x03060002));
  EXPECT_EQ(GpioReadPadDword(0x03060002, 0), 0u);
  board_.pch.lpc.setDeviceId(0x9D84);  // the bridge now answers as a PCH-LP
  // After the id changes, this call detects PCH-LP and caches it, so the next GpioPadExists reads
  // no id; the trace holds three id reads in all.
  EXPECT_FALSE(GpioPadExists(0x03060002));
  EXPECT_TRUE(GpioPadExists(0x04060002));

  EXPECT_TRUE(SameAccesses(Accesses()
                               .r16(kLpcDeviceId, 0x1234)
                               .r16(kLpcDeviceId, 0x1234)
                               .then(Accesses().r32(0xFD6D0920, 0))  // PCH-H table in force
                               .r16(kLpcDeviceId, 0x9D84),
                           board_.trace));
  EXPECT_EQ(gPchSeriesCache, PchSeriesLp);
}

// ---------------------------------------------------------------------------
// Register addressing

struct PadAddressCase {
  const char *name;
  Series series;
  GpioPadId pad;
  uint64_t dw0;
  uint64_t padOwn;
  unsigned ownShift;
  uint64_t hostSwOwn;
  uint64_t cfgLock;
  uint64_t txLock;
  uint32_t padBit;
};
void PrintTo(const PadAddressCase &c, std::ostream *out) { *out << c.name; }

class PadAddressing : public PchGpioTest, public ::testing::WithParamInterface<PadAddressCase> {};

TEST_P(PadAddressing, EveryReadReachesThePadsRegisters) {
  const PadAddressCase &c = GetParam();
  board_.pch.setSeries(c.series);
  const uint16_t id = c.series == Series::H ? 0xA305 : 0x9D84;
  // A group id is the pad id's top 16 bits, chipset id and row, and the dword is the pad number /
  // 32; so pad 33 (0x21) is in dword 1 at bit 1.
  const GpioGroupId group = c.pad >> 16;
  const UINT32 dword = (c.pad & 0xFFFF) / 32;
  // A pad's three dwords lie at dw0, +4 and +8; by the cases, pads are 16 bytes apart: row 6 pad 2
  // is at 0xFD6D0920 and pad 8 at 0xFD6D0980.
  board_.pch.gpio.setReg(c.dw0, 0x44000101);
  board_.pch.gpio.setReg(c.dw0 + 4, 0x00003C00);
  board_.pch.gpio.setReg(c.dw0 + 8, 0x0000005A);
  // The pad's 4-bit PAD_OWN nibble is 0xE: owner field (low two bits) 2.
  board_.pch.gpio.setReg(c.padOwn, (0x55555555u & ~(0xFu << c.ownShift)) | (0xEu << c.ownShift));
  board_.pch.gpio.setReg(c.hostSwOwn, 0x13572468);
  // Besides the pad's bit a high bit is set, so the lock reads must return the whole dword, not
  // just the pad's bit.
  board_.pch.gpio.setReg(c.cfgLock, c.padBit | 0x80000000);
  board_.pch.gpio.setReg(c.txLock, c.padBit | 0x00010000);

  EXPECT_TRUE(GpioPadExists(c.pad));
  EXPECT_EQ(GpioReadPadDword(c.pad, 0), 0x44000101u);
  EXPECT_EQ(GpioReadPadDword(c.pad, 1), 0x00003C00u);
  EXPECT_EQ(GpioReadPadDword(c.pad, 2), 0x0000005Au);
  UINT32 owner = 0xFF;
  EXPECT_EQ(GpioReadPadOwner(c.pad, &owner), EFI_SUCCESS);
  EXPECT_EQ(owner, 2u);
  UINT32 value = 0;
  EXPECT_EQ(GpioReadCfgLock(group, dword, &value), EFI_SUCCESS);
  EXPECT_EQ(value, c.padBit | 0x80000000);
  EXPECT_EQ(GpioReadTxLock(group, dword, &value), EFI_SUCCESS);
  EXPECT_EQ(value, c.padBit | 0x00010000);
  GpioReadGroupReg(RegHostSwOwn, group, dword, &value);
  EXPECT_EQ(value, 0x13572468u);

  // There is one id read, then each register is read once in the order of the calls above; no read
  // is repeated or skipped.
  EXPECT_TRUE(SameAccesses(Accesses()
                               .r16(kLpcDeviceId, id)
                               .r32(c.dw0, 0x44000101)
                               .r32(c.dw0 + 4, 0x00003C00)
                               .r32(c.dw0 + 8, 0x0000005A)
                               .r32(c.padOwn, (0x55555555u & ~(0xFu << c.ownShift)) | (0xEu << c.ownShift))
                               .r32(c.cfgLock, c.padBit | 0x80000000)
                               .r32(c.txLock, c.padBit | 0x00010000)
                               .r32(c.hostSwOwn, 0x13572468),
                           board_.trace));
}

// Rows 6 and 12 on H and row 9 on LP are in community 0x6D, and H row 0 is in 0x6E, as the third
// byte of each address shows.
INSTANTIATE_TEST_SUITE_P(
    Pads, PadAddressing,
    ::testing::Values(
        // The documented example: row 6 of the PCH-H table, community 0x6D.
        PadAddressCase{"H_Row6Pad2", Series::H, 0x03060002, 0xFD6D0920, 0xFD6D0038, 8, 0xFD6D00C8, 0xFD6D0090,
                       0xFD6D0094, 1u << 2},
        // Second dword of a 40-pad group: lock dwords 8 bytes apart, others 4.
        PadAddressCase{"H_Row12Pad33", Series::H, 0x030C0021, 0xFD6D0C10, 0xFD6D0050, 4, 0xFD6D00D4, 0xFD6D00A8,
                       0xFD6D00AC, 1u << 1},
        PadAddressCase{"H_Row0Pad24", Series::H, 0x03000018, 0xFD6E0780, 0xFD6E002C, 0, 0xFD6E00C0, 0xFD6E0080,
                       0xFD6E0084, 1u << 24},
        PadAddressCase{"Lp_Row9Pad33", Series::Lp, 0x04090021, 0xFD6D0CA0, 0xFD6D0058, 4, 0xFD6D00C0, 0xFD6D00A0,
                       0xFD6D00A4, 1u << 1}),
    [](const auto &info) { return std::string(info.param.name); });

// GpioReadPadDword builds the address from the row and pad number alone; it checks neither the
// chipset id nor whether the pad lies inside its group.
TEST_F(PchGpioTest, ReadPadDwordTestsOnlyTheRow) {
  board_.pch.gpio.setReg(0xFD6D0920, 0x11111111);
  board_.pch.gpio.setReg(0xFD6D0980, 0x22222222);  // row 14's pad 0
  // Once primeSeries has run the series is known, so the trace expected below holds no id read.
  primeSeries();

  EXPECT_EQ(GpioReadPadDword(0x04060002, 0), 0x11111111u);  // chipset id not looked at
  // Row 6 has 8 pads, so pad 8 lands 0x60 past pad 2, at 0x980, with no bound check.
  EXPECT_EQ(GpioReadPadDword(0x03060008, 0), 0x22222222u);  // pad number past the group

  EXPECT_TRUE(SameAccesses(Accesses().r32(0xFD6D0920, 0x11111111).r32(0xFD6D0980, 0x22222222), board_.trace));
}

// ---------------------------------------------------------------------------
// Pads and groups that do not exist

struct MissingPadCase {
  const char *name;
  Series series;
  GpioPadId pad;
};
void PrintTo(const MissingPadCase &c, std::ostream *out) { *out << c.name; }

class MissingPads : public PchGpioTest, public ::testing::WithParamInterface<MissingPadCase> {};

// A missing pad stops after the id read with EFI_INVALID_PARAMETER: no register is read and the
// owner keeps the value it had.
TEST_P(MissingPads, DoNotExistAndHaveNoOwner) {
  const MissingPadCase &c = GetParam();
  board_.pch.setSeries(c.series);
  const uint16_t id = c.series == Series::H ? 0xA305 : 0x9D84;

  EXPECT_FALSE(GpioPadExists(c.pad));
  UINT32 owner = 0xDEADBEEF;
  EXPECT_EQ(GpioReadPadOwner(c.pad, &owner), EFI_INVALID_PARAMETER);
  EXPECT_EQ(owner, 0xDEADBEEFu);

  EXPECT_TRUE(SameAccesses(Accesses().r16(kLpcDeviceId, id), board_.trace));
}

// A pad is missing when its chipset id is foreign or unknown (such as 0x05), its pad number is at
// or past its row's pad count, or its row lies past the table.
INSTANTIATE_TEST_SUITE_P(
    Pads, MissingPads,
    ::testing::Values(MissingPadCase{"LpPadOnH", Series::H, 0x04060002},
                      MissingPadCase{"PadCountOfRow6", Series::H, 0x03060008},
                      MissingPadCase{"PadFFFF", Series::H, 0x0306FFFF}, MissingPadCase{"Row17OnH", Series::H, 0x03110000},
                      MissingPadCase{"RowFFOnH", Series::H, 0x03FF0000},
                      MissingPadCase{"HPadOnLp", Series::Lp, 0x03060002},
                      MissingPadCase{"Row15OnLp", Series::Lp, 0x040F0000},
                      MissingPadCase{"PadCountOfLpRow6", Series::Lp, 0x04060008},
                      MissingPadCase{"ChipsetId5", Series::H, 0x05000000}),
    [](const auto &info) { return std::string(info.param.name); });

// The pad count itself is the first missing number; row 12's 40 pads run from 0x00 to 0x27.
TEST_F(PchGpioTest, LastPadOfAGroupExists) {
  EXPECT_TRUE(GpioPadExists(0x03060007));  // row 6: 8 pads
  EXPECT_TRUE(GpioPadExists(0x03100008));  // row 16: 9 pads
  EXPECT_TRUE(GpioPadExists(0x030C0027));  // row 12: 40 pads
  EXPECT_FALSE(GpioPadExists(0x030C0028));
}

struct GroupDwordCase {
  const char *name;
  Series series;
  GpioGroupId group;
  UINT32 dword;
  bool exists;
};
void PrintTo(const GroupDwordCase &c, std::ostream *out) { *out << c.name; }

class GroupDwords : public PchGpioTest, public ::testing::WithParamInterface<GroupDwordCase> {};

// A group dword exists when the chipset id matches the series, the row is inside the table and
// dword < ceil(pads / 32): 26 pads give one dword and 40 give two. Both lock reads refuse a
// missing dword without any access and leave the output unwritten.
TEST_P(GroupDwords, ExistOnlyInsideTheSeriesTable) {
  const GroupDwordCase &c = GetParam();
  board_.pch.setSeries(c.series);
  primeSeries();

  EXPECT_EQ(GpioGroupDwordExists(c.group, c.dword), c.exists);
  UINT32 cfg = 0xDEADBEEF;
  UINT32 tx = 0xDEADBEEF;
  EXPECT_EQ(GpioReadCfgLock(c.group, c.dword, &cfg), c.exists ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
  EXPECT_EQ(GpioReadTxLock(c.group, c.dword, &tx), c.exists ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
  if (!c.exists) {
    EXPECT_EQ(cfg, 0xDEADBEEFu);
    EXPECT_EQ(tx, 0xDEADBEEFu);
    EXPECT_TRUE(SameAccesses(Accesses(), board_.trace));
  } else {
    // An existing dword costs one read for CfgLock and one for TxLock, and no id read.
    EXPECT_EQ(Recorded(board_.trace).size(), 2u);
  }
}

// On H, row 0x10 is the last of 17 rows; on LP, 0x0F is past the 15 rows. H_0406_0 shows that the
// chipset id is checked here even though row 6 exists.
INSTANTIATE_TEST_SUITE_P(
    Groups, GroupDwords,
    ::testing::Values(GroupDwordCase{"H_0306_0", Series::H, 0x0306, 0, true},
                      GroupDwordCase{"H_0306_1", Series::H, 0x0306, 1, false},  // 8 pads: one dword
                      GroupDwordCase{"H_0301_0", Series::H, 0x0301, 0, true},
                      GroupDwordCase{"H_0301_1", Series::H, 0x0301, 1, false},  // 26 pads
                      GroupDwordCase{"H_030C_1", Series::H, 0x030C, 1, true},   // 40 pads: two dwords
                      GroupDwordCase{"H_030C_2", Series::H, 0x030C, 2, false},
                      GroupDwordCase{"H_0300_0", Series::H, 0x0300, 0, true},
                      GroupDwordCase{"H_0310_0", Series::H, 0x0310, 0, true},
                      GroupDwordCase{"H_0311_0", Series::H, 0x0311, 0, false},
                      GroupDwordCase{"H_02FF_0", Series::H, 0x02FF, 0, false},
                      GroupDwordCase{"H_0406_0", Series::H, 0x0406, 0, false},
                      GroupDwordCase{"H_0006_0", Series::H, 0x0006, 0, false},
                      GroupDwordCase{"Lp_0409_1", Series::Lp, 0x0409, 1, true},
                      GroupDwordCase{"Lp_0409_2", Series::Lp, 0x0409, 2, false},
                      GroupDwordCase{"Lp_040E_0", Series::Lp, 0x040E, 0, true},
                      GroupDwordCase{"Lp_040F_0", Series::Lp, 0x040F, 0, false},
                      GroupDwordCase{"Lp_0306_0", Series::Lp, 0x0306, 0, false},
                      GroupDwordCase{"Lp_0400_0", Series::Lp, 0x0400, 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Per-group registers

struct GroupRegCase {
  const char *name;
  Series series;
  GpioRegKind kind;
  GpioGroupId group;
  UINT32 dword;
  uint64_t addr;  // 0: no register, reads 0 without an access
};
void PrintTo(const GroupRegCase &c, std::ostream *out) { *out << c.name; }

class GroupRegs : public PchGpioTest, public ::testing::WithParamInterface<GroupRegCase> {};

// GpioReadGroupReg returns its result through the pointer: the register of that kind at the
// group's row and dword. It gives 0 when the row lacks that kind, when the kind is unknown, or
// when the row is past the table.
TEST_P(GroupRegs, ReadReachesTheKindsRegisterOrGivesZero) {
  const GroupRegCase &c = GetParam();
  board_.pch.setSeries(c.series);
  if (c.addr != 0) {
    // The register is seeded only when it exists, so a zero result with an empty trace shows that
    // nothing was read.
    board_.pch.gpio.setReg(c.addr, 0x0BADF00D);
  }
  primeSeries();

  // 0xDEADBEEF shows that the 0 result is written even when no register is read.
  UINT32 value = 0xDEADBEEF;
  GpioReadGroupReg(c.kind, c.group, c.dword, &value);

  if (c.addr != 0) {
    EXPECT_EQ(value, 0x0BADF00Du);
    EXPECT_TRUE(SameAccesses(Accesses().r32(c.addr, 0x0BADF00D), board_.trace));
  } else {
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(SameAccesses(Accesses(), board_.trace));
  }
}

// For H row 1 (community 0x6E), HostSwOwn is at 0xC4, the lock pair at 0x88 and 0x8C, and GPE
// status, GPE enable, SMI status, SMI enable and NMI enable at 0x144 to 0x1E4, 0x20 apart.
// ForeignChipsetId reads 0xFD6D00C8, the same HostSwOwn register as the H row 6 pad case.
INSTANTIATE_TEST_SUITE_P(
    Kinds, GroupRegs,
    ::testing::Values(
        GroupRegCase{"HostSwOwn", Series::H, RegHostSwOwn, 0x0301, 0, 0xFD6E00C4},
        GroupRegCase{"GpeEn", Series::H, RegGpeEn, 0x0301, 0, 0xFD6E0164},
        GroupRegCase{"GpeSts", Series::H, RegGpeSts, 0x0301, 0, 0xFD6E0144},
        GroupRegCase{"SmiEn", Series::H, RegSmiEn, 0x0301, 0, 0xFD6E01A4},
        GroupRegCase{"SmiSts", Series::H, RegSmiSts, 0x0301, 0, 0xFD6E0184},
        GroupRegCase{"NmiEn", Series::H, RegNmiEn, 0x0301, 0, 0xFD6E01E4},
        GroupRegCase{"CfgLock", Series::H, RegCfgLock, 0x0301, 0, 0xFD6E0088},
        GroupRegCase{"TxLock", Series::H, RegTxLock, 0x0301, 0, 0xFD6E008C},
        GroupRegCase{"HostSwOwnDword1", Series::H, RegHostSwOwn, 0x030C, 1, 0xFD6D00D4},
        GroupRegCase{"GpeEnDword1", Series::H, RegGpeEn, 0x030C, 1, 0xFD6D0174},
        GroupRegCase{"CfgLockDword1", Series::H, RegCfgLock, 0x030C, 1, 0xFD6D00A8},
        GroupRegCase{"TxLockDword1", Series::H, RegTxLock, 0x030C, 1, 0xFD6D00AC},
        GroupRegCase{"LpGpeEnDword1", Series::Lp, RegGpeEn, 0x0409, 1, 0xFD6D0170},
        // The row is the group's low byte; the chipset id is not looked at.
        GroupRegCase{"ForeignChipsetId", Series::H, RegHostSwOwn, 0x0406, 0, 0xFD6D00C8},
        GroupRegCase{"NoSmiInRow0", Series::H, RegSmiEn, 0x0300, 0, 0},
        GroupRegCase{"NoNmiInRow6", Series::H, RegNmiEn, 0x0306, 0, 0},
        GroupRegCase{"NoGpeInRow13", Series::H, RegGpeEn, 0x030D, 0, 0},
        GroupRegCase{"Kind8", Series::H, static_cast<GpioRegKind>(8), 0x0301, 0, 0},
        GroupRegCase{"KindFFFFFFFF", Series::H, static_cast<GpioRegKind>(0xFFFFFFFF), 0x0301, 0, 0},
        // A row past the table in force reads 0 and touches nothing.
        GroupRegCase{"Row17OnH", Series::H, RegHostSwOwn, 0x0311, 0, 0},
        GroupRegCase{"RowFFOnH", Series::H, RegCfgLock, 0x03FF, 0, 0},
        GroupRegCase{"Row15OnLp", Series::Lp, RegHostSwOwn, 0x040F, 0, 0},
        GroupRegCase{"Row16OnLp", Series::Lp, RegTxLock, 0x0410, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

struct RowPastTableCase {
  const char *name;
  Series series;
  GpioPadId pad;
};
void PrintTo(const RowPastTableCase &c, std::ostream *out) { *out << c.name; }

class PadDwordPastTable : public PchGpioTest, public ::testing::WithParamInterface<RowPastTableCase> {};

// For a row past the table, all three pad dwords read 0 and no register is touched, unlike a pad
// past its row's count, which is still read.
TEST_P(PadDwordPastTable, ReadsZeroWithoutAnAccess) {
  const RowPastTableCase &c = GetParam();
  board_.pch.setSeries(c.series);
  primeSeries();

  for (UINT32 dword = 0; dword < 3; dword++) {
    EXPECT_EQ(GpioReadPadDword(c.pad, dword), 0u);
  }
  EXPECT_TRUE(SameAccesses(Accesses(), board_.trace));
}

INSTANTIATE_TEST_SUITE_P(Rows, PadDwordPastTable,
                         ::testing::Values(RowPastTableCase{"Row17OnH", Series::H, 0x03110000},
                                           RowPastTableCase{"RowFFOnH", Series::H, 0x03FF0003},
                                           RowPastTableCase{"Row15OnLp", Series::Lp, 0x040F0000},
                                           RowPastTableCase{"Row16OnLp", Series::Lp, 0x04100001}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pch_test
