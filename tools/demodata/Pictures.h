// A plain bitmap of one frame whose pixels a painter fills, row by row: the
// background and depth pictures of the demo's sets and of the first game.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace demodata
