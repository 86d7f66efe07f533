// Text objects: creation, passes with fades and expiry, layers, software
// drawing, draw information, say-line objects, translation, handles, and
// the "TEXS" block.
#include "presentation/drevText.h"

#include <SDL.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../TestLog.h"
#include "PresentationTestSupport.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "presentation/GRAPH.h"
#include "std/stdDisplay.h"
#include "std/stdLiveTable.h"

namespace {

using presentation_test::g_seen;

class Text : public presentation_test::Presentation {
 protected:
  TextObject* Make(const char* text, int time = 0, uint32_t state = TEXT_PERSISTENT) {
    return drevText_Register(drevText_Create(drevText_GetTemplate(TextTemplate::TextObject), text),
                             time, state);
  }
};

// The text module runs the 8-bit canvas's slots with its own: started with
// it, stopped with it, and free again once the text module is uninitialised.
TEST_F(Text, TheCanvasModuleLivesAndDiesWithTheTextModule) {
  EXPECT_EQ(1, Graph_Startup()) << "already started by the text module";
  text_.shutdown();
  EXPECT_EQ(0, Graph_Startup()) << "stopped with the text module";
  Graph_Shutdown();
  text_.uninitialize();
  EXPECT_EQ(1, Graph_Startup()) << "no longer initialised";
  ASSERT_EQ(0, drevText_Initialize(&hs_, &text_));
  ASSERT_EQ(0, text_.startup());
}

// A text is held whole or refused whole: the glyph area of all objects
// together is bounded well below what one object's buffer holds. Without a
// high-definition face here, each of the built-in font's small glyphs costs
// the least a character may.
TEST_F(Text, TextsPastTheGlyphBudgetAreRefusedWhole) {
  constexpr size_t kMost = TEXT_GLYPH_AREA_MOST / TEXT_GLYPH_AREA_LEAST;
  const std::string a(kMost, 'a'), b(kMost + 1, 'b');
  EXPECT_EQ(drevText_GlyphArea(nullptr, a.c_str()), TEXT_GLYPH_AREA_MOST);
  TextObject* whole = Make(a.c_str());
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(a, whole->text);
  drevText_Destroy(whole);
  EXPECT_EQ(Make(b.c_str()), nullptr);
  EXPECT_EQ(Count(), 0);
}

// Objects that a script makes and never kills are held to TEXT_OBJECTS_MAX
// objects and TEXT_GLYPH_AREA_MOST of glyphs in all: past either, a new
// object or a longer text is refused, the first refusal with a log line;
// what a killed object held is room again.
TEST_F(Text, ObjectsAndTheirGlyphAreaAreBounded) {
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("text_bounds.log"), 1);
  const stdLiveTable* table = stdLiveTable::Find("text objects");
  ASSERT_NE(table, nullptr);
  const uint64_t refusedBefore = table->Refused();
  const std::string big(200, 'w');
  const int64_t each = 200 * TEXT_GLYPH_AREA_LEAST;
  std::vector<TextObject*> made;
  while (TextObject* o = Make(big.c_str())) made.push_back(o);
  EXPECT_EQ(made.size(), static_cast<size_t>(TEXT_GLYPH_AREA_MOST / each));
  EXPECT_EQ(table->Drawn(), each * static_cast<int64_t>(made.size()));
  TextObject* small = Make("x");
  ASSERT_NE(small, nullptr);
  EXPECT_FALSE(drevText_SetText(small, big.c_str()));
  EXPECT_STREQ(small->text, "x");
  drevText_Destroy(made.back());
  EXPECT_TRUE(drevText_SetText(small, big.c_str()));
  for (int i = Count(); i < TEXT_OBJECTS_MAX; ++i) ASSERT_NE(Make(""), nullptr) << i;
  EXPECT_EQ(Make(""), nullptr);
  EXPECT_EQ(table->Live(), TEXT_OBJECTS_MAX);
  EXPECT_EQ(table->Refused() - refusedBefore, 3u);
  kv_Log_ResetForTest();
  std::ifstream in("text_bounds.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("[Text] - text objects: a text object is refused: 115200 glyph pixels more "
                     "would pass the 414720 the text objects may draw"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("is refused", log.find("is refused") + 1), std::string::npos)
      << "later refusals are counted, not logged\n"
      << log;
}

