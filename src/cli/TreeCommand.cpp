// kestrel-cli tree [--load] FILE: the tree view's items as text.
#include <cstdio>

#include "CliCommand.h"
#include "nexus/TreeDump.h"
#include "nexus/thread/HeadlessDocument.h"

namespace kestrel::cli {
namespace {

int RunTree(const std::vector<std::string>& args) {
  bool load = false;
  std::string file;
  for (const auto& a : args) {
    if (a == "--load") {
      load = true;
    } else if (file.empty() && !a.empty() && a[0] != '-') {
      file = a;
    } else {
      std::fprintf(stderr, "usage: kestrel-cli tree [--load] FILE\n");
      return 2;
    }
  }
  if (file.empty()) {
    std::fprintf(stderr, "usage: kestrel-cli tree [--load] FILE\n");
    return 2;
  }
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
  return unread > 0 ? 1 : 0;
}

const CliCommandRegistrar reg("tree", "tree [--load] FILE          print the file's tree as the tree view shows it",
                              RunTree);

}  // namespace
}  // namespace kestrel::cli
