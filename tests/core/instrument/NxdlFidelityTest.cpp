// What NXDL files hold besides their items, kept through the tag format and
// back: the header (licence comment, style sheet), the authors' comments
// wherever they stand (a doc too); types and dimensions of the tag format in
// NXDL's own form; entities the parser leaves as text, said; NXDL told from
// the tag format by its text; members of different kinds kept apart when
// class definitions are merged.
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <regex>
#include <string>
#include <vector>

#include "DefinitionTestSupport.h"
#include "instrument/DefinitionTree.h"
#include "instrument/DefinitionWriter.h"
#include "instrument/NxdlReader.h"
#include "instrument/TagKeywords.h"
#include "instrument/TagReader.h"

namespace kestrel::test {
namespace {

// A class definition in the style of the published ones, with comments
// and instructions in every place they are met there.
const char kCommentedClass[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<?xml-stylesheet type=\"text/xsl\" href=\"nxdlformat.xsl\" ?>\n"
    "<!--\n# NeXus - Neutron and X-ray Common Data Format\n#\n# Copyright (C) 2008-2026 NIAC\n-->\n"
    "<!-- NOTE: the pictures of this class\n     live next to it.\n-->\n"
    "<definition xmlns=\"http://definition.nexusformat.org/nxdl/3.1\" category=\"base\"\n"
    "    xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" name=\"NXthing\" type=\"group\"\n"
    "    extends=\"NXobject\">\n"
    "    <!-- before the doc -->\n"
    "    <doc>A thing.</doc>\n"
    "    <field name=\"size\" type=\"NX_FLOAT\" units=\"NX_LENGTH\">\n"
    "        <doc>Its size. <!-- in which frame? --> Measured.</doc>\n"
    "        <dimensions rank=\"1\"><dim index=\"1\" value=\"3\"/></dimensions>\n"
    "    </field>\n"
    "    <!-- TODO: more members -->\n"
    "    <group type=\"NXnote\" name=\"notes\">\n"
    "        <?authors-tool keep?>\n"
    "    </group>\n"
    "</definition>\n"
    "<!-- end of NXthing -->\n";

// The comments and instructions of a text in their order, white space squeezed.
std::vector<std::string> Marks(const std::string& text) {
  static const std::regex mark(R"(<!--[\s\S]*?-->|<\?(?!xml\s|kestrel\s)[\s\S]*?\?>)");
  std::vector<std::string> marks;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), mark); it != std::sregex_iterator(); ++it) {
    std::string squeezed;
    bool blank = false;
    for (char c : it->str()) {
      if (c == ' ' || c == '\n' || c == '\t') {
        blank = true;
        continue;
      }
      if (blank && !squeezed.empty()) squeezed += ' ';
      blank = false;
      squeezed += c;
    }
    marks.push_back(squeezed);
  }
  return marks;
}

TEST(NxdlFidelity, CommentsAndHeaderThroughTheTagFormat) {
  DefinitionNode root;
  std::string prolog;
  ASSERT_EQ(ReadNxdlText(root, kCommentedClass, TagKeywords::Plain(), &prolog), "");
  // The header up to the licence heads the tag file; the note after it
  // stays with the definition.
  const std::string preamble = TagPreambleFromHeader(prolog);
  EXPECT_EQ(preamble, std::string(kCommentedClass).substr(0, std::string(kCommentedClass).find("<!-- NOTE")));
  const std::string tag = ComposeTagText(root, TagKeywords::Plain(), false, &preamble);
  EXPECT_EQ(tag.rfind(preamble, 0), 0u);
  DefinitionNode tagRoot;
  ASSERT_EQ(ReadTagText(tagRoot, tag, "NXroot", TagKeywords::Plain(), &BaseClasses()), "");
  ASSERT_NE(tagRoot.firstChild, nullptr);
  EXPECT_EQ(TreeDifference(&root, tagRoot.firstChild, {.fieldClasses = false}), "");

  const std::string nxdl = ComposeNxdlText(*tagRoot.firstChild, TagKeywords::Plain(), false, &tagRoot.doc);
  EXPECT_EQ(Marks(nxdl), Marks(kCommentedClass)) << nxdl;
  // In their places: the note before the definition, the doc's comment in the doc.
  EXPECT_LT(nxdl.find("<!-- NOTE"), nxdl.find("<definition"));
  EXPECT_NE(nxdl.find("<doc>Its size. <!-- in which frame? --> Measured.</doc>"), std::string::npos) << nxdl;
  EXPECT_LT(nxdl.find("<!-- before the doc -->"), nxdl.find("<doc>A thing.</doc>"));
  EXPECT_LT(nxdl.find("<?authors-tool keep?>"), nxdl.find("</group>"));
  EXPECT_GT(nxdl.find("<!-- end of NXthing -->"), nxdl.find("</definition>"));
  EXPECT_GT(nxdl.find("<?authors-tool keep?>"), nxdl.find("<group"));
  TempFolder folder;
  std::string output;
  EXPECT_TRUE(ValidNxdl({folder.Write("NXthing.nxdl.xml", nxdl)}, output)) << output << nxdl;

  // A doc changed in the editor is written as it is now, without the comment.
  DefinitionNode* size = FindNodeByPath(tagRoot.firstChild, "{group}/size");
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->doc, "Its size.  Measured.");
  size->doc = "Its size, in metres.";
  const std::string edited = ComposeNxdlText(*tagRoot.firstChild, TagKeywords::Plain(), false, &tagRoot.doc);
  EXPECT_NE(edited.find("<doc>Its size, in metres.</doc>"), std::string::npos) << edited;
  EXPECT_EQ(edited.find("in which frame"), std::string::npos);
}

