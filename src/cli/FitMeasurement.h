#pragma once
// What the fitting commands (efficiency, fit-alignment) share: the
// measurement opened without a window, with its detector sets; the counts of
// every frame copied into one map with the frames' monitors as references;
// and the fit data of one set over the maps, its protocol on standard output.

#include <memory>
#include <optional>
#include <string>

#include "StdoutProtocol.h"
#include "fit/FitData.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "nexus/thread/HeadlessDocument.h"

namespace kestrel {
class DoubleMap;
class NexusTree;
}  // namespace kestrel

namespace kestrel::cli {

class FitMeasurement {
 public:
  FitMeasurement() : doc_(thread_) {}

  // Opens `file`, reads its datasets (large frame datasets stay in the file
  // unless `frames`) and makes the detector sets. The message when that
  // fails, else an empty string.
  std::string Open(const std::string& file, bool frames);
  NexusTree& Tree() { return doc_.Tree(); }
  ExperimentParameterLayer& Layer() { return *layer_; }

  // Copies the counts of every frame of every detector into `observed`
  // (inside the detector windows when `windows`), with the frames' monitors
  // as references. The message when that fails, else an empty string.
  std::string CopyCounts(DoubleMap& observed, bool windows);

  // Makes `data` one data set over this measurement and the three maps, its
  // protocol shown on standard output and kept whole (Protocol()). The
  // caller adds the set's other maps.
  FitDataSet& OneDataSet(FitData& data, DoubleMap& observed, DoubleMap& calculated, DoubleMap& difference);
  StdoutProtocol& Protocol() { return *protocol_; }

 private:
  NexusThread thread_;
  HeadlessDocument doc_;
  ParameterDocument source_;
  std::optional<ExperimentParameterLayer> layer_;
  std::shared_ptr<StdoutProtocol> protocol_ = std::make_shared<StdoutProtocol>();
};

// The program as the written files name it ("Kestrel" and the version).
std::string ProgramName();

}  // namespace kestrel::cli
