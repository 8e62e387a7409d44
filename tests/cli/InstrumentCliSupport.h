#pragma once
// Shared by the tests of the definition and table commands: a working folder
// of the test's own (relative names are given from there) and file helpers.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "CliRun.h"
#include "support/TestFolder.h"

namespace kestrel::clitest {

class WorkFolder {
 public:
  explicit WorkFolder(const std::string& name)
      : path_(kestrel::testsupport::NewFolder(name)) {}
  ~WorkFolder() { std::filesystem::remove_all(path_); }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  std::string Path() const { return path_.string(); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::string Write(const std::string& name, const std::string& content) const {
    const std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // kestrel-cli ARGS run in this folder.
  CliRun Run(const std::string& args) const { return RunCli(args, Path()); }

 private:
  std::filesystem::path path_;
};

inline std::string NxdlTestData() { return std::string(KESTREL_TESTDATA_DIR) + "/nxdl"; }

}  // namespace kestrel::clitest
