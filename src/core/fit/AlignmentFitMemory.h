#pragma once
// The memory the alignment fit takes, estimated before it starts.
//
// The fit copies the counts inside the detector windows of every frame into
// four maps (observed, calculated, difference, sigma: value and reference
// each) and keeps its own tables per point; measured, that is 18 to 22 times
// the decompressed detector frames.

#include <cstdint>
#include <string>

namespace kestrel {

class ExperimentParameterLayer;
class NexusTree;

// Bytes per byte of decompressed detector frames (the measured upper end).
inline constexpr int kAlignmentFitMemoryFactor = 22;

// The decompressed size of the detectors' frames (the dims of each detector
// set's data, whether read or not; with `inMemoryOnly` only of the data read).
std::uint64_t DetectorFrameBytes(NexusTree& tree, const ExperimentParameterLayer& layer, bool inMemoryOnly = false);

// The cells of the detectors' frames (the product of each detector set's
// data dims, whether read or not).
std::uint64_t DetectorFrameCells(NexusTree& tree, const ExperimentParameterLayer& layer);

// "31 MB" below a gigabyte, "1.2 GB" from there on.
std::string MemorySizeText(double bytes);

// "" when a fit over `frameBytes` of frames fits into the `available` bytes
// the system can still give and the `framesInMemory` bytes of those frames
// already read (the fit reuses them), else the refusal with the figures ("the
// alignment fit would need about 11.5 GB of memory (22 times the 524 MB of
// detector frames); 3.2 GB are available").
std::string AlignmentFitMemoryProblem(std::uint64_t frameBytes, std::uint64_t framesInMemory,
                                      std::uint64_t available);

// Bytes per cell of a fit whose frames are read run by run: the observed,
// calculated, difference and sigma maps (value, reference and a busy byte
// each), and with frames combined the means, weights and sums per point
// (CombinedPoints.h).
inline constexpr int kAlignmentMapCellBytes = 4 * 17;
inline constexpr int kCombinedPointBytes = 7 * 8 + 2;

// "" when a fit over `cells` cells (combined or not) and `runBytes` for the
// run of frames being read fits into the `available` bytes, else the
// refusal with the figures ("the alignment fit would need about 1.4 GB of
// memory (126 bytes for each of the 10485760 cells of the combined frames,
// and 13 MB for one run of frames); 800 MB are available").
std::string CombinedFitMemoryProblem(std::uint64_t cells, bool combined, std::uint64_t runBytes,
                                     std::uint64_t available);

}  // namespace kestrel
