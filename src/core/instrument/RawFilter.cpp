/*
 * Decodes a binary stream of item lists into values tagged with a record (module) and element
 * name, and turns them into definition entries. NextByte pulls bytes from a RawInput through a
 * block buffer. ReadNextValue drains the current list's entries and reads a new list header when
 * the list is spent. Character entries starting with DEFCMD or DEFDAT define record layouts
 * (Define), and other character entries that match a layout's first word start a record
 * (RecordStartedBy). MakeValue names each value from that record's words. Fail stores the first
 * error and ends the stream, and Attach must be called before reading, since it resets all of this
 * state.
 */
#include "instrument/RawFilter.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "support/FormatText.h"
#include "instrument/DefinitionNode.h"
#include "instrument/DefinitionTree.h"

namespace kestrel {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Width in bytes of one element of a type code. Zero marks an unknown code, which AddEntry
// rejects; ReadEntryData multiplies the count by this width.
int BytesPerElement(int code) {
  switch (code) {
    case 1:
    case 9:
      return 2;
    case 2:
    case 10:
    case 3:
    case 4:
    case 5:
      return 4;
    case 16:
      return 1;
    default:
      return 0;
  }
}

// Folds type codes of the same width into the rawtype constants callers see; every other code, 16
// included, passes through unchanged.
int ReportedType(int code) {
  switch (code) {
    case 1:
    case 9:
      return rawtype::kInt16;
    case 2:
    case 10:
      return rawtype::kInt32;
    case 3:
    case 4:
    case 5:
      return rawtype::kFloat;
    default:
      return code;
  }
}

// A name as the records hold it: its first 8 characters, blank-padded.
std::string PaddedName(std::string_view word) {
  // Clips to kRawNameLength, then pads with blanks: "ADET" becomes "ADET    ", the form MakeValue
  // compares against.
  std::string name(word.substr(0, kRawNameLength));
  name.resize(kRawNameLength, ' ');
  return name;
}

// Control bytes, blanks and parentheses separate the words of a definition text.
bool IsWordEnd(unsigned char c) { return c <= ' ' || c == '(' || c == ')'; }

}  // namespace

// ---- Inputs ----

RawFileInput::RawFileInput(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {}

RawFileInput::~RawFileInput() {
  if (file_) std::fclose(file_);
}

// An unopened file reads as empty, which NextByte takes as the end of the input.
std::size_t RawFileInput::Read(unsigned char* buffer, std::size_t size) {
  return file_ ? std::fread(buffer, 1, size, file_) : 0;
}

// Lets NextByte tell a read error from a normal end of file; an unopened file counts as failed.
bool RawFileInput::Failed() const { return !file_ || std::ferror(file_); }

std::size_t RawMemoryInput::Read(unsigned char* buffer, std::size_t size) {
  // pos_ only grows by n, which is at most the bytes left, so the subtraction never wraps.
  const std::size_t n = std::min(size, data_.size() - pos_);
  std::copy_n(data_.data() + pos_, n, buffer);
  pos_ += n;
  return n;
}

// ---- The reader ----

void RawFilter::Attach(RawInput* input) {
  // Resetting here means no definitions, record or error carry over from a previous stream.
  input_ = input;
  Reset();
}

void RawFilter::Reset() {
  blockSize_ = 0;
  blockPos_ = 0;
  offset_ = 0;
  list_.clear();
  nextEntry_ = 0;
  definitions_.clear();
  current_.reset();
  index_ = 0;
  state_ = 0;
  records_ = 0;
  completed_ = false;
  lastWasZero_ = false;
  skipArmed_ = true;
  ended_ = false;
  problem_.clear();
}

bool RawFilter::NextByte(unsigned char& byte) {
  // Refills only once the block is used up; a refill of zero bytes ends the input, and it is an
  // error only if the input reports a failure.
  if (blockPos_ == blockSize_) {
    blockSize_ = input_ ? input_->Read(block_, kRawBlockSize) : 0;
    blockPos_ = 0;
    if (blockSize_ == 0) {
      if (input_ && input_->Failed())
        Fail(FormatText("read error at byte %llu", static_cast<unsigned long long>(offset_)));
      return false;
    }
  }
  byte = block_[blockPos_++];
  ++offset_;
  return true;
}

// Keeps only the first problem and sets ended_, so ReadNextValue stops; it returns false so
// callers can write `return Fail(...)`.
bool RawFilter::Fail(const std::string& why) {
  if (problem_.empty()) problem_ = why;
  ended_ = true;
  return false;
}

bool RawFilter::ReadCount(std::uint64_t& count) {
  unsigned char c = 0;
  if (!NextByte(c)) return Fail(FormatText("file ends inside an item at byte %llu", static_cast<unsigned long long>(offset_)));
  // Bytes below 0x80 are the count itself. Otherwise the low bits pick the width: 1 and 2 read 2
  // or 4 bytes little-endian, 9 and 10 big-endian. Example: 0x81 0x34 0x12 gives 0x1234 = 4660.
  if (c < 0x80) {
    count = c;
    return true;
  }
  const int type = c - 0x80;
  int bytes = 0;
  bool bigEndian = false;
  switch (type) {
    case 1:
      bytes = 2;
      break;
    case 9:
      bytes = 2;
      bigEndian = true;
      break;
    case 2:
      bytes = 4;
      break;
    case 10:
      bytes = 4;
      bigEndian = true;
      break;
    default:
      // offset_ - 1 points back at the code byte already consumed.
      return Fail(FormatText("unknown count code 0x%02X at byte %llu", c, static_cast<unsigned long long>(offset_ - 1)));
  }
  count = 0;
  for (int i = 0; i < bytes; ++i) {
    unsigned char b = 0;
    if (!NextByte(b))
      return Fail(FormatText("file ends inside an item at byte %llu", static_cast<unsigned long long>(offset_)));
    if (bigEndian)
      count = (count << 8) | b;
    else
      count |= static_cast<std::uint64_t>(b) << (8 * i);
  }
  return true;
}

bool RawFilter::AddEntry(int code) {
  if (BytesPerElement(code) == 0)
    return Fail(FormatText("unknown type code %d at byte %llu", code, static_cast<unsigned long long>(offset_ - 1)));
  if (list_.size() >= kMaxRawListEntries)
    return Fail(FormatText("more than %zu entries in one item list at byte %llu", kMaxRawListEntries,
                           static_cast<unsigned long long>(offset_ - 1)));
  // An entry counts one element until a following count byte replaces it.
  list_.push_back(Entry{code, 1, false});
  return true;
}

// Called after an opening 0x80. Each further 0x80 opens a level and each 0x81 with its count
// closes one; other nonzero bytes add entries and 0x00 is ignored. Example: 0x80 0x02 0x81 0x05
// yields one entry of code 2 with count 5, which is 20 data bytes.
bool RawFilter::ReadTypeList() {
  int depth = 1;
  while (depth > 0) {
    unsigned char b = 0;
    if (!NextByte(b))
      return Fail(FormatText("file ends inside an item at byte %llu", static_cast<unsigned long long>(offset_)));
    if (b == 0x80) {
      if (++depth > kMaxRawListNesting)
        return Fail(FormatText("type lists nested deeper than %d at byte %llu", kMaxRawListNesting,
                               static_cast<unsigned long long>(offset_ - 1)));
    } else if (b == 0x81) {
      std::uint64_t count = 0;
      if (!ReadCount(count)) return false;
      if (list_.empty() || list_.back().hasCount) {
        // A second count opens an entry without type code.
        if (list_.size() >= kMaxRawListEntries)
          return Fail(FormatText("more than %zu entries in one item list at byte %llu", kMaxRawListEntries,
                                 static_cast<unsigned long long>(offset_)));
        // The code 0 makes ReadNextValue stop at this entry and drop the rest of the list.
        list_.push_back(Entry{0, count, true});
      } else {
        list_.back().count = count;
        list_.back().hasCount = true;
      }
      --depth;
    } else if (b != 0x00) {
      if (!AddEntry(b)) return false;
    }
  }
  return true;
}

bool RawFilter::ReadEntryData(const Entry& entry, std::string& text) {
  // Example: code 1 with count 3 covers 6 bytes.
  std::uint64_t remaining = entry.count * static_cast<std::uint64_t>(BytesPerElement(entry.code));
  // Only code 16 data is kept as text, up to kMaxRawTextKept characters; other data is skipped.
  const bool keep = entry.code == 16;
  while (remaining > 0) {
    // An empty block is refilled through NextByte one byte at a time. Otherwise a whole span is
    // taken from the block at once, so offset_ must then be advanced here by hand.
    if (blockPos_ == blockSize_) {
      unsigned char b = 0;
      if (!NextByte(b))
        return Fail(FormatText("file ends inside an item at byte %llu", static_cast<unsigned long long>(offset_)));
      if (keep && text.size() < kMaxRawTextKept) text += static_cast<char>(b);
      --remaining;
      continue;
    }
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, blockSize_ - blockPos_));
    if (keep && text.size() < kMaxRawTextKept) {
      const std::size_t kept = std::min(take, kMaxRawTextKept - text.size());
      text.append(reinterpret_cast<const char*>(block_ + blockPos_), kept);
    }
    blockPos_ += take;
    offset_ += take;
    remaining -= take;
  }
  return true;
}

