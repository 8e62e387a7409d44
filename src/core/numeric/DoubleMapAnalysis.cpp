// DoubleMap: rectangle snapping, neighbourhood estimates and cell-wise
// combination of two maps.

#include <algorithm>
#include <climits>
#include <cmath>

#include "numeric/DoubleMap.h"
#include "numeric/MapRows.h"

namespace kestrel {
namespace {

// Truncation towards zero, clamped to the int range (the caller has
// already rejected values that are not numbers).
int TruncateToInt(double x) {
  const double t = std::trunc(x);
  if (t <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (t >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(t);
}

}  // namespace

bool DoubleMap::SnapRectangle(MapPoint& corner1, MapPoint& corner2, int axisA, int axisB,
                              CellRect& rect) {
  const MapRange a = AxisRange(axisA, true);
  const MapRange b = AxisRange(axisB, true);
  if (a.min == EMPTY || a.max == EMPTY || b.min == EMPTY || b.max == EMPTY) return false;
  const int na = AxisSize(axisA);
  const int nb = AxisSize(axisB);
  const double stepA = na < 2 ? 1.0 : (a.max - a.min) / (na - 1);
  const double stepB = nb < 2 ? 1.0 : (b.max - b.min) / (nb - 1);
  if (stepA == 0 || stepB == 0) return false;
  const double fl = (corner1.x - a.min) / stepA + 0.5;
  const double fr = (corner2.x - a.min) / stepA;
  const double ft = (corner1.y - b.min) / stepB + 0.5;
  const double fb = (corner2.y - b.min) / stepB;
  if (std::isnan(fl) || std::isnan(fr) || std::isnan(ft) || std::isnan(fb)) return false;
  rect.left = std::max(0, TruncateToInt(fl));
  rect.right = std::min(na - 1, TruncateToInt(fr));
  rect.top = std::max(0, TruncateToInt(ft));
  rect.bottom = std::min(nb - 1, TruncateToInt(fb));
  corner1.x = (rect.left - 0.5) * stepA + a.min;
  corner1.y = (rect.top - 0.5) * stepB + b.min;
  corner2.x = (rect.right + 0.5) * stepA + a.min;
  corner2.y = (rect.bottom + 0.5) * stepB + b.min;
  return true;
}

bool DoubleMap::EstimateFromNeighbourhood(double& sum, double& refSum, int dimsUsed, int i, int j,
                                          int k, int l) const {
  sum = EMPTY;
  refSum = EMPTY;
  const int centre[kMaxDims] = {i, j, k, l};
  int positive = 0;
  while (positive < kMaxDims && centre[positive] >= 1) ++positive;
  if (dims_ < 1 || positive != dims_ || dimsUsed < 0 || dimsUsed > dims_) return false;
  // The cell itself must lie in the map; its neighbours are read around it.
  for (int d = 0; d < dims_; ++d)
    if (centre[d] >= sizes_[d]) return false;

  // The boxes grow by one cell a side per round; each round adds the cells
  // of its box that the box before did not hold to the sums.
  std::int64_t count = 0;
  double s = 0;
  double rs = 0;
  std::int64_t offset[kMaxDims] = {};
  int prevLo[kMaxDims] = {0, 0, 0, 0};
  int prevHi[kMaxDims] = {-1, -1, -1, -1};
  bool first = true;
  // Adds the cells ci0 ... ci1 of a row, read at once (a tiled map finds
  // each tile once per row, not once per cell).
  auto take = [&](int ci0, int ci1, int cj, int ck, int cl) {
    constexpr int kRun = 64;
    double v[kRun], rf[kRun];
    for (int from = ci0; from <= ci1; from += kRun) {
      const int run = std::min(kRun, ci1 - from + 1);
      if (!ReadMapRow(*this, from, cj, ck, cl, run, v, rf)) continue;
      for (int x = 0; x < run; ++x) {
        if (v[x] == EMPTY || rf[x] == EMPTY) continue;
        ++count;
        s += v[x];
        rs += rf[x];
        offset[0] += from + x - i;
        offset[1] += cj - j;
        if (dimsUsed >= 3) offset[2] += ck - k;
        if (dimsUsed >= 4) offset[3] += cl - l;
      }
    }
  };
  for (int r = 1; r <= 19; ++r) {
    // The box around the cell. The last index of each axis is never part of
    // it; axes 3 and 4 are spanned only when dimsUsed reaches them.
    int lo[kMaxDims];
    int hi[kMaxDims];
    for (int d = 0; d < kMaxDims; ++d) {
      if (d >= dims_) {
        lo[d] = hi[d] = 0;
      } else if (d < 2 || d < dimsUsed) {
        lo[d] = std::max(0, centre[d] - r);
        hi[d] = std::min(sizes_[d] - 2, centre[d] + r);
      } else {
        lo[d] = hi[d] = centre[d];
      }
    }
    if (lo[0] > hi[0]) return false;

    for (int cl = lo[3]; cl <= hi[3]; ++cl) {
      const bool newL = first || cl < prevLo[3] || cl > prevHi[3];
      for (int ck = lo[2]; ck <= hi[2]; ++ck) {
        const bool newK = newL || ck < prevLo[2] || ck > prevHi[2];
        for (int cj = lo[1]; cj <= hi[1]; ++cj) {
          if (newK || cj < prevLo[1] || cj > prevHi[1]) {
            take(lo[0], hi[0], cj, ck, cl);
          } else {
            take(lo[0], prevLo[0] - 1, cj, ck, cl);
            take(prevHi[0] + 1, hi[0], cj, ck, cl);
          }
        }
      }
    }
    first = false;
    for (int d = 0; d < kMaxDims; ++d) {
      prevLo[d] = lo[d];
      prevHi[d] = hi[d];
    }
    if (count == 0) return false;

    // Imbalance: how far the cells with data lean to one side of the cell.
    std::int64_t squares = 0;
    for (const std::int64_t o : offset) squares += o * o;
    const double imbalance = static_cast<double>(squares / count);
    const std::int64_t edge = 2 * r + 1;
    const double limit = std::pow(static_cast<double>(r + 1), dimsUsed);
    if (12 * count > edge * edge && imbalance < limit) {
      sum = s;
      refSum = rs;
      return true;
    }
    if (count >= 2 && imbalance > limit) return false;
  }
  return false;
}

// Combine walks every cell of this (3D) map and finds the other map's cell by
// coordinates. Add, Subtract, Multiplication and Divide store (result, 1) and
// empty the cell when either side is empty (Divide also on a zero divisor).
//
// Merge averages maps. The first Merge stores (o + c, 2) where both sides
// have data and (x, 1) where only one has, so each reference counts the maps
// that contributed and the ratio is their mean; the map is then marked
// averaged. A repeated Merge keeps a true running average: the stored value
// is the sum of all contributions and the reference their number, so the new
// map adds (c, 1) to the cell's (sum, count), and a cell that only this map
// fills is left as it is.
bool DoubleMap::Combine(const DoubleMap* other, CombineOperation operation, double factor) {
  const int op = static_cast<int>(operation);
  if (!other || dims_ != 3 || op < 1 || op > 5) return false;
  const bool merge = operation == CombineOperation::Merge;
  for (int k = 0; k < sizes_[2]; ++k)
    for (int j = 0; j < sizes_[1]; ++j)
      for (int i = 0; i < sizes_[0]; ++i) {
        const std::int64_t n = Index3(i, j, k);
        const double o = RatioAt(n);
        if (o == EMPTY && !merge) {
          Store(n, EMPTY, EMPTY);
          continue;
        }
        double c = other->ValueAt(other->IndexOfCoordinates(
            i * step_[0] + origin_[0], j * step_[1] + origin_[1], k * step_[2] + origin_[2], EMPTY));
        if (c == EMPTY && !merge) {
          Store(n, EMPTY, EMPTY);
          continue;
        }
        // The factor applies to data only; EMPTY stays the marker.
        if (c != EMPTY) c *= factor;

        double v = EMPTY;
        double r = EMPTY;
        switch (operation) {
          case CombineOperation::Add:
            v = o + c;
            r = 1;
            break;
          case CombineOperation::Subtract:
            v = o - c;
            r = 1;
            break;
          case CombineOperation::Multiplication:
            v = o * c;
            r = 1;
            break;
          case CombineOperation::Divide:
            if (c != 0) {
              v = o / c;
              r = 1;
            }
            break;
          case CombineOperation::Merge:
            if (!averaged_) {
              if (o != EMPTY && c != EMPTY) {
                v = o + c;
                r = 2;
              } else if (o != EMPTY) {
                v = o;
                r = 1;
              } else if (c != EMPTY) {
                v = c;
                r = 1;
              }
            } else if (o != EMPTY) {
              LoadPair(n, v, r);
              if (c != EMPTY) {
                v += c;
                r += 1;
              }
            } else if (c != EMPTY) {
              v = c;
              r = 1;
            }
            break;
        }
        Store(n, v, r);
      }
  averaged_ = merge;
  return true;
}

}  // namespace kestrel
