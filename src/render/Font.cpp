#include "render/Font.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gfx/kv_RenderContext.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/stdByteOrder.h"
#include "render/HardwareOverlay.h"
#include "std/stdFileUtil.h"

// stb_truetype checks its own work with STBTT_assert. Here the checks are
// never compiled out, whatever the build, and never end the program while a
// glyph is rasterised: a failed one there marks the glyph, which is left
// blank (HdFont_Rasterize). Elsewhere (the library reading a font, which the
// check of Font_Check.cpp stands before, or Dear ImGui's built-in font) a
// failed one is what a failed assert is in this build. Each check evaluated
// and each coverage value the rasteriser takes (STBTT_fabs, once a pixel) is
// counted: that is the rasteriser's work, which HdFont_BakeSteps bounds.
namespace {
struct StbChecks {
  uint64_t evaluated = 0;
  uint32_t failed = 0;
  bool rasterising = false;
};
StbChecks g_stb;

void StbCheck(bool holds, const char* expression, const char* file, int line) {
  ++g_stb.evaluated;
  if (holds) return;
  if (g_stb.rasterising) {
    ++g_stb.failed;
    return;
  }
#ifndef NDEBUG
  std::fprintf(stderr, "%s:%d: stb_truetype's check failed: %s\n", file, line, expression);
  std::abort();
#else
  (void)expression, (void)file, (void)line;
#endif
}

template <typename T>
auto StbCoverage(T value) {
  ++g_stb.evaluated;
  return std::fabs(value);
}
}  // namespace
#define STBTT_assert(x) StbCheck((x), #x, __FILE__, __LINE__)
#define STBTT_fabs(x) StbCoverage(x)

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
// The rectangle packer is stb_rect_pack's (Debian's libstb), not the small
// stand-in stb_truetype brings without it: Dear ImGui, in the same program,
// packs its font atlas with stb_rect_pack through these stb_truetype
// functions, and the two packers' records differ.
#include "stb_rect_pack.h"
#define STB_TRUETYPE_IMPLEMENTATION
#include "stb_truetype.h"
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

constexpr size_t kNameSize = 256;
// The largest font file read (a font with every script of Unicode takes
// some 20 MB) and the largest descriptor ("<fontname> <size>px").
constexpr size_t kFontFileMost = size_t{64} << 20;
constexpr size_t kFontDescriptorMost = size_t{64} << 10;

struct FontKey {
  char name[kNameSize];
  float size;
};

// The smaller size first; equal sizes by the names' bytes (case-sensitive).
struct FontKeyLess {
  bool operator()(const FontKey& a, const FontKey& b) const {
    if (a.size != b.size) return a.size < b.size;
    return std::memcmp(a.name, b.name, kNameSize) < 0;
  }
};

std::map<FontKey, HdFont*, FontKeyLess>& Cache() {
  static auto* cache = new std::map<FontKey, HdFont*, FontKeyLess>();
  return *cache;
}

struct HdFontEntry {
  void* resource;
  HdFont* font;
  char name[kNameSize];  // the resource name in upper case
};

std::map<const void*, HdFontEntry*>& Registry() {
  static auto* registry = new std::map<const void*, HdFontEntry*>();
  return *registry;
}

// The glyph bitmaps of one pixel size, placed in rows; false when they run past the atlas.
struct GlyphPlan {
  int box[HdFont_GlyphCount][4];  // bx0, by0, bx1, by1
  int position[HdFont_GlyphCount][2];
};

// The glyph for a code; one the font does not have (a character map may name
// any number) is its missing-glyph box, glyph 0.
int GlyphOf(const stbtt_fontinfo* info, uint32_t code) {
  const int glyph = stbtt_FindGlyphIndex(info, static_cast<int>(code));
  return glyph >= 0 && glyph < info->numGlyphs ? glyph : 0;
}

bool PlanGlyphs(const stbtt_fontinfo* info, float g, GlyphPlan* plan) {
  int penX = 2, penY = 2, rowBottom = 2;
  for (uint32_t code = 0; code < HdFont_GlyphCount; ++code) {
    const int glyph = GlyphOf(info, code);
    int* box = plan->box[code];
    stbtt_GetGlyphBitmapBoxSubpixel(info, glyph, g, g, 0, 0, &box[0], &box[1], &box[2], &box[3]);
    const int gw = box[2] - box[0], gh = box[3] - box[1];
    if (gw < 0 || gh < 0) return false;
    if (penX + gw + 2 >= HdFont_AtlasSize) {
      penY = rowBottom;
      penX = 2;
    }
    if (penX + gw > HdFont_AtlasSize || penY + gh > HdFont_AtlasSize) return false;
    plan->position[code][0] = penX;
    plan->position[code][1] = penY;
    penX += gw + 4;
    if (penY + gh + 4 > rowBottom) rowBottom = penY + gh + 4;
  }
  return true;
}

