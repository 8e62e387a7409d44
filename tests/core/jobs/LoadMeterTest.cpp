/*
 * Checks the parsers that turn meminfo and stat text into a memory usage percentage and tick sums,
 * and checks that live measurements stay within 0 to 100 percent.
 */
#include <gtest/gtest.h>

#include "jobs/LoadMeter.h"

using namespace kestrel;

TEST(JobsLoadMeter, ParsesProcFiles) {
  auto memory = MemoryUsageFromMeminfo(
      "MemTotal:        8000000 kB\nMemFree:          100000 kB\nMemAvailable:    2000000 kB\n");
  ASSERT_TRUE(memory);
  // 8,000,000 kB in total with 2,000,000 available leaves 6,000,000 used, which is 75 percent.
  EXPECT_FLOAT_EQ(*memory, 75.0f);
  // Without MemAvailable: free + buffers + cached.
  auto old = MemoryUsageFromMeminfo(
      "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 100 kB\nCached: 300 kB\n");
  ASSERT_TRUE(old);
  // 100 + 100 + 300 = 500 of 1000 kB count as free, which is 50 percent used.
  EXPECT_FLOAT_EQ(*old, 50.0f);
  EXPECT_FALSE(MemoryUsageFromMeminfo(""));
  // A zero total gives no value instead of a division by zero.
  EXPECT_FALSE(MemoryUsageFromMeminfo("MemTotal: 0 kB\nMemAvailable: 0 kB\n"));

  auto system = SystemTicksFromStat("cpu  10 1 20 300 4 5 6 7 8 9\ncpu0 1 2 3 4\n");
  ASSERT_TRUE(system);
  // Only the first eight cpu fields are summed; the trailing 8 and 9 are excluded.
  EXPECT_EQ(*system, 10u + 1 + 20 + 300 + 4 + 5 + 6 + 7);  // guest times are in user already
  EXPECT_FALSE(SystemTicksFromStat("intr 1 2 3\n"));

  // A command name with blanks and parentheses.
  auto process = ProcessTicksFromStat(
      "1234 (my (odd) prog) S 1 1234 1234 0 -1 4194304 100 0 0 0 70 30 0 0 20 0 3 0 1\n");
  ASSERT_TRUE(process);
  // The command name is skipped up to its last ')'. The two fields summed here, 70 and 30, give
  // 100.
  EXPECT_EQ(*process, 100u);
  EXPECT_FALSE(ProcessTicksFromStat("1234 (short) S 1 2"));
}

TEST(JobsLoadMeter, LiveValuesArePercentages) {
  auto memory = MeasureMemoryUsage();
  ASSERT_TRUE(memory);
  EXPECT_GT(*memory, 0);
  EXPECT_LE(*memory, 100);
  CpuUsageMeter meter;
  EXPECT_GE(meter.Processors(), 1);
  // The first Measure has no earlier sample to compare with and reports 100.
  EXPECT_FLOAT_EQ(meter.Measure(), 100.0f);  // nothing to compare with yet
  float value = meter.Measure();             // within 250 ms: the last value
  EXPECT_FLOAT_EQ(value, 100.0f);
}
