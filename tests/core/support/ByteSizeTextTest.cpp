// Amounts of memory in messages: megabytes below a gigabyte, never "0.1 GB".
#include <gtest/gtest.h>

#include "support/FormatText.h"

namespace kestrel {
namespace {

TEST(ByteSizeText, TheUnitFitsTheAmount) {
  const struct {
    double bytes;
    const char* text;
  } cases[] = {
      {0, "0 kB"},          {640e3, "640 kB"},  {100e6, "100 MB"},   {130e6, "130 MB"},
      {999e6, "999 MB"},    {1.2e9, "1.2 GB"},  {461.4e9, "461.4 GB"}, {8.796e12, "8.8 TB"},
      {-5, "0 kB"},
  };
  for (const auto& c : cases) EXPECT_EQ(ByteSizeText(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace kestrel
