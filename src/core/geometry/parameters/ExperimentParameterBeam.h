#pragma once
// The Beam set: wavelength, monitor and collimation.

#include "geometry/parameters/ExperimentParameterSet.h"

namespace kestrel {

class ExperimentParameterBeam : public ExperimentParameterSet {
 public:
  enum RowId { kWavelength, kMonitor, kCollimation };

  explicit ExperimentParameterBeam(const ParameterDocument* document = nullptr);

  // The stored wavelength; read from its path first when force is set or
  // when the path is used and the wavelength is <= 0. EMPTY when it would
  // have to read and no document is known.
  double GetWavelength(bool force = false);
  // The monitor, read from its path first when force is set or when the
  // path is used and the monitor is <= 0. A monitor <= 0 (or EMPTY) then
  // becomes 1 and the row stops using its path.
  double GetMonitor(bool force = false);

  double Wavelength() const { return Value(kWavelength); }
  double Monitor() const { return Value(kMonitor); }
  double Collimation() const { return Value(kCollimation); }
  void SetWavelength(double v) { SetValue(kWavelength, v); }
  void SetMonitor(double v) { SetValue(kMonitor, v); }
  void SetCollimation(double v) { SetValue(kCollimation, v); }
};

}  // namespace kestrel
