#pragma once
// The Detector set of one area detector: reference channels, pixel sizes,
// pixel numbers, distance, active window and the efficiency path, all read
// below the detector's group.

#include <string>

#include "geometry/DetectorGeometry.h"
#include "geometry/parameters/ExperimentParameterSet.h"

namespace kestrel {

class ExperimentParameterDetector : public ExperimentParameterSet {
 public:
  enum RowId {
    kReferenceX, kReferenceY, kPixelSizeX, kPixelSizeY, kPixelsX, kPixelsY, kDistance,
    kWindowX1, kWindowX2, kWindowY1, kWindowY2, kRowCount
  };

  // `number` counts the detector sets of a document from 0; with a group
  // path and a document the set is loaded at once.
  explicit ExperimentParameterDetector(int number = 0, const std::string& groupPath = "",
                                       const ParameterDocument* document = nullptr);

  // Load from a document: LoadDetector with the current group path.
  void Load(const ParameterDocument* document = nullptr) override;
  // Makes groupPath (when not empty) the detector's group, re-derives the
  // paths below it, resets every value to its default and reads the values
  // whose paths exist. In data-collector modes 0 and 1 only the distance and
  // the efficiency keep their paths.
  void LoadDetector(const std::string& groupPath);

  int Number() const { return number_; }
  void SetNumber(int number) { number_ = number; }
  const std::string& GroupPath() const { return groupPath_; }
  void SetGroupPath(const std::string& path) { groupPath_ = path; }
  // The last component of the group path.
  std::string DetectorName() const;

  const std::string& EfficiencyPath() const { return efficiencyPath_; }
  void SetEfficiencyPath(const std::string& path);
  int UseEfficiency() const { return useEfficiency_; }
  void SetUseEfficiency(bool on);

  // Vertical angular limits in degrees (0 for unusable geometry).
  double LowerAngle() const;
  double UpperAngle() const;

  double ReferenceX() const { return Value(kReferenceX); }
  double ReferenceY() const { return Value(kReferenceY); }
  double PixelSizeX() const { return Value(kPixelSizeX); }
  double PixelSizeY() const { return Value(kPixelSizeY); }
  double PixelsX() const { return Value(kPixelsX); }
  double PixelsY() const { return Value(kPixelsY); }
  double Distance() const { return Value(kDistance); }
  double WindowX1() const { return Value(kWindowX1); }
  double WindowX2() const { return Value(kWindowX2); }
  double WindowY1() const { return Value(kWindowY1); }
  double WindowY2() const { return Value(kWindowY2); }

  // The five geometry values of DetectorGeometry.
  DetectorValues Geometry() const;

 private:
  int number_ = 0;
  std::string groupPath_ = "Where am I?";
  std::string efficiencyPath_;
  int useEfficiency_ = 0;
};

// DetectorGeometry of one detector set.
DetectorGeometry GeometryOf(const ExperimentParameterDetector& detector);

}  // namespace kestrel
