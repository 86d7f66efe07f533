// The demo game in a folder of its own, under Xvfb, played through real key
// presses: the director's commentary across a save and a load made while it
// speaks (the real save and load of the engine, under the sanitizer build),
// the way lines are given (T) kept across a restart of the program, and the
// help lines laid out in the smallest window the game opens.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../TestStagedGame.h"
#include "GameInChild.h"
#include "XTestInput.h"
#include "actors/drevActor.h"
#include "app/voskdemo.h"
#include "engine/drevMain_Save.h"
#include "engine/drevTime.h"
#include "lua31/lua31.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_Registry.h"
#include "platform/kv_Save.h"
#include "presentation/drevCommentary.h"
#include "presentation/drevOverlay.h"
#include "presentation/drevText.h"
#include "render/HardwareBackend.h"
#include "render/HardwareOverlay.h"

namespace fs = std::filesystem;

namespace {

using gamechild::Game;
using gamechild::InChild;
using gamechild::ReadAll;

// A copy of the staged game in `folder` (made once; later runs of the
// program find its Saves/ there), without the program.
void StageGame(const fs::path& folder) {
  ASSERT_FALSE(vqtest::StagedGameCopy(folder, "VQ_GAME_DIR", false).empty());
}

// Writes a file of the game's folder anew.
void Replace(const fs::path& file, const std::string& bytes) {
  vqtest::ReplaceGameFile(file, bytes);
}

// A RIFF WAVE file of `seconds` of silence, 16-bit mono at 22050 Hz.
std::string SilentWave(int seconds) {
  const uint32_t data = static_cast<uint32_t>(seconds) * 22050u * 2u;
  std::string w;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) w.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    w.push_back(static_cast<char>(v));
    w.push_back(static_cast<char>(v >> 8));
  };
  w += "RIFF";
  u32(36 + data);
  w += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(22050);
  u32(44100);
  u16(2);
  u16(16);
  w += "data";
  u32(data);
  w.append(data, '\0');
  return w;
}

// ---- The commentary across a save and a load ----------------------------------------

// The text objects whose text holds `part`.
int TextsWith(const char* part) {
  int n = 0;
  for (const TextObject* o = drevText_First(); o; o = o->next)
    n += std::strstr(o->text, part) != nullptr;
  return n;
}

// The overlays that show the commentary's darkening strip.
int Strips() {
  int n = 0;
  const OverlayManager* m = drevOverlay_GetManager();
  for (int i = 0; m && i < m->overlayCount; ++i) {
    const OverlayEntry& e = m->overlays[i];
    n += e.image && std::strcmp(e.image->name, "fadebox-top.png") == 0;
  }
  return n;
}

constexpr const char* kSubtitle = "Every picture of this yard";
constexpr const char* kHelp = "Click: walk or use.";

// Nothing of the commentary is shown or plays, and the scene's own help
// line is there; three text objects made now are three.
void ExpectASilentGame(const char* when) {
  SCOPED_TRACE(when);
  EXPECT_EQ(drevCommentary_IsPlaying(), 0);
  EXPECT_EQ(Strips(), 0);
  EXPECT_EQ(TextsWith(kSubtitle), 0);
  EXPECT_EQ(TextsWith(kHelp), 1);
}

