#pragma once
// Poisson-distributed counts: inversion for small means, Hoermann's
// transformed rejection (PTRS) for means of 10 and more.

#include "simulate/Random.h"

namespace kestrel::sim {

// One Poisson count with the given mean (0 for a mean <= 0 or not finite).
int SamplePoisson(Random& rng, double mean);

}  // namespace kestrel::sim
