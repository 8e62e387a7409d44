/*
 * Computes, straight from the formulas, what the linear-detector transformation should put into a
 * map, so tests can compare it with the engine. ReferenceTransform first gives each detector the
 * factor and background arrays the engine would create. It then walks every frame, row and column
 * of each detector's window, works out the pixel's value and angles, and adds it to the map in the
 * coordinates of the chosen mode. Mode 11 also handles rotated copies, tilts, the background
 * reference map and the delete list, which goes through Deletes. The totals count the adds that
 * reached a cell and the pixels deleted.
 */
#include "LdetReference.h"

#include <cmath>

namespace kestrel::test {

namespace {

// Degrees to radians; kRad below goes back the other way.
constexpr double kDeg = 0.017453292519943295;
constexpr double kRad = 57.29577951308232;

// Gives the factor that scales a reciprocal axis: the lattice length, or 2π when reciprocal units
// are asked for or the length is 0. Example: latticeA 5 with reciprocalAngstrom 0 gives 5;
// latticeC 0 gives 2π.
double Scale(double length, int reciprocal) { return (reciprocal != 0 || length == 0.0) ? 6.283185307179586 : length; }

// A region deletes (h, k, l) of a pixel.
bool Deletes(const Region& r, const std::string& detector, double h, double k, double l, double twoThetaH,
             double verticalPlusPhi, int frame) {
  // A region numbered -1 or without a kind never deletes anything.
  if (r.number == -1 || r.kind.empty()) return false;
  // An empty detector name applies to every detector; otherwise the name must match exactly, and
  // case counts.
  if (!r.detector.empty() && r.detector != detector) return false;
  const double x1 = r.x.from, x2 = r.x.to, y1 = r.y.from, y2 = r.y.to, z1 = r.z.from, z2 = r.z.to;
  // Frame limits are 1-based and inclusive, while frame is a 0-based index. Example: limits 3..5
  // delete indices 2, 3 and 4.
  if (r.kind == "Frame") return x1 <= frame + 1 && frame + 1 <= x2;
  // The h/k/l shapes apply only when the axes are named exactly "H", "K" and "L".
  const bool hkl = r.x.name == "H" && r.y.name == "K" && r.z.name == "L";
  if (hkl && r.kind == "Sphere") {
    // The second value of each axis is a half-width. When it is 0, the plain distance is used.
    // Example: centre 1, width 0.1, h = 1.05 gives 0.5 on this axis.
    const double dx = x2 == 0 ? std::abs(h - x1) : std::abs(h - x1) / x2;
    const double dy = y2 == 0 ? std::abs(k - y1) : std::abs(k - y1) / y2;
    const double dz = z2 == 0 ? std::abs(l - z1) : std::abs(l - z1) / z2;
    // The test is strict, so a point on the surface is kept.
    return std::sqrt(dx * dx + dy * dy + dz * dz) < 1;
  }
  if (hkl && r.kind == "Cuboid") return x1 <= h && h <= x2 && y1 <= k && k <= y2 && z1 <= l && l <= z2;
  if (hkl && r.kind == "InvCuboid") return h < x1 || h > x2 || k < y1 || k > y2 || l < z1 || l > z2;
  // The cone keeps the shell between two ellipsoids: it deletes points on or outside the inner one
  // (semi-axes x1, y1, z1) and on or inside the outer one (x2, y2, z2).
  if (hkl && r.kind == "Cone")
    return std::sqrt((h / x1) * (h / x1) + (k / y1) * (k / y1) + (l / z1) * (l / z1)) >= 1 &&
           std::sqrt((h / x2) * (h / x2) + (k / y2) * (k / y2) + (l / z2) * (l / z2)) <= 1;
  // The Debye ring narrows with the vertical angle: each limit is scaled by sqrt(1 - (v/limit)^2).
  // Example: limits 30..32 and v = 15 give about 25.98..28.3.
  if (r.x.name == "TTHS" && r.kind == "Debye") {
    const double a1 = 1 - (verticalPlusPhi / x1) * (verticalPlusPhi / x1);
    const double a2 = 1 - (verticalPlusPhi / x2) * (verticalPlusPhi / x2);
    // When v exceeds either limit there is no real root, and the pixel is kept.
    if (a1 < 0 || a2 < 0) return false;
    return x1 * std::sqrt(a1) <= twoThetaH && twoThetaH <= x2 * std::sqrt(a2);
  }
  return false;
}

}  // namespace

ReferenceTotals ReferenceTransform(const ReferenceOptions& o, MeasurementSetup& m, DoubleMap& map) {
  ReferenceTotals totals;
  const Para_LDET_Trafo& r = *o.record;
  const int mode = o.mode;
  const double lambda = r.wavelength;
  const double sa = Scale(r.latticeA, r.reciprocalAngstrom), sb = Scale(r.latticeB, r.reciprocalAngstrom),
               sc = Scale(r.latticeC, r.reciprocalAngstrom);
  const int copies = r.copies;
  const int flip = static_cast<int>(r.flip);
  const bool tilted = r.tiltVertical != 0 || r.tiltHorizontal != 0;
  const double t1 = r.tiltVertical * kDeg, t2 = r.tiltHorizontal * kDeg;

  // The datasets the transformation creates: a factor of 1.0 where the
  // delete list is used, a background of 0 where a reference map is set.
  for (DetectorSetup& d : m.detectors) {
    // One factor or background value per pixel per frame, in the same order as the counts.
    const std::size_t all = static_cast<std::size_t>(d.columns * d.rows * m.frames);
    if (r.useDeleteList && !d.factor) {
      d.factor = true;
      d.factorValues.assign(all, 1.0);
    }
    if (r.referenceMap && !d.background) {
      d.background = true;
      d.backgroundValues.assign(all, 0.0);
    }
  }

  // The third coordinate defaults to EMPTY, so two-axis modes call add with two values. Only adds
  // that the map accepts count towards weightInside and adds.
  auto add = [&](double v, double w, double a, double b, double c = EMPTY) {
    if (a == EMPTY || b == EMPTY) return;
    if (map.AddAtCoordinates(v, w, a, b, c)) {
      totals.weightInside += w;
      ++totals.adds;
    }
  };

  for (DetectorSetup& d : m.detectors) {
    // The window: the active window (1-based) or every pixel.
    int x0 = 0, x1 = d.columns - 1, y0 = 0, y1 = d.rows - 1;
    // The active window is 1-based. Only its upper bounds are clipped to the detector size.
    if (d.activeWindow.size() == 4) {
      x0 = d.activeWindow[0] - 1;
      x1 = std::min(d.activeWindow[1] - 1, d.columns - 1);
      y0 = d.activeWindow[2] - 1;
      y1 = std::min(d.activeWindow[3] - 1, d.rows - 1);
    }
    // Powder modes 7 to 9 also narrow the window to the record's row limits.
    if (mode >= 7 && mode <= 9) {
      if (r.rowLow > y0) y0 = static_cast<int>(r.rowLow);
      if (r.rowUp < y1) y1 = static_cast<int>(r.rowUp);
    }
    const DetectorValues g = d.Geometry();
    for (int i = 0; i < m.frames; ++i) {
      const double alpha = d.alpha[static_cast<std::size_t>(i)];
      const double weight = m.monitor[static_cast<std::size_t>(i)];
      // The check also drops NaN monitor values.
      if (!(weight > 0)) continue;  // no monitor: the frame is left out
      // The flat-cone angle comes per frame from the measurement, or from the record when the
      // measurement has none. It sets t, the incident term used by modes 8 and 11.
      const double phi = m.phi.empty() ? r.flatConeAngle : m.phi[static_cast<std::size_t>(i)];
      const double t = std::cos(phi * kDeg) / lambda;
      const double run = m.run[static_cast<std::size_t>(i)];
      const double omega = run + r.omegaOffset;
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
          const std::size_t pixel = static_cast<std::size_t>(x + d.columns * y);
          const std::size_t element = pixel + static_cast<std::size_t>(d.columns * d.rows * i);
          // The pixel's value.
          auto valueNow = [&]() {
            const double b = d.background ? d.backgroundValues[element] : 0.0;
            const double f = d.factor ? d.factorValues[element] : 1.0;
            // A negative background or factor marks the pixel as excluded. The EMPTY return makes
            // every mode skip it.
            if (b < 0 || f < 0) return EMPTY;
            const double v = d.counts[element];
            if (d.efficiency) {
              const double e = d.efficiencyValues[pixel];
              if (e <= 0) return EMPTY;
              return e * v * f - b;
            }
            return v * f - b;
          };
          double value = valueNow();
          if (value == EMPTY) continue;

          // The angles of the pixel.
          double twoThetaH = std::atan2((x - d.referenceX) * d.sizeX, d.distance) * kRad + alpha;
          // Folds negative horizontal angles into the 0..180 range.
          if (twoThetaH < 0) twoThetaH += 180;
          const double nu = std::atan2((y - d.referenceY) * d.sizeY, d.distance) * kRad;
          // The scattering angle from the detector geometry, used by modes 7, 8, 9 and 15.
          const double scattering = PixelTwoTheta(g, alpha, x, y);
          // Row limits of the powder record.
          if (o.rowLimits && !(mode == 12 && map.AxisSize(3) <= 1)) {
            const double angle = (mode >= 7 && mode <= 9) || mode == 15 ? scattering : twoThetaH;
            // Angles above 90 are folded, so 30 and 150 both give w = 30. Example: p = {1, 10,
            // 0.5, 2} and w = 30 keep rows 17 to 40.
            const double w = angle < 90 ? angle : 180 - angle;
            if (y < static_cast<int>(w * o.p[2] + o.p[3]) || y > static_cast<int>(w * o.p[0] + o.p[1])) continue;
          }
          switch (mode) {
            // Mode 7 maps (scattering angle, run value), mode 9 maps (scattering angle, frame
            // index), and mode 8 maps the in-plane reciprocal coordinates, one add per rotated
            // copy.
            case 7:
              add(value, weight, scattering, run);
              break;
            case 9:
              add(value, weight, scattering, i);
              break;
            case 8: {
              if (scattering == EMPTY) break;
              const double gr = scattering * kDeg;
              const double A = t - std::cos(gr) / lambda;
              for (int k = 0; k < copies; ++k) {
                // Each copy turns the sample angle by a further 360/copies degrees, computed in
                // integers, on top of omega.
                const double Z = (360 * k / copies + omega) * kDeg;
                add(value, weight, (std::sin(gr) / lambda * std::sin(Z) - A * std::cos(Z)) * sa,
                    (A * std::sin(Z) + std::sin(gr) / lambda * std::cos(Z)) * sb);
              }
              break;
            }
            // Modes 12 to 15 are angle spaces. Mode 12 adds omega as a third coordinate only when
            // the map has more than one plane there.
            case 12:
              if (map.AxisSize(3) > 1)
                add(value, weight, twoThetaH, nu, omega);
              else
                add(value, weight, twoThetaH, nu);
              break;
            case 13:
              add(value, weight, twoThetaH, omega, nu);
              break;
            case 14:
              add(value, weight, twoThetaH, omega, y);
              break;
            case 15:
              add(value, weight, scattering, omega, nu);
              break;
            case 11: {
              // u is the vertical reciprocal component, from the vertical angle and the flat-cone
              // angle.
              const double u = (2 * std::sin(nu / 2 * kDeg) + std::sin(phi * kDeg)) / lambda;
              const double A = twoThetaH;
              const double D = t - std::cos(A * kDeg) / lambda;
              const double E = std::sin(A * kDeg) / lambda;
              // J and K are the in-plane components (E, D) rotated by the sample angle omega.
              const double J = std::sin(omega * kDeg) * E - std::cos(omega * kDeg) * D;
              const double K = std::cos(omega * kDeg) * E + std::sin(omega * kDeg) * D;
              double O = J, P = K, W = u;
              // Tilts rotate (J, K, u) about the two horizontal axes before the copies are formed.
              if (tilted) {
                O = J * std::cos(t2) + u * std::sin(t2);
                P = K * std::cos(t1) - u * std::cos(t2) * std::sin(t1) + J * std::sin(t1) * std::sin(t2);
                W = u * std::cos(t1) * std::cos(t2) + K * std::sin(t1) - J * std::cos(t1) * std::sin(t2);
              }
              bool deleted = false;
              for (int k = 0; k < copies; ++k) {
                // Copies rotate (O, P) about the vertical axis by 360·k/copies degrees. l does not
                // change between copies.
                const double L = (360 * k / copies) * kDeg;
                const double h = (O * std::cos(L) - P * std::sin(L)) * sa;
                const double kk = (O * std::sin(L) + P * std::cos(L)) * sb;
                const double l = W * sc + r.heightOffset;
                // With a background reference, the pixel's background becomes the reference map's
                // value/reference ratio at this (h, k, l) times the monitor. The value is then
                // recomputed, so each copy can see a different background.
                if (r.backgroundReference) {
                  if (d.background && r.referenceMap && weight > 0) {
                    const std::int64_t cell = r.referenceMap->IndexOfCoordinates(h, kk, l);
                    if (cell >= 0) {
                      const double rv = r.referenceMap->ValueArray()[cell], rr = r.referenceMap->ReferenceArray()[cell];
                      if (rv != EMPTY && rr != EMPTY && rv / rr != EMPTY) d.backgroundValues[element] = rv / rr * weight;
                    }
                  }
                  value = valueNow();
                  if (value == EMPTY) continue;
                }
                if (r.useDeleteList && d.factor) {
                  // Once one copy of a pixel has been deleted, the remaining copies are skipped,
                  // and so are pixels whose factor is already negative.
                  if (deleted || d.factorValues[element] < 0) continue;
                  bool hit = false;
                  for (const Region& region : o.regions)
                    if (Deletes(region, d.name, h, kk, l, twoThetaH, nu + phi, i)) {
                      hit = true;
                      break;
                    }
                  // The first region that matches sets the factor to EMPTY, so the pixel counts
                  // once in deletions and is not added for this copy or any later one.
                  if (hit) {
                    d.factorValues[element] = EMPTY;
                    deleted = true;
                    ++totals.deletions;
                    continue;
                  }
                }
                // flip decides the axis order: 0 gives (h, k, l), 1 gives (h, l, k) and 2 gives
                // (l, k, h). Any other value adds nothing.
                if (flip == 0) add(value, weight, h, kk, l);
                if (flip == 1) add(value, weight, h, l, kk);
                if (flip == 2) add(value, weight, l, kk, h);
              }
              break;
            }
            default:
              break;
          }
        }
      }
    }
  }
  return totals;
}

}  // namespace kestrel::test
