// kestrel-cli project: a detector projection of a measurement into a map
// file, through the same managers, workers and thread queue as the views.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <filesystem>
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
#include "nexus/NexusTree.h"
#include "nexus/thread/HeadlessDocument.h"

namespace kestrel::cli {
namespace {

// mode stays -1 only until the required --mode sets it. frame -1 means every frame and threads 0
// means the default count; nx, ny and copies matter only to the modes that take a map record.
struct ProjectOptions {
  int mode = -1, frame = -1, nx = 512, ny = 512, copies = 1;
  double bin = 0.1;
  std::string file, out, detectors;
  bool allowPartial = false;
  int threads = 0;
  bool allowDefaults = false;
  bool force = false;  // --force
};

int Project(const ProjectOptions& o) {
  const int mode = o.mode, frame = o.frame, nx = o.nx, ny = o.ny, copies = o.copies;
  const double bin = o.bin;
  const std::string &file = o.file, &out = o.out, &detectors = o.detectors;
  std::error_code same;
  // With the error_code overload, a path that does not exist yet gives false instead of throwing,
  // so a new map file passes this test.
  if (std::filesystem::equivalent(file, out, same))
    return UsageError("project", "the map file must not be the measurement");
  // The target is checked before the work: a folder, a device or a
  // measurement is refused, another file than a map only with --force.
  AnswerReplaceQuestions(o.force);
  if (!o.out.empty()) {
    std::string why;
    if (!PermitMapOutput(o.out, why)) return Failure("project", why);
  }

  NexusThread thread;
  HeadlessDocument doc(thread);
  std::string error;
  if (!doc.Open(file, &error)) return Failure("project", error.empty() ? "cannot open " + file : error);
  std::string unreadGroups;
  // Unreadable groups are judged before any parameter is read. With --allow-partial their
  // description is kept in unreadGroups and goes into run.lacks later.
  if (const int status = CheckUnreadGroups("project", file, doc.UnreadGroups(), o.allowPartial, &unreadGroups); status >= 0)
    return status;
  ParameterDocument source{&doc.Tree(), 2};
  ExperimentParameterLayer sheet(&source);
  if (sheet.CreateDetectors(source) == 0) return Failure("project", file + " has no area detector with data");
  // Only field [0], whether the detector is used, changes below. It starts at 0 for every detector
  // and is set for the chosen ones; the powder command instead starts all three fields at 1.
  std::vector<DetectorFlags> flags(static_cast<std::size_t>(sheet.DetectorCount()), DetectorFlags{0, 1, 0});
  // Without --detectors every detector is used.
  if (detectors.empty()) {
    for (auto& f : flags) f[0] = 1;
  } else {
    for (const std::string& name : Split(detectors)) {
      // A name is tried before a number, so a detector named "1" wins over index 1. A number is
      // accepted only from 0 to DetectorCount() - 1. Naming a detector twice just sets its flag
      // again.
      int k = sheet.DetectorIndexOf(name);
      if (k < 0 && !ParseInt(name, 0, sheet.DetectorCount() - 1, k))
        return UsageError("project", "no detector '" + name + "'");
      flags[static_cast<std::size_t>(k)][0] = 1;
    }
  }

  // What the mode computes with: readable and finite, or a stand-in the user
  // allowed.
  ParameterAudit audit(doc.Tree());
  for (int k = 0; k < sheet.DetectorCount(); ++k)
    if (flags[static_cast<std::size_t>(k)][0]) audit.Detector(*sheet.Detector(k), true, mode >= 5);
  audit.Monitor(sheet.beam);
  // Every mode's parameter set has read the rotation axes to choose one.
  audit.RotationAxes(sheet.sample, mode == 7 || mode == 8);
  // Mode 8 also checks the wavelength, the lattice lengths and the flat-cone angle.
  if (mode == 8) {
    audit.Wavelength(sheet.beam);
    audit.LatticeLengths(sheet.lattice);
    audit.FlatCone(0.0);
  }
  std::vector<std::string> standIns;
  if (const int status = CheckParameters("project", file, audit, o.allowDefaults, o.allowPartial, &standIns);
      status >= 0)
    return status;

  // The --bin width reaches the manager only in modes 5 and 6, through SetPowderParameter.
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
  // Without an instrument path, or when the angle cannot be read (EMPTY), the record takes 0.0.
  const double cone =
      instrument.empty() ? EMPTY : doc.Tree().ReadDouble(instrument + "/flat_cone_angle/value", "");
  record.flatConeAngle = cone == EMPTY ? 0.0 : cone;
  record.runVariablePath = sheet.sample.RotationAxisPath();

  JobQueueScope queue;
  queue.SetThreads(o.threads);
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
    // Limits of 0,0,0,0 mean every row, as the --rows help of the powder command says.
    manager->SetRowLimits(0, 0, 0, 0);
    manager->SetPowderParameter(&powder);
  }
  // Modes 7, 8 and 9 compute on a map of nx by ny pixels and so need the record.
  if (mode >= 7) manager->SetMapRecord(&record);
  ProgressLine progress("project");
  // The total comes from ProjectionFrames. The count comes from the manager's own FramesDone,
  // because its workers may take blocks of frames. The lambda holds `manager` by reference, so it
  // is used only until Finish below.
  progress.WatchWorkers(*manager, ProjectionFrames(doc.Tree(), sheet, flags, frame, mode),
                        [&manager] { return manager->FramesDone(); });
  const int result = manager->Run();
  // The line is erased before the notes are printed, so the notes do not mix with it.
  progress.Finish();
  for (const std::string& note : manager->Notes()) std::fprintf(stderr, "kestrel-cli project: %s\n", note.c_str());
  // The run fails when Run returns a negative value, and also when it started no worker at all.
  if (result < 0 || manager->WorkersStarted() == 0)
    return Failure("project", manager->Error().empty() ? "nothing could be projected" : manager->Error());
  const MissingParts missing{manager->DetectorsSkipped(), manager->FramesUnread(), manager->FramesFailed()};
  // The partial check comes before the empty-map check, so a missing detector or a memory shortage
  // is reported before "nothing was computed".
  if (const int status = CheckPartial("project", missing, o.allowPartial); status >= 0) return status;
  if (const int status = CheckComputed("project", map); status >= 0) return status;
  const double monitor = sheet.beam.GetMonitor();
  MapRunInfo run = RunInfoOf(doc.Tree());
  const MapOrigin origin = CliMapOrigin(file);
  run.standIns = standIns;
  // "; " goes in only when both parts are non-empty: an unread group plus "1 detector" gives "what
  // group ... holds (...); 1 detector".
  run.lacks = unreadGroups + (unreadGroups.empty() || missing.Text().empty() ? "" : "; ") + missing.Text();
  if (!WriteMapHdf5(map, monitor, out, &error, &run, &origin)) return Failure("project", error);
  long long cells = 0;  // every map of a chain (mode 6: one per detector) is written
  for (const DoubleMap* m = &map; m; m = m->Next()) cells += m->CellCount();
  std::printf("mode %d: %d workers, %lld pixels, %lld cells written to %s\n", mode, manager->WorkersStarted(),
              static_cast<long long>(manager->PixelEvents()), cells, out.c_str());
  return 0;
}

const CliCommandRegistrar projectReg("project", "project detector frames into a map file", [](CLI::App& cmd) {
  auto o = std::make_shared<ProjectOptions>();
  cmd.footer(
      "Modes:\n"
      "  0  column sums           1  column sums per frame\n"
      "  2  row sums              3  row sums per frame\n"
      "  5  powder diffractogram  6  one diffractogram per detector\n"
      "  7  2theta against the run variable\n"
      "  8  the flat-cone reciprocal plane (HK)\n"
      "  9  2theta against the frame number\n\n" +
      cmd.get_footer());
  // The mode is parsed in its own function so that 4, which is not a mode, is refused with the
  // list of valid ones.
  cmd.add_option_function<std::string>(
         "--mode",
         [o](const std::string& text) {
           if (!ParseInt(text, 0, 9, o->mode) || o->mode == 4)
             throw CLI::ValidationError("--mode", "must be 0 to 3 or 5 to 9, not '" + text + "'");
         },
         "the projection (see the list of modes below)")
      ->type_name("N")
      ->required();
  AddNumber(cmd, "--bin", o->bin, 0.001, 90.0, "bin width in degrees of the diffractograms (default 0.1)");
  AddWholeNumber(cmd, "--frame", o->frame, 0, 100000000, "only this frame (default: every frame)");
  AddWholeNumber(cmd, "--threads", o->threads, 1, 256,
                 "at most N calculation threads at once (default: the processors + 1); the result does not depend on it");
  cmd.add_option("--detectors", o->detectors, "detector names or numbers, comma-separated (default: all)")
      ->type_name("LIST");
  cmd.add_option_function<std::string>(
         "--size",
         [o](const std::string& text) {
           const auto parts = Split(text);
           // Both sizes must be given, each from 1 to 8192; anything else is refused with the text
           // as given.
           if (parts.size() != 2 || !ParseInt(parts[0], 1, 8192, o->nx) || !ParseInt(parts[1], 1, 8192, o->ny))
             throw CLI::ValidationError("--size", "is NX,NY with 1 to 8192 each, not '" + text + "'");
         },
         "map size of modes 7 to 9 (default 512,512)")
      ->type_name("NX,NY");
  AddWholeNumber(cmd, "--copies", o->copies, 1, 12, "copies of the reciprocal plane of mode 8 (default 1)");
  AddAllowPartial(cmd, o->allowPartial);
  AddAllowDefaults(cmd, o->allowDefaults);
  cmd.add_option("FILE", o->file, "the measurement")->required();
  // --out is required here, unlike the powder command, which prints its result when --out is not
  // given.
  cmd.add_option("--out", o->out, "the HDF5 map file to write")
      ->type_name("MAP.h5")
      ->check(FileName())
      ->required();
  AddForce(cmd, o->force);
  return CliRun([o] { return Project(*o); });
});

}  // namespace
}  // namespace kestrel::cli
