// kestrel-cli text FILE PATH and kestrel-cli value FILE PATH: value lookups.
#include <cstdio>

#include "CliCommand.h"
#include "app/FormatText.h"
#include "numeric/Empty.h"
#include "nexus/thread/HeadlessDocument.h"

namespace kestrel::cli {
namespace {

// Opens FILE and prints what the lookup gives; usage errors give 2,
// unopenable files and data that cannot be read 1.
template <class Lookup>
int WithTree(const char* usage, const std::vector<std::string>& args, Lookup lookup) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: kestrel-cli %s\n", usage);
    return 2;
  }
  NexusThread thread;
  HeadlessDocument doc(thread);
  std::string error;
  if (!doc.Open(args[0], &error)) {
    if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::string line = lookup(doc.Tree(), args[1]);
  if (doc.LoadFailures() > 0) return 1;  // the loader has told why on stderr
  std::printf("%s\n", line.c_str());
  return 0;
}

int RunText(const std::vector<std::string>& args) {
  return WithTree("text FILE PATH", args,
                  [](NexusTree& tree, const std::string& path) { return tree.ReadText(path, ""); });
}

int RunValue(const std::vector<std::string>& args) {
  return WithTree("value FILE PATH", args, [](NexusTree& tree, const std::string& path) {
    const double v = tree.ReadDouble(path, "");
    return v == EMPTY ? std::string("EMPTY") : FormatText("%.17g", v);
  });
}

const CliCommandRegistrar textReg("text", "text FILE PATH              print the text of the value at PATH", RunText);
const CliCommandRegistrar valueReg("value", "value FILE PATH             print the value at PATH as a number",
                                   RunValue);

}  // namespace
}  // namespace kestrel::cli
