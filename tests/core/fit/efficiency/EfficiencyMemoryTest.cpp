// The efficiency calculation's memory, estimated before it starts: refused
// with the figures when its maps do not fit.
#include <gtest/gtest.h>

#include "fit/efficiency/EfficiencyMemory.h"

namespace kestrel {
namespace {

TEST(EfficiencyMemory, RefusedWithTheFiguresWhenTheMapsDoNotFit) {
  constexpr std::uint64_t GB = 1000000000;
  const std::uint64_t run = 2 * 2000 * 256 * 256ull;  // 2 x 2000 frames of 256 x 256 pixels
  const struct {
    std::uint64_t cells;
    int maps;
    std::uint64_t available;
    const char* problem;
  } cases[] = {
      {run, 3, 20 * GB, ""},  // 13.4 GB
      {run, 3, 8 * GB,
       "the efficiency calculation would need about 13.4 GB of memory (3 maps of 262144000 cells: every pixel of "
       "every frame); 8.0 GB are available"},
      {run, 4, 15 * GB,
       "the efficiency calculation would need about 17.8 GB of memory (4 maps of 262144000 cells: every pixel of "
       "every frame); 15.0 GB are available"},
      {0, 3, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maps);
    EXPECT_EQ(EfficiencyMemoryProblem(c.cells, c.maps, c.available), c.problem);
  }
}

}  // namespace
}  // namespace kestrel
