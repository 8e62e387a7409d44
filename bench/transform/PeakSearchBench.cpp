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
// Then the memory of both on the HKL map 750 x 750 x 256 of the same run
// (144 million cells, about 5 % with data; the size `kestrel-cli transform`
// makes), once each: `kestrel-cli regions search` on its map file and the
// window's job in a process that holds the view's map (a fork of this one),
// with their peak resident memory against the same-run baseline: the
// memory of the map's own cells (its tiles), which either must hold
// (target: each at most 500 MB).
//
// Usage: peak_search_bench [FOLDER]   (default: a new folder in /tmp,
// removed at the end)

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "numeric/SparseCells.h"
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

// The view's map: the engine's HKL map of the measurement, of x * y * z
// cells.
bool ViewMap(const std::string& file, DoubleMap& map, double& monitor, int x = 400, int y = 400, int z = 128) {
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
  record.pixelsX = x, record.pixelsY = y, record.pixelsZ = z;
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
// lines it prints. With `use`, the process's own resources (CPU time, peak
// resident memory).
bool CliSearch(const std::string& folder, std::size_t& peaks, const std::string& map = "map.h5",
               rusage* use = nullptr) {
  const std::string printed = folder + "/cli-peaks.txt";
  std::vector<std::string> all{kCli, "regions", "search", folder + "/" + map, "--mode", "11", "--out",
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
  rusage ignored{};
  const bool ok = posix_spawn(&pid, kCli.c_str(), &actions, nullptr, argv.data(), environ) == 0 &&
                  wait4(pid, &status, 0, use ? use : &ignored) == pid && WIFEXITED(status) &&
                  WEXITSTATUS(status) == 0;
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

double Seconds(const rusage& use) {
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
}

// The window's job on the view's map in a child process (a fork of this
// one, holding the view's map as the window does); its peaks and resources.
bool JobInChild(const DoubleMap& view, double monitor, std::size_t& peaks, rusage& use) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(pipeEnds[0]);
    PeakSearchJob job(view, Settings(), PeakAxisNames(11), monitor);
    const std::size_t found = job.Copied() && job.Calculate() ? job.Peaks().size() : ~std::size_t{0};
    const bool written = write(pipeEnds[1], &found, sizeof found) == static_cast<ssize_t>(sizeof found);
    _exit(written ? 0 : 1);
  }
  close(pipeEnds[1]);
  std::size_t found = ~std::size_t{0};
  const bool read = ::read(pipeEnds[0], &found, sizeof found) == static_cast<ssize_t>(sizeof found);
  close(pipeEnds[0]);
  int status = 0;
  const bool ok = wait4(pid, &status, 0, &use) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  peaks = found;
  return ok && read && found != ~std::size_t{0};
}

// The resident memory of this process now.
double ResidentMegabytes() {
  long pages = 0, resident = 0;
  if (FILE* in = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(in, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(in);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The memory of a map's cells: its tiles, or its arrays when it has none.
double MapMegabytes(DoubleMap& map) {
  if (const SparseCells* tiles = map.Tiles())
    return static_cast<double>(tiles->TilesMade()) * sizeof(SparseCells::Tile) / (1024.0 * 1024.0);
  return static_cast<double>(map.CellCount()) * 17.0 / (1024.0 * 1024.0);
}

// The memory part: the map 750 x 750 x 256 of the run, searched by the
// window's job and by kestrel-cli; false when a step fails or the two find
// different numbers of peaks.
bool MemoryOfTheLargeMap(const std::string& folder, const std::string& crystal) {
  std::size_t cliPeaks = 0, jobPeaks = 0;
  rusage cliUse{}, jobUse{};
  double viewMb = 0.0, fileMb = 0.0, residentMb = 0.0;
  {
    DoubleMap view;
    double monitor = 1.0;
    std::string error;
    if (!ViewMap(crystal, view, monitor, 750, 750, 256) ||
        !WriteMapHdf5(view, monitor, folder + "/large.h5", &error)) {
      std::fprintf(stderr, "the map 750 x 750 x 256 could not be made %s\n", error.c_str());
      return false;
    }
    viewMb = MapMegabytes(view);
    residentMb = ResidentMegabytes();
    if (!JobInChild(view, monitor, jobPeaks, jobUse)) {
      std::fprintf(stderr, "the window's job failed on the map 750 x 750 x 256\n");
      return false;
    }
  }
  {
    DoubleMap counted;
    MapCounts counts;
    std::string error;
    if (!ReadMapFileCounts(folder + "/large.h5", counted, error, counts)) {
      std::fprintf(stderr, "the map file could not be read: %s\n", error.c_str());
      return false;
    }
    fileMb = MapMegabytes(counted);
  }
  if (!CliSearch(folder, cliPeaks, "large.h5", &cliUse)) {
    std::fprintf(stderr, "kestrel-cli regions search failed on the map 750 x 750 x 256\n");
    return false;
  }
  std::printf("memory, HKL map 750 x 750 x 256 (144 M cells) of the same run, once each\n");
  std::printf("%-46s %7.3f s CPU %7.0f MB peak  %3zu peaks  (its map's cells %.0f MB)\n",
              "kestrel-cli regions search on the map file", Seconds(cliUse),
              static_cast<double>(cliUse.ru_maxrss) / 1024.0, cliPeaks, fileMb);
  std::printf("%-46s %7.3f s CPU %7.0f MB peak  %3zu peaks  (the view's map %.0f MB, the copy as much;\n"
              "%-46s the process %.0f MB before the job)\n",
              "the window's job (process holding the view)", Seconds(jobUse),
              static_cast<double>(jobUse.ru_maxrss) / 1024.0, jobPeaks, viewMb, "", residentMb);
  return cliPeaks == jobPeaks;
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
  view.Clear(true);
  counted.Clear(true);
  values.Clear(true);
  const bool large = MemoryOfTheLargeMap(folder, crystal);
  if (!large) std::printf("the large map: a step failed or DIFFERENT numbers of peaks\n");
  return same && large ? 0 : 1;
}
