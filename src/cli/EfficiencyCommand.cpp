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
#include "FitMeasurement.h"
#include "ParameterCheck.h"
#include "fit/FitData.h"
#include "fit/efficiency/CT_Efficiency.h"
#include "fit/efficiency/EfficiencyFileWriter.h"
#include "fit/efficiency/EfficiencyTreeFrames.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "numeric/DoubleMap.h"

namespace kestrel::cli {
namespace {

constexpr const char* kName = "efficiency";

struct EfficiencyOptions {
  std::string file, out, window;
  int threads = DefaultThreads();
  bool allowDefaults = false;
};

int Usage(const std::string& why) { return UsageError(kName, why); }

int Efficiency(const EfficiencyOptions& o) {
  if (const int status = RefuseMeasurementAsOutput(kName, o.file, o.out, "efficiency file"); status >= 0) return status;
  std::array<double, 4> window{};
  const bool ownWindow = !o.window.empty();
  if (ownWindow) {
    const std::vector<std::string> parts = Split(o.window);
    if (parts.size() != 4) return Usage("--window needs LEFT,RIGHT,LOWER,UPPER");
    for (std::size_t k = 0; k < 4; ++k)
      if (!ParseDouble(parts[k], window[k])) return Usage("--window needs four numbers, not '" + o.window + "'");
  }

  // The geometry of every detector (its window unless --window gives one)
  // and the monitor.
  FitParameterUse use;
  use.windows = !ownWindow;
  FitMeasurement m(kName, o.file);
  if (const int status = m.Open(use, o.allowDefaults); status >= 0) return status;
  ExperimentParameterLayer& layer = m.Layer();
  if (ownWindow)
    for (int d = 0; d < layer.DetectorCount(); ++d) m.SetWindow(d, window[0], window[1], window[2], window[3]);

  // The counts of all frames without windows or efficiency, the monitors
  // as references, read from the measurement a block of frames at a time
  // by every pass of the calculation: no map of every frame is made.
  auto frames = std::make_shared<EfficiencyTreeFrames>(m.Tree(), layer, m.MonitorNode());
  for (const std::string& name : frames->Skipped())
    std::fprintf(stderr, "kestrel-cli %s: %s: skipped, no data of frames x rows x columns\n", kName, name.c_str());
  // A detector whose frames cannot be walked would be missing from the
  // efficiency file: the run fails, naming it.
  if (!frames->Refused().empty()) return m.Fail(frames->Refused().front());
  if (frames->Detectors() == 0) return m.Fail("no detector with data to copy");
  DoubleMap reference, efficiency;
  if (!reference.Create(CT_Efficiency::kBins, CT_Efficiency::kPixels) ||
      !efficiency.Create(CT_Efficiency::kPixels, CT_Efficiency::kPixels, CT_Efficiency::kDetectors))
    return m.Fail("not enough memory for the maps of the efficiency calculation");

  FitData data;
  m.PrepareFitData(data, 10000.0);
  data.sets[0].spare1 = &reference;
  data.sets[0].spare2 = &efficiency;
  auto job = std::make_shared<CT_Efficiency>(&data);
  job->SetThreads(o.threads);
  job->SetFrames(frames);
  const bool calculated = job->Calculate();
  // Frames that could not be read stop the calculation: named, not left out.
  if (!frames->Failure().empty()) return m.Fail(frames->Failure());
  if (const int status = m.CalculationEnd(calculated, "efficiency calculation"); status >= 0) return status;

  EfficiencyFileContent content;
  content.program = FitMeasurement::Program();
  content.documentPath = std::filesystem::absolute(o.file).string();
  content.protocol = m.Protocol()->All();
  content.pixelsX = frames->Columns();
  content.pixelsY = frames->Rows();
  std::vector<std::string> groups;
  for (int d = 0; d < layer.DetectorCount(); ++d) groups.push_back(layer.Detector(d)->GroupPath());
  EfficiencyTargets(groups, content.instrumentPath, content.detectorNames);
  std::string error;
  if (!SaveEfficiencyFile(o.out, efficiency, content, error)) return m.Fail(error);
  return m.Written("efficiency", o.out);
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