// Words start after the six-character keyword. Example: "DEFCMD MOD (A B(C D))" gives MOD, A, C,
// D, because the inner "(" drops B. words[0] names the record.
bool RawFilter::Define(std::string_view text) {
  auto definition = std::make_shared<Definition>();
  definition->kind = StartsWith(text, "DEFDAT") ? 1 : 0;
  int depth = 0;
  std::size_t i = 6;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '(') {
      // Inside parentheses an opening one replaces the word before it by the
      // group that follows.
      if (depth > 0 && definition->words.size() > 1) definition->words.pop_back();
      ++depth;
      ++i;
    } else if (c == ')') {
      if (depth > 0) --depth;
      ++i;
    } else if (IsWordEnd(c)) {
      ++i;
    } else {
      const std::size_t start = i;
      while (i < text.size() && !IsWordEnd(static_cast<unsigned char>(text[i]))) ++i;
      definition->words.push_back(PaddedName(text.substr(start, i - start)));
    }
  }
  // Set even for a definition with no words.
  state_ = definition->kind == 1 ? 2 : 1;
  if (definition->words.empty()) return true;
  // Redefining a name drops the older definition and puts the new one last; the size limit applies
  // only to new names.
  auto same = std::find_if(definitions_.begin(), definitions_.end(),
                           [&](const auto& d) { return d->words[0] == definition->words[0]; });
  if (same != definitions_.end()) {
    definitions_.erase(same);
  } else if (definitions_.size() >= kMaxRawDefinitions) {
    return Fail(FormatText("more than %zu record definitions at byte %llu", kMaxRawDefinitions,
                           static_cast<unsigned long long>(offset_)));
  }
  definitions_.push_back(std::move(definition));
  return true;
}

std::shared_ptr<const RawFilter::Definition> RawFilter::RecordStartedBy(std::string_view text,
                                                                        std::uint64_t length) const {
  // Prefix match on at most n characters, newest definition first. Example: a 3-character text
  // "MOD" matches a definition named "MODULE  ". Empty text starts no record.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({length, kRawNameLength, text.size()}));
  if (n == 0) return nullptr;
  for (auto it = definitions_.rbegin(); it != definitions_.rend(); ++it)
    if (text.compare(0, n, (*it)->words[0], 0, n) == 0) return *it;
  return nullptr;
}

bool RawFilter::MakeValue(RawValue& value, int code, std::uint64_t count, bool advance, std::string text) {
  const std::size_t words = current_ ? current_->words.size() : 0;
  // Only the first entry of a list moves to the next element word, and never past the last one.
  // Index 1 is the record name itself, so it gives an empty element.
  if (advance && current_ && index_ < words) ++index_;
  value.module = current_ ? current_->words[0] : std::string();
  value.element = (current_ && index_ >= 2 && index_ <= words) ? current_->words[index_ - 1] : std::string();
  value.type = code;
  value.count = count;
  value.text = std::move(text);
  if (state_ == 3 || state_ == 4) state_ = 4;
  // Only the first value after a reset or a completed record can be dropped this way, since
  // skipArmed_ is cleared by every call. `value` is filled in even when it is dropped.
  const bool skip = skipArmed_ && (value.module == "MASTER1V" || value.module == "MASTER2V") &&
                    (value.element == "ADET    " || value.element == "LDET    " || value.element == "DAU     ");
  skipArmed_ = false;
  return !skip;
}

