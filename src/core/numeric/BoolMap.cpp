/*
 * Implements the flag grids. BoolMap sizes one flag array from up to four extents and guards its
 * fields with the single map lock byte. IsSet and Claim read or claim a flag under the virtual
 * Lock(index), so BoolMapSingleLock changes their locking alone. That subclass runs the base
 * Create, then allocates a lock byte per element.
 */
#include "numeric/BoolMap.h"

#include "numeric/CellLock.h"

namespace kestrel {

BoolMap::~BoolMap() {
  LockMap();
  FreeFlags();
  UnlockMap();
}

void BoolMap::LockMap() { AcquireLockByte(mapLock_); }

void BoolMap::UnlockMap() { ReleaseLockByte(mapLock_); }

void BoolMap::FreeFlags() {
  flags_.Release();
  for (int& size : sizes_) size = 0;
  dims_ = 0;
  count_ = 0;
}

bool BoolMap::Create(int n1, int n2, int n3, int n4) {
  Clear();
  LockMap();
  const int sizes[4] = {n1, n2, n3, n4};
  // Only the leading extents of at least 1 count. For example, Create(5, 3, 0, 7) gives dims 2 and
  // count 15, and the 7 is ignored.
  const int dims = n1 < 1 ? 0 : n2 < 1 ? 1 : n3 < 1 ? 2 : n4 < 1 ? 3 : 4;
  std::int64_t count = dims > 0 ? 1 : 0;
  bool ok = dims > 0;
  for (int d = 0; d < dims; ++d)
    if (__builtin_mul_overflow(count, static_cast<std::int64_t>(sizes[d]), &count)) ok = false;
  ok = ok && flags_.Allocate(count);
  if (ok) {
    for (int d = 0; d < 4; ++d) sizes_[d] = d < dims ? sizes[d] : 0;
    dims_ = dims;
    count_ = count;
  }
  UnlockMap();
  // Runs after UnlockMap because Clear takes the map lock itself, so a failed Create leaves the
  // map empty.
  if (!ok) Clear();
  return ok;
}

bool BoolMap::Clear() {
  LockMap();
  FreeFlags();
  UnlockMap();
  return true;
}

void BoolMap::Lock(std::int64_t) { LockMap(); }

void BoolMap::Unlock(std::int64_t) { UnlockMap(); }

std::uint8_t BoolMap::IsSet(std::int64_t index) {
  if (!Contains(index)) return 1;
  Lock(index);
  // Contains is checked again under the lock because a Clear between the first check and Lock can
  // set count_ to 0.
  const std::uint8_t flag = Contains(index) ? LoadByte(flags_.Data()[index]) : 1;
  Unlock(index);
  return flag;
}

bool BoolMap::SetFlag(std::int64_t index, std::uint8_t flag) {
  if (!Contains(index)) return false;
  StoreByte(flags_.Data()[index], flag);
  return true;
}

bool BoolMap::Claim(std::int64_t index) {
  if (!Contains(index)) return false;
  Lock(index);
  const bool free = Contains(index) && LoadByte(flags_.Data()[index]) == 0;
  if (free) StoreByte(flags_.Data()[index], 1);
  Unlock(index);
  return free;
}

int BoolMap::Size(int axis) const { return axis >= 1 && axis <= dims_ ? sizes_[axis - 1] : 0; }

std::int64_t BoolMap::Index(int i, int j, int k, int l) const {
  // With sizes 5 and 3, Index(1, 2) is 1 + 5*2 = 11.
  return i + static_cast<std::int64_t>(sizes_[0]) *
                 (j + static_cast<std::int64_t>(sizes_[1]) *
                          (k + static_cast<std::int64_t>(sizes_[2]) * l));
}

BoolMapSingleLock::~BoolMapSingleLock() {
  LockMap();
  locks_.Release();
  UnlockMap();
}

bool BoolMapSingleLock::Create(int n1, int n2, int n3, int n4) {
  if (!BoolMap::Create(n1, n2, n3, n4)) {
    Clear();
    return false;
  }
  LockMap();
  // count_ was just set by the base Create.
  const bool ok = locks_.Allocate(count_);
  UnlockMap();
  if (!ok) Clear();
  return ok;
}

bool BoolMapSingleLock::Clear() {
  BoolMap::Clear();
  LockMap();
  locks_.Release();
  UnlockMap();
  return true;
}

void BoolMapSingleLock::Lock(std::int64_t index) {
  if (Contains(index) && locks_)
    AcquireLockByte(locks_.Data()[index]);
  else
    LockMap();
}

void BoolMapSingleLock::Unlock(std::int64_t index) {
  if (Contains(index) && locks_)
    ReleaseLockByte(locks_.Data()[index]);
  else
    UnlockMap();
}

}  // namespace kestrel
