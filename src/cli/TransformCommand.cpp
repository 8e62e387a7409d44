// kestrel-cli transform: a linear-detector transformation of a measurement
// (angle space, reciprocal plane, HKL map, ...) into a map file, through
// the same engine as the transformation view.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CliArguments.h"
#include "CliCommand.h"
#include "ParameterCheck.h"
#include "PartialResult.h"
#include "ProgressLine.h"
#include "support/MessageCapture.h"
#include "export/MapFileHdf5.h"
#include "export/MapFileNexus.h"
#include "geometry/AngleUnits.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/parameters/ParameterAudit.h"
#include "nexus/NexusTree.h"
#include "nexus/thread/HeadlessDocument.h"
#include "regions/ManipulationFile.h"
#include "transform/CThreadLDET.h"
#include "transform/LdetRun.h"
#include "transform/older/OlderTrafoRun.h"
#include "geometry/projection/CalcViewLink.h"

namespace kestrel::cli {
namespace {

// Options of "transform", filled by CLI11 callbacks; each Given flag tells Transform whether the
// option's value or the file's one is used, since a plain 0 cannot tell them apart.
struct TransformOptions {
  std::string type, file, out, regions, detectors;
  bool allowPartial = false;
  int threads = 0;  // 0: as many workers as processors
  bool allowDefaults = false;
  int size[3] = {0, 0, 0};  // 0: the type's preset
  bool sizeGiven = false;
  double wavelength = 0.0;  // 0: the file's
  bool wavelengthGiven = false;
  // Three lengths a,b,c; by the help text, 0 gives inverse Angstrom.
  double lattice[3] = {0, 0, 0};
  bool latticeGiven = false;
  // Rotated copies of the reciprocal types, 1 to 12 as parsing checks.
  int copies = 1;
  double tilt[2] = {0, 0};
  double height = 0.0;
  double omegaOffset = 0.0;
  std::string runVariable;     // empty: the sample's rotation axis
  double flatCone = 0.0;       // where the file has no flat-cone angle
  // One of "none", "horizontal" or "vertical", as CLI11 checks; Transform maps it to TrafoFlip.
  std::string flip = "none";
  bool reciprocalAngstrom = false;
  double rows[2] = {0.0, 255.0};  // Lo, Up of the older linear-detector types
  bool force = false;  // --force
};

// Lists the engine's modes first, then the older types, each quoted on a line of its own; shown in
// the footer and in the error for an unknown --type.
std::string TypeList() {
  std::string list;
  for (const TrafoModeDescriptor& d : ListModes()) list += "  \"" + d.name + "\"\n";
  for (const OlderTrafoType& t : OlderTrafoTypes()) list += "  \"" + t.name + "\"\n";
  return list;
}

// Numbers separated by commas; false unless there are exactly `n`.
bool ParseNumbers(const std::string& text, int n, double* out) {
  // Split breaks at commas; when false is returned, entries before the bad one may already be
  // written to out.
  const std::vector<std::string> parts = Split(text);
  if (static_cast<int>(parts.size()) != n) return false;
  for (int i = 0; i < n; ++i)
    if (!ParseDouble(parts[static_cast<std::size_t>(i)], out[i])) return false;
  return true;
}

// Where the map came from, with the axis names of its type as the
// transformation view names them (the rotation axis by the run variable).
MapOrigin TransformOrigin(const std::string& file, int mode, const Para_LDET_Trafo& record) {
  // The title is the record's transformation type; axis names and units come only from an older
  // type of the same mode.
  MapOrigin origin = CliMapOrigin(file);
  origin.title = record.transformationType;
  // Only the first older type with a matching mode is used; with none, the axes stay as
  // CliMapOrigin gave them.
  for (const OlderTrafoType& t : OlderTrafoTypes()) {
    if (t.mode != mode) continue;
    // A title equal to kRotationAxisTitle is replaced by the record's run variable, so the axis
    // carries the name of the rotation the run used.
    auto name = [&record](const std::string& title) { return title == kRotationAxisTitle ? record.runVariable : title; };
    origin.axisNames = {name(t.xTitle), name(t.yTitle)};
    origin.axisUnits = {AxisUnitOfTitle(t.xTitle), AxisUnitOfTitle(t.yTitle)};
    // A type without a Z title gives a map with two axes.
    if (!t.zTitle.empty()) {
      origin.axisNames.push_back(name(t.zTitle));
      origin.axisUnits.push_back(AxisUnitOfTitle(t.zTitle));
    }
    break;
  }
  return origin;
}

// The map file and the line that reports it.
int WriteMap(const DoubleMap& map, double monitor, const std::string& type, std::int64_t pixels, int workers,
             const std::string& out, const MapRunInfo* run, const MapOrigin& origin) {
  std::string error;
  // The report line is printed only after the file is written; on failure the writer's error is
  // the message.
  if (!WriteMapHdf5(map, monitor, out, &error, run, &origin)) return Failure("transform", error);
  std::printf("%s: ", type.c_str());
  // A negative pixel count, as the older types pass, leaves out the pixel and worker figures.
  if (pixels >= 0) std::printf("%lld pixels, %d workers, ", static_cast<long long>(pixels), workers);
  std::printf("%lld cells (%d x %d", static_cast<long long>(map.CellCount()), map.AxisSize(1), map.AxisSize(2));
  // The third size is printed only for three-dimensional maps, giving e.g. "750 x 750 x 256".
  if (map.Dims() == 3) std::printf(" x %d", map.AxisSize(3));
  std::printf(") written to %s\n", out.c_str());
  return 0;
}

// The older types: computed to completion here, as the view does.
int TransformOlder(const OlderTrafoType& type, const Para_LDET_Trafo& record, ExperimentParameterLayer& sheet,
                   NexusTree& tree, const TransformOptions& o, const std::vector<std::string>& standIns,
                   const std::string& lacks) {
  // The thread count is set before RunOlderTrafo starts any job.
  JobQueueScope queue;
  queue.SetThreads(o.threads);
  MessageCapture messages;
  DoubleMap map;
  CalcViewLink link;
  link.map = &map;
  // The older run fills map through link and returns only when it is done or refused.
  const OlderTrafoOutcome outcome = RunOlderTrafo(type, record, sheet, tree, link);
  // Captured messages and notes are printed before the outcome is checked, so they also appear
  // when the run failed.
  for (const std::string& text : messages.Messages()) std::fprintf(stderr, "kestrel-cli transform: %s\n", text.c_str());
  for (const std::string& note : outcome.notes) std::fprintf(stderr, "kestrel-cli transform: %s\n", note.c_str());
  if (!outcome.done) return Failure("transform", outcome.error);
  // A run that reports success but leaves the map without cells still fails.
  if (map.CellCount() == 0) return Failure("transform", "the transformation made no map");
  // CheckComputed returns a status of 0 or more when the command must stop with it, and a negative
  // value to go on; the other Check calls follow the same pattern.
  if (const int status = CheckComputed("transform", map); status >= 0) return status;
  MapRunInfo run = RunInfoOf(tree);
  run.standIns = standIns;
  run.lacks = lacks;
  return WriteMap(map, sheet.beam.GetMonitor(), type.name, -1, 0, o.out, &run, TransformOrigin(o.file, type.mode, record));
}

int Transform(const TransformOptions& o) {
  const TrafoModeDescriptor* type = FindMode(o.type);
  // An older type is looked up only when no engine mode has that name, so an engine mode wins a
  // shared name.
  const OlderTrafoType* older = type ? nullptr : FindOlderTrafoType(o.type);
  if (!type && !older)
    return UsageError("transform", "no transformation type \"" + o.type + "\"; the types are:\n" + TypeList());
  const std::string typeName = type ? type->name : older->name;
  // Only the engine's HKL map leaves regions out: with any other type the
  // file would be read and silently ignored.
  if (!o.regions.empty() && !(type && type->mode == 11))
    return UsageError("transform", "--regions: the type \"" + typeName +
                                       "\" leaves out no regions; only \"Reciprocal Space (3D)\" does");
  std::error_code same;
  // With the error_code form, an output that does not exist yet compares as different.
  if (std::filesystem::equivalent(o.file, o.out, same))
    return UsageError("transform", "the map file must not be the measurement");
  // The target is checked before the work: a folder, a device or a
  // measurement is refused, another file than a map only with --force.
  AnswerReplaceQuestions(o.force);
  if (!o.out.empty()) {
    std::string why;
    // The target is judged before the measurement is opened, so a refused output costs no reading.
    if (!PermitMapOutput(o.out, why)) return Failure("transform", why);
  }
  RegionSnapshot regions;
  if (!o.regions.empty()) {
    std::string message;
    // The regions file is read before the measurement, so a bad one fails early.
    if (!std::filesystem::is_regular_file(o.regions)) return Failure("transform", "no regions file " + o.regions);
    if (!ReadManipulationFile(o.regions, regions, message))
      return Failure("transform", o.regions + ": " + message);
  }

  NexusThread thread;
  HeadlessDocument doc(thread);
  std::string error;
  if (!doc.Open(o.file, &error)) return Failure("transform", error.empty() ? "cannot open " + o.file : error);
  std::string unreadGroups;
  // A file with unreadable groups goes on only with --allow-partial; the groups' text is kept for
  // the map's run info.
  if (const int status = CheckUnreadGroups("transform", o.file, doc.UnreadGroups(), o.allowPartial, &unreadGroups); status >= 0)
    return status;
  NexusTree& tree = doc.Tree();
  ParameterDocument source{&tree, 2};
  ExperimentParameterLayer sheet(&source);
  if (sheet.CreateDetectors(source) == 0) return Failure("transform", o.file + " has no area detector with data");

  // What the transformation computes with: readable and finite, or a
  // stand-in the user allowed. Values given as options are not read.
  const bool reciprocal = type ? type->reciprocal : (older->mode == 8 || older->mode == 11);
  ParameterAudit audit(tree);
  const std::vector<std::string> chosen = Split(o.detectors);
  // Only the chosen detectors are audited, all of them when --detectors is empty; a name that
  // matches none is refused later, against the process list.
  for (int k = 0; k < sheet.DetectorCount(); ++k) {
    bool use = o.detectors.empty();
    for (const std::string& name : chosen) use = use || name == sheet.Detector(k)->DetectorName();
    if (use) audit.Detector(*sheet.Detector(k), true);
  }
  audit.Monitor(sheet.beam);
  // A wavelength or lattice given as an option is not audited, since the file's value is then not
  // used.
  if (!o.wavelengthGiven) audit.Wavelength(sheet.beam);
  if (reciprocal && !o.latticeGiven) audit.LatticeLengths(sheet.lattice);
  if (o.runVariable.empty())
    audit.RotationAxes(sheet.sample);
  else
    audit.RunVariable(o.runVariable);
  audit.FlatCone(o.flatCone);
  std::vector<std::string> standIns;
  if (const int status = CheckParameters("transform", o.file, audit, o.allowDefaults, o.allowPartial, &standIns);
      status >= 0)
    return status;

  // The record as the transformation dialog fills it when it opens, then
  // the options.
  Para_LDET_Trafo record;
  record.transformationType = typeName;
  // The run variable: the one given, else the sample's rotation axis; none
  // when the file has neither (the types that need one then refuse).
  record.runVariable = sheet.sample.RotationAxisName();
  record.runVariablePath = sheet.sample.RotationAxisPath();
  if (!o.runVariable.empty()) {
    // A path below the entry ("/sample/.../value") or a whole one; the
    // types that need it refuse when it is not found.
    record.runVariablePath = o.runVariable;
    std::string name = o.runVariable;
    // A trailing "/value" is cut and the last segment kept: "/sample/omega/value" gives "omega",
    // "entry/phi" gives "phi"; a bare "/value" is not cut, being no longer than 6, and gives
    // "value".
    if (name.size() > 6 && name.compare(name.size() - 6, 6, "/value") == 0) name.resize(name.size() - 6);
    const std::size_t slash = name.find_last_of('/');
    record.runVariable = slash == std::string::npos ? name : name.substr(slash + 1);
  }
  const std::string instrument = tree.GetInstrumentPath();
  if (!instrument.empty()) {
    // flatConePath is set only when the instrument and its flat_cone_angle value are found;
    // otherwise the record's default stays.
    const std::string cone = tree.ResolvePath(instrument, "/flat_cone_angle/value", "");
    if (!cone.empty()) record.flatConePath = cone;
  }
  if (const ExperimentParameterDetector* first = sheet.Detector(0)) {
    // w is the angle of one pixel of the first detector in degrees: a 0.1 cm pixel at 100 cm gives
    // w about 0.0573, and anglePreset[0] = int(130 / 0.0573 + 1) = 2269.
    const double w = std::atan(first->PixelSizeX() / first->Distance()) * RAD_TO_DEG;
    // A w that is zero, negative or NaN leaves the preset as it was.
    if (w > 0) record.anglePreset[0] = static_cast<int>(130 / w + 1);
  }
  // The type's presets come first, so that the options below override them.
  record.ApplySizePresets(reciprocal);
  if (o.sizeGiven) {
    record.pixelsX = o.size[0];
    record.pixelsY = o.size[1];
    if (o.size[2] > 0) record.pixelsZ = o.size[2];  // N,M keeps the type's Z
  }
  record.wavelength = o.wavelengthGiven ? o.wavelength : sheet.beam.GetWavelength();
  // A wavelength the file lacks, EMPTY, becomes 1.0 in the record.
  if (record.wavelength == EMPTY) record.wavelength = 1.0;
  record.latticeA = o.latticeGiven ? o.lattice[0] : sheet.lattice.A();
  record.latticeB = o.latticeGiven ? o.lattice[1] : sheet.lattice.B();
  record.latticeC = o.latticeGiven ? o.lattice[2] : sheet.lattice.C();
  record.copies = o.copies;
  record.tiltVertical = o.tilt[0];
  record.tiltHorizontal = o.tilt[1];
  record.heightOffset = o.height;
  record.omegaOffset = o.omegaOffset;
  record.flatConeAngle = o.flatCone;
  record.flip = o.flip == "horizontal" ? TrafoFlip::Horizontal
                : o.flip == "vertical"  ? TrafoFlip::Vertical
                                        : TrafoFlip::None;
  record.reciprocalAngstrom = o.reciprocalAngstrom ? 1 : 0;
  record.rowLow = o.rows[0];
  record.rowUp = o.rows[1];
  // The delete list is used only when the regions file gave at least one region.
  record.useDeleteList = regions.empty() ? 0 : 1;
  // The process list is built from the tree before the detector names are checked against it.
  record.processList.Build(tree);
  // Every given name must match an item, else a usage error; then only named items stay active:
  // --detectors ADET1 with items ADET1 and ADET2 deactivates ADET2.
  if (!o.detectors.empty()) {
    const std::vector<std::string> names = Split(o.detectors);
    for (const std::string& name : names) {
      bool known = false;
      for (const auto& item : record.processList.Items()) known = known || item->detectorName == name;
      if (!known) return UsageError("transform", "no detector '" + name + "'");
    }
    for (const auto& item : record.processList.Items()) {
      bool chosen = false;
      for (const std::string& name : names) chosen = chosen || item->detectorName == name;
      item->active = chosen ? 1 : 0;
    }
  }

  // The older types finish in TransformOlder; everything below is the engine's path.
  if (older) return TransformOlder(*older, record, sheet, tree, o, standIns, unreadGroups);

  JobQueueScope queue;
  MessageCapture messages;
  DoubleMap map;
  LdetViewLink view;
  view.map = &map;
  view.record = &record;
  view.sheet = &sheet;
  // The document title is the measurement's file name without its folder.
  view.documentTitle = std::filesystem::path(o.file).filename().string();
  queue.SetThreads(o.threads);
  auto engine = std::make_shared<CThreadLDET>();
  engine->SetRegions(regions);
  // The tree is dropped after the run: the regions only keep their pixels
  // out of the map, without a "factor" dataset of every pixel of every frame.
  engine->SetKeepDeletions(false);
  // Without --threads the engine keeps its own worker count.
  if (o.threads > 0) engine->SetWorkerCount(o.threads);
  if (!engine->Setup(&view, &tree)) return Failure("transform", "the engine cannot be set up");
  ProgressLine progress("transform");
  // Start takes the type's name; when it refuses, Error() supplies the message if it has one.
  if (!engine->Start(record.transformationType, nullptr))
    return Failure("transform", engine->Error().empty() ? "the transformation cannot be started" : engine->Error());
  // The job runs in the thread queue; wait for its end.
  while (!IsFinalState(engine->State())) {
    // Progress is a fraction scaled to thousandths, and the state is polled every 50 ms.
    if (progress.Enabled()) progress.Show(static_cast<std::int64_t>(engine->Progress() * 1000), 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // WaitUntilEnded follows the polling, so the job has ended before its map, notes and counters
  // are read.
  engine->WaitUntilEnded();
  progress.Finish();
  // What the engine would have shown in message boxes (a refusal is the
  // failure's own message below).
  for (const std::string& text : messages.Messages())
    if (text.rfind("Transformation refused", 0) != 0) std::fprintf(stderr, "kestrel-cli transform: %s\n", text.c_str());
  for (const std::string& note : engine->Notes()) std::fprintf(stderr, "kestrel-cli transform: %s\n", note.c_str());
  // Only kStateFinish counts as success; any other final state fails with the engine's error.
  if (engine->State() != kStateFinish)
    return Failure("transform", engine->Error().empty() ? "the transformation failed" : engine->Error());
  // When cells were lost for lack of memory nothing is written, since the map would be incomplete.
  if (map.LostCells())
    return Failure("transform", "the memory ran out while the map was filled: cells are missing; nothing was written");
  const MissingParts missing{engine->DataSetsSkipped(), engine->ReadsFailed()};
  // Skipped datasets and failed reads stop the command unless --allow-partial is given.
  if (const int status = CheckPartial("transform", missing, o.allowPartial); status >= 0) return status;
  // Regions may leave out every pixel on purpose; without them an empty map
  // means that nothing could be computed.
  if (regions.empty())
    if (const int status = CheckComputed("transform", map); status >= 0) return status;
  MapRunInfo run = RunInfoOf(doc.Tree());
  run.standIns = standIns;
  // lacks joins the unread groups and the missing parts with "; " only when both have text: U and
  // M give "U; M", and either alone stays as it is.
  run.lacks = unreadGroups + (unreadGroups.empty() || missing.Text().empty() ? "" : "; ") + missing.Text();
  // The report line shows the engine's pixel events and the workers it started.
  return WriteMap(map, sheet.beam.GetMonitor(), type->name, engine->PixelEvents(), engine->WorkersStarted(), o.out,
                  &run, TransformOrigin(o.file, type->mode, record));
}

const CliCommandRegistrar transformReg(
    "transform", "transform detector frames into angle or reciprocal space (a map file)", [](CLI::App& cmd) {
      auto o = std::make_shared<TransformOptions>();
      // The type list and defaults are put before the footer the command already had, which
      // get_footer returns.
      cmd.footer("Types:\n" + TypeList() +
                 "\nThe lattice and the wavelength default to the file's, the size to the type's preset "
                 "(750,750,256 for the reciprocal types; N,M keeps the preset Z).\n\n" +
                 cmd.get_footer());
      cmd.add_option("--type", o->type, "the transformation type (see the list below)")->type_name("TYPE")->required();
      cmd.add_option_function<std::string>(
             "--size",
             [o](const std::string& text) {
               const auto parts = Split(text);
               // Two or three parts, each 1 to 100000; with two, size[2] becomes 0, so the type's
               // preset Z is kept.
               bool ok = parts.size() == 2 || parts.size() == 3;
               for (std::size_t i = 0; ok && i < parts.size(); ++i)
                 ok = ParseInt(parts[i], 1, 100000, o->size[i]);
               if (!ok) throw CLI::ValidationError("--size", "is N,M or N,M,Z with 1 to 100000 each, not '" + text + "'");
               if (parts.size() == 2) o->size[2] = 0;
               o->sizeGiven = true;
             },
             "cells of the map")
          ->type_name("N,M[,Z]");
      // CLI11 converts the text to a double; the callback also records that a wavelength was
      // given.
      cmd.add_option_function<double>(
             "--wavelength",
             [o](double v) {
               o->wavelength = v;
               o->wavelengthGiven = true;
             },
             "wavelength in Angstrom (default: the file's)")
          ->type_name("L");
      cmd.add_option_function<std::string>(
             "--lattice",
             [o](const std::string& text) {
               if (!ParseNumbers(text, 3, o->lattice))
                 throw CLI::ValidationError("--lattice", "is a,b,c, not '" + text + "'");
               o->latticeGiven = true;
             },
             "lattice lengths; 0 gives inverse Angstrom (default: the file's unit cell)")
          ->type_name("a,b,c");
      AddWholeNumber(cmd, "--copies", o->copies, 1, 12, "rotated copies of the reciprocal types (default 1)");
      // Without --threads, threads stays 0: as many workers as processors.
      AddWholeNumber(cmd, "--threads", o->threads, 1, 256,
                     "at most N calculation threads at once (default: the processors); the map does not depend on it");
      cmd.add_option_function<std::string>(
             "--tilt",
             [o](const std::string& text) {
               if (!ParseNumbers(text, 2, o->tilt))
                 throw CLI::ValidationError("--tilt", "is vertical,horizontal in degrees, not '" + text + "'");
             },
             "vertical and horizontal tilt in degrees (default 0,0)")
          ->type_name("V,H");
      AddNumber(cmd, "--height", o->height, "height offset of l (default 0)");
      AddNumber(cmd, "--omega-offset", o->omegaOffset, "added to the run variable, degrees (default 0)");
      cmd.add_option("--run-variable", o->runVariable,
                     "the dataset of the run variable (default: the sample's rotation axis)")
          ->type_name("PATH");
      AddNumber(cmd, "--flat-cone", o->flatCone, "flat-cone angle in degrees where the file has none (default 0)");
      cmd.add_option("--flip", o->flip, "flip of the reciprocal axes: none, horizontal or vertical (default none)")
          ->check(CLI::IsMember({"none", "horizontal", "vertical"}))
          ->type_name("F");
      cmd.add_flag("--reciprocal-angstrom", o->reciprocalAngstrom,
                   "reciprocal axes in inverse Angstrom (2 pi instead of the lattice lengths)");
      cmd.add_option_function<std::string>(
             "--rows",
             [o](const std::string& text) {
               // LO must not exceed UP, so "10,5" is refused.
               if (!ParseNumbers(text, 2, o->rows) || o->rows[0] > o->rows[1])
                 throw CLI::ValidationError("--rows", "is LO,UP with LO <= UP, not '" + text + "'");
             },
             "detector rows Lo to Up of the older linear-detector types (default 0,255)")
          ->type_name("LO,UP");
      cmd.add_option("--regions", o->regions, "a manipulation file whose regions are left out (HKL map)")
          ->type_name("FILE");
      cmd.add_option("--detectors", o->detectors, "detector names, comma-separated (default: all)")->type_name("LIST");
      AddAllowPartial(cmd, o->allowPartial);
      AddAllowDefaults(cmd, o->allowDefaults);
      // The measurement is the positional argument.
      cmd.add_option("FILE", o->file, "the measurement")->required();
      cmd.add_option("--out", o->out, "the HDF5 map file to write")->type_name("MAP.h5")->check(FileName())->required();
      AddForce(cmd, o->force);
      return CliRun([o] { return Transform(*o); });
    });

}  // namespace
}  // namespace kestrel::cli
