// Variable argument lists in the convention of EFIAPI functions (the Microsoft x64
// calling convention): every argument, whatever its type, occupies one 64-bit slot,
// and a list is a pointer that walks those slots in order. Both builds use this
// convention, so a list started by an EFIAPI variadic function reads the same in the
// firmware image and on the host, and can be handed on to a function that takes a
// VA_LIST.
//
// VA_START is valid only inside a variadic function declared EFIAPI; the compiler
// refuses it anywhere else.
#pragma once

typedef __builtin_ms_va_list VA_LIST;

#define VA_START(Marker, Parameter) __builtin_ms_va_start(Marker, Parameter)
// The next argument as TYPE; the list moves on by one slot.
#define VA_ARG(Marker, TYPE) __builtin_va_arg(Marker, TYPE)
#define VA_END(Marker) __builtin_ms_va_end(Marker)
#define VA_COPY(Destination, Start) __builtin_ms_va_copy(Destination, Start)
