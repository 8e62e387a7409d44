/*
 * Fills a process item from an entry group and a detector group. It finds the paths of the
 * monitor, efficiency, factor, data and background, with candidate lists that end in kNoCandidate.
 * It also sets the active window and the mask and frame-flag maps, sized from the data's
 * dimensions. Number later numbers active items and looks their paths up in a tree, and
 * FirstUnmasked scans the element count Number sets. So Fill comes before Number, and Number
 * before FirstUnmasked.
 */
#include "geometry/process/DetectorProcessItem.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/ValueAccess.h"
#include "numeric/Empty.h"

namespace kestrel {

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The greatest of the texts in character-code order ("" for none).
std::string Greatest(const std::vector<std::string>& texts) {
  // kNoCandidate is skipped, and any non-empty text beats the starting "": {"factor_a",
  // "factor_b"} gives "factor_b".
  std::string best;
  for (const std::string& t : texts)
    if (t != kNoCandidate && t > best) best = t;
  return best;
}

}  // namespace

DetectorProcessItem::DetectorProcessItem() = default;

void DetectorProcessItem::Fill(NXdaten* entry, NXdaten* detector) {
  // Either pointer null leaves the item unchanged.
  if (!entry || !detector) return;
  entryPath = entry->GetPath();
  entryName = entry->Name();
  detectorPath = detector->GetPath();
  detectorName = detector->Name();
  FillMonitor(entry);
  FillEfficiency(detector);
  FillPrefixed(detector, "factor", factorPath, factorCandidates);
  // With no child whose name starts with "factor", the path defaults to one below the detector.
  if (factorPath.empty()) factorPath = detectorPath + "/factor";
  FillData(detector);
  FillPrefixed(detector, "background", backgroundPath, backgroundCandidates);
  if (backgroundPath.empty()) backgroundPath = detectorPath + "/background";
}

void DetectorProcessItem::FillMonitor(NXdaten* entry) {
  monitorCandidates.clear();
  monitorPath.clear();
  std::string named;
  const std::string prefix = entry->GetPath() + "/";
  // Follows NXmonitor groups from the entry and stops at the first one outside the entry. A group
  // named "monitor" is preferred, and otherwise the first one found is used.
  for (NXdaten* g = entry->NextGroupOfClass("NXmonitor"); g; g = g->NextGroupOfClass("NXmonitor")) {
    const std::string path = g->GetPath();
    if (!StartsWith(path, prefix)) break;  // past the entry
    monitorCandidates.push_back(path + "/data");
    if (g->Name() == "monitor" && named.empty()) named = path + "/data";
  }
  if (!monitorCandidates.empty()) monitorPath = named.empty() ? monitorCandidates.front() : named;
  // Added after the choice, so it is never chosen.
  monitorCandidates.push_back(kNoCandidate);
}

void DetectorProcessItem::FillEfficiency(NXdaten* detector) {
  efficiencyCandidates.clear();
  for (NXdaten* c = detector->FirstChild(); c; c = c->NextSibling())
    if (c->IsGroup() && c->ClassName() == "NXdata" && StartsWith(c->Name(), "efficiency"))
      efficiencyCandidates.push_back(c->GetPath() + "/efficiency");
  efficiencyPath.clear();
  // The greatest group name; the candidates all end in "/efficiency".
  std::string bestGroup;
  for (const std::string& path : efficiencyCandidates) {
    // Comparing group paths rather than full paths matters. The group "efficiency.1" beats
    // "efficiency", but the full path "efficiency/efficiency" would win, since '/' sorts after
    // '.'.
    const std::string group = path.substr(0, path.size() - std::string("/efficiency").size());
    if (group > bestGroup) {
      bestGroup = group;
      efficiencyPath = path;
    }
  }
  efficiencyCandidates.push_back(kNoCandidate);
}

void DetectorProcessItem::FillPrefixed(NXdaten* detector, const std::string& prefix, std::string& path,
                                       std::vector<std::string>& candidates) {
  candidates.clear();
  // Any child, group or not, counts when its name starts with the prefix.
  for (NXdaten* c = detector->FirstChild(); c; c = c->NextSibling())
    if (StartsWith(c->Name(), prefix)) candidates.push_back(c->GetPath());
  path = Greatest(candidates);
  candidates.push_back(kNoCandidate);
}

