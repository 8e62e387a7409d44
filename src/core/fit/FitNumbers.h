#pragma once
// The number forms of the fit protocol.

#include <string>

namespace kestrel {

// The 14-character form: " %4.4f", padded on the left with spaces to 14
// characters (longer results are kept whole).
std::string Number14(double value);

// A numeric table cell: "% 10.8le" below 1e-4 or above 10000 (so every
// negative number takes the exponent form), else "% 10.8lf".
std::string TableNumber(double value);

// A value with its error in the last digits, as "123(3)", "120(30)" or
// " 1.235(3)": the error is rounded to one significant digit and the value
// to the same decimal place. A standard deviation of 0 gives the plain value
// ("%.10g"). A value or error of 1e15 or more takes the exponent form,
// "1.235(3)e+20". A value the fit could not determine - its deviation
// EMPTY, not a finite positive number, or 1e15 or more and larger than the
// value itself - is kNotDetermined.
std::string ValueWithError(double value, double sigma);

inline constexpr const char* kNotDetermined = "nicht bestimmt";

}  // namespace kestrel
