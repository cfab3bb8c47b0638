// How fast the two engines run the drivers on the simulated board: emulated port
// accesses per second of a whole scenario boot, the fan boot (default) and a whole
// 128 KiB EC update ending in a reset (ec-update), on the host build of the driver
// sources and on the PE32+ images on the image engine.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "Sim/Scenario.h"

namespace {

void BM_ScenarioPortAccesses(benchmark::State &state, const char *scenarioName, sim::Engine engine) {
  sim::Scenario scenario = sim::LoadScenario(std::string(SCENARIO_DIR) + "/" + scenarioName + ".json");
  scenario.engine = engine;
  uint64_t accesses = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sim::Machine machine;
    sim::ApplyScenario(scenario, machine);
    state.ResumeTiming();
    const sim::BootResult result = sim::RunScenarioBoot(scenario, machine);
    benchmark::DoNotOptimize(result.drivers.size());
    state.PauseTiming();
    for (const auto &[port, counter] : machine.board.trace.portCounters()) {
      accesses += counter.reads + counter.writes;
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(accesses));
  state.counters["portAccessesPerBoot"] =
      benchmark::Counter(static_cast<double>(accesses) / static_cast<double>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_ScenarioPortAccesses, fan_boot_host, "default", sim::Engine::Host)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScenarioPortAccesses, fan_boot_efi, "default", sim::Engine::Efi)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScenarioPortAccesses, ec_update_host, "ec-update", sim::Engine::Host)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ScenarioPortAccesses, ec_update_efi, "ec-update", sim::Engine::Efi)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
