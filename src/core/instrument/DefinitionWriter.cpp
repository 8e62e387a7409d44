#include "instrument/DefinitionWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <memory>
#include <pugixml.hpp>
#include <set>
#include <vector>

#include "support/Hooks.h"
#include "support/TemporaryFile.h"
#include "instrument/DefinitionNode.h"
#include "instrument/TagEscape.h"
#include "instrument/TagKeywords.h"
#include "instrument/TagReader.h"
#include "instrument/NxdlReader.h"
#include "xml/XmlDocument.h"
#include "xml/XmlNode.h"

namespace kestrel {
namespace {

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// An attribute is written into its tag when that keeps it: a name and a
// value or source, and nothing the attribute form cannot carry (its type is
// written with it, "DIR" too). Other items of class "Attribute" are written as items of
// their own, so that nothing is lost.
bool IsTagAttribute(const DefinitionNode& node) {
  return node.className == defclass::kAttribute && !node.name.empty() && !node.firstChild &&
         node.doc.empty() && node.dimensions.empty() && node.experimentTypes.empty() && node.compress.empty() &&
         (!node.comment.empty() || !node.source.empty());
}

// ---- Tag format ----

class TagWriter {
 public:
  TagWriter(const TagKeywords& keywords, bool attributesOnLines) : k_(keywords), onLines_(attributesOnLines) {}

  std::string Compose(const DefinitionNode& root, const std::string* preamble) {
    const std::string& header = preamble ? *preamble : root.doc;
    out_ = IsPreambleText(header) ? header : DefaultPreamble();
    out_ += "\n\n";
    for (const DefinitionNode* node = &root; node; node = node->next)
      if (node->IsGroup()) Write(*node, std::string(), preamble != nullptr && node == &root);
    // A header whose first line ends in CR LF makes the reader take the file
    // for one written on Windows, where every CR LF is a line end: then the
    // whole file is written that way, so every text reads back as it was.
    const std::size_t firstEnd = out_.find('\n');
    if (firstEnd != std::string::npos && firstEnd > 0 && out_[firstEnd - 1] == '\r') {
      std::string windows;
      windows.reserve(out_.size() + out_.size() / 16);
      for (const char c : out_) {
        if (c == '\n') windows += '\r';
        windows += c;
      }
      out_ = std::move(windows);
    }
    return std::move(out_);
  }

 private:
  void Property(const std::string& key, const std::string& value) {
    out_ += ' ';
    out_ += key;
    out_ += '=';
    out_ += QuoteTagValue(value);
  }

  void Attribute(const DefinitionNode& attribute, const std::string& indent) {
    if (onLines_) {
      out_ += '\n';
      out_ += indent;
    }
    const std::string key = EscapeTagKey(attribute.name, k_);
    out_ += ' ' + key + " = " + QuoteTagValue(attribute.comment);
    out_ += ' ' + key + k_.dotType + " = " + QuoteTagValue(attribute.type);
    if (!attribute.source.empty()) out_ += ' ' + key + k_.dotSource + " = " + QuoteTagValue(attribute.source);
  }

  // A group (type "DIR") or a field; attribute children go into the tag,
  // all other children follow the doc (those of fields as well).
  // `ownDoc`: the node's doc is no preamble (that was given apart).
  void Write(const DefinitionNode& node, const std::string& indent, bool ownDoc = false) {
    const bool group = node.IsGroup();
    // A part of an NXDL file keeps its class as a group does: the tag is the
    // class, the name follows (the type too, which makes it no group).
    const bool nxdlPart = !group && node.IsNxdlPart();
    const std::string tag =
        EscapeTagName((group && !node.className.empty()) || nxdlPart ? node.className : node.name);
    out_ += indent + '<' + tag;
    if (group) {
      // The name is written whenever there is a class (an empty name too),
      // so that reading gives the same class and name.
      if (!node.className.empty()) Property(k_.name, node.name);
    } else if (nxdlPart) {
      Property(k_.name, node.name);
      Property(k_.type, node.type + node.dimensions);
    } else {
      // Always a type, so that a field without one does not read as a group.
      Property(k_.type, node.type + node.dimensions);
    }
    if (!node.source.empty()) Property(k_.source, node.source);
    if (!node.comment.empty()) Property(k_.comment, node.comment);
    if (!node.experimentTypes.empty()) Property(k_.exptype, node.experimentTypes);
    if (!node.compress.empty()) Property(k_.compress, node.compress);
    // The reader puts each attribute first among the children: written last
    // one first, they read back in their order. Only the attributes that
    // lead the children take that form; one after another child would move
    // to the front, so it is written as an item of its own.
    std::vector<const DefinitionNode*> attributes;
    const DefinitionNode* rest = node.firstChild;
    for (; rest && IsTagAttribute(*rest); rest = rest->next) attributes.push_back(rest);
    for (auto it = attributes.rbegin(); it != attributes.rend(); ++it) Attribute(**it, indent);
    out_ += ">\n";
    const std::string inner = indent + '\t';
    if (!group || ownDoc || !Contains(node.doc, "<?xml")) out_ += inner + BraceTagDoc(node.doc) + '\n';
    for (const DefinitionNode* child = rest; child; child = child->next) Write(*child, inner);
    out_ += indent + "</" + tag + ">\n";
  }

