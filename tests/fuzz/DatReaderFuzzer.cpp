// Control-system data files: the item-stream reader takes any bytes within
// its bounds, and the module and element list it builds comes back unchanged
// through the tag format (the writer escapes every name).
#include "FuzzSupport.h"
#include "instrument/DefinitionWriter.h"
#include "instrument/RawFilter.h"
#include "instrument/TagKeywords.h"
#include "instrument/TagReader.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DefinitionNode root;
  root.name = "$VestalDat";
  root.className = "NXvestal";
  root.type = "DIR";
  DefinitionNode* modules = root.AppendChild();
  RawFilter reader;
  ConvertDatData(reader, fuzz::Text(data, size), *modules);
  if (modules->name.empty()) return 0;

  const std::string written = ComposeTagText(root, TagKeywords::Plain(), false);
  DefinitionNode read;
  const std::string problem = ReadTagText(read, written, "NXroot", TagKeywords::Plain(), nullptr);
  fuzz::Check(problem.empty(), "the list's text does not read: " + problem);
  fuzz::Check(fuzz::SameTrees(&root, read.firstChild), "the list changes through the tag format");
  return 0;
}