// The say-lines keep a reserve of their own: scripts' text at its bounds
// takes nothing of it, and a subtitle is held there too.
TEST_F(Text, SayLinesAndSubtitlesHaveTheirOwnReserve) {
  const std::string big(200, 'w');
  while (Make(big.c_str())) {
  }
  while (Make("")) {
  }
  ASSERT_EQ(Count(), TEXT_OBJECTS_MAX);
  Actor* actor = MakeActor("talker");
  TextObject* say = drevText_MakeSayLineObject(actor, big.c_str(), -1, -1);
  ASSERT_NE(say, nullptr);
  drevText_Register(say, -1, 0xD);
  TextObject* subtitle =
      drevText_CreateSubtitle(drevText_GetTemplate(TextTemplate::TextObject), "a subtitle");
  ASSERT_NE(subtitle, nullptr);
  EXPECT_EQ(subtitle->savedId, 0);
  EXPECT_EQ(subtitle->notSaved, 1);
  const stdLiveTable* sayLines = stdLiveTable::Find("say-lines");
  ASSERT_NE(sayLines, nullptr);
  EXPECT_EQ(sayLines->Live(), 2);
  drevText_Destroy(subtitle);
  drevText_Destroy(say);
  EXPECT_EQ(sayLines->Live(), 0);
  EXPECT_EQ(sayLines->Drawn(), 0);
}

TEST_F(Text, CreateAndRegisterPlaceTheObject) {
  TextObject* o = drevText_Create(drevText_GetTemplate(TextTemplate::TextObject), "hi");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(Count(), 0);  // not listed before it is registered
  EXPECT_EQ(o->layout.clip, &o->clip);
  const TextClip game{0, 0, 640, 480};
  EXPECT_EQ(0, std::memcmp(&o->clip, &game, sizeof game));
  EXPECT_EQ(o->layout.fgColor, 10u);
  EXPECT_EQ(o->lineCount, 999999);
  drevText_Register(o, 5, TEXT_PERSISTENT);
  EXPECT_EQ(drevText_First(), o);
  EXPECT_EQ(o->homeY, 195);  // pen y 200 less the built-in font's baseline 5
  EXPECT_EQ(o->layout.y, 195);
  // Mode 1 and other modes keep the screen rectangle in their own units.
  TextLayout wide = *drevText_GetTemplate(TextTemplate::TextObject);
  wide.coords = 1;
  TextObject* w = drevText_Create(&wide, "w");
  EXPECT_EQ(w->clip.width, 1440);
  EXPECT_EQ(w->clip.x, 0);
  drevText_Destroy(w);
}

TEST_F(Text, PassesExpireFadeAndDrawByLayer) {
  TextObject* gone = Make("gone", 0, 0);
  drevText_DrawPass(1, 0);
  EXPECT_EQ(Count(), 0);
  EXPECT_TRUE(g_seen.drawn.empty()) << "destroyed in the pass without being drawn";
  EXPECT_EQ(g_seen.freed, std::vector<void*>{gone});

  // Layer bits 0x10 and 0x80 together: layer 1.
  TextObject* both = Make("both");
  both->layout.flags |= TEXT_LAYER_1 | TEXT_LAYER_2;
  EXPECT_EQ(drevText_LayerOf(both), 1);
  drevText_DrawPass(1, 2);
  EXPECT_TRUE(g_seen.drawn.empty());
  drevText_DrawPass(1, 1);
  EXPECT_EQ(g_seen.drawn, std::vector<TextObject*>{both});
  drevText_Destroy(both);

  // Fade in: full alpha after 18 passes.
  TextObject* in = Make("in");
  in->layout.flags |= TEXT_FADE_IN;
  in->layout.alpha = 0;
  for (int i = 0; i < 17; ++i) drevText_DrawPass(1, 0);
  EXPECT_LT(in->layout.alpha, 1.0f);
  drevText_DrawPass(1, 0);
  EXPECT_EQ(in->layout.alpha, 1.0f);
  EXPECT_EQ(in->layout.flags & TEXT_FADE_IN, 0u);
  drevText_Destroy(in);

  // Fade out with 0x1000: destroyed in the pass in which alpha reaches 0.
  TextObject* out = Make("out");
  out->layout.flags |= TEXT_FADE_OUT_DESTROY;
  for (int i = 0; i < 17; ++i) drevText_DrawPass(1, 0);
  ASSERT_EQ(Count(), 1);
  g_seen.drawn.clear();
  drevText_DrawPass(1, 0);
  EXPECT_EQ(Count(), 0);
  EXPECT_TRUE(g_seen.drawn.empty());
}

