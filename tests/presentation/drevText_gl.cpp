// The text budget in a game's own large font: each character costs the quad
// that the hardware renderer draws for its glyph at the font's size, so a
// 400-pixel font takes its true share of the budget.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PresentationGLEnvironment.h"
#include "PresentationTestSupport.h"
#include "engine/Res.h"
#include "engine/ScriptHandles.h"
#include "presentation/drevText.h"
#include "render/Font.h"
#include "stb_truetype.h"

namespace {

class TextBudgetGL : public presentation_test::Presentation {
 protected:
  // A font resource of the game whose high-definition face is the overlay's
  // file at `size` pixels, as a global FONT handle `name`.
  TextFont* GameFont(const char* name, const char* descriptor) {
    TextFont* font = nullptr;
    EXPECT_EQ(TextFont_New(name, &font), 0);
    if (!font) return nullptr;
    presentation_test::WriteFile((std::string("FontsHD/") + name + ".LAF.txt").c_str(), descriptor);
    void* data = hs_.handleLock(font);
    hs_.handleUnlock(font);
    HdFontRegistry_OnResourceLoaded(Res_Tag("FONT"), (std::string(name) + ".laf").c_str(), data, 0);
    EXPECT_NE(HdFontRegistry_Find(data), nullptr) << name;
    lua_beginblock();
    lua_pushusertag(font, kTagFont);
    lua_setglobal(name);
    lua_endblock();
    return font;
  }
};

// The quad of a letter at a pixel size, read from the font file itself.
int64_t QuadOf(int code, float pixels) {
  std::ifstream in("FontsHD/FuturaStd-Heavy.ttf", std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  stbtt_fontinfo info;
  if (bytes.empty() || !stbtt_InitFont(&info, bytes.data(), 0)) return 0;
  const float scale = stbtt_ScaleForPixelHeight(&info, pixels);
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  stbtt_GetCodepointBitmapBox(&info, code, scale, scale, &x0, &y0, &x1, &y1);
  return int64_t{x1 - x0 + 4} * (y1 - y0 + 4);
}

TEST_F(TextBudgetGL, ALargeFontTakesItsGlyphsTrueShare) {
  TextFont* big = GameFont("BIG", "FuturaStd-Heavy.ttf 400px\n");
  ASSERT_NE(big, nullptr);
  const int64_t w = QuadOf('W', 400.0f);
  ASSERT_GT(w, 300 * 200);
  EXPECT_EQ(drevText_GlyphArea(big, "WW"), 2 * w);
  // The built-in font's text is drawn with the overlay font (44 pixels).
  EXPECT_EQ(drevText_GlyphArea(nullptr, "W"), QuadOf('W', 44.0f));

  // As many objects of a W in the large font as the budget takes, and no
  // more; in the template font, as many as there may be.
  ASSERT_EQ(Run("n = 0\n"
                "while MakeTextObject(\"W\", {font = BIG}) do n = n + 1 end"),
            0);
  EXPECT_EQ(Number("n"), static_cast<float>(TEXT_GLYPH_AREA_MOST / w));
  ASSERT_EQ(Run("PurgeText()"), 0);
  drevText_DrawPass(1, 0);
  ASSERT_EQ(Count(), 0);
  ASSERT_EQ(Run("n = 0\n"
                "while MakeTextObject(\"W\") do n = n + 1 end"),
            0);
  EXPECT_EQ(Number("n"), static_cast<float>(TEXT_OBJECTS_MAX));

  // A text object moved to the large font is charged for it: refused past
  // the budget, it keeps its font.
  ASSERT_EQ(Run("PurgeText()"), 0);
  drevText_DrawPass(1, 0);
  ASSERT_EQ(Run("t = MakeTextObject(\"WWWWWWWW WWWWWWW\")\n"
                "ChangeTextObject(t, {font = BIG})"),
            0);
  ASSERT_NE(TextGlobal("t"), nullptr);
  EXPECT_EQ(TextGlobal("t")->layout.font, TextFont_GetDefault());
  ASSERT_EQ(Run("u = MakeTextObject(\"WW\")\n"
                "ChangeTextObject(u, {font = BIG})"),
            0);
  EXPECT_EQ(TextGlobal("u")->layout.font, big);
  EXPECT_EQ(TextGlobal("u")->glyphArea, 2 * w);
}

}  // namespace
