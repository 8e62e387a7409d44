// Building trees: insertion by path, attributes and text children.
#include <gtest/gtest.h>

#include "TreeTestUtil.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Collects child names in sibling order, which is insertion order.
std::vector<std::string> ChildNames(const NXdaten* group) {
  std::vector<std::string> names;
  for (const NXdaten* c = group->FirstChild(); c; c = c->NextSibling()) names.push_back(c->Name());
  return names;
}

TEST(InsertByPath, CreatesMissingGroupsAsNXnoneInOrder) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  // A fresh root asks to scan children and to load small data only.
  EXPECT_EQ(root->LoadBits(), loadbits::kScanChildren | loadbits::kSmallDataOnly);
  // Missing groups on the way are created as NXnone, and later paths reuse them. sample stays
  // before a although y is added to sample after a exists.
  NXdaten* x = AddData<double>(root, "entry1/sample/x", nxtype::kFloat64, {1.0});
  AddData<double>(root, "entry1/a", nxtype::kFloat64, {2.0});
  AddData<double>(root, "entry1/sample/y", nxtype::kFloat64, {3.0});
  NXdaten* entry = root->FirstChild();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->ClassName(), "NXnone");
  EXPECT_TRUE(entry->InMemory());
  EXPECT_EQ(ChildNames(root), std::vector<std::string>{"entry1"});
  EXPECT_EQ(ChildNames(entry), (std::vector<std::string>{"sample", "a"}));
  EXPECT_EQ(ChildNames(entry->FirstChild()), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(x->ParentNode(), entry->FirstChild());
  // A new dataset is free and in memory but not modified, and its usage is new.
  EXPECT_EQ(x->StateBits(), nodestate::kFree | nodestate::kInMemory);
  EXPECT_EQ(x->UsageState(), usage::kNew);
  // Linking a child marks a never-used parent as looked up.
  EXPECT_EQ(entry->UsageState(), usage::kLookedUp);
}

TEST(InsertByPath, ExistingNameWithoutReplaceAddsAStarredSibling) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  NXdaten* first = AddData<double>(root, "g/v", nxtype::kFloat64, {1.0});
  // Without replace, each further node of a taken name gets one more star; the first node keeps
  // its value.
  NXdaten* second = AddData<double>(root, "g/v", nxtype::kFloat64, {2.0});
  NXdaten* third = AddData<double>(root, "g/v", nxtype::kFloat64, {3.0});
  EXPECT_EQ(second->Name(), "v*");
  EXPECT_EQ(third->Name(), "v**");
  EXPECT_EQ(first->GetDouble(0), 1.0);
  EXPECT_EQ(ChildNames(first->ParentNode()), (std::vector<std::string>{"v", "v*", "v**"}));
}

TEST(InsertByPath, ReplaceTakesNewDimsAndData) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  NXdaten* v = AddData<double>(root, "v", nxtype::kFloat64, {1.0, 2.0});
  EXPECT_EQ(v->ElementCount(), 2);
  // With replace set, the existing node is returned and takes the new dims, data and element
  // count.
  NXdaten* again = root->InsertByPath("v", nxtype::kFloat64, Buffer<double>({7, 8, 9}), {3}, true);
  EXPECT_EQ(again, v);
  EXPECT_EQ(v->Dims(), std::vector<std::int32_t>{3});
  EXPECT_EQ(v->ElementCount(), 3);  // the cached count follows the new dims
  EXPECT_EQ(v->GetDouble(2), 9.0);
  // A group keeps its class when replaced.
  NXdaten* g = root->InsertGroup("g", "NXdata");
  // Replacing a group returns the existing one and keeps its class.
  EXPECT_EQ(root->InsertGroup("g", "NXother", true), g);
  EXPECT_EQ(g->ClassName(), "NXdata");
}

TEST(InsertByPath, NodesOfAnotherTypeArePassedOver) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  NXdaten* dataset = AddData<double>(root, "n", nxtype::kFloat64, {1.0});
  // A group of the same name is appended instead of descending into the dataset.
  NXdaten* inside = AddData<std::int32_t>(root, "n/i", nxtype::kInt32, {5});
  NXdaten* group = inside->ParentNode();
  EXPECT_NE(group, dataset);
  EXPECT_TRUE(group->IsGroup());
  // Same name, other type: a new node of the same name.
  NXdaten* other = AddData<std::int32_t>(root, "n", nxtype::kInt32, {3});
  EXPECT_EQ(other->Name(), "n");
  EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"n", "n", "n"}));
  // Lookups find the first node of a name.
  EXPECT_EQ(root->FindChildByPath("Root/n"), dataset);
}

TEST(InsertByPath, EmptyCharDimensionBecomesOne) {
  NexusTree tree;
  // A char dimension of 0 is stored as 1, giving one element and an empty text.
  NXdaten* t = tree.CreateRoot()->InsertByPath("t", nxtype::kChar, DataBuffer::Allocate(1), {0});
  EXPECT_EQ(t->Dims(), std::vector<std::int32_t>{1});
  EXPECT_EQ(t->ElementCount(), 1);
  EXPECT_EQ(t->GetText(0), "");
}

