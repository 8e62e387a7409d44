#pragma once
// Whole frames of a detector dataset ([frames, rows, columns] or [rows,
// columns]) read straight from an HDF5 file, one frame at a time, without
// holding the dataset in memory.
//
// Where each frame is one chunk compressed with the built-in deflate filter
// (optionally after the shuffle filter) and stored as 32-bit integers, the
// chunk's bytes are taken as they are stored (a short call under the HDF5
// library's lock) and inflated by the calling thread, so that several threads
// decompress at once. Every other layout, type or filter is read through the
// library frame by frame.
//
// One reader serves any number of threads at a time.

#include <hdf5.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nexus/io/Hdf5Id.h"

namespace kestrel {

class Hdf5FrameReader {
 public:
  // Opens `dataset` (a path from the file's top, "/entry1/ADET1/data") of
  // the HDF5 file `path`; null with a reason when it is no numeric dataset
  // of rank 2 or 3.
  static std::unique_ptr<Hdf5FrameReader> Open(const std::string& path, const std::string& dataset,
                                               std::string* error);
  ~Hdf5FrameReader();

  int Frames() const { return frames_; }
  std::int64_t FramePixels() const { return framePixels_; }
  // True when frames are inflated by the calling thread.
  bool ReadsChunksDirectly() const { return direct_; }

  // Frame `frame` as doubles into out[0 .. FramePixels() - 1]. False when the
  // frame cannot be read (a filter that is not available, a damaged chunk, a
  // frame outside the dataset); out is then left as it was.
  bool ReadFrame(int frame, double* out) const;

  // At most how many frames hold stored data: every frame of a contiguous
  // or compact dataset whose space is allocated, none of one whose space is
  // not, and of a chunked dataset the frames its stored chunks reach (its
  // chunks counted, not read). Frames beyond read as the fill value. -1
  // when the library cannot tell.
  std::int64_t FramesHoldingData() const;

 private:
  Hdf5FrameReader() = default;

  // The stored chunk, the inflated and (shuffled data) the unshuffled bytes,
  // and a frame read through the library, borrowed by one read at a time.
  struct ChunkBuffers {
    std::vector<unsigned char> stored;
    std::vector<unsigned char> inflated;
    std::vector<unsigned char> unshuffled;
    std::vector<double> frame;
  };
  struct BorrowedBuffers {
    explicit BorrowedBuffers(const Hdf5FrameReader& reader);
    ~BorrowedBuffers();
    BorrowedBuffers(const BorrowedBuffers&) = delete;
    BorrowedBuffers& operator=(const BorrowedBuffers&) = delete;
    const Hdf5FrameReader& owner;
    std::unique_ptr<ChunkBuffers> buffers;
  };

  bool ReadChunk(int frame, double* out) const;
  bool ReadThroughLibrary(int frame, double* out) const;

  Hdf5Id file_;
  Hdf5Id dataset_;
  int rank_ = 0;
  int frames_ = 0;
  std::int64_t framePixels_ = 0;
  std::int64_t framesHoldingData_ = -1;
  bool direct_ = false;
  bool shuffled_ = false;
  mutable std::mutex poolMutex_;
  mutable std::vector<std::unique_ptr<ChunkBuffers>> pool_;
};

}  // namespace kestrel
