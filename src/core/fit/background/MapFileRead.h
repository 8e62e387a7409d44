#pragma once
// Reads a map back from the HDF5 file the map export writes (root datasets
// "Data", "Sigma", "Axes0", "Axes1", ...; the dataspace lists the axes from
// the last to the first). A cell whose "Data" is 0 with a "Sigma" of 1.0 is
// an empty cell of the exported map and becomes EMPTY again; every other
// cell holds (Data, 1). The axes take their origin and step from the first
// two axis values.

#include <cstdint>
#include <string>

namespace kestrel {

class DoubleMap;

// Largest map the reader makes (cells).
inline constexpr std::int64_t kMaxReadCells = std::int64_t{1} << 31;

// False, with the reason in `error` and `map` unchanged, when the file is
// not such a map file, has more than four axes or is too large.
bool ReadMapHdf5(const std::string& fileName, DoubleMap& map, std::string& error);

}  // namespace kestrel
