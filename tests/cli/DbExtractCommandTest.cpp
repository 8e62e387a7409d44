// kestrel-cli db-extract: a key range and columns of the instrument's table,
// with folded families; the table itself is never overwritten.
#include <gtest/gtest.h>

#include <string>

#include "InstrumentCliSupport.h"

namespace kestrel::clitest {
namespace {

const char kTable[] =
    "Run;Title;SGEN.a;SGEN.STEP.f;SGEN.b;SGEN.c;Temp\n"
    "100;first;1;s;2;3;290\n"
    "1000;second;4;;;5;291\n"
    "99;third;;;;;292\n";

class DbExtractCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
    work.Write("table.csv", kTable);
  }
  WorkFolder work{"kestrel_dbextractcli"};
};

TEST_F(DbExtractCommand, RangeColumnsAndFolding) {
  CliRun run = work.Run("db-extract table.csv --from 100 --to 200 --columns 'Run,<SGEN>,Temp' --out part.csv");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(work.Read("part.csv"), "Run;SGEN Center;SGEN Stepsize;Temp\n100;3;2;290\n1000;5;;291\n");
  // Without a range: the whole table.
  ASSERT_EQ(work.Run("db-extract table.csv --columns Title --out all.csv").status, 0);
  EXPECT_EQ(work.Read("all.csv"), "Title\nfirst\nsecond\nthird\n");
}

TEST_F(DbExtractCommand, Refusals) {
  CliRun run = work.Run("db-extract table.csv --columns Title --out ./table.csv");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Source and target are the same file"), std::string::npos) << run.err;
  EXPECT_EQ(work.Read("table.csv"), kTable);
  run = work.Run("db-extract table.csv --columns Nope --out x.csv");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("the table has no column 'Nope'"), std::string::npos);
  run = work.Run("db-extract none.csv --columns Title --out x.csv");
  EXPECT_EQ(run.status, 1);
  run = work.Run("db-extract table.csv --columns Title --out no/dir/x.csv");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Unable to open write file"), std::string::npos) << run.err;
}

// A table saved with a byte order mark (as spreadsheet programs on Windows
// do) has its first column all the same; one that is not UTF-8 is refused
// with the line.
TEST_F(DbExtractCommand, ByteOrderMarkAndInvalidUtf8) {
  work.Write("bom.csv", std::string("\xEF\xBB\xBF") + kTable);
  CliRun run = work.Run("db-extract bom.csv --columns Run,Temp --out part.csv");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(work.Read("part.csv"), "Run;Temp\n100;290\n1000;291\n99;292\n");
  work.Write("latin1.csv", "Run;Title\n100;first\n101;Gr\xF6\xDF" "e\n");
  run = work.Run("db-extract latin1.csv --columns Run --out x.csv");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("latin1.csv: Line 3 is not UTF-8 text"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(work.File("x.csv")));
}

}  // namespace
}  // namespace kestrel::clitest
