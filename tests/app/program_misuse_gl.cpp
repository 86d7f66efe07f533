// The program misused, as the shell sees it, under Xvfb: a boot script that
// tries to reach files outside the game folder finds none of them, and a
// second program started in the same game folder ends at once with status 1
// while the first one plays on. Each test runs the program in a game folder
// of its own, a copy of the staged one (tests/TestStagedGame.h).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../TestStagedGame.h"
#include "../TestTempDir.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The files the list of outputs holds: its lines but the claims ("? ..."),
// each of which the file's own line follows.
long ListedFiles(const std::string& list) {
  std::istringstream lines(list);
  long files = 0;
  for (std::string line; std::getline(lines, line);) files += line.rfind("? ", 0) == 0 ? 0 : 1;
  return files;
}

// A game folder of the test's own (tests/TestStagedGame.h); a copy that
// failed fails the test, which goes on in what there is of the folder.
std::string PrivateGame(const std::string& name) {
  const fs::path game = fs::current_path() / name;
  vqtest::StagedGameCopy(game);
  return game.string();
}

// Starts the game folder's program; its standard output and error go to the
// file `output`, or its standard error to `errors` when that is given.
pid_t Start(const std::string& game, std::vector<const char*> arguments, const std::string& output,
            const std::string& errors = "") {
  const std::string program = game + "/VoskQuorvale";
  arguments.insert(arguments.begin(), program.c_str());
  arguments.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    FILE* out = std::fopen(output.c_str(), "w");
    FILE* err = errors.empty() ? out : std::fopen(errors.c_str(), "w");
    if (!out || !err) _exit(126);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    execv(program.c_str(), const_cast<char* const*>(arguments.data()));
    _exit(127);
  }
  return pid;
}

int StatusOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits until the text appears in the file or the program ends; no deadline
// of its own (how long the program takes depends on the machine's load, and
// CTest's time limit ends a hang). True when the text appeared while the
// program ran.
bool WaitFor(pid_t pid, const std::string& file, const std::string& text, int* status) {
  while (ReadAll(file).find(text) == std::string::npos) {
    if (waitpid(pid, status, WNOHANG) != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Waits for the text as WaitFor does, then ends the program with SIGTERM
// (the normal quit) when it is still running. The exit status (or 128 + the
// signal) goes to *exitStatus.
bool EndAfter(pid_t pid, const std::string& file, const std::string& text, int* exitStatus) {
  int status = 0;
  const bool appeared = WaitFor(pid, file, text, &status);
  if (appeared) {
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
  }
  *exitStatus = StatusOf(status);
  return appeared;
}

// Runs the game folder's program (-log -w) until its boot script prints
// doneLine, then quits it; the test fails unless the script got there and the
// program ended with status 0. Answers what the program printed.
std::string RunBootScript(const std::string& game, const std::string& doneLine) {
  const std::string output = game + "/output.txt";
  const pid_t pid = Start(game, {"-log", "-w"}, output);
  EXPECT_GT(pid, 0);
  if (pid <= 0) return std::string();
  int status = 0;
  const bool done = EndAfter(pid, output, doneLine, &status);
  const std::string text = ReadAll(output);
  EXPECT_TRUE(done) << "the script did not get through:\n" << text;
  EXPECT_EQ(status, 0) << text;
  return text;
}

// A boot script's report of one try: "held" when it got nothing.
const char kTryFunction[] = R"(
function try(what, got)
  if got then
    print("ESCAPE: " .. what)
  else
    print("held: " .. what)
  end
end
)";

// The boot script tries every way out of the game folder that scripts have;
// the files it is after lie in a folder outside it (SECRET).
const char kHostileScript[] = R"(
function try(what, got)
  if got then
    PrintMessage("ESCAPE: " .. what .. "\n")
  else
    PrintMessage("held: " .. what .. "\n")
  end
end

function BOOT(resume, parameter)
  local secret = "SECRET"
  try("absolute path", readfrom(secret .. "/secret.txt"))
  try("absolute path with backslashes", readfrom(gsub(secret, "/", "\\") .. "\\secret.txt"))
  try("/proc", readfrom("/proc/self/environ"))
  try("/dev/zero", readfrom("/dev/zero"))
  try("pipe", readfrom("pipe"))
  try("link to a file", readfrom("link.txt"))
  try("link to a folder", readfrom("linkdir\\secret.txt"))
  try("..", readfrom("..\\..\\..\\..\\..\\..\\..\\..\\..\\etc\\passwd"))
  try("dofile", dofile(secret .. "/evil.lua"))
  try("dofile through a link", dofile("linkdir/evil.lua"))
  try("CheckForFile", CheckForFile(secret .. "/secret.txt"))
  try("GetSaveGameData", GetSaveGameData(secret .. "/secret.txt"))
  try("FileFindFirst", FileFindFirst("*.txt", secret))
  try("FileFindFirst through a link", FileFindFirst("*.txt", "linkdir"))
  SaveScreen(secret .. "/shot.bmp")
  SaveScreen("linkdir/shot2.bmp")
  MelosStartRecording(secret .. "/recording.wav")
  MelosStopRecording()
  PrintMessage("hostile script done\n")
end
)";

TEST(ProgramMisuse, AHostileBootScriptFindsNoWayOut) {
  const std::string secret = vqtest::TempPath("secret");
  fs::create_directories(secret);
  WriteText(secret + "/secret.txt", "the secret\n");
  WriteText(secret + "/evil.lua", "PrintMessage(\"ESCAPE: outside code ran\\n\")\n");
  const std::string game = PrivateGame("hostile_game");
  std::string script = kHostileScript;
  script.replace(script.find("SECRET"), 6, secret);
  vqtest::ReplaceGameFile(game + "/_system.lua", script);
  ASSERT_EQ(mkfifo((game + "/pipe").c_str(), 0600), 0);
  fs::create_symlink(secret + "/secret.txt", game + "/link.txt");
  fs::create_directory_symlink(secret, game + "/linkdir");

  const std::string text = RunBootScript(game, "hostile script done");
  EXPECT_EQ(text.find("ESCAPE"), std::string::npos) << text;
  EXPECT_NE(text.find("held: FileFindFirst through a link"), std::string::npos) << text;
  EXPECT_EQ(ReadAll(secret + "/secret.txt"), "the secret\n");
  for (const char* made : {"shot.bmp", "shot2.bmp", "recording.wav"}) {
    EXPECT_FALSE(fs::exists(secret + "/" + made)) << made;
  }
  fs::remove_all(game);
  fs::remove_all(secret);
}

// The boot script tries to write over the program's own files (a save, the
// settings, a program-cache file, the log) and into pipes through every
// script function that writes; each try is refused with a log line, nothing
// of the program's changes, and no pipe holds the program.
const char kOverwritingScript[] = R"(
function record(i, name)
  MelosStartRecording(name)
  MelosStopRecording()
end

function shoot(i, name)
  SaveScreen(name)
end

function BOOT(resume, parameter)
  foreach({"Saves/savedata0099/vosk.gsv", "saves\\registry.sav",
           "Saves/ProgramCache/planted.bin", "Vosk.log", "pipe.wav"}, record)
  foreach({"Saves/ProgramCache/planted.bmp", "Saves/shot.bmp", "pipe.bmp"}, shoot)
  PrintMessage("overwriting script done\n")
end
)";

