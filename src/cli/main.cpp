// kestrel-cli: the headless tool over the core libraries.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kestrel-cli COMMAND ...\n");
    return 2;
  }
  std::fprintf(stderr, "kestrel-cli: unknown command '%s'\n", argv[1]);
  return 2;
}