TEST_F(Text, PassesWithoutAllDrawOnlyEveryPassObjectsButAgeAll) {
  TextObject* line = Make("line", 100, 0);
  TextObject* say = Make("say", 100, TEXT_EVERY_PASS);
  TextObject* hidden = Make("hidden", 100, TEXT_EVERY_PASS | TEXT_HIDDEN);
  line->layout.flags |= TEXT_FADE_OUT;
  drevText_DrawPass(0, 0);
  EXPECT_EQ(g_seen.drawn, std::vector<TextObject*>{say});
  EXPECT_EQ(line->timeLeft, 84);
  EXPECT_EQ(hidden->timeLeft, 84);
  EXPECT_LT(line->layout.alpha, 1.0f);
  drevText_SuspendDrawing();
  drevText_DrawPass(1, 0);
  EXPECT_EQ(line->timeLeft, 84);
  drevText_ResumeDrawing();
}

// A quit waiting ends the drawing of a pass (the frame is not shown); the
// objects still age.
TEST_F(Text, APassDrawsNoMoreWhileAQuitWaits) {
  for (int i = 0; i < TEXT_OBJECTS_MAX; ++i) ASSERT_NE(Make("x", 100, TEXT_PERSISTENT), nullptr);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  kv_Platform_PostQuit();
  drevText_DrawPass(1, 0);
  SDL_FlushEvent(SDL_QUIT);
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
  EXPECT_LT(g_seen.drawn.size(), 32u);
  EXPECT_EQ(drevText_First()->timeLeft, 84);
  g_seen.drawn.clear();
  drevText_DrawPass(1, 0);
  EXPECT_EQ(g_seen.drawn.size(), static_cast<size_t>(TEXT_OBJECTS_MAX));
}

TEST_F(Text, SoftwareDrawingGoesIntoTheOverlayBuffer) {
  TextObject* o = Make("X");
  o->layout.fgColor = drevText_PackColor(255, 0, 0, 255);
  o->layout.flags = TEXTFONT_CENTRE;
  o->homeX = 100;
  o->homeY = 50;
  // Outside a pass the canvas has no pixels: nothing is written.
  ASSERT_EQ(drevText_DrawTextObject(o, 0), 1);
  DisplayBuffer* overlay = drevText_GetOverlayBuffer();
  ASSERT_NE(overlay, nullptr);
  ASSERT_EQ(drevText_LockOverlayBuffer(), 1);
  ASSERT_EQ(drevText_PointCanvasAt(overlay), 1);
  drevText_DrawTextObject(o, 0);
  drevText_ResetCanvas();
  const auto* px = static_cast<const uint16_t*>(overlay->pixels);
  // 'X' centred at 100: its cell starts at 98; its top-left pixel is set.
  EXPECT_EQ(px[50 * 640 + 98], 0xF800);
  EXPECT_EQ(px[50 * 640 + 99], 0);
  EXPECT_EQ(drevText_GetSharedPalette()[0], 0xF800);
  EXPECT_EQ(drevText_GetSharedPalette()[3], 0xFA49);  // 75 brighter: (255, 75, 75)
  EXPECT_EQ(o->layout.fgColor, drevText_PackColor(255, 0, 0, 255));
  EXPECT_EQ(o->layout.hiColor, 3u);
  drevText_UnlockOverlayBuffer();
}

