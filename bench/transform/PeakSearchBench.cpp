// "Add Peaks..." on the HKL map 400 x 400 x 128 of a simulated crystal run of
// 2 x 400 frames, as the colour view holds it (value and reference sums,
// empty cells EMPTY), against the same search on the map as a map file
// holds it (`kestrel-cli regions search`: values with reference 1, empty
// cells empty), both in the same run and on every hardware thread (the view's
// map also on one). Printed: seconds of each (best of three) and the ratio
// (target: at most 1, the desktop program as fast as the headless tool).
//
// Usage: peak_search_bench [FOLDER]   (default: a new folder in /tmp,
// removed at the end)

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "geometry/parameters/ExperimentParameterLayer.h"
#include "BenchFolder.h"
#include "nexus/NexusTree.h"
#include "nexus/thread/HeadlessDocument.h"
#include "numeric/DoubleMap.h"
#include "regions/PeakSearch.h"
#include "transform/CThreadLDET.h"

extern char** environ;

namespace {

using namespace kestrel;

const std::string kCli = std::string(KESTREL_BIN_DIR) + "/kestrel-cli";

bool Simulate(const std::string& out) {
  std::vector<std::string> all{kCli, "simulate", "--kind", "crystal", "--frames", "400", "--out", out};
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  return posix_spawn(&pid, kCli.c_str(), nullptr, nullptr, argv.data(), environ) == 0 &&
         waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The view's map: the engine's HKL map of the measurement.
bool ViewMap(const std::string& file, DoubleMap& map, double& monitor) {
  NexusThread thread;
  HeadlessDocument doc(thread);
  if (!doc.Open(file)) return false;
  NexusTree& tree = doc.Tree();
  ParameterDocument source{&tree, 2};
  ExperimentParameterLayer sheet(&source);
  if (sheet.CreateDetectors(source) == 0) return false;
  Para_LDET_Trafo record;
  record.transformationType = "Reciprocal Space (3D)";
  record.runVariable = sheet.sample.RotationAxisName();
  record.runVariablePath = sheet.sample.RotationAxisPath();
  record.flatConePath = tree.ResolvePath(tree.GetInstrumentPath(), "/flat_cone_angle/value", "");
  record.pixelsX = 400, record.pixelsY = 400, record.pixelsZ = 128;
  record.wavelength = sheet.beam.GetWavelength();
  record.latticeA = sheet.lattice.A(), record.latticeB = sheet.lattice.B(), record.latticeC = sheet.lattice.C();
  record.processList.Build(tree);
  monitor = sheet.beam.GetMonitor();
  LdetViewLink view;
  view.map = &map;
  view.record = &record;
  view.sheet = &sheet;
  auto engine = std::make_shared<CThreadLDET>();
  engine->SetRegions({});
  return engine->Setup(&view, &tree) && engine->Start(record.transformationType, nullptr) &&
         engine->State() == kStateFinish;
}

// The map as `kestrel-cli regions search` reads it from a map file:
// value / reference x monitor, reference 1, empty cells empty (the file's
// "Empty" dataset).
void FileMap(const DoubleMap& view, double monitor, DoubleMap& map) {
  map.Create(view.AxisSize(1), view.AxisSize(2), view.AxisSize(3));
  for (int a = 1; a <= 3; ++a) {
    map.SetOrigin(a, view.Origin(a));
    map.SetStep(a, view.Step(a));
    for (int i = 0; i < view.AxisSize(a); ++i) map.Axis(a)->SetValue(i, view.Axis(a)->Value(i));
  }
  for (std::int64_t c = 0; c < view.CellCount(); ++c) {
    const double v = view.ValueArray()[c], r = view.ReferenceArray()[c];
    map.ValueArray()[c] = v == EMPTY || r == EMPTY || r == 0.0 ? EMPTY : v / r * monitor;
    map.ReferenceArray()[c] = 1.0;
  }
}

double Search(const DoubleMap& map, int threads, std::size_t& found) {
  double best = 0.0;
  for (int round = 0; round < 3; ++round) {
    RegionSnapshot peaks;
    std::string message;
    const auto start = std::chrono::steady_clock::now();
    PeakSearchControl control;
    control.threads = threads;
    SearchPeaks(map, PeakSearchSettings{}, PeakAxisNames(11), 1.0, peaks, message, control);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (round == 0 || s < best) best = s;
    found = peaks.size();
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const kestrel::bench::BenchFolder work(argc, argv, "peak_search_bench");
  if (!work.Valid()) return 1;
  const std::string& folder = work.Path();
  const std::string crystal = folder + "/crystal.h5";
  int rc = 1;
  DoubleMap view, file;
  double monitor = 1.0;
  if ((std::filesystem::exists(crystal) || Simulate(crystal)) && ViewMap(crystal, view, monitor)) {
    FileMap(view, monitor, file);
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::size_t inView = 0, inViewOne = 0, inFile = 0;
    const double viewSeconds = Search(view, threads, inView);
    const double viewOneSeconds = Search(view, 1, inViewOne);
    const double fileSeconds = Search(file, threads, inFile);
    std::printf("peak search, HKL map 400 x 400 x 128 of 2 x 400 frames, %d threads\n", threads);
    std::printf("the view's map (sums, empty cells)         %7.3f s  %zu peaks  ratio %.2f%s\n", viewSeconds, inView,
                viewSeconds / fileSeconds, viewSeconds <= fileSeconds ? " (target met)" : " (above 1)");
    std::printf("the view's map on one thread               %7.3f s  %zu peaks  ratio %.2f\n", viewOneSeconds, inViewOne,
                viewOneSeconds / fileSeconds);
    std::printf("the map file's map (the headless tool's)   %7.3f s  %zu peaks\n", fileSeconds, inFile);
    rc = 0;
  } else {
    std::fprintf(stderr, "the measurement or its map could not be made\n");
  }
  return rc;
}
