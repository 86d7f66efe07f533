// The script reference (docs/script-reference.md) against the program: the
// functions it lists are the functions the staged program's scripts see,
// both ways, read from the runtime's globals after the program's start; and
// its examples, run in the first game as the page says, call every function
// that the first game's and the demo's scripts call; and the mouse's
// answers are where its lines and examples put them, with the pointer
// moved and clicked through the window system.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../ReadmeExamples.h"
#include "../TestStagedGame.h"
#include "GameInChild.h"
#include "RunStagedProgram.h"
#include "XTestInput.h"
#include "lua31/lua31.h"
#include "platform/kv_Platform.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kReference = "docs/script-reference.md";

// The first game's copy in the working folder, with the demo's files that
// the page says the examples find beside it: the crate's costume (its model,
// material and keyframe), the cutscene intro.snm and the music table with
// its music.
fs::path ExamplesGame(const std::string& name) {
  const fs::path game = vqtest::StagedGameCopy(fs::current_path() / name, "VQ_FIRST_GAME_DIR");
  const fs::path demo = vqtest::StagedGame("VQ_GAME_DIR");
  if (game.empty() || demo.empty()) return {};
  for (const char* file :
       {"Costumes/walker.cos", "Models/demo_crate.3do", "Materials/demo_crate.mat",
        "Animation/demo_crate_open.key", "intro.snm", "music.txt", "Loops/theme.mlc",
        "Loops/night.mlc", "Loops/fanfare.mlu"}) {
    std::error_code error;
    fs::create_directories((game / file).parent_path(), error);
    fs::copy_file(demo / file, game / file, fs::copy_options::overwrite_existing, error);
    if (error) {
      ADD_FAILURE() << "the demo's " << file << " could not be copied: " << error.message();
      return {};
    }
  }
  return game;
}

// The lines of the program's standard error that begin with the prefix,
// without it.
std::vector<std::string> Said(const std::string& messages, const std::string& prefix) {
  std::vector<std::string> said;
  std::istringstream lines(messages);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(prefix, 0) == 0) said.push_back(line.substr(prefix.size()));
  return said;
}

// The names of the function globals that the scripts see once the program
// has started (every module's table registered), read by a boot script
// that walks the globals before it defines any of its own.
std::set<std::string> RegisteredFunctions() {
  const fs::path game = vqtest::StagedGameCopy(fs::current_path() / "globals", "VQ_FIRST_GAME_DIR");
  if (game.empty()) return {};
  const std::string script =
      "local name, value = nextvar(nil)\n"
      "while name do\n"
      "  if type(value) == 'function' then PrintMessage('[Global] - ' .. name) end\n"
      "  name, value = nextvar(name)\n"
      "end\n"
      "function BOOT() exit(0) end\n";
  EXPECT_TRUE(vqtest::ReplaceGameFile(game / "_system.lua", script));
  EXPECT_EQ(vqtest::RunStagedProgram(game, {}), 0);
  const std::vector<std::string> said =
      Said(vqtest::ReadText(game / "messages.txt"), "[Global] - ");
  return {said.begin(), said.end()};
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Each name of the text that a parenthesis follows (blanks between them
// allowed), with the character before it (0 at the start) and whether the
// word "function" stands just before the name.
struct NameCall {
  std::string name;
  char before = 0;
  bool defined = false;
};
std::vector<NameCall> NamesCalled(const std::string& text) {
  std::vector<NameCall> calls;
  std::string lastWord;
  for (size_t i = 0; i < text.size();) {
    if (!IsNameChar(text[i]) || (text[i] >= '0' && text[i] <= '9')) {
      if (!std::isspace(static_cast<unsigned char>(text[i]))) lastWord.clear();
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && IsNameChar(text[i])) ++i;
    const std::string name = text.substr(start, i - start);
    size_t after = i;
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
    if (after < text.size() && text[after] == '(')
      calls.push_back({name, start > 0 ? text[start - 1] : '\0', lastWord == "function"});
    lastWord = name;
  }
  return calls;
}

// The names the reference lists: each call that a backquote opens in the
// first cell of a table's row ("| `Name(...)`, `Other(...)` | ...").
std::set<std::string> ListedFunctions() {
  std::set<std::string> names;
  for (const std::string& line : vqtest::PageLines(kReference)) {
    if (line.rfind("| `", 0) != 0) continue;
    const std::string cell = line.substr(1, line.find(" |", 1));
    for (const NameCall& call : NamesCalled(cell))
      if (call.before == '`') names.insert(call.name);
  }
  return names;
}

// A script's text without its remarks and its strings.
std::string CodeOf(const std::string& script) {
  std::string code;
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (quote) {
        if (c == '\\') ++i;
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
        code += ' ';
        continue;
      }
      if (c == '-' && i + 1 < line.size() && line[i + 1] == '-') break;
      code += c;
    }
    code += '\n';
  }
  return code;
}

