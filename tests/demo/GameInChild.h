// A game of a staged folder started in this process as the program starts
// it, played frame by frame on a game clock of 33 ms a frame with real key
// presses through the X test extension, and the child process each play
// runs in (the engine starts once per process). For the end-to-end tests
// that need neither movies nor the demo scene's clocks.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "XTestInput.h"
#include "app/voskdemo.h"
#include "engine/drevMain_Save.h"
#include "engine/drevTime.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_Registry.h"
#include "platform/kv_Save.h"

namespace gamechild {

namespace fs = std::filesystem;

inline uint32_t g_now = 1000;
inline uint32_t GameTicks() {
  return g_now;
}

inline std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Game {
 public:
  // The scene's messages the waits look for start with the prefix.
  explicit Game(std::string prefix = "[Demo] - ") : prefix_(std::move(prefix)) {}
  ~Game() {
    if (started_) {
      kv_Platform_PostQuit();
      while (!kv_Platform_GetState()->quit) kv_Platform_RunOnce();
      kv_Platform_Shutdown();
    }
  }

  // The game of `folder` started as the program does; with `classic` 0 or 1
  // the rendering is chosen first (as the settings would).
  bool Start(const fs::path& folder, int classic = -1) {
    fs::current_path(folder);
    if (!std::freopen("messages.txt", "w", stderr)) return false;
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    drevTime_SetTickSource(GameTicks);
    kv_Log_Open("Vosk.log");
    kv_Save_InitWriteDirectory();
    if (!kv_Platform_InitWindow()) return false;
    voskdemo_InitRenderBackends();
    if (!kv_Platform_GetGameHooks()->init("-log")) return false;
    kv_Platform_GetState()->loopRunning = 1;
    started_ = true;
    if (classic >= 0) kv_Registry_WriteFloat("RenderingMode", static_cast<float>(classic));
    return xtest::Open(kv_Platform_GetWindowState()->window) == 1;
  }

  // One frame of 33 ms of game time; a save or load at work on its thread
  // is waited for first, so the game sees it end at the same frame on any
  // machine.
  void Frame() {
    for (;;) {
      const int io = drevMain_saveIoState.load();
      if (io != kSaveIoWriting && io != kSaveIoReading && io != kSaveIoErasing) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    g_now += 33;
    kv_Platform_PumpEvents();
    kv_Platform_GetGameHooks()->tick();
  }
  void Frames(int count) {
    for (int i = 0; i < count; ++i) Frame();
  }
  static size_t Count(const std::string& text) {
    const std::string all = ReadAll("messages.txt");
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  // Runs frames until the scene has said the text `times` times (at most
  // `frames` frames).
  bool Await(const std::string& text, int frames, size_t times = 1) {
    for (int i = 0; i < frames && Count(prefix_ + text) < times; ++i) Frame();
    return Count(prefix_ + text) >= times;
  }
  void Press(SDL_Keycode key) {
    xtest::Key(key, true);
    Frame();
    xtest::Key(key, false);
    Frame();
  }

 private:
  std::string prefix_;
  bool started_ = false;
};

// The engine starts once per process: each play runs in a child.
inline void InChild(void (*play)(), const char* what) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(600);  // a safety net, not a speed check: a play that hangs fails
    play();
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << what << " failed (its messages are above)";
}

}  // namespace gamechild
