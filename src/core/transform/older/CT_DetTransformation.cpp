/*
 * Runs one worker's share of the older transformation. Setup stores the shared run, the detector,
 * entry, monitor and frame range; Calculate makes an addition list when the worker has a merge
 * block, then calls Work and Deliver. Work reads each frame's angle, monitor and run value, turns
 * every window pixel into three coordinates by the mode and passes them to AddPixel, which finds
 * the cell and either adds at once or records the addition. Deliver hands the recorded list to the
 * run's merge under the block number.
 */
#include "transform/older/CT_DetTransformation.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/projection/NodeElements.h"
#include "nexus/NexusTree.h"
#include "nexus/ValueAccess.h"
#include "numeric/DoubleMap.h"

namespace kestrel {

namespace {

// Clamps before the cast; NaN fails the first test and gives the lower bound.
int ToInt(double v) {
  if (!(v > -2.0e9)) return -2000000000;
  if (!(v < 2.0e9)) return 2000000000;
  return static_cast<int>(v);
}

}  // namespace

// The entry is searched first, then the whole tree; an empty path gives null.
NXattribute* FindEntryOrTreeNode(NexusTree& tree, const std::string& path, const std::string& entry) {
  if (path.empty()) return nullptr;
  NXattribute* node = tree.FindNode(path, entry, request::kLoadNow);
  return node ? node : tree.FindNode(path, "", request::kLoadNow);
}

void CT_DetTransformation::Setup(std::shared_ptr<const OlderTrafoRun> run, const ProjectionDetector& detector,
                                 const std::string& entry, NXattribute* monitor, int firstFrame, int frameCount,
                                 std::int64_t block) {
  run_ = std::move(run);
  detector_ = detector;
  entry_ = entry;
  monitor_ = monitor;
  // A negative first frame starts at frame 0.
  firstFrame_ = std::max(0, firstFrame);
  frameCount_ = frameCount;
  block_ = block;
}

void CT_DetTransformation::AddPixel(double value, double weight, double c1, double c2, double c3) {
  const OlderTrafoRun& run = *run_;
  // Example: coordinate 10.4, origin -10, step 1 gives 20.4 + 0.5 = 20.9, so cell 20.
  const int i1 = OlderCellIndex(c1, run.origin[0], run.step[0]);
  const int i2 = OlderCellIndex(c2, run.origin[1], run.step[1]);
  const int i3 = OlderCellIndex(c3, run.origin[2], run.step[2]);
  if (i1 < 0 || i2 < 0 || i3 < 0 || i1 >= run.size[0] || i2 >= run.size[1] || i3 >= run.size[2]) return;
  // X varies fastest, then Y, then Z; 64-bit arithmetic keeps large maps from overflowing the
  // index.
  const std::int64_t cell =
      i1 + static_cast<std::int64_t>(run.size[0]) * (i2 + static_cast<std::int64_t>(run.size[1]) * i3);
  // Without a block number the value goes straight into the map.
  if (block_ < 0)
    run.map->AddAt(value, weight, cell);
  else
    additions_->push_back(CellAddition{cell, value, weight});
}

void CT_DetTransformation::Deliver() {
  if (!run_ || block_ < 0) return;
  // The lambda holds the list, keeping it alive until the merge calls it.
  std::shared_ptr<std::vector<CellAddition>> additions = std::move(additions_);
  DoubleMap* map = run_->map;
  run_->merge.Deliver(block_, [additions, map] {
    if (additions && map)
      for (const CellAddition& a : *additions) map->AddAt(a.value, a.weight, a.cell);
  });
  // Marks the block delivered, so a second Deliver does nothing.
  block_ = -1;
}

bool CT_DetTransformation::Calculate() {
  if (block_ >= 0) additions_ = std::make_shared<std::vector<CellAddition>>();
  Work();
  // Runs even when Work returned early, so the merge never waits on this block; the list is then
  // empty.
  Deliver();
  return true;
}

void CT_DetTransformation::Work() {
  if (!run_ || !run_->tree || !run_->map) return;
  const OlderTrafoRun& run = *run_;
  const int mode = run.mode;
  if (mode < 11 || mode > 15) return;
  NexusTree* tree = run.tree;

  // 1. The nodes; without data, angle, run variable or monitor nothing is added.
  NXattribute* data = FindFrameData(tree, detector_.groupPath + "/data", entry_);
  NXattribute* angle = nullptr;
  NXattribute* house = nullptr;
  tree->FindDetectorAngle(detector_.groupPath, entry_, &angle, &house, false);
  NXattribute* runVariable = FindEntryOrTreeNode(*tree, run.runVariablePath, entry_);
  NXattribute* cone = mode == 11 ? FindEntryOrTreeNode(*tree, run.flatConePath, entry_) : nullptr;
  NXattribute* efficiency = nullptr;
  if (!detector_.efficiencyPath.empty()) {
    efficiency = tree->FindNode(detector_.efficiencyPath, entry_, request::kLoadNow);
    if (!efficiency) efficiency = tree->FindNode(detector_.efficiencyPath, "", request::kLoadNow);
  }
  // Efficiency is optional; without any of the other nodes nothing is added.
  if (!data || !angle || !runVariable || !monitor_) return;

  // 2. Frames x pixels Y x pixels X of the detector set.
  const FrameLayout layout = LayoutOf(data);
  // The data must match the detector set's pixel counts exactly.
  if (!layout.valid || layout.columns != detector_.pixelsX || layout.rows != detector_.pixelsY) return;
  const int frameFirst = std::min(firstFrame_, layout.frames);
  // Example: first frame 16, count 16 and 40 frames give frames 16 to 31; count -1 runs to the
  // last frame.
  const int frameEnd =
      frameCount_ < 0 ? layout.frames : std::min(layout.frames, frameFirst + std::max(0, frameCount_));

  // 3. Uses of the data.
  NodeUse dataUse(data, tree);
  NodeUse efficiencyUse(efficiency, tree);
  const std::int64_t n = layout.FramePixels();
  std::vector<double> factors;
  // One set of factors serves every frame; a failed read drops the correction.
  if (efficiency && !ReadElements(efficiency, 0, n, factors)) efficiency = nullptr;

  // 4. The area: the active window, half open.
  const int x1 = std::max(0, ToInt(detector_.windowX1));
  const int x2 = std::min(layout.columns, ToInt(detector_.windowX2));
  const int y1 = std::max(0, ToInt(detector_.windowY1));
  const int y2 = std::min(layout.rows, ToInt(detector_.windowY2));
  // An empty window still counts its frames as done.
  if (x1 >= x2 || y1 >= y2) {
    run.framesDone.fetch_add(frameEnd - frameFirst);
    return;
  }
  const DetectorValues& geometry = detector_.geometry;
  if (!geometry.IsComplete()) return;
  // Indexed by row number directly; rows below y1 stay unused.
  std::vector<double> vertical(static_cast<std::size_t>(y2));
  for (int y = y1; y < y2; ++y) vertical[static_cast<std::size_t>(y)] = VerticalAngle(geometry, y);

  const HklTransform hkl(run.hkl);
  const int copies = std::max(1, run.copies);
  std::vector<HklFrame> copyFrames(static_cast<std::size_t>(copies));
  std::vector<double> horizontal(static_cast<std::size_t>(x2)), sinG(horizontal.size()), cosG(horizontal.size());
  std::vector<double> rowL(static_cast<std::size_t>(y2));
  std::vector<double> pixels;

  // 5. Every frame.
  std::int64_t added = 0;
  for (int i = frameFirst; i < frameEnd; ++i) {
    if (StopRequested()) break;
    // The house angle is added when both it and the detector angle exist.
    double alpha = ValueAsDouble(angle, i, true, request::kNoChange);
    if (alpha != EMPTY && house) {
      const double h = ValueAsDouble(house, i, true, request::kNoChange);
      if (h != EMPTY) alpha += h;
    }
    const double weight = ValueAsDouble(monitor_, i, true, request::kNoChange);
    const double runValue = ValueAsDouble(runVariable, i, true, request::kNoChange);
    // A frame without monitor counts would add counts over a reference of 0.
    if (alpha == EMPTY || !(weight > 0.0) || weight == EMPTY || runValue == EMPTY ||
        !ReadFrames(tree, data, i, 1, pixels)) {
      run.skippedFrames.fetch_add(1);
      run.framesDone.fetch_add(1);
      continue;
    }
    // Recomputed per frame because the horizontal angle depends on the frame's alpha.
    for (int x = x1; x < x2; ++x) {
      const double g = HorizontalTwoTheta(geometry, alpha, x);
      horizontal[static_cast<std::size_t>(x)] = g;
      sinG[static_cast<std::size_t>(x)] = std::sin(g * DEG_TO_RAD);
      cosG[static_cast<std::size_t>(x)] = std::cos(g * DEG_TO_RAD);
    }
    if (mode == 11) {
      double phi = cone ? ValueAsDouble(cone, i, true, request::kNoChange) : 0.0;
      if (phi == EMPTY) phi = 0.0;
      const double omega = runValue + run.omegaOffset;
      for (int k = 0; k < copies; ++k)
        copyFrames[static_cast<std::size_t>(k)] = HklTransform::Frame(HklTransform::CopyRotation(k, copies) + omega, phi);
      for (int y = y1; y < y2; ++y)
        rowL[static_cast<std::size_t>(y)] = hkl.LCoordinate(copyFrames[0], vertical[static_cast<std::size_t>(y)]);
    }
    for (int y = y1; y < y2; ++y) {
      const double nu = vertical[static_cast<std::size_t>(y)];
      for (int x = x1; x < x2; ++x) {
        // Row-major within the frame: column + columns * row.
        const std::size_t at = static_cast<std::size_t>(x + static_cast<std::int64_t>(layout.columns) * y);
        const double v = pixels[at];
        if (v == EMPTY) continue;
        double f = 1.0;
        if (efficiency) {
          f = factors[at];
          // Pixels with an EMPTY or non-positive factor are left out.
          if (f == EMPTY || !(f > 0.0)) continue;
        }
        const double value = v * f;
        const std::size_t cx = static_cast<std::size_t>(x);
        if (horizontal[cx] == EMPTY || nu == EMPTY) continue;
        switch (mode) {
          case 11:
            for (int k = 0; k < copies; ++k) {
              const Hkl p = hkl.FromTrig(copyFrames[static_cast<std::size_t>(k)], sinG[cx], cosG[cx],
                                         rowL[static_cast<std::size_t>(y)]);
              AddPixel(value, weight, p.h, p.k, p.l);
            }
            break;
          case 12:
            AddPixel(value, weight, horizontal[cx], nu, runValue);
            break;
          case 13:
            AddPixel(value, weight, horizontal[cx], runValue, nu);
            break;
          case 14:
            // Mode 14 uses the row number itself as the third coordinate.
            AddPixel(value, weight, horizontal[cx], runValue, y);
            break;
          case 15: {
            const double tth = PixelTwoTheta(geometry, alpha, x, y);
            if (tth != EMPTY) AddPixel(value, weight, tth, runValue, nu);
            break;
          }
          default:
            break;
        }
        // Counts each pixel passing the checks once, even when AddPixel drops it outside the map
        // or mode 11 adds it once per copy.
        ++added;
      }
    }
    run.framesDone.fetch_add(1);
  }
  // Added to the shared counter once per worker, not per pixel.
  run.pixels.fetch_add(added);
}

}  // namespace kestrel
