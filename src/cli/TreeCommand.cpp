// kestrel-cli tree [--load] FILE: the tree view's items as text.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <vector>
#include <memory>
#include <string>

#include "CliCommand.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/NodeLoader.h"
#include "nexus/TreeDump.h"
#include "nexus/thread/NexusThread.h"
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
  // Datasets known as unreadable before the load (broken links) are named
  // here; those that fail while loading are named by the loader.
  NexusTree& tree = doc.Tree();
  std::vector<NXdaten*> failedBefore;
  for (NXdaten* node = tree.Root(); load && node != nullptr; node = node->NextInDepthFirstOrder())
    if (!node->IsGroup() && node->LoadFailed()) failedBefore.push_back(node);
  int unread = load ? doc.LoadAll() : 0;
  const std::string text = DumpTree(tree);
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (unread > 0) {
    for (NXdaten* node = tree.Root(); node != nullptr; node = node->NextInDepthFirstOrder()) {
      if (node->IsGroup() || node->InMemory() || ReadsFramesFromFile(&tree, node)) continue;
      const bool known = std::find(failedBefore.begin(), failedBefore.end(), node) != failedBefore.end();
      if (node->LoadFailed() && !known) continue;  // told by the loader
      const std::string reason = node->LoadFailed() ? node->LoadFailure() : std::string("its data did not arrive");
      std::fprintf(stderr, "%s\n", LoadFailureMessage(node->GetPath(), file, reason).c_str());
    }
    std::fprintf(stderr, "%d dataset(s) could not be read\n", unread);
  }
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
