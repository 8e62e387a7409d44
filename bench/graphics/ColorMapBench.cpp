// Rebuilding the colour image of one 750 x 750 slice: every cell's value
// (value / reference x Monitor, EMPTY cells in the empty colour) through the
// colour scale's table, against a plain loop that maps the same doubles
// linearly to grey 32-bit pixels. Printed: throughput ratios against that
// loop (target >= 0.5). Rates are per CPU second: the machine may be shared
// and a single-threaded loop is measured better by its own CPU time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "RateReporter.h"
#include "graphics/ParaColor.h"
#include "numeric/Empty.h"

namespace {

constexpr std::size_t kSide = 750;
constexpr std::size_t kCells = kSide * kSide;
constexpr double kMonitor = 1000.0;

struct Slice {
  std::vector<double> values;
  std::vector<double> references;
  std::vector<double> shown;  // value / reference x Monitor, EMPTY where empty
  Slice() : values(kCells), references(kCells), shown(kCells) {
    for (std::size_t j = 0; j < kSide; ++j)
      for (std::size_t i = 0; i < kSide; ++i) {
        const std::size_t k = j * kSide + i;
        // Rings and a background, a little detector gap of empty cells.
        const double r = std::hypot(double(i) - 375.0, double(j) - 375.0);
        values[k] = 40.0 + 400.0 * std::exp(-std::pow(std::fmod(r, 90.0) - 45.0, 2) / 20.0) + double(k % 17);
        references[k] = 900.0 + double(k % 200);
        if (i >= 370 && i < 380) values[k] = kestrel::EMPTY;
        shown[k] = values[k] == kestrel::EMPTY ? kestrel::EMPTY : values[k] / references[k] * kMonitor;
      }
  }
};

const Slice& TheSlice() {
  static const Slice slice;
  return slice;
}

kestrel::ParaColor MakeColor() {
  kestrel::ParaColor color;  // relative, 0 .. 500
  auto& list = color.List();
  list.Clear();
  const kestrel::ColorRef colors[] = {0x540144, 0x8C9121, 0x25E7FD, 0x0000FF, 0xFFFFFF};
  for (int p = 0; p < 5; ++p) list.InsertPoint(p / 4.0, colors[p], kestrel::CColorList::kBehindEqual);
  return color;
}

// The baseline: the shown doubles mapped linearly to grey pixels.
void BM_PlainLinear(benchmark::State& state) {
  const Slice& s = TheSlice();
  std::vector<std::uint32_t> out(kCells);
  const double lower = 0.0, scale = 255.0 / 500.0;
  for (auto _ : state) {
    const double* v = s.shown.data();
    std::uint32_t* o = out.data();
    for (std::size_t i = 0; i < kCells; ++i) {
      double g = (v[i] - lower) * scale;
      g = g < 0.0 ? 0.0 : (g > 255.0 ? 255.0 : g);
      o[i] = static_cast<std::uint32_t>(g) * 0x010101u;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCells));
}

// The same doubles through the colour table (table built once).
void BM_MapperShown(benchmark::State& state) {
  const Slice& s = TheSlice();
  std::vector<std::uint32_t> out(kCells);
  const kestrel::ColorMapper mapper(MakeColor(), kestrel::PixelFormat::Rgb32);
  for (auto _ : state) {
    mapper.Map(s.shown.data(), nullptr, kCells, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCells));
}

// The colour view's rebuild: value and reference arrays and the Monitor,
// the table made again for every image (settings may have changed).
void BM_RebuildImage(benchmark::State& state) {
  const Slice& s = TheSlice();
  std::vector<std::uint32_t> out(kCells);
  const kestrel::ParaColor color = MakeColor();
  for (auto _ : state) {
    color.MapSlice(s.values.data(), s.references.data(), kCells, out.data(), kMonitor, kestrel::PixelFormat::Rgb32);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCells));
}

// The rebuild on the two-cell path (processors without AVX2).
void BM_NarrowRebuild(benchmark::State& state) {
  const Slice& s = TheSlice();
  std::vector<std::uint32_t> out(kCells);
  const kestrel::ParaColor color = MakeColor();
  for (auto _ : state) {
    kestrel::ColorMapper mapper(color, kestrel::PixelFormat::Rgb32);
    mapper.SetWideVectors(false);
    mapper.Map(s.values.data(), s.references.data(), kCells, out.data(), kMonitor);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCells));
}

// For scale: GetColor per cell, as a view without the table would do.
void BM_GetColorPerCell(benchmark::State& state) {
  const Slice& s = TheSlice();
  std::vector<std::uint32_t> out(kCells);
  const kestrel::ParaColor color = MakeColor();
  for (auto _ : state) {
    for (std::size_t i = 0; i < kCells; ++i) out[i] = color.GetColor(s.shown[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCells));
}

BENCHMARK(BM_PlainLinear)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_MapperShown)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_RebuildImage)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_NarrowRebuild)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_GetColorPerCell)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kestrel::bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double plain = reporter.Counter("BM_PlainLinear", "items_per_second");
  const double shown = reporter.Counter("BM_MapperShown", "items_per_second");
  const double rebuild = reporter.Counter("BM_RebuildImage", "items_per_second");
  const double narrow = reporter.Counter("BM_NarrowRebuild", "items_per_second");
  const double perCell = reporter.Counter("BM_GetColorPerCell", "items_per_second");
  if (plain > 0 && shown > 0)
    std::printf("ratio colour table (same doubles)/plain linear throughput = %.2f (target >= 0.5)\n", shown / plain);
  if (plain > 0 && rebuild > 0)
    std::printf("ratio image rebuild (value/reference x Monitor, table made each time)/plain linear = %.2f "
                "(target >= 0.5)\n", rebuild / plain);
  if (plain > 0 && narrow > 0)
    std::printf("ratio image rebuild without AVX2/plain linear = %.2f (target >= 0.5)\n", narrow / plain);
  if (plain > 0 && perCell > 0)
    std::printf("ratio GetColor per cell/plain linear = %.2f (for comparison)\n", perCell / plain);
  benchmark::Shutdown();
  return 0;
}
