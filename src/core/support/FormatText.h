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

// An amount of memory or data for the user: "640 kB" below a megabyte,
// "31 MB" below a gigabyte, "1.2 GB" below a terabyte, "8.8 TB" from there on
// (decimal units).
std::string ByteSizeText(double bytes);

}  // namespace kestrel
