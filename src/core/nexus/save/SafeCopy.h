#pragma once
// Files of a save are never written in place: the file is copied under a
// temporary name next to its destination, the copy is changed, and only a
// complete copy is moved into place (an atomic rename on the same file
// system). A save that fails for any reason - no room on the disk, a folder
// without write permission, a library error - leaves the destination as it
// was and no half-written file behind.

#include <string>

#include "support/FileStamp.h"
#include "support/TemporaryFile.h"

namespace kestrel {

// True when both names lead to the same file (same device and inode; for
// names that do not exist yet, the same absolute normalised path). Spelling
// does not matter: "run.nxs", "./run.nxs" and a link to it are one file.
bool SameFile(const std::string& a, const std::string& b);

// True when the file exists and may not be written: no write permission bit
// is set, or this process may not write it.
bool IsReadOnlyFile(const std::string& path);

// The absolute, normalised form of a path ("" stays "").
std::string AbsolutePath(const std::string& path);

// Copies `source` into a new temporary file for `destination` (see
// app/TemporaryFile.h: a hidden name in the destination's folder, the
// permissions and group of an existing destination given on commit). False
// with the reason in `error` (and no temporary file left) when the folder is
// missing or not writable or the copy cannot be completed.
bool CopyToTemporary(const std::string& source, const std::string& destination, TemporaryFile& temporary,
                     std::string& error);

}  // namespace kestrel
