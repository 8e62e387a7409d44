/*
 * Decides which regions of the delete list apply to a data set and with which test, evaluates
 * those tests on a point, and indexes the regions in a RegionTable. The constructor sorts each
 * region with a test into frame regions, boxed regions (spheres, cuboids and cones with a finite
 * box in (h, k, l)) or unbounded ones. BuildGrid lays a uniform grid over the boxes and fills
 * per-cell candidate lists in two passes. Deletes asks frame regions first, then every unbounded
 * region, then only the candidates of the point's grid cell; ColumnOf, LayerOf and BoxDeletes
 * split that last lookup into two steps.
 */
#include "transform/LdetRegions.h"

#include <algorithm>
#include <cmath>

namespace kestrel {

RegionTest RegionTestFor(const Region& r, const std::string& detectorName) {
  // A region that holds nothing, or that names another detector, is never tested; the "Frame" kind
  // is decided before the axis names, so its axes may carry any name.
  if (!r.HoldsRegion()) return RegionTest::None;
  if (!r.detector.empty() && r.detector != detectorName) return RegionTest::None;
  if (r.kind == "Frame") return RegionTest::Frame;
  if (r.x.name == "H" && r.y.name == "K" && r.z.name == "L") {
    if (r.kind == "Sphere") return RegionTest::Sphere;
    if (r.kind == "Cuboid") return RegionTest::Cuboid;
    if (r.kind == "InvCuboid") return RegionTest::InvCuboid;
    if (r.kind == "Cone") return RegionTest::Cone;
  }
  if (r.x.name == "TTHS" && r.kind == "Debye") return RegionTest::Debye;
  return RegionTest::None;
}

namespace {

// |value - centre| / width, or |value - centre| for a width of 0.
double Scaled(double value, double centre, double width) {
  const double d = std::abs(value - centre);
  // With a width of 0 the plain distance is compared against 1, so a zero width acts as a width of
  // 1: value 2.5, centre 2, width 0 gives 0.5.
  return width == 0.0 ? d : d / width;
}

// x * sqrt(1 - (o / x)^2); false when the root's argument is negative.
bool RingLimit(double x, double o, double& limit) {
  const double q = o / x;
  const double argument = 1.0 - q * q;
  // The negated comparison also rejects NaN: x = 0 with o = 0 gives 0/0. Example: x = 10, o = 6
  // gives q = 0.6, argument 0.64 and limit 8.
  if (!(argument >= 0.0)) return false;
  limit = x * std::sqrt(argument);
  return true;
}

}  // namespace

bool RegionDeletes(RegionTest test, const Region& r, const RegionPoint& p) {
  const double x1 = r.x.from, x2 = r.x.to, y1 = r.y.from, y2 = r.y.to, z1 = r.z.from, z2 = r.z.to;
  switch (test) {
    case RegionTest::None:
      return false;
    case RegionTest::Frame:
      // Frame regions hold 1-based frame numbers, so frame 0 matches a range that contains 1.
      return x1 <= p.frame + 1 && p.frame + 1 <= x2;
    case RegionTest::Sphere: {
      const double dx = Scaled(p.h, x1, x2), dy = Scaled(p.k, y1, y2), dz = Scaled(p.l, z1, z2);
      // The root only where it can decide: a sum of 1 or more has a root of
      // 1 or more (the root rounds monotonically and that of 1 is 1).
      const double sum = dx * dx + dy * dy + dz * dz;
      return sum < 1.0 && std::sqrt(sum) < 1.0;
    }
    case RegionTest::Cuboid:
      return x1 <= p.h && p.h <= x2 && y1 <= p.k && p.k <= y2 && z1 <= p.l && p.l <= z2;
    case RegionTest::InvCuboid:
      return p.h < x1 || p.h > x2 || p.k < y1 || p.k > y2 || p.l < z1 || p.l > z2;
    case RegionTest::Cone: {
      // Deleted when the point lies on or outside the ellipsoid with semi-axes from, and on or
      // inside the one with semi-axes to.
      const double a = p.h / x1, b = p.k / y1, c = p.l / z1;
      const double d = p.h / x2, e = p.k / y2, f = p.l / z2;
      return std::sqrt(a * a + b * b + c * c) >= 1.0 && std::sqrt(d * d + e * e + f * f) <= 1.0;
    }
    case RegionTest::Debye: {
      double low = 0.0, high = 0.0;
      // If either ring limit is undefined, nothing is deleted. Example: from 10, to 12, angle 6
      // gives limits 8 and sqrt(108), about 10.39.
      if (!RingLimit(x1, p.verticalPlusFlatCone, low) || !RingLimit(x2, p.verticalPlusFlatCone, high)) return false;
      return low <= p.twoThetaH && p.twoThetaH <= high;
    }
  }
  // Reached only for a value outside the enumeration.
  return false;
}

namespace {

// kMaxCellsPerAxis caps one axis of the grid; kMaxCells (2^18 = 262144) caps the whole grid, and
// BuildGrid halves every axis until the grid fits.
constexpr int kMaxCellsPerAxis = 256;
constexpr std::int64_t kMaxCells = std::int64_t{1} << 18;

// A margin that covers the rounding of a box's ends computed from a centre
// and a width (a few units in the last place of the larger).
double Margin(double a, double b) { return 1e-9 * (std::abs(a) + std::abs(b)); }

// The box in (h, k, l) outside which the region deletes nothing; false when
// it has none that is finite.
bool BoxOf(RegionTest test, const Region& r, double low[3], double high[3]) {
  const RegionAxis* axes[3] = {&r.x, &r.y, &r.z};
  for (int a = 0; a < 3; ++a) {
    const double from = axes[a]->from, to = axes[a]->to;
    switch (test) {
      case RegionTest::Sphere: {
        // Every scaled distance of a deleted point is below 1.
        const double half = to == 0.0 ? 1.0 : std::abs(to);
        low[a] = from - half - Margin(from, half);
        high[a] = from + half + Margin(from, half);
        break;
      }
      case RegionTest::Cuboid:
        low[a] = from;
        high[a] = to;
        break;
      case RegionTest::Cone: {
        // The outer surface: |h / to| and its like are at most 1.
        const double half = std::abs(to) + Margin(to, 0.0);
        low[a] = -half;
        high[a] = half;
        break;
      }
      default:
        // InvCuboid, Debye and anything else has no finite box and stays unbounded.
        return false;
    }
    // An infinite or NaN end, for example from an infinite width, leaves the region unbounded.
    if (!std::isfinite(low[a]) || !std::isfinite(high[a])) return false;
  }
  return true;
}

}  // namespace

RegionTable::RegionTable(const RegionSnapshot& regions, const std::string& detectorName) {
  std::vector<Box> boxes;
  for (const Region& r : regions) {
    const RegionTest test = RegionTestFor(r, detectorName);
    if (test == RegionTest::None) continue;
    // The index points into entries_; the frames_, boxed_ and unbounded_ lists and the candidate
    // lists hold such indices.
    const int index = static_cast<int>(entries_.size());
    entries_.push_back({test, r});
    Box box{};
    if (test == RegionTest::Frame) {
      frames_.push_back(index);
    } else if (BoxOf(test, r, box.low, box.high)) {
      // A cuboid whose ends are the wrong way round deletes nothing.
      if (box.low[0] > box.high[0] || box.low[1] > box.high[1] || box.low[2] > box.high[2]) continue;
      // boxed_ and boxes grow together, so box b belongs to entry boxed_[b].
      boxed_.push_back(index);
      boxes.push_back(box);
    } else {
      // A reversed cuboid's entry stays in entries_, but none of the lists refers to it, so it is
      // never asked.
      unbounded_.push_back(index);
    }
  }
  // Without boxes the grid keeps zero cells; ColumnOf and LayerOf then return -1 through their
  // boxed_.empty() checks.
  if (!boxes.empty()) BuildGrid(boxes);
}

void RegionTable::BuildGrid(const std::vector<Box>& boxes) {
  // Cells about as wide as the median box, so that a box covers few cells.
  std::int64_t total = 1;
  for (int a = 0; a < 3; ++a) {
    double low = boxes[0].low[a], high = boxes[0].high[a];
    std::vector<double> widths;
    widths.reserve(boxes.size());
    for (const Box& b : boxes) {
      low = std::min(low, b.low[a]);
      high = std::max(high, b.high[a]);
      widths.push_back(b.high[a] - b.low[a]);
    }
    std::nth_element(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2), widths.end());
    const double width = widths[widths.size() / 2];
    const double extent = high - low;
    int n = 1;
    // Example: boxes spanning 0 .. 10 with a median width of 0.5 give 20 cells. Zero-width boxes
    // over a positive extent get the full 256 cells, and a zero extent gets 1.
    if (extent > 0.0 && width > 0.0) n = static_cast<int>(std::clamp(std::ceil(extent / width), 1.0, double{kMaxCellsPerAxis}));
    else if (extent > 0.0) n = kMaxCellsPerAxis;
    cells_[a] = n;
    origin_[a] = low;
    total *= n;
  }
  // Example: 256 cells on every axis give 2^24 cells; halving gives 128^3 = 2^21, then 64^3 =
  // 2^18, where the loop stops.
  while (total > kMaxCells) {
    total = 1;
    for (int a = 0; a < 3; ++a) {
      cells_[a] = std::max(1, cells_[a] / 2);
      total *= cells_[a];
    }
  }
  for (int a = 0; a < 3; ++a) {
    double high = origin_[a];
    for (const Box& b : boxes) high = std::max(high, b.high[a]);
    top_[a] = high;
    const double extent = high - origin_[a];
    // A zero extent gives a scale of 0, so CellOf maps the single value to cell 0.
    scale_[a] = extent > 0.0 ? cells_[a] / extent : 0.0;
  }
  columns_ = static_cast<std::size_t>(cells_[0]) * static_cast<std::size_t>(cells_[1]);
  // Two passes: the length of every list, then the lists.
  first_.assign(static_cast<std::size_t>(total) + 1, 0);
  layerUsed_.assign(static_cast<std::size_t>(cells_[2]), 0);
  columnUsed_.assign(columns_, 0);
  // Cell c = x + cells_[0] * y + columns_ * z. Pass 0 counts each cell's boxes into first_[c + 1];
  // the prefix sum turns those counts into start offsets; pass 1 writes the entries, using next as
  // a write cursor per cell.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::int32_t> next;
    if (pass == 1) {
      for (std::size_t c = 1; c < first_.size(); ++c) first_[c] += first_[c - 1];
      candidates_.resize(static_cast<std::size_t>(first_.back()));
      next.assign(first_.begin(), first_.end() - 1);
    }
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      int from[3], to[3];
      for (int a = 0; a < 3; ++a) {
        // Box ends lie within [origin_, top_], because origin_ is the lowest low and top_ the
        // highest high, so CellOf never returns -1 here.
        from[a] = CellOf(a, boxes[b].low[a]);
        to[a] = CellOf(a, boxes[b].high[a]);
      }
      for (int z = from[2]; z <= to[2]; ++z) {
        layerUsed_[static_cast<std::size_t>(z)] = 1;
        for (int y = from[1]; y <= to[1]; ++y)
          for (int x = from[0]; x <= to[0]; ++x) {
            const std::size_t column = static_cast<std::size_t>(x + cells_[0] * y);
            const std::size_t c = column + columns_ * static_cast<std::size_t>(z);
            columnUsed_[column] = 1;
            if (pass == 0)
              ++first_[c + 1];
            else
              candidates_[static_cast<std::size_t>(next[c]++)] = boxed_[b];
          }
      }
    }
  }
}

