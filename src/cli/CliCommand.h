#pragma once
// Sub-commands of kestrel-cli. Each command lives in its own *Command.cpp file
// and registers itself with a static CliCommandRegistrar: its setup function
// declares the command's arguments on its CLI11 sub-command (with --help) and
// returns what runs the command once the whole command line has been read.
//
//   const CliCommandRegistrar reg("name", "one line for the command list", [](CLI::App& cmd) {
//     auto o = std::make_shared<Options>();
//     cmd.add_option("FILE", o->file, "the measurement")->required();
//     return CliRun([o] { return Run(*o); });
//   });

#include <functional>
#include <map>
#include <string>

namespace CLI {
class App;
}

namespace kestrel::cli {

// Runs a command after its arguments have been read; returns the exit code.
using CliRun = std::function<int()>;
using CliSetup = std::function<CliRun(CLI::App& command)>;

struct CliCommandInfo {
  std::string summary;  // one line in "kestrel-cli --help"
  CliSetup setup;
};

// Every registered command by name.
std::map<std::string, CliCommandInfo>& CliCommands();

struct CliCommandRegistrar {
  CliCommandRegistrar(const std::string& name, std::string summary, CliSetup setup) {
    CliCommands()[name] = CliCommandInfo{std::move(summary), std::move(setup)};
  }
};

}  // namespace kestrel::cli
