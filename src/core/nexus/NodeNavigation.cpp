// Navigation over the data tree and path lookups from a node.
#include <algorithm>

#include "nexus/NXdaten.h"

namespace kestrel {
namespace {

// Predicate for NextMatching: only groups match, so a dataset whose class name equals nxClass is
// skipped.
bool IsGroupOfClass(const NXdaten& node, std::string_view nxClass) {
  return node.IsGroup() && node.ClassName() == nxClass;
}

// Takes the unused string_view only so it fits the predicate signature NextMatching expects.
bool IsInt32Dataset(const NXdaten& node, std::string_view) { return node.Type() == nxtype::kInt32; }

// Drops at most one slash: "//a" becomes "/a".
std::string_view DropLeadingSlash(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

// Appends the node unless a node of the same name is listed already.
void AddUniqueByName(std::vector<NXdaten*>& list, NXdaten* node) {
  // Names are compared, not pointers, so when nodes in different groups share a name only the
  // first one met is kept; each add scans the whole list.
  const bool known = std::any_of(list.begin(), list.end(), [&](const NXdaten* n) { return n->Name() == node->Name(); });
  if (!known) list.push_back(node);
}

}  // namespace

NXdaten* NXdaten::FirstChild() const {
  WaitFree();
  return group_ ? group_->FirstChild() : nullptr;
}

NXdaten* NXdaten::ParentNode() const {
  WaitFree();
  return static_cast<NXdaten*>(Parent());
}

NXdaten* NXdaten::NextSibling() const {
  WaitFree();
  return static_cast<NXdaten*>(Next());
}

// Pre-order walk: a first child, else the node's own next sibling, else the next sibling of the
// nearest ancestor that has one. The climb is not bounded by where a search began, so a walk
// started inside a group goes on past that group to the end of the tree.
NXdaten* NXdaten::NextInDepthFirstOrder() const {
  if (NXdaten* child = FirstChild()) return child;
  for (const NXdaten* node = this; node; node = node->ParentNode()) {
    if (NXdaten* sibling = node->NextSibling()) return sibling;
  }
  return nullptr;
}

bool NXdaten::HasChild(std::string_view name) const {
  for (const NXdaten* child = FirstChild(); child; child = child->NextSibling()) {
    if (child->Name() == name) return true;
  }
  return false;
}

// The search begins after this node, so this node itself is never tested; nullptr when no later
// node matches.
NXdaten* NXdaten::NextMatching(bool (*match)(const NXdaten&, std::string_view), std::string_view arg) const {
  NXdaten* node = NextInDepthFirstOrder();
  while (node && !match(*node, arg)) node = node->NextInDepthFirstOrder();
  return node;
}

NXdaten* NXdaten::NextGroupOfClass(std::string_view nxClass) const { return NextMatching(IsGroupOfClass, nxClass); }

// Lists matching groups after this node in depth-first order, one per name.
std::vector<NXdaten*> NXdaten::ListGroupsOfClass(std::string_view nxClass) const {
  std::vector<NXdaten*> list;
  for (NXdaten* node = NextGroupOfClass(nxClass); node; node = node->NextGroupOfClass(nxClass)) {
    AddUniqueByName(list, node);
  }
  return list;
}

NXdaten* NXdaten::NextInt32Dataset() const { return NextMatching(IsInt32Dataset, {}); }

std::vector<NXdaten*> NXdaten::ListInt32Datasets() const {
  std::vector<NXdaten*> list;
  for (NXdaten* node = NextInt32Dataset(); node; node = node->NextInt32Dataset()) AddUniqueByName(list, node);
  return list;
}

// Matches the first segment against this node and its following siblings, not its children: for
// "entry/data" it looks along the siblings for "entry", then among that group's children for
// "data". A segment leading into a dataset or an empty group ends the search with nullptr.
NXdaten* NXdaten::FindChildByPath(std::string_view path) const {
  const NXdaten* node = this;
  while (node) {
    node->WaitFree();
    const std::string_view p = DropLeadingSlash(path);
    const std::size_t slash = p.find('/');
    if (slash == std::string_view::npos) {
      // A last segment with a colon names an attribute, which FindAttributeByPath handles.
      if (p.find(':') != std::string_view::npos) return nullptr;
      if (node->Name() == p) return const_cast<NXdaten*>(node);
      node = node->NextSibling();
      continue;
    }
    if (node->Name() != p.substr(0, slash)) {
      node = node->NextSibling();
      continue;
    }
    const NXdaten* child = node->IsGroup() ? node->FirstChild() : nullptr;
    if (!child) return nullptr;
    node = child;
    path = p.substr(slash + 1);
  }
  return nullptr;
}

NXattribute* NXdaten::FindAttributeByPath(std::string_view path) const {
  if (path.substr(0, 6) == "/Root:") path.remove_prefix(1);
  const NXdaten* node = this;
  while (node) {
    node->WaitFree();
    const std::string_view p = DropLeadingSlash(path);
    const std::size_t slash = p.find('/');
    // The last segment must have the form node:attribute, as in "Root/entry:version"; without a
    // colon no attribute is named.
    if (slash == std::string_view::npos) {
      const std::size_t colon = p.find(':');
      if (colon == std::string_view::npos) return nullptr;
      if (node->Name() != p.substr(0, colon)) {
        node = node->NextSibling();
        continue;
      }
      const std::string_view attributeName = p.substr(colon + 1);
      for (NXattribute* a = node->FirstAttribute(); a; a = a->Next()) {
        a->WaitFree();
        if (a->Name() == attributeName) return a;
      }
      return nullptr;
    }
    if (node->Name() != p.substr(0, slash)) {
      node = node->NextSibling();
      continue;
    }
    const NXdaten* child = node->IsGroup() ? node->FirstChild() : nullptr;
    if (!child) return nullptr;
    node = child;
    path = p.substr(slash + 1);
  }
  return nullptr;
}

}  // namespace kestrel
