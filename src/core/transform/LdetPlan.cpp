/*
 * Builds, per frame of a linear-detector data set, the tables the pixel loops read. BuildPlan
 * takes the frame's values, sizes the owner ranges and any per-column row limits, then fills the
 * tables of the plan kind; PlanBytes estimates their memory for all frames. The kind follows from
 * the settings. Mode 15 gets a scattering-angle table, and mode 11 with tilts or a background
 * reference gets the per-pixel Hkl plan. Every other case gets the separable plan, where a cell
 * index is a row part plus a column part. Owner indices 1..size tell which slab a row reaches; 0
 * and size + 1 lie below or above the map.
 */
#include "transform/LdetPlan.h"

#include <algorithm>
#include <cmath>

#include "geometry/AngleUnits.h"

namespace kestrel {

bool HasSideEffects(const LdetSettings& s) {
  if (s.mode != 11) return false;
  // Only here do the kernels write into the data set (background values, deleted factors), so
  // pixels outside the map still matter.
  return s.backgroundReference || (s.useDeleteList && !s.regions.empty());
}

PlanKind PlanKindFor(const LdetSettings& s) {
  if (s.mode == 15) return PlanKind::Angle15;
  // Region deletion alone keeps the separable cells: l is the row's and
  // h, k the column's, so the rows no region reaches need no test.
  if (s.mode == 11 && (s.tilted || s.backgroundReference)) return PlanKind::Hkl;
  return PlanKind::Separable;
}

// The owner index of a coordinate on the owner axis: 1 .. size for its
// cells, 0 below the map (or not a number), size + 1 above it.
static int OwnerOfValue(double v, int size) {
  // Rounds to the nearest cell, with size 10 as an example. v = 2.6 gives t = 2 and a fraction of
  // 0.6, so owner 4; v = -0.4 truncates to t = 0, so owner 1. v = 9.5 fails the test and gives 11,
  // and a NaN fails both comparisons and gives 0.
  if (v > -0.5 && v < size - 0.5) {
    const int t = static_cast<int>(v);
    return t + ((v - t) >= 0.5 ? 1 : 0) + 1;
  }
  return v >= size - 0.5 ? size + 1 : 0;
}

int OwnerOf(const LdetSettings& s, int axis, double c) {
  // The coordinate becomes a fractional cell position along the axis through its origin and step
  // before rounding.
  return OwnerOfValue((c - s.origin[axis]) / s.step[axis], s.size[axis]);
}

namespace {

// Row limits of the powder record for a column whose angle is `angle`.
void ColumnLimits(const LdetSettings& s, double angle, int& low, int& high) {
  const double w = FoldAt90(angle);
  low = RowLimit(w * s.p[2] + s.p[3]);
  high = RowLimit(w * s.p[0] + s.p[1]);
}

void BuildHklValues(const LdetSettings& s, const LdetDataSet& set, FramePlan& plan) {
  const LdetFrame& f = plan.frame;
  const int width = set.x1 - set.x0 + 1, height = set.y1 - set.y0 + 1;
  // J and K are the column's in-plane components, D and E rotated by omega, and u is the row's
  // vertical component including sin(phi). Columns and rows are computed apart and combined per
  // pixel by the kernels.
  const double sinW = std::sin(f.omega * DEG_TO_RAD), cosW = std::cos(f.omega * DEG_TO_RAD);
  plan.twoThetaH.resize(static_cast<std::size_t>(width));
  plan.J.resize(static_cast<std::size_t>(width));
  plan.K.resize(static_cast<std::size_t>(width));
  for (int i = 0; i < width; ++i) {
    const double A = HorizontalTwoTheta(set.geometry, f.alpha, set.x0 + i);
    const double a = A * DEG_TO_RAD;
    const double D = f.t - std::cos(a) / s.lambda;
    const double E = std::sin(a) / s.lambda;
    plan.twoThetaH[static_cast<std::size_t>(i)] = A;
    plan.J[static_cast<std::size_t>(i)] = sinW * E - cosW * D;
    plan.K[static_cast<std::size_t>(i)] = cosW * E + sinW * D;
  }
  const double sinPhi = std::sin(f.phi * DEG_TO_RAD);
  plan.nu.resize(static_cast<std::size_t>(height));
  plan.u.resize(static_cast<std::size_t>(height));
  for (int j = 0; j < height; ++j) {
    const double nu = VerticalAngle(set.geometry, set.y0 + j);
    plan.nu[static_cast<std::size_t>(j)] = nu;
    plan.u[static_cast<std::size_t>(j)] = (2.0 * std::sin(nu / 2.0 * DEG_TO_RAD) + sinPhi) / s.lambda;
  }
}

void BuildHkl(const LdetSettings& s, const LdetDataSet& set, FramePlan& plan, bool separable) {
  BuildHklValues(s, set, plan);
  const int width = set.x1 - set.x0 + 1, height = set.y1 - set.y0 + 1;
  const HklAxes axes(s.flip);
  if (!s.tilted) {
    // l and its owner index per row.
    for (int j = 0; j < height; ++j) {
      const double l = plan.u[static_cast<std::size_t>(j)] * s.scaleC + s.heightOffset;
      const int owner = OwnerOf(s, axes.l, l);
      plan.ownerLow[static_cast<std::size_t>(j)] = plan.ownerHigh[static_cast<std::size_t>(j)] = owner;
      if (separable)
        plan.rowCell[static_cast<std::size_t>(j)] =
            owner >= 1 && owner <= s.size[axes.l] ? (owner - 1) * s.stride[axes.l] : -1;
    }
  } else {
    // The owner indices a row reaches: l is u c1 c2 plus a term of the
    // column; its extremes over the columns bound the row's range (one cell
    // more on each side covers the rounding of the sum).
    double gMin = 0.0, gMax = 0.0;
    for (int i = 0; i < width; ++i) {
      const double J = plan.J[static_cast<std::size_t>(i)], K = plan.K[static_cast<std::size_t>(i)];
      // g is the column's term of the tilted W in the Hkl kernel, so W over a row lies between u
      // cos T1 cos T2 plus gMin and plus gMax.
      const double g = K * s.sinT1 - J * s.cosT1 * s.sinT2;
      if (i == 0 || g < gMin) gMin = g;
      if (i == 0 || g > gMax) gMax = g;
    }
    const int lAxis = axes.l;
    for (int j = 0; j < height; ++j) {
      const double base = plan.u[static_cast<std::size_t>(j)] * s.cosT1 * s.cosT2;
      double lo = ((base + gMin) * s.scaleC + s.heightOffset - s.origin[lAxis]) / s.step[lAxis];
      double hi = ((base + gMax) * s.scaleC + s.heightOffset - s.origin[lAxis]) / s.step[lAxis];
      // A negative scale or step reverses the bounds.
      if (lo > hi) std::swap(lo, hi);
      // This is false only for a NaN. Such a row gets the whole range 0 .. size + 1, so no slab
      // skips it.
      if (lo == lo && hi == hi) {
        // Widening by one cell: lo = 3.2 becomes 2.2, which gives owner 3.
        plan.ownerLow[static_cast<std::size_t>(j)] = OwnerOfValue(lo - 1.0, s.size[lAxis]);
        plan.ownerHigh[static_cast<std::size_t>(j)] = OwnerOfValue(hi + 1.0, s.size[lAxis]);
      } else {
        plan.ownerLow[static_cast<std::size_t>(j)] = 0;
        plan.ownerHigh[static_cast<std::size_t>(j)] = s.size[lAxis] + 1;
      }
    }
  }
  if (!separable) return;
  // h and k per copy and column.
  const bool deletion = s.useDeleteList && !set.regions.Empty();
  // A negative regionColumn lets the row loop skip that copy and column when only boxed regions
  // are tested.
  if (deletion) plan.regionColumn.assign(static_cast<std::size_t>(s.copies * width), -1);
  for (int k = 0; k < s.copies; ++k) {
    std::int64_t* cells = plan.columnCell.data() + static_cast<std::ptrdiff_t>(k) * width;
    for (int i = 0; i < width; ++i) {
      const double O = plan.J[static_cast<std::size_t>(i)], P = plan.K[static_cast<std::size_t>(i)];
      const double h = (O * s.cosCopy[k] - P * s.sinCopy[k]) * s.scaleA;
      const double kk = (O * s.sinCopy[k] + P * s.cosCopy[k]) * s.scaleB;
      const int ih = AxisIndex(s, axes.h, h), ik = AxisIndex(s, axes.k, kk);
      // Here h and k depend on the column only, so the column part plus the row's rowCell gives
      // the cell. For example, ih 5 and ik 2 with strides 1 and 100 give 205.
      cells[i] = ih < 0 || ik < 0 ? -1 : ih * s.stride[axes.h] + ik * s.stride[axes.k];
      if (deletion) plan.regionColumn[static_cast<std::size_t>(k * width + i)] = set.regions.ColumnOf(h, kk);
    }
  }
  if (!deletion) return;
  // Lists each column once, ascending, when any copy falls in a region column; DeleteInRow tests
  // only these unless every pixel must be tested.
  plan.regionColumns.clear();
  for (int i = 0; i < width; ++i)
    for (int k = 0; k < s.copies; ++k)
      if (plan.regionColumn[static_cast<std::size_t>(k * width + i)] >= 0) {
        plan.regionColumns.push_back(i);
        break;
      }
}

// Modes 12 to 14: the horizontal angle of the column, the row's coordinate
// and the run variable of the frame.
void BuildAngles(const LdetSettings& s, const LdetDataSet& set, FramePlan& plan) {
  const LdetFrame& f = plan.frame;
  const int width = set.x1 - set.x0 + 1, height = set.y1 - set.y0 + 1;
  const int mode = s.mode;
  // The axis of the row and the part of the frame.
  const int rowAxis = mode == 12 ? 1 : 2;
  std::int64_t framePart = 0;
  if (mode == 12) {
    if (s.size[2] > 1) {
      const int index = AxisIndex(s, 2, f.omega);
      if (index < 0) {
        plan.use = false;
        return;
      }
      framePart = index * s.stride[2];
    }
  } else {
    const int index = AxisIndex(s, 1, f.omega);
    if (index < 0) {
      plan.use = false;
      return;
    }
    framePart = index * s.stride[1];
  }
  for (int j = 0; j < height; ++j) {
    const int y = set.y0 + j;
    // Mode 14 uses the row number itself as the coordinate.
    const double c = mode == 14 ? static_cast<double>(y) : VerticalAngle(set.geometry, y);
    const int index = c == EMPTY ? -1 : AxisIndex(s, rowAxis, c);
    const int owner = c == EMPTY ? 0 : OwnerOf(s, rowAxis, c);
    plan.ownerLow[static_cast<std::size_t>(j)] = plan.ownerHigh[static_cast<std::size_t>(j)] = owner;
    plan.rowCell[static_cast<std::size_t>(j)] = index < 0 ? -1 : index * s.stride[rowAxis] + framePart;
  }
  const bool limits = !plan.limitLow.empty();
  for (int i = 0; i < width; ++i) {
    const double A = HorizontalTwoTheta(set.geometry, f.alpha, set.x0 + i);
    const int index = A == EMPTY ? -1 : AxisIndex(s, 0, A);
    // The column part is the bare axis-0 index, which the separable kernel adds to rowCell.
    plan.columnCell[static_cast<std::size_t>(i)] = index;
    if (limits) ColumnLimits(s, A, plan.limitLow[static_cast<std::size_t>(i)], plan.limitHigh[static_cast<std::size_t>(i)]);
  }
}

void BuildAngle15(const LdetSettings& s, const LdetDataSet& set, FramePlan& plan) {
  const LdetFrame& f = plan.frame;
  const int height = set.y1 - set.y0 + 1;
  // Omega fixes the frame part on axis 1. The axis-0 index comes per pixel from the two-theta
  // table, so only rows get a cell part here.
  const int frameIndex = AxisIndex(s, 1, f.omega);
  if (frameIndex < 0) {
    plan.use = false;
    return;
  }
  plan.table.Prepare(set.geometry, f.alpha, set.columns, set.rows);
  for (int j = 0; j < height; ++j) {
    const double nu = VerticalAngle(set.geometry, set.y0 + j);
    const int index = nu == EMPTY ? -1 : AxisIndex(s, 2, nu);
    const int owner = nu == EMPTY ? 0 : OwnerOf(s, 2, nu);
    plan.ownerLow[static_cast<std::size_t>(j)] = plan.ownerHigh[static_cast<std::size_t>(j)] = owner;
    plan.rowCell[static_cast<std::size_t>(j)] = index < 0 ? -1 : index * s.stride[2] + frameIndex * s.stride[1];
  }
}

}  // namespace

void BuildPlan(const LdetSettings& s, PlanKind kind, const LdetDataSet& set, int i, FramePlan& plan) {
  plan.frame = FrameValues(set, s, i);
  plan.use = plan.frame.use && set.x0 <= set.x1 && set.y0 <= set.y1;
  if (!plan.use) return;
  const std::size_t width = static_cast<std::size_t>(set.x1 - set.x0 + 1);
  const std::size_t height = static_cast<std::size_t>(set.y1 - set.y0 + 1);
  plan.ownerLow.assign(height, 0);
  plan.ownerHigh.assign(height, -1);
  // Row limits of the powder record: per column by 2theta_h (mode 15 uses
  // the pixel's scattering angle, mode 12 with a single plane none).
  const bool columnLimits = s.rowLimitsSet && s.mode != 15 && !(s.mode == 12 && s.size[2] == 1);
  // An empty limitLow is what tells BuildAngles and the kernels that no column limits apply.
  if (columnLimits) {
    plan.limitLow.assign(width, 0);
    plan.limitHigh.assign(width, 0);
  } else {
    plan.limitLow.clear();
    plan.limitHigh.clear();
  }
  switch (kind) {
    case PlanKind::Separable:
      plan.rowCell.assign(height, -1);
      // One block of width entries per copy; there are several copies only in mode 11.
      plan.columnCell.assign(width * static_cast<std::size_t>(s.mode == 11 ? s.copies : 1), -1);
      if (s.mode == 11)
        BuildHkl(s, set, plan, true);
      else
        BuildAngles(s, set, plan);
      break;
    case PlanKind::Hkl:
      BuildHkl(s, set, plan, false);
      break;
    case PlanKind::Angle15:
      plan.rowCell.assign(height, -1);
      BuildAngle15(s, set, plan);
      break;
  }
  // Mode 11's limits need twoThetaH, which BuildHkl fills, so they are set after the switch;
  // BuildAngles sets its own.
  if (columnLimits && s.mode == 11)
    for (std::size_t c = 0; c < width; ++c) ColumnLimits(s, plan.twoThetaH[c], plan.limitLow[c], plan.limitHigh[c]);
}

std::int64_t PlanBytes(const LdetSettings& s, PlanKind kind, const LdetDataSet& set) {
  const std::int64_t width = std::max(set.x1 - set.x0 + 1, 0), height = std::max(set.y1 - set.y0 + 1, 0);
  // Counts 256 bytes for the frame values and two 4-byte owner indices per row, then each kind's
  // tables at 8 bytes per entry. For example, separable mode 13 with 100 columns, 50 rows and no
  // limits gives 256 + 400 + 400 + 800 = 1856 bytes per frame.
  std::int64_t perFrame = 256 + height * 2 * 4;  // frame values, owner ranges
  perFrame += s.rowLimitsSet ? width * 2 * 4 : 0;
  switch (kind) {
    case PlanKind::Separable:
      perFrame += height * 8 + width * 8 * (s.mode == 11 ? s.copies : 1);
      // Mode 11 adds J, K and twoThetaH per column and u and nu per row. A delete list adds 4
      // bytes per column for each copy plus one.
      if (s.mode == 11) perFrame += width * 3 * 8 + height * 2 * 8 + (s.useDeleteList ? width * 4 * (s.copies + 1) : 0);
      break;
    case PlanKind::Hkl:
      perFrame += width * 3 * 8 + height * 2 * 8;
      break;
    case PlanKind::Angle15:
      // The two-theta table is counted over the whole detector, not the window.
      perFrame += height * 8 + static_cast<std::int64_t>(set.columns) * 48 + static_cast<std::int64_t>(set.rows) * 8;
      break;
  }
  return perFrame * set.frames;
}

}  // namespace kestrel