  const TagKeywords& k_;
  bool onLines_;
  std::string out_;
};

// ---- NXDL ----

std::string XmlEscape(const std::string& text, bool attribute) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      case 0:
        break;  // no XML text can hold it
      default:
        // Line ends and tabs in attribute values, carriage returns and other
        // control characters anywhere: as character references, which the
        // parser's normalisation of white space leaves as they are.
        if (c < 0x20 && (attribute || (c != '\n' && c != '\t')))
          out += "&#" + std::to_string(c) + ";";
        else
          out += ch;
    }
  }
  return out;
}

bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool IsXmlName(const std::string& name) {
  if (name.empty() || !IsNameStart(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!IsNameChar(static_cast<unsigned char>(c))) return false;
  return true;
}

// Children the NXDL reader puts first among their siblings.
bool IsPutFirst(const DefinitionNode& node) {
  return node.className == defclass::kXmlAttribute || node.className == defclass::kAttribute;
}

// A name the NXDL reader gives an unnamed element ("{group}"): not written.
bool IsPlaceholderName(const std::string& name) {
  return name.size() >= 2 && name.front() == '{' && name.back() == '}';
}

// A comment or instruction of the file's header kept in the tree.
bool IsPrologItem(const DefinitionNode& node) {
  return node.className == defclass::kXmlElement && node.name == nxdlpart::kProlog && !node.IsGroup();
}
bool IsEpilogItem(const DefinitionNode& node) {
  return node.className == defclass::kXmlElement && node.name == nxdlpart::kEpilog && !node.IsGroup();
}
bool IsOutsideItem(const DefinitionNode& node) { return IsPrologItem(node) || IsEpilogItem(node); }

// Elements kept whole that come before the doc of the element holding them.
bool GoesBeforeDoc(const DefinitionNode& node) {
  return node.className == defclass::kXmlElement && node.name == "symbols";
}

// The place of the holder's doc among its children (see the NXDL reader):
// empty, or the doc's XML text when comments stood in it.
bool IsDocPlace(const DefinitionNode& node) {
  return node.className == defclass::kXmlElement && node.name == "doc" && !node.IsGroup() &&
         (node.doc.empty() || node.doc.compare(0, 4, "<doc") == 0);
}

// The text of a doc element kept as XML ("" when it does not parse).
std::string KeptDocText(const std::string& xml) {
  pugi::xml_document parsed;
  if (!parsed.load_string(xml.c_str(), pugi::parse_default | pugi::parse_comments | pugi::parse_pi)) return {};
  return XmlNode(parsed.document_element()).Text();
}

// NXDL's type names; the storage types of the tag format (NX_INT32, ...) are
// written as the NXDL type they belong to.
std::string NxdlTypeOf(const std::string& type) {
  static const char* const kNxdlTypes[] = {"ISO8601",    "NX_BINARY",   "NX_BOOLEAN",       "NX_CCOMPLEX",
                                           "NX_CHAR",    "NX_COMPLEX",  "NX_DATE_TIME",     "NX_FLOAT",
                                           "NX_INT",     "NX_NUMBER",   "NX_PCOMPLEX",      "NX_POSINT",
                                           "NX_QUATERNION", "NX_UINT", "NX_CHAR_OR_NUMBER"};
  for (const char* known : kNxdlTypes)
    if (type == known) return type;
  for (const char* sized : {"NX_FLOAT", "NX_UINT", "NX_INT"}) {
    const std::string prefix = sized;
    if (type.size() > prefix.size() && type.compare(0, prefix.size(), prefix) == 0 &&
        type.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
      return prefix;
  }
  return {};  // none of NXDL's: the type is kept in an instruction only
}

// The sizes of "[256,256]", or none when the text is no such list.
std::vector<std::string> DimensionSizes(const std::string& dimensions) {
  std::vector<std::string> sizes;
  if (dimensions.size() < 3 || dimensions.front() != '[' || dimensions.back() != ']') return {};
  const std::string inner = dimensions.substr(1, dimensions.size() - 2);
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = std::min(inner.find(',', at), inner.size());
    std::string size = inner.substr(at, comma - at);
    size.erase(0, size.find_first_not_of(' '));
    size.erase(size.find_last_not_of(' ') + 1);
    if (size.empty() || size.find_first_of("[]<>&\"'") != std::string::npos) return {};
    sizes.push_back(size);
    if (comma == inner.size()) break;
    at = comma + 1;
  }
  return sizes;
}

bool HasDocPlace(const DefinitionNode& node) {
  for (const DefinitionNode* child = node.firstChild; child; child = child->next)
    if (IsDocPlace(*child)) return true;
  return false;
}

constexpr const char* kNxdlName = "name";
constexpr const char* kNxdlType = "type";
constexpr const char* kNxdlNamespace = "http://definition.nexusformat.org/nxdl/3.1";
// Names the definition's attributes the writer added for the schema.
constexpr const char* kAddedKey = "kestrel.added";
// The class of an item written as an element of another name.
constexpr const char* kClassKey = "kestrel.class";

// The header of an NXDL file made from a file header (a tag file's
// preamble, or the prolog an NXDL file was read with): a declaration of its
// own, then the header's processing instructions and comments in their order;
// its declaration, a document type and text outside comments are left out,
// and so is the comment the tag writer puts into a header it makes up.
std::string CleanXmlHeader(const std::string& header) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  std::size_t pos = 0;
  while ((pos = header.find('<', pos)) != std::string::npos) {
    const std::string_view rest = std::string_view(header).substr(pos);
    if (rest.compare(0, 4, "<!--") == 0) {
      // A comment without its end runs to the end of the header.
      const std::size_t end = std::min(header.find("-->", pos + 4), header.size());
      std::string body = header.substr(pos + 4, end - pos - 4);
      // "--" cannot stand inside an XML comment.
      for (std::size_t at; (at = body.find("--")) != std::string::npos;) body.replace(at, 2, "- -");
      if (!body.empty() && body.back() == '-') body += ' ';
      const std::string comment = "<!--" + body + "-->";
      if (comment + "\n" != DefaultPreamble().substr(DefaultPreamble().find("<!--"))) out += comment + "\n";
      pos = std::min(end + 3, header.size());
    } else if (rest.compare(0, 2, "<?") == 0) {
      const std::size_t end = header.find("?>", pos + 2);
      if (end == std::string::npos) break;
      const std::string target = header.substr(pos + 2, header.find_first_of(" \t\r\n?", pos + 2) - pos - 2);
      std::string lower = target;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower != "xml" && !target.empty()) out += header.substr(pos, end + 2 - pos) + "\n";
      pos = end + 2;
    } else if (rest.compare(0, 2, "<!") == 0) {
      // A document type (with its internal subset): not taken over.
      const std::size_t open = header.find_first_of("[>", pos);
      if (open == std::string::npos) break;
      pos = header[open] == '[' ? header.find(']', open) : open;
      if (pos == std::string::npos) break;
      pos = header.find('>', pos);
      if (pos == std::string::npos) break;
      ++pos;
    } else {
      ++pos;
    }
  }
  return out;
}

