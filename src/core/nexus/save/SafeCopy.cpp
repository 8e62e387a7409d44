#include "nexus/save/SafeCopy.h"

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

std::string Reason(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// The mode a new file gets from this process (0666 less the umask).
mode_t NewFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

bool WriteAll(int fd, const char* data, std::size_t size, int& error) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (n == 0) {
      error = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  if (ec) return path;
  return p.lexically_normal().string();
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code ec;
  const bool same = fs::equivalent(a, b, ec);
  if (!ec && same) return true;
  // Names that do not (all) exist: compared as the absolute names they are
  // written under, with links resolved as far as they exist.
  std::error_code ea, eb;
  const fs::path ca = fs::weakly_canonical(fs::path(AbsolutePath(a)), ea);
  const fs::path cb = fs::weakly_canonical(fs::path(AbsolutePath(b)), eb);
  if (!ea && !eb && ca == cb) return true;
  return fs::path(AbsolutePath(a)) == fs::path(AbsolutePath(b));
}

bool CopyToTemporary(const std::string& source, const std::string& destination, std::string& temporary,
                     std::string& error) {
  temporary.clear();
  const fs::path target(destination);
  const fs::path folder = target.parent_path();
  std::error_code ec;
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    error = "the folder " + folder.string() + " does not exist";
    return false;
  }
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = Reason(("cannot read " + source).c_str(), errno);
    return false;
  }
  std::string pattern = (folder / ("." + target.filename().string() + ".kestrel-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int out = ::mkostemp(name.data(), O_CLOEXEC);
  if (out < 0) {
    error = Reason(("cannot create a file in " + (folder.empty() ? std::string(".") : folder.string())).c_str(),
                   errno);
    ::close(in);
    return false;
  }
  temporary = name.data();
  struct stat existing {};
  const mode_t mode = ::stat(destination.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : NewFileMode();
  ::fchmod(out, mode | S_IWUSR | S_IRUSR);

  std::vector<char> buffer(1 << 20);
  bool ok = true;
  int failure = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      ok = false;
      error = Reason(("cannot read " + source).c_str(), failure);
      break;
    }
    if (n == 0) break;
    if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n), failure)) {
      ok = false;
      error = Reason("cannot write the copy", failure);
      break;
    }
  }
  ::close(in);
  if (ok && ::fsync(out) != 0) {
    ok = false;
    error = Reason("cannot write the copy", errno);
  }
  if (::close(out) != 0 && ok) {
    ok = false;
    error = Reason("cannot write the copy", errno);
  }
  if (!ok) {
    DiscardTemporary(temporary);
    temporary.clear();
  }
  return ok;
}

bool CommitTemporary(const std::string& temporary, const std::string& destination, std::string& error) {
  const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0 && ::fsync(fd) == 0;
  if (!ok) error = Reason("cannot write the file to the disk", errno);
  if (fd >= 0) ::close(fd);
  if (ok && ::rename(temporary.c_str(), destination.c_str()) != 0) {
    ok = false;
    error = Reason(("cannot move the finished file to " + destination).c_str(), errno);
  }
  if (!ok) {
    DiscardTemporary(temporary);
    return false;
  }
  SyncFolder(fs::path(destination).parent_path());
  return true;
}

void DiscardTemporary(const std::string& temporary) {
  if (!temporary.empty()) ::unlink(temporary.c_str());
}

}  // namespace kestrel
