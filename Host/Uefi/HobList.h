// A HOB list as the PEI phase hands it to the DXE phase, reduced to what the
// drivers read: the phase hand-off information table (PHIT) HOB with the boot mode,
// then the end-of-list HOB, laid out as the PI Specification gives them. A boot
// publishes it in the configuration table under the HOB-list GUID, as the DXE core
// does.
#pragma once

#include <Pi/PiHob.h>

namespace uefi {

class Emulation;

class HobList {
 public:
  explicit HobList(EFI_BOOT_MODE bootMode);
  // The list's address is published, so it never moves.
  HobList(const HobList &) = delete;
  HobList &operator=(const HobList &) = delete;

  // The first HOB (the PHIT), where the list begins.
  const void *begin() const { return &records_.phit; }
  void *begin() { return &records_.phit; }
  EFI_BOOT_MODE bootMode() const { return records_.phit.BootMode; }

  // Adds the list to the emulation's configuration table (or replaces the list
  // already there). The list must outlive its entry.
  void install(Emulation &emulation);

 private:
  struct Records {
    EFI_HOB_HANDOFF_INFO_TABLE phit;
    EFI_HOB_GENERIC_HEADER end;
  };
  static_assert(__builtin_offsetof(Records, end) == 56);
  static_assert(sizeof(Records) == 64);
  alignas(8) Records records_{};
};

}  // namespace uefi
