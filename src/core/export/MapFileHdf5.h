#pragma once
// The HDF5 file of a map: datasets "Data" (value x monitor, 0 for empty
// cells), "Sigma" (sqrt(data + 1) x monitor / reference, 1.0 where data or
// reference is not above 0) and "Axes0", "Axes1", ... (the axis coordinates),
// all native doubles in the root group. The dataspace lists the axes from the
// last to the first, so the file's row-major order is the map's cell order.
//
// A chain of maps (one per detector or curve) keeps its first map in the
// root group as above, so a single map's file is unchanged; map k of the
// chain (k = 1, 2, ...) goes with the same datasets into the group "Map<k>"
// ("Map1", "Map2", ...). A reader takes the groups in turn until one is
// missing; an empty map of a chain leaves its group without datasets.

#include <cstdint>
#include <string>

namespace kestrel {

class DoubleMap;

// True when the file exists and is a NeXus measurement: an HDF4 file, or an
// HDF5 file whose root holds an NXentry group or a "NeXus_version" attribute.
bool IsMeasurementFile(const std::string& fileName);

// Creates (or replaces) the file with the map and the maps chained to it; a
// measurement file is never replaced. `monitor` is the Monitor value of the
// view's beam parameters; values <= 0 or EMPTY count as 1. False, with the
// reason in error and no file left behind, when the map is empty or the file
// cannot be written.
bool WriteMapHdf5(const DoubleMap& map, double monitor, const std::string& fileName, std::string* error = nullptr);

namespace detail {
// WriteMapHdf5 converting and writing at most slabCells cells at a time.
bool WriteMapHdf5InSlabs(const DoubleMap& map, double monitor, const std::string& fileName, std::string* error,
                         std::int64_t slabCells);
}  // namespace detail

}  // namespace kestrel
