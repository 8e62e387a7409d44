#pragma once
// Results made without some of the requested data.
//
// A diagram or map that lacks a requested detector (its data missing or
// unreadable, a frame that could not be read) is not the result that was asked for: the command fails (exit code 1) and
// writes nothing, unless the user asked for partial results with
// --allow-partial; then the result is written and stderr says that it is
// partial.

#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
}

namespace kestrel {
class DoubleMap;
}

namespace kestrel::cli {

// What a run left out; empty when the result is whole.
struct MissingParts {
  int detectors = 0;        // detectors (per entry) or data sets left out
  long long unreadFrames = 0;  // frames (or reads of them) whose detector data could not be read
  long long uncomputedFrames = 0;  // frames whose geometry could not be computed (no angle, no run variable)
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

// The groups of the measurement whose entries could not all be read (path,
// reason): the tree lacks what they hold, a detector or a parameter among
// it. Each is named on stderr; -1 when the run may go on (there are none,
// or partial results are allowed: then `lacks` gets a line for the output),
// else the failure's exit code.
int CheckUnreadGroups(const std::string& command, const std::string& file,
                      const std::vector<std::pair<std::string, std::string>>& groups, bool allow,
                      std::string* lacks = nullptr);

// A result none of whose cells holds a value is no result: the failure's
// exit code ("nothing was computed") with the message on stderr, else -1.
int CheckComputed(const std::string& command, const DoubleMap& map);

}  // namespace kestrel::cli
