// The host's HOB list: the bytes a driver finds through the configuration table,
// read at the offsets the PI Specification gives.
#include <Pi/PiHob.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Uefi/HobList.h"
#include "Uefi/UefiEmulation.h"

namespace {

uint64_t Read(const uint8_t *bytes, size_t offset, size_t width) {
  uint64_t value = 0;
  std::memcpy(&value, bytes + offset, width);
  return value;
}

TEST(HobList, PhitWithTheBootModeThenTheEndOfTheList) {
  uefi::VariableStore variables;
  uefi::Emulation emulation(variables);
  uefi::HobList hobs(0x20);

  hobs.install(emulation);

  const EFI_SYSTEM_TABLE *st = emulation.systemTable();
  ASSERT_EQ(st->NumberOfTableEntries, 1u);
  const EFI_GUID hobListGuid = {0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
  EXPECT_TRUE(EfiGuidEqual(st->ConfigurationTable[0].VendorGuid, hobListGuid));
  const auto *bytes = static_cast<const uint8_t *>(st->ConfigurationTable[0].VendorTable);
  ASSERT_EQ(bytes, hobs.begin());

  EXPECT_EQ(Read(bytes, 0, 2), 0x0001u);   // hand-off HOB
  EXPECT_EQ(Read(bytes, 2, 2), 56u);       // its length
  EXPECT_EQ(Read(bytes, 8, 4), 0x0009u);   // PHIT version
  EXPECT_EQ(Read(bytes, 12, 4), 0x20u);    // boot mode
  EXPECT_EQ(Read(bytes, 48, 8), reinterpret_cast<uint64_t>(bytes + 56));  // end of the list
  EXPECT_EQ(Read(bytes, 56, 2), 0xFFFFu);  // end-of-list HOB
  EXPECT_EQ(Read(bytes, 58, 2), 8u);
}

}  // namespace
