// kestrel-cli nxdl: class definitions into the tag format and back, the
// definitions of a folder, the general definition and the instrument check.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "InstrumentCliSupport.h"
#include "instrument/DefinitionList.h"
#include "instrument/DefinitionTree.h"
#include "instrument/NxdlReader.h"
#include "instrument/TagKeywords.h"
#include "instrument/TagReader.h"

namespace kestrel::clitest {
namespace {

// Every test here is skipped when kestrel-cli is not built; each writes its inputs with
// work.Write, runs the tool through work.Run with relative names, and reads results back through
// work.File and work.Read.
class NxdlCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  }
  WorkFolder work{"kestrel_nxdlcli"};
};

// NXmonochromator goes to the tag format and back to NXDL; both results must hold as many nodes as
// the source and keep the type and doc of two sample fields.
TEST_F(NxdlCommand, ConvertBothWaysWithRelativeNames) {
  const std::string source = NxdlTestData() + "/base_classes/NXmonochromator.nxdl.xml";
  CliRun run = work.Run("nxdl convert --to tag '" + source + "' --out mono.xml");
  ASSERT_EQ(run.status, 0) << run.err;
  run = work.Run("nxdl convert mono.xml --to nxdl --out mono.nxdl.xml");
  ASSERT_EQ(run.status, 0) << run.err;
  // Read with the readers: names, types and docs as in the class definition.
  DefinitionNode original;
  // LoadNxdl reports success with an empty string; any other text is the error, which the
  // assertion prints.
  ASSERT_EQ(LoadNxdl(original, source, TagKeywords::Plain()), "");
  DefinitionNode tag;
  std::string result;
  // The tag file is read under a wrapper node, so the definition itself is tag.firstChild, and
  // that is what is counted against the whole NXDL tree.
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
  // A file that cannot be opened is a failure of the input (status 1), while an unknown --to value
  // is refused as a usage error (status 2).
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("none.nxdl.xml: !File can not open"), std::string::npos) << run.err;
  run = work.Run("nxdl convert --to tag mono.xml --out x.xml");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("!This is not a definition file"), std::string::npos) << run.err;
  EXPECT_EQ(work.Run("nxdl convert --to csv mono.xml --out x.xml").status, 2);
  // Neither title nor NXentry is closed here, so the tag reader must report the missing closing
  // tag.
  work.Write("broken.xml", "<NXentry name=\"entry\">\n<title type=\"NX_CHAR\">\n");
  run = work.Run("nxdl convert --to nxdl broken.xml --out broken.nxdl.xml");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("broken.xml: !Missing closing tag"), std::string::npos) << run.err;
  // A failed conversion must not leave a partial output file behind.
  EXPECT_FALSE(std::filesystem::exists(work.File("broken.nxdl.xml")));
}

TEST_F(NxdlCommand, ListFolders) {
  CliRun run = work.Run("nxdl list '" + NxdlTestData() + "/base_classes' '" + NxdlTestData() + "/applications'");
  ASSERT_EQ(run.status, 0) << run.err;
  int lines = 0;
  for (char c : run.out) lines += c == '\n';
  // The count is fixed by the two test-data folders listed; a definition added to or removed from
  // them changes it.
  EXPECT_EQ(lines, 187);
  EXPECT_NE(run.out.find("NXentry                          nxdl"), std::string::npos);
  work.Write("defs/good.xml", "<NXentry name=\"entry\">\n</NXentry>\n");
  work.Write("defs/bad.xml", "<NXentry name=\"entry\">\n");
  run = work.Run("nxdl list defs");
  // One unreadable file makes the whole listing fail, yet the listing still prints a row for it,
  // with its counts and its error.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("bad                              tag      1 groups     0 fields     0 attributes  "
                         "!Missing closing tag"),
            std::string::npos)
      << run.out;
  // A folder that does not exist is a failure (status 1), not a usage error.
  EXPECT_EQ(work.Run("nxdl list nowhere").status, 1);
}

TEST_F(NxdlCommand, MergeAndCheck) {
  // The powder and single types are both named in --use below, so the merged title must carry
  // both, joined by a semicolon.
  work.Write("types/powder.xml", "<NXentry name=\"entry\">\n\t<title type=\"NX_CHAR\">\n\t\t{}\n\t</title>\n</NXentry>\n");
  work.Write("types/single.xml", "<NXentry name=\"entry\">\n\t<title type=\"NX_CHAR\">\n\t\t{}\n\t</title>\n</NXentry>\n");
  // This resource describes $VestalDat/MASTER1V with TITLE and COUNTS but no RUN, which the check
  // below relies on.
  work.Write("resources/$VestalDat.xml",
             "<NXvestal name=\"$VestalDat\">\n<NXvestal name=\"MASTER1V\">\n<TITLE type=\"NX_CHAR\">\n{}\n</TITLE>\n"
             "<COUNTS type=\"NX_INT\">\n{}\n</COUNTS>\n</NXvestal>\n</NXvestal>\n");
  // The title's source exists in the resource, while the run's source RUN[2] does not.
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
  // start_time is absent from mine.xml, so finding it shows that the NXentry base class was merged
  // in.
  EXPECT_NE(FindNodeByPath(general.firstChild, "NXroot/entry/start_time"), nullptr);  // from NXentry
  // A --use name that has no file in the types folder is a usage error (status 2).
  EXPECT_EQ(work.Run("nxdl merge --classes '" + NxdlTestData() + "/base_classes' --types types --use none --out g.xml")
                .status,
            2);

  // The check must name the run's missing source and the COUNTS entry that no field uses, and fail
  // with status 1.
  run = work.Run("nxdl check mine.xml --resources resources");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "Missing source in /NXroot/entry/run : $VestalDat/MASTER1V/RUN[2]\n"
            "Source not used: $VestalDat/MASTER1V/COUNTS  (0)\n");
}