class NxdlWriter {
 public:
  NxdlWriter(const TagKeywords& keywords, bool attributesOnLines) : k_(keywords), onLines_(attributesOnLines) {}

  std::string Compose(const DefinitionNode& root, const std::string* preamble) {
    const std::string& header = preamble ? *preamble : root.doc;
    out_ = CleanXmlHeader(Contains(header, "<?xml") ? header : std::string());
    ownDoc_ = preamble ? &root : nullptr;
    // The header's comments that a tag-format preamble could not hold.
    for (const DefinitionNode* child = root.firstChild; child; child = child->next)
      if (IsPrologItem(*child)) out_ += child->doc + "\n";
    if (!root.next && root.IsGroup()) {
      WriteDefinition(root);
    } else {
      out_ += std::string("<definition name=\"") + defclass::kRoot + "\" type=\"group\"";
      const std::string added = SchemaAttributes(nullptr);
      out_ += ">\n";
      if (!added.empty()) out_ += "\t" + Instruction(added) + "\n";
      for (const DefinitionNode* node = &root; node; node = node->next) Write(*node, "\t");
      out_ += "</definition>\n";
    }
    // The comments that followed the definition.
    for (const DefinitionNode* child = root.firstChild; child; child = child->next)
      if (IsEpilogItem(*child)) out_ += child->doc + "\n";
    return std::move(out_);
  }

