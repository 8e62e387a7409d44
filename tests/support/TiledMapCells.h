#pragma once
// Helpers of the tests that run a map operation on both forms of a map
// (contiguous and tiled) and compare the results cell by cell.

#include <cstdint>
#include <cstring>
#include <vector>

#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel::testsupport {

// Maps created while alive are tiled (as large maps are).
class TiledMaps {
 public:
  TiledMaps() : old_(DoubleMap::SetSparseCellThreshold(1)) {}
  ~TiledMaps() { DoubleMap::SetSparseCellThreshold(old_); }
  TiledMaps(const TiledMaps&) = delete;
  TiledMaps& operator=(const TiledMaps&) = delete;

 private:
  std::int64_t old_;
};

// Data and reference of every cell as bits (a cell empty in one half reads
// EMPTY in both: the other half is no part of the map's content).
inline std::vector<std::uint64_t> CellBits(const DoubleMap& map) {
  std::vector<std::uint64_t> bits;
  std::vector<double> v(static_cast<std::size_t>(map.CellCount())), r(v.size());
  map.ReadCells(0, map.CellCount(), v.data(), r.data());
  for (std::size_t n = 0; n < v.size(); ++n) {
    if (v[n] == EMPTY || r[n] == EMPTY) v[n] = r[n] = EMPTY;
    for (double x : {v[n], r[n]}) {
      std::uint64_t b;
      std::memcpy(&b, &x, sizeof b);
      bits.push_back(b);
    }
  }
  return bits;
}

}  // namespace kestrel::testsupport
