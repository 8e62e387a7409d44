/*
 * Gives callers a run of consecutive map cells as plain value and reference arrays. For a
 * contiguous map the pointers go straight into the map's arrays; for a tiled map the run is copied
 * into vectors owned by the object, and CellRunEdit::Store writes the copy back. FirstCellWithData
 * scans the stored runs for the first cell whose value and reference are both set.
 */
#include "numeric/CellRun.h"

#include <algorithm>
#include <new>

#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"
#include "numeric/MapCellReads.h"

namespace kestrel {

namespace {

bool Inside(const DoubleMap& map, std::int64_t first, std::int64_t count) {
  // Checked as count <= CellCount - first so that first + count cannot overflow: with 100 cells,
  // first 90 allows a count up to 10.
  return first >= 0 && count > 0 && count <= map.CellCount() - first && map.HasCells();
}

// Room for a copy of `count` cells; false without memory.
bool Room(std::vector<double>& values, std::vector<double>& references, std::int64_t count) {
  // The copies are reused from call to call; resize keeps their capacity.
  try {
    values.resize(static_cast<std::size_t>(count));
    references.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

bool CellRunView::Read(const DoubleMap& map, std::int64_t first, std::int64_t count) {
  // Cleared first, so that any failure leaves both pointers null.
  values_ = references_ = nullptr;
  if (!Inside(map, first, count)) return false;
  if (!map.IsTiled()) {
    values_ = map.ValueArray() + first;
    references_ = map.ReferenceArray() + first;
    return true;
  }
  if (!Room(valueCopy_, referenceCopy_, count)) return false;
  values_ = valueCopy_.data();
  references_ = referenceCopy_.data();
  // Returns the tile read's result; the copy may still have been written when this is false.
  return map.ReadCells(first, count, valueCopy_.data(), referenceCopy_.data());
}

bool CellRunEdit::Open(DoubleMap& map, std::int64_t first, std::int64_t count) {
  return Prepare(map, first, count, true);
}

bool CellRunEdit::OpenToOverwrite(DoubleMap& map, std::int64_t first, std::int64_t count) {
  return Prepare(map, first, count, false);
}

bool CellRunEdit::Prepare(DoubleMap& map, std::int64_t first, std::int64_t count, bool read) {
  // Null until the run is ready, so Store after a failed open returns false.
  map_ = nullptr;
  values_ = references_ = nullptr;
  if (!Inside(map, first, count)) return false;
  first_ = first;
  count_ = count;
  copied_ = map.IsTiled();
  if (!copied_) {
    values_ = map.ValueArray() + first;
    references_ = map.ReferenceArray() + first;
  } else {
    if (!Room(valueCopy_, referenceCopy_, count)) return false;
    values_ = valueCopy_.data();
    references_ = referenceCopy_.data();
    // Its result is ignored: the copy is editable either way.
    if (read) map.ReadCells(first, count, values_, references_);
  }
  map_ = &map;
  return true;
}

bool CellRunEdit::Store() {
  if (!map_) return false;
  // Contiguous edits were made in the map itself, so nothing remains to write.
  if (!copied_) return true;
  return map_->WriteCells(first_, count_, values_, references_);
}

std::int64_t FirstCellWithData(const DoubleMap& map) {
  std::int64_t found = -1;
  ForEachStoredRun(map, [&](std::int64_t first, std::int64_t count, const double* v, const double* r) {
    // Once a cell is found, the loop condition ends this run, and any later run's loop ends at
    // once.
    for (std::int64_t k = 0; found < 0 && k < count; ++k)
      if (v[k] != EMPTY && r[k] != EMPTY) found = first + k;
  });
  return found;
}

}  // namespace kestrel
