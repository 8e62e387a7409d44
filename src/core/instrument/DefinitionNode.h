#pragma once
// DefinitionNode: one item of an instrument definition tree.
//
// A definition tree says what an instrument's NeXus file is to contain: groups
// with their NX classes, fields with NX types and dimensions, attributes, and
// for every item its documentation and its source (the place the item's value
// is taken from when a data file is written).
//
// A tree is a node with its following siblings and their descendants. A node
// owns its following siblings and its children: destroying a node destroys
// them too. Nothing here recurses along a sibling list, so lists of many
// thousands of control-system values are handled like short ones.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrel {

// Bits of DefinitionNode::flags.
namespace defflag {
inline constexpr std::uint32_t kStandard = 0x1;        // the item's standard mark is 0 (set by marking)
inline constexpr std::uint32_t kNoSource = 0x2;        // the item has no source
inline constexpr std::uint32_t kFromClass = 0x4;       // merged from a standard class definition
inline constexpr std::uint32_t kFromExperiment = 0x8;  // merged from an experiment-type definition
}  // namespace defflag

// Source texts with a meaning of their own.
namespace defsource {
inline constexpr char kEmpty[] = "$empty";                 // no value yet
inline constexpr char kNone[] = "$none";                   // no value
inline constexpr char kLink[] = "$Link";                   // contained in a link's source
inline constexpr char kAutomatic[] = "NexusAPI/Automatic";  // set by the NeXus library
}  // namespace defsource

// Texts of the class and type fields with a meaning of their own.
namespace defclass {
inline constexpr char kGroupType[] = "DIR";            // type of a group
inline constexpr char kAttribute[] = "Attribute";      // an attribute of the tag format
inline constexpr char kXmlAttribute[] = "xml.attribute";  // an XML attribute kept as a node
inline constexpr char kXmlElement[] = "xml.element";      // an NXDL element kept whole: its XML text is the doc
inline constexpr char kNxdlAttribute[] = "attribute";  // an NXDL attribute element
inline constexpr char kVestal[] = "NXvestal";          // an entry of the control-system list
inline constexpr char kRoot[] = "NXroot";
}  // namespace defclass

class DefinitionNode {
 public:
  DefinitionNode() = default;
  // Destroys the following siblings and the children (without recursion).
  ~DefinitionNode();
  DefinitionNode(const DefinitionNode&) = delete;
  DefinitionNode& operator=(const DefinitionNode&) = delete;

  DefinitionNode* next = nullptr;        // next sibling
  DefinitionNode* previous = nullptr;    // previous sibling; none for a first child
  DefinitionNode* firstChild = nullptr;
  DefinitionNode* parent = nullptr;      // the enclosing node; a root may name itself

  std::string className;    // NX class of a group; NXDL element name; "Attribute", ...
  std::string name;
  std::string type;         // "DIR" for a group, else an NX type name
  std::string dimensions;   // written right after the type, e.g. "[3]"
  std::string comment;      // for an attribute: its value
  std::string doc;          // documentation; for the root of a file: the file's preamble
  std::string source;
  std::string experimentTypes;  // ';'-separated names of experiment-type definitions
  std::string compress;
  std::uint8_t standard = 1;    // 0 for an item of a NeXus standard class
  std::uint32_t flags = 0;

  bool IsGroup() const { return type == defclass::kGroupType; }
  // An item that stands for a part of an NXDL file: an XML attribute, an
  // attribute element or an element kept whole.
  bool IsNxdlPart() const {
    return className == defclass::kXmlAttribute || className == defclass::kXmlElement ||
           className == defclass::kNxdlAttribute;
  }

  // Copies dimensions, doc, comment, name, class, source, type, standard,
  // experiment types and compress; links and flags stay.
  void CopyFields(const DefinitionNode& from);
  // Every text empty, standard 0, flags 0.
  void ClearFields();

  DefinitionNode* LastChild() const;
  DefinitionNode* LastSibling();
  // A new empty node (standard 1) put last / first among the children.
  DefinitionNode* AppendChild();
  DefinitionNode* PrependChild();
  // A new empty node appended at the end of this node's sibling list.
  DefinitionNode* AppendSibling();
  // A new empty node put right after this one.
  DefinitionNode* InsertAfter();

  void DestroyChildren();
  void DestroyFollowingSiblings();
};

// Deletes a whole sibling list with its subtrees (nullptr is fine).
void DestroyList(DefinitionNode* first);

// The nodes of a list, its following siblings and all their descendants in
// the order "node, its children, then its following siblings", with the depth
// below the list (0 for the list itself).
struct WalkEntry {
  DefinitionNode* node;
  std::size_t depth;
};
class DefinitionWalk {
 public:
  explicit DefinitionWalk(DefinitionNode* list) : node_(list) {}
  // The next node, or a null node at the end. Structure may not change during a walk.
  WalkEntry Next();

 private:
  DefinitionNode* node_;
  std::vector<DefinitionNode*> pending_;  // where each open level continues
};

// Calls f(node) for every node of the list in walk order.
template <class F>
void ForEachNode(DefinitionNode* list, F f) {
  DefinitionWalk walk(list);
  for (WalkEntry e = walk.Next(); e.node; e = walk.Next()) f(*e.node);
}
template <class F>
void ForEachNode(const DefinitionNode* list, F f) {
  DefinitionWalk walk(const_cast<DefinitionNode*>(list));
  for (WalkEntry e = walk.Next(); e.node; e = walk.Next()) f(static_cast<const DefinitionNode&>(*e.node));
}

// Number of nodes of a list with all descendants.
std::size_t CountNodes(const DefinitionNode* list);
// Deepest level below the list (1 for a list without children, 0 for none).
std::size_t TreeDepth(const DefinitionNode* list);

}  // namespace kestrel
