/*
 * Wraps a pugi::xml_node and answers in DOM terms: node kinds, DOM-style names, attribute lookup,
 * joined text and single-node XPath selection. Each method reads only through node_, so a null
 * handle falls through to pugixml's empty answers. Text walks the descendants without recursion.
 * SelectSingleNode compiles its XPath query anew on every call and turns any failure into a null
 * node.
 */
#include "xml/XmlNode.h"

#include <exception>
#include <new>

namespace kestrel {

// node_null, and any value not listed, ends as Null.
XmlNodeKind XmlNode::Kind() const {
  switch (node_.type()) {
    case pugi::node_document: return XmlNodeKind::Document;
    case pugi::node_element: return XmlNodeKind::Element;
    case pugi::node_pcdata: return XmlNodeKind::Text;
    case pugi::node_cdata: return XmlNodeKind::CData;
    case pugi::node_comment: return XmlNodeKind::Comment;
    case pugi::node_pi: return XmlNodeKind::ProcessingInstruction;
    case pugi::node_declaration: return XmlNodeKind::Declaration;
    case pugi::node_doctype: return XmlNodeKind::DocType;
    case pugi::node_null: break;
  }
  return XmlNodeKind::Null;
}

// The declaration is always named "xml" whatever pugixml holds. Elements, processing instructions
// and other kinds take pugixml's own name.
std::string XmlNode::Name() const {
  switch (node_.type()) {
    case pugi::node_document: return "#document";
    case pugi::node_pcdata: return "#text";
    case pugi::node_cdata: return "#cdata-section";
    case pugi::node_comment: return "#comment";
    case pugi::node_declaration: return "xml";
    case pugi::node_null: return {};
    default: return node_.name();
  }
}

// Attributes are scanned in document order and the first with the name wins; the value is returned
// as a copy.
std::optional<std::string> XmlNode::Attribute(std::string_view name) const {
  // Compared by length too, so that a name with an embedded NUL matches nothing.
  for (pugi::xml_attribute a = node_.first_attribute(); a; a = a.next_attribute()) {
    if (name == a.name()) return std::string(a.value());
  }
  return std::nullopt;
}

// Empty for a null node or a node without attributes.
std::vector<XmlAttribute> XmlNode::Attributes() const {
  std::vector<XmlAttribute> out;
  for (pugi::xml_attribute a = node_.first_attribute(); a; a = a.next_attribute())
    out.push_back({a.name(), a.value()});
  return out;
}

std::vector<XmlNode> XmlNode::Children() const {
  std::vector<XmlNode> out;
  for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling()) out.emplace_back(c);
  return out;
}

// Leaf kinds (text, CDATA, comment, processing instruction, declaration) return their own value
// directly; only elements and the document walk their descendants.
std::string XmlNode::Text() const {
  switch (node_.type()) {
    case pugi::node_element:
    case pugi::node_document: break;
    case pugi::node_null:
    case pugi::node_doctype: return {};
    default: return node_.value();
  }
  // Iterative pre-order walk: deeply nested input must not exhaust the stack.
  std::string out;
  pugi::xml_node cur = node_.first_child();
  while (cur) {
    const auto type = cur.type();
    // Only text and CDATA are gathered; comments and processing instructions inside are passed
    // over, and only elements are descended into.
    if (type == pugi::node_pcdata || type == pugi::node_cdata) out += cur.value();
    if (type == pugi::node_element && cur.first_child()) {
      cur = cur.first_child();
      continue;
    }
    // Climbs until an ancestor has a next sibling; reaching node_ ends the walk so that node_'s
    // own siblings are never read. For <a><b>x</b>y</a>: descend to "x", climb to b, step to "y",
    // climb to a, giving "xy".
    while (cur && !cur.next_sibling()) {
      cur = cur.parent();
      if (cur == node_) return out;
    }
    if (cur) cur = cur.next_sibling();
  }
  return out;
}

XmlNode XmlNode::SelectSingleNode(std::string_view xpath) const {
  // A NUL would cut the expression short once it is passed as a C string, so such an expression is
  // refused outright.
  if (!node_ || xpath.find('\0') != std::string_view::npos) return {};
  try {
    const pugi::xpath_query query(std::string(xpath).c_str());
    // An expression yielding a number, string or boolean, e.g. "count(//a)", answers null; node()
    // is null when the first match is an attribute.
    if (!query || query.return_type() != pugi::xpath_type_node_set) return {};
    return XmlNode(query.evaluate_node(node_).node());
  } catch (const std::exception&) {
    // pugixml reports an invalid expression (and memory exhaustion) by throwing.
    return {};
  }
}

}  // namespace kestrel
