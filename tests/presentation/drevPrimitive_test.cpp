// 2D primitives: ids, layers, polygons, changes, clipping before the hooks
// and the PRMS block, through the script functions and a recording hook table.
#include "presentation/drevPrimitive.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ScriptTestSupport.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "quadrix/qxCamera.h"
#include "std/stdLiveTable.h"

namespace {

std::vector<std::string>& Hooks() {
  static std::vector<std::string> calls;
  return calls;
}

int RecordLine(qxCanvas*, int x0, int y0, int x1, int y1, int colour, int) {
  Hooks().push_back("line " + std::to_string(x0) + "," + std::to_string(y0) + " " +
                    std::to_string(x1) + "," + std::to_string(y1) + " c" + std::to_string(colour));
  return 1;
}

int RecordFill(qxCanvas*, int x0, int y0, int x1, int y1, int colour, int, float alpha) {
  Hooks().push_back("fill " + std::to_string(x0) + "," + std::to_string(y0) + " " +
                    std::to_string(x1) + "," + std::to_string(y1) + " c" +
                    std::to_string(static_cast<uint32_t>(colour)) + " a" +
                    std::to_string(static_cast<int>(alpha * 100)));
  return 1;
}

class Primitives : public ScriptRenderTest {
 protected:
  void SetUp() override {
    ScriptRenderTest::SetUp();
    kv_RenderHooks_ResetForTest();
    table_ = RenderHookTable{};
    table_.DrawClippedLine = RecordLine;
    table_.FillRect = RecordFill;
    kv_RenderHooks_Register(&table_);
    camera_ = qxCamera_New(90.0f, 0, 0.1f, 100.0f, 1.0f);
    qxCamera_SetCanvas(camera_, drevRender_GetCanvas());
    qxCamera_SetCurrent(camera_);
    Hooks().clear();
  }
  void TearDown() override {
    qxCamera_SetCurrent(nullptr);
    qxCamera_Free(camera_);
    ScriptRenderTest::TearDown();
  }
  std::vector<std::string> Pass(int mask) {
    Hooks().clear();
    drevPrimitive_DrawPass(mask);
    return Hooks();
  }
  RenderHookTable table_{};
  qxCamera* camera_ = nullptr;
};

TEST_F(Primitives, IdsStartAtOneAfterPurge) {
  EXPECT_EQ(Run("assert(DrawLine(10, 10, 20, 20) == 1 and DrawLine(1, 1, 2, 2) == 2)"), 0);
  EXPECT_EQ(Run("PurgePrimitiveQueue() assert(DrawLine(10, 10, 20, 20) == 1)"), 0);
  EXPECT_EQ(Run("assert(DrawRectangle(1, 2, 3, 4) == 2)"), 0);
  EXPECT_EQ(Run("assert(DrawLine(1, 2, 'x', 4) == nil and DrawPolygon(5) == nil)"), 0);
  EXPECT_EQ(Run("assert(DrawPolygon({}) == nil)"), 0);
  EXPECT_EQ(drevPrimitive_GetNextId(), 3);
}

TEST_F(Primitives, LayersSelectThePass) {
  ASSERT_EQ(Run("DrawLine(1, 2, 3, 4, {layer = 4, color = Color(255)})"
                " DrawLine(5, 6, 7, 8, {layer = 3})"),
            0);
  EXPECT_EQ(Pass(1 | 2), std::vector<std::string>{"line 5,6 7,8 c0"});
  EXPECT_EQ(Pass(4), std::vector<std::string>{"line 1,2 3,4 c63488"});
  drevPrimitive_Suspend();
  EXPECT_TRUE(Pass(15).empty());
  drevPrimitive_Resume();
  EXPECT_EQ(Pass(15).size(), 2u);
}

TEST_F(Primitives, PolygonIsKilledWhole) {
  ASSERT_EQ(Run("id = DrawPolygon({10, 10, 20, 10, 20, 30}) other = DrawLine(0, 0, 1, 1)"), 0);
  const std::vector<std::string> edges = {"line 10,10 20,10 c0", "line 20,10 20,30 c0",
                                          "line 0,0 1,1 c0"};
  EXPECT_EQ(Pass(2), edges);
  drevRender_ClearDirtyRects();
  ASSERT_EQ(Run("KillPrimitive(id)"), 0);
  EXPECT_EQ(Pass(2), std::vector<std::string>{"line 0,0 1,1 c0"});
  EXPECT_GT(drevRender_GetDirtyRectCount(), 0);  // killed edges marked dirty
  // One point uses an id but draws nothing; a missing y counts 0.
  ASSERT_EQ(Run("assert(DrawPolygon({5}) == other + 1)"), 0);
  EXPECT_EQ(Pass(2).size(), 1u);
}

TEST_F(Primitives, ChangePrimitive) {
  ASSERT_EQ(Run("line = DrawLine(1, 1, 2, 2, {layer = 1})"
                " ChangePrimitive(line, {layer = 4})"),
            0);
  EXPECT_EQ(drevPrimitive_GetFirst()->layer, 2);
  ASSERT_EQ(Run("PurgePrimitiveQueue() poly = DrawPolygon({10, 10, 20, 10, 20, 30})"
                " ChangePrimitive(poly, {x = 100})"),
            0);
  const std::vector<std::string> moved = {"line 100,10 110,10 c0", "line 110,10 110,30 c0"};
  EXPECT_EQ(Pass(2), moved);
  ASSERT_EQ(Run("ChangePrimitive(poly, {xoffset = -100, yoffset = 5})"
                " ChangePrimitive(poly, {x2 = 50})"
                " ChangePrimitive(poly, {color = Color(65280)})"),
            0);
  const std::vector<std::string> changed = {"line 0,15 50,15 c2016", "line 10,15 10,35 c2016"};
  EXPECT_EQ(Pass(2), changed);
  ASSERT_EQ(Run("ChangePrimitive(poly, {width = 5, height = 6}) ChangePrimitive(999, {x = 1})"
                " ChangePrimitive('x', {x = 1}) ChangePrimitive(poly, 3)"),
            0);
  EXPECT_EQ(Pass(2)[0], "line 0,15 5,21 c2016");
}

TEST_F(Primitives, RectanglesCornersAnyOrderAndScreenClipping) {
  ASSERT_EQ(Run("DrawRectangle(100, 50, 10, 5, {filled = 1, alpha = 0.5, color = Color(255)})"), 0);
  ASSERT_EQ(Run("DrawRectangle(10, 5, 100, 50, {filled = 1, alpha = 0.5, color = Color(255)})"), 0);
  const auto fills = Pass(2);
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[0], fills[1]);
  EXPECT_EQ(fills[0], "fill 10,5 100,50 c255 a50");

