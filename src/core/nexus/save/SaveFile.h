#pragma once
// Saving a document's file: the loader thread's save and append step.
//
// Measurement files are never written. The first save copies the open file
// under a new name, marks the copy with the root attributes "file_copy" (the
// name under which the measurement was recorded) and "file_name" (the copy's
// own path) and writes the tree's modified nodes into it; from then on every
// save writes into that copy. Appending copies further files into the copy.
//
// Every change is made on a temporary copy next to the destination, which
// replaces the destination only when it is complete (see SafeCopy.h); the
// read handle of the document is closed before the file it reads is replaced
// and reopened afterwards.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrel {

class NexusFile;
class NexusTree;

// Messages of the save step.
inline constexpr const char* kNotOverwriteMessage = "Kestrel don't overwrite a original data set.\nFile is not saved.";
inline constexpr const char* kCannotCreateMessage = "Can not create file.";
inline constexpr const char* kCannotReopenMessage = "Can not reopen new file.";

struct FileStamp;

// What the loader thread's slot holds for the document.
struct SaveSlot {
  NexusTree& tree;
  std::unique_ptr<NexusFile>& file;  // the open read handle (may be null)
  std::string& fileName;             // the file the handle belongs to
  bool& writable;                    // the file is a copy that may be written
  // The open file's stamp when it was opened or last saved (may be null):
  // a copy changed on the disk since is replaced only when the user agrees.
  FileStamp* stamp = nullptr;
};

struct SaveOutcome {
  bool saved = false;     // the destination now holds the saved tree
  int appended = 0;       // files of the append list that were appended
  bool copyMade = false;  // the document works on a new copy (its name changed)
  std::string message;    // what the user was told ("" after a plain success)
  std::vector<std::string> unwritten;  // modified datasets whose values could not be written
};

// True when `path` is an existing NeXus (HDF4 or HDF5) file that is not a copy
// made by this program: such a file is never replaced.
bool IsProtectedMeasurement(const std::string& path);

// The save step. `target` is the new name ("" or the open file's own name for a
// save in place); `appendList` (may be null) names files to append instead of
// writing the modified nodes. `treeChanging` is called with true before the
// tree's structure changes and with false afterwards (may be empty). Every
// failure is shown with ShowMessage and leaves the files as they were. A
// read-only destination, and an open copy changed on the disk since it was
// opened, are replaced only when the user answers Yes (AskYesNo).
SaveOutcome SaveDocumentFile(SaveSlot slot, const std::string& target, const std::vector<std::string>* appendList,
                             const std::function<void(bool)>& treeChanging = {});

}  // namespace kestrel
