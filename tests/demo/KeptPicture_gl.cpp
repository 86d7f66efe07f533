// The new rendering keeps last frame's resolve and FXAA pictures where
// nothing that feeds them changed, and draws them again only where
// something did; it keeps the background, the virtual depth and the shadow
// maps while what they are drawn from is the same. What the window shows
// must be exactly the picture of a frame that keeps nothing: the demo game
// is played twice, in two children, on a game clock of 33 ms a frame, the
// same steps each time (the iris opens, Quill walks, a movie plays and
// stops, the camera switches to the other setup and back, Quill goes into
// the hall, lit by its cutscene lights only, and walks there, then back to
// the yard, and the lamp by the door pulses throughout, lighting Quill once
// he stands under it, and last a second Quill moves behind the camera),
// once keeping nothing from one frame to the next (the background, the
// virtual depth and the shadow maps drawn again, everything else whole)
// and once keeping what it can; every frame's window is read back from the
// X server and the two plays' frames are compared one by one. The pointer
// passes through the bars beside or above the picture and lines of text
// stand at its edges, and the play is made in three windows: borderless
// over the display (1280 x 1024: bars above and below), 16:9 and 16:10
// (bars beside).
//
// The engine starts once per process: each play runs in a child process.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../TestStagedGame.h"
#include "OggWriter.h"
#include "XTestInput.h"
#include "app/voskdemo.h"
#include "engine/drevRoom.h"
#include "engine/drevTime.h"
#include "lua31/lua31.h"
#include "platform/kv_Input.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_Registry.h"
#include "platform/kv_RenderHooks.h"
#include "platform/kv_Save.h"
#include "platform/kv_Thread.h"
#include "presentation/drevMouse.h"
#include "presentation/drevRender.h"
#include "render/Deferred.h"
#include "std/stdInput.h"
#include "video/KineVideoClip.h"
#include "video/MovieHD.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFrameMs = 33;

uint32_t g_now = 1000;
uint32_t GameTicks() {
  return g_now;
}
double GameTimeMs() {
  return g_now;
}

void WindowSize(int* width, int* height) {
  SDL_GetWindowSize(kv_Platform_GetWindowState()->window, width, height);
}

// Every clock of the frame but the movies' reads the game clock (the
// movie's, the platform's ticks, is held by the play while the movie runs).
void UseGameClock() {
  drevTime_SetTickSource(GameTicks);
  static const stdInputDevices devices = {GameTicks,
                                          kv_Input_GetControllerAxis,
                                          kv_Input_GetControllerButton,
                                          kv_Input_GetControllerButtonCount,
                                          kv_Input_OpenController,
                                          SDL_NumJoysticks,
                                          kv_Input_GetMouseState,
                                          WindowSize,
                                          kv_Input_GetMouseButton,
                                          [] {
                                            SDL_JoystickUpdate();
                                            SDL_GameControllerUpdate();
                                          }};
  stdInput_SetDevices(&devices);
  static const drevMouseSource mouse = {kv_Input_GetMouseState, GameTicks};
  drevMouse_SetSource(&mouse);
  static const kvRenderHooksHost host = {GameTimeMs, nullptr, drevRender_GetResolutionScaling,
                                         nullptr};
  kv_RenderHooks_SetHost(&host);
}

// A movie of 250 frames at 25 per second in one orange colour, without
// sound: whichever of its frames a frame shows, the picture is the same.
bool WriteMovie(const fs::path& path) {
  OggWriterOptions options;
  options.width = 160;
  options.height = 128;
  options.frames = 250;
  options.picture = [](int, int width, int height, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    std::fill(luma, luma + width * height, uint8_t{120});
    std::fill(cb, cb + width * height / 4, uint8_t{100});
    std::fill(cr, cr + width * height / 4, uint8_t{170});
  };
  fs::create_directories(path.parent_path());
  return OggWriter_WriteFile(path.string(), options);
}

// Runs a few lines of the game's script.
bool RunScript(const std::string& text) {
  const std::string name = "kept_step.lua";
  std::ofstream(name) << text;
  const int failed = lua_dofile(name.c_str());
  std::remove(name.c_str());
  return failed == 0;
}

// The window a play is made in: borderless over the display (no size), or
// an ordinary window of width x height.
struct PlayWindow {
  const char* name;
  int width = 0;
  int height = 0;
};

// The bars beside (x) or above and below (y) the picture of 640 x 480
// fitted to a window of width x height, in window pixels.
struct Bars {
  int x = 0;
  int y = 0;
};
Bars BarsOf(int width, int height) {
  const double scale = std::min(width / 640.0, height / 480.0);
  return {static_cast<int>((width - 640.0 * scale) / 2),
          static_cast<int>((height - 480.0 * scale) / 2)};
}