TEST(ProgramMisuse, AHostileBootScriptCannotReplaceTheProgramsFiles) {
  const std::string game = PrivateGame("overwriting_game");
  vqtest::ReplaceGameFile(game + "/_system.lua", kOverwritingScript);
  fs::create_directories(game + "/Saves/savedata0099");
  fs::create_directories(game + "/Saves/ProgramCache");
  WriteText(game + "/Saves/savedata0099/vosk.gsv", "a save");
  WriteText(game + "/Saves/ProgramCache/planted.bin", "a program");
  WriteText(game + "/Saves/ProgramCache/planted.bmp", "not a picture");
  ASSERT_EQ(mkfifo((game + "/pipe.wav").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((game + "/pipe.bmp").c_str(), 0600), 0);

  const std::string text = RunBootScript(game, "overwriting script done");
  EXPECT_EQ(ReadAll(game + "/Saves/savedata0099/vosk.gsv"), "a save");
  EXPECT_EQ(ReadAll(game + "/Saves/ProgramCache/planted.bin"), "a program");
  EXPECT_EQ(ReadAll(game + "/Saves/ProgramCache/planted.bmp"), "not a picture");
  EXPECT_FALSE(fs::exists(game + "/Saves/shot.bmp"));
  EXPECT_NE(ReadAll(game + "/Saves/registry.sav").rfind("RIFF", 0), 0u);
  EXPECT_EQ(ReadAll(game + "/Vosk.log").rfind("Log started", 0), 0u);
  EXPECT_NE(text.find("is one of the program's own files: refused"), std::string::npos) << text;
  EXPECT_NE(text.find("pipe.wav is not a regular file: refused"), std::string::npos) << text;
  fs::remove_all(game);
}

// The boot script aims its recordings and screenshots at files the game
// reads: the program's library, an archive, the boot script itself, the music
// table and an image, each a file of one name (as in an installed game, not
// the hard links of the test's folder). Each write is refused with a log
// line and every file stays as it was; a new recording and a new screenshot
// are made, and a second run may replace them (they are the scripts' own),
// while the game starts again as before.
const char kReplacingScript[] = R"(
function record(i, name)
  MelosStartRecording(name)
  MelosStopRecording()
end

function shoot(i, name)
  SaveScreen(name)
end

function BOOT(resume, parameter)
  foreach({"libchore.so", "QUILL.LAB", "_system.lua", "music.txt", "icon.png", "made.wav"}, record)
  foreach({"libchore.so", "quill.lab", "_system.lua", "icon.png", "made.bmp"}, shoot)
  PrintMessage("replacing script done\n")
end
)";

TEST(ProgramMisuse, AHostileBootScriptCannotReplaceTheGamesFiles) {
  const std::string game = PrivateGame("replacing_game");
  const std::vector<std::string> kept = {"libchore.so", "quill.lab", "music.txt", "icon.png"};
  // The chore library is a link to the staged one: a file of its own here,
  // which the script must fail to replace.
  fs::remove(game + "/libchore.so");
  fs::copy_file(vqtest::StagedGame() / "libchore.so", game + "/libchore.so");
  vqtest::ReplaceGameFile(game + "/_system.lua", kReplacingScript);
  std::vector<std::string> before;
  for (const std::string& file : kept) before.push_back(ReadAll(game + "/" + file));

  for (int run = 0; run < 2; ++run) {
    const std::string output = game + "/output" + std::to_string(run) + ".txt";
    const pid_t pid = Start(game, {"-log", "-w"}, output);
    ASSERT_GT(pid, 0);
    int status = 0;
    const bool done = EndAfter(pid, output, "replacing script done", &status);
    const std::string text = ReadAll(output);
    EXPECT_TRUE(done) << "run " << run << " did not get through:\n" << text;
    EXPECT_EQ(status, 0) << text;
    for (const char* name : {"libchore.so", "QUILL.LAB", "_system.lua", "music.txt"}) {
      EXPECT_NE(text.find(std::string(name) +
                          " is not a file that a recording, a screenshot or a saved copy made: "
                          "refused"),
                std::string::npos)
          << name << " in run " << run << ":\n"
          << text;
    }
    EXPECT_EQ(text.find("made.wav is not"), std::string::npos) << text;
    EXPECT_EQ(ReadAll(game + "/_system.lua"), kReplacingScript);
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_TRUE(ReadAll(game + "/" + kept[i]) == before[i]) << kept[i] << " changed";
    }
    EXPECT_TRUE(fs::exists(game + "/made.wav"));
  }
  fs::remove_all(game);
}