float GlyphScale(const stbtt_fontinfo* info, float pixelSize) {
  int ascent = 0, descent = 0, lineGap = 0;
  stbtt_GetFontVMetrics(info, &ascent, &descent, &lineGap);
  return pixelSize / static_cast<float>(ascent - descent);
}

GlyphPlan& Plan() {
  static GlyphPlan plan;
  return plan;
}

// The bake's curve tolerance: the rasteriser cuts each curve of an outline in
// halves, and the halves again, until the middle of every piece lies within
// this many pixels of the piece's chord (at most 16 times).
constexpr float kFlatness = 0.35f;

// Raster steps, in the rasteriser's counted work (HdFontRaster::checked: its
// checks and coverage values, about a nanosecond each) where it is counted:
// an edge on a row takes at most 9, an edge beside the box 12 on each pixel
// of the row and 2 more, a pixel of the bitmap 1. The rest is what it costs
// in time, in the same nanoseconds: a piece of a curve or a line (cutting,
// building, placing), a column an edge crosses inside a row, a point of the
// outline read, and the sort of a glyph's edges, n * n / 4 comparisons at
// worst (the library's quicksort takes its pivot from three places, which
// an outline can be ordered against).
constexpr double kStepsPerRow = 9;
constexpr double kStepsPerBesidePixel = 12;
constexpr double kStepsPerBesideRow = 2;
constexpr double kStepsPerPixel = 1;
constexpr double kStepsPerPiece = 10;
constexpr double kStepsPerColumn = 1;
constexpr double kStepsPerPoint = 2;

// The pieces the rasteriser cuts a curve into: its middle lies `bulge`
// pixels from its chord, and each halving quarters that.
double CurvePieces(double bulge) {
  double pieces = 1;
  for (int cuts = 0; cuts <= 16 && bulge > kFlatness * 0.999; ++cuts) {
    bulge *= 0.25;
    pieces *= 2;
  }
  return pieces;
}

// What rasterising one glyph costs, from its outline (font units) scaled by
// g into a bitmap of the box given (HdFont_BakeSteps).
class GlyphSteps {
 public:
  GlyphSteps(float g, const int box[4])
      : g_(g), left_(box[0]), top_(box[1]), width_(box[2] - box[0]), height_(box[3] - box[1]) {}

  double Count(const stbtt_vertex* v, int count) {
    if (width_ <= 0 || height_ <= 0) return 0;  // not rasterised
    int x = 0, y = 0, startX = 0, startY = 0;
    bool open = false;
    for (int i = 0; i < count; ++i) {
      switch (v[i].type) {
        case STBTT_vmove:
          if (open) Line(x, y, startX, startY);
          startX = v[i].x, startY = v[i].y, open = true;
          break;
        case STBTT_vline:
          Line(x, y, v[i].x, v[i].y);
          break;
        case STBTT_vcurve:
          Curve(x, y, v[i].cx, v[i].cy, v[i].x, v[i].y);
          break;
        default:  // cubic curves come only with CFF outlines, which are refused
          Add(65536, height_ + 2.0, width_ + 2.0, height_ + 2.0);
          break;
      }
      x = v[i].x, y = v[i].y;
    }
    if (open) Line(x, y, startX, startY);
    const double pixels = static_cast<double>(width_) * height_;
    return steps_ + pixels * kStepsPerPixel + edges_ * edges_ * 0.25 + count * kStepsPerPoint;
  }

 private:
  // In the bitmap: x right from its left column, y down from its top row.
  double X(int x) const { return x * g_ - left_; }
  double Y(int y) const { return -y * g_ - top_; }

  // The rows that `pieces` edges between the heights given cross together,
  // going down and up `turns` times at most; each crosses one row more and
  // is looked at on the row where it starts.
  double Rows(double pieces, double top, double bottom, double turns) const {
    const double height = height_;
    const double crossed = std::max(0.0, std::min(bottom, height) - std::max(top, 0.0));
    return std::min(pieces * (height + 2.0), turns * crossed + 2 * pieces);
  }

