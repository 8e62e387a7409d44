#include "document/EfficiencyFileReader.h"

#include <cerrno>
#include <filesystem>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "support/Hooks.h"
#include "nexus/DataBuffer.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/thread/NexusThread.h"
#include "xml/XmlDocument.h"
#include "xml/XmlMessages.h"

namespace kestrel {
namespace {

constexpr char kGroupName[] = "efficiency";
constexpr char kGroupClass[] = "NXdata";
constexpr char kDatasetName[] = "efficiency";
constexpr char kLogName[] = "log";
constexpr double kNoValue = -1.0;

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A positive decimal integer no larger than `limit`; false for anything else
// (missing, empty, signs other than '+', fractions, trailing text, overflow).
bool ParseCount(std::string_view text, std::int64_t limit, std::int64_t& value) {
  text = Trim(text);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > limit) return false;
  }
  return value >= 1;
}

// A row number after "LINE": a non-negative decimal integer below `rows`.
bool ParseRow(std::string_view text, std::int64_t rows, std::int64_t& row) {
  if (text.empty()) return false;
  row = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    row = row * 10 + (c - '0');
    if (row >= rows) return false;
  }
  return true;
}

// The "factor" attribute: a finite real, 1 when missing or unreadable.
double ParseFactor(const std::optional<std::string>& text) {
  if (!text) return 1.0;
  const std::string trimmed(Trim(*text));
  if (trimmed.empty()) return 1.0;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(trimmed.c_str(), &end);
  if (end == trimmed.c_str() || errno == ERANGE || !std::isfinite(value)) return 1.0;
  return value;
}

// One value token of a LINE: -1 when it is empty or holds "#", else its
// numeric value times the factor (-1 as well when that is not finite).
double TokenValue(std::string_view token, double factor) {
  if (IsBlank(token) || token.find('#') != std::string_view::npos) return kNoValue;
  const std::string text(token);
  const double value = std::strtod(text.c_str(), nullptr) * factor;
  return std::isfinite(value) ? value : kNoValue;
}

// What one detector element of the file holds, ready to go into the tree.
struct DetectorValues {
  NXdaten* group = nullptr;  // the detector group of the tree
  std::int32_t dimx = 0;
  std::int32_t dimy = 0;
  DataBuffer values;  // dimx * dimy doubles
  std::string note;
};

// Reads a detector element; "" on success, else the result text.
std::string ReadDetector(const XmlNode& element, DetectorValues& out) {
  using namespace efficiencyresult;
  std::int64_t dimx = 0, dimy = 0;
  const std::optional<std::string> dimxText = element.Attribute("dimx");
  const std::optional<std::string> dimyText = element.Attribute("dimy");
  if (!dimxText || !dimyText || !ParseCount(*dimxText, kMaxEfficiencyValues, dimx) ||
      !ParseCount(*dimyText, kMaxEfficiencyValues, dimy) || dimx * dimy > kMaxEfficiencyValues) {
    return kBadDimensions;
  }
  const double factor = ParseFactor(element.Attribute("factor"));

  const std::vector<XmlNode> children = element.Children();
  if (children.empty()) return kNoDetectorChildren;

  const auto count = static_cast<std::size_t>(dimx * dimy);
  DataBuffer buffer = DataBuffer::Allocate(count * sizeof(double));
  if (!buffer) return kNoDataset;
  auto* values = reinterpret_cast<double*>(buffer.data());
  for (std::size_t i = 0; i < count; ++i) values[i] = kNoValue;

  for (const XmlNode& child : children) {
    if (!child.IsElement()) continue;
    const std::string name = child.Name();
    if (name == "NOTE") {
      out.note = child.Text();
      continue;
    }
    if (name.compare(0, 4, "LINE") != 0) continue;
    std::int64_t row = 0;
    if (!ParseRow(std::string_view(name).substr(4), dimy, row)) return kBadDimensions;
    const std::string text = child.Text();
    double* target = values + row * dimx;
    std::int64_t j = 0;
    for (std::size_t start = 0; start <= text.size(); ++j) {
      std::size_t space = text.find(' ', start);
      if (space == std::string::npos) space = text.size();
      const std::string_view token = std::string_view(text).substr(start, space - start);
      if (j < dimx) {
        target[j] = TokenValue(token, factor);
      } else if (!IsBlank(token)) {
        return kBadDimensions;  // more values in the row than the detector has columns
      }
      start = space + 1;
    }
  }
  out.dimx = static_cast<std::int32_t>(dimx);
  out.dimy = static_cast<std::int32_t>(dimy);
  out.values = std::move(buffer);
  return {};
}

