// The tree algorithms: merging experiment types, completing groups with their
// standard classes, the general definition, copies, paths, sorting, removal,
// control-system entries, the checks and the tree images.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DefinitionTestSupport.h"
#include "instrument/DefinitionChecks.h"
#include "instrument/DefinitionDisplay.h"
#include "instrument/DefinitionTree.h"
#include "instrument/DefinitionWriter.h"
#include "instrument/TagKeywords.h"
#include "instrument/TagReader.h"

namespace kestrel::test {
namespace {

// A list entry holding a tree built from a description (the tree hangs below
// the entry's root as a tag file's top-level groups do).
DefinitionFile& AddEntry(DefinitionList& list, const std::string& name, const std::string& description,
                         bool selected = true) {
  // The entry root is named NXroot, the built tree hangs below it as its children, and RepairLinks
  // is given the entry root as their parent.
  DefinitionFile& entry = list.Add(name, name + ".xml");
  entry.root = std::make_unique<DefinitionNode>();
  entry.root->name = "NXroot";
  entry.root->firstChild = BuildTree(description).release();
  RepairLinks(entry.root->firstChild, entry.root.get());
  entry.selected = selected;
  return entry;
}

// Items are whole ';'-separated words: "SC" is added to "SCX" although it is a prefix, but is not
// added again to "SC;SCX". Normalising drops empty items and repeats and keeps the first order.
TEST(ExperimentTypes, WholeItemsOnly) {
  EXPECT_EQ(AddExperimentType("SCX", "SC"), "SCX;SC");
  EXPECT_EQ(AddExperimentType("SC;SCX", "SC"), "SC;SCX");
  EXPECT_EQ(AddExperimentType("", "a"), "a");
  EXPECT_EQ(NormaliseExperimentTypes("SCX;SC;;SCX;S"), "SCX;SC;S");
  EXPECT_TRUE(HasExperimentType("a;SCX", "SCX"));
  EXPECT_FALSE(HasExperimentType("a;SCX", "SC"));
  EXPECT_FALSE(HasExperimentType("a;SCX", ""));
}

// Four selected entries share entry/title, so it appears once, with the four types in entry order;
// the unselected "off" entry adds nothing.
TEST(GeneralDefinition, ExperimentTypesMergeIntoOneNode) {
  DefinitionList types;
  AddEntry(types, "a", "entry|NXentry|DIR\n  title|NXentry|NX_CHAR\n  a_only|NXentry|NX_INT");
  AddEntry(types, "b", "entry|NXentry|DIR\n  title|NXentry|NX_CHAR");
  AddEntry(types, "SCX", "entry|NXentry|DIR\n  title|NXentry|NX_CHAR");
  AddEntry(types, "SC", "entry|NXentry|DIR\n  title|NXentry|NX_CHAR");
  AddEntry(types, "off", "entry|NXentry|DIR\n  unused|NXentry|NX_CHAR", false);
  DefinitionList classes;
  DefinitionNode root;
  // With no base tree and an empty class list, the result comes from the experiment types alone.
  BuildGeneralDefinition(root, nullptr, types, classes);

  EXPECT_EQ(root.name, "NXroot");
  EXPECT_EQ(root.source, "NexusAPI/Automatic");
  DefinitionNode* title = FindNodeByPath(&root, "/NXroot/entry/title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->experimentTypes, "a;b;SCX;SC");
  EXPECT_NE(title->flags & defflag::kFromExperiment, 0u);
  EXPECT_NE(title->flags & defflag::kNoSource, 0u);
  EXPECT_EQ(title->parent, root.firstChild);
  EXPECT_EQ(FindNodeByPath(&root, "/NXroot/entry/a_only")->experimentTypes, "a");
  EXPECT_EQ(FindNodeByPath(&root, "/NXroot/entry/unused"), nullptr);
  // Merged once: entry holds title and a_only only.
  EXPECT_EQ(Describe(root.firstChild),
            "/NXroot/entry NXentry DIR {a;b;SCX;SC}\n"
            "/NXroot/entry/title NXentry NX_CHAR {a;b;SCX;SC}\n"
            "/NXroot/entry/a_only NXentry NX_INT {a}\n");
}

TEST(GeneralDefinition, BaseAndStandardClasses) {
  // The instrument's own definition: entry with a title source and Q4.
  auto base = BuildTree(
      "NXroot|NXroot|DIR|NexusAPI/Automatic\n"
      "  entry|NXentry|DIR|$empty\n"
      "    title|NXentry|NX_CHAR|Vestal/MASTER1V/TITLE\n"
      "    Q4|NXinstrument|DIR|$empty\n");
  DefinitionList types;
  DefinitionNode root;
  // With the real base classes, groups of the base tree gain their class members.
  BuildGeneralDefinition(root, base.get(), types, BaseClasses());

  EXPECT_EQ(root.source, "NexusAPI/Automatic");
  DefinitionNode* entry = FindNodeByPath(&root, "NXroot/entry");
  ASSERT_NE(entry, nullptr);
  // The class makes the group a standard item (bold, flag 0x1) and adds its
  // members, unnamed groups matched by class.
  EXPECT_EQ(entry->standard, 0);
  EXPECT_NE(entry->flags & defflag::kFromClass, 0u);
  EXPECT_NE(entry->flags & defflag::kStandard, 0u);
  DefinitionNode* title = FindNodeByPath(&root, "NXroot/entry/title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->source, "Vestal/MASTER1V/TITLE");
  EXPECT_EQ(title->flags & defflag::kNoSource, 0u);
  DefinitionNode* start = FindNodeByPath(&root, "NXroot/entry/start_time");
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->className, "field");
  EXPECT_EQ(start->standard, 0);
  EXPECT_EQ(start->flags & (defflag::kNoSource | defflag::kStandard | defflag::kFromClass),
            defflag::kNoSource | defflag::kStandard | defflag::kFromClass);
  // Exactly one NXdata group is expected: class members already matched by class are not added
  // twice.
  int dataGroups = 0;
  for (DefinitionNode* c = entry->firstChild; c; c = c->next) dataGroups += c->className == "NXdata";
  EXPECT_EQ(dataGroups, 1);
  // The instrument group got its own class's members, one level deeper.
  EXPECT_NE(FindNodeByPath(&root, "NXroot/entry/Q4/name"), nullptr);
  // Rebuilding gives the same tree.
  const std::string first = Describe(&root);
  // Building again into the same root must give the same Describe text.
  BuildGeneralDefinition(root, base.get(), types, BaseClasses());
  EXPECT_EQ(Describe(&root), first);
}

// A long list is completed to its end: only members count towards a bound,
// never the place in a list, nor the XML attributes of the classes.
TEST(StandardClasses, LongListsCompletedAndClosedGeometry) {
  DefinitionList classes;
  std::string foo = "{group}|NXfoo|DIR\n";
  // Four hundred xml.attribute members must neither be copied into groups nor count toward any
  // bound.
  for (int i = 0; i < 400; ++i) foo += "  minOccurs" + std::to_string(i) + "|xml.attribute|NX_CHAR\n";
  AddEntry(classes, "NXfoo", foo + "  member|field|NX_CHAR");
  AddEntry(classes, "NXgeometry", "{group}|NXgeometry|DIR\n  shape|field|NX_CHAR");
  std::string description;
  for (int i = 0; i < 300; ++i) description += "g" + std::to_string(i) + "|NXfoo|DIR\n";
  auto list = BuildTree(description);
  // A geometry group without source: completed, but its children are not visited.
  DefinitionNode* geometry = list->AppendSibling();
  const StandardClassNotes notes = ApplyStandardClasses(list.get(), classes);
  EXPECT_TRUE(notes.lines.empty());
  int completed = 0;
  // Counts the 300 generated groups up to the geometry sibling; each must have gained the class
  // member.
  for (DefinitionNode* g = list.get(); g != geometry; g = g->next)
    completed += FindNodeByPath(g->firstChild, "member") != nullptr;
  EXPECT_EQ(completed, 300);
  // The class definition's own XML attributes are no members of its groups.
  EXPECT_EQ(FindNodeByPath(list->firstChild, "minOccurs0"), nullptr);

  auto geometryTree = BuildTree("geo|NXgeometry|DIR\n  inner|NXfoo|DIR");
  ApplyStandardClasses(geometryTree.get(), classes);
  EXPECT_EQ(Describe(geometryTree.get()),
            "/geo NXgeometry DIR\n/geo/inner NXfoo DIR\n/geo/shape field NX_CHAR\n");  // inner not completed
  // With a source of "$empty", the geometry group's children are completed too, so inner gains
  // member.
  geometryTree->source = "$empty";
  ApplyStandardClasses(geometryTree.get(), classes);
  EXPECT_NE(FindNodeByPath(geometryTree.get(), "geo/inner/member"), nullptr);
}

// Six distinct classes, each holding ten groups of the next: no class repeats
// on a branch, but the full expansion would have a million groups.
TEST(StandardClasses, TotalSizeBounded) {
  DefinitionList classes;
  for (int level = 1; level <= 6; ++level) {
    std::string description = "{group}|NXc" + std::to_string(level) + "|DIR\n  leaf|field|NX_CHAR\n";
    // NXc1 to NXc5 each hold a leaf and ten groups of the next class, while NXc6 holds only its
    // leaf.
    for (int i = 0; i < 10 && level < 6; ++i)
      description += "  g" + std::to_string(i) + "|NXc" + std::to_string(level + 1) + "|DIR\n";
    AddEntry(classes, "NXc" + std::to_string(level), description);
  }
  auto list = BuildTree("top|NXc1|DIR");
  // "/root" is the prefix used for the places named in the notes.
  const StandardClassNotes notes = ApplyStandardClasses(list.get(), classes, "/root");
  EXPECT_TRUE(notes.limitReached);
  // Every group left out is counted, by class, with the first place and why.
  ASSERT_FALSE(notes.lines.empty());
  std::size_t noted = 0;
  for (const std::string& line : notes.lines) {
    EXPECT_EQ(line.rfind("Standard class NXc", 0), 0u) << line;
    EXPECT_NE(line.find(" not expanded at /root/top/g"), std::string::npos) << line;
    EXPECT_NE(line.find(": the general definition reached its bound of 200000 members of standard classes"),
              std::string::npos)
        << line;
    const std::size_t more = line.find(" and ");
    // A line can stand for several groups: it counts one plus the number after " and ", so "...
    // and 41 ..." counts 42.
    noted += 1 + (more == std::string::npos ? 0 : std::stoul(line.substr(more + 5)));
  }
  std::size_t unexpanded = 0;
  // A group left unexpanded is one with no children.
  ForEachNode(list.get(), [&](const DefinitionNode& n) { unexpanded += n.IsGroup() && n.firstChild == nullptr; });
  EXPECT_EQ(noted, unexpanded);
  const std::size_t size = CountNodes(list.get());
  EXPECT_GT(size, kMaxStandardClassMembers / 2);
  // The tree must be large but bounded; the extra 1 allows for the top node itself.
  EXPECT_LE(size, kMaxStandardClassMembers + 1);
  // Below the bound nothing is noted.
  auto small = BuildTree("top|NXc4|DIR");
  const StandardClassNotes none = ApplyStandardClasses(small.get(), classes);
  EXPECT_FALSE(none.limitReached);
  EXPECT_TRUE(none.lines.empty());
  // NXc4 expands to top (1), its leaf and ten NXc5 groups (11), each NXc5 with a leaf and ten NXc6
  // groups (110), and a leaf in each of the 100 NXc6 groups (100): 222 nodes.
  EXPECT_EQ(CountNodes(small.get()), 1u + 11u + 10u * 11u + 100u * 1u);
}

TEST(CopyTree, OnlyWithSourceLeavesOutSubtrees) {
  auto source = BuildTree(
      "root|NXroot|DIR|auto\n"
      "  kept|NXentry|DIR|$empty\n"
      "    a|NXentry|NX_CHAR|x\n"
      "    b|NXentry|NX_CHAR\n"
      "  dropped|NXentry|DIR\n"
      "    c|NXentry|NX_CHAR|y\n"
      "next|NXroot|DIR|s\n");
  DefinitionNode target;
  // Only nodes with a source are copied, along with their subtrees: dropped goes with its child c,
  // although c has a source, and b is left out under kept.
  CopyTree(target, *source, true, true, 1);
  EXPECT_EQ(Describe(&target),
            "/root NXroot DIR @auto\n/root/kept NXentry DIR @$empty\n/root/kept/a NXentry NX_CHAR @x\n"
            "/next NXroot DIR @s\n");
  // A target that already has content keeps it.
  auto other = BuildTree("t|c|DIR\n  child|c|DIR");
  // The target already has children, so it is left as it was.
  CopyTree(*other, *source, false, false, 1);
  EXPECT_EQ(Describe(other.get()), "/t c DIR\n/t/child c DIR\n");
}

TEST(Paths, FindNodePathAndOwnParentRoot) {
  auto tree = BuildTree("NXroot|NXroot|DIR\n  entry|NXentry|DIR\n    title|NXentry|NX_CHAR\n  entry|NXentry|DIR");
  // A leading slash is optional, lookup starts at the top level, and with two "entry" siblings the
  // first one is searched.
  DefinitionNode* title = FindNodeByPath(tree.get(), "/NXroot/entry/title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(FindNodeByPath(tree.get(), "NXroot/entry/title"), title);
  EXPECT_EQ(FindNodeByPath(tree.get(), "NXroot/entry/none"), nullptr);
  EXPECT_EQ(FindNodeByPath(tree.get(), "entry"), nullptr);
  EXPECT_EQ(NodePath(*title), "/NXroot/entry/title");
  // A root that is its own parent is left out of paths.
  DefinitionNode myInstrument;
  // A root that is its own parent marks the top of a tree: paths below it stay as before, and its
  // own path is "/".
  myInstrument.parent = &myInstrument;
  myInstrument.firstChild = tree.release();
  RepairLinks(myInstrument.firstChild, &myInstrument);
  EXPECT_EQ(NodePath(*title), "/NXroot/entry/title");
  EXPECT_EQ(NodePath(myInstrument), "/");
}

TEST(SortTree, ByClassThenName) {
  DefinitionNode root;
  root.firstChild = BuildTree("b|NXz|DIR\n  y|f|X\n  x|f|X\na|NXz|DIR\nc|NXa|DIR").release();
  RepairLinks(root.firstChild, &root);
  // Sorts by class first, so c (NXa) comes before a and b (NXz). Names break ties at each level,
  // and the sibling links are rebuilt.
  SortTree(root.firstChild);
  // Paths start with the unnamed root.
  EXPECT_EQ(Describe(root.firstChild), "//c NXa DIR\n//a NXz DIR\n//b NXz DIR\n//b/x f X\n//b/y f X\n");
  EXPECT_EQ(root.firstChild->previous, nullptr);
  EXPECT_EQ(root.firstChild->next->previous, root.firstChild);
}

TEST(RemoveNode, ChildOrWholeRoot) {
  auto tree = BuildTree("r|c|DIR|s\n  a|c|DIR\n  b|c|DIR\n    x|c|T\n  c|c|DIR");
  // Removing a child takes its whole subtree along; removing the root empties its name, class and
  // type and sets standard to 0.
  RemoveNode(FindNodeByPath(tree.get(), "r/b"));
  EXPECT_EQ(Describe(tree.get()), "/r c DIR @s\n/r/a c DIR\n/r/c c DIR\n");
  RemoveNode(FindNodeByPath(tree.get(), "r/a"));
  EXPECT_EQ(tree->firstChild->name, "c");
  RemoveNode(tree.get());
  EXPECT_EQ(Describe(tree.get()), "/  \n");
  EXPECT_EQ(tree->standard, 0);
}

TEST(Vestal, ModulesAndElements) {
  DefinitionNode top;
  DefinitionNode* first = top.AppendChild();
  // Each call makes the module group if needed and then the element. An empty element name makes
  // only the module; a repeated element keeps its first type, but a placeholder without a type
  // takes the later one.
  AddVestalEntry(*first, "MASTER1V", "TITLE", "NX_CHAR", "");
  AddVestalEntry(*first, "MASTER1V", "COUNTS", "NX_INT", "[5]");
  AddVestalEntry(*first, "MASTER1V", "TITLE", "NX_INT", "[2]");  // the first value's type stays
  AddVestalEntry(*first, "SAMPLE", "", "", "");
  AddVestalEntry(*first, "SAMPLE", "TEMP", "", "");  // a placeholder: no type yet
  AddVestalEntry(*first, "SAMPLE", "TEMP", "NX_FLOAT", "");
  // Paths start with the unnamed top node.
  EXPECT_EQ(Describe(first),
            "//MASTER1V NXvestal DIR\n//MASTER1V/TITLE NXvestal NX_CHAR\n//MASTER1V/COUNTS NXvestal NX_INT\n"
            "//SAMPLE NXvestal DIR\n//SAMPLE/TEMP NXvestal NX_FLOAT\n");
  EXPECT_EQ(FindNodeByPath(first, "MASTER1V/COUNTS")->dimensions, "[5]");
}

TEST(Checks, SourcesEmptyEntriesAndUnused) {
  DefinitionList resources;
  AddEntry(resources, "$VestalDat",
           "$VestalDat|NXvestal|DIR\n  MASTER1V|NXvestal|DIR\n    TITLE|NXvestal|NX_CHAR\n    COUNTS|NXvestal|NX_INT\n"
           "  SAMPLE|NXvestal|DIR\n    TEMP|NXvestal|NX_FLOAT");
  auto tree = BuildTree(
      "NXroot|NXroot|DIR|NexusAPI/Automatic\n"
      "  entry|NXentry|DIR|$empty\n"
      "    title|NXentry|NX_CHAR|$VestalDat/MASTER1V/TITLE\n"
      "    counts|NXentry|NX_INT|/$VestalDat/MASTER1V/COUNTS[3]\n"
      "    temp|NXentry|NX_FLOAT|$VestalDat/SAMPLE/PRESSURE\n"
      "    link|NXentry|NX_FLOAT|$Link/elsewhere\n"
      "    none|NXentry|NX_FLOAT|$none\n"
      "    plain|NXentry|NX_FLOAT|TITLE\n"
      "    std|NXentry|NX_FLOAT\n");
  // Parents are set with no parent above the root before the check.
  RepairLinks(tree.get(), nullptr);
  FindNodeByPath(tree.get(), "NXroot/entry/std")->standard = 0;
  // Only PRESSURE, missing from the resources, and plain TITLE, a name that is not a $ path, are
  // reported missing; $Link, $none and the slash-led, indexed COUNTS path are not reported. Unused
  // TEMP is reported, and so is std, with standard 0 and no source; lines end in "\r\n".
  EXPECT_EQ(CheckInstrument(tree.get(), resources),
            "Missing source in /NXroot/entry/temp : $VestalDat/SAMPLE/PRESSURE\r\n"
            "Missing source in /NXroot/entry/plain : TITLE\r\n"
            "Source not used: $VestalDat/SAMPLE/TEMP  (0)\r\n"
            "Empty Entry: /NXroot/entry/std \r\n");
}

TEST(Display, ItemTextsAndImages) {
  DefinitionNode n;
  n.name = "title";
  n.className = "NXentry";
  n.type = "NX_CHAR";
  n.source = "x";
  EXPECT_EQ(DisplayItemText(n), "title (NXentry) [NX_CHAR]");
  EXPECT_EQ(DefinitionItemText(n), "title (NXentry) [NX_CHAR] @ x");
  struct Case {
    std::uint32_t flags;
    int image;
  };
  using namespace defflag;
  // Each combination of the three flags maps to its own image index, from 0 to 7.
  for (const Case& c : {Case{kNoSource | kStandard, 2}, Case{kNoSource | kStandard | kFromExperiment, 4},
                        Case{kNoSource, 0}, Case{kNoSource | kFromExperiment, 6}, Case{kStandard, 3},
                        Case{kStandard | kFromExperiment, 5}, Case{0, 1}, Case{kFromExperiment, 7}}) {
    n.flags = c.flags;
    EXPECT_EQ(DefinitionItemImage(n), c.image) << c.flags;
  }
  // A "$empty" source gives image 8 whatever the flags.
  n.source = "$empty";
  EXPECT_EQ(DefinitionItemImage(n), 8);
  n.flags = kFromClass;
  EXPECT_TRUE(DefinitionItemBold(n));
  // Nodes of class xml.attribute and xml.element are hidden from the tree view.
  n.className = "xml.attribute";
  EXPECT_FALSE(ShownInDefinitionTree(n));
  n.className = "xml.element";
  EXPECT_FALSE(ShownInDefinitionTree(n));
}

// Control-system lists hold thousands of values side by side: nothing walks
// them by recursion along the siblings.
TEST(LongLists, HundredsOfThousandsOfSiblings) {
  constexpr int kCount = 200000;
  DefinitionNode top;
  DefinitionNode* module = top.AppendChild();
  module->name = "$VestalDat";
  module->className = "NXvestal";
  module->type = "DIR";
  DefinitionNode* last = nullptr;
  for (int i = 0; i < kCount; ++i) {
    // The chain grows by InsertAfter on the last sibling, which makes the 200000 values side by
    // side under the module.
    last = last ? last->InsertAfter() : module->AppendChild();
    last->name = "V" + std::to_string(i);
    last->className = "NXvestal";
    last->type = "NX_INT";
  }
  // Adds 2 for the top node and the module.
  EXPECT_EQ(CountNodes(&top), static_cast<std::size_t>(kCount) + 2);
  DefinitionNode copy;
  CopyTree(copy, top, true, false, 1);
  EXPECT_EQ(CountNodes(&copy), static_cast<std::size_t>(kCount) + 2);
  SortTree(copy.firstChild->firstChild);
  // The module is written as tag text and read back, and must come back equal, field by field.
  const std::string text = ComposeTagText(*top.firstChild, TagKeywords::Plain(), false);
  DefinitionNode read;
  EXPECT_EQ(ReadTagText(read, text, "NXroot", TagKeywords::Plain(), nullptr), "");
  EXPECT_EQ(TreeDifference(top.firstChild, read.firstChild), "");
  // No node was given a source, and the check must return empty text over the whole long list.
  EXPECT_EQ(CheckSources(&copy, DefinitionList()), "");
}

}  // namespace
}  // namespace kestrel::test
