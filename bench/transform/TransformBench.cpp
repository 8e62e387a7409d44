// The linear-detector transformation into a 750 x 750 x 256 HKL map of two
// detectors x 400 frames of 256 x 256 pixels (52.4 million pixel events),
// through the engine (manager, workers, map creation included), against a
// straightforward kernel written from the formulas (trigonometry per pixel,
// one DoubleMap::AddAtCoordinates per pixel) in the same run.
//
//   Engine_HKL_NewMap     a new map every run (the system's first touch of
//                         2.3 GB of fresh pages is part of the time)
//   Engine_HKL_Rerun      the view's map made again with the same size, as
//                         a view recomputing after a parameter change does
//   Engine_HKL_Corrected  with a factor dataset and an efficiency, re-run
//   Reference_HKL         the formula kernel, one thread, new map
//
// The frames are synthetic (made in memory once, nothing is written to disk).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RateReporter.h"
#include "geometry/DetectorGeometry.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "nexus/DataBuffer.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "numeric/CellArray.h"
#include "numeric/DoubleMap.h"
#include "transform/CThreadLDET.h"

namespace {

using namespace kestrel;

constexpr int kFrames = 400;
constexpr int kPixels = 256;
constexpr int kDetectors = 2;
constexpr double kLambda = 2.36;
// Flat-cone angle 0: every pixel lands inside the map (the l axis spans the
// detectors' vertical angles exactly), the most work per frame.
constexpr double kFlatCone = 0.0;
const double kCell[3] = {4.82, 10.48, 6.09};
const double kAlpha[kDetectors] = {35.0, 70.0};

template <class T>
NXdaten* Add(NXdaten* root, const std::string& path, std::int32_t type, const std::vector<T>& values,
             std::vector<std::int32_t> dims = {}) {
  if (dims.empty()) dims = {static_cast<std::int32_t>(values.size())};
  DataBuffer buffer = DataBuffer::Allocate(values.size() * sizeof(T));
  std::memcpy(buffer.data(), values.data(), values.size() * sizeof(T));
  return root->InsertByPath(path, type, std::move(buffer), std::move(dims));
}

DetectorValues Geometry(int d) { return {163.3 + 0.4 * d, 127.6 + 0.8 * d, 76.2 - 0.7 * d, 0.1278, 0.1276}; }

// Counts: a smooth background with noise-like variation, as integers.
std::vector<std::int32_t> Counts(int d) {
  std::vector<std::int32_t> c(static_cast<std::size_t>(kFrames) * kPixels * kPixels);
  std::uint32_t s = 12345u + static_cast<std::uint32_t>(d);
  for (auto& v : c) {
    s = s * 1664525u + 1013904223u;
    v = static_cast<std::int32_t>(20 + (s >> 27));
  }
  return c;
}

struct Measurement {
  explicit Measurement(bool corrected) {
    NXdaten* root = tree.CreateRoot();
    root->InsertGroup("entry_1", "NXentry");
    root->InsertGroup("entry_1/Q4", "NXinstrument");
    root->InsertGroup("entry_1/monitor", "NXmonitor");
    std::vector<std::int32_t> monitor(kFrames);
    std::vector<double> omega(kFrames), cone(kFrames, kFlatCone);
    for (int f = 0; f < kFrames; ++f) {
      monitor[static_cast<std::size_t>(f)] = 10000 + f % 7;
      omega[static_cast<std::size_t>(f)] = 360.0 * f / kFrames;
    }
    Add(root, "entry_1/monitor/data", nxtype::kInt32, monitor);
    Add(root, "entry_1/sample/irelec_cradle/OMGS/value", nxtype::kFloat64, omega);
    Add(root, "entry_1/Q4/flat_cone_angle/value", nxtype::kFloat64, cone);
    for (int d = 0; d < kDetectors; ++d) {
      const std::string g = "entry_1/Q4/ADET" + std::to_string(d + 1);
      const DetectorValues geo = Geometry(d);
      root->InsertGroup(g, "NXdetector");
      Add(root, g + "/data", nxtype::kInt32, Counts(d), {kFrames, kPixels, kPixels});
      Add(root, g + "/polar_angle", nxtype::kFloat64, std::vector<double>(kFrames, kAlpha[d]));
      Add(root, g + "/x_pixel_offset", nxtype::kFloat64, std::vector<double>{geo.referenceX});
      Add(root, g + "/y_pixel_offset", nxtype::kFloat64, std::vector<double>{geo.referenceY});
      Add(root, g + "/x_pixel_size", nxtype::kFloat64, std::vector<double>{geo.pixelSizeX});
      Add(root, g + "/y_pixel_size", nxtype::kFloat64, std::vector<double>{geo.pixelSizeY});
      Add(root, g + "/x_pixel_number", nxtype::kInt32, std::vector<std::int32_t>{kPixels});
      Add(root, g + "/y_pixel_number", nxtype::kInt32, std::vector<std::int32_t>{kPixels});
      Add(root, g + "/distance", nxtype::kFloat64, std::vector<double>{geo.distance});
      if (corrected) {
        root->InsertGroup(g + "/efficiency", "NXdata");
        std::vector<double> e(static_cast<std::size_t>(kPixels) * kPixels);
        for (std::size_t i = 0; i < e.size(); ++i) e[i] = 0.8 + 0.4 * static_cast<double>(i % 97) / 97.0;
        Add(root, g + "/efficiency/efficiency", nxtype::kFloat64, e, {kPixels, kPixels});
        Add(root, g + "/factor", nxtype::kFloat64,
            std::vector<double>(static_cast<std::size_t>(kFrames) * kPixels * kPixels, 1.0),
            {kFrames, kPixels, kPixels});
      }
    }
    doc = {&tree, 2};
    sheet = std::make_unique<ExperimentParameterLayer>(&doc);
    sheet->CreateDetectors(doc);
    record.transformationType = "Reciprocal Space (3D)";
    record.pixelsX = 750;
    record.pixelsY = 750;
    record.pixelsZ = 256;
    record.latticeA = kCell[0];
    record.latticeB = kCell[1];
    record.latticeC = kCell[2];
    record.wavelength = kLambda;
  }

