// kestrel-cli powder: the powder diffractogram as the powder views compute
// it -- every frame (or one frame) of the chosen area detectors binned by
// 2theta, with the row limits and the step of a powder parameter record --
// printed as "2theta <TAB> intensity" lines (the cells that hold a value)
// or written as an HDF5 map.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CliArguments.h"
#include "CliCommand.h"
#include "export/MapFileHdf5.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/projection/CL_DetProjection.h"
#include "nexus/NexusTree.h"
#include "nexus/thread/HeadlessDocument.h"

namespace kestrel::cli {
namespace {

constexpr const char* USAGE =
    "powder [--step D] [--rows US,UO,LS,LO] [--detectors LIST] [--frame F] FILE [--out MAP.h5]";

int Usage(const std::string& why) {
  std::fprintf(stderr, "kestrel-cli powder: %s\nusage: kestrel-cli %s\n", why.c_str(), USAGE);
  return 2;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "kestrel-cli powder: %s\n", why.c_str());
  return 1;
}

// A finite number within +-1e9 (row limits far beyond any detector are
// typing errors).
bool ParseBounded(const std::string& text, double& out) {
  double v = 0.0;
  if (!ParseDouble(text, v) || v < -1.0e9 || v > 1.0e9) return false;
  out = v;
  return true;
}

int Powder(const std::vector<std::string>& args) {
  int frame = -1;
  std::string file, out, detectors;
  PowderParameter powder;
  bool withRecord = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) == 0) {
      if (i + 1 >= args.size()) return Usage(a + " needs a value");
      const std::string& v = args[++i];
      if (a == "--step") {
        if (!ParseDouble(v, powder.stepSize) || !(powder.stepSize >= 0.001) || !(powder.stepSize <= 90.0))
          return Usage("the step must be 0.001 to 90");
        withRecord = true;
      } else if (a == "--rows") {
        const auto parts = Split(v);
        if (parts.size() != 4 || !ParseBounded(parts[0], powder.upperSlope) ||
            !ParseBounded(parts[1], powder.upperOffset) || !ParseBounded(parts[2], powder.lowerSlope) ||
            !ParseBounded(parts[3], powder.lowerOffset))
          return Usage("the rows are US,UO,LS,LO: upper = US * tth + UO, lower = LS * tth + LO");
        withRecord = true;
      } else if (a == "--detectors") {
        detectors = v;
      } else if (a == "--frame") {
        if (!ParseInt(v, 0, 100000000, frame)) return Usage("bad frame '" + v + "'");
      } else if (a == "--out") {
        out = v;
      } else {
        return Usage("unknown option " + a);
      }
    } else if (file.empty()) {
      file = a;
    } else {
      return Usage("more than one file given");
    }
  }
  if (file.empty()) return Usage("no file given");
  std::error_code same;
  if (!out.empty() && std::filesystem::equivalent(file, out, same)) return Usage("the map file must not be the measurement");

  NexusThread thread;
  HeadlessDocument doc(thread);
  std::string error;
  if (!doc.Open(file, &error)) return Fail(error.empty() ? "cannot open " + file : error);
  ParameterDocument source{&doc.Tree(), 2};
  ExperimentParameterLayer sheet(&source);
  if (sheet.CreateDetectors(source) == 0) return Fail(file + " has no area detector with data");

  // As the powder views: one record (use, window, 1) per detector set.
  std::vector<DetectorFlags> flags(static_cast<std::size_t>(sheet.DetectorCount()), DetectorFlags{1, 1, 1});
  if (!detectors.empty()) {
    for (auto& f : flags) f[0] = 0;
    for (const std::string& name : Split(detectors)) {
      int k = sheet.DetectorIndexOf(name);
      if (k < 0 && !ParseInt(name, 0, sheet.DetectorCount() - 1, k)) return Usage("no detector '" + name + "'");
      flags[static_cast<std::size_t>(k)][0] = 1;
    }
  }

  JobQueueScope queue;
  DoubleMap map;
  CalcViewLink view;
  view.map = &map;
  auto manager = std::make_shared<CL_DetProjection>();
  manager->SetViewLink(&view);
  manager->SetDataTree(&doc.Tree());
  manager->SetParameters(&sheet);
  manager->SetMode(5);
  manager->SetFrame(frame);
  manager->SetDetectorFlags(flags);
  if (withRecord) {
    manager->SetRowLimits(powder);
    manager->SetPowderParameter(&powder);
  }
  const int result = manager->Run();
  for (const std::string& note : manager->Notes()) std::fprintf(stderr, "kestrel-cli powder: %s\n", note.c_str());
  if (result < 0 || manager->WorkersStarted() == 0)
    return Fail(manager->Error().empty() ? "nothing could be projected" : manager->Error());

  const double monitor = sheet.beam.GetMonitor();
  if (!out.empty()) {
    if (!WriteMapHdf5(map, monitor, out, &error)) return Fail(error);
    std::printf("%lld bins written to %s\n", static_cast<long long>(map.CellCount()), out.c_str());
    return 0;
  }
  // The intensities as the views show them: value times the beam Monitor.
  const double scale = monitor != EMPTY && monitor > 0.0 ? monitor : 1.0;
  const DoubleMapAxis* axis = map.Axis(1);
  for (int k = 0; axis != nullptr && k < map.AxisSize(1); ++k) {
    const double v = map.Value(k);
    if (v == EMPTY) continue;
    std::printf("%.4f\t%.6g\n", axis->Value(k), v * scale);
  }
  return 0;
}

const CliCommandRegistrar powderReg("powder", std::string(USAGE) + "  the powder diffractogram of the powder views",
                                    Powder);

}  // namespace
}  // namespace kestrel::cli
