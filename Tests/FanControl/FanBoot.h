// Fixture for running FanControlDxe as the firmware does: a machine whose stored
// variables the test sets up byte by byte, and a boot through the dispatcher.
#pragma once

#include <Guid/ZorvFanVariables.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Board/Wiring.h"
#include "Sim/Dispatcher.h"
#include "Sim/Scenario.h"
#include "TraceMatchers.h"

namespace testing_support {

inline constexpr uint32_t kNvBsRt = 0x7;

// Byte offsets inside one header's 24-byte settings record.
namespace field {
inline constexpr size_t ControlMode = 0x00, TempSource = 0x01, StepUp = 0x05, StepDown = 0x06, Profile = 0x08,
                        T3Temp3 = 0x09, T3Duty3 = 0x0A, T3Temp2 = 0x0B, T3Duty2 = 0x0C, T3Temp1 = 0x0D,
                        T3Duty1 = 0x0E, T3Min = 0x0F, T2Temp3 = 0x10, T2Duty3 = 0x11, T2Temp2 = 0x12,
                        T2Duty2 = 0x13, T2Temp1 = 0x14, T2Duty1 = 0x15, T2Min = 0x16, T2Flag = 0x17;
}

// 13 header records of 24 bytes.
struct SetupData {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(312, 0);
  uint8_t &at(size_t header, size_t offset) { return bytes.at(header * 24 + offset); }
  uint8_t at(size_t header, size_t offset) const { return bytes.at(header * 24 + offset); }
};

// A record whose every curve point is already inside the limits, so that a test
// sees only the correction it provokes.
inline void PlainRecord(SetupData &data, size_t header, uint8_t controlMode = 1) {
  const uint8_t values[24] = {controlMode, 0, 0, 0, 0, 2, 2, 0, 1, 70, 100, 55, 60, 40, 30, 25,
                              70,          100, 55, 80, 40, 65, 61, 0};
  for (size_t i = 0; i < 24; ++i) {
    data.at(header, i) = values[i];
  }
}

class FanBootTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(machine_.board.violationCount(), 0u); }

  // The fan variables, under their vendor GUID.
  void store(const char16_t *name, std::vector<uint8_t> data, uint32_t attributes = kNvBsRt) {
    machine_.variables.put(name, gZorvFanVariableGuid, attributes, std::move(data));
  }
  const uefi::Variable *stored(const char16_t *name) const {
    return machine_.variables.find(name, gZorvFanVariableGuid);
  }

  // Service records of the trace since it was last cleared.
  std::vector<std::string> serviceRecords() const { return ServiceRecords(machine_.board.trace); }

  // Type-3 fans on all seven headers (detect inputs high) and the same types in
  // the stored features, so that detection changes nothing.
  void fitType3FansAsStored() {
    for (unsigned header = 0; header < board::kOnboardFanHeaders; ++header) {
      board::FitFan(machine_.board, header, 3);
    }
    store(u"ZorvFanSetupFeatures", {3, 0, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0});
  }

  // Starts a new boot (new system table, nothing loaded yet) whose platform has the
  // given protocols.
  sim::Boot &newBoot(const sim::PlatformProtocols &protocols = {}) {
    boot_.reset();
    boot_ = std::make_unique<sim::Boot>(machine_, protocols);
    return *boot_;
  }
  // Starts a new boot and runs the driver's entry point in it.
  EFI_STATUS boot() { return newBoot().startDriver("FanControlDxe"); }

  sim::Machine machine_;
  std::unique_ptr<sim::Boot> boot_;
};

}  // namespace testing_support
