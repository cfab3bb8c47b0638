// The wide-string formatter: directives, integer texts, field widths and the names
// of status codes.
#include "EcUpdateDxe/Format/Format.h"

namespace {

// Status code classes: bit 63 marks an error, bit 61 a code of the range the
// PI Specification defines, bit 62 (on errors) the database engine's range. Each
// class is indexed by the code without those three bits.
constexpr EFI_STATUS STATUS_ERROR_BIT = 1ULL << 63;
constexpr EFI_STATUS STATUS_DBE_BIT = 1ULL << 62;
constexpr EFI_STATUS STATUS_PI_BIT = 1ULL << 61;
constexpr EFI_STATUS STATUS_CLASS_BITS = STATUS_ERROR_BIT | STATUS_DBE_BIT | STATUS_PI_BIT;

// Each class is an array of fixed-width name slots (each name with its NUL fits
// its slot).
constexpr CHAR8 WarningNames[][26] = {
    "EFI_SUCCESS",
    "EFI_WARN_UNKNOWN_GLYPH",
    "EFI_WARN_DELETE_FAILURE",
    "EFI_WARN_WRITE_FAILURE",
    "EFI_WARN_BUFFER_TOO_SMALL",
};
constexpr CHAR8 PiWarningNames[][35] = {
    "EFI_WARN_INTERRUPT_SOURCE_PENDING",
    "EFI_WARN_INTERRUPT_SOURCE_QUIESCED",
};
constexpr CHAR8 PiErrorNames[][25] = {
    "EFI_INTERRUPT_PENDING",
    "EFI_REQUEST_UNLOAD_IMAGE",
    "EFI_NOT_AVAILABLE_YET",
};
constexpr CHAR8 DbeErrorNames[][25] = {
    "",
    "EFI_DBE_EOF",
    "EFI_DBE_BOF",
};
constexpr CHAR8 ErrorNames[][25] = {
    "",
    "EFI_LOAD_ERROR",
    "EFI_INVALID_PARAMETER",
    "EFI_UNSUPPORTED",
    "EFI_BAD_BUFFER_SIZE",
    "EFI_BUFFER_TOO_SMALL",
    "EFI_NOT_READY",
    "EFI_DEVICE_ERROR",
    "EFI_WRITE_PROTECTED",
    "EFI_OUT_OF_RESOURCES",
    "EFI_VOLUME_CORRUPTED",
    "EFI_VOLUME_FULL",
    "EFI_NO_MEDIA",
    "EFI_MEDIA_CHANGED",
    "EFI_NOT_FOUND",
    "EFI_ACCESS_DENIED",
    "EFI_NO_RESPONSE",
    "EFI_NO_MAPPING",
    "EFI_TIMEOUT",
    "EFI_NOT_STARTED",
    "EFI_ALREADY_STARTED",
    "EFI_ABORTED",
    "EFI_ICMP_ERROR",
    "EFI_TFTP_ERROR",
    "EFI_PROTOCOL_ERROR",
    "EFI_INCOMPATIBLE_VERSION",
    "EFI_SECURITY_VIOLATION",
    "EFI_CRC_ERROR",
    "EFI_END_OF_MEDIA",
    "EFI_UNDEFINED_29",
    "EFI_UNDEFINED_30",
    "EFI_END_OF_FILE",
    "EFI_INVALID_LANGUAGE",
    "EFI_COMPROMISED_DATA",
};
static_assert(sizeof(WarningNames) == 5 * 26 && sizeof(PiWarningNames) == 2 * 35);
static_assert(sizeof(PiErrorNames) == 3 * 25 && sizeof(DbeErrorNames) == 3 * 25 && sizeof(ErrorNames) == 34 * 25);

template <UINTN Count, UINTN Width>
const CHAR8 *NameSlot(const CHAR8 (&Names)[Count][Width], UINT64 Index) {
  return Index < Count ? Names[Index] : NULL;
}

// Room for the digits of any 64-bit value in base 10 or 16, a sign and the NUL.
constexpr UINTN NUMBER_TEXT_SIZE = 22;

// The caller's buffer as the formatter fills it.
struct FormatOutput {
  CHAR16 *Buffer;
  UINTN Size;   // CHAR16 units counting the NUL; 0: no limit
  UINTN Count;  // CHAR16 written so far

