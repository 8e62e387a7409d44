#include "instrument/NxdlReader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/Hooks.h"
#include "instrument/DefinitionNode.h"
#include "instrument/DefinitionTree.h"
#include "instrument/TagKeywords.h"
#include "instrument/TagReader.h"
#include "instrument/TextEncoding.h"
#include "xml/XmlDocument.h"
#include "xml/XmlMessages.h"

namespace kestrel {
namespace {

// Adds children to a node: appended ones after the last appended, others first.
class Children {
 public:
  explicit Children(DefinitionNode& node) : node_(node), last_(node.LastChild()) {}
  DefinitionNode* Append() {
    last_ = last_ ? last_->InsertAfter() : node_.AppendChild();
    return last_;
  }
  DefinitionNode* Prepend() {
    DefinitionNode* child = node_.PrependChild();
    if (!last_) last_ = child;
    return child;
  }

 private:
  DefinitionNode& node_;
  DefinitionNode* last_;
};

// The XML text of an element, as written back into an NXDL file.
std::string ElementText(pugi::xml_node element) {
  struct Writer : pugi::xml_writer {
    std::string text;
    void write(const void* data, std::size_t size) override { text.append(static_cast<const char*>(data), size); }
  } writer;
  element.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return writer.text;
}

class NxdlTreeReader {
 public:
  explicit NxdlTreeReader(const TagKeywords& keywords) : k_(keywords) {}

  std::string Read(DefinitionNode& root, pugi::xml_node element) {
    Children children(root);
    ReadElement(root, children, element, false, 0);
    // The namespace and category the writer added for the schema are no
    // attributes of the group.
    for (const std::string& name : added_) {
      for (DefinitionNode* child = root.firstChild; child; child = child->next) {
        if (child->className == defclass::kXmlAttribute && child->name == name) {
          RemoveNode(child);
          break;
        }
      }
    }
    return problem_;
  }

 private:
  static bool Is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

  void ReadElement(DefinitionNode& node, Children& children, pugi::xml_node element, bool fieldMode,
                   std::size_t depth) {
    if (depth > kMaxDefinitionDepth) {
      if (problem_.empty()) problem_ = nxdlresult::kTooDeep;
      return;
    }
    for (pugi::xml_attribute attribute : element.attributes()) ReadAttribute(node, children, attribute, fieldMode);
    bool elementBefore = false;  // an element child came before (the doc then keeps its place)
    for (pugi::xml_node child : element.children()) {
      if (child.type() == pugi::node_pcdata) {
        node.doc = child.value();
        continue;
      }
      if (child.type() == pugi::node_pi && Is(child.name(), "kestrel")) {
        // Written by the NXDL writer for what NXDL has no attributes for:
        // read as the `item` elements of older files are.
        ReadInstruction(node, children, child.value(), fieldMode);
        continue;
      }
      if (child.type() != pugi::node_element) continue;
      const char* name = child.name();
      if (!Is(name, "doc")) elementBefore = true;
      if (Is(name, "attribute") && IsTagAttribute(child)) name = "Attribute";
      if (Is(name, "group") || Is(name, "field") || Is(name, "link") || Is(name, "attribute")) {
        // In document order; a field or attribute without a type has none
        // (NX_CHAR is what NeXus takes then).
        DefinitionNode* item = children.Append();
        item->name = std::string("{") + name + "}";
        item->className = name;
        const bool field = Is(name, "field") || Is(name, "attribute");
        if (!field) item->type = defclass::kGroupType;
        Children grandChildren(*item);
        ReadElement(*item, grandChildren, child, field, depth + 1);
      } else if (Is(name, "Attribute")) {
        DefinitionNode* item = children.Prepend();
        item->name = std::string("<") + name + ">";
        item->className = name;
        item->comment = name;
        item->type = "NX_CHAR";
        Children grandChildren(*item);
        // An attribute's type attribute is its type, as for a field.
        ReadElement(*item, grandChildren, child, true, depth + 1);
      } else if (Is(name, "doc")) {
        node.doc = XmlNode(child).Text();
        if (elementBefore || node.doc.empty()) {
          // Where the doc goes when written back (an empty doc too): an
          // empty element "doc".
          DefinitionNode* place = children.Append();
          place->className = defclass::kXmlElement;
          place->name = "doc";
        }
      } else if (Is(name, "item")) {
        // Written by the NXDL writer for what cannot be an XML attribute.
        ReadElement(node, children, child, fieldMode, depth + 1);
      } else {
        // dimensions, symbols, enumeration, choice, ...: kept whole, their
        // XML text as the doc, so that they are written back as they were.
        DefinitionNode* item = children.Append();
        item->className = defclass::kXmlElement;
        item->name = name;
        item->doc = ElementText(child);
      }
    }
  }

  // Whether an `attribute` element is an attribute item of the tag format
  // (marked so by the writer).
  static bool IsTagAttribute(pugi::xml_node element) {
    for (pugi::xml_node child : element.children()) {
      if (child.type() != pugi::node_pi || !Is(child.name(), "kestrel")) continue;
      const std::string text = child.value();
      if (text.find("kestrel.class=\"Attribute\"") != std::string::npos) return true;
    }
    return false;
  }

