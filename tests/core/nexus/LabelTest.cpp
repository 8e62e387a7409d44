// Tree-view texts: labels of groups and datasets in every load state,
// attribute lines and paths.
#include <gtest/gtest.h>

#include "TreeTestUtil.h"
#include "nexus/TextFormat.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

TEST(Label, OneElementShowsTheValueWithoutBrackets) {
  NexusTree tree;
  NXdaten* x = AddData<double>(tree.CreateRoot(), "x", nxtype::kFloat64, {3.0});
  // One element prints without brackets, formatted as %f.
  EXPECT_EQ(x->Label(), "x (NX_FLOAT64) = 3.000000");
}

// Past 25 elements the label prints the first 25 and closes with " ... ]"; 30 elements are used
// here.
TEST(Label, ThirtyElementsShowTwentyFiveAndAnEllipsis) {
  NexusTree tree;
  std::vector<double> values;
  std::string expected = "x (NX_FLOAT64[30]) = [";
  for (int i = 0; i < 30; ++i) {
    values.push_back(i);
    // The expected text uses the same %f formatting, with single spaces between values.
    if (i < 25) expected += (i ? " " : "") + FormatText("%f", static_cast<double>(i));
  }
  expected += " ... ]";
  NXdaten* x = AddData(tree.CreateRoot(), "x", nxtype::kFloat64, values);
  EXPECT_EQ(x->Label(), expected);
}

TEST(Label, TwoToTwentyFiveElementsCloseTheBracketWithoutEllipsis) {
  NexusTree tree;
  NXdaten* v = AddData<std::int16_t>(tree.CreateRoot(), "v", nxtype::kInt16, {-1, 2});
  // With 2..25 elements every value is printed and the bracket closes directly.
  EXPECT_EQ(v->Label(), "v (NX_INT16[2]) = [-1 2]");
}

TEST(Label, Int8PrintsSigned) {
  NexusTree tree;
  NXdaten* b = AddData<std::uint8_t>(tree.CreateRoot(), "b", nxtype::kInt8, {0xFF});
  // The same byte is printed signed in the label but read unsigned by GetDouble.
  EXPECT_EQ(b->Label(), "b (NX_INT8) = -1");
  EXPECT_EQ(b->GetDouble(0), 255.0);
}

TEST(Label, CharactersArePrintedOneByOne) {
  NexusTree tree;
  NXdaten* t = tree.CreateRoot()->SetTextChild("t", "abc");
  // SetTextChild stores the terminating NUL, so "abc" has 4 elements. Each character is printed
  // followed by a space, and the NUL prints as nothing.
  EXPECT_EQ(t->Label(), "t (NX_CHAR[4]) = [a b c ]");
  NXdaten* u = tree.Root()->SetTextChild("u", "\xC3\xA9!");  // a UTF-8 sequence stays one character
  // Two bytes plus '!' plus NUL make 4 elements, printed as three items.
  EXPECT_EQ(u->Label(), "u (NX_CHAR[4]) = [\xC3\xA9 ! ]");
}

TEST(Label, RankTwoNotInMemory) {
  NexusTree tree;
  NXdaten* d = AddUnread(tree.CreateRoot(), "counts", nxtype::kInt32, {256, 256});
  // Rank 2 shows the dims after the type and the load state instead of values. Attaching a buffer
  // of 256 * 256 * 4 bytes (NX_INT32) makes it "in memory".
  EXPECT_EQ(d->Label(), "counts (NX_INT32) [256,256] ... (not yet in memory) ... ");
  d->SetLoadBits(loadbits::kLoadRequested);
  EXPECT_EQ(d->Label(), "counts (NX_INT32) [256,256] ... requested ... ");
  d->SetLoadBits(loadbits::kLoading);
  EXPECT_EQ(d->Label(), "counts (NX_INT32) [256,256] ... loading ... ");
  d->AttachLoadedData(DataBuffer::Allocate(256 * 256 * 4));
  EXPECT_EQ(d->Label(), "counts (NX_INT32) [256,256] ... in memory ... ");
}

