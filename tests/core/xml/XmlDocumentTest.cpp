/*
 * Tests of the XML layer: XmlDocument loads text or files, reports the line and reason of a failed
 * parse, saves UTF-8 text and finds nodes by XPath, while XmlNode gives names, attributes, text
 * and children. Each test fills a document with LoadText or LoadFile and reads it back through
 * DocumentElement, Root, SelectSingleNode and the node accessors. Saved files are read back as raw
 * bytes, so round trips are compared byte for byte. Refused loads must leave the document empty
 * and render through FormatParseFailure as "At line N: reason".
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "xml/XmlDocument.h"
#include "xml/XmlMessages.h"
#include "support/TestFolder.h"

using namespace kestrel;
namespace fs = std::filesystem;

namespace {

// The name may hold spaces and non-ASCII letters, as the round-trip test uses.
fs::path TempFile(const std::string& name) {
  const fs::path dir = kestrel::testsupport::CurrentTestFolder("kestrel_xml_tests");
  return dir / name;
}

// Binary mode keeps line ends and UTF-8 bytes as stored, so whole files can be compared with ==;
// an unreadable file gives an empty string.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Shaped like the files the writers compose: declaration, header comment,
// attributes with spacing around "=", multi-line text, non-ASCII text.
const char* const kComposed =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--\nProgram: Kestrel 1.0\nFile: Zürich Ø 2θ.nxs\n-->\n"
    "<Q4Fit>\n"
    "<YSD value = \"1012.500000\" fit = \"1\"/>\n"
    "<Factor value=\"1.0\" fit=\"0\" contrain=\"-1\" note=\"Å &amp; &lt;ß&gt;\" />\n"
    "<LINE0>\n1 2.5 # 4 \n5 6 \n</LINE0>\n"
    "<Protocol>\nMessung 1: Intensität 2θ = 12°\nzweite Zeile\n</Protocol>\n"
    "</Q4Fit>\n";

}  // namespace

TEST(XmlMessages, AreTheTextsCallersShow) {
  EXPECT_STREQ(kNoXmlDomMessage, "No access to XML DOM.");
  EXPECT_STREQ(kNoXmlDomResult, "!NO ACCESS TO CML DOM");
  EXPECT_STREQ(kCanNotLoadFileMessage, "Can not load file.");
  EXPECT_STREQ(kFileCanNotOpenResult, "!File can not open");
  // Only the prefix is checked here; the full "At line N: reason" form is checked in the
  // malformed-text test.
  EXPECT_EQ(FormatParseFailure({3, "Start-end tags mismatch"}).rfind(kParseFailurePrefix, 0), 0u);
}

TEST(XmlDocument, SavedFileDeclaresUtf8AndReadsBackUnchanged) {
  auto doc = XmlDocument::Create();
  ASSERT_NE(doc, nullptr);
  ASSERT_TRUE(doc->LoadText(kComposed)) << FormatParseFailure(doc->LastError());
  const fs::path path = TempFile("round trip ä.xml");
  ASSERT_TRUE(doc->SaveFile(path.string()));
  const std::string first = ReadBytes(path);
  // rfind at position 0 tests that the file starts with the declaration.
  EXPECT_EQ(first.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
  EXPECT_NE(first.find("Zürich Ø 2θ.nxs"), std::string::npos) << "stored as UTF-8, not as references";

  // A second document, so everything checked below comes from the saved file alone and not from
  // state left in doc.
  XmlDocument back;
  ASSERT_TRUE(back.LoadFile(path.string()));
  EXPECT_EQ(back.DocumentElement().Name(), "Q4Fit");
  const XmlNode factor = back.SelectSingleNode("//Q4Fit/Factor");
  EXPECT_EQ(factor.Attribute("contrain"), "-1");
  EXPECT_EQ(factor.Attribute("note"), "Å & <ß>");
  // Newlines next to the tags are part of the text: LINE0 keeps "\n1 2.5 # 4 \n5 6 \n" exactly.
  EXPECT_EQ(back.SelectSingleNode("//LINE0").Text(), "\n1 2.5 # 4 \n5 6 \n");
  EXPECT_EQ(back.SelectSingleNode("//Q4Fit/Protocol").Text(),
            "\nMessung 1: Intensität 2θ = 12°\nzweite Zeile\n");
  // Root() is the document node, whose first child is the comment before Q4Fit; its Text is the
  // body without the comment marks.
  EXPECT_EQ(back.Root().Children().front().Text(), "\nProgram: Kestrel 1.0\nFile: Zürich Ø 2θ.nxs\n")
      << "the header comment is kept";

  // Saving what was read gives the same bytes again.
  const fs::path again = TempFile("round trip 2.xml");
  ASSERT_TRUE(back.SaveFile(again.string()));
  // Load then save must be stable: the second file equals the first byte for byte.
  EXPECT_EQ(ReadBytes(again), first);
}

TEST(XmlDocument, SaveDeclaresUtf8EvenWhenTheSourceDeclaredAnotherEncoding) {
  const fs::path latin = TempFile("latin1.xml");
  {
    std::ofstream out(latin, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a t=\"\xE4\"/>";  // ä in Latin-1
  }
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(latin.string()));
  // The Latin-1 byte is decoded on load, so the value comes back as UTF-8.
  EXPECT_EQ(doc.DocumentElement().Attribute("t"), "ä");
  const std::string text = doc.ToText();
  // The declaration is replaced, not copied, and a newline separates it from the root element.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a t=\"ä\"", 0), 0u) << text;
  EXPECT_EQ(text.find("ISO-8859-1"), std::string::npos);
}

TEST(XmlDocument, MalformedTextReportsLineAndReasonAndLeavesDocumentEmpty) {
  struct Case {
    const char* text;
    int line;
  };
  const std::vector<Case> cases = {
      {"<a>\n<b>\n</c>\n</a>\n", 3},              // mismatched end tag
      {"<a>\r\n<b x=1/>\r\n</a>", 2},              // unquoted attribute, CR LF lines
      {"<?xml version=\"1.0\"?>\n<a>\n<b>\n", 3},  // text ends inside elements
      {"", 1},                                     // nothing at all
      {"<a>\n</a>\n<b/>", 3},                      // second root element
      {"<a/>\n<![CDATA[x]]>", 2},                  // data after the root element
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    XmlDocument doc;
    // A good load first, so the null check below proves that a failing load discards earlier
    // content.
    ASSERT_TRUE(doc.LoadText("<ok/>"));
    EXPECT_FALSE(doc.LoadText(c.text));
    EXPECT_EQ(doc.LastError().line, c.line);
    EXPECT_FALSE(doc.LastError().reason.empty());
    EXPECT_TRUE(doc.DocumentElement().IsNull()) << "a failed load keeps nothing";
    EXPECT_EQ(FormatParseFailure(doc.LastError()),
              "At line " + std::to_string(c.line) + ": " + doc.LastError().reason);
  }
}

TEST(XmlDocument, EmbeddedNulIsAnErrorNotATruncatedDocument) {
  XmlDocument doc;
  // The explicit length 10 keeps the NUL and the "<b/>" after it; without it the string would stop
  // at the NUL and be a valid "<a/>\n".
  const std::string text("<a/>\n\0<b/>", 10);
  EXPECT_FALSE(doc.LoadText(text));
  EXPECT_EQ(doc.LastError().line, 2);

  const fs::path path = TempFile("nul.xml");
  // The same bytes through a file, so the file loader must refuse the NUL too rather than parse up
  // to it.
  std::ofstream(path, std::ios::binary) << text;
  EXPECT_FALSE(doc.LoadFile(path.string()));
}

TEST(XmlDocument, FileThatCannotBeReadOrParsedFails) {
  XmlDocument doc;
  EXPECT_FALSE(doc.LoadFile((fs::temp_directory_path() / "kestrel_no_such_dir" / "x.xml").string()));
  EXPECT_EQ(doc.LastError().line, 0);
  EXPECT_FALSE(doc.LastError().reason.empty());

  const fs::path truncated = TempFile("truncated.xml");
  std::ofstream(truncated, std::ios::binary) << "<?xml version=\"1.0\"?>\n<Efficiency path=\"Root/en";
  EXPECT_FALSE(doc.LoadFile(truncated.string()));
  EXPECT_EQ(doc.LastError().line, 2);
  EXPECT_TRUE(doc.DocumentElement().IsNull());

  // The failed load left the document empty, and an empty document is not written.
  EXPECT_FALSE(doc.SaveFile(TempFile("empty.xml").string())) << "nothing loaded, nothing written";
  ASSERT_TRUE(doc.LoadText("<a/>"));
  EXPECT_FALSE(doc.SaveFile((fs::temp_directory_path() / "kestrel_no_such_dir" / "x.xml").string()));
}

TEST(XmlNode, AttributeAbsentDiffersFromEmpty) {
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadText("<Det0><Offset value=\"\" fit=\"1\"/></Det0>"));
  const XmlNode offset = doc.SelectSingleNode("//Det0/Offset");
  ASSERT_TRUE(offset);
  // Attribute returns std::optional: an empty value is an engaged "" while a missing name is
  // nullopt.
  EXPECT_EQ(offset.Attribute("value"), std::optional<std::string>(""));
  EXPECT_EQ(offset.Attribute("fit"), "1");
  EXPECT_EQ(offset.Attribute("constrain"), std::nullopt);
  EXPECT_EQ(offset.Attribute("Fit"), std::nullopt) << "names are case-sensitive";
  ASSERT_EQ(offset.Attributes().size(), 2u);
  // Attributes keeps source order: fit, written second, is at index 1.
  EXPECT_EQ(offset.Attributes()[1].name, "fit");

  // A default-constructed node is null; each accessor used here returns an empty result instead of
  // failing.
  const XmlNode null;
  EXPECT_EQ(null.Attribute("value"), std::nullopt);
  EXPECT_TRUE(null.Children().empty());
  EXPECT_EQ(null.Name(), "");
  EXPECT_EQ(null.Text(), "");
  EXPECT_TRUE(null.SelectSingleNode("//a").IsNull());
}

TEST(XmlNode, ChildrenInDocumentOrderWithDomNames) {
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadText(
      "<definition name=\"NXx\">\n  lead text\n  <doc>about <b>bold</b> it</doc>\n"
      "  <!-- note -->\n  <field name=\"f\"/>\n  <![CDATA[a<b]]>\n  <group type=\"NXdata\"/>\n</definition>"));
  const XmlNode root = doc.DocumentElement();
  EXPECT_EQ(root.Name(), "definition");
  std::vector<std::string> names;
  for (const XmlNode& c : root.Children()) names.push_back(c.Name());
  // Non-element nodes get DOM names; "lead text" with its surrounding whitespace is one text node.
  EXPECT_EQ(names, (std::vector<std::string>{"#text", "doc", "#comment", "field", "#cdata-section",
                                             "group"}))
      << "whitespace-only text between elements is not a node";
  const std::vector<XmlNode> kids = root.Children();
  EXPECT_EQ(kids[0].Kind(), XmlNodeKind::Text);
  EXPECT_EQ(kids[0].Text(), "\n  lead text\n  ");
  EXPECT_TRUE(kids[1].IsElement());
  // "about <b>bold</b> it" gives "about bold it": descendant text is joined in document order.
  EXPECT_EQ(kids[1].Text(), "about bold it") << "an element's text joins its descendants' text";
  EXPECT_EQ(kids[2].Text(), " note ");
  EXPECT_EQ(kids[4].Text(), "a<b");
}

TEST(XmlNode, ElementTextOfDeepNestingDoesNotRecurse) {
  // At this depth a recursive walk would risk the stack, so both loading and Text must cope
  // without one.
  constexpr int kDepth = 200000;
  std::string text;
  for (int i = 0; i < kDepth; ++i) text += "<e>";
  text += "x";
  for (int i = 0; i < kDepth; ++i) text += "</e>";
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadText(text));
  EXPECT_EQ(doc.DocumentElement().Text(), "x");
}

TEST(XmlDocument, SelectSingleNode) {
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadText(
      "<manipulate><delete><Sphere><XAxis name=\"H\" from=\"1\" to=\"2\"/></Sphere></delete>"
      "<delete><Box/></delete></manipulate>"));
  struct Case {
    const char* xpath;
    const char* name;  // "" for a null node
  };
  // An expected name of "" means a null node, whose Name is empty: no match, a bad or empty
  // expression, a number result or an attribute result.
  const std::vector<Case> cases = {
      {"//delete", "delete"},
      {"//manipulate/delete/Sphere/XAxis", "XAxis"},
      {"//delete/*", "Sphere"},  // the first in document order
      {"//Q4Fit/YSD", ""},       // no match
      {"//[", ""},               // invalid expression
      {"", ""},
      {"count(//delete)", ""},   // not a node set
      {"//XAxis/@name", ""},     // an attribute, not a node
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xpath);
    EXPECT_EQ(doc.SelectSingleNode(c.xpath).Name(), c.name);
  }
  const XmlNode del = doc.SelectSingleNode("//delete");
  // A path without a leading // is taken from del, the first delete, so Sphere/XAxis finds the
  // XAxis whose to is "2".
  EXPECT_EQ(del.SelectSingleNode("Sphere/XAxis").Attribute("to"), "2") << "relative to a node";
  EXPECT_TRUE(XmlDocument().SelectSingleNode("//delete").IsNull());
}

TEST(XmlDocument, LoadsAClassDefinitionFile) {
  // KESTREL_TESTDATA_DIR comes from the build; the same folder is loaded as a whole in the next
  // test.
  const std::string path = std::string(KESTREL_TESTDATA_DIR) + "/nxdl/base_classes/NXaperture.nxdl.xml";
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(path)) << FormatParseFailure(doc.LastError());
  const XmlNode root = doc.DocumentElement();
  EXPECT_EQ(root.Name(), "definition");
  EXPECT_EQ(root.Attribute("name"), "NXaperture");
  EXPECT_EQ(root.Attribute("type"), "group");
  // xmlns is listed as an ordinary attribute and comes first.
  EXPECT_EQ(root.Attributes().front().name, "xmlns");

  const std::vector<XmlNode> kids = root.Children();
  ASSERT_GE(kids.size(), 3u);
  EXPECT_EQ(kids[0].Name(), "doc");
  EXPECT_NE(kids[0].Text().find("A beamline aperture."), std::string::npos);
  EXPECT_EQ(kids[1].Name(), "#comment");
  EXPECT_EQ(kids[2].Name(), "field");
  EXPECT_EQ(kids[2].Attribute("name"), "depends_on");
  // Names match without regard to the default namespace.
  EXPECT_EQ(doc.SelectSingleNode("//group").Attribute("type"), "NXoff_geometry");
}

TEST(XmlDocument, EveryBaseClassDefinitionLoads) {
  int loaded = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(KESTREL_TESTDATA_DIR) / "nxdl" / "base_classes")) {
    // extension() gives only the last suffix, so ".nxdl.xml" files pass this filter.
    if (entry.path().extension() != ".xml") continue;
    SCOPED_TRACE(entry.path().string());
    XmlDocument doc;
    EXPECT_TRUE(doc.LoadFile(entry.path().string())) << FormatParseFailure(doc.LastError());
    EXPECT_EQ(doc.DocumentElement().Name(), "definition");
    ++loaded;
  }
  // Fails when the folder holds no .xml file, so a wrong data path cannot pass with zero checks.
  EXPECT_GT(loaded, 0);
}
