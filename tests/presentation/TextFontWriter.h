// The bitmap fonts' file format, written for the text tests and
// bench_bound_cost.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// A font file: six bytes, value map entries 1 to 15, then the directory.
inline std::vector<uint8_t> FontFile(int bits, int count,
                                     const std::vector<std::vector<uint8_t>>& glyphs) {
  std::vector<uint8_t> file(6, 0);
  for (int i = 1; i <= 15; ++i) file.push_back(static_cast<uint8_t>(i == 2 ? 128 : i * 10));
  const size_t directory = file.size();
  file.push_back(static_cast<uint8_t>(bits));
  file.push_back(7);  // line height
  file.push_back(static_cast<uint8_t>(count));
  file.push_back(static_cast<uint8_t>(count >> 8));
  const size_t offsets = file.size();
  file.resize(file.size() + 4 * glyphs.size());
  for (size_t i = 0; i < glyphs.size(); ++i) {
    if (glyphs[i].empty()) continue;
    const uint32_t at = static_cast<uint32_t>(file.size() - directory);
    std::memcpy(&file[offsets + 4 * i], &at, 4);
    file.insert(file.end(), glyphs[i].begin(), glyphs[i].end());
  }
  return file;
}