void DetectorProcessItem::FillData(NXdaten* detector) {
  NXdaten* data = nullptr;
  for (NXdaten* c = detector->FirstChild(); c; c = c->NextSibling())
    if (c->Name() == "data" && !c->IsGroup()) data = c;
  if (!data) return;
  const std::vector<std::int32_t> dims = data->Dims();
  // Only data of rank 2 to 4 is used; any other rank leaves dataPath, the window and the maps
  // unset.
  if (dims.size() < 2 || dims.size() > 4) return;
  dataPath = data->GetPath();
  FillWindow(detector, dims);
  // Mask in the data's element order (the last dimension fastest).
  int sizes[4] = {0, 0, 0, 0};
  // The dimensions are reversed: dims {10, 256, 128} give sizes {128, 256, 10, 0}.
  for (std::size_t d = 0; d < dims.size(); ++d) sizes[d] = dims[dims.size() - 1 - d];
  mask = std::make_unique<BoolMapSingleLock>();
  mask->Create(sizes[0], sizes[1], sizes[2], sizes[3]);
  frameFlags = std::make_unique<BoolMap>();
  // One flag for each index of the first dimension.
  frameFlags->Create(dims[0]);
  // Datasets of the same shape that follow the detector group.
  std::set<std::string> names;
  for (NXdaten* n = detector->NextInDepthFirstOrder(); n; n = n->NextInDepthFirstOrder()) {
    // Only the first node met with each name is considered.
    if (n->IsGroup() || !names.insert(n->Name()).second) continue;
    if (n->Dims() == dims) dataCandidates.push_back(n->GetPath());
  }
}

// The file's four values are 1-based and become 0-based, with EMPTY as -1. They are stored as {v0,
// v3, v1, v2}, so the file's (1, 10, 1, 20) becomes {0, 19, 9, 0}. If any value is missing, the
// window is derived from the rank.
void DetectorProcessItem::FillWindow(NXdaten* detector, const std::vector<std::int32_t>& dims) {
  NXdaten* node = nullptr;
  for (NXdaten* c = detector->FirstChild(); c; c = c->NextSibling())
    if (c->Name() == "active_window" && !c->IsGroup()) node = c;
  int values[4] = {-1, -1, -1, -1};
  bool four = false;
  if (node && node->ElementCount() == 4) {
    four = true;
    for (int i = 0; i < 4; ++i) {
      const double v = ValueAsDouble(node, i, false, request::kLoadNow);
      values[i] = v == EMPTY ? -1 : static_cast<int>(v) - 1;
    }
  }
  if (four && values[0] >= 0 && values[1] >= 0 && values[2] >= 0 && values[3] >= 0) {
    window = {values[0], values[3], values[1], values[2]};
    return;
  }
  switch (dims.size()) {
    // Rank 2 takes its right edge from dims[1]; rank 3 takes both edges from the last two
    // dimensions minus 1.
    case 2: window = {0, -1, dims[1], -1}; break;
    case 3: window = {0, dims[1] - 1, dims[2] - 1, 0}; break;
    default:
      // Rank 4 keeps the file's values with anything below -1 raised to -1, or a default window
      // when there were not four values.
      if (four)
        window = {std::max(values[0], -1), std::max(values[3], -1), std::max(values[1], -1),
                  std::max(values[2], -1)};
      else
        window = {};
      break;
  }
}

// An inactive item gets -1 and null nodes and leaves `running` unchanged. An active one takes
// `running` and returns it plus 1, so three active items numbered from 0 get 0, 1 and 2.
int DetectorProcessItem::Number(int running, NexusTree& tree) {
  if (number == -2) number = -1;
  if (!active) {
    number = -1;
    dataNode = efficiencyNode = monitorNode = factorNode = backgroundNode = nullptr;
    elementCount = -1;
    return running;
  }
  number = running++;
  auto find = [&](const std::string& path) {
    return path.empty() ? nullptr : tree.FindNode(path, "", request::kLookUp);
  };
  dataNode = find(dataPath);
  efficiencyNode = find(efficiencyPath);
  monitorNode = find(monitorPath);
  factorNode = find(factorPath);
  backgroundNode = find(backgroundPath);
  elementCount = 0;
  if (NXdaten* data = AsNode(dataNode)) {
    std::int64_t product = 1;
    for (std::int32_t d : data->Dims()) product *= d;
    // The product of all data dimensions, computed in 64 bits; it stays 0 without a data node.
    elementCount = product;
  }
  return running;
}

std::string DetectorProcessItem::WindowText() const {
  char buffer[96];
  // For example, {0, 19, 9, 0} prints as "((0,19),(9,0))".
  std::snprintf(buffer, sizeof buffer, "((%d,%d),(%d,%d))", window.left, window.bottom, window.right, window.top);
  return buffer;
}

std::int64_t DetectorProcessItem::FirstUnmasked() {
  // Without a mask, the first element is unmasked if there is one. With a mask, -1 means every
  // element is set or there are no elements.
  if (!mask) return elementCount > 0 ? 0 : -1;
  for (std::int64_t i = 0; i < elementCount; ++i)
    if (!mask->IsSet(i)) return i;
  return -1;
}

}  // namespace kestrel
