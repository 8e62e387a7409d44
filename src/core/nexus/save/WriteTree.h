#pragma once
// Writes the modified nodes and attributes of a subtree into a file opened
// for writing, depth first, then along the siblings.
//
// A modified group is created (an existing one is opened), a modified
// dataset is created - compressed with one chunk of the whole dataset when it
// has more than 511 elements - and its data written; a dataset whose type or
// dimensions changed is made anew. Unmodified nodes are only passed through.
// A group or dataset that can neither be created nor opened is skipped with
// its subtree. Modified attributes are written to their node. The modified
// bits stay set, so a later save writes the same nodes again.

#include <string>
#include <vector>

namespace kestrel {

class NXdaten;
class NexusWriteFile;

// Writes from `node` (the root, or any node whose parent group the file is
// positioned in). Returns the paths of modified datasets whose values could not
// be written (data no longer in memory are kept as the file has them and are
// not listed).
std::vector<std::string> WriteTree(NXdaten* node, NexusWriteFile& file);

// Element count above which written datasets are compressed.
inline constexpr long kCompressAbove = 511;

}  // namespace kestrel