// The first of "efficiency", "efficiency2", ... that no detector group has yet.
std::string FreeGroupName(const std::vector<DetectorValues>& detectors) {
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? std::string(kGroupName) : kGroupName + std::to_string(n);
    bool taken = false;
    for (const DetectorValues& d : detectors) taken = taken || d.group->HasChild(name);
    if (!taken) return name;
  }
}

}  // namespace

std::string ReadEfficiencyFile(NexusTree& tree, const std::string& fileName) {
  using namespace efficiencyresult;
  std::unique_ptr<XmlDocument> document = XmlDocument::Create();
  if (!document) {
    ShowMessage(kNoXmlDomMessage);
    return kNoXmlDomResult;
  }
  if (!document->LoadFile(fileName)) return kFileCanNotOpenResult;

  const XmlNode rootElement = document->DocumentElement();
  if (!rootElement) return kNoRootElement;
  if (rootElement.Name() != "Efficiency") return kNoKeyword;
  const std::optional<std::string> path = rootElement.Attribute("path");
  if (!path || path->empty()) return kPathEmpty;
  NXdaten* treeRoot = tree.Root();
  if (!treeRoot || !treeRoot->FindChildByPath(*path)) return kPathNotInTree;

  const std::vector<XmlNode> elements = rootElement.Children();
  if (elements.empty()) return kNoChildren;

  // Everything is read and checked first, so that a file with an error in
  // any detector element leaves the tree as it was.
  std::vector<DetectorValues> detectors;
  std::string failure;
  for (const XmlNode& element : elements) {
    if (!element.IsElement()) continue;
    NXdaten* group = treeRoot->FindChildByPath(*path + "/" + element.Name());
    if (!group || !group->IsGroup()) continue;
    DetectorValues values;
    values.group = group;
    const std::string error = ReadDetector(element, values);
    if (!error.empty()) {
      failure = error;
      continue;
    }
    // A detector named twice takes the values of its last element.
    bool replaced = false;
    for (DetectorValues& d : detectors) {
      if (d.group == group) {
        d = std::move(values);
        replaced = true;
      }
    }
    if (!replaced) detectors.push_back(std::move(values));
  }
  if (!failure.empty()) return failure;
  if (detectors.empty()) return {};

  // One name for all detectors, so that every detector finds its dataset
  // under the name the reader returns.
  const std::string name = FreeGroupName(detectors);
  for (DetectorValues& d : detectors) {
    NXdaten* group = d.group->InsertGroup(name, kGroupClass);
    if (!group) return kNoDataset;
    NXdaten* dataset = group->InsertByPath(kDatasetName, nxtype::kFloat64, std::move(d.values), {d.dimx, d.dimy});
    NXdaten* log = group->SetTextChild(kLogName, d.note);
    if (!dataset || !log || !dataset->HasData()) return kNoDataset;
    // The file does not hold these datasets, so they could never be read
    // back: they stay in use for the tree's lifetime and are not unloaded.
    dataset->Acquire(nullptr);
    log->Acquire(nullptr);
  }
  return name;
}

void InstallEfficiencyReader(NexusThread& thread) {
  thread.SetEfficiencyReader([](void*, NexusTree& tree, const std::string& fileName) {
    return ReadEfficiencyFile(tree, fileName);
  });
}

std::string EfficiencyLoadMessage(const std::string& result, const std::string& fileName) {
  using namespace efficiencyresult;
  if (IsEfficiencyGroup(result)) return {};
  std::string why;
  std::error_code ec;
  if (result.empty())
    why = "none of its elements names a detector of this measurement.";
  else if (result == kFileCanNotOpenResult)
    why = std::filesystem::exists(fileName, ec) ? "it is not a complete XML file (not XML, unreadable or cut off)."
                                                : "it does not exist.";
  else if (result == kNoXmlDomResult)
    why = "no XML reader is available.";
  else if (result == kNoRootElement)
    why = "it has no root element.";
  else if (result == kNoKeyword)
    why = "its root element is not \"Efficiency\".";
  else if (result == kPathEmpty)
    why = "its root element has no \"path\" attribute.";
  else if (result == kPathNotInTree)
    why = "its \"path\" names no group of this measurement.";
  else if (result == kNoChildren)
    why = "it holds no detector element.";
  else if (result == kNoDetectorChildren)
    why = "a detector element holds no LINE rows.";
  else if (result == kBadDimensions)
    why = "a detector element's sizes (dimx, dimy) are missing or absurd, or its rows do not fit them.";
  else if (result == kNoDataset)
    why = "the efficiency dataset could not be made (not enough memory).";
  else
    why = result.substr(1) + ".";
  return "The efficiency file " + fileName + " was not loaded: " + why;
}

}  // namespace kestrel
