// The game's frame on data of the tests' own, under Xvfb, with what the
// window shows read back from the X server: a set lit only by the cutscene
// lights of its "_lca.l3d" file (no ".setx"), with a crate on it, in the new
// rendering (with and without advanced lighting) and the classic one, and
// after switching between them; a script that dims the screen and takes
// screenshots while an overlay, a text and the cursor are shown; and
// high-definition movies whose last picture must stay on screen while the
// movie is still playing (a clip whose sound outlasts its picture, and a
// clip without sound), and movies of another shape than the window's room
// for them, black around their picture.
//
// The game folder of each play is the staged demo game with a boot script,
// a set, its cutscene lights and the movies of the test's own. Frames run
// on a game clock of 33 ms a frame; the movies play in real time on their
// own threads, so what the test waits for is told by the scene's messages
// and the clip's own counters, never by a frame count.
//
// The engine starts once per process: each play runs in a child process.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../TestStagedGame.h"
#include "OggWriter.h"
#include "XTestInput.h"
#include "app/voskdemo.h"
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
#include "render/HardwareOverlay.h"
#include "std/stdInput.h"
#include "vembra/drevTolve.h"
#include "video/KineVideoClip.h"
#include "video/MovieHD.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFrameMs = 33;

uint32_t g_now = 1000;
// Set, the platform's clock (the movies') moves with the game clock, this
// far ahead of it.
std::optional<uint32_t> g_ticksAhead;
uint32_t GameTicks() {
  return g_now;
}
double GameTimeMs() {
  return g_now;
}

void WindowSize(int* width, int* height) {
  SDL_GetWindowSize(kv_Platform_GetWindowState()->window, width, height);
}

// Every clock of the frame but the movies' reads the game clock.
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

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// ---- The game's data ------------------------------------------------------------------

// The boot script: the set "lit.set" in view, a crate standing in it, the
// cursor and a line of text shown; the boot parameter names a task of the
// play's own.
constexpr char kBootScript[] = R"(
function log(text)
  PrintMessage("[Test] - " .. text .. "\n")
end

-- Dims the screen and takes two screenshots, a frame apart, with an
-- overlay, a text and the cursor on screen.
function dim_and_shoot()
  local n = 0
  while n < 40 do
    break_here()
    n = n + 1
  end
  DimScreen()
  log("dimmed")
  n = 0
  while n < 5 do
    break_here()
    n = n + 1
  end
  local shot = ScreenShot(250, 188)
  if shot then
    log("small screenshot taken")
    FreeImage(shot)
  end
  break_here()
  shot = ScreenShot()
  if shot then
    log("screenshot taken")
    FreeImage(shot)
  end
end

-- Plays the movie named by the global movie_name and says when it is over.
function play_movie()
  local n = 0
  while n < 10 do
    break_here()
    n = n + 1
  end
  if StartFullscreenMovie(movie_name .. ".snm", nil) then
    log("the movie starts")
    while IsMoviePlaying() do break_here() end
    log("the movie is over")
  else
    log("the movie did not start")
  end
end

-- Plays it once the global start_movie is set: 1 over the whole picture,
-- 2 in a window of it (the game goes on beneath).
function play_movie_when_asked()
  while not start_movie do break_here() end
  if start_movie == 2 then
    if StartMovie(movie_name .. ".snm", nil, 0, 0) then
      log("the movie starts")
    else
      log("the movie did not start")
    end
  else
    play_movie()
  end
end

-- A movie started with its name alone loops: it plays until the global
-- stop_looping asks StopMovie to end it.
function play_looping_movie()
  if StartFullscreenMovie("gate.snm") then
    log("the looping movie starts")
    while IsMoviePlaying() do
      if stop_looping then
        StopMovie()
        stop_looping = nil
      end
      break_here()
    end
    log("the looping movie is over")
  else
    log("the looping movie did not start")
  end
end

-- An intro played with no set loaded: once it is over, the set.
function set_after_intro()
  while IsMoviePlaying() do break_here() end
  log("the intro is over")
  MakeCurrentSet("lit.set")
  MakeCurrentSetup(0)
end

function start_intro()
  if StartFullscreenMovie(movie_name .. ".snm", nil) then
    log("the intro starts")
    set_after_intro()
  else
    log("the intro did not start")
  end
end

