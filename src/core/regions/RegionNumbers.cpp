/*
 * Converts between doubles and text with std::to_chars and std::from_chars, which ignore the
 * locale, so a decimal comma in the session never reaches a file. PadLeft supplies the field
 * widths that printf would give.
 */
#include "regions/RegionNumbers.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace kestrel {
namespace {

// Only pads: a text already as wide as `width`, or wider, comes back whole, as printf leaves a
// number wider than its field.
std::string PadLeft(std::string text, int width) {
  if (width > 0 && text.size() < static_cast<std::size_t>(width))
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  return text;
}

}  // namespace

std::string RoundTripNumber(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars fails only when the buffer is too short; "0" is returned then.
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string FixedNumber(double value, int decimals) {
  // Large enough for the largest double in fixed notation.
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string FixedNumber(double value, int width, int decimals) { return PadLeft(FixedNumber(value, decimals), width); }

std::string PaddedInteger(long long value, int width) { return PadLeft(std::to_string(value), width); }

bool ParseNumber(std::string_view text, double& value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  double v = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A partial read fails: in "1.5x" from_chars stops at 'x', end falls short, and `value` keeps
  // what it held.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  value = v;
  return true;
}

}  // namespace kestrel
