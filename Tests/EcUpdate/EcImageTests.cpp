// The update's early returns and the EC image look-up, against firmware volumes of
// the test's own: each volume answers ReadSection for the EC image file from its
// own contents and allocates the buffer from the emulation's pool, as a firmware
// volume does when the caller passes no buffer.
#include <Guid/EcFirmwareImage.h>
#include <Protocol/FirmwareVolume2.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EcDriverFixture.h"
#include "EcUpdateDxe/EcUpdateRun.h"

using namespace testing_support;

namespace {

// Stands in for a firmware volume. The static ReadSection callback receives only the protocol
// pointer, so each instance puts itself in a shared list and is found again by comparing that
// pointer with its own protocol_ address. Copying is deleted because the list holds raw pointers,
// and the destructor removes the instance so a volume from an earlier test is never matched.
class FakeVolume {
 public:
  // A volume that has the EC image file with this raw section, or lacks it and
  // answers `missing`.
  explicit FakeVolume(std::optional<std::vector<uint8_t>> section, EFI_STATUS missing = EFI_NOT_FOUND)
      : section_(std::move(section)), missing_(missing) {
    // Only ReadSection is set; every other member of the value-initialised protocol_ stays null.
    protocol_.ReadSection = ReadSection;
    Volumes().push_back(this);
  }
  ~FakeVolume() { std::erase(Volumes(), this); }
  FakeVolume(const FakeVolume &) = delete;
  FakeVolume &operator=(const FakeVolume &) = delete;

  EFI_FIRMWARE_VOLUME2_PROTOCOL *protocol() { return &protocol_; }

  struct Read {
    EFI_GUID file;
    EFI_SECTION_TYPE type;
    UINTN instance;
    bool bufferWasNull;
  };
  std::vector<Read> reads;

 private:
  // A function-local static, so the list exists before the first FakeVolume is built, whatever the
  // order of static initialisation.
  static std::vector<FakeVolume *> &Volumes() {
    static std::vector<FakeVolume *> volumes;
    return volumes;
  }

  static EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                       EFI_SECTION_TYPE SectionType, UINTN SectionInstance, void **Buffer,
                                       UINTN *BufferSize, UINT32 *AuthenticationStatus) {
    FakeVolume *self = nullptr;
    for (FakeVolume *volume : Volumes()) {
      if (&volume->protocol_ == This) {
        self = volume;
      }
    }
    // Every call is recorded before any check, so failing reads show up in reads too. The caller
    // must pass a valid Buffer pointer, since *Buffer is read here.
    self->reads.push_back({*NameGuid, SectionType, SectionInstance, *Buffer == nullptr});
    // Any mismatch (no section, another file GUID, a type other than raw, or an instance other
    // than 0) gives the volume's missing_ status. That is EFI_NOT_FOUND by default, or whatever
    // status a test passes.
    if (!self->section_.has_value() || !EfiGuidEqual(*NameGuid, gEcFirmwareImageFileGuid) ||
        SectionType != EFI_SECTION_RAW || SectionInstance != 0) {
      return self->missing_;
    }
    if (*Buffer != nullptr) {
      return EFI_INVALID_PARAMETER;  // this volume only hands out buffers of its own
    }
    // The buffer comes from the emulation's pool, so the pool counters in these tests see the
    // image allocation and its free.
    const EFI_STATUS status =
        uefi::ActiveEmulation()->systemTable()->BootServices->AllocatePool(EfiBootServicesData, self->section_->size(), Buffer);
    if (EFI_ERROR(status)) {
      return status;
    }
    std::memcpy(*Buffer, self->section_->data(), self->section_->size());
    *BufferSize = self->section_->size();
    *AuthenticationStatus = 0;
    return EFI_SUCCESS;
  }

  EFI_FIRMWARE_VOLUME2_PROTOCOL protocol_{};
  std::optional<std::vector<uint8_t>> section_;
  EFI_STATUS missing_;
};

const std::vector<uint8_t> kImage = {0x4B, 0x56, 0x46, 0x57, 0x00, 0x10, 0xFF, 0xEE};
// A sentinel that locate() leaves in the image output, to show whether LocateEcImage wrote to it.
void *const kUntouched = reinterpret_cast<void *>(0x5A5A5A5A);

