/*
 * Parses tag-format text into a DefinitionNode tree. ReadTagText turns CR LF into LF and NUL bytes
 * into blanks, then keeps the leading preamble lines as the root's doc. TagTokenizer splits the
 * rest into words, quoted values and braced documentation. TagTextReader feeds those tokens
 * through a small state machine: between tags, inside a tag, after a key, and after '='. Each
 * opened tag becomes a group child, and its keys set properties or add attribute children. Only
 * the first problem is kept, as a '!' string, and "" means the text read without one.
 */
#include "instrument/TagReader.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <vector>

#include "instrument/DefinitionList.h"
#include "instrument/DefinitionNode.h"
#include "instrument/DefinitionTree.h"
#include "instrument/TagEscape.h"
#include "instrument/TagKeywords.h"
#include "xml/TextEncoding.h"
#include "xml/XmlMessages.h"

namespace kestrel {
namespace {

// Control bytes, space and 0x7F count as blank, which is the same set that TagEscape escapes.
bool IsBlank(unsigned char c) { return c <= 0x20 || c == 0x7F; }

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// '/' is missing here because Next lets it end a word only when a '>' follows.
bool EndsWord(char c) {
  return IsBlank(static_cast<unsigned char>(c)) || c == '"' || c == '{' || c == '<' || c == '=' || c == '>' ||
         c == '?';
}

// Problems of a text, the first one kept as the reader's result.
constexpr char kUnterminated[] = "!Unterminated quoted value or documentation";
constexpr char kUnclosed[] = "!Missing closing tag";
constexpr char kStrayClose[] = "!Closing tag without opening tag";
constexpr char kStrayText[] = "!Unexpected text outside a tag";
constexpr char kNoValue[] = "!Key without value";
constexpr char kTooDeep[] = "!Tags nested deeper than 1000 levels";
constexpr char kOpenComment[] = "!Unterminated comment";

// Keeps a stack of open tags whose bottom entry is the root. New top-level tags go after the
// children the root already has.
class TagTextReader {
 public:
  TagTextReader(DefinitionNode& root, const TagKeywords& keywords, const DefinitionList* known)
      : keywords_(keywords), known_(known) {
    open_.push_back({&root, root.LastChild()});
  }

  // Reading halts early only when nesting is too deep. The end-of-text checks come after the
  // problems found while reading, so an earlier problem still wins.
  std::string Read(std::string_view body) {
    TagTokenizer tokens(body);
    TagToken token;
    while (!stopped_ && tokens.Next(token)) Take(token);
    if (tokens.Unterminated()) Problem(kUnterminated);
    if (inComment_) Problem(kOpenComment);
    if (state_ == State::Value || state_ == State::Equals) Problem(kNoValue);
    if (open_.size() > 1) Problem(kUnclosed);
    return problem_;
  }

 private:
  enum class State { Between, InTag, Equals, Value };

  // Each open tag keeps its last child, so a new child is inserted without walking the child list.
  struct Open {
    DefinitionNode* node;
    DefinitionNode* last;  // its last child, so that appending stays cheap
  };

  void Problem(const char* text) {
    if (problem_.empty()) problem_ = text;
  }

  DefinitionNode& Current() { return *open_.back().node; }

  // A comment ends at a '>' token that directly follows a token containing "--", because the
  // tokenizer splits "-->" into "--" and ">". For example, "<!---->" gives "<!----", which sets
  // sawDashes_ since "--" occurs at offset 4, and then ">" ends the comment.
  void Take(const TagToken& token) {
    const bool word = token.kind == TagToken::Word;
    if (inComment_) {
      if (sawDashes_ && token.text.find('>') != std::string::npos) {
        inComment_ = false;
        sawDashes_ = false;
      } else {
        sawDashes_ = token.text.find("--") != std::string::npos;
      }
      return;
    }
    if (inDeclaration_) {
      if (word && token.text == ">") inDeclaration_ = false;
      return;
    }
    if (word && StartsWith(token.text, "<!--")) {
      inComment_ = true;
      sawDashes_ = token.text.find("--", 4) != std::string::npos;
      return;
    }
    switch (state_) {
      case State::Between:
        Between(token);
        break;
      case State::InTag:
        InTag(token);
        break;
      case State::Equals:
        // A key must be followed by '='. Any other token records kNoValue and is handled again as
        // tag content, so it is not lost.
        if (word && token.text == "=") {
          state_ = State::Value;
        } else {
          Problem(kNoValue);
          state_ = State::InTag;
          InTag(token);
        }
        break;
      case State::Value:
        // A doc, a new tag or '>' cannot be a value. Any other word or quoted token is one, so in
        // <x a = b> the attribute a gets the value "b".
        if (token.kind == TagToken::Doc || (word && (StartsWith(token.text, "<") || token.text == ">"))) {
          Problem(kNoValue);
          state_ = State::InTag;
          InTag(token);
        } else {
          Apply(key_, token.text);
          state_ = State::InTag;
        }
        break;
    }
  }

