#pragma once
// The tree's way to ask for data that are not yet in memory.
//
// The tree does not know the loader thread; the loader implements this
// interface and registers itself with NexusTree::SetLoader.

#include <cstdint>
#include <string>

namespace kestrel {

class NXattribute;
class NexusTree;

class NodeLoader {
 public:
  virtual ~NodeLoader() = default;
  // Queues a load of the node's data for the tree and sets the node's
  // load-requested bit. False when the request cannot be queued (no file
  // serves the tree). Callers clear small-data-only before calling.
  virtual bool PostLoad(NXattribute* node, NexusTree& tree) = 0;

  // Reads frame `frame` of a dataset node of rank 2 or 3 straight from the
  // file (its pixels as doubles into out), without bringing the dataset
  // into memory. Callable from any thread.
  enum class FrameRead { Unavailable, Failed, Done };
  //   Unavailable: the file cannot serve such reads (load the node instead);
  //   Failed: this frame cannot be read (a missing filter, a damaged chunk).
  virtual FrameRead ReadFrame(NXattribute* /*node*/, NexusTree& /*tree*/, int /*frame*/, double* /*out*/) {
    return FrameRead::Unavailable;
  }

  // At most how many frames of a dataset node of rank 2 or 3 hold data
  // stored in the file (the others read as the fill value), told from the
  // file's layout without reading the data; -1 when the file cannot tell.
  virtual std::int64_t FramesHoldingData(NXattribute* /*node*/, NexusTree& /*tree*/) { return -1; }
};

// Datasets of at least this many bytes (default 64 MiB) are read frame by
// frame from their file while they are not in memory, instead of being
// loaded whole; tests lower it.
std::int64_t FrameReadThreshold();
void SetFrameReadThreshold(std::int64_t bytes);

// True when the node's frames are read from its file frame by frame: a
// dataset of rank 2 or 3, not in memory, of at least FrameReadThreshold()
// bytes, in a tree whose loader serves frame reads.
bool ReadsFramesFromFile(NexusTree* tree, NXattribute* node);

// True when a window reads the frames it shows of the node from its file:
// a dataset of frames (rank 3) not in memory, of any size, in a tree whose
// loader serves frame reads -- or any dataset ReadsFramesFromFile. The
// colour view and the table of a detector's frames show the first frame
// first, whether the run is small or large; commands that need the whole
// run load it as before.
bool ShowsFramesFromFile(NexusTree* tree, NXattribute* node);

// Why the frames of a detector dataset (frames x rows x columns) must not be
// walked one by one, "" when they may: its size is absurd (the loader
// refuses it), or it claims far more frames than its file stores data for
// ("it claims 1048576 frames but stores data for at most 2"). A measurement
// stores every frame it claims; a file may leave some frames unstored (they
// read as the fill value), but not more than kUnstoredFramesAllowed and not
// more than it stores. Asks the loader: a size the loader refuses is refused
// with its message. `everyFrame` false (one frame is read, not the run):
// only the size counts. A load that failed for another reason (a missing
// filter, too little memory for the whole) is not judged here: frames may
// still be read one by one.
std::string FrameWalkProblem(NexusTree& tree, NXattribute* data, bool everyFrame = true);
inline constexpr std::int64_t kUnstoredFramesAllowed = 1024;

// A dataset as messages name it: "\"Root/entry_1/Q4/ADET1/data\" of run.nxs".
std::string DatasetOfFile(const NexusTree& tree, const NXattribute* data);

// Returns true at once when the node's data are in memory; otherwise clears
// its small-data-only bit and posts a load through the tree's loader (false
// when the node's load has failed before, there is no loader or the post
// fails).
bool EnsureLoaded(NexusTree& tree, NXattribute* node);

}  // namespace kestrel
