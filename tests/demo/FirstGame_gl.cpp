// The first game, the smallest game docs/authors.md's "Making a game of your own"
// describes: the build stages it in a folder of its own (the engine's files
// beside the game's), and the staged program plays it here as a player
// starts it, under Xvfb, with the boot parameter "once" that ends it when
// Pip's line is over. Everything the section says a game must bring is
// there, so the log names no missing file. Further plays run the game in
// this program's child, reading the window the X server shows: Pip lit in
// both renderings; the pointer at the picture's scale, its tip at the mouse,
// in windows of 1280 x 720 and 1920 x 1080 (the X server's screen of that test is 1920 x 1080);
// and a game whose BOOT is the manual's own recipe has an
// actor that walks. Every worked example of the pages, put in a copy of the
// first game as the page says, loads and plays in the staged program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../ReadmeExamples.h"
#include "../TestPictures.h"
#include "../TestStagedGame.h"
#include "GameInChild.h"
#include "MeloWriter.h"
#include "RunStagedProgram.h"
#include "TrueTypeWriter.h"
#include "XTestInput.h"
#include "actors/drevActor.h"
#include "platform/kv_Registry.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  return vqtest::ReadText(path);
}

// A copy of the staged first game (tests/TestStagedGame.h), so the run's
// Saves/ and log stay in the test's working folder.
fs::path OwnCopy(const std::string& name) {
  const fs::path folder = fs::current_path() / name;
  vqtest::StagedGameCopy(folder, "VQ_FIRST_GAME_DIR");
  return folder;
}

int RunProgram(const fs::path& game, std::vector<std::string> arguments) {
  return vqtest::RunStagedProgram(game, std::move(arguments));
}

TEST(FirstGame, TheStagedFolderHoldsTheEnginesFilesAndTheGames) {
  const char* staged = std::getenv("VQ_FIRST_GAME_DIR");
  ASSERT_NE(staged, nullptr);
  // The engine's, staged from the project; then the game's, from the
  // writer tools and data/firstgame/.
  for (const char* file :
       {"VoskQuorvale", "libchore.so", "x86/shaders/compiled/text_v.glsl",
        "FontsHD/FuturaStd-Heavy.ttf", "_system.lua", "Sets/room.set", "Sets/room_lca.l3d",
        "Backgrounds/room.bm", "Colormaps/dfltcmp.cmp", "Models/pip.3do", "Materials/pip.mat",
        "Costumes/pip.cos", "vosk.en.tab", "cursor00.png"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::path(staged) / file)) << file;
  }
  // Nothing of the demo's came along.
  for (const char* file : {"quill.lab", "Sets/demo.set", "Materials/dflt.mat", "music.txt"}) {
    EXPECT_FALSE(fs::exists(fs::path(staged) / file)) << file;
  }
}

