// The program as the shell sees it, under Xvfb: a start-up failure ends it
// with a non-zero status (-? with the usage on standard error), and SIGTERM
// (which SDL turns into the quit event) and SIGHUP run the normal shutdown and
// end it with 0, as a script's exit(0) does (from BOOT too); the demo game's
// script tasks go on across a save and a load of the running program; when
// the X server dies under it, it shuts down in order with status 1; a game of
// two sets plays a purge of the set left behind and a new game; a 5.1 movie
// is heard whole in stereo.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../StereoTones.h"
#include "../TestStagedGame.h"
#include "../WorstWorldFiles.h"
#include "OggWriter.h"
#include "TrueTypeWriter.h"
#include "WindowClose.h"
#include "platform/kv_DataBounds.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace fs = std::filesystem;

// A game folder of the test's own (tests/TestStagedGame.h), so its Saves/
// and log are not shared with other tests. A copy that failed fails the
// test, which then goes on in what there is of the folder.
std::string OwnGame(const std::string& name) {
  const fs::path folder = fs::current_path() / name;
  vqtest::StagedGameCopy(folder);
  return folder.string();
}

// Starts the program of a game folder with -log and the arguments, its
// standard error in the file `messages`; `display` replaces DISPLAY.
pid_t StartIn(const std::string& game, std::vector<const char*> arguments,
              const std::string& messages, const std::string& display = "") {
  const std::string program = game + "/VoskQuorvale";
  arguments.insert(arguments.begin(), {program.c_str(), "-log"});
  arguments.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The log is in Vosk.log; its echo on standard output is not needed.
    const int fd = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_WRONLY);
    if (fd < 0 || dup2(fd, 2) < 0 || null < 0 || dup2(null, 1) < 0) _exit(126);
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    execv(program.c_str(), const_cast<char* const*>(arguments.data()));
    _exit(127);
  }
  return pid;
}

bool Ended(pid_t pid) {
  siginfo_t info{};
  // Looks without reaping: Wait still gets the status.
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid != 0;
}

// Waits until `done` holds; false when the process ended first. No deadline
// of its own: how long a start-up takes depends on the machine's load, and
// CTest's time limit ends a hang.
template <typename Done>
bool WaitUntil(pid_t pid, Done done) {
  while (!done()) {
    if (Ended(pid)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// What a sanitizer or Xlib's own fatal-error path would have printed.
bool HasFaultReport(const std::string& text) {
  return text.find("Sanitizer") != std::string::npos ||
         text.find("runtime error:") != std::string::npos || text.find("XIO:") != std::string::npos;
}

std::map<std::string, std::string> FilesUnder(const fs::path& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path().string());
    }
  }
  return files;
}

// -? prints the usage and ends with status 1 before anything starts: no
// display is needed, and no log, window or Saves/ folder is made.
TEST(Program, TheUsageIsPrintedBeforeAnythingStarts) {
  const std::string game = OwnGame("usage");
  const std::string messages = game + "/usage.txt";
  const pid_t pid = StartIn(game, {"-?"}, messages, ":987");  // no X server there
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Wait(pid), 1);
  const std::string usage = ReadFile(messages);
  EXPECT_NE(usage.find("usage: VoskQuorvale"), std::string::npos) << usage;
  EXPECT_NE(usage.find("-m "), std::string::npos) << usage;
  EXPECT_FALSE(fs::exists(game + "/Vosk.log"));
  EXPECT_FALSE(fs::exists(game + "/Saves"));
  EXPECT_FALSE(HasFaultReport(usage)) << usage;
}

// SIGHUP (the terminal or session going away) takes the same orderly path as
// SIGTERM: the quit event, the engine's shutdown, status 0.
TEST(Program, HangupSignalQuitsNormally) {
  const std::string game = OwnGame("hangup");
  const std::string messages = game + "/messages.txt";
  const pid_t pid = StartIn(game, {"-w"}, messages);
  ASSERT_GT(pid, 0);
  if (!WaitUntil(pid, [&] {
        return ReadFile(game + "/Vosk.log").find("Initializing game") != std::string::npos;
      })) {
    kill(pid, SIGKILL);
    Wait(pid);
    FAIL() << "no start-up\n" << ReadFile(messages);
  }
  kill(pid, SIGHUP);
  EXPECT_EQ(Wait(pid), 0) << ReadFile(messages);
  EXPECT_FALSE(HasFaultReport(ReadFile(messages))) << ReadFile(messages);
}

