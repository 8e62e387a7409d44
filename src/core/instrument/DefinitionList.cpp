/*
 * Fills a list of definition files from one directory and reads each file once into a tree. The
 * reader is chosen by the path's suffix. Entry names come from DefinitionName, and Add keeps them
 * unique, so when two files map to one name the first one added wins. LoadAll is called after
 * entries are added. It skips entries that already have a tree, so calling it again reads only new
 * entries, while earlier incomplete reads are still counted.
 */
#include "instrument/DefinitionList.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "instrument/NxdlReader.h"
#include "instrument/TagKeywords.h"
#include "instrument/TagReader.h"

namespace kestrel {
namespace {

// Case-sensitive, unlike EndsWithNoCase below.
bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Only `text` is lowered, so `suffix` must be given in lower case. For example, "A.XML" matches
// ".xml".
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[text.size() - suffix.size() + i]);
    if (std::tolower(a) != static_cast<unsigned char>(suffix[i])) return false;
  }
  return true;
}

}  // namespace

// For a tag file the root's first child, with its siblings, holds the top-level groups. Null while
// the entry is not loaded.
DefinitionNode* DefinitionFile::Content() const {
  if (!root) return nullptr;
  return nxdl ? root.get() : root->firstChild;
}

// Case-sensitive: "x.NXDL.XML" is read as a tag file.
bool IsNxdlPath(std::string_view path) { return EndsWith(path, ".nxdl") || EndsWith(path, ".nxdl.xml"); }

// For example, "NXsample.nxdl.xml" gives "NXsample" (9 characters cut) and "Foo.XML" gives "Foo".
// Only ".xml" ignores case, so "NXsample.NXDL.XML" gives "NXsample.NXDL", and "a.nxdl" is returned
// unchanged.
std::string DefinitionName(std::string_view fileName) {
  if (EndsWith(fileName, ".nxdl.xml")) return std::string(fileName.substr(0, fileName.size() - 9));
  if (EndsWithNoCase(fileName, ".xml")) return std::string(fileName.substr(0, fileName.size() - 4));
  return std::string(fileName);
}

ScanReport DefinitionList::ScanDirectory(const std::string& directory) {
  namespace fs = std::filesystem;
  ScanReport report;
  std::vector<fs::path> files;
  std::error_code error;
  // The error-code form turns a directory that cannot be opened into a reported problem instead of
  // an exception.
  fs::directory_iterator it(directory, error);
  if (error) {
    report.problems.push_back(directory + ": " + error.message());
    return report;
  }
  for (const fs::directory_entry& entry : it) {
    std::error_code statusError;
    // An entry whose status cannot be read is skipped silently. The check follows symlinks, so a
    // link to a regular file is taken.
    if (!entry.is_regular_file(statusError)) continue;
    const std::string name = entry.path().filename().string();
    if (EndsWithNoCase(name, ".xml")) files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting byte-wise by file name makes the result repeatable. It
  // also decides which of two colliding files wins: "a.nxdl.xml" sorts before "a.xml", so the NXDL
  // file is added.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  for (const fs::path& file : files) {
    const std::string name = DefinitionName(file.filename().string());
    // Checked here rather than left to Add, so that `added` counts only new entries.
    if (Has(name)) continue;
    Add(name, file.string());
    ++report.added;
  }
  return report;
}

// Entries are held by unique_ptr, so the reference returned stays valid when the vector grows.
DefinitionFile& DefinitionList::Add(const std::string& name, const std::string& path) {
  if (DefinitionFile* existing = Find(name)) return *existing;
  auto entry = std::make_unique<DefinitionFile>();
  entry->name = name;
  entry->path = path;
  entries_.push_back(std::move(entry));
  return *entries_.back();
}

int DefinitionList::LoadAll(const TagKeywords& keywords, const DefinitionList* known) {
  int incomplete = 0;
  for (const auto& entry : entries_) {
    // Already read: not read again, but still counted if its earlier read was incomplete.
    if (entry->root) {
      if (!entry->loadResult.empty()) ++incomplete;
      continue;
    }
    // The tree is created before reading, so an entry whose read fails keeps a root and is not
    // retried by later calls.
    entry->root = std::make_unique<DefinitionNode>();
    entry->nxdl = IsNxdlPath(entry->path);
    if (entry->nxdl) {
      entry->loadResult = LoadNxdl(*entry->root, entry->path, keywords);
    } else {
      std::string result;
      LoadTagFile(*entry->root, entry->path, defclass::kRoot, keywords, known, &result);
      entry->loadResult = std::move(result);
    }
    if (!entry->loadResult.empty()) ++incomplete;
  }
  return incomplete;
}

// A linear, exact and case-sensitive search; the first entry of that name is returned.
DefinitionFile* DefinitionList::Find(std::string_view name) const {
  for (const auto& entry : entries_)
    if (entry->name == name) return entry.get();
  return nullptr;
}

// This returns the whole root, not Content(); for a tag file the groups are the root's children.
const DefinitionNode* DefinitionList::FindTree(std::string_view className) const {
  const DefinitionFile* entry = Find(className);
  return entry ? entry->root.get() : nullptr;
}

std::vector<std::string> DefinitionList::Names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& entry : entries_) names.push_back(entry->name);
  return names;
}

}  // namespace kestrel