  // The rasteriser carries an edge's place from row to row in floats, and
  // cuts curves in floats: an edge that comes within their rounding of a
  // side of the box may stray past it, and a row where it does takes the
  // slow path.
  static double Stray(double rows, double reach) {
    return ((rows + 4) * 2.4e-7 + 2e-6) * std::max(1.0, reach);
  }

  void Add(double pieces, double rows, double columns, double besideRows) {
    edges_ += pieces;
    steps_ += pieces * kStepsPerPiece + rows * kStepsPerRow + columns * kStepsPerColumn +
              besideRows * (kStepsPerBesideRow + width_ * kStepsPerBesidePixel);
  }

  void Line(int ux0, int uy0, int ux1, int uy1) {
    const double x0 = X(ux0), x1 = X(ux1), y0 = Y(uy0), y1 = Y(uy1);
    const double left = std::min(x0, x1), right = std::max(x0, x1);
    const double rows = Rows(1, std::min(y0, y1), std::max(y0, y1), 1);
    const double stray =
        Stray(rows, std::max({std::fabs(ux0 * g_), std::fabs(ux1 * g_), std::fabs(right)}));
    double beside = 0;
    if (ux0 == ux1 || (left >= stray && right <= width_ - stray)) {
      beside = 0;  // inside; a vertical line never takes the slow path
    } else if (left >= -stray && right <= width_ + stray) {
      // Near a side only on the rows where it is that near, and its ends.
      beside = std::min(rows, 4 + 4 * stray * rows / (right - left));
    } else {
      beside = rows;
    }
    Add(1, rows, right - left + 2, beside);
  }

  void Curve(int ux0, int uy0, int ucx, int ucy, int ux1, int uy1) {
    const double x0 = X(ux0), cx = X(ucx), x1 = X(ux1);
    const double y0 = Y(uy0), cy = Y(ucy), y1 = Y(uy1);
    // The middle of the curve lies a quarter of (start - 2 control + end)
    // from its chord; a quadratic turns once at most in each direction.
    const double a = x0 - 2 * cx + x1, b = y0 - 2 * cy + y1;
    const double pieces = CurvePieces(0.25 * std::sqrt(a * a + b * b));
    const double top = std::min({y0, cy, y1}), bottom = std::max({y0, cy, y1});
    const double rows = Rows(pieces, top, bottom, 2);
    const double hullLeft = std::min({x0, cx, x1}), hullRight = std::max({x0, cx, x1});
    // The curve's own columns: its ends, and where it turns.
    double left = std::min(x0, x1), right = std::max(x0, x1);
    if (a != 0) {
      const double t = (x0 - cx) / a;
      if (t > 0 && t < 1) {
        const double turn = x0 + 2 * t * (cx - x0) + t * t * a;
        left = std::min(left, turn), right = std::max(right, turn);
      }
    }
    const double reach = std::max(
        {std::fabs(ux0 * g_), std::fabs(ucx * g_), std::fabs(ux1 * g_), std::fabs(hullRight)});
    const double stray = Stray(rows, reach);
    double beside = 0;
    if ((ux0 == ucx && ucx == ux1) || (left >= stray && right <= width_ - stray)) {
      beside = 0;
    } else if (left >= -stray && right <= width_ + stray) {
      // Near a side. The pieces are even steps of the curve's parameter, and
      // the curve leaves the side at least as fast as its bend |a| t^2 (or,
      // all but straight, as a line does): few pieces come that near, and
      // those move across by |a| / (2 pieces^2) at least, so they are near
      // only on some of the rows each crosses (at most 2 x the curve's
      // height / pieces, and 2 more), besides one piece across the turn.
      const double bend = std::fabs(a), width = std::max(right - left, 0.0);
      const double near =
          std::min(pieces, bend > stray ? 4 + 3 * pieces * std::sqrt(stray / bend)
                                        : 4 + 2 * pieces * stray / std::max(width, stray));
      const double across = bend > stray ? bend / (2 * pieces * pieces) : width / (2 * pieces);
      const double rowsEach = 2 * (bottom - top) / pieces + 2;
      const double nearRows =
          across > 0 ? std::min(rowsEach, 2 + stray * rowsEach / across) : rowsEach;
      beside = std::min(rows, rowsEach + near * nearRows);
    } else {
      beside = rows;
    }
    Add(pieces, rows, 2 * (hullRight - hullLeft) + 2 * pieces, beside);
  }

