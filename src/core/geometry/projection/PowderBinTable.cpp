/*
 * Bins a frame's pixels into powder bins through a precomputed list of pixel entries, each with a
 * pixel index, a lower bin and its two shares. Build fills the entries and per-bin totals of
 * weight and entry count. Accumulate adds one frame into PowderSums and takes the shares of EMPTY
 * pixels back out of those totals. PowderBinCache lets workers share built tables under a mutex.
 * Build must run first, and the sums must be Reset to bins + 2 entries, or Accumulate adds
 * nothing.
 */
#include "geometry/projection/PowderBinTable.h"

#include <algorithm>
#include <cstring>

#include "geometry/projection/TwoThetaTable.h"
#include "numeric/Empty.h"

namespace kestrel {

void PowderSums::Reset(std::size_t bins) {
  value.assign(bins, 0.0);
  weight.assign(bins, 0.0);
  reached.assign(bins, 0);
  // The span starts inverted (lowBin = bins, highBin = 0), so the first bin Accumulate reaches
  // sets both ends through min and max.
  lowBin = bins;
  highBin = 0;
  any = false;
}

void PowderBinTable::Build(const TwoThetaTable& table, const double* efficiency, int columns, int x1, int x2,
                           int lower, int upper, double binsPerDegree, int bins) {
  // Two more indexes than bins, since an entry at bin k also reaches k + 1: bins = 100 gives bins_
  // = 102, indexes 0 .. 101.
  bins_ = static_cast<std::size_t>(std::max(bins, 0)) + 2;
  index_.clear();
  bin_.clear();
  lowerShare_.clear();
  upperShare_.clear();
  lowerWeight_.clear();
  upperWeight_.clear();
  counted_ = 0;
  const double c = binsPerDegree;
  const double lastBin = bins + 1.0;
  std::vector<std::uint32_t> absolute;
  const std::size_t width = static_cast<std::size_t>(std::max(columns, 0));
  std::vector<double> rowAngles(width), ratios(width);
  std::size_t lowBin = bins_, highBin = 0;
  for (int y = lower; y < upper; ++y) {
    const std::int64_t rowStart = static_cast<std::int64_t>(columns) * y;
    if (table.Ready()) table.RowTwoThetaQuick(y, x1, x2, ratios.data(), rowAngles.data());
    for (int x = x1; x < x2; ++x) {
      double factor = 1.0;
      if (efficiency) {
        factor = efficiency[rowStart + x];
        // The negated test also drops NaN factors; skipped pixels are not counted.
        if (!(factor > 0.0) || factor == EMPTY) continue;
      }
      // Counted before the angle checks, so pixels without a valid column or bin still count.
      ++counted_;
      if (!table.Ready() || !table.ColumnValid(x)) continue;
      double gc = rowAngles[static_cast<std::size_t>(x)] * c;
      // Near a bin border the exact angle decides the bin.
      if (gc >= 0.0 && gc < lastBin + 1.0) {
        // `above` is the fractional part of gc. Within about 1e-9 (relative) of an integer, the
        // quick angle could sit on the wrong side of a border, so the exact TwoTheta decides; for
        // example gc = 41.9999999999.
        const double above = gc - static_cast<int>(gc);
        if (above < 1e-9 * (1.0 + gc) || above > 1.0 - 1e-9 * (1.0 + gc)) gc = table.TwoTheta(x, y) * c;
      }
      if (!(gc >= 0.0) || gc > lastBin) continue;  // no bin for this pixel
      const int h = static_cast<int>(gc);
      const double l = (gc - h) / c;
      const std::size_t k = static_cast<std::size_t>(h);
      // k + 1 must be an index: with bins = 100, gc = 101 gives k = 101, whose k + 1 = 102 falls
      // outside and the pixel is dropped.
      if (k + 1 >= bins_) continue;
      index_.push_back(static_cast<std::uint32_t>(rowStart + x));
      absolute.push_back(static_cast<std::uint32_t>(k));
      lowerShare_.push_back((1.0 - l) * factor);
      upperShare_.push_back(l * factor);
      lowerWeight_.push_back(1.0 - l);
      upperWeight_.push_back(l);
      lowBin = std::min(lowBin, k);
      highBin = std::max(highBin, k + 1);
    }
  }
  // With no entries both ends are 0, and Accumulate returns before using them.
  lowBin_ = index_.empty() ? 0 : lowBin;
  highBin_ = index_.empty() ? 0 : highBin;
  // Bins relative to the lowest reached one: the frame's sums need only
  // the reached span.
  bin_.resize(absolute.size());
  binWeight_.assign(bins_, 0.0);
  binEntries_.assign(bins_, 0);
  for (std::size_t j = 0; j < absolute.size(); ++j) {
    const std::uint32_t k = absolute[j];
    // Relative to lowBin_, so Accumulate's scratch sums cover only lowBin_ .. highBin_.
    bin_[j] = k - static_cast<std::uint32_t>(lowBin_);
    // Totals over every entry, so Accumulate subtracts only the EMPTY pixels instead of summing
    // each pixel's weight per frame.
    binWeight_[k] += lowerWeight_[j];
    binWeight_[k + 1] += upperWeight_[j];
    ++binEntries_[k];
    ++binEntries_[k + 1];
  }
}

std::size_t PowderBinTable::Bytes() const {
  // Per entry two uint32 arrays and four double arrays, per bin one of each. The cache's memory
  // limit counts this.
  return index_.size() * (2 * sizeof(std::uint32_t) + 4 * sizeof(double)) +
         bins_ * (sizeof(double) + sizeof(std::uint32_t));
}

void PowderBinTable::Accumulate(const double* pixels, double weight, PowderSums& sums) const {
  const std::size_t n = index_.size();
  if (n == 0) return;
  if (sums.value.size() != bins_) return;
  // highBin_ already is the top entry's k + 1: lowBin_ = 10 and highBin_ = 15 give span 6,
  // relative cells 0 .. 5.
  const std::size_t span = highBin_ - lowBin_ + 1;
  // Four interleaved sets of sums: neighbouring pixels mostly share their
  // bins, and one set would make every pixel wait for the previous one's
  // addition to the same cell.
  std::vector<double> acc(4 * span, 0.0);
  double* const a0 = acc.data();
  double* const a1 = a0 + span;
  double* const a2 = a1 + span;
  double* const a3 = a2 + span;
  const std::uint32_t* index = index_.data();
  const std::uint32_t* bin = bin_.data();
  const double* lowerShare = lowerShare_.data();
  const double* upperShare = upperShare_.data();
  bool anyEmpty = false;
  auto add = [&](double* a, std::size_t j) {
    const double d = pixels[index[j]];
    if (d == EMPTY) {
      anyEmpty = true;
      return;
    }
    double* cell = a + bin[j];
    cell[0] += lowerShare[j] * d;
    cell[1] += upperShare[j] * d;
  };
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    add(a0, j);
    add(a1, j + 1);
    add(a2, j + 2);
    add(a3, j + 3);
  }
  // The remainder of fewer than four entries goes into the first set; all four are added at the
  // end.
  for (; j < n; ++j) add(a0, j);

