// Handles, protocols, protocol notifies, pool memory and the memory helpers,
// driven through the boot service table the way a driver calls them.
#include <Board/Board.h>
#include <Uefi/UefiEmulation.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using uefi::Emulation;
using uefi::Service;

// kUnusedProtocol is never installed by any test here, so every search for it must come back
// empty.
constexpr EFI_GUID kHwmProtocol = {0x0D6A3B52, 0x8E1F, 0x4A07, {0xB3, 0x5C, 0x11, 0x9E, 0x2A, 0x64, 0xF0, 0x7D}};
constexpr EFI_GUID kSioProtocol = {0x9C41E7A0, 0x2B3D, 0x4E58, {0x86, 0x0F, 0x5A, 0xD1, 0x37, 0x4C, 0x9B, 0x22}};
constexpr EFI_GUID kUnusedProtocol = {0x61F0A9D4, 0x7C2E, 0x4B13, {0xA4, 0x88, 0x03, 0x5E, 0xCB, 0x71, 0x26, 0x9F}};

// Each test gets a fresh VariableStore and Emulation, so handles, protocols, notifies and pool
// counts never carry over between tests. Declaration order matters: store is built before emu,
// which takes it in its initializer, and bs is read from emu only after emu exists.
class ProtocolTest : public ::testing::Test {
 protected:
  // A null handle asks the service for a new handle; an existing one adds the protocol to that
  // handle. EXPECT is used rather than ASSERT because gtest's ASSERT cannot appear in a function
  // that returns a value, so a failed install is reported and the test carries on.
  EFI_HANDLE Install(const EFI_GUID &protocol, void *interface, EFI_HANDLE handle = nullptr) {
    EXPECT_EQ(bs->InstallProtocolInterface(&handle, &protocol, EFI_NATIVE_INTERFACE, interface), EFI_SUCCESS);
    return handle;
  }

  uefi::VariableStore store;
  Emulation emu{store};
  EFI_BOOT_SERVICES *bs = emu.systemTable()->BootServices;
  // Only the addresses of these ints matter: they serve as distinct interface pointers that the
  // tests compare against what the services hand back.
  int hwm0 = 0, hwm1 = 1, hwm2 = 2, hwm3 = 3, sio = 4;
};

