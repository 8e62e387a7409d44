/*
 * Evaluates the radial background polynomial at a single point, along one row, or over a whole
 * three-dimensional map. BackgroundGrid precomputes the scaled squared x and y of every cell index
 * and adds the z term for each row it is asked for. BackgroundWholeMap splits the z planes among
 * threads and writes the map one row at a time through CellRunEdit. A thread that cannot open or
 * store a row stops its own slab, and the result reports the failure.
 */
#include "fit/background/BackgroundModel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "numeric/CellRun.h"
#include "numeric/DoubleMap.h"
#include "numeric/ParallelParts.h"

namespace kestrel {

double BackgroundValue(const double* p, double x, double y, double z) {
  const double d = std::sqrt((x * p[0]) * (x * p[0]) + (y * p[1]) * (y * p[1]) + (z * p[2]) * (z * p[2]));
  // Horner form of a0 + a1 d + ... + a6 d^6 in the scaled distance d.
  return p[3] + d * (p[4] + d * (p[5] + d * (p[6] + d * (p[7] + d * (p[8] + d * p[9])))));
}

void BackgroundRow(const double* p, const double* x2, double yz2, int n, double* value, double* reference) {
  const double a0 = p[3], a1 = p[4], a2 = p[5], a3 = p[6], a4 = p[7], a5 = p[8], a6 = p[9];
  for (int i = 0; i < n; ++i) {
    const double d = std::sqrt(x2[i] + yz2);
    value[i] = a0 + d * (a1 + d * (a2 + d * (a3 + d * (a4 + d * (a5 + d * a6)))));
  }
  // Without a reference array only the values are written.
  if (reference)
    for (int i = 0; i < n; ++i) reference[i] = 1.0;
}

BackgroundGrid::BackgroundGrid(const double* p, const DoubleMap& map)
    : originZ_(map.Origin(3)), stepZ_(map.Step(3)) {
  std::copy(p, p + kBackgroundParameters, p_);
  const int nx = map.AxisSize(1), ny = map.AxisSize(2);
  x2_.resize(static_cast<std::size_t>(nx));
  for (int i = 0; i < nx; ++i) {
    const double x = (map.Origin(1) + i * map.Step(1)) * p[0];
    x2_[static_cast<std::size_t>(i)] = x * x;
  }
  y2_.resize(static_cast<std::size_t>(ny));
  for (int j = 0; j < ny; ++j) {
    const double y = (map.Origin(2) + j * map.Step(2)) * p[1];
    y2_[static_cast<std::size_t>(j)] = y * y;
  }
}

void BackgroundGrid::Row(int i0, int n, int j, int k, double* value, double* reference) const {
  // The squared z term is computed here per call, while x and y come from the precomputed tables.
  // The caller must keep i0 + n within the row.
  const double z = (originZ_ + k * stepZ_) * p_[2];
  BackgroundRow(p_, x2_.data() + i0, y2_[static_cast<std::size_t>(j)] + z * z, n, value, reference);
}

bool BackgroundWholeMap(const double* p, DoubleMap& map, int threads) {
  if (map.Dims() != 3) return false;
  const int nx = map.AxisSize(1), ny = map.AxisSize(2), nz = map.AxisSize(3);
  const BackgroundGrid grid(p, map);
  // Each thread owns a slab of z planes and writes it a row at a time (a
  // tiled map keeps its tiles).
  std::atomic<bool> stored{true};
  auto slab = [&](int first, int last) {
    CellRunEdit row;
    for (int k = first; k < last; ++k) {
      for (int j = 0; j < ny; ++j) {
        // Cell offset of the start of row (j, k) in a map stored with x fastest.
        const std::int64_t at = (static_cast<std::int64_t>(k) * ny + j) * nx;
        if (!row.OpenToOverwrite(map, at, nx)) {
          stored = false;
          return;
        }
        grid.Row(0, nx, j, k, row.Values(), row.References());
        if (!row.Store()) {
          stored = false;
          return;
        }
      }
    }
  };
  // Threads are clamped to 1 .. nz. Thread t gets planes nz*t/n up to nz*(t+1)/n; for example nz =
  // 10 on 3 threads gives 0-3, 3-6 and 6-10.
  const int n = std::clamp(threads, 1, std::max(1, nz));
  RunParts(n, [&](int t) { slab(nz * t / n, nz * (t + 1) / n); });
  return stored.load();
}

}  // namespace kestrel
