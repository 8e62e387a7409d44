#include "geometry/projection/NodeElements.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "nexus/ElementStandIns.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/NodeLoader.h"
#include "nexus/NexusTypes.h"
#include "nexus/SparseElements.h"
#include "numeric/Empty.h"

namespace kestrel {

namespace {

// Takes the node's lock for a short copy. Other workers hold it only while
// they copy a frame, so waiting yields (briefly sleeping once the wait grows
// long, e.g. behind a load) instead of the long sleeps of a general wait.
void LockForCopy(NXattribute* node) {
  for (int round = 0; !node->TryLock(); ++round) {
    if (round < 2000)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// int32 to double, two at a time.
void ConvertInt32(const std::int32_t* source, std::int64_t n, double* target) {
  std::int64_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    _mm_storeu_pd(target + i, _mm_cvtepi32_pd(four));
    _mm_storeu_pd(target + i + 2, _mm_cvtepi32_pd(_mm_shuffle_epi32(four, 0xEE)));
  }
#endif
  for (; i < n; ++i) target[i] = source[i];
}

// n elements of the type at `source` as doubles (not for float64, which is
// copied as it is).
void ConvertElements(std::int32_t type, std::int64_t size, const std::byte* source, std::int64_t n, double* target) {
  if (type == nxtype::kInt32) {
    // The elements are aligned (node buffers and copies come from the allocator).
    ConvertInt32(reinterpret_cast<const std::int32_t*>(source), n, target);
  } else if (type == nxtype::kInt64) {
    // Counts beyond 2^53 become the nearest double.
    const std::int64_t* values = reinterpret_cast<const std::int64_t*>(source);
    for (std::int64_t i = 0; i < n; ++i) target[i] = static_cast<double>(values[i]);
  } else {
    for (std::int64_t i = 0; i < n; ++i) target[i] = ElementToDouble(type, source + i * size);
  }
}

}  // namespace

bool ReadElements(NXattribute* node, std::int64_t first, std::int64_t count, std::vector<double>& out,
                  int seconds) {
  if (count < 0) count = 0;
  // Resizing to the same size (the buffers are reused frame after frame)
  // writes nothing; every element is written below.
  out.resize(static_cast<std::size_t>(count));
  double* target = out.data();
  if (!node || count == 0) {
    std::fill(target, target + count, EMPTY);
    return node != nullptr;
  }
  if (!node->InMemory() && node->WaitInMemory(seconds) != 1) {
    std::fill(target, target + count, EMPTY);
    return false;
  }
  // Under the node's lock only the raw bytes of a frame-sized read are
  // copied (other workers wait for the lock to find the node); they are
  // converted afterwards. Large reads convert under the lock, so that no
  // thread keeps a copy buffer of their size.
  constexpr std::size_t kCopyLimit = std::size_t{4} << 20;
  thread_local std::vector<std::byte> raw;
  LockForCopy(node);
  NodeLock lock(*node, std::adopt_lock);
  const std::int64_t available = node->ElementCountLocked();
  const std::int32_t type = node->Type();
  const std::int64_t size = ElementSizeOf(type);
  const std::byte* data = node->DataLocked();
  const std::int64_t bytes = static_cast<std::int64_t>(node->DataBytesLocked());
  std::int64_t end = first;
  const std::byte* source = nullptr;  // the elements to convert
  if (const SparseElements* sparse = node->SparseLocked(); sparse && first >= 0) {
    end = std::max(first, std::min<std::int64_t>(first + count, std::min<std::int64_t>(available, sparse->Count())));
    sparse->Read(first, end - first, target);
  } else if (data && size > 0 && first >= 0) {
    end = std::max(first, std::min<std::int64_t>(first + count, std::min<std::int64_t>(available, bytes / size)));
    const std::size_t n = static_cast<std::size_t>((end - first) * size);
    if (type == nxtype::kFloat64) {
      if (n > 0) std::memcpy(target, data + first * size, n);
    } else if (n <= kCopyLimit) {
      if (raw.size() < n) raw.resize(n);
      if (n > 0) std::memcpy(raw.data(), data + first * size, n);
      source = raw.data();
    } else {
      ConvertElements(type, size, data + first * size, end - first, target);
    }
  }
  lock.Unlock();
  if (source) ConvertElements(type, size, source, end - first, target);
  ApplyElementStandIns(*node, first, target, end - first);
  std::fill(target + (end - first), target + count, EMPTY);
  return true;
}

NXattribute* FindFrameData(NexusTree* tree, std::string_view path, std::string_view entry) {
  if (!tree) return nullptr;
  NXattribute* node = tree->FindNode(path, entry, request::kLookUp);
  if (node && !ReadsFramesFromFile(tree, node)) node = tree->FindNode(path, entry, request::kLoadNow);
  return node;
}

bool ReadFrames(NexusTree* tree, NXattribute* node, int first, int frames, std::vector<double>& out,
                std::vector<int>* unreadable, FramesFromFile from) {
  const FrameLayout layout = LayoutOf(node);
  const std::int64_t pixels = layout.FramePixels();
  if (!layout.valid || first < 0 || frames < 0) {
    out.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, frames) * pixels), EMPTY);
    return false;
  }
  if (from == FramesFromFile::Shown ? ShowsFramesFromFile(tree, node) : ReadsFramesFromFile(tree, node)) {
    out.resize(static_cast<std::size_t>(frames * pixels));
    bool all = true;
    bool unavailable = false;
    for (int f = 0; f < frames && !unavailable; ++f) {
      double* target = out.data() + f * pixels;
      switch (tree->Loader()->ReadFrame(node, *tree, first + f, target)) {
        case NodeLoader::FrameRead::Done:
          break;
        case NodeLoader::FrameRead::Failed:
          std::fill(target, target + pixels, EMPTY);
          if (unreadable) unreadable->push_back(first + f);
          all = false;
          break;
        case NodeLoader::FrameRead::Unavailable:
          unavailable = true;
          break;
      }
    }
    if (!unavailable) return all;
    // Not an HDF5 file: the dataset is loaded as a whole after all.
  }
  if (tree && !node->InMemory()) EnsureLoaded(*tree, node);
  const bool read = ReadElements(node, first * pixels, frames * pixels, out);
  if (!read && unreadable)
    for (int f = 0; f < frames; ++f) unreadable->push_back(first + f);
  return read;
}

