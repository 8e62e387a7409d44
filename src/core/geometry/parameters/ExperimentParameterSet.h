#pragma once
// Base of the experiment parameter sets (Beam, Lattice, Sample, Corrections,
// Detector): a list of rows with setters that apply the rows' rules, the
// "Path" switch of a row, loading from a document, the owner's change flags
// and the write-through from a view-layer set to its document-layer set.

#include <string>
#include <vector>

#include "geometry/parameters/ParameterRow.h"

namespace kestrel {

class NexusTree;

class ExperimentParameterSet {
 public:
  virtual ~ExperimentParameterSet() = default;

  // Re-derives every path from the document and reads the values whose
  // use-path flag is set. Without a document the cached one is used; with
  // none known nothing changes.
  virtual void Load(const ParameterDocument* document = nullptr);

  int RowCount() const { return static_cast<int>(rows_.size()); }
  const ParameterRow& Row(int row) const { return rows_.at(static_cast<std::size_t>(row)); }

  // Value of a row (EMPTY for a row that does not exist).
  double Value(int row) const;
  // Stores the value through the row's rule and sets the owner's flags.
  void SetValue(int row, double value);
  const std::string& Path(int row) const;
  void SetPath(int row, const std::string& path);
  int UsePath(int row) const;
  // The "Path" check box: on keeps the value as the manual value and, with
  // a document, reads the value from the path; off restores the manual value.
  void SetUsePath(int row, bool on);

  // The document of the last successful load (tree null when none).
  const ParameterDocument& CachedDocument() const { return document_; }
  bool HasDocument() const { return document_.tree != nullptr; }
  void SetDocument(const ParameterDocument& document) { document_ = document; }

  // The owner's change flags (not owned; may be null).
  void SetOwnerFlags(int* flags) { ownerFlags_ = flags; }
  int* OwnerFlags() const { return ownerFlags_; }

  // Edits of this set are applied to `target` as well (the document-layer
  // twin of a view-layer set); null ends it.
  void SetWriteThrough(ExperimentParameterSet* target) { writeThrough_ = target; }

 protected:
  int AddRow(ParameterRow row);
  ParameterRow* RowPtr(int row);
  // Stores without flags or write-through (the loaders use it).
  void StoreValue(int row, double value);
  // Reads a row's value from its path (EMPTY without a document or path).
  double ReadRow(int row) const;
  std::string ReadText(const std::string& path) const;
  void MarkChanged(int bits);
  // The prefix of a path base for the current document ("" when none).
  virtual std::string PrefixOf(PathBase base) const;
  // Called at the end of Load with the document known.
  virtual void AfterLoad() {}

  std::vector<ParameterRow> rows_;
  ParameterDocument document_;
  int* ownerFlags_ = nullptr;
  ExperimentParameterSet* writeThrough_ = nullptr;
};

}  // namespace kestrel
