/*
 * Cuts a ';'-separated measurement table to a key range and a set of output columns. ReadTableInfo
 * reads only the header and the keys, which give the column items, the key list and any non-UTF-8
 * line. AssignExtractColumns maps each item to an output column, folding families into shared
 * columns. ExtractTable uses that map to rewrite every line in range. ExtractRows wraps this for
 * files: it builds the whole result in memory and replaces the target only when the source was
 * read completely and is UTF-8 throughout.
 */
#include "instrument/DatabaseExtract.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/FormatText.h"
#include "instrument/CreateXmlFiles.h"
#include "instrument/DefinitionWriter.h"
#include "xml/TextEncoding.h"

namespace kestrel {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Dropping one trailing CR lets CR LF files split into the same fields as LF files.
bool ReadLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Two output columns filled in turn by the members of a family.
struct Alternating {
  // Indices of the two output columns, created on first use, so -1 means the column has not been
  // made yet.
  int first = -1;
  int second = -1;
  int members = 0;
};

}  // namespace

// Examples: "a;b;" gives "a", "b", ""; "a;;b" gives "a", "", "b"; ";" gives two empty fields; and
// "a;b;c" with a limit of 2 gives only "a", "b".
std::vector<std::string> SplitTableLine(std::string_view line, std::size_t limit) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  while (pos < line.size() && fields.size() < limit) {
    const std::size_t semicolon = line.find(';', pos);
    if (semicolon == std::string_view::npos) {
      fields.emplace_back(line.substr(pos));
      return fields;
    }
    fields.emplace_back(line.substr(pos, semicolon - pos));
    pos = semicolon + 1;
    if (pos == line.size() && fields.size() < limit) fields.emplace_back();  // a last, empty field
  }
  return fields;
}

std::string TableKey(std::string_view line) { return std::string(line.substr(0, line.find(';'))); }

// Only the first invalid line is recorded. `opened` is set even when the stream is empty, and in
// that case the items are just the two pseudo items.
TableInfo ReadTableInfo(std::istream& in) {
  TableInfo info;
  std::string line;
  if (!ReadLine(in, line)) line.clear();
  line.erase(0, Utf8BomLength(line));
  info.opened = true;
  std::size_t number = 1;
  auto check = [&] {
    if (info.problem.empty() && FirstInvalidUtf8Line(line) != 0) info.problem = InvalidUtf8Message(number);
  };
  check();
  info.items = SplitTableLine(line);
  info.items.emplace_back(kSgenItem);
  info.items.emplace_back(kSgen1Item);
  while (ReadLine(in, line)) {
    ++number;
    check();
    info.keys.push_back(TableKey(line));
  }
  return info;
}

TableInfo LoadTableInfo(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The default TableInfo has `opened` false, which tells a missing file apart from an empty one.
  if (!in) return {};
  return ReadTableInfo(in);
}