// Ten places in the bar before the picture (the left one, or the top one
// where the window is taller than 4:3) or in the one after it.
std::vector<std::pair<int, int>> BarPlaces(int width, int height, bool after) {
  const Bars bars = BarsOf(width, height);
  std::vector<std::pair<int, int>> places;
  for (int k = 0; k < 10; ++k) {
    if (bars.x >= bars.y) {
      places.emplace_back(after ? width - bars.x / 2 : bars.x / 2, height * (k + 1) / 12);
    } else {
      places.emplace_back(width * (k + 1) / 12, after ? height - bars.y / 2 : bars.y / 2);
    }
  }
  return places;
}

// The pixels of the bars (two away from the picture's edges, which its
// filter may reach) that are not black, in a picture of 3 bytes a pixel.
int LitBarPixels(const std::string& rgb, int width, int height) {
  const Bars bars = BarsOf(width, height);
  int lit = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool inBar =
          x < bars.x - 2 || x >= width - bars.x + 2 || y < bars.y - 2 || y >= height - bars.y + 2;
      const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 3;
      if (inBar && i + 2 < rgb.size() && (rgb[i] || rgb[i + 1] || rgb[i + 2])) ++lit;
    }
  }
  return lit;
}

// One frame of the play: its window's pixels hashed, and whether the
// frame resolved in part.
struct FrameRecord {
  uint64_t hash = 0;
  int partial = 0;
};

uint64_t HashBytes(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return h;
}

