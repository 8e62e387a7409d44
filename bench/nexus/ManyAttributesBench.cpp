// A group of 20 000 attributes: the loader's open and scan against a plain
// HDF5 C-API walk that reads every attribute once (H5Aiterate2), in the
// file format of old writers (attributes in the object header) and in the
// newest one (attributes in dense storage). The scan must grow with the
// attributes as the walk does, not with their square.
//
// The files are written into $KESTREL_BENCH_DIR (default /tmp/kestrel-bench)
// and kept for later runs.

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

namespace {

// Ten times more attributes should give about ten times the time if growth is linear, or about 100
// times if it is quadratic.
constexpr int kFewAttributes = 2000;
constexpr int kManyAttributes = 20000;

// state.range(1): 0 old format, 1 newest format.
std::string ManyAttributes(int count, bool newest) {
  // The file name holds the count and the format, for example attributes_20000_dense.h5. A file
  // already at that path is reused without checking its contents.
  const char* dir = std::getenv("KESTREL_BENCH_DIR");
  const std::string folder = dir ? dir : "/tmp/kestrel-bench";
  const std::string path = folder + "/attributes_" + std::to_string(count) + (newest ? "_dense" : "_compact") + ".h5";
  if (std::filesystem::exists(path)) return path;
  std::filesystem::create_directories(folder);
  hid_t access = H5Pcreate(H5P_FILE_ACCESS);
  // Only the newest format sets both library-version bounds to the latest. The old format keeps
  // the default file-access properties.
  if (newest) H5Pset_libver_bounds(access, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
  hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access);
  hid_t entry = H5Gcreate2(file, "entry", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  hid_t scalar = H5Screate(H5S_SCALAR);
  // Each attribute is a scalar int holding its own index, so the walk's sum for 20 000 is 0 + … +
  // 19 999 = 199 990 000.
  for (int i = 0; i < count; ++i) {
    const std::string name = "attribute_" + std::to_string(i);
    hid_t attribute = H5Acreate2(entry, name.c_str(), H5T_NATIVE_INT, scalar, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(attribute, H5T_NATIVE_INT, &i);
    H5Aclose(attribute);
  }
  H5Sclose(scalar);
  H5Gclose(entry);
  H5Fclose(file);
  H5Pclose(access);
  return path;
}

// Opens the attribute by name, reads it as an int and adds it to the caller's long sum. Returning
// 0 lets H5Aiterate2 go on to the next attribute.
herr_t ReadAttribute(hid_t owner, const char* name, const H5A_info_t*, void* data) {
  hid_t attribute = H5Aopen(owner, name, H5P_DEFAULT);
  int value = 0;
  H5Aread(attribute, H5T_NATIVE_INT, &value);
  H5Aclose(attribute);
  *static_cast<long*>(data) += value;
  return 0;
}

// The file and the group are opened and closed inside each iteration, so the walk pays the same
// opening cost as the loader's Open.
void BM_Hdf5AttributeWalk(benchmark::State& state) {
  const std::string path = ManyAttributes(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    long sum = 0;
    hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    hid_t entry = H5Gopen2(file, "entry", H5P_DEFAULT);
    H5Aiterate2(entry, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, ReadAttribute, &sum);
    H5Gclose(entry);
    H5Fclose(file);
    benchmark::DoNotOptimize(sum);
  }
}

// Each iteration opens a new document, then counts the attributes of Root/entry by following Next.
// If the entry is not found, the count stays 0, so a missing entry also skips the run as
// "attributes missing".
void BM_OpenScanAttributes(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string path = ManyAttributes(count, state.range(1) != 0);
  kestrel::NexusThread thread;
  for (auto _ : state) {
    kestrel::HeadlessDocument doc(thread);
    if (!doc.Open(path)) state.SkipWithError("open failed");
    int attributes = 0;
    kestrel::NXdaten* entry = kestrel::AsNode(doc.Tree().FindNode("Root/entry", "", kestrel::request::kNoChange));
    for (kestrel::NXattribute* a = entry ? entry->FirstAttribute() : nullptr; a; a = a->Next()) ++attributes;
    if (attributes != count) state.SkipWithError("attributes missing");
  }
}

// ArgsProduct yields four runs, /2000/0, /2000/1, /20000/0 and /20000/1, where the first number is
// the count and the second the format.
BENCHMARK(BM_Hdf5AttributeWalk)
    ->ArgsProduct({{kFewAttributes, kManyAttributes}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_OpenScanAttributes)
    ->ArgsProduct({{kFewAttributes, kManyAttributes}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kestrel::bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int dense : {0, 1}) {
    const char* format = dense ? "newest format" : "old format";
    for (int count : {kFewAttributes, kManyAttributes}) {
      // This builds the same "/count/format" suffix that ArgsProduct gave the runs.
      const std::string arg = "/" + std::to_string(count) + "/" + std::to_string(dense);
      const double walk = reporter.Seconds("BM_Hdf5AttributeWalk" + arg);
      const double scan = reporter.Seconds("BM_OpenScanAttributes" + arg);
      if (walk > 0 && scan > 0)
        std::printf("%s, %d attributes: open+scan %.3f s, HDF5 walk %.3f s, ratio %.2f (target <= 3)\n", format,
                    count, scan, walk, scan / walk);
    }
    // The growth is the 20 000-attribute time over the 2 000-attribute time for the same format.
    // Both must be present for it to be printed.
    const double few = reporter.Seconds("BM_OpenScanAttributes/" + std::to_string(kFewAttributes) + "/" +
                                        std::to_string(dense));
    const double many = reporter.Seconds("BM_OpenScanAttributes/" + std::to_string(kManyAttributes) + "/" +
                                         std::to_string(dense));
    if (few > 0 && many > 0)
      std::printf("%s: open+scan growth 20000 vs 2000 attributes = %.1f (the walk's growth or less; 100 would be "
                  "quadratic)\n",
                  format, many / few);
  }
  benchmark::Shutdown();
  return 0;
}