 private:
  // Children in the order that lets the reader rebuild them: the reader puts
  // attribute-like children first one after the other, so the leading run of
  // them is written last one first. As many of those as can be XML
  // attributes of the element itself are; the others become elements. XML
  // attributes met later among the children (merged in from elsewhere) are
  // XML attributes of the element too where they can be, else instructions:
  // never elements.
  struct Plan {
    std::vector<const DefinitionNode*> ownAttributes;
    std::vector<const DefinitionNode*> leading;  // written before the other children, in this order
    const DefinitionNode* rest = nullptr;        // the first child that is not put first
    std::set<const DefinitionNode*> taken;       // children of `rest` on that are own attributes
  };

  // Whether an XML attribute reads back as this node (the element's name and
  // type are written under NXDL's own keys).
  bool AsXmlAttribute(const DefinitionNode& node) const {
    return node.className == defclass::kXmlAttribute && node.type == "NX_CHAR" && !node.firstChild &&
           node.doc.empty() && node.source.empty() && node.dimensions.empty() && node.experimentTypes.empty() &&
           node.compress.empty() && IsXmlName(node.name) && !k_.IsProperty(node.name) && node.name != kNxdlName &&
           node.name != kNxdlType;
  }

  Plan MakePlan(const DefinitionNode& node) const {
    Plan plan;
    std::vector<const DefinitionNode*> prefix;
    const DefinitionNode* child = node.firstChild;
    for (; child && IsPutFirst(*child); child = child->next) prefix.push_back(child);
    plan.rest = child;
    std::set<std::string> used;
    bool own = true;
    for (auto it = prefix.rbegin(); it != prefix.rend(); ++it) {
      const DefinitionNode* item = *it;
      if (own && AsXmlAttribute(*item) && used.insert(item->name).second) {
        plan.ownAttributes.push_back(item);
      } else {
        own = false;
        plan.leading.push_back(item);
      }
    }
    for (const DefinitionNode* later = plan.rest; later; later = later->next) {
      if (AsXmlAttribute(*later) && used.insert(later->name).second) {
        plan.ownAttributes.push_back(later);
        plan.taken.insert(later);
      }
    }
    return plan;
  }

  void Attribute(const std::string& indent, const std::string& key, const std::string& value) {
    out_ += ' ' + key + "=\"" + XmlEscape(value, true) + '"';
    if (onLines_) out_ += '\n' + indent + '\t';
  }

  // What NXDL has no attributes for -- Kestrel's source, experiment types,
  // compression and comment, the name of a top group, attributes of the
  // element that cannot be XML attributes, a type of the tag format --
  // goes into processing instructions `<?kestrel key="value" ...?>`, which
  // the schema lets stand in any element and the reader reads as attributes
  // of the element that holds them.
  static std::string PiAttribute(const std::string& key, const std::string& value) {
    return ' ' + key + "=\"" + XmlEscape(value, true) + '"';
  }
  std::string Properties(const DefinitionNode& node) const {
    std::string text;
    if (!node.source.empty()) text += PiAttribute(k_.source, node.source);
    if (!node.experimentTypes.empty()) text += PiAttribute(k_.exptype, node.experimentTypes);
    if (!node.compress.empty()) text += PiAttribute(k_.compress, node.compress);
    if (!node.comment.empty()) text += PiAttribute(k_.comment, node.comment);
    return text;
  }
  static std::string Instruction(const std::string& attributes) { return "<?kestrel" + attributes + "?>"; }

