/*
 * Copies a file byte for byte into a temporary file beside its destination, and answers questions
 * about paths: whether two names are one file, whether a file may be written, and a path's
 * absolute form. CopyToTemporary reads 1 MiB at a time and hands each read to WriteAll, retrying
 * on EINTR. Any failure discards the temporary and leaves the reason in error, built by Reason as
 * "what: strerror text".
 */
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

// write may take fewer bytes than asked, so the loop advances until all are written. A return of 0
// is reported as ENOSPC so the loop cannot spin forever.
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

}  // namespace

bool IsReadOnlyFile(const std::string& path) {
  struct stat st {};
  // A file that cannot be stat'ed, such as one that does not exist, does not count as read-only.
  if (::stat(path.c_str(), &st) != 0) return false;
  // Read-only means no write bit at all, or access refusing this process, for example a 0644 file
  // owned by another user.
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  // When no absolute form can be made, the name is returned as given.
  if (ec) return path;
  return p.lexically_normal().string();
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code ec;
  // equivalent reports an error when either name does not exist, and that case falls through to
  // the comparisons below.
  const bool same = fs::equivalent(a, b, ec);
  if (!ec && same) return true;
  // Names that do not (all) exist: compared as the absolute names they are
  // written under, with links resolved as far as they exist.
  std::error_code ea, eb;
  // weakly_canonical resolves links along the part of the path that exists. For example,
  // "out/../new.nxs" and "new.nxs" compare equal even when new.nxs does not exist yet.
  const fs::path ca = fs::weakly_canonical(fs::path(AbsolutePath(a)), ea);
  const fs::path cb = fs::weakly_canonical(fs::path(AbsolutePath(b)), eb);
  if (!ea && !eb && ca == cb) return true;
  // Used when canonicalising fails: a purely lexical comparison of the normalised absolute names.
  return fs::path(AbsolutePath(a)) == fs::path(AbsolutePath(b));
}

bool CopyToTemporary(const std::string& source, const std::string& destination, TemporaryFile& temporary,
                     std::string& error) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = Reason(("cannot read " + source).c_str(), errno);
    return false;
  }
  // Create fills in error itself; the source descriptor is closed first so it does not leak.
  if (!temporary.Create(destination, error)) {
    ::close(in);
    return false;
  }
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
    // A read of 0 is end of file.
    if (n == 0) break;
    if (!WriteAll(temporary.Descriptor(), buffer.data(), static_cast<std::size_t>(n), failure)) {
      ok = false;
      error = Reason("cannot write the copy", failure);
      break;
    }
  }
  ::close(in);
  // Discard removes the partial copy. On success the caller keeps the temporary to change and
  // commit it.
  if (!ok) temporary.Discard();
  return ok;
}

}  // namespace kestrel
