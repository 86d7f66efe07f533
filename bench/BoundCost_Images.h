// bench_bound_cost's rows for pictures: BM files (the backgrounds' and depth
// images' format, read by the general library) and the other image files of
// the same bound that the general library reads by their extension (ZBM,
// LBM, PCX, GIF, PIC, BMP), PNG pictures (stb_image, for the render
// context's overlays, cursors and high-definition images) and ".mcb"
// texture containers (the high-definition textures).
#pragma once

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "BoundCost.h"
#include "BoundCost_Services.h"
#include "ImageFileWriter.h"
#include "gfx/kv_Buffer.h"
#include "gfx/kv_ImageFile.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_DataBounds.h"
#include "platform/kv_Platform.h"
#include "std/stdBitmap.h"
#include "std/stdDisplay.h"

namespace boundcost {

// ---- BM: one 8-bit frame whose run-length stream is all single pixels ------------

inline std::string WriteBm(const std::string& folder, uint64_t bytes) {
  Services();
  // 8192 pixels a row, one byte each; the header and a frame's size take some.
  constexpr int kWidth = 8192;
  const int height = static_cast<int>(std::min<uint64_t>((bytes - 1024) / kWidth, 8192));
  const ColorFormat indexed = {0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bitmap* bitmap = stdBitmap_New(1, nullptr, STDBITMAP_RLE, 0, &indexed);
  BufferFormat f{};
  f.width = kWidth;
  f.height = height;
  f.format = indexed;
  bitmap->frames[0] = stdDisplay_NewBuffer(&f, 0, 0, nullptr);
  auto* pixels = static_cast<uint8_t*>(bitmap->frames[0]->pixels);
  // Below 0xC0 (a literal, not a run) and never the same twice in a row.
  for (int64_t i = 0; i < int64_t{kWidth} * height; ++i) pixels[i] = static_cast<uint8_t>(i % 0xC0);
  const std::string path = folder + "/worst.bm";
  if (EnterFolderOf(path).empty()) return "";
  const int saved = stdBitmap_Save("worst.bm", bitmap);
  stdBitmap_Free(bitmap);
  return saved ? path : "";
}

inline bool LoadBm(const std::string& path) {
  if (EnterFolderOf(path).empty()) return false;
  char name[64] = "worst.bm";
  Bitmap* bitmap = std_LoadImage(name, sizeof name, 0, 0);
  stdBitmap_Free(bitmap);
  return bitmap != nullptr;
}

// ---- The other image files of the BM bound ----------------------------------------

// The widest picture the readers take, as many rows of it as give a file of
// at most `bytes` when each row takes `rowBytes` in the file (its headers
// take some of the first row's).
inline int RowsFor(uint64_t bytes, uint64_t rowBytes) {
  return static_cast<int>(std::clamp<uint64_t>(bytes / rowBytes - 1, 1, 8192));
}
constexpr int kPictureWidth = 8192;

// A one-frame bitmap kPictureWidth wide of `bitsPerPixel` (8 with a grey
// palette, 16 or 24) whose bytes are noise: no run, no repeated string.
inline Bitmap* NoisePicture(int height, int bitsPerPixel) {
  const ColorFormat k8 = {0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const ColorFormat k16 = {1, 16, 5, 6, 5, 11, 5, 0, 3, 2, 3, 0, 0, 0};
  const ColorFormat k24 = {1, 24, 8, 8, 8, 16, 8, 0, 0, 0, 0, 0, 0, 0};
  const ColorFormat& format = bitsPerPixel == 8 ? k8 : bitsPerPixel == 16 ? k16 : k24;
  uint8_t* palette = nullptr;
  if (bitsPerPixel == 8) {
    palette = static_cast<uint8_t*>(std_pHS->memAlloc(768, __FILE__, __LINE__));
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i / 3);
  }
  Bitmap* bitmap =
      stdBitmap_New(1, palette, STDBITMAP_RAW, palette ? STDBITMAP_PALETTE : 0u, &format);
  BufferFormat f{};
  f.width = kPictureWidth;
  f.height = height;
  f.format = format;
  bitmap->frames[0] = stdDisplay_NewBuffer(&f, 0, 0, nullptr);
  std::mt19937 noise(11);
  auto* pixels = static_cast<uint8_t*>(bitmap->frames[0]->pixels);
  const size_t size = static_cast<size_t>(bitmap->frames[0]->format.bytesPerRow) * height;
  for (size_t i = 0; i < size; ++i) pixels[i] = static_cast<uint8_t>(noise());
  return bitmap;
}

// The picture saved by the general library's writer for the extension, in
// the folder as "worst.<extension>"; its path, or "" when it could not be
// written or came out larger than `bytes`.
inline std::string SavePicture(const std::string& folder, const char* extension, Bitmap* bitmap,
                               uint64_t bytes) {
  const std::string path = folder + "/worst." + extension;
  char name[64];
  std::snprintf(name, sizeof name, "worst.%s", extension);
  const bool saved = !EnterFolderOf(path).empty() && std_SaveImage(name, sizeof name, bitmap);
  stdBitmap_Free(bitmap);
  return saved && std::filesystem::file_size(path) <= bytes ? path : "";
}

// ZBM: a depth image, 16 bits a pixel stored raw (a run-length frame is of
// 8 bits only), in the BM layout.
inline std::string WriteZbm(const std::string& folder, uint64_t bytes) {
  Services();
  return SavePicture(folder, "zbm", NoisePicture(RowsFor(bytes, 2 * kPictureWidth), 16), bytes);
}
// LBM: rows packed with ByteRun1 in groups of 128 different bytes.
inline std::string WriteLbm(const std::string& folder, uint64_t bytes) {
  Services();
  return SavePicture(folder, "lbm", NoisePicture(RowsFor(bytes, kPictureWidth / 128 * 129), 8),
                     bytes);
}
// PCX: bytes below 0xC0 stand for themselves; noise from 0xC0 up takes two
// bytes each, a pair with a run of one.
inline std::string WritePcx(const std::string& folder, uint64_t bytes) {
  Services();
  return SavePicture(folder, "pcx", NoisePicture(RowsFor(bytes, kPictureWidth * 5 / 4), 8), bytes);
}
// GIF: noise fills the coder's table again and again, codes of 12 bits; as
// many rows as fit, found from the first file's size.
inline std::string WriteGif(const std::string& folder, uint64_t bytes) {
  Services();
  int rows = RowsFor(bytes, kPictureWidth * 3 / 2);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::string path = SavePicture(folder, "gif", NoisePicture(rows, 8), ~uint64_t{0});
    if (path.empty()) return "";
    const uint64_t size = std::filesystem::file_size(path);
    if (size <= bytes && size > bytes - bytes / 20) return path;
    rows = static_cast<int>(std::min<uint64_t>(8192, rows * (bytes - bytes / 40) / size));
  }
  return "";
}
// BMP: 24 bits a pixel, rows stored bottom up.
inline std::string WriteBmp(const std::string& folder, uint64_t bytes) {
  Services();
  return SavePicture(folder, "bmp", NoisePicture(RowsFor(bytes, 3 * kPictureWidth), 24), bytes);
}
// PIC: the library has no writer of its own format, so the file is made
// here: its header, four uncompressed channel packets of one channel each
// (red, green, blue, alpha), the most reads for a file's bytes, and rows of
// noise.
inline std::string WritePic(const std::string& folder, uint64_t bytes) {
  const int rows = RowsFor(bytes, 4 * kPictureWidth);
  std::string file(104, '\0');
  const uint8_t magic[4] = {0x53, 0x80, 0xF6, 0x34};
  std::memcpy(file.data(), magic, 4);
  std::memcpy(file.data() + 88, "PICT", 4);
  file[92] = static_cast<char>(kPictureWidth >> 8);
  file[93] = static_cast<char>(kPictureWidth & 0xFF);
  file[94] = static_cast<char>(rows >> 8);
  file[95] = static_cast<char>(rows & 0xFF);
  const uint8_t packets[16] = {1, 8, 0, 0x80, 1, 8, 0, 0x40, 1, 8, 0, 0x20, 0, 8, 0, 0x10};
  file.append(reinterpret_cast<const char*>(packets), sizeof packets);
  std::mt19937 noise(13);
  const size_t pixelBytes = size_t{4} * kPictureWidth * static_cast<size_t>(rows);
  file.reserve(file.size() + pixelBytes);
  for (size_t i = 0; i < pixelBytes; ++i) file += static_cast<char>(noise());
  return WriteFile(folder + "/worst.pic", file);
}

// Any of them through the general library's load by extension.
inline bool LoadPicture(const std::string& path) {
  if (EnterFolderOf(path).empty()) return false;
  char name[64];
  std::snprintf(name, sizeof name, "%s", std::filesystem::path(path).filename().c_str());
  Bitmap* bitmap = std_LoadImage(name, sizeof name, 0, 0);
  stdBitmap_Free(bitmap);
  return bitmap != nullptr;
}

// ---- Pictures on the render context ----------------------------------------------

inline void SetupWithWindow() {
  Services();
  static bool window = false;
  if (!window) window = kv_Platform_InitWindow() != 0;
}

// With a render context a released surface is destroyed at the end of the
// frame it was released in; the benchmark draws no frames, so each load ends
// its own, as the engine's next frame would. (Else every load's surface, a
// 64 MB copy of the picture at the bound, stayed, and the next load took
// fresh memory and the kernel's first touch of all of it.)
inline void ReleaseSurface(kvSurface* surface) {
  kv_Surface_Release(surface);
  if (kvFrameData* frame = kv_RenderContext_Get()->frameData) kv_FrameData_Reset(frame);
}

// An RGBA PNG of noise (each byte of it a pixel's byte, deflate stores it),
// 4096 pixels wide and as high as the bytes allow.
inline std::string WritePng(const std::string& folder, uint64_t bytes) {
  constexpr int kWidth = 4096;
  const int height = static_cast<int>(bytes / (kWidth * 4 + 1) * 99 / 100);
  std::mt19937 noise(7);
  imagefile::Bytes pixels(size_t{kWidth} * height * 4);
  for (uint8_t& p : pixels) p = static_cast<uint8_t>(noise());
  const imagefile::Bytes png = imagefile::MakePng(kWidth, height, 4, pixels);
  if (png.size() > bytes) return "";
  return WriteFile(folder + "/worst.png", std::string(png.begin(), png.end()));
}

inline bool LoadPng(const std::string& path) {
  if (EnterFolderOf(path).empty()) return false;
  kvSurface* surface = LoadImageSurface("worst.png");
  ReleaseSurface(surface);
  return surface != nullptr;
}

// A container of as many records as fit, each the smallest there is: an
// image record of no bytes, which does not decode and is skipped.
inline std::string WriteMcb(const std::string& folder, uint64_t bytes) {
  const imagefile::Bytes mcb =
      imagefile::McbOfEmptyImages(static_cast<uint32_t>((bytes - 16) / 12));
  return WriteFile(folder + "/worst.mcb", std::string(mcb.begin(), mcb.end()));
}

inline bool LoadMcb(const std::string& path) {
  if (EnterFolderOf(path).empty()) return false;
  kvSurface* surface = LoadMcbTexture("worst.mcb");
  ReleaseSurface(surface);
  return true;  // a container of records that all are skipped makes no surface
}

}  // namespace boundcost

