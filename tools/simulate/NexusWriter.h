#pragma once
// A thin writer over the NeXus API for creating one new file: groups,
// datasets with units, attributes, and frame-by-frame detector arrays.
//
// The first failure is kept (with the library's own message) and every later
// call does nothing and returns false, so a writing sequence can check once
// at the end. The library's error printing is silenced while a writer lives.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::sim {

class NexusWriter {
 public:
  NexusWriter();
  ~NexusWriter();
  NexusWriter(const NexusWriter&) = delete;
  NexusWriter& operator=(const NexusWriter&) = delete;

  // Creates (truncates) the file: HDF5, or HDF4 when hdf4 is set. Messages
  // name the file as shownName (the path when empty).
  bool Create(const std::string& path, bool hdf4, const std::string& shownName = {});
  bool Close();

  // Text attribute of the currently open group (the root before any group).
  bool GroupAttribute(const char* name, const std::string& text);

  // Makes a group in the open group and opens it.
  bool OpenGroup(const char* name, const char* nxClass);
  bool CloseGroup();

  bool WriteText(const char* name, const std::string& text);
  bool WriteDoubles(const char* name, const std::vector<double>& values, const char* units = nullptr);
  bool WriteDouble(const char* name, double value, const char* units = nullptr) {
    return WriteDoubles(name, std::vector<double>{value}, units);
  }
  bool WriteInts(const char* name, const std::vector<std::int32_t>& values, const char* units = nullptr);
  bool WriteInt(const char* name, std::int32_t value, const char* units = nullptr) {
    return WriteInts(name, std::vector<std::int32_t>{value}, units);
  }

  // A 32-bit integer array [frames, rows, columns] written one frame at a
  // time; compressed (deflate, one chunk per frame) when asked.
  bool BeginFrames(const char* name, int frames, int rows, int columns, bool compress, const char* units);
  bool PutFrame(int frame, const std::int32_t* data);
  bool EndFrames();

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }

 private:
  bool Fail(const std::string& what);
  bool PutUnits(const char* units);
  bool WriteArray(const char* name, int type, const void* data, std::int64_t count, const char* units);
  std::string Where(const char* name) const;

  void* handle_ = nullptr;
  bool dataOpen_ = false;
  int rows_ = 0, columns_ = 0;
  std::vector<std::string> groups_;
  std::string error_;
  std::string libraryMessage_;
};

}  // namespace kestrel::sim
