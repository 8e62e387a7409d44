#include "transform/LdetRegions.h"

#include <cmath>

namespace kestrel {

RegionTest RegionTestFor(const Region& r, const std::string& detectorName) {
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
  return width == 0.0 ? d : d / width;
}

// x * sqrt(1 - (o / x)^2); false when the root's argument is negative.
bool RingLimit(double x, double o, double& limit) {
  const double q = o / x;
  const double argument = 1.0 - q * q;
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
      return x1 <= p.frame + 1 && p.frame + 1 <= x2;
    case RegionTest::Sphere: {
      const double dx = Scaled(p.h, x1, x2), dy = Scaled(p.k, y1, y2), dz = Scaled(p.l, z1, z2);
      return std::sqrt(dx * dx + dy * dy + dz * dz) < 1.0;
    }
    case RegionTest::Cuboid:
      return x1 <= p.h && p.h <= x2 && y1 <= p.k && p.k <= y2 && z1 <= p.l && p.l <= z2;
    case RegionTest::InvCuboid:
      return p.h < x1 || p.h > x2 || p.k < y1 || p.k > y2 || p.l < z1 || p.l > z2;
    case RegionTest::Cone: {
      const double a = p.h / x1, b = p.k / y1, c = p.l / z1;
      const double d = p.h / x2, e = p.k / y2, f = p.l / z2;
      return std::sqrt(a * a + b * b + c * c) >= 1.0 && std::sqrt(d * d + e * e + f * f) <= 1.0;
    }
    case RegionTest::Debye: {
      double low = 0.0, high = 0.0;
      if (!RingLimit(x1, p.verticalPlusFlatCone, low) || !RingLimit(x2, p.verticalPlusFlatCone, high)) return false;
      return low <= p.twoThetaH && p.twoThetaH <= high;
    }
  }
  return false;
}

RegionTable::RegionTable(const RegionSnapshot& regions, const std::string& detectorName) {
  for (const Region& r : regions) {
    const RegionTest test = RegionTestFor(r, detectorName);
    if (test != RegionTest::None) entries_.push_back({test, r});
  }
}

bool RegionTable::Deletes(const RegionPoint& p) const {
  for (const Entry& e : entries_)
    if (RegionDeletes(e.test, e.region, p)) return true;
  return false;
}

}  // namespace kestrel
