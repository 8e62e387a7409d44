#pragma once
// Sub-commands of kestrel-cli. Each command lives in its own *Command.cpp file
// and registers itself with a static CliCommandRegistrar.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kestrel::cli {

// Runs one command; args are the words after the command name.
// Returns the process exit code.
using CliCommandFn = std::function<int(const std::vector<std::string>& args)>;

struct CliCommandInfo {
  std::string usage;  // one line, shown by "kestrel-cli help"
  CliCommandFn run;
};

std::map<std::string, CliCommandInfo>& CliCommands();

struct CliCommandRegistrar {
  CliCommandRegistrar(const std::string& name, std::string usage, CliCommandFn run) {
    CliCommands()[name] = CliCommandInfo{std::move(usage), std::move(run)};
  }
};

}  // namespace kestrel::cli
