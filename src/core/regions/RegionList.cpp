/*
 * Keeps the region list behind one mutex and numbers regions as they are appended. A second mutex
 * guards a process-wide pointer to the installed list, which ApplicationRegionSnapshot copies
 * from.
 */
#include "regions/RegionList.h"

#include <utility>

namespace kestrel {

int RegionList::Add(Region region) {
  std::lock_guard lock(mutex_);
  // Any number the region arrives with is overwritten: 1 on an empty list, otherwise the last
  // number + 1 (after 1, 2, 3 comes 4).
  region.number = regions_.empty() ? 1 : regions_.back().number + 1;
  regions_.push_back(std::move(region));
  return regions_.back().number;
}

void RegionList::AddAll(const RegionSnapshot& regions) {
  // Each Add takes the lock on its own, so a snapshot taken meanwhile on another thread may hold
  // only the first of these regions.
  for (const Region& region : regions) Add(region);
}

void RegionList::Clear() {
  std::lock_guard lock(mutex_);
  regions_.clear();
}

RegionSnapshot RegionList::Snapshot() const {
  std::lock_guard lock(mutex_);
  return regions_;
}

std::size_t RegionList::Size() const {
  std::lock_guard lock(mutex_);
  return regions_.size();
}

namespace {

std::mutex& InstalledMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<RegionList>& Installed() {
  static std::shared_ptr<RegionList> list;
  return list;
}

}  // namespace

void InstallApplicationRegions(std::shared_ptr<RegionList> list) {
  std::lock_guard lock(InstalledMutex());
  Installed() = std::move(list);
}

std::shared_ptr<RegionList> ApplicationRegions() {
  std::lock_guard lock(InstalledMutex());
  return Installed();
}

RegionSnapshot ApplicationRegionSnapshot() {
  // The pointer is copied first, so the list stays alive through Snapshot even when another list
  // is installed meanwhile.
  const std::shared_ptr<RegionList> list = ApplicationRegions();
  return list ? list->Snapshot() : RegionSnapshot{};
}

}  // namespace kestrel