ExtractColumns AssignExtractColumns(const ExtractRequest& request) {
  const std::size_t n = request.items.size();
  auto selected = [&](std::size_t i) { return i < request.selected.size() && request.selected[i]; };
  bool sgen = false, sgen1 = false, mm1 = false;
  // The folding flags come from whether the pseudo items are selected. Members of a family are
  // folded even when they are not selected themselves.
  for (std::size_t i = 0; i < n; ++i) {
    if (!selected(i)) continue;
    sgen1 = sgen1 || request.items[i] == kSgen1Item;
    sgen = sgen || request.items[i] == kSgenItem;
    mm1 = mm1 || request.items[i] == kMm1Item;
  }
  ExtractColumns columns;
  columns.columnOf.assign(n, -1);
  auto found = [&](const char* name) {
    columns.names.emplace_back(name);
    return static_cast<int>(columns.names.size()) - 1;
  };
  // Members alternate between the two columns by their order in the list. Example: SGEN.A, SGEN.B
  // and SGEN.C go to Center, Stepsize and Center. Columns are created when first used, so header
  // order follows the first member seen.
  auto alternate = [&](Alternating& family, const char* first, const char* second) {
    int& column = family.members % 2 == 0 ? family.first : family.second;
    if (column < 0) column = found(family.members % 2 == 0 ? first : second);
    ++family.members;
    return column;
  };
  Alternating sgen1Family, sgenFamily;
  int masterModule = -1;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = request.items[i];
    if (sgen1 && StartsWith(name, "SGEN1") && name != "SGEN1.STEP.f") {
      columns.columnOf[i] = alternate(sgen1Family, "SGEN1 from", "SGEN1 to");
    } else if (sgen && StartsWith(name, "SGEN.") && name != "SGEN.STEP.f") {
      columns.columnOf[i] = alternate(sgenFamily, "SGEN Center", "SGEN Stepsize");
    } else if (mm1 && StartsWith(name, "MM1")) {
      if (masterModule < 0) masterModule = found("Master Modul");
      columns.columnOf[i] = masterModule;
    } else if (selected(i) && !StartsWith(name, "<")) {
      columns.columnOf[i] = found(name.c_str());
    }
  }
  return columns;
}

std::size_t ExtractTable(std::istream& in, std::ostream& out, const ExtractRequest& request) {
  const ExtractColumns columns = AssignExtractColumns(request);
  auto writeLine = [&](const std::vector<std::string>& values) {
    for (std::size_t c = 0; c < values.size(); ++c) {
      if (c > 0) out << ';';
      out << values[c];
    }
    out << '\n';
  };
  writeLine(columns.names);
  std::string line;
  if (!ReadLine(in, line)) return 0;  // the header
  std::size_t invalid = FirstInvalidUtf8Line(WithoutUtf8Bom(line)) != 0 ? 1 : 0;
  std::vector<std::string> values(columns.names.size());
  for (std::size_t number = 2; ReadLine(in, line); ++number) {
    if (invalid == 0 && FirstInvalidUtf8Line(line) != 0) invalid = number;
    const std::string key = TableKey(line);
    // Keys are compared as strings. Example: with the range "100" to "200", the key "1500" is
    // included and "30" is not.
    if (key < request.from || key > request.to) continue;
    // The limit keeps each field index below the size of columnOf. Later members of a folded
    // column overwrite earlier ones unless they are empty.
    const std::vector<std::string> fields = SplitTableLine(line, request.items.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const int column = columns.columnOf[i];
      if (column >= 0 && !fields[i].empty()) values[static_cast<std::size_t>(column)] = fields[i];
    }
    writeLine(values);
    // Values are cleared after each line, so a value never carries over into the next row.
    for (std::string& v : values) v.clear();
  }
  return invalid;
}

ExtractOutcome ExtractRows(const std::string& source, const std::string& target, const ExtractRequest& request) {
  ExtractOutcome outcome;
  std::error_code error;
  // Files that do not exist yet set `error`, which counts as "not the same", so a new target is
  // allowed. The check comes before opening the source, so the target cannot overwrite its own
  // source.
  if (std::filesystem::equivalent(source, target, error) && !error) {
    outcome.message = FormatText("Source and target are the same file:\n%s", target.c_str());
    return outcome;
  }
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    outcome.message = FormatText("%s\n%s", kUnableToOpenReadFile, source.c_str());
    return outcome;
  }
  std::ostringstream text;
  if (const std::size_t invalid = ExtractTable(in, text, request)) {
    outcome.message = FormatText("%s\n%s", source.c_str(), InvalidUtf8Message(invalid).c_str());
    return outcome;
  }
  // A stream error while reading means the extract may be short, so the target is not replaced in
  // that case.
  if (in.bad() || !ReplaceFileContents(target, text.str())) {
    outcome.message = FormatText("%s\n%s", kUnableToOpenWriteFile, target.c_str());
    return outcome;
  }
  outcome.written = true;
  return outcome;
}

}  // namespace kestrel
