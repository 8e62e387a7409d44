#include "instrument/NxdlReader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/Hooks.h"
#include "instrument/DefinitionNode.h"
#include "instrument/DefinitionTree.h"
#include "instrument/TagKeywords.h"
#include "instrument/TagReader.h"
#include "xml/TextEncoding.h"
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
    bool skipDimensions = false;   // the next dimensions element was written for the node's dimensions
    for (pugi::xml_node child : element.children()) {
      if (child.type() == pugi::node_pcdata) {
        node.doc = child.value();
        continue;
      }
      if (child.type() == pugi::node_pi && Is(child.name(), "kestrel")) {
        // Written by the NXDL writer for what NXDL has no attributes for:
        // read as the `item` elements of older files are.
        skipDimensions = ReadInstruction(node, children, child.value(), fieldMode) || skipDimensions;
        continue;
      }
      if (child.type() == pugi::node_comment || child.type() == pugi::node_pi) {
        // The authors' comments and other instructions stay where they are.
        DefinitionNode* item = children.Append();
        item->className = defclass::kXmlElement;
        item->name = child.type() == pugi::node_comment ? nxdlpart::kComment : nxdlpart::kInstruction;
        item->doc = ElementText(child);
        elementBefore = true;
        continue;
      }
      if (child.type() != pugi::node_element) continue;
      if (skipDimensions && Is(child.name(), "dimensions")) {
        skipDimensions = false;
        continue;
      }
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
        const bool marked = HoldsMarks(child);
        if (elementBefore || node.doc.empty() || marked) {
          // Where the doc goes when written back (an empty doc too): an
          // element "doc", empty, or with the doc's XML text when comments
          // or instructions stand in it (written so while the doc is unchanged).
          DefinitionNode* place = children.Append();
          place->className = defclass::kXmlElement;
          place->name = "doc";
          if (marked) place->doc = ElementText(child);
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

  // Whether a doc element holds comments or processing instructions.
  static bool HoldsMarks(pugi::xml_node doc) {
    for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_comment || c.type() == pugi::node_pi || c.type() == pugi::node_element) return true;
    return false;
  }

  // The pseudo-attributes of a processing instruction `<?kestrel a="v" ...?>`;
  // whether they name the node's dimensions (written as an element after it).
  bool ReadInstruction(DefinitionNode& node, Children& children, const std::string& text, bool fieldMode) {
    pugi::xml_document parsed;
    if (!parsed.load_string(("<kestrel " + text + "/>").c_str(), pugi::parse_default)) {
      if (problem_.empty()) problem_ = "!A processing instruction <?kestrel" + text + "?> cannot be read";
      return false;
    }
    bool dimensions = false;
    for (pugi::xml_attribute attribute : parsed.first_child().attributes()) {
      if (std::strcmp(attribute.name(), nxdlpart::kDimensionsKey) == 0) {
        node.dimensions = attribute.value();
        dimensions = true;
      } else if (std::strcmp(attribute.name(), nxdlpart::kTypeKey) == 0) {
        const std::string value = attribute.value();
        const std::size_t bracket = value.find('[');
        node.type = value.substr(0, bracket);
        node.dimensions = bracket == std::string::npos ? std::string() : value.substr(bracket);
      } else {
        ReadAttribute(node, children, attribute, fieldMode);
      }
    }
    return dimensions;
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

// The file header before the document element: a declaration of our own,
// then as many of the instructions and comments, in their order, as a
// tag-format preamble holds (it ends with the first line holding "->"); the
// others are kept in the tree, as elements "#prolog" after the definition's
// own items, which the NXDL writer writes before the document element.
std::string Prolog(pugi::xml_node element, DefinitionNode& root) {
  std::vector<std::string> items;
  for (pugi::xml_node c = element.parent().first_child(); c && c != element; c = c.next_sibling())
    if (c.type() == pugi::node_comment || c.type() == pugi::node_pi) items.push_back(ElementText(c));
  std::string prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  std::size_t taken = 0;
  std::string text = prolog;
  for (std::size_t i = 0; i < items.size(); ++i) {
    text += items[i] + "\n";
    if (IsPreambleText(text)) {
      prolog = text;
      taken = i + 1;
    }
  }
  if (taken == 0 && !items.empty() && items[0].compare(0, 4, "<!--") != 0) {
    // Instructions without a comment after them: the header keeps them.
    for (; taken < items.size() && items[taken].compare(0, 2, "<?") == 0; ++taken) prolog += items[taken] + "\n";
  }
  DefinitionNode* last = root.LastChild();
  auto keep = [&](const char* name, const std::string& text) {
    DefinitionNode* item = last ? last->InsertAfter() : root.AppendChild();
    item->className = defclass::kXmlElement;
    item->name = name;
    item->doc = text;
    last = item;
  };
  for (std::size_t i = taken; i < items.size(); ++i) keep(nxdlpart::kProlog, items[i]);
  for (pugi::xml_node c = element.next_sibling(); c; c = c.next_sibling())
    if (c.type() == pugi::node_comment || c.type() == pugi::node_pi) keep(nxdlpart::kEpilog, ElementText(c));
  return prolog;
}

std::string ReadDocument(DefinitionNode& root, const XmlDocument& document, const TagKeywords& keywords,
                         std::string* prolog) {
  const XmlNode element = document.DocumentElement();
  if (element.IsNull()) return nxdlresult::kNoElement;
  if (element.Name() != "definition") return nxdlresult::kNotDefinition;
  NxdlTreeReader reader(keywords);
  std::string result = reader.Read(root, element.Native());
  if (prolog) *prolog = Prolog(element.Native(), root);
  return result;
}

bool IsNameByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The first reference to an entity the parser leaves as text (any but the
// five of XML and character references), outside comments, CDATA sections,
// instructions and the document type: "" when there is none, else the
// result naming it and how many more there are.
std::string UnexpandedEntities(std::string_view text) {
  std::size_t count = 0, firstAt = 0;
  std::string first;
  std::size_t pos = 0;
  auto skipTo = [&](std::string_view end) {
    const std::size_t at = text.find(end, pos);
    pos = at == std::string_view::npos ? text.size() : at + end.size();
  };
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '<') {
      const std::string_view rest = text.substr(pos);
      if (rest.compare(0, 4, "<!--") == 0) {
        skipTo("-->");
      } else if (rest.compare(0, 9, "<![CDATA[") == 0) {
        skipTo("]]>");
      } else if (rest.compare(0, 2, "<?") == 0) {
        skipTo("?>");
      } else if (rest.compare(0, 9, "<!DOCTYPE") == 0) {
        // Up to the '>' that ends it, past an internal subset in brackets.
        const std::size_t open = text.find_first_of("[>", pos);
        if (open != std::string_view::npos && text[open] == '[') {
          pos = open;
          skipTo("]");
        }
        skipTo(">");
      } else {
        ++pos;
      }
      continue;
    }
    if (c == '&') {
      std::size_t end = pos + 1;
      while (end < text.size() && IsNameByte(text[end])) ++end;
      if (end < text.size() && text[end] == ';' && end > pos + 1 && text[pos + 1] != '#') {
        const std::string_view name = text.substr(pos + 1, end - pos - 1);
        if (name != "amp" && name != "lt" && name != "gt" && name != "quot" && name != "apos") {
          if (count++ == 0) {
            first = std::string(name);
            firstAt = pos;
          }
        }
      }
      pos = end;
      continue;
    }
    ++pos;
  }
  if (count == 0) return {};
  std::size_t line = 1;
  for (std::size_t i = 0; i < firstAt; ++i) line += text[i] == '\n';
  std::string result = "!Line " + std::to_string(line) + ": the entity &" + first +
                       "; is not expanded (read as the text \"&" + first + ";\")";
  if (count > 1)
    result += "; " + std::to_string(count - 1) + (count > 2 ? " more entity references" : " more entity reference");
  return result;
}

}  // namespace