  // The namespace and category the schema asks of a definition, where the
  // top group does not bring its own; returns the instruction's attribute
  // that names them, so that the reader does not take them for the group's.
  std::string SchemaAttributes(const Plan* plan) {
    bool hasNamespace = false, hasCategory = false;
    if (plan) {
      for (const DefinitionNode* a : plan->ownAttributes) {
        hasNamespace = hasNamespace || a->name == "xmlns";
        hasCategory = hasCategory || a->name == "category";
      }
      for (const DefinitionNode* a : plan->leading) {
        hasNamespace = hasNamespace || a->name == "xmlns";
        hasCategory = hasCategory || a->name == "category";
      }
    }
    std::string added;
    if (!hasCategory) {
      Attribute("", "category", "base");
      added += "category";
    }
    if (!hasNamespace) {
      Attribute("", "xmlns", kNxdlNamespace);
      added += added.empty() ? "xmlns" : " xmlns";
    }
    return added.empty() ? added : PiAttribute(kAddedKey, added);
  }

  void Doc(const std::string& doc, const std::string& indent) {
    out_ += indent + "<doc>";
    if (doc.find_first_not_of(" \t\n") == std::string::npos)
      out_ += "<![CDATA[" + doc + "]]>";  // white space alone is kept only as a CDATA section
    else
      out_ += XmlEscape(doc, false);
    out_ += "</doc>\n";
  }

  // One piece of an element's content, in the order written.
  struct Piece {
    enum Kind { Child, DocText, Dimensions } kind;
    const DefinitionNode* node;  // the child, or the doc's place (may be null)
  };

  // The place NXDL's schema gives a piece in a field (doc, dimensions,
  // attributes, enumeration) or an attribute (doc, enumeration, dimensions);
  // -1 for what may stand anywhere (comments, instructions).
  static int Rank(const Piece& piece, bool field) {
    if (piece.kind == Piece::DocText) return 0;
    if (piece.kind == Piece::Dimensions) return field ? 1 : 3;
    const DefinitionNode& n = *piece.node;
    if (n.className == defclass::kXmlElement) {
      if (n.name == "dimensions") return field ? 1 : 3;
      if (n.name == "enumeration") return field ? 3 : 2;
      if (n.name == "doc") return 0;
      if (n.name == nxdlpart::kComment || n.name == nxdlpart::kInstruction) return -1;
      return 4;
    }
    if (n.className == defclass::kAttribute || n.className == defclass::kNxdlAttribute) return field ? 2 : 4;
    if (n.className == defclass::kXmlAttribute) return -1;
    return 4;
  }

