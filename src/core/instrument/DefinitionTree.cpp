#include "instrument/DefinitionTree.h"

#include <algorithm>
#include <utility>

#include "instrument/DefinitionList.h"
#include "instrument/NxdlReader.h"

namespace kestrel {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Whether a copy "only with source" keeps the node: it has a source, or it
// is an attribute with a value of its own (units = "none"), which needs none,
// or a comment of the file.
bool KeptWithSource(const DefinitionNode& node) {
  return !node.source.empty() || (node.className == defclass::kAttribute && !node.comment.empty()) ||
         (node.className == defclass::kXmlElement &&
          (node.name == nxdlpart::kComment || node.name == nxdlpart::kInstruction || node.name == nxdlpart::kProlog ||
           node.name == nxdlpart::kEpilog));
}

// Copies of the children of `source` (and their subtrees) below `target`.
// Recursion goes by depth only; the readers bound the depth of a tree.
void CopyChildren(DefinitionNode& target, const DefinitionNode& source, bool onlyWithSource, std::uint8_t standard) {
  DefinitionNode* last = nullptr;
  for (const DefinitionNode* child = source.firstChild; child; child = child->next) {
    if (onlyWithSource && !KeptWithSource(*child)) continue;
    DefinitionNode* copy = last ? last->InsertAfter() : target.AppendChild();
    copy->CopyFields(*child);
    copy->standard = standard;
    if (child->firstChild) CopyChildren(*copy, *child, onlyWithSource, standard);
    last = copy;
  }
}

// What a member is: a group, a field and an attribute of one name are
// different members, and so are the parts of an NXDL file kept in a tree.
enum class Kind { Group, Link, Field, Attribute, XmlAttribute, XmlElement };

Kind KindOf(const DefinitionNode& node) {
  if (node.className == defclass::kXmlAttribute) return Kind::XmlAttribute;
  if (node.className == defclass::kXmlElement) return Kind::XmlElement;
  if (node.className == defclass::kAttribute || node.className == defclass::kNxdlAttribute) return Kind::Attribute;
  if (node.className == "link") return Kind::Link;
  return node.IsGroup() ? Kind::Group : Kind::Field;
}

// What the readers put first among its siblings: XML attributes, and the
// attributes of the tag format (NXDL's attribute elements keep their place).
bool PutFirst(const DefinitionNode& node) {
  return node.className == defclass::kXmlAttribute || node.className == defclass::kAttribute;
}

bool Matches(const DefinitionNode& target, const DefinitionNode& source) {
  if (KindOf(target) != KindOf(source)) return false;
  if (source.name[0] == '{') return target.className == source.className;
  return target.name == source.name;
}

// A new node for a member that has no match in the list of `head` (the
// first child of `parent`, when there is a parent): attributes after the
// leading run of attributes, as the readers order them, all others at the end.
DefinitionNode* AddMember(DefinitionNode* parent, DefinitionNode& head, const DefinitionNode& source) {
  if (!PutFirst(source)) return head.AppendSibling();
  if (!PutFirst(head)) return parent ? parent->PrependChild() : head.AppendSibling();
  DefinitionNode* last = &head;
  while (last->next && PutFirst(*last->next)) last = last->next;
  return last->InsertAfter();
}

// Which source nodes a merge leaves out (`top`: a child of the list merged).
using MergeSkip = bool (*)(const DefinitionNode& node, bool top);
bool NoSkip(const DefinitionNode&, bool) { return false; }

// Merges one source node into the list of `head` (the children of `parent`
// when there is one): into its match, or as a new node.
void MergeNode(DefinitionNode* parent, DefinitionNode& head, const DefinitionNode& source, std::uint32_t flagBit,
               const std::string& text, std::uint8_t standard, MergeSkip skip);

// Merges the source list into the children of `parent`.
void MergeChildren(DefinitionNode& parent, const DefinitionNode* source, std::uint32_t flagBit,
                   const std::string& text, std::uint8_t standard, MergeSkip skip, bool top) {
  for (; source; source = source->next) {
    if (source->name.empty() || skip(*source, top)) continue;
    if (!parent.firstChild) {
      DefinitionNode* first = parent.AppendChild();
      first->CopyFields(*source);
      first->standard = standard;
    }
    MergeNode(&parent, *parent.firstChild, *source, flagBit, text, standard, skip);
  }
}

void MergeNode(DefinitionNode* parent, DefinitionNode& head, const DefinitionNode& source, std::uint32_t flagBit,
               const std::string& text, std::uint8_t standard, MergeSkip skip) {
  DefinitionNode* match = nullptr;
  for (DefinitionNode* t = &head; t; t = t->next) {
    if (Matches(*t, source)) {
      match = t;
      break;
    }
  }
  if (match) {
    if (flagBit & defflag::kFromClass) match->standard = standard;
  } else {
    match = AddMember(parent, head, source);
    match->CopyFields(source);
    match->standard = standard;
  }
  match->flags |= flagBit;
  if (flagBit & defflag::kFromExperiment) match->experimentTypes = AddExperimentType(match->experimentTypes, text);
  MergeChildren(*match, source.firstChild, flagBit, text, standard, skip, false);
}

void MergeList(DefinitionNode& target, const DefinitionNode* source, std::uint32_t flagBit, const std::string& text,
               std::uint8_t standard) {
  for (; source; source = source->next)
    if (!source->name.empty()) MergeNode(nullptr, target, *source, flagBit, text, standard, NoSkip);
}

// What of a class definition its groups do not take: what the definition's
// own element carries besides its members -- its XML attributes (extends,
// category, the namespaces), its symbols, the place of its doc, the header
// kept with it -- and, at every level, the authors' comments and
// instructions, which belong to the file (merged, all comments of a list
// would meet in one).
bool NotForGroups(const DefinitionNode& node, bool top) {
  const Kind kind = KindOf(node);
  if (kind != Kind::XmlAttribute && kind != Kind::XmlElement) return false;
  if (node.name == nxdlpart::kComment || node.name == nxdlpart::kInstruction || node.name == nxdlpart::kProlog ||
      node.name == nxdlpart::kEpilog)
    return true;
  return top && (kind == Kind::XmlAttribute || node.name == "symbols" || node.name == "doc");
}

// Members of a class definition: what the general definition's bound counts
// (the parts of the NXDL file kept with them are no members).
std::size_t CountMembers(const DefinitionNode* list) {
  std::size_t members = 0;
  ForEachNode(list, [&](const DefinitionNode& node) {
    const Kind kind = KindOf(node);
    members += kind != Kind::XmlAttribute && kind != Kind::XmlElement;
  });
  return members;
}

// The first node of type "DIR" along a definition's root and first children.
const DefinitionNode* ClassGroup(const DefinitionNode* root) {
  for (const DefinitionNode* n = root; n; n = n->firstChild)
    if (n->IsGroup()) return n;
  return nullptr;
}

// Completes groups with the members of their classes (see
// ApplyStandardClasses). A class already being expanded on the way down to a
// group is not expanded again there (a class may hold groups of its own
// class), the members merged in over the whole walk are bounded, and so is
// the depth. Every group left incomplete is noted with its class, its path
// and the reason.
class StandardClassExpansion {
 public:
  explicit StandardClassExpansion(const DefinitionList& classes) : classes_(classes) {}