std::string LoadNxdl(DefinitionNode& root, const std::string& path, const TagKeywords& keywords,
                     std::string* prolog) {
  std::string content;
  std::string why;
  if (!ReadWholeFile(path, kMaxDefinitionFileSize, content, why))
    return why == kFileTooLargeResult ? why : std::string(kFileCanNotOpenResult);
  return ReadNxdlText(root, content, keywords, prolog);
}

std::string ReadNxdlText(DefinitionNode& root, std::string_view text, const TagKeywords& keywords,
                         std::string* prolog) {
  std::unique_ptr<XmlDocument> document = XmlDocument::Create();
  if (!document) {
    ShowMessage(kNoXmlDomMessage);
    return kNoXmlDomResult;
  }
  if (XmlBytesAreUtf8(text)) {
    if (const std::size_t line = FirstInvalidUtf8Line(text)) return "!" + InvalidUtf8Message(line);
  }
  if (!document->LoadBytes(text)) return "!" + FormatParseFailure(document->LastError());
  std::string result = ReadDocument(root, *document, keywords, prolog);
  // Said once per file; only for UTF-8 text, whose bytes are what was parsed.
  if (result.empty() && XmlBytesAreUtf8(text)) result = UnexpandedEntities(WithoutUtf8Bom(text));
  return result;
}

bool IsNxdlText(std::string_view text) {
  text = WithoutUtf8Bom(text);
  std::size_t pos = 0;
  for (;;) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos >= text.size() || text[pos] != '<') return false;
    const std::string_view rest = text.substr(pos);
    std::string_view end;
    if (rest.compare(0, 4, "<!--") == 0)
      end = "-->";
    else if (rest.compare(0, 2, "<?") == 0)
      end = "?>";
    else if (rest.compare(0, 2, "<!") == 0)
      end = ">";
    else
      break;
    const std::size_t at = text.find(end, pos);
    if (at == std::string_view::npos) return false;
    pos = at + end.size();
  }
  const std::string_view tag = text.substr(pos, text.find('>', pos) - pos);
  if (tag.compare(0, 11, "<definition") != 0 || tag.size() == 11 ||
      !std::isspace(static_cast<unsigned char>(tag[11])))
    return false;
  return tag.find("definition.nexusformat.org/nxdl") != std::string_view::npos ||
         tag.find("type=\"group\"") != std::string_view::npos || tag.find("type='group'") != std::string_view::npos;
}

}  // namespace kestrel
