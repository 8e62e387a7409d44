/*
 * Holds one set of each kind and fans the layer-wide operations (loading, owner flags and
 * write-through) out to every set. Detector sets are rebuilt from the tree's area-detector groups
 * or copied from another layer. Sets are paired across layers by Number, which CreateDetectors
 * makes equal to the vector position.
 */
#include "geometry/parameters/ExperimentParameterLayer.h"

#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"

namespace kestrel {

ExperimentParameterLayer::ExperimentParameterLayer(const ParameterDocument* document)
    : beam(document), lattice(document), sample(document), corrections(document) {}

void ExperimentParameterLayer::Load(const ParameterDocument* document) {
  beam.Load(document);
  lattice.Load(document);
  sample.Load(document);
  corrections.Load(document);
  for (auto& d : detectors) d->Load(document);
}

std::vector<std::string> AreaDetectorGroups(NexusTree& tree) {
  std::vector<std::string> paths;
  NXdaten* root = tree.Root();
  if (!root) return paths;
  // Null groups are skipped, and a group without a data child is not counted as an area detector.
  for (NXdaten* group : root->ListGroupsOfClass("NXdetector"))
    if (group && group->HasChild("data")) paths.push_back(group->GetPath());
  return paths;
}

int ExperimentParameterLayer::CreateDetectors(const ParameterDocument& document) {
  // The sets are cleared even when the document has no tree, which leaves zero.
  detectors.clear();
  if (!document.tree) return 0;
  int number = 0;
  for (const std::string& path : AreaDetectorGroups(*document.tree)) {
    auto set = std::make_unique<ExperimentParameterDetector>(number++, path, &document);
    // Sets created here get no write-through, so WriteThroughTo must be called again after the
    // detectors are rebuilt.
    set->SetOwnerFlags(ownerFlags_);
    detectors.push_back(std::move(set));
  }
  return DetectorCount();
}

void ExperimentParameterLayer::CopyDetectorsFrom(const ExperimentParameterLayer& other) {
  detectors.clear();
  for (const auto& d : other.detectors) {
    // A copy of the other set's cached document. It is passed only when it has a tree, so the new
    // set loads only then.
    const ParameterDocument doc = d->CachedDocument();
    auto set = std::make_unique<ExperimentParameterDetector>(d->Number(), d->GroupPath(),
                                                             doc.tree ? &doc : nullptr);
    // The efficiency dataset is the one the other layer points at (a second
    // efficiency file's group is not what the paths resolve to by default).
    set->SetEfficiencyPath(d->EfficiencyPath());
    set->SetUseEfficiency(d->UseEfficiency() != 0);
    set->SetOwnerFlags(ownerFlags_);
    detectors.push_back(std::move(set));
  }
}

int ExperimentParameterLayer::DetectorIndexOf(const std::string& name) const {
  for (const auto& d : detectors)
    if (d->DetectorName() == name) return d->Number();
  return -1;
}

void ExperimentParameterLayer::SetOwnerFlags(int* flags) {
  ownerFlags_ = flags;
  beam.SetOwnerFlags(flags);
  lattice.SetOwnerFlags(flags);
  sample.SetOwnerFlags(flags);
  corrections.SetOwnerFlags(flags);
  for (auto& d : detectors) d->SetOwnerFlags(flags);
}

void ExperimentParameterLayer::WriteThroughTo(ExperimentParameterLayer* document) {
  beam.SetWriteThrough(document ? &document->beam : nullptr);
  lattice.SetWriteThrough(document ? &document->lattice : nullptr);
  sample.SetWriteThrough(document ? &document->sample : nullptr);
  corrections.SetWriteThrough(document ? &document->corrections : nullptr);
  // Detector(k) looks up by position, so a number outside the other layer's range gets no twin.
  for (auto& d : detectors) d->SetWriteThrough(document ? document->Detector(d->Number()) : nullptr);
}

DetectorGeometry GeometryOf(const ExperimentParameterLayer& layer) {
  std::vector<DetectorValues> all;
  for (const auto& d : layer.detectors) all.push_back(d->Geometry());
  return DetectorGeometry(std::move(all));
}

}  // namespace kestrel