// Returns kValue for each value, kEndMark at a 0xC0 byte, and kEnd at the end of input or after a
// failure.
int RawFilter::ReadNextValue(RawValue& value) {
  while (!ended_) {
    if (nextEntry_ < list_.size()) {
      const Entry entry = list_[nextEntry_];
      const bool first = nextEntry_ == 0;
      ++nextEntry_;
      if (entry.code == 0) {  // an entry without type code ends the list
        nextEntry_ = list_.size();
        continue;
      }
      std::string text;
      if (!ReadEntryData(entry, text)) break;
      const int type = ReportedType(entry.code);
      if (type == rawtype::kCharacters) {
        if (StartsWith(text, "DEFCMD") || StartsWith(text, "DEFDAT")) {
          // An oversized definition text is fatal, not skipped.
          if (entry.count > kMaxRawDefinitionText) {
            Fail(FormatText("definition text of %llu characters before byte %llu (at most %zu)",
                            static_cast<unsigned long long>(entry.count), static_cast<unsigned long long>(offset_),
                            kMaxRawDefinitionText));
            break;
          }
          if (!Define(text)) break;
          continue;
        }
        // From here on, values map to words[1], words[2], and so on of this definition.
        if (auto record = RecordStartedBy(text, entry.count)) {
          current_ = std::move(record);
          index_ = 1;
          ++records_;
          state_ = 3;
          continue;
        }
      }
      if (MakeValue(value, type, entry.count, first, std::move(text))) return rawresult::kValue;
      continue;
    }

    // The start of an item list.
    unsigned char b = 0;
    if (!NextByte(b)) break;
    list_.clear();
    nextEntry_ = 0;
    if (b == 0xC0) {
      ended_ = true;
      return rawresult::kEndMark;
    }
    if (b == 0x00) {
      // Inside a record, each 0x00 is an element without a value. Example: with words MOD, A, B, a
      // value list moves to A, one 0x00 gives an empty B, and the next 0x00 (index 4) completes
      // the record.
      if (state_ == 3 || state_ == 4) {
        lastWasZero_ = true;
        ++index_;
        if (current_ && index_ <= current_->words.size()) {
          if (MakeValue(value, rawtype::kNoValue, 0, false, std::string())) return rawresult::kValue;
          continue;
        }
        state_ = 0;  // past the last element: the record is complete
        completed_ = true;
        skipArmed_ = true;
        continue;
      }
      // Any byte other than 0x00 clears lastWasZero_ below; outside a record a single 0x00 is
      // otherwise skipped.
      if (completed_ && lastWasZero_) break;  // two empty elements after a record: the end
      lastWasZero_ = true;
      continue;
    }
    lastWasZero_ = false;
    if (b == 0x80) {
      if (!ReadTypeList()) break;
    } else {
      if (!AddEntry(b)) break;
      std::uint64_t count = 0;
      if (!ReadCount(count)) break;
      list_.back().count = count;
      list_.back().hasCount = true;
    }
  }
  // Every break, whether an error or the end of input, ends the stream until the next Attach.
  ended_ = true;
  return rawresult::kEnd;
}

// ---- Conversion ----

