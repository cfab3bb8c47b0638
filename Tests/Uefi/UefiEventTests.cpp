// Events, TPLs, the system table and the service tables, driven through the table
// pointers the way a driver calls them.
#include <Board/Board.h>
#include <Guid/EventGroup.h>
#include <Uefi/UefiEmulation.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using uefi::Emulation;
using uefi::Service;

// Used as an event group here, and later also as a protocol GUID, a configuration-table GUID and a
// variable vendor GUID.
constexpr EFI_GUID kFanGroup = {0x5B1F0C2E, 0x3A44, 0x4C1D, {0x9A, 0x10, 0x22, 0x7E, 0x61, 0x0B, 0xC4, 0x93}};

class EventTest : public ::testing::Test {
 protected:
  // A notify context: the notify logs "<name>@<TPL it runs at>", then runs `then`.
  struct Probe {
    EventTest *test;
    std::string name;
    std::function<void()> then;
  };

  // A static EFIAPI function so that it can be passed as an EFI_EVENT_NOTIFY; the Probe arrives as
  // the context.
  static void EFIAPI Notify(EFI_EVENT, void *context) {
    auto *probe = static_cast<Probe *>(context);
    // emu.tpl() is read while the notify runs, so "notify1@16" shows the TPL_NOTIFY level it was
    // dispatched at, and callbacks show 8.
    probe->test->log.push_back(probe->name + "@" + std::to_string(probe->test->emu.tpl()));
    if (probe->then) {
      probe->then();
    }
  }

  EFI_EVENT Make(const std::string &name, EFI_TPL tpl, const EFI_GUID *group = nullptr,
                 std::function<void()> then = {}) {
    // The context is the address of the element just added, which has to stay valid until the
    // event's notify has run.
    probes.push_back(Probe{this, name, std::move(then)});
    EFI_EVENT event = nullptr;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // on failure the event stays null.
    EXPECT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, tpl, &Notify, &probes.back(), group, &event), EFI_SUCCESS);
    return event;
  }

  // store must precede emu, which takes it, and bs is read from emu once emu is built.
  uefi::VariableStore store;
  Emulation emu{store};
  EFI_BOOT_SERVICES *bs = emu.systemTable()->BootServices;
  std::deque<Probe> probes;  // stable addresses for the contexts
  std::vector<std::string> log;
};

// Raising returns the previous TPL. While at TPL_HIGH_LEVEL nothing runs; on restoring, pending
// notifies run by highest TPL first, then in signal order within a TPL, and each runs at its own
// TPL.
TEST_F(EventTest, PendingNotifiesRunHighestTplFirstThenInSignalOrder) {
  EXPECT_EQ(bs->RaiseTPL(TPL_HIGH_LEVEL), static_cast<EFI_TPL>(TPL_APPLICATION));
  EFI_EVENT callback1 = Make("callback1", TPL_CALLBACK);
  EFI_EVENT notify1 = Make("notify1", TPL_NOTIFY);
  EFI_EVENT callback2 = Make("callback2", TPL_CALLBACK);
  EFI_EVENT notify2 = Make("notify2", TPL_NOTIFY);
  for (EFI_EVENT event : {callback1, notify1, callback2, notify2}) {
    ASSERT_EQ(bs->SignalEvent(event), EFI_SUCCESS);
  }
  EXPECT_TRUE(log.empty());

  bs->RestoreTPL(TPL_APPLICATION);

  EXPECT_EQ(log, (std::vector<std::string>{"notify1@16", "notify2@16", "callback1@8", "callback2@8"}));
  EXPECT_EQ(emu.tpl(), static_cast<EFI_TPL>(TPL_APPLICATION));
}

TEST_F(EventTest, NotifyWaitsUntilTheTplDropsBelowIt) {
  bs->RaiseTPL(TPL_NOTIFY);
  EFI_EVENT callback = Make("callback", TPL_CALLBACK);
  EFI_EVENT notify = Make("notify", TPL_NOTIFY);
  bs->SignalEvent(callback);
  bs->SignalEvent(notify);
  EXPECT_TRUE(log.empty()) << "nothing is above TPL_NOTIFY";

  // Restoring to TPL_CALLBACK releases only the notify at 16; the callback at 8 is not above the
  // current level, so it waits for TPL_APPLICATION.
  bs->RestoreTPL(TPL_CALLBACK);
  EXPECT_EQ(log, (std::vector<std::string>{"notify@16"}));

  bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(log, (std::vector<std::string>{"notify@16", "callback@8"}));
}

