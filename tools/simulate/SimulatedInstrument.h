#pragma once
// The simulated instrument and sample: every number that goes into a
// simulated file apart from the detector counts.
//
// Conventions (shared with geometry/HklTransform.h): angles in degrees,
// lengths of the detector in cm, wavelength and lattice in Angstrom. The
// sample turns about the vertical axis through omega = 360 * frame / frames
// (counter-clockwise seen from above). The orientation matrix is U * B with
// U = 1 (a* along the incident beam's horizontal direction and c* vertical
// at omega 0), stored row by row, without the factor 2 pi.

#include <string>
#include <vector>

#include "geometry/DetectorGeometry.h"
#include "geometry/UBMatrix.h"
#include "simulate/SimulationSettings.h"

namespace kestrel::sim {

struct SimulatedDetector {
  std::string name;          // "ADET1", "ADET2", ...
  DetectorValues geometry;   // distance, reference pixel, pixel sizes (cm)
  int activeWindow[4] = {5, 250, 5, 250};  // X1, X2, Y1, Y2
};

class SimulatedInstrument {
 public:
  explicit SimulatedInstrument(const SimulationSettings& settings);

  const SimulationSettings& Settings() const { return settings_; }
  int Frames() const { return settings_.frames; }
  int DetectorCount() const { return static_cast<int>(detectors_.size()); }
  const SimulatedDetector& Detector(int d) const { return detectors_[static_cast<std::size_t>(d)]; }

  // The neutrons' wavelength, and the one the file names.
  double Wavelength() const { return settings_.wavelength.value_or(2.36); }
  double RecordedWavelength() const { return settings_.recordedWavelength.value_or(Wavelength()); }
  double Collimation() const { return 40.0; }  // arc minutes
  const UnitCell& Cell() const { return cell_; }
  std::string Formula() const;
  Matrix3 OrientationMatrix() const { return BMatrix(cell_); }
  double Temperature() const;  // K
  double MagneticField() const { return 0.0; }  // T

  double OmegaStep() const { return 360.0 / settings_.frames; }
  double Omega(int frame) const { return frame * OmegaStep(); }
  double FlatCone(int) const;
  // Detector angle (polar angle) of detector d at a frame: the detector's
  // position on the house plus the house angle. The crystal's detectors
  // stand still; the powder's step through a range of angles. Given
  // detector angles stand on a house that turns by the angle step from
  // frame to frame.
  double DetectorAngle(int d, int frame) const;
  double PositionAngle(int d) const;
  double HouseAngle(int d, int frame) const;
  // Index of the detector position at a frame (0 for the crystal).
  int DetectorPosition(int frame) const;
  int DetectorPositions() const;

  // Monitor counts of a frame: about 10000, deterministic for the seed.
  const std::vector<int>& Monitor() const { return monitor_; }
  // Mean background counts of a pixel for a monitor of 10000.
  double Background(int x, int y) const;

 private:
  SimulationSettings settings_;
  UnitCell cell_;
  std::vector<SimulatedDetector> detectors_;
  std::vector<int> monitor_;
  bool ownAngles_ = false;  // detector angles or an angle step were given
};

}  // namespace kestrel::sim
