// The debug-key handler and the debug views: the keys go through the input
// layer over a thin fake of its devices, with the scripts' switch in the
// engine key hooks; the debug lines go through the 3D line primitive onto a
// camera's canvas, and a recording hook table sees the lines it draws.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "RenderTestSupport.h"
#include "platform/kv_Platform.h"
#include "quadrix/qxCamera.h"
#include "quadrix/qxPrimitive.h"
#include "std/stdInput.h"

namespace {

int& KeysEnabled() {
  static int enabled = 1;
  return enabled;
}
uint32_t& Ticks() {
  static uint32_t ticks = 1000;
  return ticks;
}
// A line as the 3D primitive hands it to the back ends, in screen pixels.
struct Line {
  int x0, y0, x1, y1, colour, pattern;
  bool operator==(const Line&) const = default;
};
std::vector<Line>& Lines() {
  static std::vector<Line> lines;
  return lines;
}

// The devices behind the input layer: no controllers, no mouse, a clock the
// test moves.
constexpr stdInputDevices kDevices = {
    .getTicks = [] { return Ticks(); },
    .getControllerAxis = [](int, int) { return 0; },
    .getControllerButton = [](int, int) { return 0; },
    .getControllerButtonCount = [](int) { return 0; },
    .openController = [](int) { return -1; },
    .joystickCount = [] { return 0; },
    .getMouseState = [](int* x, int* y) { *x = *y = 0; },
    .getWindowSize = [](int* w, int* h) { *w = 1920, *h = 1080; },
    .getMouseButton = [](int) { return 0; },
    .updateDevices = [] {},
};

// The keys the handler reads.
constexpr int kHandlerKeys[] = {224, 32, 104, 98, 108, 99, 114};

class Debug : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    KeysEnabled() = 1;
    Ticks() = 1000;
    Lines().clear();
    stdInput_SetDevices(&kDevices);
    ASSERT_EQ(stdInput_Startup(), 1);
    savedKeyHooks_ = *kv_Platform_GetEngineKeyHooks();
    kvEngineKeyHooks keys = savedKeyHooks_;
    keys.debugKeysEnabled = [] { return KeysEnabled(); };
    kv_Platform_SetEngineKeyHooks(&keys);
    // A camera 10 units behind the origin looks along +y at the canvas.
    camera_ = qxCamera_New(70.0f, 0, 0.1f, 100.0f, 1.0f);
    ASSERT_NE(camera_, nullptr);
    qxCamera_SetCurrent(camera_);
    qxCamera_SetCanvas(camera_, drevRender_GetCanvas());
    qxMatrix34 placement;
    qxMatrix34_Identity(&placement);
    placement.t = {0.0f, -10.0f, 0.0f};
    qxCamera_Update(&placement);
    lines_ = RenderHookTable{};
    lines_.DrawLine = [](qxCanvas*, int x0, int y0, int x1, int y1, int colour, int pattern) {
      Lines().push_back({x0, y0, x1, y1, colour, pattern});
      return 1;
    };
    ASSERT_NE(kv_RenderHooks_Register(&lines_), nullptr);
  }
  void TearDown() override {
    drevRender_FreeBuffers();  // the canvas goes before the camera that holds it
    qxCamera_SetCurrent(nullptr);
    qxCamera_Free(camera_);
    // Every key up again for the next test.
    Press({});
    kv_Platform_SetEngineKeyHooks(&savedKeyHooks_);
    stdInput_Shutdown();
    stdInput_SetDevices(nullptr);
    RenderTest::TearDown();
  }
  // One frame of the input layer with these keys down (the others up), then
  // the handler.
  int Press(const std::set<int>& keys) {
    ++Ticks();
    for (int code : kHandlerKeys) stdInput_KeyEvent(code, keys.count(code) ? 1 : 0, Ticks(), 0);
    stdInput_ReadControls();
    return drevRender_DebugKeyHandler(0.016f);
  }

  // The line the 3D primitive draws from a to b on the test's camera.
  static Line Projected(const qxVector3& a, const qxVector3& b, int colour, int pattern) {
    const size_t before = Lines().size();
    EXPECT_EQ(qxPrimitive_DrawLine3(&a, &b, nullptr, nullptr, nullptr, nullptr, colour, pattern),
              1);
    if (Lines().size() != before + 1) return Line{};
    const Line line = Lines().back();
    Lines().pop_back();
    return line;
  }

  kvEngineKeyHooks savedKeyHooks_{};
  qxCamera* camera_ = nullptr;
  RenderHookTable lines_{};
};

