#include "transform/LdetKernels.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "geometry/AngleUnits.h"
#include "geometry/projection/CellSumCache.h"
#include "nexus/NXattribute.h"
#include "numeric/CellLock.h"
#include "numeric/DoubleMap.h"

namespace kestrel {

namespace {

// The accumulation rule of DoubleMap for a cell only this worker writes: a
// cell with value and reference gets the sums added, any other is
// overwritten.
inline void AddCell(double* value, double* reference, std::int64_t cell, double v, double w) {
  double& V = value[cell];
  double& R = reference[cell];
  const double oldV = LoadCell(V), oldR = LoadCell(R);
  if (oldV != EMPTY && oldR != EMPTY) {
    StoreCell(V, oldV + v);
    StoreCell(R, oldR + w);
  } else {
    StoreCell(V, v);
    StoreCell(R, w);
  }
}

// The sums of a frame's rows added into cells only this worker writes. The
// cells lie anywhere in a map of gigabytes, so nearly every add waits for
// memory; the cells some adds ahead are asked for early, so that many of
// these waits overlap.
void AddSums(const CellSum* sums, std::size_t n, double* value, double* reference) {
  // In blocks: first every cell of the block is asked for (the requests
  // overlap freely), then the block is added from the cache.
  constexpr std::size_t kBlock = 512;
  for (std::size_t start = 0; start < n; start += kBlock) {
    const std::size_t end = std::min(n, start + kBlock);
    for (std::size_t j = start; j < end; ++j) {
      __builtin_prefetch(value + sums[j].cell, 1);
      __builtin_prefetch(reference + sums[j].cell, 1);
    }
    for (std::size_t j = start; j < end; ++j) AddCell(value, reference, sums[j].cell, sums[j].value, sums[j].weight);
  }
}

// The same rule through the target: into the contiguous cells, or into the
// tile of the cell (made on first use) of a tiled map.
inline void AddCell(const SlabTarget& t, std::int64_t cell, double v, double w) {
  if (t.tiles) {
    const SparseCells::Place p = t.tiles->Locate(cell);
    SparseCells::Tile* tile = t.tiles->Obtain(p.tile);
    if (tile) AddCell(tile->value, tile->reference, p.offset, v, w);
    return;
  }
  AddCell(t.value, t.reference, cell, v, w);
}

void AddSums(const CellSum* sums, std::size_t n, const SlabTarget& t) {
  if (!t.tiles) {
    AddSums(sums, n, t.value, t.reference);
    return;
  }
  for (std::size_t j = 0; j < n; ++j) AddCell(t, sums[j].cell, sums[j].value, sums[j].weight);
}

// Neighbouring pixels of a row that reach the same cell, summed before the
// one add.
class CellRun {
 public:
  explicit CellRun(const SlabTarget& target) : target_(target) {}
  ~CellRun() { Flush(); }
  void Add(std::int64_t cell, double v, double w) {
    if (cell == cell_) {
      v_ += v;
      w_ += w;
      return;
    }
    Flush();
    cell_ = cell;
    v_ = v;
    w_ = w;
  }
  void Flush() {
    if (cell_ >= 0) AddCell(target_, cell_, v_, w_);
    cell_ = -1;
  }

