#pragma once
// Reading efficiency XML files into a document's tree.
//
// An efficiency file (root element "Efficiency") names with its attribute
// "path" the group that holds the detector groups ("Root/entry_1/Q4"). Each
// child element named after such a detector group ("ADET1") carries the
// attributes "dimx", "dimy" and optionally "factor", one element "LINE<row>"
// per detector row with the row's values separated by spaces ("#" or an empty
// token: no value, read as -1) and a "NOTE" element with the log text.
//
// For every detector element the reader inserts below the detector group a
// group of class "NXdata" named "efficiency" (or "efficiency2", "efficiency3",
// ... when the name is taken) holding the NX_FLOAT64 dataset "efficiency"
// (rank 2, dims (dimx, dimy), value of pixel (x, y) at x + dimx * y) and the
// text dataset "log".

#include <cstdint>
#include <string>

namespace kestrel {

class NexusThread;
class NexusTree;

// Result texts of the reader. Every failure begins with "!".
namespace efficiencyresult {
inline constexpr char kNoRootElement[] = "!pXMLElement is NULL";
inline constexpr char kNoKeyword[] = "!No Efficiency Keyword";
inline constexpr char kPathEmpty[] = "!NexusPath is Empty";
inline constexpr char kPathNotInTree[] = "!No entry in NexusPath";
inline constexpr char kNoChildren[] = "!pXML Knoten nicht gefunden";
inline constexpr char kBadDimensions[] = "!Dimensions not ok";
inline constexpr char kNoDetectorChildren[] = "!pXMLNodeList is NULL";
inline constexpr char kNoDataset[] = "!dat is NULL";
}  // namespace efficiencyresult

// Largest number of values one detector element of an efficiency file may
// declare (dimx * dimy). Larger declarations are refused before anything is
// allocated.
inline constexpr std::int64_t kMaxEfficiencyValues = std::int64_t{1} << 24;

// Reads the file into the tree. Returns the name of the group it created
// (the same name below every detector of the file), "" when no element of
// the file names a detector group of the tree, or a text beginning with "!".
// A file that fails in any way leaves the tree unchanged.
std::string ReadEfficiencyFile(NexusTree& tree, const std::string& fileName);

// Makes the loader thread read efficiency files with ReadEfficiencyFile.
void InstallEfficiencyReader(NexusThread& thread);

// What the user is told when a reader result names no group: the file and
// why it was not loaded; "" for a result that names a group.
std::string EfficiencyLoadMessage(const std::string& result, const std::string& fileName);

// Whether a reader result names a group (not empty and no "!" text).
inline bool IsEfficiencyGroup(const std::string& result) { return !result.empty() && result[0] != '!'; }

}  // namespace kestrel
