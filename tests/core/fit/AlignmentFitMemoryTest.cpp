// The alignment fit's memory, estimated before it starts: refused with the
// figures when the machine cannot give it.
#include <gtest/gtest.h>

#include "fit/AlignmentFitMemory.h"

namespace kestrel {
namespace {

TEST(AlignmentFitMemory, RefusedWithTheFiguresWhenTheMachineCannotGiveIt) {
  constexpr std::uint64_t GB = 1000000000;
  const struct {
    std::uint64_t frames, inMemory, available;
    const char* problem;
  } cases[] = {
      // 22 GB needed; the frames (in memory already) and 21 GB more suffice.
      {1 * GB, 1 * GB, 21 * GB, ""},
      {1 * GB, 1 * GB, 20 * GB,
       "the alignment fit would need about 22.0 GB of memory (22 times the 1.0 GB of detector frames); "
       "21.0 GB are available"},
      // 2 x 2000 frames of 256 x 256 counts on a machine of 16 GB.
      {2 * 2000 * 256 * 256 * 4ull, 2 * 2000 * 256 * 256 * 4ull, 15 * GB,
       "the alignment fit would need about 23.1 GB of memory (22 times the 1.0 GB of detector frames); "
       "16.0 GB are available"},
      // Small runs in a small address space (ulimit -v).
      {31457280, 31457280, 300000000,
       "the alignment fit would need about 692 MB of memory (22 times the 31 MB of detector frames); "
       "331 MB are available"},
      // Frames that could not be read into a small address space are no
      // memory the fit could reuse.
      {440000000, 0, 21000000,
       "the alignment fit would need about 9.7 GB of memory (22 times the 440 MB of detector frames); "
       "21 MB are available"},
      {0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    EXPECT_EQ(AlignmentFitMemoryProblem(c.frames, c.inMemory, c.available), c.problem);
  }
}

TEST(AlignmentFitMemory, FramesReadRunByRunNeedTheCombinedCellsAndOneRun) {
  constexpr std::uint64_t MB = 1000000;
  const struct {
    std::uint64_t cells;
    bool combined;
    std::uint64_t run, available;
    const char* problem;
  } cases[] = {
      // 2 x 400 frames of 256 x 256 combined to 2 x 20: 126 bytes a cell and
      // 25 frames of one run.
      {2ull * 20 * 256 * 256, true, 25ull * 256 * 256 * 24, 500 * MB, ""},
      {2ull * 20 * 256 * 256, true, 25ull * 256 * 256 * 24, 300 * MB,
       "the alignment fit would need about 370 MB of memory (126 bytes for each of the 2621440 cells of the combined "
       "frames, and 39 MB for one run of frames); 300 MB are available"},
      // Frames that cannot be combined: the maps only, one frame at a time.
      {2ull * 400 * 256 * 256, false, 256ull * 256 * 24, 3000 * MB,
       "the alignment fit would need about 3.6 GB of memory (68 bytes for each of the 52428800 cells of the frames, "
       "and 2 MB for one run of frames); 3.0 GB are available"},
      {0, false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cells);
    EXPECT_EQ(CombinedFitMemoryProblem(c.cells, c.combined, c.run, c.available), c.problem);
  }
}

}  // namespace
}  // namespace kestrel
