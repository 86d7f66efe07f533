// The first game, the smallest game the README's "Making a game of your own"
// describes: the build stages it in a folder of its own (the engine's files
// beside the game's), and the staged program plays it here as a player
// starts it, under Xvfb, with the boot parameter "once" that ends it when
// Pip's line is over. Everything the section says a game must bring is
// there, so the log names no missing file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../TestStagedGame.h"
#include "TrueTypeWriter.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A copy of the staged first game (tests/TestStagedGame.h), so the run's
// Saves/ and log stay in the test's working folder.
fs::path OwnCopy(const std::string& name) {
  const fs::path folder = fs::current_path() / name;
  vqtest::StagedGameCopy(folder, "VQ_FIRST_GAME_DIR");
  return folder;
}

// Runs the folder's program with the arguments, standard error into
// messages.txt there, until it ends (CTest's time limit ends a hang); its
// exit status.
int RunProgram(const fs::path& game, std::vector<std::string> arguments) {
  const std::string program = (game / "VoskQuorvale").string();
  arguments.insert(arguments.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string messages = (game / "messages.txt").string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_WRONLY);
    if (fd < 0 || dup2(fd, 2) < 0 || null < 0 || dup2(null, 1) < 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(FirstGame, TheStagedFolderHoldsTheEnginesFilesAndTheGames) {
  const char* staged = std::getenv("VQ_FIRST_GAME_DIR");
  ASSERT_NE(staged, nullptr);
  // The engine's, staged from the project; then the game's, from the
  // writer tools and data/firstgame/.
  for (const char* file :
       {"VoskQuorvale", "libchore.so", "x86/shaders/compiled/text_v.glsl",
        "FontsHD/FuturaStd-Heavy.ttf", "_system.lua", "Sets/room.set", "Backgrounds/room.bm",
        "Colormaps/dfltcmp.cmp", "Models/pip.3do", "Materials/pip.mat", "Costumes/pip.cos",
        "vosk.en.tab", "cursor00.png"}) {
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
  // The optional files it leaves out are logged as the README says.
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

}  // namespace
