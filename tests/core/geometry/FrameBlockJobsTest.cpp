// The jobs that walk a run's frames in blocks for the windows: the whole
// map holds every frame cell by cell, the sums of a window are those of the
// counts as the HDF5 library reads them, the run stays in its file, and a
// cancelled job stops within a block and gives nothing.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geometry/projection/FrameBlockJobs.h"
#include "nexus/NXattribute.h"
#include "nexus/NodeLoader.h"
#include "nexus/thread/HeadlessDocument.h"
#include "numeric/DoubleMap.h"
#include "simulate/MeasurementSimulator.h"
#include "support/TestFolder.h"

using namespace kestrel;

namespace {

constexpr const char* kData = "Root/entry_1/Q4/ADET1/data";

// 40 frames of 256 x 256 counts: two blocks of frames.
constexpr int kFrames = 40;

struct Counts {
  std::vector<long long> values;
  int rows = 0;
  int columns = 0;
};

Counts ReadCounts(const std::string& file) {
  Counts counts;
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  const hid_t d = H5Dopen2(f, "/entry_1/Q4/ADET1/data", H5P_DEFAULT);
  const hid_t space = H5Dget_space(d);
  hsize_t dims[3] = {0, 0, 0};
  H5Sget_simple_extent_dims(space, dims, nullptr);
  counts.values.resize(dims[0] * dims[1] * dims[2]);
  H5Dread(d, H5T_NATIVE_LLONG, H5S_ALL, H5S_ALL, H5P_DEFAULT, counts.values.data());
  counts.rows = static_cast<int>(dims[1]);
  counts.columns = static_cast<int>(dims[2]);
  H5Sclose(space);
  H5Dclose(d);
  H5Fclose(f);
  return counts;
}

// A sum job that is cancelled as its first block arrives.
class CancelledSums : public FrameSumJob {
 public:
  using FrameSumJob::FrameSumJob;

 protected:
  void TakeBlock(int first, int count, const std::vector<double>& pixels) override {
    FrameSumJob::TakeBlock(first, count, pixels);
    Cancel();
  }
};

class FrameBlockJobsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testsupport::TestFolder("frame-jobs");
    sim::SimulationSettings s;
    s.frames = kFrames;
    s.detectors = 1;
    s.out = folder_->File("run.nxs");
    std::string error;
    ASSERT_TRUE(sim::SimulateMeasurement(s, error)) << error;
    file_ = s.out;
    // Read before the loader opens the file.
    counts_ = ReadCounts(file_);
    ASSERT_EQ(counts_.values.size(), static_cast<std::size_t>(kFrames) * 256 * 256);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  // Every dataset counts as large: its frames are read from the file.
  void SetUp() override {
    SetFrameReadThreshold(0);
    ASSERT_TRUE(doc_.Open(file_));
    node_ = doc_.Tree().FindNode(kData, "", request::kNoChange);
    ASSERT_NE(node_, nullptr);
  }

  void TearDown() override { SetFrameReadThreshold(std::int64_t{64} << 20); }

  static testsupport::TestFolder* folder_;
  static std::string file_;
  static Counts counts_;
  NexusThread thread_;
  HeadlessDocument doc_{thread_};
  NXattribute* node_ = nullptr;
};

testsupport::TestFolder* FrameBlockJobsTest::folder_ = nullptr;
std::string FrameBlockJobsTest::file_;
Counts FrameBlockJobsTest::counts_;

TEST_F(FrameBlockJobsTest, TheWholeMapHoldsEveryFrameAndTheRunStaysInItsFile) {
  const Counts& counts = counts_;
  ASSERT_LT(FrameBlockJob::BlockFrames(static_cast<std::int64_t>(counts.rows) * counts.columns), kFrames);
  std::atomic<int> running{0};
  auto job = std::make_shared<WholeMapJob>(&doc_.Tree(), node_, &running);
  ASSERT_TRUE(job->Start("", nullptr));
  ASSERT_TRUE(job->Succeeded()) << job->Error();
  EXPECT_EQ(job->FramesDone(), kFrames);
  EXPECT_EQ(running.load(), 0);
  const std::unique_ptr<DoubleMap> map = job->TakeMap();
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->CellCount(), static_cast<std::int64_t>(counts.values.size()));
  EXPECT_EQ(map->AxisSize(1), counts.columns);
  EXPECT_EQ(map->AxisSize(3), kFrames);
  std::int64_t wrong = 0;
  for (std::size_t k = 0; k < counts.values.size(); ++k)
    if (map->ValueArray()[k] != static_cast<double>(counts.values[k]) || map->ReferenceArray()[k] != 1.0) ++wrong;
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(node_->InMemory());
}

TEST_F(FrameBlockJobsTest, SumsOfAWindowAreThoseOfTheCounts) {
  const Counts& counts = counts_;
  const std::vector<FrameWindow> windows = {
      {0, counts.columns, 0, counts.rows},       // the whole frame
      {10, 20, 30, 45},                          // a rectangle, upper ends left out
      {-5, 3, counts.rows - 2, counts.rows + 9}, // clipped to the frame
      {7, 7, 0, counts.rows},                    // no column: 0
  };
  for (const FrameWindow& w : windows) {
    auto job = std::make_shared<FrameSumJob>(&doc_.Tree(), node_, w);
    ASSERT_TRUE(job->Start("", nullptr));
    const std::vector<double> sums = job->Sums();
    ASSERT_EQ(sums.size(), static_cast<std::size_t>(kFrames));
    for (int f = 0; f < kFrames; ++f) {
      double expected = 0.0;
      for (int j = std::max(0, w.j0); j < std::min(w.j1, counts.rows); ++j)
        for (int i = std::max(0, w.i0); i < std::min(w.i1, counts.columns); ++i)
          expected += static_cast<double>(
              counts.values[(static_cast<std::size_t>(f) * counts.rows + j) * counts.columns + i]);
      EXPECT_EQ(sums[static_cast<std::size_t>(f)], expected) << "frame " << f << " window " << w.i0 << "," << w.j0;
    }
  }
  EXPECT_FALSE(node_->InMemory());
}

TEST_F(FrameBlockJobsTest, ACancelledJobStopsWithinABlockAndGivesNothing) {
  // Cancelled while it reads: the first block only.
  auto sums = std::make_shared<CancelledSums>(&doc_.Tree(), node_, FrameWindow{0, 10, 0, 10});
  sums->Start("", nullptr);
  EXPECT_TRUE(sums->Cancelled());
  EXPECT_FALSE(sums->Succeeded());
  EXPECT_EQ(sums->FramesDone(), FrameBlockJob::BlockFrames(LayoutOf(node_).FramePixels()));
  EXPECT_TRUE(sums->Sums().empty());

  // Cancelled before it started (its window closed while it waited in the
  // queue): nothing is read.
  auto map = std::make_shared<WholeMapJob>(&doc_.Tree(), node_);
  map->Cancel();
  map->Start("", nullptr);
  EXPECT_FALSE(map->Succeeded());
  EXPECT_EQ(map->FramesDone(), 0);
  EXPECT_EQ(map->TakeMap(), nullptr);
}

}  // namespace