  void Apply(DefinitionNode* list, std::size_t depth, const std::string& path) {
    // The list's own nodes first, then the children of each.
    struct Pending {
      DefinitionNode* node;
      bool expanded;
    };
    std::vector<Pending> descend;
    for (DefinitionNode* node = list; node; node = node->next) {
      const bool expanded = node->IsGroup() && Expand(*node, path, depth);
      const bool closedGeometry = node->className == "NXgeometry" && node->source.empty();
      if (node->firstChild && !closedGeometry) descend.push_back({node, expanded});
    }
    for (const Pending& p : descend) {
      if (p.expanded) branch_.push_back(p.node->className);
      Apply(p.node->firstChild, depth + 1, path + "/" + p.node->name);
      if (p.expanded) branch_.pop_back();
    }
  }

  std::vector<std::string> Notes() const {
    std::vector<std::string> notes;
    for (const Cut& c : cuts_) {
      const std::string places =
          c.firstPath + (c.count > 1 ? " and " + std::to_string(c.count - 1) + " more places" : std::string());
      switch (c.reason) {
        case Reason::Recursion:
          notes.push_back("Recursive standard class " + c.className +
                          " (met again inside its own members): not expanded again at " + places);
          break;
        case Reason::Size:
          notes.push_back("Standard class " + c.className + " not expanded at " + places +
                          ": the general definition reached its bound of " +
                          std::to_string(kMaxStandardClassMembers) + " members of standard classes");
          break;
        case Reason::Depth:
          notes.push_back("Standard class " + c.className + " not expanded at " + places + ": nested deeper than " +
                          std::to_string(kMaxStandardClassDepth) + " levels");
          break;
      }
    }
    return notes;
  }
  bool LimitReached() const { return limitReached_; }

 private:
  enum class Reason { Recursion, Size, Depth };
  struct Cut {
    Reason reason;
    std::string className;
    std::string firstPath;
    std::size_t count = 0;
  };

