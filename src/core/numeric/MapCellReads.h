#pragma once
// Reads of the cells a view shows -- a row of a slice, a line along any
// axis, every cell that holds something -- through the map's cell reads, so
// that a tiled map stays tiled (ValueArray would make it contiguous, with
// the memory of a dense map). The values are the raw pairs (value,
// reference) as ReadCells gives them; cells of tiles never made read EMPTY.
// No lock: for use while no worker writes the map.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "numeric/DoubleMap.h"
#include "numeric/SparseCells.h"

namespace kestrel {

// Value and reference of the cells first + k * stride (k = 0 ... count - 1)
// into v and r (either may be null): a row of a slice whatever axis it runs
// along. False (nothing read) when a cell lies outside the map.
bool ReadCellLine(const DoubleMap& map, std::int64_t first, std::int64_t count, std::int64_t stride, double* v,
                  double* r);

// Calls visit(first, count, values, references) for runs of consecutive
// cells that together hold every cell that may have something, in the
// order of the cells: the whole map in blocks when it is contiguous, the
// runs of each row that lie in tiles made when it is tiled (runs in tiles
// never made are left out: they are empty).
template <class Visit>
void ForEachStoredRun(const DoubleMap& map, Visit&& visit) {
  const std::int64_t cells = map.CellCount();
  if (!map.HasCells()) return;
  const std::int64_t block = map.IsTiled() ? SparseCells::kEdge : std::int64_t{1} << 16;
  const std::int64_t rowLength = map.IsTiled() ? map.AxisSize(1) : cells;
  std::vector<double> v(static_cast<std::size_t>(std::min(block, cells)));
  std::vector<double> r(v.size());
  for (std::int64_t row = 0; row < cells; row += rowLength) {
    for (std::int64_t first = row; first < row + rowLength;) {
      // A run never crosses a tile: tiles start at multiples of the edge.
      const std::int64_t count = std::min(block - (first - row) % block, row + rowLength - first);
      if (map.ReadCells(first, count, v.data(), r.data()) || !map.IsTiled())
        visit(first, count, static_cast<const double*>(v.data()), static_cast<const double*>(r.data()));
      first += count;
    }
  }
}

}  // namespace kestrel
