// The EC updater's formatter (FormatStringV) over arbitrary format strings, argument
// slots and rooms.
//
// Input, in this order (missing bytes read as 0):
//   2 bytes   the room: 1 + (little-endian value mod 512) CHAR16, the NUL included
//   1 byte    bit 0: the wide text is NULL, bit 1: the narrow text, bit 2: the GUID
//   32 bytes  the wide text, 16 CHAR16 (little-endian), NUL-terminated after them
//   16 bytes  the narrow text, NUL-terminated after them
//   16 bytes  the GUID
//   64 bytes  8 integer slot values (little-endian)
//   the rest  the format, one byte per CHAR16 (bytes from 0x80 stand for 0xFF80 and
//             up); a 0x00 byte ends it
//
// The argument list holds exactly the slots the format's directives take, found by
// reading the format as the formatter's grammar describes it: text conversions get
// pointers to the texts and the GUID above (which this program owns), every other
// slot one of the integer values in turn. The list is a heap block of exactly that
// many slots, so a formatter that takes one more is a heap overflow.
//
// Invariants (a violation aborts):
//   - nothing is written past the room: the CHAR16 behind it (guards) keep their fill;
//   - the return value counts the CHAR16 written before the NUL: exactly the first
//     `returned` + 1 positions are written (found by formatting twice over different
//     fills), the last of them the NUL, and `returned` < room;
//   - the text is the one that a large room gives, cut at room - 1.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EcUpdateDxe/Format/Format.h"
#include "FuzzInput.h"

namespace {

constexpr size_t kGuards = 16;
constexpr UINTN kLargeRoom = 4096;
constexpr CHAR16 kFillA = 0xA5A5;
constexpr CHAR16 kFillB = 0x5A5A;

using fuzz_support::Reader;

[[noreturn]] void Fail(const char *what) { fuzz_support::Fail("FormatFuzzer", what); }

enum class SlotKind { Integer, WideText, NarrowText, Guid };

bool Digit(CHAR16 c) { return c >= u'0' && c <= u'9'; }

// The slots a format takes, read by the directive grammar: '%', an optional '0', a
// width ('*' takes a slot; otherwise spaces and tabs, a sign and digits, counted only
// when there is a digit), an optional 'l', the conversion character.
std::vector<SlotKind> SlotsTaken(const std::u16string &format) {
  std::vector<SlotKind> slots;
  const size_t n = format.size();
  size_t i = 0;
  while (i < n) {
    if (format[i++] != u'%') {
      continue;
    }
    if (i < n && format[i] == u'0') {
      ++i;
    }
    if (i < n && format[i] == u'*') {
      slots.push_back(SlotKind::Integer);
      ++i;
    } else {
      size_t j = i;
      while (j < n && (format[j] == u' ' || format[j] == u'\t')) {
        ++j;
      }
      if (j < n && (format[j] == u'-' || format[j] == u'+')) {
        ++j;
      }
      size_t k = j;
      while (k < n && Digit(format[k])) {
        ++k;
      }
      if (k > j) {
        i = k;
      }
    }
    if (i < n && format[i] == u'l') {
      ++i;
    }
    if (i >= n) {
      break;
    }
    switch (format[i++]) {
      case u's':
        slots.push_back(SlotKind::WideText);
        break;
      case u'S':
      case u'a':
        slots.push_back(SlotKind::NarrowText);
        break;
      case u'g':
      case u'G':
        slots.push_back(SlotKind::Guid);
        break;
      case u'c':
      case u'r':
      case u'd':
      case u'i':
      case u'x':
      case u'X':
      case u'p':
        slots.push_back(SlotKind::Integer);
        break;
      default:
        break;
    }
  }
  return slots;
}

struct Formatted {
  std::vector<CHAR16> buffer;  // room + guards
  UINTN returned;
};

Formatted Format(const std::u16string &format, const std::vector<UINT64> &slotValues, UINTN room, CHAR16 fill) {
  // Exactly the slots the format takes, in a block of their own.
  std::unique_ptr<UINT64[]> slots(new UINT64[slotValues.size()]);
  std::copy(slotValues.begin(), slotValues.end(), slots.get());
  Formatted out{std::vector<CHAR16>(room + kGuards, fill), 0};
  out.returned = FormatStringV(out.buffer.data(), room, format.c_str(), reinterpret_cast<VA_LIST>(slots.get()));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader in(data, size);
  const UINTN room = 1 + in.little(2) % 512;
  const uint8_t nulls = in.byte();
  CHAR16 wide[17] = {};
  for (int i = 0; i < 16; ++i) {
    wide[i] = static_cast<CHAR16>(in.little(2));
  }
  CHAR8 narrow[17] = {};
  for (int i = 0; i < 16; ++i) {
    narrow[i] = static_cast<CHAR8>(in.byte());
  }
  EFI_GUID guid;
  uint8_t guidBytes[16];
  for (uint8_t &b : guidBytes) {
    b = in.byte();
  }
  std::memcpy(&guid, guidBytes, sizeof guid);
  UINT64 integers[8];
  for (UINT64 &value : integers) {
    value = in.little(8);
  }
  std::u16string format;
  while (in.left() > 0) {
    const uint8_t b = in.byte();
    if (b == 0) {
      break;
    }
    format.push_back(b < 0x80 ? b : static_cast<CHAR16>(0xFF00 | b));
  }

  std::vector<UINT64> slotValues;
  size_t integer = 0;
  for (SlotKind kind : SlotsTaken(format)) {
    switch (kind) {
      case SlotKind::Integer:
        slotValues.push_back(integers[integer++ % 8]);
        break;
      case SlotKind::WideText:
        slotValues.push_back((nulls & 1) ? 0 : reinterpret_cast<UINT64>(wide));
        break;
      case SlotKind::NarrowText:
        slotValues.push_back((nulls & 2) ? 0 : reinterpret_cast<UINT64>(narrow));
        break;
      case SlotKind::Guid:
        slotValues.push_back((nulls & 4) ? 0 : reinterpret_cast<UINT64>(&guid));
        break;
    }
  }

  const Formatted a = Format(format, slotValues, room, kFillA);
  const Formatted b = Format(format, slotValues, room, kFillB);
  if (a.returned != b.returned) {
    Fail("the return value depends on what the buffer held");
  }
  if (a.returned >= room) {
    Fail("returned a length that leaves no room for the NUL");
  }
  for (size_t i = 0; i < a.buffer.size(); ++i) {
    const bool written = i <= a.returned;
    if (written && a.buffer[i] != b.buffer[i]) {
      Fail("a CHAR16 before the NUL depends on what the buffer held (not written)");
    }
    if (!written && (a.buffer[i] != kFillA || b.buffer[i] != kFillB)) {
      Fail(i < room ? "wrote behind the NUL" : "wrote past the room");
    }
  }
  if (a.buffer[a.returned] != 0) {
    Fail("no NUL at the returned length");
  }

  // The same format with a large room: the text cut at room - 1 is the result.
  const Formatted large = Format(format, slotValues, kLargeRoom, kFillA);
  const UINTN expected = std::min<UINTN>(large.returned, room - 1);
  if (a.returned != expected) {
    Fail("the return value is not the large-room text's length cut to the room");
  }
  if (!std::equal(a.buffer.begin(), a.buffer.begin() + static_cast<ptrdiff_t>(expected), large.buffer.begin())) {
    Fail("the text is not the large-room text cut to the room");
  }
  return 0;
}
