#pragma once
// What the experiment parameters of a computation rest on.
//
// A value taken from the file must be readable and finite. An item that is
// present but cannot be read (a damaged object, a type without a conversion
// to numbers, an element it does not have) or that holds NaN or an infinity
// is "unusable": the computation fails with the file, the item and the
// reason, unless the user lets the stand-in take its place. An item the file
// lacks lets the set's default stand in; that is legitimate (older files lack
// many items) but is said as well.

#include <string>
#include <vector>

#include "numeric/Empty.h"

namespace kestrel {

class ExperimentParameterBeam;
class ExperimentParameterDetector;
class ExperimentParameterLattice;
class ExperimentParameterSample;
class ExperimentParameterLayer;
class ExperimentParameterSet;
class NexusTree;

struct ParameterFinding {
  std::string what;    // "the distance of ADET1", "the wavelength"
  std::string item;    // the item's path (with its element index), or what was looked for
  std::string reason;  // why it cannot be used; empty for an absent item
  // What takes the item's place: a number, or EMPTY when the frames that
  // need it are left out instead (a partial result).
  double standIn = EMPTY;

  bool LeavesFramesOut() const { return standIn == EMPTY; }
  // "Root/entry_1/Q4/ADET1/distance (the distance of ADET1) is not a finite
  // number (nan)" or "... is absent".
  std::string Text() const;
  // "the default 163.3", "0", "frames left out".
  std::string StandInText() const;
};

class ParameterAudit {
 public:
  explicit ParameterAudit(NexusTree& tree) : tree_(tree) {}

  // One row of a set: usable when its path is empty because the file lacks
  // the item (then absent, the row's default standing in) or when the value
  // at its path is a finite number; unusable otherwise. Rows the user typed
  // (the path switched off with a path given) are not checked.
  void Row(ExperimentParameterSet& set, int row, const std::string& what);
  // A detector set: its pixel numbers, its active window when `window`, and
  // with `geometry` its reference channels, pixel sizes, distance and every
  // element of its angle. A detector without any angle is unusable unless
  // `noAngleTold`: the computation then tells it and leaves it out itself.
  void Detector(ExperimentParameterDetector& set, bool window, bool geometry = true, bool noAngleTold = false);
  // Every element of a per-frame dataset at `path` (a node path, no index):
  // unreadable, text, or NaN/infinite elements make it unusable; `standIn`
  // (EMPTY: the frames are left out) takes their place. Nothing for an
  // empty path.
  void Series(const std::string& path, const std::string& what, double standIn);

  // The monitor: absent (1 stands in), or every element checked (1 stands
  // in for an unusable one).
  void Monitor(ExperimentParameterBeam& beam);
  void Wavelength(ExperimentParameterBeam& beam);
  // The lattice lengths a, b and c.
  void LatticeLengths(ExperimentParameterLattice& lattice);
  // Every rotation-axis candidate the file holds (omega_sample, phi_sample,
  // ...): a damaged one may be the axis that moved. 0 stands in. Absent when
  // the file holds none. Gathering the sample set reads them all to choose
  // the axis, so a computation that does not need the axis (`needed` false)
  // still fails on one whose read failed (the loader told it), but not on
  // NaN values it does not compute with, nor on a missing axis.
  void RotationAxes(ExperimentParameterSample& sample, bool needed = true);
  // A run variable given by path (below the entry or whole): 0 stands in.
  void RunVariable(const std::string& path);
  // The flat-cone angle of the instrument, per frame; `standIn` takes the
  // place of unusable elements and of a missing dataset.
  void FlatCone(double standIn);

  const std::vector<ParameterFinding>& Unusable() const { return unusable_; }
  const std::vector<ParameterFinding>& Absent() const { return absent_; }

  // Puts the stand-ins in place of the unusable items: a row of a set gets
  // its default, the unusable elements of a per-frame dataset get the
  // stand-in for the calculations (ElementStandIns.h: the tree and
  // the file keep their values). Call it only when the user has
  // allowed it; findings that leave frames out change nothing.
  void ApplyStandIns();

 private:
  struct RowRef {
    ExperimentParameterSet* set = nullptr;
    int row = 0;
  };
  struct ElementFix {
    std::string path;
    std::vector<int> elements;
    double standIn = EMPTY;
  };
  void AddUnusable(ParameterFinding finding);
  void AddUnusable(ParameterFinding finding, RowRef row);
  void AddUnusable(ParameterFinding finding, ElementFix fix);

  NexusTree& tree_;
  std::vector<ParameterFinding> unusable_;
  std::vector<ParameterFinding> absent_;
  std::vector<RowRef> rowFixes_;
  std::vector<ElementFix> elementFixes_;
};

// Why the value at a path expression ("Root/.../unit_cell[3]") cannot be
// used: "" for a finite number, else the reason ("it has no element 3",
// "it is not a finite number (nan)", the reason its load failed).
std::string UnusableValueReason(NexusTree& tree, const std::string& path);

}  // namespace kestrel
