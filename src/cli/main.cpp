// kestrel-cli: the headless tool over the core libraries.
#include <cstdio>
#include <string>
#include <vector>

#include "CliCommand.h"

namespace kestrel::cli {
std::map<std::string, CliCommandInfo>& CliCommands() {
  static std::map<std::string, CliCommandInfo> commands;
  return commands;
}
}  // namespace kestrel::cli

namespace {
int Usage(FILE* out) {
  std::fprintf(out, "usage: kestrel-cli COMMAND [ARGS...]\n\ncommands:\n");
  for (const auto& [name, info] : kestrel::cli::CliCommands())
    std::fprintf(out, "  %s\n", info.usage.c_str());
  return out == stdout ? 0 : 2;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage(stderr);
  const std::string name = argv[1];
  if (name == "help" || name == "--help" || name == "-h") return Usage(stdout);
  auto& commands = kestrel::cli::CliCommands();
  auto it = commands.find(name);
  if (it == commands.end()) {
    std::fprintf(stderr, "kestrel-cli: unknown command '%s'\n", name.c_str());
    return Usage(stderr);
  }
  return it->second.run(std::vector<std::string>(argv + 2, argv + argc));
}