function BOOT(resume, parameter)
  -- The intro of a game: BOOT starts it, or a task of its own at once.
  if parameter == "boot_sound" or parameter == "boot_silent" then
    movie_name = parameter
    if StartFullscreenMovie(movie_name .. ".snm", nil) then
      log("the intro starts")
      start_task(set_after_intro)
    else
      log("the intro did not start")
    end
    return
  end
  if parameter == "task_sound" or parameter == "task_silent" then
    movie_name = parameter
    start_task(start_intro)
    return
  end
  MakeCurrentSet("lit.set")
  MakeCurrentSetup(0)
  crate = LoadActor("crate", 1, 0)
  PutActorInSet(crate, "lit.set")
  SetActorCostume(crate, "walker.cos")
  PutActorAt(crate, 0, 0, 0)
  SetActorRot(crate, 0, 0, 0)
  -- The movie of the bars' plays shows over the set and the crate alone,
  -- once the test sets start_movie.
  if parameter == "bars" then
    movie_name = parameter
    start_task(play_movie_when_asked)
    log("ready")
    return
  end
  SetCursor(0)
  ShowCursor(1)
  local font = LockFont("demo.laf")
  MakeTextObject("A line of text", {x = 320, y = 40, center = 1, font = font,
                                    fgcolor = MakeColor(255, 255, 255)})
  if parameter == "dim" then
    OverlayCreate("save_wait_icon.png", 40, 400, {layer = 1})
    OverlayCreate("cursor01.png", 560, 40, {layer = 5})
    start_task(dim_and_shoot)
  end
  if parameter == "loop" then
    start_task(play_looping_movie)
  end
  if parameter == "sound" or parameter == "silent" then
    movie_name = parameter
    start_task(play_movie)
  end
  log("ready")
end
)";

// The set: one camera setup over the default grey background, without a
// depth image, and a classic light for the classic rendering. No ".setx":
// the new rendering lights it with the cutscene lights of lit_lca.l3d.
constexpr char kSetFile[] =
    "section: colormaps\n"
    "\tnumcolormaps\t1\n"
    "\tcolormap\tdfltcmp.cmp\n"
    "\n"
    "section: setups\n"
    "\tnumsetups\t1\n"
    "\n"
    "\tsetup\tfront\n"
    "\tbackground\tdfltroom.bm\n"
    "\tposition\t0.0\t-7.0\t1.8\n"
    "\tinterest\t0.0\t0.5\t1.0\n"
    "\troll\t\t0.0\n"
    "\tfov\t\t50.0\n"
    "\tnclip\t\t0.1\n"
    "\tfclip\t\t100.0\n"
    "\n"
    "section: lights\n"
    "\tnumlights\t1\n"
    "\n"
    "\tlight\t\tkey\n"
    "\ttype\t\tdirect\n"
    "\tposition\t0.0\t-10.0\t10.0\n"
    "\tdirection\t0.0\t0.7\t-0.7\n"
    "\tintensity\t1.0\n"
    "\tcolor\t\t255 240 220\n";

// The cutscene lights: an infinite light falling toward the set from above
// the camera, a point light near the crate, and a magenta point light far
// away whose reach (1 m) meets no actor, so it must not be drawn.
constexpr char kCutsceneLights[] =
    "SECTION LIGHT:\n"
    " Total Lights 3\n"
    " Light ID 1\n Light Name Sky\n Type 1\n End Falloff 6000\n"
    " COLOR 0.9 0.85 0.8 1\n POSITION 0 10 -10\n"
    " Light ID 2\n Light Name Bulb\n Type 2\n Start Falloff 10\n End Falloff 80\n"
    " COLOR 0.5 0.5 0.5 1\n POSITION 20 -30 30\n"
    " Light ID 3\n Light Name Far\n Type 2\n Start Falloff 5\n End Falloff 10\n"
    " COLOR 1 0 1 1\n POSITION 300 300 100\n";

// The default background's grey (RGB 5-6-5 12, 24, 12).
constexpr int kGrey[3] = {99, 97, 99};

// ---- The play --------------------------------------------------------------------------

struct Picture {
  int width = 0, height = 0;
  std::string rgb;  // 3 bytes a pixel
};

struct Colour {
  double r = 0, g = 0, b = 0;
};

class Play {
 public:
  explicit Play(const std::string& folder) : folder_(folder) {}
  ~Play() {
    if (started_) Stop();
  }

  // Copies the staged game into the play's folder with the test's own
  // script and set, and the set's cutscene lights when asked for.
  bool Stage(bool cutsceneLights = true) {
    work_ = fs::current_path() / ("game_" + folder_);
    if (vqtest::StagedGameCopy(work_, "VQ_GAME_DIR", false).empty()) return false;
    WriteText(work_ / "_system.lua", kBootScript);
    WriteText(work_ / "Sets" / "lit.set", kSetFile);
    if (cutsceneLights) WriteText(work_ / "L3d" / "lit_lca.l3d", kCutsceneLights);
    return true;
  }
  const fs::path& folder() const { return work_; }

