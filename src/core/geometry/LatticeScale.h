#pragma once
// Scale of a reciprocal-space axis: the lattice length, so that coordinates
// come out in reciprocal lattice units, or 2 pi (coordinates in inverse
// Angstrom) when asked for or when the length is 0.

#include "geometry/AngleUnits.h"

namespace kestrel {

inline double LatticeScale(double length, bool reciprocalAngstrom) {
  return (reciprocalAngstrom || length == 0.0) ? TWO_PI : length;
}

}  // namespace kestrel