 private:
  const SlabTarget& target_;
  std::int64_t cell_ = -1;
  double v_ = 0.0, w_ = 0.0;
};

// A pixel's value from its parts; EMPTY when it is left out.
inline double PixelValue(double d, double f, double b, const double* efficiency, std::int64_t e) {
  if (d == EMPTY || b < 0.0 || f < 0.0) return EMPTY;
  if (efficiency) {
    const double factor = efficiency[e];
    if (!(factor > 0.0)) return EMPTY;
    return factor * d * f - b;
  }
  return d * f - b;
}

bool InSlab(int owner, const SlabTarget& t, int ownerSize) {
  if (owner < t.ownerFrom || owner >= t.ownerTo) return false;
  return t.sideEffects || (owner >= 1 && owner <= ownerSize);
}

int OwnerAxis(const LdetSettings& s) {
  switch (s.mode) {
    case 11: return HklAxes(s.flip).l;
    case 12: return 1;
    default: return 2;
  }
}

// Whether the regions delete pixels of the data set: kept deletions need
// its factor dataset (without one nothing is deleted); otherwise they only
// keep pixels out of the map.
bool DeletesRegions(const LdetSettings& s, const LdetDataSet& set) {
  return s.useDeleteList && (set.factor || !s.keepDeletions) && !set.regions.Empty();
}

// Region deletion on a row of the separable plan (mode 11 without tilts):
// for every pixel the first copy a region deletes, `copies` when none does.
// A deleted pixel's factor becomes EMPTY (where deletions are kept); the
// copies before the deleting one still count, as the pixel loop of the Hkl
// routine adds them.
void DeleteInRow(const LdetSettings& s, const LdetDataSet& set, const FramePlan& plan, const FrameRows& rows, int y,
                 const double* values, bool limits, std::vector<unsigned char>& cut) {
  const int width = set.x1 - set.x0 + 1;
  const int j = y - set.y0;
  cut.assign(static_cast<std::size_t>(width), static_cast<unsigned char>(s.copies));
  const double l = plan.u[static_cast<std::size_t>(j)] * s.scaleC + s.heightOffset;
  const RegionTable& table = set.regions;
  // Without frame regions that take the frame and regions lacking a box,
  // only pixels whose column and row reach a grid cell with candidates
  // are tested.
  const bool everyPixel = table.HasUnbounded() || table.DeletesFrame(rows.frame);
  const int layer = table.LayerOf(l);
  if (!everyPixel && layer < 0) return;
  const double verticalPlusFlatCone = plan.nu[static_cast<std::size_t>(j)] + plan.frame.phi;
  const std::int64_t rowElement = set.FramePixels() * rows.frame + static_cast<std::int64_t>(set.columns) * y + set.x0;
  const std::size_t count = everyPixel ? static_cast<std::size_t>(width) : plan.regionColumns.size();
  for (std::size_t n = 0; n < count; ++n) {
    const int i = everyPixel ? static_cast<int>(n) : plan.regionColumns[n];
    if (values[i] == EMPTY) continue;
    if (limits && (y < plan.limitLow[static_cast<std::size_t>(i)] || y > plan.limitHigh[static_cast<std::size_t>(i)]))
      continue;
    const double O = plan.J[static_cast<std::size_t>(i)], P = plan.K[static_cast<std::size_t>(i)];
    for (int k = 0; k < s.copies; ++k) {
      const int column = plan.regionColumn[static_cast<std::size_t>(k * width + i)];
      if (!everyPixel && column < 0) continue;
      const double h = (O * s.cosCopy[k] - P * s.sinCopy[k]) * s.scaleA;
      const double kk = (O * s.sinCopy[k] + P * s.cosCopy[k]) * s.scaleB;
      const RegionPoint point{h, kk, l, plan.twoThetaH[static_cast<std::size_t>(i)], verticalPlusFlatCone, rows.frame};
      if (everyPixel ? table.Deletes(point) : table.BoxDeletes(column, layer, point)) {
        if (s.keepDeletions) set.factor->SetDouble(static_cast<std::int32_t>(rowElement + i), EMPTY);
        cut[static_cast<std::size_t>(i)] = static_cast<unsigned char>(k);
        break;
      }
    }
  }
}

template <bool kLimits>
std::int64_t Separable(const LdetSettings& s, const LdetDataSet& set, const FramePlan& plan, const FrameRows& rows,
                       const SlabTarget& t, KernelScratch& scratch) {
  const int width = set.x1 - set.x0 + 1;
  const int copies = s.mode == 11 ? s.copies : 1;
  const double w = plan.frame.weight;
  const int ownerSize = s.size[OwnerAxis(s)];
  std::int64_t used = 0;
  // Room for one entry per pixel and copy of the rows read (at most).
  std::vector<CellSum>& sums = scratch.sums;
  const std::size_t before = scratch.sumCount;
  const std::size_t room = before + static_cast<std::size_t>(rows.rowCount) * width * copies;
  if (sums.size() < room) sums.resize(room);
  CellSum* out = sums.data() + before;
  const bool deletion = s.mode == 11 && DeletesRegions(s, set);
  for (int y = rows.rowFirst; y < rows.rowFirst + rows.rowCount; ++y) {
    const int j = y - set.y0;
    const int owner = plan.ownerLow[static_cast<std::size_t>(j)];
    if (!InSlab(owner, t, ownerSize)) continue;
    const std::int64_t rowCell = plan.rowCell[static_cast<std::size_t>(j)];
    if (rowCell < 0 && !deletion) continue;
    const double* values = RowValues(set, rows, y, scratch) + set.x0;
    const unsigned char* cut = nullptr;
    if (deletion) {
      // Pixels outside the map are deleted as well.
      DeleteInRow(s, set, plan, rows, y, values, kLimits, scratch.cut);
      if (rowCell < 0) continue;
      cut = scratch.cut.data();
    }
    const int* limitLow = kLimits ? plan.limitLow.data() : nullptr;
    const int* limitHigh = kLimits ? plan.limitHigh.data() : nullptr;
    for (int k = 0; k < copies; ++k) {
      const std::int64_t* cells = plan.columnCell.data() + static_cast<std::ptrdiff_t>(k) * width;
      // Neighbouring pixels that reach one cell make one entry.
      std::int64_t open = -1;
      double sumV = 0.0, sumW = 0.0;
      for (int i = 0; i < width; ++i) {
        const double v = values[i];
        const std::int64_t c = cells[i];
        if (v == EMPTY) continue;
        if (kLimits && (y < limitLow[i] || y > limitHigh[i])) continue;
        if (k == 0) ++used;
        if (c < 0 || (cut && k >= cut[i])) continue;
        const std::int64_t cell = c + rowCell;
        if (cell == open) {
          sumV += v;
          sumW += w;
          continue;
        }
        if (open >= 0) *out++ = {open, sumV, sumW};
        open = cell;
        sumV = v;
        sumW = w;
      }
      if (open >= 0) *out++ = {open, sumV, sumW};
    }
  }
  scratch.sumCount = static_cast<std::size_t>(out - sums.data());
  return used;
}

std::int64_t Angle15(const LdetSettings& s, const LdetDataSet& set, const FramePlan& plan, const FrameRows& rows,
                     const SlabTarget& t, KernelScratch& scratch) {
  const double w = plan.frame.weight;
  std::int64_t used = 0;
  for (int y = rows.rowFirst; y < rows.rowFirst + rows.rowCount; ++y) {
    const int j = y - set.y0;
    if (!InSlab(plan.ownerLow[static_cast<std::size_t>(j)], t, s.size[2])) continue;
    const std::int64_t rowCell = plan.rowCell[static_cast<std::size_t>(j)];
    if (rowCell < 0) continue;
    const double* values = RowValues(set, rows, y, scratch);
    CellRun run(t);
    for (int x = set.x0; x <= set.x1; ++x) {
      const double v = values[x];
      if (v == EMPTY) continue;
      const double g = plan.table.TwoTheta(x, y);
      if (s.rowLimitsSet) {
        const double fold = FoldAt90(g);
        if (y < RowLimit(fold * s.p[2] + s.p[3]) || y > RowLimit(fold * s.p[0] + s.p[1])) continue;
      }
      ++used;
      if (g == EMPTY) continue;
      const int index = AxisIndex(s, 0, g);
      if (index < 0) continue;
      run.Add(index + rowCell, v, w);
    }
  }
  return used;
}

// Background reference: the pixel's background from the reference map at
// (h, k, l), then its value again with the current factor and background.
double ReferencedValue(const LdetSettings& s, const LdetDataSet& set, std::int64_t element, double data,
                       std::int64_t efficiencyIndex, double weight, double h, double kk, double l) {
  if (set.background && s.referenceMap && weight > 0.0) {
    const DoubleMap& ref = *s.referenceMap;
    const std::int64_t cell = ref.IndexOfCoordinates(h, kk, l);
    if (cell >= 0) {
      // The cell's ratio, EMPTY when the cell is empty.
      const double ratio = ref.ValueAt(cell);
      if (ratio != EMPTY) set.background->SetDouble(static_cast<std::int32_t>(element), ratio * weight);
    }
  }
  const double b = set.background ? set.background->GetDouble(static_cast<std::int32_t>(element)) : 0.0;
  const double f = set.factor ? set.factor->GetDouble(static_cast<std::int32_t>(element)) : 1.0;
  return PixelValue(data, f, b, set.efficiency.empty() ? nullptr : set.efficiency.data(), efficiencyIndex);
}

std::int64_t Hkl(const LdetSettings& s, const LdetDataSet& set, const FramePlan& plan, const FrameRows& rows,
                 const SlabTarget& t, KernelScratch& scratch) {
  const HklAxes axes(s.flip);
  const int lSize = s.size[axes.l];
  const double w = plan.frame.weight;
  const bool limits = !plan.limitLow.empty();
  const bool reference = s.backgroundReference;
  const bool deletion = DeletesRegions(s, set);
  const std::int64_t frameStart = set.FramePixels() * rows.frame;
  std::int64_t used = 0;
  for (int y = rows.rowFirst; y < rows.rowFirst + rows.rowCount; ++y) {
    const int j = y - set.y0;
    const int low = plan.ownerLow[static_cast<std::size_t>(j)], high = plan.ownerHigh[static_cast<std::size_t>(j)];
    if (high < t.ownerFrom || low >= t.ownerTo) continue;
    const double u = plan.u[static_cast<std::size_t>(j)];
    const double verticalPlusFlatCone = plan.nu[static_cast<std::size_t>(j)] + plan.frame.phi;
    const double* values = RowValues(set, rows, y, scratch);
    const double* data = rows.data + static_cast<std::ptrdiff_t>(y - rows.rowFirst) * set.columns;
    for (int x = set.x0; x <= set.x1; ++x) {
      const int i = x - set.x0;
      double value = values[x];
      if (value == EMPTY) continue;
      if (limits && (y < plan.limitLow[static_cast<std::size_t>(i)] || y > plan.limitHigh[static_cast<std::size_t>(i)]))
        continue;
      const double J = plan.J[static_cast<std::size_t>(i)], K = plan.K[static_cast<std::size_t>(i)];
      double O = J, P = K, W = u;
      if (s.tilted) {
        O = J * s.cosT2 + u * s.sinT2;
        P = K * s.cosT1 - u * s.cosT2 * s.sinT1 + J * s.sinT1 * s.sinT2;
        W = u * s.cosT1 * s.cosT2 + K * s.sinT1 - J * s.cosT1 * s.sinT2;
      }
      const double l = W * s.scaleC + s.heightOffset;
      const int owner = s.tilted ? OwnerOf(s, axes.l, l) : low;
      if (!InSlab(owner, t, lSize)) continue;
      ++used;
      const std::int64_t element = frameStart + x + static_cast<std::int64_t>(set.columns) * y;
      const std::int64_t efficiencyIndex = x + static_cast<std::int64_t>(set.columns) * y;
      bool deleted = false;
      for (int k = 0; k < s.copies; ++k) {
        const double h = (O * s.cosCopy[k] - P * s.sinCopy[k]) * s.scaleA;
        const double kk = (O * s.sinCopy[k] + P * s.cosCopy[k]) * s.scaleB;
        if (reference) {
          value = ReferencedValue(s, set, element, data[x], efficiencyIndex, w, h, kk, l);
          if (value == EMPTY) continue;
        }
        if (deletion) {
          if (deleted) continue;
          const RegionPoint point{h, kk, l, plan.twoThetaH[static_cast<std::size_t>(i)], verticalPlusFlatCone,
                                  rows.frame};
          if (set.regions.Deletes(point)) {
            if (s.keepDeletions) set.factor->SetDouble(static_cast<std::int32_t>(element), EMPTY);
            deleted = true;
            continue;
          }
        }
        if (owner < 1 || owner > lSize) continue;
        const int ih = AxisIndex(s, axes.h, h), ik = AxisIndex(s, axes.k, kk);
        if (ih < 0 || ik < 0) continue;
        const std::int64_t cell = ih * s.stride[axes.h] + ik * s.stride[axes.k] + (owner - 1) * s.stride[axes.l];
        AddCell(t, cell, value, w);
      }
    }
  }
  return used;
}

}  // namespace

const double* RowValues(const LdetDataSet& set, const FrameRows& rows, int y, KernelScratch& scratch) {
  const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(y - rows.rowFirst) * set.columns;
  const double* data = rows.data + offset;
  if (!rows.factor && !rows.background && set.efficiency.empty()) return data;
  scratch.values.resize(static_cast<std::size_t>(set.columns));
  double* out = scratch.values.data();
  const double* factor = rows.factor ? rows.factor + offset : nullptr;
  const double* background = rows.background ? rows.background + offset : nullptr;
  const double* efficiency = set.efficiency.empty() ? nullptr : set.efficiency.data();
  const std::int64_t rowStart = static_cast<std::int64_t>(set.columns) * y;
  for (int x = set.x0; x <= set.x1; ++x)
    out[x] = PixelValue(data[x], factor ? factor[x] : 1.0, background ? background[x] : 0.0, efficiency, rowStart + x);
  return out;
}

void FlushSums(const SlabTarget& target, KernelScratch& scratch) {
  AddSums(scratch.sums.data(), scratch.sumCount, target);
  scratch.sumCount = 0;
}

std::int64_t AccumulateSlab(const LdetSettings& s, PlanKind kind, const LdetDataSet& set, const FramePlan& plan,
                            const FrameRows& rows, const SlabTarget& target, KernelScratch& scratch) {
  switch (kind) {
    case PlanKind::Separable:
      return plan.limitLow.empty() ? Separable<false>(s, set, plan, rows, target, scratch)
                                   : Separable<true>(s, set, plan, rows, target, scratch);
    case PlanKind::Hkl:
      return Hkl(s, set, plan, rows, target, scratch);
    case PlanKind::Angle15:
      return Angle15(s, set, plan, rows, target, scratch);
  }
  return 0;
}

void LimitedRows(const LdetSettings& s, const LdetDataSet& set, int& low, int& high) {
  low = set.y0;
  high = set.y1;
  if (s.rowLow > set.y0) low = RowLimit(s.rowLow);
  if (s.rowUp < set.y1) high = RowLimit(s.rowUp);
}

std::int64_t AccumulateFrame(const LdetSettings& s, const LdetDataSet& set, const LdetFrame& f, const FrameRows& rows,
                             int rowLow, int rowHigh, std::vector<CellAddition>& additions,
                             KernelScratch& scratch) {
  const int mode = s.mode;
  std::int64_t second = 0;  // the frame's part of the cell (modes 7 and 9)
  if (mode == 7 || mode == 9) {
    const double c = mode == 7 ? f.run : static_cast<double>(rows.frame);
    if (c == EMPTY) return 0;
    const int index = AxisIndex(s, 1, c);
    if (index < 0) return 0;
    second = index * s.stride[1];
  }
  TwoThetaTable table;
  table.Prepare(set.geometry, f.alpha, set.columns, set.rows);
  double sinZ[kMaxCopies], cosZ[kMaxCopies];
  const int copies = mode == 8 ? s.copies : 1;
  for (int k = 0; k < copies; ++k) {
    const double z = (s.copyDegrees[k] + f.omega) * DEG_TO_RAD;
    sinZ[k] = std::sin(z);
    cosZ[k] = std::cos(z);
  }
  const double w = f.weight;
  std::int64_t used = 0;
  // The frame's sums per cell, passed on once per cell.
  auto sums = std::make_unique<CellSumCache>();
  auto send = [&additions](std::int64_t cell, double v, double sw) { additions.push_back(CellAddition{cell, v, sw}); };
  for (int y = std::max(rowLow, rows.rowFirst); y <= rowHigh && y < rows.rowFirst + rows.rowCount; ++y) {
    const double* values = RowValues(set, rows, y, scratch);
    for (int x = set.x0; x <= set.x1; ++x) {
      const double v = values[x];
      if (v == EMPTY) continue;
      const double g = table.TwoTheta(x, y);
      if (s.rowLimitsSet) {
        const double fold = FoldAt90(g);
        if (y < RowLimit(fold * s.p[2] + s.p[3]) || y > RowLimit(fold * s.p[0] + s.p[1])) continue;
      }
      ++used;
      if (g == EMPTY) continue;
      if (mode == 8) {
        const double radians = g * DEG_TO_RAD;
        const double sinG = std::sin(radians) / s.lambda;
        const double A = f.t - std::cos(radians) / s.lambda;
        for (int k = 0; k < copies; ++k) {
          const int i1 = AxisIndex(s, 0, (sinG * sinZ[k] - A * cosZ[k]) * s.scaleA);
          const int i2 = AxisIndex(s, 1, (A * sinZ[k] + sinG * cosZ[k]) * s.scaleB);
          if (i1 < 0 || i2 < 0) continue;
          sums->Add(i1 + i2 * s.stride[1], v, w, send);
        }
      } else {
        const int index = AxisIndex(s, 0, g);
        if (index >= 0) sums->Add(index + second, v, w, send);
      }
    }
  }
  sums->SendAll(send);
  return used;
}

}  // namespace kestrel