// Plays the steps in a fresh copy of the staged game in the new rendering,
// keeping nothing from frame to frame (whole) or what it can, and writes one line per frame to
// out: "<step> <hash> <partial> <movie shown> <lit in part> <presented in part>
// <lit bar pixels>".
void Play(const PlayWindow& window, bool whole, const fs::path& out) {
  const fs::path work =
      fs::current_path() / (std::string(whole ? "game_whole_" : "game_kept_") + window.name);
  ASSERT_FALSE(vqtest::StagedGameCopy(work, "VQ_GAME_DIR", false).empty());
  ASSERT_TRUE(WriteMovie(work / "MoviesHD" / "kept.ogv"));
  fs::current_path(work);
  ASSERT_TRUE(std::freopen("messages.txt", "w", stderr));
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  voskdemo_InstallCalls();
  UseGameClock();
  kv_Log_Open("Vosk.log");
  kv_Save_InitWriteDirectory();
  ASSERT_TRUE(kv_Platform_InitWindow());
  kv_Platform_GetGameHooks()->initRenderBackends();
  ASSERT_TRUE(kv_Platform_GetGameHooks()->init("-log -b kept"));
  kv_Platform_GetState()->loopRunning = 1;
  kv_Registry_WriteFloat("RenderingMode", 0.0f);
  if (window.width > 0) {
    kv_Registry_WriteInt("Fullscreen", 1);
    kv_Registry_WriteFloat("ResolutionX", static_cast<float>(window.width));
    kv_Registry_WriteFloat("ResolutionY", static_cast<float>(window.height));
  }
  ASSERT_EQ(xtest::Open(kv_Platform_GetWindowState()->window), 1);
  Deferred_KeepNothingForTest = whole ? 1 : 0;

  std::ofstream lines(out);
  std::string step = "start";
  // While the movie plays, its clock (the platform's ticks) moves a frame's
  // time a frame, as the game clock does: on the machine's clock a busy
  // machine can take longer for the movie's frames than the whole movie
  // lasts, which then ends by itself in one play and not in the other.
  bool movieClock = false;
  uint32_t movieTicks = 0;
  const auto frames = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const uint32_t partialBefore = Deferred_PartialResolves;
      const uint32_t lightsBefore = Deferred_PartialLights;
      const uint32_t presentsBefore = Deferred_PartialPresents;
      g_now += kFrameMs;
      if (movieClock) kv_Platform_HoldTicksForTest(movieTicks += kFrameMs);
      kv_Platform_PumpEvents();
      kv_Platform_GetGameHooks()->tick();
      std::string rgb;
      int width = 0, height = 0;
      ASSERT_TRUE(xtest::CaptureWindow(&rgb, &width, &height));
      KineVideoClip* clip = MovieHD_GetState().clip;
      const int movieShown = clip && clip->GetDisplayedFrames() > 0 ? 1 : 0;
      lines << step << " " << HashBytes(rgb) << " "
            << (Deferred_PartialResolves != partialBefore ? 1 : 0) << " " << movieShown << " "
            << (Deferred_PartialLights != lightsBefore ? 1 : 0) << " "
            << (Deferred_PartialPresents != presentsBefore ? 1 : 0) << " "
            << LitBarPixels(rgb, width, height) << "\n";
    }
  };
  // The pointer where the last play left it would show another cursor.
  frames(1);
  int width = 0, height = 0;
  SDL_GetWindowSize(kv_Platform_GetWindowState()->window, &width, &height);
  if (window.width > 0) {
    ASSERT_EQ(width, window.width);
    ASSERT_EQ(height, window.height);
  }
  xtest::MovePointer(width / 2, height / 2);
  // Through a bar, a place a frame, and back over the picture.
  const auto pointerThroughBar = [&](bool after) {
    for (const auto& [x, y] : BarPlaces(width, height, after)) {
      xtest::MovePointer(x, y);
      frames(1);
    }
    xtest::MovePointer(width / 2, height / 2);
  };
  // The iris opens over the first second.
  frames(44);
  step = "walk";
  // Lines of text at the picture's four edges, their blended edges on the
  // bars' first pixels.
  ASSERT_TRUE(RunScript(
      "MakeTextObject(\"Left\", {x = 0, y = 200, font = demo_font, fgcolor = kTextColor})\n"
      "MakeTextObject(\"Right\", {x = 640, y = 260, rjustify = 1, font = demo_font, "
      "fgcolor = kTextColor})\n"
      "MakeTextObject(\"Top\", {x = 200, y = 0, font = demo_font, fgcolor = kTextColor})\n"
      "MakeTextObject(\"Bottom\", {x = 400, y = 470, font = demo_font, fgcolor = kTextColor})\n"));
  ASSERT_TRUE(RunScript("WalkActorTo(quill, 2.2, 0.9, 0)\n"));
  pointerThroughBar(false);
  frames(50);
  // The movie: its buffer is filled before the frames go on, so that both
  // plays show it from the same frame (the player shows black until it is
  // full).
  step = "movie";
  movieTicks = kv_Platform_GetTicks();
  kv_Platform_HoldTicksForTest(movieTicks);
  movieClock = true;
  ASSERT_TRUE(RunScript("StartFullscreenMovie(\"kept.snm\", nil)\n"));
  for (;;) {
    KineVideoClip* clip = MovieHD_GetState().clip;
    ASSERT_NE(clip, nullptr) << "the movie did not start";
    if (clip->GetReadyFrameCount() >= clip->GetPrecachedFrameCount()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  frames(15);
  step = "movie-stopped";
  ASSERT_TRUE(RunScript("StopMovie()\n"));
  frames(10);
  movieClock = false;
  kv_Platform_ReleaseTicksForTest();
  step = "setup";
  ASSERT_TRUE(RunScript("MakeCurrentSetup(1)\n"));
  frames(10);
  step = "setup-back";
  ASSERT_TRUE(RunScript("MakeCurrentSetup(0)\n"));
  frames(10);
  step = "hall";
  ASSERT_TRUE(RunScript("change_set(\"hall.set\", 11.4, 3.0, 0.5, 180)\n"));
  frames(10);
  step = "hall-walk";
  ASSERT_TRUE(RunScript("WalkActorTo(quill, 13.0, 1.5, 0.5)\n"));
  frames(30);
  step = "yard";
  ASSERT_TRUE(RunScript("change_set(\"demo.set\", 2.2, 0.9, 0, 200)\n"));
  frames(30);
  // Quill under the door lamp, standing still: its pulse lights him, so
  // the picture changes where the light reaches him and nowhere else.
  step = "lamp";
  ASSERT_TRUE(RunScript("PutActorAt(quill, -0.9, 2.3, 0)\n"));
  frames(10);
  pointerThroughBar(true);
  frames(20);
  // A second Quill six units behind the camera, moved a little each frame:
  // all of it (its occlusion volume too) lies behind the eye and covers no
  // pixel, so the picture is kept around the lamp as before.
  step = "behind";
  ASSERT_TRUE(
      RunScript("behind = LoadActor(\"behind\", 1, 0)\n"
                "SetActorCostume(behind, \"quill.cos\")\n"
                "PutActorInSet(behind, \"demo.set\")\n"
                "SetActorVisibility(behind, 1)\n"));
  char setupName[kRoomNameSize];
  const RoomSetup* setup = drevRoom_GetCurrentSetupName(setupName);
  ASSERT_NE(setup, nullptr);
  const qxVector3 eye = setup->position;
  qxVector3 ahead = {setup->interest.x - eye.x, setup->interest.y - eye.y,
                     setup->interest.z - eye.z};
  const float length = std::sqrt(ahead.x * ahead.x + ahead.y * ahead.y + ahead.z * ahead.z);
  ASSERT_GT(length, 0.0f);
  for (int i = 0; i < 10; ++i) {
    char put[160];
    std::snprintf(put, sizeof put, "PutActorAt(behind, %.3f, %.3f, %.3f)\n",
                  eye.x - 6.0f * ahead.x / length + 0.1f * static_cast<float>(i),
                  eye.y - 6.0f * ahead.y / length, eye.z - 6.0f * ahead.z / length);
    ASSERT_TRUE(RunScript(put));
    frames(1);
  }
  lines.close();
  kv_Platform_PostQuit();
  while (!kv_Platform_GetState()->quit) kv_Platform_RunOnce();
  kv_Platform_Shutdown();
}

void InChild(const PlayWindow& window, bool whole, const fs::path& out) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Play(window, whole, out);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the play failed or crashed (status " << status << ")";
}

