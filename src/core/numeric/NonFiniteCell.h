#pragma once
// The refusal of a map file's cell that holds a value but no finite number
// (NaN or an infinity in "Data" or "Sigma"): the readers of the commands
// that compute with the cells name the file, the dataset and the cell.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

// "<file>: cell [i0, i1, ...] of its "<dataset>" is not a finite number
// (nan|inf|-inf); only an empty cell may hold one". The cell is `index`
// in the dataset's row-major order; `shape` lists its sizes slowest
// first, and the indices are given in the same order (as HDF5 tools show
// them).
std::string NonFiniteCellMessage(const std::string& fileName, const char* dataset,
                                 const std::vector<std::int64_t>& shape, std::int64_t index, double value);

}  // namespace kestrel
