// High-definition fonts: TrueType files (through stb_truetype) baked into an
// 8-bit atlas of 2048 x 2048 texels, one atlas per file and size, at a pixel
// size that follows the back buffer; every cached font is baked again when the
// back buffer or the virtual screen changes (a font whose pixel size stays as
// it was keeps its atlas). A registry maps the classic
// path's bitmap-font resources (`FONT`) to high-definition fonts through a
// one-line descriptor "FontsHD/<NAME>.txt": "<fontname> <size>px".
//
// Fonts, their atlases and registry entries live until the process ends.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stb_truetype.h"

struct kvSurface;

constexpr int HdFont_AtlasSize = 2048;
constexpr uint32_t HdFont_GlyphCount = 255;  // codes 0 to 254
constexpr uint32_t HdFont_BakedOutlinePointsMost = 1u << 17;
// The most points stb_truetype may copy while it puts together the glyphs of
// one bake (a composite is grown by a copy for each of its components).
constexpr uint32_t HdFont_BakedCopiesMost = 1u << 22;
// The most raster steps one bake may take (HdFont_BakeSteps): at most some
// 0.1 s of work on a desktop machine of 2020 (a step is about a nanosecond;
// the count is an upper bound). A text font takes some 5% of it at 176px.
constexpr uint64_t HdFont_BakeStepsMost = uint64_t{1} << 26;
// The pixel size a font is checked at: the overlay font's 44 on a display of
// 4320 lines. A bake at a larger size (a larger display, or a font asked
// larger) is lowered when it would take more than the steps above.
constexpr float HdFont_CheckedPixelSize = 176.0f;

// One glyph's bitmap in the atlas and its metrics, in pixels.
struct BakedGlyph {
  uint16_t x0, y0;  // top-left texel
  uint16_t x1, y1;  // exclusive bottom-right corner
  float xOffset;    // left edge relative to the pen
  float yOffset;    // top edge relative to the baseline (negative above it)
  float advance;    // pen advance
};

struct HdFont {
  uint8_t* fileData;  // the whole TrueType file
  uint32_t fileSize;
  stbtt_fontinfo info;  // font 0 of the file
  BakedGlyph* glyphs;   // HdFont_GlyphCount records of the last bake
  uint32_t glyphCount;
  float size;       // requested size in virtual-screen pixels
  float pixelSize;  // baked pixel height
  int32_t minimumPixelSize;
  kvSurface* surface;  // the atlas, format 0 ("8x1")
  uint32_t useCount;
  uint32_t* quadAreas;  // HdFont_QuadAreas, made on first use
};

// The cached font for (path, size), made on first request (the path is used as
// given, as cache key and file name). Null when the file cannot be read, is
// not a font or one the check refuses (HdFont_Open), its path is 256
// characters or longer, the atlas cannot be made, or stb_truetype's
// rasteriser fails its own check on a glyph of the first bake (logged).
HdFont* FontCache_Acquire(const char* path, float size, int minimumPixelSize);
// A font file is checked before stb_truetype reads any of it: the parts it
// reads for this engine's calls (table directory, `head`, `hhea`, `maxp`,
// `hmtx`, the Unicode character map, every `loca` entry and every glyph: its
// header, outline and components, which must not contain themselves nor nest
// more than 8 deep) all lie where they say, inside the file. A font it refuses
// is logged as one that cannot be initialised, with the reason, and is not
// used: the game goes on as for a missing font. Also refused: fonts without
// TrueType outlines (OpenType with CFF), character-map formats other than
// 0, 4, 6, 12 and 13, components placed by matching points, and outlines
// far outside their glyph's box or too large to put together (see
// Font_Check.cpp); and, for the glyphs of codes 0 to 254 (the ones every bake
// rasterises), more than HdFont_BakedOutlinePointsMost outline points or
// HdFont_BakedCopiesMost points copied, or more than HdFont_BakeStepsMost
// raster steps at HdFont_CheckedPixelSize (or the largest pixel size the
// atlas holds, if smaller). Kerning tables are never read.
// HdFont_CheckFile returns an empty text for a sound font at the table
// directory's offset, else the reason; HdFont_Open checks font 0 of a file and
// sets up the stb_truetype record on it the same way.
// With outlines, a sound font's glyphs' outline points and the points copied
// to put each together go there, glyph by glyph.
struct HdFontOutline {
  uint32_t points;
  uint32_t copies;
};
std::string HdFont_CheckFile(const uint8_t* data, uint32_t size, int offset,
                             std::vector<HdFontOutline>* outlines = nullptr);
