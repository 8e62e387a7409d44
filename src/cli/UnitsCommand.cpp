// kestrel-cli units UDUNITS.txt --out UNITS.xml: a UDunits text file as the
// units section of an attribute definition.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "CliArguments.h"
#include "CliCommand.h"
#include "instrument/CreateXmlFiles.h"

namespace kestrel::cli {
namespace {

// Shared through make_shared between the setup lambda and the run closure, so CLI11 fills the
// fields while parsing and RunUnits reads them afterwards.
struct UnitsOptions {
  std::string udunits;
  std::string out;
  std::string url;
  std::string editor;
  std::string id;
  std::string comment;
};

int RunUnits(const UnitsOptions& o) {
  std::error_code same;
  // equivalent compares the files themselves, so a link to the input is refused as well. An output
  // that does not exist yet gives false and the command goes on.
  if (std::filesystem::equivalent(o.udunits, o.out, same)) return UsageError("units", "the output must not be the input");
  CreateXmlRequest request;
  request.mode = createxml::kUnits;
  request.mask = createxml::kMaskAttributes;
  const std::filesystem::path out(o.out);
  // The writer takes a folder and a file name. "maps/units.xml" gives the path "maps" and the name
  // "units.xml", while a bare "units.xml" gives the path ".".
  request.path = out.has_parent_path() ? out.parent_path().string() : ".";
  request.xmlName = out.filename().string();
  request.url = o.url;
  request.editor = o.editor;
  request.id = o.id;
  request.comment = o.comment;
  request.udunitsFile = o.udunits;
  // Failures are shown (on stderr) by the writer itself.
  return WriteCreateXml(request).written ? 0 : kExitFailure;
}

// The options are only bound to the shared struct here; the returned closure runs after parsing
// has filled it.
const CliCommandRegistrar reg("units", "a UDunits text file as an attribute definition of units", [](CLI::App& cmd) {
  auto o = std::make_shared<UnitsOptions>();
  cmd.add_option("UDUNITS", o->udunits, "the UDunits text file")->required();
  cmd.add_option("--out", o->out, "the attribute file to write")->required()->check(FileName());
  cmd.add_option("--url", o->url, "URL line of the header");
  cmd.add_option("--editor", o->editor, "Editor line of the header");
  cmd.add_option("--id", o->id, "the $Id$ text of the header");
  cmd.add_option("--comment", o->comment, "comment of the header");
  return CliRun([o] { return RunUnits(*o); });
});

}  // namespace
}  // namespace kestrel::cli
