// NXDL files: the reader takes any text; the NXDL writer's text of the tree
// parses (unless the root's doc is an XML prolog of its own) and, after one
// round, reads back to the same tree.
#include "FuzzSupport.h"
#include "instrument/DefinitionWriter.h"
#include "instrument/NxdlReader.h"
#include "instrument/TagKeywords.h"
#include "xml/XmlDocument.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TagKeywords& keywords = TagKeywords::Of(size > 0 && (data[size - 1] & 1));
  DefinitionNode first;
  ReadNxdlText(first, fuzz::Text(data, size), keywords);
  if (first.doc.find("<?xml") != std::string::npos) return 0;

  const std::string written = ComposeNxdlText(first, keywords, size > 0 && (data[0] & 1));
  XmlDocument check;
  fuzz::Check(check.LoadText(written), "the writer's text does not parse: " + FormatParseFailure(check.LastError()));
  DefinitionNode second;
  const std::string result = ReadNxdlText(second, written, keywords);
  fuzz::Check(result.empty(), "the writer's text does not read: " + result);
  const std::string again = ComposeNxdlText(second, keywords, false);
  DefinitionNode third;
  ReadNxdlText(third, again, keywords);
  fuzz::Check(fuzz::SameTrees(&second, &third), "a second round changes the tree");
  return 0;
}