  // Orders the pieces of a field or an attribute as the schema asks; a piece
  // that may stand anywhere goes with the piece after it. Pieces in an order
  // the schema takes stay as they are.
  static void SchemaOrder(std::vector<Piece>& pieces, bool field) {
    std::vector<int> ranks(pieces.size());
    int next = 5;
    for (std::size_t i = pieces.size(); i-- > 0;) {
      const int rank = Rank(pieces[i], field);
      ranks[i] = rank < 0 ? next : rank;
      next = ranks[i];
    }
    std::vector<std::size_t> order(pieces.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ranks[a] < ranks[b]; });
    std::vector<Piece> sorted;
    for (std::size_t i : order) sorted.push_back(pieces[i]);
    pieces = std::move(sorted);
  }

  void Dimensions(const std::vector<std::string>& sizes, const std::string& indent) {
    out_ += indent + "<dimensions rank=\"" + std::to_string(sizes.size()) + "\">";
    for (std::size_t i = 0; i < sizes.size(); ++i)
      out_ += "<dim index=\"" + std::to_string(i + 1) + "\" value=\"" + XmlEscape(sizes[i], true) + "\"/>";
    out_ += "</dimensions>\n";
  }

  // The element's own attributes, then its content and closing tag. A
  // `nameItem` is written first inside: an element read into the node that
  // gives it its name. `sizes`: dimensions written as an element.
  void Body(const DefinitionNode& node, const Plan& plan, const std::string& indent, const std::string& element,
            const std::string* nameItem = nullptr, const std::string& marks = std::string(),
            const std::vector<std::string>& sizes = {}) {
    for (const DefinitionNode* attribute : plan.ownAttributes) Attribute(indent, attribute->name, attribute->comment);
    const std::string inner = indent + '\t';
    const bool hasDoc = !node.doc.empty() && (&node == ownDoc_ || !Contains(node.doc, "<?xml"));
    const std::string properties =
        marks + (nameItem ? PiAttribute(k_.name, *nameItem) : std::string()) + Properties(node);
    bool content = hasDoc || !plan.leading.empty() || !sizes.empty();
    for (const DefinitionNode* child = plan.rest; child && !content; child = child->next)
      content = !plan.taken.count(child) && !IsOutsideItem(*child);
    if (!onLines_ && !content) {
      out_ += ">" + (properties.empty() ? std::string() : Instruction(properties)) + " </" + element + ">\n";
      return;
    }
    out_ += ">\n";
    if (!properties.empty()) out_ += inner + Instruction(properties) + "\n";
    const bool docPlaced = (hasDoc || node.doc.empty()) && HasDocPlace(node);
    std::vector<Piece> pieces;
    if (!docPlaced) {
      for (const DefinitionNode* child = plan.rest; child; child = child->next)
        if (GoesBeforeDoc(*child)) pieces.push_back({Piece::Child, child});
      if (hasDoc) pieces.push_back({Piece::DocText, nullptr});
    }
    if (!sizes.empty()) pieces.push_back({Piece::Dimensions, nullptr});
    for (const DefinitionNode* item : plan.leading) pieces.push_back({Piece::Child, item});
    for (const DefinitionNode* child = plan.rest; child; child = child->next) {
      if (plan.taken.count(child) || IsOutsideItem(*child)) continue;
      if (IsDocPlace(*child)) {
        if (docPlaced) pieces.push_back({Piece::DocText, child});
      } else if (docPlaced || !GoesBeforeDoc(*child)) {
        pieces.push_back({Piece::Child, child});
      }
    }
    if (element == "field" || element == "attribute") SchemaOrder(pieces, element == "field");
    for (const Piece& piece : pieces) {
      switch (piece.kind) {
        case Piece::DocText:
          // A doc kept as XML (comments in it) while it reads as the node's doc.
          if (piece.node && !piece.node->doc.empty() && KeptDocText(piece.node->doc) == node.doc)
            out_ += inner + piece.node->doc + '\n';
          else
            Doc(node.doc, inner);
          break;
        case Piece::Dimensions:
          Dimensions(sizes, inner);
          break;
        case Piece::Child:
          if (AsXmlAttribute(*piece.node) && std::find(plan.leading.begin(), plan.leading.end(), piece.node) !=
                                                 plan.leading.end())
            out_ += inner + Instruction(PiAttribute(piece.node->name, piece.node->comment)) + "\n";
          else
            Write(*piece.node, inner);
          break;
      }
    }
    out_ += indent + "</" + element + ">\n";
  }

  // The top group as the document element, written as a class definition
  // is: name = the class, type = "group".
  void WriteDefinition(const DefinitionNode& root) {
    out_ += "<definition";
    Attribute("", kNxdlName, root.className);
    Attribute("", kNxdlType, "group");
    const Plan plan = MakePlan(root);
    const std::string added = SchemaAttributes(&plan);
    Body(root, plan, "", "definition", root.name != "{group}" ? &root.name : nullptr, added);
  }

  // Whether a kept "dimensions" element is among the node's children.
  static bool HasKeptDimensions(const DefinitionNode& node) {
    for (const DefinitionNode* child = node.firstChild; child; child = child->next)
      if (child->className == defclass::kXmlElement && child->name == "dimensions") return true;
    return false;
  }

  void Write(const DefinitionNode& node, const std::string& indent) {
    if (node.className == defclass::kXmlElement && !node.IsGroup()) {
      // Kept whole: its text as it was read (checked with the whole file).
      out_ += indent + node.doc + '\n';
      return;
    }
    if (node.className == defclass::kXmlAttribute && !node.IsGroup() && AsXmlAttribute(node)) {
      // One that could not be an XML attribute of its element (its name
      // taken): as the reader reads it back, never as an element.
      out_ += indent + Instruction(PiAttribute(node.name, node.comment)) + "\n";
      return;
    }
    std::string element;
    std::string marks;
    if (node.IsGroup()) {
      element = node.className == "link" ? "link" : "group";
    } else if (node.className == defclass::kAttribute || node.className == defclass::kNxdlAttribute) {
      // The tag format's attribute items are NXDL attributes, marked as such.
      element = "attribute";
      if (node.className == defclass::kAttribute) marks = PiAttribute(kClassKey, defclass::kAttribute);
    } else {
      element = "field";
    }
    out_ += indent + '<' + element;
    if (!IsPlaceholderName(node.name)) Attribute(indent, kNxdlName, node.name);
    std::vector<std::string> sizes;
    if (element == "group") {
      // A group element without type reads as class "group".
      if (!node.className.empty() && node.className != "group") Attribute(indent, kNxdlType, node.className);
    } else if (element != "link") {
      // NXDL's type, the dimensions as an element; a type of the tag format
      // (NX_INT32) or dimensions that are no list of sizes in an instruction.
      const std::string nxdlType = NxdlTypeOf(node.type);
      if (!nxdlType.empty()) Attribute(indent, kNxdlType, nxdlType);
      if (!node.dimensions.empty() && !HasKeptDimensions(node)) sizes = DimensionSizes(node.dimensions);
      const bool typeKept = nxdlType == node.type && (node.dimensions.empty() || !sizes.empty());
      if (!typeKept) marks += PiAttribute(nxdlpart::kTypeKey, node.type + (sizes.empty() ? node.dimensions : ""));
      if (!sizes.empty()) marks += PiAttribute(nxdlpart::kDimensionsKey, node.dimensions);
    }
    Body(node, MakePlan(node), indent, element, nullptr, marks, sizes);
  }

  const TagKeywords& k_;
  bool onLines_;
  const DefinitionNode* ownDoc_ = nullptr;  // the root, when its doc is no preamble
  std::string out_;
};

}  // namespace

