// The entry point's own steps, with the driver's code linked directly: the HOB list
// look-up and its cache, the device-list walk on lists of the test's own, and what
// happens when a device cannot be allocated.
#include <Guid/EcFirmwareImage.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "DriverHalt.h"
#include "EcDriverFixture.h"
#include "EcUpdateDxe/EcUpdateDxe.h"
#include "Uefi/HobList.h"

using namespace testing_support;

namespace {

// ---------------------------------------------------------------------------
// HOB list

class EcHobList : public EcDriverTest {};

TEST_F(EcHobList, FirstListFoundIsKept) {
  uefi::HobList recovery(0x20);
  uefi::HobList full(0x00);
  recovery.install(emulation_);

  EXPECT_EQ(FindHobList(), recovery.begin());
  full.install(emulation_);  // the table's entry now names another list

  EXPECT_EQ(FindHobList(), recovery.begin());
  EXPECT_EQ(EcGetBootMode(), 0x20u);
}

TEST_F(EcHobList, MissingListIsLookedForAgain) {
  EXPECT_EQ(FindHobList(), nullptr);
  EXPECT_EQ(EcGetBootMode(), 0u);

  uefi::HobList flashUpdate(0x12);
  flashUpdate.install(emulation_);

  EXPECT_EQ(FindHobList(), flashUpdate.begin());
  EXPECT_EQ(EcGetBootMode(), 0x12u);
}

// ---------------------------------------------------------------------------
// The device-list walk

// What the entries' functions saw: the argument and the current device at the time.
struct WalkCall {
  bool check;
  const void *argument;
  const FlashDevice *current;
  bool operator==(const WalkCall &) const = default;
};
std::vector<WalkCall> gWalkCalls;

// Their results are never looked at.
EFI_STATUS RecordCheck(FlashDevice *device) {
  gWalkCalls.push_back({true, device, gCurrentFlashDevice});
  return EFI_DEVICE_ERROR;
}
EFI_STATUS RecordUpdate(const FlashDeviceEntry *entry) {
  gWalkCalls.push_back({false, entry, gCurrentFlashDevice});
  return EFI_UNSUPPORTED;
}

constexpr EFI_GUID kFileA = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
constexpr EFI_GUID kFileB = {0xCAFEF00D, 0x0102, 0x0304, {0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C}};

constexpr FlashDeviceEntry Entry(UINT8 kind, const EFI_GUID &file) { return {kind, file, RecordCheck, RecordUpdate}; }
constexpr FlashDeviceEntry kEnd = {0xFF, {}, nullptr, nullptr};

class EcDeviceList : public EcDriverTest {
 protected:
  void SetUp() override {
    EcDriverTest::SetUp();
    gWalkCalls.clear();
    image_ = emulation_.createImageHandle();
  }

  // A device as the walk must make it, read byte by byte at the offsets of its
  // layout (fresh pool memory is filled with 0xAF, so every cleared byte shows).
  void expectDevice(const FlashDevice *device, uint8_t index, const FlashDeviceEntry *entry, const EFI_GUID &file) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(device);
    auto pointerAt = [&](size_t offset) {
      const void *p;
      std::memcpy(&p, bytes + offset, sizeof p);
      return p;
    };
    EXPECT_EQ(pointerAt(0), &FlashDeviceOpsTable);
    for (size_t offset = 8; offset < 16; ++offset) {  // PageSize 0: not identified yet; SectorSize 0
      EXPECT_EQ(bytes[offset], 0) << offset;
    }
    EXPECT_EQ(pointerAt(16), bytes + 24);  // Description: its own PartName
    for (size_t offset = 24; offset < 72; ++offset) {
      EXPECT_EQ(bytes[offset], 0) << offset;
    }
    EXPECT_EQ(bytes[72], index);
    EXPECT_EQ(pointerAt(80), entry);
    EXPECT_EQ(std::memcmp(bytes + 88, &file, 16), 0);
    EXPECT_EQ(pointerAt(104), image_);
  }

  EFI_HANDLE image_ = nullptr;
};

