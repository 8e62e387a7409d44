// The full projection of a simulated 2-detector x 400-frame measurement
// through the managers, workers and thread queue (mode 5, the powder
// diffractogram, and mode 8, the flat-cone HK map), against a plain
// single-threaded loop in the same run that computes the same angles and
// bins from the same in-memory frames with the formulas as written
// (trigonometry per pixel, one guarded add per pixel). Rates are pixel
// events per second; the targets are 100 M/s (mode 5, the detector angle of
// the powder changes every frame) and 150 M/s (mode 8) on two cores.
//
// The measurement is simulated once into $KESTREL_BENCH_DIR (default
// /tmp/kestrel-bench) and kept for later runs.

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RateReporter.h"
#include "geometry/LatticeScale.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/projection/CL_DetProjection.h"
#include "geometry/projection/NodeElements.h"
#include "geometry/projection/VectorMath.h"
#include "jobs/JobContext.h"
#include "jobs/ThreadQ.h"
#include "nexus/NexusTree.h"
#include "nexus/ValueAccess.h"
#include "nexus/thread/HeadlessDocument.h"
#include "simulate/MeasurementSimulator.h"

namespace {

using namespace kestrel;

constexpr int kFrames = 400;
constexpr int kMapSize = 400;

std::string Measurement() {
  const char* dir = std::getenv("KESTREL_BENCH_DIR");
  const std::string folder = dir ? dir : "/tmp/kestrel-bench";
  const std::string path = folder + "/q4_crystal_2x" + std::to_string(kFrames) + ".nxs";
  if (!std::filesystem::exists(path)) {
    std::filesystem::create_directories(folder);
    sim::SimulationSettings settings;
    settings.kind = sim::SampleKind::Crystal;
    settings.frames = kFrames;
    settings.detectors = 2;
    settings.out = path;
    std::string error;
    std::fprintf(stderr, "simulating %s ...\n", path.c_str());
    if (!sim::SimulateMeasurement(settings, error)) {
      std::fprintf(stderr, "cannot simulate %s: %s\n", path.c_str(), error.c_str());
      std::exit(1);
    }
  }
  return path;
}

// The opened measurement with every frame in memory, shared by all runs.
struct Setup {
  Setup() : doc(thread) {
    if (!doc.Open(Measurement())) std::exit(1);
    doc.LoadAll();
    source = {&doc.Tree(), 2};
    sheet = std::make_unique<ExperimentParameterLayer>(&source);
    sheet->CreateDetectors(source);
    record.pixelsX = kMapSize;
    record.pixelsY = kMapSize;
    record.latticeA = sheet->lattice.A();
    record.latticeB = sheet->lattice.B();
    record.wavelength = sheet->beam.GetWavelength();
    const double cone = doc.Tree().ReadDouble("Root/entry_1/Q4/flat_cone_angle/value", "");
    record.flatConeAngle = cone == EMPTY ? 0.0 : cone;
    record.runVariablePath = sheet->sample.RotationAxisPath();
    // The detectors move a little with every frame, so that no frame can
    // reuse the angles of the one before.
    for (int k = 0; k < sheet->DetectorCount(); ++k) {
      NXattribute* angle = nullptr;
      doc.Tree().FindDetectorAngle(sheet->Detector(k)->GroupPath(), "", &angle, nullptr, false);
      if (!angle) continue;
      const double first = angle->GetDouble(0);
      for (int f = 0; f < angle->ElementCount(); ++f) angle->SetDouble(f, first + 0.01 * f);
    }
    queue = ThreadQ::Create();
    SetJobQueue(queue);
  }
  NexusThread thread;
  HeadlessDocument doc;
  ParameterDocument source;
  std::unique_ptr<ExperimentParameterLayer> sheet;
  ProjectionMapRecord record;
  std::shared_ptr<ThreadQ> queue;
};

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

// Pixel events per second of the whole process's CPU time: on a shared,
// loaded machine the wall-clock rates swing with the other work, this one
// shows what the parallel run costs over the plain loop.
void SetCpuRate(benchmark::State& state, std::int64_t events, double cpu) {
  state.counters["events_per_cpu_second"] = cpu > 0 ? events / cpu : 0.0;
}

Setup& Shared() {
  static Setup setup;
  return setup;
}

void RunManagers(benchmark::State& state, int mode) {
  Setup& s = Shared();
  std::int64_t events = 0;
  const double cpu0 = ProcessCpuSeconds();
  for (auto _ : state) {
    DoubleMap map;
    CalcViewLink view;
    view.map = &map;
    auto manager = std::make_shared<CL_DetProjection>();
    manager->SetViewLink(&view);
    manager->SetDataTree(&s.doc.Tree());
    manager->SetParameters(s.sheet.get());
    manager->SetMode(mode);
    manager->SetDetectorFlags({{1, 1, 0}, {1, 1, 0}});
    manager->SetMapRecord(&s.record);
    if (manager->Run() < 0) state.SkipWithError(manager->Error().c_str());
    events += manager->PixelEvents();
    benchmark::DoNotOptimize(map.ValueArray());
  }
  SetCpuRate(state, events, ProcessCpuSeconds() - cpu0);
  state.SetItemsProcessed(events);
}

// The same work in one plain loop: per detector and frame, the frame's
// pixels, their angles and their bins (or reciprocal-plane cells).
void RunPlain(benchmark::State& state, int mode) {
  Setup& s = Shared();
  NexusTree& tree = s.doc.Tree();
  std::int64_t events = 0;
  const ProjectionMapRecord& rec = s.record;
  const double sa = LatticeScale(rec.latticeA, false), sb = LatticeScale(rec.latticeB, false);
  const double lambda = rec.wavelength;
  const double colOrigin = -sa * 1.732050808 / lambda, colStep = 2 * sa * 1.732050808 / lambda / kMapSize;
  const double rowOrigin = -sb * 1.732050808 / lambda, rowStep = 2 * sb * 1.732050808 / lambda / kMapSize;
  const double t = std::cos(rec.flatConeAngle * DEG_TO_RAD) / lambda;
  const double cpu0 = ProcessCpuSeconds();
  for (auto _ : state) {
    DoubleMap map;
    if (mode == 5)
      map.Create(1801);
    else
      map.Create(kMapSize, kMapSize);
    NXattribute* monitor = tree.FindNode(s.sheet->beam.Path(ExperimentParameterBeam::kMonitor), "", -4);
    NXattribute* rotation = tree.FindNode(rec.runVariablePath, "", -4);
    std::vector<double> pixels;
    for (int k = 0; k < s.sheet->DetectorCount(); ++k) {
      const ExperimentParameterDetector& set = *s.sheet->Detector(k);
      const DetectorValues g = set.Geometry();
      NXattribute* data = tree.FindNode(set.GroupPath() + "/data", "", -4);
      NXattribute* angle = nullptr;
      tree.FindDetectorAngle(set.GroupPath(), "", &angle, nullptr, false);
      const FrameLayout layout = LayoutOf(data);
      const int x1 = static_cast<int>(set.WindowX1()), x2 = std::min(layout.columns, static_cast<int>(set.WindowX2()));
      const int y1 = static_cast<int>(set.WindowY1()), y2 = std::min(layout.rows, static_cast<int>(set.WindowY2()));
      for (int f = 0; f < layout.frames; ++f) {
        ReadElements(data, f * layout.FramePixels(), layout.FramePixels(), pixels);
        const double weight = ValueAsDouble(monitor, f, true, -4);
        const double alpha = ValueAsDouble(angle, f, true, -4);
        const double z = ValueAsDouble(rotation, f, true, -4) * DEG_TO_RAD;
        const double sinZ = std::sin(z), cosZ = std::cos(z);
        for (int x = x1; x < x2; ++x)
          for (int y = y1; y < y2; ++y) {
            const double v = pixels[static_cast<std::size_t>(x + layout.columns * y)];
            const double tth = PixelTwoTheta(g, alpha, x, y);
            if (mode == 5) {
              const double gc = tth * 10.0;
              const int h = static_cast<int>(gc);
              const double l = (gc - h) / 10.0;
              map.Add(l * v, l * weight, h + 1);
              map.Add((1 - l) * v, (1 - l) * weight, h);
            } else {
              const double r = tth * DEG_TO_RAD;
              const double a = std::sin(r) / lambda, b = t - std::cos(r) / lambda;
              const int c = static_cast<int>(((a * sinZ - b * cosZ) * sa - colOrigin) / colStep + 0.5);
              const int w = static_cast<int>(((b * sinZ + a * cosZ) * sb - rowOrigin) / rowStep + 0.5);
              if (c >= 0 && c < kMapSize && w >= 0 && w < kMapSize) map.Add(v, weight, c, w);
            }
            ++events;
          }
      }
    }
    benchmark::DoNotOptimize(map.ValueArray());
  }
  SetCpuRate(state, events, ProcessCpuSeconds() - cpu0);
  state.SetItemsProcessed(events);
}

void BM_Mode5_Managers(benchmark::State& state) { RunManagers(state, 5); }
void BM_Mode5_PlainLoop(benchmark::State& state) { RunPlain(state, 5); }
void BM_Mode8_Managers(benchmark::State& state) { RunManagers(state, 8); }
void BM_Mode8_PlainLoop(benchmark::State& state) { RunPlain(state, 8); }

BENCHMARK(BM_Mode5_PlainLoop)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_Mode5_Managers)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_Mode8_PlainLoop)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_Mode8_Managers)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kestrel::bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nhardware threads: %u, vector path %s (the processor offers %s; KESTREL_VECTOR narrows it)\n",
              std::thread::hardware_concurrency(), kestrel::VectorLevelName(kestrel::ActiveVectorLevel()),
              kestrel::VectorLevelName(kestrel::DetectedVectorLevel()));
  const struct {
    const char* mode;
    double target;
  } rows[] = {{"BM_Mode5", 100e6}, {"BM_Mode8", 150e6}};
  for (const auto& row : rows) {
    const char* mode = row.mode;
    const double managers = reporter.Counter(std::string(mode) + "_Managers", "items_per_second");
    const double plain = reporter.Counter(std::string(mode) + "_PlainLoop", "items_per_second");
    std::printf("%s: managers %.3g pixel events/s (target %.3g: %s), plain loop %.3g pixel events/s, ratio %.2f\n",
                mode, managers, row.target, managers >= row.target ? "met" : "not met", plain,
                plain > 0 ? managers / plain : 0.0);
    const double managersCpu = reporter.Counter(std::string(mode) + "_Managers", "events_per_cpu_second");
    const double plainCpu = reporter.Counter(std::string(mode) + "_PlainLoop", "events_per_cpu_second");
    std::printf("%s: per CPU second: managers %.3g (%.2f processors busy), plain loop %.3g, ratio %.2f\n", mode,
                managersCpu, managersCpu > 0 ? managers / managersCpu : 0.0, plainCpu,
                plainCpu > 0 ? managersCpu / plainCpu : 0.0);
  }
  kestrel::SetJobQueue(nullptr);
  return 0;
}
