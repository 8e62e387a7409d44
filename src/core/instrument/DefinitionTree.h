#pragma once
// The algorithms on definition trees: copying, merging definitions into one
// another, completing groups with the members of their standard classes,
// building the general instrument definition, control-system entries, paths
// and sorting.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "instrument/DefinitionNode.h"

namespace kestrel {

class DefinitionList;

// Levels below the list at which ApplyStandardClasses still completes groups.
inline constexpr std::size_t kMaxStandardClassDepth = 1000;
// Members of standard classes ApplyStandardClasses merges in at most (counted
// as the groups, fields, links and attributes of the class definitions
// merged; the XML attributes and elements kept with them do not count).
inline constexpr std::size_t kMaxStandardClassMembers = 200000;

// What completing groups with their standard classes left out: one line per
// class and reason -- met again inside its own members, the size bound, the
// depth bound -- with the first place and how many more.
struct StandardClassNotes {
  std::vector<std::string> lines;
  bool limitReached = false;  // groups were left incomplete for the size or depth bound
};

// Copies `source` into `target`. With copyRoot, and `source` having a source
// text or onlyWithSource off, `target` takes the fields of `source`. Unless
// `target` already has a next sibling or a child, the following siblings of
// `source` become copies after `target` and the children of `source` copies
// below it; every copy takes the fields of its original and `standard`. With
// onlyWithSource, nodes without a source text are left out with their
// subtrees, except attributes (class "Attribute") with a value and the
// comments and instructions kept from an NXDL file.
void CopyTree(DefinitionNode& target, const DefinitionNode& source, bool copyRoot, bool onlyWithSource,
              std::uint8_t standard);

// Merges the list `source` (with its following siblings) into the list
// `target`. A source node named "{...}" matches the first target node of its
// class, any other the first of its name; both only of its kind (a group, a
// link, a field, an attribute, an XML attribute or element kept from NXDL). Unmatched nodes are appended with
// their fields and `standard`. The matched or new node gets `flagBit`; with
// defflag::kFromClass its standard becomes `standard`, with
// defflag::kFromExperiment `text` joins its experiment types. Children are
// merged the same way. Source nodes without a name are passed over.
void MergeDefinition(DefinitionNode& target, const DefinitionNode& source, std::uint32_t flagBit,
                     const std::string& text, std::uint8_t standard);

// Completes every group of the list whose class names a definition of
// `classes` with that class's members (merged with defflag::kFromClass; a
// group, a field and an attribute of one name are different members; what
// belongs to the class definition's own element -- its XML attributes,
// symbols -- is no member). The list is visited node, following siblings,
// then children, to any length. Children of an "NXgeometry" group without
// source are not visited. A group whose class is being expanded already on
// its way up (the class holds groups of its own class, or of a class that
// holds it) is not expanded again, no class is expanded once
// kMaxStandardClassMembers members were merged in or kMaxStandardClassDepth
// levels down; each such cut is noted. `parentPath` (the path of
// the list's parent) begins the paths the notes name.
StandardClassNotes ApplyStandardClasses(DefinitionNode* list, const DefinitionList& classes,
                                        const std::string& parentPath = std::string());

// Rebuilds `root` as the general instrument definition: a copy of `base` (or
// an "NXroot" group set by the NeXus library when there is none), the
// selected definitions of `experimentTypes` merged in, completed with the
// members of the standard classes, links repaired and the flags set.
StandardClassNotes BuildGeneralDefinition(DefinitionNode& root, const DefinitionNode* base,
                                          const DefinitionList& experimentTypes, const DefinitionList& classes);

// Sets parent and previous of every node of the list (parent of the list
// itself: `parent`).
void RepairLinks(DefinitionNode* list, DefinitionNode* parent);

// Whether `node` is the root of its tree: no parent and no previous sibling,
// or its own parent.
bool IsTreeRoot(const DefinitionNode& node);

// Unlinks the node from its siblings and parent and destroys it with its
// subtree. Applied to a tree root it empties the root instead (texts,
// standard 0, flags 0) and destroys its children and following siblings.
void RemoveNode(DefinitionNode* node);

// Appends a last child named `name` with source "$empty" and standard 1.
DefinitionNode* AddEmptyChild(DefinitionNode& parent, const std::string& name);

// Records one value of the control system: the module is a group of class
// "NXvestal" among `root` and its siblings (an unnamed `root` becomes that
// module); a non-empty element is the module's child of that name, made with
// the given type and dimensions when it is new. An element without a type
// takes the type and dimensions of the first value that has one.
void AddVestalEntry(DefinitionNode& root, const std::string& module, const std::string& element,
                    const std::string& type, const std::string& dimensions);

// The node at `path` ("a/b/c", a leading '/' is dropped): the first
// component names a node of the list, the rest goes on in its children.
DefinitionNode* FindNodeByPath(DefinitionNode* list, std::string_view path);

// "/" and the names from the top-most ancestor down to the node, joined by
// "/"; a root that is its own parent is left out.
std::string NodePath(const DefinitionNode& node);

// Sorts every sibling list of the tree by class, then name (byte order).
// Returns the new head of the top list.
DefinitionNode* SortTree(DefinitionNode* list);

// ---- Experiment-type lists (';'-separated names) ----

// The names of the list, empty items left out.
std::vector<std::string> ExperimentTypeItems(std::string_view list);
// Whether `name` is one of the items (whole items, never a part of one).
bool HasExperimentType(std::string_view list, std::string_view name);
// The list with every item once, in first-seen order, joined by ';'.
std::string NormaliseExperimentTypes(std::string_view list);
// `list` with `name` appended when it is not yet one of its items, normalised.
std::string AddExperimentType(std::string_view list, std::string_view name);

}  // namespace kestrel