// outer runs at once at 8. Inside it, high (16) is above the current TPL and runs immediately,
// while later (8) is not, so it waits until outer returns.
TEST_F(EventTest, NotifySignallingAHigherTplRunsItAtOnceAndTheSameTplAfterwards) {
  EFI_EVENT high = Make("high", TPL_NOTIFY);
  EFI_EVENT later = Make("later", TPL_CALLBACK);
  EFI_EVENT outer = Make("outer", TPL_CALLBACK, nullptr, [&] {
    bs->SignalEvent(high);
    bs->SignalEvent(later);
    log.push_back("outer-end");
  });

  ASSERT_EQ(bs->SignalEvent(outer), EFI_SUCCESS);

  EXPECT_EQ(log, (std::vector<std::string>{"outer@8", "high@16", "outer-end", "later@8"}));
  EXPECT_EQ(emu.tpl(), static_cast<EFI_TPL>(TPL_APPLICATION));
}

// Closing a pending event drops it from the queue; afterwards its handle is refused by SignalEvent
// and CloseEvent. events() keeps a record marked closed, but openEventCount() no longer counts it.
TEST_F(EventTest, ClosedEventNeverRunsEvenWhenItWasPending) {
  EFI_EVENT event = Make("closed", TPL_CALLBACK);
  bs->RaiseTPL(TPL_NOTIFY);
  bs->SignalEvent(event);
  ASSERT_EQ(bs->CloseEvent(event), EFI_SUCCESS);
  bs->RestoreTPL(TPL_APPLICATION);

  EXPECT_TRUE(log.empty());
  EXPECT_EQ(bs->SignalEvent(event), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CloseEvent(event), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(emu.openEventCount(), 0u);
  ASSERT_EQ(emu.events().size(), 1u);
  EXPECT_TRUE(emu.events()[0].closed);
}

TEST_F(EventTest, EventSignalledAgainWhilePendingRunsOnce) {
  EFI_EVENT event = Make("twice", TPL_CALLBACK);
  bs->RaiseTPL(TPL_CALLBACK);
  // Signalling an event that is already pending does not queue it a second time.
  bs->SignalEvent(event);
  bs->SignalEvent(event);
  bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(log, (std::vector<std::string>{"twice@8"}));

  // At TPL_APPLICATION, a fresh signal runs the notify immediately; notifyRuns counts both runs.
  bs->SignalEvent(event);  // a later signal queues it anew
  EXPECT_EQ(log, (std::vector<std::string>{"twice@8", "twice@8"}));
  EXPECT_EQ(emu.events()[0].notifyRuns, 2u);
}

TEST_F(EventTest, SignallingOneMemberSignalsTheWholeGroup) {
  Make("a", TPL_CALLBACK, &kFanGroup);
  Make("b", TPL_NOTIFY, &kFanGroup);
  EFI_EVENT c = Make("c", TPL_CALLBACK, &kFanGroup);
  Make("outsider", TPL_NOTIFY);
  EFI_EVENT gone = Make("gone", TPL_NOTIFY, &kFanGroup);
  bs->CloseEvent(gone);

  // Signalling one member signals every open member of its group. b runs first at 16, then a and c
  // at 8 in creation order; outsider is not in the group and gone is closed.
  ASSERT_EQ(bs->SignalEvent(c), EFI_SUCCESS);
  EXPECT_EQ(log, (std::vector<std::string>{"b@16", "a@8", "c@8"}));

  log.clear();
  emu.signalEventGroup(kFanGroup);
  EXPECT_EQ(log, (std::vector<std::string>{"b@16", "a@8", "c@8"}));

  log.clear();
  // A group with no open members runs nothing.
  emu.signalEventGroup(gEfiEndOfDxeEventGroupGuid);
  EXPECT_TRUE(log.empty());
}

// An event created with the EVT_SIGNAL_EXIT_BOOT_SERVICES type is recorded as a member of
// kExitBootServicesEventGroup. Signalling that group runs it after the TPL_NOTIFY member.
TEST_F(EventTest, ExitBootServicesEventTypeBelongsToItsWellKnownGroup) {
  probes.push_back(Probe{this, "by-type", {}});
  EFI_EVENT byType = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, &Notify, &probes.back(), &byType),
            EFI_SUCCESS);
  Make("by-group", TPL_NOTIFY, &uefi::kExitBootServicesEventGroup);

  ASSERT_TRUE(emu.events()[0].group.has_value());
  EXPECT_TRUE(EfiGuidEqual(*emu.events()[0].group, uefi::kExitBootServicesEventGroup));
  emu.signalEventGroup(uefi::kExitBootServicesEventGroup);
  EXPECT_EQ(log, (std::vector<std::string>{"by-group@16", "by-type@8"}));
}