  // Starts the engine in the play's folder with the boot parameter, in the
  // classic (1) or the new (0) rendering, and shows the window; the frame's
  // clocks are the game clock unless gameClock is false (real time).
  bool Start(int classic, const char* parameter, bool gameClock = true) {
    fs::current_path(work_);
    if (!std::freopen("messages.txt", "w", stderr)) return false;
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    voskdemo_InstallCalls();
    if (gameClock) UseGameClock();
    kv_Log_Open("Vosk.log");
    kv_Save_InitWriteDirectory();
    if (!kv_Platform_InitWindow()) return false;
    kv_Platform_GetGameHooks()->initRenderBackends();
    const std::string commandLine = std::string("-log -b ") + parameter;
    if (!kv_Platform_GetGameHooks()->init(commandLine.c_str())) return false;
    kv_Platform_GetState()->loopRunning = 1;
    started_ = true;
    kv_Registry_WriteFloat("RenderingMode", static_cast<float>(classic));
    return xtest::Open(kv_Platform_GetWindowState()->window) == 1;
  }

  void Stop() {
    started_ = false;
    kv_Platform_PostQuit();
    while (!kv_Platform_GetState()->quit) kv_Platform_RunOnce();
    kv_Platform_Shutdown();
  }

  void Frame() {
    g_now += kFrameMs;
    if (g_ticksAhead) kv_Platform_HoldTicksForTest(g_now + *g_ticksAhead);
    kv_Platform_PumpEvents();
    kv_Platform_GetGameHooks()->tick();
  }
  void Frames(int count) {
    for (int i = 0; i < count; ++i) Frame();
  }

  // Runs frames until the scene says "[Test] - <text>"; frames 0 waits in
  // real time for as long as it takes (the movies' threads).
  ::testing::AssertionResult Await(const std::string& text, int frames) {
    const std::string line = "[Test] - " + text;
    for (int n = 0; frames <= 0 || n < frames; ++n) {
      const std::string messages = ReadAll("messages.txt");
      const size_t at = messages.find(line, seen_);
      if (at != std::string::npos) {
        seen_ = at + line.size();
        return ::testing::AssertionSuccess();
      }
      if (frames <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Frame();
    }
    return ::testing::AssertionFailure() << "the scene did not say \"" << line << "\"";
  }

  // What the window shows after the last frame's present.
  static Picture Window() {
    Picture full;
    if (!xtest::CaptureWindow(&full.rgb, &full.width, &full.height)) return {};
    return full;
  }

  // The mean colour of a rectangle of the game's 640x480 picture in a
  // picture of the window.
  static Colour Mean(const Picture& p, int x0, int y0, int x1, int y1) {
    int wx0 = 0, wy0 = 0, wx1 = 0, wy1 = 0;
    WindowPoint(x0, y0, &wx0, &wy0);
    WindowPoint(x1, y1, &wx1, &wy1);
    Colour sum;
    int count = 0;
    for (int y = std::max(0, wy0); y < std::min(p.height, wy1); ++y) {
      for (int x = std::max(0, wx0); x < std::min(p.width, wx1); ++x, ++count) {
        const size_t at = (static_cast<size_t>(y) * p.width + x) * 3;
        sum.r += static_cast<unsigned char>(p.rgb[at]);
        sum.g += static_cast<unsigned char>(p.rgb[at + 1]);
        sum.b += static_cast<unsigned char>(p.rgb[at + 2]);
      }
    }
    if (count == 0) return {};
    return {sum.r / count, sum.g / count, sum.b / count};
  }

 private:
  // The window pixel of a point of the game's 640x480 picture.
  static void WindowPoint(int x, int y, int* wx, int* wy) {
    float sx = 1, sy = 1, ox = 0, oy = 0;
    kv_Platform_AspectFitToBackBuffer(kv_RenderHooks_IsWidescreen(), 1440, 1080, &sx, &sy, &ox,
                                      &oy);
    *wx = static_cast<int>(std::lround(ox + (x + 0.5f) * 2.25f * sx));
    *wy = static_cast<int>(std::lround(oy + (y + 0.5f) * 2.25f * sy));
  }

  std::string folder_;
  fs::path work_;
  size_t seen_ = 0;
  bool started_ = false;
};

std::string Describe(const Colour& c) {
  char text[64];
  std::snprintf(text, sizeof text, "(%.0f, %.0f, %.0f)", c.r, c.g, c.b);
  return text;
}

// The crate's front face (game 300..340 x 290..330) shows its wood: lit
// brown, red above green above blue; neither black nor the false colours
// of a normal (magenta, cyan).
void ExpectWood(const Picture& window, const char* when) {
  const Colour wood = Play::Mean(window, 300, 290, 340, 330);
  EXPECT_GT(wood.r, 70.0) << when << ": the crate is dark " << Describe(wood);
  EXPECT_GT(wood.r, wood.g + 15.0) << when << ": the crate is not wood " << Describe(wood);
  EXPECT_GT(wood.g, wood.b + 10.0) << when << ": the crate is not wood " << Describe(wood);
}

// The background shows its grey around the crate (four patches away from
// the crate, the text and the cursor).
void ExpectBackground(const Picture& window, const char* when) {
  const int patches[4][2] = {{40, 120}, {560, 120}, {40, 440}, {560, 440}};
  for (const auto& p : patches) {
    const Colour c = Play::Mean(window, p[0], p[1], p[0] + 40, p[1] + 20);
    EXPECT_NEAR(c.r, kGrey[0], 12.0)
        << when << ": background at " << p[0] << ", " << p[1] << " " << Describe(c);
    EXPECT_NEAR(c.g, kGrey[1], 12.0)
        << when << ": background at " << p[0] << ", " << p[1] << " " << Describe(c);
    EXPECT_NEAR(c.b, kGrey[2], 12.0)
        << when << ": background at " << p[0] << ", " << p[1] << " " << Describe(c);
  }
}

// Keeps a picture of the window in the play's folder (as a PPM file named
// after what it shows), for a look at a failure.
void Keep(const Picture& p, std::string name) {
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  std::ofstream out(name + ".ppm", std::ios::binary);
  out << "P6\n" << p.width << " " << p.height << "\n255\n" << p.rgb;
}

void ExpectLitSet(const char* when) {
  const Picture window = Play::Window();
  ASSERT_FALSE(window.rgb.empty()) << "the X server gave no picture of the window";
  Keep(window, when);
  ExpectBackground(window, when);
  ExpectWood(window, when);
}

// The engine starts once per process: each play runs in a child.
void InChild(const std::function<void()>& play) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    play();
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the play failed or crashed (its messages are above; status " << status << ")";
}

