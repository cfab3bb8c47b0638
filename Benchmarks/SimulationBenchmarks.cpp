// How fast the simulated board runs driver code: a whole boot of the default
// scenario (fresh images of both drivers: the fan driver's start-up pass and
// handlers, the EC update driver's check; S3 resume), the cost of one
// status poll of a busy sideband bridge, the hottest path of the simulation (a
// driver may poll up to 0x0FFFFFFF times), the cost of an EC wait that never
// ends: status polls, each followed by a delay of 30 pairs of writes to port 0xEB,
// the cost of one poll of the EC SPI master's transfer flag, the port accesses
// per second while the EC updater's flash layer writes a 128 KiB image, and the
// whole EC update of a 128 KiB image in a boot, from the check to the reset.
#include <benchmark/benchmark.h>

#include <Guid/EcFirmwareImage.h>
#include <Library/IoLib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Board/Board.h"
#include "EcUpdateDxe/FlashDevice/FlashDevice.h"
#include "Library/PchGpio/PchGpio.h"
#include "Library/PchGpio/PchGpioInternal.h"
#include "Sim/Dispatcher.h"
#include "Sim/Scenario.h"
#include "Uefi/FirmwareVolumes.h"

namespace {

void BM_DefaultScenarioBoot(benchmark::State &state) {
  sim::Scenario scenario = sim::LoadScenario(std::string(SCENARIO_DIR) + "/default.json");
  scenario.s3Resume = true;
  for (auto _ : state) {
    sim::Machine machine;
    sim::ApplyScenario(scenario, machine);
    const sim::BootResult result = sim::RunScenarioBoot(scenario, machine);
    benchmark::DoNotOptimize(result.s3Script.size());
  }
}
BENCHMARK(BM_DefaultScenarioBoot)->Unit(benchmark::kMillisecond);

// A bridge that stays busy for `range(0)` polls, then the message completes.
void BM_P2sbBusyPolls(benchmark::State &state, bool traced) {
  const auto polls = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    board::Board board;
    board::SetActiveBoard(&board);
    board.trace.setEnabled(traced);
    board.pch.p2sb.setBridgeBusy(polls);
    gPchSeriesCache = PchSeriesUnknown;
    UINT8 response = 0;
    state.ResumeTiming();
    benchmark::DoNotOptimize(P2sbSendMessage(0x6D, 0x0090, 0x13, 0x20, &response));
    state.PauseTiming();
    board::SetActiveBoard(nullptr);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * polls));
}
BENCHMARK_CAPTURE(BM_P2sbBusyPolls, traced, true)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_P2sbBusyPolls, untraced, false)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// One EC wait of 1024 polls on a status that stays busy, as the port accesses a
// driver makes through the host IoLib: per poll one status read and 60 delay-port
// writes.
void BM_EcBusyWait(benchmark::State &state, bool traced) {
  constexpr int kPolls = 1024;
  constexpr int kAccessesPerPoll = 61;
  for (auto _ : state) {
    state.PauseTiming();
    board::Board board;
    board::SetActiveBoard(&board);
    board.trace.setEnabled(traced);
    board.ec.handshake.holdStatus(board::EcHandshake::kBusy, board::Ec::kNever);
    state.ResumeTiming();
    for (int poll = 0; poll < kPolls; ++poll) {
      benchmark::DoNotOptimize(IoRead8(0x66));
      for (int pair = 0; pair < 30; ++pair) {
        IoWrite8(0xEB, 0x55);
        IoWrite8(0xEB, 0xAA);
      }
    }
    state.PauseTiming();
    board::SetActiveBoard(nullptr);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPolls * kAccessesPerPoll);
}
BENCHMARK_CAPTURE(BM_EcBusyWait, traced, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EcBusyWait, untraced, false)->Unit(benchmark::kMillisecond);

// The EC SPI master's transfer flag polled by a driver waiting for a transfer that
// never finishes: per poll the flash path writes the EC address (0x0A, 0x1F) to
// ports 0xAA1 and 0xAA2 and reads 0xAA3.
void BM_EcSpiTransferPolls(benchmark::State &state, bool traced) {
  constexpr int kPolls = 1 << 20;
  for (auto _ : state) {
    state.PauseTiming();
    board::Board board;
    board::SetActiveBoard(&board);
    board.trace.setEnabled(traced);
    board.ecSpi.setTransferPolls(board::EcSpiMaster::kNever);
    board.ec.memory.write(board::EcSpiMaster::kControl, 0x18);
    board.ec.memory.write(board::EcSpiMaster::kTransmit, 0x05);
    state.ResumeTiming();
    for (int poll = 0; poll < kPolls; ++poll) {
      IoWrite8(0xAA1, 0x0A);
      IoWrite8(0xAA2, 0x1F);
      benchmark::DoNotOptimize(IoRead8(0xAA3));
    }
    state.PauseTiming();
    board::SetActiveBoard(nullptr);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPolls);
}
BENCHMARK_CAPTURE(BM_EcSpiTransferPolls, traced, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EcSpiTransferPolls, untraced, false)->Unit(benchmark::kMillisecond);

