#pragma once
// The peak-deletion values of the region deletion. (The peak and detector
// dialogs of the alignment fit edit the fit's own records, Q4PeakSettings
// and Q4DetectorSettings of fit/FitQ4Settings.h.)

namespace kestrel {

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
