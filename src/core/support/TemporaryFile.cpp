#include "support/TemporaryFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <random>
#include <vector>

#include "support/OutputTarget.h"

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

std::string Prefix(const fs::path& target) {
  return "." + target.filename().string() + kMarker + std::to_string(::getpid()) + "-";
}

// True for the names temporary files get: ".<name>.kestrel-<pid>-XXXXXX",
// and ".<name>.kestrel-XXXXXX" of earlier versions.
bool IsTemporaryName(const std::string& name) {
  if (name.size() < 2 || name[0] != '.') return false;
  const std::size_t marker = name.rfind(kMarker);
  if (marker == std::string::npos || marker == 0) return false;
  const std::string rest = name.substr(marker + std::strlen(kMarker));
  if (rest.size() == 6) return true;
  const std::size_t dash = rest.find('-');
  if (dash == std::string::npos || dash == 0 || rest.size() - dash - 1 != 6) return false;
  for (std::size_t i = 0; i < dash; ++i)
    if (rest[i] < '0' || rest[i] > '9') return false;
  return true;
}

// An open-file-description lock over the whole file: it belongs to the
// descriptor (not the process), and does not meet the locks the HDF5
// library takes on its own descriptors.
bool LockWhole(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

fs::path FolderOf(const fs::path& path) { return path.parent_path().empty() ? fs::path(".") : path.parent_path(); }

void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// An exclusive lock on a folder while alive: the writers of this program
// check and replace their targets under it. Where the file system cannot
// lock a folder, nothing is locked.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets go of the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

// The files this process removes on a fatal signal (its temporary files and
// the finished parts of an unfinished set of files): a list of slots that
// the signal handler walks without locks or allocation. Slots are never
// freed, only taken and given back; the list grows by slots pushed at its
// head.
constexpr std::size_t kNameBytes = 4096;
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<bool> live{false};
  Slot* next = nullptr;
  char name[kNameBytes];
};
std::atomic<Slot*> slots{nullptr};

void RemoveOwnTemporaries(int signal) {
  for (Slot* slot = slots.load(std::memory_order_acquire); slot != nullptr; slot = slot->next)
    if (slot->live.load(std::memory_order_acquire)) ::unlink(slot->name);
  // The signal then does what it would have done.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
}

// Installed once, for the signals that still end the process by default.
void InstallSignalCleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old {};
      if (::sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)
        continue;
      struct sigaction action {};
      action.sa_handler = RemoveOwnTemporaries;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESETHAND;
      ::sigaction(signal, &action, nullptr);
    }
  });
}

Slot* Register(const std::string& name) {
  if (name.size() >= kNameBytes) return nullptr;
  Slot* slot = nullptr;
  for (Slot* s = slots.load(std::memory_order_acquire); s != nullptr && slot == nullptr; s = s->next) {
    bool expected = false;
    if (s->taken.compare_exchange_strong(expected, true)) slot = s;
  }
  if (slot == nullptr) {
    slot = new (std::nothrow) Slot;
    if (slot == nullptr) return nullptr;  // left to the next write's clean-up
    slot->taken.store(true);
    slot->next = slots.load(std::memory_order_relaxed);
    while (!slots.compare_exchange_weak(slot->next, slot, std::memory_order_release, std::memory_order_relaxed)) {
    }
  }
  std::memcpy(slot->name, name.c_str(), name.size() + 1);
  slot->live.store(true, std::memory_order_release);
  return slot;
}

void Unregister(void* mark) {
  auto* slot = static_cast<Slot*>(mark);
  if (slot == nullptr) return;
  slot->live.store(false, std::memory_order_release);
  slot->taken.store(false, std::memory_order_release);
}

}  // namespace

void* RemoveOnSignal(const std::string& path) {
  InstallSignalCleanup();
  return Register(path);
}

void ForgetOnSignal(void* mark) { Unregister(mark); }

int RemoveStaleTemporaries(const std::string& target) {
  const fs::path folder = FolderOf(fs::path(target));
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!IsTemporaryName(it->path().filename().string())) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    // Only plain files of this user that no live write holds.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && LockWhole(fd, F_RDLCK)) {
      if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    ::close(fd);
  }
  return removed;
}

bool TemporaryFile::Create(const std::string& target, std::string& reason) {
  Discard();
  InstallSignalCleanup();
  const OutputTarget found = InspectOutputTarget(target);
  if (found.kind != TargetKind::Absent && found.kind != TargetKind::RegularFile) {
    reason = target + " is " + found.description + "; only a regular file is written";
    return false;
  }
  const fs::path path(found.path);
  const fs::path folder = path.parent_path();
  std::error_code ec;
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    reason = std::strerror(ENOENT);  // the folder is missing
    return false;
  }
  RemoveStaleTemporaries(found.path);
  // The name is noted for the signal clean-up before the file is made, so
  // that no moment passes in which a signal would leave it behind (removing
  // a name not made yet does nothing; the process id in it keeps it ours).
  const std::string stem = (FolderOf(path) / Prefix(path)).string();
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random(std::random_device{}() ^
                                      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  int fd = -1;
  std::string name;
  void* slot = nullptr;
  for (int attempt = 0; fd < 0; ++attempt) {
    name = stem;
    for (int k = 0; k < 6; ++k) name += kLetters[random() % (sizeof kLetters - 1)];
    slot = Register(name);
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) break;
    const int error = errno;
    Unregister(slot);
    if (error != EEXIST || attempt >= 100) {
      reason = Reason("cannot create a file in " + FolderOf(path).string(), error);
      return false;
    }
  }
  LockWhole(fd, F_WRLCK);  // ours while it lives
  name_ = name;
  slot_ = slot;
  target_ = found.path;
  fd_ = fd;
  expected_ = found.stamp;
  struct stat existing {};
  if (::stat(target_.c_str(), &existing) == 0) {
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
  const fs::path folder = FolderOf(fs::path(target_));
  if (ok) {
    FolderLock lock(folder);
    const OutputTarget now = InspectOutputTarget(target_);
    if (now.kind != TargetKind::Absent && now.kind != TargetKind::RegularFile) {
      ok = false;
      reason = target_ + " is now " + now.description + "; only a regular file is written";
    } else if (now.stamp != expected_) {
      ok = false;
      reason = target_ + (expected_.known ? " was changed" : " was created") +
               " by another program while this was written; it is not replaced";
    } else if (::rename(name_.c_str(), target_.c_str()) != 0) {
      ok = false;
      reason = Reason("cannot move the finished file to " + target_, errno);
    }
  }
  if (!ok) {
    Discard();
    return false;
  }
  Unregister(slot_);
  slot_ = nullptr;
  ::close(fd_);
  fd_ = -1;
  name_.clear();
  SyncFolder(folder);
  return true;
}

void TemporaryFile::Discard() {
  if (!name_.empty()) ::unlink(name_.c_str());
  Unregister(slot_);
  slot_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  name_.clear();
}

bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& error) {
  TemporaryFile temporary;
  std::string reason;
  if (!temporary.Create(path, reason)) {
    error = reason;
    return false;
  }
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(temporary.Descriptor(), data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::strerror(n < 0 ? errno : ENOSPC);
      return false;  // the temporary file goes
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (!temporary.Commit(reason)) {
    error = reason;
    return false;
  }
  return true;
}

}  // namespace kestrel
