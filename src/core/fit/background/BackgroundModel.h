#pragma once
// The radial background: a polynomial of degree 6 in the scaled distance
// d = sqrt((x fx)^2 + (y fy)^2 + (z fz)^2) from the map origin,
// value = a0 + a1 d + ... + a6 d^6.
//
// p holds the ten parameters in the order fx, fy, fz, a0 .. a6.

#include <cstdint>
#include <vector>

namespace kestrel {

class DoubleMap;

inline constexpr int kBackgroundParameters = 10;

// The model at one point.
double BackgroundValue(const double* p, double x, double y, double z);

// Row kernel: the model at the n points x[i] of one row with fixed y, z
// (yz2 = (y fy)^2 + (z fz)^2), into value[i]; reference[i] = 1 when given.
// Written for the vectoriser: one square root and the polynomial per
// point, nothing else.
void BackgroundRow(const double* p, const double* x2, double yz2, int n, double* value, double* reference);

// The model at the cells of a three-dimensional map (cell coordinates
// origin + index x step), a part of a row at a time, without the map's
// cells: for BackgroundWholeMap and for writers that make the cells as
// they write them. Row may be called from several threads at once.
class BackgroundGrid {
 public:
  BackgroundGrid(const double* p, const DoubleMap& map);
  // The model at cells i0 .. i0 + n - 1 of row (j, k) into value;
  // reference[i] = 1 when given.
  void Row(int i0, int n, int j, int k, double* value, double* reference) const;

 private:
  double p_[kBackgroundParameters];
  std::vector<double> x2_, y2_;
  double originZ_, stepZ_;
};

// The model at every cell of a three-dimensional map (cell coordinates
// origin + index x step), stored as (value, 1), on `threads` threads, a row
// at a time (a tiled map stays tiled). False for maps of other dimensions
// (nothing written) and when memory for a tile fails (the map is then
// incomplete).
bool BackgroundWholeMap(const double* p, DoubleMap& map, int threads);

}  // namespace kestrel
