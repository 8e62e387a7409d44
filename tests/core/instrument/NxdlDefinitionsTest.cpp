// The NeXus class definitions of the test data: every file loads without an
// error mark, holds as many groups, fields, links and attributes as a walk of
// its XML finds, and comes back unchanged through the tag format and through
// the NXDL writer; written as NXDL after the tag format it has the original's
// elements, attributes and docs, and the whole folder validates against the
// NeXus schema.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "DefinitionTestSupport.h"
#include "instrument/DefinitionWriter.h"
#include "instrument/NxdlReader.h"
#include "instrument/TagKeywords.h"
#include "instrument/TagReader.h"

namespace kestrel::test {
namespace {

struct Counts {
  int groups = 0;
  int fields = 0;
  int links = 0;
  int attributes = 0;     // attribute elements
  int xmlAttributes = 0;  // XML attributes other than the name and type keys
  bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Counts& c) {
  return out << c.groups << " groups, " << c.fields << " fields, " << c.links << " links, " << c.attributes
             << " attributes, " << c.xmlAttributes << " XML attributes";
}

// Counted from the XML with the parser alone: the elements below the
// definition, except documentation and the elements kept whole (dimensions,
// symbols, enumerations, choices).
void CountXml(pugi::xml_node element, Counts& counts) {
  for (pugi::xml_attribute a : element.attributes()) {
    const char* key = a.name();
    if (std::strcmp(key, "name") != 0 && std::strcmp(key, "type") != 0) ++counts.xmlAttributes;
  }
  for (pugi::xml_node child : element.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string name = child.name();
    if (name == "doc" || name == "dimensions" || name == "symbols" || name == "enumeration" || name == "choice")
      continue;
    if (name == "group") ++counts.groups;
    if (name == "field") ++counts.fields;
    if (name == "link") ++counts.links;
    if (name == "attribute" || name == "Attribute") ++counts.attributes;
    CountXml(child, counts);
  }
}

// Text with every run of white space as one blank, none at the ends.
std::string Squeezed(const std::string& text) {
  std::istringstream words(text);
  std::string out, word;
  while (words >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

std::string ElementText(pugi::xml_node element) {
  std::string text;
  for (pugi::xml_node c : element.children())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  return Squeezed(text);
}

// "" when both elements have the same name, attributes, text (white space
// aside) and child elements, in order; else where they first differ.
std::string XmlDifference(pugi::xml_node a, pugi::xml_node b, const std::string& path = "") {
  const std::string here = path + "/" + a.name() + (a.attribute("name") ? "[" + std::string(a.attribute("name").value()) + "]" : "");
  if (std::strcmp(a.name(), b.name()) != 0) return here + ": element " + b.name();
  std::map<std::string, std::string> left, right;
  for (pugi::xml_attribute x : a.attributes()) left[x.name()] = x.value();
  for (pugi::xml_attribute x : b.attributes()) right[x.name()] = x.value();
  if (left != right) return here + ": attributes differ";
  if (ElementText(a) != ElementText(b)) return here + ": text \"" + ElementText(b) + "\"";
  pugi::xml_node x = a.first_child(), y = b.first_child();
  for (;;) {
    while (x && x.type() != pugi::node_element) x = x.next_sibling();
    while (y && y.type() != pugi::node_element) y = y.next_sibling();
    if (!x || !y) return x || y ? here + ": a different number of elements" : "";
    const std::string inner = XmlDifference(x, y, here);
    if (!inner.empty()) return inner;
    x = x.next_sibling();
    y = y.next_sibling();
  }
}

Counts CountTree(const DefinitionNode& root) {
  Counts counts;
  ForEachNode(root.firstChild, [&](const DefinitionNode& node) {
    if (node.className == "field") ++counts.fields;
    else if (node.className == "link") ++counts.links;
    else if (node.className == "attribute") ++counts.attributes;
    else if (node.className == "xml.attribute") ++counts.xmlAttributes;
    else if (node.IsGroup()) ++counts.groups;
  });
  return counts;
}

// Both folders: 142 base classes and 45 application definitions.
TEST(NxdlDefinitions, AllLoadCountAndRoundTrip) {
  Counts total;
  int files = 0;
  int withBrace = 0;
  int withBraceInXml = 0;
  TempFolder folder;
  std::string outputs;  // the NXDL files written after the tag format, quoted
  for (const DefinitionList* list : {&BaseClasses(), &Applications()}) {
    for (const auto& entry : list->Entries()) {
      SCOPED_TRACE(entry->path);
      ++files;
      ASSERT_TRUE(entry->root);
      EXPECT_TRUE(entry->nxdl);
      EXPECT_EQ(entry->loadResult, "");
      const DefinitionNode& root = *entry->root;
      pugi::xml_document xml;
      ASSERT_TRUE(xml.load_file(entry->path.c_str()));
      EXPECT_EQ(root.name, "{group}");
      EXPECT_EQ(root.className, entry->name);
      EXPECT_EQ(root.type, "DIR");

      Counts expected;
      CountXml(xml.document_element(), expected);
      const Counts counted = CountTree(root);
      EXPECT_EQ(counted, expected);
      total.groups += counted.groups;
      total.fields += counted.fields;
      total.links += counted.links;
      total.attributes += counted.attributes;
      total.xmlAttributes += counted.xmlAttributes;

      bool brace = false;
      ForEachNode(&root, [&](const DefinitionNode& n) { brace = brace || n.doc.find('}') != std::string::npos; });
      if (list == &BaseClasses()) withBrace += brace;
      if (list == &BaseClasses()) withBraceInXml += std::string(ReadFile(entry->path)).find('}') != std::string::npos;

      // Tag format, read with a list that knows the classes.
      const std::string tag = ComposeTagText(root, TagKeywords::Plain(), false);
      DefinitionNode tagRoot;
      EXPECT_EQ(ReadTagText(tagRoot, tag, "NXroot", TagKeywords::Plain(), &BaseClasses()), "");
      ASSERT_NE(tagRoot.firstChild, nullptr);
      EXPECT_EQ(tagRoot.firstChild->next, nullptr);
      EXPECT_EQ(TreeDifference(&root, tagRoot.firstChild, {.fieldClasses = false}), "");

      // NXDL: well-formed, a definition, read back the same (classes too).
      const std::string nxdl = ComposeNxdlText(root, TagKeywords::Plain(), false);
      pugi::xml_document written;
      const pugi::xml_parse_result parsed = written.load_string(nxdl.c_str());
      EXPECT_TRUE(parsed) << parsed.description() << " at " << parsed.offset;
      EXPECT_STREQ(written.document_element().name(), "definition");
      DefinitionNode nxdlRoot;
      EXPECT_EQ(ReadNxdlText(nxdlRoot, nxdl, TagKeywords::Plain()), "");
      EXPECT_EQ(TreeDifference(&root, &nxdlRoot), "");

      // NXDL after the tag format: the original's elements, attributes and docs.
      const std::string again = ComposeNxdlText(*tagRoot.firstChild, TagKeywords::Plain(), false, &tagRoot.doc);
      pugi::xml_document back;
      ASSERT_TRUE(back.load_string(again.c_str()));
      EXPECT_EQ(XmlDifference(xml.document_element(), back.document_element()), "");
      const std::filesystem::path file = folder.Path() + "/" + std::filesystem::path(entry->path).filename().string();
      std::ofstream(file, std::ios::binary) << again;
      outputs += " '" + file.string() + "'";
    }
  }
  EXPECT_EQ(files, 187);
  // Every '}' of the files is in a doc (or an element kept whole with its docs).
  EXPECT_EQ(withBrace, withBraceInXml) << "base classes whose tree holds a '}' in a doc";
  // The schema, for the whole folder at once (xmllint: Debian's libxml2-utils).
  if (std::system("command -v xmllint > /dev/null 2>&1") == 0) {
    const std::string command = "xmllint --noout --schema '" + NxdlFolder() + "/nxdl.xsd'" + outputs + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    EXPECT_EQ(pclose(pipe), 0) << output;
    std::size_t valid = 0;
    for (std::size_t at = 0; (at = output.find(" validates\n", at)) != std::string::npos; ++at) ++valid;
    EXPECT_EQ(valid, 187u) << output;
  } else {
    ADD_FAILURE() << "xmllint (Debian package libxml2-utils) is missing: the schema was not checked";
  }
  std::printf("187 definitions: %d groups, %d fields, %d links, %d attribute elements, %d XML attributes\n",
              total.groups, total.fields, total.links, total.attributes, total.xmlAttributes);
}

}  // namespace
}  // namespace kestrel::test
