// FindMaximum: hill climb and centre of mass.
#include "numeric/MaximumSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numeric/MapRows.h"

namespace kestrel {
namespace {

// Value of a cell, estimated from its neighbourhood when it is empty; also
// the raw data (or the estimated sum).
bool CellValue(const DoubleMap& map, int dims, const int c[4], double& value, double& data) {
  value = map.Value(c[0], c[1], c[2], c[3]);
  data = map.Data(c[0], c[1], c[2], c[3]);
  if (value != EMPTY && std::isfinite(value)) return true;
  double sum = EMPTY;
  double refSum = EMPTY;
  if (!map.EstimateFromNeighbourhood(sum, refSum, dims, c[0], c[1], c[2], c[3]) || sum == EMPTY ||
      refSum == EMPTY || refSum == 0.0) {
    return false;
  }
  value = sum / refSum;
  data = sum;
  return std::isfinite(value);
}

// Page entries not yet read, and cells without a usable value (the values
// kept are finite).
constexpr double kUnread = -std::numeric_limits<double>::infinity();
constexpr double kNoValue = std::numeric_limits<double>::infinity();

}  // namespace

CellValueCache::CellValueCache(const DoubleMap& map) : map_(map), dims_(std::min(map.Dims(), 3)) {
  std::int64_t stride = 1;
  for (int d = 0; d < 4; ++d) {
    stride_[d] = d < map.Dims() ? stride : 0;
    if (d < map.Dims()) stride *= map.AxisSize(d + 1);
  }
  pages_.resize(static_cast<std::size_t>((map.CellCount() >> kPageBits) + 1));
}

double* CellValueCache::Page(std::int64_t cell) {
  const std::size_t at = static_cast<std::size_t>(cell >> kPageBits);
  std::unique_ptr<double[]>& page = pages_[at];
  if (!page) {
    page = std::make_unique_for_overwrite<double[]>(std::size_t{1} << kPageBits);
    std::fill(page.get(), page.get() + (std::size_t{1} << kPageBits), kUnread);
    behind_.Made(at);
  }
  return page.get();
}

void CellValueCache::Forget(std::int64_t cell) {
  if (cell <= 0) return;
  behind_.Forget(static_cast<std::size_t>(cell >> kPageBits), pages_.size(),
                 [this](std::size_t p) { pages_[p].reset(); });
}

bool CellValueCache::Get(const int c[4], double& value) {
  const std::int64_t cell = c[0] * stride_[0] + c[1] * stride_[1] + c[2] * stride_[2] + c[3] * stride_[3];
  double& kept = Page(cell)[static_cast<std::size_t>(cell & ((std::int64_t{1} << kPageBits) - 1))];
  if (kept == kUnread) {
    double data = EMPTY;
    if (!CellValue(map_, dims_, c, kept, data)) kept = kNoValue;
  }
  value = kept;
  return kept != kNoValue;
}

const double* CellValueCache::Row(const int c[4], int count) {
  const std::int64_t cell = c[0] * stride_[0] + c[1] * stride_[1] + c[2] * stride_[2] + c[3] * stride_[3];
  const std::int64_t last = cell + count - 1;
  if (count < 1 || (cell >> kPageBits) != (last >> kPageBits)) return nullptr;
  double* values = Page(cell) + (cell & ((std::int64_t{1} << kPageBits) - 1));
  int unread = 0;
  while (unread < count && values[unread] != kUnread) ++unread;
  if (unread == count) return values;
  // The cells not read yet are read in runs (a tiled map finds each tile
  // once per run); a cell without a value of its own is estimated as
  // CellValue does.
  constexpr int kRun = 64;
  double data[kRun], reference[kRun];
  for (int from = unread; from < count; from += kRun) {
    const int run = std::min(kRun, count - from);
    const bool any = ReadMapRow(map_, c[0] + from, c[1], c[2], c[3], run, data, reference);
    int at[4] = {c[0] + from, c[1], c[2], c[3]};
    for (int n = 0; n < run; ++n, ++at[0]) {
      double& kept = values[from + n];
      if (kept != kUnread) continue;
      const double v = any ? data[n] : EMPTY;
      const double r = any ? reference[n] : EMPTY;
      const double ratio = v == EMPTY || r == EMPTY ? EMPTY : v / r;
      if (ratio != EMPTY && std::isfinite(ratio)) {
        kept = ratio;
        continue;
      }
      double raw = EMPTY;
      if (!CellValue(map_, dims_, at, kept, raw)) kept = kNoValue;
    }
  }
  return values;
}

ClimbMemo::ClimbMemo(const DoubleMap& map) {
  pages_.resize(static_cast<std::size_t>((map.CellCount() >> kPageBits) + 1));
}

void ClimbMemo::Forget(std::int64_t cell) {
  if (cell <= 0) return;
  behind_.Forget(static_cast<std::size_t>(cell >> kPageBits), pages_.size(),
                 [this](std::size_t p) { pages_[p].reset(); });
  results_.erase(results_.begin(), results_.lower_bound(cell));
}

std::int64_t ClimbMemo::Next(std::int64_t cell) const {
  if (cell < 0) return -1;
  const std::size_t page = static_cast<std::size_t>(cell >> kPageBits);
  if (page >= pages_.size() || !pages_[page]) return -1;
  const std::int32_t step = pages_[page][static_cast<std::size_t>(cell & ((std::int64_t{1} << kPageBits) - 1))];
  return step == kUnknown ? -1 : cell + step;
}

void ClimbMemo::SetNext(std::int64_t cell, std::int64_t next) {
  const std::int64_t step = next - cell;
  if (cell < 0 || next < 0 || step <= kUnknown || step > std::numeric_limits<std::int32_t>::max()) return;
  const std::size_t page = static_cast<std::size_t>(cell >> kPageBits);
  if (page >= pages_.size()) return;
  if (!pages_[page]) {
    pages_[page] = std::make_unique_for_overwrite<std::int32_t[]>(std::size_t{1} << kPageBits);
    std::fill(pages_[page].get(), pages_[page].get() + (std::size_t{1} << kPageBits), kUnknown);
    behind_.Made(page);
  }
  pages_[page][static_cast<std::size_t>(cell & ((std::int64_t{1} << kPageBits) - 1))] = static_cast<std::int32_t>(step);
}

const MaximumSearch* ClimbMemo::Result(std::int64_t cell) const {
  const auto found = results_.find(cell);
  return found == results_.end() ? nullptr : &found->second;
}

void ClimbMemo::SetResult(std::int64_t cell, const MaximumSearch& result) { results_[cell] = result; }

MaximumSearch FindMaximum(const DoubleMap& map, int i, int j, int k, int l, int radius) {
  return FindMaximum(map, i, j, k, l, radius, nullptr);
}

MaximumSearch FindMaximum(const DoubleMap& map, int i, int j, int k, int l, int radius, CellValueCache* cache,
                          ClimbMemo* memo) {
  radius = std::max(0, radius);
  MaximumSearch result;
  const int mapDims = map.Dims();
  result.dims = std::min(mapDims, 3);
  if (mapDims < 1 || map.CellCount() == 0) return result;
  int current[4] = {i, j, mapDims > 2 ? k : 0, mapDims > 3 ? l : 0};
  if (!map.IsInside(current[0], mapDims > 1 ? current[1] : -1, mapDims > 2 ? current[2] : -1,
                    mapDims > 3 ? current[3] : -1)) {
    return result;
  }
  double value = EMPTY;
  double data = EMPTY;
  if (!CellValue(map, result.dims, current, value, data) || data == EMPTY || data < MaximumSearch::kThreshold) {
    return result;
  }
  const int dims = result.dims;
  double sumV = 0;
  double sumIV[3] = {0, 0, 0};
  double best = value;
  // Cells by their index in the map (the fourth index stays).
  std::int64_t stride[3] = {1, 1, 1};
  for (int d = 1; d < 3; ++d) stride[d] = stride[d - 1] * (d <= mapDims ? std::max(1, map.AxisSize(d)) : 1);
  const std::int64_t plane = stride[2] * (mapDims > 2 ? std::max(1, map.AxisSize(3)) : 1);
  auto indexOf = [&](const int c[4]) {
    return c[0] * stride[0] + c[1] * stride[1] + c[2] * stride[2] + c[3] * plane;
  };
  // Steps of earlier climbs: `best` is always the value of the current
  // cell, so a step depends on the cell alone. Follows the known steps from
  // the current cell; true when the climb is known to end there.
  auto follow = [&]() {
    const std::int64_t from = indexOf(current);
    std::int64_t at = from, next;
    while ((next = memo->Next(at)) >= 0 && next != at) at = next;
    if (at != from) {
      std::int64_t rest = at - current[3] * plane;
      for (int d = 2; d >= 0; --d) {
        current[d] = static_cast<int>(rest / stride[d]);
        rest %= stride[d];
      }
      if (!cache || !cache->Get(current, best)) {
        double raw = EMPTY;
        if (!CellValue(map, dims, current, best, raw)) best = value;
      }
    }
    return next == at;
  };
  // The box of the search radius around the current cell; the last index of
  // each axis is never part of it.
  int lo[3] = {0, 0, 0};
  int hi[3] = {0, 0, 0};
  auto boxAround = [&] {
    for (int d = 0; d < 3; ++d) {
      if (d < dims) {
        const int limit = std::max(0, map.AxisSize(d + 1) - 2);
        lo[d] = std::clamp(current[d] - radius, 0, limit);
        hi[d] = std::clamp(current[d] + radius, 0, limit);
      } else {
        lo[d] = hi[d] = current[d];
      }
    }
  };
  // Visits the usable cells of the box in the order of the map.
  auto forEachCell = [&](auto&& take) {
    for (int c2 = lo[2]; c2 <= hi[2]; ++c2) {
      for (int c1 = lo[1]; c1 <= hi[1]; ++c1) {
        // Through the cache a row of the box is read at once.
        const int first[4] = {lo[0], c1, c2, current[3]};
        if (const double* row = cache ? cache->Row(first, hi[0] - lo[0] + 1) : nullptr) {
          for (int c0 = lo[0]; c0 <= hi[0]; ++c0)
            if (const double v = row[c0 - lo[0]]; CellValueCache::Usable(v)) take(c0, c1, c2, v);
          continue;
        }
        for (int c0 = lo[0]; c0 <= hi[0]; ++c0) {
          const int cell[4] = {c0, c1, c2, current[3]};
          double v = EMPTY;
          double raw = EMPTY;
          if (cache ? !cache->Get(cell, v) : !CellValue(map, dims, cell, v, raw)) continue;
          take(c0, c1, c2, v);
        }
      }
    }
  };
  // Each move goes to the first cell of the box with the largest value, when
  // that is larger than the current cell's; each move goes to a strictly
  // larger value, so the climb ends.
  for (int guard = 0; guard < 100000; ++guard) {
    if (memo && follow()) {
      if (const MaximumSearch* known = memo->Result(indexOf(current))) return *known;
      break;
    }
    boxAround();
    int bestCell[4] = {current[0], current[1], current[2], current[3]};
    forEachCell([&](int c0, int c1, int c2, double v) {
      if (v > best) {
        best = v;
        bestCell[0] = c0;
        bestCell[1] = c1;
        bestCell[2] = c2;
      }
    });
    if (memo) memo->SetNext(indexOf(current), indexOf(bestCell));
    if (bestCell[0] == current[0] && bestCell[1] == current[1] && bestCell[2] == current[2]) break;
    for (int d = 0; d < 3; ++d) current[d] = bestCell[d];
  }
  // The centre of mass of the box where the climb ended.
  boxAround();
  forEachCell([&](int c0, int c1, int c2, double v) {
    sumV += v;
    sumIV[0] += c0 * v;
    sumIV[1] += c1 * v;
    sumIV[2] += c2 * v;
  });
  if (sumV == 0.0) {
    if (memo) memo->SetResult(indexOf(current), result);
    return result;
  }
  for (int d = 0; d < 4; ++d) {
    result.position[d] = d < dims ? sumIV[d] / sumV + 0.5 : static_cast<double>(current[d]);
  }
  int centre[4] = {0, 0, 0, current[3]};
  for (int d = 0; d < 3; ++d) centre[d] = d < dims ? static_cast<int>(result.position[d]) : current[d];
  const DoubleMapAxis* ax = map.Axis(1);
  const DoubleMapAxis* ay = mapDims > 1 ? map.Axis(2) : nullptr;
  result.rx = ax ? ax->Value(centre[0]) : EMPTY;
  result.ry = ay ? ay->Value(centre[1]) : EMPTY;
  result.intensity = best;
  result.data = map.Data(centre[0], centre[1], centre[2], centre[3]);
  result.reference = map.Reference(centre[0], centre[1], centre[2], centre[3]);
  result.found = true;
  if (memo) memo->SetResult(indexOf(current), result);
  return result;
}

}  // namespace kestrel
