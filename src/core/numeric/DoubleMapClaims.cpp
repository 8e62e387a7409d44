// DoubleMap: claim flags that share the cells of a map among parallel workers.

#include <algorithm>
#include <new>

#include "numeric/DoubleMap.h"

namespace kestrel {

// Old flags are dropped first, so after a failed call claimed_ is null: ClaimCell and IsClaimed
// answer false, and ClaimNextPlane hands out cells without checking claims.
bool DoubleMap::AttachClaimFlags() {
  claimStore_.Release();
  claimed_ = nullptr;
  // Claims take the busy bytes of the contiguous form.
  if (!Dense()) return false;
  if (cellCount_ < 1 || !claimStore_.Allocate(cellCount_)) return false;
  claimed_ = claimStore_.Data();
  return true;
}

bool DoubleMap::ClaimCell(std::int64_t index) {
  if (!claimed_ || index < 0 || index >= cellCount_) return false;
  // The cell's busy byte makes the test and the set one step, so of several workers claiming the
  // same cell exactly one gets true.
  AcquireLockByte(busy_[index]);
  const bool free = LoadByte(claimed_[index]) == 0;
  if (free) StoreByte(claimed_[index], 1);
  ReleaseLockByte(busy_[index]);
  return free;
}

bool DoubleMap::IsClaimed(std::int64_t index) const {
  if (!claimed_ || index < 0 || index >= cellCount_) return false;
  return LoadByte(claimed_[index]) != 0;
}

std::int64_t DoubleMap::FirstUnclaimed() const {
  if (!claimed_) return 0;
  for (std::int64_t n = 0; n < cellCount_; ++n)
    if (LoadByte(claimed_[n]) == 0) return n;
  // Also reached when cell 0 is free, so 0 alone does not show whether anything is left.
  return 0;
}

std::int64_t DoubleMap::ClaimNextPlane(std::int64_t& position, std::unique_ptr<double[]>& plane,
                                       bool allocate, const DoubleMap* maskMap, int& n1, int& n2,
                                       double step[3], double origin[3]) {
  n1 = dims_ >= 1 ? sizes_[0] : 0;
  n2 = dims_ >= 2 ? sizes_[1] : 0;
  for (int d = 0; d < 3; ++d) {
    if (step) step[d] = d < dims_ ? step_[d] : EMPTY;
    if (origin) origin[d] = d < dims_ ? origin_[d] : EMPTY;
  }
  const std::int64_t planeSize = static_cast<std::int64_t>(n1) * n2;
  if (planeSize < 1) return -1;
  if (allocate) {
    plane.reset(new (std::nothrow) double[planeSize]);
    if (!plane) return -1;
  }
  if (plane) std::fill(plane.get(), plane.get() + planeSize, 0.0);

  // The lock keeps two callers from scanning planes at the same time; single-cell claims still
  // rely only on the busy bytes.
  std::lock_guard lock(planeLock_);
  // Rounds the position down to the start of its plane: with planeSize 200, position 450 starts
  // the scan at cell 400.
  std::int64_t cell = std::max<std::int64_t>(0, position) / planeSize * planeSize;
  bool taken = false;
  while (!taken && cell < cellCount_) {
    const std::int64_t end = cell + planeSize;
    // Every free cell of the plane is claimed, not just the first; a plane that others have fully
    // claimed moves the scan on to the next plane.
    for (; cell < end; ++cell) {
      if (claimed_) {
        AcquireLockByte(busy_[cell]);
        const bool free = LoadByte(claimed_[cell]) == 0;
        if (free) StoreByte(claimed_[cell], 1);
        ReleaseLockByte(busy_[cell]);
        if (!free) continue;
      }
      taken = true;
      if (maskMap && plane)
        plane[cell % planeSize] = maskMap->ValueAt(cell) != EMPTY ? 1.0 : EMPTY;
    }
  }
  position = cell;
  // Past the end nothing was handed out: say so, rather than naming the
  // last plane a second time.
  if (!taken) return -1;
  // The scan stops at a plane's end, so with planeSize 200 a cell of 600 names plane 2.
  return (cell - 1) / planeSize;
}

}  // namespace kestrel
