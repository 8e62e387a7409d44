/*
 * Composes text exports of a region list and writes text files with CRLF line ends. The hkl and
 * Fullprof texts take only regions for which HoldsRegion is true. The clipboard text takes every
 * numbered region, even one without a kind.
 */
#include "regions/RegionExport.h"

#include <cmath>
#include <fstream>

#include "support/TemporaryFile.h"
#include "regions/RegionNumbers.h"

namespace kestrel {
namespace {

constexpr const char* kFullprofTitle = "data data";
constexpr double kFullprofWavelength = 2.39;

// Non-finite values become 0; others round half away from zero, e.g. 2.5 gives 3 and -1.5 gives
// -2.
long long Nearest(double v) {
  if (!std::isfinite(v)) return 0;
  return std::llround(v);
}

}  // namespace

std::string ComposeHklList(const RegionSnapshot& regions) {
  std::string out;
  for (const Region& r : regions) {
    if (!r.HoldsRegion()) continue;
    // Each line holds the from values of x, y, z and the parameter, joined by semicolons; for a
    // peak sphere these are its centre and intensity.
    out += FixedNumber(r.x.from, 6) + ';' + FixedNumber(r.y.from, 6) + ';' + FixedNumber(r.z.from, 6) + ';' +
           FixedNumber(r.parameter.from, 6) + '\n';
  }
  return out;
}

std::string ComposeFullprofIntensities(const RegionSnapshot& regions) {
  // The header is a title line, a Fortran format line describing the rows below, then the
  // wavelength followed by two zeros.
  std::string out =
      std::string(kFullprofTitle) + "\n(3i3,2f9.1,i2,3f8.0)\n" + FixedNumber(kFullprofWavelength, 6) + " 0 0\n";
  for (const Region& r : regions) {
    if (!r.HoldsRegion()) continue;
    // Row: rounded x, y, z as three 3-wide integers, the intensity and a constant 1.0 as 9-wide
    // one-decimal numbers, then a 2-wide 1.
    out += PaddedInteger(Nearest(r.x.from), 3) + PaddedInteger(Nearest(r.y.from), 3) +
           PaddedInteger(Nearest(r.z.from), 3) + FixedNumber(r.parameter.from, 9, 1) + FixedNumber(1.0, 9, 1) +
           PaddedInteger(1, 2) + '\n';
  }
  return out;
}

bool WriteTextFile(const std::string& path, const std::string& text, std::string& message) {
  std::string stored;
  stored.reserve(text.size() + text.size() / 16);
  // Each '\n' becomes "\r\n"; a text that already holds "\r\n" gets an extra '\r'.
  for (const char c : text) {
    if (c == '\n') stored += '\r';
    stored += c;
  }
  std::string error;
  if (!WriteWholeFile(path, stored, error)) {
    message = "Can not write file " + path + ".\n" + error;
    return false;
  }
  message.clear();
  return true;
}

std::string RegionClipboardText(const RegionSnapshot& regions) {
  std::string out;
  for (const Region& r : regions) {
    // Kind is not checked here, so a numbered region with an empty kind still gives a line.
    if (r.number == -1) continue;
    const std::string fields[17] = {r.kind,
                                    r.detector,
                                    r.entry,
                                    r.fromName,
                                    r.toName,
                                    r.x.name,
                                    FixedNumber(r.x.from, 6),
                                    FixedNumber(r.x.to, 6),
                                    r.y.name,
                                    FixedNumber(r.y.from, 6),
                                    FixedNumber(r.y.to, 6),
                                    r.z.name,
                                    FixedNumber(r.z.from, 6),
                                    FixedNumber(r.z.to, 6),
                                    r.parameter.name,
                                    FixedNumber(r.parameter.from, 6),
                                    FixedNumber(r.parameter.to, 6)};
    // Every field, the last included, is followed by one space before the CRLF.
    for (const std::string& field : fields) out += field + ' ';
    out += "\r\n";
  }
  return out;
}

}  // namespace kestrel