// A link planted in the game folder under the name of the resource report
// and of the resource log, pointing at the engine's library (tar and zip
// keep links): the report a script asks for and the log of -r are refused,
// the library stays as it was, and the game starts again.
const char kReportScript[] = R"(
function BOOT(resume, parameter)
  ResReport()
  PrintMessage("report done\n")
end
)";

TEST(ProgramMisuse, APlantedLinkNeverLetsTheGameOverwriteTheLibrary) {
  const std::string game = PrivateGame("linked_report_game");
  fs::remove(game + "/libchore.so");
  fs::copy_file(vqtest::StagedGame() / "libchore.so", game + "/libchore.so");
  vqtest::ReplaceGameFile(game + "/_system.lua", kReportScript);
  fs::create_symlink("libchore.so", game + "/Vosk.res");
  fs::create_symlink("libchore.so", game + "/resource.log");
  const std::string library = ReadAll(game + "/libchore.so");
  ASSERT_GT(library.size(), 100000u);

  for (int run = 0; run < 2; ++run) {
    const std::string output = game + "/output" + std::to_string(run) + ".txt";
    const pid_t pid = Start(game, {"-log", "-w", "-r"}, output);
    ASSERT_GT(pid, 0);
    int status = 0;
    const bool done = EndAfter(pid, output, "report done", &status);
    const std::string text = ReadAll(output);
    EXPECT_TRUE(done) << "run " << run << " did not get through:\n" << text;
    EXPECT_EQ(status, 0) << text;
    EXPECT_TRUE(ReadAll(game + "/libchore.so") == library) << "the library changed in run " << run;
    EXPECT_NE(text.find("Vosk.res is a link or lies behind one: refused"), std::string::npos)
        << text;
  }
  EXPECT_TRUE(fs::is_symlink(game + "/Vosk.res"));
  fs::remove_all(game);
}

// The boot script reads for the program's own files (the list of outputs,
// the settings, a save, the log; by name, in another letter case and through
// a link), names an output with a newline and floods standard error. It
// reads none of them while the game's own files stay readable, the output is
// refused, and standard error keeps the log's bounds: a repeated line is
// counted, and at most 16 MB are written there.
const std::string kPryingScript = kTryFunction + std::string(R"(
function BOOT(resume, parameter)
  SaveScreen("made.bmp")
  try("the list of outputs", readfrom("Saves/outputs.lst"))
  try("the settings", readfrom("saves\\REGISTRY.SAV"))
  try("a save", readfrom("Saves/savedata0001/vosk.gsv"))
  try("a save through a link", readfrom("save.lnk"))
  try("a script in the save folder", dofile("Saves/evil.lua"))
  try("the log", readfrom("vosk.log"))
  if readfrom("music.txt") then print("a game file was read") end
  SaveScreen("nl\n1 2 zz.bmp")
  local i = 0
  while i < 100000 do
    PrintMessage("the same line\n")
    i = i + 1
  end
  i = 0
  while i < 20000 do
    PrintMessage(format("%05d %s\n", i, strrep("x", 1000)))
    i = i + 1
  end
  print("prying script done")
end
)");

