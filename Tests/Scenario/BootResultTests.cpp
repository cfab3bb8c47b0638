// The boot's result for the EC update as a user sees it: a boot whose firmware
// volume holds the EC image runs the whole update, and the result tells it from the
// board — the decision, the steps on the board with their POST codes, the flash
// part's work, the flash now holding the image, the warning on the console and the
// reset that ends the boot — in the model, the text report and the JSON document.
// A board that saw protocol violations has them reported.
#include <Guid/EcFirmwareImage.h>
#include <Pi/PiFirmwareFile.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "BootSummary.h"
#include "JsonResult.h"
#include "Report.h"
#include "Uefi/Console.h"
#include "Uefi/FirmwareVolumes.h"

namespace {

using boardsim::BootSummary;
using boardsim::UpdateStep;
using Area = UpdateStep::Area;

// An image of 33 pages (0x2100 bytes) with no erased byte in it, so every byte the
// update programs changes the flash.
std::vector<uint8_t> Image() {
  std::vector<uint8_t> image(0x2100);
  for (size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<uint8_t>((i * 7 + (i >> 8)) & 0x7F);
  }
  return image;
}

// A scenario boot of `json` whose firmware volume holds the EC image and whose
// console has an 80x25 and a 100x31 mode.
struct UpdateBoot {
  std::vector<uint8_t> image = Image();
  uefi::FirmwareVolume volume{{{gEcFirmwareImageFileGuid, EFI_FV_FILETYPE_FREEFORM, {{EFI_SECTION_RAW, image}}}}};
  sim::Machine machine;
  BootSummary summary;

