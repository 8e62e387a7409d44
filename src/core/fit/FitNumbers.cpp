#include "fit/FitNumbers.h"

#include <cmath>
#include <cstdint>

#include "support/FormatText.h"
#include "numeric/Empty.h"

namespace kestrel {

namespace {

// Errors and values from here on have more whole digits than a double
// holds: they take the exponent form.
constexpr double kLargestWholeError = 1e15;

}  // namespace

std::string Number14(double value) {
  const std::string format = FormatText(" %%%d.%d%s", 4, 4, "f");
  std::string text = FormatText(format.c_str(), value);
  if (text.size() < 14) text.insert(0, 14 - text.size(), ' ');
  return text;
}

std::string TableNumber(double value) {
  if (value < 1e-4 || value > 10000) return FormatText("% 10.8le", value);
  return FormatText("% 10.8lf", value);
}

std::string ValueWithError(double value, double sigma) {
  // Without an error there is no digit to round to.
  if (sigma == 0.0) return FormatText("%.10g", value);
  if (sigma == EMPTY || !(sigma > 0.0) || !std::isfinite(sigma) || !std::isfinite(value)) return kNotDetermined;
  const double l = std::log10(sigma);
  int e = static_cast<int>(l);
  if (l < 0) e -= 1;
  const double q = std::pow(10.0, e);
  // An error beyond the digits of a double that is larger than the value
  // leaves no digit of it known.
  if (sigma >= kLargestWholeError && sigma > std::fabs(value)) return kNotDetermined;
  long long err = static_cast<long long>(sigma / q + 0.5);
  const double scaled = value / q + (value < 0 ? -0.5 : 0.5);
  if (sigma >= kLargestWholeError || std::fabs(value) >= kLargestWholeError) {
    // The exponent form: the value's digits down to the error's, the error
    // in the last of them, then the power of ten: 1.235(3)e+20.
    if (!(std::fabs(scaled) < 1e15)) return FormatText("%.10g", value);
    const std::string digits = FormatText("%.0f", std::fabs(std::trunc(scaled)));
    const int exponent = e + static_cast<int>(digits.size()) - 1;
    std::string text = value < 0 ? "-" : "";
    text += digits.substr(0, 1);
    if (digits.size() > 1) text += "." + digits.substr(1);
    return text + FormatText("(%lld)e%+03d", err, exponent);
  }
  const double rounded = static_cast<double>(static_cast<long long>(scaled)) * q;
  if (sigma >= 10) err = static_cast<long long>(static_cast<double>(err) * q);
  if (e < 0) {
    const std::string format = FormatText(" %%%d.%df(%%d)", 1, -e);
    return FormatText(format.c_str(), rounded, static_cast<int>(err));
  }
  return FormatText("%lld(%lld)", static_cast<long long>(rounded), err);
}

}  // namespace kestrel