std::string ComposeTagText(const DefinitionNode& root, const TagKeywords& keywords, bool attributesOnLines,
                           const std::string* preamble) {
  return TagWriter(keywords, attributesOnLines).Compose(root, preamble);
}

std::string TagPreambleFromHeader(const std::string& header) {
  if (IsPreambleText(header)) return header;
  // The comments on one run of lines: each one's end on the line where the
  // next begins.
  std::string joined;
  for (std::size_t pos = 0; pos < header.size();) {
    std::size_t end = header.find('\n', pos);
    if (end == std::string::npos) end = header.size();
    std::string line = header.substr(pos, end - pos);
    joined += line;
    const bool commentEnds = line.size() >= 3 && line.compare(line.size() - 3, 3, "-->") == 0;
    const bool commentNext = end + 1 < header.size() && header.compare(end + 1, 4, "<!--") == 0;
    if (!(commentEnds && commentNext)) joined += '\n';
    pos = end + 1;
  }
  if (IsPreambleText(joined)) return joined;
  std::string withComment = joined + DefaultPreamble().substr(DefaultPreamble().find("<!--"));
  if (IsPreambleText(withComment)) return withComment;
  return DefaultPreamble();
}

std::string ComposeNxdlText(const DefinitionNode& root, const TagKeywords& keywords, bool attributesOnLines,
                            const std::string* preamble) {
  return NxdlWriter(keywords, attributesOnLines).Compose(root, preamble);
}

bool ReplaceFileContents(const std::string& path, const std::string& text, std::string* why) {
  // Through a link the file it names is replaced, not the link; a folder or
  // a special file never.
  std::string error;
  if (WriteWholeFile(path, text, error)) return true;
  if (why) *why = error;
  return false;
}

std::string UnableToWriteMessage(const std::string& path, const std::string& why) {
  return std::string(kUnableToOpenWriteFile) + "\n" + path + (why.empty() ? std::string() : ": " + why);
}

bool SaveDefinition(const DefinitionNode& root, const std::string& path, const TagKeywords& keywords,
                    bool attributesOnLines, bool nxdl, const std::string* preamble) {
  std::string text;
  if (nxdl) {
    text = ComposeNxdlText(root, keywords, attributesOnLines, preamble);
    std::unique_ptr<XmlDocument> check = XmlDocument::Create();
    if (check && !check->LoadText(text)) {
      ShowMessage(FormatParseFailure(check->LastError()));
      return false;
    }
  } else {
    text = ComposeTagText(root, keywords, attributesOnLines, preamble);
  }
  std::string why;
  if (!ReplaceFileContents(path, text, &why)) {
    ShowMessage(UnableToWriteMessage(path, why));
    return false;
  }
  return true;
}

}  // namespace kestrel