// ---- Plays ------------------------------------------------------------------------------

void PlayLitByCutsceneLights() {
  Play play("cutscene_lights");
  ASSERT_TRUE(play.Stage());
  ASSERT_TRUE(play.Start(0, "lit"));
  ASSERT_TRUE(play.Await("ready", 1));
  play.Frames(40);
  ExpectLitSet("new rendering");

  drevRender_SetAdvancedLighting(0);
  play.Frames(5);
  ExpectLitSet("new rendering without advanced lighting");
  drevRender_SetAdvancedLighting(1);
  play.Frames(5);
  ExpectLitSet("new rendering with advanced lighting again");

  kv_Registry_WriteFloat("RenderingMode", 1.0f);
  play.Frames(40);
  ExpectLitSet("classic rendering");
  kv_Registry_WriteFloat("RenderingMode", 0.0f);
  play.Frames(40);
  ExpectLitSet("new rendering after the classic one");
  play.Stop();
}

// DimScreen and ScreenShot draw a frozen frame from the script's update,
// before the frame begins; a crash or a read of freed memory (under the
// address sanitizer) ends the child.
void PlayDimAndShoot(int classic) {
  Play play(classic ? "dim_classic" : "dim_new");
  ASSERT_TRUE(play.Stage(false));
  ASSERT_TRUE(play.Start(classic, "dim"));
  ASSERT_TRUE(play.Await("ready", 1));
  play.Frames(30);
  const Picture before = Play::Window();
  ASSERT_TRUE(play.Await("dimmed", 20));
  play.Frames(2);  // the classic picture is shown a frame late
  const Picture dimmed = Play::Window();
  ASSERT_TRUE(play.Await("small screenshot taken", 6));
  ASSERT_TRUE(play.Await("screenshot taken", 3));
  play.Frames(5);
  const Picture after = Play::Window();
  ASSERT_FALSE(before.rgb.empty());
  ASSERT_FALSE(dimmed.rgb.empty());
  ASSERT_FALSE(after.rgb.empty());
  // The grey background is dimmed (to a quarter of its brightest channel);
  // the screenshot's frame brings the colour background back.
  const Colour was = Play::Mean(before, 560, 200, 600, 220);
  const Colour dim = Play::Mean(dimmed, 560, 200, 600, 220);
  const Colour now = Play::Mean(after, 560, 200, 600, 220);
  EXPECT_NEAR(was.g, kGrey[1], 12.0) << Describe(was);
  EXPECT_LT(dim.g, was.g * 0.5) << "not dimmed: " << Describe(dim);
  EXPECT_NEAR(now.g, kGrey[1], 12.0) << Describe(now);
  play.Stop();
}

