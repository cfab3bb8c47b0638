// Variables through the runtime service table, the store across reboots, and the
// text helpers that name GUIDs, statuses and variables.
#include <Board/Board.h>
#include <Guid/EventGroup.h>
#include <Uefi/UefiEmulation.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using uefi::Emulation;
using uefi::Service;
using Bytes = std::vector<uint8_t>;

// kVendor and kOtherVendor differ only in their last byte, so the "same name, other vendor"
// GetVariable case passes only if a lookup compares the whole GUID and not just the name.
constexpr EFI_GUID kVendor = {0x3E8C1A57, 0x64D2, 0x4B9F, {0x8A, 0x31, 0xC0, 0x5F, 0x72, 0x1D, 0x94, 0xE6}};
constexpr EFI_GUID kOtherVendor = {0x3E8C1A57, 0x64D2, 0x4B9F, {0x8A, 0x31, 0xC0, 0x5F, 0x72, 0x1D, 0x94, 0xE7}};

constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE;
constexpr UINT32 BS = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 RT = EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 APPEND = EFI_VARIABLE_APPEND_WRITE;

// emu is an optional so a test can destroy the emulation and build a new one over the same store,
// as the reboot test does. store is declared first, so it is built before emu and outlives it. rt
// points into the current emulation's system table and must be read again after each rebuild.
class VariableTest : public ::testing::Test {
 protected:
  uefi::VariableStore store;
  std::optional<Emulation> emu{std::in_place, store};
  EFI_RUNTIME_SERVICES *rt = emu->systemTable()->RuntimeServices;
};

// One SetVariable call, given as the FanCurve/kVendor entry before the call, the call's arguments,
// the status and the entry after; std::nullopt means the entry is absent.
struct SetCase {
  const char *what;
  std::optional<uefi::Variable> before;  // FanCurve before the call
  const CHAR16 *name;
  const EFI_GUID *guid;
  UINT32 attributes;
  Bytes data;
  // The call still passes data.size() as the size, so the "NULL data with a size" case sends size
  // 4 with no buffer.
  bool nullData;  // pass NULL with data.size() as the size
  EFI_STATUS expected;
  std::optional<uefi::Variable> after;  // FanCurve after the call
};

