/*
 * Creates four rows, each with manual default 0 and no default path, then calls Load with the
 * given document.
 */
#include "geometry/parameters/ExperimentParameterCorrections.h"

namespace kestrel {

ExperimentParameterCorrections::ExperimentParameterCorrections(const ParameterDocument* document) {
  for (const char* label : {"Omega (Offset)", "Phi (Offset)", "Background (const.)", "beta"}) {
    ParameterRow r;
    r.label = label;
    r.defaultManual = 0.0;
    AddRow(r);
  }
  Load(document);
}

}  // namespace kestrel
