// Where the transformation looks for the run variable and the flat-cone
// angle: inside the entry being transformed, or -- for values kept outside
// the entries -- where the path says.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nexus/DataBuffer.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "transform/LdetSetup.h"

namespace kestrel {
namespace {

void AddValues(NXdaten* root, const std::string& path) {
  const std::vector<double> values{0.0, 1.0};
  DataBuffer buffer = DataBuffer::Allocate(values.size() * sizeof(double));
  std::memcpy(buffer.data(), values.data(), values.size() * sizeof(double));
  ASSERT_NE(root->InsertByPath(path, nxtype::kFloat64, std::move(buffer), {2}), nullptr) << path;
}

TEST(LdetLookup, EntryPathsFollowTheEntryAndOthersAreTakenAsWritten) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  ASSERT_NE(root->InsertGroup("entry_1", "NXentry"), nullptr);
  ASSERT_NE(root->InsertGroup("entry_2", "NXentry"), nullptr);
  AddValues(root, "entry_1/sample/omega");
  AddValues(root, "entry_2/sample/omega");
  AddValues(root, "unsavedValues/VESTAL/POSITION_OMGX");

  struct Case {
    const char* path;
    const char* found;  // "" when nothing is found
  } cases[] = {
      {"Root/entry_1/sample/omega", "Root/entry_2/sample/omega"},
      {"/sample/omega", "Root/entry_2/sample/omega"},
      {"sample/omega", "Root/entry_2/sample/omega"},
      {"Root/unsavedValues/VESTAL/POSITION_OMGX", "Root/unsavedValues/VESTAL/POSITION_OMGX"},
      {"Root/unsavedValues/VESTAL/NONE", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    NXattribute* node = FindBelowEntry(tree, c.path, "Root/entry_2");
    if (*c.found == '\0') {
      EXPECT_EQ(node, nullptr);
    } else {
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->GetPath(), c.found);
    }
  }
}

}  // namespace
}  // namespace kestrel
