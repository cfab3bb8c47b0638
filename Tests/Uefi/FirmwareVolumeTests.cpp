// Emulated firmware volumes, found and read through the boot services and the
// firmware volume protocol the way a driver looks for a file's section.
#include <Board/Board.h>
#include <Uefi/FirmwareVolumes.h>
#include <Uefi/UefiEmulation.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using uefi::Emulation;
using uefi::FirmwareVolume;

// GUIDs in their registry form.
EFI_GUID Guid(const char *text) { return uefi::GuidFromString(text).value(); }
const EFI_GUID kImageFile = Guid("5D0C7E21-44A9-4F6B-9E13-A7205BC83D61");
const EFI_GUID kDriverFile = Guid("B2E4193F-0C57-4D88-856A-1F9B02E477C3");
const EFI_GUID kRawFile = Guid("0A8F3C54-6E12-4B7D-A139-C45E902B18F6");
const EFI_GUID kAbsentFile = Guid("7C19D2E8-3B40-4A25-B60D-58E31F94A70B");
const EFI_GUID kOtherProtocol = Guid("E6A10B94-2F37-4C51-8D7E-03B9641AC25F");

// Sentinels written into out-parameters before a call, so a test can tell whether a member left
// them alone.
void *const kUntouchedPointer = reinterpret_cast<void *>(0x5A5A5A5A);
constexpr UINTN kUntouchedSize = 0x77;
constexpr UINT32 kUntouchedAuthentication = 0xFFFFFFFF;

// A volume with a driver file only, and one with the image file: a version
// section, then two raw sections, the second signed; and a raw file (data, not
// sections).
std::vector<uefi::FirmwareFile> FirstVolumeFiles() {
  // Its one file holds only a PE32 section, so looking up kImageFile here must fail.
  return {{kDriverFile, EFI_FV_FILETYPE_DRIVER, {{EFI_SECTION_PE32, {0x4D, 0x5A, 0x90, 0x00}}}}};
}
std::vector<uefi::FirmwareFile> SecondVolumeFiles() {
  // Instances are counted per section type: RAW instance 0 is {0x11, 0x22, 0x33}, RAW instance 1
  // is the five signed bytes, and VERSION instance 0 is {0x01, 0x00}.
  return {{kImageFile,
           EFI_FV_FILETYPE_FREEFORM,
           {{EFI_SECTION_VERSION, {0x01, 0x00}},
            {EFI_SECTION_RAW, {0x11, 0x22, 0x33}},
            {EFI_SECTION_RAW, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4}, EFI_AUTH_STATUS_IMAGE_SIGNED}}},
          {kRawFile, EFI_FV_FILETYPE_RAW, {{EFI_SECTION_RAW, {0x99}}}}};
}

// Each test gets a fresh emulation and two volumes that are built but not installed; only tests
// that call install() put them on handles, and the others call through interface() directly.
class VolumeTest : public ::testing::Test {
 protected:
  // The outcome of one ReadSection call, with its out-parameters.
  struct Read {
    EFI_STATUS status;
    void *buffer;
    UINTN size;
    UINT32 authentication;
  };
  // ReadSection asking the volume to allocate the buffer.
  Read ReadAllocating(const EFI_FIRMWARE_VOLUME2_PROTOCOL *volume, const EFI_GUID &file, EFI_SECTION_TYPE type,
                      UINTN instance) {
    // A null buffer asks the volume to allocate; size and authentication start at the sentinels so
    // a failing call can be shown to leave them unchanged.
    Read read{EFI_ABORTED, nullptr, kUntouchedSize, kUntouchedAuthentication};
    // The struct's own fields serve as the out-parameters, so the returned Read carries whatever
    // the volume wrote.
    read.status = volume->ReadSection(volume, &file, type, instance, &read.buffer, &read.size, &read.authentication);
    return read;
  }
  // Copies read.size bytes from the returned buffer; it is only meaningful after a success, since
  // on failure the buffer is null and the size is the sentinel.
  static std::vector<uint8_t> Bytes(const Read &read) {
    const auto *bytes = static_cast<const uint8_t *>(read.buffer);
    return {bytes, bytes + read.size};
  }

