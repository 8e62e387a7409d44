#pragma once
// A file written under a hidden temporary name next to its target
// (".<name>.kestrel-<process id>-XXXXXX") that takes the target's name only
// when it is complete: a failed or interrupted write never harms the file
// that stood there. The temporary file gets the permission bits and the group
// of an existing target (a new target those of a new file); the permission
// bits are applied when it is committed, so the writer may open it for
// writing first.
//
// Only an absent target or a regular file is ever replaced (a link is
// followed to the file it names); see app/OutputTarget.h for the consent a
// foreign or read-only file needs, which the writers ask before.
//
// While a temporary file is alive it holds a lock on itself. Creating one
// removes the temporary files in the target's folder that nobody holds any
// more: those a killed or crashed write left behind. SIGINT, SIGTERM and
// SIGHUP remove the process's own temporary files before the process ends.
//
// Commit is a compare-and-rename: the target must still be the file it was
// when the temporary file was made (or the state given to Expect), checked
// and replaced under a lock on the folder that every writer of this program
// takes, so of two programs replacing one file at the same time the second
// fails instead of silently undoing the first one's work.

#include <string>
#include <string_view>

#include "support/FileStamp.h"

namespace kestrel {

class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile() { Discard(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Creates the temporary file for `target` (its folder must exist). False
  // with the reason when it cannot be made or the target is not a regular
  // file.
  bool Create(const std::string& target, std::string& reason);

  const std::string& Name() const { return name_; }
  // The name that is replaced on Commit (links followed).
  const std::string& Target() const { return target_; }
  // The open descriptor (write access) of the temporary file; -1 when none.
  int Descriptor() const { return fd_; }

  // The state the target must still have on Commit (unknown: no file);
  // by default its state when the temporary file was made.
  void Expect(const FileStamp& stamp) { expected_ = stamp; }

  // Flushes the file to the disk, gives it the target's permissions and
  // moves it onto the target. False with the reason (the temporary file is
  // then removed and the target is as it was).
  bool Commit(std::string& reason);

  // Removes the temporary file (nothing when there is none).
  void Discard();

 private:
  std::string name_, target_;
  int fd_ = -1;
  void* slot_ = nullptr;  // in the list the signal handler clears
  unsigned mode_ = 0;
  FileStamp expected_;
};

// Writes `bytes` as the whole file `path` through a TemporaryFile: only an
// absent target or a regular file (links followed) is replaced, and a failed
// write leaves it as it was. For side files (settings, definitions, lists);
// results that must not replace a foreign file ask first (app/OutputTarget.h).
// False with the reason in `error` (without the file's name where the
// reason is the system's: "No space left on device").
bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& error);

// Has SIGINT, SIGTERM or SIGHUP remove the file `path` before the process
// ends, until the returned mark is given to ForgetOnSignal: for a finished
// file that is worth keeping only together with others still to be written
// (the slices of one export). The mark may be null (no room was left to
// note the name), which ForgetOnSignal takes as well.
void* RemoveOnSignal(const std::string& path);
void ForgetOnSignal(void* mark);

// Removes the temporary files in the folder of `target` that no running
// write holds; returns how many were removed.
int RemoveStaleTemporaries(const std::string& target);

}  // namespace kestrel
