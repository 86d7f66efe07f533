// The program as the shell sees it, under Xvfb: a start-up failure ends it
// with a non-zero status (-? with the usage on standard error), and SIGTERM
// and SIGHUP (which the next pump turns into the quit event) run the normal
// shutdown and end it with 0, as a script's exit(0) does (from BOOT too) and
// a window destroyed from outside; a quit ends whatever the game runs, by
// the quit watchdog at the last; the demo game's script tasks go on across a
// save and a load of the running program; when the X server dies under it,
// it shuts down in order with status 1; a game of two sets plays a purge of
// the set left behind and a new game; a 5.1 movie is heard whole in stereo.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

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
#include "../engine/LabnWriter.h"
#include "../WorstSaves.h"
#include "../WorstWorldFiles.h"
#include "OggWriter.h"
#include "TrueTypeWriter.h"
#include "WindowClose.h"
#include "engine/drevMain_Save.h"
#include "platform/kv_DataBounds.h"
#include "std/stdFileUtil.h"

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
// standard error in the file `messages`; `display` replaces DISPLAY, the
// environment gets the "NAME=value" variables given, and `inChild` runs in
// the new process just before the program replaces it.
pid_t StartIn(const std::string& game, std::vector<const char*> arguments,
              const std::string& messages, const std::string& display = "",
              const std::vector<std::string>& environment = {},
              void (*inChild)() = nullptr) {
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
    for (const std::string& variable : environment) putenv(const_cast<char*>(variable.c_str()));
    if (inChild) inChild();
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

// A quit that is still not over after this long is a hang, whatever the
// machine's load.
constexpr double kQuitHangSeconds = 120;

// Waits until the process ends; false when it still runs after `seconds`.
bool EndsWithin(pid_t pid, double seconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!Ended(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// What a sanitizer or one of Xlib's own fatal-error paths would have printed.
bool HasFaultReport(const std::string& text) {
  return text.find("Sanitizer") != std::string::npos ||
         text.find("runtime error:") != std::string::npos || text.find("XIO:") != std::string::npos ||
         text.find("X Error of failed request") != std::string::npos;
}

// The log's last line after an orderly end.
constexpr const char* kCleanEnd = "[Platform] - shutdown complete: the program ends normally\n";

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

// Whether the program of `game`, started with "-b saveload", has loaded its
// save game; when it does not, it is killed and reaped.
bool SaveGameLoaded(pid_t pid, const std::string& game) {
  if (WaitUntil(pid, [&] {
        return ReadFile(game + "/Vosk.log").find("[Load] - successfully loaded save game!") !=
               std::string::npos;
      })) {
    return true;
  }
  kill(pid, SIGKILL);
  Wait(pid);
  return false;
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
  if (!SaveGameLoaded(pid, game)) {
    kill(server, SIGKILL);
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

// Another client destroys the game's window (as `xdotool windowclose` does)
// while the game runs (music playing, a save written and loaded): the next
// request on the window fails with an X protocol error, which is the
// window's loss, a quit. The program logs it, shuts down in order and ends
// with status 0 (Xlib's own handler called exit() with every engine thread
// running: status 1, or never an end); no sanitizer report, and the files in
// Saves/ are as they were.
TEST(Program, AWindowDestroyedFromOutsideQuitsInOrder) {
  const std::string game = OwnGame("destroyedwindow");
  const std::string messages = game + "/messages.txt";
  const pid_t pid = StartIn(game, {"-w", "-b", "saveload"}, messages);
  ASSERT_GT(pid, 0);
  if (!SaveGameLoaded(pid, game)) FAIL() << "no load\n" << ReadFile(messages);
  const auto saves = FilesUnder(game + "/Saves");
  ASSERT_FALSE(saves.empty());
  ASSERT_TRUE(vqtest::DestroyWindowOf(pid));
  if (!EndsWithin(pid, kQuitHangSeconds)) {
    kill(pid, SIGKILL);
    Wait(pid);
    FAIL() << "the program did not end after its window was destroyed\n" << ReadFile(messages);
  }
  const int status = Wait(pid);
  const std::string text = ReadFile(messages);
  EXPECT_EQ(status, 0) << text;
  EXPECT_FALSE(HasFaultReport(text)) << text;
  const std::string log = ReadFile(game + "/Vosk.log");
  EXPECT_NE(log.find("[Platform] - the game's window was lost (X error "), std::string::npos)
      << log;
  EXPECT_EQ(log.find("[Platform] - the quit was not taken"), std::string::npos) << log;
  EXPECT_EQ(FilesUnder(game + "/Saves"), saves);
}

// The log's echo on standard output goes to a pipe whose reader has gone
// (as when the command it was piped into ends first), under the shell's
// default for SIGPIPE.
void EchoWithoutReader() {
  int ends[2];
  if (pipe(ends) != 0) _exit(125);
  close(ends[0]);
  dup2(ends[1], 1);
  close(ends[1]);
  signal(SIGPIPE, SIG_DFL);
}

// SIGTERM while the game runs ends it in order with status 0, and the log's
// last line says the shutdown is over; so too when the log's echo has lost
// its reader (the game goes on without the echo, its log whole).
TEST(Program, TermSignalQuitsNormally) {
  const struct {
    const char* name;
    void (*inChild)();
  } kCases[] = {{"termsignal", nullptr}, {"termsignal_echo_unread", EchoWithoutReader}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string game = OwnGame(c.name);
    ASSERT_TRUE(vqtest::ReplaceGameFile(
        game + "/_system.lua",
        "function BOOT() start_task(function()\n"
        "  break_here() PrintMessage(\"the game runs\\n\") while 1 do break_here() end\n"
        "end) end\n"));
    const std::string messages = game + "/messages.txt";
    const pid_t pid = StartIn(game, {"-w"}, messages, "", {}, c.inChild);
    ASSERT_GT(pid, 0);
    // A marker no line of the start-up holds (the platform layer's own
    // "... the client is not running." came before the game ran).
    if (!WaitUntil(pid,
                   [&] { return ReadFile(messages).find("the game runs") != std::string::npos; })) {
      kill(pid, SIGKILL);
      const int status = Wait(pid);
      ADD_FAILURE() << "the game did not run; status " << status << "\n" << ReadFile(messages);
      continue;
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(Wait(pid), 0) << ReadFile(messages);
    const std::string log = ReadFile(game + "/Vosk.log");
    EXPECT_TRUE(log.ends_with(kCleanEnd)) << log;
    EXPECT_FALSE(HasFaultReport(ReadFile(messages))) << ReadFile(messages);
  }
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

// A scripts' data block (what GetSaveGameData reads) whose count claims
// 0xFFFFFFFF bytes of records, in a file of 4 GB: a hole of zeros, records
// of no text, that takes no disk.
bool EndlessSaveData(const std::string& path) {
  std::ofstream(path, std::ios::binary) << "\xFF\xFF\xFF\xFF";
  return truncate(path.c_str(), off_t{4} << 30) == 0;
}

// How a quit of the running game went: whether the program ended before the
// cap that only catches a hang, the CPU time all its threads spent after the
// request (the measure of what the quit cost: a wall-clock time would measure
// the machine's load as much), its status, standard error and log.
struct QuitOutcome {
  bool ended = false;
  double seconds = 0;     // wall time after the request
  double cpuSeconds = 0;  // the program's CPU time after the request
  // For a game whose main thread is held: the CPU time the program's other
  // threads spent a second of wall time in the two seconds before the request.
  double heldCpuRate = 0;
  int status = -1;
  std::string messages;
  std::string log;
  // The game's files under Saves/ that the quit changed or took away.
  std::vector<std::string> savesLost;
};

// The CPU time (user and system, every thread) a running process has spent
// so far, from /proc/<pid>/stat; -1 when it cannot be read.
double CpuSecondsOf(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // "pid (name) state ...": the fields are counted after the name's last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  unsigned long long user = 0, system = 0;
  // utime and stime are the 14th and 15th fields; the state is the 3rd.
  for (int i = 3; i <= 13 && fields >> field; ++i) {
  }
  if (!(fields >> user >> system)) return -1;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Reaps the process; its status as Wait gives it and the CPU time it spent
// in its whole life.
int WaitWithCpu(pid_t pid, double* cpuSeconds) {
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  *cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// How a quit test's program ended, or is to end.
enum class QuitEnd { kInOrder, kByWatchdog };

// The watchdog's line: the program was ended without its shutdown.
bool EndedByWatchdog(const std::string& messages) {
  return messages.find("[Platform] - the quit was not taken within 2 s") != std::string::npos ||
         messages.find("[Platform] - the shutdown took more than 2 s") != std::string::npos;
}

// A game of the quit tests: what a task of it runs after a few frames
// (printing "working" first; work that makes engine objects prints "made"
// once it has, and what runs then is what the quit meets), and the files its
// copy of the staged game gets. Rows of the tests' tables: a field added
// here takes a default, so the rows that do not need it stay as they are.
struct QuitGame {
  const char* name;
  const char* work;
  const char* huge = nullptr;     // a file of this name of 12 GB, a hole that takes no disk
  int files = 0;                  // empty files in the game's folder "many"
  const char* endless = nullptr;  // a scripts' data block of 4 GB of this name (EndlessSaveData)
  // Files of the game's own (name, bytes), in folders made as needed: worst
  // files that the project's writers build.
  std::map<std::string, std::string> (*make)() = nullptr;
  // "NAME=value" in the program's environment.
  const char* environment = nullptr;
  // Run by the quit tests' build of the program, whose main thread this
  // engine call holds for ever (VQ_TEST_HOLD_IN): only the quit watchdog can
  // end it, as it never looks at the quit (so only a signal asks: the
  // window's close is never seen), and the log holds the watchdog's line
  // naming this engine call.
  const char* heldIn = nullptr;
  // How the program is to end: in order (the work met the quit, the game
  // shut down) or, where nothing can cut the work short, by the watchdog.
  QuitEnd end = QuitEnd::kInOrder;
  // Work that the log shows under way: the request goes as soon as the log
  // holds `under` (in place of the marker on standard error), and the log
  // must hold `cut` after it, the line that tells the work was cut short by
  // the quit.
  const char* under = nullptr;
  const char* cut = nullptr;
  // The work made when the test runs, in place of `work`.
  std::string (*makeWork)() = nullptr;
};
// A game shows by its name in the test's messages.
void PrintTo(const QuitGame& game, std::ostream* out) {
  *out << game.name;
}

// The ways a player asks the program to end: a signal, or 0 for a close of
// its window.
struct QuitWay {
  const char* name;
  int signal;
};
constexpr QuitWay kQuitWays[] = {{"term", SIGTERM}, {"int", SIGINT}, {"close", 0}};

// Starts the program of a copy of the staged game with `game`'s files, waits
// until standard error shows `marker` ("made" where the work prints it, else
// "working"), lets the work run a little longer, then asks the program to end
// in `way` and waits for its end (until kQuitHangSeconds: then it is killed).
// The copy goes once the program ended; `files` are put in beside the game's
// own.
QuitOutcome QuitWhileRunning(const std::string& name, const QuitGame& game, const QuitWay& way,
                             const std::map<std::string, std::string>& files = {},
                             const char* marker = nullptr) {
  QuitOutcome outcome;
  const std::string folder = OwnGame(name);
  std::map<std::string, std::string> all = files;
  for (int i = 0; i < game.files; ++i) all["many/file" + std::to_string(i) + ".txt"] = "";
  if (game.make) all.merge(game.make());
  for (const auto& [file, bytes] : all) {
    fs::create_directories(fs::path(folder + "/" + file).parent_path());
    EXPECT_TRUE(vqtest::ReplaceGameFile(folder + "/" + file, bytes)) << file;
  }
  if (game.huge) {
    const std::string path = folder + "/" + game.huge;
    std::ofstream(path, std::ios::binary) << "# ";
    EXPECT_EQ(truncate(path.c_str(), off_t{12} << 30), 0) << path;
  }
  if (game.endless) {
    EXPECT_TRUE(EndlessSaveData(folder + "/" + game.endless)) << game.endless;
  }
  if (game.heldIn) {
    // The quit tests' build in place of the program (a hard link, as the
    // copy's own program is).
    const fs::path program = folder + "/VoskQuorvale";
    std::error_code error;
    fs::remove(program, error);
    fs::create_hard_link(VQ_HELD_PROGRAM, program, error);
    if (error) fs::copy_file(VQ_HELD_PROGRAM, program, error);
    EXPECT_FALSE(error) << error.message();
  }
  const std::string work = game.makeWork ? game.makeWork() : game.work;
  const std::string boot =
      "function BOOT()\n  start_task(function()\n"
      "    local frames = 0\n"
      "    while frames < 5 do frames = frames + 1 break_here() end\n"
      "    PrintMessage(\"working\\n\")\n" +
      work + "\n  end)\nend\n";
  EXPECT_TRUE(vqtest::ReplaceGameFile(folder + "/_system.lua", boot));
  if (!marker) marker = work.find("'made") != std::string::npos ? "made" : "working";
  const std::string messages = folder + "/messages.txt";
  std::vector<std::string> environment;
  if (game.environment) environment.push_back(game.environment);
  const pid_t pid = StartIn(folder, {"-w"}, messages, "", environment);
  if (pid <= 0) {
    ADD_FAILURE() << "the program did not start";
    return outcome;
  }
  const std::string log = folder + "/Vosk.log";
  const auto started = [&] {
    return game.under ? ReadFile(log).find(game.under) != std::string::npos
                      : ReadFile(messages).find(marker) != std::string::npos;
  };
  if (!WaitUntil(pid, started)) {
    kill(pid, SIGKILL);
    Wait(pid);
    ADD_FAILURE() << "the work did not start\n" << ReadFile(messages);
    return outcome;
  }
  // Well into the work (work the log shows is under way already).
  if (!game.under) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (game.heldIn) {
    const double start = CpuSecondsOf(pid);
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    outcome.heldCpuRate = (CpuSecondsOf(pid) - start) / wall;
  }
  const double cpuBefore = CpuSecondsOf(pid);
  EXPECT_GE(cpuBefore, 0) << "no CPU time for the program";
  const auto asked = std::chrono::steady_clock::now();
  if (way.signal) {
    kill(pid, way.signal);
  } else {
    EXPECT_TRUE(vqtest::CloseWindowOf(pid));
  }
  outcome.ended = EndsWithin(pid, kQuitHangSeconds);
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  if (!outcome.ended) kill(pid, SIGKILL);
  double cpuTotal = 0;
  outcome.status = WaitWithCpu(pid, &cpuTotal);
  outcome.cpuSeconds = cpuTotal - cpuBefore;
  outcome.messages = ReadFile(messages);
  outcome.log = ReadFile(log);
  for (const auto& [file, bytes] : all) {
    if (file.rfind("Saves/", 0) == 0 && ReadFile(folder + "/" + file) != bytes) {
      outcome.savesLost.push_back(file);
    }
  }
  if (outcome.ended) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  return outcome;
}

// A quit test's bound on the program's CPU time after the request: 2 s more
// than an ordinary quit, whose time counts twice: what the shutdown frees
// (and the sanitizers' leak check goes through) weighs more in some games
// (the engine objects a hostile script made), and the leak check's time
// varies by half from one run to the next.
double QuitCpuBound(double ordinary) {
  return 2 + 2 * ordinary;
}

// The CPU time an ordinary quit of the staged game spends after the request
// (its shutdown; under the sanitizers mostly the leak check at the end),
// measured once for a test.
double OrdinaryQuitCpuSeconds(const std::string& name) {
  const QuitOutcome ordinary =
      QuitWhileRunning(name, {"ordinary", "while 1 do break_here() end"}, kQuitWays[0]);
  EXPECT_TRUE(ordinary.ended) << ordinary.messages;
  EXPECT_EQ(ordinary.status, 0) << ordinary.messages;
  return ordinary.cpuSeconds;
}

// Checks one quit of a quit test: it ended with status 0, no fault reported,
// within `bound` seconds of the program's CPU time after the request, and
// the way `end` says (a quit meant to end in order that the watchdog ended
// fails). A main thread held where it never looks at the quit does no work:
// the watchdog ends the program after its time in all (10 s, a minute of
// wall time at a load of six times the cores), and the program's other
// threads go on meanwhile at their rate before the request (half as much
// again allowed): that is added to the bound.
void ExpectQuitWithin(const QuitOutcome& q, double bound, double ordinary,
                      QuitEnd end = QuitEnd::kInOrder) {
  bound += 1.5 * q.heldCpuRate * q.seconds;
  EXPECT_TRUE(q.ended) << "still running " << q.seconds << " s after the request\n" << q.messages;
  if (!q.ended) return;
  EXPECT_EQ(q.status, 0) << q.messages;
  EXPECT_FALSE(HasFaultReport(q.messages)) << q.messages;
  EXPECT_EQ(EndedByWatchdog(q.messages), end == QuitEnd::kByWatchdog)
      << (end == QuitEnd::kInOrder ? "ended by the watchdog, not in order\n"
                                   : "not ended by the watchdog\n")
      << q.messages;
  EXPECT_TRUE(q.savesLost.empty()) << "the quit changed the saved game's " << q.savesLost[0];
  EXPECT_LE(q.cpuSeconds, bound) << "CPU time after the request: " << q.cpuSeconds
                                 << " s (an ordinary quit: " << ordinary << " s), wall time "
                                 << q.seconds << " s, the held program's rate before "
                                 << q.heldCpuRate << " s a second\n"
                                 << q.messages;
}

// The worst archive index at its bound: half entries, half one name whose
// every tail they name, as the game's archive "worst.lab".
std::map<std::string, std::string> WorstArchiveGame() {
  return {{"worst.lab", LabnWorstIndex(kv_DataBound_Most(kvDataFormat::kArchiveIndex))}};
}

// The worst set and costume that fit their formats' bounds.
std::map<std::string, std::string> WorstWorldFilesAtTheirBounds() {
  return {{"worst.set", worstfiles::Set(kv_DataBound_Most(kvDataFormat::kSetFile))},
          {"worst.cos", worstfiles::Costume(kv_DataBound_Most(kvDataFormat::kCostume))}};
}

// zlib's whole stream `in`, uncompressed; empty when it is not one.
std::string Inflated(const std::string& in) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return {};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = static_cast<uInt>(in.size());
  std::string out;
  int code = Z_OK;
  while (code == Z_OK) {
    char block[65536];
    stream.next_out = reinterpret_cast<Bytef*>(block);
    stream.avail_out = sizeof block;
    code = inflate(&stream, Z_NO_FLUSH);
    out.append(block, sizeof block - stream.avail_out);
  }
  inflateEnd(&stream);
  return code == Z_STREAM_END ? out : std::string();
}

// The game's own save of slot 1: a first run of a copy of the staged game
// with `files`, whose boot task runs `script` and then saves. The game state
// uncompressed and the metadata (empty when there was no save), and the
// copy's folder, which the caller removes.
struct OwnSave {
  std::string state;
  std::string meta;
  std::string folder;
};
OwnSave SaveOfTheGame(const std::string& name, const std::map<std::string, std::string>& files,
                      const std::string& script) {
  OwnSave save;
  save.folder = OwnGame(name);
  for (const auto& [file, bytes] : files) {
    EXPECT_TRUE(vqtest::ReplaceGameFile(save.folder + "/" + file, bytes)) << file;
  }
  EXPECT_TRUE(vqtest::ReplaceGameFile(save.folder + "/_system.lua",
                                      "function BOOT()\n  start_task(function()\n" + script +
                                          "\n    Save(1, 'the game', 1, 'x')\n"
                                          "    while 1 do break_here() end\n  end)\nend\n"));
  const std::string messages = save.folder + "/messages.txt";
  const fs::path slot = fs::path(save.folder) / "Saves" / "savedata0001";
  const pid_t pid = StartIn(save.folder, {"-w"}, messages);
  // The metadata takes its place last.
  const bool saved = WaitUntil(pid, [&] { return fs::exists(slot / "meta.gsv"); });
  kill(pid, SIGTERM);
  Wait(pid);
  EXPECT_TRUE(saved) << ReadFile(messages);
  save.state = Inflated(ReadFile((slot / "vosk.gsv").string()));
  save.meta = ReadFile((slot / "meta.gsv").string());
  return save;
}

// The files of slot 1 (under Saves/, by name) of the game state `state`:
// compressed as the engine writes it, with `meta` whose last four bytes
// check the file (FNV-1a, 0 taken as 1).
void PutSlotOne(const std::string& state, std::string meta,
                std::map<std::string, std::string>* files) {
  const std::vector<uint8_t> bytes =
      hostile::Packed(std::vector<uint8_t>(state.begin(), state.end()));
  EXPECT_FALSE(bytes.empty());
  const std::string packed(bytes.begin(), bytes.end());
  uint32_t check = 2166136261u;
  for (const char c : packed) check = (check ^ static_cast<uint8_t>(c)) * 16777619u;
  if (check == 0) check = 1;
  if (meta.size() >= 4) std::memcpy(meta.data() + meta.size() - 4, &check, 4);
  (*files)["Saves/savedata0001/vosk.gsv"] = packed;
  (*files)["Saves/savedata0001/meta.gsv"] = meta;
}

// A save of slot 1 (its files under Saves/, by name) whose costume table
// names the worst costume at its bound in each of its 96 slots, with the
// costume: the game's own save, made by a first run that gives an actor the
// costume, with the table then written anew (and the metadata's check of the
// game state with it). Made once for a test program.
std::map<std::string, std::string> SaveOfOneCostumeManyTimes() {
  static const std::map<std::string, std::string> files = [] {
    std::map<std::string, std::string> made = WorstWorldFilesAtTheirBounds();
    made.erase("worst.set");
    OwnSave save = SaveOfTheGame("restore_save", made,
                                 "    quill = LoadActor() SetActorCostume(quill, 'worst.cos')");
    std::error_code ignored;
    fs::remove_all(save.folder, ignored);
    std::string& state = save.state;
    // The costume block: its slot count, its count, then (handle, name of
    // 32 bytes) each; the costume's entry keeps its handle, the other slots
    // get the same name.
    constexpr uint32_t kSlots = 96;
    constexpr size_t kName = 32;
    const size_t block = state.find("COSS");
    EXPECT_NE(block, std::string::npos);
    if (block == std::string::npos || save.meta.size() < 4) return made;
    const auto u32 = [&](size_t at) {
      uint32_t value = 0;
      std::memcpy(&value, state.data() + at, 4);
      return value;
    };
    const size_t entries = block + 12;
    // A table that does not fit the state's bytes is read as holding nothing.
    uint32_t count = entries <= state.size() ? u32(block + 8) : 0;
    if (entries + uint64_t{count} * (4 + kName) > state.size()) count = 0;
    uint32_t handle = 0;
    std::string name;
    for (uint32_t i = 0; i < count; ++i) {
      const std::string entry = state.substr(entries + i * (4 + kName) + 4, kName);
      if (entry.find("worst") != std::string::npos) {
        handle = u32(entries + i * (4 + kName));
        name = entry;
      }
    }
    EXPECT_NE(handle, 0u) << "no costume in the saved table";
    if (handle == 0) return made;
    std::string table;
    const auto put = [&](uint32_t value) {
      table.append(reinterpret_cast<const char*>(&value), 4);
    };
    put(kSlots);
    put(kSlots);
    for (uint32_t h = 1; h <= kSlots; ++h) {
      put(h);
      table += name;
    }
    state.replace(block + 4, 8 + count * (4 + kName), table);
    PutSlotOne(state, save.meta, &made);
    return made;
  }();
  return files;
}

// A save of slot 1 with every block at its worst at once (tests/WorstSaves.h,
// the worst costume named once), with the costume at its bound: the game's
// own save, made by a first run that shows what the worst blocks copy (an
// actor wearing the staged game's walker, a filled rectangle, a line, a text
// object), with its blocks then replaced (the costume table at its most
// slots names the walker and the worst costume; the resources name the worst
// costume by 65,536 spellings that the file layer opens as one file). Made
// once for a test program.
std::map<std::string, std::string> SaveWithEveryBlockAtItsWorst() {
  static const std::map<std::string, std::string> files = [] {
    std::map<std::string, std::string> made = WorstWorldFilesAtTheirBounds();
    made.erase("worst.set");
    OwnSave save =
        SaveOfTheGame("worst_save", made,
                      "    quill = LoadActor() SetActorCostume(quill, 'walker.cos')\n"
                      "    DrawRectangle(10, 20, 110, 90, {filled = 1}) DrawLine(0, 0, 639, 479)\n"
                      "    MakeTextObject('an ordinary game', {x = 0, y = 0})");
    // The spellings of the costume's name in the copy's folder, where the
    // costume is.
    stdFileUtil_SetGameFolder(save.folder.c_str());
    const std::vector<std::string> spellings = worstsave::Spellings(kResMaxSaved);
    stdFileUtil_SetGameFolder(nullptr);
    std::error_code ignored;
    fs::remove_all(save.folder, ignored);
    EXPECT_EQ(spellings.size(), kResMaxSaved);
    const std::vector<uint8_t> base(save.state.begin(), save.state.end());
    const std::vector<worstsave::Block> blocks = worstsave::WorstBlocks(base, spellings);
    for (const worstsave::Block& block : blocks) {
      EXPECT_FALSE(block.body.empty())
          << "the block " << block.start << " of the game's save is not laid out as expected";
      if (block.body.empty()) return made;
    }
    const std::vector<uint8_t> stream =
        worstsave::Shaped(base, blocks, worstsave::kCostumeOnce | worstsave::kAllButCostumes);
    EXPECT_FALSE(stream.empty());
    EXPECT_LE(stream.size(), kSaveBufferSize);
    PutSlotOne(std::string(stream.begin(), stream.end()), save.meta, &made);
    EXPECT_LE(made["Saves/savedata0001/vosk.gsv"].size(), kSaveCompressedSize);
    return made;
  }();
  return files;
}

// 1,024 actors in the demo's yard (made current first), each flagged for
// occlusion, in a costume with its rest chore playing: every one of them is
// stepped and listed for occlusion each frame. They are hidden, so that the
// frames do not draw 128 costumes in the test's software GL (what any game
// with that many actors in view pays; the benchmark times that). Before,
// each frame's occlusion list took time cubic in them (3 s a frame at this
// size in the build users run, half a minute at twice it), and a quit that
// came while the list was made was the watchdog's.
std::string ActorCrowd() {
  return "MakeCurrentSet('demo.set')\n"
         "local n = 0\n"
         "while n < 1024 do\n"
         "  local a = LoadActor('crowd', 1, 0)\n"
         "  SetActorCostume(a, 'quill.cos') PutActorInSet(a, 'demo.set')\n"
         "  SetActorRestChore(a, 1) SetActorVisibility(a)\n"
         "  PutActorAt(a, -2 + mod(n, 40) * 0.12, -0.8 + mod(n, 7) * 0.25, 0)\n"
         "  n = n + 1\n"
         "end\n";
}
std::string ActorCrowdInTheYard() {
  return ActorCrowd() + "PrintMessage('made\\n') while 1 do break_here() end";
}

// A save of slot 1 holding that crowd: the game's own save, made by a first
// run that fills the table. Made once for a test program.
std::map<std::string, std::string> SaveOfAnActorCrowd() {
  static const std::map<std::string, std::string> files = [] {
    std::map<std::string, std::string> made;
    OwnSave save = SaveOfTheGame("crowd_save", {}, ActorCrowd());
    std::error_code ignored;
    fs::remove_all(save.folder, ignored);
    EXPECT_NE(save.state.find("ACTS"), std::string::npos);
    PutSlotOne(save.state, save.meta, &made);
    return made;
  }();
  return files;
}

// A save of slot 1 whose sets' block holds 1,024 object states, each showing
// the yard's whole background (some kilobytes of a save): the game's own
// save of one such state in the yard, its record then copied. Made once for
// a test program.
std::map<std::string, std::string> SaveOfManyObjectStates() {
  static const std::map<std::string, std::string> files = [] {
    std::map<std::string, std::string> made;
    OwnSave save = SaveOfTheGame("states_save", {},
                                 "    MakeCurrentSet('demo.set') MakeCurrentSetup(0)\n"
                                 "    NewObjectState(0, 1, 'yard_wide.bm', nil, 0)");
    std::error_code ignored;
    fs::remove_all(save.folder, ignored);
    const std::vector<uint8_t> base(save.state.begin(), save.state.end());
    const std::vector<uint8_t> body =
        hostile::ObjectStatesCopied(worstsave::Body(base, "ROMS", "ROME"), "yard_wide.bm", 1024, 0);
    EXPECT_FALSE(body.empty()) << "the game's save holds no object state of the yard";
    if (body.empty()) return made;
    const std::vector<uint8_t> stream = hostile::Spliced(base, "ROMS", "ROME", body, false);
    PutSlotOne(std::string(stream.begin(), stream.end()), save.meta, &made);
    return made;
  }();
  return files;
}

// The load of a save whose 1,024 object states show the yard's whole
// background (each frame of the game after it took 1.6 s) is refused whole,
// with the line that names the block and the bound, before any state is
// made: the game goes on where it was, and SIGTERM then ends the program in
// order.
TEST(Program, ASaveOfObjectStatesPastTheirBudgetIsRefusedAndTheGameQuitsInOrder) {
  const std::string game = OwnGame("objectstates_load");
  for (const auto& [file, bytes] : SaveOfManyObjectStates()) {
    fs::create_directories(fs::path(game + "/" + file).parent_path());
    ASSERT_TRUE(vqtest::ReplaceGameFile(game + "/" + file, bytes)) << file;
  }
  ASSERT_TRUE(vqtest::ReplaceGameFile(game + "/_system.lua",
                                      "function BOOT()\n"
                                      "  MakeCurrentSet('demo.set') MakeCurrentSetup(0)\n"
                                      "  start_task(function()\n"
                                      "    break_here() Load(1)\n"
                                      "    while 1 do break_here() end\n"
                                      "  end)\n"
                                      "end\n"));
  const std::string messages = game + "/messages.txt";
  const std::string log = game + "/Vosk.log";
  const pid_t pid = StartIn(game, {"-w"}, messages);
  ASSERT_GT(pid, 0);
  const bool answered = WaitUntil(pid, [&] {
    const std::string text = ReadFile(log);
    return text.find("[Load] - failed") != std::string::npos ||
           text.find("[Load] - successfully loaded") != std::string::npos;
  });
  kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 0) << ReadFile(messages);
  const std::string text = ReadFile(log);
  EXPECT_TRUE(answered) << "the program ended before the load was over\n" << text;
  const size_t refused = text.find(
      "[ObjectState] - restore refused: the save's \"ROMS\" block holds object states drawing ");
  ASSERT_NE(refused, std::string::npos) << text;
  EXPECT_NE(text.find(" screen pixels, more than the 2457600 this build allows\n", refused),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("[Load] - successfully loaded"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(kCleanEnd)) << text;
  EXPECT_FALSE(HasFaultReport(ReadFile(messages))) << ReadFile(messages);
  std::error_code ignored;
  fs::remove_all(game, ignored);
}

// The hostile games of the quit test below, in three groups that the suite
// runs side by side (each a whole-program run per way of quitting).
// Work inside script calls, the library's own loops, the compiler and the
// error method, and the frames that the engine objects it made weigh down.
const QuitGame kHostileCalls[] = {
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
    {.name = "actorcrowd", .work = "", .makeWork = ActorCrowdInTheYard},
};
// Loads of data files beyond and at their formats' bounds, and of a save.
const QuitGame kHostileFiles[] = {
    // Loads of a data file far beyond its format's bound.
    {"hugecostume", "LoadCostume('huge.cos') while 1 do break_here() end", "huge.cos"},
    {"hugeset", "MakeCurrentSet('huge.set') while 1 do break_here() end", "huge.set"},
    {.name = "savedata",
     .work = "GetSaveGameData('endless.dat') while 1 do break_here() end",
     .endless = "endless.dat"},
    // An archive whose index is the worst at its bound, read at the start
    // and again by each AttachToResources.
    {.name = "archive", .work = "while 1 do AttachToResources() end", .make = WorstArchiveGame},
    // Loads of the worst files within their formats' bounds.
    {.name = "worstset",
     .work = "MakeCurrentSet('worst.set') while 1 do break_here() end",
     .make = WorstWorldFilesAtTheirBounds},
    {.name = "worstcostume",
     .work = "LoadCostume('worst.cos') while 1 do break_here() end",
     .make = WorstWorldFilesAtTheirBounds},
    // The load of a save whose costume table names the worst costume in
    // every one of its slots: the restore loads it again and again.
    {.name = "restore",
     .work = "Load(1) PrintMessage('made\\n') while 1 do break_here() end",
     .make = SaveOfOneCostumeManyTimes},
    // The load of a save holding the actor crowd above, the quit asked for
    // as soon as the load is in: in the frames that draw the crowd.
    {.name = "crowdsave",
     .work = "Load(1) while 1 do break_here() end",
     .make = SaveOfAnActorCrowd,
     .under = "[Load] - successfully loaded save game!"},
    // The load of a save with every block at its worst at once, the quit
    // asked for as soon as the log shows the restore of its blocks under way
    // (the slot read and uncompressed): the restore is cut short at the
    // quit, the game goes back to where it was, and the slot stays as it
    // was.
    {.name = "worstsave",
     .work = "Load(1) while 1 do break_here() end",
     .make = SaveWithEveryBlockAtItsWorst,
     .under = "[Load] - deserializing...",
     .cut = "the program is quitting; the game goes back to where it was"},
};
// Slow calls after a fast loop (which leaves the clock read seldom), many
// tasks, and an engine call that holds the main thread.
const QuitGame kHostileLong[] = {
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
    // As many tasks as the scripts may have alive (16,384, the BOOT
    // task's among them), each working a little every frame.
    {"tasks",
     "started = 1\n"
     "function spawn()\n"
     "  if started < 16000 then started = started + 1 start_task(spawn) end\n"
     "  if started < 16000 then started = started + 1 start_task(spawn) end\n"
     "  while 1 do local k = 0 while k < 20 do k = k + 1 end break_here() end\n"
     "end\n"
     "start_task(spawn) while started < 16000 do break_here() end\n"
     "PrintMessage('made\\n') while 1 do break_here() end"},
    // An engine call that holds the main thread for ever (the test-only
    // switch VQ_TEST_HOLD_IN: no script can make one).
    {.name = "held",
     .work = "GetSystemTime() while 1 do break_here() end",
     .environment = "VQ_TEST_HOLD_IN=GetSystemTime",
     .heldIn = "GetSystemTime",
     .end = QuitEnd::kByWatchdog},
    // The program players run knows no such switch: the same environment
    // holds nothing there.
    {.name = "holdswitch",
     .work = "GetSystemTime() while 1 do break_here() end",
     .environment = "VQ_TEST_HOLD_IN=GetSystemTime"},
};

class HostileQuit : public ::testing::TestWithParam<QuitGame> {};

std::string HostileName(const ::testing::TestParamInfo<QuitGame>& info) {
  return info.param.name;
}

// What a hostile game or mod may run, in a task of the running game: each
// would hold the program for minutes or for ever, inside script calls, in
// the library's own loops, in the compiler, in an error method, in the
// frames that the engine objects it made weigh down, in the load of a data
// file of gigabytes or of an archive of long names alike, in the restore of
// a save with every block at its worst, in slow calls after a fast loop
// (which leaves the clock read seldom: collections of many objects, the
// string functions on 150 MB, look-ups that miss in a folder of many files),
// or in a quit's pass over many tasks. Whichever way the player asks the
// program to end (SIGTERM, SIGINT, a close of its window) while it runs, the
// program ends with status 0 and no fault report, leaving the game's saves
// as they were, having spent after the request no more CPU time
// than the bound (QuitCpuBound: 2 s more than an ordinary quit of the same
// game, with room for heavier shutdowns). The wall time is not the measure:
// at a load of 25-48 an ordinary quit took 0.25 to 1.24 s for 0.10 to 0.20 s
// of CPU.
// The ordinary quit is measured once a program.
TEST_P(HostileQuit, AQuitEndsEveryHostileScriptWithinTwoSeconds) {
  const QuitGame& game = GetParam();
  static const double ordinary = OrdinaryQuitCpuSeconds("ordinary_quit");
  const double bound = QuitCpuBound(ordinary);
  for (const QuitWay& way : kQuitWays) {
    if (game.heldIn && !way.signal) continue;
    const std::string name = std::string("hostile_") + game.name + "_" + way.name;
    SCOPED_TRACE(name);
    const QuitOutcome q = QuitWhileRunning(name, game, way);
    ExpectQuitWithin(q, bound, ordinary, game.end);
    if (game.cut) {
      EXPECT_NE(q.log.find(game.cut), std::string::npos) << "the work was not cut short\n" << q.log;
    }
    if (game.heldIn) {
      const std::string line =
          "[Platform] - the quit was not taken within 2 s of work (or 10 s in all); the main "
          "thread is in the engine call " +
          std::string(game.heldIn) + ": the program ends now";
      EXPECT_NE(q.log.find(line), std::string::npos) << q.log;
      EXPECT_NE(q.messages.find(line), std::string::npos) << q.messages;
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Calls, HostileQuit, ::testing::ValuesIn(kHostileCalls), HostileName);
INSTANTIATE_TEST_SUITE_P(Files, HostileQuit, ::testing::ValuesIn(kHostileFiles), HostileName);
INSTANTIATE_TEST_SUITE_P(Long, HostileQuit, ::testing::ValuesIn(kHostileLong), HostileName);

// A game whose scripts load one font after another, each at a size of its
// own: by turns one of tall zigzags that the check refuses (its bake took
// seconds) and one of the costliest kind it takes (tall zigzags on every
// code, a bake of some 0.1 s). A quit (SIGTERM, or a close of the window)
// while they load ends the program within the bound of the test above, with
// status 0: the bake under way stops between two glyphs, those after at
// their first.
TEST(Program, AQuitEndsABakeOfCostlyFontsWithinTwoSeconds) {
  const double ordinary = OrdinaryQuitCpuSeconds("fonts_ordinary_quit");
  const double bound = QuitCpuBound(ordinary);
  std::map<std::string, std::string> files = {
      {"FontsHD/refused.ttf", ttf::WithGlyph(ttf::Zigzag(512, 32000, 40, false), 0, 254)},
      {"FontsHD/costly.ttf", ttf::WithGlyph(ttf::Zigzag(12, 32000, 40, false), 0, 254)}};
  for (int i = 1; i <= 60; ++i) {
    files["FontsHD/F" + std::to_string(i) + ".LAF.txt"] =
        (i % 2 ? "refused.ttf " : "costly.ttf ") + std::to_string(40 + i * 0.125) + "px\n";
  }
  const QuitGame game = {
      "fonts",
      "local i = 1\n"
      "while i <= 60 do\n"
      "  local font = LockFont('f' .. i .. '.laf')\n"
      "  if i == 2 and GetFontDimensions(font) then PrintMessage('baking\\n') end\n"
      "  i = i + 1\n"
      "end\n"
      "while 1 do break_here() end"};
  for (const QuitWay& way : {kQuitWays[0], kQuitWays[2]}) {
    SCOPED_TRACE(way.name);
    ExpectQuitWithin(QuitWhileRunning(std::string("fonts_") + way.name, game, way, files, "baking"),
                     bound, ordinary);
  }
}

// A text table at its format's bound: lines of a key and its text.
std::string TextTableAtItsBound() {
  const uint64_t bound = kv_DataBound_Most(kvDataFormat::kTextTable);
  std::string text;
  text.reserve(bound);
  for (int i = 0;; ++i) {
    const std::string line =
        "/K" + std::to_string(i) + "/\tthe text of key " + std::to_string(i) + "\n";
    if (text.size() + line.size() > bound) break;
    text += line;
  }
  return text;
}

// A SIGTERM that waits for the program's first instruction: sent while it
// is blocked, and still blocked across the exec.
void TermWaitingForTheStart() {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  kill(getpid(), SIGTERM);
}

// A quit asked for while the game starts (SIGTERM from the program's first
// instruction, or once the log shows a stage under way, or a close of the
// window as soon as it is there) ends the start-up in order whatever stage
// it meets: the window's opening, the render back ends' start and their
// shaders' compiling, the first frames of the display's opening on a GL
// driver whose cache of compiled programs is empty (it compiles each
// program at its first draw), the load of a text table at its bound, the
// boot script's run. Status 0, no watchdog line, nothing the quit cut short
// said to have failed, and the log's last line says the shutdown is over.
TEST(Program, AQuitWhileTheGameStartsEndsItInOrder) {
  const struct {
    const char* name;
    const char* logMarker;   // SIGTERM once the log holds it; null: a close
    bool bigTable;           // the text table at its bound (-t big.tab)
    bool bigScript;          // a boot script of 40 MB
    bool coldDriver;         // the GL driver's program cache empty
    bool termFirst = false;  // SIGTERM waits for the program's first instruction
  } kCases[] = {
      {"first", nullptr, false, false, false, true},
      {"renderers", "Initializing hardware renderer", false, false, false},
      {"shaders", "Compiling shader: copy", false, false, false},
      {"display", "Initializing game", false, false, true},
      {"texttable", "Initializing game", true, false, false},
      {"bootscript", "Initializing game", false, true, false},
      {"close", nullptr, true, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string game = OwnGame(std::string("startquit_") + c.name);
    std::vector<const char*> arguments = {"-w"};
    if (c.bigTable) {
      ASSERT_TRUE(vqtest::ReplaceGameFile(game + "/big.tab", TextTableAtItsBound()));
      arguments.insert(arguments.end(), {"-t", "big.tab"});
    }
    if (c.bigScript) {
      std::string script =
          "function BOOT() start_task(function() while 1 do break_here() end end) end\n";
      while (script.size() < (40u << 20)) script += "x = {1, 2, 3, 'four', {five = 5}}\n";
      ASSERT_TRUE(vqtest::ReplaceGameFile(game + "/_system.lua", script));
    }
    const std::string messages = game + "/messages.txt";
    const std::string log = game + "/Vosk.log";
    std::vector<std::string> environment;
    if (c.coldDriver) environment.push_back("MESA_SHADER_CACHE_DIR=" + game + "/driver_cache");
    const pid_t pid = StartIn(game, arguments, messages, "", environment,
                              c.termFirst ? TermWaitingForTheStart : nullptr);
    ASSERT_GT(pid, 0);
    const bool asked =
        c.termFirst ||
        (c.logMarker
             ? WaitUntil(pid, [&] { return ReadFile(log).find(c.logMarker) != std::string::npos; })
             : WaitUntil(pid, [&] { return vqtest::CloseWindowOf(pid); }));
    if (asked && c.logMarker) kill(pid, SIGTERM);
    const bool ended = EndsWithin(pid, kQuitHangSeconds);
    if (!ended) kill(pid, SIGKILL);
    const int status = Wait(pid);
    const std::string text = ReadFile(messages);
    const std::string logText = ReadFile(log);
    EXPECT_TRUE(asked) << "the program ended before the quit\n" << text;
    EXPECT_TRUE(ended) << text;
    EXPECT_EQ(status, 0) << text;
    EXPECT_FALSE(EndedByWatchdog(text)) << text;
    EXPECT_FALSE(HasFaultReport(text)) << text;
    for (const char* untrue : {"could not be loaded", "Unknown error from lua_dofile",
                               "Unable to initialize game!", "could not be built"}) {
      EXPECT_EQ(logText.find(untrue), std::string::npos) << untrue << "\n" << logText;
    }
    EXPECT_TRUE(logText.ends_with(kCleanEnd)) << logText;
    if (c.termFirst) {
      EXPECT_NE(logText.find("A quit request ended the start-up"), std::string::npos) << logText;
      EXPECT_EQ(logText.find("Initializing window"), std::string::npos) << logText;
    }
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
  // The script sees the movie's time only in the game's frames: on a loaded
  // machine the 500 ms may pass between two of them, and it sees none (0).
  // A movie that ran on to its clip's end would show it times up to 30 s.
  const int seen = std::atoi(text.c_str() + at + timed.size());
  EXPECT_GE(seen, 0) << text;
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