TEST_F(ProtocolTest, InstallMakesAHandleThatHandleProtocolAnswersFor) {
  EFI_HANDLE handle = Install(kHwmProtocol, &hwm0);
  ASSERT_NE(handle, nullptr);

  void *found = nullptr;
  EXPECT_EQ(bs->HandleProtocol(handle, &kHwmProtocol, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &hwm0);
  // Seeding found with a non-null pointer shows that a failed lookup writes null rather than
  // leaving the old value in place.
  found = &sio;
  EXPECT_EQ(bs->HandleProtocol(handle, &kSioProtocol, &found), EFI_UNSUPPORTED);
  EXPECT_EQ(found, nullptr);

  // A second protocol goes on the same handle; the same one twice does not.
  EXPECT_EQ(Install(kSioProtocol, &sio, handle), handle);
  // The call gets a copy so that handle keeps its value whatever the rejected install writes back.
  EFI_HANDLE same = handle;
  EXPECT_EQ(bs->InstallProtocolInterface(&same, &kHwmProtocol, EFI_NATIVE_INTERFACE, &hwm1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->HandleProtocol(handle, &kHwmProtocol, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &hwm0);
  EXPECT_EQ(bs->HandleProtocol(handle, &kSioProtocol, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &sio);
}

TEST_F(ProtocolTest, InstallAndHandleProtocolRejectBadArguments) {
  int notAHandle = 0;
  // bogus points at a local int the emulation never handed out, so it must be refused as a handle.
  EFI_HANDLE bogus = &notAHandle;
  EFI_HANDLE fresh = nullptr;
  EXPECT_EQ(bs->InstallProtocolInterface(&bogus, &kHwmProtocol, EFI_NATIVE_INTERFACE, &hwm0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->InstallProtocolInterface(nullptr, &kHwmProtocol, EFI_NATIVE_INTERFACE, &hwm0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->InstallProtocolInterface(&fresh, nullptr, EFI_NATIVE_INTERFACE, &hwm0), EFI_INVALID_PARAMETER);
  // Only EFI_NATIVE_INTERFACE is accepted; any other interface type, such as 1 here, is refused.
  EXPECT_EQ(bs->InstallProtocolInterface(&fresh, &kHwmProtocol, static_cast<EFI_INTERFACE_TYPE>(1), &hwm0),
            EFI_INVALID_PARAMETER);
  // None of the rejected installs created a handle, so fresh is still null.
  EXPECT_EQ(fresh, nullptr);

  void *found = nullptr;
  EXPECT_EQ(bs->HandleProtocol(bogus, &kHwmProtocol, &found), EFI_INVALID_PARAMETER);
  // The rejected installs above must not have registered anything either.
  EXPECT_EQ(bs->LocateProtocol(&kHwmProtocol, nullptr, &found), EFI_NOT_FOUND) << "nothing was installed";
}

TEST_F(ProtocolTest, ImageHandleTakesProtocols) {
  // createImageHandle makes a handle that carries no protocols; installing onto it behaves like
  // installing onto any existing handle.
  EFI_HANDLE image = emu.createImageHandle();
  EXPECT_EQ(Install(kHwmProtocol, &hwm0, image), image);
  void *found = nullptr;
  EXPECT_EQ(bs->HandleProtocol(image, &kHwmProtocol, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &hwm0);
}

TEST_F(ProtocolTest, LocateProtocolReturnsTheFirstInstalledInterface) {
  void *found = &sio;
  EXPECT_EQ(bs->LocateProtocol(&kHwmProtocol, nullptr, &found), EFI_NOT_FOUND);
  EXPECT_EQ(found, nullptr);

  Install(kHwmProtocol, &hwm1);
  // Two handles now carry the same protocol; without a registration key LocateProtocol returns the
  // interface installed first, hwm1.
  Install(kHwmProtocol, &hwm2);
  EXPECT_EQ(bs->LocateProtocol(&kHwmProtocol, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &hwm1);
  // A null output pointer or a null protocol GUID is refused.
  EXPECT_EQ(bs->LocateProtocol(&kHwmProtocol, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateProtocol(nullptr, nullptr, &found), EFI_INVALID_PARAMETER);
}

// What a driver's protocol notify does: drain every new interface with its key.
struct Watcher {
  // The watcher is passed as the event context, so it must outlive the event and every signal that
  // can still reach it.
  explicit Watcher(EFI_BOOT_SERVICES *services) : bs(services) {}

  EFI_BOOT_SERVICES *bs;
  // Written by RegisterProtocolNotify and passed back to LocateProtocol, so each call hands out
  // the next interface installed after registration until EFI_NOT_FOUND ends the loop.
  void *key = nullptr;
  int runs = 0;
  std::vector<void *> seen;

  // One run drains every pending interface, which is why two installs made while the notify is
  // held back give a single run but two new entries in seen.
  static void EFIAPI Notify(EFI_EVENT, void *context) {
    auto *self = static_cast<Watcher *>(context);
    self->runs++;
    void *interface = nullptr;
    while (self->bs->LocateProtocol(&kHwmProtocol, self->key, &interface) == EFI_SUCCESS) {
      self->seen.push_back(interface);
    }
  }
};

TEST_F(ProtocolTest, InstallAfterRegisterSignalsAndTheKeyHandsOutOnlyNewInterfaces) {
  // hwm0 predates the registration, so the key must never hand it out and it never appears in
  // seen.
  Install(kHwmProtocol, &hwm0);  // before the registration
  Watcher watcher(bs);
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &Watcher::Notify, &watcher, &event), EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kHwmProtocol, event, &watcher.key), EFI_SUCCESS);
  ASSERT_NE(watcher.key, nullptr);
  EXPECT_EQ(watcher.runs, 0) << "registering does not signal";
  EXPECT_EQ(emu.protocolNotifyCount(), 1u);

  Install(kHwmProtocol, &hwm1);
  EXPECT_EQ(watcher.runs, 1);
  EXPECT_EQ(watcher.seen, (std::vector<void *>{&hwm1}));

  Install(kSioProtocol, &sio);  // another protocol: no signal
  EXPECT_EQ(watcher.runs, 1);

  // Two installs while the notify cannot run: one run hands out both.
  bs->RaiseTPL(TPL_NOTIFY);
  Install(kHwmProtocol, &hwm2);
  Install(kHwmProtocol, &hwm3);
  EXPECT_EQ(watcher.runs, 1);
  bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(watcher.runs, 2);
  EXPECT_EQ(watcher.seen, (std::vector<void *>{&hwm1, &hwm2, &hwm3}));

  void *found = nullptr;
  // The key only changes keyed searches; an unkeyed search still starts from the first installed
  // interface.
  EXPECT_EQ(bs->LocateProtocol(&kHwmProtocol, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &hwm0) << "without a key the first installed interface";
}

TEST_F(ProtocolTest, RegistrationOfAClosedEventIsDropped) {
  Watcher watcher(bs);
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &Watcher::Notify, &watcher, &event), EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kHwmProtocol, event, &watcher.key), EFI_SUCCESS);
  ASSERT_EQ(emu.protocolNotifyCount(), 1u);

  // Closing the event drops its registration, so later installs neither signal the watcher nor
  // become reachable through the key it still holds.
  ASSERT_EQ(bs->CloseEvent(event), EFI_SUCCESS);
  EXPECT_EQ(emu.protocolNotifyCount(), 0u);

  Install(kHwmProtocol, &hwm1);
  EXPECT_EQ(watcher.runs, 0);
  void *found = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kHwmProtocol, watcher.key, &found), EFI_NOT_FOUND);
}

TEST_F(ProtocolTest, RegisterProtocolNotifyRejectsBadArguments) {
  EFI_EVENT event = nullptr;
  // A null context is acceptable here because no install follows, so Notify is never invoked.
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &Watcher::Notify, nullptr, &event), EFI_SUCCESS);
  void *key = nullptr;
  int notAnEvent = 0;
  EXPECT_EQ(bs->RegisterProtocolNotify(nullptr, event, &key), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->RegisterProtocolNotify(&kHwmProtocol, nullptr, &key), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->RegisterProtocolNotify(&kHwmProtocol, &notAnEvent, &key), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->RegisterProtocolNotify(&kHwmProtocol, event, nullptr), EFI_INVALID_PARAMETER);
  // Every rejected registration leaves key unwritten and adds nothing to the notify list.
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(emu.protocolNotifyCount(), 0u);
}