  // Members are initialised in declaration order: store must exist before emu takes it, and bs is
  // read from emu only after emu is built.
  uefi::VariableStore store;
  Emulation emu{store};
  EFI_BOOT_SERVICES *bs = emu.systemTable()->BootServices;
  // Each volume gets its own freshly built file list; the constructor rejects duplicate file
  // names, as the last argument test shows.
  FirmwareVolume first{FirstVolumeFiles()};
  FirmwareVolume second{SecondVolumeFiles()};
};

TEST_F(VolumeTest, TheImageOfTheSecondVolumeIsFoundThroughTheBootServices) {
  ASSERT_EQ(first.install(emu), EFI_SUCCESS);
  ASSERT_EQ(second.install(emu), EFI_SUCCESS);
  ASSERT_NE(first.handle(), second.handle());

  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  // LocateHandleBuffer allocates the handle array in pool memory; it is freed at the FreePool
  // below.
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr, &count, &handles),
            EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  // Handles come back in installation order, first volume then second.
  EXPECT_EQ(handles[0], first.handle());
  EXPECT_EQ(handles[1], second.handle());
  std::array<EFI_FIRMWARE_VOLUME2_PROTOCOL *, 2> volumes{};
  for (size_t i = 0; i < 2; ++i) {
    void *interface = nullptr;
    ASSERT_EQ(bs->HandleProtocol(handles[i], &gEfiFirmwareVolume2ProtocolGuid, &interface), EFI_SUCCESS);
    volumes[i] = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(interface);
  }
  EXPECT_EQ(volumes[0], first.interface());
  EXPECT_EQ(volumes[1], second.interface());
  // The array is freed before the pool snapshot, so the later pool comparisons count only
  // ReadSection's own block.
  ASSERT_EQ(bs->FreePool(handles), EFI_SUCCESS);
  const Emulation::PoolStats before = emu.pool();

  // The first volume lacks the file: nothing is allocated or handed back.
  const Read missing = ReadAllocating(volumes[0], kImageFile, EFI_SECTION_RAW, 0);
  EXPECT_EQ(missing.status, EFI_NOT_FOUND);
  EXPECT_EQ(missing.buffer, nullptr);
  // On a miss the size out-parameter keeps its sentinel.
  EXPECT_EQ(missing.size, kUntouchedSize);
  EXPECT_EQ(emu.pool().allocations, before.allocations);

  // The second hands out its first raw section in a pool block of exactly its size,
  // which the caller frees.
  const Read found = ReadAllocating(volumes[1], kImageFile, EFI_SECTION_RAW, 0);
  ASSERT_EQ(found.status, EFI_SUCCESS);
  ASSERT_NE(found.buffer, nullptr);
  EXPECT_EQ(Bytes(found), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
  EXPECT_EQ(found.authentication, 0u);
  EXPECT_EQ(emu.pool().allocations, before.allocations + 1);
  // bytesInUse grows by exactly 3, the section's data length, with no header counted.
  EXPECT_EQ(emu.pool().bytesInUse, before.bytesInUse + 3);
  EXPECT_EQ(bs->FreePool(found.buffer), EFI_SUCCESS);
  EXPECT_EQ(emu.pool().bytesInUse, before.bytesInUse);
  EXPECT_EQ(emu.pool().frees, before.frees + 1);

  // readSectionCalls() records only calls made on this volume, so the miss on the first volume is
  // not in it; callerBuffer is false because the buffer passed in was null.
  ASSERT_EQ(second.readSectionCalls().size(), 1u);
  EXPECT_TRUE(EfiGuidEqual(second.readSectionCalls()[0].file, kImageFile));
  EXPECT_FALSE(second.readSectionCalls()[0].callerBuffer);
}

// The expected result of one lookup in the second volume; data and authentication are checked only
// when status is EFI_SUCCESS.
struct SectionCase {
  const char *name;
  EFI_GUID file;
  EFI_SECTION_TYPE type;
  UINTN instance;
  EFI_STATUS status;
  std::vector<uint8_t> data;   // when found
  UINT32 authentication = 0;  // when found
};

