/*
 * Estimates the memory the process can still obtain, and creates or resets the per-pixel
 * correction datasets next to a detector's data. AvailableMemory takes the system's available
 * memory and caps it by the room left under an address-space limit. The creators insert a new
 * child into the data's parent group and decline when the name is already taken.
 * ResetDeletedPixels walks the NXdetector groups and sets EMPTY factor elements back to 1.0.
 */
#include "transform/CorrectionDatasets.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "nexus/DataBuffer.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/SparseElements.h"
#include "numeric/Empty.h"

namespace kestrel {

namespace {

// The value in kB of the line "key: N kB" of a /proc file, in bytes.
bool ReadProcBytes(const char* file, const std::string& key, std::uint64_t& bytes) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // Only a line that begins with the key counts, and its remainder is read as kB: "MemAvailable:
    // 16384 kB" gives 16,777,216 bytes. When the result is false, bytes is left unchanged.
    if (line.rfind(key, 0) != 0) continue;
    std::istringstream value(line.substr(key.size()));
    std::uint64_t kb = 0;
    if (!(value >> kb)) return false;
    bytes = kb * 1024;
    return true;
  }
  return false;
}

}  // namespace

std::uint64_t AvailableMemory() {
  // Starts at the largest value, so an unreadable /proc/meminfo imposes no cap of its own.
  std::uint64_t available = std::numeric_limits<std::uint64_t>::max();
  ReadProcBytes("/proc/meminfo", "MemAvailable:", available);
  // A limit of the process's address space (ulimit -v) ends allocations long
  // before the machine runs out.
  struct rlimit limit {};
  std::uint64_t used = 0;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      ReadProcBytes("/proc/self/status", "VmSize:", used)) {
    const std::uint64_t cap = static_cast<std::uint64_t>(limit.rlim_cur);
    // The room left is the limit minus the current VmSize, or 0 once VmSize reaches the limit. A 4
    // GiB limit with 3 GiB in use leaves at most 1 GiB.
    available = std::min(available, cap > used ? cap - used : 0);
  }
  return available;
}

NXdaten* CreateCorrectionDataset(NXdaten* data, const std::string& name, double fill) {
  if (!data) return nullptr;
  NXdaten* group = data->ParentNode();
  if (!group || !group->IsGroup() || group->HasChild(name)) return nullptr;
  const std::vector<std::int32_t> dims = data->Dims();
  const std::int64_t count = ProductOfDims(dims);
  // A zero dimension gives a count of 0, and then no dataset is created.
  if (count < 1) return nullptr;
  DataBuffer buffer = DataBuffer::Allocate(static_cast<std::size_t>(count) * sizeof(double));
  if (!buffer) return nullptr;
  double* values = reinterpret_cast<double*>(buffer.data());
  std::fill(values, values + count, fill);
  NXdaten* node = group->InsertByPath(name, nxtype::kFloat64, std::move(buffer), dims);
  if (node) node->SetStateBits(nodestate::kFree | nodestate::kInMemory | nodestate::kModified);
  return node;
}

NXdaten* CreateFactorDataset(NXdaten* data) {
  if (!data) return nullptr;
  NXdaten* group = data->ParentNode();
  if (!group || !group->IsGroup() || group->HasChild("factor")) return nullptr;
  const std::vector<std::int32_t> dims = data->Dims();
  // Every element starts at 1.0 and is held sparsely, so no array of frames x pixels is allocated.
  std::unique_ptr<SparseElements> elements = SparseElements::ForDims(dims, 1.0);
  if (!elements) return nullptr;
  return group->InsertSparse("factor", dims, std::move(elements));
}

namespace {

void CollectDetectors(NXdaten* group, std::vector<NXdaten*>& out) {
  for (NXdaten* c = group->FirstChild(); c; c = c->NextSibling()) {
    if (!c->IsGroup()) continue;
    if (c->ClassName() == "NXdetector") out.push_back(c);
    // The search descends into every group, detectors included, so nested NXdetector groups are
    // found too.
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
      // Only float64 "factor" datasets that sit directly under a detector and are held in memory
      // are reset; any other dataset is skipped.
      if (c->IsGroup() || c->Name() != "factor" || c->Type() != nxtype::kFloat64 || !c->InMemory()) continue;
      std::int64_t changed = 0;
      NodeLock lock(*c);
      if (SparseElements* sparse = c->SparseLocked()) {
        // Replace returns the number of elements it changed, which sets the modified mark and adds
        // to the total.
        changed = sparse->Replace(EMPTY, 1.0);
        lock.Unlock();
        if (changed > 0) c->SetStateBits(nodestate::kModified);
        restored += changed;
        continue;
      }
      double* values = reinterpret_cast<double*>(c->DataLocked());
      const std::int64_t n = static_cast<std::int64_t>(c->DataBytesLocked() / sizeof(double));
      for (std::int64_t i = 0; i < n; ++i)
        if (values[i] == EMPTY) {
          values[i] = 1.0;
          ++changed;
        }
      lock.Unlock();
      if (changed > 0) c->SetStateBits(nodestate::kModified);
      restored += changed;
    }
  }
  return restored;
}

}  // namespace kestrel
