/*
 * Writes a map as Plover type 2 text. A header gives the channel and step counts, axis ranges and
 * monitor; then each step of the second axis gets a Values block listing its channels ten per
 * line. Both axes are written as evenly spaced between their first and last coordinates. Values
 * are multiplied by info.monitor, and empty cells print as EMPTY.
 */
#include "export/PloverExport.h"

#include "support/FormatText.h"
#include "export/ExportFile.h"
#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel {

// Every byte below '!' (space and control characters) becomes '_', so the name stays one token:
// "Sample temp" becomes "Sample_temp".
std::string PloverName(const std::string& name, const char* fallback) {
  std::string out = name.empty() ? std::string(fallback) : name;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < '!') c = '_';
  return out;
}

namespace {

// First and last coordinate of an axis (0 for a missing axis).
void AxisEnds(const DoubleMap& map, int a, int n, double& first, double& last) {
  const DoubleMapAxis* axis = map.Dims() >= a ? map.Axis(a) : nullptr;
  // An EMPTY end coordinate is also written as 0.
  first = axis && n > 0 ? axis->Value(0) : 0.0;
  last = axis && n > 0 ? axis->Value(n - 1) : 0.0;
  if (first == EMPTY) first = 0.0;
  if (last == EMPTY) last = 0.0;
}

}  // namespace

std::string PloverText(const DoubleMap& map, const PloverInfo& info) {
  const int n = map.AxisSize(1);
  const int s = map.Dims() >= 2 ? map.AxisSize(2) : 1;
  double t1 = 0, t2 = 0, y1 = 0, y2 = 0;
  AxisEnds(map, 1, n, t1, t2);
  AxisEnds(map, 2, s, y1, y2);
  // One channel or one step: no division by zero.
  const double dt = n > 1 ? (t2 - t1) / (n - 1) : 0.0;
  // Example: second axis from 10 to 20 over 6 steps gives dy = 2.
  const double dy = s > 1 ? (y2 - y1) / (s - 1) : 0.0;
  const double m = info.monitor;
  const double shown = info.headerMonitor == EMPTY ? m : info.headerMonitor;  // the MON lines
  // The plane of a map with more than two axes: the slice on the third.
  const int slice = map.Dims() >= 3 && info.slice >= 0 && info.slice < map.AxisSize(3) ? info.slice : 0;
  // Offset of the chosen plane: slice · n · s cells.
  const std::int64_t plane = map.Dims() >= 3 ? static_cast<std::int64_t>(slice) * n * s : 0;
  const std::string y = PloverName(info.yName, "Y-Achse");
  const char* yn = y.c_str();

  std::string t = FormatText("%s\n\n", ("PloverFile Typ 2: " + info.program).c_str());
  t += FormatText("Channel %d\n", n);
  t += FormatText("Steps %d\n", s);
  t += FormatText("TTHSmin %f\n", t1);
  t += FormatText("TTHSmax %f\n\n", t2);
  t += "Range\n";
  t += FormatText("tths1 %f %f 0.0000\n", t1, t1);
  t += FormatText("tths2 %f %f 0.0000\n", t2, t2);
  t += FormatText("dtths %f %f 0.0000\n", dt, dt);
  t += "dataset 1.0000 1.0000 0.0000\n";
  t += FormatText("step 0.00000 %f 0.0000\n", static_cast<double>(s));
  t += FormatText("Channel %f %f 0.0000\n", static_cast<double>(n), static_cast<double>(n));
  t += FormatText("TTHS %f %f 0.0000\n", t1, t2);
  t += FormatText("%s %f %f 0.0000\n", yn, y1, y2);
  t += FormatText("MON %f %f 0.0000\n", shown, shown);
  t += "\nDataset 1\n";
  t += FormatText("Misc  TTHSmin= %f\n", t1);
  t += FormatText("Misc  TTHSmax= %f\n", t2);
  t += FormatText("Misc  NUMOR= %f\n", info.runNumber);
  t += FormatText("Misc  Name= %s\n", info.vestalFile.c_str());
  t += FormatText("Misc  WAV= %f\n", info.wavelength);
  t += FormatText("Misc  COM= %s\n", info.title.c_str());
  // The cast truncates the shown monitor to an integer.
  t += FormatText("MM1  MON=%d\n", static_cast<int>(shown));
  t += FormatText("SETV STEP=  %d\n", s);
  t += FormatText("SETV STEP=  %s\n", yn);
  t += FormatText("SGEN1 STEP=  %d\n", s);
  t += FormatText("SGEN1 %s_1= %f\n", yn, y1);
  t += FormatText("SGEN1 %s_2= %f\n", yn, y2);
  for (int k = 0; k < s; ++k) {
    t += "\nValues\n";
    t += FormatText("tths1 %f\n", t1);
    t += FormatText("tths2 %f\n", t2);
    t += FormatText("dtths %f\n", dt);
    t += "dataset 1.0000\n";
    t += FormatText("step %f\n", static_cast<double>(k));
    t += FormatText("Channel %f\n", static_cast<double>(n));
    t += FormatText("TTHS %f\n", t1);
    t += FormatText("MON %f\n", shown);
    t += FormatText("%s %f\n", yn, y1 + k * dy);
    t += "\nLDet\n";
    for (int c = 0; c < n; c += 10) {
      // Each line of ten values begins with the 1-based channel number and (c + 1)·dt + t1.
      // Example: t1 10, dt 0.1, c 10 gives 11 and 11.10.
      t += FormatText("%4d/%7.2f", c + 1, (c + 1) * dt + t1);
      for (int e = c; e < n && e < c + 10; ++e) {
        // A one-dimensional map has values in step 0 only.
        const double v = (map.Dims() >= 2 || k == 0) ? ExportValue(map, plane + static_cast<std::int64_t>(k) * n + e) : EMPTY;
        // Multiplied by m, not by the monitor shown in the MON lines.
        t += v == EMPTY ? std::string(" EMPTY ") : FormatText(" %1.9E ", v * m);
      }
      t += "\n";
    }
    t += "\n";
  }
  return t;
}

}  // namespace kestrel
