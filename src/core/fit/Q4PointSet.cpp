/*
 * Turns the fit's first data set into the two texts of MakeQ4PointSet: the loop fills a flat
 * vector of seven-column rows that NpyHeader prefixes to make the binary array, and Number, List
 * and Deviations render the start values, flags, links, context and final results as JSON. Rows
 * come from the combined means when the fit holds them for this map, otherwise from each observed
 * cell and its sigma.
 */
#include "fit/Q4PointSet.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/FormatText.h"
#include "fit/Fit_Q4Alignment.h"
#include "fit/Q4RingModel.h"
#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel {
namespace {

constexpr int kColumns = 7;

// The padding brings the full header to a multiple of 64 bytes; with 1000 rows the dictionary has
// 62 characters, 10 + 62 + 1 = 73 rounds up to 128, so 55 spaces and the line feed make a 118-byte
// dictionary.
std::string NpyHeader(std::int64_t rows) {
  std::string dict = "{'descr': '<f8', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", " +
                     std::to_string(kColumns) + "), }";
  // Magic, version, header length, then the dictionary padded with spaces
  // and ended by a line feed to a multiple of 64 bytes.
  const std::size_t fixed = 10;
  std::size_t total = fixed + dict.size() + 1;
  total = (total + 63) / 64 * 64;
  dict.append(total - fixed - dict.size() - 1, ' ');
  dict += '\n';
  std::string header = "\x93NUMPY";
  header += '\x01';
  header += '\x00';
  // The length field is two bytes, low byte first; for the example above 118 and 0.
  const auto length = static_cast<std::uint16_t>(dict.size());
  header += static_cast<char>(length & 0xff);
  header += static_cast<char>(length >> 8);
  return header + dict;
}

// JSON has no NaN or infinity, so non-finite values become null; 17 significant digits let a
// double be read back exactly.
std::string Number(double v) { return std::isfinite(v) ? FormatText("%.17g", v) : std::string("null"); }

std::string List(const std::vector<double>& values) {
  std::string s = "[";
  for (std::size_t i = 0; i < values.size(); ++i) s += (i ? ", " : "") + Number(values[i]);
  return s + "]";
}

// EMPTY (undefined) written as null.
std::vector<double> Deviations(std::vector<double> values) {
  // Turning EMPTY into NaN is what makes Number write it as null.
  for (double& v : values)
    if (v == EMPTY) v = NAN;
  return values;
}

}  // namespace

bool MakeQ4PointSet(const Fit_Q4Alignment& fit, std::string& points, std::string& description) {
  const FitData& data = fit.Data();
  const auto context = fit.Context();
  if (data.DataSetCount() < 1 || !context || fit.IterationStart().empty()) return false;
  const FitDataSet& set = data.sets[0];
  const DoubleMap* observed = set.observed;
  if (!observed || observed->Dims() < 3 || !set.sigma) return false;
  const int nx = observed->AxisSize(1), ny = observed->AxisSize(2), frames = observed->AxisSize(3);
  const int detectors = observed->Dims() >= 4 ? observed->AxisSize(4) : 1;
  const CombinedPoints* combined = set.combined.get();
  // Combined points are used only when they cover exactly the cells of the observed map.
  if (combined && !combined->Holds(observed->CellCount())) combined = nullptr;
  // A sigma map of another size leaves sv null, so without combined points every cell is skipped
  // and the function returns false.
  const bool sigmaFits = set.sigma->CellCount() == observed->CellCount();
  const double a = data.referenceMonitor;
  const double* ov = observed->ValueArray();
  const double* orf = observed->ReferenceArray();
  const double* sv = sigmaFits ? set.sigma->ValueArray() : nullptr;
  const double* sr = sigmaFits ? set.sigma->ReferenceArray() : nullptr;

  std::vector<double> rows;
  double offset = 0, stands = 0;
  for (int d = 0; d < detectors; ++d)
    for (int f = 0; f < frames; ++f) {
      double angle = 0, house = 0;
      if (!context->FrameAngles(d, f, angle, house)) continue;
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
          // x runs fastest, then y, frame and detector: the layout the observed map and the
          // combined arrays share.
          const std::int64_t q = ((static_cast<std::int64_t>(d) * frames + f) * ny + y) * nx + x;
          double o = 0, w = 0;
          if (combined) {
            const auto u = static_cast<std::size_t>(q);
            // A count of zero marks a pixel no frame reached; counts add up to "frames" and
            // offsets to chiSquareOffset.
            if (combined->count[u] == 0) continue;
            o = combined->mean[u];
            w = combined->weight[u];
            offset += combined->offset[u];
            stands += combined->count[u];
          } else {
            if (ov[q] == EMPTY || orf[q] == EMPTY || !sv || sv[q] == EMPTY || sr[q] == EMPTY) continue;
            // For example a reference monitor of 1e5, 50 counts and a monitor of 2e5 give 25;
            // sigma is scaled the same way.
            o = a * ov[q] / orf[q];
            const double s = sv[q] / sr[q] * a;
            // The negated comparison skips a NaN sigma as well as a zero one.
            if (!std::isfinite(o) || !(s != 0.0) || !std::isfinite(s)) continue;
            w = 1.0 / s / s;
            stands += 1;
          }
          // The order must match the seven header columns: x, y, detector angle, house angle,
          // detector, observation, weight.
          rows.insert(rows.end(), {static_cast<double>(x), static_cast<double>(y), angle, house,
                                   static_cast<double>(d), o, w});
        }
    }
  if (rows.empty()) return false;
  const auto n = static_cast<std::int64_t>(rows.size() / kColumns);
  points = NpyHeader(n);
  const std::size_t at = points.size();
  // The rows are copied as they lie in memory, one row after another, as fortran_order False
  // states.
  points.resize(at + rows.size() * sizeof(double));
  std::memcpy(points.data() + at, rows.data(), rows.size() * sizeof(double));

  std::string fitted, links;
  const std::vector<std::uint8_t>& flags = fit.IterationStartFlags();
  for (int i = 1; i <= q4::kParameterCount && static_cast<std::size_t>(i) < flags.size(); ++i)
    if (flags[static_cast<std::size_t>(i)]) fitted += (fitted.empty() ? "" : ", ") + std::to_string(i);
  for (int i = 1; i <= q4::kParameterCount && static_cast<std::size_t>(i) < data.link.size(); ++i) {
    // A positive k means parameter i copies parameter k.
    const int k = data.link[static_cast<std::size_t>(i)];
    if (k > 0) links += (links.empty() ? "" : ", ") + FormatText("[%d, %d]", i, k);
  }
  std::vector<double> positions(context->positions.begin(), context->positions.end());
  description = "{\n  \"parameters\": " + List(fit.IterationStart()) + ",\n  \"fitted\": [" + fitted +
                "],\n  \"links\": [" + links + "],\n  \"positions\": " + List(positions) +
                ",\n  \"tthMin\": " + Number(context->tthMin) + ",\n  \"tthMax\": " + Number(context->tthMax) +
                ",\n  \"referenceMonitor\": " + Number(a) + ",\n  \"chiSquareOffset\": " + Number(offset) +
                ",\n  \"points\": " + std::to_string(n) + ",\n  \"frames\": " + Number(stands) +
                ",\n  \"kestrel\": {\"values\": " + List(fit.FinalValues()) +
                ", \"deviations\": " + List(Deviations(fit.FinalDeviations())) +
                ", \"chiSquare\": " + Number(fit.FinalChiSquare()) +
                ", \"iterations\": " + std::to_string(fit.Iterations()) + "}\n}\n";
  return true;
}

}  // namespace kestrel