// A boot script that does not run fails the start-up after the engine's
// modules (and their music and sound threads) have started: the program
// takes them down again and ends with status 1, with no fault reported.
TEST(Program, AFailedStartUpAfterTheEngineStartedEndsCleanly) {
  const std::string game = OwnGame("noboot");
  fs::remove(game + "/_system.lua");
  const std::string messages = game + "/messages.txt";
  const pid_t pid = StartIn(game, {"-w"}, messages);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Wait(pid), 1) << ReadFile(messages);
  EXPECT_NE(ReadFile(game + "/Vosk.log").find("Unable to initialize game!"), std::string::npos);
  EXPECT_FALSE(HasFaultReport(ReadFile(messages))) << ReadFile(messages);
}

// The X server dies under the running game (music playing, a save written
// and loaded): the program logs it, shuts the engine down in order (every
// thread joined) and ends with status 1; no sanitizer report, and the files
// in Saves/ are as they were.
TEST(Program, ALostDisplayShutsDownInOrder) {
  const std::string game = OwnGame("lostdisplay");
  // An X server of the test's own, on the first free display.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t server = fork();
  if (server == 0) {
    close(ready[0]);
    const std::string fd = std::to_string(ready[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
           "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  ASSERT_GT(server, 0);
  std::string number;
  char c = 0;
  while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";

  const std::string messages = game + "/messages.txt";
  const pid_t pid = StartIn(game, {"-w", "-b", "saveload"}, messages, ":" + number);
  ASSERT_GT(pid, 0);
  const bool loaded = WaitUntil(pid, [&] {
    return ReadFile(game + "/Vosk.log").find("[Load] - successfully loaded save game!") !=
           std::string::npos;
  });
  if (!loaded) {
    kill(pid, SIGKILL);
    kill(server, SIGKILL);
    Wait(pid);
    Wait(server);
    FAIL() << "no load\n" << ReadFile(messages);
  }
  const auto saves = FilesUnder(game + "/Saves");
  ASSERT_FALSE(saves.empty());

  kill(server, SIGTERM);
  Wait(server);
  // Until the program ends (CTest's time limit ends a hang).
  if (WaitUntil(pid, [] { return false; }) || !Ended(pid)) {
    kill(pid, SIGKILL);
    Wait(pid);
    FAIL() << "the program did not end after its display was lost\n" << ReadFile(messages);
  }
  const int status = Wait(pid);
  const std::string text = ReadFile(messages);
  EXPECT_EQ(status, 1) << text;
  EXPECT_FALSE(HasFaultReport(text)) << text;
  const std::string log = ReadFile(game + "/Vosk.log");
  EXPECT_NE(log.find("[Platform] - the connection to the display was lost: shutting down"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[Platform] - shutdown complete after the lost display"), std::string::npos)
      << log;
  EXPECT_EQ(FilesUnder(game + "/Saves"), saves);
}

TEST(Program, TermSignalQuitsNormally) {
  const std::string game = OwnGame("termsignal");
  const std::string messages = game + "/messages.txt";
  const pid_t pid = StartIn(game, {"-w"}, messages);
  ASSERT_GT(pid, 0);
  // Wait until SDL is up, then ask the program to end: SDL queues the quit
  // event, which the main loop handles once start-up is through.
  if (!WaitUntil(pid, [&] {
        return ReadFile(game + "/Vosk.log").find("Initializing game") != std::string::npos;
      })) {
    kill(pid, SIGKILL);
    Wait(pid);
    FAIL() << "no start-up\n" << ReadFile(messages);
  }
  kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 0) << ReadFile(messages);
}

// A script that never ends its loop (in BOOT, while the game starts, or in a
// task of the running game) does not make the program deaf to SIGTERM: the
// loop ends with a script error, the game shuts down in order and the program
// ends with status 0.
TEST(Program, TermSignalEndsAnEndlessScriptLoop) {
  const char* const kLoopInBoot =
      "function BOOT()\n  PrintMessage(\"looping\\n\")\n  while 1 do end\nend\n";
  // The task starts its loop after a few frames of the running game.
  const char* const kLoopInTask =
      "function BOOT()\n  start_task(function()\n"
      "    local frames = 0\n    while frames < 5 do frames = frames + 1 break_here() end\n"
      "    PrintMessage(\"looping\\n\")\n"
      "    local t = {}\n    repeat t.n = 1 until nil\n  end)\nend\n";
  const struct {
    const char* name;
    const char* script;
  } kCases[] = {
      {"loopinboot", kLoopInBoot},
      {"loopintask", kLoopInTask},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string game = OwnGame(c.name);
    ASSERT_TRUE(vqtest::ReplaceGameFile(game + "/_system.lua", c.script));
    const std::string messages = game + "/messages.txt";
    const pid_t pid = StartIn(game, {"-w"}, messages);
    ASSERT_GT(pid, 0);
    if (!WaitUntil(pid, [&] { return ReadFile(messages).find("looping") != std::string::npos; })) {
      kill(pid, SIGKILL);
      Wait(pid);
      FAIL() << "the loop did not start\n" << ReadFile(messages);
    }
    kill(pid, SIGTERM);
    // Until the program ends (CTest's time limit ends a hang).
    if (WaitUntil(pid, [] { return false; }) || !Ended(pid)) {
      kill(pid, SIGKILL);
      Wait(pid);
      FAIL() << "the loop did not end\n" << ReadFile(messages);
    }
    const std::string text = ReadFile(messages);
    EXPECT_EQ(Wait(pid), 0) << text;
    EXPECT_FALSE(HasFaultReport(text)) << text;
    const std::string log = ReadFile(game + "/Vosk.log");
    EXPECT_NE(log.find("stopped: the program is quitting"), std::string::npos) << log;
  }
}

// How a quit of the running game went: whether the program ended within
// `bound` seconds of the request, how long it took, its status and its
// standard error.
struct QuitOutcome {
  bool ended = false;
  double seconds = 0;
  int status = -1;
  std::string messages;
};

// Starts the program of a copy of the staged game (with the files given put
// in it, in folders made as needed) whose boot script runs `work` in a task
// after a few frames (printing "working" first), waits until standard error
// shows `marker`, then asks the program to end (a signal, or 0 for a close of
// its window) and waits for its end, at most `bound` seconds (then it is
// killed). The copy goes once the program ended. With a `huge` name the copy
// also holds a file of that name of 12 GB, a hole that takes no disk.
QuitOutcome QuitWhileRunning(const std::string& name, const std::string& work, const char* marker,
                             int signal, double bound,
                             const std::map<std::string, std::string>& files = {},
                             const char* huge = nullptr) {
  QuitOutcome outcome;
  const std::string game = OwnGame(name);
  for (const auto& [file, bytes] : files) {
    fs::create_directories(fs::path(game + "/" + file).parent_path());
    EXPECT_TRUE(vqtest::ReplaceGameFile(game + "/" + file, bytes)) << file;
  }
  if (huge) {
    const std::string path = game + "/" + huge;
    std::ofstream(path, std::ios::binary) << "# ";
    EXPECT_EQ(truncate(path.c_str(), off_t{12} << 30), 0) << path;
  }
  const std::string boot =
      "function BOOT()\n  start_task(function()\n"
      "    local frames = 0\n"
      "    while frames < 5 do frames = frames + 1 break_here() end\n"
      "    PrintMessage(\"working\\n\")\n" +
      work + "\n  end)\nend\n";
  EXPECT_TRUE(vqtest::ReplaceGameFile(game + "/_system.lua", boot));
  const std::string messages = game + "/messages.txt";
  const pid_t pid = StartIn(game, {"-w"}, messages);
  if (pid <= 0) {
    ADD_FAILURE() << "the program did not start";
    return outcome;
  }
  if (!WaitUntil(pid, [&] { return ReadFile(messages).find(marker) != std::string::npos; })) {
    kill(pid, SIGKILL);
    Wait(pid);
    ADD_FAILURE() << "the work did not start\n" << ReadFile(messages);
    return outcome;
  }
  // Well into the work.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto asked = std::chrono::steady_clock::now();
  if (signal) {
    kill(pid, signal);
  } else {
    EXPECT_TRUE(vqtest::CloseWindowOf(pid));
  }
  const auto deadline = asked + std::chrono::duration<double>(bound);
  while (!Ended(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  outcome.ended = Ended(pid);
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  if (!outcome.ended) kill(pid, SIGKILL);
  outcome.status = Wait(pid);
  outcome.messages = ReadFile(messages);
  if (outcome.ended) {
    std::error_code ignored;
    fs::remove_all(game, ignored);
  }
  return outcome;
}

// The worst set and costume that fit their formats' bounds.
std::map<std::string, std::string> WorstWorldFilesAtTheirBounds() {
  return {{"worst.set", worstfiles::Set(kv_DataBound_Most(kvDataFormat::kSetFile))},
          {"worst.cos", worstfiles::Costume(kv_DataBound_Most(kvDataFormat::kCostume))}};
}

// What a hostile game or mod may run, in a task of the running game: each
// would hold the program for minutes or for ever, inside script calls, in
// the library's own loops, in the compiler, in an error method, in the
// frames that the engine objects it made weigh down, in the load of a data
// file of gigabytes, in slow calls after a fast loop (which leaves the clock
// read seldom: collections of many objects, the string functions on 150 MB,
// look-ups that miss in a folder of many files), or in a quit's pass over
// many tasks. Whichever way the player asks the program to end (SIGTERM,
// SIGINT, a close of its window) while it runs, the program ends within 2 s
// with status 0 and no fault report: 2 s more than an ordinary quit of the
// same game takes on this machine now, measured first (the shutdown itself,
// under the sanitizers on a loaded machine, can take that long). The
// ordinary quit is timed once and the machine's load moves while the cases
// run (at a load of 27 a case took 4.7 s against an ordinary quit of 2.7 s),
// so the bound takes it three times over: still seconds, where each script
// held the program for minutes.
TEST(Program, AQuitEndsEveryHostileScriptWithinTwoSeconds) {
  const QuitOutcome ordinary =
      QuitWhileRunning("ordinary_quit", "while 1 do break_here() end", "working", SIGTERM, 600);
  ASSERT_TRUE(ordinary.ended);
  ASSERT_EQ(ordinary.status, 0) << ordinary.messages;
  const double bound = 2 + 3 * ordinary.seconds;
  // Each prints "working" as it starts; those that make engine objects print
  // "made" once they have, and the frames that draw them are what runs then.
  const struct {
    const char* name;
    const char* work;
    const char* huge = nullptr;  // a file of 12 GB that the game copy gets
    int files = 0;               // empty files in the game's folder "many"
    bool worst = false;          // the game copy gets the worst set and costume
  } kScripts[] = {
      {"recursion", "function rec(n) if n > 0 then rec(n - 1) rec(n - 1) end end rec(80)"},
      {"foreach",
       "t = {} local i = 1 while i <= 100 do t[i] = i i = i + 1 end\n"
       "foreach(t, function() foreach(t, function() foreach(t, function()\n"
       "  foreach(t, function() end) end) end) end)"},
      {"strfind", "strfind(strrep('a', 100000), '.-.-b')"},
      {"gsub", "gsub(strrep('a', 100000), '(.-)(.-)b', function(x) return x end)"},
      {"caught",
       "function spin() while 1 do end end\n"
       "while 1 do call(spin, {}, 'x') end"},
      {"errormethod",
       "seterrormethod(function() while 1 do end end)\n"
       "while 1 do call(error, {'x'}, 'x') end"},
      {"dostrings", "local s = strrep('x = 1 ', 500000) while 1 do dostring(s) end"},
      {"bigdostring", "dostring(strrep('x = 1 ', 4000000))"},
      {"textobjects",
       "local s = strrep('W', 2000) local n = 0\n"
       "while n < 20000 do MakeTextObject(s, {x = 0, y = 0}) n = n + 1 end\n"
       "PrintMessage('made\\n') while 1 do break_here() end"},
      {"actors",
       "local n = 0 while n < 69000 do LoadActor() n = n + 1 end\n"
       "PrintMessage('made\\n') while 1 do break_here() end"},
      // Loads of a data file far beyond its format's bound.
      {"hugecostume", "LoadCostume('huge.cos') while 1 do break_here() end", "huge.cos"},
      {"hugeset", "MakeCurrentSet('huge.set') while 1 do break_here() end", "huge.set"},
      // Loads of the worst files within their formats' bounds.
      {"worstset", "MakeCurrentSet('worst.set') while 1 do break_here() end", nullptr, 0, true},
      {"worstcostume", "LoadCostume('worst.cos') while 1 do break_here() end", nullptr, 0, true},
      {"collectgarbage",
       "t = {} local i = 1 while i <= 500000 do t[i] = {} i = i + 1 end\n"
       "PrintMessage('made\\n') while 1 do collectgarbage() end"},
      {"strupper",
       "local s = strrep('a', 150000000) local i = 0 while i < 1000000 do i = i + 1 end\n"
       "PrintMessage('made\\n') while 1 do local u = strupper(s) end"},
      {"format",
       "local s = strrep('a', 150000000) local i = 0 while i < 1000000 do i = i + 1 end\n"
       "PrintMessage('made\\n') while 1 do local f = format('%s!', s) end"},
      {"checkforfile",
       "local i = 0 while i < 1000000 do i = i + 1 end\n"
       "while 1 do CheckForFile('many/absent.txt') end",
       nullptr, 20000},
      {"tasks",
       "started = 1\n"
       "function spawn()\n"
       "  if started < 300000 then started = started + 1 start_task(spawn) end\n"
       "  if started < 300000 then started = started + 1 start_task(spawn) end\n"
       "  while 1 do local k = 0 while k < 20 do k = k + 1 end break_here() end\n"
       "end\n"
       "start_task(spawn) while started < 300000 do break_here() end\n"
       "PrintMessage('made\\n') while 1 do break_here() end"},
  };
  const struct {
    const char* name;
    int signal;  // 0: the window's close
  } kQuits[] = {{"term", SIGTERM}, {"int", SIGINT}, {"close", 0}};
  for (const auto& script : kScripts) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < script.files; ++i) files["many/file" + std::to_string(i) + ".txt"] = "";
    if (script.worst) files.merge(WorstWorldFilesAtTheirBounds());
    for (const auto& quit : kQuits) {
      const std::string name = std::string("hostile_") + script.name + "_" + quit.name;
      SCOPED_TRACE(name);
      const char* marker = std::strstr(script.work, "'made") ? "made" : "working";
      const QuitOutcome q =
          QuitWhileRunning(name, script.work, marker, quit.signal, bound, files, script.huge);
      EXPECT_TRUE(q.ended) << "still running " << q.seconds
                           << " s after the request (an ordinary quit: " << ordinary.seconds
                           << " s)\n"
                           << q.messages;
      if (!q.ended) continue;
      EXPECT_EQ(q.status, 0) << q.messages;
      EXPECT_FALSE(HasFaultReport(q.messages)) << q.messages;
    }
  }
}

// A game whose scripts load one font after another, each at a size of its
// own: by turns one of tall zigzags that the check refuses (its bake took
// seconds) and one of the costliest kind it takes (tall zigzags on every
// code, a bake of some 0.1 s). A quit (SIGTERM, or a close of the window)
// while they load ends the program within 2 s of an ordinary quit, with
// status 0: the bake under way stops between two glyphs, those after at
// their first.
TEST(Program, AQuitEndsABakeOfCostlyFontsWithinTwoSeconds) {
  const QuitOutcome ordinary = QuitWhileRunning(
      "fonts_ordinary_quit", "while 1 do break_here() end", "working", SIGTERM, 600);
  ASSERT_TRUE(ordinary.ended);
  ASSERT_EQ(ordinary.status, 0) << ordinary.messages;
  const double bound = 2 + 3 * ordinary.seconds;
  std::map<std::string, std::string> files = {
      {"FontsHD/refused.ttf", ttf::WithGlyph(ttf::Zigzag(512, 32000, 40, false), 0, 254)},
      {"FontsHD/costly.ttf", ttf::WithGlyph(ttf::Zigzag(12, 32000, 40, false), 0, 254)}};
  for (int i = 1; i <= 60; ++i) {
    files["FontsHD/F" + std::to_string(i) + ".LAF.txt"] =
        (i % 2 ? "refused.ttf " : "costly.ttf ") + std::to_string(40 + i * 0.125) + "px\n";
  }
  const char* const work =
      "local i = 1\n"
      "while i <= 60 do\n"
      "  local font = LockFont('f' .. i .. '.laf')\n"
      "  if i == 2 and GetFontDimensions(font) then PrintMessage('baking\\n') end\n"
      "  i = i + 1\n"
      "end\n"
      "while 1 do break_here() end";
  const struct {
    const char* name;
    int signal;  // 0: the window's close
  } kQuits[] = {{"term", SIGTERM}, {"close", 0}};
  for (const auto& quit : kQuits) {
    SCOPED_TRACE(quit.name);
    const QuitOutcome q = QuitWhileRunning(std::string("fonts_") + quit.name, work, "baking",
                                           quit.signal, bound, files);
    EXPECT_TRUE(q.ended) << "still running " << q.seconds << " s after the request (an ordinary "
                         << "quit: " << ordinary.seconds << " s)\n"
                         << q.messages;
    if (!q.ended) continue;
    EXPECT_EQ(q.status, 0) << q.messages;
    EXPECT_FALSE(HasFaultReport(q.messages)) << q.messages;
  }
}

// A script's exit(0) ends the program in order with status 0, whether BOOT
// calls it while the game is still starting (before the first frame) or a
// task of the running game does.
TEST(Program, ScriptExitQuitsNormally) {
  const char* const kExitInBoot =
      "function BOOT()\n  PrintMessage(\"quitting\\n\")\n  exit(0)\nend\n";
  const char* const kExitInTask =
      "function BOOT()\n  start_task(function()\n"
      "    local frames = 0\n    while frames < 5 do frames = frames + 1 break_here() end\n"
      "    PrintMessage(\"quitting\\n\")\n    exit(0)\n  end)\nend\n";
  const struct {
    const char* name;
    const char* script;
  } kCases[] = {
      {"exitinboot", kExitInBoot},
      {"exitintask", kExitInTask},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string game = OwnGame(c.name);
    ASSERT_TRUE(vqtest::ReplaceGameFile(game + "/_system.lua", c.script));
    const std::string messages = game + "/messages.txt";
    const pid_t pid = StartIn(game, {"-w"}, messages);
    ASSERT_GT(pid, 0);
    // Until the program ends (CTest's time limit ends a hang).
    if (WaitUntil(pid, [] { return false; }) || !Ended(pid)) {
      kill(pid, SIGKILL);
      Wait(pid);
      FAIL() << "the program did not end\n" << ReadFile(messages);
    }
    const std::string text = ReadFile(messages);
    EXPECT_EQ(Wait(pid), 0) << text;
    EXPECT_NE(text.find("quitting"), std::string::npos) << text;
    EXPECT_FALSE(HasFaultReport(text)) << text;
    const std::string log = ReadFile(game + "/Vosk.log");
    EXPECT_EQ(log.find("Unable to initialize game!"), std::string::npos) << log;
  }
}

// What the scripts print reaches standard error as the log writes its lines:
// a terminal's control sequences and carriage returns escaped, and a message
// cut at the printers' 1023 bytes still ends its line.
TEST(Program, ScriptTextReachesStandardErrorEscaped) {
  const std::string game = OwnGame("scripttext");
  ASSERT_TRUE(vqtest::ReplaceGameFile(game + "/_system.lua",
                                      "function BOOT()\n"
                                      "  PrintMessage(\"\\27]0;owned\\7\\27[2Jred\\rover\\n\")\n"
                                      "  PrintMessage(strrep(\"y\", 1500) .. \"\\n\")\n"
                                      "  PrintMessage(\"printed\\n\")\n"
                                      "end\n"));
  const std::string messages = game + "/messages.txt";
  const pid_t pid = StartIn(game, {"-w"}, messages);
  ASSERT_GT(pid, 0);
  const bool printed =
      WaitUntil(pid, [&] { return ReadFile(messages).find("printed\n") != std::string::npos; });
  kill(pid, SIGTERM);
  const int status = Wait(pid);
  const std::string text = ReadFile(messages);
  ASSERT_TRUE(printed) << text;
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("\n\\x1b]0;owned\\x07\\x1b[2Jred\\rover\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  EXPECT_NE(text.find("\n" + std::string(1022, 'y') + "\nprinted\n"), std::string::npos) << text;
}

// The demo game's heartbeat task goes on counting across a save and a load:
// with the boot parameter "saveload" the demo saves to slot 1 after 30 frames
// and loads it 60 frames later, and the task, restored in the middle of its
// loop, reports the frame it was saved at (not 1 again, nor the frame of the
// load).
TEST(Program, DemoHeartbeatCountsOnAcrossASaveAndALoad) {
  const std::string game = OwnGame("saveload");
  const std::string messages = game + "/messages.txt";
  const pid_t pid = StartIn(game, {"-w", "-b", "saveload"}, messages);
  ASSERT_GT(pid, 0);
  const std::string loadedLine = " (just loaded)";
  ASSERT_TRUE(
      WaitUntil(pid, [&] { return ReadFile(messages).find(loadedLine) != std::string::npos; }))
      << "the program ended before the load\n"
      << ReadFile(messages);
  kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 0);
  const std::string text = ReadFile(messages);
  EXPECT_NE(text.find("[Demo] - saving to slot 1"), std::string::npos) << text;
  EXPECT_NE(text.find("[Demo] - loading slot 1"), std::string::npos) << text;
  const std::string prefix = "[Demo] - heartbeat task: frame ";
  const size_t end = text.find(loadedLine);
  const size_t start = text.rfind(prefix, end);
  ASSERT_NE(start, std::string::npos) << text;
  const int frame = std::atoi(text.c_str() + start + prefix.size());
  EXPECT_GT(frame, 3) << text;
  EXPECT_LT(frame, 90) << text;
  // It never started again from its first frame.
  EXPECT_EQ(text.find(prefix + "1\n", text.find(prefix + "1\n") + 1), std::string::npos) << text;
  const std::string log = ReadFile(game + "/Vosk.log");
  EXPECT_NE(log.find("[Save] - successfully wrote save game to disk"), std::string::npos);
  EXPECT_NE(log.find("[Load] - successfully loaded save game!"), std::string::npos);
}

// A game of two sets (the demo's yard and hall), run by the program under
// the sanitizers: an actor put into the hall while the yard is current
// stands on the hall's floor; the budget purges the yard once the hall is
// current and the actor walks on; a new game then makes the yard current
// again with its hotspots read anew.
constexpr char kTwoSetsScript[] = R"(
function log(text) PrintMessage("[Two] - " .. text .. "\n") end
function pos(a)
  local x, y, z = GetActorPos(a)
  return format("%.2f %.2f %.2f", x, y, z)
end
function frames(n)
  local i = 0
  while i < n do break_here() i = i + 1 end
end
function two_sets()
  LockSet("hall.set")
  UnLockSet("hall.set")
  h = LoadActor("h", 1, 0)
  SetActorFollowBoxes(h, 1)
  PutActorAt(h, 1, 1, 0)
  PutActorInSet(h, "hall.set")
  PutActorAt(h, 12, 1, 0.5)
  log("put in the hall at " .. pos(h))
  MakeCurrentSet("hall.set")
  SetMemoryUsage(1, 1)
  LockSet("hall.set")
  UnLockSet("hall.set")
  SetActorWalkRate(h, 1)
  WalkActorTo(h, 13, 3, 0.5)
  frames(60)
  log("walked in the hall to " .. pos(h))
  SetMemoryUsage(64, 8)
  New()
end
function BOOT(resume, parameter)
  MakeCurrentSet("demo.set")
  MakeCurrentSetup(0)
  if parameter == "twosets" then
    start_task(two_sets)
  elseif parameter == "newgame" then
    start_task(function() frames(10) New() end)
  else
    log("a new game")
  end
end
)";

// Runs the two-set script in a game folder of its own with the boot
// parameter until the new game's BOOT; answers its standard error and, in
// *log, its program log.
std::string RunTwoSets(const char* parameter, std::string* log) {
  const std::string game = OwnGame(std::string("twosets_") + parameter);
  EXPECT_TRUE(vqtest::ReplaceGameFile(game + "/_system.lua", kTwoSetsScript));
  const std::string messages = game + "/messages.txt";
  const pid_t pid = StartIn(game, {"-w", "-b", parameter}, messages);
  EXPECT_GT(pid, 0);
  if (pid <= 0) return "";
  const bool renewed = WaitUntil(
      pid, [&] { return ReadFile(messages).find("[Two] - a new game") != std::string::npos; });
  if (renewed) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 0) << ReadFile(messages);
  const std::string text = ReadFile(messages);
  EXPECT_TRUE(renewed) << text;
  EXPECT_FALSE(HasFaultReport(text)) << text;
  *log = ReadFile(game + "/Vosk.log");
  fs::remove_all(game);
  return text;
}

// How often the yard's ".hot" file was read.
size_t YardHotspotLoads(const std::string& log) {
  size_t loads = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("demo.hot: ") != std::string::npos &&
        line.find(" hotspots loaded") != std::string::npos)
      ++loads;
  }
  return loads;
}

