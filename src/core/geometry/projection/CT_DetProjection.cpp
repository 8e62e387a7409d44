/*
 * Projects one detector's frames into the run's shared map for the mode the run carries, with one
 * worker per frame or per block of frames. Setup binds the worker to a shared ProjectionRun, a
 * detector and an entry, and creates its result. Calculate dispatches to Sums (modes 0 to 3),
 * Powder (5 and 6 with a map), FlatCone (8) or Angles (the other modes from 4 to 9), and counts
 * failed and done frames on the run. Each of these paths ends with Deliver. Deliver adds the
 * powder sums and the cell log, then merges the result into the map, either at once or through the
 * run's merge in block order, and gives the result's buffers back to the run's pool.
 */
#include "geometry/projection/CT_DetProjection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "geometry/parameters/ExperimentParameterDetector.h"
#include "geometry/projection/CellSumCache.h"
#include "geometry/projection/NodeElements.h"
#include "geometry/projection/PowderBinTable.h"
#include "geometry/projection/TwoThetaTable.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/ValueAccess.h"

namespace kestrel {

namespace {

// Clamps to ±2e9 before the cast so that the conversion cannot overflow. NaN fails the first test
// and becomes -2000000000.
int ToInt(double v) {
  if (!(v > -2.0e9)) return -2000000000;
  if (!(v < 2.0e9)) return 2000000000;
  return static_cast<int>(v);
}

}  // namespace

// Copies a detector set from the parameter sheet into a plain value for the workers. MergeInto
// uses "used" as the index on the map's detector axis and for chained maps.
ProjectionDetector ProjectionDetector::From(const ExperimentParameterDetector& set, int used) {
  ProjectionDetector d;
  d.geometry = set.Geometry();
  d.pixelsX = ToInt(set.PixelsX());
  d.pixelsY = ToInt(set.PixelsY());
  d.windowX1 = set.WindowX1();
  d.windowX2 = set.WindowX2();
  d.windowY1 = set.WindowY1();
  d.windowY2 = set.WindowY2();
  d.groupPath = set.GroupPath();
  // An empty path means no efficiency correction: EfficiencyNode then returns null.
  d.efficiencyPath = set.UseEfficiency() ? set.EfficiencyPath() : std::string();
  d.number = set.Number();
  d.used = used;
  return d;
}

RowRange LimitRows(const double p[4], double alpha, int first, int last) {
  double p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3];
  // All four limits at zero mean no limit. The bounds are set just outside first..last, so the
  // clamps below pick first and last themselves.
  if (p0 == 0.0 && p1 == 0.0 && p2 == 0.0 && p3 == 0.0) {
    p3 = first - 1;
    p1 = last + 1;
  }
  // The limits are linear in the detector angle folded about 90 degrees: alpha 120 gives w 60, the
  // same as alpha 60. E.g. p0 0.5 and p1 10 with w 60 give upper = min(last, 40).
  const double w = alpha < 90.0 ? alpha : 180.0 - alpha;
  RowRange r;
  r.upper = std::min(last, ToInt(w * p0 + p1));
  r.lower = std::max(first, ToInt(w * p2 + p3));
  return r;
}

void CT_DetProjection::Setup(std::shared_ptr<const ProjectionRun> run, const ProjectionDetector& detector,
                             int frame, double weight, bool useWindow, const std::string& entry) {
  run_ = std::move(run);
  detector_ = detector;
  frame_ = frame;
  weight_ = weight;
  useWindow_ = useWindow;
  entry_ = entry;
  // A fresh result for each Setup. In modes 7 to 9 it also carries the map's steps, origins and
  // sizes.
  result_ = std::make_shared<ProjectionResult>();
  result_->frame = frame;
  result_->detector = detector.number;
  result_->usedDetector = detector.used;
  result_->entry = entry;
  if (run_ && run_->mode >= 7 && run_->mode <= 9) {
    result_->columnStep = run_->columnStep;
    result_->columnOrigin = run_->columnOrigin;
    result_->rowStep = run_->rowStep;
    result_->rowOrigin = run_->rowOrigin;
    result_->columns = run_->columns;
    result_->rows = run_->rows;
  }
}

