// PNG pictures an author would bring, written by a test: paint(x, y) answers
// a pixel's red, green and blue.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace vqtest {

template <typename Paint>
bool WritePng(const std::string& path, int width, int height, Paint paint) {
  std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::array<uint8_t, 3> c = paint(x, y);
      for (int k = 0; k < 3; ++k)
        rgb[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(k)] = c[size_t(k)];
    }
  }
  return stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
}

}  // namespace vqtest
