/*
 * Checks the set rows and per-frame datasets that a computation takes from the file. It sorts the
 * problems into unusable findings (present but unreadable or not finite) and absent ones (missing,
 * so a default stands in). Row handles one row of a set, Series every element of a dataset, and
 * the named checks (Detector, Monitor, RotationAxes, RunVariable, FlatCone) are built from them.
 * An unusable finding may record a row fix or an element fix, which ApplyStandIns later carries
 * out. Findings and fixes build up over calls, and nothing here clears them.
 */
#include "geometry/parameters/ParameterAudit.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "geometry/parameters/ExperimentParameterBeam.h"
#include "geometry/parameters/ExperimentParameterDetector.h"
#include "geometry/parameters/ExperimentParameterLattice.h"
#include "geometry/parameters/ExperimentParameterSample.h"
#include "geometry/parameters/ExperimentParameterSet.h"
#include "nexus/ElementStandIns.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/ValueAccess.h"

namespace kestrel {

namespace {

// %.10g keeps up to ten significant digits: 163.3 gives "163.3", 1e20 gives "1e+20".
std::string Number(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.10g", v);
  return buffer;
}

// Meant for non-finite values: NaN gives "nan", positive infinity "inf", and anything else "-inf".
const char* NonFiniteName(double v) { return std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf"; }

// Why a record cannot give numbers at all ("" when it can).
std::string NotNumbers(NXattribute* record) {
  // A record that is not a node gives null here, so only the text-type check applies to it.
  NXdaten* node = AsNode(record);
  if (node && node->IsGroup()) return "it is a group, not a value";
  if (record->Type() == nxtype::kChar) return "it holds text, not numbers";
  return {};
}

// "Root/entry_1/Q4/ADET1/x_pixel_offset (or x_offset[1])" for the
// alternatives "/x_pixel_offset,/x_offset[1]" below the prefix.
std::string LookedFor(const std::string& prefix, const std::string& alternatives) {
  // The first alternative is the main text: it is taken whole when it starts with "Root/", and
  // otherwise appended to the prefix. Later ones lose a leading slash, are joined with " or ", and
  // are skipped when empty. For example, prefix "P" with "/a,/b[1]" gives "P/a (or b[1])", and
  // empty alternatives give just the prefix.
  std::string text, rest;
  std::size_t start = 0;
  bool first = true;
  // Using <= lets a trailing comma yield a last, empty alternative; the loop ends once start
  // passes the end.
  while (start <= alternatives.size()) {
    std::size_t comma = alternatives.find(',', start);
    if (comma == std::string::npos) comma = alternatives.size();
    std::string alt = alternatives.substr(start, comma - start);
    if (first) {
      text = alt.rfind("Root/", 0) == 0 ? alt : prefix + alt;
    } else if (!alt.empty()) {
      if (alt[0] == '/') alt.erase(0, 1);
      rest += (rest.empty() ? "" : " or ") + alt;
    }
    first = false;
    start = comma + 1;
  }
  return rest.empty() ? text : text + " (or " + rest + ")";
}

// Why the group at `path` (or a group above it) lacks entries: "" when it
// and every group above it were read wholly.
std::string UnreadGroupReason(NexusTree& tree, const std::string& path) {
  if (path.empty()) return {};
  // Walks from the node at the path up through its parents and returns the nearest failed load. A
  // path with no node gives "".
  for (NXdaten* node = AsNode(tree.FindNode(path, "", request::kNoChange)); node; node = node->ParentNode())
    if (node->LoadFailed())
      return "it is missing from group " + node->GetPath() + ", which cannot be read wholly (" + node->LoadFailure() + ")";
  return {};
}

}  // namespace

std::string ParameterFinding::Text() const {
  // For example, item "P/distance", what "the distance" and no reason give "P/distance (the
  // distance) is absent".
  return item + " (" + what + ") " + (reason.empty() ? std::string("is absent") : "cannot be used: " + reason);
}

std::string ParameterFinding::StandInText() const {
  if (LeavesFramesOut()) return "the frames that need it are left out";
  return "the default " + Number(standIn) + " stands in";
}

// Splits "name[3]" into the node name and index 3 (atoi stops at the ']'). With no bracket, or a
// bracket at position 0, the whole path is the name and the index is 0. The checks run in order:
// not found, not numbers, failed load, EMPTY value, not finite.
std::string UnusableValueReason(NexusTree& tree, const std::string& path) {
  std::string name = path;
  int index = 0;
  const std::size_t bracket = path.find('[');
  if (bracket != std::string::npos && bracket > 0) {
    name = path.substr(0, bracket);
    index = std::atoi(path.c_str() + bracket + 1);
  }
  NXattribute* record = tree.FindNode(name, "", request::kLoadNow);
  if (!record) return "it is not found";
  if (std::string why = NotNumbers(record); !why.empty()) return why;
  // Reads the full expression, index included, not just the node name.
  const double v = tree.ReadDouble(path, "");
  NXdaten* node = AsNode(record);
  // A failed load of the node takes precedence over what the read returned.
  if (node && node->LoadFailed()) return node->LoadFailure();
  // For example, index 3 of a record holding 3 elements gives "it has no element 3 (it holds 3)".
  // An index within range means that element is empty, and a negative count means the values
  // cannot be read.
  if (v == EMPTY) {
    const std::int32_t count = detail::ReadyElementCount(record);
    if (count < 0) return "its values cannot be read";
    if (index >= count) return "it has no element " + std::to_string(index) + " (it holds " + std::to_string(count) + ")";
    return "its element " + std::to_string(index) + " holds no value";
  }
  if (!std::isfinite(v)) return std::string("it is not a finite number (") + NonFiniteName(v) + ")";
  return {};
}

// A finding with no fix is reported, but ApplyStandIns has nothing to do for it.
void ParameterAudit::AddUnusable(ParameterFinding finding) { unusable_.push_back(std::move(finding)); }

void ParameterAudit::AddUnusable(ParameterFinding finding, RowRef row) {
  unusable_.push_back(std::move(finding));
  // A row fix is recorded only when it names a set.
  if (row.set) rowFixes_.push_back(row);
}

void ParameterAudit::AddUnusable(ParameterFinding finding, ElementFix fix) {
  unusable_.push_back(std::move(finding));
  // An element fix is kept only when it has a path and at least one element.
  if (!fix.path.empty() && !fix.elements.empty()) elementFixes_.push_back(std::move(fix));
}

void ParameterAudit::Row(ExperimentParameterSet& set, int row, const std::string& what) {
  if (row < 0 || row >= set.RowCount()) return;
  const ParameterRow& r = set.Row(row);
  const double standIn = r.defaultValue == EMPTY ? 1.0 : r.defaultValue;
  if (!r.usePath) {
    // A row without a path after a load: the file lacks the item.
    if (!r.path.empty() || r.base == PathBase::None) return;
    std::string prefix;
    switch (r.base) {
      case PathBase::Entry: prefix = tree_.GetEntryPath(); break;
      case PathBase::Instrument: prefix = tree_.GetInstrumentPath(); break;
      case PathBase::Detector:
        // The Detector base takes the group path only when the set really is a detector set;
        // otherwise the prefix stays "".
        if (auto* d = dynamic_cast<const ExperimentParameterDetector*>(&set)) prefix = d->GroupPath();
        break;
      case PathBase::None: break;
    }
    // Missing from a group that could not be read wholly, the item may well
    // be in the file: it cannot be used, but it is not absent.
    if (const std::string why = UnreadGroupReason(tree_, prefix); !why.empty()) {
      // No fix is recorded, so ApplyStandIns leaves this row unchanged.
      AddUnusable({what, LookedFor(prefix, r.alternatives), why, standIn});
      return;
    }
    absent_.push_back({what, LookedFor(prefix, r.alternatives), {}, r.value == EMPTY ? standIn : r.value});
    return;
  }
  // A use-path row with no path has nothing to read, so there is nothing to check.
  if (r.path.empty()) return;
  const std::string reason = UnusableValueReason(tree_, r.path);
  // The RowRef lets ApplyStandIns switch this row's path off and store its default.
  if (!reason.empty()) AddUnusable({what, r.path, reason, standIn}, RowRef{&set, row});
}

void ParameterAudit::Detector(ExperimentParameterDetector& set, bool window, bool geometry, bool noAngleTold) {
  const std::string name = set.DetectorName();
  using D = ExperimentParameterDetector;
  for (int row : {D::kPixelsX, D::kPixelsY}) Row(set, row, set.Row(row).label + " of " + name);
  if (window)
    for (int row : {D::kWindowX1, D::kWindowX2, D::kWindowY1, D::kWindowY2})
      Row(set, row, "active window " + set.Row(row).label + " of " + name);
  if (!geometry) return;
  for (int row : {D::kReferenceX, D::kReferenceY, D::kPixelSizeX, D::kPixelSizeY, D::kDistance})
    Row(set, row, set.Row(row).label + " of " + name);
  NXattribute* angle = nullptr;
  NXattribute* house = nullptr;
  if (!tree_.FindDetectorAngle(set.GroupPath(), "", &angle, &house, false) || !angle) {
    if (noAngleTold) return;
    unusable_.push_back({"the angle of " + name, set.GroupPath() + "/polar_angle (or position/value)",
                         "the detector has no angle", EMPTY});
    return;
  }
  Series(angle->GetPath(), "the angle of " + name, EMPTY);
  if (house) Series(house->GetPath(), "the detector house angle of " + name, EMPTY);
}

// A path with no record gives no finding here, unlike Row. The checks run in order: a group or
// text, a failed load, an unreadable count, then each element that is not finite.
void ParameterAudit::Series(const std::string& path, const std::string& what, double standIn) {
  if (path.empty()) return;
  NXattribute* record = tree_.FindNode(path, "", request::kLoadNow);
  if (!record) return;
  if (std::string why = NotNumbers(record); !why.empty()) {
    AddUnusable({what, path, why, standIn});
    return;
  }
  const std::int32_t count = detail::ReadyElementCount(record);
  NXdaten* node = AsNode(record);
  if (node && node->LoadFailed()) {
    AddUnusable({what, path, node->LoadFailure(), standIn});
    return;
  }
  if (count < 0) {
    AddUnusable({what, path, "its values cannot be read", standIn});
    return;
  }
  ElementFix fix{path, {}, standIn};
  // Indexed 0 for NaN, 1 for +inf and 2 for -inf, matching `names` below.
  bool seen[3] = {false, false, false};  // nan, inf, -inf
  for (std::int32_t i = 0; i < count; ++i) {
    const double v = record->GetDouble(i);
    if (std::isfinite(v)) continue;
    fix.elements.push_back(i);
    seen[std::isnan(v) ? 0 : v > 0 ? 1 : 2] = true;
  }
  std::string kinds;
  const char* names[3] = {"nan", "inf", "-inf"};
  for (int k = 0; k < 3; ++k)
    if (seen[k]) kinds += (kinds.empty() ? "" : ", ") + std::string(names[k]);
  // A dataset whose elements are all finite gives no finding.
  if (fix.elements.empty()) return;
  std::string list;
  // At most ten indices are listed; 13 bad elements give "0, 1, ..., 9 and 3 more".
  for (std::size_t k = 0; k < fix.elements.size() && k < 10; ++k)
    list += (k > 0 ? ", " : "") + std::to_string(fix.elements[k]);
  if (fix.elements.size() > 10) list += " and " + std::to_string(fix.elements.size() - 10) + " more";
  const bool one = fix.elements.size() == 1;
  // One bad element reads, for example, "its element 4 is not a finite number (nan)"; more than
  // one takes the plural wording.
  std::string reason = (one ? "its element " : "its elements ") + list + (one ? " is not a finite number (" : " are not finite numbers (") + kinds + ")";
  AddUnusable({what, path, std::move(reason), standIn}, std::move(fix));
}

// With no path, or with the path switched off, the monitor is checked as a row (absent, or typed
// in). Otherwise every element of its dataset is checked, with 1 standing in.
void ParameterAudit::Monitor(ExperimentParameterBeam& beam) {
  const std::string& path = beam.Path(ExperimentParameterBeam::kMonitor);
  if (path.empty() || !beam.UsePath(ExperimentParameterBeam::kMonitor))
    Row(beam, ExperimentParameterBeam::kMonitor, "the monitor");
  else
    Series(path, "the monitor", 1.0);
}

void ParameterAudit::Wavelength(ExperimentParameterBeam& beam) {
  Row(beam, ExperimentParameterBeam::kWavelength, "the wavelength");
}

void ParameterAudit::LatticeLengths(ExperimentParameterLattice& lattice) {
  // Checks the first three rows of the lattice set.
  for (int row = 0; row < 3; ++row) Row(lattice, row, "the lattice length " + lattice.Row(row).label);
}

// Each candidate is resolved below the entry; the first also names a whole-path alternative. The
// name is the last path component, so ".../phi_sample" gives "the rotation axis phi_sample".
void ParameterAudit::RotationAxes(ExperimentParameterSample& sample, bool needed) {
  const std::string entry = tree_.GetEntryPath();
  if (entry.empty()) return;
  const char* const candidates[] = {
      "/sample/cross_cradle/omega_additional,Root/unsavedValues/VESTAL/POSITION_OMGX",
      "/sample/cross_cradle/omega_sample", "/sample/cross_cradle/phi_sample", "/sample/rotation_angle"};
  bool any = false;
  for (const char* candidate : candidates) {
    const std::string path = tree_.ResolvePath(entry, candidate, "");
    if (path.empty()) continue;
    any = true;
    const std::size_t slash = path.find_last_of('/');
    const std::string what = "the rotation axis " + path.substr(slash + 1);
    if (needed) {
      // A needed axis gets every element checked, with 0 standing in.
      Series(path, what, 0.0);
      continue;
    }
    // Not computed with: only a read that failed (and was told) counts.
    if (NXdaten* node = AsNode(tree_.FindNode(path, "", request::kLoadNow)); node && node->LoadFailed())
      AddUnusable({what, path, node->LoadFailure(), 0.0});
  }
  // A missing axis is reported only when it is needed, no candidate resolved and the sample set
  // has no axis path of its own.
  if (needed && !any && sample.RotationAxisPath().empty())
    absent_.push_back({"the sample's rotation axis", LookedFor(entry, "/sample/cross_cradle/omega_sample,phi_sample,"
                                                                      "omega_additional,/sample/rotation_angle"),
                       {}, 0.0});
}

void ParameterAudit::RunVariable(const std::string& path) {
  if (path.empty()) return;
  std::string whole = path;
  // A relative path is joined to the entry with a slash, so "temp" becomes entry + "/temp".
  if (path.rfind("Root/", 0) != 0) whole = tree_.GetEntryPath() + (path[0] == '/' ? "" : "/") + path;
  if (!tree_.FindNode(whole, "", request::kLookUp)) return;  // the command refuses a missing one
  Series(whole, "the run variable", 0.0);
}

void ParameterAudit::FlatCone(double standIn) {
  const std::string instrument = tree_.GetInstrumentPath();
  // With no instrument path the dataset is not looked up and counts as absent.
  const std::string path = instrument.empty() ? std::string() : tree_.ResolvePath(instrument, "/flat_cone_angle/value", "");
  if (path.empty()) {
    // With an empty instrument path, LookedFor reports just "/flat_cone_angle/value".
    absent_.push_back({"the flat-cone angle", LookedFor(instrument, "/flat_cone_angle/value"), {}, standIn});
    return;
  }
  Series(path, "the flat-cone angle", standIn);
}

// A row fix switches the path off, which restores the manual value. It then stores the default, or
// 1 for an EMPTY default, through SetValue, so owner flags and write-through apply. The fix lists
// are not cleared, so a second call applies them again.
void ParameterAudit::ApplyStandIns() {
  for (const RowRef& ref : rowFixes_) {
    const double v = ref.set->Row(ref.row).defaultValue;
    ref.set->SetUsePath(ref.row, false);
    ref.set->SetValue(ref.row, v == EMPTY ? 1.0 : v);
  }
  for (const ElementFix& fix : elementFixes_) {
    if (fix.standIn == EMPTY) continue;
    NXattribute* record = tree_.FindNode(fix.path, "", request::kNoChange);
    if (!record) continue;
    // The calculations read the stand-in; the tree keeps showing what the
    // file holds.
    SetElementStandIns(*record, fix.elements, fix.standIn);
  }
}

}  // namespace kestrel
