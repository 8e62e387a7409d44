#pragma once
// Numbers in region files and lists, written and read in the C locale
// whatever locale the program runs in (a desktop session may use a decimal
// comma).

#include <string>
#include <string_view>

namespace kestrel {

// The shortest text that reads back to exactly the same double ("0.1",
// "-1.7e+308", "nan").
std::string RoundTripNumber(double value);
// Fixed notation with `decimals` digits after the point, as "%.*f" prints in
// the C locale.
std::string FixedNumber(double value, int decimals);
// FixedNumber right-aligned in a field of `width` characters (as "%*.*f").
std::string FixedNumber(double value, int width, int decimals);
// An integer right-aligned in a field of `width` characters (as "%*d").
std::string PaddedInteger(long long value, int width);

// Reads a whole text (surrounding blanks allowed) as a double; false when it
// is not a number.
bool ParseNumber(std::string_view text, double& value);

}  // namespace kestrel
