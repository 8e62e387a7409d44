#include "app/TemporaryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace kestrel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarker = ".kestrel-";

std::string Reason(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// The mode a new file gets from this process (0666 less the umask).
mode_t NewFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

std::string Prefix(const fs::path& target) { return "." + target.filename().string() + kMarker; }

// An open-file-description lock over the whole file: it belongs to the
// descriptor (not the process), and does not meet the locks the HDF5
// library takes on its own descriptors.
bool LockWhole(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

int RemoveStaleTemporaries(const std::string& target) {
  const fs::path path(target);
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const std::string prefix = Prefix(path);
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The names mkostemp makes: the prefix and six characters.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    struct stat st {};
    // Only plain files of this user that no live write holds.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        LockWhole(fd, F_RDLCK)) {
      if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    ::close(fd);
  }
  return removed;
}

bool TemporaryFile::Create(const std::string& target, std::string& reason) {
  Discard();
  const fs::path path(target);
  const fs::path folder = path.parent_path();
  std::error_code ec;
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    reason = "the folder " + folder.string() + " does not exist";
    return false;
  }
  RemoveStaleTemporaries(target);
  std::string pattern = (folder / (Prefix(path) + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    reason = Reason("cannot create a file in " + (folder.empty() ? std::string(".") : folder.string()), errno);
    return false;
  }
  LockWhole(fd, F_WRLCK);  // ours while it lives
  name_ = name.data();
  target_ = target;
  fd_ = fd;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    mode_ = existing.st_mode & 07777;
    // The group first (only a group the user belongs to can be given); the
    // permission bits follow on commit.
    if (existing.st_gid != ::getegid()) (void)!::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
  } else {
    mode_ = NewFileMode();
  }
  ::fchmod(fd, static_cast<mode_t>(mode_) | S_IRUSR | S_IWUSR);
  return true;
}

bool TemporaryFile::Commit(std::string& reason) {
  if (fd_ < 0) {
    reason = "no file";
    return false;
  }
  bool ok = ::fsync(fd_) == 0;
  if (!ok) reason = Reason("cannot write the file to the disk", errno);
  if (ok && ::fchmod(fd_, static_cast<mode_t>(mode_)) != 0) {
    ok = false;
    reason = Reason("cannot set the permissions of " + target_, errno);
  }
  if (ok && ::rename(name_.c_str(), target_.c_str()) != 0) {
    ok = false;
    reason = Reason("cannot move the finished file to " + target_, errno);
  }
  if (!ok) {
    Discard();
    return false;
  }
  ::close(fd_);
  fd_ = -1;
  name_.clear();
  SyncFolder(fs::path(target_).parent_path());
  return true;
}

void TemporaryFile::Discard() {
  if (!name_.empty()) ::unlink(name_.c_str());
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  name_.clear();
}

}  // namespace kestrel
