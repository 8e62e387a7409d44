#pragma once
// The tree's way to ask for data that are not yet in memory.
//
// The tree does not know the loader thread; the loader implements this
// interface and registers itself with NexusTree::SetLoader.

#include <cstdint>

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

// Returns true at once when the node's data are in memory; otherwise clears
// its small-data-only bit and posts a load through the tree's loader (false
// when the node's load has failed before, there is no loader or the post
// fails).
bool EnsureLoaded(NexusTree& tree, NXattribute* node);

}  // namespace kestrel
