#pragma once
// The Lattice set: a, b, c and alpha, beta, gamma of the unit cell. A value
// given as EMPTY stores the default (1.0 for lengths, 90.0 for angles).

#include "geometry/UBMatrix.h"
#include "geometry/parameters/ExperimentParameterSet.h"

namespace kestrel {

class ExperimentParameterLattice : public ExperimentParameterSet {
 public:
  enum RowId { kA, kB, kC, kAlpha, kBeta, kGamma };

  explicit ExperimentParameterLattice(const ParameterDocument* document = nullptr);

  double A() const { return Value(kA); }
  double B() const { return Value(kB); }
  double C() const { return Value(kC); }
  double Alpha() const { return Value(kAlpha); }
  double Beta() const { return Value(kBeta); }
  double Gamma() const { return Value(kGamma); }
  UnitCell Cell() const { return {A(), B(), C(), Alpha(), Beta(), Gamma()}; }
};

}  // namespace kestrel
