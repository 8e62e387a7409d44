// "Add Peaks..." on the HKL map 400 x 400 x 128 of a simulated crystal run of
// 2 x 400 frames, three ways in the same run, on every hardware thread:
//   - the search itself (SearchPeaks) on the map as the colour view holds it
//     (value and reference sums, empty cells EMPTY);
//   - the window's path: the job "Add Peaks..." starts (a copy of the view's
//     map, then the search);
//   - the headless tool's path: `kestrel-cli regions search` on the map file
//     of the same map (written as the window's export writes it), a whole
//     process that reads the file and writes the manipulation file.
// Printed: CPU seconds (user + system, the comparable figure on a busy
// machine) and wall seconds of each (best of three), the peaks each finds
// (the same number: one search on the same cells) and the ratios to the
// headless tool (target: at most 1).
//
// Usage: peak_search_bench [FOLDER]   (default: a new folder in /tmp,
// removed at the end)

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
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
#include "export/MapFileCounts.h"
#include "export/MapFileHdf5.h"
#include "nexus/NexusTree.h"
#include "nexus/thread/HeadlessDocument.h"
#include "numeric/DoubleMap.h"
#include "regions/PeakSearch.h"
#include "regions/PeakSearchJob.h"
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

// CPU seconds (user + system) of this process or of its waited children.
double CpuSeconds(int who) {
  rusage use{};
  getrusage(who, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
}

struct Figures {
  double cpu = 0.0;
  double wall = 0.0;
  std::size_t peaks = 0;
  bool ok = true;
};

// Best of three runs of `once` (which returns false on failure); `who` says
// whose CPU time it takes (this process or its children).
template <typename Once>
Figures Best(int who, Once once) {
  Figures best;
  for (int round = 0; round < 3; ++round) {
    Figures f;
    const double cpu = CpuSeconds(who);
    const auto start = std::chrono::steady_clock::now();
    f.ok = once(f.peaks);
    f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.cpu = CpuSeconds(who) - cpu;
    if (!f.ok) return f;
    if (round == 0 || f.cpu < best.cpu) best = f;
  }
  return best;
}

PeakSearchSettings Settings() { return PeakSearchSettings{}; }  // 0.1, 0.1, 0.1, 10 %, 4 pixels

// `kestrel-cli regions search MAP --mode 11 --out OUT`; the peaks are the
// lines it prints.
bool CliSearch(const std::string& folder, std::size_t& peaks) {
  const std::string printed = folder + "/cli-peaks.txt";
  std::vector<std::string> all{kCli, "regions", "search", folder + "/map.h5", "--mode", "11", "--out",
                               folder + "/cli-peaks.xml"};
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = 0;
  const bool ok = posix_spawn(&pid, kCli.c_str(), &actions, nullptr, argv.data(), environ) == 0 &&
                  waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  posix_spawn_file_actions_destroy(&actions);
  peaks = 0;
  if (FILE* in = std::fopen(printed.c_str(), "r")) {
    for (int c; (c = std::fgetc(in)) != EOF;)
      if (c == '\n') ++peaks;
    std::fclose(in);
  }
  return ok;
}

void Print(const char* what, const Figures& f, const Figures& cli) {
  std::printf("%-46s %7.3f s CPU %7.3f s wall  %3zu peaks", what, f.cpu, f.wall, f.peaks);
  if (&f != &cli) std::printf("  CPU ratio %.2f", f.cpu / cli.cpu);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const kestrel::bench::BenchFolder work(argc, argv, "peak_search_bench");
  if (!work.Valid()) return 1;
  const std::string& folder = work.Path();
  const std::string crystal = folder + "/crystal.h5";
  DoubleMap view;
  double monitor = 1.0;
  std::string error;
  if (!(std::filesystem::exists(crystal) || Simulate(crystal)) || !ViewMap(crystal, view, monitor) ||
      !WriteMapHdf5(view, monitor, folder + "/map.h5", &error)) {
    std::fprintf(stderr, "the measurement or its map could not be made %s\n", error.c_str());
    return 1;
  }
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const std::array<std::string, 3> axes = PeakAxisNames(11);
  const Figures search = Best(RUSAGE_SELF, [&](std::size_t& peaks) {
    RegionSnapshot found;
    std::string message;
    PeakSearchControl control;
    control.threads = threads;
    const bool ok = SearchPeaks(view, Settings(), axes, monitor, found, message, control);
    peaks = found.size();
    return ok;
  });
  const Figures window = Best(RUSAGE_SELF, [&](std::size_t& peaks) {
    PeakSearchJob job(view, Settings(), axes, monitor);
    const bool ok = job.Copied() && job.Calculate();
    peaks = job.Peaks().size();
    return ok;
  });
  // The cells kestrel-cli searches: the map file read back with its counts
  // (the same search on the same cells), and read as values with reference
  // 1 (the headless tool's search before it restored the counts: only cells
  // of 3 or more in value x monitor start a climb there).
  DoubleMap counted, values;
  MapCounts counts;
  if (!ReadMapFileCounts(folder + "/map.h5", counted, error, counts) || !ReadMapFile(folder + "/map.h5", values, error)) {
    std::fprintf(stderr, "the map file could not be read: %s\n", error.c_str());
    return 1;
  }
  auto searchOf = [&](const DoubleMap& map) {
    return Best(RUSAGE_SELF, [&](std::size_t& peaks) {
      RegionSnapshot found;
      std::string message;
      PeakSearchControl control;
      control.threads = threads;
      const bool ok = SearchPeaks(map, Settings(), axes, 1.0, found, message, control);
      peaks = found.size();
      return ok;
    });
  };
  const Figures fileSearch = searchOf(counted);
  const Figures valueSearch = searchOf(values);
  const Figures cli = Best(RUSAGE_CHILDREN, [&](std::size_t& peaks) { return CliSearch(folder, peaks); });
  if (!search.ok || !window.ok || !cli.ok || !fileSearch.ok || !valueSearch.ok) {
    std::fprintf(stderr, "a search failed\n");
    return 1;
  }
  std::printf("peak search, HKL map 400 x 400 x 128 of 2 x 400 frames, %d threads (best of 3)\n", threads);
  Print("the search on the view's map", search, cli);
  Print("the window's job (copy of the map + search)", window, cli);
  Print("the search on the map file's cells", fileSearch, cli);
  Print("kestrel-cli regions search on the map file", cli, cli);
  std::printf("for comparison: the search on the file's values as counts\n");
  Print("  (the headless search before, threshold on D)", valueSearch, cli);
  const bool same = search.peaks == cli.peaks && window.peaks == cli.peaks && fileSearch.peaks == cli.peaks;
  std::printf("%s\n", same ? "the same peaks in number" : "DIFFERENT numbers of peaks");
  return same ? 0 : 1;
}
