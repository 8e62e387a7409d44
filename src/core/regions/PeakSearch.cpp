#include "regions/PeakSearch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"
#include "numeric/MapRows.h"
#include "numeric/MaximumSearch.h"

namespace kestrel {
namespace {

struct CoarseCell {
  std::size_t index = 0;  // in the coarse grid, the first axis fastest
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

// The maxima found from consecutive starts that climbed to the same
// maximum (the same coarse cell, intensity and position), in the order of
// the starts: neighbouring starts mostly meet.
struct Found {
  std::size_t coarse;
  double intensity;
  double position[3];
  std::int64_t count;
  bool Same(std::size_t c, const MaximumSearch& m) const {
    return coarse == c && intensity == m.intensity && position[0] == m.position[0] &&
           position[1] == m.position[1] && position[2] == m.position[2];
  }
};

// What the starts of a block of rows found. The values of the starts are
// summed in the order of the blocks: the first block sums its own as it
// goes, the others keep them until the blocks before them are summed. The
// maxima are kept in a deque (it grows without copying what it holds).
struct Share {
  double startSum = 0.0;
  std::int64_t starts = 0;
  std::deque<double> startValues;
  std::deque<Found> found;
};

// The first climb step of the starts of one row of starts (j, k fixed, i
// growing). A step moves to the first cell, in the order of the map, of the
// largest value in the box around the cell, when that value is larger than
// the cell's own. For neighbouring starts the boxes overlap: the largest
// value of each column of the box (i fixed, over the rows j', k' of the box)
// is found once for the row and the box takes the largest of its columns,
// the one of the smallest cell number among equal values, as the climb's
// scan would. The step goes into the memo, where the climb finds it.
class FirstSteps {
 public:
  FirstSteps(const int size[3], int dims, int radius, CellValueCache& cache, ClimbMemo& memo)
      : dims_(dims), radius_(radius), cache_(cache), memo_(memo) {
    for (int a = 0; a < 3; ++a) size_[a] = size[a];
    stride_[0] = 1;
    stride_[1] = size_[0];
    stride_[2] = static_cast<std::int64_t>(size_[0]) * size_[1];
    best_.resize(static_cast<std::size_t>(size_[0]));
    at_.resize(static_cast<std::size_t>(size_[0]));
  }

  // A new row of starts.
  void Row(int j, int k) {
    for (int a = 1; a < 3; ++a) {
      const int c = a == 1 ? j : k;
      if (a < dims_) {
        const int limit = std::max(0, size_[a] - 2);
        lo_[a] = std::clamp(c - radius_, 0, limit);
        hi_[a] = std::clamp(c + radius_, 0, limit);
      } else {
        lo_[a] = hi_[a] = c;
      }
    }
    from_ = 0;
    to_ = -1;
  }

  // Puts the first step of the start (i, j, k) of the current row, whose
  // value is `value`, into the memo (unless a climb has been there).
  void Step(int i, int j, int k, double value) {
    const std::int64_t cell = i + stride_[1] * j + stride_[2] * k;
    if (memo_.Next(cell) >= 0) return;
    const int limit = std::max(0, size_[0] - 2);
    const int lo = std::clamp(i - radius_, 0, limit), hi = std::clamp(i + radius_, 0, limit);
    if (lo > to_ + 1 || lo < from_) {
      from_ = lo;
      to_ = lo - 1;
    }
    if (hi > to_) {
      Columns(to_ + 1, hi);
      to_ = hi;
    }
    double best = value;
    std::int64_t step = cell;
    for (int c = lo; c <= hi; ++c) {
      const std::size_t x = static_cast<std::size_t>(c);
      if (at_[x] < 0) continue;
      if (best_[x] > best || (best_[x] == best && step != cell && at_[x] < step)) {
        best = best_[x];
        step = at_[x];
      }
    }
    memo_.SetNext(cell, step);
  }

