#include "regions/PeakSearch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"
#include "numeric/MaximumSearch.h"

namespace kestrel {
namespace {

struct CoarseCell {
  double sum = 0.0;
  int count = 0;
  double best = 0.0;
  double position[3] = {0.0, 0.0, 0.0};
};

// The coordinate at a fractional cell position (cell centres at i + 0.5),
// linear between the axis values of the first and the last cell.
double RealAt(const DoubleMap& map, int axis, double position) {
  const DoubleMapAxis* a = map.Axis(axis);
  if (a == nullptr || a->Count() < 1) return 0.0;
  const int n = a->Count();
  const double first = a->Value(0);
  const double last = a->Value(n - 1);
  const double step = n > 1 ? (last - first) / (n - 1) : 1.0;
  return first + (position - 0.5) * step;
}

}  // namespace

std::array<std::string, 3> PeakAxisNames(int mode) {
  switch (mode) {
    case 7:
    case 13:
      return {"TTHS", "Rot", "-"};
    case 8:
      return {"H", "L", "-"};
    case 9:
      return {"TTHS", "Step", "-"};
    case 11:
      return {"H", "K", "L"};
    case 12:
      return {"TTHSh", "TTHSv", "Rot"};
    case 15:
      return {"TTH", "Rot", "z?"};
    default:
      return {"x?", "y?", "z?"};
  }
}

bool CheckPeakSearchSettings(const PeakSearchSettings& settings, std::string& message) {
  if (settings.pixels < 2) {
    message = "The peak search needs a \"Number of Pixel\" of at least 2.";
    return false;
  }
  if (!(settings.relativeCut > 0.0 && settings.relativeCut < 100.0)) {
    message = "The \"Relative cut [%]\" must lie between 0 and 100.";
    return false;
  }
  for (double w : settings.fwhm) {
    if (!std::isfinite(w) || w == EMPTY) {
      message = "The FWHM values must be numbers.";
      return false;
    }
  }
  message.clear();
  return true;
}

namespace {

// A maximum found from one start, in the order of the starts.
struct Found {
  std::size_t coarse;
  double intensity;
  double position[3];
};

// What the starts of a chunk of rows found.
struct Share {
  std::vector<double> starts;  // the values of the starts searched
  std::vector<Found> found;
};

}  // namespace

bool SearchPeaks(const DoubleMap& map, const PeakSearchSettings& settings, const std::array<std::string, 3>& axisNames,
                 double monitor, RegionSnapshot& peaks, std::string& message, const PeakSearchControl& control) {
  peaks.clear();
  if (!CheckPeakSearchSettings(settings, message)) return false;
  const int dims = std::min(map.Dims(), 3);
  if (dims < 1 || !map.HasCells()) {
    message = "The map holds no data.";
    return false;
  }
  const int n = settings.pixels;
  const int d = n / 2;
  int size[3] = {1, 1, 1};
  int coarse[3] = {1, 1, 1};
  for (int a = 0; a < dims; ++a) {
    size[a] = std::max(1, map.AxisSize(a + 1));
    coarse[a] = (size[a] + d - 1) / d;
  }
  std::vector<CoarseCell> cells(static_cast<std::size_t>(coarse[0]) * coarse[1] * coarse[2]);
  // The rows of starts (k, j) are taken by the threads in chunks; what a
  // chunk finds is kept in order, and the chunks are gone through in order
  // afterwards, so that sums and ties come out as from one thread.
  const int rowsJ = (size[1] + d - 1) / d, rowsK = (size[2] + d - 1) / d;
  const std::int64_t rows = static_cast<std::int64_t>(rowsJ) * rowsK;
  constexpr std::int64_t kChunkRows = 4;
  const std::int64_t chunks = (rows + kChunkRows - 1) / kChunkRows;
  const int threads = static_cast<int>(std::clamp<std::int64_t>(control.threads, 1, chunks));
  std::vector<Share> shares(static_cast<std::size_t>(chunks));
  std::atomic<std::int64_t> nextChunk{0}, rowsDone{0};
  std::atomic<bool> stopped{false};
  auto work = [&](bool asks) {
    CellValueCache cache(map);
    ClimbMemo memo(map);
    for (;;) {
      if (stopped.load(std::memory_order_relaxed)) return;
      if (asks && control.stop && control.stop()) {
        stopped.store(true);
        return;
      }
      const std::int64_t chunk = nextChunk.fetch_add(1);
      if (chunk >= chunks) return;
      Share& share = shares[static_cast<std::size_t>(chunk)];
      const std::int64_t last = std::min(rows, (chunk + 1) * kChunkRows);
      for (std::int64_t row = chunk * kChunkRows; row < last; ++row) {
        const int k = static_cast<int>(row / rowsJ) * d, j = static_cast<int>(row % rowsJ) * d;
        for (int i = 0; i < size[0]; i += d) {
          const double start = dims == 1 ? map.Value(i) : dims == 2 ? map.Value(i, j) : map.Value(i, j, k);
          if (start == EMPTY || !std::isfinite(start)) continue;
          share.starts.push_back(start);
          const MaximumSearch found = FindMaximum(map, i, j, k, 0, n, &cache, &memo);
          if (!found.found) continue;
          int c[3] = {0, 0, 0};
          for (int a = 0; a < dims; ++a)
            c[a] = std::clamp(static_cast<int>(std::floor(found.position[a])) / d, 0, coarse[a] - 1);
          const std::size_t index = static_cast<std::size_t>(c[0]) +
                                    static_cast<std::size_t>(coarse[0]) * (c[1] + static_cast<std::size_t>(coarse[1]) * c[2]);
          share.found.push_back({index, found.intensity, {found.position[0], found.position[1], found.position[2]}});
        }
      }
      const std::int64_t done = rowsDone.fetch_add(last - chunk * kChunkRows) + (last - chunk * kChunkRows);
      if (control.progress) control.progress->store(static_cast<double>(done) / static_cast<double>(rows));
    }
  };
  {
    // The calling thread asks whether to stop; the others follow its answer.
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t) helpers.emplace_back(work, false);
    work(true);
    for (std::thread& h : helpers) h.join();
  }
  if (stopped.load()) {
    message = "The peak search was cancelled.";
    return false;
  }
  double startSum = 0.0;
  std::int64_t starts = 0;
  for (const Share& share : shares) {
    for (double v : share.starts) startSum += v;
    starts += static_cast<std::int64_t>(share.starts.size());
    for (const Found& f : share.found) {
      CoarseCell& cell = cells[f.coarse];
      if (cell.count == 0 || f.intensity > cell.best) {
        cell.best = f.intensity;
        for (int a = 0; a < dims; ++a) cell.position[a] = f.position[a];
      }
      cell.sum += f.intensity;
      ++cell.count;
    }
  }
  double low = 0.0;
  double high = 0.0;
  bool any = false;
  for (const CoarseCell& cell : cells) {
    if (cell.count == 0) continue;
    const double mean = cell.sum / cell.count;
    low = any ? std::min(low, mean) : mean;
    high = any ? std::max(high, mean) : mean;
    any = true;
  }
  if (!any) {
    message.clear();
    return true;
  }
  const double meanStart = starts > 0 ? startSum / static_cast<double>(starts) : 0.0;
  if (meanStart > low) low = meanStart;
  const double cutLevel = low + (high - low) * settings.relativeCut / 100.0;
  const double e = std::log(settings.relativeCut / 100.0) / std::log(2.0);
  auto halfWidth = [e](double fwhm) { return std::sqrt(std::fabs(e * fwhm * fwhm)); };
  for (const CoarseCell& cell : cells) {
    if (cell.count == 0) continue;
    const double mean = cell.sum / cell.count;
    if (cutLevel > mean) continue;
    Region r;
    r.kind = "Sphere";
    r.fromName = "centre";
    r.toName = "FMHW";
    r.x = {axisNames[0], RealAt(map, 1, cell.position[0]), halfWidth(settings.fwhm[0])};
    r.y = {axisNames[1], dims > 1 ? RealAt(map, 2, cell.position[1]) : 0.0, halfWidth(settings.fwhm[1])};
    r.z = {axisNames[2], dims > 2 ? RealAt(map, 3, cell.position[2]) : 0.0, halfWidth(settings.fwhm[2])};
    r.parameter = {"I", mean * (monitor == EMPTY ? 1.0 : monitor), 0.0};
    peaks.push_back(std::move(r));
  }
  message.clear();
  return true;
}

}  // namespace kestrel