  // Empty pixels give neither counts nor weight.
  std::vector<double> emptyWeight;
  std::vector<std::uint32_t> emptyEntries;
  // Only when some pixel was EMPTY, a second pass gathers its shares and entries per relative bin.
  if (anyEmpty) {
    emptyWeight.assign(span, 0.0);
    emptyEntries.assign(span, 0);
    for (std::size_t e = 0; e < n; ++e) {
      if (pixels[index[e]] != EMPTY) continue;
      emptyWeight[bin[e]] += lowerWeight_[e];
      emptyWeight[bin[e] + 1] += upperWeight_[e];
      ++emptyEntries[bin[e]];
      ++emptyEntries[bin[e] + 1];
    }
  }
  for (std::size_t r = 0; r < span; ++r) {
    const std::size_t k = lowBin_ + r;
    // Cannot go below zero, since the EMPTY entries of a bin are among its entries. A bin reached
    // only by EMPTY pixels stays unreached.
    const std::uint32_t entries = binEntries_[k] - (anyEmpty ? emptyEntries[r] : 0);
    if (entries == 0) continue;
    sums.value[k] += (a0[r] + a1[r]) + (a2[r] + a3[r]);
    // The frame weight scales only the weight sum; the values already carry the efficiency factors
    // through the shares.
    sums.weight[k] += weight * (binWeight_[k] - (anyEmpty ? emptyWeight[r] : 0.0));
    sums.reached[k] = 1;
    sums.lowBin = std::min(sums.lowBin, k);
    sums.highBin = std::max(sums.highBin, k);
    sums.any = true;
  }
}

std::shared_ptr<const PowderBinTable> PowderBinCache::Find(const Key& key) const {
  std::lock_guard lock(mutex_);
  // A linear search: the table count is bounded by the memory limit.
  for (const auto& [k, table] : tables_)
    if (k == key) return table;
  return nullptr;
}

void PowderBinCache::Keep(const Key& key, std::shared_ptr<const PowderBinTable> table) const {
  if (!table) return;
  std::lock_guard lock(mutex_);
  for (const auto& [k, kept] : tables_)
    if (k == key) return;  // another worker made it first
  std::size_t bytes = table->Bytes();
  for (const auto& kept : tables_) bytes += kept.second->Bytes();
  // The oldest tables go first until the kept ones and the new one fit. The new table is kept even
  // when it alone exceeds the limit.
  while (!tables_.empty() && bytes > kMaxBytes) {
    bytes -= tables_.front().second->Bytes();
    tables_.erase(tables_.begin());
  }
  tables_.emplace_back(key, std::move(table));
}

}  // namespace kestrel
