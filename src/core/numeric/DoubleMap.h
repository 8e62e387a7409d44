#pragma once
// DoubleMap: the accumulation grid of one to four dimensions.
//
// Every cell holds a summed value ("Data Matrix") and a summed reference
// ("Reference Matrix", normally the summed monitor or weight); what a cell
// shows is value / reference. A cell whose value or reference is EMPTY is
// empty. Cells lie in two plain contiguous arrays, first axis fastest: the
// linear index of (i, j, k, l) is i + N1*(j + N2*(k + N3*l)).
//
// Many worker threads add into one map at once. Each write of a cell takes
// the cell's busy byte (an atomic test-and-set); there is no lock for the
// whole map. Reads take no lock: a read racing a write of the same cell may
// see the new value with the old reference. Shape changes (Create, Clear,
// CopyFrom, ...) are made only while nobody else uses the map.
//
// Axis numbers in the interface are 1-based; cell indices are 0-based.
//
// A large map of three or four dimensions (from SparseCellThreshold() cells
// on) keeps its cells in tiles made on first write (numeric/SparseCells.h):
// its empty parts cost no memory. Such a map reads and writes as any other
// through the cell operations, ReadCells and WriteCells; the first call of
// ValueArray or ReferenceArray turns it into the plain contiguous form for
// the callers that walk raw arrays (with the memory of a dense map).

#include <cstdint>
#include <memory>
#include <mutex>

#include "numeric/CellArray.h"
#include "numeric/CellLock.h"
#include "numeric/DoubleMapAxis.h"
#include "numeric/Empty.h"
#include "numeric/SparseCells.h"

namespace kestrel {

struct MapRange {
  double min = EMPTY;
  double max = EMPTY;
};

struct MapPoint {
  double x = 0;
  double y = 0;
};

// A rectangle of cells on two axes, inclusive.
struct CellRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The operations of Combine, numbered as in the paste dialog.
enum class CombineOperation : int {
  Add = 1,
  Subtract = 2,
  Multiplication = 3,
  Divide = 4,
  Merge = 5,
};

class DoubleMap {
 public:
  static constexpr int kMaxDims = 4;
  static constexpr int kOwner = 0;  // mode: owns its buffers
  static constexpr int kAlias = 2;  // mode: shares another map's buffers

  DoubleMap();
  ~DoubleMap();
  DoubleMap(const DoubleMap&) = delete;
  DoubleMap& operator=(const DoubleMap&) = delete;

  // ---- Shape and lifecycle ----

  // Builds a new shape of N1 x N2 x N3 x N4 cells (a size < 1 ends the list
  // of dimensions), all cells EMPTY, step 1 and origin 0 on every axis, axis
  // values 0..n-1. The chain is kept. On failure the map is empty; when the
  // cell arrays cannot be had the user is told "Data Matrix can not create"
  // or "Reference Matrix can not create".
  bool Create(int n1, int n2 = 0, int n3 = 0, int n4 = 0);
  // Same shape, axis values, step and origin as the other; all cells EMPTY,
  // labels empty, axis min and max EMPTY. False (silently) on failure.
  bool CreateLike(const DoubleMap* other);
  // CreateLike, then copies every value and reference and the averaged flag.
  bool CopyFrom(const DoubleMap* other);
  // Becomes an alias sharing the other's cells, busy bytes and axes (and
  // aliases of its chained maps). The alias keeps its own copy of step and
  // origin. It is valid while the other keeps its shape. The alias of a
  // tiled map shares its tiles (the map stays tiled; tiles made through
  // either are the other's too); asking the alias for ValueArray makes the
  // other contiguous and the alias shares those arrays. Should the other be
  // made contiguous or re-shaped on its own, the alias keeps the tiles as
  // they stood and no longer sees the other's writes.
  bool AliasOf(DoubleMap* other);
  // Takes the other's shape, cells, axes, step, origin and averaged flag
  // without copying them (the chains stay where they are); the other is
  // left cleared. False, with both unchanged, when the other is an alias,
  // has no dimensions or is this map.
  bool TakeFrom(DoubleMap* other);
  // Frees (owner) or forgets (alias) everything; with withChain the chained
  // maps are cleared and deleted too. Returns true.
  bool Clear(bool withChain);
  // Every value and reference becomes EMPTY, every busy byte 0.
  void SetAllEmpty();
  // Creates a new map at the end of the chain and calls Create on it. The
  // returned map is empty when Create failed; null only when no map could be
  // made at all.
  DoubleMap* AppendMap(int n1, int n2 = 0, int n3 = 0, int n4 = 0);
  // Follows the chain k times (0: this map); null when the chain is shorter.
  DoubleMap* ChainedMap(int k);
  const DoubleMap* ChainedMap(int k) const;
  DoubleMap* Next() { return next_.get(); }
  const DoubleMap* Next() const { return next_.get(); }
  // Create(200, 200, 10) filled with a smooth test surface.
  bool CreateTestPattern();