  // Merges the members of the node's class into it; whether it did.
  bool Expand(DefinitionNode& node, const std::string& path, std::size_t depth) {
    const DefinitionNode* definition = classes_.FindTree(node.className);
    if (!definition) return false;
    const std::uint8_t standard = StartsWith(node.className, "NX") ? 0 : 1;
    node.standard = standard;
    const DefinitionNode* group = ClassGroup(definition);
    if (!group) return false;
    const std::string where = path + "/" + node.name;
    if (std::find(branch_.begin(), branch_.end(), node.className) != branch_.end()) {
      Note(Reason::Recursion, node.className, where);
      return false;
    }
    if (depth >= kMaxStandardClassDepth) {
      Note(Reason::Depth, node.className, where);
      limitReached_ = true;
      return false;
    }
    const std::size_t size = CountMembers(group->firstChild);
    if (merged_ + size > kMaxStandardClassMembers) {
      Note(Reason::Size, node.className, where);
      limitReached_ = true;
      return false;
    }
    merged_ += size;
    node.flags |= defflag::kFromClass;
    MergeChildren(node, group->firstChild, defflag::kFromClass, std::string(), standard, NotForGroups, true);
    return true;
  }

  void Note(Reason reason, const std::string& className, const std::string& where) {
    for (Cut& c : cuts_) {
      if (c.reason == reason && c.className == className) {
        ++c.count;
        return;
      }
    }
    cuts_.push_back({reason, className, where, 1});
  }

  const DefinitionList& classes_;
  std::vector<std::string> branch_;  // the classes expanded on the way down to the current list
  std::vector<Cut> cuts_;
  std::size_t merged_ = 0;
  bool limitReached_ = false;
};

}  // namespace

void CopyTree(DefinitionNode& target, const DefinitionNode& source, bool copyRoot, bool onlyWithSource,
              std::uint8_t standard) {
  if (copyRoot && (!source.source.empty() || !onlyWithSource)) target.CopyFields(source);
  if (target.next || target.firstChild) return;
  DefinitionNode* last = &target;
  for (const DefinitionNode* sibling = source.next; sibling; sibling = sibling->next) {
    if (onlyWithSource && !KeptWithSource(*sibling)) continue;
    DefinitionNode* copy = last->InsertAfter();
    copy->CopyFields(*sibling);
    copy->standard = standard;
    CopyChildren(*copy, *sibling, onlyWithSource, standard);
    last = copy;
  }
  CopyChildren(target, source, onlyWithSource, standard);
}

void MergeDefinition(DefinitionNode& target, const DefinitionNode& source, std::uint32_t flagBit,
                     const std::string& text, std::uint8_t standard) {
  MergeList(target, &source, flagBit, text, standard);
}

StandardClassNotes ApplyStandardClasses(DefinitionNode* list, const DefinitionList& classes,
                                        const std::string& parentPath) {
  StandardClassExpansion expansion(classes);
  expansion.Apply(list, 0, parentPath == "/" ? std::string() : parentPath);
  return {expansion.Notes(), expansion.LimitReached()};
}

StandardClassNotes BuildGeneralDefinition(DefinitionNode& root, const DefinitionNode* base,
                                          const DefinitionList& experimentTypes, const DefinitionList& classes) {
  RemoveNode(&root);
  if (base) {
    CopyTree(root, *base, true, false, 1);
  } else {
    root.name = defclass::kRoot;
    root.className = defclass::kRoot;
    root.source = defsource::kAutomatic;
    root.type = defclass::kGroupType;
  }
  for (const auto& entry : experimentTypes.Entries()) {
    if (!entry->selected || !entry->root || !entry->root->firstChild) continue;
    const DefinitionNode& members = *entry->root->firstChild;
    if (!root.firstChild) {
      DefinitionNode* first = root.AppendChild();
      first->CopyFields(members);
      first->standard = 1;
    }
    MergeDefinition(*root.firstChild, members, defflag::kFromExperiment, entry->name, 1);
  }
  StandardClassNotes notes = ApplyStandardClasses(root.firstChild, classes, "/" + root.name);
  RepairLinks(&root, root.parent);
  ForEachNode(&root, [](DefinitionNode& node) {
    if (node.source.empty()) node.flags |= defflag::kNoSource;
    if (node.standard == 0) node.flags |= defflag::kStandard;
  });
  return notes;
}

void RepairLinks(DefinitionNode* list, DefinitionNode* parent) {
  std::vector<std::pair<DefinitionNode*, DefinitionNode*>> lists{{list, parent}};
  while (!lists.empty()) {
    auto [head, owner] = lists.back();
    lists.pop_back();
    DefinitionNode* previous = nullptr;
    for (DefinitionNode* node = head; node; node = node->next) {
      node->parent = owner;
      node->previous = previous;
      previous = node;
      if (node->firstChild) lists.emplace_back(node->firstChild, node);
    }
  }
}

bool IsTreeRoot(const DefinitionNode& node) {
  return node.parent == &node || (node.parent == nullptr && node.previous == nullptr);
}

