// The "Copy Data Tuple" text of curve chains and its buffer rule.
#include <gtest/gtest.h>

#include <string>

#include "numeric/DoubleMap.h"
#include "plot/CurveText.h"

using namespace kestrel;

namespace {

// Splits the text at each LF and drops the LF, so "a\nb\n" gives {"a", "b"}; any text after the
// last LF is not returned and makes the check below fail.
std::vector<std::string> Rows(const std::string& text) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    rows.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the text ends with LF";
  return rows;
}

TEST(CurveText, RowsHoldEveryCurveAndMarkMissingValues) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(3));
  for (int i = 0; i < 3; ++i) map.Add(4.0 * (i + 1), 2.0, i);
  map.Axis(1)->SetValue(2, 0.5);  // x from the axis value
  DoubleMap* second = map.AppendMap(2);
  second->Add(9.0, 1.0, 0);  // cell 1 empty, cell 2 beyond its end
  // With scale 3 each row shows value / reference x 3 and sqrt(value) / reference x 3 per curve: 4
  // / 2 x 3 = 6 and sqrt(4) / 2 x 3 = 3; the second curve's 9 / 1 x 3 = 27 and sqrt(9) x 3 = 9.
  const std::vector<std::string> rows = Rows(CurveTupleText(map, 3.0));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "              0 \t               6 \t               3\t              0 \t              27 \t               9");
  // An empty cell and a cell past the curve's end both keep their x column and leave the value and
  // error fields blank.
  EXPECT_EQ(rows[1], "              1 \t              12 \t         4.24264\t              1 \t \t");
  EXPECT_EQ(rows[2], "            0.5 \t              18 \t         5.19615\t              2 \t \t");
}

TEST(CurveText, BufferRuleIsCurvesTimesPointsTimes250Plus10) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(1000));
  for (int l = 1; l < 3; ++l) ASSERT_NE(map.AppendMap(1000), nullptr);
  for (int l = 0; l < 3; ++l) {
    for (int i = 0; i < 1000; ++i) map.ChainedMap(l)->Add(-1.234567e-300 * (i + 1), 7.0e-5, i);
  }
  // Three curves of 1000 points give 3 x 1000 x 250 + 10 = 750010 bytes.
  EXPECT_EQ(CurveTupleBudget(map), 750010u);
  std::string text;
  std::string error;
  ASSERT_TRUE(MakeCurveTuple(map, 1.0, text, &error)) << error;
  EXPECT_EQ(Rows(text).size(), 1000u);
  EXPECT_LT(text.size(), 750010u);

  // An empty map gives an empty text that fits.
  DoubleMap none;
  // No curves gives 0 x 250 + 10 = 10.
  EXPECT_EQ(CurveTupleBudget(none), 10u);
  EXPECT_TRUE(MakeCurveTuple(none, 1.0, text, &error));
  EXPECT_TRUE(text.empty());
}

}  // namespace
