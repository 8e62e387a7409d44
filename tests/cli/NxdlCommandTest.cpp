// kestrel-cli nxdl: class definitions into the tag format and back, the
// definitions of a folder, the general definition and the instrument check.
#include <gtest/gtest.h>

#include <string>

#include "InstrumentCliSupport.h"
#include "instrument/DefinitionList.h"
#include "instrument/DefinitionTree.h"
#include "instrument/NxdlReader.h"
#include "instrument/TagKeywords.h"
#include "instrument/TagReader.h"

namespace kestrel::clitest {
namespace {

class NxdlCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  }
  WorkFolder work{"kestrel_nxdlcli"};
};

TEST_F(NxdlCommand, ConvertBothWaysWithRelativeNames) {
  const std::string source = NxdlTestData() + "/base_classes/NXmonochromator.nxdl.xml";
  CliRun run = work.Run("nxdl convert --to tag '" + source + "' --out mono.xml");
  ASSERT_EQ(run.status, 0) << run.err;
  run = work.Run("nxdl convert mono.xml --to nxdl --out mono.nxdl.xml");
  ASSERT_EQ(run.status, 0) << run.err;
  // Read with the readers: names, types and docs as in the class definition.
  DefinitionNode original;
  ASSERT_EQ(LoadNxdl(original, source, TagKeywords::Plain()), "");
  DefinitionNode tag;
  std::string result;
  ASSERT_TRUE(LoadTagFile(tag, work.File("mono.xml"), "NXroot", TagKeywords::Plain(), nullptr, &result));
  EXPECT_EQ(result, "");
  DefinitionNode nxdl;
  EXPECT_EQ(LoadNxdl(nxdl, work.File("mono.nxdl.xml"), TagKeywords::Plain()), "");
  ASSERT_NE(tag.firstChild, nullptr);
  EXPECT_EQ(CountNodes(tag.firstChild), CountNodes(&original));
  EXPECT_EQ(CountNodes(&nxdl), CountNodes(&original));
  for (const char* path : {"{group}/energy", "{group}/wavelength"}) {
    const DefinitionNode* a = FindNodeByPath(&original, path);
    const DefinitionNode* b = FindNodeByPath(&nxdl, path);
    ASSERT_TRUE(a && b) << path;
    EXPECT_EQ(a->type, b->type) << path;
    EXPECT_EQ(a->doc, b->doc) << path;
  }

  // Refused: a missing file, a file of the other format, a bad --to.
  run = work.Run("nxdl convert --to tag none.nxdl.xml --out x.xml");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("none.nxdl.xml: !File can not open"), std::string::npos) << run.err;
  run = work.Run("nxdl convert --to tag mono.xml --out x.xml");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("!This is not a definition file"), std::string::npos) << run.err;
  EXPECT_EQ(work.Run("nxdl convert --to csv mono.xml --out x.xml").status, 2);
  work.Write("broken.xml", "<NXentry name=\"entry\">\n<title type=\"NX_CHAR\">\n");
  run = work.Run("nxdl convert --to nxdl broken.xml --out broken.nxdl.xml");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("broken.xml: !Missing closing tag"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(work.File("broken.nxdl.xml")));
}

