#pragma once
// A run of consecutive cells of a map (a row along the first axis, a frame,
// a slab of planes) as plain arrays, without making a tiled map contiguous.
//
// For a contiguous map the arrays are the map's own; for a tiled one they
// are a copy of the run read from its tiles (cells of tiles never made read
// EMPTY), and CellRunEdit::Store writes the copy back (a stretch of EMPTY
// values over tiles never made makes none). Either way the caller walks
// the run as it walked the whole map's arrays, in the order of the cells,
// so the results are those of the contiguous form bit for bit.
//
// One object per thread; the runs of several threads may share tiles as
// long as their cells differ. For use while no other worker writes the
// cells of the run (as ValueArray).

#include <cstdint>
#include <vector>

namespace kestrel {

class DoubleMap;

// Reading: the cells [first, first + count) of a map.
class CellRunView {
 public:
  // Points Values and References at the run. False when the run leaves the
  // map, or when the map is tiled and no cell of the run lies in a tile
  // made: all its cells are EMPTY then (the arrays say so too), so a
  // caller may pass the run by.
  bool Read(const DoubleMap& map, std::int64_t first, std::int64_t count);
  const double* Values() const { return values_; }
  const double* References() const { return references_; }

 private:
  const double* values_ = nullptr;
  const double* references_ = nullptr;
  std::vector<double> valueCopy_, referenceCopy_;
};

// Changing: the cells [first, first + count) of a map, written back by Store.
class CellRunEdit {
 public:
  // Points Values and References at the run as the map holds it. False
  // (nothing to edit) when the run leaves the map or memory fails.
  bool Open(DoubleMap& map, std::int64_t first, std::int64_t count);
  // As Open, for a caller that writes every value and reference of the
  // run: a tiled map's cells are not read first (the copy holds anything).
  bool OpenToOverwrite(DoubleMap& map, std::int64_t first, std::int64_t count);
  double* Values() { return values_; }
  double* References() { return references_; }
  // Makes the changes the map's own (a no-op for a contiguous map). False
  // when a tile could not be made.
  bool Store();

 private:
  DoubleMap* map_ = nullptr;
  std::int64_t first_ = 0, count_ = 0;
  bool copied_ = false;
  bool Prepare(DoubleMap& map, std::int64_t first, std::int64_t count, bool read);
  double* values_ = nullptr;
  double* references_ = nullptr;
  std::vector<double> valueCopy_, referenceCopy_;
};

// The first cell (in cell order) whose value and reference are both not
// EMPTY; -1 when there is none. Tiles never made are passed by
// (ForEachStoredRun, numeric/MapCellReads.h).
std::int64_t FirstCellWithData(const DoubleMap& map);

}  // namespace kestrel