TEST_F(EcDeviceList, FirstRecordTerminatorRunsNothing) {
  const FlashDeviceEntry list[] = {kEnd, Entry(1, kFileA), kEnd};

  EXPECT_EQ(EcWalkDeviceList(list, image_), EFI_SUCCESS);

  EXPECT_TRUE(gWalkCalls.empty());
  EXPECT_EQ(emulation_.callCount(uefi::Service::AllocatePool), 0u);
  EXPECT_EQ(gCurrentFlashDevice, nullptr);
}

TEST_F(EcDeviceList, TwoRecordsMakeTwoDevicesEachCurrentWhileItsFunctionsRun) {
  const FlashDeviceEntry list[] = {Entry(1, kFileA), Entry(1, kFileB), kEnd};

  EXPECT_EQ(EcWalkDeviceList(list, image_), EFI_SUCCESS);

  ASSERT_EQ(gWalkCalls.size(), 4u);
  const auto *first = static_cast<const FlashDevice *>(gWalkCalls[0].argument);
  const auto *second = static_cast<const FlashDevice *>(gWalkCalls[2].argument);
  ASSERT_NE(first, second);
  EXPECT_EQ(gWalkCalls, (std::vector<WalkCall>{{true, first, first},
                                               {false, &list[0], first},
                                               {true, second, second},
                                               {false, &list[1], second}}));
  expectDevice(first, 0, &list[0], kFileA);
  expectDevice(second, 1, &list[1], kFileB);
  EXPECT_EQ(gCurrentFlashDevice, second);
  EXPECT_EQ(emulation_.pool().bytesInUse, 224u);
}

// Either way only the second record gets a device, at its true position 1: a
// record of another kind is passed over, and so is a record whose device cannot be
// allocated (its functions never run without one).
// The parameter: the first record's device cannot be allocated (otherwise the
// first record is of kind 2).
class EcDeviceListSecondOnly : public EcDeviceList, public ::testing::WithParamInterface<bool> {};

TEST_P(EcDeviceListSecondOnly, SecondRecordGetsTheOnlyDeviceAtIndex1) {
  const bool firstAllocationFails = GetParam();
  const FlashDeviceEntry list[] = {Entry(firstAllocationFails ? 0x01 : 0x02, kFileA), Entry(1, kFileB), kEnd};
  if (firstAllocationFails) {
    emulation_.failService(uefi::Service::AllocatePool, EFI_OUT_OF_RESOURCES);
  }

  EXPECT_EQ(EcWalkDeviceList(list, image_), EFI_SUCCESS);

  ASSERT_NE(gCurrentFlashDevice, nullptr);
  expectDevice(gCurrentFlashDevice, 1, &list[1], kFileB);
  EXPECT_EQ(gWalkCalls, (std::vector<WalkCall>{{true, gCurrentFlashDevice, gCurrentFlashDevice},
                                               {false, &list[1], gCurrentFlashDevice}}));
  // One 112-byte device from boot-services pool, never freed.
  EXPECT_EQ(emulation_.pool().allocations, 1u);
  EXPECT_EQ(emulation_.pool().bytesInUse, 112u);
  EXPECT_EQ(emulation_.pool().failedAllocations, firstAllocationFails ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, EcDeviceListSecondOnly, ::testing::Values(false, true), [](const auto &info) {
  return std::string(info.param ? "FirstAllocationFails" : "SkippedKindBefore");
});

// The driver's own list: without memory for the EC's device, neither its check nor
// its update runs, so the EC is never touched, and the entry point still succeeds.
TEST_F(EcDeviceList, EntryPointWithoutMemoryForTheDeviceTouchesNothing) {
  emulation_.failService(uefi::Service::AllocatePool, EFI_OUT_OF_RESOURCES);
  EFI_STATUS status = EFI_ABORTED;

  ASSERT_FALSE(HaltsIn([&] { status = EcUpdateEntryPoint(image_, emulation_.systemTable()); }));

  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(emulation_.callCount(uefi::Service::AllocatePool), 1u);
  EXPECT_EQ(gCurrentFlashDevice, nullptr);
  EXPECT_TRUE(accesses().empty());
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(gEcUpdateDecision, 0);
}

}  // namespace