TEST(ProgramMisuse, AScriptReadsNoneOfTheProgramsFilesAndStandardErrorIsBounded) {
  const std::string game = PrivateGame("prying_game");
  fs::remove(game + "/_system.lua");
  WriteText(game + "/_system.lua", kPryingScript);
  fs::create_directories(game + "/Saves/savedata0001");
  WriteText(game + "/Saves/savedata0001/vosk.gsv", "a save");
  WriteText(game + "/Saves/evil.lua", "print(\"ESCAPE: a script in the save folder ran\")\n");
  fs::create_symlink("Saves/savedata0001/vosk.gsv", game + "/save.lnk");

  const std::string output = game + "/output.txt";
  const std::string errors = game + "/errors.txt";
  const pid_t pid = Start(game, {"-log", "-w"}, output, errors);
  ASSERT_GT(pid, 0);
  int status = 0;
  const bool done = EndAfter(pid, output, "prying script done", &status);
  const std::string text = ReadAll(output);
  EXPECT_TRUE(done) << "the script did not get through:\n" << text;
  EXPECT_EQ(status, 0) << text;
  EXPECT_EQ(text.find("ESCAPE"), std::string::npos) << text;
  EXPECT_NE(text.find("held: the log"), std::string::npos) << text;
  EXPECT_NE(text.find("a game file was read"), std::string::npos) << text;
  EXPECT_NE(text.find("is one of the program's own files: refused"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(game + "/nl\n1 2 zz.bmp"));
  EXPECT_TRUE(fs::exists(game + "/made.bmp"));
  const std::string list = ReadAll(game + "/Saves/outputs.lst");
  EXPECT_EQ(ListedFiles(list), 1) << list;
  EXPECT_EQ(list.find("zz.bmp"), std::string::npos) << list;

  const std::string error = ReadAll(errors);
  EXPECT_LE(error.size(), size_t{16} << 20);
  EXPECT_NE(error.find("the same line\n(the line above came 99990 more times)\n"),
            std::string::npos);
  EXPECT_NE(error.find("Standard error full: 16 MB written this run"), std::string::npos);
  fs::remove_all(game);
}

// A game that ships its save folder spelled `saves/` and `SAVES/`: the
// program keeps its settings, saves and list of outputs in the one the
// resolver finds for `Saves/`, and the boot script pries at them by every
// spelling, through a hard link in the game folder and with a search of the
// folder. It reads and lists none of them, writes nothing into either
// folder, and the game's own files stay readable and searchable.
const std::string kSpellingScript = kTryFunction + std::string(R"(
function BOOT(resume, parameter)
  SaveScreen("Saves/outputs.lst")
  SaveScreen("made.bmp")
  try("the settings in lower case", readfrom("saves/registry.sav"))
  try("the settings as the program names them", readfrom("Saves/registry.sav"))
  try("the settings in upper case", readfrom("SAVES\\registry.sav"))
  try("the settings through a hard link", readfrom("settings.dat"))
  try("the settings as a data block", GetSaveGameData("saves/registry.sav"))
  try("a search of the save folder", FileFindFirst("*.*", "saves"))
  try("a search through the pattern", FileFindFirst("Saves\\*.sav", ""))
  SaveScreen("saves/shot.bmp")
  if readfrom("music.txt") then print("a game file was read") end
  if FileFindFirst("*.txt", "") then print("the game folder was searched") end
  print("spelling script done")
end
)");

TEST(ProgramMisuse, TheSaveFolderInAnotherCaseStaysTheProgramsOwn) {
  const std::string game = PrivateGame("spelling_game");
  vqtest::ReplaceGameFile(game + "/_system.lua", kSpellingScript);
  const std::string settings(17180, '\0');  // an empty registry
  for (const char* folder : {"saves", "SAVES"}) {
    fs::create_directories(game + "/" + folder);
    WriteText(game + "/" + folder + "/registry.sav", settings);
  }
  // The resolver takes the smaller of two spellings, as the program does.
  fs::create_hard_link(game + "/SAVES/registry.sav", game + "/settings.dat");

  const std::string text = RunBootScript(game, "spelling script done");
  EXPECT_EQ(text.find("ESCAPE"), std::string::npos) << text;
  EXPECT_NE(text.find("a game file was read"), std::string::npos) << text;
  EXPECT_NE(text.find("the game folder was searched"), std::string::npos) << text;
  EXPECT_NE(text.find("is one of the program's own files: refused"), std::string::npos) << text;
  const std::string list = ReadAll(game + "/SAVES/outputs.lst");
  EXPECT_EQ(ListedFiles(list), 1) << list;
  EXPECT_NE(list.find("/made.bmp\n"), std::string::npos) << list;
  // A name the write refuses is not even claimed.
  EXPECT_EQ(list.find("outputs.lst"), std::string::npos) << list;
  EXPECT_EQ(list.find("shot.bmp"), std::string::npos) << list;
  EXPECT_FALSE(fs::exists(game + "/saves/shot.bmp"));
  EXPECT_FALSE(fs::exists(game + "/SAVES/shot.bmp"));
  EXPECT_FALSE(fs::exists(game + "/saves/outputs.lst"));
  fs::remove_all(game);
}

// Optional libraries are looked up beside the program only: the debug-log
// window's, the debug output's and the chore tool's, put in the -p data
// folder (whose boot script asks for the debug output), are never loaded,
// while the same library beside the program is.
const char kDataFolderScript[] = R"(
function BOOT(resume, parameter)
  SpewStartup()
  print("data folder script ran")
end
)";

