#pragma once
// What one run of the linear-detector transformation works with, fixed
// before its workers start: the constants of the run (mode, map axes,
// lattice scales, copies, tilts, limits, corrections), the opened data sets
// and the per-frame values of a data set.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geometry/DetectorGeometry.h"
#include "regions/Region.h"
#include "transform/LdetRegions.h"

namespace kestrel {

class DetectorProcessItem;
class DoubleMap;
class ExperimentParameterLayer;
class NXattribute;
class NexusTree;
class NodeUse;
class Para_LDET_Trafo;

inline constexpr int kMaxCopies = 12;

// The constants of a run.
struct LdetSettings {
  int mode = -1;
  bool threeD = false;

  // The map: dims 2 (modes 7 to 9) or 3; index i of axis d stands for
  // origin[d] + i * step[d].
  int dims = 0;
  int size[3] = {1, 1, 1};
  double step[3] = {1, 1, 1};
  double origin[3] = {0, 0, 0};
  std::int64_t stride[3] = {1, 1, 1};

  double lambda = 1.0;
  double scaleA = 1.0, scaleB = 1.0, scaleC = 1.0;
  double omegaOffset = 0.0;
  double defaultFlatCone = 0.0;
  double heightOffset = 0.0;
  // Rotated copies: copy k is turned by copyDegrees[k] = 360 k / copies
  // (integer division); mode 11 uses its sine and cosine.
  int copies = 1;
  int copyDegrees[kMaxCopies] = {};
  double sinCopy[kMaxCopies] = {};
  double cosCopy[kMaxCopies] = {};
  // Tilts t1 (vertical) and t2 (horizontal).
  bool tilted = false;
  double sinT1 = 0.0, cosT1 = 1.0, sinT2 = 0.0, cosT2 = 1.0;
  int flip = 0;

  // "LDET Simulation" row limits of modes 7 to 9.
  double rowLow = 0.0, rowUp = 255.0;
  // Row limits of the powder record: int(w p2 + p3) <= y <= int(w p0 + p1).
  bool rowLimitsSet = false;
  double p[4] = {0, 0, 0, 0};

  bool useDeleteList = false;
  // Deleted pixels are written into the "factor" datasets of the tree (EMPTY),
  // which are created for the run where missing. Off, the regions only keep
  // the deleted pixels out of the map: no factor dataset is created or
  // written (for callers that drop the tree after the run).
  bool keepDeletions = true;
  bool backgroundReference = false;
  const DoubleMap* referenceMap = nullptr;
  RegionSnapshot regions;

  std::string runVariablePath;
  std::string flatConePath;

  // Takes the record's values (not the axes).
  void FromRecord(int mode, const Para_LDET_Trafo& record);
};

// Folds an angle at 90 degrees (w = angle below 90, else 180 - angle) for the
// row limits.
inline double FoldAt90(double angle) { return angle < 90.0 ? angle : 180.0 - angle; }
// int() of a row limit, kept within the range of int.
int RowLimit(double v);

// One opened data set.
struct LdetDataSet {
  int number = 0;  // position among the data sets
  std::string entryPath, detectorName, detectorPath;
  NXattribute* data = nullptr;
  NXattribute* monitor = nullptr;
  NXattribute* factor = nullptr;
  // The factor was made for this run (every value 1 until a region deletes
  // a pixel, which no other pixel's value depends on): it need not be read.
  bool factorAllOne = false;
  NXattribute* background = nullptr;
  NXattribute* efficiencyNode = nullptr;
  NXattribute* angle = nullptr;
  NXattribute* house = nullptr;
  NXattribute* runVariable = nullptr;
  NXattribute* flatCone = nullptr;
  // Frames of rows x columns; pixel (x, y) of frame i is element
  // x + columns * y + columns * rows * i.
  int frames = 0, rows = 0, columns = 0;
  std::int64_t FramePixels() const { return static_cast<std::int64_t>(rows) * columns; }
  // The window, inclusive; empty when x0 > x1 or y0 > y1.
  int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
  DetectorValues geometry;
  // Efficiency per pixel (x + columns * y); empty without efficiency.
  std::vector<double> efficiency;
  RegionTable regions;
  std::vector<std::shared_ptr<NodeUse>> uses;
  // A large dataset not in memory: its frames are read from the file, one
  // at a time, through the run's frame cache.
  bool framesFromFile = false;
  NexusTree* tree = nullptr;
};

// Finds the node of a path "below the entry": an absolute path into an
// entry ("Root/entry_1/...") is moved onto the entry, one outside the
// entries ("Root/unsavedValues/...") is taken as written, a relative one is
// appended to the entry.
NXattribute* FindBelowEntry(NexusTree& tree, const std::string& path, const std::string& entryPath);

// Opens the data set of a numbered process item. False, with the reason,
// when it has no data node, no monitor node, data that are not frames, no
// detector angle or no detector set of its name with a usable geometry.
bool OpenDataSet(NexusTree& tree, const ExperimentParameterLayer& sheet, const DetectorProcessItem& item,
                 const LdetSettings& settings, LdetDataSet& set, std::string& problem);

// The values of one frame.
struct LdetFrame {
  bool use = false;       // false: the frame is skipped (no monitor, no angle)
  double alpha = EMPTY;   // detector angle (degrees)
  double weight = 0.0;    // the monitor
  double phi = 0.0;       // flat-cone angle (degrees)
  double t = 0.0;         // cos phi / lambda
  double omega = 0.0;     // run variable + omega offset (degrees)
  double run = EMPTY;     // the run variable's own value (EMPTY when none)
};
LdetFrame FrameValues(const LdetDataSet& set, const LdetSettings& settings, int frame);

// Computes the map's axes (sizes, steps, origins, strides) for the mode.
// False with a reason when they cannot be had.
bool ComputeAxes(LdetSettings& s, const Para_LDET_Trafo& record, const ExperimentParameterLayer& sheet,
                 NexusTree& tree, const std::vector<LdetDataSet>& sets, std::string& error);

// The reasons a start is refused before anything is made (wavelength,
// sizes, copies), or "" when the record can be run.
std::string CheckRecord(int mode, const Para_LDET_Trafo& record);

// Bytes of a map of the record's size (value, reference and busy byte per
// cell); -1 when the count overflows.
std::int64_t MapBytes(int mode, const Para_LDET_Trafo& record);

}  // namespace kestrel
