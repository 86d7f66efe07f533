// The mouse axes of the game's window under Xvfb: the window (borderless over
// the 1280 x 1024 display) is not 1920 x 1080. A pointer position reaches the
// input layer as a motion event through the platform's event pump; the
// layer maps it onto the 1920 x 1080 screen the way the picture and the
// overlays are fitted into the back buffer (the game's 1440 x 1080 picture
// as wide as the window, bars above and below), then takes the formula
// (x * 640 - 153600) / 1440, y * 480 / 1080.
#include <SDL.h>
#include <gtest/gtest.h>

#include "gfx/kv_RenderContext.h"
#include "platform/kv_Platform.h"
#include "std/stdInput.h"

namespace {

TEST(MouseAxes, AWindowOfAnotherSizeIsFittedAsThePictureIs) {
  ASSERT_EQ(kv_Platform_InitWindow(), 1);
  kvWindowState* state = kv_Platform_GetWindowState();
  ASSERT_NE(state->window, nullptr);
  ASSERT_EQ(kv_Platform_BeginFrame(), 1);
  ASSERT_EQ(kv_Platform_EndFrame(), 1);
  int width = 0, height = 0;
  SDL_GetWindowSize(state->window, &width, &height);
  ASSERT_EQ(width, 1280);
  ASSERT_EQ(height, 1024);
  int backWidth = 0, backHeight = 0;
  kv_Platform_GetBackBufferSize(&backWidth, &backHeight);
  ASSERT_EQ(backWidth, 1280);
  ASSERT_EQ(backHeight, 1024);

  // The window system's own events of the shown window (the pointer that
  // stands over it among them) come first.
  for (int i = 0; i < 50 && !kv_Platform_IsWindowShown(); ++i) {
    kv_Platform_PumpEvents();
    SDL_Delay(10);
  }
  ASSERT_EQ(kv_Platform_IsWindowShown(), 1);
  for (int i = 0; i < 10; ++i) {
    kv_Platform_PumpEvents();
    SDL_Delay(10);
  }

  stdInput_SetDevices(nullptr);
  ASSERT_EQ(stdInput_Open(), 1);
  stdInput_Startup();
  ASSERT_EQ(stdInput_EnableAxis(12), 1);
  ASSERT_EQ(stdInput_EnableAxis(13), 1);

  // The picture spans x 0-1280 and y 32-992 of the window (scale 8/9).
  const struct {
    int x, y, gameX, gameY;
  } cases[] = {
      {160, 992, 80, 480}, {1120, 32, 560, 0},     {640, 512, 320, 240},
      {0, 0, 0, -16},      {1280, 1024, 640, 496},
  };
  for (const auto& c : cases) {
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = SDL_GetWindowID(state->window);
    motion.motion.x = c.x;
    motion.motion.y = c.y;
    ASSERT_EQ(SDL_PushEvent(&motion), 1) << SDL_GetError();
    kv_Platform_PumpEvents();
    SDL_Delay(2);  // the input layer reads once per tick
    stdInput_ReadControls();
    EXPECT_EQ(stdInput_GetAxisRaw(12), c.gameX - 320) << c.x << ", " << c.y;
    EXPECT_EQ(stdInput_GetAxisRaw(13), c.gameY - 240) << c.x << ", " << c.y;
  }
  stdInput_Shutdown();
  stdInput_CloseGameControllers();
  EXPECT_EQ(kv_Platform_Shutdown(), 1);
}

}  // namespace
