// The EC update driver's host image in a boot, as the firmware loads it: a fresh
// copy with its module state at load values, entered with the boot's system table.
// The boot mode comes from the HOB list the boot publishes; the EC is the board's.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BoardViolations.h"
#include "Sim/Dispatcher.h"
#include "TraceMatchers.h"

using namespace testing_support;

namespace {

using Texts = std::vector<std::string>;

std::vector<uint8_t> Terminated(const std::string &text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0x00);
  return bytes;
}

// The whole exchange of a boot whose EC runs the expected firmware: boot
// notification 0xA2, identifier 0xA1, second identifier 0xB5, register 0xFF
// written with 0x00, register 0xDF read.
const Texts kCheckedExpectedFirmware = {"0xA2", "0xA1", "0xB5", "0x81 0xFF 0x00", "0x80 0xDF"};

class EcUpdateBoot : public ::testing::Test {
 protected:
  void SetUp() override {
    ec().commands.setReply(0xA1, Terminated("KVFW-PLT-0507"));
    ec().setPageReg(0, 0xDF, 0x02);
  }
  void TearDown() override { EXPECT_EQ(ViolationTexts(machine_.board), std::vector<std::string>{}); }

  // Starts a boot (with a HOB list for the boot mode when one is given) and enters
  // a fresh copy of the driver's image in it.
  EFI_STATUS start(std::optional<EFI_BOOT_MODE> bootMode) {
    boot_ = std::make_unique<sim::Boot>(machine_, sim::PlatformProtocols{false, false, false, false}, bootMode);
    image_ = sim::HostImage::Load(sim::HostImagePath("EcUpdateDxe"), "EcUpdateEntryPoint");
    machine_.board.trace.setEnabled(true);
    return image_->entry()(boot_->uefi().createImageHandle(), boot_->uefi().systemTable());
  }
  uefi::Emulation &uefi() { return boot_->uefi(); }
  board::Ec &ec() { return machine_.board.ec; }
  Texts received() { return ec().commands.receivedText(); }

  sim::Machine machine_;
  std::unique_ptr<sim::Boot> boot_;
  std::unique_ptr<sim::HostImage> image_;
};

struct GateCase {
  const char *name;
  std::optional<EFI_BOOT_MODE> bootMode;  // none: no HOB list
  bool walks;
};
void PrintTo(const GateCase &c, std::ostream *out) { *out << c.name; }

class EcUpdateGate : public EcUpdateBoot, public ::testing::WithParamInterface<GateCase> {};

TEST_P(EcUpdateGate, FlashUpdateAndRecoveryBootsLeaveTheEcAlone) {
  const GateCase &c = GetParam();

  EXPECT_EQ(start(c.bootMode), EFI_SUCCESS);

  // The boot publishes a HOB list exactly when it has a boot mode to hand over.
  EXPECT_EQ(uefi().systemTable()->NumberOfTableEntries, c.bootMode.has_value() ? 1u : 0u);

  EXPECT_EQ(uefi().consoleText(), "");
  EXPECT_TRUE(machine_.board.postCodes.codes().empty());
  if (c.walks) {
    // The EC's device (112 bytes of boot-services pool, kept) and its check; the EC
    // runs the expected firmware, so the update looks for no image.
    EXPECT_EQ(uefi().pool().allocations, 1u);
    EXPECT_EQ(uefi().pool().bytesInUse, 112u);
    EXPECT_EQ(received(), kCheckedExpectedFirmware);
    EXPECT_EQ(uefi().callCount(uefi::Service::LocateHandleBuffer), 0u);
  } else {
    EXPECT_TRUE(PortAccesses(machine_.board.trace).empty());
    EXPECT_EQ(uefi().callCount(uefi::Service::AllocatePool), 0u);
    EXPECT_EQ(uefi().pool().allocations, 0u);
    EXPECT_TRUE(received().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(BootModes, EcUpdateGate,
                         ::testing::Values(GateCase{"FlashUpdate", 0x12, false}, GateCase{"Recovery", 0x20, false},
                                           GateCase{"FullConfiguration", 0x00, true},
                                           GateCase{"S3Resume", 0x11, true}, GateCase{"NoHobList", std::nullopt, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// An update is due but the board has no firmware volume with the image: the update
// returns the look-up's error, which nobody reads, and the boot goes on untouched.
TEST_F(EcUpdateBoot, UpdateDueWithoutImageReturnsSuccess) {
  ec().commands.setReply(0xA1, Terminated("KVFW-PLT-0419"));

  EXPECT_EQ(start(0x00), EFI_SUCCESS);

  EXPECT_EQ(received(), (Texts{"0xA2", "0xA1", "0xB5"}));
  EXPECT_EQ(uefi().callCount(uefi::Service::LocateHandleBuffer), 1u);
  EXPECT_EQ(uefi().callCount(uefi::Service::FreePool), 0u);
  EXPECT_EQ(uefi().pool().bytesInUse, 112u);
  EXPECT_EQ(uefi().consoleText(), "");
  EXPECT_TRUE(machine_.board.postCodes.codes().empty());
}

}  // namespace