  int Dims() const { return dims_; }
  int Mode() const { return mode_; }
  bool IsAlias() const { return mode_ == kAlias; }
  std::int64_t CellCount() const { return cellCount_; }
  bool IsAveraged() const { return averaged_; }
  // strides[0] = 1, strides[d+1] = product of the sizes of axes 0..d; d in 0..dims.
  std::int64_t Stride(int d) const;

  // ---- Axes (a is 1-based) ----

  DoubleMapAxis* Axis(int a);
  const DoubleMapAxis* Axis(int a) const;
  int AxisSize(int a) const;
  // (min, max) of the axis values; with recompute, first recomputed over the
  // values that are not EMPTY and stored in the axis.
  MapRange AxisRange(int a, bool recompute);
  // Coordinate of index i on axis a is i * Step(a) + Origin(a). EMPTY (or
  // false) for an axis the map does not have.
  double Step(int a) const;
  double Origin(int a) const;
  bool SetStep(int a, double step);
  bool SetOrigin(int a, double origin);

  // The cell arrays for linear walks (first axis fastest); null when empty.
  // Plain access, for use while no worker writes the map; during a
  // calculation read cells through Value, Data, Reference or ValueAt.
  // A tiled map becomes contiguous on the first call (null when that
  // memory cannot be had); walks of large maps use ReadCells instead.
  double* ValueArray() { return Dense() ? value_ : nullptr; }
  const double* ValueArray() const { return Dense() ? value_ : nullptr; }
  double* ReferenceArray() { return Dense() ? reference_ : nullptr; }
  const double* ReferenceArray() const { return Dense() ? reference_ : nullptr; }
  // True when the map has cells (tiled or contiguous).
  bool HasCells() const { return cellCount_ > 0 && (sparse_ || value_ != nullptr); }
  // True while the cells lie in tiles made on first write.
  bool IsTiled() const { return sparse_; }
  // Raw value and reference of the cells [first, first + count) into v and
  // r (either may be null); cells never written read EMPTY. No lock: for use
  // while no worker writes the map. False when the map is tiled and no cell
  // of the range lies in a tile made (all read EMPTY).
  bool ReadCells(std::int64_t first, std::int64_t count, double* v, double* r) const;
  // Stores value v[k] and reference r[k] into the cells [first, first +
  // count) as they are; in a tiled map a run of EMPTY values makes no tile.
  // False when memory fails or the range leaves the map.
  bool WriteCells(std::int64_t first, std::int64_t count, const double* v, const double* r);
  // The tiles of a tiled map (null for a contiguous one), for workers that
  // add into cells they own (see SparseCells).
  SparseCells* Tiles() { return sparse_ ? tiles_.get() : nullptr; }
  // True when a tile could not be made: adds into it were lost.
  bool LostCells() const { return sparse_ && tiles_->Failed(); }
  // Cell count from which maps of three or four dimensions are tiled.
  static std::int64_t SparseCellThreshold();
  // Sets that count (tests tile small maps); returns the former one.
  static std::int64_t SetSparseCellThreshold(std::int64_t cells);