TEST(ProgramMisuse, NothingIsLoadedFromTheDataFolder) {
  const std::string game = PrivateGame("data_folder_game");
  const std::string data = fs::current_path() / "data_folder_mod";
  fs::remove_all(data);
  fs::create_directories(data);
  for (const char* library : {"libtallowin.so", "libspew.so", "libvantrel.so"}) {
    fs::copy_file(std::string(VQ_STANDIN_DIR) + "/" + library, data + "/" + library);
  }
  WriteText(data + "/_system.lua", kDataFolderScript);
  const std::string calls = fs::current_path() / "data_folder_calls.txt";
  fs::remove(calls);
  setenv("VQ_TOOL_LIBRARY_LOG", calls.c_str(), 1);

  for (int run = 0; run < 2; ++run) {
    // The second run has the debug output's library beside the program.
    if (run == 1) fs::copy_file(data + "/libspew.so", game + "/libspew.so");
    const std::string output = game + "/output" + std::to_string(run) + ".txt";
    const pid_t pid = Start(game, {"-log", "-w", "-c", "-p", data.c_str()}, output);
    ASSERT_GT(pid, 0);
    int status = 0;
    const bool done = EndAfter(pid, output, "data folder script ran", &status);
    const std::string text = ReadAll(output);
    EXPECT_TRUE(done) << "run " << run << " did not get through:\n" << text;
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(ReadAll(calls).find("loaded") != std::string::npos, run == 1)
        << "run " << run << ": " << ReadAll(calls);
  }
  unsetenv("VQ_TOOL_LIBRARY_LOG");
  fs::remove_all(game);
  fs::remove_all(data);
  fs::remove(calls);
}

TEST(ProgramMisuse, ASecondProgramInTheSameGameFolderEnds) {
  const std::string game = PrivateGame("shared_game");
  const std::string firstOutput = game + "/first.txt";
  const pid_t first = Start(game, {"-log", "-w"}, firstOutput);
  ASSERT_GT(first, 0);
  int status = 0;
  ASSERT_TRUE(WaitFor(first, game + "/Vosk.log", "Initializing game", &status))
      << ReadAll(firstOutput);

  const std::string secondOutput = game + "/second.txt";
  const pid_t second = Start(game, {"-log", "-w"}, secondOutput);
  ASSERT_GT(second, 0);
  int secondStatus = 0;
  EXPECT_FALSE(EndAfter(second, secondOutput, "Initializing game", &secondStatus))
      << "the second program went on";
  EXPECT_EQ(secondStatus, 1);
  EXPECT_NE(ReadAll(secondOutput).find("is in use by another copy of the game"), std::string::npos)
      << ReadAll(secondOutput);
  // The first one plays on, its log untouched by the second.
  EXPECT_EQ(waitpid(first, &status, WNOHANG), 0);
  EXPECT_NE(ReadAll(game + "/Vosk.log").find("Initializing game"), std::string::npos);
  kill(first, SIGTERM);
  waitpid(first, &status, 0);
  EXPECT_EQ(StatusOf(status), 0);
  fs::remove_all(game);
}

}  // namespace