TEST_F(Text, DrawInfoForTheHardwareRenderer) {
  TextLayout layout = *drevText_GetTemplate(TextTemplate::TextObject);
  layout.x = 320;
  layout.y = 100;
  layout.flags = TEXTFONT_CENTRE | TEXT_ANCHOR_MIDDLE;
  TextObject* o = drevText_Register(drevText_Create(&layout, "centred"), 0, TEXT_PERSISTENT);
  const char* text = nullptr;
  float x = 0, y = 0, justify = -1, anchor = -1, alpha = 0;
  int clip[4] = {}, wrap = 0, first = -1, lines = -1;
  void* font = nullptr;
  ASSERT_EQ(
      1, drevText_GetTextObjectDrawInfo(o, &text, &x, &y, clip, nullptr, nullptr, nullptr, nullptr,
                                        &font, &justify, &first, &lines, &wrap, &anchor, &alpha));
  EXPECT_STREQ(text, "centred");
  EXPECT_EQ(x, 960.0f);
  EXPECT_EQ(y, (95 - 5) * 1080 / 480);
  EXPECT_EQ(justify, 0.5f);
  EXPECT_EQ(wrap, 1440);
  EXPECT_EQ(anchor, 0.5f);
  EXPECT_EQ(std::vector<int>(clip, clip + 4), (std::vector<int>{240, 0, 1440, 1080}));
  EXPECT_EQ(font, static_cast<void*>(TextFont_GetDefault()));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(lines, 999999);
  EXPECT_EQ(alpha, 1.0f);
  // Right and left justification measure from the clip edges.
  o->layout.flags = TEXTFONT_RIGHT | TEXT_ANCHOR_BOTTOM;
  drevText_GetTextObjectDrawInfo(o, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, &justify, nullptr, nullptr, &wrap, &anchor,
                                 nullptr);
  EXPECT_EQ(justify, 1.0f);
  EXPECT_EQ(wrap, 720);
  EXPECT_EQ(anchor, 1.0f);
  // An object without a font gets the built-in one and is no longer persistent.
  o->layout.font = nullptr;
  drevText_GetTextObjectDrawInfo(o, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr);
  EXPECT_EQ(o->layout.font, TextFont_GetDefault());
  EXPECT_EQ(o->state & TEXT_PERSISTENT, 0u);
}

TEST_F(Text, SayLineObjectsAndTheirOwners) {
  Actor* actor = MakeActor("talker");
  drevActor_CreateExtra(actor);
  actor->pExtra->talkColor = 0x00FF00;
  TextObject* say = drevText_MakeSayLineObject(actor, "hello", -1, -1);
  ASSERT_NE(say, nullptr);
  EXPECT_EQ(say->layout.x, 320);
  EXPECT_EQ(say->layout.y, 440);
  EXPECT_EQ(say->clip.x, 35);
  EXPECT_EQ(say->clip.y, 0);
  EXPECT_EQ(say->clip.width, 568);
  EXPECT_EQ(say->clip.height, 480);
  EXPECT_EQ(say->layout.flags, 0x65u);
  EXPECT_EQ(say->layout.fgColor, 0x00FF00u);
  EXPECT_EQ(say->owner, actor);
  EXPECT_NE(actor->flags & ACTOR_NO_FRUSTUM_CULL, 0u);
  actor->pExtra->sayLineText = drevText_Register(say, -1, 0xD);
  // Destroyed by a pass after PurgeText: the owner forgets it.
  ASSERT_EQ(Run("PurgeText()"), 0);
  drevText_DrawPass(1, 0);
  EXPECT_EQ(actor->pExtra->sayLineText, nullptr);
  EXPECT_EQ(Count(), 0);
  // ExpireText destroys say-lines at once and only gives the others -1.
  actor->pExtra->sayLineText =
      drevText_Register(drevText_MakeSayLineObject(actor, "again", 10, 20), -1, 0xD);
  TextObject* other = Make("stays until the pass", 100, TEXT_PERSISTENT);
  ASSERT_EQ(Run("ExpireText()"), 0);
  EXPECT_EQ(actor->pExtra->sayLineText, nullptr);
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(other->timeLeft, -1);
}

TEST_F(Text, TranslationModes) {
  char id[32];
  EXPECT_STREQ(drevText_TranslateText("/m12/Hello", id), "Hello");
  EXPECT_STREQ(id, "m12");
  EXPECT_STREQ(drevText_TranslateText("plain", id), "plain");
  EXPECT_STREQ(id, "");
  drevText_SetTranslationMode(1);
  EXPECT_STREQ(drevText_TranslateText("no id here", nullptr), "no id here");
  EXPECT_STREQ(drevText_TranslateText("/m1/fallback", nullptr), "fallback");
  drevText_SetTranslationMode(2);
  EXPECT_STREQ(drevText_TranslateText("/m1/fallback", nullptr), "/m1/fallback");
  const std::string longId = "/" + std::string(40, 'i') + "/t";
  drevText_TranslateText(longId.c_str(), id);
  EXPECT_EQ(std::string(id), std::string(31, 'i'));
  drevText_SetTranslationMode(0);
}

