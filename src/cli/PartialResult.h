#pragma once
// Results made without some of the requested data.
//
// A diagram or map that lacks a requested detector (its data missing or
// unreadable, a frame that could not be read) is not the result that was asked for: the command fails (exit code 1) and
// writes nothing, unless the user asked for partial results with
// --allow-partial; then the result is written and stderr says that it is
// partial.

#include <string>

namespace CLI {
class App;
}

namespace kestrel::cli {

// What a run left out; empty when the result is whole.
struct MissingParts {
  int detectors = 0;        // detectors (per entry) or data sets left out
  long long unreadFrames = 0;  // frames (or reads of them) whose detector data could not be read
  // A text such as "1 detector and 3 frames"; empty when nothing is missing.
  std::string Text() const;
};

// Adds --allow-partial to the command.
void AddAllowPartial(CLI::App& command, bool& allow);

// -1 when the run may write its result (whole, or partial and allowed; the
// latter said on stderr), else the failure's exit code with the message on
// stderr. Work that ran out of memory fails the run even when partial
// results are allowed.
int CheckPartial(const std::string& command, const MissingParts& missing, bool allow);

}  // namespace kestrel::cli