// A movie of 25 frames at 25 per second in one orange colour (luma 120,
// blue 100, red 170: about RGB 188, 98, 65), with a sound that goes on
// for 3 s after the last frame, or without sound; 160 x 128 unless asked.
constexpr int kMovieFrames = 25;
bool WriteMovie(const fs::path& path, bool sound, int width = 160, int height = 128) {
  OggWriterOptions options;
  options.width = width;
  options.height = height;
  options.frames = kMovieFrames;
  if (sound) {
    options.audioLanguages = {"en"};
    options.audioTailSeconds = 3.0;
  }
  options.picture = [](int, int width, int height, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    std::fill(luma, luma + width * height, uint8_t{120});
    std::fill(cb, cb + width * height / 4, uint8_t{100});
    std::fill(cr, cr + width * height / 4, uint8_t{170});
  };
  fs::create_directories(path.parent_path());
  return OggWriter_WriteFile(path.string(), options);
}

// After a movie's last frame, the window keeps its last picture for as long
// as the movie plays on (its sound, or a clip without sound that has not
// ended): never black. Once it is over the set shows again.
void PlayMovieToItsEnd(const char* name) {
  Play play(std::string("movie_") + name);
  ASSERT_TRUE(play.Stage());
  ASSERT_TRUE(WriteMovie(play.folder() / "MoviesHD" / (std::string(name) + ".ogv"),
                         std::string(name) == "sound"));
  // The movie plays in real time, and so does everything else here: the
  // frames run through the program's own main-loop step.
  ASSERT_TRUE(play.Start(0, name, false));
  ASSERT_TRUE(play.Await("the movie starts", 30));
  // In real time until the clip has decoded and shown all its frames (a
  // clip without sound may end right there).
  for (;;) {
    KineVideoClip* clip = MovieHD_GetState().clip;
    if (!clip) {
      ASSERT_STREQ(name, "silent") << "the movie ended before its sound";
      break;
    }
    if (clip->lastStepMetEnd.load() && clip->GetReadyFrameCount() == 0 &&
        clip->GetDisplayedFrames() > 0) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    play.Frame();
  }
  // 3.5 s of real time after it (and at least 10 looks), a look at the
  // window every 100 ms.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
  int looks = 0, whilePlaying = 0;
  auto nextLook = std::chrono::steady_clock::now();
  while (looks < 10 || std::chrono::steady_clock::now() < end) {
    // Frames run as fast as the game runs them; the window is read back
    // every 100 ms.
    kv_Platform_RunOnce();
    if (std::chrono::steady_clock::now() < nextLook) continue;
    nextLook = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    const bool playing = MovieHD_IsActive() != 0;
    const Picture window = Play::Window();
    ASSERT_FALSE(window.rgb.empty());
    const Colour c = Play::Mean(window, 280, 200, 360, 280);
    if (playing) {
      ++whilePlaying;
      EXPECT_NEAR(c.r, 188, 24) << "look " << looks << " while the movie plays: " << Describe(c);
      EXPECT_NEAR(c.g, 98, 24) << "look " << looks << " while the movie plays: " << Describe(c);
      EXPECT_NEAR(c.b, 65, 24) << "look " << looks << " while the movie plays: " << Describe(c);
    } else {
      EXPECT_GT(c.r + c.g + c.b, 150.0) << "look " << looks << " after the movie: " << Describe(c);
    }
    if (::testing::Test::HasFailure()) {
      Keep(window, std::string("movie ") + name + " look " + std::to_string(looks));
      break;
    }
    ++looks;
  }
  // The sound outlasts the picture: the movie plays on after its last frame.
  if (std::string(name) == "sound") {
    EXPECT_GT(whilePlaying, 0);
  }
  play.Stop();
}

