/*
 * Prepares one run of the linear-detector transformation: CheckRecord refuses a record before
 * anything is made, FromRecord copies the record's constants into LdetSettings, OpenDataSet fills
 * one LdetDataSet per process item, and ComputeAxes then derives the map's axes from the settings
 * and the opened sets. ComputeAxes reads lambda, the scales and the mode that FromRecord set, and
 * the run-variable and flat-cone nodes that OpenDataSet found, so it must come after both.
 * FrameValues is read per frame once the run works, from the nodes an opened set holds.
 */
#include "transform/LdetSetup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "geometry/AngleUnits.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/process/DetectorProcessItem.h"
#include "geometry/projection/NodeElements.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/NodeLoader.h"
#include "nexus/ValueAccess.h"
#include "numeric/CellArray.h"
#include "transform/Para_LDET_Trafo.h"

namespace kestrel {

namespace {

// Half-width factor of a reciprocal axis: reciprocalAxis spans plus and minus scale times this
// over lambda.
constexpr double kSqrt3 = 1.732050808;

// Modes 11 to 15 make a three-dimensional map; every other mode, including 7 to 9, is
// two-dimensional.
bool IsThreeD(int mode) { return mode >= 11 && mode <= 15; }

// Every argument reaches snprintf as a double, so formats may only use floating conversions; int
// values such as pixelsX are converted at the call. Text longer than 255 characters is cut off.
std::string Text(const char* format, double a = 0, double b = 0, double c = 0) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, a, b, c);
  return buffer;
}

}  // namespace

// NaN fails both tests and ends up at the lower bound. Inside the range the cast truncates toward
// zero: 3.7 gives 3 and -3.7 gives -3.
int RowLimit(double v) {
  if (!(v > -2.0e9)) return -2000000000;
  if (!(v < 2.0e9)) return 2000000000;
  return static_cast<int>(v);
}

// Copies are clamped to 1..kMaxCopies. Because of integer division, 7 copies give the angles 0,
// 51, 102, 154, 205, 257 and 308 degrees, and the sines and cosines are taken of those truncated
// angles.
void LdetSettings::FromRecord(int m, const Para_LDET_Trafo& r) {
  mode = m;
  threeD = IsThreeD(m);
  lambda = r.wavelength;
  scaleA = r.ScaleA();
  scaleB = r.ScaleB();
  scaleC = r.ScaleC();
  omegaOffset = r.omegaOffset;
  defaultFlatCone = r.flatConeAngle;
  heightOffset = r.heightOffset;
  copies = std::clamp(r.copies, 1, kMaxCopies);
  for (int k = 0; k < copies; ++k) {
    copyDegrees[k] = 360 * k / copies;
    const double a = copyDegrees[k] * DEG_TO_RAD;
    sinCopy[k] = std::sin(a);
    cosCopy[k] = std::cos(a);
  }
  // The tilt sines and cosines are always filled; tilted only records whether either tilt is
  // nonzero.
  tilted = r.tiltVertical != 0.0 || r.tiltHorizontal != 0.0;
  sinT1 = std::sin(r.tiltVertical * DEG_TO_RAD);
  cosT1 = std::cos(r.tiltVertical * DEG_TO_RAD);
  sinT2 = std::sin(r.tiltHorizontal * DEG_TO_RAD);
  cosT2 = std::cos(r.tiltHorizontal * DEG_TO_RAD);
  flip = static_cast<int>(r.flip);
  rowLow = r.rowLow;
  rowUp = r.rowUp;
  useDeleteList = r.useDeleteList != 0;
  backgroundReference = r.backgroundReference != 0;
  referenceMap = r.referenceMap;
  runVariablePath = r.runVariablePath;
  flatConePath = r.flatConePath;
}

// An empty path yields null. For "Root/entry_1/x" the top is "Root/entry_1", found by searching
// for '/' from index 5. "Root", or a path with no further slash, keeps the whole path as its top.
// The top is looked up without loading. A relative path is joined to the entry: "x/y" under
// "Root/entry_2" gives "Root/entry_2/x/y", and "/x" gives "Root/entry_2/x".
NXattribute* FindBelowEntry(NexusTree& tree, const std::string& path, const std::string& entryPath) {
  if (path.empty()) return nullptr;
  if (path.rfind("Root/", 0) == 0 || path == "Root") {
    // A path inside an entry follows the entry being transformed; one
    // outside the entries (positions the instrument keeps apart, such as
    // "Root/unsavedValues/...") is taken as written.
    const std::string top = path.substr(0, path.find('/', 5));
    NXdaten* group = AsNode(tree.FindNode(top, "", request::kNoChange));
    const bool inEntry = group && group->ClassName() == "NXentry";
    return tree.FindNode(path, inEntry ? entryPath : std::string(), request::kLoadNow);
  }
  const std::string full = entryPath + (path.front() == '/' ? "" : "/") + path;
  return tree.FindNode(full, "", request::kLoadNow);
}

