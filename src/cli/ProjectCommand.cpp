// kestrel-cli project: a detector projection of a measurement into a map
// file, through the same managers, workers and thread queue as the views.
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
    "project --mode N [--bin D] [--frame F] [--detectors LIST] [--size NX,NY] [--copies K] FILE --out MAP.h5";

int Usage(const std::string& why) {
  std::fprintf(stderr, "kestrel-cli project: %s\nusage: kestrel-cli %s\n", why.c_str(), USAGE);
  return 2;
}

int Project(const std::vector<std::string>& args) {
  int mode = -1, frame = -1, nx = 512, ny = 512, copies = 1;
  double bin = 0.1;
  std::string file, out, detectors;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) == 0) {
      if (i + 1 >= args.size()) return Usage(a + " needs a value");
      const std::string& v = args[++i];
      if (a == "--mode") {
        if (!ParseInt(v, 0, 9, mode) || mode == 4) return Usage("the mode must be 0 to 3 or 5 to 9");
      } else if (a == "--bin") {
        if (!ParseDouble(v, bin) || !(bin >= 0.001) || !(bin <= 90.0)) return Usage("the bin width must be 0.001 to 90");
      } else if (a == "--frame") {
        if (!ParseInt(v, 0, 100000000, frame)) return Usage("bad frame '" + v + "'");
      } else if (a == "--detectors") {
        detectors = v;
      } else if (a == "--size") {
        const auto parts = Split(v);
        if (parts.size() != 2 || !ParseInt(parts[0], 1, 8192, nx) || !ParseInt(parts[1], 1, 8192, ny))
          return Usage("the size is NX,NY with 1 to 8192 each");
      } else if (a == "--copies") {
        if (!ParseInt(v, 1, 12, copies)) return Usage("the copies must be 1 to 12");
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
  if (mode < 0) return Usage("--mode is required");
  if (file.empty()) return Usage("no file given");
  if (out.empty()) return Usage("--out is required");
  std::error_code same;
  if (std::filesystem::equivalent(file, out, same)) return Usage("the map file must not be the measurement");

  NexusThread thread;
  HeadlessDocument doc(thread);
  std::string error;
  if (!doc.Open(file, &error)) {
    std::fprintf(stderr, "kestrel-cli project: %s\n", error.empty() ? ("cannot open " + file).c_str() : error.c_str());
    return 1;
  }
  ParameterDocument source{&doc.Tree(), 2};
  ExperimentParameterLayer sheet(&source);
  if (sheet.CreateDetectors(source) == 0) {
    std::fprintf(stderr, "kestrel-cli project: %s has no area detector with data\n", file.c_str());
    return 1;
  }
  std::vector<DetectorFlags> flags(static_cast<std::size_t>(sheet.DetectorCount()), DetectorFlags{0, 1, 0});
  if (detectors.empty()) {
    for (auto& f : flags) f[0] = 1;
  } else {
    for (const std::string& name : Split(detectors)) {
      int k = sheet.DetectorIndexOf(name);
      if (k < 0 && !ParseInt(name, 0, sheet.DetectorCount() - 1, k)) {
        std::fprintf(stderr, "kestrel-cli project: no detector '%s'\n", name.c_str());
        return 2;
      }
      flags[static_cast<std::size_t>(k)][0] = 1;
    }
  }

  PowderParameter powder;
  powder.stepSize = bin;
  ProjectionMapRecord record;
  record.pixelsX = nx;
  record.pixelsY = ny;
  record.multiplication = copies;
  record.latticeA = sheet.lattice.A();
  record.latticeB = sheet.lattice.B();
  record.wavelength = sheet.beam.GetWavelength();
  record.omegaOffset = sheet.corrections.OmegaOffset();
  const std::string instrument = doc.Tree().GetInstrumentPath();
  const double cone =
      instrument.empty() ? EMPTY : doc.Tree().ReadDouble(instrument + "/flat_cone_angle/value", "");
  record.flatConeAngle = cone == EMPTY ? 0.0 : cone;
  record.runVariablePath = sheet.sample.RotationAxisPath();

  JobQueueScope queue;
  DoubleMap map;
  CalcViewLink view;
  view.map = &map;
  auto manager = std::make_shared<CL_DetProjection>();
  manager->SetViewLink(&view);
  manager->SetDataTree(&doc.Tree());
  manager->SetParameters(&sheet);
  manager->SetMode(mode);
  manager->SetFrame(frame);
  manager->SetDetectorFlags(flags);
  if (mode == 5 || mode == 6) {
    manager->SetRowLimits(0, 0, 0, 0);
    manager->SetPowderParameter(&powder);
  }
  if (mode >= 7) manager->SetMapRecord(&record);
  const int result = manager->Run();
  for (const std::string& note : manager->Notes()) std::fprintf(stderr, "kestrel-cli project: %s\n", note.c_str());
  if (result < 0 || manager->WorkersStarted() == 0) {
    std::fprintf(stderr, "kestrel-cli project: %s\n",
                 manager->Error().empty() ? "nothing could be projected" : manager->Error().c_str());
    return 1;
  }
  if (manager->FramesFailed() > 0)
    std::fprintf(stderr, "kestrel-cli project: %d frames could not be computed\n", manager->FramesFailed());
  const double monitor = sheet.beam.GetMonitor();
  if (!WriteMapHdf5(map, monitor, out, &error)) {
    std::fprintf(stderr, "kestrel-cli project: %s\n", error.c_str());
    return 1;
  }
  long long cells = 0;  // every map of a chain (mode 6: one per detector) is written
  for (const DoubleMap* m = &map; m; m = m->Next()) cells += m->CellCount();
  std::printf("mode %d: %d workers, %lld pixels, %lld cells written to %s\n", mode, manager->WorkersStarted(),
              static_cast<long long>(manager->PixelEvents()), cells, out.c_str());
  return 0;
}

const CliCommandRegistrar projectReg("project", std::string(USAGE) + "  project detector frames into a map file",
                                     Project);

}  // namespace
}  // namespace kestrel::cli