  void Between(const TagToken& token) {
    if (token.kind != TagToken::Word) {
      Problem(kStrayText);
      return;
    }
    const std::string& text = token.text;
    // A closing token pops the innermost open tag; its name is not compared.
    if (StartsWith(text, "</")) {
      Close();
    } else if (StartsWith(text, "<?") || StartsWith(text, "<!")) {
      inDeclaration_ = true;  // an XML declaration or doctype: skipped up to its '>'
    } else if (StartsWith(text, "<")) {
      // The '<' is dropped and the rest is decoded, so "<a%20b" opens a tag named "a b".
      OpenNode(DecodeTagName(std::string_view(text).substr(1)));
    } else if (text != ">") {
      Problem(kStrayText);
    }
  }

  void InTag(const TagToken& token) {
    if (token.kind == TagToken::Doc) {
      Current().doc = token.text;
      return;
    }
    const std::string& text = token.text;
    if (token.kind == TagToken::Word) {
      // The tokenizer yields "/" only directly before '>', so this is a self-closing "/>", and the
      // ">" that follows is then ignored in Between.
      if (StartsWith(text, "</") || text == "/") {
        Close();
        state_ = State::Between;
        return;
      }
      if (text == "?") {
        Current().standard = 1;
        return;
      }
      if (text == ">") return;
      // A '<' inside an unfinished tag starts a new tag, and the unfinished tag stays open. So "<a
      // <b" makes b a child of a.
      if (StartsWith(text, "<")) {
        state_ = State::Between;
        Between(token);
        return;
      }
    }
    // Every other token is taken as a key, quoted ones included.
    key_ = text;
    state_ = State::Equals;
  }

  // Depth is checked before anything is added, and a too-deep tag stops the whole read. The class
  // name comes from the known list when it has the tag name, and is otherwise inherited from the
  // parent. attributes_ is cleared because attribute lookups concern only the tag being read.
  void OpenNode(const std::string& name) {
    if (open_.size() > kMaxDefinitionDepth) {
      Problem(kTooDeep);
      stopped_ = true;
      return;
    }
    Open& parent = open_.back();
    DefinitionNode* node = parent.last ? parent.last->InsertAfter() : parent.node->AppendChild();
    parent.last = node;
    node->name = name;
    node->type = defclass::kGroupType;
    node->className = (known_ && known_->Has(name)) ? name : parent.node->className;
    open_.push_back({node, nullptr});
    attributes_.clear();
    state_ = State::InTag;
  }

  void Close() {
    if (open_.size() > 1) {
      open_.pop_back();
    } else {
      Problem(kStrayClose);
    }
  }

  // The first attribute child of that name: keys are read only while a tag
  // has no other children, so that is the last attribute the tag added.
  DefinitionNode* AttributeChild(const std::string& name) {
    const auto found = attributes_.find(name);
    return found == attributes_.end() ? nullptr : found->second;
  }

