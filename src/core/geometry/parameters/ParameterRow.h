#pragma once
// One row of an experiment parameter set: a value that is typed in or taken
// from a node of the document's tree, with the value the user typed, the
// use-path flag and the path expression.

#include <string>

#include "numeric/Empty.h"

namespace kestrel {

// What a setter stores when it is given EMPTY.
enum class EmptyRule {
  Keep,     // stored as given
  Default,  // the row's default value
  Zero,     // 0
};

// Where a row's path is resolved when the set is loaded from a document.
enum class PathBase {
  None,        // no path is derived (the path stays as set)
  Entry,       // below the entry path
  Instrument,  // below the instrument path
  Detector,    // below the detector group path
};

struct ParameterRow {
  std::string label;
  double value = 0.0;
  double manual = 1.0;  // the value the user typed, restored when the path is switched off
  int usePath = 0;
  std::string path;
  // Defaults and the rules of the row.
  double defaultValue = 0.0;
  double defaultManual = 1.0;
  int defaultUsePath = 0;
  std::string defaultPath;
  PathBase base = PathBase::None;
  std::string alternatives;  // comma-separated, resolved below the base
  EmptyRule rule = EmptyRule::Keep;
  int changeBits = 0x7f;  // what the owner recomputes after a change
};

// The document a parameter set reads from: its tree and its data-collector
// mode (0 and 1 carry no detector geometry in the file; -1 means unknown and
// is treated like 2, all paths kept).
struct ParameterDocument {
  class NexusTree* tree = nullptr;
  int dataCollectorMode = 2;
};

}  // namespace kestrel
