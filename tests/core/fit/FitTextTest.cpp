// The number forms and text tables of the fit protocol.
#include <gtest/gtest.h>

#include <cmath>

#include "fit/FitNumbers.h"
#include "fit/TextTable.h"
#include "numeric/Empty.h"

namespace kestrel {
namespace {

TEST(FitTextTest, ValueWithError) {
  struct Case {
    double v, s;
    const char* text;
  } cases[] = {
      {123.45, 25, "120(30)"},
      {123.45, 2.5, "123(3)"},
      {1.23456, 0.0034, " 1.235(3)"},
      {-1.23456, 0.0034, " -1.235(3)"},
      {-123.5, 2.5, "-124(3)"},        // half away from zero
      {0.5, 0.01, " 0.500(10)"},       // an exact power of ten below 1
      {164.2, 0.0, "164.2"},           // no error: the plain value
      {2.8e-7, 1e-9, " 0.0000002800(10)"},
      {12.0, 7.3e14, "0(700000000000000)"},  // the last error of the whole-number form
      // Errors the data leave undetermined: no digit of the value is known.
      {164.2, EMPTY, "nicht bestimmt"},
      {0.0, 1.6e26, "nicht bestimmt"},
      {0.2, 7.3e18, "nicht bestimmt"},
      {164.2, std::nan(""), "nicht bestimmt"},
      {164.2, INFINITY, "nicht bestimmt"},
      {164.2, -1.0, "nicht bestimmt"},
      {std::nan(""), 0.5, "nicht bestimmt"},
      // Values and errors beyond the whole digits of a double: exponent form.
      {1.2345e20, 3e17, "1.235(3)e+20"},
      {-5e18, 2e15, "-5.000(2)e+18"},
      {4.6e29, 4.6e29, "5(5)e+29"},
      {1.5e17, 2.5, "1.5e+17"},  // an error below the value's last digit
  };
  for (const Case& c : cases) EXPECT_EQ(ValueWithError(c.v, c.s), c.text) << c.v << " " << c.s;
}

TEST(FitTextTest, NumberForms) {
  EXPECT_EQ(Number14(1.5), "        1.5000");
  EXPECT_EQ(Number14(-0.99991), "       -0.9999");
  EXPECT_EQ(Number14(1234567890.0), " 1234567890.0000");
  EXPECT_EQ(TableNumber(12.5), " 12.50000000");
  EXPECT_EQ(TableNumber(-12.5), "-1.25000000e+01");
  EXPECT_EQ(TableNumber(2e-5), " 2.00000000e-05");
  EXPECT_EQ(TableNumber(12345.0), " 1.23450000e+04");
}

TEST(FitTextTest, TableRendersAlignedColumnsBelowItsTitle) {
  TextTable table(3);
  table.SetCell(2, 1, "Parameter");
  table.SetCell(2, 2, "Wert");
  table.SetCell(4, 1, "YSD", TextTable::kLeft);
  table.SetCell(4, 2, "164.0");
  table.SetCell(4, 3, "ab", TextTable::kCentre);
  table.SetCell(5, 3, "abcde");
  EXPECT_EQ(table.Rows(), 5);
  EXPECT_EQ(table.Cell(3, 2), " ");
  const std::string line = " " + std::string(12, '=') + std::string(8, '=') + std::string(8, '=');
  EXPECT_EQ(table.Render("Ergebnisse"), "\r\n\r\n" + line + "\r\n    Ergebnisse\r\n" + line + "\r\n\r\n" +
                                            " Parameter  Wert       \r\n"
                                            "                 " + std::string(6, ' ') + "\r\n"
                                            " YSD       164.0   ab  \r\n"
                                            "                 abcde \r\n");
}

}  // namespace
}  // namespace kestrel