namespace {

// Cuts at the first blank or control byte: "ADET    " becomes "ADET".
std::string CutName(const std::string& name) {
  std::size_t end = 0;
  while (end < name.size() && static_cast<unsigned char>(name[end]) >= '!') ++end;
  return name.substr(0, end);
}

// A text value as a name: up to a NUL, without trailing blanks and control characters.
std::string TextName(const std::string& text) {
  std::string name = text.substr(0, text.find('\0'));
  while (!name.empty() && static_cast<unsigned char>(name.back()) < '!') name.pop_back();
  return name;
}

const char* TypeName(int type) {
  switch (type) {
    case rawtype::kInt16:
    case rawtype::kInt32:
      return "NX_INT";
    case rawtype::kFloat:
      return "NX_FLOAT";
    case rawtype::kCharacters:
      return "NX_CHAR";
    default:
      return "";  // an element without value tells no type
  }
}

// Every value returned counts, including those outside any record. Non-character values with a
// count of 2 or more become arrays: a count of 3 gives "[3]".
DatConversion Convert(RawFilter& reader, RawInput& input, DefinitionNode& node) {
  DatConversion result;
  result.opened = true;
  reader.Attach(&input);
  RawValue value;
  while (reader.ReadNextValue(value) == rawresult::kValue) {
    ++result.values;
    const std::string module = CutName(value.module);
    if (module.empty()) continue;  // a value outside any record
    std::string element = CutName(value.element);
    // In DEFINE and EXPTYPE records a non-empty character value names the entry in place of the
    // element word.
    if ((module == "DEFINE" || module == "EXPTYPE") && value.type == rawtype::kCharacters) {
      const std::string text = TextName(value.text);
      if (!text.empty()) element = text;
    }
    const bool array = value.type != rawtype::kCharacters && value.type != rawtype::kNoValue && value.count >= 2;
    const std::string dimensions = array ? FormatText("[%llu]", static_cast<unsigned long long>(value.count)) : "";
    AddVestalEntry(node, module, element, TypeName(value.type), dimensions);
  }
  result.problem = reader.Problem();
  // Detached because `input` is destroyed when the caller returns.
  reader.Attach(nullptr);
  return result;
}

}  // namespace

DatConversion ConvertDatFile(RawFilter& reader, const std::string& path, DefinitionNode& node) {
  RawFileInput input(path);
  // Nothing is read; a default result is returned after the message on stderr.
  if (!input.Opened()) {
    std::fputs("file open error\n", stderr);
    return {};
  }
  return Convert(reader, input, node);
}

DatConversion ConvertDatData(RawFilter& reader, std::string_view data, DefinitionNode& node) {
  RawMemoryInput input(data);
  return Convert(reader, input, node);
}

// An iterative depth-first walk with an explicit stack; each folder's entries are sorted by file
// name so files are converted in a fixed order. One RawFilter is reused, since Attach resets it
// for each file. Listing and file failures are collected, not thrown.
DatWalkReport ConvertDatDirectory(const std::string& directory, DefinitionNode& node) {
  namespace fs = std::filesystem;
  DatWalkReport report;
  RawFilter reader;
  struct Level {
    std::vector<fs::directory_entry> entries;
    std::size_t next = 0;
  };
  auto list = [&](const fs::path& folder, Level& level) {
    std::error_code error;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error) {
      report.failures.push_back(folder.string() + ": " + error.message());
      return false;
    }
    // An iteration error stops listing this folder but keeps the entries read so far.
    for (fs::directory_iterator end; it != end; it.increment(error)) {
      if (error) {
        report.failures.push_back(folder.string() + ": " + error.message());
        break;
      }
      level.entries.push_back(*it);
    }
    std::sort(level.entries.begin(), level.entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    return true;
  };
  std::vector<Level> stack(1);
  if (!list(directory, stack.back())) return report;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next >= level.entries.size()) {
      stack.pop_back();
      continue;
    }
    // Copied before any push_back, which could move the stack and leave `level` dangling.
    const fs::directory_entry entry = level.entries[level.next++];
    std::error_code error;
    // Links to folders are not followed: a link back up would never end.
    if (entry.is_symlink(error) && fs::is_directory(entry.path(), error)) continue;
    if (entry.is_directory(error)) {
      Level inner;
      if (list(entry.path(), inner)) stack.push_back(std::move(inner));
      continue;
    }
    std::string name = entry.path().filename().string();
    // The extension test ignores case: "run.dat" ends in "DAT".
    if (name.size() < 3) continue;
    std::string last = name.substr(name.size() - 3);
    for (char& c : last) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (last != "DAT") continue;
    ++report.files;
    const DatConversion converted = ConvertDatFile(reader, entry.path().string(), node);
    if (!converted.opened)
      report.failures.push_back(entry.path().string() + ": file open error");
    else if (!converted.problem.empty())
      report.failures.push_back(entry.path().string() + ": " + converted.problem);
    else
      ++report.converted;
  }
  return report;
}

}  // namespace kestrel
