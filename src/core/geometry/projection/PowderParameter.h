#pragma once
// The values of a powder diffractogram: the vertical integration range as a
// function of 2theta, the 2theta step and the detector selection.

#include <array>
#include <cstdint>
#include <string>

namespace kestrel {

class PowderParameter {
 public:
  PowderParameter() { detectorFlags.fill(1); }
  // Copies every value except the detector count from another set and
  // names the merge text "create diffractogram with...".
  explicit PowderParameter(const PowderParameter& other, bool /*forMerge*/)
      : PowderParameter(other) {
    detectorCount = 0;
    mergeText = "create diffractogram with...";
  }
  PowderParameter(const PowderParameter&) = default;
  PowderParameter& operator=(const PowderParameter&) = default;

  // Upper = upperSlope * tth + upperOffset; lower = lowerSlope * tth + lowerOffset.
  double upperSlope = 0.0;
  double upperOffset = 256.0;
  double lowerSlope = 0.0;
  double lowerOffset = 0.0;
  std::string efficiency;  // efficiency selection text
  double stepSize = 0.1;   // 2theta bin width, degrees
  void* source = nullptr;  // the source document (not owned)
  int rescaleMonitor = 0;  // "Automatic Rescale Monitor"
  int detectorLineUp = 0;  // "Detector line up"
  int showEveryDetector = 0;  // "Show every detector"
  std::string mergeText;
  std::array<std::uint8_t, 9> detectorFlags{};
  int detectorCount = 0;
};

}  // namespace kestrel
