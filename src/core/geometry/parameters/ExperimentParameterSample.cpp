/*
 * Builds the Sample rows and the values kept beside them: the name, the UB matrix and the rotation
 * axis. The name and UB each have their own path, use-path flag and saved manual copy. The setters
 * other than SetOtherRotationPath call MarkChanged and forward to the write-through twin when it
 * is a Sample set. AfterLoad resolves the name and UB paths below the entry and reads them. It
 * then picks the rotation axis by comparing the value ranges of four candidate nodes through
 * NodeRange and ChooseRotationAxis.
 */
#include "geometry/parameters/ExperimentParameterSample.h"

#include <algorithm>
#include <cstdio>

#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/ValueAccess.h"

namespace kestrel {

namespace {
constexpr int kSampleBits = 0x2c;
}

ExperimentParameterSample::ExperimentParameterSample(const ParameterDocument* document) {
  struct RowDefault {
    const char* label;
    const char* path;
    const char* alternatives;
  };
  const RowDefault defaults[] = {
      {"Temperature", "", "/sample/temperature,/sample/temperature_control/mean_temperature"},
      {"Magnetic Field", "", "/sample/magnetic_field"},
      {"CHI1", "Root/entry_1/sample/cross_cradle/chi_sample1", "/sample/cross_cradle/chi_sample1"},
      {"CHI2", "Root/entry_1/sample/cross_cradle/chi_sample2", "/sample/cross_cradle/chi_sample2"},
  };
  for (const RowDefault& s : defaults) {
    ParameterRow r;
    r.label = s.label;
    r.defaultPath = s.path;
    r.base = PathBase::Entry;
    r.alternatives = s.alternatives;
    // Temperature and field get an empty default path; only the two cradle angles have one.
    r.rule = EmptyRule::Zero;
    r.changeBits = kSampleBits;
    AddRow(r);
  }
  // The manual UB starts as all ones. It is overwritten only when switching to the path or when
  // AfterLoad finds a UB path.
  ubManual_.fill(1.0);
  Load(document);
}

const char* ExperimentParameterSample::AxisName(int axis) {
  switch (axis) {
    case kAxisOMGX: return "OMGX";
    case kAxisOMGS: return "OMGS";
    case kAxisPHIS: return "PHIS";
    case kAxisROTATION: return "ROTATION";
    default: return "";
  }
}

void ExperimentParameterSample::SetName(const std::string& name) {
  name_ = name;
  MarkChanged(kSampleBits);
  if (auto* twin = dynamic_cast<ExperimentParameterSample*>(writeThrough_)) twin->SetName(name);
}

void ExperimentParameterSample::SetNamePath(const std::string& path) {
  namePath_ = path;
  MarkChanged(kSampleBits);
  if (auto* twin = dynamic_cast<ExperimentParameterSample*>(writeThrough_)) twin->SetNamePath(path);
}

void ExperimentParameterSample::SetNameUsePath(bool on) {
  // Switching on saves the shown name as the manual one, so calling with true twice saves the name
  // read from the path. Switching off restores the saved name.
  if (on) {
    nameManual_ = name_;
    nameUsePath_ = 1;
    if (HasDocument()) name_ = ReadText(namePath_);
  } else {
    nameUsePath_ = 0;
    name_ = nameManual_;
  }
  MarkChanged(kSampleBits);
  if (auto* twin = dynamic_cast<ExperimentParameterSample*>(writeThrough_)) twin->SetNameUsePath(on);
}

void ExperimentParameterSample::SetUB(int k, double value) {
  // An index outside 0..8 is ignored and is not forwarded.
  if (k < 0 || k > 8) return;
  ub_[static_cast<std::size_t>(k)] = value;
  MarkChanged(0x7f);
  if (auto* twin = dynamic_cast<ExperimentParameterSample*>(writeThrough_)) twin->SetUB(k, value);
}

void ExperimentParameterSample::SetUBPath(const std::string& path) {
  ubPath_ = path;
  MarkChanged(0x7f);
  if (auto* twin = dynamic_cast<ExperimentParameterSample*>(writeThrough_)) twin->SetUBPath(path);
}

void ExperimentParameterSample::SetUBUsePath(bool on) {
  if (on) {
    ubManual_ = ub_;
    ubUsePath_ = 1;
    if (HasDocument()) ReadUB();
  } else {
    ubUsePath_ = 0;
    ub_ = ubManual_;
  }
  MarkChanged(0x7f);
  if (auto* twin = dynamic_cast<ExperimentParameterSample*>(writeThrough_)) twin->SetUBUsePath(on);
}

void ExperimentParameterSample::SetRotationAxis(int axis) {
  // Out-of-range numbers become kAxisNone, which gives an empty name.
  if (axis < kAxisNone || axis > kAxisROTATION) axis = kAxisNone;
  rotationAxis_ = axis;
  rotationAxisName_ = AxisName(axis);
  MarkChanged(kSampleBits);
  if (auto* twin = dynamic_cast<ExperimentParameterSample*>(writeThrough_)) twin->SetRotationAxis(axis);
}

void ExperimentParameterSample::ReadUB() {
  // Without a tree or a path, ub_ is left unchanged.
  if (!document_.tree || ubPath_.empty()) return;
  char buffer[16];
  for (int k = 0; k < 9; ++k) {
    std::snprintf(buffer, sizeof buffer, "[%d]", k);
    ub_[static_cast<std::size_t>(k)] = document_.tree->ReadDouble(ubPath_ + buffer, "");
  }
}

void ExperimentParameterSample::AfterLoad() {
  // Dereferences the tree, so this must only run once a document with a tree is cached.
  NexusTree& tree = *document_.tree;
  const std::string entry = tree.GetEntryPath();
  // Without an entry there is no name path. nameUsePath_ becomes 0 and name_ keeps its previous
  // text.
  namePath_ = entry.empty() ? std::string() : tree.ResolvePath(entry, "/sample/chemical_formula", "");
  nameUsePath_ = namePath_.empty() ? 0 : 1;
  if (nameUsePath_) name_ = ReadText(namePath_);
  ubPath_ = entry.empty() ? std::string() : tree.ResolvePath(entry, "/sample/orientation_matrix", "");
  ubUsePath_ = ubPath_.empty() ? 0 : 1;
  if (ubUsePath_) {
    // The current matrix becomes the manual copy before the path overwrites it.
    ubManual_ = ub_;
    ReadUB();
  }
  ChooseRotationAxis();
}

double NodeRange(NexusTree& tree, const std::string& prefix, const std::string& alternatives) {
  if (prefix.empty()) return -1.0;
  NXattribute* node = tree.FindByAlternatives(prefix, alternatives, "", request::kLoadNow);
  if (!node) return -1.0;
  // Values that cannot be read are not asked for one element at a time.
  const std::int32_t count = detail::ReadyElementCount(node);
  // Values that are not ready give range 0, so the node counts as existing but cannot win by its
  // range.
  if (count < 0) return 0.0;
  double lo = EMPTY, hi = EMPTY;
  for (std::int32_t i = 0; i < count; ++i) {
    const double v = ValueAsDouble(node, i, false, request::kNoChange);
    if (v == EMPTY) continue;
    if (lo == EMPTY || v < lo) lo = v;
    if (hi == EMPTY || v > hi) hi = v;
  }
  // Example: values 10, EMPTY, 12.5 and 11 give 12.5 - 10 = 2.5. All EMPTY or no elements gives 0.
  return lo == EMPTY ? 0.0 : hi - lo;
}

int ChooseRotationAxis(double omgx, double omgs, double phis, double rotation) {
  // The fallback is the last existing candidate in the order OMGX, OMGS, PHIS, ROTATION. It is
  // used when no range is positive.
  int fallback = ExperimentParameterSample::kAxisNone;
  if (omgx >= 0) fallback = ExperimentParameterSample::kAxisOMGX;
  if (omgs >= 0) fallback = ExperimentParameterSample::kAxisOMGS;
  if (phis >= 0) fallback = ExperimentParameterSample::kAxisPHIS;
  if (rotation >= 0) fallback = ExperimentParameterSample::kAxisROTATION;
  // The largest positive range wins, and ties go to the earlier axis. Example: ranges 5, 5, 2, -1
  // pick OMGX; ranges 0, 0, 0, -1 pick the fallback PHIS.
  const double r = std::max(omgx, 0.0);
  const double m = std::max(omgs, r);
  if (rotation > std::max(phis, m)) return ExperimentParameterSample::kAxisROTATION;
  if (phis > m) return ExperimentParameterSample::kAxisPHIS;
  if (omgs > r) return ExperimentParameterSample::kAxisOMGS;
  if (omgx > 0) return ExperimentParameterSample::kAxisOMGX;
  return fallback;
}

namespace {
// These are the same alternatives that ChooseRotationAxis measures, so RotationAxisPath finds the
// node whose range chose the axis. Change both together.
const char* CandidateOf(int axis) {
  switch (axis) {
    case ExperimentParameterSample::kAxisOMGX:
      return "/sample/cross_cradle/omega_additional,Root/unsavedValues/VESTAL/POSITION_OMGX";
    case ExperimentParameterSample::kAxisOMGS: return "/sample/cross_cradle/omega_sample";
    case ExperimentParameterSample::kAxisPHIS: return "/sample/cross_cradle/phi_sample";
    case ExperimentParameterSample::kAxisROTATION: return "/sample/rotation_angle";
    default: return nullptr;
  }
}
}  // namespace

std::string ExperimentParameterSample::RotationAxisPath() const {
  const char* candidate = CandidateOf(rotationAxis_);
  if (candidate && document_.tree) {
    const std::string entry = document_.tree->GetEntryPath();
    if (!entry.empty()) {
      const std::string path = document_.tree->ResolvePath(entry, candidate, "");
      if (!path.empty()) return path;
    }
  }
  // Reached for kAxisNone, without a tree or an entry, or when the candidate does not resolve.
  return otherRotationPath_;
}

void ExperimentParameterSample::ChooseRotationAxis() {
  // Unlike SetRotationAxis, this marks no change and does not forward to the twin. Without a tree
  // the axis stays as it is.
  if (!document_.tree) return;
  NexusTree& tree = *document_.tree;
  const std::string entry = tree.GetEntryPath();
  const double omgx =
      NodeRange(tree, entry, "/sample/cross_cradle/omega_additional,Root/unsavedValues/VESTAL/POSITION_OMGX");
  const double omgs = NodeRange(tree, entry, "/sample/cross_cradle/omega_sample");
  const double phis = NodeRange(tree, entry, "/sample/cross_cradle/phi_sample");
  const double rotation = NodeRange(tree, entry, "/sample/rotation_angle");
  // Qualified so that it calls the free function and not this member of the same name.
  const int axis = kestrel::ChooseRotationAxis(omgx, omgs, phis, rotation);
  rotationAxis_ = axis;
  rotationAxisName_ = AxisName(axis);
}

}  // namespace kestrel