TEST_F(Text, StaleHandlesAreIgnoredAfterExpiryAndPoolReuse) {
  ASSERT_EQ(Run("old = MakeTextObject(\"old\")\n"
                "KillTextObject(old)"),
            0);
  TextObject* before = TextGlobal("old");
  ASSERT_NE(before, nullptr);
  drevText_DrawPass(1, 0);  // time 0, no longer persistent: gone
  EXPECT_EQ(TextGlobal("old"), nullptr);
  ASSERT_EQ(Run("new = MakeTextObject(\"new\")"), 0);
  EXPECT_EQ(TextGlobal("new"), before) << "the pool hands the same item out again";
  ASSERT_EQ(Run("ChangeTextObject(old, \"changed\")\n"
                "w = GetTextCharPosition(old, 3)\n"
                "KillTextObject(old)"),
            0);
  EXPECT_STREQ(before->text, "new");
  EXPECT_TRUE(IsNil("w"));
  EXPECT_NE(before->state & TEXT_PERSISTENT, 0u);
}

using presentation_test::g_at;
using presentation_test::g_block;
using presentation_test::Read;
using presentation_test::Write;

TEST_F(Text, SaveAndRestoreReverseTheList) {
  Actor* actor = MakeActor("a");
  TextObject* first = Make("first", 0, TEXT_PERSISTENT);
  TextObject* second = Make("second", 250, 0);
  second->owner = actor;
  second->layout.flags |= TEXT_LAYER_3;
  const int64_t firstId = first->savedId, secondId = second->savedId;
  g_block.clear();
  ASSERT_EQ(drevText_Save(Write), 0);
  EXPECT_EQ(g_block.size(), 4 + 2 * (8192 + 8 + 8 + 8 + 19 * 4 + 4 + 4 + 8) + 24);

  g_at = 0;
  ASSERT_EQ(drevText_Restore(Read), 0);
  EXPECT_EQ(g_at, g_block.size());
  TextObject* head = drevText_First();
  ASSERT_NE(head, nullptr);
  EXPECT_STREQ(head->text, "first");  // saved from the head: restored reversed
  EXPECT_STREQ(head->next->text, "second");
  TextObject* b = drevText_FindBySavedId(static_cast<uint32_t>(secondId), 0);
  ASSERT_EQ(b, head->next);
  EXPECT_EQ(drevText_FindBySavedId(static_cast<uint32_t>(firstId), 0), head);
  EXPECT_EQ(b->owner, actor);
  EXPECT_EQ(b->timeLeft, 250);
  EXPECT_EQ(b->layout.font, TextFont_GetDefault()) << "the built-in font comes back";
  EXPECT_EQ(b->layout.clip, &b->clip);
  EXPECT_EQ(drevText_LayerOf(b), 3);
  // New objects never reuse a restored serial.
  EXPECT_GT(Make("later")->savedId, std::max(firstId, secondId));
}

// A save may hold two objects of one serial: the serial finds the later
// listed, and once that one goes, the other.
TEST_F(Text, OfTwoRestoredObjectsOfOneSerialEachIsFoundInTurn) {
  TextObject* first = Make("first", 0, TEXT_PERSISTENT);
  TextObject* second = Make("second", 0, TEXT_PERSISTENT);
  second->savedId = first->savedId;
  const auto id = static_cast<uint32_t>(first->savedId);
  g_block.clear();
  ASSERT_EQ(drevText_Save(Write), 0);
  g_at = 0;
  ASSERT_EQ(drevText_Restore(Read), 0);
  TextObject* found = drevText_FindBySavedId(id, 0);
  ASSERT_EQ(found, drevText_First());
  TextObject* other = found->next;
  ASSERT_NE(other, nullptr);
  drevText_Destroy(found);
  EXPECT_EQ(drevText_FindBySavedId(id, 0), other);
  drevText_Destroy(other);
  EXPECT_EQ(drevText_FindBySavedId(id, 0), nullptr);
}

