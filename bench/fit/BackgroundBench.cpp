// The background fit of a 750 x 750 x 256 map (a reciprocal-space map with a
// radial background), with 1 and 2 threads:
//
//   WholeMap      the model at every cell (2.3 GB written), against
//   Fill          plain stores of the same two arrays (the memory's speed)
//                 and
//   PerCellCall   the model through the generic per-cell path (the
//                 coordinates of each cell from its index, one call per
//                 cell), on a 750 x 750 x 16 part of the map;
//   Fit           the whole fit of a0 .. a6 with the factors held (observed,
//                 calculated, difference and sigma maps: 9.2 GB), run only
//                 when that much memory is free; Fit64 the same on
//                 750 x 750 x 64.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "RateReporter.h"
#include "fit/FitData.h"
#include "fit/background/BackgroundModel.h"
#include "fit/background/FitConfigure.h"
#include "fit/background/Fit_DoubleMap.h"
#include "numeric/DoubleMap.h"

namespace {

using namespace kestrel;

// Ten model parameters for BackgroundWholeMap and BackgroundValue; the fit below frees entries 3
// to 9 and holds entries 0 to 2 at these values.
const double kParameters[10] = {1.0, 1.0, 1.0, 40.0, -8.0, 3.0, -0.5, 0.04, 0.002, -0.0003};

// Axes 1 to 3 start at -3, -3 and -1 with steps 6/750, 6/750 and 2/256, so the 256-plane map spans
// 6, 6 and 2; on 64 planes the third axis keeps its step and covers only -1 to -0.5.
void Axes(DoubleMap& map) {
  const double origin[3] = {-3.0, -3.0, -1.0};
  const double step[3] = {6.0 / 750, 6.0 / 750, 2.0 / 256};
  for (int a = 1; a <= 3; ++a) {
    map.SetOrigin(a, origin[a - 1]);
    map.SetStep(a, step[a - 1]);
  }
}

// Created and given its axes on the first call, when CellCount is still 0; WholeMap, Fill and
// PerCellCall all reuse and overwrite this one map.
DoubleMap& BigMap() {
  static DoubleMap map;
  if (map.CellCount() == 0) {
    map.Create(750, 750, 256);
    Axes(map);
  }
  return map;
}

void WholeMap(benchmark::State& state) {
  DoubleMap& map = BigMap();
  for (auto _ : state) BackgroundWholeMap(kParameters, map, static_cast<int>(state.range(0)));
  // 16 bytes per cell, the value and the reference doubles: 750 x 750 x 256 x 16 = 2.3 GB per
  // iteration.
  state.SetBytesProcessed(state.iterations() * map.CellCount() * 16);
}

void Fill(benchmark::State& state) {
  DoubleMap& map = BigMap();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<std::thread> pool;
    const std::int64_t cells = map.CellCount();
    auto part = [&](int t) {
      // Thread t takes cells [cells*t/n, cells*(t+1)/n); multiplying before dividing makes the
      // parts meet with no gap or overlap, e.g. n = 2 splits 144 M cells at 72 M.
      const std::int64_t a = cells * t / n, b = cells * (t + 1) / n;
      std::fill(map.ValueArray() + a, map.ValueArray() + b, 1.0);
      std::fill(map.ReferenceArray() + a, map.ReferenceArray() + b, 1.0);
    };
    for (int t = 1; t < n; ++t) pool.emplace_back(part, t);
    // The calling thread does part 0 while the others run; joining inside the loop keeps every
    // store within the timed iteration.
    part(0);
    for (auto& t : pool) t.join();
  }
  state.SetBytesProcessed(state.iterations() * map.CellCount() * 16);
}

void PerCellCall(benchmark::State& state) {
  DoubleMap& map = BigMap();
  // Only the first 16 planes (9 M cells); main scales this time up to 256 planes.
  const std::int64_t cells = static_cast<std::int64_t>(750) * 750 * 16;
  for (auto _ : state) {
    double c[4];
    double* v = map.ValueArray();
    for (std::int64_t i = 0; i < cells; ++i) {
      map.IndexToCoordinates(c, 3, i);
      v[i] = BackgroundValue(kParameters, c[1], c[2], c[3]);
    }
    // Keeps the compiler from dropping the stores to v.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * cells * 16);
}

// Memory the system can give without swapping ("MemAvailable").
double FreeBytes() {
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  // Without /proc/meminfo the free memory reads as 0, so both fit benchmarks skip.
  if (!f) return 0;
  char line[256];
  double kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "MemAvailable: %lf kB", &kb) == 1) break;
  std::fclose(f);
  return kb * 1024.0;
}