bool CT_DetProjection::Calculate() {
  if (!run_ || !run_->tree || !result_) return false;
  // The worker's frames count as done however it ends.
  struct CountFrames {
    const ProjectionRun& run;
    std::int64_t frames;
    ~CountFrames() { run.framesDone.fetch_add(frames); }
  } countFrames{*run_, blockWeights_.size() > 1 ? static_cast<std::int64_t>(blockWeights_.size()) : 1};
  // The result is in the worker record before any work starts.
  if (WorkerRecord* record = Record()) record->result = result_;
  bool ok = true;
  const int mode = run_->mode;
  if (mode >= 0 && mode <= 3)
    ok = Sums();
  else if ((mode == 5 || mode == 6) && run_->map) {
    // Failed frames are counted by the block.
    ok = Powder();
    Deliver();
    return ok;
  } else if (mode == 8 && blockWeights_.size() > 1) {
    // Frame by frame; each frame that cannot be projected counts once.
    const int first = frame_;
    int failed = 0;
    for (std::size_t i = 0; i < blockWeights_.size() && !StopRequested(); ++i) {
      frame_ = first + static_cast<int>(i);
      weight_ = blockWeights_[i];
      if (!FlatCone()) ++failed;
    }
    // frame_ and weight_ go back to the block's first frame, so the result and Deliver refer to
    // it.
    frame_ = first;
    weight_ = blockWeights_.front();
    if (failed > 0) run_->failedFrames.fetch_add(failed);
    Deliver();
    return failed == 0;
  } else if (mode == 8)
    ok = FlatCone();
  else if (mode >= 4 && mode <= 9)
    ok = Angles();
  // The single-frame modes count one failed frame.
  if (!ok) run_->failedFrames.fetch_add(1);
  Deliver();
  return ok;
}

// Gives the half-open pixel rectangle: the detector's pixel counts capped by the frame's size,
// narrowed to the window when useWindow_ is set.
void CT_DetProjection::Area(int columns, int rows, int& x1, int& x2, int& y1, int& y2) const {
  x1 = 0;
  y1 = 0;
  x2 = std::min(detector_.pixelsX, columns);
  y2 = std::min(detector_.pixelsY, rows);
  if (useWindow_) {
    x1 = std::max(0, ToInt(detector_.windowX1));
    x2 = std::min(x2, ToInt(detector_.windowX2));
    y1 = std::max(0, ToInt(detector_.windowY1));
    y2 = std::min(y2, ToInt(detector_.windowY2));
  }
}

// The detector angle at the frame, plus the value of the "house" node when it has one. Returns
// EMPTY when the angle node is missing or has no value; an EMPTY house value is ignored.
double CT_DetProjection::DetectorAngle(int frame) const {
  NXattribute* angle = nullptr;
  NXattribute* house = nullptr;
  if (!run_->tree->FindDetectorAngle(detector_.groupPath, entry_, &angle, &house, false)) return EMPTY;
  double alpha = ValueAsDouble(angle, frame, true, request::kNoChange);
  if (alpha != EMPTY && house) {
    const double h = ValueAsDouble(house, frame, true, request::kNoChange);
    if (h != EMPTY) alpha += h;
  }
  return alpha;
}

NXattribute* CT_DetProjection::EfficiencyNode() const {
  if (detector_.efficiencyPath.empty()) return nullptr;
  // Looks in the worker's entry first, then with no entry.
  NXattribute* node = run_->tree->FindNode(detector_.efficiencyPath, entry_, request::kLoadNow);
  if (!node) node = run_->tree->FindNode(detector_.efficiencyPath, "", request::kLoadNow);
  return node;
}