TEST_F(VariableTest, SetVariableFollowsTheUefiRules) {
  const uefi::Variable nvCurve{NV | BS, {1, 2}};
  const SetCase cases[] = {
      {"creates", std::nullopt, u"FanCurve", &kVendor, NV | BS, {1, 2}, false, EFI_SUCCESS, nvCurve},
      {"rewrites with the same attributes", nvCurve, u"FanCurve", &kVendor, NV | BS, {9}, false, EFI_SUCCESS,
       uefi::Variable{NV | BS, {9}}},
      {"size 0 deletes", nvCurve, u"FanCurve", &kVendor, NV | BS, {}, false, EFI_SUCCESS, std::nullopt},
      {"no attributes delete", nvCurve, u"FanCurve", &kVendor, 0, {1, 2}, false, EFI_SUCCESS, std::nullopt},
      {"no access attributes delete", nvCurve, u"FanCurve", &kVendor, NV, {3}, false, EFI_SUCCESS, std::nullopt},
      {"deleting a missing variable by attributes", std::nullopt, u"FanCurve", &kVendor, 0, {}, false,
       EFI_NOT_FOUND, std::nullopt},
      {"deleting a missing variable by size", std::nullopt, u"FanCurve", &kVendor, NV | BS, {}, false,
       EFI_NOT_FOUND, std::nullopt},
      {"other attributes rejected", nvCurve, u"FanCurve", &kVendor, BS, {7}, false, EFI_INVALID_PARAMETER, nvCurve},
      {"other attributes rejected with runtime access", nvCurve, u"FanCurve", &kVendor, NV | BS | RT, {7}, false,
       EFI_INVALID_PARAMETER, nvCurve},
      {"runtime access without boot-service access", std::nullopt, u"FanCurve", &kVendor, NV | RT, {1}, false,
       EFI_INVALID_PARAMETER, std::nullopt},
      {"append adds at the end", nvCurve, u"FanCurve", &kVendor, NV | BS | APPEND, {3, 4}, false, EFI_SUCCESS,
       uefi::Variable{NV | BS, {1, 2, 3, 4}}},
      {"append of nothing changes nothing", nvCurve, u"FanCurve", &kVendor, NV | BS | APPEND, {}, false,
       EFI_SUCCESS, nvCurve},
      {"append creates a missing variable", std::nullopt, u"FanCurve", &kVendor, BS | APPEND, {5}, false,
       EFI_SUCCESS, uefi::Variable{BS, {5}}},
      {"time-based authenticated write is not emulated", std::nullopt, u"FanCurve", &kVendor,
       NV | BS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, {1}, false, EFI_UNSUPPORTED, std::nullopt},
      {"undefined attribute bit", std::nullopt, u"FanCurve", &kVendor, NV | BS | 0x100, {1}, false,
       EFI_INVALID_PARAMETER, std::nullopt},
      {"NULL data with a size", nvCurve, u"FanCurve", &kVendor, NV | BS, {0, 0, 0, 0}, true, EFI_INVALID_PARAMETER,
       nvCurve},
      {"empty name", std::nullopt, u"", &kVendor, NV | BS, {1}, false, EFI_INVALID_PARAMETER, std::nullopt},
      {"NULL name", nvCurve, nullptr, &kVendor, NV | BS, {1}, false, EFI_INVALID_PARAMETER, nvCurve},
      {"NULL vendor GUID", nvCurve, u"FanCurve", nullptr, NV | BS, {1}, false, EFI_INVALID_PARAMETER, nvCurve},
  };
  // Each case starts with no FanCurve and no empty-named entry, so what one case leaves in the
  // store cannot affect the next case's before state or its final count.
  for (const SetCase &c : cases) {
    SCOPED_TRACE(c.what);
    store.erase(u"FanCurve", kVendor);
    store.erase(u"", kVendor);
    if (c.before) {
      store.put(u"FanCurve", kVendor, c.before->attributes, c.before->data);
    }
    const EFI_STATUS status =
        rt->SetVariable(c.name, c.guid, c.attributes, c.data.size(), c.nullData ? nullptr : c.data.data());
    EXPECT_EQ(status, c.expected);
    const uefi::Variable *after = store.find(u"FanCurve", kVendor);
    // An ASSERT here ends the whole test, not just this case, which keeps c.after from being
    // dereferenced when it is empty.
    ASSERT_EQ(after != nullptr, c.after.has_value());
    if (after != nullptr) {
      EXPECT_EQ(after->attributes, c.after->attributes);
      EXPECT_EQ(after->data, c.after->data);
    }
    // The store must hold FanCurve alone or nothing, so a call that reports success must not have
    // stored an entry under another name, such as the empty or NULL name.
    EXPECT_EQ(store.list().size(), after != nullptr ? 1u : 0u);
  }
}

// withSize, withData and withAttributes choose between passing the local's address and passing
// NULL. sizeAfter, attributesAfter and bufferAfter are the values the locals must hold afterwards,
// which shows which outputs GetVariable wrote.
struct GetCase {
  const char *what;
  const CHAR16 *name;
  const EFI_GUID *guid;
  bool withSize;
  UINTN size;
  bool withData;
  bool withAttributes;
  EFI_STATUS expected;
  UINTN sizeAfter;
  UINT32 attributesAfter;
  Bytes bufferAfter;  // 6-byte buffer, 0xEE before the call
};

