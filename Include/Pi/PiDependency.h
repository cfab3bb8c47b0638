// Dependency expressions of DXE drivers, written from the PI Specification, Volume 2
// ("Dependency Expression Grammar"). An expression is a postfix program: PUSH puts
// "the protocol with this GUID is installed" on the stack (its 16-byte GUID follows
// the opcode), AND, OR and NOT combine, END ends it with one value left; the DXE
// dispatcher starts the driver once that value is TRUE. BEFORE, AFTER and SOR may
// only open an expression.
#pragma once
#include <Uefi.h>

#define EFI_DEP_BEFORE 0x00
#define EFI_DEP_AFTER  0x01
#define EFI_DEP_PUSH   0x02
#define EFI_DEP_AND    0x03
#define EFI_DEP_OR     0x04
#define EFI_DEP_NOT    0x05
#define EFI_DEP_TRUE   0x06
#define EFI_DEP_FALSE  0x07
#define EFI_DEP_END    0x08
#define EFI_DEP_SOR    0x09