// Every class definition of the test data: its comments and instructions,
// the header's too, in their order after NXDL -> tag -> NXDL.
TEST(NxdlFidelity, AllDefinitionsKeepTheirComments) {
  std::size_t files = 0, marks = 0;
  for (const DefinitionList* list : {&BaseClasses(), &Applications()}) {
    for (const auto& entry : list->Entries()) {
      SCOPED_TRACE(entry->path);
      const std::string original = ReadFile(entry->path);
      DefinitionNode root;
      std::string prolog;
      ASSERT_EQ(ReadNxdlText(root, original, TagKeywords::Plain(), &prolog), "");
      const std::string preamble = TagPreambleFromHeader(prolog);
      DefinitionNode tagRoot;
      ASSERT_EQ(ReadTagText(tagRoot, ComposeTagText(root, TagKeywords::Plain(), false, &preamble), "NXroot",
                            TagKeywords::Plain(), list),
                "");
      ASSERT_NE(tagRoot.firstChild, nullptr);
      const std::string back = ComposeNxdlText(*tagRoot.firstChild, TagKeywords::Plain(), false, &tagRoot.doc);
      EXPECT_EQ(Marks(back), Marks(original));
      ++files;
      marks += Marks(original).size();
    }
  }
  EXPECT_EQ(files, 187u);
  EXPECT_EQ(marks, 560u);
}

// A tag file's header: its own declaration, document type and the made-up
// comment of a header Kestrel wrote itself stay out of the NXDL file.
TEST(NxdlFidelity, CleanHeaderFromATagFile) {
  struct Case {
    std::string header;
    std::string expected;  // the NXDL text before the definition
  };
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!DOCTYPE NXroot SYSTEM \"inst.dtd\" [\n<!ENTITY e "
       "\"x\">\n]>\n<!--\nURL: x\n-->\n",
       declaration + "<!--\nURL: x\n-->\n"},
      {DefaultPreamble(), declaration},
      {"<?xml version=\"1.0\"?>\n<?xml-stylesheet href=\"a.xsl\"?>\n<!-- one -->\n",
       declaration + "<?xml-stylesheet href=\"a.xsl\"?>\n<!-- one -->\n"},
  };
  auto tree = BuildTree("NXroot|NXroot|DIR");
  for (const Case& c : cases) {
    const std::string nxdl = ComposeNxdlText(*tree, TagKeywords::Def(), false, &c.header);
    EXPECT_EQ(nxdl.substr(0, nxdl.find("<definition")), c.expected) << c.header;
  }
}

TEST(NxdlFidelity, TypesOfTheTagFormatAndDimensions) {
  auto tree = BuildTree(
      "NXroot|NXroot|DIR\n"
      "  entry|NXentry|DIR\n"
      "    counts|NXentry|NX_INT32\n"
      "    wide|NXentry|NX_FLOAT64\n"
      "    label|NXentry|text\n"
      "    odd|NXentry|NX_CHAR\n");
  DefinitionNode* counts = FindNodeByPath(tree.get(), "NXroot/entry/counts");
  counts->dimensions = "[256,256]";
  counts->source = "$VestalDat/DET/COUNTS";
  DefinitionNode* units = counts->PrependChild();
  units->className = "Attribute";
  units->name = "units";
  units->comment = "counts";
  units->type = "NX_INT16";
  FindNodeByPath(tree.get(), "NXroot/entry/wide")->dimensions = "[n]";
  FindNodeByPath(tree.get(), "NXroot/entry/odd")->dimensions = "[3][4]";
  const std::string nxdl = ComposeNxdlText(*tree, TagKeywords::Def(), false);
  // NXDL's types; the dimensions as an element, after the doc and before
  // the field's attributes.
  EXPECT_NE(nxdl.find("<field name=\"counts\" type=\"NX_INT\">"), std::string::npos) << nxdl;
  EXPECT_NE(nxdl.find("<dimensions rank=\"2\"><dim index=\"1\" value=\"256\"/><dim index=\"2\" value=\"256\"/>"
                      "</dimensions>"),
            std::string::npos)
      << nxdl;
  EXPECT_LT(nxdl.find("<dimensions rank=\"2\">"), nxdl.find("<attribute name=\"units\""));
  EXPECT_NE(nxdl.find("<attribute name=\"units\" type=\"NX_INT\">"), std::string::npos) << nxdl;
  EXPECT_NE(nxdl.find("<field name=\"wide\" type=\"NX_FLOAT\">"), std::string::npos) << nxdl;
  EXPECT_NE(nxdl.find("<field name=\"label\">"), std::string::npos) << nxdl;
  EXPECT_EQ(nxdl.find("NX_INT32["), std::string::npos) << nxdl;
  EXPECT_NE(nxdl.find("<field name=\"odd\" type=\"NX_CHAR\">"), std::string::npos) << nxdl;
  TempFolder folder;
  std::string output;
  EXPECT_TRUE(ValidNxdl({folder.Write("mine.nxdl.xml", nxdl)}, output)) << output << nxdl;
  // Read back: the types and dimensions of the tag format, no element more.
  DefinitionNode back;
  ASSERT_EQ(ReadNxdlText(back, nxdl, TagKeywords::Def()), "");
  const DefinitionNode* entry = FindNodeByPath(&back, "NXroot/entry");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(TreeDifference(FindNodeByPath(tree.get(), "NXroot/entry")->firstChild, entry->firstChild,
                           {.fieldClasses = false}),
            "");
}

