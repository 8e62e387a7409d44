#pragma once
// A small value handle on one node of an XmlDocument.
//
// A default-constructed or not-found node is a null node: every query on it
// answers "nothing" (empty name, no attributes, no children, empty text, null
// selections) instead of failing. A node is valid as long as its document
// lives and is not reloaded.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace kestrel {

enum class XmlNodeKind {
  Null,
  Document,
  Element,
  Text,                   // "#text"
  CData,                  // "#cdata-section"
  Comment,                // "#comment"
  ProcessingInstruction,  // named after its target
  Declaration,            // "xml"
  DocType,
};

struct XmlAttribute {
  std::string name;
  std::string value;
};

class XmlNode {
 public:
  XmlNode() = default;
  explicit XmlNode(pugi::xml_node node) : node_(node) {}

  bool IsNull() const { return !node_; }
  explicit operator bool() const { return static_cast<bool>(node_); }
  XmlNodeKind Kind() const;
  bool IsElement() const { return node_.type() == pugi::node_element; }

  // The node name as a DOM reports it: the element name, or "#text",
  // "#cdata-section", "#comment", "#document"; a processing instruction's
  // target. Empty for a null node.
  std::string Name() const;

  // The value of the attribute with this exact name; nullopt when the node has
  // no such attribute (an attribute written as name="" gives an empty string).
  std::optional<std::string> Attribute(std::string_view name) const;
  // All attributes in document order.
  std::vector<XmlAttribute> Attributes() const;

  // The child nodes in document order (elements, text, comments, ...).
  // Whitespace-only text between elements is not kept when a document loads.
  std::vector<XmlNode> Children() const;

  // The text as a DOM reports it: for text, CDATA, comment and processing
  // instruction nodes their content; for elements and the document the text of
  // all descendant text and CDATA nodes joined in document order.
  std::string Text() const;

  // The first node, in document order, that the XPath expression selects with
  // this node as context. A null node when nothing matches, the expression is
  // invalid, it does not yield nodes, or it selects an attribute.
  XmlNode SelectSingleNode(std::string_view xpath) const;

  pugi::xml_node Native() const { return node_; }

  friend bool operator==(const XmlNode& a, const XmlNode& b) { return a.node_ == b.node_; }

 private:
  pugi::xml_node node_;
};

}  // namespace kestrel
