#pragma once
// Bulk reads of a dataset's elements for the calculation workers: one frame
// (or any run of elements) copied into doubles under the node's lock, so
// that a worker touches the shared node once per frame, not once per pixel.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

class NXattribute;
class NexusTree;

// Copies elements first .. first + count - 1 of the node into out (resized
// to count); elements beyond the node's data read as EMPTY. Waits (pumping)
// up to `seconds` for the data to be in memory. False when the node is
// missing, count is negative or the data do not arrive (out is then all EMPTY).
bool ReadElements(NXattribute* node, std::int64_t first, std::int64_t count, std::vector<double>& out,
                  int seconds = 600);

// The frame dataset at `path` (rebased onto `entry`): only looked up when its
// frames are read from the file (ReadsFramesFromFile), else also loaded as a
// lookup with request::kLoadNow does.
NXattribute* FindFrameData(NexusTree* tree, std::string_view path, std::string_view entry);

// Which datasets ReadFrames reads from their file: the large ones
// (ReadsFramesFromFile), or also every run of frames a window shows
// (ShowsFramesFromFile: its pictures and tables, and their jobs).
enum class FramesFromFile { Large, Shown };

// Frames first .. first + frames - 1 of a frame dataset ([frames, rows,
// columns] or [rows, columns]) as doubles in out: straight from the file,
// one frame at a time, where `from` says so (a large dataset not in
// memory; with Shown also a small run of frames), else from memory as
// ReadElements (loading the node first when nobody asked for it). Frames
// that cannot be read are EMPTY and listed in *unreadable; false when any.
bool ReadFrames(NexusTree* tree, NXattribute* node, int first, int frames, std::vector<double>& out,
                std::vector<int>* unreadable = nullptr, FramesFromFile from = FramesFromFile::Large);

// Frame `frame` as ReadFrames reads it, straight into out[0 .. pixels - 1]
// where the frame comes from the file (else through `spare`). False when
// it cannot be read; out is then not to be trusted.
bool ReadFrameInto(NexusTree* tree, NXattribute* node, int frame, double* out, std::vector<double>& spare);

// The frame layout of a detector dataset: rank 3 [frames, rows, columns] or
// rank 2 [rows, columns] (one frame).
struct FrameLayout {
  int frames = 0;
  int rows = 0;     // pixels Y
  int columns = 0;  // pixels X
  bool valid = false;
  std::int64_t FramePixels() const { return static_cast<std::int64_t>(rows) * columns; }
};
FrameLayout LayoutOf(NXattribute* node);

// Takes a use of a node and releases it when it goes out of scope. A use
// brings the data into memory; none is taken of a dataset whose frames are
// read from the file (see ReadsFramesFromFile) unless `whole` asks for the
// data in memory all the same.
class NodeUse {
 public:
  NodeUse(NXattribute* node, NexusTree* tree, bool whole = false);
  ~NodeUse();
  NodeUse(const NodeUse&) = delete;
  NodeUse& operator=(const NodeUse&) = delete;

 private:
  NXattribute* node_;
};

}  // namespace kestrel
