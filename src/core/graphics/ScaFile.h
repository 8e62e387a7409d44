#pragma once
// The text of a colour-scale (".sca") file.
//
// One line per colour point, "%f   %d   %d\r\n": position (six decimals),
// spare integer, colour (decimal 0x00BBGGRR). Then up to five settings
// lines, each only when its store flag is set, in this order:
// "MinVal: %f", "MinCol: %d", "MaxVal: %f", "MaxCol: %d", "EmpCol: %d".
//
// Reading: a line ends at LF; CR and the other control characters are
// ignored, a TAB separates words like a space. A line whose first word
// starts with one of the five keywords is a settings line and sets the
// matching store flag; lines without any word are skipped; every other line
// must hold exactly three numbers (real, integer, integer). Anything else
// makes the whole file malformed: the parse fails with the line number and
// the reason, and nothing is taken. Numbers are read and written without
// regard to the user's locale (always a decimal point).

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/ColorRef.h"

namespace kestrel {

struct ColorPoint {
  double position = 0.0;  // fraction of the range (relative) or data value (absolute)
  std::int32_t spare = 0; // kept unchanged from and to the file
  ColorRef color = 0;
};

// The settings lines of a file; a flag tells whether its line is present.
struct ScaSettings {
  bool hasLowerValue = false;
  double lowerValue = 0.0;
  bool hasLowerColor = false;
  ColorRef lowerColor = 0;
  bool hasUpperValue = false;
  double upperValue = 0.0;
  bool hasUpperColor = false;
  ColorRef upperColor = 0;
  bool hasEmptyColor = false;
  ColorRef emptyColor = 0;
};

struct ScaContent {
  std::vector<ColorPoint> points;  // in file order
  ScaSettings settings;
};

// Longest accepted file (larger files are refused as malformed).
inline constexpr std::size_t kMaxScaFileBytes = 1 << 20;

// Parses the text of a file. False with a message in `error` when the text
// is malformed; `out` is then left unchanged.
bool ParseSca(const std::string& text, ScaContent& out, std::string& error);

// The text of a file (lines end in CR LF).
std::string FormatSca(const ScaContent& content);

}  // namespace kestrel
