#pragma once
// The folder a whole-process benchmark works in: the one named as its first
// argument (kept, so that a simulated measurement serves later runs), or a
// fresh one of its own, removed at the end.

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace kestrel::bench {

class BenchFolder {
 public:
  BenchFolder(int argc, char** argv, const std::string& prefix) {
    if (argc > 1) {
      path_ = argv[1];
      return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data())) {
      path_ = pattern;
      own_ = true;
    }
  }
  ~BenchFolder() {
    std::error_code ignored;
    if (own_) std::filesystem::remove_all(path_, ignored);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;

  bool Valid() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  bool own_ = false;
};

}  // namespace kestrel::bench
