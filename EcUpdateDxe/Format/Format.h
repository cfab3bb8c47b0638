// The wide-string formatter of the EC updater's console messages: CHAR16 text from a
// CHAR16 format and a variable argument list in the EFIAPI convention (one 64-bit
// slot per argument).
//
// A directive is '%', an optional '0' flag (pad with '0' instead of a space), an
// optional width ('*' takes it from the next argument as a 32-bit value, otherwise a
// decimal number; a negative width counts as 0), an optional 'l' (the integer
// argument is 64-bit) and one conversion character:
//   s      CHAR16 text                 S, a   CHAR8 text, each byte sign-extended
//   c      the low 16 bits as a CHAR16 g, G   EFI_GUID pointer, lower/upper case hex
//   r      EFI_STATUS, by name, else "Status Code(<low 32 bits in hex>)"
//   d, i   signed decimal              x, X   hexadecimal, lower/upper case letters
//   p      64-bit hexadecimal, upper case letters
//   %      one '%'
// Integer conversions without 'l' read the low 32 bits of the slot as a signed
// value; only they use the width and the flag: shorter digit texts are padded on the
// left, and a minus sign belongs to the digits ("%05d" of -5 is "000-5"). Any other
// conversion character consumes no argument and is copied as text ("%u" is "u").
// A NULL text or GUID pointer formats as nothing.
//
// Output goes to a caller-owned buffer of Size CHAR16 counting the terminating NUL:
// at most Size - 1 characters, always NUL-terminated, the output cut wherever it
// runs out of room (also inside a conversion). A Size of 0 sets no limit at all.
#pragma once
#include <Uefi.h>

#include <Library/VaList.h>

// What the formatter returns when the buffer or the format is NULL (nothing is
// written then).
inline constexpr UINTN FORMAT_STRING_INVALID = ~(UINTN)0;

// Formats with no size limit: the buffer must hold the whole text. For texts
// without directives this copies the format and its NUL. Returns the length.
UINTN EFIAPI FormatString(OUT CHAR16 *Buffer, IN const CHAR16 *Format, ...);

// Formats into at most Size CHAR16, the NUL included. Returns the number of CHAR16
// written before the NUL.
UINTN EFIAPI FormatStringN(OUT CHAR16 *Buffer, IN UINTN Size, IN const CHAR16 *Format, ...);

// The formatter itself, on a list started by an EFIAPI variadic function. Returns the
// number of CHAR16 written before the NUL, or FORMAT_STRING_INVALID.
UINTN EFIAPI FormatStringV(OUT CHAR16 *Buffer, IN UINTN Size, IN const CHAR16 *Format, IN VA_LIST Args);

// The digits of Value in Base (10 or 16; any other base counts as 16), least
// significant first, followed by a NUL; returns a pointer to the last character
// before the NUL. A negative Value (as INT64) is written as its magnitude followed by
// '-' in base 10; in base 16 as all 64 bits when Wide is set, else as its low 32
// bits. Digits above 9 are 'a' to 'f'. Text needs room for 22 CHAR8. NULL Text:
// nothing written, NULL returned.
CHAR8 *NumberToText(IN UINT64 Value, OUT CHAR8 *Text, IN INT32 Base, IN BOOLEAN Wide);

// A field width: spaces and tabs skipped, an optional '-' or '+', then decimal
// digits; values beyond 0x7FFFFFFF (or below -0x80000000) saturate there. *End (when
// End is not NULL) is set behind the last digit, or to Text when there is no digit,
// which yields 0. A NULL Text yields 0 and a NULL *End.
INT32 ParseDecimal(IN const CHAR16 *Text, OUT const CHAR16 **End);

// The name of a status code ("EFI_DEVICE_ERROR"), an empty name for the code 0 of
// each error class, or NULL for a code that has no name.
const CHAR8 *StatusCodeName(IN EFI_STATUS Status);
