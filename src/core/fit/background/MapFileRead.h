#pragma once
// Reads a map back from the HDF5 file the map export writes (root datasets
// "Data", "Sigma", "Empty", "Axes0", "Axes1", ...; the dataspace lists the
// axes from the last to the first). The cells "Empty" marks are empty
// (EMPTY); a file without "Empty" (written before it was) marks an empty
// cell by a "Data" of 0 with a "Sigma" of 1.0. Every other cell holds
// (Data, 1), a real 0 included; a cell that is not empty and holds NaN or an
// infinity (in "Data", or in the "Sigma" that tells the empty cells) makes
// the file unusable. The axes take their origin and step from the first
// two axis values.

#include <cstdint>
#include <string>

namespace kestrel {

class DoubleMap;

// Largest map the reader makes (cells).
inline constexpr std::int64_t kMaxReadCells = std::int64_t{1} << 31;

// False, with the reason in `error` and `map` unchanged, when the file is
// not such a map file, has more than four axes or is too large, or holds an
// axis ("AxesN") that cannot be read or whose first two values (origin and
// step) are not finite numbers, or a cell that is not empty but holds no
// finite number (the reason names the dataset and the cell).
bool ReadMapHdf5(const std::string& fileName, DoubleMap& map, std::string& error);

}  // namespace kestrel
