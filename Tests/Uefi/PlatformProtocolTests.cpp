// The producers of the protocols that other firmware components of the board
// publish: the EC access protocol over the EC's register file, sensor readings, the
// board component's event log and settings copy, and the S3 save-state protocol.
// Each is driven through its protocol members as a driver calls them.
#include <Guid/ZorvFanVariables.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Board/Board.h"
#include "TraceMatchers.h"
#include "Uefi/PlatformProtocols.h"
#include "Uefi/UefiEmulation.h"

namespace {

using testing_support::ServiceRecords;

// ---------------------------------------------------------------------------
// EC access

class EcAccess : public ::testing::Test {
 protected:
  // With tracing enabled, ServiceRecords can see the EcWrite and EcRead records.
  void SetUp() override { trace_.setEnabled(true); }
  EFI_STATUS write(uint8_t device, uint8_t reg, uint8_t value) { return ec_->Write(device, reg, value); }
  EFI_STATUS read(uint8_t device, uint8_t reg, uint8_t &value) { return ec_->Read(device, reg, &value); }

  // trace_ and registers_ must be declared before producer_, which is built from them, and ec_
  // must come after producer_.
  board::Trace trace_;
  board::EcRegisters registers_;
  uefi::EcAccessProducer producer_{registers_, &trace_};
  EC_ACCESS_PROTOCOL *ec_ = producer_.interface();
};

// Writing 0 to 0xFF selects page 0, and writing to 0x43 selects a fan; 0x44 and 0x5B then go to
// the selected fan's own copy. Traced: fan 2 gets 0x44 = 0x0D and 0x5B = 0x33, fan 3 gets 0x44 =
// 0x0E, and reselecting fan 2 reads 0x0D back.
TEST_F(EcAccess, EveryFanKeepsItsOwnRegistersBehindTheFanSelect) {
  EXPECT_EQ(write(4, 0xFF, 0x00), EFI_SUCCESS);
  EXPECT_EQ(write(4, 0x43, 2), EFI_SUCCESS);
  EXPECT_EQ(write(4, 0x44, 0x0D), EFI_SUCCESS);
  EXPECT_EQ(write(4, 0x5B, 0x33), EFI_SUCCESS);
  EXPECT_EQ(write(4, 0x43, 3), EFI_SUCCESS);
  EXPECT_EQ(write(4, 0x44, 0x0E), EFI_SUCCESS);
  EXPECT_EQ(write(4, 0xD6, 0x49), EFI_SUCCESS);  // a page-0 register of no fan
  uint8_t value = 0;
  EXPECT_EQ(read(4, 0x44, value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x0E);
  EXPECT_EQ(write(4, 0x43, 2), EFI_SUCCESS);
  EXPECT_EQ(read(4, 0x44, value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x0D);

  EXPECT_EQ(registers_.fanReg(2, 0x44), 0x0D);
  EXPECT_EQ(registers_.fanReg(2, 0x5B), 0x33);
  EXPECT_EQ(registers_.fanReg(3, 0x44), 0x0E);
  // A fan register that was never written reads 0.
  EXPECT_EQ(registers_.fanReg(3, 0x5B), 0x00);
  EXPECT_EQ(registers_.pageReg(0, 0xD6), 0x49);
  // The selection stays where the last write to 0x43 left it, which is fan 2.
  EXPECT_EQ(registers_.selectedFan(), 2);
  EXPECT_TRUE(registers_.violations().empty());

  const auto &calls = producer_.calls();
  // Seven writes, then a read at index 7, a write, and a read: ten calls in all, reads included.
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_TRUE(calls[0].write);
  EXPECT_EQ(calls[0].device, 4);
  EXPECT_EQ(calls[0].reg, 0xFF);
  EXPECT_FALSE(calls[7].write);
  EXPECT_EQ(calls[7].reg, 0x44);
  EXPECT_EQ(calls[7].value, 0x0E);  // a read shows the value it returned
  EXPECT_EQ(calls[7].status, EFI_SUCCESS);
}

// After page 1 is selected, a write to 0x44 lands in page 1's register, and fan 1's 0x44 keeps the
// 0x21 written on page 0.
TEST_F(EcAccess, OtherPagesAreNotFanRegisters) {
  write(4, 0x43, 1);
  write(4, 0x44, 0x21);
  write(4, 0xFF, 0x01);
  write(4, 0x44, 0x55);

  EXPECT_EQ(registers_.page(), 1);
  EXPECT_EQ(registers_.pageReg(1, 0x44), 0x55);
  EXPECT_EQ(registers_.fanReg(1, 0x44), 0x21);
}

// failAccess(n, status) fails the access at zero-based index n, counting reads and writes
// together: index 1 is the write to 0x44 and index 3 is the first read of 0x5A. Each injected
// failure hits only that one access.
TEST_F(EcAccess, InjectedFailureFailsThatAccessOnceAndChangesNothing) {
  producer_.failAccess(1, EFI_TIMEOUT);
  producer_.failAccess(3, EFI_DEVICE_ERROR);
  // Preloaded directly in the register file, so it is not a protocol call and is not counted in
  // calls().
  registers_.setFanReg(0, 0x5A, 0xC3);

  EXPECT_EQ(write(4, 0x43, 0), EFI_SUCCESS);
  EXPECT_EQ(write(4, 0x44, 0x0B), EFI_TIMEOUT);
  EXPECT_EQ(write(4, 0x45, 0x0F), EFI_SUCCESS);
  uint8_t value = 0x99;
  EXPECT_EQ(read(4, 0x5A, value), EFI_DEVICE_ERROR);
  // A failed read leaves the caller's value unchanged.
  EXPECT_EQ(value, 0x99);
  EXPECT_EQ(read(4, 0x5A, value), EFI_SUCCESS);
  EXPECT_EQ(value, 0xC3);

  // The failed write did not change fan 0's 0x44.
  EXPECT_EQ(registers_.fanReg(0, 0x44), 0x00);
  EXPECT_EQ(registers_.fanReg(0, 0x45), 0x0F);
  const auto &calls = producer_.calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[1].status, EFI_TIMEOUT);
  EXPECT_EQ(calls[3].status, EFI_DEVICE_ERROR);
  // The trace keeps failed accesses in their place; the failed read's record shows 0x00, not the
  // caller's 0x99.
  EXPECT_EQ(ServiceRecords(trace_), (std::vector<std::string>{"EcWrite 4 0x43 0x00 -> EFI_SUCCESS",
                                                               "EcWrite 4 0x44 0x0B -> EFI_TIMEOUT",
                                                               "EcWrite 4 0x45 0x0F -> EFI_SUCCESS",
                                                               "EcRead 4 0x5A 0x00 -> EFI_DEVICE_ERROR",
                                                               "EcRead 4 0x5A 0xC3 -> EFI_SUCCESS"}));
}

// Only device 4 is accepted; the refused write to device 3 leaves the fan selection at 0.
TEST_F(EcAccess, OtherDevicesAndMissingFansAreErrorsTheEcRecords) {
  EXPECT_EQ(write(3, 0x43, 1), EFI_DEVICE_ERROR);
  EXPECT_EQ(registers_.selectedFan(), 0);

  write(4, 0x43, 16);  // there are 16 fans, 0..15
  EXPECT_EQ(write(4, 0x44, 0x0B), EFI_DEVICE_ERROR);
  uint8_t value = 0;
  EXPECT_EQ(read(4, 0x5B, value), EFI_DEVICE_ERROR);
  // A null out-pointer is an argument error rather than a device error.
  EXPECT_EQ(ec_->Read(4, 0x44, nullptr), EFI_INVALID_PARAMETER);

  // Three violations are recorded across these calls.
  EXPECT_EQ(registers_.violations().size(), 3u);
}

// The fixture's producer is installed into an emulation local to this test; LocateProtocol takes a
// non-const GUID pointer, hence the const_cast.
TEST_F(EcAccess, IsFoundByItsGuidThroughTheBootServices) {
  uefi::VariableStore store;
  uefi::Emulation emulation(store);
  ASSERT_EQ(emulation.installProtocol(gEcAccessProtocolGuid, producer_.interface()), EFI_SUCCESS);

  void *interface = nullptr;
  ASSERT_EQ(emulation.systemTable()->BootServices->LocateProtocol(
                const_cast<EFI_GUID *>(&gEcAccessProtocolGuid), nullptr, &interface),
            EFI_SUCCESS);
  auto *found = static_cast<EC_ACCESS_PROTOCOL *>(interface);
  // The interface found by GUID writes into the same registers_ as the fixture.
  EXPECT_EQ(found->Write(4, 0xD6, 0x08), EFI_SUCCESS);
  EXPECT_EQ(registers_.pageReg(0, 0xD6), 0x08);
}

// A second producer on the same registers throws while the first is alive; once the first's scope
// ends, a new one can be made, and it is usable with a null trace.
TEST(EcAccessProducer, OnlyOneIsActiveAtATime) {
  board::EcRegisters registers;
  {
    uefi::EcAccessProducer first(registers, nullptr);
    EXPECT_THROW(uefi::EcAccessProducer second(registers, nullptr), std::logic_error);
  }
  uefi::EcAccessProducer next(registers, nullptr);
  EXPECT_EQ(next.interface()->Write(4, 0x43, 5), EFI_SUCCESS);
  EXPECT_EQ(registers.selectedFan(), 5);
}

// ---------------------------------------------------------------------------
// Sensor readings

TEST(SensorReadings, EachSensorAnswersItsReadingAndAMissingOneBelowMinus273) {
  board::Trace trace;
  trace.setEnabled(true);
  uefi::SensorReadingProducer producer(&trace);
  SENSOR_READING_PROTOCOL *sensors = producer.interface();
  // setReading(id, value) stores a reading, and std::nullopt removes it again.
  producer.setReading(7379, 41);
  producer.setReading(7387, -273);
  producer.setReading(7391, 36);
  producer.setReading(7391, std::nullopt);  // taken away again

  EXPECT_EQ(sensors->ReadTemperature(7379), 41);
  EXPECT_EQ(sensors->ReadTemperature(7387), -273);
  // -273 is a real reading (sensor 7387), so an absent sensor answers a value below it; the trace
  // shows -274.
  EXPECT_LT(sensors->ReadTemperature(7391), -273);
  EXPECT_LT(sensors->ReadTemperature(1), -273);

  // Every queried id is logged in order, whether it was found or not.
  EXPECT_EQ(producer.queries(), (std::vector<uint16_t>{7379, 7387, 7391, 1}));
  EXPECT_EQ(ServiceRecords(trace),
            (std::vector<std::string>{"ReadTemperature 7379 -> 41", "ReadTemperature 7387 -> -273",
                                      "ReadTemperature 7391 -> -274", "ReadTemperature 1 -> -274"}));
}

// ---------------------------------------------------------------------------
// Board events

TEST(BoardEvents, ReportedEventsAreLoggedWithTheirArguments) {
  board::Trace trace;
  trace.setEnabled(true);
  // The empty settings vector means this component has no settings buffer.
  uefi::BoardEventProducer producer({}, &trace);
  SensorEventRecord record = {};
  record.Signature = 0x1C991800;
  record.EventCode = 7381;

  // The record is taken by pointer and copied, along with the two arguments.
  EXPECT_EQ(producer.interface()->ReportEvent(&record, 1, 1), EFI_SUCCESS);
  record.EventCode = 7425;
  EXPECT_EQ(producer.interface()->ReportEvent(&record, 2, 0), EFI_SUCCESS);
  // A null record is refused and is neither logged nor traced, which is why two events remain.
  EXPECT_EQ(producer.interface()->ReportEvent(nullptr, 1, 1), EFI_INVALID_PARAMETER);

  ASSERT_EQ(producer.events().size(), 2u);
  EXPECT_EQ(producer.events()[0].record.Signature, 0x1C991800u);
  EXPECT_EQ(producer.events()[0].record.EventCode, 7381);
  EXPECT_EQ(producer.events()[0].argument1, 1);
  EXPECT_EQ(producer.events()[0].argument2, 1);
  EXPECT_EQ(producer.events()[1].record.EventCode, 7425);  // a copy, not the caller's record
  EXPECT_EQ(producer.events()[1].argument1, 2);
  EXPECT_EQ(producer.events()[1].argument2, 0);
  // Each trace record carries only the event code.
  EXPECT_EQ(ServiceRecords(trace), (std::vector<std::string>{"ReportEvent 7381", "ReportEvent 7425"}));
}

// The producer keeps its own copy of the vector, and GetVariableBuffer points into that copy; a
// write through the pointer changes setupData() but not the caller's settings.
TEST(BoardEvents, SettingsBufferIsTheComponentsOwnCopyChangedInPlace) {
  std::vector<uint8_t> settings(312, 0);
  settings[0] = 1;  // the CPU fan's ControlMode
  uefi::BoardEventProducer producer(settings, nullptr);
  BOARD_EVENT_PROTOCOL *board = producer.interface();

  void *buffer = nullptr;
  UINTN size = 0;
  // Both the name and the vendor GUID must match for the buffer to be handed out.
  ASSERT_EQ(board->GetVariableBuffer(u"ZorvBrezSetupData", &gZorvFanVariableGuid, &buffer, &size), EFI_SUCCESS);
  ASSERT_EQ(size, 312u);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(static_cast<uint8_t *>(buffer)[0], 1);
  static_cast<uint8_t *>(buffer)[0] = 0;

  EXPECT_EQ(producer.setupData()[0], 0);
  EXPECT_EQ(settings[0], 1);  // the stored variable is another copy
}

TEST(BoardEvents, SettingsBufferOfAnythingElseIsNotFound) {
  constexpr EFI_GUID kOtherGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  uefi::BoardEventProducer producer(std::vector<uint8_t>(312, 0), nullptr);
  BOARD_EVENT_PROTOCOL *board = producer.interface();
  void *buffer = nullptr;
  UINTN size = 0;

  // A wrong name or a wrong GUID is not found, and a null name or null buffer pointer is refused;
  // in each case buffer and size stay as they were.
  EXPECT_EQ(board->GetVariableBuffer(u"ZorvFanSetupFeatures", &gZorvFanVariableGuid, &buffer, &size), EFI_NOT_FOUND);
  EXPECT_EQ(board->GetVariableBuffer(u"ZorvBrezSetupData", &kOtherGuid, &buffer, &size), EFI_NOT_FOUND);
  EXPECT_EQ(board->GetVariableBuffer(nullptr, &gZorvFanVariableGuid, &buffer, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(board->GetVariableBuffer(u"ZorvBrezSetupData", &gZorvFanVariableGuid, nullptr, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);

  // failGetVariableBuffer makes an otherwise matching request answer the given status.
  producer.failGetVariableBuffer(EFI_DEVICE_ERROR);
  EXPECT_EQ(board->GetVariableBuffer(u"ZorvBrezSetupData", &gZorvFanVariableGuid, &buffer, &size), EFI_DEVICE_ERROR);
}

TEST(BoardEvents, ComponentWithoutSettingsHasNoBuffer) {
  uefi::BoardEventProducer producer({}, nullptr);
  void *buffer = nullptr;
  UINTN size = 0;
  // Even with the right name and GUID, an empty settings copy is not found.
  EXPECT_EQ(producer.interface()->GetVariableBuffer(u"ZorvBrezSetupData", &gZorvFanVariableGuid, &buffer, &size),
            EFI_NOT_FOUND);
}

// Load copies the variable with the matching name and vendor GUID; the other vendor's variable of
// the same name is ignored, and later puts do not reach the copy taken at load.
TEST(BoardEvents, ComponentCopiesTheStoredSettingsWhenItLoads) {
  constexpr EFI_GUID kOtherGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  uefi::VariableStore variables;
  std::vector<uint8_t> stored(312, 0);
  stored[24] = 3;  // Chassis Fan 1's ControlMode
  // put takes the name, vendor GUID, attributes and data.
  variables.put(u"ZorvBrezSetupData", gZorvFanVariableGuid, 0x7, stored);
  variables.put(u"ZorvBrezSetupData", kOtherGuid, 0x7, std::vector<uint8_t>(312, 0xEE));  // another vendor's
  const std::unique_ptr<uefi::BoardEventProducer> producer = uefi::BoardEventProducer::Load(variables, nullptr);
  // Later writes to the store do not reach the component's copy.
  variables.put(u"ZorvBrezSetupData", gZorvFanVariableGuid, 0x7, std::vector<uint8_t>(312, 0x55));

  void *buffer = nullptr;
  UINTN size = 0;
  ASSERT_EQ(producer->interface()->GetVariableBuffer(u"ZorvBrezSetupData", &gZorvFanVariableGuid, &buffer, &size), EFI_SUCCESS);
  ASSERT_EQ(size, 312u);
  const auto *bytes = static_cast<const uint8_t *>(buffer);
  // The buffer equals what was stored at load time: neither the later 0x55 fill nor the other
  // vendor's 0xEE.
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), stored);
}

TEST(BoardEvents, ComponentLoadedWithoutStoredSettingsHasNoBuffer) {
  uefi::VariableStore variables;
  variables.put(u"ZorvFanSetupFeatures", gZorvFanVariableGuid, 0x7, std::vector<uint8_t>(14, 3));
  // Load still returns a producer when the store has no ZorvBrezSetupData, since it is
  // dereferenced below.
  const std::unique_ptr<uefi::BoardEventProducer> producer = uefi::BoardEventProducer::Load(variables, nullptr);
  void *buffer = nullptr;
  UINTN size = 0;
  EXPECT_EQ(producer->interface()->GetVariableBuffer(u"ZorvBrezSetupData", &gZorvFanVariableGuid, &buffer, &size),
            EFI_NOT_FOUND);
  EXPECT_EQ(buffer, nullptr);
}

// ---------------------------------------------------------------------------
// S3 save state

TEST(S3SaveState, IoWritesAreRecordedInOrderAndReplayedOnThePorts) {
  uefi::S3SaveStateProducer producer(nullptr);
  EFI_S3_SAVE_STATE_PROTOCOL *s3 = producer.interface();
  const uint8_t index = 0x4E;
  const uint8_t bank = 0x83;
  const uint8_t pair[4] = {0x21, 0x00, 0x2A, 0x00};  // two 16-bit writes: 0x0021, 0x002A

  // The arguments are opcode, width, port, count and the buffer holding count values of that
  // width.
  EXPECT_EQ(s3->Write(s3, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint8, UINT64{0x295}, UINTN{1}, &index),
            EFI_SUCCESS);
  EXPECT_EQ(s3->Write(s3, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint8, UINT64{0x296}, UINTN{1}, &bank),
            EFI_SUCCESS);
  // Count 2 at 16 bits becomes two script entries, at 0x80 and 0x82, since the port advances by
  // the width in bytes; the bytes are read little-endian, so {0x21, 0x00} becomes 0x0021.
  EXPECT_EQ(s3->Write(s3, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint16, UINT64{0x80}, UINTN{2}, pair),
            EFI_SUCCESS);

  using Entry = uefi::S3SaveStateProducer::Entry;
  EXPECT_EQ(producer.script(),
            (std::vector<Entry>{{0x295, 8, 0x4E}, {0x296, 8, 0x83}, {0x80, 16, 0x0021}, {0x82, 16, 0x002A}}));

  board::Board b;
  // Replay writes the entries to the board's I/O ports in recorded order, so the hardware monitor
  // ends with the bank select from the second write.
  producer.replay(b.io);
  EXPECT_EQ(b.hwm.bankSelect(), 0x83);
}

TEST(S3SaveState, WritesItCannotRecordAreRefused) {
  uefi::S3SaveStateProducer producer(nullptr);
  EFI_S3_SAVE_STATE_PROTOCOL *s3 = producer.interface();
  EFI_S3_SAVE_STATE_PROTOCOL other = *s3;
  const uint8_t bytes[4] = {1, 2, 3, 4};

  // In turn, each refused: a This pointer that is not the producer's, a memory-write opcode, a
  // 64-bit width, a count of 0, a null buffer, two 16-bit writes from 0xFFFE whose second lands at
  // 0x10000, and a port past 0xFFFF.
  EXPECT_EQ(s3->Write(&other, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint8, UINT64{0x80}, UINTN{1}, bytes),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(s3->Write(s3, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, EfiBootScriptWidthUint8, UINT64{0x80}, UINTN{1}, bytes),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(s3->Write(s3, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint64, UINT64{0x80}, UINTN{1}, bytes),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(s3->Write(s3, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint8, UINT64{0x80}, UINTN{0}, bytes),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(s3->Write(s3, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint8, UINT64{0x80}, UINTN{1}, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(s3->Write(s3, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint16, UINT64{0xFFFE}, UINTN{2}, bytes),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(s3->Write(s3, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint8, UINT64{0x10000}, UINTN{1}, bytes),
            EFI_INVALID_PARAMETER);
  // A refused call records nothing at all, not even the entries of a multi-write call that would
  // have fit.
  EXPECT_TRUE(producer.script().empty());

  // Label and Compare have no behaviour and answer EFI_UNSUPPORTED.
  EXPECT_EQ(s3->Label(s3, TRUE, TRUE, nullptr, "label"), EFI_UNSUPPORTED);
  UINTN relative = 0;
  EXPECT_EQ(s3->Compare(s3, nullptr, nullptr, &relative), EFI_UNSUPPORTED);
}

}  // namespace