TEST(InsertByPath, RejectsEmptyComponentsAndDatasetStarts) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  // Each of these is refused with null: an empty path, an empty component between slashes, and a
  // dataset as the starting node.
  EXPECT_EQ(root->InsertByPath("", nxtype::kInt32, DataBuffer(), {1}), nullptr);
  EXPECT_EQ(root->InsertByPath("a//b", nxtype::kInt32, DataBuffer(), {1}), nullptr);
  NXdaten* d = AddData<std::int32_t>(root, "d", nxtype::kInt32, {1});
  EXPECT_EQ(d->InsertByPath("x", nxtype::kInt32, DataBuffer(), {1}), nullptr);
}

TEST(InsertByPath, GroupClassComesFromTheDataAndIsCutAt99) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  const std::string longClass(120, 'C');
  // Class names longer than 99 characters are cut to 99, and names of exactly 99 are kept.
  EXPECT_EQ(root->InsertGroup("a", longClass)->ClassName(), std::string(99, 'C'));
  // A group inserted with an empty buffer gets NXnone as its class.
  EXPECT_EQ(root->InsertByPath("b", nxtype::kGroup, DataBuffer(), {})->ClassName(), "NXnone");
  EXPECT_EQ(root->InsertGroup("c", std::string(99, 'D'))->ClassName(), std::string(99, 'D'));
}

TEST(InsertByPath, ManyAppendsKeepInsertionOrder) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  constexpr int kCount = 20000;
  // 20000 appends under one group; the names must come back as d0..d19999 in order.
  for (int i = 0; i < kCount; ++i) AddUnread(root, "scan/d" + std::to_string(i), nxtype::kInt32, {4});
  const NXdaten* scan = root->FirstChild();
  int i = 0;
  for (const NXdaten* c = scan->FirstChild(); c; c = c->NextSibling(), ++i) {
    ASSERT_EQ(c->Name(), "d" + std::to_string(i));
  }
  EXPECT_EQ(i, kCount);
  EXPECT_TRUE(scan->HasChild("d19999"));
  // Child lookup is case-sensitive.
  EXPECT_FALSE(scan->HasChild("D1"));
}

TEST(AddAttribute, AppendsInOrder) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  AddTextAttribute(root, "a", "1");
  AddTextAttribute(root, "b", "2");
  // A zero-length attribute is appended like the others but is not in memory.
  root->AddAttribute("c", nxtype::kInt32, 0, DataBuffer());
  std::vector<std::string> names;
  for (NXattribute* a = root->FirstAttribute(); a; a = a->Next()) names.push_back(a->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(root->FirstAttribute()->Next()->Next()->InMemory());
  // Attributes report themselves as not being nodes.
  EXPECT_FALSE(root->FirstAttribute()->IsNode());
}

TEST(Navigation, DepthFirstWalksAndClassLists) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  root->InsertGroup("e1", "NXentry");
  root->InsertGroup("e1/inst", "NXinstrument");
  root->InsertGroup("e1/inst/det", "NXdetector");
  AddUnread(root, "e1/inst/det/data", nxtype::kInt32, {10, 10});
  root->InsertGroup("e1/inst/mon", "NXmonitor");
  AddData<std::int32_t>(root, "e1/inst/mon/counts", nxtype::kInt32, {5});
  root->InsertGroup("e2", "NXentry");
  root->InsertGroup("e2/inst", "NXinstrument");
  root->InsertGroup("e2/inst/det", "NXdetector");
  root->InsertGroup("e2/inst/det2", "NXdetector");

  std::vector<std::string> order;
  // Depth-first order visits a node's children before its next sibling, and both groups and
  // datasets appear.
  for (const NXdaten* n = root; n; n = n->NextInDepthFirstOrder()) order.push_back(n->GetPath());
  EXPECT_EQ(order, (std::vector<std::string>{"Root", "Root/e1", "Root/e1/inst", "Root/e1/inst/det",
                                             "Root/e1/inst/det/data", "Root/e1/inst/mon",
                                             "Root/e1/inst/mon/counts", "Root/e2", "Root/e2/inst",
                                             "Root/e2/inst/det", "Root/e2/inst/det2"}));
  // The first of each name wins.
  std::vector<std::string> detectors;
  // e2/inst/det is left out because the name det was already listed under e1. det2 is new and is
  // kept.
  for (NXdaten* d : root->ListGroupsOfClass("NXdetector")) detectors.push_back(d->GetPath());
  EXPECT_EQ(detectors, (std::vector<std::string>{"Root/e1/inst/det", "Root/e2/inst/det2"}));
  std::vector<std::string> ints;
  for (NXdaten* d : root->ListInt32Datasets()) ints.push_back(d->GetPath());
  // Unread datasets are listed as well as loaded ones.
  EXPECT_EQ(ints, (std::vector<std::string>{"Root/e1/inst/det/data", "Root/e1/inst/mon/counts"}));
  EXPECT_EQ(root->NextGroupOfClass("NXnothing"), nullptr);
  // From e1 the search moves on to the following entry, e2.
  EXPECT_EQ(root->FirstChild()->NextGroupOfClass("NXentry")->Name(), "e2");
  EXPECT_EQ(root->ParentNode(), nullptr);
  EXPECT_EQ(root->FindChildByPath("Root/e1/inst/mon/counts")->FirstChild(), nullptr);
}

}  // namespace
