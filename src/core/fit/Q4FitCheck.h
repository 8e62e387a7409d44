#pragma once
// The check of an ended alignment fit against its measurement: a fit that
// converged may still sit in a wrong minimum (model rings on the wrong
// measured rings, or the misfit of a held geometry pushed into the detector
// angles), and data without powder rings fit some geometry as well. Three
// things are looked at:
//
// - chi-square in counts, (n - mu)^2 / sigma(n)^2 with the fit's own
//   sigma, against what Poisson counts with the model's means give for the
//   same sum: over all points, and over the points near the rings, where a
//   wrong geometry shows and the background does not dilute it;
// - every line on every detector: its ring measured apart from the model,
//   from the data minus everything the model puts there besides the ring
//   (a Gaussian of the line's width, its position scanned), compared with
//   the model's position;
//   on the whole detector and on each side of the beam (left, right,
//   below, above), where a wrong distance or beam position shows;
// - whether a measured ring is a powder ring: spread evenly over groups of
//   frames and the two halves of the rows (a crystal's reflection lies in
//   one place).

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fit/CCalcFitQ4.h"
#include "fit/CombinedPoints.h"

namespace kestrel {

class DoubleMap;

struct Q4RingMeasurement {
  int line = 0;        // 0-based, as Peak[j]
  int detector = 0;
  double spacing = 0;  // Angstrom
  double model = 0;    // two-theta of the model's ring (degrees)
  double measured = 0; // two-theta of the measured ring (degrees)
  double tolerance = 0;
  double significance = 0;  // measured amplitude / its standard deviation
  std::int64_t pixels = 0;
  bool found = false;       // significance >= kFound
  bool powderLike = true;   // seen in both halves (rows and, with several frames, frames)
  std::string notPowder;    // where it lacks
  std::string where;        // the half of the detector it was measured in; empty: all of it
  bool Misplaced() const { return found && std::fabs(measured - model) > tolerance; }
};

struct Q4FitCheck {
  // A ring is found when its amplitude is this many standard deviations.
  static constexpr double kFound = 5.0;
  // Chi-square may exceed the Poisson expectation by this factor (the
  // model's shapes are not the detector's exactly) plus five of its own
  // standard deviations.
  static constexpr double kChiFactor = 1.5;
  // A measured ring may lie this share of the line's width (its Gaussian
  // sigma) from the model's, plus three standard deviations of the
  // measurement.
  static constexpr double kPositionWidths = 0.5;
  // A "ring" whose Gaussian sigma is wider than this (degrees) is no powder
  // ring.
  static constexpr double kWidest = 2.5;

  double chi = 0, expected = 0;  // reduced, over all points
  double ringChi = 0, ringExpected = 0;  // reduced, over the points near the rings
  std::int64_t points = 0, ringPoints = 0;
  int fitted = 0;
  std::vector<Q4RingMeasurement> rings;  // one per line and detector that sees it

  double Allowed(double expectedReduced, std::int64_t n) const;
  bool ChiTooHigh() const { return points > fitted && chi > Allowed(expected, points - fitted); }
  bool RingChiTooHigh() const { return ringPoints > fitted && ringChi > Allowed(ringExpected, ringPoints - fitted); }
  // Lines with a powder ring found on at least one detector.
  int PowderLines() const;
  // Lines whose ring falls on some detector.
  int LinesInRange() const;
};

// p[1..521] the fitted values (links applied); `calculated` holds the model
// of these values (EMPTY where it has none), `sigma` the fit's standard
// deviations in counts; referenceMonitor the fit's scale of observations;
// fitted the number of fitted parameters. With frames combined
// (`combined`, Q4FrameCombination.h) the chi-square in counts is that of
// the single frames, from the sums the combination kept.
Q4FitCheck CheckQ4Fit(const DoubleMap& observed, const DoubleMap& calculated, const DoubleMap& sigma,
                      const Q4FitContext& context, const std::vector<double>& p, double referenceMonitor, int fitted,
                      const CombinedPoints* combined = nullptr);

// The mean of (n - mu)^2 / sigma(n)^2 for Poisson counts n of mean mu, with
// sigma(n) = sqrt(n + 10) above 1 count and 3.3 otherwise.
double PoissonChiExpectation(double mu);

}  // namespace kestrel
