#pragma once
// Finds the newest measurement file of the raw data directory ("Open Current
// File").

#include <string>

namespace kestrel {

// The full path of the newest regular file in `directory` whose name ends
// exactly in ".nxs" (".NXS" does not count). The directory may be given with
// or without a trailing "/". Files are taken in name order and a later one
// wins only when it is strictly newer, so of equal times the first name wins.
// "" when there is none (or the directory cannot be read).
std::string FindNewestDataFile(const std::string& directory);

}  // namespace kestrel
