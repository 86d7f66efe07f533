// A plain bitmap of one frame whose pixels a painter fills, row by row: the
// background and depth pictures of the demo's sets and of the first game;
// and the depth image of a camera setup.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "std/std.h"
#include "std/stdBitmap.h"
#include "std/stdDisplay.h"

namespace demodata {

// paint(row, x, y) writes pixel x of row y into row; null when out of memory.
template <typename Paint>
Bitmap* NewPicture(const ColorFormat& format, int width, int height, Paint paint) {
  Bitmap* bitmap = stdBitmap_New(1, nullptr, STDBITMAP_RAW, 0, &format);
  if (!bitmap) return nullptr;
  BufferFormat buffer{};
  buffer.width = width;
  buffer.height = height;
  buffer.format = format;
  DisplayBuffer* frame = stdDisplay_NewBuffer(&buffer, 0, 0, nullptr);
  if (!frame) {
    stdBitmap_Free(bitmap);
    return nullptr;
  }
  bitmap->frames[0] = frame;
  for (int y = 0; y < height; ++y) {
    auto* row = static_cast<uint8_t*>(frame->pixels) +
                static_cast<size_t>(y) * static_cast<size_t>(frame->format.bytesPerRow);
    for (int x = 0; x < width; ++x) paint(row, x, y);
  }
  return bitmap;
}

// The value a depth image holds for a point d units in front of the camera,
// along its view (the distance to the camera's plane), as the engine's depth
// buffers do: 65535 / (d + 1), larger nearer.
inline uint16_t DepthValue(float d) {
  return static_cast<uint16_t>(std::lround(65535.0f / (d + 1.0f)));
}

// Writes a setup's depth image (a .zbm, whatever the file's name) of width x
// height pixels, depth(x, y) the camera depth of each: packed, as the game's
// depth images are (the render module unpacks it straight into its clean
// depth raster), in colour mode 5 on the bitmap and its frames, as
// std_SaveImage gives a ".zbm". 1 when written, 0 when it could not be made.
template <typename Depth>
int SaveDepthImage(const std::filesystem::path& path, int width, int height, Depth depth) {
  const ColorFormat rgb565 = {1, 16, 5, 6, 5, 11, 5, 0, 3, 2, 3, 0, 0, 0};
  Bitmap* bitmap = NewPicture(rgb565, width, height, [&](uint8_t* row, int x, int y) {
    const uint16_t value = DepthValue(depth(x, y));
    std::memcpy(row + 2 * x, &value, 2);
  });
  if (!bitmap) return 0;
  stdBitmap_PackFrames(bitmap);
  bitmap->format.colorMode = 5;
  for (int i = 0; bitmap->frames && i < bitmap->frameCount; ++i)
    if (bitmap->frames[i]) bitmap->frames[i]->format.format.colorMode = 5;
  const int written = stdBitmap_Save(path.c_str(), bitmap);
  stdBitmap_Free(bitmap);
  return written;
}

}  // namespace demodata
