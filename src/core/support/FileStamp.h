#pragma once
// What identifies a file's state on the disk: device, inode, size and
// modification time. A file replaced or written by another program since
// gets another stamp.

#include <string>

namespace kestrel {

struct FileStamp {
  bool known = false;  // false: there was no file
  unsigned long long device = 0, inode = 0;
  long long size = 0, modifiedSeconds = 0, modifiedNanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path`, links followed (unknown when it does not
// exist).
FileStamp StampOf(const std::string& path);

}  // namespace kestrel
