#pragma once
// "Add Peaks": finds the peaks of a map and makes a "Sphere" region of each.
//
// The maximum search of the colour views runs from every d-th cell (d = n/2
// with n the number of pixels, in every searched dimension) that has a
// value, with the search radius n. The map is divided into coarse cells of d
// map cells; every maximum found adds its intensity to the coarse cell that
// holds its position. Of the coarse cells with maxima, those whose mean
// intensity lies below low + (high - low) x cut / 100 are dropped, low and
// high being the smallest and largest mean (low raised to the mean value of
// all start cells when that is larger). Each remaining coarse cell gives a
// sphere at its highest maximum with the half widths sqrt(|E x FWHM^2|),
// E = ln(cut / 100) / ln 2, and the intensity "I" = mean intensity x monitor.

#include <array>
#include <atomic>
#include <functional>
#include <string>

#include "regions/Region.h"

namespace kestrel {

class DoubleMap;

struct PeakSearchSettings {
  std::array<double, 3> fwhm{0.1, 0.1, 0.1};
  double relativeCut = 10.0;  // percent, inside (0, 100)
  int pixels = 4;             // "Number of Pixel", at least 2
};

// The axis names of the regions found in a view of the given transformation
// mode (7 and 13: "TTHS", "Rot", "-"; 8: "H", "L", "-"; 9: "TTHS", "Step",
// "-"; 11: "H", "K", "L"; 12: "TTHSh", "TTHSv", "Rot"; 15: "TTH", "Rot",
// "z?"; any other: "x?", "y?", "z?").
std::array<std::string, 3> PeakAxisNames(int mode);

// Checks the settings; false with the message to show when they cannot be
// used (fewer than 2 pixels, a cut outside (0, 100) %, a width that is no
// number).
bool CheckPeakSearchSettings(const PeakSearchSettings& settings, std::string& message);

// How a search runs: on how many threads, where it reports the part done
// (0 to 1), and a question it asks now and then whether to stop (a search
// stopped gives false with "The peak search was cancelled.").
struct PeakSearchControl {
  int threads = 1;
  std::atomic<double>* progress = nullptr;
  std::function<bool()> stop;
};

// Searches the map and returns the spheres found (detector and entry empty,
// numbers -1 until they are added to a list). False with a message when the
// settings are refused or the map holds no data.
bool SearchPeaks(const DoubleMap& map, const PeakSearchSettings& settings, const std::array<std::string, 3>& axisNames,
                 double monitor, RegionSnapshot& peaks, std::string& message,
                 const PeakSearchControl& control = {});

}  // namespace kestrel
