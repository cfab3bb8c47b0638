/*
 * Builds its two HOB records in place: a PHIT HOB with the boot mode whose memory fields describe
 * the list itself, then the end-of-list HOB. install publishes the address of the first record.
 */
#include "Uefi/HobList.h"

#include "Uefi/UefiEmulation.h"

namespace uefi {

namespace {
EFI_PHYSICAL_ADDRESS AddressOf(const void *pointer) { return reinterpret_cast<EFI_PHYSICAL_ADDRESS>(pointer); }
}  // namespace

HobList::HobList(EFI_BOOT_MODE bootMode) {
  EFI_HOB_HANDOFF_INFO_TABLE &phit = records_.phit;
  phit.Header.HobType = EFI_HOB_TYPE_HANDOFF;
  phit.Header.HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  phit.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  phit.BootMode = bootMode;
  // The memory the list describes is the list itself, with no free memory left.
  phit.EfiMemoryBottom = AddressOf(&records_);
  // One past the 64-byte Records, so the top lies 64 bytes above the bottom and the free range at
  // the top is empty.
  phit.EfiMemoryTop = AddressOf(&records_ + 1);
  phit.EfiFreeMemoryBottom = phit.EfiMemoryTop;
  phit.EfiFreeMemoryTop = phit.EfiMemoryTop;
  // Points at the end HOB, which sits at offset 56, right after the PHIT.
  phit.EfiEndOfHobList = AddressOf(&records_.end);

  records_.end.HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  records_.end.HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
}

void HobList::install(Emulation &emulation) { emulation.setConfigurationTable(gEfiHobListGuid, begin()); }

}  // namespace uefi