// The checks run in order and stop at the first failure with its reason; the set is then left
// filled only up to that point.
bool OpenDataSet(NexusTree& tree, const ExperimentParameterLayer& sheet, const DetectorProcessItem& item,
                 const LdetSettings& settings, LdetDataSet& set, std::string& problem) {
  set.entryPath = item.entryPath;
  set.detectorName = item.detectorName;
  set.detectorPath = item.detectorPath;
  set.data = item.dataNode;
  set.monitor = item.monitorNode;
  if (!set.data) {
    problem = "no detector data";
    return false;
  }
  if (!set.monitor) {
    problem = "no monitor";
    return false;
  }
  // A monitor whose data cannot be read reaches a transformation only when
  // the parameter check let its default stand in (and said so): every frame
  // then weighs 1.
  if (const NXdaten* node = AsNode(set.monitor); node && node->LoadFailed()) set.monitor = nullptr;
  const FrameLayout layout = LayoutOf(set.data);
  if (!layout.valid) {
    problem = "the detector data are not frames of rows and columns";
    return false;
  }
  set.frames = layout.frames;
  set.rows = layout.rows;
  set.columns = layout.columns;
  // Both the call and a non-null angle are required; the house node may stay null, and FrameValues
  // then takes no offset from it.
  if (!tree.FindDetectorAngle(item.detectorPath, "", &set.angle, &set.house, false) || !set.angle) {
    problem = "no detector angle";
    return false;
  }
  const int index = sheet.DetectorIndexOf(item.detectorName);
  if (index < 0) {
    problem = "no detector set named " + item.detectorName;
    return false;
  }
  // !(distance > 0) also refuses a NaN distance.
  set.geometry = sheet.Detector(index)->Geometry();
  if (!set.geometry.IsComplete() || !(set.geometry.distance > 0.0)) {
    problem = "the geometry of detector " + item.detectorName + " is incomplete";
    return false;
  }
  // The window, a negative limit meaning the whole range, clipped.
  const ProcessWindow& w = item.window;
  // The left and bottom limits are not clipped to the frame's size. With 256 columns, a right
  // limit of 300 becomes 255, and a left limit above the right one leaves the window empty.
  set.x0 = w.left < 0 ? 0 : w.left;
  set.x1 = w.right < 0 ? set.columns - 1 : std::min(w.right, set.columns - 1);
  set.y0 = w.bottom < 0 ? 0 : w.bottom;
  set.y1 = w.top < 0 ? set.rows - 1 : std::min(w.top, set.rows - 1);
  set.factor = item.factorNode;
  set.background = item.backgroundNode;
  set.efficiencyNode = item.efficiencyNode;
  set.runVariable = FindBelowEntry(tree, settings.runVariablePath, item.entryPath);
  set.flatCone = FindBelowEntry(tree, settings.flatConePath, item.entryPath);
  // Taking a use asks the loader for the data that are not in memory yet.
  // The frames of a large detector dataset are read from the file as the
  // workers need them (the run's frame cache shares each frame among the
  // workers' slabs); smaller ones are read once, whole.
  set.tree = &tree;
  // Data of absurd size, or claiming far more frames than the file stores,
  // are refused before any frame is walked.
  if (const std::string walk = FrameWalkProblem(tree, set.data); !walk.empty()) {
    problem = DatasetOfFile(tree, set.data) + " cannot be read: " + walk;
    return false;
  }
  set.framesFromFile = ReadsFramesFromFile(&tree, set.data);
  // One NodeUse is taken for each node present. The data node is left out when its frames are read
  // from the file, so a large dataset is not loaded whole.
  for (NXattribute* node : {set.data, set.monitor, set.factor, set.background, set.efficiencyNode})
    if (node && !(node == set.data && set.framesFromFile)) set.uses.push_back(std::make_shared<NodeUse>(node, &tree, true));
  // These in-memory checks come after the uses are taken, because taking a use asks the loader for
  // the data.
  if (!set.framesFromFile && !set.data->InMemory()) {
    problem = "the detector data cannot be read";
    return false;
  }
  if (set.monitor && !set.monitor->InMemory()) {
    problem = "the monitor cannot be read";
    return false;
  }
  // The efficiency is read for one whole frame, rows times columns elements, in the order x +
  // columns * y.
  if (set.efficiencyNode && !ReadElements(set.efficiencyNode, 0, set.FramePixels(), set.efficiency)) {
    problem = "the efficiency cannot be read";
    return false;
  }
  // Regions are only built in mode 11 with the delete list on; in every other case set.regions
  // stays as it was.
  if (settings.mode == 11 && settings.useDeleteList) set.regions = RegionTable(settings.regions, set.detectorName);
  return true;
}