TEST(Program, TwoSetsAPurgeOfTheFirstAndANewGame) {
  std::string log;
  const std::string text = RunTwoSets("twosets", &log);
  EXPECT_NE(text.find("[Two] - put in the hall at 12.00 1.00 0.50"), std::string::npos) << text;
  const size_t walked = text.find("[Two] - walked in the hall to ");
  ASSERT_NE(walked, std::string::npos) << text;
  float x = 0, y = 0, z = 0;
  ASSERT_EQ(std::sscanf(text.c_str() + walked + 30, "%f %f %f", &x, &y, &z), 3) << text;
  EXPECT_GT(y, 1.5f) << text;
  EXPECT_NEAR(z, 0.5f, 0.01f) << text;
  EXPECT_EQ(YardHotspotLoads(log), 2u) << log;
}

// The new game's BOOT makes the same set current again: its hotspots are
// read anew, not left freed.
TEST(Program, ANewGameReadsTheSetsHotspotsAgain) {
  std::string log;
  RunTwoSets("newgame", &log);
  EXPECT_EQ(YardHotspotLoads(log), 2u) << log;
}

// Replaces the game's boot script with one that plays the movies in order
// with StartFullscreenMovie over the demo's set ("[Movie] - <name> over at
// <ms> ms" after each, with the latest movie time the script saw; "[Movie]
// - done" after the last), runs the program until it is done and ends it
// with SIGTERM. The program's standard error, and whether it got done.
struct MovieRun {
  std::string messages;
  bool done = false;
  int status = -1;
};
MovieRun PlayMovies(const std::string& game, const std::vector<std::string>& names) {
  std::string script = R"(
function play(name)
  if not StartFullscreenMovie(name, nil) then
    PrintMessage("[Movie] - " .. name .. " did not start\n")
    return
  end
  local seen = 0
  while IsMoviePlaying() do
    if system.movieTime > seen then seen = system.movieTime end
    break_here()
  end
  PrintMessage(format("[Movie] - %s over at %d ms\n", name, seen))
end

function watch()
)";
  for (const std::string& name : names) script += "  play(\"" + name + "\")\n";
  script += R"(  PrintMessage("[Movie] - done\n")