  double g_;
  int left_, top_, width_, height_;
  double edges_ = 0, steps_ = 0;
};

// The outlines of the glyphs a bake rasterises, read once for counts at
// several pixel sizes, with the number of codes drawn with each.
class BakeOutlines {
 public:
  explicit BakeOutlines(const stbtt_fontinfo* info) : info_(info) {
    for (uint32_t code = 0; code < HdFont_GlyphCount; ++code) {
      const int glyph = GlyphOf(info, code);
      auto [it, fresh] = uses_.try_emplace(glyph);
      ++it->second.codes;
      if (fresh) it->second.count = stbtt_GetGlyphShape(info, glyph, &it->second.vertices);
    }
  }
  ~BakeOutlines() {
    for (auto& [glyph, use] : uses_) stbtt_FreeShape(info_, use.vertices);
  }
  BakeOutlines(const BakeOutlines&) = delete;
  BakeOutlines& operator=(const BakeOutlines&) = delete;

  uint64_t Steps(float pixelSize) const {
    const float g = GlyphScale(info_, pixelSize);
    double steps = 0;
    for (const auto& [glyph, use] : uses_) {
      int box[4];
      stbtt_GetGlyphBitmapBoxSubpixel(info_, glyph, g, g, 0, 0, &box[0], &box[1], &box[2], &box[3]);
      steps += use.codes * GlyphSteps(g, box).Count(use.vertices, use.count);
    }
    return steps < 1e18 ? static_cast<uint64_t>(std::ceil(steps)) : uint64_t{1} << 60;
  }

 private:
  struct Use {
    stbtt_vertex* vertices = nullptr;
    int count = 0;
    uint32_t codes = 0;
  };
  const stbtt_fontinfo* info_;
  std::map<int, Use> uses_;
};

// The pixel size at which all 255 glyphs fit the atlas: the one asked (at
// most the atlas's size), lowered by tenths until they do.
float AtlasPixelSize(const stbtt_fontinfo* info, float pixelSize) {
  // Past the atlas's own size no glyph fits; the loop below lowers from there.
  float p = pixelSize <= static_cast<float>(HdFont_AtlasSize)
                ? pixelSize
                : static_cast<float>(HdFont_AtlasSize);
  while (!PlanGlyphs(info, GlyphScale(info, p), &Plan())) {
    const float lower = std::floor(p * 0.9f * 8.0f) * 0.125f;
    if (lower < 1.0f) break;  // cannot happen for a sane font; the plan below is clipped
    p = lower;
  }
  return p;
}

// The largest pixel size, in eighths, at which all 255 glyphs fit the atlas.
float LargestPixelSize(const stbtt_fontinfo* info) {
  // Down by tenths from the atlas's size, then up again by halves of what is
  // left between the size that fits and the one above it that does not.
  const float fits = AtlasPixelSize(info, static_cast<float>(HdFont_AtlasSize));
  int low = static_cast<int>(fits * 8.0f), high = std::min(HdFont_AtlasSize * 8, low * 10 / 9 + 8);
  while (low < high) {
    const int middle = low + (high - low + 1) / 2;
    if (PlanGlyphs(info, GlyphScale(info, middle * 0.125f), &Plan())) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return low * 0.125f;
}

// Font_Bake, with what the rasterisation did (nothing when the font keeps its bake).
HdFontRaster Bake(HdFont* font);

void FreeFont(HdFont* font) {
  kv_Platform_FreeFileData(font->fileData);
  std::free(font->glyphs);
  std::free(font->quadAreas);
  std::free(font);
}

}  // namespace

const uint32_t* HdFont_QuadAreas(HdFont* font) {
  if (!font) return nullptr;
  if (font->quadAreas) return font->quadAreas;
  auto* areas = static_cast<uint32_t*>(std::calloc(HdFont_GlyphCount, sizeof(uint32_t)));
  if (!areas) return nullptr;
  // At most the atlas's size (a descriptor's largest, 2048), a box is at most
  // some few times that a side: the product stays well inside 32 bits.
  const float g =
      GlyphScale(&font->info, std::min(font->size, static_cast<float>(HdFont_AtlasSize)));
  for (uint32_t code = 0; code < HdFont_GlyphCount; ++code) {
    int box[4] = {};
    stbtt_GetGlyphBitmapBox(&font->info, GlyphOf(&font->info, code), g, g, &box[0], &box[1],
                            &box[2], &box[3]);
    const uint64_t w = static_cast<uint64_t>(std::max(box[2] - box[0], 0)) + 4;
    const uint64_t h = static_cast<uint64_t>(std::max(box[3] - box[1], 0)) + 4;
    areas[code] = static_cast<uint32_t>(std::min<uint64_t>(w * h, UINT32_MAX));
  }
  font->quadAreas = areas;
  return areas;
}

