// Efficiency files: any file is read into a fresh tree with two detector
// groups without a crash; a file that fails leaves the tree as it was.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "FuzzSupport.h"
#include "document/EfficiencyFileReader.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"

using namespace kestrel;

namespace {

// The input goes to an in-memory file that the reader opens by name.
int InputFile() {
  static const int fd = ::memfd_create("efficiency", 0);
  return fd;
}

int CountNodes(NXdaten* node) {
  int count = 0;
  for (; node; node = node->NextSibling()) count += 1 + CountNodes(node->FirstChild());
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = InputFile();
  if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
  if (::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  root->InsertGroup("entry_1/Q4/ADET1", "NXdetector");
  root->InsertGroup("entry_1/Q4/ADET2", "NXdetector");
  const int before = CountNodes(root);
  const std::string result = ReadEfficiencyFile(tree, path);
  if (!IsEfficiencyGroup(result)) fuzz::Check(CountNodes(root) == before, "a failed file changed the tree: " + result);
  return 0;
}