// Alpha is the detector angle plus the house angle, and it becomes EMPTY if either is EMPTY.
// Without a monitor node the weight is 1. A flat-cone value replaces the default only when it is
// not EMPTY. With run 30 and offset 2.5, omega is 32.5; with no run variable it is 2.5.
LdetFrame FrameValues(const LdetDataSet& set, const LdetSettings& s, int i) {
  LdetFrame f;
  f.alpha = ValueAsDouble(set.angle, i, true, request::kNoChange);
  if (f.alpha != EMPTY && set.house) {
    const double house = ValueAsDouble(set.house, i, true, request::kNoChange);
    f.alpha = house == EMPTY ? EMPTY : f.alpha + house;
  }
  // The monitor read as an integer; a frame without one (or with 0) has
  // nothing to weigh its counts with and is left out.
  const std::int32_t monitor = set.monitor ? ValueAsInt(set.monitor, i, request::kNoChange) : 1;
  f.weight = monitor;
  f.phi = s.defaultFlatCone;
  if (set.flatCone) {
    const double phi = ValueAsDouble(set.flatCone, i, true, request::kNoChange);
    if (phi != EMPTY) f.phi = phi;
  }
  f.t = std::cos(f.phi * DEG_TO_RAD) / s.lambda;
  f.run = set.runVariable ? ValueAsDouble(set.runVariable, i, true, request::kNoChange) : EMPTY;
  f.omega = (f.run == EMPTY ? 0.0 : f.run) + s.omegaOffset;
  // Only the angle and the monitor decide use; a missing run variable does not leave a frame out.
  f.use = f.alpha != EMPTY && monitor > 0;
  return f;
}

// The first failing check returns its message. !(wavelength > 0) also catches NaN. Two-dimensional
// maps need at least 2 cells per axis, three-dimensional ones at least 1.
std::string CheckRecord(int mode, const Para_LDET_Trafo& r) {
  if (mode < 0) return "unknown transformation type \"" + r.transformationType + "\"";
  if (!(r.wavelength > 0.0) || !std::isfinite(r.wavelength))
    return Text("the wavelength must be above 0 (it is %g)", r.wavelength);
  const bool threeD = IsThreeD(mode);
  const int least = threeD ? 1 : 2;
  if (r.pixelsX < least || r.pixelsY < least)
    return Text(threeD ? "the map needs at least 1 x 1 cells (not %g x %g)"
                       : "the map needs at least 2 x 2 cells (not %g x %g)",
                r.pixelsX, r.pixelsY);
  if (threeD && r.pixelsZ < 1) return Text("the map needs a Z size of at least 1 (not %g)", r.pixelsZ);
  if (r.copies < 1 || r.copies > kMaxCopies) return Text("the number of copies must be 1 to 12 (not %g)", r.copies);
  // A negative byte count means the cell count overflowed. The message's 17 bytes per cell matches
  // MapBytes.
  const std::int64_t bytes = MapBytes(mode, r);
  if (bytes < 0 || !FitsInMemory(static_cast<std::uint64_t>(bytes))) {
    const double cells = static_cast<double>(r.pixelsX) * r.pixelsY * (threeD ? r.pixelsZ : 1);
    return Text("a map of %.0f cells (%.1f GB) does not fit into the memory", cells, cells * 17.0 / 1e9);
  }
  return {};
}

// The Z size counts only in three-dimensional modes. For example, 100 x 100 x 50 is 500000 cells,
// times 17, giving 8500000 bytes. Any size below 1, or any overflow of the product, gives -1.
std::int64_t MapBytes(int mode, const Para_LDET_Trafo& r) {
  std::int64_t cells = 1;
  const int sizes[3] = {r.pixelsX, r.pixelsY, IsThreeD(mode) ? r.pixelsZ : 1};
  for (int n : sizes) {
    if (n < 1) return -1;
    if (__builtin_mul_overflow(cells, static_cast<std::int64_t>(n), &cells)) return -1;
  }
  std::int64_t bytes = 0;
  if (__builtin_mul_overflow(cells, std::int64_t{17}, &bytes)) return -1;
  return bytes;
}

