// How many pixels an image file can give at the most, so that a reader can
// refuse a header that claims a picture far larger than its file before it
// makes the picture (stb_image allocates the whole picture, or a guess of its
// packed size, from the header alone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The most pixels that size bytes of an image file can give, by the densest
// coding of its format, known by its first bytes: PNG 8 one-bit pixels for
// every byte that deflate expands 1032-fold; JPEG a block of 32x32 pixels (a
// 1x1 component beside a 4x4 one) for every bit; GIF the k-th LZW code at
// most k pixels, none more than 4096, a code at least 2 bits; Softimage PIC a
// run of 65535 for four bytes; the others (TGA, BMP, PSD, HDR, PNM) runs of
// 128 for two bytes at the most.
inline int64_t kv_Image_MostPixels(const uint8_t* data, size_t size) {
  const auto bytes = static_cast<int64_t>(size);
  const auto starts = [&](const char* magic, size_t length) {
    return size >= length && std::memcmp(data, magic, length) == 0;
  };
  if (starts("\x89PNG", 4)) return bytes * 1032 * 8;
  if (starts("\xFF\xD8", 2)) return bytes * 8 * 1024;
  if (starts("GIF8", 4)) {
    const int64_t codes = bytes * 4;
    return codes <= 4096 ? codes * (codes + 1) / 2 : int64_t{4096} * 4097 / 2 + (codes - 4096) * 4096;
  }
  if (starts("\x53\x80\xF6\x34", 4)) return bytes * 65535 / 4 + 65535;
  return bytes * 64;
}