TEST_F(VariableTest, GetVariableFollowsTheUefiRules) {
  store.put(u"FanCurve", kVendor, NV | BS | RT, {1, 2, 3, 4});
  // kUntouched and the 0xEE bytes are preset in the locals before each call; finding them
  // afterwards proves GetVariable did not write that output.
  constexpr UINT32 kUntouched = 0xDEAD;
  const Bytes kFresh(6, 0xEE);
  // The stored value is 4 bytes. With size 3 the call returns EFI_BUFFER_TOO_SMALL, sets size to 4
  // and writes the attributes, but leaves the buffer alone. With size 4 and a NULL buffer the call
  // returns EFI_INVALID_PARAMETER, because the size would have fit.
  const GetCase cases[] = {
      {"exact size", u"FanCurve", &kVendor, true, 4, true, true, EFI_SUCCESS, 4, NV | BS | RT, {1, 2, 3, 4, 0xEE, 0xEE}},
      {"larger buffer", u"FanCurve", &kVendor, true, 6, true, true, EFI_SUCCESS, 4, NV | BS | RT,
       {1, 2, 3, 4, 0xEE, 0xEE}},
      {"attributes are optional", u"FanCurve", &kVendor, true, 4, true, false, EFI_SUCCESS, 4, kUntouched,
       {1, 2, 3, 4, 0xEE, 0xEE}},
      {"too small gives the size and attributes", u"FanCurve", &kVendor, true, 3, true, true, EFI_BUFFER_TOO_SMALL,
       4, NV | BS | RT, kFresh},
      {"size query with no buffer", u"FanCurve", &kVendor, true, 0, false, false, EFI_BUFFER_TOO_SMALL, 4, kUntouched,
       kFresh},
      {"no buffer for a size that fits", u"FanCurve", &kVendor, true, 4, false, true, EFI_INVALID_PARAMETER, 4,
       kUntouched, kFresh},
      {"missing name", u"FanMode", &kVendor, true, 6, true, true, EFI_NOT_FOUND, 6, kUntouched, kFresh},
      {"same name, other vendor", u"FanCurve", &kOtherVendor, true, 6, true, true, EFI_NOT_FOUND, 6, kUntouched,
       kFresh},
      {"NULL name", nullptr, &kVendor, true, 6, true, true, EFI_INVALID_PARAMETER, 6, kUntouched, kFresh},
      {"NULL vendor GUID", u"FanCurve", nullptr, true, 6, true, true, EFI_INVALID_PARAMETER, 6, kUntouched, kFresh},
      {"NULL size", u"FanCurve", &kVendor, false, 0, true, true, EFI_INVALID_PARAMETER, 0, kUntouched, kFresh},
  };
  for (const GetCase &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes buffer = kFresh;
    // size is in/out: it starts as the case's buffer size and GetVariable may overwrite it. In the
    // NULL-size case it is not passed, so it keeps c.size.
    UINTN size = c.size;
    UINT32 attributes = kUntouched;
    const EFI_STATUS status = rt->GetVariable(c.name, c.guid, c.withAttributes ? &attributes : nullptr,
                                              c.withSize ? &size : nullptr, c.withData ? buffer.data() : nullptr);
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(size, c.sizeAfter);
    EXPECT_EQ(attributes, c.attributesAfter);
    EXPECT_EQ(buffer, c.bufferAfter);
  }
}