// Sums each column (modes 0 and 1) or each row (modes 2 and 3) inside Area, skipping EMPTY pixels,
// and each summed pixel adds weight_. E.g. a column 3, EMPTY, 5 with weight 2 inserts sum 8 and
// weight 4. A line with no pixels is still inserted, with 0 and 0.
bool CT_DetProjection::Sums() {
  NexusTree* tree = run_->tree;
  NXattribute* data = FindFrameData(tree, detector_.groupPath + "/data", entry_);
  const FrameLayout layout = LayoutOf(data);
  if (!layout.valid || frame_ < 0 || frame_ >= layout.frames) return false;
  NodeUse use(data, tree);
  std::vector<double> pixels;
  if (!ReadFrames(tree, data, frame_, 1, pixels)) {
    run_->unreadFrames.fetch_add(1);
    return false;
  }
  int x1, x2, y1, y2;
  Area(layout.columns, layout.rows, x1, x2, y1, y2);
  const bool byColumn = run_->mode <= 1;
  const int outerFirst = byColumn ? x1 : y1, outerLast = byColumn ? x2 : y2;
  const int innerFirst = byColumn ? y1 : x1, innerLast = byColumn ? y2 : x2;
  std::int64_t count = 0;
  for (int a = outerFirst; a < outerLast; ++a) {
    double sum = 0.0, weightSum = 0.0;
    for (int b = innerFirst; b < innerLast; ++b) {
      const int x = byColumn ? a : b, y = byColumn ? b : a;
      const double v = pixels[static_cast<std::size_t>(x + static_cast<std::int64_t>(layout.columns) * y)];
      if (v == EMPTY) continue;
      sum += v;
      weightSum += weight_;
      ++count;
    }
    result_->InsertPoint(a, sum, weightSum);
  }
  run_->pixels.fetch_add(count);
  return true;
}

// Fails when n is not the frame's pixel count. An unreadable efficiency clears efficiencyNode, so
// the caller goes on without the correction.
bool CT_DetProjection::ReadFrame(NXattribute* data, std::int64_t n, NXattribute*& efficiencyNode,
                                 BorrowedFrame& frame) const {
  if (n != LayoutOf(data).FramePixels()) return false;
  if (!ReadPixels(data, frame.pixels)) return false;
  if (efficiencyNode && !ReadElements(efficiencyNode, 0, n, frame.efficiency)) efficiencyNode = nullptr;
  return true;
}

// Stores, for each pixel, its 2theta, its corrected value and its weight in pool buffers, which
// MergeInto bins later. Only pixels in Area's columns and the limited rows are written.
bool CT_DetProjection::Angles() {
  NexusTree* tree = run_->tree;
  NXattribute* data = FindFrameData(tree, detector_.groupPath + "/data", entry_);
  const FrameLayout layout = LayoutOf(data);
  if (!layout.valid || frame_ < 0 || frame_ >= layout.frames) return false;
  const double alpha = DetectorAngle(frame_);
  if (alpha == EMPTY) return false;
  NodeUse use(data, tree);
  NXattribute* efficiencyNode = EfficiencyNode();
  NodeUse efficiencyUse(efficiencyNode, tree);

  const std::int64_t n = layout.FramePixels();
  BufferPool& pool = run_->buffers;
  BorrowedFrame frame(pool, efficiencyNode != nullptr);
  if (!ReadFrame(data, n, efficiencyNode, frame)) return false;
  const std::vector<double>& pixels = frame.pixels;
  const std::vector<double>& efficiency = frame.efficiency;

  int x1, x2, y1, y2;
  Area(layout.columns, layout.rows, x1, x2, y1, y2);
  const RowRange rows = LimitRows(run_->rowLimits, alpha, y1, y2);
  // The trigonometry of the frame's columns, once; per pixel only the rest.
  TwoThetaTable table;
  table.Prepare(detector_.geometry, alpha, layout.columns, layout.rows);

  // The buffers come from the run's pool and are given back in MergeProjectionResult.
  result_->angle = pool.Take();
  result_->weight = pool.Take();
  result_->value = pool.Take();
  if (!result_->AllocatePixels(static_cast<std::size_t>(n))) return false;
  std::int64_t count = 0;
  for (int y = rows.lower; y < rows.upper; ++y) {
    for (int x = x1; x < x2; ++x) {
      const std::size_t i = static_cast<std::size_t>(x + static_cast<std::int64_t>(layout.columns) * y);
      const double d = pixels[i];
      double factor = 1.0;
      if (efficiencyNode) {
        factor = efficiency[i];
        // A pixel whose factor is not above 0, or is EMPTY, is skipped entirely rather than stored
        // as EMPTY.
        if (!(factor > 0.0) || factor == EMPTY) continue;
      }
      result_->angle[i] = table.TwoTheta(x, y);
      // An EMPTY count still gets its angle and weight but is stored as EMPTY, which MergeInto
      // skips.
      result_->value[i] = d == EMPTY ? EMPTY : factor * d;
      result_->weight[i] = weight_;
      ++count;
    }
  }
  run_->pixels.fetch_add(count);
  return true;
}

