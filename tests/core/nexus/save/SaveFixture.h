#pragma once
// Test support for saving: simulated measurements, checksums of files and the
// comparison of two trees dataset by dataset.

#include <cstdint>
#include <string>

namespace kestrel {
class NXdaten;
}

namespace kestrel::test {

// A small simulated measurement (3 frames of 256 x 256, one detector) in `folder`.
std::string SimulatedMeasurement(const std::string& folder, const std::string& name, bool hdf4,
                                 std::uint64_t seed = 7, int frames = 3);

// Overwrites the stored bytes of the chunk of the HDF5 dataset at `dataset`
// ("/entry_1/Q4/ADET1/data") that holds frame `frame`, so that the frame can
// no longer be read (the deflate stream is broken); the rest of the file
// stays readable. False when the dataset or the chunk is not found.
bool DamageFrameChunk(const std::string& path, const std::string& dataset, int frame);

// Checksum of a file's bytes together with its size ("" when it cannot be read).
std::string FileChecksum(const std::string& path);

// Compares `a` with `b` below them: every group and dataset of `a` (by name)
// exists in `b` with the same class, type, dims and bytes, and every attribute
// of `a` with the same value. Both trees must have their data loaded. Returns
// the first difference, "" when there is none.
std::string CompareSubtrees(NXdaten* a, NXdaten* b);

}  // namespace kestrel::test