// The general definition as NXDL: valid against the schema, the class
// definitions' own XML attributes nowhere, members of one name and
// different kinds side by side; read back it is the same tree.
TEST_F(NxdlCommand, MergedDefinitionAsNxdlIsValid) {
  work.Write("mine.xml",
             "<NXroot nameDef=\"NXroot\" sourceDef=\"NexusAPI/Automatic\">\n"
             "<NXentry nameDef=\"entry\" sourceDef=\"$empty\">\n"
             "<NXsample nameDef=\"sample\" sourceDef=\"$empty\">\n"
             "<magnetic_field typeDef=\"NX_FLOAT32[3]\" sourceDef=\"$VestalDat/S/B\">\n{}\n</magnetic_field>\n"
             "</NXsample>\n"
             "<NXnote nameDef=\"note\" sourceDef=\"$empty\">\n{}\n</NXnote>\n"
             "<NXsensor nameDef=\"sensor\" sourceDef=\"$empty\">\n{}\n</NXsensor>\n"
             "</NXentry>\n</NXroot>\n");
  CliRun run = work.Run("nxdl merge --classes '" + NxdlTestData() +
                        "/base_classes' --base mine.xml --nxdl --out general.nxdl.xml");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = work.Read("general.nxdl.xml");
  // These names are XML attributes of the class definitions; none may turn up as a field in the
  // merged output.
  for (const char* made : {"<field name=\"extends\"", "<field name=\"category\"", "<field name=\"xmlns",
                           "<field name=\"xsi:", "<field name=\"ignoreExtra"})
    EXPECT_EQ(text.find(made), std::string::npos) << made;
  // A missing xmllint makes the test fail rather than skip, so schema validity is never left
  // unchecked.
  ASSERT_EQ(std::system("command -v xmllint > /dev/null 2>&1"), 0) << "xmllint (libxml2-utils) is missing";
  FILE* lint = popen(("xmllint --noout --schema '" + NxdlTestData() + "/nxdl.xsd' '" +
                       work.File("general.nxdl.xml") + "' 2>&1")
                          .c_str(),
                      "r");
  ASSERT_NE(lint, nullptr);
  std::string verdict;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, lint)) verdict += buffer;
  // pclose returns 0 only when xmllint exited 0, that is when the file is valid; the first 2000
  // characters of its report are shown on failure.
  EXPECT_EQ(pclose(lint), 0) << verdict.substr(0, 2000);

  DefinitionNode general;
  ASSERT_EQ(LoadNxdl(general, work.File("general.nxdl.xml"), TagKeywords::Def()), "");
  const DefinitionNode* sample = FindNodeByPath(&general, "NXroot/entry/sample");
  ASSERT_NE(sample, nullptr);
  int fields = 0, logs = 0;
  // Only children named magnetic_field are counted: exactly one field from mine.xml and one NXlog
  // must stand side by side.
  for (const DefinitionNode* c = sample->firstChild; c; c = c->next) {
    if (c->name != "magnetic_field") continue;
    fields += c->className == "field";
    logs += c->className == "NXlog";
    if (c->className == "field") {
      EXPECT_EQ(c->type, "NX_FLOAT32");
      EXPECT_EQ(c->dimensions, "[3]");
      EXPECT_EQ(c->source, "$VestalDat/S/B");
    }
  }
  EXPECT_EQ(fields, 1);
  EXPECT_EQ(logs, 1);
  // extends and category must not have become members of the sample.
  for (const DefinitionNode* c = sample->firstChild; c; c = c->next)
    EXPECT_FALSE(c->name == "extends" || c->name == "category") << c->name << " " << c->className;
}