// Bins a block of frames, starting at frame_, into the run's 2theta bins. The sums are left for
// Deliver to add to the target map.
bool CT_DetProjection::Powder() {
  const ProjectionRun& run = *run_;
  const int count = blockWeights_.size() > 1 ? static_cast<int>(blockWeights_.size()) : 1;
  NexusTree* tree = run.tree;
  NXattribute* data = FindFrameData(tree, detector_.groupPath + "/data", entry_);
  const FrameLayout layout = LayoutOf(data);
  if (!layout.valid) {
    run.failedFrames.fetch_add(count);
    return false;
  }
  NodeUse use(data, tree);
  NXattribute* efficiencyNode = EfficiencyNode();
  NodeUse efficiencyUse(efficiencyNode, tree);
  const std::int64_t n = layout.FramePixels();
  BorrowedFrame frame(run.buffers, efficiencyNode != nullptr);
  // Two bins more than run.bins, matching MergeInto's range; a negative bin count gives 2.
  const std::size_t bins = static_cast<std::size_t>(std::max(run.bins, 0)) + 2;
  // The block's sums per bin, added to the shared map once: parallel workers
  // meet at a cell once per bin and block, not per pixel.
  PowderSums sums;
  sums.Reset(bins);
  const int first = frame_;
  const double firstWeight = weight_;
  int failed = 0;
  for (int i = 0; i < count && !StopRequested(); ++i) {
    frame_ = first + i;
    weight_ = count > 1 ? blockWeights_[static_cast<std::size_t>(i)] : firstWeight;
    // A frame outside the data or without a detector angle counts as failed and is skipped.
    const double alpha = frame_ >= 0 && frame_ < layout.frames ? DetectorAngle(frame_) : EMPTY;
    if (alpha == EMPTY) {
      ++failed;
      continue;
    }
    if (!ReadPixels(data, frame.pixels)) {
      ++failed;
      continue;
    }
    // The bins of the pixels at this detector angle: made by the first frame
    // at the angle, then taken from the run's cache.
    std::uint64_t alphaBits = 0;
    // The angle's bit pattern is part of the cache key, so only exactly equal angles share a
    // table.
    std::memcpy(&alphaBits, &alpha, sizeof alphaBits);
    const PowderBinCache::Key key{detector_.used, alphaBits, efficiencyNode, layout.columns, layout.rows};
    std::shared_ptr<const PowderBinTable> bins = run.powderBins.Find(key);
    if (!bins) {
      const double* efficiency = nullptr;
      // The efficiency is read only when a new table is built.
      if (efficiencyNode && ReadElements(efficiencyNode, 0, n, frame.efficiency)) efficiency = frame.efficiency.data();
      int x1, x2, y1, y2;
      Area(layout.columns, layout.rows, x1, x2, y1, y2);
      const RowRange rows = LimitRows(run.rowLimits, alpha, y1, y2);
      TwoThetaTable table;
      table.Prepare(detector_.geometry, alpha, layout.columns, layout.rows);
      auto made = std::make_shared<PowderBinTable>();
      made->Build(table, efficiency, layout.columns, x1, x2, rows.lower, rows.upper, run.binsPerDegree, run.bins);
      bins = made;
      run.powderBins.Keep(key, std::move(made));
    }
    bins->Accumulate(frame.pixels.data(), weight_, sums);
    run.pixels.fetch_add(bins->Counted());
  }
  // Restored so that Deliver and the result refer to the block's first frame.
  frame_ = first;
  weight_ = firstWeight;

  const bool single = run.usedDetectors <= 1;
  // Mode 6 with several used detectors adds to that detector's chained map; otherwise the run's
  // map is the target.
  powderTarget_ = (run.mode == 6 && !single) ? run.map->ChainedMap(detector_.used) : run.map;
  // The sums go to Deliver only when some bin was reached.
  if (sums.any) powderSums_ = std::make_shared<PowderSums>(std::move(sums));
  if (failed > 0) run.failedFrames.fetch_add(failed);
  return failed == 0;
}

// Reads the frame at frame_. On failure it counts the frame as unread and records the detector's
// group path and frame, under the run's mutex.
bool CT_DetProjection::ReadPixels(NXattribute* data, std::vector<double>& pixels) const {
  if (ReadFrames(run_->tree, data, frame_, 1, pixels)) return true;
  run_->unreadFrames.fetch_add(1);
  std::lock_guard lock(run_->unreadableMutex);
  run_->unreadable.emplace_back(detector_.groupPath, frame_);
  return false;
}

