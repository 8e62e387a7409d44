// Files of hostile shapes: a group of 100 000 groups and a chain of 10 000
// nested groups. Measured: what `kestrel-cli tree` does (the loader's open
// and scan, then the tree as text) against a plain HDF5 C-API walk that
// opens every group as deep as the loader reads and reads its class; and what the window does (the
// tree view filled, then the group of 100 000 opened), whose items below a
// group are made in batches when it is opened, so that its cost does not
// grow with the members.
//
// The files are written into $KESTREL_BENCH_DIR (default /tmp/kestrel-bench)
// and kept for later runs.

#include <benchmark/benchmark.h>
#include <hdf5.h>

#include <QApplication>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "RateReporter.h"
#include "nexus/NXdaten.h"
#include "nexus/TreeDump.h"
#include "nexus/thread/HeadlessDocument.h"
#include "views/NexusTreeItems.h"

namespace {

constexpr int kSiblings = 100000;
constexpr int kLevels = 10000;

void ClassAttribute(hid_t object, const char* nxclass) {
  hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, std::char_traits<char>::length(nxclass));
  hid_t scalar = H5Screate(H5S_SCALAR);
  hid_t attribute = H5Acreate2(object, "NX_class", type, scalar, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(attribute, type, nxclass);
  H5Aclose(attribute);
  H5Sclose(scalar);
  H5Tclose(type);
}

// "siblings": entry holds kSiblings groups; "deep": kLevels groups nested.
std::string Shape(bool siblings) {
  const char* dir = std::getenv("KESTREL_BENCH_DIR");
  const std::string folder = dir ? dir : "/tmp/kestrel-bench";
  const std::string path = folder + (siblings ? "/siblings_100000.h5" : "/levels_10000.h5");
  if (std::filesystem::exists(path)) return path;
  std::filesystem::create_directories(folder);
  std::fprintf(stderr, "writing %s ...\n", path.c_str());
  hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  hid_t entry = H5Gcreate2(file, "entry", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  ClassAttribute(entry, "NXentry");
  if (siblings) {
    for (int i = 0; i < kSiblings; ++i) {
      hid_t group = H5Gcreate2(entry, ("g" + std::to_string(i)).c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
      ClassAttribute(group, "NXcollection");
      H5Gclose(group);
    }
  } else {
    hid_t level = H5Gcreate2(entry, "d", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    for (int i = 1; i < kLevels; ++i) {
      ClassAttribute(level, "NXcollection");
      hid_t inner = H5Gcreate2(level, "d", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
      H5Gclose(level);
      level = inner;
    }
    H5Gclose(level);
  }
  H5Gclose(entry);
  H5Fclose(file);
  return path;
}

// --- the baseline: every group opened and its class read -------------------

// As deep as the loader reads (it lists groups below 256 levels unread).
constexpr int kWalkDepth = 257;

struct Walk {
  long count = 0;
  int depth = 0;
};

herr_t VisitGroup(hid_t owner, const char* name, const H5L_info_t*, void* data) {
  auto* walk = static_cast<Walk*>(data);
  if (walk->depth >= kWalkDepth) return 0;
  hid_t group = H5Gopen2(owner, name, H5P_DEFAULT);
  if (group < 0) return 0;
  ++walk->count;
  if (H5Aexists(group, "NX_class") > 0) {
    hid_t attribute = H5Aopen(group, "NX_class", H5P_DEFAULT);
    hid_t type = H5Aget_type(attribute);
    char text[64] = {};
    if (H5Tget_size(type) < sizeof text) H5Aread(attribute, type, text);
    H5Tclose(type);
    H5Aclose(attribute);
  }
  ++walk->depth;
  H5Literate(group, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, VisitGroup, walk);
  --walk->depth;
  H5Gclose(group);
  return 0;
}

void BM_Hdf5GroupWalk(benchmark::State& state) {
  const std::string path = Shape(state.range(0) != 0);
  for (auto _ : state) {
    Walk walk;
    hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    H5Literate(file, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, VisitGroup, &walk);
    H5Fclose(file);
    benchmark::DoNotOptimize(walk.count);
  }
}

// --- kestrel-cli tree: open, scan, the tree as text ------------------------

void BM_TreeText(benchmark::State& state) {
  const std::string path = Shape(state.range(0) != 0);
  kestrel::NexusThread thread;
  for (auto _ : state) {
    kestrel::HeadlessDocument doc(thread);
    if (!doc.Open(path)) state.SkipWithError("open failed");
    const std::string text = kestrel::DumpTree(doc.Tree());
    benchmark::DoNotOptimize(text.size());
  }
}

// --- the window: the tree view filled, the large group opened --------------

void BM_TreeViewOpenGroup(benchmark::State& state) {
  const bool siblings = state.range(0) != 0;
  const std::string path = Shape(siblings);
  kestrel::NexusThread thread;
  kestrel::HeadlessDocument doc(thread);
  if (!doc.Open(path)) {
    state.SkipWithError("open failed");
    return;
  }
  int items = 0;
  for (auto _ : state) {
    QTreeWidget widget;
    widget.resize(400, 600);
    widget.show();
    kestrel::FillTree(widget, doc.Tree());
    // Opened as by a click on the arrow: the entry, and in the chain the
    // first of its levels.
    QTreeWidgetItem* entry = kestrel::FindItemForNodePath(widget, "Root/entry");
    widget.expandItem(entry);
    QTreeWidgetItem* opened = siblings ? entry : kestrel::FindItemForNodePath(widget, "Root/entry/d");
    if (!siblings) widget.expandItem(opened);
    QCoreApplication::processEvents();
    items = opened ? opened->childCount() : 0;
  }
  state.counters["items"] = items;
}

BENCHMARK(BM_Hdf5GroupWalk)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_TreeText)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_TreeViewOpenGroup)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kestrel::bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int siblings : {1, 0}) {
    const std::string arg = "/" + std::to_string(siblings);
    const char* shape = siblings ? "100 000 sibling groups" : "10 000 nested groups";
    const double walk = reporter.Seconds("BM_Hdf5GroupWalk" + arg);
    const double text = reporter.Seconds("BM_TreeText" + arg);
    const double view = reporter.Seconds("BM_TreeViewOpenGroup" + arg);
    if (walk > 0 && text > 0)
      std::printf("%s: kestrel-cli tree's work %.3f s, HDF5 walk %.3f s, ratio %.2f\n", shape, text, walk, text / walk);
    if (view > 0)
      std::printf("%s: tree view filled and the group opened %.3f s (%g items made below it)\n", shape, view,
                  reporter.Counter("BM_TreeViewOpenGroup" + arg, "items"));
  }
  benchmark::Shutdown();
  return 0;
}