bool ReadFrameInto(NexusTree* tree, NXattribute* node, int frame, double* out, std::vector<double>& spare) {
  const FrameLayout layout = LayoutOf(node);
  if (!layout.valid || frame < 0 || !out) return false;
  if (ReadsFramesFromFile(tree, node)) {
    switch (tree->Loader()->ReadFrame(node, *tree, frame, out)) {
      case NodeLoader::FrameRead::Done:
        return true;
      case NodeLoader::FrameRead::Failed:
        return false;
      case NodeLoader::FrameRead::Unavailable:
        break;  // through ReadFrames, which loads the dataset
    }
  }
  if (!ReadFrames(tree, node, frame, 1, spare)) return false;
  std::copy(spare.begin(), spare.begin() + layout.FramePixels(), out);
  return true;
}

FrameLayout LayoutOf(NXattribute* record) {
  FrameLayout layout;
  NXdaten* node = AsNode(record);
  if (!node) return layout;
  const std::vector<std::int32_t> dims = node->Dims();
  if (dims.size() == 3) {
    layout.frames = dims[0];
    layout.rows = dims[1];
    layout.columns = dims[2];
  } else if (dims.size() == 2) {
    layout.frames = 1;
    layout.rows = dims[0];
    layout.columns = dims[1];
  } else {
    return layout;
  }
  layout.valid = layout.frames > 0 && layout.rows > 0 && layout.columns > 0;
  return layout;
}

NodeUse::NodeUse(NXattribute* node, NexusTree* tree, bool whole)
    : node_(!whole && ReadsFramesFromFile(tree, node) ? nullptr : node) {
  if (node_) node_->Acquire(tree);
}

NodeUse::~NodeUse() {
  if (node_) node_->Release();
}

}  // namespace kestrel
