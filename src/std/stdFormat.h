// Strings made: printf into a std::string, of any length (a log line's or
// a message's words made before they are written), and a name folded to
// lower case (the key of an index that ignores case).
#pragma once

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

inline std::string std_Folded(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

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