void PlayCommentaryAcrossASaveAndALoad() {
  const fs::path folder = fs::current_path() / "game_commentary";
  StageGame(folder);
  // A commentary long enough that it still speaks when the load comes on
  // a slow machine, its one subtitle shown all along.
  Replace(folder / "commentary_yard.wav", SilentWave(40));
  Replace(folder / "commentary_def.txt",
          "yard_tour\ncommentary_yard.wav\n1\n0 /COM_YARD_1/ 0 40000\n");
  Game game;
  ASSERT_TRUE(game.Start(folder));
  ASSERT_TRUE(game.Await("the yard is ready", 10));
  game.Frames(150);  // the iris has opened, the title has gone

  // C plays the commentary: its strip and subtitle are shown.
  game.Press(SDLK_c);
  ASSERT_TRUE(game.Await("commentary 1", 10));
  game.Frames(3);
  ASSERT_EQ(drevCommentary_IsPlaying(), 1);
  EXPECT_EQ(Strips(), 1);
  EXPECT_EQ(TextsWith(kSubtitle), 1);

  // Quill has turned round one and a half times to the left: his yaw runs
  // past a full turn, and the save's and the load's lines give it within 0
  // to 360.
  std::ofstream("turn.lua") << "SetActorRot(quill, 0, -518.5, 0)\n";
  ASSERT_EQ(lua_dofile("turn.lua"), 0);
  game.Frames(2);
  // F5 saves while it speaks; F9 loads that save while it still speaks.
  game.Press(SDLK_F5);
  ASSERT_TRUE(game.Await("saved: ", 300));
  ASSERT_EQ(drevCommentary_IsPlaying(), 1) << "the commentary ended before the load";
  game.Press(SDLK_F9);
  ASSERT_TRUE(game.Await("game loaded: ", 300));
  for (const char* report : {"[Demo] - saved: ", "[Demo] - game loaded: "}) {
    const std::string messages = ReadAll("messages.txt");
    const size_t line = messages.find(report);
    const size_t facing = messages.find(" facing ", line);
    ASSERT_NE(facing, std::string::npos) << report;
    const double yaw = std::atof(messages.c_str() + facing + 8);
    EXPECT_GE(yaw, 0.0) << messages.substr(line, messages.find('\n', line) - line);
    EXPECT_LT(yaw, 360.0) << messages.substr(line, messages.find('\n', line) - line);
  }
  // The restored game starts silent, and stays so.
  ExpectASilentGame("after the load made during the commentary");
  game.Frames(60);
  ExpectASilentGame("two seconds later");

  // Text objects made now are each their own.
  std::ofstream("probe.lua")
      << "probe_a = MakeTextObject(\"probe one\", {x = 10, y = 10})\n"
         "probe_b = MakeTextObject(\"probe two two\", {x = 10, y = 30})\n"
         "probe_c = MakeTextObject(\"probe three three three\", {x = 10, y = 50})\n";
  ASSERT_EQ(lua_dofile("probe.lua"), 0);
  game.Frames(2);
  EXPECT_EQ(TextsWith("probe one"), 1);
  EXPECT_EQ(TextsWith("probe two two"), 1);
  EXPECT_EQ(TextsWith("probe three three three"), 1);
  EXPECT_EQ(TextsWith(kHelp), 1);

  // The same save loaded again with no commentary playing: it brings back
  // no strip or subtitle either.
  game.Press(SDLK_F9);
  ASSERT_TRUE(game.Await("game loaded: ", 300, 2));
  ExpectASilentGame("after a second load of that save");
  game.Frames(60);
  ExpectASilentGame("two seconds after the second load");
  // The commentary plays again from the restored game, and C stops it.
  game.Press(SDLK_c);
  game.Frames(3);
  EXPECT_EQ(drevCommentary_IsPlaying(), 1);
  EXPECT_EQ(Strips(), 1);
  EXPECT_EQ(TextsWith(kSubtitle), 1);
  game.Press(SDLK_c);
  game.Frames(2);
  ExpectASilentGame("after C stopped it");
  const std::string log = ReadAll("Vosk.log");
  EXPECT_EQ(log.find("freed twice"), std::string::npos) << log;
}

TEST(DemoCommentary, ASaveAndALoadDuringTheCommentaryBringBackASilentGame) {
  InChild(PlayCommentaryAcrossASaveAndALoad, "the commentary's save and load");
}

// ---- The way lines are given, across a restart ----------------------------------------

const fs::path& SpeechFolder() {
  static const fs::path folder = fs::current_path() / "game_speech";
  return folder;
}

// T changes the way lines are given from text and voice to text only; the
// player leaves.
void ChooseTextOnly() {
  Game game;
  ASSERT_TRUE(game.Start(SpeechFolder()));
  ASSERT_TRUE(game.Await("the yard is ready", 10));
  ASSERT_TRUE(game.Await("lines: text and voice", 1));
  game.Frames(30);
  game.Press(SDLK_t);
  ASSERT_TRUE(game.Await("lines: text only", 10));
  EXPECT_EQ(drevActor_GetSpeechMode() & 3, 1);
}

// The next start gives lines as text only.
void StartAgain() {
  Game game;
  ASSERT_TRUE(game.Start(SpeechFolder()));
  ASSERT_TRUE(game.Await("the yard is ready", 10));
  EXPECT_EQ(Game::Count("[Demo] - lines: text only"), 1u) << ReadAll("messages.txt");
  EXPECT_EQ(Game::Count("[Demo] - lines: text and voice"), 0u);
  EXPECT_EQ(drevActor_GetSpeechMode() & 3, 1);
}

TEST(DemoSpeechMode, TheWayLinesAreGivenIsKeptAcrossARestart) {
  StageGame(SpeechFolder());
  InChild(ChooseTextOnly, "choosing text only with T");
  InChild(StartAgain, "the start after it");
}