TEST_F(ProtocolTest, LocateHandleBufferSearchesAndReturnsPoolMemory) {
  // The image handle has no protocols, so even the AllHandles search below counts only h1, h2 and
  // h3.
  emu.createImageHandle();  // no protocols: no search finds it
  EFI_HANDLE h1 = Install(kHwmProtocol, &hwm1);
  EFI_HANDLE h2 = Install(kSioProtocol, &sio);
  EFI_HANDLE h3 = Install(kHwmProtocol, &hwm2);
  // A snapshot makes the pool checks relative: two matches cost one allocation of 2 *
  // sizeof(EFI_HANDLE) bytes, for example 16 bytes with 8-byte pointers.
  const auto poolBefore = emu.pool();

  UINTN count = 0;
  EFI_HANDLE *buffer = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &kHwmProtocol, nullptr, &count, &buffer), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(buffer[0], h1);
  EXPECT_EQ(buffer[1], h3);
  EXPECT_EQ(emu.pool().allocations, poolBefore.allocations + 1);
  EXPECT_EQ(emu.pool().bytesInUse, poolBefore.bytesInUse + 2 * sizeof(EFI_HANDLE));
  EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
  EXPECT_EQ(emu.pool().bytesInUse, poolBefore.bytesInUse);

  ASSERT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &buffer), EFI_SUCCESS);
  ASSERT_EQ(count, 3u);
  // AllHandles returns the handles in the order they were created.
  EXPECT_EQ(std::vector<EFI_HANDLE>(buffer, buffer + count), (std::vector<EFI_HANDLE>{h1, h2, h3}));
  bs->FreePool(buffer);

  // Both outputs are seeded so the test shows that EFI_NOT_FOUND resets count to 0 and buffer to
  // null.
  count = 7;
  buffer = &h1;
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kUnusedProtocol, nullptr, &count, &buffer), EFI_NOT_FOUND);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(buffer, nullptr);
  // A ByProtocol search needs a protocol, a count pointer and a buffer pointer; without any one of
  // them it is refused.
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, nullptr, nullptr, &count, &buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kHwmProtocol, nullptr, nullptr, &buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kHwmProtocol, nullptr, &count, nullptr), EFI_INVALID_PARAMETER);
}