TEST_F(Text, RestoreRefusesShortAndBadBlocks) {
  Make("one", 0, TEXT_PERSISTENT);
  g_block.clear();
  ASSERT_EQ(drevText_Save(Write), 0);
  // A text without its terminator is read as 8191 characters: past the
  // budget, refused, and the running objects stay.
  const size_t record = 4;
  std::vector<uint8_t> terminated = g_block;
  std::memset(&g_block[record], 'z', 8192);
  g_at = 0;
  EXPECT_EQ(drevText_Restore(Read), 1);
  ASSERT_EQ(Count(), 1);
  EXPECT_STREQ(drevText_First()->text, "one");
  // An owner outside the actor table becomes none.
  g_block = terminated;
  std::memset(&g_block[record], 'z', 700);
  const size_t owner = record + 8192 + 24 + 19 * 4;
  const int32_t far = 1 << 30;
  std::memcpy(&g_block[owner], &far, 4);
  g_at = 0;
  ASSERT_EQ(drevText_Restore(Read), 0);
  ASSERT_EQ(Count(), 1);
  EXPECT_EQ(std::strlen(drevText_First()->text), 700u);
  EXPECT_EQ(drevText_First()->owner, nullptr);
  // Any short read: failure, with the objects as they were.
  TextObject* kept = drevText_First();
  for (size_t cut : {size_t{0}, size_t{2}, size_t{100}, g_block.size() - 1}) {
    std::vector<uint8_t> whole = g_block;
    g_block.resize(cut);
    g_at = 0;
    EXPECT_EQ(drevText_Restore(Read), 1) << cut;
    EXPECT_EQ(Count(), 1) << cut;
    EXPECT_EQ(drevText_First(), kept) << cut;
    g_block = whole;
  }
}

// A save that holds more than this build's tables take (saves of earlier
// builds may) is refused before anything of it is built, with a line that
// says so and names the block and the bound; the running objects stay.
TEST_F(Text, RestorePastTheTablesNamesTheBlockAndTheBound) {
  Actor* actor = MakeActor("talker");
  TextObject* said = drevText_Register(drevText_MakeSayLineObject(actor, "hi", -1, -1), -1, 0xD);
  g_block.clear();
  ASSERT_EQ(drevText_Save(Write), 0);
  const std::vector<uint8_t> one = g_block;
  const size_t kRecord = one.size() - 4 - 3 * 8;
  const size_t kState = kRecord - 12;
  // count records: each a copy of the say-line with `chars` characters and
  // its state bits.
  const auto block = [&](uint32_t count, size_t chars, uint32_t state) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &count, 4);
    for (uint32_t i = 0; i < count && i < 200; ++i) {
      std::vector<uint8_t> r(one.begin() + 4, one.begin() + 4 + static_cast<long>(kRecord));
      std::memset(r.data(), 0, TEXT_MAX);
      std::memset(r.data(), 'w', chars);
      std::memcpy(&r[kState], &state, 4);
      const int64_t id = 100 + i;
      std::memcpy(&r[kRecord - 8], &id, 8);
      b.insert(b.end(), r.begin(), r.end());
    }
    b.insert(b.end(), one.end() - 3 * 8, one.end());
    return b;
  };
  const int64_t most = TEXT_GLYPH_AREA_MOST / TEXT_GLYPH_AREA_LEAST;
  const struct {
    std::vector<uint8_t> block;
    const char* says;
  } cases[] = {
      {block(TEXT_OBJECTS_MAX + 1, 1, TEXT_PERSISTENT),
       "its \"TEXS\" block holds 65 text objects, past the bound of 64"},
      {block(SAYLINES_MOST + 1, 1, 0xD),
       "its \"TEXS\" block holds 17 say-lines, past the bound of 16"},
      {block(2, static_cast<size_t>(most / 2 + 1), TEXT_PERSISTENT),
       "its \"TEXS\" block holds text objects of 415872 glyph pixels, past the budget of 414720"},
      {block(1, 1000, 0xD),
       "its \"TEXS\" block holds say-lines of 576000 glyph pixels, past the budget of 518400"},
      {block(1000, 1, 0),
       "its \"TEXS\" block holds 1000 text objects and say-lines, past the bound of 80"},
  };
  for (const auto& c : cases) {
    g_block = c.block;
    g_at = 0;
    const std::string log = vqtest::LoggedBy(
        "text_restore.log", [&] { EXPECT_EQ(drevText_Restore(Read), 1) << c.says; });
    EXPECT_NE(log.find(std::string("[Text] - restore refused: the save holds more than this build "
                                   "allows: ") +
                       c.says),
              std::string::npos)
        << log;
    ASSERT_EQ(Count(), 1) << c.says;
    EXPECT_EQ(drevText_First(), said) << c.says;
  }
}

}  // namespace