// Comments and the header of a class definition come back after the tag
// format; the header of a tag file goes into NXDL without its document type.
TEST_F(NxdlCommand, ConvertKeepsCommentsAndHeader) {
  const std::string source = NxdlTestData() + "/base_classes/NXentry.nxdl.xml";
  ASSERT_EQ(work.Run("nxdl convert --to tag '" + source + "' --out entry.xml").status, 0);
  const std::string tag = work.Read("entry.xml");
  // rfind with position 0 tests that the file starts with the XML declaration followed by a
  // stylesheet instruction.
  EXPECT_EQ(tag.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?xml-stylesheet", 0), 0u) << tag.substr(0, 300);
  EXPECT_NE(tag.find("# NeXus - Neutron and X-ray Common Data Format"), std::string::npos);
  ASSERT_EQ(work.Run("nxdl convert --to nxdl entry.xml --out entry.nxdl.xml").status, 0);
  const std::string original = work.Read(source);
  const std::string back = work.Read("entry.nxdl.xml");
  // Everything before the definition element must come back byte for byte as in the source.
  EXPECT_EQ(back.substr(0, back.find("<definition")), original.substr(0, original.find("<definition")));

  // The DOCTYPE line and the blank line after the comment must both be gone in the NXDL output,
  // with the comment kept directly before the definition.
  work.Write("doctype.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE NXroot SYSTEM \"x.dtd\">\n<!--\nURL: q4\n-->\n\n"
             "<NXentry name=\"entry\">\n{}\n</NXentry>\n");
  ASSERT_EQ(work.Run("nxdl convert --to nxdl doctype.xml --out doctype.nxdl.xml").status, 0);
  EXPECT_EQ(work.Read("doctype.nxdl.xml").rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--\nURL: q4\n-->\n"
                                                "<definition ",
                                                0),
            0u)
      << work.Read("doctype.nxdl.xml");
}

// XML attributes (minOccurs, xmlns) are no attributes of the definition.
TEST_F(NxdlCommand, ListCountsAttributeElementsOnly) {
  work.Write("defs/NXsmall.nxdl.xml",
             "<?xml version=\"1.0\"?>\n<definition xmlns=\"http://definition.nexusformat.org/nxdl/3.1\" "
             "name=\"NXsmall\" type=\"group\" extends=\"NXobject\" category=\"base\">\n"
             "<field name=\"x\" type=\"NX_FLOAT\" minOccurs=\"0\" units=\"NX_LENGTH\"><attribute name=\"axis\"/></field>\n"
             "<group type=\"NXdata\" minOccurs=\"0\"/>\n</definition>\n");
  const CliRun run = work.Run("nxdl list defs");
  ASSERT_EQ(run.status, 0) << run.err;
  // The single attribute element is the only attribute counted; minOccurs, units and xmlns on the
  // elements add nothing.
  EXPECT_EQ(run.out, "NXsmall                          nxdl     2 groups     1 fields     1 attributes\n");
}

// Three classes that hold each other (and themselves) twice over: every
// expansion without a stop doubles at each level and never ends.
TEST_F(NxdlCommand, MergeStopsAtRecursiveClasses) {
  // Only loop classes a and c are named in mine.xml; NXloop_b is reached only through their
  // members.
  work.Write("mine.xml",
             "<NXroot nameDef=\"NXroot\" sourceDef=\"NexusAPI/Automatic\">\n"
             "<NXentry nameDef=\"entry\" sourceDef=\"$empty\">\n"
             "<NXloop_a nameDef=\"a\" sourceDef=\"$empty\">\n{}\n</NXloop_a>\n"
             "<NXloop_c nameDef=\"c\" sourceDef=\"$empty\">\n{}\n</NXloop_c>\n"
             "</NXentry>\n</NXroot>\n");
  const std::string classes = std::string(KESTREL_TESTDATA_DIR) + "/nxdl_recursive";
  // Both runs write general.xml; the tag format runs second so that the file read below is a tag
  // file.
  for (const char* format : {" --nxdl", ""}) {  // the tag file last: it is read below
    CliRun run = work.Run("nxdl merge --classes '" + classes + "' --base mine.xml --out general.xml" + format);
    ASSERT_EQ(run.status, 0) << run.err;
    // The message names the class, the reason and the first path where expansion stopped; later
    // paths follow after "and".
    EXPECT_NE(run.err.find("Recursive standard class NXloop_a (met again inside its own members): not expanded "
                           "again at /NXroot/entry/a/left and "),
              std::string::npos)
        << run.err;
    // Each of the three classes must be reported as recursive at least once.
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
  // a1 is NXloop_a met again inside its own expansion, so it must appear but hold no member
  // groups.
  const DefinitionNode* again = FindNodeByPath(entry, "entry/a/{group}/first/a1");
  ASSERT_NE(again, nullptr);
  for (const DefinitionNode* child = again->firstChild; child; child = child->next)
    EXPECT_FALSE(child->IsGroup()) << child->name;  // not expanded: no member groups
  // Starting from c, the loop runs through b back into a, so a's value is still reached on that
  // branch.
  EXPECT_NE(FindNodeByPath(entry, "entry/c/b1/back/value"), nullptr);
  // An expansion that did not stop would grow without end; this bound shows that it stayed small.
  EXPECT_LT(CountNodes(&general), 300u);
}

}  // namespace
}  // namespace kestrel::clitest