// Example: origin 0, top 10, 20 cells, scale 2: v = 3.7 goes to cell 7, and v = 10 gives 20, which
// is clamped to the last cell, 19.
int RegionTable::CellOf(int axis, double v) const {
  // Monotonic in v: a value inside a box falls into a cell of the box.
  if (!(v >= origin_[axis] && v <= top_[axis])) return -1;
  const int c = static_cast<int>((v - origin_[axis]) * scale_[axis]);
  return std::min(c, cells_[axis] - 1);
}

bool RegionTable::DeletesFrame(int frame) const {
  for (int e : frames_) {
    const Entry& entry = entries_[static_cast<std::size_t>(e)];
    const double number = frame + 1;
    if (entry.region.x.from <= number && number <= entry.region.x.to) return true;
  }
  return false;
}

int RegionTable::ColumnOf(double h, double k) const {
  // With no boxes the grid has no cells, so there is nothing to index.
  if (boxed_.empty()) return -1;
  const int x = CellOf(0, h), y = CellOf(1, k);
  if (x < 0 || y < 0) return -1;
  const int column = x + cells_[0] * y;
  // Returns -1 also for a column no box reaches, so callers can skip the layer lookup.
  return columnUsed_[static_cast<std::size_t>(column)] ? column : -1;
}