  // ---- Cell reads: EMPTY outside the map and for empty cells ----
  // An overload with more indices than the map has dimensions falls back to
  // the one with one index fewer when the surplus last index is <= 0.

  double Value(int i) const;
  double Value(int i, int j) const;
  double Value(int i, int j, int k) const;
  double Value(int i, int j, int k, int l) const;
  double Data(int i) const;
  double Data(int i, int j) const;
  double Data(int i, int j, int k) const;
  double Data(int i, int j, int k, int l) const;
  double Reference(int i) const;
  double Reference(int i, int j) const;
  double Reference(int i, int j, int k) const;
  double Reference(int i, int j, int k, int l) const;
  double ValueAt(std::int64_t index) const;

  // ---- Cell writes: false without effect for another number of
  // dimensions or an index outside the map ----

  bool Set(double v, double r, int i, int j, int k);
  bool Set(double v, double r, int i, int j, int k, int l);
  // Accumulate: a cell with both value and reference set gets v and r added;
  // any other cell is overwritten with (v, r).
  bool Add(double v, double r, int i);
  bool Add(double v, double r, int i, int j);
  bool Add(double v, double r, int i, int j, int k);
  bool AddAt(double v, double r, std::int64_t index);
  // Accumulates into the cell holding the coordinates. An EMPTY coordinate
  // of an existing axis means index 0; coordinates of axes the map does not
  // have are ignored. False when a coordinate lies outside its axis.
  bool AddAtCoordinates(double v, double r, double x, double y = EMPTY, double z = EMPTY,
                        double w = EMPTY);
  // Cell-wise accumulation of another map with the same cell count.
  bool AddMap(const DoubleMap* other);

  // ---- Index helpers (-1 means "not given"; given indices lead) ----

  bool IsInside(int i, int j = -1, int k = -1, int l = -1) const;
  std::int64_t LinearIndex(int i, int j = -1, int k = -1, int l = -1) const;
  // Linear index of the cell holding the coordinates, or -1. An EMPTY
  // coordinate means not given; coordinates of missing axes are ignored.
  std::int64_t IndexOfCoordinates(double x, double y = EMPTY, double z = EMPTY,
                                  double w = EMPTY) const;
  double ValueAtCoordinates(double x, double y = EMPTY, double z = EMPTY, double w = EMPTY) const;
  // out[1..dims] receive the coordinates of the cell, out[dims+1..n] EMPTY;
  // out[0] is untouched. Writes nothing and returns false when dims > n; an
  // index outside the map gives EMPTY everywhere and false.
  bool IndexToCoordinates(double* out, int n, std::int64_t index) const;

  // ---- Whole-map helpers ----

  // Minimum and maximum ratio over all non-empty cells (cells whose ratio is
  // not a number are skipped). With reset the search starts from EMPTY,
  // else from the given values. True when min and max hold values.
  bool ValueRange(double& min, double& max, bool reset) const;
  // The first cell with the largest ratio (cells whose ratio is EMPTY or not
  // a number are skipped); -1 when there is none.
  std::int64_t BrightestCell() const;
  // Cell rectangle of a coordinate rectangle on axes a and b; snaps the
  // corners to cell borders. False (nothing changed) when an axis has no
  // range or a zero step.
  bool SnapRectangle(MapPoint& corner1, MapPoint& corner2, int axisA, int axisB, CellRect& rect);
  // Summed value and reference of a balanced neighbourhood around a cell;
  // false with both EMPTY when there is none.
  bool EstimateFromNeighbourhood(double& sum, double& refSum, int dimsUsed, int i, int j,
                                 int k = 0, int l = 0) const;
  // True when a cell holds a ratio (a value and a reference, not EMPTY).
  bool HasValue() const;
  // Cell-wise arithmetic with another map, matched by coordinates (3D maps
  // only). See the source for the Merge rules.
  bool Combine(const DoubleMap* other, CombineOperation operation, double factor);

