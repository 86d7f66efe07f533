// The check a TrueType file passes before stb_truetype reads it: damaged fonts
// refused with their reason, sound ones opened and baked without GL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "../TestCpuTime.h"
#include "TrueTypeWriter.h"
#include "render/Font.h"

namespace {

std::string Open(const std::string& file, stbtt_fontinfo* info) {
  return HdFont_Open(info, reinterpret_cast<const uint8_t*>(file.data()),
                     static_cast<uint32_t>(file.size()));
}

std::string Reason(const std::string& file) {
  stbtt_fontinfo info;
  return Open(file, &info);
}

std::string WithFont(const std::function<void(ttf::Font&)>& change) {
  ttf::Font font = ttf::SampleFont();
  change(font);
  return ttf::Build(font);
}

std::string WithBytes(const std::function<void(std::string&)>& change) {
  std::string file = ttf::Build(ttf::SampleFont());
  change(file);
  return file;
}

// Glyphs 5 to 4 + levels, each a composite of the one before, 5 of the triangle.
std::string Nested(int levels) {
  return WithFont([&](ttf::Font& font) {
    for (int i = 0; i < levels; ++i) {
      font.glyphs.push_back(
          ttf::CompositeGlyph({{static_cast<uint16_t>(i == 0 ? 2 : 4 + i)}}, 0, 0, 500, 700));
    }
  });
}

// The directory record of a table (its tag at 0, offset at 8, length at 12).
size_t Record(const std::string& file, const char* tag) {
  for (size_t at = 12;; at += 16) {
    if (file.compare(at, 4, tag) == 0) return at;
  }
}

TEST(FontCheck, RefusesWhatStbTruetypeWouldReadOutOfBounds) {
  const std::string triangle = ttf::SampleFont().glyphs[2];
  const uint32_t cmapSub = 12;  // the writer's one subtable, after one record
  const struct {
    const char* name;
    std::string file;
    const char* reason;  // a part of it; empty: the font is sound
  } cases[] = {
      {"sound", ttf::Build(ttf::SampleFont()), ""},
      {"sound, long loca", WithFont([](ttf::Font& f) { f.longLoca = true; }), ""},
      {"composites eight deep", Nested(8), ""},
      {"loca far past the end", ttf::LocaFarPastEnd(), "'loca' entry 2 points past 'glyf'"},
      {"loca just past the end", ttf::LocaJustPastEnd(), "'loca' entry 5 points past 'glyf'"},
      {"composite naming itself", ttf::SelfComposite(), "glyph 3 contains itself"},
      {"composites in a ring", WithFont([](ttf::Font& f) {
         f.glyphs[3] = ttf::CompositeGlyph({{4}}, 0, 0, 500, 700);
         f.glyphs[4] = ttf::CompositeGlyph({{3}}, 0, 0, 500, 700);
       }),
       "contains itself"},
      {"composites nine deep", Nested(9), "nest deeper than 8"},
      {"loca going back",
       WithBytes([](std::string& f) { ttf::Patch16(&f, ttf::TableOffset(f, "loca") + 2 * 2, 0); }),
       "'loca' entry 2 goes back"},
      {"loca shorter than the glyph count",
       WithBytes([](std::string& f) { ttf::Patch16(&f, ttf::TableOffset(f, "maxp") + 4, 9); }),
       "'loca' is too short for 9 glyphs"},
      {"loca of format 2",
       WithBytes([](std::string& f) { ttf::Patch16(&f, ttf::TableOffset(f, "head") + 50, 2); }),
       "'loca' of format 2"},
      {"a table past the end of the file",
       WithBytes([](std::string& f) { ttf::Patch32(&f, Record(f, "hmtx") + 12, 0x10000); }),
       "the 'hmtx' table runs past the end of the file"},
      {"a table with a tag of control bytes past the end", WithBytes([](std::string& f) {
         const size_t at = Record(f, "hmtx");
         f.replace(at, 4, "h\n\0\xff", 4);
         ttf::Patch32(&f, at + 12, 0x10000);
       }),
       "the 'h\?\?\?' table runs past the end of the file"},
      {"no TrueType outlines",
       WithBytes([](std::string& f) { f.replace(Record(f, "glyf"), 4, "CFF "); }),
       "no TrueType outlines"},
      {"head too short", WithFont([](ttf::Font& f) { f.tables["head"] = std::string(50, '\0'); }),
       "the 'head' table is too short"},
      {"no line height", WithFont([](ttf::Font& f) { f.ascent = f.descent = 0; }),
       "no line height"},
      {"no long metrics",
       WithBytes([](std::string& f) { ttf::Patch16(&f, ttf::TableOffset(f, "hhea") + 34, 0); }),
       "no horizontal metrics"},
      {"hmtx too short", WithFont([](ttf::Font& f) { f.tables["hmtx"] = std::string(12, '\0'); }),
       "'hmtx' is too short"},
      {"character map past its table", WithBytes([&](std::string& f) {
         ttf::Patch32(&f, ttf::TableOffset(f, "cmap") + 8, 0xfffffff0);
       }),
       "the character map runs past its table"},
      {"character map's search fields wrong", WithBytes([&](std::string& f) {
         ttf::Patch16(&f, ttf::TableOffset(f, "cmap") + cmapSub + 8, 0x4000);
       }),
       "search fields do not match"},
      {"character map range past its table", WithBytes([&](std::string& f) {
         // segment 0's range offset (5 segments: 16 + 6 * 5 bytes in)
         ttf::Patch16(&f, ttf::TableOffset(f, "cmap") + cmapSub + 16 + 30, 0x7000);
       }),
       "a character map range runs past its table"},
      {"character map of format 2", WithBytes([&](std::string& f) {
         ttf::Patch16(&f, ttf::TableOffset(f, "cmap") + cmapSub, 2);
       }),
       "a character map of format 2"},
      {"glyph shorter than its header",
       WithFont([](ttf::Font& f) { f.glyphs[2] = std::string("\0\1\0\0\0\0", 6); }),
       "glyph 2 is shorter than its header"},
      {"points past the glyph",
       WithFont([&](ttf::Font& f) { f.glyphs[2] = triangle.substr(0, triangle.size() - 4); }),
       "glyph 2: its points run past the glyph"},
      {"flags past the glyph",
       WithFont([&](ttf::Font& f) { ttf::Patch16(&f.glyphs[2], 12, 1000); }),
       "glyph 2: its flags run past the glyph"},
      {"a contour starting off the curve at the last point", WithFont([](ttf::Font& f) {
         f.glyphs[2] = ttf::SimpleGlyph({{{0, 0}, {500, 0}, {250, 700}}, {{250, 300, false}}});
       }),
       "glyph 2: a contour starts off the curve at its last point"},
      {"a component placed by matching points",
       WithFont([](ttf::Font& f) { ttf::Patch16(&f.glyphs[4], 10, 1 | 8); }),
       "glyph 4: a component placed by matching points"},
      {"a component past 16-bit coordinates", WithFont([](ttf::Font& f) {
         f.glyphs[3] = ttf::CompositeGlyph({{2, 32500}}, 0, 0, 500, 700);
       }),
       "glyph 3: a component is placed outside the coordinate range"},
      {"an outline far outside its box", WithFont([](ttf::Font& f) {
         f.glyphs[2] = ttf::SimpleGlyph({{{0, 0}, {5000, 0}, {250, 700}}});
         ttf::Patch16(&f.glyphs[2], 6, 500);  // xMax
       }),
       "glyph 2: its outline lies far outside its box"},
      {"components coming to too many points", WithFont([](ttf::Font& f) {
         ttf::Contour many;
         for (int i = 0; i < 2000; ++i) many.push_back({static_cast<int16_t>(i % 500), 0});
         f.glyphs[2] = ttf::SimpleGlyph({many});
         f.glyphs[3] = ttf::CompositeGlyph(std::vector<ttf::Component>(100, {2}), 0, 0, 500, 0);
       }),
       "glyph 3: its components come to too many points"},
      {"every code drawn with a glyph of 2,000 points", WithFont([](ttf::Font& f) {
         ttf::Contour many;
         for (int i = 0; i < 2000; ++i) many.push_back({static_cast<int16_t>(i % 500), 0});
         f.glyphs[2] = ttf::SimpleGlyph({many});
         for (uint16_t code = 0; code < 255; ++code) f.characters[code] = 2;
       }),
       "the glyphs of codes 0 to 254 come to more than 131072 outline points"},
  };
  for (const auto& c : cases) {
    const std::string why = Reason(c.file);
    if (c.reason[0] == 0) {
      EXPECT_EQ(why, "") << c.name;
    } else {
      EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    }
  }
}

// Fonts within the caps above that the rasteriser would still spend seconds
// or hours on: its work is each edge on each pixel row it crosses (on every
// pixel of the row where an edge lies beside the glyph's box), and curves
// are cut into many edges. A glyph as tall as its box allows is a good part
// of the atlas's height. And one the library copies millions of points for,
// on each code drawn with it, to put its components together.
TEST(FontCheck, RefusesFontsTooCostlyToBake) {
  ttf::Font copies;
  copies.glyphs = {"", ttf::SimpleGlyph({{{100, 100}}}),
                   ttf::CompositeGlyph(std::vector<ttf::Component>(1414, {1}), 0, 0, 200, 200)};
  copies.characters = {{'A', 2}, {'B', 2}};
  const struct {
    const char* name;
    std::string file;
    const char* reason;
  } cases[] = {
      {"tall zigzags on every code", ttf::WithGlyph(ttf::Zigzag(512, 32000, 40, false), 0, 254),
       "raster steps"},
      {"tall curved zigzags on every code",
       ttf::WithGlyph(ttf::Zigzag(512, 32000, 40, true), 0, 254), "raster steps"},
      {"a zigzag beside its box, on one code",
       ttf::WithGlyph(ttf::WithBox(ttf::Zigzag(64, 20000, 800, false, -900), 0, 30000), 'A', 'A'),
       "raster steps"},
      {"a composite of 1,414 points on two codes", ttf::Build(copies),
       "copy more than 4194304 points"},
  };
  for (const auto& c : cases) {
    const std::string why = Reason(c.file);
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
  }
}

// Glyphs of 65,536 points in 526 bytes each (runs of points that move by
// nothing take no bytes): the check walks a glyph's bytes, not its points.
// A font of 1 MB of them took seconds of CPU to check before; the cap is far
// above a walk of its bytes. Their points are counted as before.
TEST(FontCheck, DenseGlyphsAreCheckedInTheTimeOfTheirBytes) {
  const std::string file = ttf::DenseFont(1 << 20);
  std::vector<HdFontOutline> outlines;
  std::string why = "not checked";
  EXPECT_LT(vqtest::CpuSecondsOf([&] {
              why = HdFont_CheckFile(reinterpret_cast<const uint8_t*>(file.data()),
                                     static_cast<uint32_t>(file.size()), 0, &outlines);
            }),
            1.0);
  EXPECT_EQ(why, "");
  ASSERT_GT(outlines.size(), 1900u);
  EXPECT_EQ(outlines[1].points, 65536u + 2);
}

// Truncated copies of a sound font: every length refused or opened, none read past.
TEST(FontCheck, EveryCutOfASoundFontIsSafe) {
  const std::string whole = ttf::Build(ttf::SampleFont());
  for (size_t size = 0; size < whole.size(); ++size) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    stbtt_fontinfo info;
    EXPECT_NE(HdFont_Open(&info, cut.data(), static_cast<uint32_t>(size)), "") << size;
  }
}

