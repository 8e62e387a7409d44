#include "transform/CorrectionDatasets.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include "nexus/DataBuffer.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "numeric/Empty.h"

namespace kestrel {

std::uint64_t AvailableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    if (line.rfind("MemAvailable:", 0) != 0) continue;
    std::istringstream in(line.substr(13));
    std::uint64_t kb = 0;
    if (in >> kb) return kb * 1024;
  }
  return std::numeric_limits<std::uint64_t>::max();
}

NXdaten* CreateCorrectionDataset(NXdaten* data, const std::string& name, double fill) {
  if (!data) return nullptr;
  NXdaten* group = data->ParentNode();
  if (!group || !group->IsGroup() || group->HasChild(name)) return nullptr;
  const std::vector<std::int32_t> dims = data->Dims();
  const std::int64_t count = ProductOfDims(dims);
  if (count < 1) return nullptr;
  DataBuffer buffer = DataBuffer::Allocate(static_cast<std::size_t>(count) * sizeof(double));
  if (!buffer) return nullptr;
  double* values = reinterpret_cast<double*>(buffer.data());
  std::fill(values, values + count, fill);
  NXdaten* node = group->InsertByPath(name, nxtype::kFloat64, std::move(buffer), dims);
  if (node) node->SetStateBits(nodestate::kFree | nodestate::kInMemory | nodestate::kModified);
  return node;
}

namespace {

void CollectDetectors(NXdaten* group, std::vector<NXdaten*>& out) {
  for (NXdaten* c = group->FirstChild(); c; c = c->NextSibling()) {
    if (!c->IsGroup()) continue;
    if (c->ClassName() == "NXdetector") out.push_back(c);
    CollectDetectors(c, out);
  }
}

}  // namespace

std::int64_t ResetDeletedPixels(NexusTree& tree) {
  NXdaten* root = tree.Root();
  if (!root) return 0;
  std::vector<NXdaten*> detectors;
  CollectDetectors(root, detectors);
  std::int64_t restored = 0;
  for (NXdaten* detector : detectors) {
    for (NXdaten* c = detector->FirstChild(); c; c = c->NextSibling()) {
      if (c->IsGroup() || c->Name() != "factor" || c->Type() != nxtype::kFloat64 || !c->InMemory()) continue;
      std::int64_t changed = 0;
      c->Lock();
      double* values = reinterpret_cast<double*>(c->DataLocked());
      const std::int64_t n = static_cast<std::int64_t>(c->DataBytesLocked() / sizeof(double));
      for (std::int64_t i = 0; i < n; ++i)
        if (values[i] == EMPTY) {
          values[i] = 1.0;
          ++changed;
        }
      c->Unlock();
      if (changed > 0) c->SetStateBits(nodestate::kModified);
      restored += changed;
    }
  }
  return restored;
}

}  // namespace kestrel