end

function BOOT(resume, bootParameter)
  MakeCurrentSet("demo.set")
  MakeCurrentSetup(0)
  start_task(watch)
end
)";
  MovieRun run;
  if (!vqtest::ReplaceGameFile(game + "/_system.lua", script)) return run;
  const std::string messages = game + "/messages.txt";
  const pid_t pid = StartIn(game, {"-w"}, messages);
  if (pid <= 0) return run;
  run.done = WaitUntil(
      pid, [&] { return ReadFile(messages).find("[Movie] - done") != std::string::npos; });
  kill(pid, SIGTERM);
  run.status = Wait(pid);
  run.messages = ReadFile(messages);
  return run;
}

// High-definition movies without a sound track, started by a script with
// StartFullscreenMovie over the demo's set: each ends, so IsMoviePlaying()
// turns false. One
// plays to its last frame; the other is long but has an end time in
// cutscenes.txt, where it ends (the latest clip time the script saw is near
// that time, far before the clip's own end).
TEST(Program, MoviesWithoutSoundEnd) {
  const std::string game = OwnGame("game_silent_movies");
  OggWriterOptions clip;
  clip.frames = 20;
  ASSERT_TRUE(OggWriter_WriteFile(game + "/MoviesHD/silent.ogv", clip));
  clip.frames = 750;  // 30 s
  ASSERT_TRUE(OggWriter_WriteFile(game + "/MoviesHD/timed.ogv", clip));
  ASSERT_TRUE(vqtest::ReplaceGameFile(game + "/cutscenes.txt",
                                      "silent.snm noresume\ntimed.snm noresume 500\n"));
  const MovieRun run = PlayMovies(game, {"silent.snm", "timed.snm"});
  EXPECT_EQ(run.status, 0);
  const std::string& text = run.messages;
  ASSERT_TRUE(run.done) << text;
  EXPECT_NE(text.find("[Movie] - silent.snm over at "), std::string::npos) << text;
  const std::string timed = "[Movie] - timed.snm over at ";
  const size_t at = text.find(timed);
  ASSERT_NE(at, std::string::npos) << text;
  const int seen = std::atoi(text.c_str() + at + timed.size());
  EXPECT_GT(seen, 0) << text;
  EXPECT_LT(seen, 10000) << text;
  EXPECT_FALSE(HasFaultReport(text)) << text;
}