struct CreateCase {
  const char *what;
  bool ex;  // CreateEventEx instead of CreateEvent
  UINT32 type;
  EFI_TPL tpl;
  bool withNotify;
  const EFI_GUID *group;
  EFI_STATUS expected;
};

// A notify that does nothing, for cases where a notify function is required.
void EFIAPI IgnoreNotify(EFI_EVENT, void *) {}

TEST_F(EventTest, CreateEventValidatesItsArguments) {
  // A notify type needs a function and a TPL from TPL_CALLBACK up to TPL_HIGH_LEVEL; type 0
  // ignores both. Wait and signal together, and any undefined bits, are refused, and the
  // exit-boot-services and virtual-address-change types cannot also take a group.
  const CreateCase cases[] = {
      {"undefined type bit", false, 0x00000001, TPL_CALLBACK, true, nullptr, EFI_INVALID_PARAMETER},
      {"undefined high type bit", false, 0x20000000 | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, nullptr,
       EFI_INVALID_PARAMETER},
      {"wait and signal together", false, EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, nullptr,
       EFI_INVALID_PARAMETER},
      {"signal without a notify function", false, EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, nullptr,
       EFI_INVALID_PARAMETER},
      {"wait without a notify function", false, EVT_NOTIFY_WAIT, TPL_CALLBACK, false, nullptr,
       EFI_INVALID_PARAMETER},
      {"notify at TPL_APPLICATION", false, EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, nullptr,
       EFI_INVALID_PARAMETER},
      {"notify at TPL 0", false, EVT_NOTIFY_SIGNAL, 0, true, nullptr, EFI_INVALID_PARAMETER},
      {"notify above TPL_HIGH_LEVEL", false, EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL + 1, true, nullptr,
       EFI_INVALID_PARAMETER},
      {"notify at TPL_HIGH_LEVEL", false, EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, nullptr, EFI_SUCCESS},
      {"notify at TPL_CALLBACK", false, EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, nullptr, EFI_SUCCESS},
      {"no notify type ignores TPL and function", false, 0, 0, false, nullptr, EFI_SUCCESS},
      {"timer with a signal notify", false, EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, true, nullptr, EFI_SUCCESS},
      {"exit-boot-services type", true, EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true, nullptr, EFI_SUCCESS},
      {"exit-boot-services type with a group", true, EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true, &kFanGroup,
       EFI_INVALID_PARAMETER},
      {"virtual-address-change type with a group", true, EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, true,
       &kFanGroup, EFI_INVALID_PARAMETER},
      {"group member", true, EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, &kFanGroup, EFI_SUCCESS},
      {"group member without a notify function", true, EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, &kFanGroup,
       EFI_INVALID_PARAMETER},
  };
  for (const CreateCase &c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = emu.openEventCount();
    int marker = 0;
    // The event is preset to a marker's address, so a refused create can be shown to leave it
    // untouched.
    EFI_EVENT event = &marker;
    const EFI_EVENT_NOTIFY notify = c.withNotify ? &IgnoreNotify : nullptr;
    const EFI_STATUS status = c.ex ? bs->CreateEventEx(c.type, c.tpl, notify, nullptr, c.group, &event)
                                   : bs->CreateEvent(c.type, c.tpl, notify, nullptr, &event);
    EXPECT_EQ(status, c.expected);
    if (c.expected == EFI_SUCCESS) {
      EXPECT_NE(event, &marker);
      EXPECT_EQ(emu.openEventCount(), before + 1);
    } else {
      EXPECT_EQ(event, &marker);
      EXPECT_EQ(emu.openEventCount(), before);
    }
  }
  // A null out-pointer for the event is refused by both create services.
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &IgnoreNotify, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &IgnoreNotify, nullptr, &kFanGroup, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(EventTest, SignalAndCloseRejectWhatIsNotAnOpenEvent) {
  int notAnEvent = 0;
  EFI_HANDLE protocolHandle = nullptr;
  ASSERT_EQ(emu.installProtocol(kFanGroup, nullptr, &protocolHandle), EFI_SUCCESS);
  // A null pointer, an arbitrary address and a protocol handle are all refused; only handles of
  // open events are accepted.
  for (EFI_EVENT bogus : {static_cast<EFI_EVENT>(nullptr), static_cast<EFI_EVENT>(&notAnEvent), protocolHandle}) {
    EXPECT_EQ(bs->SignalEvent(bogus), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->CloseEvent(bogus), EFI_INVALID_PARAMETER);
  }
}

TEST_F(EventTest, HandleOfAClosedEventIsNeverReused) {
  EFI_EVENT first = Make("first", TPL_CALLBACK);
  ASSERT_EQ(bs->CloseEvent(first), EFI_SUCCESS);
  EFI_EVENT second = Make("second", TPL_CALLBACK);

  // A new event never takes a closed event's handle, so the stale handle stays invalid.
  EXPECT_NE(first, second);
  EXPECT_EQ(bs->SignalEvent(first), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->SignalEvent(second), EFI_SUCCESS);
  EXPECT_EQ(log, (std::vector<std::string>{"second@8"}));
}

TEST_F(EventTest, InjectedFailureHitsOnlyTheChosenCallAndChangesNothing) {
  // The trailing 1 lets one CreateEvent through before the failure, so the second call fails.
  // Without it, the next SignalEvent fails. Each injected failure hits one call, and the following
  // call succeeds.
  emu.failService(Service::CreateEvent, EFI_OUT_OF_RESOURCES, 1);
  emu.failService(Service::SignalEvent, EFI_DEVICE_ERROR);
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &IgnoreNotify, nullptr, &event), EFI_SUCCESS);

  EFI_EVENT untouched = nullptr;
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &IgnoreNotify, nullptr, &untouched),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(untouched, nullptr);
  EXPECT_EQ(emu.openEventCount(), 1u);
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &IgnoreNotify, nullptr, &untouched), EFI_SUCCESS);
  // The failed call is counted along with the two that succeeded.
  EXPECT_EQ(emu.callCount(Service::CreateEvent), 3u);

  EXPECT_EQ(bs->SignalEvent(event), EFI_DEVICE_ERROR);
  // A failed SignalEvent does not run the notify.
  EXPECT_EQ(emu.events()[0].notifyRuns, 0u);
  EXPECT_EQ(bs->SignalEvent(event), EFI_SUCCESS);
  EXPECT_EQ(emu.events()[0].notifyRuns, 1u);

  // RaiseTPL cannot be made to fail, and asking for it throws.
  EXPECT_THROW(emu.failService(Service::RaiseTPL, EFI_DEVICE_ERROR), std::invalid_argument);
}

