#pragma once
// Flag grids that mark which items parallel workers have already handled.
//
// BoolMap holds one flag byte per element (one to four dimensions, element
// index i + N1*(j + N2*(k + N3*l))) and one lock byte for the whole map.
// BoolMapSingleLock adds a lock byte per element, so that workers lock
// single elements instead of the whole map. All locks are spin locks with an
// atomic test-and-set.
//
// A worker marks an element by locking it, setting its flag and unlocking
// (or with Claim, which does the three in one).

#include <cstdint>

#include "numeric/CellArray.h"

namespace kestrel {

class BoolMap {
 public:
  BoolMap() = default;
  virtual ~BoolMap();
  BoolMap(const BoolMap&) = delete;
  BoolMap& operator=(const BoolMap&) = delete;

  // All flags 0. False (and empty) when N1 < 1 or memory fails.
  virtual bool Create(int n1, int n2 = 0, int n3 = 0, int n4 = 0);
  virtual bool Clear();
  // Index -1 locks the whole map; BoolMap treats every index as -1.
  virtual void Lock(std::int64_t index);
  virtual void Unlock(std::int64_t index);

  // The element's flag, read under Lock(index); 1 outside the map.
  std::uint8_t IsSet(std::int64_t index);
  // Stores a flag; the caller holds Lock(index). False outside the map.
  bool SetFlag(std::int64_t index, std::uint8_t flag = 1);
  // Locks the element, sets its flag if it was 0, unlocks. True when this
  // caller set it.
  bool Claim(std::int64_t index);

  int Dims() const { return dims_; }
  int Size(int axis) const;  // 1-based, 0 outside
  std::int64_t Count() const { return count_; }
  std::int64_t Index(int i, int j = 0, int k = 0, int l = 0) const;

 protected:
  bool Contains(std::int64_t index) const { return index >= 0 && index < count_; }
  void LockMap();
  void UnlockMap();
  void FreeFlags();

  int sizes_[4] = {};
  int dims_ = 0;
  std::int64_t count_ = 0;
  CellArray<std::uint8_t> flags_;
  std::uint8_t mapLock_ = 0;
};

class BoolMapSingleLock : public BoolMap {
 public:
  BoolMapSingleLock() = default;
  ~BoolMapSingleLock() override;

  bool Create(int n1, int n2 = 0, int n3 = 0, int n4 = 0) override;
  bool Clear() override;
  // An index inside the map locks that element only; any other index locks
  // the whole map.
  void Lock(std::int64_t index) override;
  void Unlock(std::int64_t index) override;

 private:
  CellArray<std::uint8_t> locks_;
};

}  // namespace kestrel
