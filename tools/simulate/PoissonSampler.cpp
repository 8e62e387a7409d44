#include "simulate/PoissonSampler.h"

#include <cmath>

namespace kestrel::sim {
namespace {

// Sequential search of the cumulative distribution: one uniform per sample.
int PoissonInversion(Random& rng, double mean) {
  double p = std::exp(-mean);
  double cumulative = p;
  const double u = rng.Uniform();
  int k = 0;
  while (u > cumulative && k < 200) {
    ++k;
    p *= mean / k;
    cumulative += p;
  }
  return k;
}

// W. Hoermann, "The transformed rejection method for generating Poisson
// random variables", Insurance: Mathematics and Economics 12 (1993).
int PoissonPtrs(Random& rng, double mean) {
  const double slam = std::sqrt(mean);
  const double loglam = std::log(mean);
  const double b = 0.931 + 2.53 * slam;
  const double a = -0.059 + 0.02483 * b;
  const double invalpha = 1.1239 + 1.1328 / (b - 3.4);
  const double vr = 0.9277 - 3.6224 / (b - 2.0);
  for (;;) {
    const double u = rng.Uniform() - 0.5;
    const double v = rng.Uniform();
    const double us = 0.5 - std::fabs(u);
    const double k = std::floor((2.0 * a / us + b) * u + mean + 0.43);
    if (us >= 0.07 && v <= vr) return static_cast<int>(k);
    if (k < 0.0 || (us < 0.013 && v > us)) continue;
    if (std::log(v) + std::log(invalpha) - std::log(a / (us * us) + b) <= -mean + k * loglam - std::lgamma(k + 1.0))
      return static_cast<int>(k);
  }
}

}  // namespace

int SamplePoisson(Random& rng, double mean) {
  if (!(mean > 0.0) || !std::isfinite(mean)) return 0;
  if (mean < 10.0) return PoissonInversion(rng, mean);
  if (mean > 1e9) return static_cast<int>(mean);  // far beyond any count the simulation makes
  return PoissonPtrs(rng, mean);
}

}  // namespace kestrel::sim