class EcImage : public EcDriverTest {
 protected:
  // Each volume on a handle of its own, in this order.
  void install(std::initializer_list<FakeVolume *> volumes) {
    for (FakeVolume *volume : volumes) {
      ASSERT_EQ(emulation_.installProtocol(gEfiFirmwareVolume2ProtocolGuid, volume->protocol()), EFI_SUCCESS);
    }
  }
  struct Located {
    EFI_STATUS status;
    void *image;
    UINTN size;
  };
  Located locate() {
    // EFI_ABORTED is only a starting value; LocateEcImage's result always replaces it.
    Located found{EFI_ABORTED, kUntouched, 0};
    found.status = LocateEcImage(&gEcFirmwareImageFileGuid, &found.image, &found.size);
    return found;
  }
  // What every image look-up leaves behind: the handle buffer freed again.
  void expectHandleBufferFreed() {
    // One FreePool call in all means the look-up frees its handle buffer but never the image it
    // returns.
    EXPECT_EQ(emulation_.callCount(uefi::Service::LocateHandleBuffer), 1u);
    EXPECT_EQ(emulation_.callCount(uefi::Service::FreePool), 1u);
  }
};

TEST_F(EcImage, SecondVolumeHasTheImageAfterTheFirstFails) {
  FakeVolume first(std::nullopt, EFI_NOT_FOUND);
  FakeVolume second(kImage);
  install({&first, &second});

  const Located found = locate();

  ASSERT_EQ(found.status, EFI_SUCCESS);
  ASSERT_EQ(found.size, 8u);
  const auto *bytes = static_cast<const uint8_t *>(found.image);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), kImage);
  for (const FakeVolume *volume : {&first, &second}) {
    ASSERT_EQ(volume->reads.size(), 1u);
    EXPECT_TRUE(EfiGuidEqual(volume->reads[0].file, gEcFirmwareImageFileGuid));
    // 0x19 is EFI_SECTION_RAW.
    EXPECT_EQ(volume->reads[0].type, 0x19);
    EXPECT_EQ(volume->reads[0].instance, 0u);
    EXPECT_TRUE(volume->reads[0].bufferWasNull);
  }
  expectHandleBufferFreed();
  // The handle buffer is freed, so the 8 bytes still in use are the image itself.
  EXPECT_EQ(emulation_.pool().bytesInUse, 8u);  // the image, the caller's to free
}

TEST_F(EcImage, FirstVolumeWithTheImageEndsTheSearch) {
  FakeVolume first(kImage);
  FakeVolume second(kImage);
  install({&first, &second});

  EXPECT_EQ(locate().status, EFI_SUCCESS);

  EXPECT_EQ(first.reads.size(), 1u);
  // The search stops at the first success, so the second volume is never asked.
  EXPECT_TRUE(second.reads.empty());
  expectHandleBufferFreed();
}

struct MissingCase {
  const char *name;
  EFI_STATUS firstMissing;
  EFI_STATUS secondMissing;
  bool secondHandleFails;  // HandleProtocol of the second volume fails
  EFI_STATUS expected;
};
void PrintTo(const MissingCase &c, std::ostream *out) { *out << c.name; }

class EcImageMissing : public EcImage, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(EcImageMissing, ReturnsTheLastAttemptsError) {
  const MissingCase &c = GetParam();
  FakeVolume first(std::nullopt, c.firstMissing);
  FakeVolume second(std::nullopt, c.secondMissing);
  install({&first, &second});
  if (c.secondHandleFails) {
    // The emulation is told to fail HandleProtocol with EFI_INVALID_PARAMETER, as the case table
    // describes for the second volume. That error, as the last attempt's error, is then what the
    // look-up returns.
    emulation_.failService(uefi::Service::HandleProtocol, EFI_INVALID_PARAMETER, 1);
  }

  EXPECT_EQ(locate().status, c.expected);

