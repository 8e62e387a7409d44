#pragma once
// One detector of one entry as the linear-detector transformations process
// it: where its data, efficiency, monitor, factor and background are, the
// candidates for each, its window, mask and frame flags, and whether it
// takes part.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "numeric/BoolMap.h"

namespace kestrel {

class NXattribute;
class NXdaten;
class NexusTree;

// Text of the candidate that stands for "none".
inline constexpr const char* kNoCandidate = "<NONE>";

struct ProcessWindow {
  int left = -1, top = -1, right = -1, bottom = -1;
};

class DetectorProcessItem {
 public:
  DetectorProcessItem();

  // Fills every field from the tree: the entry and detector groups, then
  // monitor, efficiency, factor, data (with window, mask and frame flags)
  // and background.
  void Fill(NXdaten* entry, NXdaten* detector);

  // Gives the item its number (see DetectorProcessList::Number).
  int Number(int running, NexusTree& tree);

  // "((%d,%d),(%d,%d))" with left, bottom, right, top.
  std::string WindowText() const;
  // The smallest element index below the element count whose mask flag is
  // clear, or -1.
  std::int64_t FirstUnmasked();

  int number = -2;
  NXattribute* dataNode = nullptr;
  NXattribute* efficiencyNode = nullptr;
  NXattribute* monitorNode = nullptr;
  NXattribute* factorNode = nullptr;
  NXattribute* backgroundNode = nullptr;
  std::int64_t elementCount = 0;
  ProcessWindow window;
  std::string entryPath, entryName;
  std::string detectorName, detectorPath;
  std::string monitorPath;
  std::vector<std::string> monitorCandidates;
  std::string efficiencyPath;
  std::vector<std::string> efficiencyCandidates;
  std::string dataPath;
  std::vector<std::string> dataCandidates;
  std::string factorPath;
  std::vector<std::string> factorCandidates;
  std::string backgroundPath;
  std::vector<std::string> backgroundCandidates;
  std::unique_ptr<BoolMapSingleLock> mask;
  std::unique_ptr<BoolMap> frameFlags;
  std::uint8_t active = 1;

 private:
  void FillMonitor(NXdaten* entry);
  void FillEfficiency(NXdaten* detector);
  void FillPrefixed(NXdaten* detector, const std::string& prefix, std::string& path,
                    std::vector<std::string>& candidates);
  void FillData(NXdaten* detector);
  void FillWindow(NXdaten* detector, const std::vector<std::int32_t>& dims);
};

}  // namespace kestrel