// ---- The help lines in the default window ---------------------------------------------

// The extent of a text object in units of the overlay screen (1080 high).
struct Extent {
  int x = 0, y = 0, w = 0, h = 0;
};
Extent ExtentOf(TextObject* o) {
  Extent e;
  Hardware_GetTextExtent(nullptr, o, &e.x, &e.y, &e.w, &e.h);
  return e;
}

// An ordinary window with no size set opens at 854 x 480: the help is given
// in lines that are each laid out on one line, inside the 4:3 picture and
// above the window's bottom edge, one under the other (the extents are in
// units of the overlay screen, 1080 high), and it names every key. A line
// Quill says is laid out above the help, clear of it.
void LayOutTheHelpIn854By480() {
  const fs::path folder = fs::current_path() / "game_help";
  StageGame(folder);
  fs::current_path(folder);
  kv_Save_InitWriteDirectory();
  kv_Registry_WriteInt("Fullscreen", 1);
  ASSERT_EQ(kv_Registry_Save(), 0);
  Game game;
  ASSERT_TRUE(game.Start(folder));
  ASSERT_TRUE(game.Await("the yard is ready", 10));
  game.Frames(5);
  int width = 0, height = 0;
  SDL_GetWindowSize(kv_Platform_GetWindowState()->window, &width, &height);
  ASSERT_EQ(width, 854);
  ASSERT_EQ(height, 480);
  const char* const starts[] = {"Click: walk or use.", "F5 save,", "C commentary,",
                                "F8 light manager,"};
  int top = static_cast<int>(VirtualScreenHeight);
  int bottom = 0;
  int lines = 0;
  std::string help;
  for (const char* start : starts) {
    SCOPED_TRACE(start);
    TextObject* line = nullptr;
    for (TextObject* o = drevText_First(); o; o = o->next) {
      if (std::strncmp(o->text, start, std::strlen(start)) == 0) line = o;
    }
    if (!line) continue;
    ++lines;
    help += std::string(line->text) + " ";
    EXPECT_EQ(TextCache_GetLineCount(line), 1u) << line->text;
    const Extent e = ExtentOf(line);
    SCOPED_TRACE(testing::Message() << e.x << "," << e.y << " " << e.w << "x" << e.h << " in "
                                    << VirtualScreenWidth << "x" << VirtualScreenHeight);
    EXPECT_GE(e.x, 0);
    EXPECT_LE(e.x + e.w, static_cast<int>(VirtualScreenWidth));
    EXPECT_GE(e.y, bottom) << "overlaps the line above";
    EXPECT_LE(e.y + e.h, static_cast<int>(VirtualScreenHeight));
    top = std::min(top, e.y);
    bottom = e.y + e.h;
  }
  EXPECT_EQ(lines, 4);
  for (const char* key :
       {"Click:", "Right click:", "F5 ", "F9 ", "N new game", "F2 ", "C ", "T ", "F8 ", "Esc ",
        "Backspace+F "}) {
    EXPECT_NE(help.find(key), std::string::npos) << key << " is not named in: " << help;
  }

  // Quill says a line the way the scene's looks do: it stands above the help.
  std::ofstream("say.lua") << "start_task(say, \"/DOOR01/\")\n";
  ASSERT_EQ(lua_dofile("say.lua"), 0);
  ASSERT_TRUE(game.Await("Quill says /DOOR01/", 5));
  game.Frames(2);
  TextObject* said = nullptr;
  for (TextObject* o = drevText_First(); o; o = o->next) {
    if (o->owner) said = o;
  }
  ASSERT_NE(said, nullptr) << "no line is shown";
  const Extent e = ExtentOf(said);
  EXPECT_GT(e.h, 0);
  EXPECT_LE(e.y + e.h, top) << "the line (" << e.y << " to " << e.y + e.h
                            << ") runs into the help, which starts at " << top;
}

TEST(DemoHelp, TheHelpLinesFitTheDefaultWindow) {
  InChild(LayOutTheHelpIn854By480, "the help lines' layout");
}

// The game state of a save of an older build: the version word 2, as a zlib
// stream of one stored block (its Adler-32 is 0x000C0003).
constexpr uint8_t kOldGameState[] = {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x02,
                                     0x00, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x03};

// ---- Leaving through the out-of-date save message ------------------------------------

