// bench_bound_cost's rows for fonts: TrueType files (the high-definition
// fonts, checked whole before stb_truetype reads them) and the text module's
// bitmap fonts.
#pragma once

#include <string>

#include "BoundCost.h"
#include "BoundCost_Services.h"
#include "TextFontWriter.h"
#include "TrueTypeWriter.h"
#include "platform/kv_DataBounds.h"
#include "platform/kv_Platform.h"
#include "presentation/TextFont.h"
#include "render/Font.h"

namespace boundcost {

// The most bytes a TrueType file may have (render/Font.cpp).
constexpr uint64_t kTrueTypeMost = uint64_t{64} << 20;

// As many glyphs of 65,536 points as fit (each 526 bytes: runs of points that
// do not move take no bytes), up to the 65,534 a font holds.
constexpr uint64_t kTrueTypeReach = 600 + uint64_t{65534} * (526 + 8);
inline std::string WriteTrueType(const std::string& folder, uint64_t bytes) {
  return WriteFile(folder + "/worst.ttf", ttf::DenseFont(bytes));
}

// The font's file read as the font cache reads it, and checked and set up for
// stb_truetype. (The bake that follows in the cache draws codes 0 to 254
// only: its work is bounded whatever the file's size.)
inline bool LoadTrueType(const std::string& path) {
  if (EnterFolderOf(path).empty()) return false;
  uint8_t* data = nullptr;
  size_t size = 0;
  if (kv_Platform_LoadFileAtMost(&data, &size, "worst.ttf", kTrueTypeMost) != 1) return false;
  stbtt_fontinfo info;
  const bool taken = HdFont_Open(&info, data, static_cast<uint32_t>(size)).empty();
  kv_Platform_FreeFileData(data);
  return taken;
}

// 256 glyphs of the largest size (1,024 pixels at one bit), then filler: the
// reader reads the file whole.
inline std::string WriteBitmapFont(const std::string& folder, uint64_t bytes) {
  std::vector<std::vector<uint8_t>> glyphs(256, std::vector<uint8_t>(4 + 128, 0x55));
  for (auto& g : glyphs) g[0] = g[1] = 32;  // 32 x 32, no offsets
  std::vector<uint8_t> file = FontFile(1, 256, glyphs);
  if (file.size() < bytes) file.resize(bytes, 0);
  return WriteFile(folder + "/worst.fnt", std::string(file.begin(), file.end()));
}

inline void SetupBitmapFont() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  TextFont_Initialize(&Services(), nullptr);
  TextFont_Startup();
}

inline bool LoadBitmapFont(const std::string& path) {
  if (EnterFolderOf(path).empty()) return false;
  TextFont* font = nullptr;
  const bool taken = TextFont_LoadFile("worst.fnt", &font) == 0;
  TextFont_Free(font);
  return taken;
}

}  // namespace boundcost

// The check takes each run of points (two bytes of flags) three times, its
// flags and each axis, and each glyph's facts once: some five nanoseconds a
// byte, where a plain read takes a tenth of one; 120. A check that walks
// every point of these glyphs (124 a byte) takes thousands. The worst file
// stops at 65,534 glyphs, some 35 MB: its sizes are fractions of that.
inline const BoundCostRow kTrueTypeRow{{"TrueType font", boundcost::kTrueTypeMost, 120,
                                        boundcost::WriteTrueType, boundcost::Setup,
                                        boundcost::LoadTrueType, nullptr, false,
                                        boundcost::kTrueTypeReach}};
// The file read whole into one buffer, and a directory of 256 glyphs: about
// two plain reads.
inline const BoundCostRow kBitmapFontRow{
    {"bitmap font", kv_DataBound_Most(kvDataFormat::kBitmapFont), 5, boundcost::WriteBitmapFont,
     boundcost::SetupBitmapFont, boundcost::LoadBitmapFont}};
