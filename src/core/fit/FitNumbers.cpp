#include "fit/FitNumbers.h"

#include <cmath>
#include <cstdint>

#include "app/FormatText.h"
#include "numeric/Empty.h"

namespace kestrel {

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
  if (sigma == EMPTY || !(sigma > 0.0) || !std::isfinite(sigma) || !std::isfinite(value))
    return FormatText("%.10g", value);
  const double l = std::log10(sigma);
  int e = static_cast<int>(l);
  if (l < 0) e -= 1;
  const double q = std::pow(10.0, e);
  long long err = static_cast<long long>(sigma / q + 0.5);
  const double scaled = value / q + (value < 0 ? -0.5 : 0.5);
  // A value too large for the digits of the error cannot be rounded to them.
  if (!(std::fabs(scaled) < 9.0e18)) return FormatText("%.10g", value);
  const double rounded = static_cast<double>(static_cast<long long>(scaled)) * q;
  if (sigma >= 10) err = static_cast<long long>(static_cast<double>(err) * q);
  if (e < 0) {
    const std::string format = FormatText(" %%%d.%df(%%d)", 1, -e);
    return FormatText(format.c_str(), rounded, static_cast<int>(err));
  }
  return FormatText("%lld(%lld)", static_cast<long long>(rounded), err);
}

}  // namespace kestrel