  EXPECT_EQ(first.reads.size(), 1u);
  // The second volume is read only when its HandleProtocol succeeds.
  EXPECT_EQ(second.reads.size(), c.secondHandleFails ? 0u : 1u);
  expectHandleBufferFreed();
  // Every read fails, so no image buffer stays allocated.
  EXPECT_EQ(emulation_.pool().bytesInUse, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EcImageMissing,
    ::testing::Values(MissingCase{"LastReadSectionError", EFI_ACCESS_DENIED, EFI_NOT_FOUND, false, EFI_NOT_FOUND},
                      MissingCase{"LastHandleProtocolError", EFI_NOT_FOUND, EFI_NOT_FOUND, true,
                                  EFI_INVALID_PARAMETER}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EcImage, WithoutVolumesTheHandleSearchErrorIsReturned) {
  // With no volume installed, the handle search itself returns EFI_NOT_FOUND and the image output
  // is left as it was.
  const Located none = locate();
  EXPECT_EQ(none.status, EFI_NOT_FOUND);
  EXPECT_EQ(none.image, kUntouched);

  emulation_.failService(uefi::Service::LocateHandleBuffer, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(locate().status, EFI_OUT_OF_RESOURCES);
  // When LocateHandleBuffer fails there is no handle buffer, so nothing is freed.
  EXPECT_EQ(emulation_.callCount(uefi::Service::FreePool), 0u);
}

// ---------------------------------------------------------------------------
// The update's early returns

class EcUpdateRunTest : public EcImage {
 protected:
  void SetUp() override {
    EcImage::SetUp();
    // The current flash device names the EC image file, so any look-up EcUpdateRun makes is for
    // the file the fake volumes hold.
    device_.FileGuid = gEcFirmwareImageFileGuid;
    gCurrentFlashDevice = &device_;
  }
  FlashDevice device_{};
};

TEST_F(EcUpdateRunTest, NoUpdateDueLooksForNothing) {
  FakeVolume volume(kImage);
  install({&volume});

  // This test sets no decision, and the update returns EFI_UNSUPPORTED without searching for
  // volumes or touching a port.
  EXPECT_EQ(EcUpdateRun(nullptr), EFI_UNSUPPORTED);

  EXPECT_TRUE(volume.reads.empty());
  EXPECT_EQ(emulation_.callCount(uefi::Service::LocateHandleBuffer), 0u);
  EXPECT_TRUE(accesses().empty());
}

TEST_F(EcUpdateRunTest, MissingImageReturnsTheLookUpsError) {
  FakeVolume volume(std::nullopt, EFI_NOT_FOUND);
  install({&volume});
  // Decision 1 is an update due, so the look-up runs and its EFI_NOT_FOUND is passed straight
  // back, before any port access or console output.
  gEcUpdateDecision = 1;

  EXPECT_EQ(EcUpdateRun(nullptr), EFI_NOT_FOUND);

  EXPECT_EQ(volume.reads.size(), 1u);
  EXPECT_TRUE(accesses().empty());
  EXPECT_EQ(emulation_.consoleText(), "");
}

// An image whose length the flash layout cannot take is refused before anything is
// shown or touched, and given back.
struct RefusedSize {
  const char *name;
  size_t size;
};
void PrintTo(const RefusedSize &c, std::ostream *out) { *out << c.name; }

class EcUpdateRunRefusesSize : public EcUpdateRunTest, public ::testing::WithParamInterface<RefusedSize> {};

TEST_P(EcUpdateRunRefusesSize, BeforeAnythingIsShownOrTouched) {
  FakeVolume volume(std::vector<uint8_t>(GetParam().size, 0x5C));
  install({&volume});
  // Decision 2 makes the update look up the image, so the size check is reached.
  gEcUpdateDecision = 2;

  EXPECT_EQ(EcUpdateRun(nullptr), EFI_BAD_BUFFER_SIZE);

  EXPECT_EQ(volume.reads.size(), 1u);
  // The two allocations are the handle buffer and the image, and both are freed again, leaving 0
  // bytes in use.
  EXPECT_EQ(emulation_.pool().allocations, 2u);  // handle buffer, image
  EXPECT_EQ(emulation_.pool().frees, 2u);
  EXPECT_EQ(emulation_.pool().bytesInUse, 0u);
  EXPECT_TRUE(accesses().empty());
  EXPECT_EQ(emulation_.consoleText(), "");
}

// The sizes are 8 and 0x2000, which reach no further than the 0x2000-byte kept boot block;
// 0x21100, which runs past the erased area ending at 0x21000; and 0x4080, which leaves 0x80 bytes
// over after whole 256-byte pages.
INSTANTIATE_TEST_SUITE_P(
    Cases, EcUpdateRunRefusesSize,
    ::testing::Values(RefusedSize{"ShorterThanTheKeptBootBlock", 8}, RefusedSize{"JustTheKeptBootBlock", 0x2000},
                      RefusedSize{"LongerThanTheErasedArea", 0x21100},
                      RefusedSize{"NotWholePages", 0x4080}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