// A run-length frame's read takes each byte, tests it and stores a pixel:
// about half a nanosecond a byte, where a plain read takes a tenth of one,
// and the frame is cleared first. 12 plain reads; one call of the file layer
// for each byte took some 150.
inline const BoundCostRow kBmRow{{"BM picture", kv_DataBound_Most(kvDataFormat::kImage), 12,
                                  boundcost::WriteBm, boundcost::Setup, boundcost::LoadBm}};
// Each of the other image files of the BM bound, read through the general
// library by its extension, against a plain read of some 0.06 ns a byte:
// a raw depth image is one read into its frame (ZBM, about 1 plain read);
// ByteRun1's groups of 128 bytes are copied whole (LBM, about 1.5); the BMP
// reader reorders each row's colours (about 2.5); the PCX reader tests and
// stores each byte (about 11); the GIF reader takes a code of 12 bits for
// about every pixel and writes out its string (about 11); the PIC reader
// makes a call of its reader for each byte of its one-channel packets
// (about 80). The goals leave some three times that.
inline const BoundCostRow kZbmRow{{"ZBM picture", kv_DataBound_Most(kvDataFormat::kImage), 4,
                                   boundcost::WriteZbm, boundcost::Setup, boundcost::LoadPicture}};
inline const BoundCostRow kLbmRow{{"LBM picture", kv_DataBound_Most(kvDataFormat::kImage), 5,
                                   boundcost::WriteLbm, boundcost::Setup, boundcost::LoadPicture}};
