// DoubleMap::Add on random cells of a 750 x 750 x 256 map, against plain
// unsynchronised adds into two raw double arrays of the same size, and with
// two threads on the same map against one.
//
// The raw arrays come from the same allocator as the map's cells (mapped,
// huge pages where the system allows), so both sides pay the same for
// memory. The random cells are drawn before any measurement.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "numeric/CellArray.h"
#include "numeric/DoubleMap.h"

namespace {

constexpr int kN1 = 750;
constexpr int kN2 = 750;
constexpr int kN3 = 256;
constexpr std::int64_t kCells = std::int64_t{kN1} * kN2 * kN3;
constexpr std::size_t kIndexCount = std::size_t{1} << 22;  // 4 Mi cells drawn
constexpr std::size_t kIndexMask = kIndexCount - 1;
constexpr int kBatch = 1024;  // adds per benchmark iteration

struct Cell {
  std::uint16_t i, j, k;
};

const std::vector<Cell>& RandomCells() {
  static const std::vector<Cell> cells = [] {
    std::vector<Cell> v(kIndexCount);
    std::mt19937_64 rng(20240531);
    std::uniform_int_distribution<int> di(0, kN1 - 1), dj(0, kN2 - 1), dk(0, kN3 - 1);
    for (Cell& c : v)
      c = {static_cast<std::uint16_t>(di(rng)), static_cast<std::uint16_t>(dj(rng)),
           static_cast<std::uint16_t>(dk(rng))};
    return v;
  }();
  return cells;
}

// Only one of the two large buffers lives at a time.
struct RawArrays {
  kestrel::CellArray<double> value;
  kestrel::CellArray<double> reference;
};
std::unique_ptr<RawArrays> g_raw;
std::unique_ptr<kestrel::DoubleMap> g_map;

void SetUpRaw(const benchmark::State&) {
  g_map.reset();
  if (g_raw) return;
  g_raw = std::make_unique<RawArrays>();
  if (!g_raw->value.Allocate(kCells) || !g_raw->reference.Allocate(kCells)) {
    std::fprintf(stderr, "cannot allocate the raw arrays\n");
    std::exit(1);
  }
  // Touch every page before timing.
  std::memset(g_raw->value.Data(), 0, sizeof(double) * kCells);
  std::memset(g_raw->reference.Data(), 0, sizeof(double) * kCells);
  RandomCells();
}

void SetUpMap(const benchmark::State&) {
  g_raw.reset();
  if (g_map) return;
  g_map = std::make_unique<kestrel::DoubleMap>();
  if (!g_map->Create(kN1, kN2, kN3)) std::exit(1);
  RandomCells();
}

void BM_RawAdd(benchmark::State& state) {
  const Cell* cells = RandomCells().data();
  double* value = g_raw->value.Data();
  double* reference = g_raw->reference.Data();
  std::size_t pos = 0;
  for (auto _ : state) {
    for (int b = 0; b < kBatch; ++b) {
      const Cell& c = cells[pos];
      pos = (pos + 1) & kIndexMask;
      const std::int64_t n = c.i + std::int64_t{kN1} * (c.j + std::int64_t{kN2} * c.k);
      value[n] += 1.0;
      reference[n] += 1.0;
    }
  }
  benchmark::DoNotOptimize(value[0]);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_MapAdd(benchmark::State& state) {
  const Cell* cells = RandomCells().data();
  kestrel::DoubleMap& map = *g_map;
  // Threads walk different stretches of the random cells.
  std::size_t pos = (kIndexCount / state.threads()) * state.thread_index();
  for (auto _ : state) {
    for (int b = 0; b < kBatch; ++b) {
      const Cell& c = cells[pos];
      pos = (pos + 1) & kIndexMask;
      map.Add(1.0, 1.0, c.i, c.j, c.k);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The machine may be shared: each run is repeated and the ratios use the
// best repetition of each, the one least disturbed by other work.
BENCHMARK(BM_RawAdd)->Setup(SetUpRaw)->UseRealTime()->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_MapAdd)->Setup(SetUpMap)->Threads(1)->UseRealTime()->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_MapAdd)->Setup(SetUpMap)->Threads(2)->UseRealTime()->MinTime(1.0)->Repetitions(3);

// Keeps the best rate of every benchmark for the ratios printed at the end:
// adds per second of wall-clock time, and for one-thread runs also per
// second of the thread's processor time, which other work on a shared
// machine disturbs less.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  struct Rates {
    double real = 0;
    double cpu = 0;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations < 1) continue;
      Rates& best = rates_[run.benchmark_name()];
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end() && it->second.value > best.real) best.real = it->second.value;
      if (run.threads == 1 && run.cpu_accumulated_time > 0) {
        const double cpu = static_cast<double>(run.iterations) * kBatch / run.cpu_accumulated_time;
        if (cpu > best.cpu) best.cpu = cpu;
      }
    }
  }

  // The benchmark whose name starts with prefix and ends with suffix.
  Rates Find(const std::string& prefix, const std::string& suffix = "") const {
    for (const auto& [name, rates] : rates_)
      if (name.rfind(prefix, 0) == 0 && name.size() >= suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return rates;
    return {};
  }

 private:
  std::map<std::string, Rates> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  g_map.reset();
  g_raw.reset();

  const auto raw = reporter.Find("BM_RawAdd");
  const auto one = reporter.Find("BM_MapAdd", "threads:1");
  const auto two = reporter.Find("BM_MapAdd", "threads:2");
  std::printf("best rates (Madds/s): raw %.2f (cpu %.2f), Add 1 thread %.2f (cpu %.2f), "
              "Add 2 threads %.2f\n",
              raw.real / 1e6, raw.cpu / 1e6, one.real / 1e6, one.cpu / 1e6, two.real / 1e6);
  if (raw.cpu > 0 && one.cpu > 0)
    std::printf("ratio Add/raw = %.2f (target >= 0.5) [thread cpu time; wall clock %.2f]\n",
                one.cpu / raw.cpu, raw.real > 0 ? one.real / raw.real : 0.0);
  if (one.real > 0 && two.real > 0)
    std::printf("ratio Add 2 threads/1 thread = %.2f (target >= 1.6) [wall clock]\n",
                two.real / one.real);
  benchmark::Shutdown();
  return 0;
}
