// kestrel-cli db-extract SRC --from K --to K --columns ... --out DST: the
// database extract -- a range of lines of the instrument's ';'-separated
// table and a choice of columns, families of columns folded.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <string>

#include "CliArguments.h"
#include "CliCommand.h"
#include "instrument/DatabaseExtract.h"

namespace kestrel::cli {
namespace {

// Extracts a range of keys and a choice of columns from a ';'-separated table. LoadTableInfo reads
// the table's column names and keys; each name from --columns is marked in a selection that runs
// parallel to the column list, and ExtractRows writes the chosen rows and columns to --out.
// Whether --from and --to appeared is read from their CLI11 options when the command runs, so a
// range end left out falls back to the table's first or last key.
struct DbExtractOptions {
  std::string source;
  std::string from;
  std::string to;
  std::string columns;
  std::string out;
};

int RunDbExtract(const DbExtractOptions& o, bool fromGiven, bool toGiven) {
  const std::string command = "db-extract";
  const TableInfo info = LoadTableInfo(o.source);
  // An unreadable table and a table with a reported problem fail with different messages, both
  // before anything is written.
  if (!info.opened) return Failure(command, o.source + ": cannot be read");
  if (!info.problem.empty()) return Failure(command, o.source + ": " + info.problem);
  ExtractRequest request;
  request.items = info.items;
  request.selected.assign(info.items.size(), false);
  // Names must match a column exactly; an unknown one is a usage error, and naming a column twice
  // only marks it again.
  for (const std::string& name : Split(o.columns)) {
    const auto it = std::find(info.items.begin(), info.items.end(), name);
    if (it == info.items.end()) return UsageError(command, "the table has no column '" + name + "'");
    request.selected[static_cast<std::size_t>(it - info.items.begin())] = true;
  }
  // As in the dialog, the range covers the whole table unless given.
  request.from = fromGiven ? o.from : (info.keys.empty() ? std::string() : info.keys.front());
  request.to = toGiven ? o.to : (info.keys.empty() ? std::string() : info.keys.back());
  const ExtractOutcome outcome = ExtractRows(o.source, o.out, request);
  if (!outcome.written) return Failure(command, outcome.message);
  return 0;
}

const CliCommandRegistrar reg(
    "db-extract", "a range of lines and a choice of columns of the instrument's table", [](CLI::App& cmd) {
      auto o = std::make_shared<DbExtractOptions>();
      cmd.add_option("SRC", o->source, "the ';'-separated table (a header line, then one line per key)")->required();
      CLI::Option* from = cmd.add_option("--from", o->from, "first key (compared as text; default: the first line's)");
      CLI::Option* to = cmd.add_option("--to", o->to, "last key (compared as text; default: the last line's)");
      cmd.add_option("--columns", o->columns,
                     "the columns, comma-separated; <SGEN>, <SGEN1> and <MM1> fold their families")
          ->required();
      cmd.add_option("--out", o->out, "the table to write")->required()->check(FileName());
      // The options' pointers are captured so count() is asked after parsing; count() > 0 means
      // the option was on the command line, so even an explicit empty --from is taken as given.
      return CliRun([o, from, to] { return RunDbExtract(*o, from->count() > 0, to->count() > 0); });
    });

}  // namespace
}  // namespace kestrel::cli