void RemoveNode(DefinitionNode* node) {
  if (!node) return;
  if (IsTreeRoot(*node)) {
    node->ClearFields();
    node->DestroyChildren();
    node->DestroyFollowingSiblings();
    return;
  }
  if (node->previous) {
    node->previous->next = node->next;
  } else if (node->parent && node->parent->firstChild == node) {
    node->parent->firstChild = node->next;
  }
  if (node->next) node->next->previous = node->previous;
  node->next = nullptr;
  node->previous = nullptr;
  delete node;
}

DefinitionNode* AddEmptyChild(DefinitionNode& parent, const std::string& name) {
  DefinitionNode* child = parent.AppendChild();
  child->name = name;
  child->source = defsource::kEmpty;
  child->standard = 1;
  return child;
}

void AddVestalEntry(DefinitionNode& root, const std::string& module, const std::string& element,
                    const std::string& type, const std::string& dimensions) {
  DefinitionNode* group = nullptr;
  if (root.name.empty()) {
    group = &root;
  } else {
    for (DefinitionNode* n = &root; n; n = n->next) {
      if (n->name == module) {
        group = n;
        break;
      }
    }
    if (!group) group = root.AppendSibling();
  }
  if (group->name.empty()) {
    group->name = module;
    group->type = defclass::kGroupType;
    group->className = defclass::kVestal;
  }
  if (element.empty()) return;
  for (DefinitionNode* child = group->firstChild; child; child = child->next) {
    if (child->name != element) continue;
    if (child->type.empty() && !type.empty()) {
      child->type = type;
      child->dimensions = dimensions;
    }
    return;
  }
  DefinitionNode* child = group->AppendChild();
  child->className = defclass::kVestal;
  child->name = element;
  child->type = type;
  child->dimensions = dimensions;
}

DefinitionNode* FindNodeByPath(DefinitionNode* list, std::string_view path) {
  while (list) {
    if (!path.empty() && path[0] == '/') path.remove_prefix(1);
    const std::size_t slash = path.find('/');
    const std::string_view first = path.substr(0, slash);
    DefinitionNode* match = nullptr;
    for (DefinitionNode* n = list; n; n = n->next) {
      if (n->name == first) {
        match = n;
        break;
      }
    }
    if (!match || slash == std::string_view::npos) return match;
    path = path.substr(slash + 1);
    list = match->firstChild;
  }
  return nullptr;
}

std::string NodePath(const DefinitionNode& node) {
  std::vector<const std::string*> names;
  for (const DefinitionNode* n = &node; n; n = n->parent) {
    if (n->parent == n) break;
    names.push_back(&n->name);
  }
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    path += '/';
    path += **it;
  }
  return path.empty() ? std::string("/") : path;
}

DefinitionNode* SortTree(DefinitionNode* list) {
  DefinitionNode* top = nullptr;
  std::vector<DefinitionNode*> heads{list};
  std::vector<DefinitionNode*> nodes;
  while (!heads.empty()) {
    DefinitionNode* head = heads.back();
    heads.pop_back();
    nodes.clear();
    for (DefinitionNode* n = head; n; n = n->next) nodes.push_back(n);
    if (nodes.empty()) continue;
    std::stable_sort(nodes.begin(), nodes.end(), [](const DefinitionNode* a, const DefinitionNode* b) {
      if (a->className != b->className) return a->className < b->className;
      return a->name < b->name;
    });
    DefinitionNode* owner = head->parent;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      nodes[i]->previous = i > 0 ? nodes[i - 1] : nullptr;
      nodes[i]->next = i + 1 < nodes.size() ? nodes[i + 1] : nullptr;
      if (nodes[i]->firstChild) heads.push_back(nodes[i]->firstChild);
    }
    if (owner && owner->firstChild == head) owner->firstChild = nodes.front();
    if (head == list) top = nodes.front();
  }
  return top;
}

std::vector<std::string> ExperimentTypeItems(std::string_view list) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(';', start), list.size());
    if (end > start) items.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

bool HasExperimentType(std::string_view list, std::string_view name) {
  for (const std::string& item : ExperimentTypeItems(list))
    if (item == name) return true;
  return false;
}

std::string NormaliseExperimentTypes(std::string_view list) {
  std::vector<std::string> kept;
  for (std::string& item : ExperimentTypeItems(list))
    if (std::find(kept.begin(), kept.end(), item) == kept.end()) kept.push_back(std::move(item));
  std::string joined;
  for (const std::string& item : kept) {
    if (!joined.empty()) joined += ';';
    joined += item;
  }
  return joined;
}

std::string AddExperimentType(std::string_view list, std::string_view name) {
  std::string extended(list);
  if (!HasExperimentType(list, name)) {
    if (!extended.empty()) extended += ';';
    extended += name;
  }
  return NormaliseExperimentTypes(extended);
}

}  // namespace kestrel
