#pragma once
// The HDF5 file of a map: datasets "Data" (value x monitor, 0 for empty
// cells), "Sigma" (sqrt(data + 1) x monitor / reference, 1.0 where data or
// reference is not above 0), "Empty" (unsigned bytes, 1 for an empty cell:
// no data, no reference or no finite ratio; 0 for a cell with a value) and
// "Axes0", "Axes1", ... (the axis coordinates), in the root group. The
// dataspace lists the axes from the last to the first, so the file's
// row-major order is the map's cell order.
//
// "Data", "Sigma" and "Empty" are chunked and compressed with the deflate
// filter every HDF5 reader has. Each declares its fill value (0, 1.0 and 1);
// a chunk that holds only the fill value is not stored (readers get the
// fill value), so the empty parts of a map cost neither room nor time. The
// other chunks are compressed on several threads and written in order. When the run is known, the root carries
// the attributes "run_number", "vestal_file" and "wavelength".
//
// A chain of maps (one per detector or curve) keeps its first map in the
// root group as above, so a single map's file is unchanged; map k of the
// chain (k = 1, 2, ...) goes with the same datasets into the group "Map<k>"
// ("Map1", "Map2", ...). A reader takes the groups in turn until one is
// missing; an empty map of a chain leaves its group without datasets.
//
// The file is written under a hidden temporary name next to the target and
// renamed onto it only when complete: an interrupted or failed write leaves
// the file that stood there as it was.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

class DoubleMap;
class NexusTree;
struct MapOrigin;

// What a map file tells about the run it came from (for the Plover head).
struct MapRunInfo {
  bool known = false;         // false: the file names no run
  double runNumber = 0.0;     // "/run_number" of the entry
  std::string vestalFile;     // "/vestal_file" of the entry
  double wavelength = 0.0;    // the monochromator's wavelength
  // What stood in for items of the measurement that could not be used, one
  // line each (root attribute "stand_ins"), and what the result lacks
  // (root attribute "lacks"); written only when not empty.
  std::vector<std::string> standIns;
  std::string lacks;
};

// The run of a document's tree (its entry's run number, file name and the
// monochromator's wavelength; missing values give 0 and "").
MapRunInfo RunInfoOf(NexusTree& tree);

// True when the file exists and is a NeXus measurement: an HDF4 file, or an
// HDF5 file whose root holds an NXentry group or a "NeXus_version" attribute
// and is not a map file of this program (whose NXentry is a view of its map).
bool IsMeasurementFile(const std::string& fileName);

// True when the file is an HDF5 map file (a dataset "Data" in its root): a
// file that map writes replace without a question.
bool IsMapFile(const std::string& fileName);

// True when a map may be written to `fileName`: never over a measurement,
// a folder or a special file; over another file than an earlier map or a
// read-only one only when the user agrees (asked here). False with the reason.
bool PermitMapOutput(const std::string& fileName, std::string& error);

// Creates (or replaces) the file with the map and the maps chained to it; a
// measurement file is never replaced, nor a folder, device or other special
// file, and another file of the user's only with consent (app/OutputTarget.h). `monitor` is the Monitor value of the
// view's beam parameters; values <= 0 or EMPTY count as 1. `run` (may be
// null) is stored as root attributes when known. False, with the reason in
// error and the target as it was, when the map is empty or the file cannot be
// written. Beside the datasets the file gets a NeXus view of them with what
// `origin` (may be null) tells (see MapFileNexus.h).
bool WriteMapHdf5(const DoubleMap& map, double monitor, const std::string& fileName, std::string* error = nullptr,
                  const MapRunInfo* run = nullptr, const MapOrigin* origin = nullptr);

namespace detail {
class MapRowSource;
}

// WriteMapHdf5 of the root map alone with cells that `cells` makes as they
// are written (rows asked for from several threads at once) instead of the
// map's own: the map gives the sizes and the axes only, so a model of
// every cell is written without being held. The file is the one
// WriteMapHdf5 writes for a map holding those cells.
bool WriteMapHdf5Rows(const DoubleMap& map, const detail::MapRowSource& cells, double monitor,
                      const std::string& fileName, std::string* error = nullptr, const MapRunInfo* run = nullptr,
                      const MapOrigin* origin = nullptr);

// Threads that convert and compress the chunks of map files: at most
// `threads` (0: as many as there are processors, at most 8). The file's bytes
// do not depend on it.
void SetMapWriteThreads(int threads);
int MapWriteThreads();

// Reads the root map of a map file: every cell gets "Data" as its value and
// the reference 1; the cells "Empty" marks (when the file has it) are empty.
// The axis coordinates come from "Axes0", ... (counted from 0 in steps of 1
// where the file has none); `run` (may be null) receives the run
// attributes. False with the reason in `error`, also when an axis the file
// holds cannot be read, does not match "Data" or holds a value that is not
// a finite number, and when a cell that "Empty" does not mark holds NaN or
// an infinity in "Data" (the reason names the cell): every user of the map
// would take such a cell for an empty one.
bool ReadMapFile(const std::string& fileName, DoubleMap& map, std::string& error, MapRunInfo* run = nullptr);

namespace detail {
// WriteMapHdf5 with chunks of at most chunkCells cells (at least one), so
// tests can make many small chunks.
bool WriteMapHdf5InChunks(const DoubleMap& map, double monitor, const std::string& fileName, std::string* error,
                          std::int64_t chunkCells, const MapRunInfo* run = nullptr,
                          const MapOrigin* origin = nullptr);
// The run's root attributes ("run_number", "vestal_file", "wavelength",
// "stand_ins", "lacks") on an open file (an HDF5 identifier); for the
// streamed writer (MapFileStream.h).
bool WriteMapRunAttributes(std::int64_t file, const MapRunInfo& run);
}  // namespace detail

}  // namespace kestrel
