// Text forms of UEFI values: GUIDs in registry format, status names, and the
// UCS-2 strings that variable names and console output use.
#include "UefiEmulation.h"

#include <cstdio>

namespace uefi {

// Prints Data1, Data2 and Data3 as fixed-width numbers, then the eight Data4 bytes in array order
// with a dash after the second, all in uppercase hex.
std::string GuidToString(const EFI_GUID &guid) {
  // The 36 characters of the text plus the terminating NUL that snprintf writes.
  char text[37];
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

namespace {

// Value of one hex digit in either case, or -1 for any other character, which ReadHex treats as
// failure.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// Reads `digits` hex digits at `pos`; false on anything else.
bool ReadHex(std::string_view text, size_t pos, size_t digits, uint64_t &value) {
  // Reset first, so after a failure value holds only the digits read before the bad one. The
  // caller must ensure pos + digits is within text, because text[] is indexed unchecked.
  value = 0;
  for (size_t i = 0; i < digits; i++) {
    int d = HexDigit(text[pos + i]);
    if (d < 0) {
      return false;
    }
    // Each digit shifts in four bits: "1F" gives 0x1, then 0x1F. Callers read at most 8 digits, so
    // the value never passes 32 bits.
    value = value << 4 | static_cast<uint64_t>(d);
  }
  return true;
}

}  // namespace

// Parses exactly the layout GuidToString writes and returns nullopt on a wrong length, a misplaced
// dash or a non-hex digit. The fixed length of 36 is what keeps every ReadHex index below
// text.size().
std::optional<EFI_GUID> GuidFromString(std::string_view text) {
  // 8-4-4-4-12 hex digits, either case.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  EFI_GUID guid{};
  uint64_t v = 0;
  if (!ReadHex(text, 0, 8, v)) {
    return std::nullopt;
  }
  // Each cast is exact because ReadHex read 8, 4, 4 and 2 digits for the four kinds of field.
  guid.Data1 = static_cast<UINT32>(v);
  if (!ReadHex(text, 9, 4, v)) {
    return std::nullopt;
  }
  guid.Data2 = static_cast<UINT16>(v);
  if (!ReadHex(text, 14, 4, v)) {
    return std::nullopt;
  }
  guid.Data3 = static_cast<UINT16>(v);
  // Starts of the eight Data4 byte pairs: two in the fourth group at 19 and 21, then six in the
  // last group from 24 in steps of 2, skipping the dash at 23.
  static constexpr size_t kBytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 8; i++) {
    if (!ReadHex(text, kBytePos[i], 2, v)) {
      return std::nullopt;
    }
    guid.Data4[i] = static_cast<UINT8>(v);
  }
  return guid;
}

// Gives the constant's name for each status listed, and otherwise the raw value in hex; for
// example an unlisted 0x2A gives "0x2A".
std::string StatusName(EFI_STATUS status) {
  switch (status) {
    case EFI_SUCCESS: return "EFI_SUCCESS";
    case EFI_LOAD_ERROR: return "EFI_LOAD_ERROR";
    case EFI_INVALID_PARAMETER: return "EFI_INVALID_PARAMETER";
    case EFI_UNSUPPORTED: return "EFI_UNSUPPORTED";
    case EFI_BAD_BUFFER_SIZE: return "EFI_BAD_BUFFER_SIZE";
    case EFI_BUFFER_TOO_SMALL: return "EFI_BUFFER_TOO_SMALL";
    case EFI_NOT_READY: return "EFI_NOT_READY";
    case EFI_DEVICE_ERROR: return "EFI_DEVICE_ERROR";
    case EFI_WRITE_PROTECTED: return "EFI_WRITE_PROTECTED";
    case EFI_OUT_OF_RESOURCES: return "EFI_OUT_OF_RESOURCES";
    case EFI_VOLUME_CORRUPTED: return "EFI_VOLUME_CORRUPTED";
    case EFI_VOLUME_FULL: return "EFI_VOLUME_FULL";
    case EFI_NO_MEDIA: return "EFI_NO_MEDIA";
    case EFI_MEDIA_CHANGED: return "EFI_MEDIA_CHANGED";
    case EFI_NOT_FOUND: return "EFI_NOT_FOUND";
    case EFI_ACCESS_DENIED: return "EFI_ACCESS_DENIED";
    case EFI_NO_RESPONSE: return "EFI_NO_RESPONSE";
    case EFI_NO_MAPPING: return "EFI_NO_MAPPING";
    case EFI_TIMEOUT: return "EFI_TIMEOUT";
    case EFI_NOT_STARTED: return "EFI_NOT_STARTED";
    case EFI_ALREADY_STARTED: return "EFI_ALREADY_STARTED";
    case EFI_ABORTED: return "EFI_ABORTED";
    case EFI_ICMP_ERROR: return "EFI_ICMP_ERROR";
    case EFI_TFTP_ERROR: return "EFI_TFTP_ERROR";
    case EFI_PROTOCOL_ERROR: return "EFI_PROTOCOL_ERROR";
    case EFI_INCOMPATIBLE_VERSION: return "EFI_INCOMPATIBLE_VERSION";
    case EFI_SECURITY_VIOLATION: return "EFI_SECURITY_VIOLATION";
    case EFI_CRC_ERROR: return "EFI_CRC_ERROR";
    case EFI_END_OF_MEDIA: return "EFI_END_OF_MEDIA";
    case EFI_END_OF_FILE: return "EFI_END_OF_FILE";
    case EFI_INVALID_LANGUAGE: return "EFI_INVALID_LANGUAGE";
    case EFI_COMPROMISED_DATA: return "EFI_COMPROMISED_DATA";
    case EFI_WARN_UNKNOWN_GLYPH: return "EFI_WARN_UNKNOWN_GLYPH";
    case EFI_WARN_DELETE_FAILURE: return "EFI_WARN_DELETE_FAILURE";
    case EFI_WARN_WRITE_FAILURE: return "EFI_WARN_WRITE_FAILURE";
    case EFI_WARN_BUFFER_TOO_SMALL: return "EFI_WARN_BUFFER_TOO_SMALL";
    case EFI_WARN_STALE_DATA: return "EFI_WARN_STALE_DATA";
    default: break;
  }
  // "0x", at most 16 hex digits of a 64-bit value and the NUL need 19 bytes, so 24 is always
  // enough.
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(status));
  return text;
}