float Font_ComputePixelSize(float size, float scale, int minimumPixelSize) {
  float p = std::ceil(size * scale * 8.0f) * 0.125f;
  if (static_cast<float>(minimumPixelSize) > p) p = static_cast<float>(minimumPixelSize);
  return p;
}

HdFont* FontCache_Acquire(const char* path, float size, int minimumPixelSize) {
  if (!path) return nullptr;
  FontKey key{};
  if (std::strlen(path) >= kNameSize) {
    kv_Log_Printf("Unable to load font: %s (the name is too long)", path);
    return nullptr;
  }
  std::strncpy(key.name, path, kNameSize - 1);
  key.size = size;
  auto found = Cache().find(key);
  if (found != Cache().end()) {
    found->second->useCount += 1;
    return found->second;
  }
  auto* font = static_cast<HdFont*>(std::calloc(1, sizeof(HdFont)));
  if (!font) {
    kv_Log_Printf("Unable to allocate font: %s", path);
    return nullptr;
  }
  size_t fileSize = 0;
  const int read = kv_Platform_LoadFileAtMost(&font->fileData, &fileSize, path, kFontFileMost);
  if (read < 0) {
    kv_Log_Printf("Unable to load font: %s (larger than %zu MB)", path, kFontFileMost >> 20);
    FreeFont(font);
    return nullptr;
  }
  if (read != 1 || !font->fileData) {
    kv_Log_Printf("Unable to load font: %s", path);
    FreeFont(font);
    return nullptr;
  }
  font->fileSize = static_cast<uint32_t>(fileSize);
  const std::string why = HdFont_Open(&font->info, font->fileData, font->fileSize);
  if (!why.empty()) {
    kv_Log_Printf("Unable to initialize font: %s (%s)", path, why.c_str());
    FreeFont(font);
    return nullptr;
  }
  font->surface = kv_Surface_Allocate(HdFont_AtlasSize, HdFont_AtlasSize, kvFormat_8x1, 0);
  if (!font->surface || !font->surface->pixels) {
    kv_Log_Printf("Unable to create the atlas of font: %s", path);
    kv_Surface_Release(font->surface);
    FreeFont(font);
    return nullptr;
  }
  font->size = size;
  font->minimumPixelSize = minimumPixelSize;
  font->useCount = 1;
  const HdFontRaster raster = Bake(font);
  if (!font->glyphs) {
    kv_Log_Printf("Unable to allocate font: %s", path);
    kv_Surface_Release(font->surface);
    FreeFont(font);
    return nullptr;
  }
  if (raster.blank) {
    kv_Log_Printf(
        "Unable to initialize font: %s (stb_truetype's rasteriser fails its own check "
        "on code %d at %.3fpx)",
        path, raster.firstBlank, font->pixelSize);
    kv_Surface_Release(font->surface);
    FreeFont(font);
    return nullptr;
  }
  Cache().emplace(key, font);
  return font;
}