// Without a size, LocateHandle refuses a search that matched something and reports
// one that matched nothing; HandleProtocol leaves no interface behind when it fails.
TEST_F(ProtocolTest, FailedSearchesAndLookUpsLeaveNothingBehind) {
  // none is seeded with a known address so any write by a refused call would show; BufferSize is
  // null throughout.
  EFI_HANDLE none = &hwm3;
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kHwmProtocol, nullptr, nullptr, &none), EFI_NOT_FOUND);
  EFI_HANDLE h1 = Install(kHwmProtocol, &hwm1);
  // With a match but no size to report into, the call is refused, and none keeps its seeded value.
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kHwmProtocol, nullptr, nullptr, &none), EFI_INVALID_PARAMETER);
  EXPECT_EQ(none, &hwm3);

  void *found = &sio;
  EXPECT_EQ(bs->HandleProtocol(nullptr, &kHwmProtocol, &found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(found, nullptr);
  found = &sio;
  EXPECT_EQ(bs->HandleProtocol(h1, nullptr, &found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(found, nullptr);
}

TEST_F(ProtocolTest, ByRegisterNotifyHandsOutOneNewHandleAtATime) {
  EFI_EVENT event = nullptr;
  // An event with type 0 and no notify function is enough here: only the registration key is used,
  // and nothing runs when it is signalled.
  ASSERT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, &event), EFI_SUCCESS);
  void *key = nullptr;
  ASSERT_EQ(bs->RegisterProtocolNotify(&kHwmProtocol, event, &key), EFI_SUCCESS);
  EFI_HANDLE h1 = Install(kHwmProtocol, &hwm1);
  EFI_HANDLE h2 = Install(kHwmProtocol, &hwm2);

  UINTN count = 0;
  EFI_HANDLE *buffer = nullptr;
  // ByRegisterNotify ignores the protocol argument and returns a single handle per call even
  // though h1 and h2 are both pending.
  ASSERT_EQ(bs->LocateHandleBuffer(ByRegisterNotify, nullptr, key, &count, &buffer), EFI_SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(buffer[0], h1);
  bs->FreePool(buffer);

  EFI_HANDLE handle = nullptr;
  // Room for one handle is enough, because each ByRegisterNotify call returns at most one.
  UINTN size = sizeof(handle);
  ASSERT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, key, &size, &handle), EFI_SUCCESS);
  EXPECT_EQ(handle, h2);
  // h2 was the last new handle, so the key has nothing more to hand out.
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, key, &size, &handle), EFI_NOT_FOUND);
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, nullptr, &size, &handle), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolTest, LocateHandleReportsTheSizeItNeeds) {
  EFI_HANDLE h1 = Install(kHwmProtocol, &hwm1);
  EFI_HANDLE h2 = Install(kHwmProtocol, &hwm2);

  // A size of 0 probes for the needed size: the call returns EFI_BUFFER_TOO_SMALL and writes 2 *
  // sizeof(EFI_HANDLE). Repeating it with that size but a null buffer is refused.
  UINTN size = 0;
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kHwmProtocol, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kHwmProtocol, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);

  EFI_HANDLE handles[3] = {};
  // The buffer has room for three handles; on success size is rewritten to the bytes actually
  // used, and the spare slot is left untouched.
  size = sizeof(handles);
  ASSERT_EQ(bs->LocateHandle(ByProtocol, &kHwmProtocol, nullptr, &size, handles), EFI_SUCCESS);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EXPECT_EQ(handles[0], h1);
  EXPECT_EQ(handles[1], h2);
  EXPECT_EQ(handles[2], nullptr);

  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kUnusedProtocol, nullptr, &size, handles), EFI_NOT_FOUND);
  // 7 is not a search type the service knows, so it is refused.
  EXPECT_EQ(bs->LocateHandle(static_cast<EFI_LOCATE_SEARCH_TYPE>(7), nullptr, nullptr, &size, handles),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kHwmProtocol, nullptr, nullptr, handles), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolTest, PoolAccountsForEveryBlock) {
  void *a = nullptr;
  void *b = nullptr;
  // Blocks of different memory types are counted in the same pool statistics.
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 100, &a), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePool(EfiRuntimeServicesData, 50, &b), EFI_SUCCESS);
  ASSERT_NE(a, nullptr);
  // The first byte is expected to hold a fill value rather than zero, so callers must initialize
  // pool memory themselves.
  EXPECT_EQ(static_cast<uint8_t *>(a)[0], 0xAF) << "pool memory is not cleared";
  std::memset(a, 0, 100);
  std::memset(b, 0, 50);

  // 100 + 50 gives 150 bytes in use; peakBytes is a high-water mark, so it stays at 150 after a is
  // freed.
  auto stats = emu.pool();
  EXPECT_EQ(stats.allocations, 2u);
  EXPECT_EQ(stats.bytesInUse, 150u);
  EXPECT_EQ(stats.peakBytes, 150u);

  ASSERT_EQ(bs->FreePool(a), EFI_SUCCESS);
  stats = emu.pool();
  EXPECT_EQ(stats.frees, 1u);
  EXPECT_EQ(stats.bytesInUse, 50u);
  EXPECT_EQ(stats.peakBytes, 150u);

  // Freeing what is not a live block changes nothing.
  int local = 0;
  // a was already freed, so this second free is refused and the frees count stays at 1.
  EXPECT_EQ(bs->FreePool(a), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->FreePool(&local), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->FreePool(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(emu.pool().frees, 1u);
  EXPECT_EQ(emu.pool().bytesInUse, 50u);
  // `b` stays allocated: the emulation releases it when it ends.
}

TEST_F(ProtocolTest, AllocatePoolChecksTheMemoryType) {
  struct Case {
    UINT32 type;
    EFI_STATUS expected;
  };
  // 0x80000001 lies in the range the UEFI specification leaves to OEMs and is accepted.
  // 0x6FFFFFFF, EfiMaxMemoryType, and the conventional, MMIO and persistent types are refused.
  const Case cases[] = {
      {EfiBootServicesData, EFI_SUCCESS},          {EfiRuntimeServicesData, EFI_SUCCESS},
      {EfiACPIMemoryNVS, EFI_SUCCESS},             {0x80000001u, EFI_SUCCESS},
      {EfiConventionalMemory, EFI_INVALID_PARAMETER}, {EfiMemoryMappedIO, EFI_INVALID_PARAMETER},
      {EfiPersistentMemory, EFI_INVALID_PARAMETER},   {EfiMaxMemoryType, EFI_INVALID_PARAMETER},
      {0x6FFFFFFFu, EFI_INVALID_PARAMETER},
  };
  // allocated counts the expected successes: 4 of the 9 cases, so allocations ends at 4 and
  // failedAllocations at 5.
  uint64_t allocated = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    // block is seeded with a known address so a refused call can be shown to leave it unwritten.
    void *block = &allocated;
    EXPECT_EQ(bs->AllocatePool(static_cast<EFI_MEMORY_TYPE>(c.type), 8, &block), c.expected);
    if (c.expected == EFI_SUCCESS) {
      allocated++;
      EXPECT_EQ(bs->FreePool(block), EFI_SUCCESS);
    } else {
      EXPECT_EQ(block, &allocated);
    }
  }
  EXPECT_EQ(emu.pool().allocations, allocated);
  EXPECT_EQ(emu.pool().failedAllocations, 5u);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolTest, InjectedAllocationFailureChangesNothing) {
  // With these arguments the first AllocatePool succeeds, the second returns EFI_OUT_OF_RESOURCES
  // and the third succeeds again, as the calls below show.
  emu.failService(Service::AllocatePool, EFI_OUT_OF_RESOURCES, 1);
  void *first = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 64, &first), EFI_SUCCESS);

  void *second = &first;
  // The injected failure leaves the output pointer alone, counts as a failed allocation and not an
  // allocation, and leaves bytesInUse at 64.
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 64, &second), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(second, &first);
  auto stats = emu.pool();
  EXPECT_EQ(stats.allocations, 1u);
  EXPECT_EQ(stats.failedAllocations, 1u);
  EXPECT_EQ(stats.bytesInUse, 64u);

  void *third = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 32, &third), EFI_SUCCESS);
  EXPECT_EQ(emu.pool().bytesInUse, 96u);
  // callCount includes the injected failure, so all three calls are counted.
  EXPECT_EQ(emu.callCount(Service::AllocatePool), 3u);
  bs->FreePool(first);
  bs->FreePool(third);
}