namespace {

// Smallest and largest value of the run variable over all data sets; false
// when no data set has one.
bool RunRange(const std::vector<LdetDataSet>& sets, double& lo, double& hi) {
  bool found = false;
  for (const LdetDataSet& set : sets) {
    NXdaten* node = AsNode(set.runVariable);
    double a = EMPTY, b = EMPTY;
    if (!node || !node->MinMax(a, b, true, 0) || a == EMPTY || b == EMPTY) continue;
    // The first set that has a range sets both lo and hi. Sets with no node, a failed MinMax or an
    // EMPTY bound are skipped.
    if (!found || a < lo) lo = a;
    if (!found || b > hi) hi = b;
    found = true;
  }
  return found;
}

// origin = lo, step = (hi - lo) / (n - 1).
void Span(double lo, double hi, int n, double& origin, double& step) {
  // With lo 0, hi 90 and n 10 the step is 10. A single cell gets step 1.
  origin = lo;
  step = n > 1 ? (hi - lo) / (n - 1) : 1.0;
}

}  // namespace

bool ComputeAxes(LdetSettings& s, const Para_LDET_Trafo& r, const ExperimentParameterLayer& sheet, NexusTree& tree,
                 const std::vector<LdetDataSet>& sets, std::string& error) {
  const int mode = s.mode;
  const int N = r.pixelsX, M = r.pixelsY, Z = r.pixelsZ;
  s.dims = s.threeD ? 3 : 2;
  s.size[0] = N;
  s.size[1] = M;
  s.size[2] = s.threeD ? Z : 1;
  // Only the first detector of the sheet gives the lower and upper angles; with no detector both
  // are 0.
  const ExperimentParameterDetector* first = sheet.Detector(0);
  const double lower = first ? first->LowerAngle() : 0.0;
  const double upper = first ? first->UpperAngle() : 0.0;
  double runLo = 0.0, runHi = 0.0;
  const bool haveRun = RunRange(sets, runLo, runHi);
  // The reciprocal types turn every frame by the run variable: without it
  // each frame would be taken at 0 degrees.
  const bool needRun = mode == 7 || mode == 8 || mode == 11 || mode >= 12;
  if (needRun && !haveRun) {
    error = r.runVariablePath.empty()
                ? std::string("the measurement has no run variable (the sample's rotation axis): name one")
                : "the run variable \"" + r.runVariablePath + "\" is not found";
    return false;
  }

  // A fixed span from -10 to 120 degrees: 14 cells give step 10, with the last cell at 120. One
  // cell divides by zero, and the final loop below resets that step to 1.
  auto angleAxis = [&](int d, int n) {
    s.origin[d] = -10.0;
    s.step[d] = 130.0 / (n - 1);
  };
  // With lambda 1.5 and scale 1, S is about 1.1547, so the axis runs from -1.1547 with step 2.309
  // / (n - 1).
  auto reciprocalAxis = [&](int d, int n, double scale) {
    const double S = scale * kSqrt3 / s.lambda;
    s.origin[d] = -S;
    s.step[d] = 2.0 * S / (n - 1);
  };

  switch (mode) {
    case 7:
      angleAxis(0, N);
      Span(runLo, runHi, M, s.origin[1], s.step[1]);
      break;
    // A step of M / (M - 1) lets cells 0..M-1 cover 0 to M. M = 1 gives infinity, which the final
    // loop resets to 1.
    case 9:
      angleAxis(0, N);
      s.origin[1] = 0.0;
      s.step[1] = static_cast<double>(M) / (M - 1);
      break;
    case 8:
      reciprocalAxis(0, N, s.scaleA);
      reciprocalAxis(1, M, s.scaleB);
      break;
    // The third axis runs from (sin phiMin * cMin + 2 sin(lower / 2)) * scaleC / lambda to the
    // same form with phiMax, cMax and upper. With nothing found, phi is taken as 0 and c as 1.
    case 11: {
      reciprocalAxis(0, N, s.scaleA);
      reciprocalAxis(1, M, s.scaleB);
      // Flat-cone angles and cosines of the detector angles over every data set.
      double phiMin = EMPTY, phiMax = EMPTY, cMin = EMPTY, cMax = EMPTY;
      for (const LdetDataSet& set : sets) {
        double a = EMPTY, b = EMPTY;
        NXdaten* cone = AsNode(set.flatCone);
        if (cone && cone->MinMax(a, b, true, 0) && a != EMPTY) {
          phiMin = phiMin == EMPTY ? a : std::min(phiMin, a);
          phiMax = phiMax == EMPTY ? b : std::max(phiMax, b);
        }
        for (int k = 0; k < sheet.DetectorCount(); ++k) {
          const std::string group = sheet.Detector(k)->GroupPath();
          // For every detector of the sheet, polar_angle is looked up under this set's entry,
          // falling back to detector_house/value.
          NXattribute* angle = tree.FindNode(group + "/polar_angle", set.entryPath, request::kLoadNow);
          if (!angle) angle = tree.FindNode(group + "/detector_house/value", set.entryPath, request::kLoadNow);
          NXdaten* node = AsNode(angle);
          if (node && node->MinMax(a, b, true, 1) && a != EMPTY) {
            cMin = cMin == EMPTY ? a : std::min(cMin, a);
            cMax = cMax == EMPTY ? b : std::max(cMax, b);
          }
        }
      }
      if (phiMin == EMPTY) phiMin = phiMax = 0.0;
      if (cMin == EMPTY) cMin = cMax = 1.0;
      const double o3 = (std::sin(phiMin * DEG_TO_RAD) * cMin + 2.0 * std::sin(lower / 2.0 * DEG_TO_RAD)) *
                        s.scaleC / s.lambda;
      const double top = (std::sin(phiMax * DEG_TO_RAD) * cMax + 2.0 * std::sin(upper / 2.0 * DEG_TO_RAD)) *
                         s.scaleC / s.lambda;
      s.origin[2] = o3;
      s.step[2] = Z > 1 ? (top - o3) / (Z - 1) : 1.0;
      break;
    }
    case 12:
      angleAxis(0, N);
      s.origin[1] = lower;
      s.step[1] = M > 1 ? (upper - lower) / (M - 1) : 1.0;
      // One cell on the second axis starts at 0 instead of at the lower angle.
      if (M == 1) s.origin[1] = 0.0;
      Span(runLo, runHi, Z, s.origin[2], s.step[2]);
      break;
    case 13:
    case 14:
    case 15: {
      angleAxis(0, N);
      Span(runLo, runHi, M, s.origin[1], s.step[1]);
      NXdaten* firstData =
          first ? AsNode(tree.FindNode(first->GroupPath() + "/data", "", request::kLookUp)) : nullptr;
      // The third axis has step rows / (Z - 1), where rows is the second entry of the first
      // detector's data dims, or 1 when there are fewer than two dims.
      if (mode == 14) {
        s.origin[2] = 0.0;
        const std::vector<std::int32_t> dims = firstData ? firstData->Dims() : std::vector<std::int32_t>();
        const double rows = dims.size() >= 2 ? dims[1] : 1.0;
        s.step[2] = Z > 1 ? rows / (Z - 1) : 1.0;
      } else {
        double lo = EMPTY, hi = EMPTY;
        for (int k = 0; k < sheet.DetectorCount(); ++k) {
          const ExperimentParameterDetector* set = sheet.Detector(k);
          const DetectorValues g = set->Geometry();
          // In modes 13 and 15, the vertical angle at y = 0 and at y = PixelsY of each detector
          // bounds the third axis; EMPTY angles are skipped.
          for (double y : {0.0, set->PixelsY()}) {
            const double v = VerticalAngle(g, y);
            if (v == EMPTY) continue;
            lo = lo == EMPTY ? v : std::min(lo, v);
            hi = hi == EMPTY ? v : std::max(hi, v);
          }
        }
        if (lo == EMPTY) lo = hi = 0.0;
        Span(lo, hi, Z, s.origin[2], s.step[2]);
      }
      // Without the first detector's data node, the third axis always gets step 1, whatever the
      // mode computed.
      if (!firstData) s.step[2] = 1.0;
      break;
    }
    default:
      error = "unknown transformation mode " + std::to_string(mode);
      return false;
  }
  // An axis of one cell gets step 1; so does an axis over a range of width
  // 0 (a run variable that does not move), whose cells would otherwise have
  // no width and take nothing.
  for (int d = 0; d < s.dims; ++d)
    if (s.size[d] == 1 || !(s.step[d] != 0.0) || !std::isfinite(s.step[d])) s.step[d] = 1.0;
  // x runs fastest: cell (i, j, k) lies at i + N j + N M k. With N 100 and M 50, stride[1] is 100
  // and stride[2] is 5000.
  s.stride[0] = 1;
  s.stride[1] = s.size[0];
  s.stride[2] = static_cast<std::int64_t>(s.size[0]) * s.size[1];
  return true;
}

}  // namespace kestrel
