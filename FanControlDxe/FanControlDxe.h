// FanControlDxe: programs the hardware monitor's seven fan-control channels from the
// user's saved fan settings when the driver loads, and keeps them across S3.
//
// Layers, each using only those below it:
//   FanControlDxe/         entry, variables, start-up pass, handlers, detection
//   FanControlDxe/Curve/   per-channel programming, channel records, EC access
//   FanControlDxe/Hwm/     Super I/O and hardware-monitor access, Super I/O GPIO
//   Library/               service tables, PCH GPIO, port and MMIO access
#pragma once
#include <Uefi.h>

// Keeps the service tables, programs the fans, then registers the three handlers
// that run later in the boot.
extern "C" EFI_IMAGE_ENTRY EFI_STATUS EFIAPI FanControlEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
