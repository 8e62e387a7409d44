#pragma once
// The region list as an HKL list (CSV) and as a Fullprof file of integrated
// intensities for a single-crystal refinement. Both are 8-bit text files
// with CR LF line ends, created or overwritten; numbers are written in the C
// locale.

#include <string>

#include "regions/Region.h"

namespace kestrel {

// One line per region: "X from;Y from;Z from;parameter from" ("%f" each).
std::string ComposeHklList(const RegionSnapshot& regions);
// The header "data data", "(3i3,2f9.1,i2,3f8.0)", "2.390000 0 0", then per
// region h, k, l (X, Y, Z from rounded to the nearest integer, halves away
// from zero) as "%3i", the intensity (parameter from) and the sigma 1.0 as
// "%9.1f", and the code 1 as "%2i".
std::string ComposeFullprofIntensities(const RegionSnapshot& regions);

// Writes a composed text with every "\n" stored as CR LF; false (with the
// reason in `message`) when the file cannot be written.
bool WriteTextFile(const std::string& path, const std::string& text, std::string& message);

// "Copy": one line per region with its 17 fields, each followed by one blank
// (numbers as "%f"), each line ended by CR LF.
std::string RegionClipboardText(const RegionSnapshot& regions);

}  // namespace kestrel
