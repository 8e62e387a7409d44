#pragma once
// NexusFile on the NeXus API (used for HDF4 files).

#include <map>
#include <memory>
#include <string>

#include "nexus/io/NexusFile.h"

namespace kestrel {

class NapiFile final : public NexusFile {
 public:
  // Opens `path` read-only with the NeXus API; null with a reason on failure.
  // The caller has made sure the file exists (the NeXus API would otherwise
  // look for the name along NX_LOAD_PATH).
  static std::unique_ptr<NapiFile> Open(const std::string& path, std::string* error);

  ~NapiFile() override;

  int GetNextEntry(std::string& name, std::string& nxclass, int& type) override;
  int GetGroupInfo(int& count, std::string& name, std::string& nxclass) override;
  int OpenGroup(const std::string& name, const std::string& nxclass) override;
  int CloseGroup() override;
  int OpenData(const std::string& name) override;
  int GetInfo(int& rank, std::vector<std::int64_t>& dims, int& type) override;
  int GetData(void* buffer, std::size_t capacity) override;
  int GetRows(std::int64_t first, std::int64_t count, void* buffer, std::size_t capacity) override;
  int CloseData() override;
  int GetNextAttr(std::string& name, int& length, int& type) override;
  int GetAttr(const std::string& name, void* buffer, int& length, int& type) override;
  int OpenPath(const std::string& path) override;
  int Close() override;

 protected:
  bool IsDataOpen() const override;
  bool IsAtTop() const override;
  int RestartEntries() override;

 private:
  explicit NapiFile(void* handle) : handle_(handle) {}
  void* handle_;  // NXhandle
  // Lengths the attribute iteration reported at the current position.
  std::map<std::string, int> seenLengths_;
};

// Turns off the NeXus API's error printing (process-wide) and the HDF5
// library's automatic error printing for the calling thread.
void QuietNexusLibraries();

}  // namespace kestrel
