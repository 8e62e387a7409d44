/*
 * Creates the six cell rows with path reading on by default. Lengths default to 1.0 and angles to
 * 90.0, and row i is bound to element i of the entry's unit_cell array.
 */
#include "geometry/parameters/ExperimentParameterLattice.h"

namespace kestrel {

ExperimentParameterLattice::ExperimentParameterLattice(const ParameterDocument* document) {
  static const char* const kLabels[6] = {"a", "b", "c", "alpha", "beta", "gamma"};
  for (int i = 0; i < 6; ++i) {
    ParameterRow r;
    r.label = kLabels[i];
    r.defaultValue = i < 3 ? 1.0 : 90.0;
    r.defaultManual = r.defaultValue;
    r.defaultUsePath = 1;
    r.defaultPath = "Root/entry_1/sample/unit_cell[" + std::to_string(i) + "]";
    r.base = PathBase::Entry;
    r.alternatives = "/sample/unit_cell[" + std::to_string(i) + "]";
    r.rule = EmptyRule::Default;
    AddRow(r);
  }
  Load(document);
}

}  // namespace kestrel