// Projects a frame onto the flat-cone reciprocal plane. Each pixel's 2theta gives a = sin 2theta /
// lambda and b = t - cos 2theta / lambda. These are rotated by the run variable plus the omega
// offset, and by each copy spread over 360 degrees, then scaled into map cells. Sums per cell go
// to the worker's cell log, which Deliver adds to the map.
bool CT_DetProjection::FlatCone() {
  NexusTree* tree = run_->tree;
  // Needs a map record with a run-variable path; otherwise the frame fails.
  if (!run_->hasRecord || run_->record.runVariablePath.empty()) return false;
  NXattribute* data = FindFrameData(tree, detector_.groupPath + "/data", entry_);
  const FrameLayout layout = LayoutOf(data);
  if (!layout.valid || frame_ < 0 || frame_ >= layout.frames) return false;
  NXattribute* runVariable = tree->FindNode(run_->record.runVariablePath, entry_, request::kLoadNow);
  if (!runVariable) return false;
  const double rotation = ValueAsDouble(runVariable, frame_, true, request::kNoChange);
  const double alpha = DetectorAngle(frame_);
  if (rotation == EMPTY || alpha == EMPTY) return false;
  const ProjectionMapRecord& rec = run_->record;
  const double lambda = rec.wavelength;
  if (!(lambda > 0.0) || run_->columns <= 0 || run_->rows <= 0 || !(run_->columnStep != 0.0) ||
      !(run_->rowStep != 0.0))
    return false;
  const double omega = rotation + rec.omegaOffset;
  // E.g. a flat-cone angle of 0 and lambda 2 give t 0.5.
  const double t = std::cos(rec.flatConeAngle * DEG_TO_RAD) / lambda;
  // Clamped so that the copies fit the fixed arrays of 12 below.
  const int copies = std::clamp(rec.multiplication, 1, 12);

  NodeUse use(data, tree);
  NXattribute* efficiencyNode = EfficiencyNode();
  NodeUse efficiencyUse(efficiencyNode, tree);
  const std::int64_t n = layout.FramePixels();
  BufferPool& pool = run_->buffers;
  BorrowedFrame frame(pool, efficiencyNode != nullptr);
  if (!ReadFrame(data, n, efficiencyNode, frame)) return false;
  const std::vector<double>& pixels = frame.pixels;
  const std::vector<double>& efficiency = frame.efficiency;

  // The frame's sums per cell are gathered first and passed on when they
  // leave the table or the frame is done: once per cell and frame instead
  // of per pixel.
  if (!run_->map || run_->map->Dims() != 2 || run_->map->CellCount() != std::int64_t{run_->columns} * run_->rows)
    return false;
  // The sums go to the worker's log, which the run's merge adds into the
  // map in block order.
  if (!cellLog_) cellLog_ = std::make_shared<std::vector<CellAddition>>();
  std::vector<CellAddition>& log = *cellLog_;
  auto send = [&log](std::int64_t cell, double v, double w) { log.push_back(CellAddition{cell, v, w}); };
  auto sums = std::make_unique<CellSumCache>();
  const std::int64_t columns = run_->columns;

  // The rotations of the copies.
  double sinZ[12], cosZ[12];
  for (int k = 0; k < copies; ++k) {
    // Integer division: 3 copies give offsets 0, 120 and 240 degrees; 7 copies give 0, 51, 102 and
    // so on.
    const double z = (360 * k / copies + omega) * DEG_TO_RAD;
    sinZ[k] = std::sin(z);
    cosZ[k] = std::cos(z);
  }
  int x1, x2, y1, y2;
  Area(layout.columns, layout.rows, x1, x2, y1, y2);
  const RowRange rows = LimitRows(run_->rowLimits, alpha, y1, y2);
  TwoThetaTable table;
  table.Prepare(detector_.geometry, alpha, layout.columns, layout.rows);
  const double sa = run_->scaleA, sb = run_->scaleB;
  const double columnOrigin = run_->columnOrigin, columnStep = run_->columnStep;
  const double rowOrigin = run_->rowOrigin, rowStep = run_->rowStep;
  const double columnCount = run_->columns, rowCount = run_->rows;
  // Multiplications by reciprocals instead of divisions in the pixel loop.
  const double inverseLambda = 1.0 / lambda;
  const double inverseColumnStep = 1.0 / columnStep, inverseRowStep = 1.0 / rowStep;
  const double w = weight_;
  std::int64_t count = 0;
  // Per copy the cell coordinates as linear functions of a = sin 2theta /
  // lambda and b = t - cos 2theta / lambda, with the lattice scale, the
  // origin, the reciprocal of the step and the half cell of the rounding
  // folded in: column + 0.5 = a ca + b cb + c0, row + 0.5 = a ra + b rb + r0.
  double ca[12], cb[12], c0[12], ra[12], rb[12], r0[12];
  for (int k = 0; k < copies; ++k) {
    ca[k] = sinZ[k] * sa * inverseColumnStep;
    cb[k] = -cosZ[k] * sa * inverseColumnStep;
    // E.g. origin -1 and step 0.5 give c0 = 0.5 + 2 = 2.5.
    c0[k] = 0.5 - columnOrigin * inverseColumnStep;
    ra[k] = cosZ[k] * sb * inverseRowStep;
    rb[k] = sinZ[k] * sb * inverseRowStep;
    r0[k] = 0.5 - rowOrigin * inverseRowStep;
  }
  // The nearest cell: coordinate + 0.5 rounded down (a plain int() rounds
  // towards zero and would add the half cell before the first one to it);
  // outside the map when that is below 0 or beyond the last cell.
  auto cellOf = [&](int k, double a, double b) -> std::int64_t {
    const double column = a * ca[k] + b * cb[k] + c0[k];
    const double rowCell = a * ra[k] + b * rb[k] + r0[k];
    // The negated test also rejects NaN coordinates.
    if (!(column >= 0.0 && column < columnCount && rowCell >= 0.0 && rowCell < rowCount)) return -1;
    return static_cast<std::int64_t>(column) + columns * static_cast<std::int64_t>(rowCell);
  };
  // Neighbouring pixels mostly reach the cell the one before reached: their
  // sums stay in registers until the cell changes (one copy), or in a small
  // array per copy.
  std::int64_t openCell[12];
  double openValue[12], openWeight[12];
  for (int k = 0; k < copies; ++k) {
    openCell[k] = -1;
    openValue[k] = openWeight[k] = 0.0;
  }
  std::int64_t open = -1;
  double openV = 0.0, openW = 0.0;
  // Per row first the sine and cosine of 2theta of every column (two
  // columns at a time), then the cells.
  std::vector<double> rowSin(static_cast<std::size_t>(layout.columns)), rowCos(rowSin.size());
  // The pixel's counts times its efficiency factor; false for a pixel that
  // is not counted (no counts, a factor not above 0, a column off the
  // detector's angles).
  auto PixelValue = [&table](const double* row, const double* rowEfficiency, int x, double& v) {
    double factor = 1.0;
    if (rowEfficiency) {
      factor = rowEfficiency[x];
      if (!(factor > 0.0) || factor == EMPTY) return false;
    }
    const double d = row[x];
    if (d == EMPTY || !table.ColumnValid(x)) return false;
    v = d * factor;
    return true;
  };
  // One copy: the cell coordinates of the whole row first (a loop without
  // branches that the compiler vectorises), then the pixels.
  std::vector<double> rowColumn(copies == 1 ? rowSin.size() : 0), rowRow(rowColumn.size());
  for (int y = rows.lower; y < rows.upper; ++y) {
    const double* row = pixels.data() + static_cast<std::int64_t>(layout.columns) * y;
    const double* rowEfficiency = efficiencyNode ? efficiency.data() + static_cast<std::int64_t>(layout.columns) * y : nullptr;
    // When the table is not ready, no rows are projected, and the frame still returns true with
    // count 0.
    if (!table.Ready()) break;
    table.RowTrig(y, x1, x2, rowSin.data(), rowCos.data());
    if (copies == 1) {
      const double* sinRow = rowSin.data();
      const double* cosRow = rowCos.data();
      double* columnOut = rowColumn.data();
      double* rowOut = rowRow.data();
      const double ca0 = ca[0], cb0 = cb[0], c00 = c0[0], ra0 = ra[0], rb0 = rb[0], r00 = r0[0];
      for (int x = x1; x < x2; ++x) {
        const double a = sinRow[x] * inverseLambda;
        const double b = t - cosRow[x] * inverseLambda;
        columnOut[x] = a * ca0 + b * cb0 + c00;
        rowOut[x] = a * ra0 + b * rb0 + r00;
      }
      for (int x = x1; x < x2; ++x) {
        double v;
        if (!PixelValue(row, rowEfficiency, x, v)) continue;
        // Pixels whose cell falls outside the map are counted as well.
        ++count;
        const double column = columnOut[x], rowCell = rowOut[x];
        if (!(column >= 0.0 && column < columnCount && rowCell >= 0.0 && rowCell < rowCount)) continue;
        const std::int64_t cell = static_cast<std::int64_t>(column) + columns * static_cast<std::int64_t>(rowCell);
        if (cell == open) {
          openV += v;
          openW += w;
          continue;
        }
        // When the cell changes, the open sums go to the cache, which passes them on through send.
        if (open >= 0) sums->Add(open, openV, openW, send);
        open = cell;
        openV = v;
        openW = w;
      }
      continue;
    }
    for (int x = x1; x < x2; ++x) {
      double v;
      if (!PixelValue(row, rowEfficiency, x, v)) continue;
      const double a = rowSin[static_cast<std::size_t>(x)] * inverseLambda;
      const double b = t - rowCos[static_cast<std::size_t>(x)] * inverseLambda;
      // Counted once per pixel, however many copies land in the map.
      ++count;
      for (int k = 0; k < copies; ++k) {
        const std::int64_t cell = cellOf(k, a, b);
        if (cell < 0) continue;
        if (cell == openCell[k]) {
          openValue[k] += v;
          openWeight[k] += w;
        } else {
          if (openCell[k] >= 0) sums->Add(openCell[k], openValue[k], openWeight[k], send);
          openCell[k] = cell;
          openValue[k] = v;
          openWeight[k] = w;
        }
      }
    }
  }
  // Flushes the open sums first and then the whole cache, so every gathered sum reaches the log.
  if (open >= 0) sums->Add(open, openV, openW, send);
  for (int k = 0; k < copies; ++k)
    if (openCell[k] >= 0) sums->Add(openCell[k], openValue[k], openWeight[k], send);
  sums->SendAll(send);
  run_->pixels.fetch_add(count);
  return true;
}