TEST_F(ProtocolTest, CopyMemHandlesOverlapAndSetMemFills) {
  char buffer[] = "abcdef";
  // Destination and source overlap by one byte, so the copy must behave like memmove: "abcd" lands
  // at positions 1 to 4, giving "aabcdf", whereas a forward byte-by-byte copy would give "aaaaaf".
  bs->CopyMem(buffer + 1, buffer, 4);
  EXPECT_STREQ(buffer, "aabcdf");
  bs->SetMem(buffer, 3, 'x');
  EXPECT_STREQ(buffer, "xxxcdf");
  EXPECT_EQ(emu.callCount(Service::CopyMem), 1u);
  EXPECT_EQ(emu.callCount(Service::SetMem), 1u);
}

TEST(ProtocolTrace, LocateProtocolIsTracedWithItsResult) {
  board::Trace trace;
  trace.setEnabled(true);
  uefi::VariableStore store;
  // Passing the trace makes the emulation record each call that a driver makes through the service
  // tables.
  Emulation emu(store, &trace);
  EFI_BOOT_SERVICES *bs = emu.systemTable()->BootServices;
  int hwm = 0;
  void *found = nullptr;
  bs->LocateProtocol(&kHwmProtocol, nullptr, &found);
  // installProtocol installs directly rather than through boot services, so it adds no trace
  // record and no InstallProtocolInterface count; only the two LocateProtocol calls are recorded.
  emu.installProtocol(kHwmProtocol, &hwm);
  bs->LocateProtocol(&kHwmProtocol, nullptr, &found);

  ASSERT_EQ(trace.records().size(), 2u);
  // Each record names the service, the GUID in its standard text form and the name of the returned
  // status.
  EXPECT_EQ(trace.records()[0].text, "LocateProtocol 0D6A3B52-8E1F-4A07-B35C-119E2A64F07D -> EFI_NOT_FOUND");
  EXPECT_EQ(trace.records()[1].text, "LocateProtocol 0D6A3B52-8E1F-4A07-B35C-119E2A64F07D -> EFI_SUCCESS");
  EXPECT_EQ(emu.callCount(Service::LocateProtocol), 2u);
  EXPECT_EQ(emu.callCount(Service::InstallProtocolInterface), 0u) << "the core's own install is no driver call";
}

}  // namespace