inline const BoundCostRow kPcxRow{{"PCX picture", kv_DataBound_Most(kvDataFormat::kImage), 30,
                                   boundcost::WritePcx, boundcost::Setup, boundcost::LoadPicture}};
inline const BoundCostRow kGifRow{{"GIF picture", kv_DataBound_Most(kvDataFormat::kImage), 30,
                                   boundcost::WriteGif, boundcost::Setup, boundcost::LoadPicture}};
inline const BoundCostRow kPicRow{{"PIC picture", kv_DataBound_Most(kvDataFormat::kImage), 250,
                                   boundcost::WritePic, boundcost::Setup, boundcost::LoadPicture}};
inline const BoundCostRow kBmpRow{{"BMP picture", kv_DataBound_Most(kvDataFormat::kImage), 8,
                                   boundcost::WriteBmp, boundcost::Setup, boundcost::LoadPicture}};
// stb_image gathers the stored blocks, inflates them (a copy), undoes each
// row's filter and gives RGBA, and the surface takes a copy: some five passes
// over the bytes, each about a plain read, and the file's read. 40 leaves
// room for the first touches of memory so much work needs.
inline const BoundCostRow kPngRow{{"PNG picture", kv_DataBound_Most(kvDataFormat::kPicture), 40,
                                   boundcost::WritePng, boundcost::SetupWithWindow,
                                   boundcost::LoadPng}};
// Each record of 12 bytes is looked at and stb_image tries each of its
// formats on it and gives up (several allocations of its own): some hundreds
// of nanoseconds for 12 bytes that a plain read takes about one for.
inline const BoundCostRow kMcbRow{
    {"mcb container", kv_DataBound_Most(kvDataFormat::kTextureContainer), 500, boundcost::WriteMcb,
     boundcost::SetupWithWindow, boundcost::LoadMcb}};
