/*
 * Formats with vsnprintf into a 256-byte stack buffer, which also measures the result; a longer
 * text is formatted again into a string of exactly that size.
 */
#include "support/FormatText.h"

#include <cstdio>

namespace kestrel {

std::optional<std::string> FormatTextV(const char* format, va_list args) {
  if (!format) return std::nullopt;
  char small[256];
  va_list copy;
  // The first vsnprintf consumes `args`; the second pass reads this copy.
  va_copy(copy, args);
  const int needed = std::vsnprintf(small, sizeof small, format, args);
  std::optional<std::string> result;
  if (needed >= 0) {
    // `needed` excludes the terminator, so 255 characters still fit the buffer.
    if (static_cast<std::size_t>(needed) < sizeof small) {
      result.emplace(small, static_cast<std::size_t>(needed));
    } else {
      std::string text(static_cast<std::size_t>(needed) + 1, '\0');
      std::vsnprintf(text.data(), text.size(), format, copy);
      text.resize(static_cast<std::size_t>(needed));
      result = std::move(text);
    }
  }
  va_end(copy);
  return result;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::optional<std::string> text = FormatTextV(format, args);
  va_end(args);
  return text ? std::move(*text) : std::string();
}

std::string ByteSizeText(double bytes) {
  // The negated test also catches NaN, which compares false: NaN shows as "0 kB".
  if (!(bytes >= 0)) bytes = 0;
  if (bytes < 1e6) return FormatText("%.0f kB", bytes / 1e3);
  if (bytes < 1e9) return FormatText("%.0f MB", bytes / 1e6);
  if (bytes < 1e12) return FormatText("%.1f GB", bytes / 1e9);
  return FormatText("%.1f TB", bytes / 1e12);
}

}  // namespace kestrel