// An intro played with no set loaded, started by BOOT itself or by a task
// of BOOT's at once: while it is active, once its first frame is shown, the
// window shows its picture, after its last frame too (never black); then
// IsMoviePlaying turns false and the set the scripts load shows.
void PlayIntroWithoutSet(const char* name, int classic) {
  const std::string rendering = classic ? "classic" : "new";
  Play play(std::string("intro_") + name + "_" + rendering);
  ASSERT_TRUE(play.Stage());
  const bool sound = std::string(name).ends_with("sound");
  ASSERT_TRUE(WriteMovie(play.folder() / "MoviesHD" / (std::string(name) + ".ogv"), sound));
  ASSERT_TRUE(play.Start(classic, name, false));
  ASSERT_TRUE(play.Await("the intro starts", 5));
  // In real time, a look at the window every 100 ms, until the intro is
  // over (how long that takes depends on the machine's load: CTest's time
  // limit ends a hang).
  auto nextLook = std::chrono::steady_clock::now();
  bool shown = false, over = false;
  int looks = 0, afterLastFrame = 0;
  while (!over) {
    kv_Platform_RunOnce();
    if (std::chrono::steady_clock::now() < nextLook) continue;
    nextLook = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    over = ReadAll("messages.txt").find("[Test] - the intro is over") != std::string::npos;
    KineVideoClip* clip = MovieHD_GetState().clip;
    if (clip && clip->GetDisplayedFrames() > 0) shown = true;
    // While the movie is active; the glue's last step, in the next update
    // after the movie stops being active, is what ends IsMoviePlaying.
    if (!shown || !drevTolve_IsPlaying() || !MovieHD_IsActive()) continue;
    if (clip && clip->lastStepMetEnd.load() && clip->GetReadyFrameCount() == 0) ++afterLastFrame;
    const Picture window = Play::Window();
    ASSERT_FALSE(window.rgb.empty());
    const Colour c = Play::Mean(window, 280, 200, 360, 280);
    const std::string when = rendering + " rendering, " + name + ", look " + std::to_string(looks) +
                             " while the intro plays";
    EXPECT_NEAR(c.r, 188, 24) << when << ": " << Describe(c);
    EXPECT_NEAR(c.g, 98, 24) << when << ": " << Describe(c);
    EXPECT_NEAR(c.b, 65, 24) << when << ": " << Describe(c);
    if (::testing::Test::HasFailure()) {
      Keep(window, when);
      return;
    }
    ++looks;
  }
  EXPECT_TRUE(shown) << "the intro showed no picture";
  // The sound outlasts the picture by 3 s: the intro plays on after its
  // last frame (seen at some look: how many looks fall in those 3 s of real
  // time depends on the machine's load; five did at a load of 55).
  if (sound) {
    EXPECT_GT(afterLastFrame, 0);
  }
  play.Frames(10);
  const Picture window = Play::Window();
  ASSERT_FALSE(window.rgb.empty());
  Keep(window, "intro " + std::string(name) + " " + rendering + " then the set");
  ExpectBackground(window, (rendering + " rendering, the set after the intro").c_str());
  play.Stop();
}

// StartFullscreenMovie with the movie's name alone plays it over and over
// until StopMovie: the demo's classic cutscene gate.snm, or its
// high-definition twin MoviesHD/gate.ogv in its place when that is there.
// Each start after the first is in the log ("playing gate.snm again").
void PlayLoopingMovie(bool highDefinition) {
  Play play(highDefinition ? "loop_hd" : "loop_classic");
  ASSERT_TRUE(play.Stage());
  if (highDefinition) {
    ASSERT_TRUE(WriteMovie(play.folder() / "MoviesHD" / "gate.ogv", false));
  }
  ASSERT_TRUE(play.Start(0, "loop", false));
  ASSERT_TRUE(play.Await("the looping movie starts", 30));
  // In real time (the movies' clocks), until it has started again twice;
  // CTest's time limit ends a movie that never does.
  const std::string again = "[Tolve] - playing gate.snm again";
  for (;;) {
    const std::string log = ReadAll("Vosk.log");
    const size_t first = log.find(again);
    if (first != std::string::npos && log.find(again, first + 1) != std::string::npos) break;
    ASSERT_EQ(ReadAll("messages.txt").find("[Test] - the looping movie is over"), std::string::npos)
        << "the movie ended without StopMovie";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kv_Platform_RunOnce();
  }
  EXPECT_EQ(drevTolve_IsPlaying(), 1);
  EXPECT_EQ(MovieHD_IsActive(), highDefinition ? 1 : 0);
  lua_pushnumber(1);
  lua_setglobal("stop_looping");
  ASSERT_TRUE(play.Await("the looping movie is over", 30));
  EXPECT_EQ(drevTolve_IsPlaying(), 0);
  play.Stop();
}

TEST(GameFrame, AMovieStartedByNameAloneLoopsUntilStoppedInEitherPlayer) {
  InChild([] { PlayLoopingMovie(true); });
  InChild([] { PlayLoopingMovie(false); });
}

// The intro's name (who starts it, with or without sound) and the rendering
// (1 classic, 0 new). A child of its own for each: a failure in one child
// must not be counted against the next.
struct IntroCase {
  const char* name;
  int classic;
};

class IntroWithoutSet : public ::testing::TestWithParam<IntroCase> {};

TEST_P(IntroWithoutSet, KeepsItsPictureWhilePlayingAndEnds) {
  const IntroCase c = GetParam();
  InChild([c] { PlayIntroWithoutSet(c.name, c.classic); });
}

INSTANTIATE_TEST_SUITE_P(GameFrame, IntroWithoutSet,
                         ::testing::Values(IntroCase{"task_sound", 0}, IntroCase{"boot_silent", 0},
                                           IntroCase{"boot_sound", 1}, IntroCase{"task_silent", 1}),
                         [](const ::testing::TestParamInfo<IntroCase>& info) {
                           return std::string(info.param.name) +
                                  (info.param.classic ? "_classic" : "_new");
                         });

