// Opening a measurement: the loader's open and scan against a plain HDF5
// C-API walk that visits the same objects and reads every small dataset, for
// two frame counts (the scan must not grow with the frames); and the on-demand
// load of one detector array against a single H5Dread of it.
//
// The measurements are simulated once into $KESTREL_BENCH_DIR (default
// /tmp/kestrel-bench) and kept for later runs.

#include <benchmark/benchmark.h>
#include <hdf5.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "RateReporter.h"
#include "nexus/NXdaten.h"
#include "nexus/thread/HeadlessDocument.h"
#include "simulate/MeasurementSimulator.h"

namespace {

// The two frame counts that both the walk and the scan run at. main divides the 2000-frame
// open+scan time by the 200-frame one, so a scan whose cost does not depend on the frames gives
// about 1.
constexpr int kFewFrames = 200;
constexpr int kManyFrames = 2000;
// The HDF5 path of the array both detector benchmarks read. BM_LoadDetector prefixes it with
// "Root" to find the same node in the loader's tree.
constexpr const char* kDetectorPath = "/entry_1/Q4/ADET1/data";

// Returns the file for a frame count and simulates it only when it does not exist, so an existing
// file is reused as it is. A failed simulation ends the process. For example, 200 frames with the
// variable unset gives /tmp/kestrel-bench/q4_2x200.nxs.
std::string Measurement(int frames) {
  const char* dir = std::getenv("KESTREL_BENCH_DIR");
  const std::string folder = dir ? dir : "/tmp/kestrel-bench";
  const std::string path = folder + "/q4_2x" + std::to_string(frames) + ".nxs";
  if (!std::filesystem::exists(path)) {
    std::filesystem::create_directories(folder);
    kestrel::sim::SimulationSettings settings;
    settings.kind = kestrel::sim::SampleKind::Crystal;
    settings.frames = frames;
    settings.detectors = 2;
    settings.out = path;
    std::string error;
    std::fprintf(stderr, "simulating %s ...\n", path.c_str());
    if (!kestrel::sim::SimulateMeasurement(settings, error)) {
      std::fprintf(stderr, "cannot simulate %s: %s\n", path.c_str(), error.c_str());
      std::exit(1);
    }
  }
  return path;
}

// --- the baseline: a direct walk of the file --------------------------------

struct Walk {
  // One buffer is reused for every read, so it reallocates only when a read needs more than its
  // capacity so far. Its contents are never examined.
  std::vector<char> scratch;
  // Counts each opened object and each attribute. It goes to DoNotOptimize so the walk is not
  // dropped.
  long objects = 0;
};

// The H5Aiterate2 callback. It reads each attribute into scratch: fixed-length strings in their
// own type, everything else in its native type.
herr_t ReadAttribute(hid_t owner, const char* name, const H5A_info_t*, void* data) {
  auto* walk = static_cast<Walk*>(data);
  hid_t attr = H5Aopen(owner, name, H5P_DEFAULT);
  hid_t type = H5Aget_type(attr);
  hid_t space = H5Aget_space(attr);
  const hssize_t n = H5Sget_simple_extent_npoints(space);
  const size_t size = H5Tget_size(type);
  // Variable-length strings match neither branch, so they are never read, yet they are still
  // counted below.
  if (H5Tget_class(type) == H5T_STRING && H5Tis_variable_str(type) <= 0) {
    walk->scratch.resize(static_cast<size_t>(n) * size + 1);
    H5Aread(attr, type, walk->scratch.data());
  } else if (H5Tget_class(type) != H5T_STRING) {
    hid_t native = H5Tget_native_type(type, H5T_DIR_ASCEND);
    walk->scratch.resize(static_cast<size_t>(n) * H5Tget_size(native));
    H5Aread(attr, native, walk->scratch.data());
    H5Tclose(native);
  }
  H5Sclose(space);
  H5Tclose(type);
  H5Aclose(attr);
  ++walk->objects;
  // Returning 0 tells the iteration to go on to the next attribute.
  return 0;
}

// The H5Literate callback. It opens each link's target, reads its attributes, recurses into groups
// and reads small datasets. A target that cannot be opened is skipped and not counted.
herr_t VisitLink(hid_t group, const char* name, const H5L_info_t*, void* data) {
  auto* walk = static_cast<Walk*>(data);
  hid_t object = H5Oopen(group, name, H5P_DEFAULT);
  if (object < 0) return 0;
  ++walk->objects;
  H5Aiterate2(object, H5_INDEX_NAME, H5_ITER_INC, nullptr, ReadAttribute, walk);
  if (H5Iget_type(object) == H5I_GROUP) {
    // Recursion uses this same callback. Nothing records visited objects, so a group reachable by
    // two links is walked twice.
    H5Literate(object, H5_INDEX_NAME, H5_ITER_INC, nullptr, VisitLink, walk);
  } else if (H5Iget_type(object) == H5I_DATASET) {
    hid_t space = H5Dget_space(object);
    const int rank = H5Sget_simple_extent_ndims(space);
    const hssize_t n = H5Sget_simple_extent_npoints(space);
    // Only datasets of rank 0 or 1 with at most 90 elements are read. Larger or higher-rank
    // datasets cost only their open and their attributes.
    if (rank <= 1 && n <= 90) {
      hid_t type = H5Dget_type(object);
      // Strings use a copy of the file type, so both branches yield one new type id for the single
      // H5Tclose below. The extra byte in the resize leaves room past the data.
      hid_t native = H5Tget_class(type) == H5T_STRING ? H5Tcopy(type) : H5Tget_native_type(type, H5T_DIR_ASCEND);
      walk->scratch.resize(static_cast<size_t>(n) * H5Tget_size(native) + 1);
      H5Dread(object, native, H5S_ALL, H5S_ALL, H5P_DEFAULT, walk->scratch.data());
      H5Tclose(native);
      H5Tclose(type);
    }
    H5Sclose(space);
  }
  H5Oclose(object);
  return 0;
}

// Each iteration reopens the file, so the open is timed, just as in BM_OpenScan. The root's
// attributes are read before its links are walked.
void BM_Hdf5Walk(benchmark::State& state) {
  const std::string path = Measurement(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Walk walk;
    hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    hid_t root = H5Gopen2(file, "/", H5P_DEFAULT);
    H5Aiterate2(root, H5_INDEX_NAME, H5_ITER_INC, nullptr, ReadAttribute, &walk);
    H5Literate(root, H5_INDEX_NAME, H5_ITER_INC, nullptr, VisitLink, &walk);
    H5Gclose(root);
    H5Fclose(file);
    benchmark::DoNotOptimize(walk.objects);
  }
}

// --- the loader --------------------------------------------------------------

void BM_OpenScan(benchmark::State& state) {
  const std::string path = Measurement(static_cast<int>(state.range(0)));
  // The thread is built outside the timed loop. Each iteration constructs a fresh document, so
  // only the open and scan are measured.
  kestrel::NexusThread thread;
  for (auto _ : state) {
    kestrel::HeadlessDocument doc(thread);
    if (!doc.Open(path)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(doc.Tree().Root());
  }
}

// One H5Dread of the whole array, with the file and dataset opened once. Bytes assume 4-byte
// elements, matching H5T_NATIVE_INT32.
void BM_H5DreadDetector(benchmark::State& state) {
  const std::string path = Measurement(kManyFrames);
  hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  hid_t data = H5Dopen2(file, kDetectorPath, H5P_DEFAULT);
  hid_t space = H5Dget_space(data);
  const size_t bytes = static_cast<size_t>(H5Sget_simple_extent_npoints(space)) * sizeof(int);
  for (auto _ : state) {
    // The buffer is allocated and zeroed inside the loop, so allocation and page touching are
    // timed too.
    void* buffer = std::calloc(bytes, 1);
    H5Dread(data, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer);
    benchmark::DoNotOptimize(buffer);
    std::free(buffer);
  }
  // With Iterations(3), throughput is 3 times the array bytes over the total time. main compares
  // it with BM_LoadDetector's.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  H5Sclose(space);
  H5Dclose(data);
  H5Fclose(file);
}

// The document is opened once. Each iteration drops the array with timing paused, then requests
// the load and waits for the thread to go idle, so the handover to the worker is timed along with
// the read.
void BM_LoadDetector(benchmark::State& state) {
  const std::string path = Measurement(kManyFrames);
  kestrel::NexusThread thread;
  kestrel::HeadlessDocument doc(thread);
  if (!doc.Open(path)) {
    state.SkipWithError("open failed");
    return;
  }
  auto* node = kestrel::AsNode(doc.Tree().FindNode(std::string("Root") + kDetectorPath, "", kestrel::request::kNoChange));
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    node->UnloadLarge();
    state.ResumeTiming();
    kestrel::EnsureLoaded(doc.Tree(), node);
    thread.WaitUntilIdle();
    if (!node->InMemory()) state.SkipWithError("load failed");
    // The size after the last load is what the throughput uses.
    bytes = node->DataBytesLocked();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// main finds each result by its name plus argument, for example BM_Hdf5Walk/200.
BENCHMARK(BM_Hdf5Walk)->Arg(kFewFrames)->Arg(kManyFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_OpenScan)->Arg(kFewFrames)->Arg(kManyFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_H5DreadDetector)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_LoadDetector)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kestrel::bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A ratio is printed only when both times were recorded (above zero). A filter that skips either
  // benchmark prints nothing for that frame count.
  for (int frames : {kFewFrames, kManyFrames}) {
    const std::string arg = "/" + std::to_string(frames);
    const double walk = reporter.Seconds("BM_Hdf5Walk" + arg);
    const double scan = reporter.Seconds("BM_OpenScan" + arg);
    if (walk > 0 && scan > 0)
      std::printf("ratio open+scan/HDF5 walk, 2 x %d frames = %.2f (target <= 1.5)\n", frames, scan / walk);
  }
  const double few = reporter.Seconds("BM_OpenScan/" + std::to_string(kFewFrames));
  const double many = reporter.Seconds("BM_OpenScan/" + std::to_string(kManyFrames));
  // The ratio of the two frame counts' scan times. About 1 means the scan does not grow with the
  // frames.
  if (few > 0 && many > 0) std::printf("open+scan growth 2000 vs 200 frames = %.2f (target ~1)\n", many / few);
  const double h5 = reporter.Counter("BM_H5DreadDetector", "bytes_per_second");
  const double load = reporter.Counter("BM_LoadDetector", "bytes_per_second");
  if (h5 > 0 && load > 0)
    std::printf("ratio detector load/H5Dread throughput = %.2f (target >= 0.8)\n", load / h5);
  benchmark::Shutdown();
  return 0;
}