TEST_F(EventTest, TplMisuseIsRecordedAndLeavesTheTpl) {
  bs->RaiseTPL(TPL_NOTIFY);
  // Raising to a lower level and restoring to a higher one are each recorded as usage errors,
  // leave the TPL at TPL_NOTIFY, and are still counted; the misused RaiseTPL returns the current
  // TPL.
  EXPECT_EQ(bs->RaiseTPL(TPL_CALLBACK), static_cast<EFI_TPL>(TPL_NOTIFY));
  EXPECT_EQ(emu.tpl(), static_cast<EFI_TPL>(TPL_NOTIFY));
  bs->RestoreTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(emu.tpl(), static_cast<EFI_TPL>(TPL_NOTIFY));
  EXPECT_EQ(emu.usageErrors().size(), 2u);
  EXPECT_EQ(emu.callCount(Service::RaiseTPL), 2u);
  EXPECT_EQ(emu.callCount(Service::RestoreTPL), 1u);
}

TEST_F(EventTest, NotifyThatLeavesItsTplRaisedIsAUsageError) {
  // The notify raises the TPL and does not restore it; the emulation is back at TPL_APPLICATION
  // afterwards and records one usage error.
  EFI_EVENT event = Make("leaky", TPL_CALLBACK, nullptr, [&] { bs->RaiseTPL(TPL_NOTIFY); });
  bs->SignalEvent(event);
  EXPECT_EQ(emu.tpl(), static_cast<EFI_TPL>(TPL_APPLICATION));
  EXPECT_EQ(emu.usageErrors().size(), 1u);
}

TEST_F(EventTest, StallAdvancesSimulatedTime) {
  EXPECT_EQ(bs->Stall(10000), EFI_SUCCESS);
  EXPECT_EQ(bs->Stall(250), EFI_SUCCESS);
  // The microsecond counter is the sum of the stalls: 10000 + 250 = 10250.
  EXPECT_EQ(emu.microseconds(), 10250u);
  EXPECT_EQ(emu.callCount(Service::Stall), 2u);
}