// The registered functions that a script calls: the names it writes before
// an opening parenthesis (not as a field, `a.name(`), less those it defines
// itself.
std::set<std::string> CalledIn(const std::string& script, const std::set<std::string>& registered) {
  const std::vector<NameCall> calls = NamesCalled(CodeOf(script));
  std::set<std::string> defined, called;
  for (const NameCall& call : calls)
    if (call.defined) defined.insert(call.name);
  for (const NameCall& call : calls) {
    if (call.before != '.' && call.before != ':' && registered.count(call.name) &&
        !defined.count(call.name))
      called.insert(call.name);
  }
  return called;
}

TEST(ScriptReference, ListsEveryFunctionTheScriptsSeeAndNoOther) {
  const std::set<std::string> registered = RegisteredFunctions();
  // The first game's BOOT is no function of the engine's; the rest are.
  ASSERT_GT(registered.size(), 400u);
  const std::set<std::string> listed = ListedFunctions();
  for (const std::string& name : registered)
    EXPECT_TRUE(listed.count(name)) << name << " is registered and missing from " << kReference;
  for (const std::string& name : listed)
    EXPECT_TRUE(registered.count(name))
        << name << " is listed in " << kReference << " and no script sees it";
}

// The examples that end or replace the running game go last, in this order:
// a load, a new game, the quit.
int LastOrder(const std::string& code) {
  int order = 0;
  for (const NameCall& call : NamesCalled(CodeOf(code))) {
    if (call.before == '.' || call.before == ':') continue;
    if (call.name == "Load") order = std::max(order, 1);
    if (call.name == "New") order = std::max(order, 2);
    if (call.name == "exit") order = std::max(order, 3);
  }
  return order;
}

