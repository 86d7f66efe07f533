// PNG pictures an author would bring, written by a test: paint(x, y) answers
// a pixel's red, green and blue; and pictures far too large to decode.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <fstream>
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

// A PNG of one grey of any size, written a row at a time (zlib): 16000 x
// 16000 pixels compress to some 250 KB, where decoding them takes 256 MB
// (768 MB as red, green and blue).
inline bool WriteGreyPng(const std::string& path, uint32_t width, uint32_t height, uint8_t grey) {
  std::ofstream out(path, std::ios::binary);
  const auto chunk = [&out](const char* type, const std::vector<uint8_t>& data) {
    const auto be32 = [&out](uint32_t v) {
      const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
      out.write(bytes, 4);
    };
    be32(uint32_t(data.size()));
    out.write(type, 4);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    crc = crc32(crc, data.data(), uInt(data.size()));
    be32(uint32_t(crc));
  };
  out.write("\x89PNG\r\n\x1a\n", 8);
  // The size, then 8 bits of grey a pixel (colour type 0), deflated, rows
  // filtered one by one, not interlaced.
  std::vector<uint8_t> header(13, 0);
  for (int i = 0; i < 4; ++i) {
    header[size_t(i)] = uint8_t(width >> (24 - 8 * i));
    header[size_t(4 + i)] = uint8_t(height >> (24 - 8 * i));
  }
  header[8] = 8;
  chunk("IHDR", header);
  // Each row: filter 0, then the grey.
  std::vector<uint8_t> row(width + 1, grey);
  row[0] = 0;
  std::vector<uint8_t> packed, buffer(1 << 16);
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) return false;
  for (uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    z.next_in = last ? nullptr : row.data();
    z.avail_in = last ? 0 : uInt(row.size());
    int result = Z_OK;
    do {
      z.next_out = buffer.data();
      z.avail_out = uInt(buffer.size());
      result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      packed.insert(packed.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    } while (z.avail_out == 0 || (last && result != Z_STREAM_END));
  }
  deflateEnd(&z);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return bool(out);
}

}  // namespace vqtest
