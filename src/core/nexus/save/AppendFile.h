#pragma once
// Appends another measurement file to a copy: its whole hierarchy is copied
// into the open target file and mirrored into the tree.

#include <functional>
#include <memory>
#include <string>

namespace kestrel {

class NXdaten;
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

// What an append copied of one file, kept apart from the document's tree
// until the copy it went into has been saved: a group node that stands for
// the tree's root and holds the file's top-level objects under the names
// they got in the copy.
class AppendedFile {
 public:
  AppendedFile();
  ~AppendedFile();
  AppendedFile(AppendedFile&&) noexcept;
  AppendedFile& operator=(AppendedFile&&) noexcept;

  NXdaten& Holder() { return *holder_; }
  // True when the holder has a top-level object of this name.
  bool Holds(const std::string& name) const;
  // Moves the hierarchy below the tree's root (groups, datasets, their data
  // in memory and their attributes); the holder is empty afterwards.
  void GraftInto(NexusTree& tree);

 private:
  std::unique_ptr<NXdaten> holder_;
};

// How an append ended.
enum class AppendOutcome {
  kAppended,  // every object of the file is in the copy
  kLeftOut,   // the file could not be copied whole; nothing of it is in the copy
  kPartly,    // the file could not be copied whole and what was copied of it
              // cannot be taken out of the copy again (an HDF4 copy)
};

// Opens the file at `path`, copies every group, dataset and attribute into
// `target` (positioned anywhere; it starts at the top level) and mirrors the
// same hierarchy into `into`. Top-level names for which `taken` is true get a
// new name (UniqueEntryName) in the copy and in `into` alike. Small datasets
// (rank 1, at most 90 elements) come with their values; large ones are read
// later from the copy.
//
// A file is appended whole or not at all: when it cannot be opened or read
// (a damaged chunk, a group that cannot be opened) or the target refuses the
// data, the top-level objects already copied from it are removed from the
// target again (kLeftOut), or, where the container cannot remove them,
// kPartly is answered. Either way `into` is left empty and `error` names the
// file and the reason.
AppendOutcome AppendFile(const std::string& path, NexusWriteFile& target, AppendedFile& into,
                         const std::function<bool(const std::string&)>& taken, std::string* error = nullptr);

// AppendFile into the tree itself: the names below the tree's root are the
// ones taken, and the hierarchy goes into the tree when the file was copied
// whole. True when it was.
bool AppendFile(const std::string& path, NexusWriteFile& target, NexusTree& tree, std::string* error = nullptr);

}  // namespace kestrel
