#include "FitMeasurement.h"

#include <array>
#include <cstdint>
#include <vector>

#include "geometry/projection/CL_Copy2DoubleMap.h"
#include "nexus/NexusTree.h"
#include "numeric/DoubleMap.h"
#include "support/KestrelVersion.h"

namespace kestrel::cli {

std::string FitMeasurement::Open(const std::string& file, bool frames) {
  std::string error;
  if (!doc_.Open(file, &error)) return error.empty() ? "cannot open " + file : error;
  doc_.LoadAll(frames);
  source_ = ParameterDocument{&doc_.Tree(), 2};
  layer_.emplace(&source_);
  if (layer_->CreateDetectors(source_) == 0) return file + " has no area detector with data";
  return {};
}

std::string FitMeasurement::CopyCounts(DoubleMap& observed, bool windows) {
  NexusTree& tree = doc_.Tree();
  ExperimentParameterLayer& layer = *layer_;
  CalcViewLink view;
  view.map = &observed;
  const std::string monitorPath = layer.beam.Path(ExperimentParameterBeam::kMonitor);
  NXattribute* monitor = monitorPath.empty() ? nullptr : tree.FindNode(monitorPath, "", request::kLoadNow);
  const std::uint8_t window = windows ? 1 : 0;
  auto copy = std::make_shared<CL_Copy2MultiDoubleMap>();
  copy->Setup(&view, &tree, &layer,
              std::vector<std::array<std::uint8_t, 3>>(static_cast<std::size_t>(layer.DetectorCount()), {1, window, 0}),
              monitor);
  if (copy->Run() < 0) return copy->Error().empty() ? "the detector data cannot be copied" : copy->Error();
  return {};
}

FitDataSet& FitMeasurement::OneDataSet(FitData& data, DoubleMap& observed, DoubleMap& calculated,
                                       DoubleMap& difference) {
  data.CreateDataSets(1);
  FitDataSet& set = data.sets[0];
  set.observed = &observed;
  set.calculated = &calculated;
  set.difference = &difference;
  set.tree = &doc_.Tree();
  set.detectors = &*layer_;
  data.protocol = protocol_;
  return set;
}

std::string ProgramName() { return std::string("Kestrel ") + kKestrelVersion; }

}  // namespace kestrel::cli
