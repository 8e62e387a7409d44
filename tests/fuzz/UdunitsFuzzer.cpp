// UDunits text: any text converts, and the units file it gives reads as a
// tag-format file without a problem.
#include "FuzzSupport.h"
#include "instrument/DefinitionNode.h"
#include "instrument/TagKeywords.h"
#include "instrument/TagReader.h"
#include "instrument/UdunitsConverter.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string units = ConvertUdunitsText(fuzz::Text(data, size));
  DefinitionNode root;
  const std::string problem = ReadTagText(root, units, "NXroot", TagKeywords::Plain(), nullptr);
  fuzz::Check(problem.empty(), "the units text does not read: " + problem);
  fuzz::Check(root.firstChild && root.firstChild->name == "Attribute" && !root.firstChild->next,
              "the units text holds more than its Attribute group");
  return 0;
}
