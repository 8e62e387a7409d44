/*
 * Fills a FileStamp from stat, which follows links; an empty path or a failed stat leaves every
 * field at its default.
 */
#include "support/FileStamp.h"

#include <sys/stat.h>

namespace kestrel {

FileStamp StampOf(const std::string& path) {
  FileStamp stamp;
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return stamp;
  stamp.known = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modifiedSeconds = st.st_mtim.tv_sec;
  stamp.modifiedNanoseconds = st.st_mtim.tv_nsec;
  return stamp;
}

}  // namespace kestrel