TEST_F(NxdlCommand, ListFolders) {
  CliRun run = work.Run("nxdl list '" + NxdlTestData() + "/base_classes' '" + NxdlTestData() + "/applications'");
  ASSERT_EQ(run.status, 0) << run.err;
  int lines = 0;
  for (char c : run.out) lines += c == '\n';
  EXPECT_EQ(lines, 187);
  EXPECT_NE(run.out.find("NXentry                          nxdl"), std::string::npos);
  work.Write("defs/good.xml", "<NXentry name=\"entry\">\n</NXentry>\n");
  work.Write("defs/bad.xml", "<NXentry name=\"entry\">\n");
  run = work.Run("nxdl list defs");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("bad                              tag      1 groups     0 fields     0 attributes  "
                         "!Missing closing tag"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(work.Run("nxdl list nowhere").status, 1);
}

TEST_F(NxdlCommand, MergeAndCheck) {
  work.Write("types/powder.xml", "<NXentry name=\"entry\">\n\t<title type=\"NX_CHAR\">\n\t\t{}\n\t</title>\n</NXentry>\n");
  work.Write("types/single.xml", "<NXentry name=\"entry\">\n\t<title type=\"NX_CHAR\">\n\t\t{}\n\t</title>\n</NXentry>\n");
  work.Write("resources/$VestalDat.xml",
             "<NXvestal name=\"$VestalDat\">\n<NXvestal name=\"MASTER1V\">\n<TITLE type=\"NX_CHAR\">\n{}\n</TITLE>\n"
             "<COUNTS type=\"NX_INT\">\n{}\n</COUNTS>\n</NXvestal>\n</NXvestal>\n");
  work.Write("mine.xml",
             "<NXroot nameDef=\"NXroot\" sourceDef=\"NexusAPI/Automatic\">\n"
             "<NXentry nameDef=\"entry\" sourceDef=\"$empty\">\n"
             "<title typeDef=\"NX_CHAR\" sourceDef=\"$VestalDat/MASTER1V/TITLE\">\n{}\n</title>\n"
             "<run typeDef=\"NX_INT\" sourceDef=\"$VestalDat/MASTER1V/RUN[2]\">\n{}\n</run>\n"
             "</NXentry>\n</NXroot>\n");
  CliRun run = work.Run("nxdl merge --classes '" + NxdlTestData() +
                        "/base_classes' --types types --use powder,single --base mine.xml --out general.xml");
  ASSERT_EQ(run.status, 0) << run.err;
  DefinitionNode general;
  std::string result;
  ASSERT_TRUE(LoadTagFile(general, work.File("general.xml"), "NXroot", TagKeywords::Def(), nullptr, &result));
  EXPECT_EQ(result, "");
  const DefinitionNode* title = FindNodeByPath(general.firstChild, "NXroot/entry/title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->source, "$VestalDat/MASTER1V/TITLE");
  EXPECT_EQ(title->experimentTypes, "powder;single");
  EXPECT_NE(FindNodeByPath(general.firstChild, "NXroot/entry/start_time"), nullptr);  // from NXentry
  EXPECT_EQ(work.Run("nxdl merge --classes '" + NxdlTestData() + "/base_classes' --types types --use none --out g.xml")
                .status,
            2);

  run = work.Run("nxdl check mine.xml --resources resources");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "Missing source in /NXroot/entry/run : $VestalDat/MASTER1V/RUN[2]\n"
            "Source not used: $VestalDat/MASTER1V/COUNTS  (0)\n");
}

// Three classes that hold each other (and themselves) twice over: every
// expansion without a stop doubles at each level and never ends.
TEST_F(NxdlCommand, MergeStopsAtRecursiveClasses) {
  work.Write("mine.xml",
             "<NXroot nameDef=\"NXroot\" sourceDef=\"NexusAPI/Automatic\">\n"
             "<NXentry nameDef=\"entry\" sourceDef=\"$empty\">\n"
             "<NXloop_a nameDef=\"a\" sourceDef=\"$empty\">\n{}\n</NXloop_a>\n"
             "<NXloop_c nameDef=\"c\" sourceDef=\"$empty\">\n{}\n</NXloop_c>\n"
             "</NXentry>\n</NXroot>\n");
  const std::string classes = std::string(KESTREL_TESTDATA_DIR) + "/nxdl_recursive";
  for (const char* format : {" --nxdl", ""}) {  // the tag file last: it is read below
    CliRun run = work.Run("nxdl merge --classes '" + classes + "' --base mine.xml --out general.xml" + format);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Recursive standard class NXloop_a (met again inside its own members): not expanded "
                           "again at /NXroot/entry/a/left and "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Recursive standard class NXloop_b"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Recursive standard class NXloop_c"), std::string::npos) << run.err;
  }
  DefinitionNode general;
  std::string result;
  ASSERT_TRUE(LoadTagFile(general, work.File("general.xml"), "NXroot", TagKeywords::Def(), nullptr, &result));
  // NXloop_a, inside it NXloop_b, inside that NXloop_c: each once on a branch.
  DefinitionNode* entry = FindNodeByPath(general.firstChild, "NXroot/entry");
  ASSERT_NE(entry, nullptr);
  EXPECT_NE(FindNodeByPath(entry, "entry/a/value"), nullptr);
  EXPECT_NE(FindNodeByPath(entry, "entry/a/{group}/first/count"), nullptr);
  const DefinitionNode* again = FindNodeByPath(entry, "entry/a/{group}/first/a1");
  ASSERT_NE(again, nullptr);
  for (const DefinitionNode* child = again->firstChild; child; child = child->next)
    EXPECT_FALSE(child->IsGroup()) << child->name;  // not expanded: no member groups
  EXPECT_NE(FindNodeByPath(entry, "entry/c/b1/back/value"), nullptr);
  EXPECT_LT(CountNodes(&general), 300u);
}

}  // namespace
}  // namespace kestrel::clitest
