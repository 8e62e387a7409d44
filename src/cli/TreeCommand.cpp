// kestrel-cli tree [--load] FILE: the tree view's items as text.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "CliCommand.h"
#include "nexus/TreeDump.h"
#include "nexus/thread/HeadlessDocument.h"

namespace kestrel::cli {
namespace {

int RunTree(bool load, const std::string& file) {
  NexusThread thread;
  HeadlessDocument doc(thread);
  std::string error;
  if (!doc.Open(file, &error)) {
    if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  int unread = load ? doc.LoadAll() : 0;
  const std::string text = DumpTree(doc.Tree());
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Every dataset that stayed unread has had its reason told on stderr.
  if (unread > 0) std::fprintf(stderr, "%d dataset(s) could not be read\n", unread);
  // A group that could not be read lacks its entries in the tree printed.
  const auto groups = doc.UnreadGroups();
  for (const auto& [group, reason] : groups)
    std::fprintf(stderr, "kestrel-cli tree: %s: group %s cannot be read: %s\n", file.c_str(), group.c_str(),
                 reason.c_str());
  return unread > 0 || !groups.empty() ? 1 : 0;
}

struct TreeOptions {
  bool load = false;
  std::string file;
};

const CliCommandRegistrar reg("tree", "print the file's tree as the tree view shows it", [](CLI::App& cmd) {
  auto o = std::make_shared<TreeOptions>();
  cmd.add_flag("--load", o->load, "read every dataset before printing the tree");
  cmd.add_option("FILE", o->file, "the NeXus file")->required();
  return CliRun([o] { return RunTree(o->load, o->file); });
});

}  // namespace
}  // namespace kestrel::cli
