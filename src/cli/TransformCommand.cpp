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
#include "PartialResult.h"
#include "ProgressLine.h"
#include "app/MessageCapture.h"
#include "export/MapFileHdf5.h"
#include "geometry/AngleUnits.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "nexus/NexusTree.h"
#include "nexus/thread/HeadlessDocument.h"
#include "regions/ManipulationFile.h"
#include "transform/CThreadLDET.h"
#include "transform/LdetRun.h"

namespace kestrel::cli {
namespace {

struct TransformOptions {
  std::string type, file, out, regions, detectors;
  bool allowPartial = false;
  int size[3] = {0, 0, 0};  // 0: the type's preset
  bool sizeGiven = false;
  double wavelength = 0.0;  // 0: the file's
  bool wavelengthGiven = false;
  double lattice[3] = {0, 0, 0};
  bool latticeGiven = false;
  int copies = 1;
  double tilt[2] = {0, 0};
  double height = 0.0;
  double omegaOffset = 0.0;
};

std::string TypeList() {
  std::string list;
  for (const TrafoModeDescriptor& d : ListModes()) list += "  \"" + d.name + "\"\n";
  return list;
}

// Numbers separated by commas; false unless there are exactly `n`.
bool ParseNumbers(const std::string& text, int n, double* out) {
  const std::vector<std::string> parts = Split(text);
  if (static_cast<int>(parts.size()) != n) return false;
  for (int i = 0; i < n; ++i)
    if (!ParseDouble(parts[static_cast<std::size_t>(i)], out[i])) return false;
  return true;
}

int Transform(const TransformOptions& o) {
  const TrafoModeDescriptor* type = FindMode(o.type);
  if (!type) return UsageError("transform", "no transformation type \"" + o.type + "\"; the types are:\n" + TypeList());
  std::error_code same;
  if (std::filesystem::equivalent(o.file, o.out, same))
    return UsageError("transform", "the map file must not be the measurement");
  RegionSnapshot regions;
  if (!o.regions.empty()) {
    std::string message;
    if (!std::filesystem::is_regular_file(o.regions)) return Failure("transform", "no regions file " + o.regions);
    if (!ReadManipulationFile(o.regions, regions, message))
      return Failure("transform", o.regions + " is not a regions file: " + message);
  }

  NexusThread thread;
  HeadlessDocument doc(thread);
  std::string error;
  if (!doc.Open(o.file, &error)) return Failure("transform", error.empty() ? "cannot open " + o.file : error);
  NexusTree& tree = doc.Tree();
  ParameterDocument source{&tree, 2};
  ExperimentParameterLayer sheet(&source);
  if (sheet.CreateDetectors(source) == 0) return Failure("transform", o.file + " has no area detector with data");

  // The record as the transformation dialog fills it when it opens, then
  // the options.
  Para_LDET_Trafo record;
  record.transformationType = type->name;
  if (!sheet.sample.RotationAxisName().empty()) {
    record.runVariable = sheet.sample.RotationAxisName();
    record.runVariablePath = sheet.sample.RotationAxisPath();
  }
  const std::string instrument = tree.GetInstrumentPath();
  if (!instrument.empty()) {
    const std::string cone = tree.ResolvePath(instrument, "/flat_cone_angle/value", "");
    if (!cone.empty()) record.flatConePath = cone;
  }
  if (const ExperimentParameterDetector* first = sheet.Detector(0)) {
    const double w = std::atan(first->PixelSizeX() / first->Distance()) * RAD_TO_DEG;
    if (w > 0) record.anglePreset[0] = static_cast<int>(130 / w + 1);
  }
  record.ApplySizePresets(type->reciprocal);
  if (o.sizeGiven) {
    record.pixelsX = o.size[0];
    record.pixelsY = o.size[1];
    record.pixelsZ = o.size[2];
  }
  record.wavelength = o.wavelengthGiven ? o.wavelength : sheet.beam.GetWavelength();
  if (record.wavelength == EMPTY) record.wavelength = 1.0;
  record.latticeA = o.latticeGiven ? o.lattice[0] : sheet.lattice.A();
  record.latticeB = o.latticeGiven ? o.lattice[1] : sheet.lattice.B();
  record.latticeC = o.latticeGiven ? o.lattice[2] : sheet.lattice.C();
  record.copies = o.copies;
  record.tiltVertical = o.tilt[0];
  record.tiltHorizontal = o.tilt[1];
  record.heightOffset = o.height;
  record.omegaOffset = o.omegaOffset;
  record.useDeleteList = regions.empty() ? 0 : 1;
  record.processList.Build(tree);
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

  JobQueueScope queue;
  MessageCapture messages;
  DoubleMap map;
  LdetViewLink view;
  view.map = &map;
  view.record = &record;
  view.sheet = &sheet;
  view.documentTitle = std::filesystem::path(o.file).filename().string();
  auto engine = std::make_shared<CThreadLDET>();
  engine->SetRegions(regions);
  if (!engine->Setup(&view, &tree)) return Failure("transform", "the engine cannot be set up");
  ProgressLine progress("transform");
  if (!engine->Start(record.transformationType, nullptr))
    return Failure("transform", engine->Error().empty() ? "the transformation cannot be started" : engine->Error());
  // The job runs in the thread queue; wait for its end.
  while (!IsFinalState(engine->State())) {
    if (progress.Enabled()) progress.Show(static_cast<std::int64_t>(engine->Progress() * 1000), 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  engine->WaitUntilEnded();
  progress.Finish();
  // What the engine would have shown in message boxes (a refusal is the
  // failure's own message below).
  for (const std::string& text : messages.Messages())
    if (text.rfind("Transformation refused", 0) != 0) std::fprintf(stderr, "kestrel-cli transform: %s\n", text.c_str());
  for (const std::string& note : engine->Notes()) std::fprintf(stderr, "kestrel-cli transform: %s\n", note.c_str());
  if (engine->State() != kStateFinish)
    return Failure("transform", engine->Error().empty() ? "the transformation failed" : engine->Error());
  if (const int status =
          CheckPartial("transform", {engine->DataSetsSkipped(), engine->ReadsFailed()}, o.allowPartial);
      status >= 0)
    return status;
  const double monitor = sheet.beam.GetMonitor();
  const MapRunInfo run = RunInfoOf(doc.Tree());
  if (!WriteMapHdf5(map, monitor, o.out, &error, &run)) return Failure("transform", error);
  std::printf("%s: %lld pixels, %d workers, %lld cells (%d x %d", type->name.c_str(),
              static_cast<long long>(engine->PixelEvents()), engine->WorkersStarted(),
              static_cast<long long>(map.CellCount()), map.AxisSize(1), map.AxisSize(2));
  if (map.Dims() == 3) std::printf(" x %d", map.AxisSize(3));
  std::printf(") written to %s\n", o.out.c_str());
  return 0;
}

const CliCommandRegistrar transformReg(
    "transform", "transform detector frames into angle or reciprocal space (a map file)", [](CLI::App& cmd) {
      auto o = std::make_shared<TransformOptions>();
      cmd.footer("Types:\n" + TypeList() +
                 "\nThe lattice and the wavelength default to the file's, the size to the type's preset "
                 "(750,750,256 for the reciprocal types).\n\n" +
                 cmd.get_footer());
      cmd.add_option("--type", o->type, "the transformation type (see the list below)")->type_name("TYPE")->required();
      cmd.add_option_function<std::string>(
             "--size",
             [o](const std::string& text) {
               const auto parts = Split(text);
               bool ok = parts.size() == 2 || parts.size() == 3;
               for (std::size_t i = 0; ok && i < parts.size(); ++i)
                 ok = ParseInt(parts[i], 1, 100000, o->size[i]);
               if (!ok) throw CLI::ValidationError("--size", "is N,M or N,M,Z with 1 to 100000 each, not '" + text + "'");
               if (parts.size() == 2) o->size[2] = 0;
               o->sizeGiven = true;
             },
             "cells of the map")
          ->type_name("N,M[,Z]");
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
      cmd.add_option("--regions", o->regions, "a manipulation file whose regions are left out (HKL map)")
          ->type_name("FILE");
      cmd.add_option("--detectors", o->detectors, "detector names, comma-separated (default: all)")->type_name("LIST");
      AddAllowPartial(cmd, o->allowPartial);
      cmd.add_option("FILE", o->file, "the measurement")->required();
      cmd.add_option("--out", o->out, "the HDF5 map file to write")->type_name("MAP.h5")->check(FileName())->required();
      return CliRun([o] { return Transform(*o); });
    });

}  // namespace
}  // namespace kestrel::cli
