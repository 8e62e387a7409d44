// Manipulation files (the region list): any text is read without a crash; a
// text that does not parse leaves the list as it was; the writer's text of
// what was read parses again, and after one round it no longer changes.
//
// Known: the writer leaves out a From, To or axis element whose name is
// empty, which then reads back with its default name and values; for such
// lists the text must be stable from the second round on.
#include <string>

#include "FuzzSupport.h"
#include "regions/ManipulationFile.h"

using namespace kestrel;

namespace {

bool HasEmptyName(const RegionSnapshot& regions) {
  for (const Region& r : regions)
    if (r.fromName.empty() || r.toName.empty() || r.x.name.empty() || r.y.name.empty() || r.z.name.empty() ||
        r.parameter.name.empty())
      return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Region kept;
  kept.number = 7;
  kept.kind = "Cone";
  kept.detector = "kept";
  RegionSnapshot regions{kept};
  std::string message;
  if (!ReadManipulationText(std::string(fuzz::Text(data, size)), regions, message)) {
    fuzz::Check(regions.size() == 1 && regions[0].detector == "kept" && regions[0].number == 7,
                "a file that did not load changed the list: " + message);
    return 0;
  }
  const std::string first = ComposeManipulationText(regions, "Kestrel", "fuzz.nxs");
  RegionSnapshot again;
  fuzz::Check(ReadManipulationText(first, again, message), "the writer's text does not load: " + first);
  // Every element of the list is a region that the writer writes.
  fuzz::Check(again.size() == regions.size(), "the writer lost regions: " + first);
  const std::string second = ComposeManipulationText(again, "Kestrel", "fuzz.nxs");
  if (!HasEmptyName(regions)) {
    fuzz::Check(first == second, "a second round changes the file:\n" + first + "\n----\n" + second);
    return 0;
  }
  RegionSnapshot third;
  fuzz::Check(ReadManipulationText(second, third, message), "the writer's text does not load: " + second);
  const std::string last = ComposeManipulationText(third, "Kestrel", "fuzz.nxs");
  fuzz::Check(second == last, "a third round changes the file:\n" + second + "\n----\n" + last);
  return 0;
}
