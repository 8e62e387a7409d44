// What region deletion costs a user on a large run: whole `kestrel-cli
// transform` processes of an HKL map 750 x 750 x 256 (the type's preset) from
// a simulated crystal run of 2 x 2000 frames of 256 x 256, without regions
// (the baseline, in the same run), with one sphere, with a sphere on every
// peak `kestrel-cli regions search` finds in that map, and with 1000 spheres
// spread evenly over the map. Each process runs three times; the best run
// counts. Printed: wall time, CPU time (user + system, the figure that least
// depends on other work on the machine), peak memory, and against the
// baseline the CPU ratio (target: at most 1.5) and the extra peak memory
// (target: no extra GB; met below 100 MB).
//
// Usage: region_deletion_bench [FOLDER [FRAMES]]   (default: a new folder in
// /tmp, removed at the end, and 2000 frames per detector; about 1.5 GB of
// files while it runs; a folder given keeps its simulated run for the next)

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchFolder.h"
#include "nexus/NexusTree.h"
#include "nexus/thread/HeadlessDocument.h"
#include "geometry/projection/NodeElements.h"
#include "regions/ManipulationFile.h"

extern char** environ;

namespace {

using namespace kestrel;

const std::string kCli = std::string(KESTREL_BIN_DIR) + "/kestrel-cli";

struct Cost {
  double wall = 0.0, cpu = 0.0, megabytes = 0.0;
  bool ok = false;
};

// Runs the tool with the arguments; its wall time, CPU time and peak memory.
Cost Run(const std::vector<std::string>& args) {
  std::vector<std::string> all{kCli};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  Cost cost;
  if (posix_spawn(&pid, kCli.c_str(), &actions, nullptr, argv.data(), environ) != 0) return cost;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return cost;
  cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cost.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  cost.megabytes = usage.ru_maxrss / 1024.0;
  cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return cost;
}

constexpr int kCells[3] = {750, 750, 256};

std::string SizeText() {
  return std::to_string(kCells[0]) + "," + std::to_string(kCells[1]) + "," + std::to_string(kCells[2]);
}

// The best of three transformations into `out` (removed after each).
Cost Transform(const std::string& crystal, const std::string& folder, const std::string& regions) {
  Cost best;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> args{"transform", "--type", "Reciprocal Space (3D)", "--size", SizeText(),
                                  crystal, "--out", folder + "/map.h5"};
    if (!regions.empty()) args.insert(args.end(), {"--regions", regions});
    const Cost c = Run(args);
    std::filesystem::remove(folder + "/map.h5");
    if (!c.ok) return c;
    if (!best.ok || c.cpu < best.cpu) best = c;
  }
  return best;
}

// The first and last value of the axes of a map file.
bool AxisRanges(const std::string& file, double low[3], double high[3]) {
  NexusThread thread;
  HeadlessDocument doc(thread);
  if (!doc.Open(file)) return false;
  for (int a = 0; a < 3; ++a) {
    NXattribute* axis = doc.Tree().FindNode("Root/Axes" + std::to_string(a), "", request::kLoadNow);
    std::vector<double> values;
    if (!axis || !ReadElements(axis, 0, axis->ElementCount(), values) || values.empty()) return false;
    low[a] = values.front();
    high[a] = values.back();
  }
  return true;
}

// `count` spheres on a 10 x 10 x 10 lattice over the map, each 2 cells wide.
bool WriteSpread(const std::string& mapFile, int count, const std::string& out) {
  double low[3], high[3];
  if (!AxisRanges(mapFile, low, high)) return false;
  RegionSnapshot spheres;
  const int* cells = kCells;
  for (int i = 0; i < count; ++i) {
    Region r;
    r.number = i + 1;
    r.kind = "Sphere";
    r.fromName = "centre";
    r.toName = "FMHW";
    RegionAxis* axes[3] = {&r.x, &r.y, &r.z};
    const char* names[3] = {"H", "K", "L"};
    const int index[3] = {i % 10, i / 10 % 10, i / 100};
    for (int a = 0; a < 3; ++a) {
      const double step = (high[a] - low[a]) / (cells[a] - 1);
      *axes[a] = {names[a], low[a] + (index[a] + 0.5) * (high[a] - low[a]) / 10, 2 * step};
    }
    r.parameter = {"I", 1.0, 0.0};
    spheres.push_back(r);
  }
  std::string message;
  return WriteManipulationFile(out, spheres, "region_deletion_bench", mapFile, message);
}

void Print(const char* what, const Cost& c, const Cost& base) {
  const double extra = c.megabytes - base.megabytes;
  std::printf("%-34s wall %6.2f s  cpu %6.2f s  %6.0f MB  cpu ratio %.2f%s  wall ratio %.2f  memory %+5.0f MB%s\n",
              what, c.wall, c.cpu, c.megabytes, c.cpu / base.cpu,
              c.cpu <= 1.5 * base.cpu ? " (target met)" : " (above 1.5)", c.wall / base.wall, extra,
              extra < 100 ? "" : " (above the baseline)");
}

}  // namespace

int main(int argc, char** argv) {
  const kestrel::bench::BenchFolder work(argc, argv, "region_deletion_bench");
  if (!work.Valid()) return 1;
  const std::string& folder = work.Path();
  const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
  const std::string crystal = folder + "/crystal" + std::to_string(frames) + ".h5";
  if (!std::filesystem::exists(crystal) &&
      !Run({"simulate", "--kind", "crystal", "--frames", std::to_string(frames), "--out", crystal}).ok) {
    std::fprintf(stderr, "the simulation failed\n");
    return 1;
  }
  const std::string plain = folder + "/plain.h5";
  const bool filesMade =
      Run({"transform", "--type", "Reciprocal Space (3D)", "--size", SizeText(), crystal, "--out", plain}).ok &&
      Run({"regions", "search", plain, "--mode", "11", "--out", folder + "/peaks.xml"}).ok &&
      WriteSpread(plain, 1, folder + "/one.xml") && WriteSpread(plain, 1000, folder + "/spread.xml");
  std::filesystem::remove(plain);
  if (!filesMade) {
    std::fprintf(stderr, "the peak search or the region files failed\n");
    return 1;
  }
  RegionSnapshot peaks;
  std::string message;
  ReadManipulationFile(folder + "/peaks.xml", peaks, message);
  const Cost base = Transform(crystal, folder, "");
  const Cost one = Transform(crystal, folder, folder + "/one.xml");
  const Cost onPeaks = Transform(crystal, folder, folder + "/peaks.xml");
  const Cost spread = Transform(crystal, folder, folder + "/spread.xml");
  if (!(base.ok && one.ok && onPeaks.ok && spread.ok)) {
    std::fprintf(stderr, "a transformation failed\n");
    return 1;
  }
  std::printf("HKL map %d x %d x %d of 2 x %d frames of 256 x 256, whole kestrel-cli processes\n", kCells[0],
              kCells[1], kCells[2], frames);
  Print("without regions (baseline)", base, base);
  Print("one sphere", one, base);
  const std::string label = "a sphere on each of " + std::to_string(peaks.size()) + " peaks";
  Print(label.c_str(), onPeaks, base);
  Print("1000 spheres spread over the map", spread, base);
  return 0;
}
