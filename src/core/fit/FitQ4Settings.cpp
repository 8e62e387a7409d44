/*
 * Builds the dialog's starting settings and answers two questions about the lines: how many take
 * part in a fit, and at which two-theta a given line lies. Defaults starts from the member
 * initializers and lays the fixed start tables over them. When a layer is given, it also takes the
 * first detector's reference channel, the beam wavelength and the detector windows.
 */
#include "fit/FitQ4Settings.h"

#include <cmath>

#include "geometry/AngleUnits.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "numeric/Empty.h"

namespace kestrel {
namespace {

// Widths (FWHM X = FWHM Y) and intensities the first eleven lines start with.
constexpr double kPeakStart[11][2] = {{0.29833, 0.03451}, {0.27151, 0.03889}, {0.3003625, 0.03069838},
                                      {0.384, 0.00801},   {0.4125, 0.0126},    {0.476, 0.0156},
                                      {0.514, 0.00871},   {0.5, 0.002},        {0.497, 0.003881},
                                      {0.536, 0.00477},   {0.5059, 0.002845}};
// Each table has one entry per detector, indexed like detectors, and must hold kQ4Detectors
// values.
constexpr double kOffset[kQ4Detectors] = {0, 0, -0.1, 0, 0};
constexpr double kEfficiency[kQ4Detectors] = {1, 1.02972, 1, 1, 1};
constexpr double kBackground[kQ4Detectors] = {0.01032, 0.01955, 0.01789, 0.009767, 0};

}  // namespace

FitQ4Settings FitQ4Settings::Defaults(ExperimentParameterLayer* layer) {
  FitQ4Settings s;
  // Only the first eleven lines get start widths and intensities, which matches usedPeaks of 11.
  // Positions stay -1, so ActiveLines returns 0 until a peak list or a file sets them.
  for (int j = 0; j < 11; ++j) {
    s.peaks[static_cast<std::size_t>(j)].fwhmX = kPeakStart[j][0];
    s.peaks[static_cast<std::size_t>(j)].fwhmY = kPeakStart[j][0];
    s.peaks[static_cast<std::size_t>(j)].intensity = kPeakStart[j][1];
  }
  for (int d = 0; d < kQ4Detectors; ++d) {
    Q4DetectorSettings& det = s.detectors[static_cast<std::size_t>(d)];
    det.angleOffset = kOffset[d];
    det.efficiency = kEfficiency[d];
    det.background = kBackground[d];
    // Detector 0 is the reference: it fits its angle factor and keeps its efficiency fixed. The
    // others link their factor to detector 0 and fit their efficiency.
    det.fitFactor = d == 0 ? 1 : 0;
    det.factorLink = d == 0 ? -1 : 0;
    det.fitEfficiency = d == 0 ? 0 : 1;
  }
  if (layer) {
    if (const ExperimentParameterDetector* first = layer->Detector(0)) s.offsetX = first->ReferenceX();
    const double lambda = layer->beam.GetWavelength();
    // A beam wavelength that is EMPTY, 0 or not finite falls back to 1.216.
    s.wavelength = (lambda == EMPTY || lambda == 0 || !std::isfinite(lambda)) ? 1.216 : lambda;
    // Detectors beyond the layer's detector count keep windows of -1.
    for (int d = 0; d < kQ4Detectors && d < layer->DetectorCount(); ++d) {
      const ExperimentParameterDetector* set = layer->Detector(d);
      Q4DetectorSettings& det = s.detectors[static_cast<std::size_t>(d)];
      det.windowLeft = static_cast<int>(set->WindowX1());
      det.windowRight = static_cast<int>(set->WindowX2());
      det.windowLower = static_cast<int>(set->WindowY1());
      det.windowUpper = static_cast<int>(set->WindowY2());
    }
  }
  return s;
}

int FitQ4Settings::ActiveLines() const {
  int n = 0;
  // For example, with usedPeaks 11 and only three of those lines having a positive position and
  // intensity, the result is 3; lines past usedPeaks are never counted.
  for (int j = 0; j < usedPeaks && j < kQ4Peaks; ++j)
    if (peaks[static_cast<std::size_t>(j)].position > 0 && peaks[static_cast<std::size_t>(j)].intensity > 0) ++n;
  return n;
}

double FitQ4Settings::TwoTheta(int peak) const {
  if (peak < 0 || peak >= kQ4Peaks || wavelength == 0) return -1;
  const double position = peaks[static_cast<std::size_t>(peak)].position;
  if (!(position > 0)) return -1;
  // Bragg's law: x = lambda / (2d) = sin theta. With lambda 1.216, d = 0.5 gives x = 1.216, which
  // cannot be reached, so -1; d = 2 gives about 35.396 degrees.
  const double x = wavelength / position / 2;
  if (!(x >= 0 && x <= 1)) return -1;
  return 2 * std::asin(x) * RAD_TO_DEG;
}

}  // namespace kestrel