// A movie whose shape is not the room the window gives it, over the set
// and its crate: while it plays, the window shows its picture where it
// stands and black everywhere else (above and below it, or beside it),
// never the scene beneath. The picture's place in the window is given.
struct BarsCase {
  const char* name;
  int classic;        // the rendering: 1 classic, 0 new
  int windowed;       // started by StartMovie (1) or StartFullscreenMovie (0)
  int width, height;  // the window
  int widescreen;     // the setting
  int movieWidth, movieHeight;
  int left, top, right, bottom;  // the movie's picture in the window
};
void PrintTo(const BarsCase& c, std::ostream* out) {
  *out << c.name;
}

// Counts the pixels of a rectangle of the window that are not black, and
// names the first.
int LitPixels(const Picture& p, int x0, int y0, int x1, int y1, std::string* first) {
  int lit = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const size_t at = (static_cast<size_t>(y) * p.width + x) * 3;
      const int r = static_cast<unsigned char>(p.rgb[at]);
      const int g = static_cast<unsigned char>(p.rgb[at + 1]);
      const int b = static_cast<unsigned char>(p.rgb[at + 2]);
      if (std::max({r, g, b}) <= 8) continue;
      if (lit++ == 0) {
        *first = std::to_string(x) + ", " + std::to_string(y) + ": " +
                 Describe({double(r), double(g), double(b)});
      }
    }
  }
  return lit;
}

// The mean colour of a rectangle of the window.
Colour WindowMean(const Picture& p, int x0, int y0, int x1, int y1) {
  Colour sum;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const size_t at = (static_cast<size_t>(y) * p.width + x) * 3;
      sum.r += static_cast<unsigned char>(p.rgb[at]);
      sum.g += static_cast<unsigned char>(p.rgb[at + 1]);
      sum.b += static_cast<unsigned char>(p.rgb[at + 2]);
    }
  }
  const double count = double(x1 - x0) * double(y1 - y0);
  return {sum.r / count, sum.g / count, sum.b / count};
}

// The bands around the movie's picture in the window: above, below, left
// and right of it, each from a pixel past its edge (x0, y0, x1, y1; some
// are empty).
std::vector<std::array<int, 4>> Bands(const BarsCase& c) {
  std::vector<std::array<int, 4>> bands;
  const std::array<int, 4> all[4] = {{0, 0, c.width, c.top - 1},
                                     {0, c.bottom + 1, c.width, c.height},
                                     {0, c.top, c.left - 1, c.bottom},
                                     {c.right + 1, c.top, c.width, c.bottom}};
  for (const auto& b : all) {
    if (b[0] < b[2] && b[1] < b[3]) bands.push_back(b);
  }
  return bands;
}

std::string Where(const std::array<int, 4>& r) {
  return std::to_string(r[0]) + ", " + std::to_string(r[1]) + " to " + std::to_string(r[2]) + ", " +
         std::to_string(r[3]);
}

