#pragma once
// The memory the efficiency calculation takes, estimated before it starts.
//
// The calculation holds the counts of every frame of every detector as a
// map (value and reference per cell), and two maps of the same shape for
// the corrected data and the difference to the reference curve; the window
// keeps a fourth, the view of the measured data. Measured with the command
// line on a 2 x 2000-frame run: 54 bytes per detector pixel and frame with
// three maps and the counts loaded whole.

#include <cstdint>
#include <string>

namespace kestrel {

// Bytes per cell of one map (value, reference and the cell's claim byte).
inline constexpr int kEfficiencyMapCellBytes = 17;

// "" when `maps` maps of `cells` cells fit into the `available` bytes the
// system can still give, else the refusal with the figures ("the efficiency
// calculation would need about 13.4 GB of memory (3 maps of 262 144 000
// cells: every pixel of every frame); 9.8 GB are available").
std::string EfficiencyMemoryProblem(std::uint64_t cells, int maps, std::uint64_t available);

}  // namespace kestrel
