#pragma once
// Reading the delete list of a manipulation file for "kestrel-cli
// transform --regions": every child element of the file's "delete" element
// is a region of that kind, with the names and values of its "Detector",
// "Entry", "From", "To", "XAxis", "YAxis", "ZAxis" and "PAxis" children.

#include <string>

#include "regions/Region.h"

namespace kestrel::cli {

// False, with the reason, when the file cannot be read or is not XML.
bool ReadTransformRegions(const std::string& fileName, RegionSnapshot& regions, std::string& error);

}  // namespace kestrel::cli