  explicit UpdateBoot(const std::string &json, std::function<void(sim::Boot &)> more = {}) {
    const sim::Scenario scenario = sim::ParseScenario(json, "update.json");
    sim::ApplyScenario(scenario, machine);
    summary = boardsim::RunSummarizedBoot(scenario, "update.json", machine, {}, [&](sim::Boot &boot) {
      volume.install(boot.uefi());
      boot.uefi().console().setModes({{80, 25}, {100, 31}});
      if (more) {
        more(boot);
      }
    });
  }
  std::string text() const {
    std::ostringstream out;
    boardsim::PrintReport(out, summary, {false, false});
    return out.str();
  }
};

std::vector<Area> AreasOf(const std::vector<UpdateStep> &steps) {
  std::vector<Area> areas;
  for (const UpdateStep &step : steps) {
    areas.push_back(step.area);
  }
  return areas;
}

const boardsim::FlashCommandGroup *Group(const boardsim::FlashSummary &flash, const std::string &kind) {
  for (const auto &group : flash.commands) {
    if (group.kind == kind) {
      return &group;
    }
  }
  return nullptr;
}

// An EC that reports the older firmware: update decision 1, started with the update
// notice; EC memory 0xF5E4 reads 0, so the whole image goes to the flash from 0.
TEST(EcUpdateResult, FullUpdateEndsInAResetWithTheImageInTheFlash) {
  const UpdateBoot boot(R"({"name": "update", "board": {"ec": {"firmwareId": "KVFW-PLT-0419"}}})");
  const BootSummary &s = boot.summary;

  EXPECT_EQ(s.end.stop, sim::Stop::Reset);
  EXPECT_EQ(s.end.in, "EcUpdateDxe");
  EXPECT_EQ(s.end.postCode, std::optional<uint32_t>(0xEC72));
  ASSERT_EQ(s.end.resetRequests.size(), 1u);
  EXPECT_EQ(s.end.resetRequests[0].written, 0x0E);
  EXPECT_EQ(s.end.resetRequests[0].kind, board::ResetControl::Kind::Full);
  ASSERT_TRUE(s.ec);
  const boardsim::EcSummary &ec = *s.ec;
  EXPECT_EQ(ec.decision.kind, boardsim::EcDecision::Kind::Update);
  EXPECT_EQ(ec.postCodes, (std::vector<board::PostCodePort::Code>{{0xEC70, 16}, {0xEC71, 16}, {0xEC72, 16}}));
  EXPECT_EQ(ec.received, (std::vector<std::string>{"0xA2", "0xA1", "0xB5", "0x81 0xFF 0x02", "0x81 0x61 0x14",
                                                   "0x81 0xFF 0x00", "0xA2", "0xA0 0x01"}));
  EXPECT_EQ(ec.pm1Before, 0x0100);
  EXPECT_EQ(ec.pm1After, 0x0000);  // the power button is off for the update

  // The flow on the board: the check; the power button and the update pad; the EC
  // register writes; POST 0xEC70; the start sequence (bit 0 of EC address 0x1814
  // cleared, 0xA2, 0xA0 0x01, the bit set) and the kept-block byte 0xF5E4; the flash
  // work; POST 0xEC71; the end sequence (the bit cleared); POST 0xEC72; the reset.
  EXPECT_EQ(AreasOf(ec.steps),
            (std::vector<Area>{Area::EcHost, Area::PowerButton, Area::Pch, Area::EcHost, Area::PostCode, Area::EcMemory,
                               Area::EcHost, Area::EcMemory, Area::SpiFlash, Area::PostCode, Area::EcMemory,
                               Area::PostCode, Area::Reset}));
  EXPECT_EQ(ec.steps[4].detail, "0xEC70");
  EXPECT_EQ(ec.steps[9].detail, "0xEC71");
  EXPECT_EQ(ec.steps[11].detail, "0xEC72");
  EXPECT_EQ(ec.steps[12].detail, "0x0E");
  for (size_t i = 1; i < ec.steps.size(); ++i) {
    EXPECT_EQ(ec.steps[i].firstSeq, ec.steps[i - 1].endSeq) << "step " << i;
  }

  // Erase the block at 0x20000 and the 32 sectors below it, program the 33 pages.
  const boardsim::FlashSummary &flash = ec.flash;
  EXPECT_EQ(flash.part, "MXIC 25L");
  const auto *erase = Group(flash, "erase");
  ASSERT_NE(erase, nullptr);
  EXPECT_EQ(erase->commands, 33u);
  EXPECT_EQ(erase->first, std::optional<uint32_t>(0x0));
  EXPECT_EQ(erase->last, std::optional<uint32_t>(0x20FFF));
  const auto *program = Group(flash, "program");
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->commands, 33u);
  EXPECT_EQ(program->dataBytes, 0x2100u);
  EXPECT_EQ(program->first, std::optional<uint32_t>(0x0));
  EXPECT_EQ(program->last, std::optional<uint32_t>(0x20FF));
  EXPECT_EQ(flash.changedBytes, 0x2100u);
  EXPECT_EQ(flash.equalsImage, std::optional<bool>(true));
  EXPECT_EQ(flash.compareFrom, 0u);
  EXPECT_EQ(flash.compareTo, 0x2100u);
  EXPECT_EQ(ec.image, std::optional<std::vector<uint8_t>>(boot.image));

  // The warning in the 100x31 mode, at rows 0 and 1.
  EXPECT_EQ(s.console.columns, 100u);
  EXPECT_EQ(s.console.rows, 31u);
  ASSERT_EQ(s.console.screen.size(), 31u);
  EXPECT_EQ(s.console.screen[0], "BIOS is updating.");
  EXPECT_EQ(s.console.screen[1], "Do not shut down or reset the system to prevent system bootup failure.");
  for (size_t row = 2; row < s.console.screen.size(); ++row) {
    EXPECT_EQ(s.console.screen[row], "") << "row " << row;
  }

  const std::string text = boot.text();
  EXPECT_NE(text.find("\nBoot: reset requested in EcUpdateDxe: full reset (0x0E to port 0xCF9), POST code\n"
                      "  0xEC72\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n  decision      update due (decision 1)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  POST codes    0xEC70, 0xEC71, 0xEC72\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  flash = image yes, 0x000000-0x0020FF\n"), std::string::npos) << text;
  // The screen in a frame of its 31 rows; its 100 columns are wider than the report,
  // which shows the first 78 of them.
  std::string top = "┌", bottom = "└", blank = "│";
  for (int i = 0; i < 78; ++i) {
    top += "─";
    bottom += "─";
    blank += " ";
  }
  std::string frame = "Console (100×31, mode 1), as the screen shows it:\n" + top + "┤\n";
  frame += "│BIOS is updating." + std::string(78 - 17, ' ') + "│\n";
  frame += "│Do not shut down or reset the system to prevent system bootup failure." + std::string(78 - 70, ' ') + "│\n";
  for (int row = 2; row < 31; ++row) {
    frame += blank + "│\n";
  }
  frame += bottom + "┤\n(columns 78 to 99 of the screen not shown)\n";
  EXPECT_NE(text.find("\n\n" + frame + "\n"), std::string::npos) << text;