// Started in its own folder with no -p, the program finds the game beside
// itself: BOOT makes the room and Pip, Pip says the line with its text
// shown, and the program ends with status 0 when the line is over.
TEST(FirstGame, PlaysFromItsOwnFolder) {
  const fs::path game = OwnCopy("firstgame");
  EXPECT_EQ(RunProgram(game, {"-log", "-b", "once"}), 0) << ReadFile(game / "messages.txt");
  const std::string log = ReadFile(game / "Vosk.log");
  const std::string messages = ReadFile(game / "messages.txt");
  for (const char* line : {"[First] - BOOT", "[First] - the room is ready",
                           "[First] - Pip says /HELLO/", "[First] - the line is over"}) {
    EXPECT_NE(messages.find(line), std::string::npos) << line << "\n" << messages;
  }
  // Every file the room, Pip, the line and the pointer need was found and
  // read.
  for (const char* complaint :
       {"refused", "does not load", "did not load", "cannot load", "could not be loaded",
        "partly bound", "Unable to find", "Unknown error"}) {
    EXPECT_EQ(log.find(complaint), std::string::npos) << complaint << "\n" << log;
  }
  // The optional files it leaves out are logged as docs/authors.md says.
  for (const char* line : {"File not found: icon.png",
                           "[Sounds] - music.txt not found: the music script has no states or "
                           "sequences"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// A game that brings a damaged overlay font (read at every start, before the
// first frame) is refused with the reason in the log, and the game still
// plays to its end: the font stays unused as a missing one would.
TEST(FirstGame, PlaysWithADamagedOverlayFont) {
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } fonts[] = {
      {"loca far past the end", ttf::LocaFarPastEnd(), "'loca' entry 2 points past 'glyf'"},
      {"loca just past the end", ttf::LocaJustPastEnd(), "'loca' entry 5 points past 'glyf'"},
      {"a composite naming itself", ttf::SelfComposite(), "glyph 3 contains itself"},
  };
  for (const auto& f : fonts) {
    const fs::path game = OwnCopy("damagedfont");
    ASSERT_FALSE(game.empty());
    const fs::path font = game / "FontsHD" / "FuturaStd-Heavy.ttf";
    ASSERT_TRUE(vqtest::ReplaceGameFile(font, f.bytes));
    EXPECT_EQ(RunProgram(game, {"-log", "-b", "once"}), 0)
        << f.name << "\n" << ReadFile(game / "messages.txt");
    const std::string log = ReadFile(game / "Vosk.log");
    const std::string line =
        "Unable to initialize font: " + font.string() + " (" + f.reason + ")";
    EXPECT_NE(log.find(line), std::string::npos) << f.name << "\n" << log;
    EXPECT_NE(ReadFile(game / "messages.txt").find("[First] - the line is over"),
              std::string::npos)
        << f.name;
  }
}

// ---- Pip lit in both renderings -------------------------------------------------------

// Pixels of the window's middle (a third of its width, the rows from a
// quarter to two thirds of its height, where Pip stands; the line's text is
// below and the pointer is moved to the corner): Pip's tin lit is grey, of
// a hue no pixel of the painted room has (its wall is blue, its floor
// brown); unlit it is black, darker than any of the room.
struct Middle {
  int lit = 0, black = 0;
};
Middle CountMiddle(const std::string& rgb, int width, int height) {
  Middle m;
  for (int y = height / 4; y < height * 2 / 3; ++y) {
    for (int x = width / 3; x < width * 2 / 3; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(&rgb[(size_t(y) * width + x) * 3]);
      const int low = std::min({p[0], p[1], p[2]}), high = std::max({p[0], p[1], p[2]});
      if (low >= 60 && high - low <= 12) ++m.lit;
      if (high <= 30) ++m.black;
    }
  }
  return m;
}

int g_classic = 0;

// A copy of the staged first game in the folder, started in this child as a
// player starts it (in the rendering `classic` chooses, -1 the settings'),
// with the pointer in the window's corner.
bool StartCopy(gamechild::Game& play, const std::string& folder, int classic) {
  const fs::path game = fs::current_path() / folder;
  if (vqtest::StagedGameCopy(game, "VQ_FIRST_GAME_DIR").empty() || !play.Start(game, classic))
    return false;
  xtest::MovePointer(0, 0);
  return true;
}

// The first game started as a player starts it, in the rendering g_classic
// chooses, until Pip says his line; the window then shows Pip lit.
void ShowPipLit() {
  const char* mode = g_classic ? "classic" : "new";
  SCOPED_TRACE(mode);
  gamechild::Game play("[First] - ");
  ASSERT_TRUE(StartCopy(play, std::string("lit_") + mode, g_classic));
  ASSERT_TRUE(play.Await("Pip says /HELLO/", 30));
  play.Frames(10);
  std::string rgb;
  int width = 0, height = 0;
  ASSERT_TRUE(xtest::CaptureWindow(&rgb, &width, &height));
  const Middle m = CountMiddle(rgb, width, height);
  stbi_write_png((std::string("pip_") + mode + ".png").c_str(), width, height, 3, rgb.data(),
                 width * 3);
  // Pip covers some 30000 of the 1280x1024 window's pixels.
  EXPECT_GT(m.lit, width * height / 100) << "Pip is not lit (pip_" << mode << ".png)";
  EXPECT_LT(m.black, width * height / 4000) << "Pip is black (pip_" << mode << ".png)";
  const std::string log = gamechild::ReadAll("Vosk.log");
  EXPECT_EQ(log.find("is drawn with no light"), std::string::npos) << log;
}

TEST(FirstGame, PipIsLitInBothRenderings) {
  for (int classic : {0, 1}) {
    g_classic = classic;
    gamechild::InChild(ShowPipLit,
                       classic ? "Pip in the classic rendering" : "Pip in the new rendering");
  }
}

// ---- Pip in the colours of a colormap the author made -----------------------------------

// Pixels of the window's middle (as CountMiddle reads it) of the green of
// Pip's tin below, shaded or not: no pixel of the painted room is green.
struct Greens {
  int count = 0;
  std::set<int> shades;  // the distinct greens among them
};
Greens CountGreens(const std::string& rgb, int width, int height) {
  Greens g;
  for (int y = height / 4; y < height * 2 / 3; ++y) {
    for (int x = width / 3; x < width * 2 / 3; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(&rgb[(size_t(y) * width + x) * 3]);
      if (p[1] >= 60 && p[1] - p[0] >= 40 && p[1] - p[2] >= 30) {
        ++g.count;
        g.shades.insert(p[1]);
      }
    }
  }
  return g;
}

// The first game with its default colormap made by the page's colormap
// command from the author's swatches (a red, the tin's green and a yellow),
// and Pip's material made again with it from a picture a little off that
// green: the colormap's palette gives Pip's texels their colour, and the
// window shows him green in the rendering g_classic chooses, in the classic
// one shaded through the light rows made from the palette.
void ShowPipInTheAuthorsColours() {
  const char* mode = g_classic ? "classic" : "new";
  SCOPED_TRACE(mode);
  const fs::path game = fs::current_path() / "mygame";
  ASSERT_FALSE(vqtest::StagedGameCopy(game, "VQ_FIRST_GAME_DIR", false).empty());
  fs::create_directories("art");
  constexpr std::array<std::array<uint8_t, 3>, 3> kSwatches = {
      {{200, 40, 40}, {40, 190, 70}, {230, 200, 60}}};
  ASSERT_TRUE(
      vqtest::WritePng("art/colours.png", 3, 1, [&](int x, int) { return kSwatches[size_t(x)]; }));
  ASSERT_TRUE(vqtest::WritePng("art/pip.png", 16, 16, [](int, int) {
    return std::array<uint8_t, 3>{60, 170, 90};
  }));
  ASSERT_EQ(vqtest::RunReadmeVqMake("colormap", "vq_make colormap"), 0);
  const vqtest::VqMakeRun material = vqtest::RunVqMake(
      "material art/pip.png mygame/Colormaps/dfltcmp.cmp mygame/Materials/pip.mat");
  ASSERT_EQ(material.status, 0) << material.errors;

  gamechild::Game play("[First] - ");
  ASSERT_TRUE(play.Start(game, g_classic));
  xtest::MovePointer(0, 0);
  ASSERT_TRUE(play.Await("Pip says /HELLO/", 30));
  play.Frames(10);
  std::string rgb;
  int width = 0, height = 0;
  ASSERT_TRUE(xtest::CaptureWindow(&rgb, &width, &height));
  stbi_write_png((std::string("../green_pip_") + mode + ".png").c_str(), width, height, 3,
                 rgb.data(), width * 3);
  const Greens greens = CountGreens(rgb, width, height);
  EXPECT_GT(greens.count, width * height / 100)
      << "Pip is not green (green_pip_" << mode << ".png)";
  // The classic rendering shades him through the light rows the colormap's
  // palette gave (the new rendering lights him with its own shaders).
  if (g_classic) {
    EXPECT_GE(greens.shades.size(), 3u) << "Pip is not shaded (green_pip_" << mode << ".png)";
  }
  const std::string log = gamechild::ReadAll("Vosk.log");
  for (const char* complaint : {"not drawn", "no light", "grey default", "refused"})
    EXPECT_EQ(log.find(complaint), std::string::npos) << complaint << "\n" << log;
}

TEST(FirstGame, PipWearsTheColoursOfAColormapTheAuthorMadeInBothRenderings) {
  for (int classic : {0, 1}) {
    g_classic = classic;
    gamechild::InChild(ShowPipInTheAuthorsColours,
                       classic ? "the author's colours, classic" : "the author's colours, new");
  }
}

// ---- The pointer at the picture's scale ------------------------------------------------

// The first game's pointer is an arrow 16 pixels tall of the 640 x 480
// picture: in a window of any size it stands as tall as the picture is
// scaled (an overlay image is sized for the 1080 lines of the overlay
// screen, where the picture is 2.25 times as large), and its tip is where
// the mouse is, where a click lands. Read from the window: the pixels that
// change where the pointer comes, against a picture with the pointer far
// away.
struct PointerCase {
  int width, height, classic;
};
PointerCase g_pointer;

// The pixels of the window around (x, y) that differ between two pictures:
// their first and last rows, and the first column of the first row (the
// tip of an arrow that points up and left).
struct Changed {
  int top = -1, bottom = -1, tipColumn = -1;
  int Rows() const { return top < 0 ? 0 : bottom - top + 1; }
};
Changed ChangedPixels(const std::string& a, const std::string& b, int width, int x, int y) {
  Changed changed;
  for (int row = y - 80; row <= y + 80; ++row) {
    for (int column = x - 80; column <= x + 80; ++column) {
      const size_t at = (static_cast<size_t>(row) * width + column) * 3;
      int change = 0;
      for (int c = 0; c < 3; ++c) {
        change +=
            std::abs(static_cast<unsigned char>(a[at + c]) - static_cast<unsigned char>(b[at + c]));
      }
      if (change <= 60) continue;
      if (changed.top < 0) {
        changed.top = row;
        changed.tipColumn = column;
      }
      changed.bottom = row;
    }
  }
  return changed;
}

void MeasurePointer() {
  const PointerCase c = g_pointer;
  gamechild::Game play("[First] - ");
  ASSERT_TRUE(StartCopy(play, "pointer", c.classic));
  kv_Registry_WriteInt("Fullscreen", 1);  // a window of the size below
  kv_Registry_WriteFloat("ResolutionX", static_cast<float>(c.width));
  kv_Registry_WriteFloat("ResolutionY", static_cast<float>(c.height));
  ASSERT_TRUE(play.Await("Pip says /HELLO/", 30));
  play.Frames(10);
  std::string away, here;
  int width = 0, height = 0;
  ASSERT_TRUE(xtest::CaptureWindow(&away, &width, &height));
  ASSERT_EQ(width, c.width);
  ASSERT_EQ(height, c.height);
  // On the room's wall, left of Pip and above his line.
  const int x = width / 2 - height * 3 / 10, y = height * 3 / 10;
  xtest::MovePointer(x, y);
  play.Frames(3);
  ASSERT_TRUE(xtest::CaptureWindow(&here, &width, &height));
  const double scale = height / 480.0;
  const Changed pointer = ChangedPixels(away, here, width, x, y);
  const std::string where = " at " + std::to_string(width) + "x" + std::to_string(height) +
                            " in the " + (c.classic ? "classic" : "new") + " rendering";
  EXPECT_NEAR(pointer.Rows(), 16 * scale, 3)
      << "the pointer's height" << where << "; the picture is scaled " << scale;
  EXPECT_NEAR(pointer.top, y, 2) << "the pointer's tip" << where << ", the mouse at row " << y;
  EXPECT_NEAR(pointer.tipColumn, x, 2)
      << "the pointer's tip" << where << ", the mouse at column " << x;
}

TEST(FirstGamePointer, StandsAtThePicturesScaleInBothRenderings) {
  for (const PointerCase c : {PointerCase{1280, 720, 0}, PointerCase{1920, 1080, 0},
                              PointerCase{1280, 720, 1}, PointerCase{1920, 1080, 1}}) {
    g_pointer = c;
    gamechild::InChild(MeasurePointer, "the pointer's size");
  }
}

// ---- A click walks Pip, the frame rate shows ---------------------------------------------

// Pip: the one actor of the room.
Actor* Pip() {
  for (int i = 0; i < drevActor_GetRecordCount(); ++i) {
    Actor* a = drevActor_FromIndex(i);
    if (a && a->inUse && std::string(a->setName) == "room.set") return a;
  }
  return nullptr;
}

// The first game started as a player starts it; a left click on the floor
// left of Pip and nearer the camera (the room's camera looks across the
// floor from its front) walks him there.
void ClickToWalk() {
  gamechild::Game play("[First] - ");
  ASSERT_TRUE(StartCopy(play, "click", -1));
  ASSERT_TRUE(play.Await("the room is ready", 30));
  Actor* pip = Pip();
  ASSERT_NE(pip, nullptr);
  EXPECT_EQ(pip->position.x, 0.0f);
  int width = 0, height = 0;
  SDL_GetWindowSize(kv_Platform_GetWindowState()->window, &width, &height);
  xtest::MovePointer(width * 3 / 10, height * 8 / 10);
  play.Frames(2);
  xtest::Button(1, true);
  play.Frame();
  xtest::Button(1, false);
  play.Frame();
  EXPECT_TRUE(pip->state & ACTOR_MOVING) << "the click did not start a walk";
  for (int i = 0; i < 600 && (pip->state & ACTOR_MOVING); ++i) play.Frame();
  EXPECT_FALSE(pip->state & ACTOR_MOVING);
  EXPECT_LT(pip->position.x, -0.3f);
  EXPECT_LT(pip->position.y, -0.3f);
}

TEST(FirstGame, AClickWalksPipThere) {
  gamechild::InChild(ClickToWalk, "a click in the first game");
}

// The yellow pixels of the window's top left corner, where the frame rate
// shows.
int YellowInCorner() {
  std::string rgb;
  int width = 0, height = 0;
  if (!xtest::CaptureWindow(&rgb, &width, &height)) return -1;
  int yellow = 0;
  for (int y = 0; y < height / 8; ++y) {
    for (int x = 0; x < width / 3; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(&rgb[(size_t(y) * width + x) * 3]);
      if (p[0] >= 180 && p[1] >= 180 && p[2] <= 100) ++yellow;
    }
  }
  return yellow;
}

// The developers' frame-rate display (Backspace with F once the scripts enable
// the debug keys) draws the rate in the window's top left corner, in either
// rendering, and toggled again it is gone.
void FrameRateShows() {
  const char* mode = g_classic ? "classic" : "new";
  SCOPED_TRACE(mode);
  gamechild::Game play("[First] - ");
  ASSERT_TRUE(StartCopy(play, std::string("fps_") + mode, g_classic));
  ASSERT_TRUE(play.Await("the room is ready", 30));
  play.Frames(30);  // past the rendering's cross-fade
  const int before = YellowInCorner();
  voskdemo_ToggleFrameRateDisplay();
  play.Frames(3);
  const int shown = YellowInCorner();
  voskdemo_ToggleFrameRateDisplay();
  play.Frames(3);
  const int after = YellowInCorner();
  EXPECT_EQ(before, 0);
  EXPECT_GT(shown, 20) << "the frame rate is not drawn";
  EXPECT_EQ(after, 0);
}

TEST(FirstGame, TheFrameRateDisplayDrawsInBothRenderings) {
  for (int classic : {0, 1}) {
    g_classic = classic;
    gamechild::InChild(FrameRateShows, classic ? "the frame rate in the classic rendering"
                                               : "the frame rate in the new rendering");
  }
}

// ---- The manual's recipe -----------------------------------------------------------------

std::string RecipeBoot() {
  return vqtest::ReadmeFunction("function BOOT(resume, bootParameter)");
}

// The click that walks, as the manual gives it, is the first game's own.
TEST(FirstGame, TheReadmesClickHandlerIsTheFirstGames) {
  const std::string handler =
      vqtest::ReadmeFunction("function system.buttonHandler(control, down, presses, doublePress)");
  ASSERT_NE(handler.find("GetFloorWalkPos"), std::string::npos) << "no handler in docs/authors.md";
  const char* staged = std::getenv("VQ_FIRST_GAME_DIR");
  ASSERT_NE(staged, nullptr);
  EXPECT_NE(ReadFile(fs::path(staged) / "_system.lua").find(handler), std::string::npos) << handler;
}

// A game whose boot script is the recipe's BOOT alone, and a task started
// after it that asks the recipe's actor to walk across the room: the actor
// walks there, and the program ends when it stands still.
TEST(FirstGame, TheReadmeRecipeMakesAnActorThatWalks) {
  const std::string boot = RecipeBoot();
  ASSERT_NE(boot.find("LoadActor"), std::string::npos) << "no recipe in docs/authors.md";
  const fs::path game = OwnCopy("recipe");
  const std::string script =
      boot +
      "recipeBoot = BOOT\n"
      "function BOOT(resume, bootParameter)\n"
      "  recipeBoot(resume, bootParameter)\n"
      "  start_task(walk)\n"
      "end\n"
      "function report(what)\n"
      "  local x, y, z = GetActorPos(pip)\n"
      "  PrintMessage(format(\"[Recipe] - %s at %.2f %.2f\\n\", what, x, y))\n"
      "end\n"
      "function walk()\n"
      "  report(\"starts\")\n"
      "  WalkActorTo(pip, 1.0, 0.5, 0)\n"
      "  break_here()\n"
      "  if IsActorMoving(pip) then PrintMessage(\"[Recipe] - walking\\n\") end\n"
      "  local frames = 0\n"
      "  while IsActorMoving(pip) and frames < 3000 do\n"
      "    break_here()\n"
      "    frames = frames + 1\n"
      "  end\n"
      "  report(\"stops\")\n"
      "  exit(0)\n"
      "end\n";
  ASSERT_TRUE(vqtest::ReplaceGameFile(game / "_system.lua", script));
  EXPECT_EQ(RunProgram(game, {"-log"}), 0) << ReadFile(game / "messages.txt");
  const std::string messages = ReadFile(game / "messages.txt");
  for (const char* line :
       {"[Recipe] - starts at 0.00 0.00", "[Recipe] - walking", "[Recipe] - stops at 1.00 0.50"}) {
    EXPECT_NE(messages.find(line), std::string::npos) << line << "\n" << messages;
  }
  EXPECT_EQ(ReadFile(game / "Vosk.log").find("does not walk"), std::string::npos);
}

// ---- The pages' examples in the program -----------------------------------------------

// A costume of the page's head that wears one model.
std::string CostumeOf(const std::string& head, const std::string& model) {
  return head + "\nsection components\n\tnumcomponents 1\n\t0\t0\t0\t-1\t" + model +
         "\n\nsection chores\n\tnumchores 0\n\nsection keys\n";
}

// The boot script of the game the pages' examples make: the page's room,
// bob in his costume nodding and saying a line with his mouth's shapes, the
// card in a costume of its own, the note a failed save shows and the save
// that shows it, the page's save listed, and the page's movie (the cutscene
// its command makes) played to its end. Each step says what it found.
std::string ExamplesScript(const std::string& note, const std::string& save,
                           const std::string& movie) {
  return note +
         "function log(text) PrintMessage('[Readme] - ' .. text .. '\\n') end\n"
         "function BOOT(resume, bootParameter)\n"
         "  MakeCurrentSet('room.set')\n"
         "  MakeCurrentSetup(0)\n"
         "  log('room.set at setup ' .. (GetCurrentSetup('room.set') or 'none'))\n"
         "  bob = LoadActor('bob', 1, 0)\n"
         "  PutActorInSet(bob, 'room.set')\n"
         "  SetActorCostume(bob, 'bob.cos')\n"
         "  PutActorAt(bob, -0.5, 0, 0)\n"
         "  log('bob wears ' .. (GetActorCostume(bob) or 'nothing'))\n"
         "  card = LoadActor('card', 1, 0)\n"
         "  PutActorInSet(card, 'room.set')\n"
         "  SetActorCostume(card, 'card.cos')\n"
         "  PutActorAt(card, 0.5, 0, 0)\n"
         "  log('the card wears ' .. (GetActorCostume(card) or 'nothing'))\n"
         "  SetSpeechMode(3)\n"
         "  start_task(examples)\n"
         "end\n"
         "function examples()\n"
         "  PlayActorChore(bob, 0)\n"
         "  break_here()\n"
         "  if IsActorChoring(bob, 0) then log('bob nods') end\n"
         "  SetActorTalkChore(bob, 1, 2)\n"
         "  SetActorTalkChore(bob, 2, 3)\n"
         "  SayLine(bob, '/HELLO/')\n"
         "  while IsMessageGoing(bob) do break_here() end\n"
         "  log('bob\\'s line is over')\n"
         "  say_for_a_while('could not save', 100)\n"
         "  log('the note came and went')\n" +
         save +
         "  while GetSaveStatus() == -1 do break_here() end\n"
         "  log('save status ' .. GetSaveStatus())\n"
         "  InitiateFindSaveGames()\n"
         "  local t = FindSaveGames()[0]\n"
         "  if t then log('listed: ' .. t.slot .. ' ' .. t.setIndex .. ' ' .. t.title .. ' ' .. "
         "t.mural_info) end\n"
         "  save_and_say()\n"
         "  log('the note\\'s save: status ' .. GetSaveStatus())\n" +
         movie +
         "  log('the cutscene is over')\n"
         "  exit(0)\n"
         "end\n";
}

// Every worked example of the pages, as a page shows it, in a copy of
// the staged first game that the staged program plays: the pictures, the
// material and the cutscene made with the page's vq_make commands, the set,
// costume, keyframe and model files put in the game's folders, the talk
// chores bound and the save made as the page says. Judged by what the
// script says and by a log that refuses none of them.
TEST(ReadmeGame, ThePagesExamplesLoadInTheStagedProgram) {
  const std::string room = vqtest::ReadmeExample("room.set");
  const std::string head = vqtest::ReadmeExample("costume head");
  const std::string bob = vqtest::ReadmeExample("bob.cos");
  const std::string nod = vqtest::ReadmeExample("nod.key");
  const std::string card = vqtest::ReadmeExample("card.3do");
  const std::string save = vqtest::ReadmeExample("save");
  const std::string note = vqtest::ReadmeExample("could not save");
  // The blocks the page shows without a name: the room's cutscene lights,
  // the movie a script plays and waits for, the list of cutscenes.
  const std::string lights = vqtest::ReadmeBlock("SECTION LIGHT:");
  const std::string movie = vqtest::ReadmeFunction("if StartFullscreenMovie(\"gate.snm\", nil) then");
  const std::string cutscenes = vqtest::ReadmeBlock("intro.snm noresume 3000");
  for (const std::string* example :
       {&room, &head, &bob, &nod, &card, &save, &note, &lights, &movie, &cutscenes})
    ASSERT_FALSE(example->empty()) << "an example is missing from the pages";

  // The author's folders of the page's vq_make example: mygame/ a copy of
  // the first game, art/ the pictures and the sound.
  const fs::path game = OwnCopy("mygame");
  ASSERT_FALSE(game.empty());
  fs::remove_all("art");
  fs::create_directories("art/intro");
  ASSERT_TRUE(vqtest::WritePng("art/room.png", 640, 480, [](int x, int y) {
    return std::array<uint8_t, 3>{uint8_t(x / 3), uint8_t(y / 2), 120};
  }));
  ASSERT_TRUE(vqtest::WritePng("art/card.png", 32, 32, [](int, int y) {
    return y < 16 ? std::array<uint8_t, 3>{255, 0, 0} : std::array<uint8_t, 3>{0, 0, 255};
  }));
  constexpr int kFrames = 6;
  for (int f = 0; f < kFrames; ++f) {
    const uint8_t grey = uint8_t(40 * f);
    ASSERT_TRUE(
        vqtest::WritePng("art/intro/00" + std::to_string(f) + ".png", 32, 24, [grey](int, int) {
          return std::array<uint8_t, 3>{grey, grey, grey};
        }));
  }
  // A tone for the cutscene (24,000 Hz, as long as its frames) and for
  // bob's voice.
  const auto tone = [](int rate, int samples) {
    melowriter::Bytes data;
    for (int i = 0; i < samples; ++i) {
      const auto s = uint16_t(int16_t(3000 * std::sin(0.05 * i)));
      data.push_back(uint8_t(s & 0xFF));
      data.push_back(uint8_t(s >> 8));
    }
    return melowriter::Wave(rate, 16, 1, data);
  };
  const auto put = [](const fs::path& path, const auto& bytes) {
    fs::create_directories(path.parent_path());
    return vqtest::ReplaceGameFile(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  ASSERT_TRUE(put("art/intro.wav", tone(24000, kFrames * 1600)));
  for (const char* what : {"background", "material", "cutscene"})
    ASSERT_EQ(vqtest::RunReadmeVqMake(what), 0) << "vq_make " << what;

  // The page's movie is the cutscene the page's command made, under the
  // name the page's script plays.
  fs::copy_file(game / "intro.snm", game / "gate.snm");
  ASSERT_TRUE(put(game / "cutscenes.txt", cutscenes));
  ASSERT_TRUE(put(game / "Sets/room_lca.l3d", lights));
  ASSERT_TRUE(put(game / "Sets/room.set", room));
  ASSERT_TRUE(put(game / "Costumes/bob.cos", head + "\n" + bob));
  ASSERT_TRUE(put(game / "Animation/nod.key", nod));
  ASSERT_TRUE(put(game / "Models/card.3do", card));
  ASSERT_TRUE(put(game / "Models/bob.3do", vqtest::ReadmeExample("bob.3do")));
  ASSERT_TRUE(put(game / "Costumes/card.cos", CostumeOf(head, "card.3do")));
  // Bob's voice, 0.6 s, and its mouth: open ("a"), shut ("m"), open,
  // silence; the last entry ends the table.
  ASSERT_TRUE(put(game / "Voices/HELLO.wav", tone(22050, 13230)));
  std::string lip = "LIP!0000";
  constexpr std::pair<int, char> kMouth[] = {{0, 'a'}, {10, 'm'}, {20, 'a'}, {30, '_'}, {38, '_'}};
  for (const auto& [time, shape] : kMouth) lip += {char(time), 0, shape, 0};
  ASSERT_TRUE(put(game / "Voices/HELLO.lip", lip));
  ASSERT_TRUE(put(game / "_system.lua", ExamplesScript(note, save, movie)));

  EXPECT_EQ(RunProgram(game, {"-log"}), 0) << ReadFile(game / "messages.txt");
  const std::string messages = ReadFile(game / "messages.txt");
  for (const std::string& line : std::vector<std::string>{
           "room.set at setup 0", "bob wears bob.cos", "the card wears card.cos", "bob nods",
           "bob's line is over", "the note came and went", "save status 0",
           "listed: 3 9 Third 0110" + std::string(56, '0'), "the note's save: status 0",
           "the cutscene is over"}) {
    EXPECT_NE(messages.find("[Readme] - " + line + "\n"), std::string::npos) << line << "\n"
                                                                             << messages;
  }
  const std::string log = ReadFile(game / "Vosk.log");
  for (const char* line : {"[Tolve] - playing gate.snm", "[Tolve] - gate.snm ended after"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  for (const char* complaint :
       {"refused", "does not load", "did not load", "cannot load", "could not", "partly bound",
        "Unable to find", "Unable to load", "Unable to open", "Unknown error", "not shown",
        "not drawn", "not found, using", "clockwise", "no light", "cannot open",
        "[Save] - failed"}) {
    EXPECT_EQ(log.find(complaint), std::string::npos) << complaint << "\n" << log;
  }
}

}  // namespace