std::string HdFont_Open(stbtt_fontinfo* info, const uint8_t* data, uint32_t size) {
  // A collection's header is 16 bytes, a font's table directory at least 12.
  const int offset = data && size >= 16 ? stbtt_GetFontOffsetForIndex(data, 0) : -1;
  std::vector<HdFontOutline> outlines;
  std::string why = HdFont_CheckFile(data, size, offset, &outlines);
  if (!why.empty()) return why;
  if (!stbtt_InitFont(info, data, offset)) return "stb_truetype does not take it";
  // Text is laid out without kerning: neither table is ever read.
  info->kern = 0;
  info->gpos = 0;
  // Every bake rasterises the glyphs of all 255 codes: their outlines
  // together are bounded (text fonts come to some 10,000 points, and copy a
  // few thousand to put their accented letters together).
  uint64_t points = 0, copies = 0;
  for (uint32_t code = 0; code < HdFont_GlyphCount; ++code) {
    const HdFontOutline& outline = outlines[static_cast<size_t>(GlyphOf(info, code))];
    points += outline.points;
    copies += outline.copies;
  }
  if (points > HdFont_BakedOutlinePointsMost) {
    return "the glyphs of codes 0 to 254 come to more than " +
           std::to_string(HdFont_BakedOutlinePointsMost) + " outline points";
  }
  if (copies > HdFont_BakedCopiesMost) {
    return "the glyphs of codes 0 to 254 copy more than " + std::to_string(HdFont_BakedCopiesMost) +
           " points to put themselves together";
  }
  // And so is what rasterising them costs, at the largest pixel size a
  // display asks of the fonts the game names, or the largest the atlas holds
  // if less (a bake costs less the smaller its pixels).
  // (A font whose glyphs fit the atlas at that size fits it at every
  // smaller one: the search for the largest is needed only when they do not.)
  const float checked = PlanGlyphs(info, GlyphScale(info, HdFont_CheckedPixelSize), &Plan())
                            ? HdFont_CheckedPixelSize
                            : std::min(HdFont_CheckedPixelSize, LargestPixelSize(info));
  const uint64_t steps = BakeOutlines(info).Steps(checked);
  if (steps > HdFont_BakeStepsMost) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "the glyphs of codes 0 to 254 take %llu raster steps at %.3fpx, more than the "
                  "%llu a bake may take",
                  static_cast<unsigned long long>(steps), checked,
                  static_cast<unsigned long long>(HdFont_BakeStepsMost));
    return text;
  }
  return {};
}

uint64_t HdFont_BakeSteps(const stbtt_fontinfo* info, float pixelSize) {
  return BakeOutlines(info).Steps(pixelSize);
}

float HdFont_FitPixelSize(const stbtt_fontinfo* info, float pixelSize, bool* costly) {
  float p = AtlasPixelSize(info, pixelSize);
  if (costly) *costly = false;
  const BakeOutlines outlines(info);
  while (p > 1.0f && outlines.Steps(p) > HdFont_BakeStepsMost) {
    if (costly) *costly = true;
    p = std::max(1.0f, std::floor(p * 0.9f * 8.0f) * 0.125f);
  }
  return p;
}

HdFontRaster HdFont_Rasterize(const stbtt_fontinfo* info, float p, uint8_t* atlas, int rowLength,
                              BakedGlyph* glyphs) {
  HdFontRaster result;
  GlyphPlan& plan = Plan();
  const float g = GlyphScale(info, p);
  const bool fits = PlanGlyphs(info, g, &plan);
  for (uint32_t code = 0; code < HdFont_GlyphCount; ++code) {
    const int glyph = GlyphOf(info, code);
    int advanceWidth = 0, leftBearing = 0;
    stbtt_GetGlyphHMetrics(info, glyph, &advanceWidth, &leftBearing);
    const int* box = plan.box[code];
    const int x = plan.position[code][0], y = plan.position[code][1];
    int gw = box[2] - box[0], gh = box[3] - box[1];
    BakedGlyph& b = glyphs[code];
    b.advance = static_cast<float>(advanceWidth) * g + (p <= 18.0f ? 1.0f : 0.0f);
    if (!fits) continue;  // only a font whose glyphs never fit: drawn as empty boxes
    // The program is ending: what is left is not drawn again.
    if (!result.cut && kv_Platform_QuitPending()) result.cut = true;
    if (gw > 0 && gh > 0 && !result.cut) {
      // What stb_truetype's MakeGlyphBitmap does, with its checks watched.
      uint8_t* cell = atlas + static_cast<size_t>(y) * rowLength + x;
      stbtt_vertex* vertices = nullptr;
      const int count = stbtt_GetGlyphShape(info, glyph, &vertices);
      stbtt__bitmap bitmap{gw, gh, rowLength, cell};
      const uint64_t evaluated = g_stb.evaluated;
      g_stb.failed = 0;
      g_stb.rasterising = true;
      stbtt_Rasterize(&bitmap, kFlatness, vertices, count, g, g, 0, 0, box[0], box[1], 1,
                      info->userdata);
      g_stb.rasterising = false;
      stbtt_FreeShape(info, vertices);
      result.checked += g_stb.evaluated - evaluated;
      if (g_stb.failed) {
        for (int row = 0; row < gh; ++row)
          std::memset(cell + static_cast<size_t>(row) * rowLength, 0, gw);
        gw = gh = 0;
        ++result.blank;
        if (result.firstBlank < 0) result.firstBlank = static_cast<int>(code);
      }
    }
    b.x0 = static_cast<uint16_t>(x);
    b.y0 = static_cast<uint16_t>(y);
    b.x1 = static_cast<uint16_t>(x + gw);
    b.y1 = static_cast<uint16_t>(y + gh);
    b.xOffset = static_cast<float>(box[0]);
    b.yOffset = static_cast<float>(box[1]);
  }
  return result;
}