TEST(SystemTable, HeadersAndServiceTablesAreFilled) {
  uefi::VariableStore store;
  Emulation emu(store);
  EFI_SYSTEM_TABLE *st = emu.systemTable();
  EXPECT_EQ(st->Hdr.Signature, 0x5453595320494249ULL);
  EXPECT_EQ(st->Hdr.HeaderSize, 0x78u);
  // The upper 16 bits of Revision hold the major revision.
  EXPECT_EQ(st->Hdr.Revision >> 16, 2u);
  EXPECT_NE(st->Hdr.CRC32, 0u);
  ASSERT_NE(st->BootServices, nullptr);
  ASSERT_NE(st->RuntimeServices, nullptr);
  EXPECT_EQ(st->BootServices->Hdr.Signature, 0x56524553544f4f42ULL);
  EXPECT_EQ(st->BootServices->Hdr.HeaderSize, 0x178u);
  EXPECT_EQ(st->RuntimeServices->Hdr.Signature, 0x56524553544e5552ULL);
  EXPECT_EQ(st->RuntimeServices->Hdr.HeaderSize, 0x88u);
  EXPECT_EQ(st->NumberOfTableEntries, 0u);

  // Every service member (all but the reserved slot at 0xA0) has a function.
  const auto *bytes = reinterpret_cast<const uint8_t *>(st->BootServices);
  // Members start at 0x18, right after the 24-byte EFI_TABLE_HEADER, and run up to HeaderSize. The
  // 8-byte step assumes 8-byte function pointers, and memcpy reads each pointer out of the byte
  // view.
  for (size_t offset = 0x18; offset < 0x178; offset += 8) {
    void *member = nullptr;
    std::memcpy(&member, bytes + offset, sizeof(member));
    if (offset != 0xA0) {
      EXPECT_NE(member, nullptr) << "boot service at 0x" << std::hex << offset;
    }
  }
  bytes = reinterpret_cast<const uint8_t *>(st->RuntimeServices);
  for (size_t offset = 0x18; offset < 0x88; offset += 8) {
    void *member = nullptr;
    std::memcpy(&member, bytes + offset, sizeof(member));
    EXPECT_NE(member, nullptr) << "runtime service at 0x" << std::hex << offset;
  }

  EFI_TIME time{};
  // Slots without a service answer EFI_UNSUPPORTED, and their names are logged in call order.
  EXPECT_EQ(st->BootServices->SetTimer(nullptr, TimerRelative, 10), EFI_UNSUPPORTED);
  EXPECT_EQ(st->RuntimeServices->GetTime(&time, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(emu.unsupportedCalls(), (std::vector<std::string>{"SetTimer", "GetTime"}));

  ASSERT_NE(st->ConOut, nullptr);
  // The UTF-16 string shows up in consoleText() as narrow text.
  EXPECT_EQ(st->ConOut->OutputString(st->ConOut, u"Fan 1: 1200 rpm\r\n"), EFI_SUCCESS);
  EXPECT_EQ(emu.consoleText(), "Fan 1: 1200 rpm\r\n");

  int table = 0;
  // The entry is added under the GUID, and setting nullptr for the same GUID removes it again.
  emu.setConfigurationTable(kFanGroup, &table);
  ASSERT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_EQ(st->ConfigurationTable[0].VendorTable, &table);
  emu.setConfigurationTable(kFanGroup, nullptr);
  EXPECT_EQ(st->NumberOfTableEntries, 0u);
}

// The emulation is reachable through ActiveEmulation() only while it lives. A second one throws
// and leaves the first active, and destroying the first clears it.
TEST(SystemTable, OneActiveEmulationAtATime) {
  uefi::VariableStore store;
  EXPECT_EQ(uefi::ActiveEmulation(), nullptr);
  {
    Emulation emu(store);
    EXPECT_EQ(uefi::ActiveEmulation(), &emu);
    EXPECT_THROW(Emulation second(store), std::logic_error);
    EXPECT_EQ(uefi::ActiveEmulation(), &emu);
  }
  EXPECT_EQ(uefi::ActiveEmulation(), nullptr);
}

TEST(SystemTable, StallIsTracedInOrder) {
  board::Trace trace;
  trace.setEnabled(true);
  uefi::VariableStore store;
  Emulation emu(store, &trace);
  emu.systemTable()->BootServices->Stall(10000);
  emu.systemTable()->BootServices->Stall(5);

  // Each Stall is one Service-type record with its microseconds, in call order.
  ASSERT_EQ(trace.records().size(), 2u);
  EXPECT_EQ(trace.records()[0].type, board::TraceRecord::Type::Service);
  EXPECT_EQ(trace.records()[0].text, "Stall 10000");
  EXPECT_EQ(trace.records()[1].text, "Stall 5");
}

// The service tables as a whole: what every slot does around its service.
class ServiceTableTest : public ::testing::Test {
 protected:
  // Tracing is enabled in the constructor. trace and store are declared before emu, which is built
  // from both.
  ServiceTableTest() { trace.setEnabled(true); }

  // Only the text of each record is kept; the type is dropped.
  std::vector<std::string> TraceTexts() const {
    std::vector<std::string> texts;
    for (const auto &record : trace.records()) {
      texts.push_back(record.text);
    }
    return texts;
  }

  board::Trace trace;
  uefi::VariableStore store;
  Emulation emu{store, &trace};
  EFI_BOOT_SERVICES *bs = emu.systemTable()->BootServices;
  EFI_RUNTIME_SERVICES *rt = emu.systemTable()->RuntimeServices;
};

// The CRC32 the UEFI table headers carry (reflected, polynomial 0xEDB88320).
uint32_t ReferenceCrc32(const void *data, size_t size) {
  // Bit by bit over each byte: the register starts all ones and is inverted at the end.
  // "123456789" gives 0xCBF43926, the standard CRC-32 check value tested below.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; i++) {
    crc ^= static_cast<const uint8_t *>(data)[i];
    for (int bit = 0; bit < 8; bit++) {
      crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
  }
  return crc ^ 0xFFFFFFFFu;
}

// The header's CRC32 is that of the first HeaderSize bytes with the CRC field as 0.
template <typename Table>
bool HeaderCrcHolds(const Table &table) {
  // Copies the first HeaderSize bytes of the table as laid out in memory.
  std::vector<uint8_t> bytes(table.Hdr.HeaderSize);
  std::memcpy(bytes.data(), &table, bytes.size());
  std::memset(bytes.data() + 0x10, 0, 4);  // EFI_TABLE_HEADER.CRC32
  return ReferenceCrc32(bytes.data(), bytes.size()) == table.Hdr.CRC32;
}

TEST_F(ServiceTableTest, HeaderCrcsMatchTheTables) {
  ASSERT_EQ(ReferenceCrc32("123456789", 9), 0xCBF43926u);  // the reference itself
  EFI_SYSTEM_TABLE *st = emu.systemTable();
  EXPECT_TRUE(HeaderCrcHolds(*st->BootServices));
  EXPECT_TRUE(HeaderCrcHolds(*st->RuntimeServices));
  EXPECT_TRUE(HeaderCrcHolds(*st));

  // Adding a configuration table changes the system table's contents, so its CRC must be
  // recomputed and must still hold.
  const UINT32 before = st->Hdr.CRC32;
  int table = 0;
  emu.setConfigurationTable(kFanGroup, &table);
  EXPECT_NE(st->Hdr.CRC32, before);
  EXPECT_TRUE(HeaderCrcHolds(*st));
}

TEST_F(ServiceTableTest, BootWithoutAConsoleHasNoConOut) {
  EFI_SYSTEM_TABLE *st = emu.systemTable();
  ASSERT_NE(st->ConOut, nullptr);
  ASSERT_NE(st->ConsoleOutHandle, nullptr);
  const UINT32 before = st->Hdr.CRC32;

  // Removing the console clears both output pointers and both handles, and recomputes the system
  // table's CRC.
  emu.removeConsole();

  EXPECT_EQ(st->ConOut, nullptr);
  EXPECT_EQ(st->ConsoleOutHandle, nullptr);
  EXPECT_EQ(st->StdErr, nullptr);
  EXPECT_EQ(st->StandardErrorHandle, nullptr);
  EXPECT_NE(st->Hdr.CRC32, before);
  EXPECT_TRUE(HeaderCrcHolds(*st));
  EXPECT_EQ(emu.consoleText(), "");
}

TEST_F(ServiceTableTest, SlotsWithoutAServiceAnswerUnsupportedWhateverTheirSignature) {
  int interface = 0;
  EFI_HANDLE handle = nullptr;
  UINT32 crc = 0x5A5A5A5A;
  UINT64 maximum = 7, remaining = 7, largest = 7;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, &kFanGroup, &interface, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(handle, &kFanGroup, &interface, nullptr), EFI_UNSUPPORTED);
  // ResetSystem returns void but is still logged as unsupported.
  rt->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  EXPECT_EQ(bs->CalculateCrc32(&interface, sizeof(interface), &crc), EFI_UNSUPPORTED);
  EXPECT_EQ(rt->QueryVariableInfo(EFI_VARIABLE_BOOTSERVICE_ACCESS, &maximum, &remaining, &largest), EFI_UNSUPPORTED);

  // Unsupported slots write no outputs and leave no trace records.
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(crc, 0x5A5A5A5Au);
  EXPECT_EQ(maximum, 7u);
  EXPECT_EQ(emu.unsupportedCalls(),
            (std::vector<std::string>{"InstallMultipleProtocolInterfaces", "UninstallMultipleProtocolInterfaces",
                                      "ResetSystem", "CalculateCrc32", "QueryVariableInfo"}));
  EXPECT_TRUE(trace.records().empty());
}

TEST_F(ServiceTableTest, EveryFailableServiceAnswersOneInjectedStatus) {
  int hwm = 0;
  EFI_HANDLE handle = nullptr;
  // The setup gives the cases their targets: a protocol handle, an open event, a pool block and a
  // stored variable.
  ASSERT_EQ(emu.installProtocol(kFanGroup, &hwm, &handle), EFI_SUCCESS);
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &IgnoreNotify, nullptr, &event), EFI_SUCCESS);
  void *block = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 16, &block), EFI_SUCCESS);
  store.put(u"FanMode", kFanGroup, EFI_VARIABLE_BOOTSERVICE_ACCESS, {2});

  // Each call succeeds when it is not failed; SignalEvent comes before CloseEvent
  // and FreePool frees the block only once.
  void *out = nullptr;
  EFI_EVENT newEvent = nullptr;
  EFI_HANDLE newHandle = nullptr;
  EFI_HANDLE handles[4];
  EFI_HANDLE *buffer = nullptr;
  UINTN size = 0;
  UINT8 value = 3;
  const struct {
    Service service;
    std::function<EFI_STATUS()> call;
  } cases[] = {
      {Service::AllocatePool, [&] { return bs->AllocatePool(EfiBootServicesData, 8, &out); }},
      {Service::CreateEvent,
       [&] { return bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &IgnoreNotify, nullptr, &newEvent); }},
      {Service::CreateEventEx,
       [&] {
         // Each lambda resets the inputs it shares with other cases inside the call, such as
         // newHandle = nullptr, size, out and value, so that both its failing and its succeeding
         // runs start from the same values.
         return bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &IgnoreNotify, nullptr, &kFanGroup, &newEvent);
       }},
      {Service::SignalEvent, [&] { return bs->SignalEvent(event); }},
      {Service::RegisterProtocolNotify, [&] { return bs->RegisterProtocolNotify(&kFanGroup, event, &out); }},
      {Service::CloseEvent, [&] { return bs->CloseEvent(event); }},
      {Service::InstallProtocolInterface,
       [&] { return bs->InstallProtocolInterface(&(newHandle = nullptr), &kFanGroup, EFI_NATIVE_INTERFACE, &hwm); }},
      {Service::HandleProtocol, [&] { return bs->HandleProtocol(handle, &kFanGroup, &out); }},
      {Service::LocateHandle,
       [&] { return bs->LocateHandle(ByProtocol, &kFanGroup, nullptr, &(size = sizeof(handles)), handles); }},
      {Service::LocateHandleBuffer,
       [&] { return bs->LocateHandleBuffer(ByProtocol, &kFanGroup, nullptr, &size, &buffer); }},
      {Service::LocateProtocol, [&] { return bs->LocateProtocol(&kFanGroup, nullptr, &out); }},
      {Service::Stall, [&] { return bs->Stall(1); }},
      {Service::FreePool, [&] { return bs->FreePool(block); }},
      {Service::ConvertPointer, [&] { return rt->ConvertPointer(0, &(out = &hwm)); }},
      {Service::GetVariable, [&] { return rt->GetVariable(u"FanMode", &kFanGroup, nullptr, &(size = 1), &value); }},
      {Service::SetVariable,
       [&] { return rt->SetVariable(u"FanMode", &kFanGroup, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &(value = 3)); }},
  };
  // Every case fails once, then succeeds, and both calls are counted. The order of the list
  // matters: SignalEvent and RegisterProtocolNotify need the event before CloseEvent closes it,
  // and FreePool frees the block only on its second call.
  for (const auto &c : cases) {
    SCOPED_TRACE(uefi::ServiceName(c.service));
    const uint64_t before = emu.callCount(c.service);
    emu.failService(c.service, EFI_DEVICE_ERROR);
    EXPECT_EQ(c.call(), EFI_DEVICE_ERROR);
    EXPECT_EQ(c.call(), EFI_SUCCESS);
    EXPECT_EQ(emu.callCount(c.service), before + 2);
  }
  // FanMode holds 3 from the one SetVariable that went through, and only the successful Stall(1)
  // advanced time. The two successful creates opened events while CloseEvent closed the one from
  // setup, and the failed AllocatePool is the one failed allocation.
  EXPECT_EQ(store.find(u"FanMode", kFanGroup)->data, std::vector<uint8_t>{3});
  EXPECT_EQ(emu.microseconds(), 1u);
  EXPECT_EQ(emu.openEventCount(), 2u) << "the two CreateEvent calls that went through";
  EXPECT_EQ(emu.pool().failedAllocations, 1u);

  // These services are counted, but failing them throws.
  for (Service counted : {Service::RaiseTPL, Service::RestoreTPL, Service::CopyMem, Service::SetMem}) {
    EXPECT_THROW(emu.failService(counted, EFI_DEVICE_ERROR), std::invalid_argument) << uefi::ServiceName(counted);
  }
}

