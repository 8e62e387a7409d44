#pragma once
// The stored chunks of one HDF5 dataset taken over into another stored
// alike (same shape, chunks, type, filters and fill value), as they are.
// A chunk is taken over only when it can be read: a damaged chunk never
// enters the copy. Chunks of deflate (with or without shuffle) are inflated
// on worker threads, a batch at a time, while this thread reads the next
// batch from the source and writes the one checked before; chunks of other
// filters are read through the library, one after the other.

#include <hdf5.h>

#include <vector>

namespace kestrel {

enum class CheckedChunkCopy { kCopied, kUnreadable, kWriteFailed };

// `deflateAt`: the place of the deflate filter in the pipeline (-1: none);
// `inflateHere`: the pipeline holds nothing but deflate and shuffle, so a
// chunk is checked by inflating it; `memoryType`: the dataset's native type.
// Chunks the source never stored stay unstored (both read as the same fill
// value). Nothing of a batch is written before every chunk of it is checked.
CheckedChunkCopy CopyCheckedChunks(hid_t from, hid_t to, const std::vector<hsize_t>& shape,
                                   const std::vector<hsize_t>& chunk, int deflateAt, bool inflateHere,
                                   hid_t memoryType);

}  // namespace kestrel
