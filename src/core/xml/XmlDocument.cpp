#include "xml/XmlDocument.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>

#include "support/TemporaryFile.h"

namespace kestrel {

namespace {

// Comments are kept so that the header comment the writers compose is saved;
// whitespace-only text between elements is dropped.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_pi;

// 1-based line of a byte offset; "\r\n", "\n" and a lone "\r" each end a line.
int LineAt(const char* data, std::size_t size, std::ptrdiff_t offset) {
  const std::size_t end = offset < 0 ? 0 : std::min(size, static_cast<std::size_t>(offset));
  int line = 1;
  for (std::size_t i = 0; i < end; ++i) {
    if (data[i] == '\n' || (data[i] == '\r' && (i + 1 >= size || data[i + 1] != '\n'))) ++line;
  }
  return line;
}

class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  void write(const void* data, std::size_t size) override {
    out_.append(static_cast<const char*>(data), size);
  }

 private:
  std::string& out_;
};

}  // namespace

std::string FormatParseFailure(const XmlParseError& error) {
  return "At line " + std::to_string(error.line) + ": " + error.reason;
}

std::unique_ptr<XmlDocument> XmlDocument::Create() noexcept {
  try {
    return std::make_unique<XmlDocument>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void XmlDocument::Fail(int line, std::string reason) {
  doc_.reset();
  error_.line = line;
  error_.reason = std::move(reason);
}

bool XmlDocument::Parse(const void* data, std::size_t size, pugi::xml_encoding encoding) {
  const char* bytes = static_cast<const char*>(data);
  error_ = {};
  // The parser stops at a NUL character and would accept what came before it.
  // Wide encodings (UTF-16/32) carry NUL bytes within their first characters.
  const bool wide = encoding != pugi::encoding_utf8 && size > 0 &&
                    std::memchr(bytes, 0, std::min<std::size_t>(size, 4));
  if (!wide) {
    for (std::size_t i = 0; i < size; ++i) {
      if (bytes[i] == '\0') {
        Fail(LineAt(bytes, size, static_cast<std::ptrdiff_t>(i)), "Invalid NUL character");
        return false;
      }
    }
  }
  pugi::xml_parse_result result;
  try {
    result = doc_.load_buffer(data, size, kParseOptions, encoding);
  } catch (const std::exception&) {
    Fail(0, "Out of memory");
    return false;
  }
  if (result) {
    // The parser accepts a fragment with several top-level elements; a
    // document has exactly one.
    bool seenElement = false;
    for (pugi::xml_node c = doc_.first_child(); c; c = c.next_sibling()) {
      const auto type = c.type();
      const bool extra = (type == pugi::node_element && seenElement) || type == pugi::node_pcdata ||
                         type == pugi::node_cdata;
      if (extra) {
        const int line = encoding == pugi::encoding_utf8 ? LineAt(bytes, size, c.offset_debug()) : 0;
        Fail(line, "Only one top level element is allowed");
        return false;
      }
      seenElement = seenElement || type == pugi::node_element;
    }
    return true;
  }
  // The offset counts characters of the parsed buffer; for UTF-8 input (the
  // only input composed in memory) these are the bytes of the text.
  Fail(LineAt(bytes, size, result.offset), result.description());
  return false;
}

bool XmlDocument::LoadText(std::string_view text) {
  return Parse(text.data(), text.size(), pugi::encoding_utf8);
}

bool XmlDocument::LoadBytes(std::string_view bytes) {
  return Parse(bytes.data(), bytes.size(), pugi::encoding_auto);
}

bool XmlDocument::LoadFile(const std::string& path) {
  std::string content;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      Fail(0, "File was not found or can not be opened");
      return false;
    }
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
      Fail(0, "Error reading from file");
      return false;
    }
  } catch (const std::exception&) {
    Fail(0, "Out of memory");
    return false;
  }
  // An encoding named by a byte order mark or the declaration is honoured;
  // without one the text is UTF-8.
  return Parse(content.data(), content.size(), pugi::encoding_auto);
}

std::string XmlDocument::ToText() const {
  // The declaration is always written fresh: the text is stored as UTF-8
  // whatever encoding the loaded source declared.
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  StringWriter writer(out);
  for (pugi::xml_node c = doc_.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_declaration) continue;
    c.print(writer, "\t", pugi::format_indent, pugi::encoding_utf8);
  }
  return out;
}

bool XmlDocument::SaveFile(const std::string& path) const {
  if (!doc_.document_element()) return false;
  try {
    const std::string text = ToText();
    std::string error;
    return WriteWholeFile(path, text, error);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kestrel