struct Baked {
  std::vector<uint8_t> atlas = std::vector<uint8_t>(size_t{HdFont_AtlasSize} * HdFont_AtlasSize);
  BakedGlyph glyphs[HdFont_GlyphCount]{};
  float pixelSize = 0;
  HdFontRaster raster;
  int Ink(uint32_t code) const {
    const BakedGlyph& g = glyphs[code];
    int ink = 0;
    for (int y = g.y0; y < g.y1; ++y) {
      for (int x = g.x0; x < g.x1; ++x) ink += atlas[size_t(y) * HdFont_AtlasSize + x] != 0;
    }
    return ink;
  }
};

void Bake(const std::string& file, float pixelSize, Baked* out) {
  stbtt_fontinfo info;
  ASSERT_EQ(Open(file, &info), "");
  out->pixelSize = HdFont_FitPixelSize(&info, pixelSize);
  out->raster =
      HdFont_Rasterize(&info, out->pixelSize, out->atlas.data(), HdFont_AtlasSize, out->glyphs);
}

TEST(FontCheck, SoundFontsBake) {
  Baked sample;
  Bake(ttf::Build(ttf::SampleFont()), 40.0f, &sample);
  EXPECT_GT(sample.Ink('A'), 100);
  EXPECT_GT(sample.Ink('B'), sample.Ink('A'));  // two triangles side by side
  EXPECT_GT(sample.Ink('C'), 0);
  EXPECT_EQ(sample.Ink(' '), 0);
  EXPECT_FLOAT_EQ(sample.glyphs[int{'A'}].advance, 520 * 40.0f / 1000);

  // A real font, as games ship them.
  const char* path = std::getenv("VQ_TEST_FONT");
  ASSERT_NE(path, nullptr);
  std::ifstream in(path, std::ios::binary);
  const std::string dejaVu((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Baked real;
  Bake(dejaVu, 44.0f, &real);
  EXPECT_GT(real.Ink('W'), 100);
}

// stb_truetype's rasteriser checks its own arithmetic with assertions, which
// a glyph can fail (a sliver a little off the vertical, far from its box's
// left edge, rounds its slope past the check): the program goes on, and the
// glyph is left blank, at the place and advance it has.
TEST(FontCheck, AGlyphFailingTheRasterisersOwnCheckIsLeftBlank) {
  Baked baked;
  Bake(ttf::FarSliver(), 44.0f, &baked);
  EXPECT_EQ(baked.raster.blank, 1u);
  EXPECT_EQ(baked.raster.firstBlank, int{'A'});
  const BakedGlyph& a = baked.glyphs[int{'A'}];
  EXPECT_EQ(a.x1, a.x0);
  EXPECT_EQ(a.y1, a.y0);
  EXPECT_GT(a.advance, 0.0f);
  for (uint8_t texel : baked.atlas) ASSERT_EQ(texel, 0);
}

// The worst fonts the check accepts, family by family (the most corners it
// takes), and a real one, baked at the sizes a game starts with (the
// overlay's 44 and 14 pixels at 1080 lines) and at the size checked: the
// rasteriser's counted work stays within the count of raster steps, and the
// count within what a bake may take. One corner more is refused.
TEST(FontCheck, TheWorstAcceptedFontsStayWithinTheirCount) {
  const struct {
    const char* name;
    std::function<std::string(int)> make;
  } families[] = {
      {"tall zigzags on every code",
       [](int n) { return ttf::WithGlyph(ttf::Zigzag(n, 32000, 40, false), 0, 254); }},
      {"a tall curved zigzag",
       [](int n) { return ttf::WithGlyph(ttf::Zigzag(n, 32000, 40, true), 'A', 'A'); }},
      {"a zigzag beside its box",
       [](int n) {
         return ttf::WithGlyph(ttf::WithBox(ttf::Zigzag(n, 2000, 200, false, -900), 0, 3000), 'A',
                               'A');
       }},
  };
  std::vector<std::pair<std::string, std::string>> worst;
  for (const auto& f : families) {
    int accepted = 0, refused = 16000;
    while (refused - accepted > 1) {
      const int n = (accepted + refused) / 2;
      (Reason(f.make(n)).empty() ? accepted : refused) = n;
    }
    ASSERT_GT(accepted, 2) << f.name;
    EXPECT_NE(Reason(f.make(accepted + 1)).find("raster steps"), std::string::npos) << f.name;
    worst.emplace_back(f.name, f.make(accepted));
  }
  const char* path = std::getenv("VQ_TEST_FONT");
  ASSERT_NE(path, nullptr);
  std::ifstream in(path, std::ios::binary);
  worst.emplace_back("a text font", std::string((std::istreambuf_iterator<char>(in)),
                                                std::istreambuf_iterator<char>()));
  for (const auto& [name, file] : worst) {
    for (float size : {44.0f, 14.0f, HdFont_CheckedPixelSize}) {
      Baked baked;
      Bake(file, size, &baked);
      stbtt_fontinfo info;
      ASSERT_EQ(Open(file, &info), "");
      const uint64_t steps = HdFont_BakeSteps(&info, baked.pixelSize);
      EXPECT_LE(baked.raster.checked, steps) << name << " at " << baked.pixelSize;
      EXPECT_LE(steps, HdFont_BakeStepsMost) << name << " at " << baked.pixelSize;
      EXPECT_GT(baked.raster.checked, 0u) << name;
    }
  }
}

// A bake that would take more than a bake may (at a size larger than the
// one checked, or of a font opened without the check) is lowered until it
// does not.
TEST(FontCheck, ACostlyBakeIsLoweredUntilItIsNot) {
  const std::string file = ttf::WithGlyph(ttf::Zigzag(40, 32000, 40, false), 0, 254);
  stbtt_fontinfo info;
  ASSERT_NE(Open(file, &info).find("raster steps"), std::string::npos);
  ASSERT_TRUE(stbtt_InitFont(&info, reinterpret_cast<const uint8_t*>(file.data()), 0));
  bool costly = false;
  const float p = HdFont_FitPixelSize(&info, 44.0f, &costly);
  EXPECT_TRUE(costly);
  EXPECT_GT(p, 1.0f);
  EXPECT_LE(HdFont_BakeSteps(&info, p), HdFont_BakeStepsMost);
  // Lowered by tenths, no further than needed.
  EXPECT_GT(HdFont_BakeSteps(&info, p / 0.9f + 0.125f), HdFont_BakeStepsMost);
}

// A code mapped to a glyph the font does not have is drawn as glyph 0, the
// missing-glyph box; stb_truetype would read its metrics past hmtx.
TEST(FontCheck, CodeMappedPastTheGlyphsTakesGlyphZero) {
  Baked baked;
  Bake(WithFont([](ttf::Font& f) { f.characters[68] = 9999; }), 40.0f, &baked);
  EXPECT_FLOAT_EQ(baked.glyphs[int{'D'}].advance, baked.glyphs[0].advance);
  EXPECT_EQ(baked.Ink('D'), baked.Ink(0));
  EXPECT_GT(baked.Ink('D'), 0);
}

}  // namespace
