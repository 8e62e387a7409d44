// kestrel-cli fit-alignment: the Q4 alignment fit of a powder measurement,
// without questions: the standard detector ranges, the start values of the
// defaults overlaid by an alignment file and the given lines, the protocol
// on standard output and the fitted alignment file at the end.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CliArguments.h"
#include "CliCommand.h"
#include "ParameterCheck.h"
#include "StdoutProtocol.h"
#include "support/KestrelVersion.h"
#include "support/TemporaryFile.h"
#include "fit/FitQ4File.h"
#include "fit/Fit_Q4Alignment.h"
#include "fit/Q4PointSet.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/parameters/ParameterAudit.h"
#include "nexus/NexusTree.h"
#include "nexus/thread/HeadlessDocument.h"
#include "numeric/DoubleMap.h"
#include "transform/CorrectionDatasets.h"

namespace kestrel::cli {
namespace {

constexpr const char* kName = "fit-alignment";

struct FitOptions {
  std::string file, settings, peaks, out, points;
  int threads = DefaultThreads();
  bool writeUntrusted = false;
  bool freeGeometry = false;
  bool allowDefaults = false;
};

int Usage(const std::string& why) { return UsageError(kName, why); }
int Fail(const std::string& why) { return Failure(kName, why); }

// The standard ranges: columns and rows 20 to 245.
void StandardWindows(ExperimentParameterLayer& layer, FitQ4Settings& settings) {
  for (int d = 0; d < layer.DetectorCount(); ++d) {
    ExperimentParameterDetector* set = layer.Detector(d);
    set->SetUsePath(ExperimentParameterDetector::kWindowX1, false);
    set->SetUsePath(ExperimentParameterDetector::kWindowX2, false);
    set->SetUsePath(ExperimentParameterDetector::kWindowY1, false);
    set->SetUsePath(ExperimentParameterDetector::kWindowY2, false);
    set->SetValue(ExperimentParameterDetector::kWindowX1, 20);
    set->SetValue(ExperimentParameterDetector::kWindowX2, 245);
    set->SetValue(ExperimentParameterDetector::kWindowY1, 20);
    set->SetValue(ExperimentParameterDetector::kWindowY2, 245);
  }
  for (Q4DetectorSettings& det : settings.detectors) {
    det.windowLeft = 20;
    det.windowRight = 245;
    det.windowLower = 20;
    det.windowUpper = 245;
  }
}

int FitAlignment(const FitOptions& o) {
  std::error_code same;
  if (std::filesystem::equivalent(o.file, o.out, same)) return Usage("the alignment file must not be the measurement");
  if (!o.points.empty() && (std::filesystem::equivalent(o.file, o.points, same) || o.points == o.out))
    return Usage("--points must name a file of its own");
  std::vector<double> lines;
  if (!o.peaks.empty()) {
    for (const std::string& part : Split(o.peaks)) {
      double d = 0;
      if (!ParseDouble(part, d) || !(d > 0)) return Usage("--peaks needs d-spacings above 0, not '" + part + "'");
      lines.push_back(d);
    }
    if (static_cast<int>(lines.size()) > kQ4Peaks) return Usage("--peaks takes at most 160 lines");
  }

  NexusThread thread;
  HeadlessDocument doc(thread);
  std::string error;
  if (!doc.Open(o.file, &error)) return Fail(error.empty() ? "cannot open " + o.file : error);
  // Large frame datasets stay in the file: the fit reads them run by run.
  doc.LoadAll(false);
  NexusTree& tree = doc.Tree();
  ParameterDocument source{&tree, 2};
  ExperimentParameterLayer layer(&source);
  if (layer.CreateDetectors(source) == 0) return Fail(o.file + " has no area detector with data");
  // The geometry the fit starts from, the monitor and the wavelength:
  // readable and finite, or a stand-in the user allowed. The windows come
  // from the alignment settings, not from the file.
  {
    ParameterAudit audit(tree);
    for (int k = 0; k < layer.DetectorCount(); ++k) audit.Detector(*layer.Detector(k), false);
    audit.Monitor(layer.beam);
    audit.Wavelength(layer.beam);
    audit.RotationAxes(layer.sample, false);
    // A detector without an angle is the fit's own to tell and leave out.
    if (const int status = CheckParameters(kName, o.file, audit, o.allowDefaults, true); status >= 0) return status;
  }

  FitQ4Settings settings = FitQ4Settings::Defaults(&layer);
  StandardWindows(layer, settings);
  std::string heldWithoutValue;
  if (!o.settings.empty()) {
    const Q4FitFileLoad load = LoadQ4FitFile(o.settings, settings);
    if (!load.ok) return Fail(o.settings + ": " + load.message);
    heldWithoutValue = load.heldWithoutValue;
  }
  if (!lines.empty()) {
    for (auto& peak : settings.peaks) peak.position = -1;
    for (std::size_t k = 0; k < lines.size(); ++k) settings.peaks[k].position = lines[k];
    // Every line given takes part (the default of 11 used lines would leave
    // the rest out); a file that uses none keeps it so.
    if (settings.usedPeaks > 0) settings.usedPeaks = std::max(settings.usedPeaks, static_cast<int>(lines.size()));
  }
  if (o.freeGeometry) {
    // The geometry free; the detector angles held, as the beam position and
    // the wavelength would otherwise trade with them.
    settings.fitYsd = settings.fitOffsetX = settings.fitOffsetY = settings.fitWavelength = 1;
    for (Q4DetectorSettings& det : settings.detectors) det.fitOffset = det.fitFactor = 0;
  }
  if (settings.ActiveLines() == 0) return Usage("no powder lines to fit: give --peaks or an alignment file with line positions");
  // The settings' windows (the standard ones unless the file names others).
  for (int d = 0; d < std::min(layer.DetectorCount(), kQ4Detectors); ++d) {
    const Q4DetectorSettings& det = settings.detectors[static_cast<std::size_t>(d)];
    ExperimentParameterDetector* set = layer.Detector(d);
    set->SetValue(ExperimentParameterDetector::kWindowX1, det.windowLeft);
    set->SetValue(ExperimentParameterDetector::kWindowX2, det.windowRight);
    set->SetValue(ExperimentParameterDetector::kWindowY1, det.windowLower);
    set->SetValue(ExperimentParameterDetector::kWindowY2, det.windowUpper);
  }

  // The counts inside the windows, the frames' monitors as references: read
  // by the fit itself, run by run, frames at the same angles combined as they
  // arrive. The maps of the model, the difference and the standard
  // deviations are made by the fit in the shape of the combined frames.
  DoubleMap observed, calculated, difference, sigma;
  const std::string monitorPath = layer.beam.Path(ExperimentParameterBeam::kMonitor);
  NXattribute* monitor = monitorPath.empty() ? nullptr : tree.FindNode(monitorPath, "", request::kLoadNow);

  FitData data;
  data.CreateDataSets(1);
  FitDataSet& set = data.sets[0];
  set.observed = &observed;
  set.calculated = &calculated;
  set.difference = &difference;
  set.sigma = &sigma;
  set.tree = &tree;
  set.detectors = &layer;
  auto protocol = std::make_shared<StdoutProtocol>();
  data.protocol = protocol;
  // What the settings file holds without giving a value.
  if (!heldWithoutValue.empty()) protocol->ProtocolText(heldWithoutValue);
  const double beamMonitor = layer.beam.GetMonitor();
  data.referenceMonitor = beamMonitor == EMPTY ? 10000.0 : beamMonitor;
  auto holder = std::make_shared<Q4FitSettingsHolder>(settings);
  auto fit = std::make_shared<Fit_Q4Alignment>(&data, holder);
  fit->SetWorkerCount(o.threads);
  // No view shows the maps: frames at the same angles are fitted combined.
  fit->CombineEqualFrames(true);
  fit->ReadFramesFromTree(monitor, AvailableMemory());
  // Refused before any iteration, naming what is missing.
  if (!fit->PrepareData() && !fit->DataProblem().empty()) return Fail(o.file + ": " + fit->DataProblem());
  const bool ok = fit->Calculate();
  std::printf("\n");
  const std::string untrusted = fit->Untrusted();
  if (!ok && untrusted.empty()) return Fail("the fit did not come to an end (see the protocol)");

  if (!o.points.empty()) {
    // The points fitted, for a fit of the same points by another program.
    std::string points, description;
    if (!MakeQ4PointSet(*fit, points, description))
      return Fail("no point set to write to " + o.points + " (the fit did not iterate)");
    if (!WriteWholeFile(o.points, points, error)) return Fail(o.points + ": " + error);
    if (!WriteWholeFile(o.points + ".json", description, error)) return Fail(o.points + ".json: " + error);
  }
  const std::string program = std::string("Kestrel ") + kKestrelVersion;
  const std::string title = "kestrel-cli fit-alignment " + o.file;
  if (!untrusted.empty() && !o.writeUntrusted)
    return Fail("the fit cannot be trusted (" + untrusted + "); no alignment file written (--write-untrusted writes it)");
  if (!SaveQ4FitFile(o.out, holder->Get(), program, title, protocol->All(), true, error)) return Fail(error);
  if (!untrusted.empty())
    return Fail("the fit cannot be trusted (" + untrusted + "); its alignment written to " + o.out + " as asked");
  std::fprintf(stderr, "kestrel-cli %s: fitted alignment written to %s\n", kName, o.out.c_str());
  return 0;
}

const CliCommandRegistrar reg(kName, "fit the detector geometry and the wavelength to a powder measurement",
                              [](CLI::App& cmd) {
                                cmd.footer(
                                    "Free by default (as in the dialog): per detector the angle offset, the angle "
                                    "factor (detector 0, the others linked to it), the efficiency factor (detectors "
                                    "1-4) and the background, and per line its width and intensity. Held by default: "
                                    "the distance (YSD 164), the beam position (Offset X, Y), the pixel sizes and the "
                                    "wavelength. --free-geometry frees distance, beam position and wavelength and "
                                    "holds the detector angle offsets and factors; an alignment file (--settings) sets "
                                    "any flag, e.g. <YSD fit=\"1\"/>. A fit whose rings or counts the held values "
                                    "leave unexplained is not trusted: exit status 1.");
                                auto o = std::make_shared<FitOptions>();
                                cmd.add_option("FILE", o->file, "the powder measurement")->required();
                                cmd.add_option("--settings", o->settings,
                                               "an alignment file whose values, fit flags and lines are the start")
                                    ->type_name("Q4FIT.xml");
                                cmd.add_option("--peaks", o->peaks, "the d-spacings of the powder lines in Angstrom")
                                    ->type_name("D1,D2,...");
                                cmd.add_flag("--free-geometry", o->freeGeometry,
                                             "fit the distance, the beam position and the wavelength, holding the "
                                             "detector angle offsets and factors (after --settings)");
                                cmd.add_flag("--write-untrusted", o->writeUntrusted,
                                             "write the alignment file even when the fit cannot be trusted (not "
                                             "converged, out of its domain, or not explaining the measurement; the "
                                             "exit status stays 1)");
                                AddAllowDefaults(cmd, o->allowDefaults);
                                AddWholeNumber(cmd, "--threads", o->threads, 1, 64,
                                               "calculation jobs per evaluation (default: the machine's cores)");
                                cmd.add_option("--points", o->points,
                                               "also write the points the fit iterated on (combined frames: one "
                                               "point per pixel of a combined frame) as a NumPy array of x, y, "
                                               "detector angle, house angle, detector, observation and weight, "
                                               "with FILE.json holding the start values, the fitted and linked "
                                               "parameters, the lines and the fit's result")
                                    ->type_name("FILE.npy")
                                    ->check(FileName());
                                cmd.add_option("--out", o->out, "the fitted alignment file to write")
                                    ->type_name("Q4FIT.xml")
                                    ->check(FileName())
                                    ->required();
                                return CliRun([o] { return FitAlignment(*o); });
                              });

}  // namespace
}  // namespace kestrel::cli
