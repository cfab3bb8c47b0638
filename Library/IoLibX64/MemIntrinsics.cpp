// The compiler may turn structure copies and clears into calls of memset and
// memcpy even in freestanding code; the firmware images have no C library, so the
// image provides them here. The host build takes them from its C library.
#include <Uefi/UefiBaseType.h>

extern "C" void *memset(void *Destination, int Value, UINTN Length) {
  volatile UINT8 *Bytes = (volatile UINT8 *)Destination;
  while (Length-- != 0) {
    *Bytes++ = (UINT8)Value;
  }
  return Destination;
}

extern "C" void *memcpy(void *Destination, const void *Source, UINTN Length) {
  volatile UINT8 *To = (volatile UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  while (Length-- != 0) {
    *To++ = *From++;
  }
  return Destination;
}