namespace {
void MergeInto(const ProjectionRun& run, ProjectionResult& result);
}  // namespace

// Moves the powder sums and the cell log out of the worker, so the next Calculate starts without
// them. The step holds the run and the result by shared pointer, so they stay alive whenever the
// merge runs it.
void CT_DetProjection::Deliver() {
  std::shared_ptr<const ProjectionRun> run = run_;
  std::shared_ptr<ProjectionResult> result = result_;
  std::shared_ptr<PowderSums> sums = std::move(powderSums_);
  std::shared_ptr<std::vector<CellAddition>> log = std::move(cellLog_);
  DoubleMap* target = powderTarget_;
  auto step = [run, result, sums, log, target] {
    // Only the bins from lowBin to highBin that were reached are added.
    if (sums && target)
      for (std::size_t k = sums->lowBin; k <= sums->highBin; ++k)
        if (sums->reached[k]) target->Add(sums->value[k], sums->weight[k], static_cast<int>(k));
    if (log && run->map)
      for (const CellAddition& a : *log) run->map->AddAt(a.value, a.weight, a.cell);
    MergeProjectionResult(*run, *result);
  };
  // Without a merge block the step runs at once on this thread; otherwise the run's merge runs it
  // in its block's turn.
  if (mergeBlock_ < 0)
    step();
  else
    run->merge.Deliver(mergeBlock_, step);
}