  // FALSE, writing nothing, when only the NUL still fits.
  bool Put(CHAR16 Character) {
    if (Size != 0 && Count + 1 >= Size) {
      return false;
    }
    Buffer[Count++] = Character;
    return true;
  }
  // The room left for a nested format, its NUL included (0: no limit).
  UINTN Remaining() const { return Size == 0 ? 0 : Size - Count; }
  UINTN Finish() {
    Buffer[Count] = 0;
    return Count;
  }
};

// Every argument occupies one 64-bit slot; conversions take what they need of it.
UINT64 NextSlot(VA_LIST &Args) { return VA_ARG(Args, UINT64); }

bool PutWideText(FormatOutput &Out, const CHAR16 *Text) {
  for (; Text != NULL && *Text != 0; Text++) {
    if (!Out.Put(*Text)) {
      return false;
    }
  }
  return true;
}

// Each byte widened with its sign: 0x80..0xFF become 0xFF80..0xFFFF.
bool PutNarrowText(FormatOutput &Out, const CHAR8 *Text) {
  for (; Text != NULL && *Text != 0; Text++) {
    if (!Out.Put((CHAR16)(INT16)(INT8)*Text)) {
      return false;
    }
  }
  return true;
}

// The digit text of one integer conversion, right-aligned in Width pad characters.
bool PutNumber(FormatOutput &Out, UINT64 Value, INT32 Base, BOOLEAN Wide, bool Upper, UINT32 Width, CHAR16 Pad) {
  CHAR8 Digits[NUMBER_TEXT_SIZE];
  const UINTN Length = (UINTN)(NumberToText(Value, Digits, Base, Wide) - Digits) + 1;
  for (; Width > Length; Width--) {
    if (!Out.Put(Pad)) {
      return false;
    }
  }
  for (UINTN Index = Length; Index-- > 0;) {
    CHAR8 Digit = Digits[Index];
    if (Upper && Digit >= 'a' && Digit <= 'z') {
      Digit = (CHAR8)(Digit - 'a' + 'A');
    }
    if (!Out.Put((CHAR16)Digit)) {
      return false;
    }
  }
  return true;
}

// A GUID through a nested format in the room that is left.
void PutGuid(FormatOutput &Out, const EFI_GUID *Guid, bool Upper) {
  if (Guid == NULL) {
    return;
  }
  CHAR16 *Text = Out.Buffer + Out.Count;
  const UINTN Length =
      FormatStringN(Text, Out.Remaining(), u"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Guid->Data1,
                    Guid->Data2, Guid->Data3, Guid->Data4[0], Guid->Data4[1], Guid->Data4[2], Guid->Data4[3],
                    Guid->Data4[4], Guid->Data4[5], Guid->Data4[6], Guid->Data4[7]);
  if (Upper) {
    for (UINTN Index = 0; Index < Length; Index++) {
      if (Text[Index] >= u'a' && Text[Index] <= u'z') {
        Text[Index] = (CHAR16)(Text[Index] - u'a' + u'A');
      }
    }
  }
  Out.Count += Length;
}

// A status code by name, or as "Status Code(<hex>)", through a nested format.
void PutStatus(FormatOutput &Out, EFI_STATUS Status) {
  const CHAR8 *Name = StatusCodeName(Status);
  CHAR16 *Text = Out.Buffer + Out.Count;
  Out.Count += Name != NULL ? FormatStringN(Text, Out.Remaining(), u"%a", Name)
                            : FormatStringN(Text, Out.Remaining(), u"%a(%X)", "Status Code", Status);
}

}  // namespace

UINTN EFIAPI FormatString(OUT CHAR16 *Buffer, IN const CHAR16 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  const UINTN Length = FormatStringV(Buffer, 0, Format, Args);
  VA_END(Args);
  return Length;
}

UINTN EFIAPI FormatStringN(OUT CHAR16 *Buffer, IN UINTN Size, IN const CHAR16 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  const UINTN Length = FormatStringV(Buffer, Size, Format, Args);
  VA_END(Args);
  return Length;
}