// The boot script of the examples' run: the first game's own (its line's
// task left out, so that only the examples call functions once they are
// wrapped), then BOOT wraps every function the games call so that its first
// call says so, and starts a task that runs the examples one after another.
// The next example's number is kept in the settings, which outlive a load
// and a new game, so the run goes on after the examples that replace the
// game; a save, load or erase an example asked for is over before the next
// example starts.
std::string ExamplesScript(const std::string& firstGame,
                           const std::vector<std::pair<std::string, std::string>>& examples,
                           const std::set<std::string>& wrapped) {
  std::string script = firstGame +
                       "\nfunction greet() end\n"
                       "reference_say = PrintMessage\n"
                       "reference_read = ReadRegistryValue\n"
                       "reference_write = WriteRegistryValue\n"
                       "reference_start = start_task\n"
                       "reference_status = GetSaveStatus\n"
                       "reference_called = {}\n"
                       "function reference_wrap(name)\n"
                       "  local f = getglobal(name)\n"
                       "  setglobal(name, function(...)\n"
                       "    if not reference_called[%name] then\n"
                       "      reference_called[%name] = 1\n"
                       "      reference_say('[Called] - ' .. %name)\n"
                       "    end\n"
                       "    return call(%f, arg)\n"
                       "  end)\n"
                       "end\n"
                       "reference_examples = {}\n"
                       "reference_names = {}\n";
  int n = 0;
  for (const auto& [name, code] : examples) {
    ++n;
    script += "reference_names[" + std::to_string(n) + "] = '" + name + "'\n";
    script += "reference_examples[" + std::to_string(n) + "] = function()\n" + code + "end\n";
  }
  script +=
      "function reference_run()\n"
      "  local i = reference_read('ReferenceExample') or 1\n"
      "  while reference_examples[i] do\n"
      "    reference_write('ReferenceExample', i + 1)\n"
      "    reference_say('[Example] - ' .. reference_names[i])\n"
      "    reference_examples[i]()\n"
      "    reference_say('[Example] - ' .. reference_names[i] .. ' ran')\n"
      "    break_here()\n"
      "    while reference_status() == -1 do break_here() end\n"
      "    i = reference_read('ReferenceExample') or 1\n"
      "  end\n"
      "end\n"
      "reference_boot = BOOT\n"
      "function BOOT(resume, bootParameter)\n"
      "  reference_boot(resume, bootParameter)\n";
  for (const std::string& name : wrapped) script += "  reference_wrap('" + name + "')\n";
  script +=
      "  reference_start(reference_run)\n"
      "end\n";
  return script;
}