// Gives the three pixel buffers back to the pool after merging, then frees the result.
void MergeProjectionResult(const ProjectionRun& run, ProjectionResult& result) {
  MergeInto(run, result);
  run.buffers.Give(std::move(result.angle));
  run.buffers.Give(std::move(result.weight));
  run.buffers.Give(std::move(result.value));
  result.Free();
}

namespace {
// Adds a worker's result to the run's map by mode. A run without a map, mode 4 and unknown modes
// add nothing.
void MergeInto(const ProjectionRun& run, ProjectionResult& result) {
  DoubleMap* map = run.map;
  if (!map) return;
  // With one used detector the map has no detector axis.
  const bool single = run.usedDetectors <= 1;
  switch (run.mode) {
    case 0:
    case 2:
      for (const ProjectionPoint& p : result.Points()) {
        const int pos = static_cast<int>(p.position);
        if (single)
          map->Add(p.value, p.weight, pos);
        else
          map->Add(p.value, p.weight, pos, result.usedDetector);
      }
      break;
    case 1:
    case 3:
      for (const ProjectionPoint& p : result.Points()) {
        const int pos = static_cast<int>(p.position);
        if (single)
          map->Add(p.value, p.weight, pos, result.frame);
        else
          map->Add(p.value, p.weight, pos, result.frame, result.usedDetector);
      }
      break;
    case 5:
    case 6: {
      DoubleMap* target = (run.mode == 6 && !single) ? map->ChainedMap(result.usedDetector) : map;
      if (!target) break;
      const double c = run.binsPerDegree;
      // The frame is binned here first and each bin it touched is added to
      // the shared map once, so that parallel workers meet at the map's
      // cells once per bin and frame rather than once per pixel.
      const std::size_t bins = static_cast<std::size_t>(std::max(run.bins, 0)) + 2;
      std::vector<double> sumValue(bins, 0.0), sumWeight(bins, 0.0);
      std::vector<unsigned char> touched(bins, 0);
      for (std::size_t i = 0; i < result.angle.size(); ++i) {
        const double g = result.angle[i];
        const double v = result.value[i];
        if (g == EMPTY || v == EMPTY) continue;
        // Each value is split linearly between neighbouring bins. E.g. 10 bins per degree and
        // 2theta 12.34 give gc 123.4, h 123 and l = 0.4/10 = 0.04, so bin 124 gets 0.04 v and bin
        // 123 gets 0.96 v.
        const double gc = g * c;
        if (!(gc >= 0.0) || gc > run.bins + 1.0) continue;  // no bin for this pixel
        const int h = static_cast<int>(gc);
        const double l = (gc - h) / c;
        const double w = result.weight[i];
        const std::size_t k = static_cast<std::size_t>(h);
        // Drops a pixel whose upper bin would lie past the last one, since gc up to bins + 1
        // passes the test above.
        if (k + 1 >= bins) continue;
        sumValue[k + 1] += l * v;
        sumWeight[k + 1] += l * w;
        sumValue[k] += (1.0 - l) * v;
        sumWeight[k] += (1.0 - l) * w;
        touched[k] = touched[k + 1] = 1;
      }
      for (std::size_t k = 0; k < bins; ++k)
        if (touched[k]) target->Add(sumValue[k], sumWeight[k], static_cast<int>(k));
      break;
    }
    case 7:
    case 9: {
      int row = result.frame;
      if (run.mode == 7) {
        NXattribute* node =
            run.tree ? run.tree->FindNode(run.record.runVariablePath, result.entry, request::kNoChange) : nullptr;
        const double r = ValueAsDouble(node, result.frame, true, request::kNoChange);
        if (r == EMPTY || run.rowStep == 0.0) break;
        // E.g. run value 7, origin 5 and step 0.5 give row 4. Truncation toward zero also puts
        // values up to one step below the origin into row 0.
        row = ToInt((r - run.rowOrigin) / run.rowStep);
        // The rows divide smallest .. largest run value into M parts, so the
        // largest value falls on the upper edge of the last row; it belongs
        // to that row rather than to one beyond the map.
        if (row >= run.rows && r <= run.rowMax) row = run.rows - 1;
      }
      // Mode 9 uses the frame number itself as the row.
      if (row < 0 || row >= run.rows || run.columnStep == 0.0) break;
      for (std::size_t i = 0; i < result.angle.size(); ++i) {
        const double g = result.angle[i];
        if (g == EMPTY || result.value[i] == EMPTY) continue;
        // Truncation toward zero also puts angles up to one step below columnOrigin into column 0.
        const int column = ToInt((g - run.columnOrigin) / run.columnStep);
        if (column >= 0 && column < run.columns) map->Add(result.value[i], result.weight[i], column, row);
      }
      break;
    }
    case 8:
      // Only a result map with the same cell count is merged; FlatCone's sums reach the map
      // through the cell log in Deliver.
      if (result.map && result.map->CellCount() == map->CellCount()) map->AddMap(result.map.get());
      break;
    default:
      break;
  }
}
}  // namespace

}  // namespace kestrel