TEST_F(Debug, HandlerNeedsTheKeysEnabledAndTheModifier) {
  KeysEnabled() = 0;
  EXPECT_EQ(Press({224, 32}), 0);
  KeysEnabled() = 1;
  EXPECT_EQ(Press({32}), 0);
  EXPECT_EQ(drevRender_IsDebugView(), 0);
  EXPECT_EQ(Press({224}), 1);
  EXPECT_EQ(drevRender_IsDebugView(), 0);
}

TEST_F(Debug, HeldKeysToggleOnceAndViewKeysWaitForTheView) {
  for (int frame = 0; frame < 30; ++frame) Press({224, 32});
  EXPECT_EQ(drevRender_IsDebugView(), 1);
  Press({224});
  Press({224, 32});
  EXPECT_EQ(drevRender_IsDebugView(), 0);

  const uint32_t start = drevRender_GetDebugFlags();
  Press({224, 98, 108, 99, 114});  // b l c r with the view off: nothing
  EXPECT_EQ(drevRender_GetDebugFlags(), start);
  Press({224, 104});  // h acts by itself
  EXPECT_EQ(drevRender_GetDebugFlags() ^ start, kDebugHotspots);

  Press({224});
  Press({224, 32, 98, 108, 99, 114});  // view on, then the four act at once
  EXPECT_EQ(drevRender_GetDebugFlags() ^ start, kDebugHotspots | kDebugView | kDebugSectors |
                                                    kDebugLights | kDebugCameras |
                                                    kDebugDirtyRects);
}

TEST_F(Debug, TurningTheViewOffMarksTheUnalignedViewport) {
  RenderOptions options = {4, 3, 1, 1, 0, 0, 2};
  ASSERT_EQ(drevRender_OpenBuffers(display_, z_, 5, 2, 634, 477, &options), 1);
  drevRender_SetBufferCount(2);
  drevRender_ToggleDebugView();
  drevRender_ClearDirtyRects();
  drevRender_ToggleDebugView();
  DirtyRectInfo r[4];
  ASSERT_EQ(drevRender_GetDirtyRects(r, 4), 2);
  for (const DirtyRectInfo& d : r) {
    if (&d - r >= 2) break;
    EXPECT_EQ(d.x, 5);
    EXPECT_EQ(d.width, 630);
    EXPECT_EQ(d.y, 2);
    EXPECT_EQ(d.height, 476);
    EXPECT_EQ(d.zRestore, 1);
  }
}

TEST_F(Debug, SpotPyramidOfIntensityTenAndCosineHalf) {
  const qxVector3 p{1, 2, 3}, dir{0, 1, 0};
  drevRender_DrawSpotPyramid(&p, &dir, 10.0f, 0.5f, 77);
  const std::vector<Line> drawn = Lines();
  ASSERT_EQ(drawn.size(), 8u);
  const qxVector3 corner[4] = {{1.5f, 3, 3.5f}, {1.5f, 3, 2.5f}, {0.5f, 3, 2.5f}, {0.5f, 3, 3.5f}};
  for (int i = 0; i < 4; ++i) {
    // The edges run from the light to each corner; the base joins corner i
    // to corner i + 1.
    EXPECT_EQ(drawn[i], Projected(p, corner[i], 77, -1)) << i;
    EXPECT_EQ(drawn[4 + i], Projected(corner[i], corner[(i + 1) % 4], 77, -1)) << i;
  }
}

TEST_F(Debug, GroundGrid) {
  drevRender_DrawGroundGrid();
  const std::vector<Line> drawn = Lines();
  ASSERT_EQ(drawn.size(), 43u);
  const int grey = drevRender_debugColours[kColourGrey];
  const int white = drevRender_debugColours[kColourWhite];
  const int pattern = static_cast<int>(0xff00ff00u);
  EXPECT_EQ(drawn[0], Projected({-1, -1, 0}, {1, -1, 0}, grey, pattern));
  EXPECT_EQ(drawn[1], Projected({-1, -1, 0}, {-1, 1, 0}, grey, pattern));
  EXPECT_EQ(drawn[38], Projected({-1, 0.9f, 0}, {1, 0.9f, 0}, grey, pattern));
  EXPECT_EQ(drawn[40], Projected({0, 0, 0}, {2, 0, 0}, white, -1));
  EXPECT_EQ(drawn[42], Projected({0, 0, 0}, {0, 0, 2}, white, -1));
}

}  // namespace