namespace {

HdFontRaster Bake(HdFont* font) {
  float scale = 1.0f;
  kv_Platform_AspectFitToBackBuffer(0, VirtualScreenWidth, VirtualScreenHeight, &scale, nullptr,
                                    nullptr, nullptr);
  const float asked = Font_ComputePixelSize(font->size, scale, font->minimumPixelSize);
  bool costly = false;
  const float p = HdFont_FitPixelSize(&font->info, asked, &costly);
  if (costly) {
    kv_Log_Printf(
        "[Font] - %.3fpx glyphs take more than the %llu raster steps a bake may; "
        "baked at %.3fpx",
        asked, static_cast<unsigned long long>(HdFont_BakeStepsMost), p);
  } else if (p != asked) {
    kv_Log_Printf("[Font] - %.3fpx glyphs do not fit a %ix%i atlas; baked at %.3fpx", asked,
                  HdFont_AtlasSize, HdFont_AtlasSize, p);
  }
  // A bake at the pixel size the font already has (a display change that
  // keeps the scale, as at start-up) would give the same atlas and glyph
  // table: they are kept, and the atlas is not uploaded again.
  if (font->glyphs && font->pixelSize == p) return {};
  // Before the first bake the atlas is as it was made, all zeros.
  const bool atlasBlank = font->glyphs == nullptr;
  font->pixelSize = p;

  auto* glyphs = static_cast<BakedGlyph*>(std::calloc(HdFont_GlyphCount, sizeof(BakedGlyph)));
  if (!glyphs) {
    kv_Log_Printf("[Font] - no memory for a glyph table; the font keeps its last bake");
    return {};
  }
  std::free(font->glyphs);
  font->glyphs = glyphs;
  font->glyphCount = HdFont_GlyphCount;

  void* pixels = nullptr;
  int rowLength = 0;
  if (!kv_Surface_Lock(kv_RenderContext_Get(), font->surface, &pixels, &rowLength)) return {};
  auto* atlas = static_cast<uint8_t*>(pixels);
  if (!atlasBlank) std::memset(atlas, 0, static_cast<size_t>(HdFont_AtlasSize) * HdFont_AtlasSize);
  const HdFontRaster raster = HdFont_Rasterize(&font->info, p, atlas, rowLength, glyphs);
  kv_Surface_Unlock(font->surface, &pixels);
  // A bake a quit cut short is not kept as the bake of its size.
  if (raster.cut) font->pixelSize = 0.0f;
  return raster;
}

}  // namespace

void Font_Bake(HdFont* font) {
  if (!font) return;
  const HdFontRaster raster = Bake(font);
  if (raster.blank) {
    kv_Log_Printf(
        "[Font] - stb_truetype's rasteriser fails its own check on %u glyphs at "
        "%.3fpx (the first for code %d); they are left blank",
        raster.blank, font->pixelSize, raster.firstBlank);
  }
}

void Font_RelayoutAll(void) {
  for (auto& [key, font] : Cache()) Font_Bake(font);
}

float Font_GetPixelSize(const HdFont* font) {
  return font ? font->pixelSize : 0.0f;
}

