#pragma once
// printf-style formatting into std::string, with no limit on the length of
// the result.

#include <cstdarg>
#include <optional>
#include <string>

namespace kestrel {

// The formatted text; nullopt when the C library rejects the format.
std::optional<std::string> FormatTextV(const char* format, va_list args);

// The formatted text; "" when the C library rejects the format.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kestrel