std::string HdFont_Open(stbtt_fontinfo* info, const uint8_t* data, uint32_t size);
// What rasterising codes 0 to 254 of an opened font at pixel size p costs, in
// raster steps: an edge (a line, or a piece of a curve as the rasteriser cuts
// it) on a pixel row or column it crosses, or on each pixel of a row where it
// lies beside the glyph's box (the rasteriser's slow path); each pixel of
// each glyph's bitmap; each edge, and the sort of a glyph's edges at its
// worst. An upper bound of the work, counted from the outlines without
// rasterising.
uint64_t HdFont_BakeSteps(const stbtt_fontinfo* info, float pixelSize);
// The pixel size a bake uses: the one asked (at most the atlas's size),
// lowered by tenths until all 255 glyphs fit the atlas and then, should a
// bake there cost more than HdFont_BakeStepsMost, until it does not
// (*costly is set then).
float HdFont_FitPixelSize(const stbtt_fontinfo* info, float pixelSize, bool* costly = nullptr);
// What a rasterisation did. stb_truetype's rasteriser checks its own
// arithmetic as it goes; a glyph on which a check fails is left blank (the
// check is never compiled out, and never ends the program). A quit request
// (kv_Platform_QuitPending) ends the rasterisation between two glyphs.
struct HdFontRaster {
  uint32_t blank = 0;    // glyphs left blank for a failed check
  int firstBlank = -1;   // the code of the first
  bool cut = false;      // a quit request ended it: the glyphs after are blank
  uint64_t checked = 0;  // the rasteriser's checks and coverage sums evaluated: its work
};
// Rasterises codes 0 to 254 of an opened font at pixel size p into an atlas
// of HdFont_AtlasSize rows of rowLength bytes and fills 255 glyph records.
HdFontRaster HdFont_Rasterize(const stbtt_fontinfo* info, float p, uint8_t* atlas, int rowLength,
                              BakedGlyph* glyphs);
// Rasterises codes 0 to 254 into the font's atlas at the pixel size for the
// current back buffer and replaces its glyph table. When the glyphs would not
// fit the atlas, or would cost more than a bake may take, the pixel size is
// lowered until they do not (logged); glyphs the rasteriser fails its own
// check on are left blank (logged). A font already baked at that pixel size
// keeps its atlas and table as they are.
void Font_Bake(HdFont* font);
// Bakes every cached font again, in cache order.
void Font_RelayoutAll(void);
float Font_GetPixelSize(const HdFont* font);
// The area of the quad that each of codes 0 to 254 draws (its glyph's bitmap
// box and a margin of 2 pixels a side, as the text mesh lays it out) at the
// font's size in the virtual screen's pixels, whatever the back buffer: 255
// entries, made on first use and kept with the font; null for none.
const uint32_t* HdFont_QuadAreas(HdFont* font);
// Letters, digits, ' " , . ; ! ? and the codes 192 to 255: what word wrap keeps together.
bool Font_IsWordChar(int code);
// The pixel size for a requested size at a back-buffer scale: upwards to the
// next eighth of a pixel, at least the minimum.
float Font_ComputePixelSize(float size, float scale, int minimumPixelSize);

// The font registry ----------------------------------------------------------

// Reads a descriptor's text: the font file (relative to FontsHD, appended to
// "FontsHD/" in fontPath), the size (a unit glued to it, as in 44px, ends the
// number) and an optional third token of at most 15 characters. Returns false
// for a text without a size, a size that is not a number in (0, 2048], or a
// token too long for its buffer.
bool HdFont_ParseDescriptor(const char* text, char* fontPath, size_t fontPathSize, float* size);
// The ResourceLoaded hook body: for a `FONT` resource, reads its descriptor
// and registers the high-definition font under the resource object. Prints
// what it did to standard output; never fails the resource load.
void HdFontRegistry_OnResourceLoaded(uint32_t typeTag, const char* name, void* resource,
                                     int fromCache);
// The high-definition font registered for a resource object, or null.
HdFont* HdFontRegistry_Find(const void* resource);
