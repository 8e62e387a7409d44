/*
 * Classifies what stands at an output path and decides whether it may be written.
 * InspectOutputTarget looks with lstat and then stat, so a link and what it leads to are told
 * apart; PermitOutput turns the kind into a refusal, a plain yes, or a question through AskYesNo.
 */
#include "support/OutputTarget.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/Hooks.h"

namespace kestrel {

namespace fs = std::filesystem;

namespace {

std::string KindText(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

bool ReadOnly(const std::string& path, mode_t mode) {
  // Counts as read-only when no write bit is set at all, or when access denies this process write
  // access.
  return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
}

}  // namespace

OutputTarget InspectOutputTarget(const std::string& path) {
  OutputTarget target;
  target.path = path;
  struct stat link {};
  // A failed lstat counts as absent; a dangling link passes lstat and fails the stat below.
  if (path.empty() || ::lstat(path.c_str(), &link) != 0) return target;  // absent
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    target.kind = TargetKind::BrokenLink;
    target.description = "a link to a file that does not exist";
    return target;
  }
  if (S_ISLNK(link.st_mode)) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    // Only a link's name is replaced by the resolved one; if canonical fails, the name as given
    // stays.
    if (!ec) target.path = resolved.string();
  }
  if (!S_ISREG(st.st_mode)) {
    target.kind = S_ISDIR(st.st_mode) ? TargetKind::Folder : TargetKind::Special;
    target.description = (S_ISLNK(link.st_mode) ? "a link to " : "") + KindText(st.st_mode);
    return target;
  }
  target.kind = TargetKind::RegularFile;
  target.description = "a regular file";
  // Stamped by the resolved name, the file that will be replaced.
  target.stamp = StampOf(target.path);
  return target;
}

std::string ForeignFileQuestion(const std::string& path) {
  return path + " exists and is not a file written by Kestrel.\nReplace it anyway?";
}

bool PermitOutput(const std::string& path, const OwnFileTest& isOwn, std::string& error, OutputTarget* found) {
  OutputTarget target = InspectOutputTarget(path);
  if (found) *found = target;
  switch (target.kind) {
    case TargetKind::Absent:
      return true;
    case TargetKind::Folder:
    case TargetKind::Special:
    case TargetKind::BrokenLink:
      error = path + " is " + target.description + "; only a regular file is written";
      return false;
    case TargetKind::RegularFile:
      break;
  }
  // An empty file holds nothing to lose.
  const bool own = target.stamp.size == 0 || (isOwn && isOwn(target.path));
  if (!own && !AskYesNo(ForeignFileQuestion(path))) {
    error = path + " exists and is not a file written by Kestrel; it is not replaced";
    return false;
  }
  // The read-only question follows the ownership question, so a foreign read-only file needs two
  // answers of Yes.
  struct stat st {};
  if (::stat(target.path.c_str(), &st) == 0 && ReadOnly(target.path, st.st_mode) &&
      !AskYesNo(path + " is read-only.\nReplace it anyway?")) {
    error = path + " is read-only; it is not replaced";
    return false;
  }
  return true;
}

}  // namespace kestrel
