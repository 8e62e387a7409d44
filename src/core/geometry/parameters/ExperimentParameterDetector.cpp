/*
 * Builds the eleven rows of one area detector and binds their paths to the detector's group in the
 * NeXus tree. The constructor and Load both go through LoadDetector, which re-resolves the paths,
 * resets the values and reads what the tree holds. The efficiency settings are kept outside the
 * rows and are forwarded to a write-through twin. LowerAngle and UpperAngle turn the reference
 * row, pixel size and distance into vertical angular limits.
 */
#include "geometry/parameters/ExperimentParameterDetector.h"

#include <cmath>

#include "geometry/AngleUnits.h"
#include "nexus/NexusTree.h"

namespace kestrel {

namespace {
// Two comma-separated alternatives, handed to ResolvePath below the group.
constexpr const char* kEfficiencySuffix = "/efficiency/efficiency,/efficiency/data";
}

ExperimentParameterDetector::ExperimentParameterDetector(int number, const std::string& groupPath,
                                                         const ParameterDocument* document)
    : number_(number) {
  struct RowDefault {
    const char* label;
    double value;
    const char* suffix;
  };
  const RowDefault defaults[kRowCount] = {
      {"Reference Channel X", 128.0, "/x_pixel_offset,/x_offset[1]"},
      {"Reference Channel Y", 75.0, "/y_pixel_offset,/y_offset[1]"},
      {"Pixelsize X", 0.12777, "/x_pixel_size,/x_offset[2]"},
      {"Pixelsize Y", 0.12777, "/y_pixel_size,/y_offset[2]"},
      {"Pixel X", 256.0, "/x_pixel_number,/x_offset[0]"},
      {"Pixel Y", 256.0, "/y_pixel_number,/y_offset[0]"},
      {"Dist. S-D", 163.3, "/distance[0]"},
      {"W X1", 5.0, "/active_window[0]"},
      {"W X2", 250.0, "/active_window[1]"},
      {"W Y1", 5.0, "/active_window[2]"},
      {"W Y2", 250.0, "/active_window[3]"},
  };
  for (const RowDefault& s : defaults) {
    ParameterRow r;
    r.label = s.label;
    r.defaultValue = s.value;
    r.defaultManual = s.value;
    r.base = PathBase::Detector;
    r.alternatives = s.suffix;
    AddRow(r);
  }
  // An empty groupPath keeps the member's initial group text. Nothing is loaded without a tree.
  if (!groupPath.empty()) groupPath_ = groupPath;
  if (document && document->tree) {
    document_ = *document;
    LoadDetector("");
  }
}

void ExperimentParameterDetector::Load(const ParameterDocument* document) {
  if (document && document->tree) document_ = *document;
  // A null document keeps the cached one; nothing is done while no tree has been cached.
  if (!document_.tree) return;
  LoadDetector("");
}

void ExperimentParameterDetector::LoadDetector(const std::string& groupPath) {
  if (!groupPath.empty()) groupPath_ = groupPath;
  NexusTree* tree = document_.tree;
  if (tree) {
    // rfind(groupPath_, 0) == 0 is a prefix test. A path already under the current group is kept;
    // any other path is resolved again.
    auto below = [&](const std::string& path) { return !path.empty() && path.rfind(groupPath_, 0) == 0; };
    for (ParameterRow& r : rows_)
      if (!below(r.path)) r.path = tree->ResolvePath(groupPath_, r.alternatives, "");
    if (!below(efficiencyPath_)) efficiencyPath_ = tree->ResolvePath(groupPath_, kEfficiencySuffix, "");
    // In these modes every row except the distance drops its path and keeps its default.
    if (document_.dataCollectorMode == 0 || document_.dataCollectorMode == 1) {
      for (int i = 0; i < kRowCount; ++i)
        if (i != kDistance) rows_[static_cast<std::size_t>(i)].path.clear();
    }
  }
  // Runs even without a tree, so a load always resets values and manual values to their defaults.
  for (ParameterRow& r : rows_) {
    r.value = r.defaultValue;
    r.manual = r.defaultManual;
    r.usePath = r.path.empty() ? 0 : 1;
  }
  useEfficiency_ = efficiencyPath_.empty() ? 0 : 1;
  if (!tree) return;
  for (int i = 0; i < kRowCount; ++i)
    if (rows_[static_cast<std::size_t>(i)].usePath) StoreValue(i, ReadRow(i));
}

std::string ExperimentParameterDetector::DetectorName() const {
  // Example: "/entry_1/det1" gives "det1"; a group path without '/' is returned whole.
  const std::size_t slash = groupPath_.rfind('/');
  return slash == std::string::npos ? groupPath_ : groupPath_.substr(slash + 1);
}

void ExperimentParameterDetector::SetEfficiencyPath(const std::string& path) {
  efficiencyPath_ = path;
  MarkChanged(0x7f);
  // dynamic_cast yields null when there is no twin or the twin is not a detector set. The twin
  // then forwards along its own chain.
  if (auto* twin = dynamic_cast<ExperimentParameterDetector*>(writeThrough_)) twin->SetEfficiencyPath(path);
}

void ExperimentParameterDetector::SetUseEfficiency(bool on) {
  useEfficiency_ = on ? 1 : 0;
  MarkChanged(0x7f);
  if (auto* twin = dynamic_cast<ExperimentParameterDetector*>(writeThrough_)) twin->SetUseEfficiency(on);
}

double ExperimentParameterDetector::LowerAngle() const {
  const double d = Distance(), sy = PixelSizeY(), ry = ReferenceY();
  // Example with the defaults: atan(75 * 0.12777 / 163.3) is about 3.36 degrees, so the result is
  // -3.36. Pixel size and distance must share a length unit.
  if (!(d > 0.0) || !(sy > 0.0) || ry < 0.0) return 0.0;
  return -std::atan(ry * sy / d) * RAD_TO_DEG;
}

double ExperimentParameterDetector::UpperAngle() const {
  const double d = Distance(), sy = PixelSizeY(), ry = ReferenceY(), ny = PixelsY();
  if (!(d > 0.0) || !(sy > 0.0) || ry < 0.0 || !(ny > 0.0)) return 0.0;
  // Example with the defaults: atan((256 - 75) * 0.12777 / 163.3) is about 8.06 degrees.
  return std::atan((ny - ry) * sy / d) * RAD_TO_DEG;
}

DetectorValues ExperimentParameterDetector::Geometry() const {
  DetectorValues v;
  v.distance = Distance();
  v.referenceX = ReferenceX();
  v.referenceY = ReferenceY();
  v.pixelSizeX = PixelSizeX();
  v.pixelSizeY = PixelSizeY();
  return v;
}

DetectorGeometry GeometryOf(const ExperimentParameterDetector& detector) {
  return DetectorGeometry(detector.Geometry());
}

}  // namespace kestrel