  // The pseudo-attributes of a processing instruction `<?kestrel a="v" ...?>`.
  void ReadInstruction(DefinitionNode& node, Children& children, const std::string& text, bool fieldMode) {
    pugi::xml_document parsed;
    if (!parsed.load_string(("<kestrel " + text + "/>").c_str(), pugi::parse_default)) {
      if (problem_.empty()) problem_ = "!A processing instruction <?kestrel" + text + "?> cannot be read";
      return;
    }
    for (pugi::xml_attribute attribute : parsed.first_child().attributes())
      ReadAttribute(node, children, attribute, fieldMode);
  }

  void ReadAttribute(DefinitionNode& node, Children& children, pugi::xml_attribute attribute, bool fieldMode) {
    const std::string key = attribute.name();
    const std::string value = attribute.value();
    if (key == "kestrel.class") return;  // taken when the element was read
    if (key == "kestrel.added") {
      for (std::size_t at = 0; at < value.size();) {
        const std::size_t end = std::min(value.find(' ', at), value.size());
        if (end > at) added_.push_back(value.substr(at, end - at));
        at = end + 1;
      }
      return;
    }
    // NXDL's own keys name and type, whatever keyword set the file was
    // written with.
    if (key == k_.name || key == "name") {
      if (topLevel_ && node.IsGroup()) {
        node.className = value;
        node.name = "{group}";
      } else {
        node.name = value;
      }
      topLevel_ = false;
    } else if (key == k_.type || key == "type") {
      if (fieldMode) {
        const std::size_t bracket = value.find('[');
        node.type = value.substr(0, bracket);
        node.dimensions = bracket == std::string::npos ? std::string() : value.substr(bracket);
      } else if (value != "group") {
        node.className = value;
      } else {
        if (!node.name.empty()) node.className = node.name;
        node.name = "{group}";
        node.type = defclass::kGroupType;
      }
    } else if (key == k_.source) {
      node.source = value;
    } else if (key == k_.exptype) {
      node.experimentTypes = NormaliseExperimentTypes(value);
    } else if (key == k_.compress) {
      node.compress = value;
    } else if (key == k_.comment) {
      node.comment = value;
    } else {
      DefinitionNode* item = children.Prepend();
      item->className = defclass::kXmlAttribute;
      item->name = key;
      item->type = "NX_CHAR";
      item->comment = value;
    }
  }

  const TagKeywords& k_;
  bool topLevel_ = true;
  std::string problem_;
  std::vector<std::string> added_;
};

std::string ReadDocument(DefinitionNode& root, const XmlDocument& document, const TagKeywords& keywords) {
  const XmlNode element = document.DocumentElement();
  if (element.IsNull()) return nxdlresult::kNoElement;
  if (element.Name() != "definition") return nxdlresult::kNotDefinition;
  NxdlTreeReader reader(keywords);
  return reader.Read(root, element.Native());
}

// Whether the bytes are to be UTF-8: no byte order mark or NUL byte of a
// wider encoding (UTF-16, UTF-32: the parser tells them by their bytes) and
// no declaration of the one 8-bit encoding the parser converts, Latin-1
// ("ISO-8859-1" or "latin1", exactly). The parser reads any other declared
// encoding as UTF-8, so those bytes are checked as UTF-8 too.
bool IsUtf8Text(std::string_view text) {
  // The byte order marks of UTF-16 and UTF-32, or a NUL among the first two
  // bytes (UTF-16 without a mark); any other first byte is checked as UTF-8.
  if (text.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(text[0]), b1 = static_cast<unsigned char>(text[1]);
    if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF) || b0 == 0 || b1 == 0) return false;
  }
  text = WithoutUtf8Bom(text);
  if (text.compare(0, 5, "<?xml") != 0) return true;
  const std::string_view declaration = text.substr(0, text.find("?>"));
  const std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return true;
  const std::size_t quote = declaration.find_first_of("\"'", at);
  if (quote == std::string_view::npos) return true;
  std::string name(declaration.substr(quote + 1, declaration.find_first_of("\"'", quote + 1) - quote - 1));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name != "iso-8859-1" && name != "latin1";
}

}  // namespace

std::string LoadNxdl(DefinitionNode& root, const std::string& path, const TagKeywords& keywords) {
  std::string content;
  std::string why;
  if (!ReadWholeFile(path, kMaxDefinitionFileSize, content, why))
    return why == kFileTooLargeResult ? why : std::string(kFileCanNotOpenResult);
  return ReadNxdlText(root, content, keywords);
}

std::string ReadNxdlText(DefinitionNode& root, std::string_view text, const TagKeywords& keywords) {
  std::unique_ptr<XmlDocument> document = XmlDocument::Create();
  if (!document) {
    ShowMessage(kNoXmlDomMessage);
    return kNoXmlDomResult;
  }
  if (IsUtf8Text(text)) {
    if (const std::size_t line = FirstInvalidUtf8Line(text)) return "!" + InvalidUtf8Message(line);
  }
  if (!document->LoadBytes(text)) return "!" + FormatParseFailure(document->LastError());
  return ReadDocument(root, *document, keywords);
}

}  // namespace kestrel
