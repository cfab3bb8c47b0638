// The EC flash progress: what the SPI flash part lets an observer hear, the bar
// drawn from it (scripted, and during the EC driver's whole update), and boardsim
// showing the bar on a terminal and nowhere else.
#include <Guid/EcFirmwareImage.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "BoardsimRun.h"
#include "Progress.h"
#include "Sim/Dispatcher.h"
#include "Uefi/FirmwareVolumes.h"

using namespace testing_support;

namespace {

using board::SpiFlash;
using Event = SpiFlash::CellEvent;

// --- what the flash part tells an observer -------------------------------------

struct Heard {
  Event event;
  uint32_t address;
  uint32_t bytes;
  bool operator==(const Heard &) const = default;
};
void PrintTo(const Heard &h, std::ostream *out) {
  *out << (h.event == Event::Erased       ? "Erased"
           : h.event == Event::Programmed ? "Programmed"
                                          : "Read")
       << " 0x" << std::hex << h.address << std::dec << " +" << h.bytes;
}

// One command on the bus: chip select, the bytes, release.
void Command(SpiFlash &flash, std::initializer_list<uint8_t> bytes) {
  flash.chipSelect(true);
  for (uint8_t b : bytes) {
    flash.exchange(b);
  }
  flash.chipSelect(false);
}
// Status reads, `count` of them in one read-status command (opcode 0x05).
void StatusReads(SpiFlash &flash, int count) {
  flash.chipSelect(true);
  flash.exchange(0x05);
  for (int i = 0; i < count; ++i) {
    flash.exchange(0x00);
  }
  flash.chipSelect(false);
}

// The board's part (MXIC 25L: 4 KiB sectors, 256-byte pages; a new board's busy
// times: erase 4 status reads, program 2), with everything it reports kept.
class FlashObserver : public ::testing::Test {
 protected:
  void SetUp() override {
    flash_.observeCells([this](Event e, uint32_t address, uint32_t bytes) { heard_.push_back({e, address, bytes}); });
  }
  SpiFlash flash_;
  std::vector<Heard> heard_;
};

TEST_F(FlashObserver, EraseIsHeardWhenItCompletesWithItsSector) {
  Command(flash_, {0x06});
  Command(flash_, {0x20, 0x01, 0x23, 0x45});
  StatusReads(flash_, 3);
  EXPECT_TRUE(heard_.empty());  // still busy: the cells have not changed yet

  StatusReads(flash_, 1);
  EXPECT_EQ(heard_, (std::vector<Heard>{{Event::Erased, 0x012000, 4096}}));
}

TEST_F(FlashObserver, ProgramIsHeardWithItsPageAndItsDataBytes) {
  Command(flash_, {0x06});
  Command(flash_, {0x02, 0x00, 0x03, 0x10, 0xAA, 0xBB, 0xCC});
  StatusReads(flash_, 2);

  EXPECT_EQ(heard_, (std::vector<Heard>{{Event::Programmed, 0x000300, 3}}));
}

// A program without the write-enable latch is refused, a status write is no
// change of the cells, and an id read reads no cell: none is heard.
TEST_F(FlashObserver, CommandsThatChangeOrReadNoCellAreNotHeard) {
  Command(flash_, {0x02, 0x00, 0x03, 0x10, 0xAA});
  Command(flash_, {0x06});
  Command(flash_, {0x01, 0x00});
  Command(flash_, {0x9F, 0x00, 0x00, 0x00});
  StatusReads(flash_, 8);

  EXPECT_TRUE(heard_.empty());
}

// Every byte a read or fast read takes from the array, at its address (a read
// runs on from the last byte to the first); the fast read's dummy byte is none.
TEST_F(FlashObserver, ReadsAreHeardByteByByte) {
  Command(flash_, {0x0B, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00});
  Command(flash_, {0x03, 0x03, 0xFF, 0xFF, 0x00, 0x00});

  EXPECT_EQ(heard_, (std::vector<Heard>{{Event::Read, 0x001000, 1},
                                        {Event::Read, 0x001001, 1},
                                        {Event::Read, 0x03FFFF, 1},
                                        {Event::Read, 0x000000, 1}}));
}

// The same commands with and without an observer leave the same cells, status
// and command log, and read the same bytes.
TEST(FlashObserverPassive, PartBehavesTheSameWhenWatched) {
  const auto run = [](bool watched) {
    SpiFlash flash;
    uint64_t heard = 0;
    if (watched) {
      flash.observeCells([&](Event, uint32_t, uint32_t) { ++heard; });
    }
    Command(flash, {0x06});
    Command(flash, {0x20, 0x00, 0x10, 0x00});
    StatusReads(flash, 5);
    Command(flash, {0x06});
    Command(flash, {0x02, 0x00, 0x10, 0xFE, 0x12, 0x34, 0x56});
    StatusReads(flash, 3);
    std::vector<uint8_t> read;
    flash.chipSelect(true);
    for (uint8_t b : {0x0B, 0x00, 0x10, 0xFC, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}) {
      read.push_back(flash.exchange(b));
    }
    flash.chipSelect(false);
    EXPECT_EQ(heard != 0, watched);
    return std::tuple(flash.bytes(0x1000, 0x200), flash.status(), flash.commandText(), read);
  };
  EXPECT_EQ(run(true), run(false));
}

// --- the bar, from a script of events and a clock the test moves ---------------

const std::string kEnd = "\x1b[K";  // erase to the end of the line

class Bar : public ::testing::Test {
 protected:
  boardsim::FlashProgress &make(boardsim::FlashPlan plan) {
    progress_ = std::make_unique<boardsim::FlashProgress>(
        out_, plan, [this] { return now_; }, 0.1);
    observer_ = progress_->observer();
    return *progress_;
  }
  void at(double seconds, Event event, uint32_t address, uint32_t bytes, int times = 1) {
    now_ = seconds;
    for (int i = 0; i < times; ++i) {
      observer_(event, address, bytes);
    }
  }
  std::ostringstream out_;
  double now_ = 0;
  std::unique_ptr<boardsim::FlashProgress> progress_;
  SpiFlash::CellObserver observer_;
};

// Two sectors to erase (one erased twice after a failed check), four pages to
// program with their read-back. A phase is drawn when it begins; within it the
// line is redrawn once 0.1 s have passed since the last drawing; the erase line
// gets its last state when programming begins and stays above it.
TEST_F(Bar, PhasesDrawnAtBeginningAtTheRedrawRateAndAtTheEnd) {
  boardsim::FlashProgress &progress = make({8192, 1024});
  at(0.00, Event::Erased, 0x0000, 4096);
  at(0.05, Event::Erased, 0x1000, 4096);
  at(0.05, Event::Read, 0x1000, 1);
  at(0.08, Event::Erased, 0x1000, 4096);  // again: counted once
  at(0.25, Event::Programmed, 0x0000, 256);
  at(0.25, Event::Read, 0x0000, 1, 256);
  at(0.30, Event::Programmed, 0x0100, 256);
  at(0.30, Event::Read, 0x0100, 1, 255);
  at(0.50, Event::Read, 0x01FF, 1);  // 0.25 s after the last drawing
  at(0.55, Event::Programmed, 0x0200, 256);
  at(0.55, Event::Programmed, 0x0300, 256);
  at(0.55, Event::Read, 0x0200, 1, 512);
  progress.finish();

  EXPECT_EQ(out_.str(), "\rEC flash erase   [..............]   0.0/8.0 KiB" + kEnd +
                            "\rEC flash erase   [##############]   8.0/8.0 KiB  32 KiB/s" + kEnd + "\n" +
                            "\rEC flash program [..............]   0.0/1.0 KiB  read 0.0 KiB" + kEnd +
                            "\rEC flash program [#######.......]   0.5/1.0 KiB  read 0.5 KiB  2 KiB/s" + kEnd +
                            "\rEC flash program [##############]   1.0/1.0 KiB  read 1.0 KiB  3 KiB/s" + kEnd + "\n");
}

// Reads with nothing erased or programmed before them are a phase of their own;
// with no total known the count stands without a bar.
TEST_F(Bar, ReadsAloneWithoutATotal) {
  boardsim::FlashProgress &progress = make({});
  at(0.0, Event::Read, 0x0000, 1, 1024);
  at(0.5, Event::Read, 0x0400, 1, 1024);
  progress.finish();

  EXPECT_EQ(out_.str(), "\rEC flash read    0.0 KiB" + kEnd + "\rEC flash read    1.0 KiB  2 KiB/s" + kEnd +
                            "\rEC flash read    2.0 KiB  4 KiB/s" + kEnd + "\n");
}

TEST_F(Bar, NothingHeardDrawsNothing) {
  make({8192, 1024}).finish();
  EXPECT_EQ(out_.str(), "");
}

// --- the bar during the EC driver's update ---------------------------------------

struct UpdateCase {
  const char *name;
  uint8_t bootBlockByte;  // EC memory 0xF5E4: 2 or more keeps the EC's boot block
  boardsim::FlashPlan plan;
  std::string bar;
};
void PrintTo(const UpdateCase &c, std::ostream *out) { *out << c.name; }

class UpdateBar : public ::testing::TestWithParam<UpdateCase> {};

// The EC driver's host image in a boot whose EC reports the older firmware and
// whose firmware volume holds a 16 KiB EC image: the update erases and programs
// the flash through the EC's SPI master, and the bar (on a clock that stands
// still, so it is drawn only when a phase begins and at the end) counts what the
// part did against the plan for that image.
TEST_P(UpdateBar, CountsWhatTheUpdateErasedAndProgrammed) {
  const UpdateCase &c = GetParam();
  sim::Machine machine;
  const std::string reply = "KVFW-PLT-0419";
  std::vector<uint8_t> id(reply.begin(), reply.end());
  id.push_back(0x00);
  machine.board.ec.commands.setReply(0xA1, id);
  machine.board.ec.memory.setByte(0xF5E4, c.bootBlockByte);
  std::vector<uint8_t> image(0x4000);
  for (size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  }
  uefi::FirmwareVolume volume({{gEcFirmwareImageFileGuid, EFI_FV_FILETYPE_FREEFORM, {{EFI_SECTION_RAW, image}}}});

  std::ostringstream out;
  boardsim::FlashProgress progress(out, c.plan, [] { return 0.0; });
  machine.board.ecFlash.observeCells(progress.observer());
  {
    sim::Boot boot(machine, sim::PlatformProtocols{false, false, false, false}, 0x00);
    ASSERT_EQ(volume.install(boot.uefi()), EFI_SUCCESS);
    boot.startDriver("EcUpdateDxe");
    ASSERT_EQ(boot.lastStop(), sim::Stop::Reset);
  }
  progress.finish();
  machine.board.ecFlash.observeCells({});

  EXPECT_EQ(out.str(), c.bar);
  EXPECT_EQ(machine.board.violations().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, UpdateBar,
    ::testing::Values(
        // The block at 0x20000 and 0..0x1FFFF (132 KiB), the whole image.
        UpdateCase{"WholeRegion", 0, boardsim::EcUpdatePlan(0x4000, false),
                   "\rEC flash erase   [..............]   0.0/132.0 KiB" + kEnd +
                       "\rEC flash erase   [##############] 132.0/132.0 KiB" + kEnd + "\n" +
                       "\rEC flash program [..............]   0.0/16.0 KiB  read 0.0 KiB" + kEnd +
                       "\rEC flash program [##############]  16.0/16.0 KiB  read 16.0 KiB" + kEnd + "\n"},
        // The boot block 0..0x1FFF kept: 0x2000..0x1FFFF and the block at 0x20000
        // (124 KiB), the image from 0x2000 on (8 KiB).
        UpdateCase{"BootBlockKept", 3, boardsim::EcUpdatePlan(0x4000, true),
                   "\rEC flash erase   [..............]   0.0/124.0 KiB" + kEnd +
                       "\rEC flash erase   [##############] 124.0/124.0 KiB" + kEnd + "\n" +
                       "\rEC flash program [..............]   0.0/8.0 KiB  read 0.0 KiB" + kEnd +
                       "\rEC flash program [##############]   8.0/8.0 KiB  read 8.0 KiB" + kEnd + "\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// --- boardsim on a terminal and through a pipe -----------------------------------

struct TerminalOutput {
  int exitCode;
  std::string screen;  // everything written to the terminal, standard output included
};

// Runs boardsim with a pseudo-terminal of 80 x 24 as its standard input, output
// and error, as when a user starts it in a terminal window.
TerminalOutput RunOnTerminal(const std::vector<std::string> &arguments) {
  std::vector<std::string> args = {BOARDSIM_EXE};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  for (std::string &a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  EXPECT_GT(pid, 0);
  std::string screen;
  char buffer[4096];
  for (;;) {
    pollfd ready{terminal, POLLIN, 0};
    if (poll(&ready, 1, 60000) <= 0) {
      ADD_FAILURE() << "boardsim wrote nothing for a minute";
      kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) {
      break;  // the terminal's other side closed with the program's end
    }
    screen.append(buffer, static_cast<size_t>(n));
  }
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, screen};
}

struct TerminalCase {
  const char *name;
  const char *scenario;                 // in the shipped scenarios' folder
  std::vector<std::string> onTerminal;  // what the terminal shows of the bar
};
void PrintTo(const TerminalCase &c, std::ostream *out) { *out << c.name; }

class ProgressOnTerminal : public ::testing::TestWithParam<TerminalCase> {
 protected:
  std::string scenarioPath() const { return std::string(SCENARIO_DIR) + "/" + GetParam().scenario; }
};

TEST_P(ProgressOnTerminal, BarOnATerminalExactlyWhenTheFlashIsWritten) {
  const TerminalCase &c = GetParam();
  const TerminalOutput run = RunOnTerminal({"boot", scenarioPath()});

  EXPECT_EQ(run.exitCode, 0) << run.screen;
  if (c.onTerminal.empty()) {
    EXPECT_EQ(run.screen.find("EC flash"), std::string::npos) << run.screen;
  }
  for (const std::string &text : c.onTerminal) {
    EXPECT_NE(run.screen.find(text), std::string::npos) << "missing \"" << text << "\" in\n" << run.screen;
  }
}

TEST_P(ProgressOnTerminal, NoBarWhenStandardErrorIsPiped) {
  const SeparateOutput run = RunBoardsimSeparately("boot " + scenarioPath());

  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.find("EC flash erase"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ProgressOnTerminal,
                         ::testing::Values(
                             // No update due: the flash is never written, and no bar appears.
                             TerminalCase{"NoUpdate", "default.json", {}},
                             // A full update: erase of the EC region and the block behind it
                             // (132 KiB), then the whole 128 KiB image programmed.
                             TerminalCase{"FullUpdate",
                                          "ec-update.json",
                                          {"EC flash erase", "132.0/132.0 KiB", "EC flash program",
                                           "128.0/128.0 KiB"}}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