// A 5.1 movie whose sound is at 44.1 kHz, a tone of its own in every channel,
// started by a script, heard through the device as SDL's disk driver writes
// it: every channel but the low frequencies in the stereo mix, each side's on
// its side, the centre (where dialogue sits) equally in both. The clip
// player says what it does in the program's log.
TEST(Program, AFiveOneMovieIsHeardWholeInStereo) {
  const std::string game = OwnGame("game_surround_movie");
  OggWriterOptions clip;
  clip.frames = 50;  // two seconds
  clip.audioLanguages = {"eng"};
  clip.audioChannels = 6;
  clip.audioRate = 44100;
  // Vorbis channel order: FL C FR RL RR LFE.
  clip.channelTones = {220, 330, 440, 550, 660, 80};
  ASSERT_TRUE(OggWriter_WriteFile(game + "/MoviesHD/surround.ogv", clip));
  const std::string capture = game + "/capture.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
  const MovieRun run = PlayMovies(game, {"surround.snm"});
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  unsetenv("SDL_DISKAUDIOFILE");
  EXPECT_EQ(run.status, 0);
  ASSERT_TRUE(run.done) << run.messages;
  EXPECT_FALSE(HasFaultReport(run.messages)) << run.messages;

  const std::string raw = ReadFile(capture);
  std::vector<int16_t> stereo(raw.size() / 2);
  std::memcpy(stereo.data(), raw.data(), stereo.size() * 2);
  ASSERT_GT(stereo.size(), 48000u * 2);  // a second at least
  ExpectTonesOnTheirSides(stereo, clip.channelTones, kFiveOneSides);

  // The player's own line, in the program's log.
  const std::string log = ReadFile(game + "/Vosk.log");
  const size_t creating = log.find("\nCreating video from data source: ");
  ASSERT_NE(creating, std::string::npos) << log;
  const std::string line = log.substr(creating + 1, log.find('\n', creating + 1) - creating - 1);
  EXPECT_TRUE(line.ends_with("MoviesHD/surround.ogv")) << line;
}

}  // namespace
