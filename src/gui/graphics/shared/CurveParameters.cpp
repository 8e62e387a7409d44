// CurveParameters: the curve record array of the line views.
#include "graphics/shared/CurveParameters.h"

#include "document/CKestrelDoc.h"

namespace kestrel {

CurveRecord* CurveParameters::Record(int layer1, int step1) {
  // Records are layer-major: index = (layer - 1) * steps + (step - 1). With steps = 1, layer 3
  // gives index 2. The extra size check covers an array shorter than layers times steps.
  if (layer1 < 1 || step1 < 1 || layer1 > layers || step1 > steps) return nullptr;
  const std::size_t index = static_cast<std::size_t>((layer1 - 1) * steps + (step1 - 1));
  return index < records.size() ? &records[index] : nullptr;
}

const CurveRecord* CurveParameters::Record(int layer1, int step1) const {
  // Calling the non-const version is harmless here, because it only looks up the record and never
  // changes one.
  return const_cast<CurveParameters*>(this)->Record(layer1, step1);
}

void CurveParameters::PrepareCurves(int layerCount, CKestrelDoc* document) {
  // A count below 1 becomes 1. All records go back to their defaults, with one step each, and the
  // shown layer is kept only while it still exists.
  if (layerCount < 1) layerCount = 1;
  layers = layerCount;
  steps = 1;
  records.assign(static_cast<std::size_t>(layers), CurveRecord{});
  if (layer > layers) layer = 1;
  step = 1;
  // The Monitor is read from the document only on the first call, and only while it is unset.
  if (pageShown) return;
  pageShown = true;
  if (monitor == EMPTY && document) {
    NexusTree& tree = document->Tree();
    const std::string entry = tree.GetEntryPath();
    double value = tree.ReadDouble(entry + "/monitor/preset", "");
    if (value == EMPTY) value = tree.ReadDouble(entry + "/monitor/data", "");
    monitor = value;
  }
}

}  // namespace kestrel
