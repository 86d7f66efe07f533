// TrueType fonts (the high-definition fonts): any bytes given to the check and
// set-up a font file passes before use; a font they accept is baked as the
// overlay's fonts are, at 44 and 14 pixels, into an atlas of its own. The
// library's own assertions are on here (the libFuzzer build keeps them in
// Font.cpp): one that fails outside a rasterisation stops the run. A bake
// whose rasteriser counts more work than its count of raster steps, or whose
// count is more than a bake may take, stops it too.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "render/Font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Font data stays in one buffer of its own size, so a read past it is caught.
  std::vector<uint8_t> file(data, data + size);
  stbtt_fontinfo info;
  if (size > UINT32_MAX || !HdFont_Open(&info, file.data(), static_cast<uint32_t>(size)).empty()) {
    return 0;
  }
  static std::vector<uint8_t> atlas(size_t{HdFont_AtlasSize} * HdFont_AtlasSize);
  static BakedGlyph glyphs[HdFont_GlyphCount];
  for (float asked : {44.0f, 14.0f}) {
    const float p = HdFont_FitPixelSize(&info, asked);
    const HdFontRaster raster = HdFont_Rasterize(&info, p, atlas.data(), HdFont_AtlasSize, glyphs);
    const uint64_t steps = HdFont_BakeSteps(&info, p);
    if (raster.checked > steps || steps > HdFont_BakeStepsMost) std::abort();
  }
  return 0;
}
