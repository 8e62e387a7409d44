#pragma once
// The list of regions whose data the calculations leave out.
//
// The list is changed on the user-interface thread only (the region dialog,
// Shift + double clicks in colour views); calculations running on other
// threads take a snapshot when they start and never see later edits. Every
// access goes through one mutex, so a snapshot is always a whole list.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "regions/Region.h"

namespace kestrel {

// The names of the region kinds.
inline constexpr const char* kRegionKinds[] = {"Sphere", "Cuboid", "InvCuboid", "Cone", "Debye", "Frame"};

class RegionList {
 public:
  // Appends a region at the end; its number becomes the last number + 1
  // (1 for the first). Returns the number given.
  int Add(Region region);
  // Appends the regions of a snapshot in order (numbers as Add gives them).
  void AddAll(const RegionSnapshot& regions);
  // Deletes every region.
  void Clear();

  // A copy of the whole list, taken under the lock.
  RegionSnapshot Snapshot() const;
  std::size_t Size() const;
  // Number of regions + 1 (the size of the per-region tables of a
  // calculation).
  int RegionCount() const { return static_cast<int>(Size()) + 1; }

 private:
  mutable std::mutex mutex_;
  RegionSnapshot regions_;
};

// The application's region list (the one the region dialog shows), for the
// calculations that leave regions out. The desktop program installs its list;
// without one the snapshot is empty.
void InstallApplicationRegions(std::shared_ptr<RegionList> list);
std::shared_ptr<RegionList> ApplicationRegions();
// A snapshot of the application's list (empty without one).
RegionSnapshot ApplicationRegionSnapshot();

}  // namespace kestrel
