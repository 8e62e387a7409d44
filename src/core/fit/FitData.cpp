/*
 * Implements the block claims that share a data set's points among jobs, and the creation, copying
 * and fitted-parameter lookups of FitData. Claims are one atomic flag per block, set by exchange
 * so that each block goes to one caller even when several threads ask at once. Parameter arrays
 * are built in full before they are swapped in, so a failed allocation leaves the old ones.
 */
#include "fit/FitData.h"

#include <algorithm>
#include <new>

namespace kestrel {

// ---------------------------------------------------------------- claims

void FitClaims::Reset(std::int64_t pointCount, std::int64_t blockSize) {
  pointCount_ = std::max<std::int64_t>(0, pointCount);
  // A block size below 1 is taken as 1. The block count rounds up: 1000 points in blocks of 256
  // give 4 blocks, the last holding 232.
  blockSize_ = std::max<std::int64_t>(1, blockSize);
  const std::int64_t blocks = (pointCount_ + blockSize_ - 1) / blockSize_;
  // Atomics cannot be moved, so a new vector is built and swapped in instead of resizing the old
  // one.
  std::vector<std::atomic<std::uint8_t>> flags(static_cast<std::size_t>(blocks));
  for (auto& f : flags) f.store(0, std::memory_order_relaxed);
  flags_.swap(flags);
}

void FitClaims::Clear() {
  for (auto& f : flags_) f.store(0, std::memory_order_relaxed);
}

std::int64_t FitClaims::ClaimFrom(std::int64_t from) {
  const std::int64_t n = Blocks();
  if (n == 0) return -1;
  // A start out of range is clamped; -5 becomes 0.
  from = std::clamp<std::int64_t>(from, 0, n - 1);
  for (std::int64_t k = 0; k < n; ++k) {
    std::int64_t block = from + k;
    if (block >= n) block -= n;
    auto& flag = flags_[static_cast<std::size_t>(block)];
    // The relaxed load skips taken blocks cheaply; the exchange decides which caller wins a free
    // one.
    if (flag.load(std::memory_order_relaxed) == 0 && flag.exchange(1, std::memory_order_acq_rel) == 0) return block;
  }
  return -1;
}

std::int64_t FitClaims::BlockEnd(std::int64_t block) const {
  // The last block ends at pointCount_.
  return std::min(pointCount_, (block + 1) * blockSize_);
}

std::int64_t FitClaims::FirstUnclaimed() const {
  for (std::size_t k = 0; k < flags_.size(); ++k)
    if (flags_[k].load(std::memory_order_relaxed) == 0) return static_cast<std::int64_t>(k) * blockSize_;
  // Also 0 when every block is taken, the same result as when block 0 is free.
  return 0;
}

// ---------------------------------------------------------------- FitData

void FitData::CreateDataSets(int n) {
  sets.clear();
  // At least one data set is always made.
  sets.resize(static_cast<std::size_t>(std::max(1, n)));
}

bool FitData::CreateParameters(int count) {
  count = std::max(0, count);
  try {
    // One extra entry because parameters count from 1; alpha is (P+1) x (P+1).
    const std::size_t n = static_cast<std::size_t>(count) + 1;
    std::vector<std::string> names(n);
    std::vector<double> values(n, 0.0), absSteps(n, 0.0), relSteps(n, 0.001), betas(n, 0.0),
        deviations(n, EMPTY), uppers(n, 1e308), lowers(n, -1e308), alphas(n * n, 0.0);
    std::vector<std::uint8_t> fits(n, 0);
    std::vector<int> links(n, 0);
    // The swaps come after every allocation, so bad_alloc leaves the old arrays untouched.
    name.swap(names);
    value.swap(values);
    fit.swap(fits);
    absoluteStep.swap(absSteps);
    relativeStep.swap(relSteps);
    link.swap(links);
    beta.swap(betas);
    deviation.swap(deviations);
    upper.swap(uppers);
    lower.swap(lowers);
    alpha.swap(alphas);
    stride = n;
    parameterCount = count;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool FitData::CopyTo(FitData& target) const {
  if (&target == this) return true;
  if (target.DataSetCount() != DataSetCount()) target.CreateDataSets(DataSetCount());
  // Parameters are recreated first, and a failed allocation returns false before the other fields
  // are copied.
  if (!target.CreateParameters(parameterCount)) return false;
  try {
  target.sets = sets;
  target.settings = settings;
  target.referenceMonitor = referenceMonitor;
  target.points = points;
  target.usedPoints = usedPoints;
  target.chiSquare = chiSquare;
  target.sumAbsDifference = sumAbsDifference;
  target.sumWeightedObserved2 = sumWeightedObserved2;
  target.sumAbsObserved = sumAbsObserved;
  // progress is atomic and cannot be assigned, so its value is copied by load and store.
  target.progress.store(progress.load());
  target.coordinatesPerPoint = coordinatesPerPoint;
  target.protocol = protocol;
  target.iteration = iteration;
  target.name = name;
  target.value = value;
  target.fit = fit;
  target.absoluteStep = absoluteStep;
  target.relativeStep = relativeStep;
  target.link = link;
  target.beta = beta;
  target.deviation = deviation;
  target.upper = upper;
  target.lower = lower;
  target.alpha = alpha;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int FitData::FittedCount() const {
  int m = 0;
  for (int i = 1; i <= parameterCount; ++i)
    if (fit[static_cast<std::size_t>(i)]) ++m;
  return m;
}

// Walks the flags in order; with parameters 2, 5 and 7 fitted, m = 2 gives 5, and m = 4 gives 0.
int FitData::FittedParameter(int m) const {
  int k = 0;
  for (int i = 1; i <= parameterCount; ++i)
    if (fit[static_cast<std::size_t>(i)] && ++k == m) return i;
  return 0;
}

}  // namespace kestrel
