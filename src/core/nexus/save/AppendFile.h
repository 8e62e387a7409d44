#pragma once
// Appends another measurement file to a copy: its whole hierarchy is copied
// into the open target file and mirrored into the tree.

#include <string>

namespace kestrel {

class NexusTree;
class NexusWriteFile;

// The name an appended top-level entry gets when `taken` says the name is in
// use: the first five characters, "_" and a counter from 2 ("entry1" ->
// "entry_2", "entry_3", ...; "scan_entry_long" -> "scan__2").
template <typename Taken>
std::string UniqueEntryName(const std::string& name, Taken taken) {
  if (!taken(name)) return name;
  const std::string stem = name.substr(0, 5);
  for (int counter = 2;; ++counter) {
    std::string candidate = stem + "_" + std::to_string(counter);
    if (!taken(candidate)) return candidate;
  }
}

// Opens the file at `path`, copies every group, dataset (compressed) and
// attribute into `target` (positioned anywhere; it starts at the top level)
// and inserts the same hierarchy below the tree's root. Top-level entries
// whose names are taken among the root's children get a new name
// (UniqueEntryName) in the tree and in the target alike. Small datasets
// (rank 1, at most 90 elements) come with their values; large ones are read
// later from the target. False with the reason in `error` when the file
// cannot be opened or read, or the target refuses the data.
bool AppendFile(const std::string& path, NexusWriteFile& target, NexusTree& tree, std::string* error = nullptr);

}  // namespace kestrel
