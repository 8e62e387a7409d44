#include "instrument/DefinitionWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "app/Hooks.h"
#include "instrument/DefinitionNode.h"
#include "instrument/TagEscape.h"
#include "instrument/TagKeywords.h"
#include "instrument/TagReader.h"
#include "xml/XmlDocument.h"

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

// Elements kept whole that come before the doc of the element holding them.
bool GoesBeforeDoc(const DefinitionNode& node) {
  return node.className == defclass::kXmlElement && node.name == "symbols";
}

// The place of the holder's doc among its children (see the NXDL reader).
bool IsDocPlace(const DefinitionNode& node) {
  return node.className == defclass::kXmlElement && node.name == "doc" && node.doc.empty() && !node.IsGroup();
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

class NxdlWriter {
 public:
  NxdlWriter(const TagKeywords& keywords, bool attributesOnLines) : k_(keywords), onLines_(attributesOnLines) {}

  std::string Compose(const DefinitionNode& root, const std::string* preamble) {
    const std::string& header = preamble ? *preamble : root.doc;
    out_ = Contains(header, "<?xml") ? header + "\n\n" : std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    ownDoc_ = preamble ? &root : nullptr;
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
    return std::move(out_);
  }

 private:
  // Children in the order that lets the reader rebuild them: the reader puts
  // attribute-like children first one after the other, so the leading run of
  // them is written last one first. As many of those as can be XML
  // attributes of the element itself are; the others become elements.
  struct Plan {
    std::vector<const DefinitionNode*> ownAttributes;
    std::vector<const DefinitionNode*> leading;  // written before the other children, in this order
    const DefinitionNode* rest = nullptr;        // the first child that is not put first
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
    return plan;
  }

  void Attribute(const std::string& indent, const std::string& key, const std::string& value) {
    out_ += ' ' + key + "=\"" + XmlEscape(value, true) + '"';
    if (onLines_) out_ += '\n' + indent + '\t';
  }

  // What NXDL has no attributes for -- Kestrel's source, experiment types,
  // compression and comment, the name of a top group, attributes of the
  // element that cannot be XML attributes -- goes into processing
  // instructions `<?kestrel key="value" ...?>`, which the schema lets
  // stand in any element and the reader reads as attributes of the element
  // that holds them.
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

  // The element's own attributes, then its content and closing tag. A
  // `nameItem` is written first inside: an element read into the node that
  // gives it its name.
  void Body(const DefinitionNode& node, const Plan& plan, const std::string& indent, const std::string& element,
            const std::string* nameItem = nullptr, const std::string& marks = std::string()) {
    for (const DefinitionNode* attribute : plan.ownAttributes) Attribute(indent, attribute->name, attribute->comment);
    const std::string inner = indent + '\t';
    const bool hasDoc = !node.doc.empty() && (&node == ownDoc_ || !Contains(node.doc, "<?xml"));
    const std::string properties =
        marks + (nameItem ? PiAttribute(k_.name, *nameItem) : std::string()) + Properties(node);
    const bool longForm = onLines_ || hasDoc || !plan.leading.empty() || plan.rest != nullptr;
    if (!longForm) {
      out_ += ">" + (properties.empty() ? std::string() : Instruction(properties)) + " </" + element + ">\n";
      return;
    }
    out_ += ">\n";
    if (!properties.empty()) out_ += inner + Instruction(properties) + "\n";
    const bool docPlaced = (hasDoc || node.doc.empty()) && HasDocPlace(node);
    if (!docPlaced) {
      for (const DefinitionNode* child = plan.rest; child; child = child->next)
        if (GoesBeforeDoc(*child)) Write(*child, inner);
      if (hasDoc) Doc(node.doc, inner);
    }
    for (const DefinitionNode* item : plan.leading) {
      if (AsXmlAttribute(*item))
        out_ += inner + Instruction(PiAttribute(item->name, item->comment)) + "\n";
      else
        Write(*item, inner);
    }
    for (const DefinitionNode* child = plan.rest; child; child = child->next) {
      if (IsDocPlace(*child)) {
        if (docPlaced) Doc(node.doc, inner);
      } else if (docPlaced || !GoesBeforeDoc(*child)) {
        Write(*child, inner);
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

  void Write(const DefinitionNode& node, const std::string& indent) {
    if (node.className == defclass::kXmlElement && !node.IsGroup()) {
      // Kept whole: its text as it was read (checked with the whole file).
      out_ += indent + node.doc + '\n';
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
    if (element == "group") {
      // A group element without type reads as class "group".
      if (!node.className.empty() && node.className != "group") Attribute(indent, kNxdlType, node.className);
    } else if (element != "link" && !(node.type + node.dimensions).empty()) {
      Attribute(indent, kNxdlType, node.type + node.dimensions);
    }
    Body(node, MakePlan(node), indent, element, nullptr, marks);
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

std::string ComposeNxdlText(const DefinitionNode& root, const TagKeywords& keywords, bool attributesOnLines,
                            const std::string* preamble) {
  return NxdlWriter(keywords, attributesOnLines).Compose(root, preamble);
}

bool ReplaceFileContents(const std::string& path, const std::string& text) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path target(path);
  // Through a link the file it names is replaced, not the link.
  if (fs::symlink_status(target, error).type() == fs::file_type::symlink) {
    target = fs::weakly_canonical(target, error);
    if (error) return false;
  }
  error.clear();
  if (target.empty()) return false;
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temporary = (folder / ".kestrel-XXXXXX").string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The new file keeps the permissions of the file it replaces, or gets those
  // of a newly created file.
  fs::perms permissions = fs::status(target, error).permissions();
  if (error || permissions == fs::perms::unknown) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    permissions = static_cast<fs::perms>(0666 & ~mask);
  }
  error.clear();
  fs::permissions(temporary, permissions, error);
  error.clear();
  fs::rename(temporary, target, error);
  if (error) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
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
  if (!ReplaceFileContents(path, text)) {
    ShowMessage(kUnableToOpenWriteFile);
    return false;
  }
  return true;
}

}  // namespace kestrel
