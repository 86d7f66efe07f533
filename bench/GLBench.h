// What the GL benchmarks share: a fresh copy of the staged game folder as the
// current directory (shaders, demo data) and the program's own window with
// its OpenGL 3.3 context and render context. They need a display: under a
// shell without one, `make bench` runs them under Xvfb.
#pragma once

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/voskdemo.h"
#include "engine/drevMain_Save.h"
#include "gfx/kv_Shader.h"
#include "lua31/lua31.h"
#include "platform/kv_Platform.h"
#include "render/Deferred.h"
#include "script/drevLua.h"

// Makes every program the program makes at start-up (the overlay's and the
// deferred back end's); false when one could not be made.
inline bool GLBench_LoadStartupPrograms(void) {
  bool ok = true;
  for (const char* name : {"text", "textured_quad", "color_quad", "textured_gamma_quad"}) {
    ok = kv_Shader_Load(name) != nullptr && ok;
  }
  for (const DeferredProgramSource& source : Deferred_ProgramSources) {
    ok = (source.pixel ? kv_Shader_Load_Separate(source.vertex, source.pixel)
                       : kv_Shader_Load(source.vertex)) != nullptr &&
         ok;
  }
  return ok;
}

// Copies the staged game folder (VQ_GAME_DIR) into `to` (a folder that
// exists), leaving out what a run writes (Saves/, logs) and, unless
// `withProgram`, the program: with it, the program is a hard link to the
// staged one (a copy on another file system), which it runs from as from its
// own folder. False (with a line on standard error) when the copy failed.
inline bool GLBench_CopyGameFolder(const std::filesystem::path& to, bool withProgram) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path staged = VQ_GAME_DIR;
  for (const fs::directory_entry& entry : fs::directory_iterator(staged, error)) {
    const std::string name = entry.path().filename();
    if (name == "Saves" || name.ends_with(".log")) continue;
    if (name == "VoskQuorvale") {
      if (!withProgram) continue;
      fs::create_hard_link(entry.path(), to / name, error);
      if (!error) continue;
      error.clear();
    }
    fs::copy(entry.path(), to / name, fs::copy_options::recursive, error);
    if (error) break;
  }
  if (error) {
    std::fprintf(stderr, "the staged game folder %s could not be copied to %s: %s\n", VQ_GAME_DIR,
                 to.c_str(), error.message().c_str());
  }
  return !error;
}

// Copies the staged game folder without the program into a new folder under
// the system's temporary folder and makes the copy the current directory:
// every run starts a new game, whatever an earlier run saved, and the copy
// is removed when the program exits, so a run leaves nothing behind.
// Returns the copy's path, "" (with a line on standard error) when it could
// not be made.
inline std::string GLBench_EnterFreshGameFolder(void) {
  namespace fs = std::filesystem;
  // A plain buffer: the exit handler that removes the copy reads it after the
  // program's static objects are gone.
  static char made[4096];
  std::error_code error;
  const fs::path temp = fs::temp_directory_path(error);
  std::string pattern = (error ? fs::path("/tmp") : temp) / "vq_bench_game_XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return "";
  }
  std::snprintf(made, sizeof made, "%s", pattern.c_str());
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(made, ignored);
  });
  if (!GLBench_CopyGameFolder(made, false)) return "";
  if (chdir(made) != 0) {
    std::perror(made);
    return "";
  }
  return made;
}

// False (with a line on standard error) when the game folder or the window
// is missing.
inline bool GLBench_Start(void) {
  if (GLBench_EnterFreshGameFolder().empty()) return false;
  if (!kv_Platform_InitWindow()) {
    std::fprintf(stderr, "no window with an OpenGL 3.3 context (is there a display?)\n");
    return false;
  }
  return true;
}

// Runs one GL step per iteration to the end of the GPU's work (glFinish);
// the run is skipped when the start failed.
template <class Step>
void GLBench_Run(benchmark::State& state, bool ready, Step step) {
  if (!ready) {
    state.SkipWithError("no GL set-up");
    return;
  }
  for (auto _ : state) {
    step();
    glFinish();
  }
}

// Runs this program again with Mesa's software rasterizer on the calling
// thread alone (LP_NUM_THREADS=0) and waits for it; false when it could not
// run or ended with a failure.
inline bool GLBench_RunSingleThreaded(char** argv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.emplace_back("LP_NUM_THREADS=0");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::fflush(stdout);
  pid_t child = 0;
  if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) {
    std::fprintf(stderr, "the single-threaded run could not be started\n");
    return false;
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Starts the demo game in the window as the program does, the window counted
// as shown; false (with a line on standard error) when it did not start.
inline bool GLBench_StartGame(void) {
  voskdemo_InstallCalls();
  voskdemo_InitRenderBackends();
  if (!voskdemo_Init("")) {
    std::fprintf(stderr, "the game did not start\n");
    return false;
  }
  kv_Platform_GetState()->windowShown = 1;
  return true;
}

// Runs a few lines of the game's script; false (with a line) when they fail.
inline bool GLBench_RunScript(const char* text) {
  std::ofstream("bench_step.lua") << text;
  const int failed = lua_dofile("bench_step.lua");
  std::remove("bench_step.lua");
  if (failed) std::fprintf(stderr, "the script step failed: %s\n", text);
  return failed == 0;
}

// The frame's dispatch of saves and loads until the operation asked for is
// through: its disk thread done and its outcome applied.
inline void GLBench_DispatchUntilIdle(void) {
  drevMain_SaveDispatch();
  while (drevMain_saveIoState.load() != kSaveIoIdle || drevMain_loadRequest.load() != 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    drevMain_SaveDispatch();
  }
  drevMain_SaveDispatch();  // the posted status and the settings
}

// Saves the running game to the slot as the scripts' Save does; true when
// the save status says it was written.
inline bool GLBench_Save(int slot) {
  drevMain_RequestSave(slot, "bench", 1, "bench");
  GLBench_DispatchUntilIdle();
  return drevLua_GetSaveStatus() == kSaveStatusOk;
}

// Loads the slot as the scripts' Load does; true when the game was loaded.
inline bool GLBench_Load(int slot) {
  drevMain_RequestLoad(slot, 0);
  GLBench_DispatchUntilIdle();
  return drevMain_TakeJustLoaded() != 0;
}
