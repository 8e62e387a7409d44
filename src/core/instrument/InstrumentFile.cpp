/*
 * Loads an instrument definition file in either of its two forms: the text decides, since
 * IsNxdlText sends tag text to ReadTagText and NXDL text to ReadNxdlText. For NXDL the definition
 * is read into a separate node, then its items are spliced in after root's existing children, and
 * the prolog becomes root's doc. IsNxdlFile applies the same test to the start of a file on disk.
 */
#include "instrument/InstrumentFile.h"

#include <cstdio>
#include <memory>

#include "instrument/DefinitionNode.h"
#include "instrument/DefinitionTree.h"
#include "instrument/DefinitionWriter.h"
#include "instrument/NxdlReader.h"
#include "instrument/TagReader.h"

namespace kestrel {

bool LoadInstrumentFile(DefinitionNode& root, const std::string& path, const std::string& rootName,
                        const TagKeywords& keywords, const DefinitionList* known, std::string* result, bool* nxdl) {
  std::string content;
  std::string why;
  // On a read failure root is left untouched and only `result` carries the reason.
  if (!ReadWholeFile(path, kMaxDefinitionFileSize, content, why)) {
    if (result) *result = why;
    return false;
  }
  const bool isNxdl = IsNxdlText(content);
  if (nxdl) *nxdl = isNxdl;
  if (!isNxdl) {
    std::string read = ReadTagText(root, content, rootName, keywords, known);
    if (result) *result = std::move(read);
    return true;
  }
  // NXDL is read into a fresh node, so root's existing children stay ahead of the new items.
  auto top = std::make_unique<DefinitionNode>();
  std::string prolog;
  std::string read = ReadNxdlText(*top, content, keywords, &prolog);
  root.name = rootName;
  root.doc = TagPreambleFromHeader(prolog);
  // From here the read items are owned by root's child chain, not by the unique_ptr.
  DefinitionNode* items = top.release();
  // Several top-level items were written inside one unnamed definition.
  if (items->name == "{group}" && items->className == defclass::kRoot && items->firstChild) {
    DefinitionNode* wrapper = items;
    items = wrapper->firstChild;
    // The wrapper's children are detached before the delete, so only the unnamed group node itself
    // goes.
    wrapper->firstChild = nullptr;
    delete wrapper;
  }
  if (DefinitionNode* last = root.LastChild())
    last->next = items;
  else
    root.firstChild = items;
  // Run over the whole chain after the splice, because the new items were built under another
  // parent.
  RepairLinks(root.firstChild, &root);
  if (result) *result = std::move(read);
  return true;
}

bool IsNxdlFile(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return false;
  // The document element follows the header: a megabyte is enough for any
  // header of comments.
  std::string head(std::size_t{1} << 20, '\0');
  // Shrinks to the bytes actually read: a short file gives a short string, and a failed read gives
  // an empty one, which IsNxdlText rejects.
  head.resize(std::fread(head.data(), 1, head.size(), file.get()));
  return IsNxdlText(head);
}

}  // namespace kestrel
