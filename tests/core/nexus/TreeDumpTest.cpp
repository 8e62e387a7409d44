// The text dump shows every tree-view item with its indentation, one line each.
#include <gtest/gtest.h>

#include <algorithm>

#include "TreeTestUtil.h"
#include "nexus/TreeDump.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// The dump is empty for an empty tree. Otherwise it prints one line per item, indented two spaces
// per level, with attributes ('#') ahead of child nodes. An unread dataset shows its dims and
// "(not yet in memory)" instead of values. The text child "ab" prints as an NX_CHAR[3] array,
// character by character.
TEST(TreeDump, AttributesBeforeChildrenOneLevelDeeper) {
  NexusTree tree;
  EXPECT_EQ(DumpTree(tree), "");
  NXdaten* root = tree.CreateRoot();
  AddTextAttribute(root, "file_time", "2024-05-01");
  NXdaten* entry = root->InsertGroup("entry1", "NXentry");
  AddTextAttribute(entry, "title", "run 7");
  AddData<double>(root, "entry1/x", nxtype::kFloat64, {3});
  NXdaten* counts = AddUnread(root, "entry1/data/counts", nxtype::kInt32, {4, 4});
  counts->AddAttribute("signal", nxtype::kInt32, 1, Buffer<std::int32_t>({1}));
  root->SetTextChild("entry2/name", "ab");

  EXPECT_EQ(DumpTree(tree),
            "Root (NXnone)\n"
            "  #file_time (NX_CHAR) = 2024-05-01\n"
            "  entry1 (NXentry)\n"
            "    #title (NX_CHAR) = run 7\n"
            "    x (NX_FLOAT64) = 3.000000\n"
            "    data (NXnone)\n"
            "      counts (NX_INT32) [4,4] ... (not yet in memory) ... \n"
            "        #signal (NX_INT32) = 1\n"
            "  entry2 (NXnone)\n"
            "    name (NX_CHAR[3]) = [a b ]\n");
  // DumpNode starts indenting at the given level: at level 1, counts gets two spaces and its
  // attribute gets four.
  EXPECT_EQ(DumpNode(counts, 1),
            "  counts (NX_INT32) [4,4] ... (not yet in memory) ... \n"
            "    #signal (NX_INT32) = 1\n");
}

// Control characters in values and in names are escaped. \r, \n and \t print as backslash letters,
// and others print as \x plus two uppercase hex digits (0x1b becomes \x1B). A plain backslash is
// left undoubled.
TEST(TreeDump, ControlCharactersKeepEveryItemOnOneLine) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  AddTextAttribute(root, "notes", "line one\r\nline two\tend\x1b[0m C:\\data\x7f");
  root->SetTextChild("two\nlines", "a\nb");
  const std::string dump = DumpTree(tree);
  EXPECT_EQ(dump,
            "Root (NXnone)\n"
            "  #notes (NX_CHAR) = line one\\r\\nline two\\tend\\x1B[0m C:\\data\\x7F\n"
            "  two\\nlines (NX_CHAR[4]) = [a \\n b ]\n");
  // Three items give three newlines, so no escaped character started a line of its own.
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 3);
}

}  // namespace