bool Font_IsWordChar(int code) {
  if ((code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9'))
    return true;
  if (code >= 192 && code <= 255) return true;
  return std::strchr("'\",.;!?", code) != nullptr && code != 0;
}

// The registry -----------------------------------------------------------------------

bool HdFont_ParseDescriptor(const char* text, char* fontPath, size_t fontPathSize, float* size) {
  static constexpr char kFolder[] = "FontsHD/";
  if (!text || !fontPath || fontPathSize <= sizeof kFolder - 1 || !size) return false;
  auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  const char* p = text;
  while (*p && isSpace(*p)) ++p;
  const char* file = p;
  while (*p && !isSpace(*p)) ++p;
  const size_t fileLength = static_cast<size_t>(p - file);
  if (fileLength == 0 || sizeof kFolder - 1 + fileLength >= fontPathSize) return false;

  while (*p && isSpace(*p)) ++p;
  char* end = nullptr;
  const float value = std::strtof(p, &end);
  if (end == p || !(value > 0.0f && value <= 2048.0f)) return false;  // no size, or no sane one
  p = end;

  while (*p && isSpace(*p)) ++p;
  const char* unit = p;
  while (*p && !isSpace(*p)) ++p;
  if (p - unit > 15) return false;  // the unit token has a 16-byte buffer

  std::memcpy(fontPath, kFolder, sizeof kFolder - 1);
  std::memcpy(fontPath + sizeof kFolder - 1, file, fileLength);
  fontPath[sizeof kFolder - 1 + fileLength] = 0;
  *size = value;
  return true;
}

namespace {

// The program log's line for a font left without its high-definition face:
// which font, why, and where its files were looked for. The standard-output
// lines stay as they are; this one reaches the log an author reads.
void SayNoFace(const char* font, const std::string& why, const char* lookedFor) {
  std::string host;
  stdFileUtil_ResolvePath(lookedFor, &host);
  kv_Log_Printf(
      "[Font] - %s has no high-definition face, so its text is drawn with the overlay font: "
      "%s (looked for at %s; a font's descriptor and its TrueType file are read from the game "
      "folder's FontsHD/ only, not from Fonts/ nor the -p folder)",
      font, why.c_str(), host.empty() ? lookedFor : host.c_str());
}

}  // namespace

void HdFontRegistry_OnResourceLoaded(uint32_t typeTag, const char* name, void* resource,
                                     int /*fromCache*/) {
  if (typeTag != stdLE_Tag("FONT") || !name) return;
  if (std::strlen(name) >= kNameSize) {
    std::printf("Font '%.64s...' loaded; the name is too long for a high-definition font.\n", name);
    return;
  }
  char upper[kNameSize] = {};
  for (size_t i = 0; name[i]; ++i) {
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  }

  auto& registry = Registry();
  for (auto it = registry.begin(); it != registry.end(); ++it) {
    if (std::strcmp(it->second->name, upper) == 0) {
      // A new object for a font already known: the entry follows it.
      HdFontEntry* entry = it->second;
      registry.erase(it);
      entry->resource = resource;
      registry[resource] = entry;
      return;
    }
  }
  if (registry.count(resource)) {
    std::printf("Font '%s' loaded; already in hardware cache.\n", upper);
    return;
  }

  char descriptorPath[512];
  std::snprintf(descriptorPath, sizeof descriptorPath, "FontsHD/%s.txt", upper);
  // The descriptor's name is upper case; on disk it may be spelled otherwise.
  uint8_t* text = nullptr;
  size_t textSize = 0;
  if (kv_Platform_LoadFileAtMost(&text, &textSize, descriptorPath, kFontDescriptorMost) != 1 ||
      !text) {
    std::printf("Font '%s' loaded; '%s' not found.\n", upper, descriptorPath);
    SayNoFace(upper, std::string(descriptorPath) + " was not found", descriptorPath);
    return;
  }
  char fontPath[512];
  float size = 0.0f;
  const bool parsed =
      HdFont_ParseDescriptor(reinterpret_cast<const char*>(text), fontPath, sizeof fontPath, &size);
  kv_Platform_FreeFileData(text);
  if (!parsed) {
    std::printf("Font '%s' loaded; '%s' is invalid (expected '<fontname> <size>px').\n", upper,
                descriptorPath);
    SayNoFace(upper, std::string(descriptorPath) + " is invalid (expected '<fontname> <size>px')",
              descriptorPath);
    return;
  }
  // The font's name comes from a data file: it stays inside the search roots.
  std::string fontHostPath;
  stdFileUtil_ResolvePath(fontPath, &fontHostPath);
  HdFont* font = FontCache_Acquire(fontHostPath.c_str(), size, 16);
  if (!font) {
    std::printf("Font '%s' loaded; '%s' load failed.\n", upper, descriptorPath);
    SayNoFace(upper, std::string(descriptorPath) + " names " + fontPath + ", which did not load",
              fontPath);
    return;
  }
  auto* entry = static_cast<HdFontEntry*>(std::calloc(1, sizeof(HdFontEntry)));
  if (!entry) return;
  entry->resource = resource;
  entry->font = font;
  std::memcpy(entry->name, upper, sizeof upper);
  registry[resource] = entry;
  std::printf("Font '%s' loaded; '%s' -> '%s', %fpx\n", upper, descriptorPath, fontPath, size);
}

HdFont* HdFontRegistry_Find(const void* resource) {
  auto found = Registry().find(resource);
  return found != Registry().end() ? found->second->font : nullptr;
}
