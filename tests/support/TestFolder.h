#pragma once
// A fresh folder of a test's own under the temporary directory, made with
// mkdtemp (a name nobody else can hold, not even an earlier run of the same
// process id) and removed with everything in it when the object goes.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kestrel::testsupport {

// A fresh folder for the caller to remove (a test suite's shared files).
inline std::filesystem::path NewFolder(const std::string& prefix = "kestrel-test") {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a test folder from " + pattern);
  return pattern;
}

class TestFolder {
 public:
  explicit TestFolder(const std::string& prefix = "kestrel-test") : path_(NewFolder(prefix)) {}
  ~TestFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string Str() const { return path_.string(); }
  // The path of `name` inside the folder (nothing is made).
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // Writes `content` to `name` inside the folder and returns its path.
  std::string Write(const std::string& name, const std::string& content) const {
    const std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << content;
    return file.string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kestrel::testsupport

#include <gtest/gtest.h>

#include <memory>

namespace kestrel::testsupport {

// The folder of the running test: made fresh the first time a test asks for
// it, and removed when a later test asks for its own or the program ends.
// For helpers that many tests of a file call to place their files.
inline std::filesystem::path CurrentTestFolder(const std::string& prefix = "kestrel-test") {
  static std::unique_ptr<TestFolder> folder;
  static std::string owner;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
  if (!folder || owner != name) {
    folder.reset();
    folder = std::make_unique<TestFolder>(prefix);
    owner = name;
  }
  return folder->Path();
}

}  // namespace kestrel::testsupport