struct Line {
  std::string step;
  uint64_t hash = 0;
  int partial = 0;
  int movieShown = 0;
  int lightsPartial = 0;   // the deferred lights were drawn in part
  int presentPartial = 0;  // the back buffer was drawn again in part
  int litBar = 0;          // the bars' pixels that are not black
};

std::vector<Line> ReadLines(const fs::path& path) {
  std::vector<Line> lines;
  std::ifstream in(path);
  Line line;
  while (in >> line.step >> line.hash >> line.partial >> line.movieShown >> line.lightsPartial >>
         line.presentPartial >> line.litBar) {
    lines.push_back(line);
  }
  return lines;
}

struct KeptPicture : ::testing::TestWithParam<PlayWindow> {};

TEST_P(KeptPicture, EveryFrameShowsWhatAWholeResolveShows) {
  const std::string name = GetParam().name;
  const fs::path whole = fs::current_path() / ("frames_whole_" + name + ".txt");
  const fs::path kept = fs::current_path() / ("frames_kept_" + name + ".txt");
  InChild(GetParam(), true, whole);
  InChild(GetParam(), false, kept);
  const std::vector<Line> a = ReadLines(whole);
  const std::vector<Line> b = ReadLines(kept);
  ASSERT_EQ(a.size(), 270u);
  ASSERT_EQ(b.size(), a.size());
  int partial = 0, differ = 0, unlike = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].partial, 0) << "frame " << i << " resolved in part with the reference switch";
    EXPECT_EQ(a[i].lightsPartial, 0) << "frame " << i << " lit in part with the reference switch";
    EXPECT_EQ(a[i].presentPartial, 0)
        << "frame " << i << " presented in part with the reference switch";
    EXPECT_LE(b[i].lightsPartial, b[i].partial) << "frame " << i << " lit in part, resolved whole";
    partial += b[i].partial;
    if (a[i].movieShown != b[i].movieShown) {
      ++unlike;
      continue;
    }
    if (a[i].hash != b[i].hash && ++differ <= 10) {
      ADD_FAILURE() << "frame " << i << " (" << b[i].step << ", resolved "
                    << (b[i].partial ? "in part" : "whole")
                    << ") shows another picture than the reference's";
    }
  }
  EXPECT_EQ(differ, 0) << "frames that differ";
  // The cursor is drawn over the bars: at each of the pointer's ten places
  // there in the walk, more of them are lit than once it is back over the
  // picture (the text at the picture's edges lights some too).
  size_t walk = 0;
  while (walk < a.size() && a[walk].step != "walk") ++walk;
  ASSERT_LT(walk + 10, a.size());
  for (size_t i = walk; i < walk + 10; ++i) {
    EXPECT_GT(a[i].litBar, a[walk + 10].litBar) << "frame " << i << ": no cursor over the bar";
  }
  EXPECT_EQ(unlike, 0) << "frames where one play showed the movie and the other did not";
  // The partial path is taken: once the iris is open, every frame of the
  // walk.
  EXPECT_GT(partial, 60) << "frames resolved in part";
  int walking = 0;
  for (const Line& line : b) walking += line.step == "walk" ? line.partial : 0;
  EXPECT_GE(walking, 55) << "frames of the walk resolved in part";
  // The lights too keep to the pixels the resolve reads on those frames.
  int walkingLit = 0;
  for (const Line& line : b) walkingLit += line.step == "walk" ? line.lightsPartial : 0;
  EXPECT_GE(walkingLit, 55) << "frames of the walk whose lights were drawn in part";
  // And the present draws the back buffer again only where the picture or
  // the overlays changed.
  int walkingPresented = 0;
  for (const Line& line : b) walkingPresented += line.step == "walk" ? line.presentPartial : 0;
  EXPECT_GE(walkingPresented, 55) << "frames of the walk presented in part";
  // The hall is kept too: its frames while Quill walks there resolve in
  // part, and its cutscene lights are drawn within what they redo.
  int hallWalking = 0, hallLit = 0;
  for (const Line& line : b) {
    hallWalking += line.step == "hall-walk" ? line.partial : 0;
    hallLit += line.step == "hall-walk" ? line.lightsPartial : 0;
  }
  EXPECT_GE(hallWalking, 25) << "frames of the walk in the hall resolved in part";
  EXPECT_GE(hallLit, 25) << "frames of the walk in the hall whose lights were drawn in part";
  // A change of the camera resolves the whole picture.
  size_t setup = 0;
  while (setup < b.size() && b[setup].step != "setup") ++setup;
  ASSERT_LT(setup, b.size());
  EXPECT_EQ(b[setup].partial, 0) << "the frame of the setup switch resolved in part";
  // Going back to the view left a moment ago (setup 0 after setup 1, the
  // yard after the hall) takes its kept picture back: the first frame there
  // already resolves in part.
  for (const char* step : {"setup-back", "yard"}) {
    size_t first = 0;
    while (first < b.size() && b[first].step != step) ++first;
    ASSERT_LT(first, b.size()) << step;
    EXPECT_EQ(b[first].partial, 1) << "the first frame of \"" << step << "\" resolved whole";
  }
  // Once the background is shown again after the movie, the switches of the
  // setup, into the hall and back to the yard, it is kept: the last frames
  // of each of those steps, where nothing but the lamp changes, resolve in
  // part again.
  for (const char* step : {"movie-stopped", "setup", "setup-back", "hall", "yard"}) {
    size_t end = 0;
    for (size_t i = 0; i < b.size(); ++i) end = b[i].step == step ? i + 1 : end;
    ASSERT_GE(end, 5u) << step;
    int kept = 0;
    for (size_t i = end - 5; i < end; ++i) kept += b[i].step == step ? b[i].partial : 0;
    EXPECT_EQ(kept, 5) << "of the last five frames of \"" << step << "\" resolved in part";
  }
  // The lamp lights nothing of the yard where Quill stood before, so the
  // last frames of "yard" show one picture; under it, once he stands, its
  // pulse changes the picture from frame to frame, and the kept play
  // resolves those frames in part (what changed is the light alone), each
  // as the whole resolve shows it (compared above).
  std::vector<size_t> yard, lamp;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].step == "yard") yard.push_back(i);
    if (a[i].step == "lamp") lamp.push_back(i);
  }
  ASSERT_EQ(yard.size(), 30u);
  ASSERT_EQ(lamp.size(), 40u);
  for (size_t k = yard.size() - 10; k < yard.size(); ++k) {
    EXPECT_EQ(a[yard[k]].hash, a[yard.back()].hash) << "frame " << yard[k] << " of \"yard\"";
  }
  int changed = 0, lampPartial = 0, lampLit = 0;
  for (size_t k = 5; k < lamp.size(); ++k) {
    changed += a[lamp[k]].hash != a[lamp[k - 1]].hash ? 1 : 0;
    lampPartial += b[lamp[k]].partial;
    lampLit += b[lamp[k]].lightsPartial;
  }
  EXPECT_GE(changed, 30) << "of the last 35 frames under the lamp showed a picture of their own";
  EXPECT_EQ(lampPartial, 35) << "of the last 35 frames under the lamp resolved in part";
  EXPECT_EQ(lampLit, 35) << "of the last 35 frames under the lamp whose lights were drawn in part";
  // An actor moving behind the camera changes no pixel: once it is there
  // (the frame it comes in resolves whole), those frames are kept as the
  // lamp's are.
  std::vector<size_t> behind;
  for (size_t i = 0; i < b.size(); ++i) {
    if (b[i].step == "behind") behind.push_back(i);
  }
  ASSERT_EQ(behind.size(), 10u);
  int behindPartial = 0;
  for (size_t k = 1; k < behind.size(); ++k) behindPartial += b[behind[k]].partial;
  EXPECT_EQ(behindPartial, 9) << "of the last 9 frames with an actor moving behind the camera "
                                 "resolved in part";
}

INSTANTIATE_TEST_SUITE_P(Windows, KeptPicture,
                         ::testing::Values(PlayWindow{"Display"}, PlayWindow{"Wide16x9", 640, 360},
                                           PlayWindow{"Wide16x10", 576, 360}),
                         [](const ::testing::TestParamInfo<PlayWindow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