  // ---- Claim flags for sharing cells among parallel workers ----

  // Attaches zeroed claim flags (one byte per cell); false when memory fails.
  bool AttachClaimFlags();
  bool HasClaimFlags() const { return claimed_ != nullptr; }
  // Claims one cell under its busy byte; true when this caller got it.
  bool ClaimCell(std::int64_t index);
  bool IsClaimed(std::int64_t index) const;
  // First cell whose flag is 0; 0 without flags or when all are claimed.
  std::int64_t FirstUnclaimed() const;
  // Hands one plane (N1 x N2 cells) of unclaimed cells to a worker. From
  // position (rounded down to a plane start) it claims every unclaimed cell
  // of the first plane that still has one and sets position to that plane's
  // end. Without claim flags the plane at position is handed out as it is.
  // With allocate, plane receives a new buffer of N1*N2 doubles; the buffer
  // (if any) is zeroed, and with a maskMap each cell taken is marked 1 when
  // the mask's cell is not EMPTY, else EMPTY. Returns the plane's number, or
  // -1 when no plane is left (or the map has fewer than two dimensions).
  std::int64_t ClaimNextPlane(std::int64_t& position, std::unique_ptr<double[]>& plane,
                              bool allocate, const DoubleMap* maskMap, int& n1, int& n2,
                              double step[3], double origin[3]);

 private:
  struct Shape;

  bool BuildShape(const int* sizes, int dims, bool withMessages, Shape& shape) const;
  bool BuildLike(const DoubleMap* other, Shape& shape) const;
  bool Install(Shape& shape);
  std::int64_t AxisIndex(double x, int d) const;

  // The checked index of a cell, or -1.
  std::int64_t Index1(int i) const;
  std::int64_t Index2(int i, int j) const;
  std::int64_t Index3(int i, int j, int k) const;
  std::int64_t Index4(int i, int j, int k, int l) const;
  double RatioAt(std::int64_t index) const;
  double DataAt(std::int64_t index) const;
  double ReferenceAt(std::int64_t index) const;
  void Accumulate(std::int64_t index, double v, double r);
  void AccumulateTiled(std::int64_t index, double v, double r);
  void Store(std::int64_t index, double v, double r);
  // Raw value and reference of a cell (either form).
  void LoadPair(std::int64_t index, double& v, double& r) const;
  // Turns a tiled map into the contiguous form; false without memory.
  bool Dense() const;
  bool MakeDense() const;
  bool UseTiles(std::int64_t cells, int dims) const;

  // Cells (shared by an alias with its source). A tiled map has none of
  // these until it is made contiguous.
  mutable double* value_ = nullptr;
  mutable double* reference_ = nullptr;
  mutable std::uint8_t* busy_ = nullptr;
  mutable bool sparse_ = false;
  // The tiles of a tiled map; an alias of a tiled map shares its source's
  // (and keeps them alive should the source let them go).
  mutable std::shared_ptr<SparseCells> tiles_;
  // The map an alias shares the cells of (null for an owner).
  DoubleMap* aliasSource_ = nullptr;
  mutable std::mutex denseLock_;
  std::uint8_t* claimed_ = nullptr;
  bool averaged_ = false;
  std::mutex planeLock_;
  double step_[kMaxDims] = {1, 1, 1, 1};
  double origin_[kMaxDims] = {0, 0, 0, 0};
  int dims_ = 0;
  int mode_ = kOwner;
  std::int64_t cellCount_ = 0;
  std::unique_ptr<DoubleMap> next_;
  DoubleMapAxis* axes_[kMaxDims] = {};
  int sizes_[kMaxDims] = {};
  std::int64_t strides_[kMaxDims + 1] = {};

