#pragma once
// RAW_Filter: the reader of the instrument-control system's data files ("DAT"
// files), a self-describing stream of typed items.
//
// An item list starts with a byte: 0xC0 ends the data; 0x80 opens a list of
// type codes closed by 0x81 (0x00 inside is ignored, a nested 0x80 ... 0x81
// adds its entries to the same list) and followed by an element count for the
// list's last entry; 0x00 stands for an element without a value; any other
// byte is the type code of a list of one entry, followed by its element count.
// An element count is a byte below 0x80, or 0x80 + t and a count of type t (1
// or 9: 16-bit little or big endian, 2 or 10: 32-bit). Each entry with a type
// code is followed by its data. Texts "DEFCMD name elements..." and
// "DEFDAT name elements..." define records; a text beginning with a record's
// name starts that record, and the values that follow belong to its
// elements in turn.
//
// Every table of the reader is bounded: a list of more than 31 entries, more
// than 127 record definitions, a definition text longer than
// kMaxRawDefinitionText, an unknown type or count code, or a file that ends
// inside an item end the data with a reason (Problem()). Counts read from the
// file never size an allocation: data are skipped and only the start of a
// text is kept.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

class DefinitionNode;

inline constexpr std::size_t kRawBlockSize = 512;
inline constexpr std::size_t kMaxRawListEntries = 31;
inline constexpr std::size_t kMaxRawDefinitions = 127;
inline constexpr std::size_t kRawNameLength = 8;
inline constexpr std::size_t kMaxRawDefinitionText = 1024;
// Characters kept of a text value.
inline constexpr std::size_t kMaxRawTextKept = 1024;
// Deepest nesting of type lists.
inline constexpr int kMaxRawListNesting = 255;

// Type codes of the item stream.
namespace rawtype {
inline constexpr int kInt16 = 1;       // reported for 1 and 9
inline constexpr int kInt32 = 2;       // reported for 2 and 10
inline constexpr int kFloat = 5;       // reported for 3, 4 and 5
inline constexpr int kCharacters = 16;
inline constexpr int kNoValue = 0;     // an element without value (0x00)
}  // namespace rawtype

// Results of ReadNextValue.
namespace rawresult {
inline constexpr int kValue = 0;
inline constexpr int kEnd = 1;      // end of the data, a read error or a damaged file (see Problem())
inline constexpr int kEndMark = 2;  // the end mark 0xC0
}  // namespace rawresult

struct RawValue {
  std::string module;   // the record's name, 8 characters (blank-padded)
  std::string element;  // the element's name, 8 characters (blank-padded), or empty
  int type = 0;         // one of rawtype
  std::uint64_t count = 0;
  std::string text;     // characters: the start of the text (at most kMaxRawTextKept)
};

// Where the bytes come from: a file read in blocks of 512 bytes, or memory.
class RawInput {
 public:
  virtual ~RawInput() = default;
  // Up to `size` bytes; 0 at the end or on a read error (Failed() tells).
  virtual std::size_t Read(unsigned char* buffer, std::size_t size) = 0;
  virtual bool Failed() const { return false; }
};

class RawFileInput : public RawInput {
 public:
  // Opens the file; Opened() tells whether it could be.
  explicit RawFileInput(const std::string& path);
  ~RawFileInput() override;
  bool Opened() const { return file_ != nullptr; }
  std::size_t Read(unsigned char* buffer, std::size_t size) override;
  bool Failed() const override;

 private:
  FILE* file_ = nullptr;
};

class RawMemoryInput : public RawInput {
 public:
  explicit RawMemoryInput(std::string_view data) : data_(data) {}
  std::size_t Read(unsigned char* buffer, std::size_t size) override;

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

class RawFilter {
 public:
  // Reads from `input` (not owned; it must outlive the reading).
  void Attach(RawInput* input);
  // No definitions, no record, positioned at the input's start.
  void Reset();

  // The next value: rawresult::kValue with `value` filled, or the end.
  int ReadNextValue(RawValue& value);

  // Why the data ended early ("" for an end mark, two empty elements after a
  // record, or the end of the file between items).
  const std::string& Problem() const { return problem_; }
  std::uint64_t RecordCount() const { return records_; }
  std::size_t DefinitionCount() const { return definitions_.size(); }

 private:
  struct Entry {
    int code = 0;  // the stream's type code; 0 for an entry without one
    std::uint64_t count = 1;
    bool hasCount = false;
  };
  struct Definition {
    int kind = 0;                    // 0 command, 1 data
    std::vector<std::string> words;  // the record name, then the element names (8 characters each)
  };

  bool NextByte(unsigned char& byte);
  bool Fail(const std::string& why);
  bool ReadCount(std::uint64_t& count);
  bool ReadTypeList();
  bool AddEntry(int code);
  bool ReadEntryData(const Entry& entry, std::string& text);
  bool Define(std::string_view text);
  std::shared_ptr<const Definition> RecordStartedBy(std::string_view text, std::uint64_t length) const;
  // Fills `value` for a value of the current record; false when it is skipped.
  bool MakeValue(RawValue& value, int code, std::uint64_t count, bool advance, std::string text);

  RawInput* input_ = nullptr;
  unsigned char block_[kRawBlockSize];
  std::size_t blockSize_ = 0;
  std::size_t blockPos_ = 0;
  std::uint64_t offset_ = 0;  // of the next byte in the file

  std::vector<Entry> list_;
  std::size_t nextEntry_ = 0;  // the next entry of the current list to take
  std::vector<std::shared_ptr<const Definition>> definitions_;
  std::shared_ptr<const Definition> current_;
  std::size_t index_ = 0;  // the current element index; 1 is the record's name
  int state_ = 0;          // 0 none, 1 command definition, 2 data definition, 3 record header, 4 value
  std::uint64_t records_ = 0;
  bool completed_ = false;     // a record has been completed
  bool lastWasZero_ = false;   // the last item was a 0x00 byte
  bool skipArmed_ = true;      // the next value may be the one that is skipped
  bool ended_ = false;
  std::string problem_;
};

// ---- Conversion into a definition tree ----

struct DatConversion {
  bool opened = false;
  std::uint64_t values = 0;
  std::string problem;  // why the file ended early, or ""
};

// Reads one data file and adds its modules and elements below `node` (see
// AddVestalEntry). The file cannot be opened: "file open error" on stderr and
// `opened` false.
DatConversion ConvertDatFile(RawFilter& reader, const std::string& path, DefinitionNode& node);
// The same for data held in memory.
DatConversion ConvertDatData(RawFilter& reader, std::string_view data, DefinitionNode& node);

struct DatWalkReport {
  int files = 0;      // data files found
  int converted = 0;  // read to their end without a problem
  std::vector<std::string> failures;  // one line per file or folder that failed, with the reason
};

// Converts every file below `directory` whose name ends in "DAT" (any case),
// folders entered in name order, links to folders not followed.
DatWalkReport ConvertDatDirectory(const std::string& directory, DefinitionNode& node);

}  // namespace kestrel
