#include "ParameterCheck.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "CliArguments.h"
#include "geometry/parameters/ParameterAudit.h"

namespace kestrel::cli {

void AddAllowDefaults(CLI::App& command, bool& allow) {
  command.add_flag("--allow-defaults", allow,
                   "compute even when a parameter the file holds (a distance, a pixel size, the wavelength, ...) "
                   "cannot be read or is not a finite number: its default stands in (otherwise such a run fails "
                   "with exit code 1)");
}

int CheckParameters(const std::string& command, const std::string& file, ParameterAudit& audit, bool allowDefaults,
                    bool allowPartial, std::vector<std::string>* standIns, bool offersPartial) {
  for (const ParameterFinding& f : audit.Absent()) {
    std::fprintf(stderr, "kestrel-cli %s: %s: %s; %s\n", command.c_str(), file.c_str(), f.Text().c_str(),
                 f.StandInText().c_str());
    if (standIns) standIns->push_back(f.Text() + "; " + f.StandInText());
  }
  std::vector<const ParameterFinding*> refused;
  for (const ParameterFinding& f : audit.Unusable())
    if (!(f.LeavesFramesOut() ? allowPartial : allowDefaults)) refused.push_back(&f);
  if (!refused.empty()) {
    bool defaults = false, partial = false;
    for (const ParameterFinding* f : refused) {
      defaults = defaults || !f->LeavesFramesOut();
      partial = partial || f->LeavesFramesOut();
    }
    std::string hint = "nothing was computed (";
    if (defaults) hint += "--allow-defaults lets the defaults stand in";
    // When the command has no --allow-partial, the hint says no default stands in instead of
    // naming a flag.
    if (partial)
      hint += std::string(defaults ? "; " : "") +
              (offersPartial ? "--allow-partial leaves out the frames that need it" : "no default stands in for it");
    hint += ")";
    // Every refused item but the last gets its own line. The last one goes into the failure
    // message with the hint, so three refusals give two plain lines and one failure line.
    for (std::size_t i = 0; i + 1 < refused.size(); ++i)
      std::fprintf(stderr, "kestrel-cli %s: %s: %s\n", command.c_str(), file.c_str(), refused[i]->Text().c_str());
    return Failure(command, file + ": " + refused.back()->Text() + "; " + hint);
  }
  for (const ParameterFinding& f : audit.Unusable()) {
    std::fprintf(stderr, "kestrel-cli %s: %s: %s; %s, as allowed\n", command.c_str(), file.c_str(), f.Text().c_str(),
                 f.StandInText().c_str());
    if (standIns) standIns->push_back(f.Text() + "; " + f.StandInText());
  }
  audit.ApplyStandIns();
  return -1;
}

}  // namespace kestrel::cli
