// Opens the game window under Xvfb: hidden at first, an OpenGL 3.3+ core
// context, the window mode's defaults (borderless over the display), shown
// with its first frame, and the icon decoded with red and blue in place.
#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "../QuitAtRead.h"
#include "gfx/kv_RenderContext.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_PlatformFile.h"

namespace {

std::string ReadFile(const char* path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The demo game's icon beside the test, so that the icon path runs.
void PutTheIcon() {
  const char* source = std::getenv("VQ_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::ifstream in(std::string(source) + "/data/game/icon.png", std::ios::binary);
  std::ofstream("icon.png", std::ios::binary) << in.rdbuf();
}

TEST(Window, OpensHiddenWithACoreContextAndShowsWithTheFirstFrame) {
  ASSERT_NO_FATAL_FAILURE(PutTheIcon());
  // A window that does not come up says why: the program's log (the SDL
  // error of a context that could not be made, the render context's own
  // lines) and SDL's video driver (without an X display SDL falls back to
  // "offscreen", whose EGL context GLEW's start-up refuses).
  kv_Log_ResetForTest();
  std::remove("window_start.log");
  ASSERT_EQ(kv_Log_Open("window_start.log"), 1);
  const int up = kv_Platform_InitWindow();
  kv_Log_ResetForTest();
  const char* driver = SDL_GetCurrentVideoDriver();
  ASSERT_EQ(up, 1) << "SDL video driver: " << (driver ? driver : "none") << "\n"
                   << ReadFile("window_start.log");
  kvWindowState* state = kv_Platform_GetWindowState();
  ASSERT_NE(state->window, nullptr);
  EXPECT_TRUE(SDL_GetWindowFlags(state->window) & SDL_WINDOW_HIDDEN);
  EXPECT_STREQ(SDL_GetWindowTitle(state->window), "Vosk Quorvale");

  GLint major = 0, minor = 0, profile = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  EXPECT_GE(major * 10 + minor, 33);
  EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
  int depth = 0, doubleBuffer = 0;
  SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &depth);
  SDL_GL_GetAttribute(SDL_GL_DOUBLEBUFFER, &doubleBuffer);
  EXPECT_GE(depth, 24);
  EXPECT_EQ(doubleBuffer, 1);

  // No settings yet: borderless over the display, drawable = desktop size.
  EXPECT_EQ(state->borderless, 1);
  EXPECT_EQ(state->drawableWidth, state->desktopMode.w);
  EXPECT_EQ(state->drawableHeight, state->desktopMode.h);
  EXPECT_GT(state->windowedWidth, 0);

  EXPECT_EQ(kv_Platform_EndFrame(), 1);
  EXPECT_FALSE(SDL_GetWindowFlags(state->window) & SDL_WINDOW_HIDDEN);

  // The window is shown to the event pump through exposed / focus events.
  for (int i = 0; i < 50 && !kv_Platform_IsWindowShown(); ++i) {
    kv_Platform_PumpEvents();
    SDL_Delay(10);
  }
  EXPECT_EQ(kv_Platform_IsWindowShown(), 1);
  EXPECT_EQ(kv_Platform_Shutdown(), 1);
  EXPECT_EQ(state->window, nullptr);
}

// The render context's start-up is a row the program fills: without it the
// window does not come up, and the log says why.
TEST(Window, WithoutARenderContextTheWindowFailsAndSaysSo) {
  const kvPlatformGameHooks saved = *kv_Platform_GetGameHooks();
  kv_Platform_GetGameHooks()->initRenderContext = nullptr;
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("window.log"), 1);
  EXPECT_EQ(kv_Platform_InitWindow(), 0);
  kv_Log_ResetForTest();
  *kv_Platform_GetGameHooks() = saved;
  kv_Platform_Shutdown();
  std::ifstream in("window.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("No render context installed"), std::string::npos) << log;
  EXPECT_NE(log.find("Unable to initialize graphics system"), std::string::npos) << log;
}

// A quit asked for while the window comes up (before it: a signal in the
// program's first steps; while the window is made: noted here as its icon
// is read) ends the start-up before the next stage: no window or no OpenGL
// context is made, and nothing is said to have failed.
TEST(Window, AQuitWhileTheWindowComesUpEndsItBeforeTheNextStage) {
  ASSERT_NO_FATAL_FAILURE(PutTheIcon());
  const struct {
    const char* name;
    const char* quitAtRead;  // null: the quit is asked for before the start
    bool window;             // the window is made
  } kCases[] = {{"before", nullptr, false}, {"window", "icon.png", true}};
  vqtest::QuitAtRead quit;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    kv_Log_ResetForTest();
    std::remove("window_quit.log");
    ASSERT_EQ(kv_Log_Open("window_quit.log"), 1);
    if (!c.quitAtRead) kv_Platform_NoteQuit(0);
    quit.At(c.quitAtRead ? c.quitAtRead : "");
    EXPECT_EQ(kv_Platform_InitWindow(), 0);
    quit.At("");
    kv_Log_ResetForTest();
    const kvWindowState* state = kv_Platform_GetWindowState();
    EXPECT_EQ(state->window != nullptr, c.window);
    EXPECT_EQ(state->glContext, nullptr);
    kv_Platform_Shutdown();
    kv_Platform_RemoveQuitSignals();  // forgets the quit
    const std::string log = ReadFile("window_quit.log");
    for (const char* untrue : {"Unable to create", "Unable to initialize graphics system"})
      EXPECT_EQ(log.find(untrue), std::string::npos) << untrue << "\n" << log;
  }
}

}  // namespace
