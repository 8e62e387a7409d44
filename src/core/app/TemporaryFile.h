#pragma once
// A file written under a hidden temporary name next to its target
// (".<name>.kestrel-XXXXXX") that takes the target's name only when it is
// complete: a failed or interrupted write never harms the file that stood
// there. The temporary file gets the permission bits and the group of an
// existing target (a new target those of a new file); the permission bits are
// applied when it is committed, so the writer may open it for writing first.
//
// While a temporary file is alive it holds a lock on itself. Creating one
// removes the temporary files of the same target that nobody holds any more:
// those a killed or crashed write left behind.

#include <string>

namespace kestrel {

class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile() { Discard(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Creates the temporary file for `target` (its folder must exist). False
  // with the reason when it cannot be made.
  bool Create(const std::string& target, std::string& reason);

  const std::string& Name() const { return name_; }
  // The open descriptor (write access) of the temporary file; -1 when none.
  int Descriptor() const { return fd_; }

  // Flushes the file to the disk, gives it the target's permissions and
  // moves it onto the target. False with the reason (the temporary file is
  // then removed and the target is as it was).
  bool Commit(std::string& reason);

  // Removes the temporary file (nothing when there is none).
  void Discard();

 private:
  std::string name_, target_;
  int fd_ = -1;
  unsigned mode_ = 0;
};

// Removes the temporary files of `target` that no running write holds;
// returns how many were removed.
int RemoveStaleTemporaries(const std::string& target);

}  // namespace kestrel
