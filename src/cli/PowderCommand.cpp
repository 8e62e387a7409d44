// kestrel-cli powder: the powder diffractogram as the powder views compute
// it -- every frame (or one frame) of the chosen area detectors binned by
// 2theta, with the row limits and the step of a powder parameter record --
// printed as "2theta <TAB> intensity" lines (the cells that hold a value)
// or written as an HDF5 map.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CliArguments.h"
#include "CliCommand.h"
#include "ParameterCheck.h"
#include "PartialResult.h"
#include "ProgressLine.h"
#include "ProjectionFrames.h"
#include "export/MapFileHdf5.h"
#include "export/MapFileNexus.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/parameters/ParameterAudit.h"
#include "geometry/projection/CL_DetProjection.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/thread/HeadlessDocument.h"

namespace kestrel::cli {
namespace {

int Usage(const std::string& why) { return UsageError("powder", why); }
int Fail(const std::string& why) { return Failure("powder", why); }

// A finite number within +-1e9 (row limits far beyond any detector are
// typing errors).
bool ParseBounded(const std::string& text, double& out) {
  double v = 0.0;
  if (!ParseDouble(text, v) || v < -1.0e9 || v > 1.0e9) return false;
  out = v;
  return true;
}

struct PowderOptions {
  int frame = -1;
  std::string file, out, detectors;
  PowderParameter powder;
  bool withRecord = false;  // --step or --rows given
  bool allowPartial = false;
  int threads = 0;
  bool allowDefaults = false;
  bool force = false;  // --force
};

int Powder(const PowderOptions& o) {
  const int frame = o.frame;
  const std::string &file = o.file, &out = o.out, &detectors = o.detectors;
  const PowderParameter& powder = o.powder;
  const bool withRecord = o.withRecord;
  std::error_code same;
  if (!out.empty() && std::filesystem::equivalent(file, out, same))
    return Usage("the map file must not be the measurement");
  // The target is checked before the work: a folder, a device or a
  // measurement is refused, another file than a map only with --force.
  AnswerReplaceQuestions(o.force);
  if (!o.out.empty()) {
    std::string why;
    if (!PermitMapOutput(o.out, why)) return Fail(why);
  }

  NexusThread thread;
  HeadlessDocument doc(thread);
  std::string error;
  if (!doc.Open(file, &error)) return Fail(error.empty() ? "cannot open " + file : error);
  std::string unreadGroups;
  if (const int status = CheckUnreadGroups("powder", file, doc.UnreadGroups(), o.allowPartial, &unreadGroups); status >= 0)
    return status;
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

  // The geometry of the chosen detectors and the monitor: readable and
  // finite, or a stand-in the user allowed.
  ParameterAudit audit(doc.Tree());
  for (int k = 0; k < sheet.DetectorCount(); ++k)
    if (flags[static_cast<std::size_t>(k)][0]) audit.Detector(*sheet.Detector(k), true);
  audit.Monitor(sheet.beam);
  // The parameter set has read the sample's rotation axes to choose one:
  // one that cannot be read fails the run too.
  audit.RotationAxes(sheet.sample, false);
  std::vector<std::string> standIns;
  if (const int status = CheckParameters("powder", file, audit, o.allowDefaults, o.allowPartial, &standIns);
      status >= 0)
    return status;

  // An efficiency dataset of another size than the detector's frames would
  // be left out or put on the wrong pixels: refused with the sizes.
  for (int k = 0; k < sheet.DetectorCount(); ++k) {
    const ExperimentParameterDetector* set = sheet.Detector(k);
    if (!flags[static_cast<std::size_t>(k)][0] || !set->UseEfficiency() || set->EfficiencyPath().empty()) continue;
    auto* factors = dynamic_cast<NXdaten*>(doc.Tree().FindNode(set->EfficiencyPath(), "", request::kLoadNow));
    auto* data = dynamic_cast<NXdaten*>(doc.Tree().FindNode(set->GroupPath() + "/data", "", request::kLoadNow));
    if (!factors || !data) continue;
    const std::vector<std::int32_t> f = factors->Dims(), d = data->Dims();
    if (d.size() < 2) continue;
    std::int64_t count = 1;
    for (std::int32_t n : f) count *= n;
    const std::int32_t columns = d[d.size() - 1], rows = d[d.size() - 2];
    const bool sameShape = f.size() == 2 ? f[0] == columns && f[1] == rows : count == std::int64_t{columns} * rows;
    if (!sameShape) {
      std::string shape;
      for (std::int32_t n : f) shape += (shape.empty() ? "" : " x ") + std::to_string(n);
      return Fail("the efficiency dataset " + set->EfficiencyPath() + " has " + shape + " values, the frames of " +
                  set->DetectorName() + " have " + std::to_string(columns) + " x " + std::to_string(rows) +
                  " pixels: it would not correct the right pixels");
    }
  }

  JobQueueScope queue;
  queue.SetThreads(o.threads);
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
  ProgressLine progress("powder");
  progress.WatchWorkers(*manager, ProjectionFrames(doc.Tree(), sheet, flags, frame, 5),
                        [&manager] { return manager->FramesDone(); });
  const int result = manager->Run();
  progress.Finish();
  for (const std::string& note : manager->Notes()) std::fprintf(stderr, "kestrel-cli powder: %s\n", note.c_str());
  if (result < 0 || manager->WorkersStarted() == 0)
    return Fail(manager->Error().empty() ? "nothing could be projected" : manager->Error());
  const MissingParts missing{manager->DetectorsSkipped(), manager->FramesUnread(), manager->FramesFailed()};
  if (const int status = CheckPartial("powder", missing, o.allowPartial); status >= 0) return status;
  if (const int status = CheckComputed("powder", map); status >= 0) return status;

  const double monitor = sheet.beam.GetMonitor();
  if (!out.empty()) {
    MapRunInfo run = RunInfoOf(doc.Tree());
    MapOrigin origin = CliMapOrigin(file);
    origin.title = "Powder diagram";
    origin.axisNames = {"2Theta"};
    origin.axisUnits = {"degrees"};
    run.standIns = standIns;
    run.lacks = unreadGroups + (unreadGroups.empty() || missing.Text().empty() ? "" : "; ") + missing.Text();
    if (!WriteMapHdf5(map, monitor, out, &error, &run, &origin)) return Fail(error);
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

const CliCommandRegistrar powderReg("powder", "the powder diffractogram of the powder views", [](CLI::App& cmd) {
  auto o = std::make_shared<PowderOptions>();
  AddNumber(cmd, "--step", o->powder.stepSize, 0.001, 90.0, "bin width in degrees 2theta (default 0.1)")
      ->each([o](const std::string&) { o->withRecord = true; });
  cmd.add_option_function<std::string>(
         "--rows",
         [o](const std::string& text) {
           const auto parts = Split(text);
           PowderParameter& p = o->powder;
           if (parts.size() != 4 || !ParseBounded(parts[0], p.upperSlope) || !ParseBounded(parts[1], p.upperOffset) ||
               !ParseBounded(parts[2], p.lowerSlope) || !ParseBounded(parts[3], p.lowerOffset))
             throw CLI::ValidationError("--rows", "are US,UO,LS,LO: upper = US * tth + UO, lower = LS * tth + LO");
           o->withRecord = true;
         },
         "row limits: upper row = US * 2theta + UO, lower row = LS * 2theta + LO (0,0,0,0: every row)")
      ->type_name("US,UO,LS,LO");
  cmd.add_option("--detectors", o->detectors, "detector names or numbers, comma-separated (default: all)")
      ->type_name("LIST");
  AddWholeNumber(cmd, "--frame", o->frame, 0, 100000000, "only this frame (default: every frame)");
  AddWholeNumber(cmd, "--threads", o->threads, 1, 256,
                 "at most N calculation threads at once (default: the processors + 1); the result does not depend on it");
  AddAllowPartial(cmd, o->allowPartial);
  AddAllowDefaults(cmd, o->allowDefaults);
  cmd.add_option("FILE", o->file, "the measurement")->required();
  cmd.add_option("--out", o->out, "write the diffractogram as an HDF5 map file instead of printing it")
      ->type_name("MAP.h5")->check(FileName());
  AddForce(cmd, o->force);
  return CliRun([o] { return Powder(*o); });
});

}  // namespace
}  // namespace kestrel::cli
