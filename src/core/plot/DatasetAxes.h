#pragma once
// The axes a NeXus dataset names for its dimensions: the "axes" attribute of
// its NXdata group (with "<name>_indices" where given) or of the dataset
// itself, or datasets beside it that carry "axis" (the dimension, counted
// from 1) and "primary". A dimension whose axis is not named, not found or
// of another length keeps the element index.

#include <string>
#include <vector>

namespace kestrel {

class DoubleMap;
class NXdaten;
class NexusTree;

struct DatasetAxis {
  std::string name;            // the axis dataset's name; "" when none is named
  std::string units;           // its "units" attribute ("" when none)
  std::vector<double> values;  // one per element along the dimension
  bool Named() const { return !name.empty(); }
  // "two_theta (degrees)", or the name alone without units.
  std::string Title() const;
  // True when the values rise or fall strictly: an image can be drawn over them.
  bool Monotonic() const;
};

// One entry per dimension of `signal`. Axis datasets not in memory are read
// (waiting up to waitSeconds); an axis that cannot be read, is no numeric
// rank-1 dataset or whose length is neither the dimension's nor one more
// (bin edges: their centres are used) is left out, with the reason added
// to `notes` when given.
std::vector<DatasetAxis> FindDatasetAxes(NexusTree& tree, NXdaten& signal, int waitSeconds = 600,
                                         std::vector<std::string>* notes = nullptr);

// The axis along the curves LoadCurves makes of a dataset of this rank: the
// last dimension (the first with lastIndex for rank 2); -1 outside ranks 1 ... 3.
int CurveDimension(int rank, bool lastIndex);

// The title of a dataset's values: its name with its "units" ("counts
// (counts)" reads badly, so units equal to the name are left out).
std::string DatasetTitle(NXdaten& dataset);

// Gives every curve of the chain starting at `first` the axis values as its
// X values (and the axis title as its label); the range of the values in
// xMin and xMax. False, with the chain unchanged, when a curve's length is
// not the axis's.
bool SetCurveAxis(const DatasetAxis& axis, DoubleMap& first, double& xMin, double& xMax);

}  // namespace kestrel
