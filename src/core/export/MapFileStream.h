#pragma once
// A map file written while its map is made, a block of slices at a time,
// for maps too large to be held whole (the copy of every frame of a run).
//
// The file is the one WriteMapHdf5 writes for a single map of the same
// sizes, cell values and axes: "Data", "Sigma" and "Empty" with the same
// chunks, deflate level and fill values (chunks holding only the fill value
// left out), "Axes0", ..., the run attributes and the NeXus view. The
// blocks cover the map's last-but-one axis or its last axis (the
// "streamed" axis: frames of a copy), in order, each a whole number of
// chunks along it (BlockStep), the last one shorter.
//
// Like WriteMapHdf5 the file is written under a temporary name and takes
// the target's name only on Finish; a stream given up (destroyed before
// Finish, or failed) leaves the target as it was.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrel {

class DoubleMap;
struct MapOrigin;
struct MapRunInfo;

class MapFileStream {
 public:
  MapFileStream();
  ~MapFileStream();
  MapFileStream(const MapFileStream&) = delete;
  MapFileStream& operator=(const MapFileStream&) = delete;

  // Creates the temporary file and the datasets of a map of `sizes` cells
  // (the first axis fastest, 1 to 4 axes) streamed along axis `streamed`
  // (1-based). `monitor` as WriteMapHdf5 takes it. False with the reason.
  bool Open(const std::string& fileName, const std::vector<int>& sizes, int streamed, double monitor,
            std::string* error);

  // The slices of the streamed axis every block but the last must hold a
  // multiple of (the chunks' extent along it).
  int BlockStep() const;

  // Writes the slices first .. first + n - 1, held by `block`: a map of the
  // file's sizes but n slices along the streamed axis. Blocks come in order
  // and without gaps. False with the reason (the stream is then failed).
  bool Write(const DoubleMap& block, int first, std::string* error);

  // Write, on a thread of its own: returns once the block before has been
  // written (false with that block's reason, or this one's when it does not
  // fit) and this one's writing has begun. `block` must stay as it is
  // until the next Start, Wait or Finish returns: the caller fills another
  // block meanwhile.
  bool Start(const DoubleMap& block, int first, std::string* error);

  // Waits until the block started last has been written. False with the
  // reason when it failed (the stream is then failed).
  bool Wait(std::string* error);

  // Writes the axes (their values given, per axis from the first), the
  // run attributes and the NeXus view, and moves the file onto its name.
  // Every slice must have been written (a started block is waited for). False with the reason.
  bool Finish(const std::vector<std::vector<double>>& axes, const MapRunInfo* run, const MapOrigin* origin,
              std::string* error);

  std::int64_t CellCount() const;

  // Open with chunks of at most chunkCells cells, so tests can make many
  // small chunks.
  bool OpenInChunks(const std::string& fileName, const std::vector<int>& sizes, int streamed, double monitor,
                    std::int64_t chunkCells, std::string* error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrel
