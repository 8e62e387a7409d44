// kestrel-cli text FILE PATH and kestrel-cli value FILE PATH: value lookups.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "CliCommand.h"
#include "support/FormatText.h"
#include "numeric/Empty.h"
#include "nexus/NexusTypes.h"
#include "nexus/thread/HeadlessDocument.h"

namespace kestrel::cli {
namespace {

// Opens FILE (args[0]) and prints what the lookup of PATH (args[1]) gives;
// unopenable files and data that cannot be read give 1.
template <class Lookup>
int WithTree(const std::vector<std::string>& args, Lookup lookup) {
  NexusThread thread;
  HeadlessDocument doc(thread);
  std::string error;
  if (!doc.Open(args[0], &error)) {
    if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // A path that names nothing is a failure; a record that exists without a
  // value prints as such ("" or "EMPTY"). The element index is not part of
  // the record's path.
  const std::string& path = args[1];
  NXattribute* record = doc.Tree().FindNode(std::string_view(path).substr(0, path.find('[')), "", request::kNoChange);
  if (record == nullptr) {
    std::fprintf(stderr, "%s: no node or attribute %s in the file\n", args[0].c_str(), path.c_str());
    return 1;
  }
  // An element index beyond the values of a numeric record names nothing either.
  if (const std::size_t open = path.find('['); open != std::string::npos && record->Type() != nxtype::kChar) {
    const long index = std::strtol(path.c_str() + open + 1, nullptr, 10);
    const std::int32_t count = record->ElementCount();
    if (count > 0 && (index < 0 || index >= count)) {
      std::fprintf(stderr, "%s: %s has %d element(s); index %ld is not one of them\n", args[0].c_str(),
                   path.substr(0, open).c_str(), count, index);
      return 1;
    }
  }
  NXdaten* node = AsNode(record);
  if (node != nullptr && node->LoadFailed()) {
    // Known from the scan (a link that leads nowhere): nobody has said why yet.
    std::fprintf(stderr, "%s\n", LoadFailureMessage(node->GetPath(), args[0], node->LoadFailure()).c_str());
    return 1;
  }
  const std::string line = lookup(doc.Tree(), path);
  // The loader has told why on stderr.
  if (node != nullptr && node->LoadFailed()) return 1;
  std::printf("%s\n", line.c_str());
  return 0;
}

int RunText(const std::vector<std::string>& args) {
  return WithTree(args, [](NexusTree& tree, const std::string& path) { return tree.ReadText(path, ""); });
}

int RunValue(const std::vector<std::string>& args) {
  return WithTree(args, [](NexusTree& tree, const std::string& path) {
    const double v = tree.ReadDouble(path, "");
    return v == EMPTY ? std::string("EMPTY") : FormatText("%.17g", v);
  });
}

// FILE and PATH, the arguments of both lookups.
CliSetup Lookup(int (*run)(const std::vector<std::string>&)) {
  return [run](CLI::App& cmd) {
    auto args = std::make_shared<std::vector<std::string>>(2);
    cmd.add_option("FILE", (*args)[0], "the NeXus file")->required();
    cmd.add_option("PATH", (*args)[1], "a path expression: Root/entry_1/sample/unit_cell[0], Root:file_time")
        ->required();
    return CliRun([run, args] { return run(*args); });
  };
}

const CliCommandRegistrar textReg("text", "print the text of the value at PATH", Lookup(RunText));
const CliCommandRegistrar valueReg("value", "print the value at PATH as a number", Lookup(RunValue));

}  // namespace
}  // namespace kestrel::cli
