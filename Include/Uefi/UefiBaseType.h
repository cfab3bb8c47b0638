// Basic UEFI data types and status codes, written from the UEFI Specification
// (section "Data Types" and appendix "Status Codes").
#pragma once

// Fixed-width types without the C or C++ library: both builds are LP64-free x86-64
// targets where these builtin widths hold (checked below).
typedef unsigned char      UINT8;
typedef signed char        INT8;
typedef unsigned short     UINT16;
typedef short              INT16;
typedef unsigned int       UINT32;
typedef int                INT32;
typedef unsigned long long UINT64;
typedef long long          INT64;
typedef UINT64             UINTN;
typedef INT64              INTN;
typedef unsigned char      BOOLEAN;
typedef char               CHAR8;
typedef char16_t           CHAR16;   // UCS-2 code unit in both builds

static_assert(sizeof(UINT8) == 1 && sizeof(UINT16) == 2 && sizeof(UINT32) == 4 && sizeof(UINT64) == 8);
static_assert(sizeof(UINTN) == 8 && sizeof(void *) == 8 && sizeof(CHAR16) == 2);

#define TRUE  ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

#ifndef NULL
#define NULL nullptr
#endif

#define IN
#define OUT
#define OPTIONAL
#define CONST const

// Every UEFI service and every protocol member uses the Microsoft x64 calling
// convention; the host build keeps it so emulated services are called the same way.
#define EFIAPI __attribute__((ms_abi))

// The image entry point is the one symbol a driver image shows its loader; every
// other symbol of a driver stays inside the image.
#define EFI_IMAGE_ENTRY __attribute__((visibility("default")))

typedef UINTN  EFI_STATUS;
typedef void  *EFI_HANDLE;
typedef void  *EFI_EVENT;
typedef UINTN  EFI_TPL;
typedef UINT64 EFI_LBA;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8  Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

constexpr bool EfiGuidEqual(const EFI_GUID &A, const EFI_GUID &B) {
  if (A.Data1 != B.Data1 || A.Data2 != B.Data2 || A.Data3 != B.Data3) {
    return false;
  }
  for (UINTN I = 0; I < 8; I++) {
    if (A.Data4[I] != B.Data4[I]) {
      return false;
    }
  }
  return true;
}

// Status codes: errors have the high bit of UINTN set.
#define EFI_MAX_BIT 0x8000000000000000ULL
#define EFIERR(a)   (EFI_MAX_BIT | (a))
#define EFI_ERROR(s) (((INTN)(EFI_STATUS)(s)) < 0)

#define EFI_SUCCESS              ((EFI_STATUS)0)
#define EFI_LOAD_ERROR           EFIERR(1)
#define EFI_INVALID_PARAMETER    EFIERR(2)
#define EFI_UNSUPPORTED          EFIERR(3)
#define EFI_BAD_BUFFER_SIZE      EFIERR(4)
#define EFI_BUFFER_TOO_SMALL     EFIERR(5)
#define EFI_NOT_READY            EFIERR(6)
#define EFI_DEVICE_ERROR         EFIERR(7)
#define EFI_WRITE_PROTECTED      EFIERR(8)
#define EFI_OUT_OF_RESOURCES     EFIERR(9)
#define EFI_VOLUME_CORRUPTED     EFIERR(10)
#define EFI_VOLUME_FULL          EFIERR(11)
#define EFI_NO_MEDIA             EFIERR(12)
#define EFI_MEDIA_CHANGED        EFIERR(13)
#define EFI_NOT_FOUND            EFIERR(14)
#define EFI_ACCESS_DENIED        EFIERR(15)
#define EFI_NO_RESPONSE          EFIERR(16)
#define EFI_NO_MAPPING           EFIERR(17)
#define EFI_TIMEOUT              EFIERR(18)
#define EFI_NOT_STARTED          EFIERR(19)
#define EFI_ALREADY_STARTED      EFIERR(20)
#define EFI_ABORTED              EFIERR(21)
#define EFI_ICMP_ERROR           EFIERR(22)
#define EFI_TFTP_ERROR           EFIERR(23)
#define EFI_PROTOCOL_ERROR       EFIERR(24)
#define EFI_INCOMPATIBLE_VERSION EFIERR(25)
#define EFI_SECURITY_VIOLATION   EFIERR(26)
#define EFI_CRC_ERROR            EFIERR(27)
#define EFI_END_OF_MEDIA         EFIERR(28)
#define EFI_END_OF_FILE          EFIERR(31)
#define EFI_INVALID_LANGUAGE     EFIERR(32)
#define EFI_COMPROMISED_DATA     EFIERR(33)

#define EFI_WARN_UNKNOWN_GLYPH     ((EFI_STATUS)1)
#define EFI_WARN_DELETE_FAILURE    ((EFI_STATUS)2)
#define EFI_WARN_WRITE_FAILURE     ((EFI_STATUS)3)
#define EFI_WARN_BUFFER_TOO_SMALL  ((EFI_STATUS)4)
#define EFI_WARN_STALE_DATA        ((EFI_STATUS)5)