TEST_F(ServiceTableTest, TraceRecordsKeepTheirPlaceAroundInjectedFailures) {
  store.put(u"FanMode", kFanGroup, EFI_VARIABLE_BOOTSERVICE_ACCESS, {2});
  emu.failService(Service::Stall, EFI_DEVICE_ERROR);
  emu.failService(Service::GetVariable, EFI_DEVICE_ERROR);
  emu.failService(Service::SetVariable, EFI_WRITE_PROTECTED);
  emu.failService(Service::LocateProtocol, EFI_OUT_OF_RESOURCES);

  // A failed Stall is still traced, but it does not advance time, so the total is only the later 5
  // microseconds.
  EXPECT_EQ(bs->Stall(100), EFI_DEVICE_ERROR);
  UINT8 value[16] = {};
  UINTN size = sizeof(value);
  EXPECT_EQ(rt->GetVariable(u"FanMode", &kFanGroup, nullptr, &size, value), EFI_DEVICE_ERROR);
  // A failed GetVariable leaves size at the 16 passed in, and its trace record shows that size.
  EXPECT_EQ(size, 16u);
  const UINT8 mode = 3;
  EXPECT_EQ(rt->SetVariable(u"FanMode", &kFanGroup, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &mode), EFI_WRITE_PROTECTED);
  void *found = &size;
  EXPECT_EQ(bs->LocateProtocol(&kFanGroup, nullptr, &found), EFI_OUT_OF_RESOURCES);
  // A failed LocateProtocol leaves the out-pointer as it was, and its record prints the GUID in
  // registry form.
  EXPECT_EQ(found, &size);
  EXPECT_EQ(bs->Stall(5), EFI_SUCCESS);
  size = 0;
  // With size 0 and no buffer, GetVariable answers EFI_BUFFER_TOO_SMALL and reports the 1 byte it
  // needs.
  EXPECT_EQ(rt->GetVariable(u"FanMode", &kFanGroup, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 1u);

  EXPECT_EQ(TraceTexts(), (std::vector<std::string>{
                              "Stall 100",
                              "GetVariable FanMode 16 -> EFI_DEVICE_ERROR",
                              "SetVariable FanMode 0x2 1 -> EFI_WRITE_PROTECTED",
                              "LocateProtocol 5B1F0C2E-3A44-4C1D-9A10-227E610BC493 -> EFI_OUT_OF_RESOURCES",
                              "Stall 5",
                              "GetVariable FanMode 0 -> EFI_BUFFER_TOO_SMALL",
                          }));
  EXPECT_EQ(emu.microseconds(), 5u);
  // The failed SetVariable left the stored value at 2.
  EXPECT_EQ(store.find(u"FanMode", kFanGroup)->data, std::vector<uint8_t>{2});
}

}  // namespace
