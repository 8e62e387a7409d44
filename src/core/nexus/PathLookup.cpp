// Path expressions and value lookup of a NexusTree.
#include <cstdlib>
#include <limits>

#include "nexus/NexusTree.h"
#include "nexus/ValueAccess.h"
#include "numeric/Empty.h"

namespace kestrel {
namespace {

// The element index of "name[17]": the decimal text between "[" and the
// first "]" (0 when empty); -1 when it cannot be an index.
std::int32_t ParseIndex(std::string_view inside) {
  // Skips leading spaces and one '+', refuses '-', then reads digits up to the first other
  // character: "17" gives 17, "3x" gives 3, "x" gives 0. Above the int32 maximum gives -1.
  if (inside.empty()) return 0;
  std::int64_t value = 0;
  std::size_t i = 0;
  while (i < inside.size() && inside[i] == ' ') ++i;
  if (i < inside.size() && inside[i] == '+') ++i;
  if (i < inside.size() && inside[i] == '-') return -1;
  for (; i < inside.size() && inside[i] >= '0' && inside[i] <= '9'; ++i) {
    value = value * 10 + (inside[i] - '0');
    if (value > std::numeric_limits<std::int32_t>::max()) return -1;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

// Replaces as many leading components of path as base has: base "Root/entry_2" has one slash, so
// two are replaced, and "Root/entry_1/Q4/data" becomes "Root/entry_2/Q4/data". The scan starts at
// 1 so a leading slash is not counted; a path with too few slashes gets base put in front of it
// whole.
std::string NexusTree::RebasePath(std::string_view path, std::string_view base) {
  if (base.empty()) return std::string(path);
  std::size_t wanted = 1;
  for (char c : base) wanted += c == '/' ? 1 : 0;
  std::size_t seen = 0;
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/' && ++seen == wanted) return std::string(base) + std::string(path.substr(i));
  }
  return std::string(base) + std::string(path);
}

NXattribute* NexusTree::FindNode(std::string_view path, std::string_view base, std::int32_t request) {
  NXdaten* root = Root();
  if (!root || path.empty()) return nullptr;
  const std::string full = RebasePath(path, base);
  // A colon anywhere means an attribute. The search begins at the root itself, so the first
  // segment must be the root's name.
  NXattribute* found = full.find(':') != std::string::npos ? root->FindAttributeByPath(full)
                                                           : static_cast<NXattribute*>(root->FindChildByPath(full));
  if (found && request != request::kNoChange) {
    found->MarkUsage(request);
    // Only kLoadNow and positive requests post a load, and EnsureLoaded does not wait for the
    // data.
    if (request == request::kLoadNow || request > 0) EnsureLoaded(*this, found);
  }
  return found;
}

std::string NexusTree::ResolvePath(std::string_view prefix, std::string_view alternatives, std::string_view base) {
  return ResolveAlternatives(prefix, alternatives, base, nullptr);
}

// Tries the comma-separated alternatives in order and returns the first whose node exists, index
// kept: prefix "Root/entry/det" with "/x_offset[1],/x" looks up "Root/entry/det/x_offset" and
// returns "Root/entry/det/x_offset[1]", setting nodePath to the path without the index.
std::string NexusTree::ResolveAlternatives(std::string_view prefix, std::string_view alternatives,
                                           std::string_view base, std::string* nodePath) {
  if (alternatives.empty()) return {};
  // The <= lets an empty alternative after a trailing comma be tried; it looks up prefix itself.
  for (std::size_t start = 0; start <= alternatives.size();) {
    const std::size_t comma = alternatives.find(',', start);
    const std::string_view alternative =
        alternatives.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const std::size_t bracket = alternative.find('[');
    const std::string_view name =
        bracket != std::string_view::npos && bracket != 0 ? alternative.substr(0, bracket) : alternative;
    // An alternative starting with "Root/" is absolute and ignores prefix.
    const bool absolute = alternative.substr(0, 5) == "Root/";
    const std::string candidate = absolute ? std::string(name) : std::string(prefix) + std::string(name);
    if (FindNode(candidate, base, request::kLookUp)) {
      if (nodePath) *nodePath = candidate;
      return absolute ? std::string(alternative) : std::string(prefix) + std::string(alternative);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return {};
}

NXattribute* NexusTree::FindByAlternatives(std::string_view prefix, std::string_view alternatives,
                                           std::string_view base, std::int32_t request) {
  // The node of an indexed alternative ("/x_offset[1]") is the one found
  // without the index.
  std::string nodePath;
  ResolveAlternatives(prefix, alternatives, base, &nodePath);
  // The second lookup applies request to the node; resolving only marks it looked up. nodePath
  // stays empty when nothing matched.
  return nodePath.empty() ? nullptr : FindNode(nodePath, base, request);
}

std::string NexusTree::ReadText(std::string_view path, std::string_view base) {
  NXattribute* found = FindNode(path, base, request::kLookUp);
  return found ? found->GetText(0, request::kLoadNow) : std::string();
}

double NexusTree::ReadDouble(std::string_view path, std::string_view base) {
  // The base is applied before the index is cut off, so the lookup at the bracket passes no base.
  // Text after "]" is ignored; with no "]" the rest of the path is the index text.
  const std::string full = RebasePath(path, base);
  const std::size_t bracket = full.find('[');
  if (bracket != std::string::npos) {
    const std::size_t close = full.find(']', bracket + 1);
    const std::string_view inside = std::string_view(full).substr(
        bracket + 1, close == std::string::npos ? std::string_view::npos : close - bracket - 1);
    const std::int32_t index = ParseIndex(inside);
    NXattribute* found = FindNode(std::string_view(full).substr(0, bracket), {}, request::kLoadNow);
    return ValueAsDouble(found, index, false, request::kLoadNow);
  }
  NXattribute* found = FindNode(full, base, request::kLoadNow);
  // EMPTY when the node is missing or has no element ready.
  if (detail::ReadyElementCount(found) < 1) return EMPTY;
  return found->GetDouble(0, request::kLoadNow);
}

bool NexusTree::FindDetectorAngle(std::string_view detectorPath, std::string_view base, NXattribute** angle,
                                  NXattribute** house, bool positionFirst) {
  // Outputs are cleared first so they are null whenever false is returned.
  if (angle) *angle = nullptr;
  if (house) *house = nullptr;
  // Unless positionFirst, a polar_angle node wins; a detector house is only looked for on the
  // position route.
  if (!positionFirst) {
    const std::string polar = ResolvePath(detectorPath, "/polar_angle", base);
    if (!polar.empty()) {
      NXattribute* node = FindNode(polar, base, request::kLoadNow);
      if (angle) *angle = node;
      return true;
    }
  }
  const std::string position = ResolvePath(detectorPath, "/position/value,/position/set_position", base);
  if (position.empty()) return false;
  NXattribute* node = FindNode(position, base, request::kLoadNow);
  if (angle) *angle = node;
  if (house) {
    const std::string housePath = ResolvePath(detectorPath, "/detector_house/value", base);
    if (!housePath.empty()) *house = FindNode(housePath, base, request::kLoadNow);
  }
  return true;
}

void NexusTree::MarkDetectorNodes(std::string_view detectorPath, std::string_view base) {
  // Results are discarded: the effect is the kLookUp marking done while resolving each path.
  for (const char* relative : {"/polar_angle", "/data", "/position/value,/position/set_position",
                               "/detector_house/value"}) {
    ResolvePath(detectorPath, relative, base);
  }
}

std::string NexusTree::ItemPath(const std::vector<std::string>& itemTexts) {
  std::string path;
  for (std::size_t i = 0; i < itemTexts.size(); ++i) {
    const std::string& text = itemTexts[i];
    // Each text is cut at " (" and joined with '/': items "Root", "entry (NXentry)", "#version"
    // give "Root/entry/#version".
    const std::string name = text.substr(0, text.find(" ("));
    path = i == 0 ? name : path + "/" + name;
  }
  // "/#" becomes ':', so the example gives "Root/entry:version", the attribute form FindNode
  // recognizes.
  for (std::size_t at = path.find("/#"); at != std::string::npos; at = path.find("/#", at)) {
    path.replace(at, 2, ":");
  }
  return path;
}

NXattribute* NexusTree::FindNodeForItemPath(std::string_view itemPath) {
  // kNoChange leaves the node's usage mark alone and posts no load.
  return FindNode(itemPath, {}, request::kNoChange);
}

}  // namespace kestrel