  void Apply(const std::string& key, const std::string& value) {
    DefinitionNode& node = Current();
    const TagKeywords& k = keywords_;
    if (key == k.name) {
      // A name key moves the tag name into className. For example, <NXentry name="entry1"> gets
      // className "NXentry" and name "entry1".
      if (!node.name.empty()) node.className = node.name;
      node.name = value;
    } else if (key == k.source) {
      node.source = value;
    } else if (key == k.comment) {
      node.comment = value;
    } else if (key == k.exptype) {
      node.experimentTypes = NormaliseExperimentTypes(value);
    } else if (key == k.compress) {
      node.compress = value;
    } else if (key == k.type) {
      // A known class name makes the node a group of that class. Any other value is split at '[',
      // so "NX_FLOAT[3,4]" gives type "NX_FLOAT" and dimensions "[3,4]".
      if (known_ && known_->Has(value)) {
        node.className = value;
        node.type = defclass::kGroupType;
      } else {
        const std::size_t bracket = value.find('[');
        node.type = value.substr(0, bracket);
        node.dimensions = bracket == std::string::npos ? std::string() : value.substr(bracket);
      }
    } else if (key.size() > k.dotSource.size() && EndsWith(key, k.dotSource)) {
      if (DefinitionNode* attribute = AttributeChild(DecodeTagName(key.substr(0, key.size() - k.dotSource.size()))))
        attribute->source = value;
    } else if (key.size() > k.dotType.size() && EndsWith(key, k.dotType)) {
      if (DefinitionNode* attribute = AttributeChild(DecodeTagName(key.substr(0, key.size() - k.dotType.size()))))
        attribute->type = value;
    } else {
      // Each new attribute goes before the children read earlier. The first attribute becomes last
      // while the tag has no other child, so later subtags are inserted after the attributes.
      DefinitionNode* attribute = node.PrependChild();
      if (!open_.back().last) open_.back().last = attribute;
      attribute->className = defclass::kAttribute;
      attribute->type = "NX_CHAR";
      attribute->name = DecodeTagName(key);
      attribute->comment = value;
      attributes_[attribute->name] = attribute;
    }
  }