// A 128 KiB image written as the EC update writes it, untraced: Erase at 0x20000
// (which identifies the board's MXIC part) and at 0, then Program from 0 with a
// read-back of every byte, each byte shifted through the EC SPI master's registers
// behind the EC memory window. Items are the emulated port accesses.
void BM_EcFlashWrite128KiB(benchmark::State &state) {
  constexpr UINT32 kImageSize = 0x20000;
  std::vector<uint8_t> image(kImageSize);
  for (uint32_t i = 0; i < kImageSize; ++i) {
    image[i] = static_cast<uint8_t>(i * 151 + (i >> 8) * 29 + 0x1D);
  }
  uint64_t accesses = 0;
  for (auto _ : state) {
    state.PauseTiming();
    board::Board board;
    board::SetActiveBoard(&board);
    FlashDevice device = {};  // unidentified, as the driver makes it
    device.Ops = &FlashDeviceOpsTable;
    device.Description = device.PartName;
    gCurrentFlashDevice = &device;
    state.ResumeTiming();
    device.Ops->Erase(&device, 4, 0x20000);
    device.Ops->Erase(&device, 4, 0);
    device.Ops->Program(&device, 4, 0, image.data(), kImageSize);
    state.PauseTiming();
    accesses += board.trace.accessCount();
    gCurrentFlashDevice = nullptr;
    board::SetActiveBoard(nullptr);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(accesses));
  state.counters["accesses"] = static_cast<double>(accesses) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EcFlashWrite128KiB)->Unit(benchmark::kMillisecond);

// The EC update of a 128 KiB image as a boot runs it, untraced: the driver's host
// image entered in a boot whose EC reports older firmware, the image read from a
// firmware volume, the warning, the power button, the pad, the EC told, the board's
// MXIC part identified, erased and programmed with a read-back of every byte, and
// the reset. The time is the host's for the driver's run (the machine, the boot and
// the image copy are made with the clock stopped); the counters are the emulated
// port accesses of one update and their rate.
void BM_EcUpdate128KiB(benchmark::State &state) {
  constexpr uint32_t kImageSize = 0x20000;
  std::vector<uint8_t> image(kImageSize);
  for (uint32_t i = 0; i < kImageSize; ++i) {
    image[i] = static_cast<uint8_t>(i * 151 + (i >> 8) * 29 + 0x1D);
  }
  const uint8_t olderFirmware[] = {'K', 'V', 'F', 'W', '-', 'P', 'L', 'T', '-', '0', '4', '1', '9', 0x00};
  uint64_t accesses = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto machine = std::make_unique<sim::Machine>();
    machine->board.ec.commands.setReply(0xA1, olderFirmware);
    uefi::FirmwareVolume volume({{gEcFirmwareImageFileGuid, EFI_FV_FILETYPE_FREEFORM, {{EFI_SECTION_RAW, image}}}});
    auto boot = std::make_unique<sim::Boot>(*machine, sim::PlatformProtocols{false, false, false, false});
    volume.install(boot->uefi());
    auto driver = sim::HostImage::Load(sim::HostImagePath("EcUpdateDxe"), "EcUpdateEntryPoint");
    state.ResumeTiming();
    boot->startEntryPoint("EcUpdateDxe", driver->entry());
    state.PauseTiming();
    if (boot->lastStop() != sim::Stop::Reset || machine->board.ecFlash.bytes(0, kImageSize) != image) {
      state.SkipWithError("the update did not write the image and reset");
    }
    for (const auto &[port, counter] : machine->board.trace.portCounters()) {
      accesses += counter.reads + counter.writes;
    }
    boot.reset();
    driver.reset();
    machine.reset();
    state.ResumeTiming();
  }
  const auto total = static_cast<double>(accesses);
  state.counters["port_accesses"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
  state.counters["port_accesses_per_second"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EcUpdate128KiB)->Unit(benchmark::kMillisecond);

}  // namespace