namespace {

// Picks 1 to 4 UTF-8 bytes by the code point's range; U+00E9 is below 0x800, so it becomes
// 0xC0|0x03 = 0xC3 then 0x80|0x29 = 0xA9. ToUtf8, its only caller here, passes at most 0x10FFFF.
void AppendUtf8(std::string &out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// U+FFFD, written in both directions for any unit or sequence that cannot be converted.
constexpr uint32_t kReplacement = 0xFFFD;

}  // namespace

// Every UTF-16 unit yields at least one UTF-8 byte, so reserving text.size() is a lower bound on
// the output.
std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    uint32_t unit = text[i];
    // A high surrogate followed by a low one: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600, and the i++ below skips the low unit already used.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // A surrogate pair is not UCS-2, but decoding it costs nothing.
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
      i++;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::u16string ToUcs2(std::string_view text) {
  // Code points beyond the basic plane and malformed sequences become U+FFFD.
  std::u16string out;
  // Each input byte yields at most one UCS-2 unit, so text.size() is an upper bound on the output.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    size_t length = 0;
    uint32_t cp = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
      out += static_cast<char16_t>(lead);
      i++;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
      // A stray continuation byte or a byte from 0xF8 to 0xFF becomes one replacement, and
      // decoding moves on by a single byte.
      out += static_cast<char16_t>(kReplacement);
      i++;
      continue;
    }
    size_t n = 1;
    // Collects continuation bytes until the length is reached, the input ends or a
    // non-continuation byte appears; n counts the bytes consumed, the lead included.
    while (n < length && i + n < text.size() && (static_cast<uint8_t>(text[i + n]) & 0xC0) == 0x80) {
      cp = cp << 6 | (static_cast<uint8_t>(text[i + n]) & 0x3F);
      n++;
    }
    // Rejects truncated sequences, overlong forms such as C0 80 (cp 0, below 0x80) and encoded
    // surrogates. Every complete 4-byte sequence also lands here, since its minimum of 0x10000 is
    // above 0xFFFF.
    if (n < length || cp < minimum || cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += static_cast<char16_t>(kReplacement);
    } else {
      out += static_cast<char16_t>(cp);
    }
    // Moves past only the bytes consumed, so E2 82 41 gives one U+FFFD and then 'A' is read as a
    // new lead.
    i += n;
  }
  return out;
}

}  // namespace uefi
