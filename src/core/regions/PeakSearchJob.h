#pragma once
// "Add Peaks..." as a job of the thread queue: the peak search on a copy of
// a view's map, on every thread the machine has, with the part done and a
// way to stop it, while the window stays usable.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "jobs/CThreadBasic.h"
#include "numeric/DoubleMap.h"
#include "regions/PeakSearch.h"

namespace kestrel {

class PeakSearchJob : public CThreadBasic {
 public:
  // The map is copied, so that the view may change or close meanwhile.
  // False from Copied() when there was no memory for the copy.
  PeakSearchJob(const DoubleMap& map, const PeakSearchSettings& settings, std::array<std::string, 3> axisNames,
                double monitor);
  const char* ClassName() const override { return "PeakSearchJob"; }
  bool Copied() const { return copied_; }

  bool Calculate() override;

  // The part done, 0 to 1.
  double Progress() const { return progress_.load(); }
  // Stops the search at its next check.
  void Cancel() { cancelled_.store(true); }
  bool Cancelled() const { return cancelled_.load(); }

  // After the job: whether the search came to its end, the spheres found
  // and, when not, why.
  bool Succeeded() const;
  RegionSnapshot Peaks() const;
  std::string Message() const;

 private:
  DoubleMap map_;
  bool copied_ = false;
  PeakSearchSettings settings_;
  std::array<std::string, 3> axisNames_;
  double monitor_;
  std::atomic<double> progress_{0.0};
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;
  bool succeeded_ = false;
  RegionSnapshot peaks_;
  std::string message_;
};

}  // namespace kestrel