  const TagKeywords& keywords_;
  const DefinitionList* known_;
  std::vector<Open> open_;
  // The attributes of the tag being read, by name (the last of a name).
  std::unordered_map<std::string, DefinitionNode*> attributes_;
  State state_ = State::Between;
  std::string key_;
  bool inComment_ = false;
  bool sawDashes_ = false;
  bool inDeclaration_ = false;
  bool stopped_ = false;
  std::string problem_;
};

}  // namespace

// Quoted and braced tokens run to their closing character, with a doubled closing character
// standing for itself. If the closing character never comes, they take the rest of the text and
// mark the tokenizer as unterminated. '=', '>', '?' and a "/" before '>' are one-character words.
// Every other word runs to a word-ending character.
bool TagTokenizer::Next(TagToken& token) {
  const std::size_t size = text_.size();
  while (pos_ < size && IsBlank(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  if (pos_ >= size) return false;
  token.text.clear();
  const char first = text_[pos_];
  if (first == '"' || first == '{') {
    const char close = first == '"' ? '"' : '}';
    token.kind = first == '"' ? TagToken::Quoted : TagToken::Doc;
    ++pos_;
    for (;;) {
      const std::size_t end = text_.find(close, pos_);
      if (end == std::string_view::npos) {
        token.text.append(text_.substr(pos_));
        pos_ = size;
        unterminated_ = true;
        return true;
      }
      token.text.append(text_.substr(pos_, end - pos_));
      // For example, "a""b" yields the value a"b.
      if (end + 1 < size && text_[end + 1] == close) {
        token.text += close;  // a doubled closing character stands for itself
        pos_ = end + 2;
        continue;
      }
      pos_ = end + 1;
      return true;
    }
  }
  token.kind = TagToken::Word;
  if (first == '=' || first == '>' || first == '?' || (first == '/' && pos_ + 1 < size && text_[pos_ + 1] == '>')) {
    token.text = first;
    ++pos_;
    return true;
  }
  const std::size_t start = pos_;
  ++pos_;  // the first character, '<' included
  while (pos_ < size) {
    const char c = text_[pos_];
    // '/' ends a word only before '>' and never as the word's second character. So "</x" stays
    // whole, while "<a/>" gives "<a", "/" and ">".
    if (EndsWord(c) || (c == '/' && pos_ + 1 < size && text_[pos_ + 1] == '>' && pos_ > start + 1)) break;
    ++pos_;
  }
  token.text.assign(text_.substr(start, pos_ - start));
  return true;
}

// Scans line by line and returns the length up to and including the first line containing "->". It
// returns 0 if, before such a line, it meets a line whose first non-blank '<' opens a real tag
// (not "<!" or "<?"), or a lone '<'. For DefaultPreamble, the line "<?xml...?>" passes and the
// comment line ends the preamble.
std::size_t PreambleLength(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    std::size_t first = 0;
    while (first < line.size() && IsBlank(static_cast<unsigned char>(line[first]))) ++first;
    if (first + 1 < line.size() && line[first] == '<' && line[first + 1] != '!' && line[first + 1] != '?') return 0;
    if (first + 1 == line.size() && line[first] == '<') return 0;
    if (line.find("->") != std::string_view::npos) return next;
    pos = next;
  }
  return 0;
}

// A tag start "<x" is appended after the doc so that the scan is bounded. The doc counts as a
// preamble only if the scan ends exactly at its end. So "<!-- a -->\nmore\n" fails, because the
// scan stops after the first line.
bool IsPreambleText(std::string_view doc) {
  if (doc.empty()) return false;
  std::string written(doc);
  if (written.back() != '\n') written += '\n';
  const std::size_t length = written.size();
  written += "\n<x";
  return PreambleLength(written) == length;
}

std::string DefaultPreamble() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- Kestrel definition file -->\n";
}

std::string ReadTagText(DefinitionNode& root, std::string_view text, const std::string& rootName,
                        const TagKeywords& keywords, const DefinitionList* known) {
  text = WithoutUtf8Bom(text);
  // A file whose first line ends in CR LF was written on Windows: there every
  // CR LF is a line end. A NUL byte counts as a blank.
  const std::size_t firstEnd = text.find('\n');
  const bool windows = firstEnd != std::string_view::npos && firstEnd > 0 && text[firstEnd - 1] == '\r';
  std::string normal;
  normal.reserve(text.size());
  if (windows) {
    // Copy the runs between CR LF pairs whole; the LF stays.
    std::size_t from = 0;
    // Only each CR is dropped, so "a\r\nb" becomes "a\nb". A lone CR is kept.
    for (std::size_t cr = text.find("\r\n"); cr != std::string_view::npos; cr = text.find("\r\n", cr + 2)) {
      normal.append(text.substr(from, cr - from));
      from = cr + 1;
    }
    normal.append(text.substr(from));
  } else {
    normal.assign(text);
  }
  // This runs after the line ends are normalised, and gives every NUL the same blank that "%00"
  // decodes to.
  for (std::size_t nul = normal.find('\0'); nul != std::string::npos; nul = normal.find('\0', nul + 1))
    normal[nul] = ' ';
  const std::size_t preamble = PreambleLength(normal);
  std::string doc = normal.substr(0, preamble);
  if (!doc.empty() && doc.back() != '\n') doc += '\n';
  root.name = rootName;
  root.doc = std::move(doc);
  TagTextReader reader(root, keywords, known);
  std::string result = reader.Read(std::string_view(normal).substr(preamble));
  // The UTF-8 check runs only when parsing found no problem, and reports the first bad line.
  if (result.empty())
    if (const std::size_t line = FirstInvalidUtf8Line(normal)) result = "!" + InvalidUtf8Message(line);
  return result;
}

// Returns false with a '!' reason in `why` and leaves `content` empty. On success `content` holds
// at most `limit` bytes.
bool ReadWholeFile(const std::string& path, std::size_t limit, std::string& content, std::string& why) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    why = kFileCanNotOpenResult;
    return false;
  }
  content.clear();
  auto tooLarge = [&] {
    why = limit == kMaxDefinitionFileSize ? std::string(kFileTooLargeResult)
                                          : "!File too large (more than " + std::to_string(limit) + " bytes)";
    content.clear();
    return false;
  };
  // Told before a byte is read where the size is known.
  std::error_code error;
  // A file_size error is ignored, because the read loop below still enforces the limit.
  const auto size = std::filesystem::file_size(path, error);
  if (!error && size > limit) return tooLarge();
  char buffer[65536];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    if (n == 0) break;
    // The limit is checked before appending, so `content` never exceeds `limit`.
    if (content.size() + n > limit) return tooLarge();
    content.append(buffer, n);
  }
  // fread returns 0 both at the end of the file and on an error; ferror tells which.
  if (std::ferror(file.get())) {
    why = "!Error reading file";
    content.clear();
    return false;
  }
  return true;
}

// Returns false only when the file cannot be read. Parse problems still return true, with a
// non-empty `*result`, and `result` may be null.
bool LoadTagFile(DefinitionNode& root, const std::string& path, const std::string& rootName,
                 const TagKeywords& keywords, const DefinitionList* known, std::string* result) {
  std::string content;
  std::string why;
  if (!ReadWholeFile(path, kMaxDefinitionFileSize, content, why)) {
    if (result) *result = why;
    return false;
  }
  std::string read = ReadTagText(root, content, rootName, keywords, known);
  if (result) *result = std::move(read);
  return true;
}

}  // namespace kestrel