// Reuses VolumeTest's fixture and takes one SectionCase per instantiation.
class SectionLookup : public VolumeTest, public ::testing::WithParamInterface<SectionCase> {};

TEST_P(SectionLookup, FindsTheSectionOfTheTypeAndInstanceOrNothing) {
  const SectionCase &c = GetParam();
  const Emulation::PoolStats before = emu.pool();

  // The second volume is never installed here; its interface is called directly.
  const Read read = ReadAllocating(second.interface(), c.file, c.type, c.instance);

  ASSERT_EQ(read.status, c.status);
  if (c.status == EFI_SUCCESS) {
    EXPECT_EQ(Bytes(read), c.data);
    EXPECT_EQ(read.authentication, c.authentication);
    EXPECT_EQ(emu.pool().allocations, before.allocations + 1);
    // The block is returned so the pool does not keep growing between cases.
    bs->FreePool(read.buffer);
  } else {
    EXPECT_EQ(read.buffer, nullptr);
    EXPECT_EQ(read.size, kUntouchedSize);
    EXPECT_EQ(read.authentication, kUntouchedAuthentication);
    EXPECT_EQ(emu.pool().allocations, before.allocations);
  }
}

// The name lambda turns each case's name into the test name, so names must be unique and usable as
// identifiers. NoThirdRawSection fails because RAW instances stop at 1. RawFileHoldsNoSections
// fails because a raw file's content is data, not sections, even though it is built with a RAW
// entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, SectionLookup,
    ::testing::Values(
        SectionCase{"FirstRawSection", kImageFile, EFI_SECTION_RAW, 0, EFI_SUCCESS, {0x11, 0x22, 0x33}},
        SectionCase{"SecondRawSectionWithItsAuthentication", kImageFile, EFI_SECTION_RAW, 1, EFI_SUCCESS,
                    {0xA0, 0xA1, 0xA2, 0xA3, 0xA4}, EFI_AUTH_STATUS_IMAGE_SIGNED},
        SectionCase{"OtherTypeCountsItsOwnInstances", kImageFile, EFI_SECTION_VERSION, 0, EFI_SUCCESS, {0x01, 0x00}},
        SectionCase{"NoThirdRawSection", kImageFile, EFI_SECTION_RAW, 2, EFI_NOT_FOUND, {}},
        SectionCase{"NoSectionOfThatType", kImageFile, EFI_SECTION_PE32, 0, EFI_NOT_FOUND, {}},
        SectionCase{"NoSuchFile", kAbsentFile, EFI_SECTION_RAW, 0, EFI_NOT_FOUND, {}},
        SectionCase{"RawFileHoldsNoSections", kRawFile, EFI_SECTION_RAW, 0, EFI_NOT_FOUND, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(VolumeTest, CallersBufferTakesWhatFitsAndLearnsTheWholeSize) {
  // Filling with 0xEE makes any byte the volume did not write visible in the comparisons.
  std::array<uint8_t, 8> bytes{};
  bytes.fill(0xEE);
  // A non-null buffer means the caller supplies the memory; the volume must hand back the same
  // pointer, as checked below.
  void *buffer = bytes.data();
  const EFI_FIRMWARE_VOLUME2_PROTOCOL *volume = second.interface();
  const Emulation::PoolStats before = emu.pool();

  // Room for all five bytes: they are copied and the rest of the buffer is left.
  UINTN size = bytes.size();
  UINT32 authentication = 0;
  EXPECT_EQ(volume->ReadSection(volume, &kImageFile, EFI_SECTION_RAW, 1, &buffer, &size, &authentication),
            EFI_SUCCESS);
  EXPECT_EQ(buffer, bytes.data());
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(authentication, static_cast<UINT32>(EFI_AUTH_STATUS_IMAGE_SIGNED));
  EXPECT_EQ(bytes, (std::array<uint8_t, 8>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xEE, 0xEE, 0xEE}));

  // Room for two: the start of the data, a warning, and the size the data needs.
  bytes.fill(0xEE);
  // With a capacity of 2, only the first two bytes are copied, the status is a warning rather than
  // an error, size reports the full 5, and the authentication status is still filled in.
  size = 2;
  authentication = kUntouchedAuthentication;
  EXPECT_EQ(volume->ReadSection(volume, &kImageFile, EFI_SECTION_RAW, 1, &buffer, &size, &authentication),
            EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(authentication, static_cast<UINT32>(EFI_AUTH_STATUS_IMAGE_SIGNED));
  EXPECT_EQ(bytes, (std::array<uint8_t, 8>{0xA0, 0xA1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

  // Neither caller-buffer read touched the pool.
  EXPECT_EQ(emu.pool().allocations, before.allocations);
  // Entry 1 is the truncated read: bufferSize records the capacity passed in (2), and status
  // records the warning it answered.
  ASSERT_EQ(second.readSectionCalls().size(), 2u);
  EXPECT_TRUE(second.readSectionCalls()[1].callerBuffer);
  EXPECT_EQ(second.readSectionCalls()[1].bufferSize, 2u);
  EXPECT_EQ(second.readSectionCalls()[1].status, EFI_WARN_BUFFER_TOO_SMALL);
}

// failReadSection sets the status that ReadSection answers; passing EFI_SUCCESS further down turns
// the failure off.
TEST_F(VolumeTest, FailingVolumeAnswersItsStatusAndHandsOutNothing) {
  second.failReadSection(EFI_DEVICE_ERROR);
  const Emulation::PoolStats before = emu.pool();

  const Read failed = ReadAllocating(second.interface(), kImageFile, EFI_SECTION_RAW, 0);
  EXPECT_EQ(failed.status, EFI_DEVICE_ERROR);
  EXPECT_EQ(failed.buffer, nullptr);
  EXPECT_EQ(failed.size, kUntouchedSize);
  EXPECT_EQ(failed.authentication, kUntouchedAuthentication);
  EXPECT_EQ(emu.pool().allocations, before.allocations);

  second.failReadSection(EFI_SUCCESS);
  const Read read = ReadAllocating(second.interface(), kImageFile, EFI_SECTION_RAW, 0);
  EXPECT_EQ(read.status, EFI_SUCCESS);
  EXPECT_EQ(Bytes(read), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
  bs->FreePool(read.buffer);

  // Failed calls are recorded too, each with the status it returned.
  ASSERT_EQ(second.readSectionCalls().size(), 2u);
  EXPECT_EQ(second.readSectionCalls()[0].status, EFI_DEVICE_ERROR);
  EXPECT_EQ(second.readSectionCalls()[1].status, EFI_SUCCESS);
}

TEST_F(VolumeTest, BadArgumentsAndMembersWithoutBehaviourAreRefused) {
  const EFI_FIRMWARE_VOLUME2_PROTOCOL *volume = second.interface();
  void *buffer = nullptr;
  UINTN size = kUntouchedSize;
  UINT32 authentication = kUntouchedAuthentication;
  // Each of the four pointer arguments is null in turn, and every such call is refused.
  EXPECT_EQ(volume->ReadSection(volume, nullptr, EFI_SECTION_RAW, 0, &buffer, &size, &authentication),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(volume->ReadSection(volume, &kImageFile, EFI_SECTION_RAW, 0, nullptr, &size, &authentication),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(volume->ReadSection(volume, &kImageFile, EFI_SECTION_RAW, 0, &buffer, nullptr, &authentication),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(volume->ReadSection(volume, &kImageFile, EFI_SECTION_RAW, 0, &buffer, &size, nullptr),
            EFI_INVALID_PARAMETER);
  // The copy has the same function pointers at a different address; the volume is identified by
  // the This pointer, so the call is refused.
  EFI_FIRMWARE_VOLUME2_PROTOCOL stranger = *volume;  // the same members, not a volume's protocol
  EXPECT_EQ(stranger.ReadSection(&stranger, &kImageFile, EFI_SECTION_RAW, 0, &buffer, &size, &authentication),
            EFI_INVALID_PARAMETER);
  // None of the five refused calls wrote to any output.
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, kUntouchedSize);
  EXPECT_EQ(authentication, kUntouchedAuthentication);

  UINTN key = 0;
  EFI_FV_FILETYPE type = EFI_FV_FILETYPE_ALL;
  EFI_GUID name{};
  EFI_FV_FILE_ATTRIBUTES attributes = 0;
  // GetNextFile and ReadFile are unimplemented: they answer EFI_UNSUPPORTED, and their names are
  // logged in call order.
  EXPECT_EQ(volume->GetNextFile(volume, &key, &type, &name, &attributes, &size), EFI_UNSUPPORTED);
  EXPECT_EQ(volume->ReadFile(volume, &kImageFile, &buffer, &size, &type, &attributes, &authentication),
            EFI_UNSUPPORTED);
  EXPECT_EQ(second.unsupportedCalls(), (std::vector<std::string>{"GetNextFile", "ReadFile"}));

  // Two files with the same GUID in one volume are rejected at construction, even when their types
  // differ.
  EXPECT_THROW(FirmwareVolume({{kImageFile, EFI_FV_FILETYPE_FREEFORM, {}}, {kImageFile, EFI_FV_FILETYPE_RAW, {}}}),
               std::invalid_argument);
}

// LocateHandleBuffer hands back every volume's handle, in installation order, in a
// pool block the caller frees; with none, EFI_NOT_FOUND and nothing to free. A
// handle without the protocol is not among them, and HandleProtocol on it answers
// EFI_UNSUPPORTED with no interface.
TEST_F(VolumeTest, LocateHandleBufferFindsNoneOneOrTwoVolumes) {
  // A handle carrying a different protocol, which must never appear among the volume handles.
  int other = 0;
  EFI_HANDLE otherHandle = nullptr;
  ASSERT_EQ(emu.installProtocol(kOtherProtocol, &other, &otherHandle), EFI_SUCCESS);
  struct Search {
    EFI_STATUS status;
    std::vector<EFI_HANDLE> handles;
    uint64_t allocations;
  };
  // count is preset to 99 and buffer to a non-null address, so the checks show whether the service
  // reset them; the allocations field counts the pool blocks one LocateHandleBuffer call made.
  auto search = [&] {
    UINTN count = 99;
    EFI_HANDLE *buffer = &otherHandle;
    const uint64_t allocations = emu.pool().allocations;
    Search found{bs->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr, &count, &buffer),
                 {},
                 emu.pool().allocations - allocations};
    // A returned block is copied and then freed; when nothing is found, the service must have
    // nulled the buffer and set count to 0.
    if (buffer != nullptr) {
      found.handles.assign(buffer, buffer + count);
      EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
    } else {
      EXPECT_EQ(count, 0u);
    }
    return found;
  };

  // Before any install: EFI_NOT_FOUND and no allocation.
  const Search none = search();
  EXPECT_EQ(none.status, EFI_NOT_FOUND);
  EXPECT_EQ(none.handles, std::vector<EFI_HANDLE>{});
  EXPECT_EQ(none.allocations, 0u);

  ASSERT_EQ(first.install(emu), EFI_SUCCESS);
  const Search one = search();
  EXPECT_EQ(one.status, EFI_SUCCESS);
  EXPECT_EQ(one.handles, std::vector<EFI_HANDLE>{first.handle()});
  EXPECT_EQ(one.allocations, 1u);

  ASSERT_EQ(second.install(emu), EFI_SUCCESS);
  const Search two = search();
  EXPECT_EQ(two.status, EFI_SUCCESS);
  EXPECT_EQ(two.handles, (std::vector<EFI_HANDLE>{first.handle(), second.handle()}));
  // Two handles still cost a single allocation, because one block holds the whole array.
  EXPECT_EQ(two.allocations, 1u);

  // interface is preset to the sentinel; HandleProtocol on a handle without the protocol clears it
  // to null.
  void *interface = kUntouchedPointer;
  EXPECT_EQ(bs->HandleProtocol(otherHandle, &gEfiFirmwareVolume2ProtocolGuid, &interface), EFI_UNSUPPORTED);
  EXPECT_EQ(interface, nullptr);
}

}  // namespace