void PlayMovieWithBars(const BarsCase& c) {
  Play play(std::string("bars_") + c.name);
  ASSERT_TRUE(play.Stage());
  ASSERT_TRUE(
      WriteMovie(play.folder() / "MoviesHD" / "bars.ogv", false, c.movieWidth, c.movieHeight));
  ASSERT_TRUE(play.Start(c.classic, "bars"));
  kv_Registry_WriteInt("Fullscreen", 1);
  kv_Registry_WriteFloat("ResolutionX", static_cast<float>(c.width));
  kv_Registry_WriteFloat("ResolutionY", static_cast<float>(c.height));
  kv_Registry_WriteFloat("Widescreen", c.widescreen ? 2.0f : 0.0f);
  // The platform's clock (the movie's) moves with the game clock: the
  // movie plays a frame's time a frame, however slow the machine.
  g_ticksAhead = kv_Platform_GetTicks() - g_now;
  ASSERT_TRUE(play.Await("ready", 1));
  play.Frames(40);
  // Before the movie the scene shows in every band that the movie leaves.
  const Picture scene = Play::Window();
  ASSERT_FALSE(scene.rgb.empty()) << "the X server gave no picture of the window";
  ASSERT_EQ(scene.width, c.width);
  ASSERT_EQ(scene.height, c.height);
  Keep(scene, std::string("bars scene ") + c.name);
  std::string first;
  for (const auto& b : Bands(c)) {
    ASSERT_GT(LitPixels(scene, b[0], b[1], b[2], b[3], &first), 0)
        << "the scene does not show in the band " << Where(b);
  }

  lua_pushnumber(c.windowed ? 2 : 1);
  lua_setglobal("start_movie");
  ASSERT_TRUE(play.Await("the movie starts", 30));
  // Frames go on until the clip's worker has decoded what the player waits
  // for and its first picture is shown (CTest's time limit ends a hang).
  for (;;) {
    KineVideoClip* clip = MovieHD_GetState().clip;
    ASSERT_NE(clip, nullptr) << "the movie ended";
    if (clip->GetDisplayedFrames() > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    play.Frame();
  }
  play.Frames(3);  // the classic picture is shown a frame late
  ASSERT_EQ(MovieHD_IsActive(), 1);
  const Picture window = Play::Window();
  ASSERT_FALSE(window.rgb.empty()) << "the X server gave no picture of the window";
  ASSERT_EQ(window.width, c.width);
  ASSERT_EQ(window.height, c.height);
  Keep(window, std::string("bars ") + c.name);

  // The picture reaches each of its edges (strips 10 pixels deep, 3 inside
  // the edge, where a filter may blend it with what is beyond).
  const int m = 3, d = 13;
  const std::array<int, 4> strips[4] = {{c.left + m, c.top + m, c.right - m, c.top + d},
                                        {c.left + m, c.bottom - d, c.right - m, c.bottom - m},
                                        {c.left + m, c.top + m, c.left + d, c.bottom - m},
                                        {c.right - d, c.top + m, c.right - m, c.bottom - m}};
  for (const auto& s : strips) {
    const Colour picture = WindowMean(window, s[0], s[1], s[2], s[3]);
    const std::string where = "the picture at " + Where(s) + ": " + Describe(picture);
    EXPECT_NEAR(picture.r, 188, 24) << where;
    EXPECT_NEAR(picture.g, 98, 24) << where;
    EXPECT_NEAR(picture.b, 65, 24) << where;
  }
  // Everything else is black.
  for (const auto& b : Bands(c)) {
    EXPECT_EQ(LitPixels(window, b[0], b[1], b[2], b[3], &first), 0)
        << "the band " << Where(b) << " is not black; the first lit pixel at " << first;
  }
  g_ticksAhead.reset();
  kv_Platform_ReleaseTicksForTest();
  play.Stop();
}

class MovieBars : public ::testing::TestWithParam<BarsCase> {};

TEST_P(MovieBars, ShowBlackOutsideThePicture) {
  const BarsCase c = GetParam();
  InChild([c] { PlayMovieWithBars(c); });
}

// A 16:9 movie in a 4:3 window and a 5:4 one (fitted to the width), a
// square one in a 4:3 window (as tall as the window), and a 16:9 one
// stretched as the picture is in a 16:9 window with the widescreen setting;
// over the whole picture, and in a window of it (over the game going on).
INSTANTIATE_TEST_SUITE_P(
    GameFrame, MovieBars,
    ::testing::Values(
        BarsCase{"Letterbox4x3Classic", 1, 0, 640, 480, 0, 256, 144, 0, 60, 640, 420},
        BarsCase{"Letterbox4x3New", 0, 0, 640, 480, 0, 256, 144, 0, 60, 640, 420},
        BarsCase{"Letterbox5x4New", 0, 0, 640, 512, 0, 256, 144, 0, 76, 640, 436},
        BarsCase{"PillarboxClassic", 1, 0, 640, 480, 0, 144, 144, 80, 0, 560, 480},
        BarsCase{"WidescreenNew", 0, 0, 640, 360, 1, 256, 144, 0, 45, 640, 315},
        BarsCase{"WindowedLetterbox5x4Classic", 1, 1, 640, 512, 0, 256, 144, 0, 76, 640, 436},
        BarsCase{"WindowedPillarboxNew", 0, 1, 640, 480, 0, 144, 144, 80, 0, 560, 480}),
    [](const ::testing::TestParamInfo<BarsCase>& info) { return std::string(info.param.name); });

TEST(GameFrame, SetLitOnlyByCutsceneLightsShowsInEveryRendering) {
  InChild(PlayLitByCutsceneLights);
}

TEST(GameFrame, MovieKeepsItsLastPictureWhileItsSoundPlaysOn) {
  InChild([] { PlayMovieToItsEnd("sound"); });
}

TEST(GameFrame, MovieWithoutSoundKeepsItsLastPicture) {
  InChild([] { PlayMovieToItsEnd("silent"); });
}

TEST(GameFrame, ScriptDimsTheScreenAndTakesScreenshotsInTheNewRendering) {
  InChild([] { PlayDimAndShoot(0); });
}

TEST(GameFrame, ScriptDimsTheScreenAndTakesScreenshotsInTheClassicRendering) {
  InChild([] { PlayDimAndShoot(1); });
}

}  // namespace