TEST(Label, RankOneNotInMemory) {
  NexusTree tree;
  NXdaten* big = AddUnread(tree.CreateRoot(), "big", nxtype::kFloat32, {100});
  // Rank 1 keeps the "[100]" form and puts the load state inside the brackets.
  EXPECT_EQ(big->Label(), "big (NX_FLOAT32[100]) = [ ... (not yet in memory) ... ]");
  big->SetLoadBits(loadbits::kLoadRequested);
  EXPECT_EQ(big->Label(), "big (NX_FLOAT32[100]) = [ ... requested ...]");
  NXdaten* one = AddUnread(tree.Root(), "one", nxtype::kFloat32, {1});
  one->SetLoadBits(loadbits::kLoadRequested | loadbits::kLoading);
  EXPECT_EQ(one->Label(), "one (NX_FLOAT32) =  ... loading ... ]");
}

TEST(Label, GroupsShowTheirClass) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  // Groups print their class in parentheses; a new root is NXnone.
  EXPECT_EQ(root->Label(), "Root (NXnone)");
  EXPECT_EQ(root->InsertGroup("entry1", "NXentry")->Label(), "entry1 (NXentry)");
}

TEST(Label, UnlistedTypesSayWhy) {
  NexusTree tree;
  NXdaten* v = AddData<std::int64_t>(tree.CreateRoot(), "v", 28, {1, 2});
  // An unlisted type prints the error text once for each of its two elements.
  EXPECT_EQ(v->Label(), "v UNKNOWN[2]) = [NX_ERROR: Invalid type in PrintValues NX_ERROR: Invalid type in PrintValues]");
}

TEST(Label, SixtyFourBitIntegersShowTheirExactValues) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  // 9007199254740993 is 2^53 + 1, which no double holds, so the exact text shows that 64-bit
  // values are printed without going through double.
  NXdaten* v = AddData<std::int64_t>(root, "v", nxtype::kInt64, {-1, 9007199254740993LL});
  EXPECT_EQ(v->Label(), "v (NX_INT64[2]) = [-1 9007199254740993]");
  NXdaten* u = AddData<std::uint64_t>(root, "u", nxtype::kUint64, {18446744073709551615ull});
  EXPECT_EQ(u->Label(), "u (NX_UINT64) = 18446744073709551615");
  NXattribute* a = root->AddAttribute("n", nxtype::kInt64, 2, Buffer<std::int64_t>({3, -4}));
  // Attribute items start with '#' and list values separated by spaces, without brackets.
  EXPECT_EQ(a->AttributeItemText(), "#n (NX_INT64) = 3 -4");
}

TEST(AttributeItemText, TextAndNumbers) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  NXattribute* time = AddTextAttribute(root, "file_time", "2024-05-01 10:00:00");
  NXattribute* axes = root->AddAttribute("axes", nxtype::kInt32, 2, Buffer<std::int32_t>({1, 2}));
  NXattribute* scale = root->AddAttribute("scale", nxtype::kFloat32, 1, Buffer<float>({0.5f}));
  // Char attributes print as one text; number attributes print each value, floats as %f.
  EXPECT_EQ(time->AttributeItemText(), "#file_time (NX_CHAR) = 2024-05-01 10:00:00");
  EXPECT_EQ(axes->AttributeItemText(), "#axes (NX_INT32) = 1 2");
  EXPECT_EQ(scale->AttributeItemText(), "#scale (NX_FLOAT32) = 0.500000");
  EXPECT_TRUE(time->InMemory());
  EXPECT_EQ(time->Parent(), root);
}

TEST(GetPath, NodesAndAttributes) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  NXdaten* formula = root->SetTextChild("entry_1/sample/chemical_formula", "NaCl");
  // Node paths join names with '/'. An attribute follows its node's path after a ':'.
  EXPECT_EQ(root->GetPath(), "Root");
  EXPECT_EQ(formula->GetPath(), "Root/entry_1/sample/chemical_formula");
  EXPECT_EQ(AddTextAttribute(root, "file_time", "t")->GetPath(), "Root:file_time");
}

}  // namespace
