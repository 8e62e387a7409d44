/*
 * Finds the folder of the shipped scales and prepares the user's scale directory.
 * ShippedColorScaleDirectory probes candidate folders for a ".sca" file.
 * PrepareColorScaleDirectory seeds a user directory that has no scale from that folder and decides
 * which directory is used. Filesystem errors arrive through error codes and count as a missing
 * folder or file.
 */
#include "graphics/ColorScaleDirectory.h"

#include <filesystem>
#include <system_error>

namespace kestrel {
namespace fs = std::filesystem;

namespace {

bool HasScale(const fs::path& dir) {
  std::error_code ec;
  // The loop stops at the first error, so a folder that cannot be read counts as holding no scale.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".sca") return true;
  return false;
}

std::string WithSlash(std::string dir) {
  // The trailing slash lets callers append file names directly; an empty string stays empty and so
  // still means the current directory.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

std::string ShippedColorScaleDirectory() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // If /proc/self/exe cannot be read, the empty string skips the candidates next to the
  // executable.
  return ShippedColorScaleDirectory(ec ? std::string() : exe.string());
}

std::string ShippedColorScaleDirectory(const std::string& executable) {
  if (!executable.empty()) {
    const fs::path folder = fs::path(executable).parent_path();
    const fs::path beside = folder / "colsca";
    if (HasScale(beside)) return WithSlash(beside.string());
    // lexically_normal removes the "..": /usr/bin/../share/kestrel/colsca becomes
    // /usr/share/kestrel/colsca.
    const fs::path installed = (folder / ".." / "share" / "kestrel" / "colsca").lexically_normal();
    if (HasScale(installed)) return WithSlash(installed.string());
  }
#ifdef KESTREL_SHIPPED_SCALES_DIR
  if (HasScale(KESTREL_SHIPPED_SCALES_DIR)) return WithSlash(KESTREL_SHIPPED_SCALES_DIR);
#endif
  return {};
}

std::string PrepareColorScaleDirectory(const std::string& directory, const std::string& shipped) {
  std::error_code ec;
  // No user directory given: the shipped folder is used, or the empty string when there is none.
  if (directory.empty()) return shipped.empty() ? directory : WithSlash(shipped);
  const fs::path target(directory);
  // Copying happens only when the target holds no scale at all, so a directory with even one scale
  // gets nothing more.
  if (!shipped.empty() && !HasScale(target) && HasScale(shipped)) {
    fs::create_directories(target, ec);
    // A failed creation is ignored here; the is_directory check below decides the outcome.
    ec.clear();
    for (fs::directory_iterator it(shipped, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".sca") continue;
      std::error_code copyError;
      // Copies keep the shipped permissions: make them writable for the user.
      if (fs::copy_file(it->path(), target / it->path().filename(), fs::copy_options::skip_existing, copyError))
        fs::permissions(target / it->path().filename(), fs::perms::owner_write, fs::perm_options::add, copyError);
    }
  }
  // The target is used whenever it exists, even if some copies failed; otherwise the shipped
  // folder is the fallback.
  if (fs::is_directory(target, ec)) return directory;
  return shipped.empty() ? directory : WithSlash(shipped);
}

}  // namespace kestrel