int RegionTable::LayerOf(double l) const {
  if (boxed_.empty()) return -1;
  const int z = CellOf(2, l);
  return z >= 0 && layerUsed_[static_cast<std::size_t>(z)] ? z : -1;
}

bool RegionTable::CandidatesDelete(std::size_t cell, const RegionPoint& p) const {
  // The candidates of a cell are candidates_[first_[cell] .. first_[cell + 1]); a box listed in
  // several cells may be asked again for another point, but only once per point.
  for (std::int32_t i = first_[cell]; i < first_[cell + 1]; ++i) {
    const Entry& entry = entries_[static_cast<std::size_t>(candidates_[static_cast<std::size_t>(i)])];
    if (RegionDeletes(entry.test, entry.region, p)) return true;
  }
  return false;
}

bool RegionTable::Deletes(const RegionPoint& p) const {
  if (DeletesFrame(p.frame)) return true;
  for (int e : unbounded_) {
    const Entry& entry = entries_[static_cast<std::size_t>(e)];
    if (RegionDeletes(entry.test, entry.region, p)) return true;
  }
  // The layer comes straight from CellOf, not LayerOf: a layer no box reaches has empty candidate
  // lists, so the loop in CandidatesDelete simply runs zero times.
  const int column = ColumnOf(p.h, p.k), layer = boxed_.empty() ? -1 : CellOf(2, p.l);
  if (column < 0 || layer < 0) return false;
  return CandidatesDelete(static_cast<std::size_t>(column) + columns_ * static_cast<std::size_t>(layer), p);
}

}  // namespace kestrel
