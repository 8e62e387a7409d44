#pragma once
// The per-pixel correction datasets of a detector: "factor" (1.0 keeps a
// pixel, EMPTY marks one that region deletion removed) and "background",
// with the data's dimensions; created in memory, marked for the next save.
// A "factor" holds only what differs from 1.0 (CreateFactorDataset).

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

class NXdaten;
class NexusTree;

// Bytes of memory the system can still give (its estimate of what is
// available without swapping), or less where the process's address space is
// limited (ulimit -v); the largest number when neither can be read.
std::uint64_t AvailableMemory();

// Creates the dataset `name` (doubles, all `fill`) with the dimensions of
// `data` in the group that holds `data`, with its data in memory and marked
// as modified, so that saves write it. Null when the group already has a
// child of that name or the memory is not there.
NXdaten* CreateCorrectionDataset(NXdaten* data, const std::string& name, double fill);

// Creates the dataset "factor" (doubles, all 1.0) with the dimensions of
// `data` in the group that holds `data`, in memory and marked as modified.
// Its elements are held sparsely (nexus/SparseElements.h): only the pixels
// that differ from 1.0 cost memory, and saves store only the frames that
// hold such pixels. Null when the group already has a child "factor".
NXdaten* CreateFactorDataset(NXdaten* data);

// Gives every pixel that region deletion removed (a "factor" element that
// is EMPTY) the factor 1.0 again, in every dataset named "factor" of an
// NXdetector group of the tree; the datasets changed are marked as
// modified. Returns the number of pixels restored.
std::int64_t ResetDeletedPixels(NexusTree& tree);

}  // namespace kestrel
