#pragma once
// Files of a save are never written in place: the file is copied under a
// temporary name next to its destination, the copy is changed, and only a
// complete copy is moved into place (an atomic rename on the same file
// system). A save that fails for any reason - no room on the disk, a folder
// without write permission, a library error - leaves the destination as it
// was and no half-written file behind.

#include <string>

namespace kestrel {

// True when both names lead to the same file (same device and inode; for
// names that do not exist yet, the same absolute normalised path). Spelling
// does not matter: "run.nxs", "./run.nxs" and a link to it are one file.
bool SameFile(const std::string& a, const std::string& b);

// The absolute, normalised form of a path ("" stays "").
std::string AbsolutePath(const std::string& path);

// Copies `source` to a new temporary file in the folder of `destination`
// (a hidden name derived from it) and returns its name in `temporary`. The
// copy gets the permissions an existing destination has, otherwise those of a
// new file. False with the reason in `error` (and no temporary file left) when
// the folder is missing or not writable or the copy cannot be completed.
bool CopyToTemporary(const std::string& source, const std::string& destination, std::string& temporary,
                     std::string& error);

// Makes the finished temporary file durable and moves it onto `destination`
// (replacing it). False with the reason when that fails; the temporary file
// is then removed and the destination is unchanged.
bool CommitTemporary(const std::string& temporary, const std::string& destination, std::string& error);

// Removes a temporary file that is not going to be committed.
void DiscardTemporary(const std::string& temporary);

}  // namespace kestrel