UINTN EFIAPI FormatStringV(OUT CHAR16 *Buffer, IN UINTN Size, IN const CHAR16 *Format, IN VA_LIST Args) {
  if (Buffer == NULL || Format == NULL) {
    return FORMAT_STRING_INVALID;
  }
  FormatOutput Out = {Buffer, Size, 0};
  const CHAR16 *Next = Format;
  for (;;) {
    CHAR16 Character = *Next;
    if (Character == 0) {
      return Out.Finish();
    }
    Next++;
    if (Character != u'%') {
      if (!Out.Put(Character)) {
        return Out.Finish();
      }
      continue;
    }

    CHAR16 Pad = u' ';
    if (*Next == u'0') {
      Pad = u'0';
      Next++;
    }
    INT32 Width;
    if (*Next == u'*') {
      Width = (INT32)NextSlot(Args);
      Next++;
    } else {
      Width = ParseDecimal(Next, &Next);
    }
    // A negative width would pad to the end of the room: it counts as none.
    if (Width < 0) {
      Width = 0;
    }
    BOOLEAN Long = FALSE;
    if (*Next == u'l') {
      Long = TRUE;
      Next++;
    }
    Character = *Next;
    if (Character == 0) {
      // The format ends inside the directive.
      return Out.Finish();
    }
    Next++;

    bool Room = true;
    switch (Character) {
      case u's':
        Room = PutWideText(Out, (const CHAR16 *)NextSlot(Args));
        break;
      case u'S':
      case u'a':
        Room = PutNarrowText(Out, (const CHAR8 *)NextSlot(Args));
        break;
      case u'c':
        Room = Out.Put((CHAR16)NextSlot(Args));
        break;
      case u'g':
      case u'G':
        PutGuid(Out, (const EFI_GUID *)NextSlot(Args), Character == u'G');
        break;
      case u'r':
        PutStatus(Out, NextSlot(Args));
        break;
      case u'd':
      case u'i':
      case u'x':
      case u'X':
      case u'p': {
        const UINT64 Slot = NextSlot(Args);
        const BOOLEAN Wide = Long || Character == u'p';
        const UINT64 Value = Wide ? Slot : (UINT64)(INT64)(INT32)(UINT32)Slot;
        const INT32 Base = (Character == u'd' || Character == u'i') ? 10 : 16;
        Room = PutNumber(Out, Value, Base, Wide, Character == u'X' || Character == u'p', (UINT32)Width, Pad);
        break;
      }
      default:
        // '%' after a directive start, and any character that is no conversion,
        // stands for itself; no argument is taken.
        Room = Out.Put(Character);
        break;
    }
    if (!Room) {
      return Out.Finish();
    }
  }
}

CHAR8 *NumberToText(IN UINT64 Value, OUT CHAR8 *Text, IN INT32 Base, IN BOOLEAN Wide) {
  if (Text == NULL) {
    return NULL;
  }
  const bool Decimal = Base == 10;
  const bool Negative = (INT64)Value < 0;
  UINT64 Magnitude = Value;
  if (Negative) {
    Magnitude = Decimal ? 0 - Value : (Wide ? Value : (UINT32)Value);
  }
  const UINT64 Radix = Decimal ? 10 : 16;
  CHAR8 *Next = Text;
  do {
    const UINT64 Digit = Magnitude % Radix;
    *Next++ = (CHAR8)(Digit < 10 ? '0' + Digit : 'a' + (Digit - 10));
    Magnitude /= Radix;
  } while (Magnitude != 0);
  if (Decimal && Negative) {
    *Next++ = '-';
  }
  *Next = 0;
  return Next - 1;
}

INT32 ParseDecimal(IN const CHAR16 *Text, OUT const CHAR16 **End) {
  if (Text == NULL) {
    if (End != NULL) {
      *End = NULL;
    }
    return 0;
  }
  const CHAR16 *Next = Text;
  while (*Next == u' ' || *Next == u'\t') {
    Next++;
  }
  bool Negative = false;
  if (*Next == u'-' || *Next == u'+') {
    Negative = *Next == u'-';
    Next++;
  }
  const UINT64 Limit = Negative ? 0x80000000ULL : 0x7FFFFFFFULL;
  UINT64 Magnitude = 0;
  bool AnyDigit = false;
  for (; *Next >= u'0' && *Next <= u'9'; Next++) {
    AnyDigit = true;
    Magnitude = Magnitude * 10 + (UINT64)(*Next - u'0');
    if (Magnitude > Limit) {
      Magnitude = Limit;
    }
  }
  if (End != NULL) {
    *End = AnyDigit ? Next : Text;
  }
  return (INT32)(Negative ? 0 - (INT64)Magnitude : (INT64)Magnitude);
}

const CHAR8 *StatusCodeName(IN EFI_STATUS Status) {
  const UINT64 Index = Status & ~STATUS_CLASS_BITS;
  if ((Status & STATUS_ERROR_BIT) == 0) {
    return (Status & STATUS_PI_BIT) != 0 ? NameSlot(PiWarningNames, Index) : NameSlot(WarningNames, Index);
  }
  if ((Status & STATUS_PI_BIT) != 0) {
    return NameSlot(PiErrorNames, Index);
  }
  if ((Status & STATUS_DBE_BIT) != 0) {
    return NameSlot(DbeErrorNames, Index);
  }
  return NameSlot(ErrorNames, Index);
}