  // Script coordinates of +-2e9: clipped before the hooks, dirty areas cut.
  Hooks().clear();
  ASSERT_EQ(Run("PurgePrimitiveQueue()"
                " DrawRectangle(-2000000000, -2000000000, 2000000000, 2000000000, {filled = 1})"
                " DrawLine(-2000000000, 240, 2000000000, 240)"
                " DrawLine(-2000000000, -5, 2000000000, -5)"),
            0);
  const std::vector<std::string> clipped = {"fill 0,0 639,479 c0 a100", "line 0,240 639,240 c0"};
  EXPECT_EQ(Pass(2), clipped);
  drevRender_ClearDirtyRects();
  ASSERT_EQ(Run("PurgePrimitiveQueue()"), 0);
  DirtyRectInfo r[8];
  const int n = drevRender_GetDirtyRects(r, 8);
  ASSERT_GT(n, 0);
  for (int i = 0; i < n; ++i) {
    EXPECT_GE(r[i].x, 0);
    EXPECT_LE(r[i].x + r[i].width, 640);
  }
  // An outline far off the screen draws no side on the screen.
  ASSERT_EQ(Run("DrawRectangle(-2000000000, -2000000000, -1000, -1000)"), 0);
  EXPECT_TRUE(Pass(2).empty());
}

