// The NeXus class definitions of the test data: every file loads without an
// error mark, holds as many groups, fields, links and attributes as a walk of
// its XML finds, and comes back unchanged through the tag format and through
// the NXDL writer (whose output is well-formed XML).
#include <gtest/gtest.h>

#include <cstring>
#include <pugixml.hpp>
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
// definition, except documentation and the dimension and symbol tables.
void CountXml(pugi::xml_node element, Counts& counts) {
  for (pugi::xml_attribute a : element.attributes()) {
    const char* key = a.name();
    if (std::strcmp(key, "name") != 0 && std::strcmp(key, "type") != 0) ++counts.xmlAttributes;
  }
  for (pugi::xml_node child : element.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string name = child.name();
    if (name == "doc" || name == "dimensions" || name == "symbols") continue;
    if (name == "group") ++counts.groups;
    if (name == "field") ++counts.fields;
    if (name == "link") ++counts.links;
    if (name == "attribute" || name == "Attribute") ++counts.attributes;
    CountXml(child, counts);
  }
}

Counts CountTree(const DefinitionNode& root) {
  Counts counts;
  ForEachNode(root.firstChild, [&](const DefinitionNode& node) {
    if (node.className == "field") ++counts.fields;
    else if (node.className == "link") ++counts.links;
    else if (node.className == "attribute") ++counts.attributes;
    else if (node.className == "Attribute!") ++counts.xmlAttributes;
    else if (node.IsGroup()) ++counts.groups;
  });
  return counts;
}

// Both folders: 142 base classes and 45 application definitions.
TEST(NxdlDefinitions, AllLoadCountAndRoundTrip) {
  Counts total;
  int files = 0;
  int withBrace = 0;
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
      // An element such as "choice" counts as part of the definition, so the
      // name of the last one right below the definition names the root.
      std::string rootName = "{group}";
      for (pugi::xml_node c : xml.document_element().children("choice")) rootName = c.attribute("name").value();
      EXPECT_EQ(root.name, rootName);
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
    }
  }
  EXPECT_EQ(files, 187);
  // 12 base classes have a '}' in a doc element; in NXobject all of them are
  // docs of enumeration items, which count as the field's own, and the last
  // item's doc (without '}') is the one that stays.
  EXPECT_EQ(withBrace, 11) << "base classes whose tree holds a '}' in a doc";
  std::printf("187 definitions: %d groups, %d fields, %d links, %d attribute elements, %d XML attributes\n",
              total.groups, total.fields, total.links, total.attributes, total.xmlAttributes);
}

}  // namespace
}  // namespace kestrel::test
