// The EC updater's wide-string formatter: every conversion, widths and flags, output
// cut by the caller's room, status names, field widths and integer texts. Output
// buffers start filled with a sentinel, so each case sees exactly which CHAR16 were
// written, and that nothing was written behind the NUL.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "EcUpdateDxe/Format/Format.h"

namespace {

constexpr CHAR16 kSentinel = 0xBEEF;
constexpr UINTN kBufferSize = 96;
using Buffer = std::array<CHAR16, kBufferSize>;

// Each call gives a fresh buffer, so a test can compare a buffer against `Filled()` to show that
// not one cell was touched.
Buffer Filled() {
  Buffer buffer;
  buffer.fill(kSentinel);
  return buffer;
}

// An ASCII text of the tests, for messages.
std::string Narrow(const std::u16string &text) { return {text.begin(), text.end()}; }

// The text before the NUL, the NUL at the length returned, sentinels after it.
void ExpectWritten(const Buffer &buffer, UINTN returned, const std::u16string &expected, UINTN expectedReturn) {
  // The return value is checked first and must stay below the buffer size, so indexing
  // `buffer[returned]` below stays in range.
  ASSERT_EQ(returned, expectedReturn);
  ASSERT_LT(returned, kBufferSize);
  EXPECT_EQ(std::u16string(buffer.data(), returned), expected) << Narrow(expected);
  EXPECT_EQ(buffer[returned], 0) << "no NUL behind the text";
  // The scan starts one past the NUL, so padding or digits written past the caller's limit show up
  // as a lost sentinel.
  for (UINTN index = returned + 1; index < kBufferSize; index++) {
    ASSERT_EQ(buffer[index], kSentinel) << "written behind the NUL at " << index;
  }
}

// An argument slot holding an address.
UINT64 P(const void *pointer) { return reinterpret_cast<UINT64>(pointer); }

// In `%g` the fields print as 8, 4 and 4 hex digits, then `Data4[0..1]`, a dash and `Data4[2..7]`,
// giving `7739f24c-93d7-11d4-9a3a-0090273fc14d`.
const EFI_GUID kGuid = {0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
// The small fields must still print at full width: Data1 `0xABCD` gives `0000abcd`, Data2 `0x12`
// gives `0012`, and Data4 `{0x00, 0x01}` gives `0001`.
const EFI_GUID kSmallGuid = {0x0000ABCD, 0x0012, 0x0003, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};

// A case gives the format, the room and up to four 64-bit argument slots, and names the text
// expected and the count returned. The count excludes the NUL.
struct FormatCase {
  const char *name;
  const CHAR16 *format;
  UINTN size;                // 0: no limit
  std::vector<UINT64> args;  // one slot each
  std::u16string expected;
  UINTN returns;
};
// Without this, gtest would print the case's raw bytes in failure messages instead of its name.
void PrintTo(const FormatCase &c, std::ostream *out) { *out << c.name; }

// Worked examples. `%05d` of `0xFFFFFFFB` takes the low 32 bits, -5, and pads zeros ahead of the
// sign: `000-5`. `%*d` takes 6 from the first slot as the width and 42 from the second. A width
// slot of `0xFFFFFFFD` is -3 and pads nothing. `%S` widens each byte with its sign, so 0x80
// becomes 0xFF80. A size of 14 keeps 13 characters of `Status Code(22)`.
const std::vector<FormatCase> kFormatCases = {
    // The room: at most size - 1 characters and the NUL.
    {"TextCutToSizeMinusOne", u"abcdefgh", 5, {}, u"abcd", 4},
    {"SizeOneWritesOnlyTheNul", u"abcdefgh", 1, {}, u"", 0},
    {"SizeZeroSetsNoLimit", u"abcdefgh", 0, {}, u"abcdefgh", 8},
    {"TextAfterAConversionCut", u"%d-xyz", 5, {12}, u"12-x", 4},
    // Integers.
    {"WidthPadsWithSpaces", u"%5d", 0, {42}, u"   42", 5},
    {"ZeroFlagUpperHex", u"%05X", 0, {0xAB}, u"000AB", 5},
    {"LowerAndUpperHex", u"%x|%X", 0, {0xABCDEF, 0xABCDEF}, u"abcdef|ABCDEF", 13},
    {"MinusOneAs32BitHex", u"%x", 0, {0xFFFFFFFF}, u"ffffffff", 8},
    {"Bit63As64BitHex", u"%lx", 0, {0x8000000000000000}, u"8000000000000000", 16},
    {"MinusSevenAs64BitDecimal", u"%ld", 0, {0xFFFFFFFFFFFFFFF9}, u"-7", 2},
    {"PadZerosComeBeforeTheMinus", u"%05d", 0, {0xFFFFFFFB}, u"000-5", 5},
    {"WithoutLOnlyTheLow32BitsCount", u"%d %i", 0, {0xFFFFFFFF00000007, 0x80000000}, u"7 -2147483648", 13},
    {"Smallest64BitValue", u"%ld", 0, {0x8000000000000000}, u"-9223372036854775808", 20},
    {"Zero", u"%d|%x", 0, {0, 0}, u"0|0", 3},
    {"PointerIs64BitUpperHex", u"%p", 0, {0xFEDCBA9876543210}, u"FEDCBA9876543210", 16},
    {"WidthFromArgument", u"%*d|", 0, {6, 42}, u"    42|", 7},
    {"ZeroFlagWithWidthFromArgument", u"%0*x", 0, {4, 0xA}, u"000a", 4},
    // A negative width counts as none instead of padding to the end of the room.
    {"MinusFlagWidthCountsAsNone", u"%-5d|", 16, {42}, u"42|", 3},
    {"NegativeWidthArgumentCountsAsNone", u"%*d|", 16, {0xFFFFFFFD, 42}, u"42|", 3},
    // Texts and characters.
    {"WideText", u"[%s]", 0, {P(u"fan 2")}, u"[fan 2]", 7},
    {"EmptyWideTextWritesNothing", u"[%s]", 0, {P(u"")}, u"[]", 2},
    {"NullTextsWriteNothing", u"[%s|%a]", 0, {0, 0}, u"[|]", 3},
    {"WidthUnusedByText", u"%8s", 0, {P(u"ok")}, u"ok", 2},
    {"NarrowTextWidenedWithSign", u"%S|%a", 0, {P("A\x7F\x80"), P("\xC1\xFF")}, u"A\x7F\xFF80|\xFFC1\xFFFF", 6},
    {"CharacterFromLow16Bits", u"%c%c", 0, {0x41, 0xFFFF0042}, u"AB", 2},
    {"PercentSign", u"100%%", 0, {}, u"100%", 4},
    {"UnknownConversionLeavesItsArgument", u"%u%d", 0, {9}, u"u9", 2},
    {"FormatEndingAfterPercent", u"50%", 0, {}, u"50", 2},
    {"FormatEndingInsideADirective", u"ab%08l", 0, {7}, u"ab", 2},
    // GUIDs.
    {"LowerCaseGuid", u"%g", 0, {P(&kGuid)}, u"7739f24c-93d7-11d4-9a3a-0090273fc14d", 36},
    {"UpperCaseGuid", u"%G", 0, {P(&kGuid)}, u"7739F24C-93D7-11D4-9A3A-0090273FC14D", 36},
    {"GuidFieldsKeepLeadingZeros", u"%g", 0, {P(&kSmallGuid)}, u"0000abcd-0012-0003-0001-020304050607", 36},
    {"GuidCutByTheRoom", u"id=%G!", 12, {P(&kGuid)}, u"id=7739F24C", 11},
    {"NullGuidWritesNothing", u"[%g]", 0, {0}, u"[]", 2},
    // Status codes.
    {"Success", u"%r", 0, {0}, u"EFI_SUCCESS", 11},
    {"DeviceError", u"%r", 0, {EFIERR(7)}, u"EFI_DEVICE_ERROR", 16},
    {"ErrorWithoutName", u"%r", 0, {EFIERR(0x22)}, u"Status Code(22)", 15},
    {"EndOfFile", u"%r", 0, {EFIERR(31)}, u"EFI_END_OF_FILE", 15},
    {"CompromisedData", u"%r", 0, {EFIERR(33)}, u"EFI_COMPROMISED_DATA", 20},
    {"UnnamedCodeShowsItsLow32BitsInUpperHex", u"%r", 0, {0xA000000000000ABC}, u"Status Code(ABC)", 16},
    {"EmptyErrorName", u"[%r]", 0, {0x8000000000000000}, u"[]", 2},
    {"StatusNameCutByTheRoom", u"%r!", 8, {EFIERR(7)}, u"EFI_DEV", 7},
    {"UnnamedStatusCutByTheRoom", u"%r", 14, {EFIERR(0x22)}, u"Status Code(2", 13},
    // Pad characters and digits count against the room.
    {"PadCutByTheRoom", u"%6d", 4, {7}, u"   ", 3},
    {"DigitsCutByTheRoom", u"ab%05d", 6, {42}, u"ab000", 5},
};

class FormatterCase : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatterCase, WritesExactlyTheText) {
  const FormatCase &c = GetParam();
  // The call below passes exactly four slots, so a case with more arguments could not be
  // expressed.
  ASSERT_LE(c.args.size(), 4u);
  // Zero-initialised, so slots a case leaves unused pass 0. The formatter reads only the slots its
  // conversions ask for, as the case where `%u` takes none and `%d` takes 9 shows.
  std::array<UINT64, 4> slot{};
  std::copy(c.args.begin(), c.args.end(), slot.begin());
  Buffer buffer = Filled();
  const UINTN returned = FormatStringN(buffer.data(), c.size, c.format, slot[0], slot[1], slot[2], slot[3]);
  ExpectWritten(buffer, returned, c.expected, c.returns);
}

// Each test is named after its case, e.g. `Cases/FormatterCase.Zero`.
INSTANTIATE_TEST_SUITE_P(Cases, FormatterCase, ::testing::ValuesIn(kFormatCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A null buffer or format returns all ones in 64 bits. The final comparison with a fresh buffer
// shows that no cell was written either.
TEST(Formatter, NullBufferOrFormatWritesNothing) {
  Buffer buffer = Filled();
  EXPECT_EQ(FormatStringN(nullptr, 16, u"abc"), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(FormatString(nullptr, u"abc"), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(FormatStringN(buffer.data(), 16, nullptr), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(FormatString(buffer.data(), nullptr), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(buffer, Filled());
}

// The progress screen's longest line goes through without any size limit.
TEST(Formatter, FormatStringCopiesATextWithoutDirectives) {
  Buffer buffer = Filled();
  // The text is 70 characters and fits the 96-cell buffer, so `FormatString`'s missing size limit
  // is never exercised past the buffer's end.
  const UINTN returned = FormatString(buffer.data(), u"Do not shut down or reset the system to prevent system bootup failure.");
  ExpectWritten(buffer, returned, u"Do not shut down or reset the system to prevent system bootup failure.", 70);
}

// A caller of the driver's own that takes its arguments as an EFIAPI variadic
// function and hands the list on, with arguments of the types callers pass.
UINTN EFIAPI ShowMessage(CHAR16 *Buffer, UINTN Size, const CHAR16 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  const UINTN Length = FormatStringV(Buffer, Size, Format, Args);
  VA_END(Args);
  return Length;
}

TEST(Formatter, TakesAnArgumentListHandedOnByAnEfiapiCaller) {
  Buffer buffer = Filled();
  // The arguments keep their natural types: an `int` -3, a 64-bit value for `%lx`, a `CHAR16`
  // (promoted to `int` as a variadic argument) and pointers. `FormatStringV` must fetch each at
  // its own width. The text `EC -3 1122334455667788 Z EFI_NOT_FOUND done ` is 44 characters; the
  // GUID adds 36, for 80.
  const UINTN returned = ShowMessage(buffer.data(), kBufferSize, u"%a %d %lx %c %r %s %g", "EC", -3, UINT64{0x1122334455667788},
                                     CHAR16{u'Z'}, EFI_NOT_FOUND, u"done", &kGuid);
  ExpectWritten(buffer, returned, u"EC -3 1122334455667788 Z EFI_NOT_FOUND done 7739f24c-93d7-11d4-9a3a-0090273fc14d",
                80);
}

struct StatusNameCase {
  EFI_STATUS status;
  const char *name;  // nullptr: no name
};

// The top bits of a status pick its class and the remaining bits index that class's names. An
// expected null means `StatusCodeName` returns no name; `""` marks index 0 of the two error
// classes, which name nothing but still return a string.
TEST(StatusCodeName, NamesEachClassByItsIndex) {
  const StatusNameCase cases[] = {
      {0x0000000000000000, "EFI_SUCCESS"},
      {0x0000000000000001, "EFI_WARN_UNKNOWN_GLYPH"},
      {0x0000000000000004, "EFI_WARN_BUFFER_TOO_SMALL"},
      {0x0000000000000005, nullptr},
      {0x2000000000000000, "EFI_WARN_INTERRUPT_SOURCE_PENDING"},
      {0x2000000000000001, "EFI_WARN_INTERRUPT_SOURCE_QUIESCED"},
      {0x2000000000000002, nullptr},
      {0xA000000000000000, "EFI_INTERRUPT_PENDING"},
      {0xA000000000000001, "EFI_REQUEST_UNLOAD_IMAGE"},
      {0xA000000000000002, "EFI_NOT_AVAILABLE_YET"},
      {0xA000000000000003, nullptr},
      {0xE000000000000001, "EFI_REQUEST_UNLOAD_IMAGE"},  // bit 61 decides before bit 62
      {0xC000000000000000, ""},
      {0xC000000000000001, "EFI_DBE_EOF"},
      {0xC000000000000002, "EFI_DBE_BOF"},
      {0xC000000000000003, nullptr},
      {0x8000000000000000, ""},
      {0x8000000000000001, "EFI_LOAD_ERROR"},
      {0x8000000000000002, "EFI_INVALID_PARAMETER"},
      {0x800000000000000E, "EFI_NOT_FOUND"},
      {0x800000000000001C, "EFI_END_OF_MEDIA"},
      {0x800000000000001D, "EFI_UNDEFINED_29"},
      {0x800000000000001E, "EFI_UNDEFINED_30"},
      {0x8000000000000020, "EFI_INVALID_LANGUAGE"},
      {0x8000000000000021, "EFI_COMPROMISED_DATA"},
      {0x8000000000000022, nullptr},
      {0x8000000100000001, nullptr},  // the whole index counts, not its low 32 bits
  };
  for (const StatusNameCase &c : cases) {
    const CHAR8 *name = StatusCodeName(c.status);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr) << std::hex << c.status;
    } else {
      // A missing name ends the test here with the status in hex, rather than passing a null to
      // the string comparison.
      ASSERT_NE(name, nullptr) << std::hex << c.status;
      EXPECT_STREQ(name, c.name) << std::hex << c.status;
    }
  }
}

// Leading spaces, tabs and one sign are skipped. The value saturates at the `INT32` bounds, and
// the end points past the last digit. `2147483648` reads as 2147483647 with 10 characters taken.
// In ` -x` no digit follows, so the value is 0 and the end stays at the start.
TEST(ParseDecimal, ReadsAWidthAndSaturates) {
  struct Case {
    const CHAR16 *text;
    INT32 value;
    UINTN end;  // CHAR16 taken
  };
  const Case cases[] = {
      {u"42d", 42, 2},
      {u"007", 7, 3},
      {u" \t+17x", 17, 5},
      {u"-5d", -5, 2},
      {u"2147483647", 2147483647, 10},
      {u"2147483648", 2147483647, 10},
      {u"99999999999z", 2147483647, 11},
      {u"-2147483648", -2147483647 - 1, 11},
      {u"-2147483649", -2147483647 - 1, 11},
      {u"-99999999999", -2147483647 - 1, 12},
      {u"", 0, 0},
      {u"d", 0, 0},
      {u" -x", 0, 0},
  };
  for (const Case &c : cases) {
    // Starting from null means a call that never sets the end pointer fails the comparison, unless
    // the case expects zero characters at a null text, which none does.
    const CHAR16 *end = nullptr;
    EXPECT_EQ(ParseDecimal(c.text, &end), c.value) << Narrow(c.text);
    EXPECT_EQ(end, c.text + c.end) << Narrow(c.text);
  }
}

// Digits come out least significant first, with a trailing `-` for negative decimals. The return
// points at the last character written, and a NUL follows it. 1234 gives `4321`; -1234 gives
// `4321-`.
TEST(NumberToText, WritesDigitsLeastSignificantFirst) {
  struct Case {
    UINT64 value;
    INT32 base;
    BOOLEAN wide;
    const char *text;
  };
  const Case cases[] = {
      {0, 10, FALSE, "0"},
      {1234, 10, FALSE, "4321"},
      {0xFFFFFFFFFFFFFB2E, 10, FALSE, "4321-"},  // -1234
      {0x8000000000000000, 10, TRUE, "8085774586302733229-"},
      {0xABC, 16, FALSE, "cba"},
      {0x7FFFFFFFFFFFFFFF, 16, FALSE, "fffffffffffffff7"},
      // A negative value in base 16: all 64 bits when wide, its low 32 bits when not.
      {0xFFFFFFFFFFFFFF00, 16, TRUE, "00ffffffffffffff"},
      {0xFFFFFFFFFFFFFF00, 16, FALSE, "00ffffff"},
  };
  for (const Case &c : cases) {
    // `'#'` marks unwritten cells, so the check at `expected.size() + 1` proves nothing was
    // written past the NUL.
    std::array<CHAR8, 32> text;
    text.fill('#');
    const std::string expected(c.text);
    const CHAR8 *last = NumberToText(c.value, text.data(), c.base, c.wide);
    const auto nul = std::find(text.begin(), text.end(), '\0');
    EXPECT_EQ(std::string(text.begin(), nul), expected) << std::hex << c.value;
    // For `4321`, size 4, the returned pointer must be `text.data() + 3`, the `'1'`.
    EXPECT_EQ(last, text.data() + expected.size() - 1) << std::hex << c.value;
    EXPECT_EQ(text[expected.size() + 1], '#') << std::hex << c.value;
  }
}

}  // namespace
