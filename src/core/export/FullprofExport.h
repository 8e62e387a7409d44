#pragma once
// Fullprof column files of one-dimensional maps (powder diagrams and other
// curves): one file per curve, or all curves side by side in one file.
//
// Every intensity is value x M x 256 with M the Monitor value (1000.0 when it
// is EMPTY); the weight column is sqrt(data) / reference x M x 256, with four
// decimals, or more where a small weight needs them to keep six significant
// digits. Lines end in CR LF.

#include <string>
#include <vector>

namespace kestrel {

class DoubleMap;

struct FullprofOptions {
  bool weight = true;         // add the weight column
  bool emptyAsZero = false;   // reference 0 (or EMPTY) counts as 1, EMPTY data as 0
  bool multiX = false;        // all in one: an x column for every curve
  std::string delimiter;      // "" writes a single blank
};

// One curve of an all-in-one file.
struct FullprofCurve {
  const DoubleMap* map = nullptr;
  std::string dataFileName;  // the name in the column heads
  double monitor = -1.0;     // this curve's Monitor scale; below 0: the file's
};

// Monitor scale of the export.
double FullprofMonitor(double monitor);

// The text of the file of one curve (with "\n" line ends; WithCrLf stores them).
std::string FullprofColumns(const DoubleMap& map, double monitor, const FullprofOptions& options);

// The text of one file with all curves side by side: a head line, then one row
// per index up to the longest curve.
std::string FullprofAllInOne(const std::vector<FullprofCurve>& curves, double monitor,
                             const FullprofOptions& options);

// The output name: folder (a "/" added when it has none at its end) + prefix +
// base name + suffix + "." + extension.
std::string FullprofFileName(const std::string& folder, const std::string& prefix, const std::string& baseName,
                             const std::string& suffix, const std::string& extension);

}  // namespace kestrel
