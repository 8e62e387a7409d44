// kestrel-cli: the headless tool over the core libraries.
//
// Every command is a CLI11 sub-command registered by its *Command.cpp file.
// Help and the version go to stdout with exit code 0; a wrong command line
// gives one line on stderr and exit code 2; the commands themselves exit
// with 1 when their work fails.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <map>
#include <new>
#include <string>

#include "CliArguments.h"
#include "CliCommand.h"
#include "support/KestrelVersion.h"
#include "support/MemoryShortage.h"
#include "nexus/io/Hdf5Failure.h"

namespace kestrel::cli {
std::map<std::string, CliCommandInfo>& CliCommands() {
  static std::map<std::string, CliCommandInfo> commands;
  return commands;
}
}  // namespace kestrel::cli

namespace {

using namespace kestrel::cli;

// The command the error belongs to ("" for the tool itself).
std::string CommandOf(const CLI::App& app) {
  const auto chosen = app.get_subcommands();
  return chosen.empty() ? std::string() : chosen.front()->get_name();
}

// CLI11's reason, with the tool-level ones in the tool's words.
std::string Reason(const CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
  if (app.get_subcommands().empty()) {
    if (argc < 2) return "a command is required (tree, text, value, simulate, project, copy, curve, powder, cut, ...)";
    const std::string first = argv[1];
    return (!first.empty() && first[0] == '-' ? "unknown option '" : "unknown command '") + first + "'";
  }
  return e.what();
}

// -h and --help print the help at once, before the other arguments are
// checked: "kestrel-cli project --mode 4 --help" helps rather than refuses.
void AddHelpFlag(CLI::App& app) {
  app.add_flag_callback("-h,--help", [] { throw CLI::CallForHelp(); }, "print this help and exit")
      ->trigger_on_parse();
}

}  // namespace

int main(int argc, char** argv) {
  kestrel::SkipHdf5CleanupAtExit();
  kestrel::LimitMemoryArenas();
  KeepCommandLine(argc, argv);
  // A file-size limit ends a write with an error ("File too large") that the
  // command reports, instead of ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  CLI::App app("Kestrel without a display: NeXus measurement files of the flat-cone diffractometer Q4 --\n"
               "their trees and values, projections and copies of detector frames into map files,\n"
               "powder diagrams, line cuts and simulated measurements.",
               "kestrel-cli");
  app.set_help_flag();  // replaced by AddHelpFlag here and in every command
  AddHelpFlag(app);
  app.set_version_flag("--version", std::string("kestrel-cli ") + kestrel::kKestrelVersion,
                       "print the version and exit");
  app.require_subcommand(1);
  app.get_formatter()->label("SUBCOMMAND", "COMMAND");
  app.get_formatter()->label("Positionals", "Arguments");
  const std::string exitCodes = "Exit codes: 0 done, 1 the work failed, 2 the command line is wrong.";
  app.footer("Run 'kestrel-cli COMMAND --help' for the arguments of a command.\n" + exitCodes);
  // An option given twice counts with its last value, as usual on Linux.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  std::map<const CLI::App*, CliRun> runs;
  for (const auto& [name, info] : CliCommands()) {
    CLI::App* command = app.add_subcommand(name, info.summary);
    command->group("Commands")->footer(exitCodes);
    AddHelpFlag(*command);
    runs[command] = info.setup(*command);
    // The parts of a command ("regions list") help as the commands do.
    for (CLI::App* part : command->get_subcommands([](CLI::App*) { return true; })) {
      part->set_help_flag();
      if (part->get_option_no_throw("--help") == nullptr && part->get_option_no_throw("-h") == nullptr)
        AddHelpFlag(*part);
      part->footer(exitCodes);
    }
    // Arguments are named by their role ("FILE"), not by a type.
    for (CLI::Option* option : command->get_options())
      if (option->get_positional()) option->type_name("");
  }
  // "kestrel-cli help [COMMAND]" as "kestrel-cli [COMMAND] --help".
  std::string helpTopic;
  CLI::App* help = app.add_subcommand("help", "print the help of the tool or of a command");
  help->group("Commands")->footer(exitCodes);
  AddHelpFlag(*help);
  help->add_option("COMMAND", helpTopic, "the command")->type_name("");

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return UsageError(CommandOf(app), Reason(app, e, argc, argv));
  }

  const CLI::App* chosen = app.get_subcommands().front();
  if (chosen == help) {
    if (helpTopic.empty()) {
      // app.help() would describe the chosen command, "help" itself.
      std::fputs(app.get_formatter()->make_help(&app, "kestrel-cli", CLI::AppFormatMode::Normal).c_str(), stdout);
      return 0;
    }
    const auto found = CliCommands().find(helpTopic);
    if (found == CliCommands().end()) return UsageError("help", "unknown command '" + helpTopic + "'");
    std::fputs(app.get_subcommand(helpTopic)->help("kestrel-cli").c_str(), stdout);
    return 0;
  }
  // Questions before a file is replaced are answered No unless the command
  // was given --force.
  AnswerReplaceQuestions(false);
  try {
    const int status = runs.at(chosen)();
    // Work that ran out of memory on a thread of its own has left its result
    // incomplete, whatever the command made of it.
    if (status == 0 && kestrel::MemoryShortages() > 0)
      return Failure(chosen->get_name(), "there was not enough memory for all of the work; the result is incomplete");
    return status;
  } catch (const std::bad_alloc&) {
    return Failure(chosen->get_name(), "there is not enough memory for the work");
  } catch (const std::exception& e) {
    // Out of memory or a file-system error the command did not foresee: a
    // message, not a crash.
    return Failure(chosen->get_name(), e.what());
  }
}
