/*
 * Opens a powder measurement for a fitting command and holds what the command needs around its
 * calculation. The constructor ties the headless document to its own thread, and a parameter
 * source to the document's tree. Open must succeed before Layer, SetWindow, MonitorNode or
 * PrepareFitData are used, since only Open makes the layer those methods dereference. Open passes
 * the audit to CheckParameters, so it returns that function's -1 or exit code. CalculationEnd,
 * Written, Fail and Usage give the command's messages and exit codes.
 */
#include "FitMeasurement.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "CliArguments.h"
#include "ParameterCheck.h"
#include "support/KestrelVersion.h"
#include "fit/FitData.h"
#include "geometry/parameters/ParameterAudit.h"
#include "nexus/NexusTree.h"

namespace kestrel::cli {

// The header's member order matters here: thread_ is declared before doc_, and doc_ before
// source_, so each exists before the member that takes it.
FitMeasurement::FitMeasurement(const char* command, std::string file)
    : command_(command),
      file_(std::move(file)),
      doc_(thread_),
      source_{&doc_.Tree(), 2},
      protocol_(std::make_shared<StdoutProtocol>()) {}

int FitMeasurement::Open(const FitParameterUse& use, bool allowDefaults) {
  std::string error;
  // An empty error text is replaced by a message of its own, so every open failure names the file.
  if (!doc_.Open(file_, &error)) return Fail(error.empty() ? "cannot open " + file_ : error);
  doc_.LoadAll(false);
  // The layer is made only after the tree is loaded, because its sets read their values when made;
  // calling Open again replaces it.
  layer_.emplace(&source_);
  // With zero area detectors holding data, the run ends before any parameter is audited.
  if (layer_->CreateDetectors(source_) == 0) return Fail(file_ + " has no area detector with data");
  // What the calculation computes with: readable and finite, or a stand-in
  // the user allowed.
  ParameterAudit audit(doc_.Tree());
  // Each detector is audited with the window and no-angle choices of `use`. The wavelength is
  // audited only when the command computes with it.
  for (int k = 0; k < layer_->DetectorCount(); ++k) audit.Detector(*layer_->Detector(k), use.windows, true, use.noAngleTold);
  audit.Monitor(layer_->beam);
  if (use.wavelength) audit.Wavelength(layer_->beam);
  audit.RotationAxes(layer_->sample, false);
  return CheckParameters(command_, file_, audit, allowDefaults, use.allowPartial, nullptr, use.offersPartial);
}

void FitMeasurement::SetWindow(int d, double left, double right, double lower, double upper) {
  ExperimentParameterDetector* set = layer_->Detector(d);
  const int rows[4] = {ExperimentParameterDetector::kWindowX1, ExperimentParameterDetector::kWindowX2,
                       ExperimentParameterDetector::kWindowY1, ExperimentParameterDetector::kWindowY2};
  const double values[4] = {left, right, lower, upper};
  // The four values go to the rows in the same order, left to X1, right to X2, lower to Y1 and
  // upper to Y2. Each row's use-path flag is cleared before its value is set.
  for (int k = 0; k < 4; ++k) {
    set->SetUsePath(rows[k], false);
    set->SetValue(rows[k], values[k]);
  }
}

NXattribute* FitMeasurement::MonitorNode() {
  const std::string path = layer_->beam.Path(ExperimentParameterBeam::kMonitor);
  // An empty monitor path gives null without any lookup. Otherwise the node is looked up and
  // loaded at once.
  return path.empty() ? nullptr : doc_.Tree().FindNode(path, "", request::kLoadNow);
}

void FitMeasurement::PrepareFitData(FitData& data, double referenceMonitor) {
  data.CreateDataSets(1);
  FitDataSet& set = data.sets[0];
  set.tree = &doc_.Tree();
  set.detectors = &*layer_;
  data.protocol = protocol_;
  data.referenceMonitor = referenceMonitor;
}

int FitMeasurement::CalculationEnd(bool ok, const std::string& what) const {
  std::printf("\n");
  // -1 means go on, as with Open and CheckParameters, so a caller can treat every step's result
  // the same way.
  return ok ? -1 : Fail("the " + what + " did not come to an end (see the protocol)");
}

std::string FitMeasurement::Program() { return std::string("Kestrel ") + kKestrelVersion; }

int FitMeasurement::Written(const std::string& what, const std::string& path) const {
  std::fprintf(stderr, "kestrel-cli %s: %s written to %s\n", command_, what.c_str(), path.c_str());
  return 0;
}

int FitMeasurement::Fail(const std::string& why) const { return Failure(command_, why); }

int FitMeasurement::Usage(const std::string& why) const { return UsageError(command_, why); }

int RefuseMeasurementAsOutput(const char* command, const std::string& file, const std::string& out,
                              const std::string& what) {
  std::error_code same;
  // equivalent gives false on error as well, so an output path that does not exist yet is not
  // refused and gives -1.
  if (!std::filesystem::equivalent(file, out, same)) return -1;
  return UsageError(command, "the " + what + " must not be the measurement");
}

}  // namespace kestrel::cli
