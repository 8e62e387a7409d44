#pragma once
// The experiment parameters a command computes with, checked before it
// computes.
//
// An item the file holds but that cannot be read or is not a finite number
// fails the run (exit code 1) with the file, the item and the reason, unless
// the user lets the defaults stand in (--allow-defaults) or, where nothing
// can stand in (a detector angle), lets the frames that need it be left out
// (--allow-partial). An item the file lacks lets its documented default
// stand in; stderr says which. What stood in is kept for the output.

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kestrel {
class ParameterAudit;
}

namespace kestrel::cli {

// Adds --allow-defaults to the command.
void AddAllowDefaults(CLI::App& command, bool& allow);

// Tells the audit's findings on stderr; -1 when the run may go on (the
// allowed stand-ins then put in place), else the failure's exit code.
// `standIns` (may be null) receives one line per item that stood in, for
// the output file. `offersPartial` says whether the command has
// --allow-partial, which a refusal then names.
int CheckParameters(const std::string& command, const std::string& file, ParameterAudit& audit, bool allowDefaults,
                    bool allowPartial, std::vector<std::string>* standIns = nullptr, bool offersPartial = true);

}  // namespace kestrel::cli
