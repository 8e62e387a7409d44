/*
 * Declares the three Beam rows and reads wavelength and monitor on demand. Each getter re-reads
 * its row from the path only when forced, or when the path is in use and the stored value is not
 * positive. GetMonitor also replaces a non-positive monitor with 1.
 */
#include "geometry/parameters/ExperimentParameterBeam.h"

namespace kestrel {

ExperimentParameterBeam::ExperimentParameterBeam(const ParameterDocument* document) {
  ParameterRow r;
  r.label = "Wavelength";
  r.defaultValue = 1.0;
  r.defaultUsePath = 1;
  r.defaultPath = "Root/entry_1/Q4/monochromator/wavelength";
  r.base = PathBase::Instrument;
  r.alternatives = "/monochromator/wavelength";
  AddRow(r);

  // r is reused, so Monitor keeps defaultUsePath = 1 from the wavelength row; Collimation sets it
  // back to 0.
  r.label = "Monitor";
  r.defaultValue = EMPTY;
  r.defaultPath = "Root/entry_1/monitor/data";
  r.base = PathBase::Entry;
  r.alternatives = "/monitor/data";
  AddRow(r);

  r.label = "Collimation";
  r.defaultValue = 0.0;
  r.defaultUsePath = 0;
  r.defaultPath = "Root/entry_1/Q4/premonochromator_collimator/soller_angle[0]";
  r.base = PathBase::Instrument;
  r.alternatives = "/premonochromator_collimator/soller_angle[0]";
  AddRow(r);

  Load(document);
}

double ExperimentParameterBeam::GetWavelength(bool force) {
  const ParameterRow& r = Row(kWavelength);
  // !(value > 0.0) also treats NaN as unset. Without a document the stored value is left untouched
  // and EMPTY is returned.
  if (force || (r.usePath && !(r.value > 0.0))) {
    if (!HasDocument()) return EMPTY;
    StoreValue(kWavelength, ReadRow(kWavelength));
  }
  return Value(kWavelength);
}

double ExperimentParameterBeam::GetMonitor(bool force) {
  const ParameterRow& r = Row(kMonitor);
  if (force || (r.usePath && !(r.value > 0.0))) StoreValue(kMonitor, ReadRow(kMonitor));
  // Example: a monitor read as 0 is stored as 1 and its path is switched off, so later calls
  // without force keep the 1.
  if (!(Value(kMonitor) > 0.0)) {
    StoreValue(kMonitor, 1.0);
    RowPtr(kMonitor)->usePath = 0;
  }
  return Value(kMonitor);
}

}  // namespace kestrel
