#pragma once
// The settings of the Q4 alignment fit: start values and fit flags of the
// geometry, the wavelength, the five detectors and the 160 powder lines,
// and the settings of the run. The dialog edits them; the running fit reads
// them at its start and writes the current parameter values back before
// every evaluation pass, so the dialog always shows where the fit stands.
// Q4FitSettingsHolder guards one record for both.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kestrel {

class ExperimentParameterLayer;

inline constexpr int kQ4Detectors = 5;
inline constexpr int kQ4Peaks = 160;

struct Q4DetectorSettings {
  double angleOffset = 0.0;
  double angleFactor = 1.0;
  int factorLink = -1;  // the detector whose angle factor this one shares; -1 none
  double efficiency = 1.0;
  double background = 0.0;
  int fitOffset = 1;
  int fitFactor = 0;
  int fitEfficiency = 0;
  int fitBackground = 1;
  // Pixel window (inclusive left and lower, exclusive right and upper).
  int windowLeft = -1, windowUpper = -1, windowRight = -1, windowLower = -1;
  double yOffset = 0.0;
  int fitYOffset = 0;
  double xPixelFactor = 1.0;
  int fitXPixelFactor = 0;
  double yPixelFactor = 1.0;
  int fitYPixelFactor = 0;
};

struct Q4PeakSettings {
  double position = -1.0;  // d-spacing in Angstrom; -1: no line
  double fwhmX = 0.2;      // degrees
  double fwhmY = 0.2;
  int constrain = 1;       // FWHM Y follows FWHM X
  int fitIntensity = 1;
  int fitFwhmX = 1;
  int fitFwhmY = 0;
  double intensity = 0.05;
};

struct FitQ4Settings {
  double ysd = 164.0;
  int fitYsd = 0;
  double offsetX = 128.0;
  int fitOffsetX = 0;
  int fitOffsetY = 0;
  double offsetY = 74.0;
  int fitWavelength = 0;
  double wavelength = 1.216;
  int fitPixelX = 0;
  double pixelX = 0.1277;
  int fitPixelY = 0;
  double pixelY = 0.1277;
  std::array<Q4PeakSettings, kQ4Peaks> peaks{};
  std::array<Q4DetectorSettings, kQ4Detectors> detectors{};
  double startLambda = 0.001;
  int maxIterations = 100;
  int onlyCalculation = 0;
  int usedPeaks = 11;  // 0 .. 160
  int pointStep = 1;
  int offsetYConstrain = 1;
  int pixelYConstrain = 1;  // pixel size Y follows pixel size X
  std::uint8_t done = 0;
  int repeatWithOne = 0;
  double tthMin = 0.0;
  double tthMax = 360.0;
  int onlySingleThread = 1;
  int layerMode = 0;

  // The record as the dialog starts it: the defaults, the reference channel
  // X of the first detector set, the beam wavelength (1.216 when it is 0 or
  // not known) and the detector sets' active windows.
  static FitQ4Settings Defaults(ExperimentParameterLayer* layer = nullptr);

  // Lines that take part in a fit: among the used ones, with a position and
  // an intensity above 0.
  int ActiveLines() const;

  // The two-theta of a line in degrees, or a negative number when the
  // wavelength is 0 or the line cannot be reached.
  double TwoTheta(int peak) const;
};

// One settings record shared by the dialog and a running fit.
class Q4FitSettingsHolder {
 public:
  explicit Q4FitSettingsHolder(FitQ4Settings settings = FitQ4Settings{}) : settings_(std::move(settings)) {}
  FitQ4Settings Get() const {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  void Set(const FitQ4Settings& settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
  }
  template <class F>
  void Update(F&& change) {
    std::lock_guard lock(mutex_);
    change(settings_);
  }

 private:
  mutable std::mutex mutex_;
  FitQ4Settings settings_;
};

}  // namespace kestrel