  // What an owner holds (empty in an alias).
  mutable CellArray<double> valueStore_;
  mutable CellArray<double> referenceStore_;
  mutable CellArray<std::uint8_t> busyStore_;
  CellArray<std::uint8_t> claimStore_;
  std::unique_ptr<DoubleMapAxis> axisStore_[kMaxDims];
};

// ---- The accumulation path, inline: one exchange, two adds, one store ----

inline std::int64_t DoubleMap::Index1(int i) const {
  if (static_cast<unsigned>(i) >= static_cast<unsigned>(sizes_[0])) return -1;
  return i;
}

inline std::int64_t DoubleMap::Index2(int i, int j) const {
  if (static_cast<unsigned>(i) >= static_cast<unsigned>(sizes_[0]) ||
      static_cast<unsigned>(j) >= static_cast<unsigned>(sizes_[1]))
    return -1;
  return i + strides_[1] * j;
}

inline std::int64_t DoubleMap::Index3(int i, int j, int k) const {
  if (static_cast<unsigned>(i) >= static_cast<unsigned>(sizes_[0]) ||
      static_cast<unsigned>(j) >= static_cast<unsigned>(sizes_[1]) ||
      static_cast<unsigned>(k) >= static_cast<unsigned>(sizes_[2]))
    return -1;
  return i + strides_[1] * j + strides_[2] * k;
}

inline std::int64_t DoubleMap::Index4(int i, int j, int k, int l) const {
  if (static_cast<unsigned>(i) >= static_cast<unsigned>(sizes_[0]) ||
      static_cast<unsigned>(j) >= static_cast<unsigned>(sizes_[1]) ||
      static_cast<unsigned>(k) >= static_cast<unsigned>(sizes_[2]) ||
      static_cast<unsigned>(l) >= static_cast<unsigned>(sizes_[3]))
    return -1;
  return i + strides_[1] * j + strides_[2] * k + strides_[3] * l;
}

inline void DoubleMap::Accumulate(std::int64_t index, double v, double r) {
  if (sparse_) {
    AccumulateTiled(index, v, r);
    return;
  }
  double& value = value_[index];
  double& reference = reference_[index];
  AcquireLockByte(busy_[index]);
  const double oldValue = LoadCell(value);
  const double oldReference = LoadCell(reference);
  if (oldValue != EMPTY && oldReference != EMPTY) {
    StoreCell(value, oldValue + v);
    StoreCell(reference, oldReference + r);
  } else {
    StoreCell(value, v);
    StoreCell(reference, r);
  }
  ReleaseLockByte(busy_[index]);
}

inline bool DoubleMap::Dense() const { return !sparse_ || MakeDense(); }

inline void DoubleMap::LoadPair(std::int64_t index, double& v, double& r) const {
  if (sparse_) {
    tiles_->Load(index, v, r);
    return;
  }
  v = LoadCell(value_[index]);
  r = LoadCell(reference_[index]);
}

inline bool DoubleMap::Add(double v, double r, int i) {
  if (dims_ != 1) return false;
  const std::int64_t index = Index1(i);
  if (index < 0) return false;
  Accumulate(index, v, r);
  return true;
}

inline bool DoubleMap::Add(double v, double r, int i, int j) {
  if (dims_ != 2) return false;
  const std::int64_t index = Index2(i, j);
  if (index < 0) return false;
  Accumulate(index, v, r);
  return true;
}

inline bool DoubleMap::Add(double v, double r, int i, int j, int k) {
  if (dims_ != 3) return false;
  const std::int64_t index = Index3(i, j, k);
  if (index < 0) return false;
  Accumulate(index, v, r);
  return true;
}

inline bool DoubleMap::AddAt(double v, double r, std::int64_t index) {
  if (index < 0 || index >= cellCount_) return false;
  Accumulate(index, v, r);
  return true;
}

}  // namespace kestrel
