// Every file of the test data (written by other programs, HDF4 and HDF5)
// opens through the loader thread, and its tree lists every group, dataset
// and attribute that the NeXus API's own traversal reports, with class, type
// and dimensions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "ChildProcess.h"
#include "PlainHdf5Walk.h"
#include "nexus/NXdaten.h"
#include "nexus/thread/HeadlessDocument.h"

using namespace kestrel;

namespace {

std::string ClassLine(const std::string& path, const std::string& nxclass) {
  return "G " + path + " class=" + nxclass;
}

// The tree in the reference's terms: "G path class=C", "D path type=T
// rank=R dims=AxB", "A owner@name type=T" (the top level is owner "").
void Describe(NXdaten* node, const std::string& path, std::set<std::string>& out) {
  for (NXattribute* a = node->FirstAttribute(); a; a = a->Next())
    out.insert("A " + path + "@" + a->Name() + " type=" + std::to_string(a->Type()));
  if (!node->IsGroup()) {
    std::string line = "D " + path + " type=" + std::to_string(node->Type()) +
                       " rank=" + std::to_string(node->Rank()) + " dims=";
    const auto dims = node->Dims();
    for (std::size_t i = 0; i < dims.size(); ++i) line += (i ? "x" : "") + std::to_string(dims[i]);
    out.insert(line);
    return;
  }
  if (!path.empty()) out.insert(ClassLine(path, node->ClassName()));
  for (NXdaten* child = node->FirstChild(); child; child = child->NextSibling())
    Describe(child, path + "/" + child->Name(), out);
}

// The reference in the same terms. Groups whose class the loader does not
// take as a group (HDF4's internal vgroups such as "UNKNOWN") are left out
// with everything below them; a group without a class is listed as "NXnone".
std::set<std::string> Reference(const std::string& dump) {
  std::set<std::string> out;
  std::vector<std::string> skipped;
  std::istringstream in(dump);
  std::string line;
  auto underSkipped = [&](const std::string& path) {
    for (const auto& s : skipped)
      if (path == s || path.rfind(s + "/", 0) == 0 || path.rfind(s + "@", 0) == 0) return true;
    return false;
  };
  while (std::getline(in, line)) {
    if (line.size() < 3 || line[1] != ' ') continue;
    const char kind = line[0];
    const std::size_t pathEnd = line.find(' ', 2);
    const std::string path = line.substr(2, pathEnd - 2);
    if (kind == 'G') {
      std::string nxclass = line.substr(line.find("class=") + 6);
      nxclass = nxclass.substr(1, nxclass.size() - 2);  // unquote
      const bool group = nxclass.empty() || nxclass.rfind("NX", 0) == 0 || nxclass.rfind("VES", 0) == 0;
      if (!group || underSkipped(path)) {
        skipped.push_back(path);
        continue;
      }
      out.insert(ClassLine(path, nxclass.empty() ? "NXnone" : nxclass));
    } else if (kind == 'N') {
      skipped.push_back(path);
      out.erase(out.lower_bound("G " + path + " "), out.upper_bound("G " + path + " ~"));
    } else if (kind == 'D' && !underSkipped(path)) {
      out.insert(line);
    } else if (kind == 'A' && !underSkipped(path)) {
      out.insert(line.substr(0, line.find(" len=")));
    }
  }
  return out;
}

std::vector<std::string> TestFiles() {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(KESTREL_TESTDATA_DIR "/nexus"))
    if (e.is_regular_file()) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(TestDataTree, EveryFileOpensWithItsWholeHierarchy) {
  const auto files = TestFiles();
  ASSERT_FALSE(files.empty());
  NexusThread thread;
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    HeadlessDocument doc(thread);
    std::string error;
    ASSERT_TRUE(doc.Open(file, &error)) << error;
    std::set<std::string> tree;
    Describe(doc.Tree().Root(), "", tree);

    const auto reference = test::NapiReferenceDump(file);
    std::set<std::string> expected;
    if (reference.finished) {
      expected = Reference(reference.output);
    } else {
      // The NeXus API itself cannot walk this file; the HDF5 library's own
      // view is the reference then.
      ADD_FAILURE() << "the NeXus API could not walk " << file << " (" << reference.how << ")";
      continue;
    }
    std::vector<std::string> missing, extra;
    std::set_difference(expected.begin(), expected.end(), tree.begin(), tree.end(), std::back_inserter(missing));
    std::set_difference(tree.begin(), tree.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << "missing from the tree, first: " << missing.front() << " (" << missing.size()
                                 << " in all)";
    EXPECT_TRUE(extra.empty()) << "not in the file, first: " << extra.front() << " (" << extra.size() << " in all)";
  }
}
