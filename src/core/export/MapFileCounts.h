#pragma once
// The counts behind the values of a map file (MapFileHdf5.h), for the
// exports that need them: the Fullprof weight is sqrt(data) / reference.

#include <cstdint>
#include <string>

#include "export/MapFileHdf5.h"

namespace kestrel {

class DoubleMap;

// What a map file tells of the counts behind its values.
struct MapCounts {
  bool withSigma = false;       // false: the file has no usable "Sigma"
  std::int64_t unknown = 0;     // cells with a value whose counts it does not tell
  std::int64_t firstUnknown = -1;  // the first of them (cell number)
  std::int64_t unknownPositive = 0;  // those of them with a value above 0
};

// ReadMapFile, with every cell's counts restored from "Data" and "Sigma":
// the writer stores D = d / r x M and S = sqrt(d + 1) x M / r for data d and
// reference r, so D / S = d / sqrt(d + 1) gives d whatever the monitor M
// was, and the cell becomes (d, d / D): its value is D as before and
// sqrt(d) / reference is sqrt(d) / r x M, the error the views give it. A
// cell measured as 0 becomes (0, 1). Cells whose counts the file cannot
// tell (no "Sigma", a negative value, a "Sigma" not above 0) keep (D, 1)
// and are counted in `counts`. The counts are computed from the cells: a
// cell with a value that holds NaN or an infinity in "Data" or "Sigma"
// makes the file unusable (false, the reason naming the dataset and cell).
bool ReadMapFileCounts(const std::string& fileName, DoubleMap& map, std::string& error, MapCounts& counts,
                       MapRunInfo* run = nullptr);

}  // namespace kestrel
