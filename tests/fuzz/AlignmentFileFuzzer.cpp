// Alignment files of the Q4 fit: any text is read without a crash; a text
// that is refused leaves the settings as they were; the writer's text of
// what was read loads again and gives the same text.
#include <string>

#include "FuzzSupport.h"
#include "fit/FitQ4File.h"
#include "fit/FitQ4Settings.h"

using namespace kestrel;

namespace {

std::string TextOf(const FitQ4Settings& settings) {
  return Q4FitFileText(settings, "Kestrel", "fuzz.nxs", "", false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string before = TextOf(FitQ4Settings::Defaults());
  FitQ4Settings settings = FitQ4Settings::Defaults();
  const Q4FitFileLoad load = LoadQ4FitText(std::string(fuzz::Text(data, size)), "fuzz.xml", settings);
  const std::string first = TextOf(settings);
  if (!load.ok) {
    fuzz::Check(first == before, "a refused file changed the settings: " + load.message);
    return 0;
  }
  FitQ4Settings again = FitQ4Settings::Defaults();
  const Q4FitFileLoad reload = LoadQ4FitText(first, "fuzz.xml", again);
  fuzz::Check(reload.ok, "the writer's text is refused (" + reload.message + "):\n" + first);
  const std::string second = TextOf(again);
  fuzz::Check(first == second, "a second round changes the file:\n" + first + "\n----\n" + second);
  return 0;
}
