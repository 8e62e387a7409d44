#pragma once
// Reading definition files of the tag format: a preamble (an XML declaration
// and a comment header, up to the first line holding "->"), then nested tags
// that look like XML but are read by a tokenizer of their own:
//
//   <NXentry name="entry" source="$empty">
//   	{documentation}
//   	<title type="NX_CHAR" source="Vestal/MASTER1V/TITLE">
//   		{}
//   	</title>
//   </NXentry>
//
// The file's top-level tags become children of the root given to the reader,
// whose doc takes the preamble.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrel {

class DefinitionList;
class DefinitionNode;
struct TagKeywords;

// Deepest nesting of tags (and of NXDL elements) the readers take.
inline constexpr std::size_t kMaxDefinitionDepth = 1000;
// Largest definition file the readers take (bytes).
inline constexpr std::size_t kMaxDefinitionFileSize = std::size_t{256} << 20;
// ReadWholeFile's answer for a file beyond kMaxDefinitionFileSize.
inline constexpr char kFileTooLargeResult[] = "!File too large (more than 256 MB)";

// ---- Tokens ----

struct TagToken {
  enum Kind { Word, Quoted, Doc };
  Kind kind = Word;
  std::string text;  // quotes and braces removed, doubled '"' and '}' undone
};

// Splits a tag-format body into tokens: blanks and control characters end a
// token; '"' starts a quoted token running to the next single '"'; '{' starts a
// documentation token running to the next single '}'; '<' starts a new token
// that runs on with the tag name ("<NXentry", "</NXentry"); '=', '>' and '?'
// are tokens of their own, and so is a '/' right before '>'.
class TagTokenizer {
 public:
  explicit TagTokenizer(std::string_view text) : text_(text) {}
  // The next token; false at the end of the text.
  bool Next(TagToken& token);
  // Whether a quoted or documentation token ran to the end of the text.
  bool Unterminated() const { return unterminated_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  bool unterminated_ = false;
};

// ---- Preamble ----

// Bytes of the preamble at the start of `text`: every line up to and
// including the first line that holds "->", unless a line that opens a tag
// (its first non-blank character a '<' not followed by '!' or '?') comes
// first; 0 when there is no such line.
std::size_t PreambleLength(std::string_view text);
// Whether `doc`, written as a file's preamble, reads back as the same text
// (its last line the only one holding "->", no tag line before it).
bool IsPreambleText(std::string_view doc);
// The preamble written when a root's doc is no preamble of its own.
std::string DefaultPreamble();

// ---- Reading ----

// Reads a tag-format text into `root`: the root's name becomes `rootName`, its
// doc the preamble, and the file's top-level tags are appended as its
// children. A tag whose name (or type value) names an entry of `known` (may
// be null) becomes a group of that class. Returns "" when the text was read
// completely, otherwise a text beginning with '!' saying what was wrong (what
// could be read is kept). A UTF-8 byte order mark at the start is skipped; a
// text that is no UTF-8 reads as it is, its first bad line named in the
// result.
std::string ReadTagText(DefinitionNode& root, std::string_view text, const std::string& rootName,
                        const TagKeywords& keywords, const DefinitionList* known);

// Reads a tag-format file. False (and `root` unchanged) when the file cannot
// be opened or is larger than kMaxDefinitionFileSize; `result` then says why,
// otherwise it receives ReadTagText's result. A file written on Windows (its
// first line ending in CR LF) reads with every CR LF as a line end.
bool LoadTagFile(DefinitionNode& root, const std::string& path, const std::string& rootName,
                 const TagKeywords& keywords, const DefinitionList* known, std::string* result = nullptr);

// Reads a whole file into `content`; false when it cannot be opened or read,
// or holds more than `limit` bytes (`why` tells which; kFileTooLargeResult
// for a limit of kMaxDefinitionFileSize).
bool ReadWholeFile(const std::string& path, std::size_t limit, std::string& content, std::string& why);

}  // namespace kestrel