  const nlohmann::ordered_json json = boardsim::ResultJson(s);
  EXPECT_EQ(json.at("boot").at("end"), "reset");
  EXPECT_EQ(json.at("ec").at("decision").at("kind"), "update");
  EXPECT_EQ(json.at("ec").at("flash").at("equalsImage"), true);
  EXPECT_EQ(json.at("ec").at("image").at("size"), 0x2100);
}

// An EC that takes no command and asks for the short start in EC memory 0xF5F8
// (0xBB), keeping its boot block (0xF5E4 = 3): decision 2, no update notice, the
// flash below 0x2000 neither erased nor written, the image from 0x2000 on at 0x2000.
TEST(EcUpdateResult, ShortStartKeepsTheBootBlock) {
  const UpdateBoot boot(R"({"board": {"ec": {"inputLatency": "never",
      "memory": [{"address": "0xF5F8", "value": "0xBB"}, {"address": "0xF5E4", "value": "0x03"}]}}})");
  const BootSummary &s = boot.summary;

  EXPECT_EQ(s.end.stop, sim::Stop::Reset);
  ASSERT_TRUE(s.ec);
  EXPECT_EQ(s.ec->decision.kind, boardsim::EcDecision::Kind::UpdateDirect);
  EXPECT_TRUE(s.ec->received.empty());
  const boardsim::FlashSummary &flash = s.ec->flash;
  const auto *erase = Group(flash, "erase");
  ASSERT_NE(erase, nullptr);
  EXPECT_EQ(erase->commands, 31u);  // the block at 0x20000, then 0x2000..0x1FFFF
  EXPECT_EQ(erase->first, std::optional<uint32_t>(0x2000));
  const auto *program = Group(flash, "program");
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->commands, 1u);
  EXPECT_EQ(program->first, std::optional<uint32_t>(0x2000));
  EXPECT_EQ(program->dataBytes, 0x100u);
  EXPECT_EQ(flash.changedBytes, 0x100u);
  EXPECT_EQ(flash.equalsImage, std::optional<bool>(true));
  EXPECT_EQ(flash.compareFrom, 0x2000u);
  EXPECT_EQ(flash.compareTo, 0x2100u);

  const std::string text = boot.text();
  EXPECT_NE(text.find("\n  decision      update due, short start (decision 2)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  flash = image yes, 0x002000-0x0020FF (the boot block below it kept)\n"), std::string::npos)
      << text;
}

// A violation the board saw is reported, with the access it happened at, in the
// text and the JSON document; the boot is reported all the same.
TEST(BootResult, ProtocolViolationsAreReported) {
  // Before any driver, something writes the Super I/O's data port outside its
  // configuration mode (access 0 of the boot).
  const UpdateBoot boot(R"({"name": "violation"})",
                        [](sim::Boot &b) { b.machine().board.io.write(board::SuperIo::kDataPort, 8, 0x00); });
  const BootSummary &s = boot.summary;
  ASSERT_EQ(s.violations.size(), 1u);
  EXPECT_EQ(s.violations[0].seq, 0u);
  EXPECT_EQ(s.end.stop, sim::Stop::Returned);

  const std::string text = boot.text();
  EXPECT_NE(text.find("\nProtocol violations seen by the board: 1\n  at access 0: " + s.violations[0].what),
            std::string::npos)
      << text;
  const nlohmann::ordered_json json = boardsim::ResultJson(s);
  ASSERT_EQ(json.at("violations").size(), 1u);
  EXPECT_EQ(json.at("violations").at(0).at("seq"), 0);
  EXPECT_EQ(json.at("cost").at("total").at("portAccesses").get<uint64_t>() +
                json.at("cost").at("total").at("mmioAccesses").get<uint64_t>(),
            boot.machine.board.trace.accessCount());
}

}  // namespace