TEST(ScriptReference, ItsExamplesCallEveryFunctionTheGamesCall) {
  const std::set<std::string> registered = RegisteredFunctions();
  ASSERT_GT(registered.size(), 400u);
  const char* source = std::getenv("VQ_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::set<std::string> used;
  for (const char* script : {"data/firstgame/_system.lua", "data/game/_system.lua"}) {
    const std::set<std::string> called =
        CalledIn(vqtest::ReadText(fs::path(source) / script), registered);
    used.insert(called.begin(), called.end());
  }
  // The first game's own calls are among them.
  for (const char* name : {"SayLine", "SetActorTalkColor", "MakeColor", "LoadActor", "exit"})
    EXPECT_TRUE(used.count(name)) << name;

  // The examples in the page's order, those that end or replace the game
  // last; break_here suspends the task that calls it, so it is not wrapped
  // but must be written in an example.
  std::vector<std::pair<std::string, std::string>> examples = vqtest::PageExamples(kReference);
  ASSERT_GT(examples.size(), 20u);
  std::stable_sort(examples.begin(), examples.end(), [](const auto& a, const auto& b) {
    return LastOrder(a.second) < LastOrder(b.second);
  });
  ASSERT_EQ(LastOrder(examples.back().second), 3) << "no example quits";
  std::set<std::string> wrapped = used;
  wrapped.erase("break_here");
  bool breaks = false;
  for (const auto& example : examples)
    breaks = breaks || CalledIn(example.second, registered).count("break_here");
  EXPECT_TRUE(breaks) << "no example calls break_here";

  const fs::path game = ExamplesGame("examples");
  ASSERT_FALSE(game.empty());
  const std::string firstGame = vqtest::ReadText(game / "_system.lua");
  ASSERT_TRUE(
      vqtest::ReplaceGameFile(game / "_system.lua", ExamplesScript(firstGame, examples, wrapped)));
  EXPECT_EQ(vqtest::RunStagedProgram(game, {"-log"}), 0);
  const std::string messages = vqtest::ReadText(game / "messages.txt");
  const std::string log = vqtest::ReadText(game / "Vosk.log");

  // Each example ran to its end, but the quit's, which stops at its
  // break_here once the frame is over; the task went on after the quit was
  // asked for, as the page says.
  const std::vector<std::string> ran = Said(messages, "[Example] - ");
  for (size_t i = 0; i + 1 < examples.size(); ++i) {
    EXPECT_NE(std::find(ran.begin(), ran.end(), examples[i].first + " ran"), ran.end())
        << "the example \"" << examples[i].first << "\" did not run to its end\n"
        << messages;
  }
  EXPECT_NE(std::find(ran.begin(), ran.end(), examples.back().first), ran.end()) << messages;
  EXPECT_NE(messages.find("a task goes on until its next break_here"), std::string::npos)
      << messages;
  // The saving example's task came back with the saved game and knew it.
  EXPECT_NE(messages.find("the saved game came back"), std::string::npos) << messages;

  const std::vector<std::string> calledList = Said(messages, "[Called] - ");
  const std::set<std::string> called(calledList.begin(), calledList.end());
  for (const std::string& name : wrapped)
    EXPECT_TRUE(called.count(name))
        << name << " is called by the games and by no example of " << kReference;
  for (const char* error : {"[Lua] - error", "ended by an error"})
    EXPECT_EQ(log.find(error), std::string::npos) << error << "\n" << log;
}

// ---- The mouse's answers as the reference gives them ---------------------------------

// A chunk run in the child's game between two frames, as a script's
// `dostring` runs it; true when it loaded and ran.
bool RunChunk(const std::string& code) {
  lua_beginblock();
  lua_pushstring(code.c_str());
  const bool ran = lua_callfunction(lua_getglobal("dostring")) == 0 && !lua_isnil(lua_lua2C(1));
  lua_endblock();
  return ran;
}

// The last line of the game's messages that begins with the prefix, without
// it; empty when there is none.
std::string LastSaid(const std::string& prefix) {
  const std::vector<std::string> said = Said(gamechild::ReadAll("messages.txt"), prefix);
  return said.empty() ? std::string() : said.back();
}

// Where the 640 x 480 picture shows in the window: whole and centred, as
// tall or as wide as the window lets it.
struct PictureInWindow {
  double scale = 1, left = 0, top = 0;
  int X(double px) const { return static_cast<int>(std::floor(left + (px + 0.5) * scale)); }
  int Y(double py) const { return static_cast<int>(std::floor(top + (py + 0.5) * scale)); }
};
PictureInWindow PictureOf(int width, int height) {
  PictureInWindow p;
  p.scale = std::min(width / 640.0, height / 480.0);
  p.left = (width - 640 * p.scale) / 2;
  p.top = (height - 480 * p.scale) / 2;
  return p;
}

// The bands of rows of the window (within the columns given) whose pixels
// differ between two pictures: each its first and last row.
std::vector<std::pair<int, int>> ChangedBands(const std::string& a, const std::string& b, int width,
                                              int height, int fromColumn, int toColumn) {
  std::vector<std::pair<int, int>> bands;
  for (int row = 0; row < height; ++row) {
    bool changed = false;
    for (int column = std::max(fromColumn, 0); column < std::min(toColumn, width) && !changed;
         ++column) {
      const size_t at = (static_cast<size_t>(row) * width + column) * 3;
      int difference = 0;
      for (int c = 0; c < 3; ++c)
        difference +=
            std::abs(static_cast<unsigned char>(a[at + c]) - static_cast<unsigned char>(b[at + c]));
      changed = difference > 60;
    }
    if (!changed) continue;
    if (!bands.empty() && row <= bands.back().second + 2)
      bands.back().second = row;
    else
      bands.push_back({row, row});
  }
  return bands;
}

// The first game started in this child, the reference's mouse examples run
// in it with the pointer where a player puts it:
// - GetCursorPosition answers the overlay screen's pixels: the window's
//   centre reads 960, 540, and the reference's own conversion ("cursor
//   position") gives back the picture's pixel under the pointer, in the
//   picture's corners and middle;
// - the dialogue example shows its choices, and a click on the second as
//   it shows in the window answers 2 ("the player chose Where am I?");
// - a script makes 1,021 overlays, the cursor's two taking the rest of the
//   1,023.
void MouseAsTheReferenceSays() {
  const std::string position = vqtest::ReadmeExample("cursor position");
  const std::string dialogue = vqtest::ReadmeExample("dialogue");
  ASSERT_FALSE(position.empty()) << kReference << " has no example \"cursor position\"";
  ASSERT_FALSE(dialogue.empty()) << kReference << " has no example \"dialogue\"";

  gamechild::Game play("[First] - ");
  const fs::path game = fs::current_path() / "mouse";
  ASSERT_FALSE(vqtest::StagedGameCopy(game, "VQ_FIRST_GAME_DIR").empty());
  ASSERT_TRUE(play.Start(game));
  xtest::MovePointer(0, 0);
  ASSERT_TRUE(play.Await("the line is over", 900));
  play.Frames(3);
  int width = 0, height = 0;
  SDL_GetWindowSize(kv_Platform_GetWindowState()->window, &width, &height);
  const PictureInWindow picture = PictureOf(width, height);

  xtest::MovePointer(width / 2, height / 2);
  play.Frames(2);
  ASSERT_TRUE(
      RunChunk("local x, y = GetCursorPosition()\n"
               "PrintMessage(format('[Cursor] - %d %d', x, y))\n"));
  int x = -1, y = -1;
  ASSERT_EQ(std::sscanf(LastSaid("[Cursor] - ").c_str(), "%d %d", &x, &y), 2);
  EXPECT_NEAR(x, 960, 2) << "the window's centre, " << width << " x " << height;
  EXPECT_NEAR(y, 540, 2) << "the window's centre, " << width << " x " << height;

  const struct { int px, py; } points[] = {{0, 0}, {639, 479}, {320, 240}, {100, 400}, {600, 30}};
  for (const auto& point : points) {
    xtest::MovePointer(picture.X(point.px), picture.Y(point.py));
    play.Frames(2);
    ASSERT_TRUE(RunChunk(position)) << position;
    int px = -1, py = -1;
    ASSERT_EQ(
        std::sscanf(LastSaid("the mouse is on the picture's pixel ").c_str(), "%d, %d", &px, &py),
        2);
    EXPECT_NEAR(px, point.px, 1) << "the pointer on the picture's pixel " << point.px << ", "
                                 << point.py;
    EXPECT_NEAR(py, point.py, 1) << "the pointer on the picture's pixel " << point.px << ", "
                                 << point.py;
  }

  // The choices as the player sees them: what the example adds to the
  // window's left part, three lines of text.
  xtest::MovePointer(0, 0);
  play.Frames(2);
  std::string before, after;
  int w = 0, h = 0;
  ASSERT_TRUE(xtest::CaptureWindow(&before, &w, &h));
  ASSERT_TRUE(RunChunk(dialogue)) << dialogue;
  play.Frames(3);
  ASSERT_TRUE(xtest::CaptureWindow(&after, &w, &h));
  ASSERT_EQ(w, width);
  const std::vector<std::pair<int, int>> bands =
      ChangedBands(before, after, w, h, picture.X(0), picture.X(200));
  ASSERT_EQ(bands.size(), 3u) << "the dialogue's three lines do not show apart";
  const int row = (bands[1].first + bands[1].second) / 2;
  xtest::MovePointer(picture.X(60), row);
  play.Frames(2);
  xtest::Button(1, true);
  play.Frames(2);
  xtest::Button(1, false);
  play.Frames(2);
  EXPECT_EQ(LastSaid("the player chose "), "Where am I?")
      << "a click on the second choice, at row " << row << " of the window";

  ASSERT_TRUE(
      RunChunk("local n = 0\n"
               "while OverlayCreate('cursor00.png', 0, 0, {layer = 0}) >= 0 do n = n + 1 end\n"
               "PrintMessage('[Overlays] - ' .. n)\n"));
  EXPECT_EQ(LastSaid("[Overlays] - "), "1021");
}

TEST(ScriptReference, TheMouseAnswersAsItsLinesSay) {
  gamechild::InChild(MouseAsTheReferenceSays, "the mouse's answers");
}

}  // namespace
