// bench_bound_cost's rows for pictures: BM files (the backgrounds' and depth
// images' format, read by the general library), PNG pictures (stb_image, for
// the render context's overlays, cursors and high-definition images) and
// ".mcb" texture containers (the high-definition textures).
#pragma once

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
