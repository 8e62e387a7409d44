/*
 * Lists the directory once, keeps the names ending in ".nxs" and sorts them. It then compares the
 * last write times of those that are regular files and returns the newest path.
 */
#include "app/CurrentFileFinder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace kestrel {

std::string FindNewestDataFile(const std::string& directory) {
  namespace fs = std::filesystem;
  std::string folder = directory;
  // An empty argument becomes "/", and "data" becomes "data/", so each result is folder plus file
  // name.
  if (folder.empty() || folder.back() != '/') folder += '/';

  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return {};
  std::vector<std::string> names;
  // An error while advancing stops the listing but keeps the names gathered so far.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".nxs") != 0) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());

  std::string best;
  fs::file_time_type bestTime{};
  for (const std::string& name : names) {
    const std::string path = folder + name;
    std::error_code statError;
    // Entries that are not regular files, such as a directory named "x.nxs", or whose time cannot
    // be read are passed over.
    if (!fs::is_regular_file(path, statError)) continue;
    const auto time = fs::last_write_time(path, statError);
    if (statError) continue;
    if (best.empty() || time > bestTime) {
      best = path;
      bestTime = time;
    }
  }
  return best;
}

}  // namespace kestrel
