#pragma once
// Reading a run of cells of one row of a map by the indices of its first
// cell: a tiled map finds each tile of the run once, from the indices,
// without the divisions that turn a cell number into a place. For the
// searches that read many short runs (the maximum search, the estimate of
// an empty cell from its neighbourhood).

#include <atomic>
#include <cstdint>

#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"
#include "numeric/SparseCells.h"

namespace kestrel {

// The value and reference of the cells (i, j, k, l) ... (i + count - 1, j,
// k, l) into v and r (indices the map lacks are 0); cells never written
// read EMPTY. False, with nothing read, when the run leaves the map or (in
// a tiled map) no cell of it lies in a tile made. No lock: as ReadCells.
inline bool ReadMapRow(const DoubleMap& map, int i, int j, int k, int l, int count, double* v, double* r) {
  const int dims = map.Dims();
  const int at[4] = {i, j, k, l};
  int n[4] = {1, 1, 1, 1};
  for (int d = 0; d < 4; ++d) {
    if (d < dims) n[d] = map.AxisSize(d + 1);
    if (at[d] < 0 || at[d] >= n[d]) return false;
  }
  if (count <= 0 || i + count > n[0]) return false;
  if (!map.IsTiled())
    return map.ReadCells(i + static_cast<std::int64_t>(n[0]) * (j + static_cast<std::int64_t>(n[1]) * (k + static_cast<std::int64_t>(n[2]) * l)),
                         count, v, r);
  const SparseCells* tiles = const_cast<DoubleMap&>(map).Tiles();
  if (tiles == nullptr) return false;
  constexpr int kBits = SparseCells::kEdgeBits, kEdge = SparseCells::kEdge;
  const std::int64_t across[3] = {(n[0] + kEdge - 1) / kEdge, (n[1] + kEdge - 1) / kEdge, (n[2] + kEdge - 1) / kEdge};
  const std::int64_t rowTile = (static_cast<std::int64_t>(l) * across[2] + (k >> kBits)) * across[1] + (j >> kBits);
  const int rowOffset = (((k & (kEdge - 1)) << kBits) + (j & (kEdge - 1))) << kBits;
  auto cell = [](const double& c) {
    return std::atomic_ref<double>(const_cast<double&>(c)).load(std::memory_order_relaxed);
  };
  bool any = false;
  for (int x = i; count > 0;) {
    const int run = count < kEdge - (x & (kEdge - 1)) ? count : kEdge - (x & (kEdge - 1));
    const SparseCells::Tile* tile = tiles->Find(rowTile * across[0] + (x >> kBits));
    any = any || tile != nullptr;
    const int offset = rowOffset + (x & (kEdge - 1));
    for (int c = 0; c < run; ++c) {
      if (v) v[c] = tile ? cell(tile->value[offset + c]) : EMPTY;
      if (r) r[c] = tile ? cell(tile->reference[offset + c]) : EMPTY;
    }
    if (v) v += run;
    if (r) r += run;
    x += run;
    count -= run;
  }
  return any;
}

}  // namespace kestrel