void FitMap(benchmark::State& state, int planes) {
  const double cells = 750.0 * 750.0 * planes;
  // Four maps at 16 bytes per cell plus 30 % margin: 144 M cells need about 12.0 GB free, 64
  // planes about 3.0 GB.
  if (FreeBytes() < cells * 16 * 4 * 1.3) {
    state.SkipWithError("not enough free memory for the four maps");
    for (auto _ : state) {
    }
    return;
  }
  DoubleMap observed, calculated, difference, sigma;
  observed.Create(750, 750, planes);
  Axes(observed);
  BackgroundWholeMap(kParameters, observed, 2);
  // A ripple on the background, a third of the cells empty.
  double* v = observed.ValueArray();
  double* r = observed.ReferenceArray();
  for (std::int64_t i = 0; i < observed.CellCount(); ++i) {
    // Every third cell is EMPTY in both value and reference; the ripple repeats every 1013 cells.
    if (i % 3 == 0) v[i] = r[i] = EMPTY;
    else v[i] += 2.0 * std::sin(0.37 * static_cast<double>(i % 1013));
  }
  // CreateLike after Axes, so the three result maps take observed's size.
  calculated.CreateLike(&observed);
  difference.CreateLike(&observed);
  sigma.CreateLike(&observed);
  FitData data;
  data.CreateDataSets(1);
  data.sets[0].observed = &observed;
  data.sets[0].calculated = &calculated;
  data.sets[0].difference = &difference;
  data.sets[0].sigma = &sigma;
  data.referenceMonitor = 1.0;
  int iterations = 0;
  // Each timed fit gets a fresh configuration and fit object.
  for (auto _ : state) {
    FitConfigure c = FitConfigure::BackgroundDefaults();
    for (int k = 3; k < 10; ++k) c.background.parameters[static_cast<std::size_t>(k)].fit = 1;
    c.SetInteger("MaxIter", 10);
    // One thread sets the SingleThread flag as well as a worker count of 1.
    c.SetInteger("SingleThread", state.range(0) == 1 ? 1 : 0);
    auto fit = std::make_shared<Fit_DoubleMap>(&data, std::make_shared<FitConfigureHolder>(c));
    fit->SetWorkerCount(static_cast<int>(state.range(0)));
    if (!fit->Calculate()) state.SkipWithError("the fit did not end");
    // Only the last iteration's count reaches the counter.
    iterations = fit->Iterations();
  }
  state.counters["iterations"] = iterations;
  // One item per cell, so items_per_second is cells per second of the whole fit.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cells));
}

void Fit(benchmark::State& state) { FitMap(state, 256); }
void Fit64(benchmark::State& state) { FitMap(state, 64); }

}  // namespace

// Two iterations times two repetitions; the reporter keeps the best repetition of each.
BENCHMARK(Fill)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(2);
BENCHMARK(WholeMap)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(2);
BENCHMARK(PerCellCall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Fit64)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(Fit)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kestrel::bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int t : {1, 2}) {
    const std::string arg = "/" + std::to_string(t);
    // Ratio to plain stores, e.g. 600 ms against 400 ms prints 1.50 x; a benchmark that did not
    // run gives 0 and its line is skipped.
    const double whole = reporter.Seconds("WholeMap" + arg), fill = reporter.Seconds("Fill" + arg);
    if (whole > 0 && fill > 0)
      std::printf("model at every cell, %d thread(s): %.0f ms, %.2f x the time of plain stores\n", t, whole * 1e3,
                  whole / fill);
  }
  const double perCell = reporter.Seconds("PerCellCall");
  const double whole1 = reporter.Seconds("WholeMap/1");
  if (perCell > 0 && whole1 > 0)
    std::printf("generic per-cell path: %.1f x slower than the row kernel (per cell)\n", perCell * 256.0 / 16.0 / whole1);
  for (const char* name : {"Fit64", "Fit"}) {
    const double f1 = reporter.Seconds(std::string(name) + "/1"), f2 = reporter.Seconds(std::string(name) + "/2");
    if (f1 > 0 && f2 > 0) std::printf("%s: 1 thread %.1f s, 2 threads %.1f s (%.2f x)\n", name, f1, f2, f1 / f2);
  }
  benchmark::Shutdown();
  return 0;
}
