// Tag-format files: the tokenizer and the reader take any bytes; what the
// writer makes of the result reads back without a problem, and after one
// round the writer's output no longer changes.
#include "FuzzSupport.h"
#include "instrument/DefinitionList.h"
#include "instrument/DefinitionNode.h"
#include "instrument/DefinitionWriter.h"
#include "instrument/TagKeywords.h"
#include "instrument/TagReader.h"
#include "xml/TextEncoding.h"

using namespace kestrel;

namespace {
constexpr std::size_t kRoundTripDepth = 64;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const DefinitionList* known = [] {
    auto* list = new DefinitionList;
    for (const char* name : {"NXroot", "NXentry", "NXdata", "NXinstrument", "NXvestal", "Attribute"})
      list->Add(name, "");
    return list;
  }();
  const std::uint8_t flags = size > 0 ? data[0] : 0;
  const TagKeywords& keywords = TagKeywords::Of(flags & 1);
  const bool onLines = flags & 2;

  DefinitionNode first;
  ReadTagText(first, fuzz::Text(data, size), "NXroot", keywords, known);
  // Bytes that are no UTF-8 (in the input, or from a "%XX" escape of a name)
  // are kept as they are, so the written text names a line of them too; it
  // must read without any other problem.
  bool utf8 = FirstInvalidUtf8Line(fuzz::Text(data, size)) == 0;
  ForEachNode(&first, [&](const DefinitionNode& n) {
    for (const std::string* text : {&n.name, &n.className, &n.type, &n.dimensions, &n.comment, &n.doc, &n.source,
                                    &n.experimentTypes, &n.compress})
      utf8 = utf8 && FirstInvalidUtf8Line(*text) == 0;
  });
  if (!first.firstChild) return 0;
  // The writer indents every level, so a chain nested hundreds deep writes
  // megabytes; such trees test the reader's depth guard, the round trip is
  // the same as for shallow ones and is checked there.
  if (TreeDepth(first.firstChild) > kRoundTripDepth) return 0;

  const std::string written = ComposeTagText(*first.firstChild, keywords, onLines);
  DefinitionNode second;
  const std::string problem = ReadTagText(second, written, "NXroot", keywords, known);
  const bool notUtf8 = problem.find(" is not UTF-8 text") != std::string::npos;
  fuzz::Check(problem.empty() || (!utf8 && notUtf8), "the writer's text does not read: " + problem);
  if (!second.firstChild) return 0;
  const std::string again = ComposeTagText(*second.firstChild, keywords, onLines);
  DefinitionNode third;
  ReadTagText(third, again, "NXroot", keywords, known);
  fuzz::Check(fuzz::SameTrees(second.firstChild, third.firstChild), "a second round changes the tree");
  return 0;
}