  // One run of the engine into `map`; returns the pixel events.
  std::int64_t Run(DoubleMap& map, benchmark::State& state) {
    LdetViewLink link;
    link.map = &map;
    link.record = &record;
    link.sheet = sheet.get();
    auto engine = std::make_shared<CThreadLDET>();
    engine->SetWorkerCount(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    if (!engine->Setup(&link, &tree) || !engine->Start(record.transformationType, nullptr) ||
        engine->State() != kStateFinish) {
      state.SkipWithError(("the engine failed: " + engine->Error()).c_str());
      return 0;
    }
    return engine->PixelEvents();
  }

  NexusTree tree;
  ParameterDocument doc;
  std::unique_ptr<ExperimentParameterLayer> sheet;
  Para_LDET_Trafo record;
};

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Pixel events per second of the process's CPU time: on a shared machine
// the wall-clock rate swings with the other work, this one much less.
void SetCpuRate(benchmark::State& state, std::int64_t events, double cpu) {
  state.counters["events_per_cpu_second"] = cpu > 0 ? static_cast<double>(events) / cpu : 0.0;
}

Measurement& Plain() {
  static Measurement m(false);
  return m;
}

Measurement& Corrected() {
  static Measurement m(true);
  return m;
}

// A map of another size every run (256 and 255 planes in turn), made anew
// as when the view's parameters change. With `fresh` the memory released
// by the run before is given back to the system first, so every map costs
// the system's clearing of its pages, as the first map of a session does.
void NewMap(benchmark::State& state, bool fresh) {
  Measurement& m = Plain();
  if (!fresh) {
    DoubleMap first;  // a session's first map, released before the runs
    m.Run(first, state);
  }
  std::int64_t events = 0;
  const double cpu = ProcessCpuSeconds();
  int run = 0;
  for (auto _ : state) {
    if (fresh) ReleaseRetainedBlocks();
    m.record.pixelsZ = 256 - run++ % 2;
    DoubleMap map;
    events += m.Run(map, state);
    benchmark::DoNotOptimize(map.ValueArray());
  }
  m.record.pixelsZ = 256;
  SetCpuRate(state, events, ProcessCpuSeconds() - cpu);
  state.SetItemsProcessed(events);
}

void BM_Engine_HKL_NewMap(benchmark::State& state) { NewMap(state, false); }
void BM_Engine_HKL_FreshMemory(benchmark::State& state) { NewMap(state, true); }

void Rerun(benchmark::State& state, Measurement& m) {
  static DoubleMap map;  // the view's map, kept between runs
  m.Run(map, state);  // the first run makes the map's memory
  std::int64_t events = 0;
  const double cpu = ProcessCpuSeconds();
  for (auto _ : state) {
    events += m.Run(map, state);
    benchmark::DoNotOptimize(map.ValueArray());
  }
  SetCpuRate(state, events, ProcessCpuSeconds() - cpu);
  state.SetItemsProcessed(events);
}

void BM_Engine_HKL_Rerun(benchmark::State& state) { Rerun(state, Plain()); }
void BM_Engine_HKL_Corrected(benchmark::State& state) { Rerun(state, Corrected()); }

// The formulas pixel by pixel: 2theta_h and nu with their arctangents, the
// sines and cosines of the pixel's angles, one AddAtCoordinates per pixel
// (the frame's rotation and flat-cone angle once per frame).
void BM_Reference_HKL(benchmark::State& state) {
  Measurement& m = Plain();
  std::vector<std::vector<std::int32_t>> counts;
  for (int d = 0; d < kDetectors; ++d) counts.push_back(Counts(d));
  const double deg = 0.017453292519943295, rad = 57.29577951308232;
  std::int64_t events = 0;
  const double cpu = ProcessCpuSeconds();
  for (auto _ : state) {
    DoubleMap map;
    map.Create(750, 750, 256);
    {
      // The engine's axes (taken from one engine run's formulas).
      const double sa = kCell[0] * 1.732050808 / kLambda, sb = kCell[1] * 1.732050808 / kLambda;
      map.SetOrigin(1, -sa), map.SetStep(1, 2 * sa / 749);
      map.SetOrigin(2, -sb), map.SetStep(2, 2 * sb / 749);
      const ExperimentParameterDetector& first = *m.sheet->Detector(0);
      const double c1 = std::cos(kAlpha[1] * deg), c2 = std::cos(kAlpha[0] * deg);
      const double o3 = (std::sin(kFlatCone * deg) * c1 + 2 * std::sin(first.LowerAngle() / 2 * deg)) * kCell[2] / kLambda;
      const double top = (std::sin(kFlatCone * deg) * c2 + 2 * std::sin(first.UpperAngle() / 2 * deg)) * kCell[2] / kLambda;
      map.SetOrigin(3, o3), map.SetStep(3, (top - o3) / 255);
    }
    for (int d = 0; d < kDetectors; ++d) {
      const DetectorValues g = Geometry(d);
      for (int f = 0; f < kFrames; ++f) {
        // What belongs to the frame is computed once per frame; every angle
        // of a pixel and its sines and cosines once per pixel.
        const double w = 10000 + f % 7, omega = 360.0 * f / kFrames, phi = kFlatCone;
        const double t = std::cos(phi * deg) / kLambda, sinPhi = std::sin(phi * deg);
        const double sinW = std::sin(omega * deg), cosW = std::cos(omega * deg);
        const std::int32_t* frame = counts[static_cast<std::size_t>(d)].data() + static_cast<std::size_t>(f) * kPixels * kPixels;
        for (int y = 0; y < kPixels; ++y)
          for (int x = 0; x < kPixels; ++x) {
            const double v = frame[x + kPixels * y];
            double A = std::atan2((x - g.referenceX) * g.pixelSizeX, g.distance) * rad + kAlpha[d];
            if (A < 0) A += 180;
            const double nu = std::atan2((y - g.referenceY) * g.pixelSizeY, g.distance) * rad;
            const double u = (2 * std::sin(nu / 2 * deg) + sinPhi) / kLambda;
            const double D = t - std::cos(A * deg) / kLambda, E = std::sin(A * deg) / kLambda;
            const double J = sinW * E - cosW * D;
            const double K = cosW * E + sinW * D;
            map.AddAtCoordinates(v, w, J * kCell[0], K * kCell[1], u * kCell[2]);
            ++events;
          }
      }
    }
    benchmark::DoNotOptimize(map.ValueArray());
  }
  SetCpuRate(state, events, ProcessCpuSeconds() - cpu);
  state.SetItemsProcessed(events);
}

BENCHMARK(BM_Engine_HKL_NewMap)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(2)->UseRealTime();
BENCHMARK(BM_Engine_HKL_FreshMemory)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(2)->UseRealTime();
BENCHMARK(BM_Engine_HKL_Rerun)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(2)->UseRealTime();
BENCHMARK(BM_Engine_HKL_Corrected)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(2)->UseRealTime();
BENCHMARK(BM_Reference_HKL)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kestrel::bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double reference = reporter.Counter("BM_Reference_HKL", "items_per_second");
  std::printf("\nHKL map 750 x 750 x 256, %d detectors x %d frames of %d x %d, %u hardware threads\n", kDetectors,
              kFrames, kPixels, kPixels, std::thread::hardware_concurrency());
  std::printf("reference kernel (formulas, one thread): %.1f M pixel events/s\n", reference / 1e6);
  const struct {
    const char* name;
    const char* what;
    double target;
  } rows[] = {
      {"BM_Engine_HKL_NewMap", "engine, map of a new size (target 200 M/s)", 200e6},
      {"BM_Engine_HKL_FreshMemory", "engine, map of a new size on fresh memory", 0.0},
      {"BM_Engine_HKL_Rerun", "engine, map made again (target 200 M/s)", 200e6},
      {"BM_Engine_HKL_Corrected", "engine with factor and efficiency (target 100 M/s)", 100e6},
  };
  for (const auto& row : rows) {
    const double rate = reporter.Counter(row.name, "items_per_second");
    if (rate <= 0) continue;
    std::printf("%-52s %7.1f M pixel events/s, %6.1f x the reference%s\n", row.what, rate / 1e6,
                reference > 0 ? rate / reference : 0.0,
                row.target > 0 ? (rate >= row.target ? "  (target met)" : "  (below target)") : "");
    const double perCpu = reporter.Counter(row.name, "events_per_cpu_second");
    std::printf("%-52s %7.1f M per CPU second (%.2f processors busy)\n", "", perCpu / 1e6,
                perCpu > 0 ? rate / perCpu : 0.0);
  }
  return 0;
}
