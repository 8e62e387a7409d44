// kestrel-cli efficiency: the relative efficiency of every pixel of the area
// detectors from a powder measurement, without questions: the detector
// windows as the measurement gives them (or --window), the protocol on
// standard output and the efficiency file at the end.
#include <CLI/CLI.hpp>
#include <array>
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
#include "fit/AlignmentFitMemory.h"
#include "fit/FitData.h"
#include "fit/efficiency/CT_Efficiency.h"
#include "fit/efficiency/EfficiencyFileWriter.h"
#include "fit/efficiency/EfficiencyTreeFrames.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/parameters/ParameterAudit.h"
#include "geometry/projection/CL_Copy2DoubleMap.h"
#include "nexus/NexusTree.h"
#include "nexus/thread/HeadlessDocument.h"
#include "numeric/DoubleMap.h"
#include "transform/CorrectionDatasets.h"

namespace kestrel::cli {
namespace {

constexpr const char* kName = "efficiency";

struct EfficiencyOptions {
  std::string file, out, window;
  int threads = DefaultThreads();
  bool allowDefaults = false;
};

int Usage(const std::string& why) { return UsageError(kName, why); }
int Fail(const std::string& why) { return Failure(kName, why); }

int Efficiency(const EfficiencyOptions& o) {
  std::error_code same;
  if (std::filesystem::equivalent(o.file, o.out, same)) return Usage("the efficiency file must not be the measurement");
  std::array<double, 4> window{};
  const bool ownWindow = !o.window.empty();
  if (ownWindow) {
    const std::vector<std::string> parts = Split(o.window);
    if (parts.size() != 4) return Usage("--window needs LEFT,RIGHT,LOWER,UPPER");
    for (std::size_t k = 0; k < 4; ++k)
      if (!ParseDouble(parts[k], window[k])) return Usage("--window needs four numbers, not '" + o.window + "'");
  }

  NexusThread thread;
  HeadlessDocument doc(thread);
  std::string error;
  if (!doc.Open(o.file, &error)) return Fail(error.empty() ? "cannot open " + o.file : error);
  // Large detector datasets are read a block of frames at a time by the
  // calculation, not loaded whole first.
  doc.LoadAll(false);
  NexusTree& tree = doc.Tree();
  ParameterDocument source{&tree, 2};
  ExperimentParameterLayer layer(&source);
  if (layer.CreateDetectors(source) == 0) return Fail(o.file + " has no area detector with data");
  // The geometry of every detector (its window unless --window gives one)
  // and the monitor: readable and finite, or a stand-in the user allowed.
  {
    ParameterAudit audit(tree);
    for (int k = 0; k < layer.DetectorCount(); ++k) audit.Detector(*layer.Detector(k), !ownWindow);
    audit.Monitor(layer.beam);
    audit.RotationAxes(layer.sample, false);
    if (const int status = CheckParameters(kName, o.file, audit, o.allowDefaults, false); status >= 0) return status;
  }
  if (ownWindow) {
    for (int d = 0; d < layer.DetectorCount(); ++d) {
      ExperimentParameterDetector* set = layer.Detector(d);
      const int rows[4] = {ExperimentParameterDetector::kWindowX1, ExperimentParameterDetector::kWindowX2,
                           ExperimentParameterDetector::kWindowY1, ExperimentParameterDetector::kWindowY2};
      for (int k = 0; k < 4; ++k) {
        set->SetUsePath(rows[k], false);
        set->SetValue(rows[k], window[static_cast<std::size_t>(k)]);
      }
    }
  }

  // The counts of all frames without windows or efficiency, the monitors
  // as references, read from the measurement a block of frames at a time
  // by every pass of the calculation: no map of every frame is made.
  const std::string monitorPath = layer.beam.Path(ExperimentParameterBeam::kMonitor);
  NXattribute* monitor = monitorPath.empty() ? nullptr : tree.FindNode(monitorPath, "", request::kLoadNow);
  auto frames = std::make_shared<EfficiencyTreeFrames>(tree, layer, monitor);
  for (const std::string& name : frames->Skipped())
    std::fprintf(stderr, "kestrel-cli %s: %s: skipped, no data of frames x rows x columns\n", kName, name.c_str());
  if (frames->Detectors() == 0) return Fail("no detector with data to copy");
  DoubleMap reference, efficiency;
  if (!reference.Create(CT_Efficiency::kBins, CT_Efficiency::kPixels) ||
      !efficiency.Create(CT_Efficiency::kPixels, CT_Efficiency::kPixels, CT_Efficiency::kDetectors))
    return Fail("not enough memory for the maps of the efficiency calculation");

  FitData data;
  data.CreateDataSets(1);
  FitDataSet& set = data.sets[0];
  set.spare1 = &reference;
  set.spare2 = &efficiency;
  set.tree = &tree;
  set.detectors = &layer;
  auto protocol = std::make_shared<StdoutProtocol>();
  data.protocol = protocol;
  data.referenceMonitor = 10000.0;
  auto job = std::make_shared<CT_Efficiency>(&data);
  job->SetThreads(o.threads);
  job->SetFrames(frames);
  const bool ok = job->Calculate();
  std::printf("\n");
  if (!ok) return Fail("the efficiency calculation did not come to an end (see the protocol)");

  EfficiencyFileContent content;
  content.program = std::string("Kestrel ") + kKestrelVersion;
  content.documentPath = std::filesystem::absolute(o.file).string();
  content.protocol = protocol->All();
  content.pixelsX = frames->Columns();
  content.pixelsY = frames->Rows();
  std::vector<std::string> groups;
  for (int d = 0; d < layer.DetectorCount(); ++d) groups.push_back(layer.Detector(d)->GroupPath());
  EfficiencyTargets(groups, content.instrumentPath, content.detectorNames);
  if (!SaveEfficiencyFile(o.out, efficiency, content, error)) return Fail(error);
  std::fprintf(stderr, "kestrel-cli %s: efficiency written to %s\n", kName, o.out.c_str());
  return 0;
}

const CliCommandRegistrar reg(kName, "the relative efficiency of every detector pixel from a powder measurement",
                              [](CLI::App& cmd) {
                                auto o = std::make_shared<EfficiencyOptions>();
                                cmd.add_option("FILE", o->file, "the powder measurement")->required();
                                cmd.add_option("--window", o->window,
                                               "the active window of every detector (columns LEFT..RIGHT-1, "
                                               "rows LOWER..UPPER-1); default: the measurement's")
                                    ->type_name("LEFT,RIGHT,LOWER,UPPER");
                                AddAllowDefaults(cmd, o->allowDefaults);
                                AddWholeNumber(cmd, "--threads", o->threads, 1, 64,
                                               "threads of the calculation (default: the machine's cores)");
                                cmd.add_option("--out", o->out, "the efficiency file to write")
                                    ->type_name("EFF.xml")
                                    ->check(FileName())
                                    ->required();
                                return CliRun([o] { return Efficiency(*o); });
                              });

}  // namespace
}  // namespace kestrel::cli
