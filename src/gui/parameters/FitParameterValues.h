#pragma once
// The settings of one peak and of one detector of the alignment fit as the
// peak and detector dialogs edit them, and the peak-deletion values of the
// region deletion.

namespace kestrel {

struct PeakFitValues {
  double position = 0.0;
  double intensity = 0.0;
  double fwhmX = 0.0;
  double fwhmY = 0.0;
  int fwhmConstrain = 0;  // FWHM X and Y tied together
  int fitIntensity = 0;
  int fitFwhmX = 0;
  int fitFwhmY = 0;
};

struct DetectorFitValues {
  double efficiency = 1.0;
  double background = 0.0;
  double angleFactor = 1.0;
  int linkDetector = -1;  // the detector whose angle factor this one shares; -1 none
  double angleOffset = 0.0;
  int fitEfficiency = 0;
  int fitBackground = 0;
  int fitAngleOffset = 0;
  int fitAngleFactor = 0;
  int windowLeft = -1, windowRight = -1, windowLower = -1, windowUpper = -1;
  double yOffset = 0.0;
  int fitYOffset = 0;
  double xPixelFactor = 1.0;
  int fitXPixelFactor = 0;
  double yPixelFactor = 1.0;
  int fitYPixelFactor = 0;
};

// What "Delete Peaks" removes around a peak: its widths along the three
// axes, the cut relative to the peak's height and the number of pixels. The
// defaults are those the region deletion starts the dialog with.
struct DeletePeakValues {
  double fwhmX = 0.1;
  double fwhmY = 0.1;
  double fwhmZ = 0.1;
  double relativeCut = 10.0;  // percent
  int pixels = 4;
};

}  // namespace kestrel
