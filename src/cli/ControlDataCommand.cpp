// kestrel-cli control-data DIR --out FILE: the list of the control system's
// values (every module and element of the data files below DIR) as the
// instrument editor's resource definition.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "CliArguments.h"
#include "CliCommand.h"
#include "instrument/CreateXmlFiles.h"

namespace kestrel::cli {
namespace {

// Checks that DIR is a folder, then fills a CreateXmlRequest in control-data mode with the
// resources mask, the folder and file name split from --out, the four header texts and the data
// folder, and passes it to WriteCreateXml. The registrar's setup binds every option to one shared
// ControlDataOptions and returns a run that captures it, so RunControlData sees the parsed values
// only after CLI11 has read the whole line. The exit code is 0 only when the file was written, at
// least one data file was read and the writer reported no failure.
struct HeaderOptions {
  std::string url;
  std::string editor;
  std::string id;
  std::string comment;
};

struct ControlDataOptions {
  std::string directory;
  std::string out;
  HeaderOptions header;
};

int RunControlData(const ControlDataOptions& o) {
  const std::string command = "control-data";
  std::error_code error;
  // The error_code overload makes a path that cannot be inspected count as "no such folder"
  // instead of throwing, and nothing is written in that case.
  if (!std::filesystem::is_directory(o.directory, error)) return Failure(command, o.directory + ": no such folder");
  CreateXmlRequest request;
  request.mode = createxml::kControlData;
  request.mask = createxml::kMaskResources;
  const std::filesystem::path out(o.out);
  // An --out without a folder, such as "res.xml", has no parent path, so the writer gets "." and
  // "res.xml"; "a/b/res.xml" gives the folder "a/b" and the name "res.xml".
  request.path = out.has_parent_path() ? out.parent_path().string() : ".";
  request.xmlName = out.filename().string();
  request.url = o.header.url;
  request.editor = o.header.editor;
  request.id = o.header.id;
  request.comment = o.header.comment;
  request.datDirectory = o.directory;
  // Failures are shown (on stderr) by the writer itself.
  const CreateXmlResult result = WriteCreateXml(request);
  // The writer has already printed its reason on stderr, so only the exit code is returned here.
  if (!result.written) return kExitFailure;
  std::printf("%d data files read, %d of them completely\n", result.data.files, result.data.converted);
  // A written file can still end in failure: no data file found (files 0) or any entry in failures
  // gives kExitFailure, as the footer tells the user.
  return result.data.files > 0 && result.data.failures.empty() ? 0 : kExitFailure;
}

const CliCommandRegistrar reg("control-data", "the control system's values in data files as a resource list",
                              [](CLI::App& cmd) {
                                auto o = std::make_shared<ControlDataOptions>();
                                cmd.add_option("DIR", o->directory, "folder of the data files (*DAT), read with its subfolders")
                                    ->required();
                                cmd.add_option("--out", o->out, "the resource file to write")->required()->check(FileName());
                                cmd.add_option("--url", o->header.url, "URL line of the header");
                                cmd.add_option("--editor", o->header.editor, "Editor line of the header");
                                cmd.add_option("--id", o->header.id, "the $Id$ text of the header");
                                cmd.add_option("--comment", o->header.comment, "comment of the header");
                                cmd.footer("Exit code 1 also when a data file could not be read completely (the\n"
                                           "list then holds what was read) or when none was found.");
                                return CliRun([o] { return RunControlData(*o); });
                              });

}  // namespace
}  // namespace kestrel::cli
