#pragma once
// The powder bins of every pixel of one detector at one detector angle.
//
// A pixel at 2theta lies at bin coordinate g = 2theta * c (c bins per
// degree); it gives the share 1 - l of its counts to bin int(g) and the
// share l = g - int(g) to the next bin. Those shares depend on the detector
// angle, the detector's geometry, its efficiency factors and the row limits,
// not on the counts: a run whose frames share a detector angle (every
// rotation scan) computes them once and bins each frame with one multiply
// and add per pixel and bin.
//
// The table is made exactly as the pixel-by-pixel binning makes its bins:
// the quick arctangent, and the exact angle where the quick one could move
// a pixel across a bin border.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrel {

class TwoThetaTable;

// Bin sums of one or more frames: value and weight per bin, and whether a
// pixel reached the bin at all (a reached bin is written, even with 0).
struct PowderSums {
  std::vector<double> value, weight;
  std::vector<unsigned char> reached;
  std::size_t lowBin = 0, highBin = 0;  // reached bins lie in lowBin .. highBin
  bool any = false;

  void Reset(std::size_t bins);
};

class PowderBinTable {
 public:
  // Shares of the pixels of rows lower .. upper - 1 and columns x1 .. x2 - 1
  // of a frame `columns` wide, for `bins` bins (indexes 0 .. bins + 1) at
  // `binsPerDegree`. `efficiency` (null: none) holds a factor per pixel; a
  // pixel whose factor is not positive is left out.
  void Build(const TwoThetaTable& table, const double* efficiency, int columns, int x1, int x2, int lower,
             int upper, double binsPerDegree, int bins);

  // The pixels the frame counts (every pixel of the area and rows with a
  // usable efficiency factor, with or without a bin).
  std::int64_t Counted() const { return counted_; }
  std::size_t Bytes() const;

  // Adds the counts of one frame, each pixel with `weight`, into `sums`
  // (made for the same number of bins). EMPTY pixels are left out.
  void Accumulate(const double* pixels, double weight, PowderSums& sums) const;

 private:
  std::size_t bins_ = 0;  // bin indexes 0 .. bins_ - 1
  std::vector<std::uint32_t> index_;       // pixel index of each entry
  std::vector<std::uint32_t> bin_;         // its lower bin k (it reaches k and k + 1)
  std::vector<double> lowerShare_;         // (1 - l) * factor
  std::vector<double> upperShare_;         // l * factor
  std::vector<double> lowerWeight_;        // 1 - l
  std::vector<double> upperWeight_;        // l
  std::vector<double> binWeight_;          // per bin: the weight shares of every entry
  std::vector<std::uint32_t> binEntries_;  // per bin: the entries that reach it
  std::size_t lowBin_ = 0, highBin_ = 0;
  std::int64_t counted_ = 0;
};

// Tables of the run's detectors and angles, shared by its workers. Kept up
// to a memory limit, the oldest dropped first.
class PowderBinCache {
 public:
  struct Key {
    int detector = 0;
    std::uint64_t alphaBits = 0;
    const void* efficiency = nullptr;
    int columns = 0, rows = 0;
    bool operator==(const Key&) const = default;
  };

  std::shared_ptr<const PowderBinTable> Find(const Key& key) const;
  void Keep(const Key& key, std::shared_ptr<const PowderBinTable> table) const;

 private:
  static constexpr std::size_t kMaxBytes = 64u << 20;
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<Key, std::shared_ptr<const PowderBinTable>>> tables_;
};

}  // namespace kestrel