// What the log said since StartLog.
void StartLog() {
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("primitive_bounds.log"), 1);
}
std::string EndLog() {
  kv_Log_ResetForTest();
  std::ifstream in("primitive_bounds.log");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

constexpr int kScreensFilled = static_cast<int>(PRIMITIVE_FILL_MOST / (640 * 480));

// Every frame draws the whole queue: past its bounds a creation makes
// nothing and the script gets nil, a change that would fill more is taken
// back; the first refusal is one log line and the later ones are counted;
// what a killed primitive held is room again.
TEST_F(Primitives, ScriptsAreHeldToWhatAFrameMayDraw) {
  const uint64_t refusedBefore = drevPrimitive_Table().Refused();
  StartLog();
  ASSERT_EQ(Run("local i = 0 while i < " + std::to_string(kScreensFilled) +
                " do assert(DrawRectangle(0, 0, 639, 479, {filled = 1})) i = i + 1 end"),
            0);
  // The fill is counted on the screen: off it and outlined, nothing is filled.
  EXPECT_EQ(Run("assert(DrawRectangle(0, 0, 0, 0, {filled = 1}) == nil)"
                " assert(DrawRectangle(-9, -9, -1, 900, {filled = 1}))"
                " assert(DrawRectangle(0, 0, 639, 479))"
                " away = DrawRectangle(-20, -20, -11, -11, {filled = 1})"
                " ChangePrimitive(away, {x = 0, y = 0})"),
            0);
  const Primitive* last = drevPrimitive_GetFirst();
  while (last->next) last = last->next;
  EXPECT_EQ(last->x0, -20);
  EXPECT_EQ(last->y1, -11);
  ASSERT_EQ(Run("local i = 0 while i < " + std::to_string(PRIMITIVES_MOST) +
                " and DrawLine(0, 0, 1, 1) do i = i + 1 end"
                " assert(DrawLine(0, 0, 1, 1) == nil and DrawPolygon({1, 1, 2, 2}) == nil)"
                " KillPrimitive(away) assert(DrawPolygon({1, 1, 2, 2}))"
                " assert(DrawPolygon({1, 1, 2, 2}) == nil)"),
            0);
  int count = 0;
  for (const Primitive* p = drevPrimitive_GetFirst(); p; p = p->next) ++count;
  EXPECT_EQ(count, PRIMITIVES_MOST);
  // The rectangle of one pixel, the change, the line that ended the loop,
  // the line and the polygon after it, the last polygon.
  EXPECT_EQ(drevPrimitive_Table().Refused() - refusedBefore, 6u);
  EXPECT_EQ(drevPrimitive_Table().Live(), PRIMITIVES_MOST);
  EXPECT_EQ(drevPrimitive_Table().Drawn(), PRIMITIVE_FILL_MOST);
  const std::string log = EndLog();
  EXPECT_NE(log.find("[Primitive] - primitives: a new rectangle is refused: 1 screen pixels filled "
                     "more would pass the 614400 the primitives may draw (later refusals are "
                     "counted, not logged)"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("refused"), log.rfind("refused")) << log;
}

// A quit waiting ends the draw pass: the frame is not shown.
TEST_F(Primitives, ADrawPassEndsWhileAQuitWaits) {
  for (int i = 0; i < PRIMITIVES_MOST; ++i) ASSERT_NE(drevPrimitive_AddLine(0, i % 480, 9, i % 480, 0, 0, 2), 0);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  kv_Platform_PostQuit();
  const size_t drawn = Pass(2).size();
  SDL_FlushEvent(SDL_QUIT);
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
  EXPECT_LT(drawn, 100u);
  EXPECT_EQ(Pass(2).size(), static_cast<size_t>(PRIMITIVES_MOST));
}

struct Stream {
  std::vector<uint8_t> bytes;
  size_t at = 0;
};
Stream g_stream;
int Write(void* data, size_t n) {
  auto* p = static_cast<uint8_t*>(data);
  g_stream.bytes.insert(g_stream.bytes.end(), p, p + n);
  return 0;
}
int Read(void* data, size_t n) {
  if (g_stream.at + n > g_stream.bytes.size()) return 1;
  std::memcpy(data, g_stream.bytes.data() + g_stream.at, n);
  g_stream.at += n;
  return 0;
}

TEST_F(Primitives, SaveBlockRoundTrip) {
  ASSERT_EQ(
      Run("DrawLine(1, 2, 3, 4, {layer = 1, color = Color(255)})"
          " DrawPolygon({5, 6, 7, 8, 9, 10}, {layer = 8})"
          " DrawRectangle(11, 12, 13, 14, {filled = 1, alpha = 0.25, color = Color(16711680)})"),
      0);
  const auto before = Pass(15);
  g_stream = Stream{};
  ASSERT_EQ(drevPrimitive_Save(Write), 0);
  EXPECT_EQ(g_stream.bytes.size(), 4u + 4 * 48);
  drevPrimitive_Purge();
  ASSERT_EQ(drevPrimitive_Restore(Read), 0);
  EXPECT_EQ(Pass(15), before);
  EXPECT_EQ(drevPrimitive_GetNextId(), 4);
  EXPECT_EQ(drevPrimitive_GetFirst()->layer, 1);
  EXPECT_EQ(drevPrimitive_GetFirst()->next->next->layer, 8);

  // Unknown kinds are dropped, bad layers become 2, a short stream fails empty.
  const int32_t kind = 7, layer = 5;
  std::memcpy(g_stream.bytes.data() + 4, &kind, 4);
  std::memcpy(g_stream.bytes.data() + 4 + 48 + 8, &layer, 4);
  g_stream.at = 0;
  ASSERT_EQ(drevPrimitive_Restore(Read), 0);
  EXPECT_EQ(Pass(15).size(), 3u);
  EXPECT_EQ(drevPrimitive_GetFirst()->layer, 2);
  g_stream.bytes.resize(60);
  g_stream.at = 0;
  EXPECT_EQ(drevPrimitive_Restore(Read), 1);
  EXPECT_EQ(drevPrimitive_GetFirst(), nullptr);
}

// The books of the queue follow every creation, change, kill and restore,
// so a refusal reads them and never the queue; an id's records are found
// among many of other ids.
TEST_F(Primitives, TheBooksFollowTheQueue) {
  const stdLiveTable& table = drevPrimitive_Table();
  ASSERT_EQ(Run("local i = 0 while i < 300 do DrawLine(0, 0, i, i) i = i + 1 end"
                " a = DrawRectangle(0, 0, 9, 9, {filled = 1})"
                " b = DrawPolygon({0, 0, 5, 5, 9, 0, 0, 0})"
                " c = DrawRectangle(0, 0, 99, 0, {filled = 1})"
                " ChangePrimitive(a, {width = 19})"
                " ChangePrimitive(b, {xoffset = 3})"),
            0);
  EXPECT_EQ(table.Live(), 300 + 1 + 3 + 1);
  EXPECT_EQ(table.Drawn(), 20 * 10 + 100);
  // A polygon's edges move together, and only they.
  int moved = 0;
  for (const Primitive* p = drevPrimitive_GetFirst(); p; p = p->next) {
    if (p->kind == kPrimitiveEdge) moved += p->x0 >= 3;
  }
  EXPECT_EQ(moved, 3);
  ASSERT_EQ(Run("KillPrimitive(a) KillPrimitive(b) ChangePrimitive(c, {y2 = 479})"), 0);
  EXPECT_EQ(table.Live(), 301);
  EXPECT_EQ(table.Drawn(), 100 * 480);
  g_stream = Stream{};
  ASSERT_EQ(drevPrimitive_Save(Write), 0);
  ASSERT_EQ(drevPrimitive_Restore(Read), 0);
  EXPECT_EQ(table.Live(), 301);
  EXPECT_EQ(table.Drawn(), 100 * 480);
  drevPrimitive_Purge();
  EXPECT_EQ(table.Live(), 0);
  EXPECT_EQ(table.Drawn(), 0);
}

// One record of the block: a line, or a filled rectangle over the screen.
void WriteRecord(bool filled) {
  const int32_t kind = filled ? kPrimitiveRect : kPrimitiveLine;
  const int32_t words[12] = {kind, 1, 2, 0, 0, 639, 479, 0, 0, 0x3f800000, -1, filled ? 1 : 0};
  for (int32_t w : words) Write(const_cast<int32_t*>(&w), 4);
}

// A block past the bounds, in its count or in what its records fill, is
// refused before the queue is built: the queue stays empty, and a count
// past the bound is refused before a record is read.
TEST_F(Primitives, ARestorePastTheBoundsIsRefusedBeforeBuilding) {
  const struct {
    uint32_t count;
    int filled;
    int result;
    size_t readTo;  // 0: the whole block
    const char* line;
  } cases[] = {
      {PRIMITIVES_MOST, kScreensFilled, 0, 0, nullptr},
      {PRIMITIVES_MOST + 1, 0, 1, 4,
       "[Primitive] - restore refused: the save's \"PRMS\" block holds 513 primitives, more "
       "than the 512 this build allows"},
      {16, kScreensFilled + 1, 1, 0,
       "[Primitive] - restore refused: the save's \"PRMS\" block holds primitives drawing "
       "921600 screen pixels filled, more than the 614400 this build allows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    g_stream = Stream{};
    Write(const_cast<uint32_t*>(&c.count), 4);
    for (uint32_t i = 0; i < c.count; ++i) WriteRecord(static_cast<int>(i) < c.filled);
    StartLog();
    EXPECT_EQ(drevPrimitive_Restore(Read), c.result);
    const std::string log = EndLog();
    EXPECT_EQ(g_stream.at, c.readTo ? c.readTo : g_stream.bytes.size());
    int count = 0;
    for (const Primitive* p = drevPrimitive_GetFirst(); p; p = p->next) ++count;
    EXPECT_EQ(count, c.result == 0 ? static_cast<int>(c.count) : 0);
    if (c.line) {
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
  }
}

}  // namespace