 private:
  // The largest value of each column first ... last over the rows of the
  // box, the first in the order of the map among equal ones.
  void Columns(int first, int last) {
    for (int c = first; c <= last; ++c) at_[static_cast<std::size_t>(c)] = -1;
    const int count = last - first + 1;
    for (int c2 = lo_[2]; c2 <= hi_[2]; ++c2)
      for (int c1 = lo_[1]; c1 <= hi_[1]; ++c1) {
        const int start[4] = {first, c1, c2, 0};
        const double* row = cache_.Row(start, count);
        for (int n = 0; n < count; ++n) {
          double v = 0.0;
          if (row) {
            v = row[n];
            if (!CellValueCache::Usable(v)) continue;
          } else {
            const int one[4] = {first + n, c1, c2, 0};
            if (!cache_.Get(one, v)) continue;
          }
          const std::size_t x = static_cast<std::size_t>(first + n);
          if (at_[x] < 0 || v > best_[x]) {
            best_[x] = v;
            at_[x] = first + n + stride_[1] * c1 + stride_[2] * c2;
          }
        }
      }
  }

  int size_[3] = {1, 1, 1};
  std::int64_t stride_[3] = {1, 1, 1};
  int dims_;
  int radius_;
  CellValueCache& cache_;
  ClimbMemo& memo_;
  int lo_[3] = {0, 0, 0}, hi_[3] = {0, 0, 0};
  int from_ = 0, to_ = -1;  // the columns known for the current row
  std::vector<double> best_;
  std::vector<std::int64_t> at_;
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
  // The rows of starts (k, j) are cut into one block of neighbouring rows
  // per thread: the climbs of neighbouring starts read the same cells, which
  // each thread keeps in its own cache. What a block finds is kept in order,
  // and the blocks are gone through in order afterwards, so that sums and
  // ties come out as from one thread.
  const int rowsJ = (size[1] + d - 1) / d, rowsK = (size[2] + d - 1) / d;
  const std::int64_t rows = static_cast<std::int64_t>(rowsJ) * rowsK;
  const int threads = static_cast<int>(std::clamp<std::int64_t>(control.threads, 1, rows));
  const std::int64_t plane = static_cast<std::int64_t>(size[0]) * size[1];
  std::vector<Share> shares(static_cast<std::size_t>(threads));
  std::atomic<std::int64_t> rowsDone{0};
  std::atomic<bool> stopped{false};
  auto work = [&](int block) {
    const bool asks = block == 0;
    CellValueCache cache(map);
    ClimbMemo memo(map);
    FirstSteps steps(size, dims, n, cache, memo);
    Share& share = shares[static_cast<std::size_t>(block)];
    const std::int64_t first = rows * block / threads, last = rows * (block + 1) / threads;
    // A row of cells read at once (a tiled map finds each tile once); the
    // starts of a map of more than three dimensions have no value.
    std::vector<double> data(static_cast<std::size_t>(size[0])), reference(data.size());
    const bool rowsRead = map.Dims() <= 3;
    for (std::int64_t row = first; row < last; ++row) {
      if (stopped.load(std::memory_order_relaxed)) return;
      if (asks && control.stop && control.stop()) {
        stopped.store(true);
        return;
      }
      const int k = static_cast<int>(row / rowsJ) * d, j = static_cast<int>(row % rowsJ) * d;
      const bool any = rowsRead && ReadMapRow(map, 0, j, k, 0, size[0], data.data(), reference.data());
      if (any) steps.Row(j, k);
      for (int i = 0; any && i < size[0]; i += d) {
        const double v = data[static_cast<std::size_t>(i)], r = reference[static_cast<std::size_t>(i)];
        const double start = v == EMPTY || r == EMPTY ? EMPTY : v / r;  // the cell's Value
        if (start == EMPTY || !std::isfinite(start)) continue;
        ++share.starts;
        if (block == 0)
          share.startSum += start;
        else
          share.startValues.push_back(start);
        // Below the threshold the climb does not start.
        if (v >= MaximumSearch::kThreshold) steps.Step(i, j, k, start);
        const MaximumSearch found = FindMaximum(map, i, j, k, 0, n, &cache, &memo);
        if (!found.found) continue;
        int c[3] = {0, 0, 0};
        for (int a = 0; a < dims; ++a)
          c[a] = std::clamp(static_cast<int>(std::floor(found.position[a])) / d, 0, coarse[a] - 1);
        const std::size_t index = static_cast<std::size_t>(c[0]) +
                                  static_cast<std::size_t>(coarse[0]) * (c[1] + static_cast<std::size_t>(coarse[1]) * c[2]);
        if (!share.found.empty() && share.found.back().Same(index, found))
          ++share.found.back().count;
        else
          share.found.push_back(
              {index, found.intensity, {found.position[0], found.position[1], found.position[2]}, 1});
      }
      // The rows of starts go through the map in the order of its cells; the
      // boxes of a row's climbs reach n cells behind it, and their climbs
      // seldom go back more than a few boxes. The cache and the memo give
      // back what lies 4 n behind the row (along the slowest axis searched),
      // so that they hold a slab of the map; a climb that goes back further
      // reads its cells anew (the same values).
      if (dims >= 2) {
        const int behind = (dims == 3 ? k : j) - 4 * n;
        const std::int64_t cell = behind <= 0 ? 0 : behind * (dims == 3 ? plane : static_cast<std::int64_t>(size[0]));
        cache.Forget(cell);
        memo.Forget(cell);
      }
      const std::int64_t done = rowsDone.fetch_add(1) + 1;
      if (control.progress) control.progress->store(static_cast<double>(done) / static_cast<double>(rows));
    }
  };
  {
    // The calling thread asks whether to stop, also after its own block
    // while the others still work; they follow its answer.
    std::atomic<int> helping{threads - 1};
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t)
      helpers.emplace_back([&work, &helping, t] {
        work(t);
        helping.fetch_sub(1);
      });
    work(0);
    while (helping.load() > 0 && !stopped.load()) {
      if (control.stop && control.stop()) stopped.store(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (std::thread& h : helpers) h.join();
  }
  if (stopped.load()) {
    message = "The peak search was cancelled.";
    return false;
  }
  // The coarse cells that hold maxima, in the order of the map, each with
  // its maxima in the order found: every block's maxima sorted by their
  // coarse cell (those of one cell keep their order), then merged, the
  // blocks taken in order for each cell.
  double startSum = shares[0].startSum;
  std::int64_t starts = 0;
  for (Share& share : shares) {
    for (double v : share.startValues) startSum += v;
    starts += share.starts;
    share.startValues = {};
    std::stable_sort(share.found.begin(), share.found.end(),
                     [](const Found& a, const Found& b) { return a.coarse < b.coarse; });
  }
  std::vector<CoarseCell> cells;
  std::vector<std::size_t> next(shares.size(), 0);
  for (;;) {
    bool any = false;
    std::size_t index = 0;
    for (std::size_t t = 0; t < shares.size(); ++t)
      if (next[t] < shares[t].found.size() && (!any || shares[t].found[next[t]].coarse < index)) {
        index = shares[t].found[next[t]].coarse;
        any = true;
      }
    if (!any) break;
    CoarseCell& cell = cells.emplace_back(CoarseCell{index});
    for (std::size_t t = 0; t < shares.size(); ++t)
      for (; next[t] < shares[t].found.size() && shares[t].found[next[t]].coarse == index; ++next[t]) {
        const Found& f = shares[t].found[next[t]];
        for (std::int64_t c = 0; c < f.count; ++c) {
          if (cell.count == 0 || f.intensity > cell.best) {
            cell.best = f.intensity;
            for (int a = 0; a < dims; ++a) cell.position[a] = f.position[a];
          }
          cell.sum += f.intensity;
          ++cell.count;
        }
      }
  }
  shares.clear();
  if (cells.empty()) {
    message.clear();
    return true;
  }
  double low = 0.0;
  double high = 0.0;
  bool any = false;
  for (const CoarseCell& cell : cells) {
    const double mean = cell.sum / cell.count;
    low = any ? std::min(low, mean) : mean;
    high = any ? std::max(high, mean) : mean;
    any = true;
  }
  const double meanStart = starts > 0 ? startSum / static_cast<double>(starts) : 0.0;
  if (meanStart > low) low = meanStart;
  const double cutLevel = low + (high - low) * settings.relativeCut / 100.0;
  const double e = std::log(settings.relativeCut / 100.0) / std::log(2.0);
  auto halfWidth = [e](double fwhm) { return std::sqrt(std::fabs(e * fwhm * fwhm)); };
  for (const CoarseCell& cell : cells) {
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