std::vector<std::string> g_boxes;  // "title: first button"
int AnswerExit(const SDL_MessageBoxData* data, int* button) {
  g_boxes.push_back(std::string(data->title) + ": " +
                    (data->numbuttons > 0 ? data->buttons[0].text : ""));
  *button = 0;  // "Exit"
  return 0;
}

// Stages the game in the folder of that name, works there, and writes an
// old build's save into slot 1, remembered as the last one saved.
bool StageWithOldSave(const char* name) {
  const fs::path folder = fs::current_path() / name;
  StageGame(folder);
  fs::current_path(folder);
  kv_Save_InitWriteDirectory();
  EXPECT_EQ(kv_Save_WriteSlot(1, kOldGameState, sizeof kOldGameState, "old", 1, ""), 0);
  kv_Registry_WriteInt("LastSavedGame", 1);
  EXPECT_EQ(kv_Registry_Save(), 0);
  return !::testing::Test::HasFailure();
}

// The program resumes (-s) a save of an older build, remembered as the last
// one saved; the message offers "Exit" and "Start new game", and "Exit" ends
// the program through its normal shutdown with status 0.
void LeaveThroughTheOutOfDateMessage() {
  ASSERT_TRUE(StageWithOldSave("game_old_save"));
  kv_Platform_SetMessageBoxHandler(AnswerExit);
  EXPECT_EQ(voskdemo_Run("-w -s -log"), 0);
  EXPECT_EQ(g_boxes, (std::vector<std::string>{"Error: Exit"}));
  EXPECT_NE(ReadAll("Vosk.log").find("[Load] - error - found old invalid save version"),
            std::string::npos);
}

TEST(DemoExit, ExitInTheOutOfDateSaveMessageEndsWithStatusZero) {
  InChild(LeaveThroughTheOutOfDateMessage, "leaving through the message");
}

// ---- The out-of-date save where no message box can be shown -------------------------

// SDL has no message system here: its box opens a display connection of
// its own from DISPLAY, which is taken away once the game's window is open
// on X11 (SDL_VIDEODRIVER=offscreen fails the box too, but leaves the
// renderer no OpenGL). The start resumes the old save: the log says the box
// failed, the question is asked in the game's window, the game goes on in
// the yard (no new game) and the save stays as it was, until N starts a new
// game.
void AskAboutAnOldSaveWithNoMessageSystem() {
  ASSERT_TRUE(StageWithOldSave("game_no_box"));
  const std::string saved = ReadAll("Saves/savedata0001/vosk.gsv");
  ASSERT_FALSE(saved.empty());

  setenv("SDL_VIDEODRIVER", "x11", 1);
  kv_Platform_SetMessageBoxesShown(1);
  Game game;
  ASSERT_TRUE(game.Start(fs::current_path())) << SDL_GetError();
  unsetenv("DISPLAY");
  ASSERT_TRUE(game.Await("resuming the save of slot 1", 10));
  ASSERT_TRUE(game.Await("the save is out of date: asked on screen", 300))
      << ReadAll("messages.txt");
  game.Frames(3);
  EXPECT_EQ(TextsWith("This save is out of date and stays as it is."), 1);
  EXPECT_EQ(TextsWith("N starts a new game."), 1);
  // The yard goes on: BOOT ran once, and two seconds later no new game has
  // started by itself.
  game.Frames(60);
  EXPECT_EQ(Game::Count("[Demo] - BOOT"), 1u) << ReadAll("messages.txt");
  EXPECT_EQ(Game::Count("[Demo] - could not load"), 0u);
  EXPECT_EQ(ReadAll("Saves/savedata0001/vosk.gsv"), saved);
  const std::string log = ReadAll("Vosk.log");
  EXPECT_NE(log.find("[Platform] - the message box could not be shown ("), std::string::npos)
      << log;
  EXPECT_NE(log.find("[Load] - error - found old invalid save version. the question could not "
                     "be shown: the game goes on and the save is kept"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("starting new game"), std::string::npos) << log;
  // N, as the question says, starts a new game; the save is still there.
  game.Press(SDLK_n);
  ASSERT_TRUE(game.Await("the yard is ready", 30, 2));
  EXPECT_EQ(Game::Count("[Demo] - BOOT (resume nil, parameter nil)"), 1u);
  EXPECT_EQ(ReadAll("Saves/savedata0001/vosk.gsv"), saved);
  kv_Platform_SetMessageBoxesShown(0);
}

TEST(DemoOldSave, WithNoMessageSystemTheGameAsksInItsWindowAndKeepsTheSave) {
  InChild(AskAboutAnOldSaveWithNoMessageSystem, "the old save with no message system");
}

}  // namespace
