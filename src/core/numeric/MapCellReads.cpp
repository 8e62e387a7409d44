/*
 * Reads cells spaced by a fixed stride, with one ReadCells call for adjacent cells and one call
 * per cell otherwise.
 */
#include "numeric/MapCellReads.h"

namespace kestrel {

bool ReadCellLine(const DoubleMap& map, std::int64_t first, std::int64_t count, std::int64_t stride, double* v,
                  double* r) {
  // Only the last cell is tested: first 5, count 3 and stride 10 read cells 5, 15 and 25, so
  // CellCount must exceed 25.
  if (first < 0 || count <= 0 || stride < 1 || first + (count - 1) * stride >= map.CellCount()) return false;
  if (stride == 1) {
    map.ReadCells(first, count, v, r);
    return true;
  }
  for (std::int64_t k = 0; k < count; ++k) {
    double value = EMPTY, reference = EMPTY;
    map.ReadCells(first + k * stride, 1, &value, &reference);
    if (v) v[k] = value;
    if (r) r[k] = reference;
  }
  return true;
}

}  // namespace kestrel
