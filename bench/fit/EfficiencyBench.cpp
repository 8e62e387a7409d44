// The efficiency calculation on a synthetic powder measurement held in
// memory: 2 detectors x 400 frames of 256 x 256 pixels on a house turning
// 0.1 degrees per frame, counts from a smooth powder curve times a pixel
// pattern. Measured with 1 and 2 threads; the baseline is one read of the
// measured counts and references (the least any pass over the data costs),
// printed as the number of such passes the whole calculation takes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "RateReporter.h"
#include "fit/FitData.h"
#include "fit/efficiency/CT_Efficiency.h"
#include "numeric/DoubleMap.h"

namespace {

using namespace kestrel;

constexpr int kPixels = 256, kFrames = 400, kDetectors = 2;

struct Measurement {
  DoubleMap o, c, d, ref, e;
  FitData data;
  std::vector<EfficiencyDetector> detectors;

  Measurement() {
    o.Create(kPixels, kPixels, kFrames, kDetectors);
    c.CreateLike(&o);
    d.CreateLike(&o);
    ref.Create(CT_Efficiency::kBins, kPixels);
    e.Create(kPixels, kPixels, 4);
    for (int k = 0; k < kDetectors; ++k) {
      EfficiencyDetector det;
      det.name = "ADET" + std::to_string(k + 1);
      det.referenceX = 128;
      det.pixelSizeX = 0.1277;
      det.distance = 164;
      det.hasAngles = true;
      for (int f = 0; f < kFrames; ++f) {
        det.angle.push_back(40.0 + 8.0 * k);
        det.house.push_back(0.1 * f);
      }
      detectors.push_back(det);
    }
    // Filled a frame at a time through WriteCells: a map this large keeps
    // its cells in tiles, and the calculation reads them frame by frame.
    const std::int64_t frame = static_cast<std::int64_t>(kPixels) * kPixels;
    std::vector<double> v(static_cast<std::size_t>(frame)), r(static_cast<std::size_t>(frame), 10000.0);
    std::int64_t first = 0;
    for (int k = 0; k < kDetectors; ++k)
      for (int f = 0; f < kFrames; ++f, first += frame) {
        std::size_t i = 0;
        for (int y = 0; y < kPixels; ++y)
          for (int x = 0; x < kPixels; ++x, ++i) {
            const double theta = CT_Efficiency::ColumnAngle(detectors[static_cast<std::size_t>(k)], f, x);
            const double pattern = 1.0 + 0.1 * std::sin(0.3 * x + k) * std::cos(0.2 * y);
            v[i] = std::floor((50.0 + 20.0 * std::sin(theta / 4.0)) * pattern);
          }
        o.WriteCells(first, frame, v.data(), r.data());
      }
    data.CreateDataSets(1);
    data.sets[0].observed = &o;
    data.sets[0].calculated = &c;
    data.sets[0].difference = &d;
    data.sets[0].spare1 = &ref;
    data.sets[0].spare2 = &e;
    data.referenceMonitor = 10000.0;
  }
};

Measurement& Data() {
  static Measurement m;
  return m;
}

void Efficiency(benchmark::State& state) {
  Measurement& m = Data();
  for (auto _ : state) {
    auto job = std::make_shared<CT_Efficiency>(&m.data);
    job->SetDetectors(m.detectors);
    job->SetThreads(static_cast<int>(state.range(0)));
    if (!job->Calculate()) state.SkipWithError("the calculation did not end");
  }
  state.SetItemsProcessed(state.iterations() * m.o.CellCount());
}

// One read of every value and reference of the measured data.
void ReadPass(benchmark::State& state) {
  Measurement& m = Data();
  for (auto _ : state) {
    const std::int64_t frame = static_cast<std::int64_t>(kPixels) * kPixels;
    std::vector<double> v(static_cast<std::size_t>(frame)), r(static_cast<std::size_t>(frame));
    double sum = 0;
    for (std::int64_t first = 0; first < m.o.CellCount(); first += frame) {
      m.o.ReadCells(first, frame, v.data(), r.data());
      for (std::size_t i = 0; i < v.size(); ++i) sum += v[i] + r[i];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * m.o.CellCount() * 16);
}

}  // namespace

BENCHMARK(ReadPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(Efficiency)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(2);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kestrel::bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double read = reporter.Seconds("ReadPass");
  const double e1 = reporter.Seconds("Efficiency/1"), e2 = reporter.Seconds("Efficiency/2");
  if (e1 > 0) std::printf("efficiency, 2 x 400 frames, 1 thread: %.2f s = %.1f read passes\n", e1, read > 0 ? e1 / read : 0);
  if (e2 > 0) std::printf("efficiency, 2 x 400 frames, 2 threads: %.2f s = %.1f read passes\n", e2, read > 0 ? e2 / read : 0);
  if (e1 > 0 && e2 > 0) std::printf("2 threads against 1: %.2f x\n", e1 / e2);
  benchmark::Shutdown();
  return 0;
}
