// FindMaximum: hill climb and centre of mass.
#include "numeric/MaximumSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

bool CellValueCache::Get(const int c[4], double& value) {
  const std::int64_t cell = c[0] * stride_[0] + c[1] * stride_[1] + c[2] * stride_[2] + c[3] * stride_[3];
  std::unique_ptr<double[]>& page = pages_[static_cast<std::size_t>(cell >> kPageBits)];
  if (!page) {
    page = std::make_unique<double[]>(std::size_t{1} << kPageBits);
    std::fill(page.get(), page.get() + (std::size_t{1} << kPageBits), kUnread);
  }
  double& kept = page[static_cast<std::size_t>(cell & ((std::int64_t{1} << kPageBits) - 1))];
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
  std::unique_ptr<double[]>& page = pages_[static_cast<std::size_t>(cell >> kPageBits)];
  if (!page) {
    page = std::make_unique<double[]>(std::size_t{1} << kPageBits);
    std::fill(page.get(), page.get() + (std::size_t{1} << kPageBits), kUnread);
  }
  double* values = page.get() + (cell & ((std::int64_t{1} << kPageBits) - 1));
  int at[4] = {c[0], c[1], c[2], c[3]};
  for (int n = 0; n < count; ++n, ++at[0]) {
    if (values[n] != kUnread) continue;
    double data = EMPTY;
    if (!CellValue(map_, dims_, at, values[n], data)) values[n] = kNoValue;
  }
  return values;
}

MaximumSearch FindMaximum(const DoubleMap& map, int i, int j, int k, int l, int radius) {
  return FindMaximum(map, i, j, k, l, radius, nullptr);
}

MaximumSearch FindMaximum(const DoubleMap& map, int i, int j, int k, int l, int radius, CellValueCache* cache) {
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
  // Each move goes to a strictly larger value, so the climb ends.
  for (int guard = 0; guard < 100000; ++guard) {
    int lo[3] = {0, 0, 0};
    int hi[3] = {0, 0, 0};
    for (int d = 0; d < 3; ++d) {
      if (d < dims) {
        const int limit = std::max(0, map.AxisSize(d + 1) - 2);
        lo[d] = std::clamp(current[d] - radius, 0, limit);
        hi[d] = std::clamp(current[d] + radius, 0, limit);
      } else {
        lo[d] = hi[d] = current[d];
      }
    }
    sumV = 0;
    sumIV[0] = sumIV[1] = sumIV[2] = 0;
    int bestCell[4] = {current[0], current[1], current[2], current[3]};
    auto take = [&](int c0, int c1, int c2, double v) {
      sumV += v;
      sumIV[0] += c0 * v;
      sumIV[1] += c1 * v;
      sumIV[2] += c2 * v;
      if (v > best) {
        best = v;
        bestCell[0] = c0;
        bestCell[1] = c1;
        bestCell[2] = c2;
      }
    };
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
    if (bestCell[0] == current[0] && bestCell[1] == current[1] && bestCell[2] == current[2]) break;
    for (int d = 0; d < 3; ++d) current[d] = bestCell[d];
  }
  if (sumV == 0.0) return result;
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
  return result;
}

}  // namespace kestrel
