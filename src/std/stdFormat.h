// printf into a std::string, of any length: a log line's or a message's
// words made before they are written.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

inline std::string std_VFormat(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

inline std::string std_Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string std_Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = std_VFormat(format, args);
  va_end(args);
  return text;
}
