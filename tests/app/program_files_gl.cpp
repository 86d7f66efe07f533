// The files a run of the program keeps, as the shell sees them under Xvfb:
// a crash leaves debug.log and resource.log written up to their last lines
// with their counts, and a run that saves, writes the settings, records and
// logs, cut at any instant, leaves every kept file whole or as it was before,
// and the next start reads them. Each test runs the program in a game folder
// of its own, a copy of the staged one (tests/TestStagedGame.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../TestStagedGame.h"
#include "platform/kv_Registry.h"
#include "platform/kv_Save.h"
#include "platform/stdByteOrder.h"
#include "std/stdFileUtil.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Starts the game folder's program with its standard output in `output` and
// its standard error in `errors`.
pid_t Start(const fs::path& game, std::vector<const char*> arguments, const fs::path& output,
            const fs::path& errors) {
  const std::string program = (game / "VoskQuorvale").string();
  arguments.insert(arguments.begin(), program.c_str());
  arguments.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    execv(program.c_str(), const_cast<char* const*>(arguments.data()));
    _exit(127);
  }
  return pid;
}

bool Running(pid_t pid) {
  siginfo_t info{};
  // Looks without reaping.
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

int Reap(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits until the file holds the text; false when the program ended first.
// No deadline of its own: CTest's time limit ends a hang.
bool WaitForText(pid_t pid, const fs::path& file, const std::string& text) {
  while (ReadAll(file).find(text) == std::string::npos) {
    if (!Running(pid)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The settings file of a developer's machine (the hidden setting lets -l
// write debug.log), made by the program's own registry.
void WriteDeveloperSettings(const fs::path& game) {
  kv_Registry_ResetForTest();
  kv_Registry_WriteString("VqDeveloper", "KLAX");
  std::vector<uint8_t> bytes(static_cast<size_t>(kv_Registry_GetFileSize()));
  kv_Registry_Encode(bytes.data());
  kv_Registry_ResetForTest();
  fs::create_directories(game / "Saves");
  std::ofstream(game / "Saves/registry.sav", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

fs::path OwnGame(const std::string& name) {
  const fs::path folder = fs::current_path() / name;
  vqtest::StagedGameCopy(folder);
  return folder;
}

// ---- A crash -------------------------------------------------------------------------

// The boot script repeats a message past the count's threshold and loads the
// demo's set (resource.log's entries), then says it is ready.
const char kRepeatScript[] = R"(
function BOOT(resume, parameter)
  PrintMessage("before the crash\n")
  local i = 0
  while i < 15 do
    PrintMessage("again\n")
    i = i + 1
  end
  MakeCurrentSet("demo.set")
  PrintMessage("ready\n")
end
)";

// SIGSEGV sent to a program started with -l and -r: debug.log and
// resource.log hold every line written before it, and debug.log the count of
// the repeat still waiting (a crash once left resource.log empty).
TEST(ProgramFiles, ACrashLeavesDebugLogAndResourceLogWithTheirLastLines) {
  const fs::path game = OwnGame("crash_logs");
  vqtest::ReplaceGameFile(game / "_system.lua", kRepeatScript);
  WriteDeveloperSettings(game);
  const pid_t pid =
      Start(game, {"-log", "-w", "-l", "-r"}, game / "output.txt", game / "errors.txt");
  ASSERT_GT(pid, 0);
  const bool ready = WaitForText(pid, game / "errors.txt", "ready\n");
  kill(pid, SIGSEGV);
  Reap(pid);
  ASSERT_TRUE(ready) << ReadAll(game / "errors.txt") << ReadAll(game / "output.txt");

  std::string repeated;
  for (int i = 0; i < 10; ++i) repeated += "again\n";
  const std::string debug = ReadAll(game / "debug.log");
  EXPECT_NE(debug.find("before the crash\n" + repeated + "(the line above came 5 more times)\n"),
            std::string::npos)
      << debug;
  EXPECT_NE(debug.find("ready\n"), std::string::npos) << debug;
  const std::string resources = ReadAll(game / "resource.log");
  EXPECT_NE(resources.find("Resource <DEMO.SET"), std::string::npos) << resources;
  EXPECT_EQ(resources.back(), '\n') << resources;
  fs::remove_all(game);
}

// ---- A run cut at any instant -----------------------------------------------------------

// Each step saves to one of two slots, writes a setting and the settings
// file, records the mix (a new file every other step, else the same one
// again) and says each of these on standard error before and after. A start
// says what setting it read and loads the last save; the step count goes on
// from there.
const char kWorkScript[] = R"(
function say(text)
  PrintMessage(text .. "\n")
end

function work()
  step = step or 0
  while 1 do
    step = step + 1
    say("save " .. step)
    Save(1 + mod(step, 2), "0", step, "step " .. step)
    while GetSaveStatus() == -1 do break_here() end
    say("saved " .. step .. " status " .. GetSaveStatus())
    say("registry " .. step)
    WriteRegistryValue("DurableStep", step)
    SaveRegistryToDisk()
    say("registry " .. step .. " written")
    local take = "take.wav"
    if mod(step, 2) == 0 then take = "take" .. step .. ".wav" end
    say("record " .. take)
    MelosStartRecording(take)
    local frames = 0
    while frames < 3 do
      frames = frames + 1
      break_here()
    end
    MelosStopRecording()
    say("step " .. step .. " done")
  end
end

function await_load()
  while GetSaveStatus() == -1 do break_here() end
  say("no load: status " .. GetSaveStatus())
  start_task(work)
end

function BOOT(resume, parameter)
  say("read DurableStep " .. (ReadRegistryValue("DurableStep") or 0))
  local slot = ReadRegistryIntValue("LastSavedGame")
  if slot then
    Load(slot)
    start_task(await_load)
  else
    start_task(work)
  end
end
)";

// The number after a prefix at the start of a line ("registry 12 written").
int NumberAfter(const std::string& line, const std::string& prefix) {
  return line.rfind(prefix, 0) == 0 ? std::atoi(line.c_str() + prefix.size()) : -1;
}

// A message of the boot script above (standard error holds the engine's too).
bool IsScriptLine(const std::string& line) {
  for (const char* start : {"read ", "save", "registry ", "record ", "step ", "no load"}) {
    if (line.rfind(start, 0) == 0) return true;
  }
  return false;
}

// What a run said on standard error up to an instant: the setting's values
// it may have on disk then (the last written whole, or the one being
// written), and the last save it finished.
struct Said {
  std::vector<std::string> lines;
  int settingWritten = 0;  // or the value read at the start
  int settingBegun = 0;
  int lastSaved = 0;  // step of the last save finished with status 0
};

// The run's messages; before its start says what it read, the setting is
// as the last run left it.
Said ReadSaid(const fs::path& errors, int settingWritten, int settingBegun) {
  Said said;
  said.settingWritten = settingWritten;
  said.settingBegun = settingBegun;
  for (const std::string& line : LinesOf(ReadAll(errors))) {
    if (!IsScriptLine(line)) continue;
    said.lines.push_back(line);
    if (const int read = NumberAfter(line, "read DurableStep "); read >= 0) {
      said.settingWritten = said.settingBegun = read;
    }
    if (line.find(" written") != std::string::npos) {
      said.settingWritten = NumberAfter(line, "registry ");
    } else if (const int begun = NumberAfter(line, "registry "); begun >= 0) {
      said.settingBegun = begun;
    }
    if (const int saved = NumberAfter(line, "saved "); saved >= 0) {
      EXPECT_NE(line.find(" status 0"), std::string::npos) << line;
      said.lastSaved = saved;
    }
  }
  return said;
}

// A recording or screenshot on disk at the instant, as the list of outputs
// must count it.
struct Output {
  std::string real;
  uint64_t dev, ino, size;
};

// The program cache's files in the game folder at this instant: each whole
// (its header's length is what follows it). Looked at in place: a copy of
// every instant would be large.
void ExpectWholeProgramCache(const fs::path& game) {
  if (!fs::exists(game / "Saves/ProgramCache")) return;
  for (const auto& entry : fs::directory_iterator(game / "Saves/ProgramCache")) {
    if (entry.path().extension() != ".bin") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    uint8_t header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    ASSERT_EQ(in.gcount(), 24) << entry.path();
    EXPECT_EQ(std::memcmp(header, "VQPB", 4), 0) << entry.path();
    EXPECT_EQ(stdLE_GetU32(header + 20) + uint64_t{24}, fs::file_size(entry.path()))
        << entry.path();
  }
}

// Copies what the program keeps in the game folder at this instant (it is
// stopped or has ended): the save folder but its program cache, the logs
// and the recordings; answers the recordings as they are on disk.
std::vector<Output> TakeCopy(const fs::path& game, const fs::path& copy) {
  fs::remove_all(copy);
  fs::create_directories(copy / "Saves");
  for (const auto& entry : fs::directory_iterator(game / "Saves")) {
    if (entry.path().filename() == "ProgramCache") continue;
    fs::copy(entry.path(), copy / "Saves" / entry.path().filename(), fs::copy_options::recursive);
  }
  std::vector<Output> outputs;
  for (const auto& entry : fs::directory_iterator(game)) {
    const std::string name = entry.path().filename().string();
    const bool take = name.rfind("take", 0) == 0 && name.ends_with(".wav");
    if (!take && !name.ends_with(".log")) continue;
    fs::copy_file(entry.path(), copy / name);
    struct stat st;
    if (take && lstat(entry.path().c_str(), &st) == 0) {
      outputs.push_back({fs::canonical(entry.path()).string(), static_cast<uint64_t>(st.st_dev),
                         static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size)});
    }
  }
  return outputs;
}

// Lines whole: every one ends with its line feed, but where the process was
// killed the last may be cut.
void ExpectWholeLines(const std::string& text, bool killed, const std::string& what) {
  if (text.empty() || text.back() == '\n') return;
  EXPECT_TRUE(killed) << what << " ends in a line cut short:\n"
                      << text.substr(text.rfind('\n') + 1);
}

// Every kept file of a copy taken at an instant is whole or as it was before,
// and the program's own readers read it as the next start does.
void ExpectWholeOrOld(const fs::path& copy, const Said& said, const std::vector<Output>& outputs,
                      const fs::path& gameReal, bool killed, const std::string& instant) {
  SCOPED_TRACE(instant);
  stdFileUtil_SetGameFolder(copy.c_str());

  // The settings file: whole, with a value of the setting written whole or being written.
  std::vector<uint8_t> registry(static_cast<size_t>(kv_Registry_GetFileSize()));
  uint32_t size = 0;
  EXPECT_EQ(
      kv_Save_ReadRegistryFile(registry.data(), static_cast<uint32_t>(registry.size()), &size), 0);
  EXPECT_EQ(size, registry.size());
  kv_Registry_LoadFromBytes(registry.data(), size);
  char developer[16] = {};
  EXPECT_EQ(kv_Registry_ReadString("VqDeveloper", developer, sizeof developer), 1);
  EXPECT_STREQ(developer, "KLAX");
  const int setting = static_cast<int>(kv_Registry_ReadFloat("DurableStep", 0.0f));
  EXPECT_TRUE(setting == said.settingWritten || setting == said.settingBegun)
      << "DurableStep " << setting << ", written " << said.settingWritten << ", begun "
      << said.settingBegun;
  kv_Registry_ResetForTest();

  // The saves: each listed one reads whole, and the last one finished is there.
  SaveListEntry entries[8];
  const int count = kv_Save_ListSlots(entries, 8);
  bool lastSavedThere = said.lastSaved == 0;
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(kv_Save_ReadSlotBytes(static_cast<uint32_t>(entries[i].slot), 16u << 20, &bytes), 0)
        << "slot " << entries[i].slot;
    const int step = NumberAfter(entries[i].title, "step ");
    if (entries[i].slot == 1 + said.lastSaved % 2 && step >= said.lastSaved) lastSavedThere = true;
  }
  EXPECT_TRUE(lastSavedThere) << "the save of step " << said.lastSaved << " is missing";
  stdFileUtil_SetGameFolder("");

  // The list of outputs: whole lines, and every recording on disk on it,
  // by its own line or by its claim's (a file its claim left empty).
  const std::string list = ReadAll(copy / "Saves/outputs.lst");
  ExpectWholeLines(list, killed, "the list of outputs");
  struct stat folder;
  ASSERT_EQ(stat(gameReal.c_str(), &folder), 0);
  for (const Output& output : outputs) {
    const std::string own =
        std::to_string(output.dev) + " " + std::to_string(output.ino) + " " + output.real + "\n";
    const std::string claim = "? " + std::to_string(static_cast<uint64_t>(folder.st_dev)) + " " +
                              std::to_string(static_cast<uint64_t>(folder.st_ino)) + " " +
                              output.real + "\n";
    const bool listed = list.find(own) != std::string::npos ||
                        (output.size == 0 && list.find(claim) != std::string::npos);
    EXPECT_TRUE(listed) << output.real << " (" << output.size << " bytes) is not on the list:\n"
                        << list;
    // A recording is a whole WAVE file from its first byte on.
    const std::string bytes = ReadAll(copy / fs::path(output.real).filename());
    if (bytes.empty()) continue;
    ASSERT_GE(bytes.size(), 44u) << output.real;
    const auto* header = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0) << output.real;
    EXPECT_EQ(bytes.compare(8, 4, "WAVE"), 0) << output.real;
    EXPECT_LE(stdLE_GetU32(header + 40), bytes.size() - 44) << output.real;
  }

  // The logs: whole lines; debug.log holds every message the run printed
  // before the instant but the one being printed, and the log no refusal of
  // an output.
  const std::string debug = ReadAll(copy / "debug.log");
  ExpectWholeLines(debug, killed, "debug.log");
  ExpectWholeLines(ReadAll(copy / "resource.log"), killed, "resource.log");
  const std::string log = ReadAll(copy / "Vosk.log");
  ExpectWholeLines(log, killed, "Vosk.log");
  EXPECT_EQ(log.find("[File] - "), std::string::npos) << log;
  for (size_t i = 0; i + 1 < said.lines.size(); ++i) {
    EXPECT_NE(debug.find(said.lines[i] + "\n"), std::string::npos)
        << said.lines[i] << " is not in debug.log";
  }
}

// The instants of a run come with what it says: each message of the boot
// script on standard error (the settings file is written after "registry N"),
// the log's lines that a save's files are being written and that they were
// (the settings file follows), and the first eight programs the start-up
// compiles (their binaries go to the program cache). Read as they come, so
// that an instant follows its event closely.
class Events {
 public:
  Events(fs::path errors, fs::path output)
      : errors_(std::move(errors)), output_(std::move(output)) {}
  size_t Count() {
    Take(errors_, &errorsAt_, &errorsLine_,
         [this](const std::string& line) { script_ += IsScriptLine(line) ? 1 : 0; });
    Take(output_, &outputAt_, &outputLine_, [this](const std::string& line) {
      compiled_ += line.find("[OpenGL] Compiling shader") != std::string::npos ? 1 : 0;
      saving_ += line.find("[Save] - starting save IO thread") != std::string::npos ||
                         line.find("[Save] - successfully wrote save game") != std::string::npos
                     ? 1
                     : 0;
    });
    return script_ + saving_ + std::min<size_t>(compiled_, 8);
  }

 private:
  // The whole lines added to the file since the last look.
  template <typename Each>
  static void Take(const fs::path& file, std::streamoff* at, std::string* partial, Each each) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(*at);
    std::string added((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    *at += static_cast<std::streamoff>(added.size());
    *partial += added;
    for (size_t end; (end = partial->find('\n')) != std::string::npos;) {
      each(partial->substr(0, end));
      partial->erase(0, end + 1);
    }
  }
  fs::path errors_, output_;
  std::streamoff errorsAt_ = 0, outputAt_ = 0;
  std::string errorsLine_, outputLine_;
  size_t script_ = 0, saving_ = 0, compiled_ = 0;
};

// A run of the boot script above is stopped at 40 instants, each some
// milliseconds after an event (the delay taken from the count of events, so
// the instants fall before, inside and after the writes), and what the game
// folder holds then is copied and checked; at the last one it is killed
// (SIGKILL), and the next start reads what it left: the setting written
// whole, the last save loaded, the recordings on the list still its own.
// Five runs, 200 instants, and a sixth start that only reads; the verdict
// does not depend on where the instants fall, only their spread does.
TEST(ProgramFiles, EveryKeptFileIsWholeOrOldWhereverAKillCutsARun) {
  constexpr int kRuns = 5;
  constexpr int kInstantsARun = 40;
  const fs::path game = OwnGame("kill_game");
  vqtest::ReplaceGameFile(game / "_system.lua", kWorkScript);
  WriteDeveloperSettings(game);
  const fs::path gameReal = fs::canonical(game);
  const fs::path copy = fs::current_path() / "kill_copy";
  int insideWrites = 0;      // instants that found a write under way in the save folder
  Said left;                 // what the last run left on disk when it was killed
  bool savedBefore = false;  // a run before this one finished a save
  for (int run = 0; run <= kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const Said before = left;
    const fs::path errors = game / ("errors" + std::to_string(run) + ".txt");
    const fs::path output = game / ("output" + std::to_string(run) + ".txt");
    const pid_t pid = Start(game, {"-log", "-w", "-l", "-r"}, output, errors);
    ASSERT_GT(pid, 0);
    Events events(errors, output);
    size_t seen = 0;
    for (int instant = 0; instant < kInstantsARun && run < kRuns; ++instant) {
      // The next event, then a delay of 0 to 8 ms that the count picks.
      while (events.Count() <= seen) {
        ASSERT_TRUE(Running(pid)) << ReadAll(errors) << ReadAll(output);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      seen = events.Count();
      const int count = run * kInstantsARun + instant;
      std::this_thread::sleep_for(std::chrono::milliseconds(count % 9));
      const bool last = instant + 1 == kInstantsARun;
      kill(pid, last ? SIGKILL : SIGSTOP);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, last ? 0 : WUNTRACED), pid);
      ASSERT_TRUE(last ? WIFSIGNALED(status) : WIFSTOPPED(status)) << ReadAll(errors);
      const Said said = ReadSaid(errors, left.settingWritten, left.settingBegun);
      const std::vector<Output> outputs = TakeCopy(game, copy);
      ExpectWholeProgramCache(game);
      if (!last) kill(pid, SIGCONT);
      for (const auto& entry : fs::recursive_directory_iterator(copy / "Saves")) {
        if (entry.path().filename().string().find(".tmp") != std::string::npos) {
          ++insideWrites;
          break;
        }
      }
      ExpectWholeOrOld(copy, said, outputs, gameReal, last, "instant " + std::to_string(count));
      if (last) left = said;
      if (HasFailure()) {
        if (!last) {
          kill(pid, SIGKILL);
          Reap(pid);
        }
        FAIL() << "at instant " << count << ":\n" << ReadAll(errors);
      }
    }
    if (run == kRuns) {
      // The last start only reads what the last kill left, and ends as a quit does.
      const bool stepped = WaitForText(pid, errors, "registry ");
      kill(pid, SIGTERM);
      EXPECT_EQ(Reap(pid), 0) << ReadAll(errors);
      EXPECT_TRUE(stepped) << ReadAll(errors) << ReadAll(output);
    }
    // The start read the setting as the last run left it and loaded its last save.
    const Said said = ReadSaid(errors, 0, 0);
    ASSERT_FALSE(said.lines.empty()) << ReadAll(errors);
    const int read = NumberAfter(said.lines.front(), "read DurableStep ");
    EXPECT_TRUE(read == before.settingWritten || read == before.settingBegun)
        << "read " << read << ", written " << before.settingWritten << ", begun "
        << before.settingBegun;
    if (savedBefore) {
      EXPECT_NE(ReadAll(output).find("[Load] - successfully loaded save game!"), std::string::npos)
          << ReadAll(output);
    }
    savedBefore = savedBefore || said.lastSaved > 0;
    if (HasFailure()) break;
  }
  // Where the instants fell, for the reader: not part of the verdict.
  std::printf("%d of %d instants found a write under way in the save folder\n", insideWrites,
              kRuns * kInstantsARun);
  fs::remove_all(copy);
  if (!HasFailure()) fs::remove_all(game);
}

}  // namespace
