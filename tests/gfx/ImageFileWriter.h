// Writers of the picture files the render context reads (kv_ImageFile.h), for
// its tests and bench_bound_cost: PNG files written with zlib, DDS payloads
// with a hand-made header and fake DXT blocks, and ".mcb" texture containers
// of such records.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace imagefile {

using Bytes = std::vector<uint8_t>;

inline void Put32LE(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Put32BE(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void PngChunk(Bytes& png, const char* type, const Bytes& data) {
  Put32BE(png, static_cast<uint32_t>(data.size()));
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  Put32BE(png, static_cast<uint32_t>(
                   crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// An 8-bit PNG of RGBA (channels 4) or RGB (channels 3) pixels, rows unfiltered.
inline Bytes MakePng(int width, int height, int channels, const Bytes& pixels) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  Put32BE(ihdr, static_cast<uint32_t>(width));
  Put32BE(ihdr, static_cast<uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, static_cast<uint8_t>(channels == 4 ? 6 : 2), 0, 0, 0});
  PngChunk(png, "IHDR", ihdr);
  Bytes raw;
  const size_t rowBytes = static_cast<size_t>(width) * channels;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), pixels.begin() + static_cast<ptrdiff_t>(y * rowBytes),
               pixels.begin() + static_cast<ptrdiff_t>((y + 1) * rowBytes));
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packedSize);
  compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(packedSize);
  PngChunk(png, "IDAT", packed);
  PngChunk(png, "IEND", {});
  return png;
}

// A square RGBA level whose pixels all hold (size, seed, 7, 255).
inline Bytes Level(int size, int seed, int channels = 4) {
  Bytes pixels;
  for (int i = 0; i < size * size; ++i) {
    pixels.insert(pixels.end(), {static_cast<uint8_t>(size), static_cast<uint8_t>(seed), 7});
    if (channels == 4) pixels.push_back(255);
  }
  return MakePng(size, size, channels, pixels);
}

// A DDS file of a 256x256 DXT picture with the given code and mip count,
// followed by zeroed blocks for every level of the chain.
inline Bytes MakeDds(const char* fourCC, uint32_t mipCount) {
  Bytes b = {'D', 'D', 'S', ' '};
  Put32LE(b, 124);
  Put32LE(b, 0x000A1007);  // caps, height, width, pixel format, mip count, linear size
  Put32LE(b, 256);         // height
  Put32LE(b, 256);         // width
  Put32LE(b, 256 * 256 / 2);
  Put32LE(b, 0);
  Put32LE(b, mipCount);
  b.resize(76, 0);
  Put32LE(b, 32);  // pixel format size
  Put32LE(b, 4);   // four-character code present
  b.insert(b.end(), fourCC, fourCC + 4);
  b.resize(128, 0);
  const size_t block = std::strcmp(fourCC, "DXT1") == 0 ? 8 : 16;
  for (int size = 256; size >= 1; size /= 2) {
    const size_t blocks = static_cast<size_t>((size + 3) / 4) * ((size + 3) / 4);
    b.insert(b.end(), blocks * block, 0x55);
  }
  return b;
}

struct Record {
  uint32_t kind;
  Bytes payload;
};
inline void PutMcbRecord(Bytes& b, uint32_t kind, const Bytes& payload) {
  Put32LE(b, 0);
  Put32LE(b, kind);
  Put32LE(b, static_cast<uint32_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
}
inline Bytes McbHeader(uint32_t count) {
  Bytes b;
  Put32LE(b, 1);
  Put32LE(b, 2);
  Put32LE(b, 3);
  Put32LE(b, count);
  return b;
}
inline Bytes MakeMcb(const std::vector<Record>& records, uint32_t count) {
  Bytes b = McbHeader(count);
  for (const Record& r : records) PutMcbRecord(b, r.kind, r.payload);
  return b;
}
// `count` image records of no bytes (each is skipped: it does not decode).
inline Bytes McbOfEmptyImages(uint32_t count) {
  Bytes b = McbHeader(count);
  b.reserve(16 + size_t{12} * count);
  for (uint32_t i = 0; i < count; ++i) PutMcbRecord(b, 0, {});
  return b;
}
inline Bytes MakeMcb(const std::vector<Record>& records) {
  return MakeMcb(records, static_cast<uint32_t>(records.size()));
}

}  // namespace imagefile
