#pragma once
// The database extract: a ';'-separated table kept by the instrument (a header
// line of column names, then one line per measurement whose first field is
// its key) cut to a range of keys and a choice of columns. Families of
// columns can be folded into combined columns:
//
// - "<SGEN1>" selected: every column whose name begins with "SGEN1" (except
//   "SGEN1.STEP.f") goes, alternately, to "SGEN1 from" and "SGEN1 to";
// - "<SGEN>" selected: the same for "SGEN." columns (except "SGEN.STEP.f")
//   with "SGEN Center" and "SGEN Stepsize";
// - "<MM1>" selected (only when the table has such a column): every column
//   whose name begins with "MM1" goes to "Master Modul".
//
// A folded column holds the last non-empty value of its members in a line.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// The pseudo items that follow the table's columns in the list.
inline constexpr char kSgenItem[] = "<SGEN>";
inline constexpr char kSgen1Item[] = "<SGEN1>";
inline constexpr char kMm1Item[] = "<MM1>";
// The list item shown when the source cannot be read.
inline constexpr char kEmptyItem[] = "<Empty>";

// The fields of a line split at every ';': a line ending in ';' has a last
// empty field, an empty line none. At most `limit` fields.
std::vector<std::string> SplitTableLine(std::string_view line, std::size_t limit = std::string_view::npos);
// The key of a line: the text before its first ';' (all of it without one).
std::string TableKey(std::string_view line);

struct TableInfo {
  bool opened = false;
  std::string problem;             // the first line that is not UTF-8 text ("" when all are)
  std::vector<std::string> items;  // the header's columns, then "<SGEN>" and "<SGEN1>"
  std::vector<std::string> keys;   // of every further line, in file order
};

// A UTF-8 byte order mark before the header is skipped.
TableInfo ReadTableInfo(std::istream& in);
TableInfo LoadTableInfo(const std::string& path);

struct ExtractRequest {
  std::vector<std::string> items;  // the list: the columns and the pseudo items
  std::vector<bool> selected;      // one flag per item
  std::string from;                // first key (included)
  std::string to;                  // last key (included)
};

// The output columns: for every item the position of its output column, or
// -1; and the header names in order.
struct ExtractColumns {
  std::vector<int> columnOf;
  std::vector<std::string> names;
};
ExtractColumns AssignExtractColumns(const ExtractRequest& request);

// Writes the header line and every line of the key range (keys compared as
// byte strings), one field per output column. Lines end in "\n"; "\r\n" in
// the source counts as a line end. Returns the first line of the source that
// is not UTF-8 text (0 when all are); its lines are cut all the same.
std::size_t ExtractTable(std::istream& in, std::ostream& out, const ExtractRequest& request);

struct ExtractOutcome {
  bool written = false;
  std::string message;  // why nothing was written
};

// The extract from file to file. Refused, with a message, when source and
// target are the same file (the source would be lost), when the source
// cannot be read, is not UTF-8 text or the target cannot be written.
ExtractOutcome ExtractRows(const std::string& source, const std::string& target, const ExtractRequest& request);

}  // namespace kestrel