// FanMode carries NON_VOLATILE and must survive the reboot. FanDuty has only BS|RT, so the reboot
// drops it.
TEST_F(VariableTest, NonVolatileVariablesSurviveAReboot) {
  const UINT8 mode = 2;
  const UINT8 duty = 40;
  ASSERT_EQ(rt->SetVariable(u"FanMode", &kVendor, NV | BS, 1, &mode), EFI_SUCCESS);
  ASSERT_EQ(rt->SetVariable(u"FanDuty", &kVendor, BS | RT, 1, &duty), EFI_SUCCESS);

  // The emulation is destroyed before store.reboot() and rebuilt on the same store afterwards. rt
  // is then fetched again, because the old pointer belonged to the destroyed emulation.
  emu.reset();
  store.reboot();
  emu.emplace(store);
  rt = emu->systemTable()->RuntimeServices;

  UINT8 value = 0;
  UINTN size = 1;
  UINT32 attributes = 0;
  ASSERT_EQ(rt->GetVariable(u"FanMode", &kVendor, &attributes, &size, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(attributes, NV | BS);
  // Reset the in/out size so the second lookup does not depend on what the first call wrote.
  size = 1;
  EXPECT_EQ(rt->GetVariable(u"FanDuty", &kVendor, nullptr, &size, &value), EFI_NOT_FOUND);
  EXPECT_EQ(store.list().size(), 1u);
}

// Each failService arms a single failure: the first GetVariable fails and the second succeeds.
// Failed calls still count in callCount.
TEST_F(VariableTest, InjectedFailureLeavesTheStoreAlone) {
  store.put(u"FanMode", kVendor, NV | BS, {1});
  emu->failService(Service::SetVariable, EFI_DEVICE_ERROR);
  emu->failService(Service::GetVariable, EFI_DEVICE_ERROR);
  const UINT8 mode = 3;
  EXPECT_EQ(rt->SetVariable(u"FanMode", &kVendor, NV | BS, 1, &mode), EFI_DEVICE_ERROR);
  // The injected SetVariable failure must leave the stored byte 1 in place rather than write 3.
  EXPECT_EQ(store.find(u"FanMode", kVendor)->data, Bytes{1});

  UINT8 value = 0xEE;
  UINTN size = 1;
  EXPECT_EQ(rt->GetVariable(u"FanMode", &kVendor, nullptr, &size, &value), EFI_DEVICE_ERROR);
  EXPECT_EQ(value, 0xEE);
  EXPECT_EQ(rt->GetVariable(u"FanMode", &kVendor, nullptr, &size, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 1);
  // 2 = the injected failure plus the real call; SetVariable was called once, and that call
  // failed.
  EXPECT_EQ(emu->callCount(Service::GetVariable), 2u);
  EXPECT_EQ(emu->callCount(Service::SetVariable), 1u);
}

// Before any virtual address offset is set, ConvertPointer returns the address unchanged. Passing
// NULL instead of the address of a pointer is rejected.
TEST_F(VariableTest, ConvertPointerKeepsBootTimeAddresses) {
  int object = 0;
  void *pointer = &object;
  EXPECT_EQ(rt->ConvertPointer(0, &pointer), EFI_SUCCESS);
  EXPECT_EQ(pointer, &object);
  EXPECT_EQ(rt->ConvertPointer(0, nullptr), EFI_INVALID_PARAMETER);
}

// The switch to virtual addressing as a driver makes it: each pointer-sized word
// handed over in turn, some of them zero.
TEST_F(VariableTest, ConvertPointerAppliesTheVirtualMapAndRecordsEveryCall) {
  // With the offset 0xFFFF800000000000, 0x1000 becomes 0xFFFF800000001000 and 0xFFFE0000 becomes
  // 0xFFFF8000FFFE0000. A null word stays null only when type 1 is passed.
  void *words[3] = {reinterpret_cast<void *>(0x1000), nullptr, reinterpret_cast<void *>(0xFFFE0000)};
  emu->setVirtualAddressOffset(0xFFFF800000000000);
  EXPECT_EQ(rt->ConvertPointer(0, &words[0]), EFI_SUCCESS);
  EXPECT_EQ(rt->ConvertPointer(0, &words[1]), EFI_INVALID_PARAMETER);  // null without EFI_OPTIONAL_PTR
  EXPECT_EQ(rt->ConvertPointer(1, &words[1]), EFI_SUCCESS);            // with it: stays null
  emu->failService(Service::ConvertPointer, EFI_DEVICE_ERROR);
  EXPECT_EQ(rt->ConvertPointer(0, &words[2]), EFI_DEVICE_ERROR);  // injected: nothing done
  EXPECT_EQ(words[2], reinterpret_cast<void *>(0xFFFE0000));
  EXPECT_EQ(rt->ConvertPointer(0, &words[2]), EFI_SUCCESS);

  EXPECT_EQ(words[0], reinterpret_cast<void *>(0xFFFF800000001000));
  EXPECT_EQ(words[1], nullptr);
  EXPECT_EQ(words[2], reinterpret_cast<void *>(0xFFFF8000FFFE0000));
  // Each record holds the type, the address of the word, the value before conversion and the
  // status. The injected failure gets no record.
  const std::vector<Emulation::ConvertPointerCall> expected = {
      {0, &words[0], reinterpret_cast<void *>(0x1000), EFI_SUCCESS},
      {0, &words[1], nullptr, EFI_INVALID_PARAMETER},
      {1, &words[1], nullptr, EFI_SUCCESS},
      {0, &words[2], reinterpret_cast<void *>(0xFFFE0000), EFI_SUCCESS},
  };
  EXPECT_EQ(emu->convertPointerCalls(), expected);
  // 5 = the four recorded calls plus the injected failure, which callCount includes.
  EXPECT_EQ(emu->callCount(Service::ConvertPointer), 5u);
}

// The trace text for GetVariable gives the name and the size passed in, so the size query shows 0
// even though the call answers 312. SetVariable adds the attributes in hex before the size, so
// NV|BS|RT (1|2|4) prints as 0x7.
TEST(VariableTrace, VariableCallsAreTracedWithSizeAttributesAndResult) {
  board::Trace trace;
  trace.setEnabled(true);
  uefi::VariableStore store;
  store.put(u"ZorvBrezSetupData", kVendor, NV | BS, Bytes(312, 0));
  Emulation emu(store, &trace);
  EFI_RUNTIME_SERVICES *rt = emu.systemTable()->RuntimeServices;

  Bytes buffer(312);
  UINTN size = 312;
  rt->GetVariable(u"ZorvBrezSetupData", &kVendor, nullptr, &size, buffer.data());
  size = 0;
  rt->GetVariable(u"ZorvBrezSetupData", &kVendor, nullptr, &size, nullptr);
  const UINT8 mode = 1;
  rt->SetVariable(u"FanMode", &kVendor, NV | BS | RT, 1, &mode);
  rt->SetVariable(u"FanMode", &kVendor, 0x4E, 1, &mode);

  std::vector<std::string> texts;
  for (const auto &record : trace.records()) {
    EXPECT_EQ(record.type, board::TraceRecord::Type::Service);
    texts.push_back(record.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "GetVariable ZorvBrezSetupData 312 -> EFI_SUCCESS",
                       "GetVariable ZorvBrezSetupData 0 -> EFI_BUFFER_TOO_SMALL",
                       "SetVariable FanMode 0x7 1 -> EFI_SUCCESS",
                       "SetVariable FanMode 0x4E 1 -> EFI_UNSUPPORTED",
                   }));
}

// low and high differ only in their last byte (0x01 against 0xB0), so low's GUID text sorts first.
// Within low the names give Beta before Zeta, and Alpha comes last despite its name. erase returns
// true only when it removed an entry.
TEST(VariableStoreList, SortedByGuidTextThenName) {
  constexpr EFI_GUID low = {0x0000000A, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  constexpr EFI_GUID high = {0x0000000A, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0xB0}};
  uefi::VariableStore store;
  store.put(u"Alpha", high, BS, {1});
  store.put(u"Zeta", low, BS, {2});
  store.put(u"Beta", low, BS, {3});
  const auto list = store.list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, u"Beta");
  EXPECT_EQ(list[1].name, u"Zeta");
  EXPECT_EQ(list[2].name, u"Alpha");
  EXPECT_TRUE(store.erase(u"Zeta", low));
  EXPECT_FALSE(store.erase(u"Zeta", low));
}

// GuidToString writes uppercase, while GuidFromString also accepts lowercase. The rejected inputs
// are: empty, one digit short, one digit too many, '_' in place of '-', a non-hex 'G', and a
// leading '+'.
TEST(UefiText, GuidsInRegistryFormat) {
  EXPECT_EQ(uefi::GuidToString(gEfiEndOfDxeEventGroupGuid), "02CE967A-DD7E-4FFC-9EE7-810CF0470880");
  const auto parsed = uefi::GuidFromString("7ce88fb3-4bd7-4679-87A8-a8d8dee50d2b");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(EfiGuidEqual(*parsed, gEfiEventReadyToBootGuid));
  for (const char *bad : {"", "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2", "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B0",
                          "7CE88FB3_4BD7-4679-87A8-A8D8DEE50D2B", "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2G",
                          "+CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B"}) {
    EXPECT_FALSE(uefi::GuidFromString(bad).has_value()) << bad;
  }
}

TEST(UefiText, StatusNames) {
  EXPECT_EQ(uefi::StatusName(EFI_SUCCESS), "EFI_SUCCESS");
  EXPECT_EQ(uefi::StatusName(EFI_BUFFER_TOO_SMALL), "EFI_BUFFER_TOO_SMALL");
  EXPECT_EQ(uefi::StatusName(EFI_COMPROMISED_DATA), "EFI_COMPROMISED_DATA");
  EXPECT_EQ(uefi::StatusName(EFI_WARN_STALE_DATA), "EFI_WARN_STALE_DATA");
  // A status with no name prints as 16 hex digits: EFIERR sets the top bit, and 29 = 0x1D.
  EXPECT_EQ(uefi::StatusName(EFIERR(29)), "0x800000000000001D");
}

TEST(UefiText, Ucs2AndUtf8) {
  // The literals are split because a \x escape takes every hex digit that follows it, and "f" and
  // "C" are hex digits. Code points above U+FFFF and cut-off UTF-8 sequences both become U+FFFD.
  EXPECT_EQ(uefi::ToUtf8(u"L\u00fcfter \u00b0C"), "L\xC3\xBC" "fter \xC2\xB0" "C");
  EXPECT_EQ(uefi::ToUcs2("L\xC3\xBC" "fter \xE2\x82\xAC"), u"L\u00fcfter \u20ac");
  EXPECT_EQ(uefi::ToUcs2("\xF0\x9F\x8C\x80!"), u"\uFFFD!") << "beyond UCS-2";
  EXPECT_EQ(uefi::ToUcs2("\xC3"), u"\uFFFD") << "cut sequence";
}

}  // namespace
