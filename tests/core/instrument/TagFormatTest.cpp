// The tag format and NXDL beyond the class definitions: the tokenizer, the
// preamble, texts that need escaping, the two keyword sets, files in the
// original layout, damaged input, and the writers' failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "DefinitionTestSupport.h"
#include "support/MessageCapture.h"
#include "instrument/DefinitionTree.h"
#include "instrument/DefinitionWriter.h"
#include "instrument/NxdlReader.h"
#include "instrument/TagEscape.h"
#include "instrument/DefinitionList.h"
#include "instrument/TagKeywords.h"
#include "instrument/TagReader.h"

namespace kestrel::test {
namespace {

std::vector<std::string> Tokens(const std::string& text) {
  TagTokenizer tokenizer(text);
  std::vector<std::string> out;
  TagToken token;
  while (tokenizer.Next(token)) {
    const char* kind = token.kind == TagToken::Quoted ? "Q:" : token.kind == TagToken::Doc ? "D:" : "";
    out.push_back(kind + token.text);
  }
  return out;
}

TEST(TagTokenizer, SplitsAsTheFormatSays) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  };
  const std::vector<Case> cases = {
      {"<NXentry name=\"entry\">", {"<NXentry", "name", "=", "Q:entry", ">"}},
      {"</NXentry>", {"</NXentry", ">"}},
      {"\t{a doc\n with } lines}", {"D:a doc\n with ", "lines}"}},  // a doc ends at the first single '}'
      {"{a }} b}", {"D:a } b"}},
      {"x=\"say \"\"hi\"\"\"", {"x", "=", "Q:say \"hi\""}},
      {"<a/> <b ?>", {"<a", "/", ">", "<b", "?", ">"}},
      {"a|b c\x01" "d", {"a|b", "c", "d"}},
      {"N = \"V\" N.type = \"NX_CHAR\"", {"N", "=", "Q:V", "N.type", "=", "Q:NX_CHAR"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(TagPreamble, HeaderUpToTheArrowLineOnly) {
  const std::string header = "<?xml version=\"1.0\"?>\n<!--\nURL:     x\n-->\n";
  EXPECT_EQ(PreambleLength(header + "\n<NXroot>\n</NXroot>\n"), header.size());
  // No header: nothing is swallowed, not even up to a later "->".
  EXPECT_EQ(PreambleLength("<NXroot comment=\"a->b\">\n{x -> y}\n</NXroot>\n"), 0u);
  EXPECT_EQ(PreambleLength("\n\n<NXroot>\n{x -> y}\n"), 0u);
  DefinitionNode root;
  EXPECT_EQ(ReadTagText(root, "<NXentry name=\"entry\">\n{a -> b}\n</NXentry>\n", "NXroot", TagKeywords::Plain(),
                        nullptr),
            "");
  EXPECT_EQ(root.doc, "");
  ASSERT_NE(root.firstChild, nullptr);
  EXPECT_EQ(root.firstChild->doc, "a -> b");
  // Writers always give a file a header, also when the root's doc is none.
  DefinitionNode tree;
  tree.name = "NXroot";
  tree.className = "NXroot";
  tree.type = "DIR";
  tree.doc = "documentation -> not a header\nmore";
  const std::string text = ComposeTagText(tree, TagKeywords::Plain(), false);
  EXPECT_EQ(text.rfind(DefaultPreamble() + "\n\n", 0), 0u) << text;
  DefinitionNode back;
  ReadTagText(back, text, "NXroot", TagKeywords::Plain(), nullptr);
  EXPECT_EQ(back.doc, DefaultPreamble());
  EXPECT_EQ(back.firstChild->doc, tree.doc);
}

// A tree whose texts hold everything the tokenizer would split or end on.
TEST(TagWriter, EscapesWhatTheReaderWouldMisparse) {
  auto tree = BuildTree(
      "NXroot|NXroot|DIR|NexusAPI/Automatic\n"
      "  entry one|NXentry|DIR|$empty|SC;SCX\n"
      "    <attribute>|field|NX_CHAR|a \"quoted\" source\n"
      "    odd field|NXentry|NX_FLOAT\n"
      "    !--x|NXentry|NX_INT\n"
      "    |NXentry|\n"
      "  odd class|odd<class>|DIR\n");
  DefinitionNode* entry = tree->firstChild;
  // A carriage return in a text of a file with LF line ends stays.
  entry->doc = "Set {ISNI-ID}} and &lt; & \"quotes\" }\n\ttabbed\r\nand a CR LF";
  DefinitionNode* field = entry->firstChild->next;
  field->name = "a=b>c?d{e}f/g%41 h";
  field->dimensions = "[3]";
  field->comment = "x\" y=\"z";
  field->compress = "NX_COMP_LZW";
  // Attributes of the tag, named like keywords of the set; the reader puts
  // them first.
  for (const char* name : {"a b", "y.source", "x.type", "name"}) {
    DefinitionNode* attribute = entry->PrependChild();
    attribute->className = "Attribute";
    attribute->name = name;
    attribute->type = "NX_CHAR";
    attribute->comment = std::string("value of ") + name;
    attribute->source = std::string("src/") + name;
  }
  RepairLinks(tree.get(), nullptr);
  for (bool def : {false, true}) {
    for (bool onLines : {false, true}) {
      SCOPED_TRACE(testing::Message() << "Def " << def << " lines " << onLines);
      const TagKeywords& keywords = TagKeywords::Of(def);
      const std::string text = ComposeTagText(*tree, keywords, onLines);
      DefinitionNode read;
      EXPECT_EQ(ReadTagText(read, text, "NXroot", keywords, nullptr), "") << text;
      // Fields take the class of their group.
      EXPECT_EQ(TreeDifference(tree.get(), read.firstChild, {.fieldClasses = false}), "") << text;
    }
  }
}

// "%00" in a name reads as a blank like a NUL byte anywhere else, so a
// name holding one settles after one round (as written, the NUL came back
// a blank from the quoted value it was written into the second time).
TEST(TagReader, EscapedNulInANameReadsAsABlank) {
  EXPECT_EQ(DecodeTagName("Nd%00%2Fn"), "Nd /n");
  DefinitionList known;
  for (const char* name : {"NXroot", "NXentry", "NXvestal", "Attribute"}) known.Add(name, "");
  const std::string text =
      "<b>\n\t<NXvestal na = \"v\" na.type = \"NX_CHAR\">\n\t\t<Nd%00%2Fn>\n"
      "\t\t\t<meter type=\"NX_CHAR\">\n\t\t\t</meter>\n\t\t</Nd%00%2Fn>\n\t</NXvestal>\n</b>\n";
  const TagKeywords& keywords = TagKeywords::Of(false);
  DefinitionNode first, second, third;
  ASSERT_EQ(ReadTagText(first, text, "NXroot", keywords, &known), "");
  ASSERT_NE(first.firstChild, nullptr);
  const std::string once = ComposeTagText(*first.firstChild, keywords, false);
  ASSERT_EQ(ReadTagText(second, once, "NXroot", keywords, &known), "");
  const std::string twice = ComposeTagText(*second.firstChild, keywords, false);
  ASSERT_EQ(ReadTagText(third, twice, "NXroot", keywords, &known), "");
  EXPECT_EQ(TreeDifference(second.firstChild, third.firstChild), "") << once << "\n--\n" << twice;
  EXPECT_EQ(twice.find('\0'), std::string::npos);
}

// A header whose first line ends in CR LF (a doc written as the file's
// header) makes the reader treat the file as written on Windows; the writer
// then writes every line end that way, so the CRs of the texts survive.
TEST(TagWriter, HeaderEndingInCrLfWritesTheWholeFileThatWay) {
  DefinitionNode root;
  root.name = "NXn";
  root.type = "DIR";
  root.doc = "first\r\r\nsecond -> header\r\n";
  DefinitionNode* field = root.PrependChild();
  field->name = "f";
  field->type = "NX_CHAR";
  field->doc = "a\r\nb";
  const TagKeywords& keywords = TagKeywords::Of(false);
  const std::string text = ComposeTagText(root, keywords, false);
  DefinitionNode read;
  ASSERT_EQ(ReadTagText(read, text, "NXroot", keywords, nullptr), "");
  ASSERT_NE(read.firstChild, nullptr);
  EXPECT_EQ(read.firstChild->doc, root.doc);
  ASSERT_NE(read.firstChild->firstChild, nullptr);
  EXPECT_EQ(read.firstChild->firstChild->doc, field->doc);
  EXPECT_EQ(ComposeTagText(*read.firstChild, keywords, false), text);
}

// The attribute form reads back first among the children: an attribute
// after another child keeps its place only as an item of its own (as
// written, it moved to the front in the second round; found by fuzzing).
TEST(TagWriter, AttributeAfterAnotherChildKeepsItsPlace) {
  auto tree = BuildTree(
      "Attribute|Attribute|DIR\n"
      "  inner|Attribute|DIR\n"
      "  late|Attribute|NX_CHAR|$late\n");
  const std::string expected =
      "/NXroot/Attribute Attribute DIR\n/NXroot/Attribute/inner Attribute DIR\n"
      "/NXroot/Attribute/late Attribute NX_CHAR @$late\n";
  for (int round = 0; round < 2; ++round) {
    const std::string text = ComposeTagText(*tree, TagKeywords::Plain(), false);
    DefinitionNode read;
    EXPECT_EQ(ReadTagText(read, text, "NXroot", TagKeywords::Plain(), nullptr), "");
    EXPECT_EQ(Describe(read.firstChild), expected) << text;
    tree.reset(read.firstChild);
    read.firstChild = nullptr;
    RepairLinks(tree.get(), nullptr);
  }
}

// Items of class "Attribute" that the attribute form cannot carry (a group,
// an item with a doc or children, one without value) are written as items of
// their own instead of being lost.
TEST(TagWriter, KeepsWhatTheAttributeFormCannotCarry) {
  auto tree = BuildTree(
      "Attribute|Attribute|DIR\n"
      "  Attributes|Attribute|DIR\n"
      "    axis|Attribute|NX_CHAR\n"
      "      unit|Attribute|NX_CHAR|$empty\n"
      "    plain|Attribute|NX_CHAR\n");
  FindNodeByPath(tree.get(), "Attribute/Attributes/axis")->doc = "an axis";
  for (int round = 0; round < 2; ++round) {
    const std::string text = ComposeTagText(*tree, TagKeywords::Plain(), false);
    DefinitionNode read;
    EXPECT_EQ(ReadTagText(read, text, "NXroot", TagKeywords::Plain(), nullptr), "");
    EXPECT_EQ(Describe(read.firstChild),
              "/NXroot/Attribute Attribute DIR\n/NXroot/Attribute/Attributes Attribute DIR\n"
              "/NXroot/Attribute/Attributes/axis Attribute NX_CHAR\n"
              "/NXroot/Attribute/Attributes/axis/unit Attribute NX_CHAR @$empty\n"
              "/NXroot/Attribute/Attributes/plain Attribute NX_CHAR\n")
        << text;
    EXPECT_EQ(FindNodeByPath(read.firstChild, "Attribute/Attributes/axis")->doc, "an axis");
    // The second round starts from what was read.
    tree.reset(read.firstChild);
    read.firstChild = nullptr;
    RepairLinks(tree.get(), nullptr);
  }
}

TEST(TagReader, OriginalLayoutAndDefKeywords) {
  // As the instrument's files are written: header, tabs, attributes in the
  // tag, CR LF line ends.
  const std::string file =
      "<?xml version=\"1.0\"?>\r\n<!--\r\nURL:     http://x\r\nEditor:  me\r\n$Id: i.xml, 1 $\r\n\r\nnote\r\n-->\r\n"
      "\r\n\r\n"
      "<NXroot nameDef=\"NXroot\" sourceDef=\"NexusAPI/Automatic\">\r\n"
      "\t{}\r\n"
      "\t<NXentry nameDef=\"entry\" sourceDef=\"$empty\" exptypeDef=\"SC;POW;SC\">\r\n"
      "\t\t{The entry}\r\n"
      "\t\t<title typeDef=\"NX_CHAR\" sourceDef=\"$VestalDat/MASTER1V/TITLE\" compressDef=\"NX_COMP_LZW\""
      " units = \"none\" units.typeDef = \"NX_CHAR\" units.sourceDef = \"$empty\">\r\n"
      "\t\t\t{Title of the run}\r\n"
      "\t\t</title>\r\n"
      "\t\t<counts typeDef=\"NX_INT32[4,5]\">\r\n\t\t\t{}\r\n\t\t</counts>\r\n"
      "\t\t<!-- a comment < with > tokens -->\r\n"
      "\t\t<Q4 typeDef=\"NXinstrument\" ?>\r\n\t\t\t{}\r\n\t\t</Q4>\r\n"
      "\t</NXentry>\r\n"
      "</NXroot>\r\n";
  DefinitionList known;
  for (const char* name : {"NXroot", "NXentry", "NXinstrument"}) known.Add(name, "");
  DefinitionNode root;
  root.parent = &root;
  EXPECT_EQ(ReadTagText(root, file, "NXroot", TagKeywords::Def(), &known), "");
  EXPECT_EQ(root.doc, "<?xml version=\"1.0\"?>\n<!--\nURL:     http://x\nEditor:  me\n$Id: i.xml, 1 $\n\nnote\n-->\n");
  EXPECT_EQ(Describe(root.firstChild),
            "/NXroot NXroot DIR @NexusAPI/Automatic\n"
            "/NXroot/entry NXentry DIR @$empty {SC;POW}\n"
            "/NXroot/entry/title NXentry NX_CHAR @$VestalDat/MASTER1V/TITLE\n"
            "/NXroot/entry/title/units Attribute NX_CHAR @$empty\n"
            "/NXroot/entry/counts NXentry NX_INT32\n"
            "/NXroot/entry/Q4 NXinstrument DIR\n");
  DefinitionNode* title = FindNodeByPath(root.firstChild, "NXroot/entry/title");
  EXPECT_EQ(title->doc, "Title of the run");
  EXPECT_EQ(title->compress, "NX_COMP_LZW");
  EXPECT_EQ(title->firstChild->comment, "none");
  EXPECT_EQ(FindNodeByPath(root.firstChild, "NXroot/entry/counts")->dimensions, "[4,5]");
  EXPECT_EQ(FindNodeByPath(root.firstChild, "NXroot/entry")->doc, "The entry");
  // The plain set reads the Def keys as attributes.
  DefinitionNode plain;
  ReadTagText(plain, file, "NXroot", TagKeywords::Plain(), &known);
  EXPECT_EQ(plain.firstChild->source, "");
}

TEST(TagReader, DamagedInputEndsWithAReasonAndKeepsWhatWasRead) {
  struct Case {
    std::string text;
    std::string result;
    std::string tree;
  };
  const std::vector<Case> cases = {
      {"<a>\n<b>\n</b>\n", "!Missing closing tag", "//a  DIR\n//a/b  DIR\n"},
      {"</a>\n<b></b>", "!Closing tag without opening tag", "//b  DIR\n"},
      {"<a x=\"unterminated>", "!Unterminated quoted value or documentation", "//a  DIR\n//a/x Attribute NX_CHAR\n"},
      {"<a>{doc without end</a>", "!Unterminated quoted value or documentation", "//a  DIR\n"},
      {"<a key></a>", "!Key without value", "//a  DIR\n"},
      {"stray <a></a>", "!Unexpected text outside a tag", "//a  DIR\n"},
      {"<a><!-- never closed </a>", "!Unterminated comment", "//a  DIR\n"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    DefinitionNode root;
    EXPECT_EQ(ReadTagText(root, c.text, "", TagKeywords::Plain(), nullptr), c.result) << c.text;
    EXPECT_EQ(Describe(root.firstChild), c.tree) << c.text;
  }
  // Nesting deeper than the readers take: stopped with a reason, no crash.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a";
  DefinitionNode root;
  EXPECT_EQ(ReadTagText(root, deep, "", TagKeywords::Plain(), nullptr), "!Tags nested deeper than 1000 levels");
  EXPECT_EQ(TreeDepth(root.firstChild), kMaxDefinitionDepth);
}

// Files as editors leave them: a byte order mark is skipped, bytes that are
// no UTF-8 are named by line (what could be read is kept), a file beyond the
// size bound is refused before it is read, in both formats.
TEST(Readers, ByteOrderMarkInvalidUtf8AndSize) {
  struct Case {
    std::string text;
    std::string result;
    std::string title;
  };
  for (const Case& c : {Case{"\xEF\xBB\xBF<NXentry name=\"entry\">\n{T\xC3\xA4tigkeit}\n</NXentry>\n", "", "T\xC3\xA4tigkeit"},
                        Case{"\xEF\xBB\xBF<!--\nheader\n-->\n<NXentry name=\"entry\">\n{x}\n</NXentry>\n", "", "x"},
                        Case{"<NXentry name=\"entry\">\n{x}\n<t type=\"NX_CHAR\">\n{Gr\xF6\xDF" "e}\n</t>\n</NXentry>\n",
                             "!Line 4 is not UTF-8 text", "x"},
                        Case{"<NXentry name=\"entry\">\n{\xED\xA0\x80 surrogate}\n</NXentry>\n", "!Line 2 is not UTF-8 text",
                             "\xED\xA0\x80 surrogate"},
                        Case{"<NXentry name=\"entry\">\n{cut \xE2\x82}\n</NXentry>\n", "!Line 2 is not UTF-8 text",
                             "cut \xE2\x82"}}) {
    DefinitionNode root;
    EXPECT_EQ(ReadTagText(root, c.text, "NXroot", TagKeywords::Plain(), nullptr), c.result) << c.text;
    ASSERT_NE(root.firstChild, nullptr) << c.text;
    EXPECT_EQ(root.firstChild->name, "entry");
    EXPECT_EQ(root.firstChild->doc, c.title);
  }

  TempFolder folder;
  const std::string big = folder.File("big.xml");
  std::ofstream(big) << "<NXentry name=\"entry\">\n";
  std::filesystem::resize_file(big, kMaxDefinitionFileSize + 1);  // sparse: nothing to read in a test
  DefinitionNode root;
  std::string result;
  EXPECT_FALSE(LoadTagFile(root, big, "NXroot", TagKeywords::Plain(), nullptr, &result));
  EXPECT_EQ(result, "!File too large (more than 256 MB)");
  const std::string bigNxdl = folder.File("big.nxdl.xml");
  std::filesystem::copy_file(big, bigNxdl);
  EXPECT_EQ(LoadNxdl(root, bigNxdl, TagKeywords::Plain()), "!File too large (more than 256 MB)");
}

TEST(NxdlReader, ElementsAndResults) {
  DefinitionNode root;
  EXPECT_EQ(ReadNxdlText(root,
                         "<definition name=\"NXtest\" type=\"group\" extends=\"NXobject\">"
                         "<doc>Test class</doc>"
                         "<group type=\"NXentry\"/>"
                         "<field name=\"title\"><dimensions rank=\"1\"><dim index=\"1\" value=\"n\"/></dimensions></field>"
                         "<field name=\"angle\" type=\"NX_FLOAT\" units=\"NX_ANGLE\"><attribute name=\"axis\"/></field>"
                         "<link name=\"data\" target=\"/NXentry/NXdata/data\"/>"
                         "</definition>",
                         TagKeywords::Plain()),
            "");
  EXPECT_EQ(Describe(&root),
            "/{group} NXtest DIR\n"
            "/{group}/extends xml.attribute NX_CHAR\n"
            "/{group}/{group} NXentry DIR\n"
            "/{group}/title field \n"  // no type attribute
            "/{group}/title/dimensions xml.element \n"
            "/{group}/angle field NX_FLOAT\n"
            "/{group}/angle/units xml.attribute NX_CHAR\n"
            "/{group}/angle/axis attribute \n"  // in document order, after the XML attributes
            "/{group}/data link DIR\n"
            "/{group}/data/target xml.attribute NX_CHAR\n");
  EXPECT_EQ(root.doc, "Test class");
  EXPECT_EQ(FindNodeByPath(&root, "{group}/title/dimensions")->doc,
            "<dimensions rank=\"1\"><dim index=\"1\" value=\"n\"/></dimensions>");

  struct Case {
    std::string text;
    std::string result;
  };
  // A text that does not parse says where and why; a UTF-8 text (without a
  // declaration naming another encoding) with bytes that are none names the line.
  for (const Case& c : {Case{"<group/>", "!This is not a definition file"},
                        Case{"<definition", "!At line 1: Error parsing start element tag"},
                        Case{"", "!At line 1: No document element found"},
                        Case{"<definition>\n<group>\n</field>\n</definition>", "!At line 3: Start-end tags mismatch"},
                        Case{"<definition name=\"NXt\">\n<doc>\xC3\xA4 ok</doc>\n<doc>\xE4 bad</doc></definition>",
                             "!Line 3 is not UTF-8 text"},
                        Case{"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<definition><doc>\xE4</doc></definition>", ""},
                        // An encoding the parser does not convert is read as UTF-8: checked as such.
                        Case{"<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<definition><doc>\xE4</doc></definition>",
                             "!Line 2 is not UTF-8 text"},
                        Case{"\xEF\xBB\xBF<definition><doc>\xC3\xA4</doc></definition>", ""},
                        // A first byte of 0xFF that starts no byte order mark.
                        Case{"\xFF\xD6<definition><doc>x</doc></definition>", "!Line 1 is not UTF-8 text"},
                        // Names the parser does not convert from: read, and checked, as UTF-8.
                        Case{"<?xml version=\"1.0\" encoding=\"ucs-4UTF-8\"?>\n<definition><doc>\xE4</doc></definition>",
                             "!Line 2 is not UTF-8 text"},
                        Case{"<?xml version=\"1.0\" encoding=\"latin-1\"?>\n<definition><doc>\xE4</doc></definition>",
                             "!Line 2 is not UTF-8 text"},
                        Case{"<?xml version=\"1.0\" encoding=\"latin1\"?>\n<definition><doc>\xE4</doc></definition>", ""}}) {
    DefinitionNode r;
    EXPECT_EQ(ReadNxdlText(r, c.text, TagKeywords::Plain()), c.result) << c.text;
  }
  DefinitionNode missing;
  EXPECT_EQ(LoadNxdl(missing, "/nonexistent/x.nxdl.xml", TagKeywords::Plain()), "!File can not open");
  std::string deep = "<definition>";
  for (int i = 0; i < 2000; ++i) deep += "<group>";
  for (int i = 0; i < 2000; ++i) deep += "</group>";
  deep += "</definition>";
  DefinitionNode r;
  EXPECT_EQ(ReadNxdlText(r, deep, TagKeywords::Plain()), "!Elements nested deeper than 1000 levels");
}

TEST(NxdlWriter, RoundTripOfAnInstrumentTree) {
  auto tree = BuildTree(
      "NXroot|NXroot|DIR|NexusAPI/Automatic\n"
      "  entry|NXentry|DIR|$empty|SC;POW\n"
      "    units|Attribute|NX_CHAR|$empty\n"
      "    title|NXentry|NX_CHAR|$VestalDat/MASTER1V/TITLE\n"
      "  second|NXentry|DIR|$empty\n");
  RepairLinks(tree.get(), nullptr);
  FindNodeByPath(tree.get(), "NXroot/entry/title")->dimensions = "[2]";
  FindNodeByPath(tree.get(), "NXroot/entry/title")->doc = "A <b>title</b> & more\r\n\tindented";
  FindNodeByPath(tree.get(), "NXroot/entry")->doc = "   ";
  FindNodeByPath(tree.get(), "NXroot/entry/units")->comment = "mm\"";
  FindNodeByPath(tree.get(), "NXroot/entry/title")->comment = "a ?> b";
  TempFolder folder;
  std::vector<std::string> files;
  for (bool onLines : {false, true}) {
    const std::string text = ComposeNxdlText(*tree, TagKeywords::Def(), onLines);
    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_string(text.c_str())) << text;
    DefinitionNode back;
    EXPECT_EQ(ReadNxdlText(back, text, TagKeywords::Def()), "");
    // Fields read back as class "field"; the namespace and category added
    // for the schema are no attributes of the top group.
    EXPECT_EQ(TreeDifference(tree.get(), &back, {.fieldClasses = false}), "") << text;
    files.push_back(folder.Write(onLines ? "lines.nxdl.xml" : "plain.nxdl.xml", text));
  }
  // Valid NXDL: Kestrel's own properties are no attributes of the elements.
  std::string output;
  EXPECT_TRUE(ValidNxdl(files, output)) << output;
}

TEST(Writers, FailuresAreShown) {
  TempFolder folder;
  auto tree = BuildTree("NXroot|NXroot|DIR");
  MessageCapture messages;
  EXPECT_FALSE(SaveDefinition(*tree, folder.File("missing/dir/x.xml"), TagKeywords::Plain(),
                              false, false));
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{"Unable to open write file\n" +
                                                          folder.File("missing/dir/x.xml") +
                                                          ": No such file or directory"});
  // A preamble that is no XML prolog (a comment without its end, "--" in
  // it, a document type): the NXDL file gets a clean header with the text.
  tree->doc = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!DOCTYPE x [<!ENTITY e \"x\">]>\n<!-- a --\n";
  const std::string target = folder.File("x.nxdl.xml");
  EXPECT_TRUE(SaveDefinition(*tree, target, TagKeywords::Plain(), false, true));
  EXPECT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(ReadFile(target).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a - -\n-->\n<definition ", 0), 0u)
      << ReadFile(target);
  // A file written with a header of its own reads back with it.
  tree->doc = "<?xml version=\"1.0\"?>\n<!--\nURL: x\n-->\n";
  EXPECT_TRUE(SaveDefinition(*tree, target, TagKeywords::Plain(), false, false));
  DefinitionNode back;
  std::string result;
  ASSERT_TRUE(LoadTagFile(back, target, "NXroot", TagKeywords::Plain(), nullptr, &result));
  EXPECT_EQ(result, "");
  EXPECT_EQ(back.doc, tree->doc);
  EXPECT_FALSE(LoadTagFile(back, folder.File("none.xml"), "NXroot", TagKeywords::Plain(), nullptr,
                           &result));
  EXPECT_EQ(result, "!File can not open");
}

}  // namespace
}  // namespace kestrel::test
