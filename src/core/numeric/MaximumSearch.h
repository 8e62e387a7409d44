#pragma once
// The maximum search of the colour views and of the peak search of the
// region list: from a start cell, climb to the largest value within a box of
// the search radius (4 in the colour views), then take the centre of mass of
// that box.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel {

struct MaximumSearch {
  static constexpr double kThreshold = 3.0;  // raw data needed at the start
  static constexpr int kRadius = 4;

  int dims = 0;                                     // dimensions searched
  double position[4] = {EMPTY, EMPTY, EMPTY, EMPTY};  // centre of mass (cell units, + 0.5)
  double rx = EMPTY;                                // axis values at the truncated centre
  double ry = EMPTY;
  double intensity = EMPTY;                         // the largest value
  double data = EMPTY;                              // raw data and reference there
  double reference = EMPTY;
  bool found = false;
};

// The pages of a cache given back so far: those before `first` are gone,
// except those made again later (`again`), which the next Forget gives back.
struct PagesBehind {
  std::size_t first = 0;
  std::vector<std::size_t> again;
  // Notes a page made.
  void Made(std::size_t page) {
    if (page < first) again.push_back(page);
  }
  // Frees (by free(p)) the pages before `page` of a cache of `pages`.
  template <typename Free>
  void Forget(std::size_t page, std::size_t pages, Free&& free) {
    page = std::min(page, pages);
    for (; first < page; ++first) free(first);
    std::erase_if(again, [&](std::size_t p) {
      if (p >= page) return false;
      free(p);
      return true;
    });
  }
};

// The values of the cells a series of searches on one map reads (a cell
// without value estimated from its neighbourhood, as the search does), kept
// so that searches from neighbouring starts do not compute them again. The
// memory is taken in pages of cells as they are first read; a series that
// walks the map in the order of its cells gives back the pages behind it
// (Forget), so that the cache holds a slab of the map, not all of it. For
// one thread.
class CellValueCache {
 public:
  explicit CellValueCache(const DoubleMap& map);
  // Gives back the pages of the cells before `cell` (by their number in the
  // map); a cell read again later is read and kept anew.
  void Forget(std::int64_t cell);
  // The value of cell c; false when it has none that is usable.
  bool Get(const int c[4], double& value);
  // The values of `count` cells from c on along the first axis, or null when
  // they lie on two pages (then Get them one by one). A value that is not
  // Usable stands for a cell without one.
  const double* Row(const int c[4], int count);
  static bool Usable(double v) { return v != std::numeric_limits<double>::infinity(); }

 private:
  static constexpr int kPageBits = 12;
  double* Page(std::int64_t cell);
  const DoubleMap& map_;
  int dims_ = 0;
  std::int64_t stride_[4] = {0, 0, 0, 0};
  std::vector<std::unique_ptr<double[]>> pages_;
  PagesBehind behind_;
};

// Where the climbs of a series of searches on one map went. A climb step
// depends only on the cell it starts from (it moves to the largest value of
// the box around that cell, if larger than the cell's own), and the result
// only on the cell where the climb ends: searches from neighbouring starts,
// which mostly meet on their way, follow the steps and take the results
// already found. For one thread, with the cache of the same map.
class ClimbMemo {
 public:
  explicit ClimbMemo(const DoubleMap& map);
  // Forgets the steps from cells before `cell` and the results of climbs
  // that ended there (as CellValueCache::Forget).
  void Forget(std::int64_t cell);
  // The cell a climb moves to from `cell` (itself where it ends), or -1.
  std::int64_t Next(std::int64_t cell) const;
  void SetNext(std::int64_t cell, std::int64_t next);
  // The result of a climb that ends at `cell`, or null.
  const MaximumSearch* Result(std::int64_t cell) const;
  void SetResult(std::int64_t cell, const MaximumSearch& result);

 private:
  static constexpr int kPageBits = 12;
  static constexpr std::int32_t kUnknown = std::numeric_limits<std::int32_t>::min();
  // Per cell the step as a difference of indexes (a step stays within the
  // search box), kUnknown where no climb has been.
  std::vector<std::unique_ptr<std::int32_t[]>> pages_;
  PagesBehind behind_;
  std::map<std::int64_t, MaximumSearch> results_;
};

// Searches the map from the cell (i, j, k, l); up to three dimensions of the
// map are searched within `radius` cells. A start cell without value is
// estimated from its neighbourhood; raw data below the threshold finds
// nothing.
MaximumSearch FindMaximum(const DoubleMap& map, int i, int j, int k = 0, int l = 0,
                          int radius = MaximumSearch::kRadius);
// The same, reading the cells of the boxes through a cache of the map, and
// following the climbs of earlier searches (memo: null for none; searches
// that share a memo must use the same radius).
MaximumSearch FindMaximum(const DoubleMap& map, int i, int j, int k, int l, int radius, CellValueCache* cache,
                          ClimbMemo* memo = nullptr);

}  // namespace kestrel
