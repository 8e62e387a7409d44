/*
 * Compares the estimated bytes for the efficiency maps with the free memory and returns the
 * refusal text only when they exceed it.
 */
#include "fit/efficiency/EfficiencyMemory.h"

#include "fit/AlignmentFitMemory.h"

namespace kestrel {

std::string EfficiencyMemoryProblem(std::uint64_t cells, int maps, std::uint64_t available) {
  // Double arithmetic keeps large cell counts from overflowing.
  const double need = static_cast<double>(cells) * kEfficiencyMapCellBytes * maps;
  if (need <= static_cast<double>(available)) return {};
  return "the efficiency calculation would need about " + MemorySizeText(need) + " of memory (" +
         std::to_string(maps) + " maps of " + std::to_string(cells) +
         " cells: every pixel of every frame); " + MemorySizeText(static_cast<double>(available)) + " are available";
}

}  // namespace kestrel