TEST(NxdlFidelity, UnexpandedEntitiesAreSaidOnce) {
  const std::string text =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE definition [\n<!ENTITY lol \"lol\">\n<!ENTITY lol9 \"&lol;&lol;\">\n]>\n"
      "<definition name=\"NXx\" type=\"group\">\n<doc>&amp;lol9; is text, &#38; too</doc>\n"
      "<field name=\"a\"><doc>&lol9;</doc></field>\n<!-- &lol9; -->\n"
      "<field name=\"b\"><doc>&lol9; &lol;</doc></field>\n</definition>\n";
  DefinitionNode root;
  EXPECT_EQ(ReadNxdlText(root, text, TagKeywords::Plain()),
            "!Line 8: the entity &lol9; is not expanded (read as the text \"&lol9;\"); 2 more entity references");
  EXPECT_EQ(FindNodeByPath(&root, "{group}/a")->doc, "&lol9;");
  DefinitionNode plain;
  EXPECT_EQ(ReadNxdlText(plain, "<definition name=\"NXx\" type=\"group\"><doc>&amp;lol9; &lt;</doc></definition>",
                         TagKeywords::Plain()),
            "");
}

TEST(NxdlFidelity, NxdlToldFromTheTagFormat) {
  const std::pair<const char*, bool> cases[] = {
      {"<?xml version=\"1.0\"?>\n<!-- x -->\n<definition xmlns=\"http://definition.nexusformat.org/nxdl/3.1\" "
       "name=\"NXroot\">",
       true},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE x><definition\n name=\"NXroot\" type=\"group\">", true},
      {"<?xml version=\"1.0\"?>\n<!--\nURL: x\n-->\n\n<NXroot nameDef=\"NXroot\">\n</NXroot>\n", false},
      {"<definition nameDef=\"x\">\n</definition>\n", false},  // a tag named so
      {"<definitions type=\"group\">", false},
      {"", false},
  };
  for (const auto& [text, nxdl] : cases) EXPECT_EQ(IsNxdlText(text), nxdl) << text;
}

// A group, a field and an attribute of one name are different members
// (NXsample's group magnetic_field and its field; NXnote's field type and
// its attribute type).
TEST(NxdlFidelity, MergingKeepsKindsApart) {
  DefinitionList classes;
  const char sample[] =
      "<definition name=\"NXsample\" type=\"group\" extends=\"NXobject\" category=\"base\" "
      "xmlns=\"http://definition.nexusformat.org/nxdl/3.1\">\n"
      "<field name=\"magnetic_field\" type=\"NX_FLOAT\" units=\"NX_ANY\"/>\n"
      "<group type=\"NXlog\" name=\"magnetic_field\"/>\n"
      "<field name=\"type\"><attribute name=\"type\"/></field>\n"
      "<attribute name=\"type\"/>\n"
      "</definition>\n";
  const char log[] =
      "<definition name=\"NXlog\" type=\"group\" extends=\"NXobject\" category=\"base\" "
      "xmlns=\"http://definition.nexusformat.org/nxdl/3.1\"><field name=\"value\"/></definition>\n";
  TempFolder folder;
  folder.Write("NXsample.nxdl.xml", sample);
  folder.Write("NXlog.nxdl.xml", log);
  classes.ScanDirectory(folder.Path());
  classes.LoadAll(TagKeywords::Plain(), &classes);
  // My Instrument has the field with a source already.
  auto mine = BuildTree("sample|NXsample|DIR|$empty\n  magnetic_field|NXsample|NX_FLOAT|$VestalDat/S/B");
  ApplyStandardClasses(mine.get(), classes);
  // No XML attribute of the definition's own element (extends, category,
  // xmlns) came along; the field kept its source and took its units.
  EXPECT_EQ(Describe(mine.get()),
            "/sample NXsample DIR @$empty\n"
            "/sample/magnetic_field NXsample NX_FLOAT @$VestalDat/S/B\n"
            "/sample/magnetic_field/units xml.attribute NX_CHAR\n"
            "/sample/magnetic_field NXlog DIR\n"
            "/sample/magnetic_field/value field \n"
            "/sample/type field \n"
            "/sample/type/type attribute \n"
            "/sample/type attribute \n");
}

}  // namespace
}  // namespace kestrel::test
