#pragma once
// An XML document of the side files (efficiency maps, alignment settings, fit
// configurations, region lists, class definitions).
//
// Loading never throws: it answers with a success flag and keeps the reason of
// the last failure. A failed load leaves the document empty. Writers compose a
// whole file as text, load it with LoadText to check it and, when it parses,
// save it with SaveFile; when it does not they show FormatParseFailure(...).

#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "xml/XmlNode.h"

namespace kestrel {

struct XmlParseError {
  int line = 0;        // 1-based line of the error; 0 when there is none
  std::string reason;  // empty when the last load succeeded
};

// The writers' parse-failure message: "At line <line>: <reason>".
std::string FormatParseFailure(const XmlParseError& error);

class XmlDocument {
 public:
  XmlDocument() = default;
  XmlDocument(XmlDocument&&) = default;
  XmlDocument& operator=(XmlDocument&&) = default;

  // Creates an empty document; nullptr when none can be created (no memory),
  // the case the callers report as kNoXmlDomMessage.
  static std::unique_ptr<XmlDocument> Create() noexcept;

  // Reads and parses a whole file (the encoding is taken from its byte order
  // mark or declaration). False when the file cannot be read or parsed.
  bool LoadFile(const std::string& path);
  // Parses a text held in memory as UTF-8. False on a parse error; LastError()
  // then tells the line and the reason.
  bool LoadText(std::string_view text);
  // Parses file contents held in memory, their encoding taken as LoadFile
  // takes it.
  bool LoadBytes(std::string_view bytes);
  // The failure of the last LoadFile or LoadText (line 0 and empty reason
  // after a success). For a file that cannot be opened the line is 0.
  const XmlParseError& LastError() const { return error_; }

  // Writes the document as UTF-8 with the declaration
  // <?xml version="1.0" encoding="UTF-8"?>, indented by tabs; the text of every
  // node is written unchanged, so the file loads back to the same nodes.
  // False when the file cannot be written or the document has no element.
  bool SaveFile(const std::string& path) const;
  // The same output as a string.
  std::string ToText() const;

  // The root element; a null node when nothing is loaded.
  XmlNode DocumentElement() const { return XmlNode(doc_.document_element()); }
  // The document node itself (its children include comments and declarations).
  XmlNode Root() const { return XmlNode(doc_); }
  // The first node in document order that matches an XPath expression such as
  // "//delete" or "//Q4Fit/YSD"; a null node on no match or a bad expression.
  XmlNode SelectSingleNode(std::string_view xpath) const { return Root().SelectSingleNode(xpath); }

 private:
  bool Parse(const void* data, std::size_t size, pugi::xml_encoding encoding);
  void Fail(int line, std::string reason);

  pugi::xml_document doc_;
  XmlParseError error_;
};

}  // namespace kestrel
