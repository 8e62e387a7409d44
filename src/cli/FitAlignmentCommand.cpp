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
#include "FitMeasurement.h"
#include "ParameterCheck.h"
#include "support/TemporaryFile.h"
#include "fit/FitData.h"
#include "fit/FitQ4File.h"
#include "fit/Fit_Q4Alignment.h"
#include "fit/Q4PointSet.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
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
  bool allowPartial = false;
};

int Usage(const std::string& why) { return UsageError(kName, why); }

// The standard ranges: columns and rows 20 to 245.
void StandardWindows(FitMeasurement& m, FitQ4Settings& settings) {
  for (int d = 0; d < m.Layer().DetectorCount(); ++d) m.SetWindow(d, 20, 245, 20, 245);
  for (Q4DetectorSettings& det : settings.detectors) {
    det.windowLeft = 20;
    det.windowRight = 245;
    det.windowLower = 20;
    det.windowUpper = 245;
  }
}

int FitAlignment(const FitOptions& o) {
  if (const int status = RefuseMeasurementAsOutput(kName, o.file, o.out, "alignment file"); status >= 0) return status;
  std::error_code same;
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

  // The geometry the fit starts from, the monitor and the wavelength. The
  // windows come from the alignment settings, not from the file. A detector
  // without an angle is the fit's own to tell and leave out; one whose angle
  // the file holds but that cannot be used leaves frames out only when the
  // user allows it.
  FitParameterUse use;
  use.windows = false;
  use.wavelength = true;
  use.noAngleTold = true;
  use.allowPartial = o.allowPartial;
  use.offersPartial = true;
  FitMeasurement m(kName, o.file);
  if (const int status = m.Open(use, o.allowDefaults); status >= 0) return status;
  ExperimentParameterLayer& layer = m.Layer();

  FitQ4Settings settings = FitQ4Settings::Defaults(&layer);
  StandardWindows(m, settings);
  std::string heldWithoutValue;
  if (!o.settings.empty()) {
    const Q4FitFileLoad load = LoadQ4FitFile(o.settings, settings);
    if (!load.ok) return m.Fail(o.settings + ": " + load.message);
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
    m.SetWindow(d, det.windowLeft, det.windowRight, det.windowLower, det.windowUpper);
  }

  // The counts inside the windows, the frames' monitors as references: read
  // by the fit itself, run by run, frames at the same angles combined as they
  // arrive. The maps of the model, the difference and the standard
  // deviations are made by the fit in the shape of the combined frames.
  DoubleMap observed, calculated, difference, sigma;
  FitData data;
  const double beamMonitor = layer.beam.GetMonitor();
  m.PrepareFitData(data, beamMonitor == EMPTY ? 10000.0 : beamMonitor);
  FitDataSet& set = data.sets[0];
  set.observed = &observed;
  set.calculated = &calculated;
  set.difference = &difference;
  set.sigma = &sigma;
  // What the settings file holds without giving a value.
  if (!heldWithoutValue.empty()) m.Protocol()->ProtocolText(heldWithoutValue);
  auto holder = std::make_shared<Q4FitSettingsHolder>(settings);
  auto fit = std::make_shared<Fit_Q4Alignment>(&data, holder);
  fit->SetWorkerCount(o.threads);
  // No view shows the maps: frames at the same angles are fitted combined.
  fit->CombineEqualFrames(true);
  fit->ReadFramesFromTree(m.MonitorNode(), AvailableMemory());
  // Refused before any iteration, naming what is missing.
  if (!fit->PrepareData() && !fit->DataProblem().empty()) return m.Fail(o.file + ": " + fit->DataProblem());
  const bool ok = fit->Calculate();
  const std::string untrusted = fit->Untrusted();
  // An untrusted fit came to an end: what it found is told below.
  if (const int status = m.CalculationEnd(ok || !untrusted.empty(), "fit"); status >= 0) return status;

  std::string error;
  if (!o.points.empty()) {
    // The points fitted, for a fit of the same points by another program.
    std::string points, description;
    if (!MakeQ4PointSet(*fit, points, description))
      return m.Fail("no point set to write to " + o.points + " (the fit did not iterate)");
    if (!WriteWholeFile(o.points, points, error)) return m.Fail(o.points + ": " + error);
    if (!WriteWholeFile(o.points + ".json", description, error)) return m.Fail(o.points + ".json: " + error);
  }
  const std::string title = "kestrel-cli fit-alignment " + o.file;
  if (!untrusted.empty() && !o.writeUntrusted)
    return m.Fail("the fit cannot be trusted (" + untrusted + "); no alignment file written (--write-untrusted writes it)");
  if (!SaveQ4FitFile(o.out, holder->Get(), FitMeasurement::Program(), title, m.Protocol()->All(), true, error))
    return m.Fail(error);
  if (!untrusted.empty())
    return m.Fail("the fit cannot be trusted (" + untrusted + "); its alignment written to " + o.out + " as asked");
  return m.Written("fitted alignment", o.out);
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
                                cmd.add_flag("--allow-partial", o->allowPartial,
                                             "fit even when a detector angle the file holds cannot be read or is "
                                             "not a finite number: the frames that need it are left out (otherwise "
                                             "such a run fails with exit code 1)");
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
