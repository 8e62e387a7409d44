#pragma once
// The NeXus view of a map file. The root datasets ("Data", "Sigma", "Empty",
// "Axes0", ...) stay as they are; beside them the file gets what NeXus
// readers look for:
//
//   /                     NXroot: "default" = "entry", "file_name",
//                         "file_time", "creator" = "Kestrel",
//                         "creator_version", "monitor" (the M the values
//                         are multiplied by)
//   /entry                NXentry: "title", "program_name", "default" = "data"
//   /entry/data           NXdata: "signal" = "data", "axes" (slowest axis
//                         first) and "<axis>_indices"
//     data                hard link to /Data
//     data_errors         hard link to /Sigma
//     mask                hard link to /Empty (1: the cell has no value)
//     <axis name>         the axis coordinates, with "units" and "long_name"
//   /entry/Map1, ...      the same for the further maps of a chain
//   /entry/process        NXprocess: "program", "version", "date",
//                         "command", "input_file", "monitor"
//
// The hard links cost no room and leave the root datasets without new
// attributes. (The NeXus API itself cannot open datasets at the root: its
// tools are pointed at /entry, e.g. "nxdir FILE -p /entry".)

#include <hdf5.h>

#include <string>
#include <vector>

namespace kestrel {

class DoubleMap;

// Where a map came from, for the file's NeXus view; every part may be empty.
struct MapOrigin {
  std::string command;    // the command line, or the view and its command
  std::string inputFile;  // the measurement the map was made from
  std::string title;      // the map's title
  // Per axis from the first (the fastest): its name ("" : "axis_<n>") and
  // unit ("" : none).
  std::vector<std::string> axisNames;
  std::vector<std::string> axisUnits;
};

// Adds the NeXus view to an open map file whose root datasets (and the
// groups "Map1", ... of a chain) are written. False when anything of it
// cannot be written.
bool WriteMapNexusView(hid_t file, const DoubleMap& map, double monitor, const std::string& fileName,
                       const MapOrigin* origin);
// The same for a single map (no chain) given by its axis values, per axis
// from the first (the streamed writer holds no map).
bool WriteMapNexusView(hid_t file, const std::vector<std::vector<double>>& axes, double monitor,
                       const std::string& fileName, const MapOrigin* origin);

// True when the open file's root is marked as a map file of this program
// (its "creator" attribute and a "Data" dataset): its NXentry is the view
// of a map, not a measurement.
bool IsMapFileRoot(hid_t file);

// What the view tells an export about the map in the file: the monitor its
// values carry and the axis names (from the first). False when the file has
// no view (an older map file or none at all).
struct MapAnnotations {
  double monitor = 1.0;
  std::vector<std::string> axisNames;
};
bool ReadMapAnnotations(const std::string& fileName, MapAnnotations& annotations);

}  // namespace kestrel
