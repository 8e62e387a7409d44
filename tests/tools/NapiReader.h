#pragma once
// Reading back simulated files with the NeXus API, for the tests.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::test {

class NapiReader {
 public:
  explicit NapiReader(const std::string& path);
  ~NapiReader();
  NapiReader(const NapiReader&) = delete;
  NapiReader& operator=(const NapiReader&) = delete;

  bool IsOpen() const { return handle_ != nullptr; }
  // A dataset as doubles (any numeric type); empty when missing.
  std::vector<double> Doubles(const std::string& path, std::vector<std::int64_t>* dims = nullptr);
  std::string Text(const std::string& path);
  // A text attribute of a group or dataset ("/" for the root).
  std::string Attribute(const std::string& path, const std::string& name);
  std::string GroupClass(const std::string& path);
  // One frame [256 x 256] of a detector's int32 data.
  std::vector<std::int32_t> Frame(const std::string& path, int frame);
  bool Exists(const std::string& path);

 private:
  void* handle_ = nullptr;
};

}  // namespace kestrel::test
