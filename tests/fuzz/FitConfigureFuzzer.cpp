// FitConfigure files of the background fit: any text is read without a
// crash; a text that is refused leaves the configuration as it was; the
// writer's text of what was read loads again and gives the same text.
#include <string>

#include "FuzzSupport.h"
#include "fit/background/FitConfigure.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FitConfigure config;
  const std::string before = FitConfigureText(config, "Kestrel", "fuzz");
  std::string message;
  if (!LoadFitConfigureText(std::string(fuzz::Text(data, size)), "fuzz.xml", config, message)) {
    fuzz::Check(FitConfigureText(config, "Kestrel", "fuzz") == before, "a refused file changed the settings: " + message);
    return 0;
  }
  const std::string first = FitConfigureText(config, "Kestrel", "fuzz");
  FitConfigure again;
  fuzz::Check(LoadFitConfigureText(first, "fuzz.xml", again, message),
              "the writer's text is refused (" + message + "):\n" + first);
  const std::string second = FitConfigureText(again, "Kestrel", "fuzz");
  fuzz::Check(first == second, "a second round changes the file:\n" + first + "\n----\n" + second);
  return 0;
}
