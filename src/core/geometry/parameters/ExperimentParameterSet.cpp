/*
 * Keeps a parameter set as a vector of rows. Its setters apply each row's EMPTY rule, OR the row's
 * change bits into the owner's flags and repeat the same edit on a write-through twin. Load caches
 * a document, re-derives the paths of rows that have a base, reads the values of use-path rows and
 * ends with AfterLoad. StoreValue is the storing step that the setters and the loaders share.
 * Every accessor checks the row index: out of range gives EMPTY, 0, an empty path or no change.
 */
#include "geometry/parameters/ExperimentParameterSet.h"

#include "nexus/NexusTree.h"

namespace kestrel {

namespace {
// Path returns this by reference for a row that does not exist, so it has to live as long as any
// caller.
const std::string kNoPath;
}

// The current fields are reset from the row's defaults first, so a new row starts at its defaults
// whatever it was given. Returns the new index, e.g. 0 for the first row added.
int ExperimentParameterSet::AddRow(ParameterRow row) {
  row.value = row.defaultValue;
  row.manual = row.defaultManual;
  row.usePath = row.defaultUsePath;
  row.path = row.defaultPath;
  rows_.push_back(std::move(row));
  return static_cast<int>(rows_.size()) - 1;
}

// Null for an index out of range; every caller then returns without doing anything.
ParameterRow* ExperimentParameterSet::RowPtr(int row) {
  if (row < 0 || row >= RowCount()) return nullptr;
  return &rows_[static_cast<std::size_t>(row)];
}

double ExperimentParameterSet::Value(int row) const {
  if (row < 0 || row >= RowCount()) return EMPTY;
  return rows_[static_cast<std::size_t>(row)].value;
}

// Only EMPTY is rewritten: the Default rule stores defaultValue (which may itself be EMPTY), Zero
// stores 0, and Keep stores EMPTY as given.
void ExperimentParameterSet::StoreValue(int row, double value) {
  ParameterRow* r = RowPtr(row);
  if (!r) return;
  if (value == EMPTY) {
    if (r->rule == EmptyRule::Default) value = r->defaultValue;
    if (r->rule == EmptyRule::Zero) value = 0.0;
  }
  r->value = value;
}

void ExperimentParameterSet::SetValue(int row, double value) {
  ParameterRow* r = RowPtr(row);
  if (!r) return;
  StoreValue(row, value);
  MarkChanged(r->changeBits);
  // The twin gets the value as passed, not the one after the rule, so its own row applies its own
  // rule. It is addressed by the same row index.
  if (writeThrough_) writeThrough_->SetValue(row, value);
}

const std::string& ExperimentParameterSet::Path(int row) const {
  if (row < 0 || row >= RowCount()) return kNoPath;
  return rows_[static_cast<std::size_t>(row)].path;
}

void ExperimentParameterSet::SetPath(int row, const std::string& path) {
  ParameterRow* r = RowPtr(row);
  if (!r) return;
  r->path = path;
  MarkChanged(r->changeBits);
  if (writeThrough_) writeThrough_->SetPath(row, path);
}

int ExperimentParameterSet::UsePath(int row) const {
  if (row < 0 || row >= RowCount()) return 0;
  return rows_[static_cast<std::size_t>(row)].usePath;
}

// Switching on saves the current value as manual. Without a document the value is left as it was.
// Switching off restores manual whatever the path holds.
void ExperimentParameterSet::SetUsePath(int row, bool on) {
  ParameterRow* r = RowPtr(row);
  if (!r) return;
  if (on) {
    r->manual = r->value;
    r->usePath = 1;
    // A row with an empty path reads EMPTY, which StoreValue passes through the row's rule.
    if (HasDocument()) StoreValue(row, ReadRow(row));
  } else {
    r->usePath = 0;
    r->value = r->manual;
  }
  MarkChanged(r->changeBits);
  if (writeThrough_) writeThrough_->SetUsePath(row, on);
}

double ExperimentParameterSet::ReadRow(int row) const {
  if (!document_.tree || row < 0 || row >= RowCount()) return EMPTY;
  const std::string& path = rows_[static_cast<std::size_t>(row)].path;
  if (path.empty()) return EMPTY;
  return document_.tree->ReadDouble(path, "");
}

std::string ExperimentParameterSet::ReadText(const std::string& path) const {
  if (!document_.tree || path.empty()) return {};
  return document_.tree->ReadText(path, "");
}

// Bits are only ORed in here and are never cleared; with no owner flags nothing is recorded.
void ExperimentParameterSet::MarkChanged(int bits) {
  if (ownerFlags_) *ownerFlags_ |= bits;
}

// Detector and None give "" here; a subclass can override this to supply further prefixes.
std::string ExperimentParameterSet::PrefixOf(PathBase base) const {
  if (!document_.tree) return {};
  switch (base) {
    case PathBase::Entry: return document_.tree->GetEntryPath();
    case PathBase::Instrument: return document_.tree->GetInstrumentPath();
    default: return {};
  }
}

// A null document, or one with a null tree, keeps the cached one. Rows with base None keep their
// path. A row whose prefix or resolution is empty loses its path and its use-path flag, but its
// value is not touched. All paths are resolved before any value is read. AfterLoad runs only when
// a document is known.
void ExperimentParameterSet::Load(const ParameterDocument* document) {
  if (document && document->tree) document_ = *document;
  if (!document_.tree) return;
  for (int i = 0; i < RowCount(); ++i) {
    ParameterRow& r = rows_[static_cast<std::size_t>(i)];
    if (r.base == PathBase::None) continue;
    const std::string prefix = PrefixOf(r.base);
    r.path = prefix.empty() ? std::string() : document_.tree->ResolvePath(prefix, r.alternatives, "");
    r.usePath = r.path.empty() ? 0 : 1;
  }
  for (int i = 0; i < RowCount(); ++i)
    if (rows_[static_cast<std::size_t>(i)].usePath) StoreValue(i, ReadRow(i));
  AfterLoad();
}

}  // namespace kestrel
