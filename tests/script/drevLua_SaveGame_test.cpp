// The scripts' side of save games, driven from scripts: the data block of
// the save callback and its reader, script tasks carried through a whole
// save and load, and the save, settings and file script functions.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../HostileSaves.h"
#include "../QuietCalls.h"
#include "../ReadmeExamples.h"
#include "../engine/SaveTestSupport.h"
#include "ScriptTestSupport.h"
#include "engine/drevMain.h"
#include "engine/drevMain_Save.h"
#include "lua31/lua31_State.h"
#include "platform/kv_Platform.h"
#include "platform/kv_Registry.h"
#include "platform/kv_Save.h"
#include "script/drevLua.h"

namespace {

std::vector<uint8_t> g_written;
int CaptureWrite(void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  g_written.insert(g_written.end(), bytes, bytes + length);
  return 0;
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return out;
}

// Tasks of every shape the runtime must carry through a save: a counter kept
// in a local, a task waiting in a nested call, a closure that only the task
// holds, two tasks sharing one upvalue, and a task started with arguments.
constexpr char kTaskScript[] = R"(
function counter()
  local n = 0
  while 1 do
    n = n + 1
    count_a = n
    break_here()
  end
end
function inner(k)
  local i = 0
  while 1 do
    i = i + 1
    count_b = k * 100 + i
    break_here()
  end
end
function outer()
  local k = 7
  inner(k)
end
function argtask(step, name)
  local n = 0
  while 1 do
    n = n + step
    count_d = name .. n
    break_here()
  end
end
function start_all()
  start_task(counter)
  start_task(outer)
  start_task(function()
    local n = 0
    while 1 do
      n = n + 1
      count_c = n
      break_here()
    end
  end)
  local box = {v = 0}
  start_task(function()
    while 1 do
      %box.v = %box.v + 1
      break_here()
    end
  end)
  start_task(function()
    while 1 do
      box_seen = %box.v
      break_here()
    end
  end)
  start_task(argtask, 5, "x")
end
)";

class ScriptSaveGame : public ScriptModuleTest {
 protected:
  const char* System() const override { return kTaskScript; }
  void SetUp() override {
    ScriptModuleTest::SetUp();
    std::filesystem::remove_all("Saves");
    kv_Registry_ResetForTest();
    drevMain_ResetSaveState();
    drevMain_ResetCalls();
    // Everything but the scripts' own calls does nothing.
    QuietSaveCalls(drevMain_Calls());
    savetest::InstallFakeModules(&hs_);
    chore_.Start(&hs_);
    g_written.clear();
  }
  void TearDown() override {
    savetest::RemoveFakeModules();
    chore_.Stop();
    drevMain_ResetCalls();
    drevMain_ResetSaveState();
    kv_Registry_ResetForTest();
    ScriptModuleTest::TearDown();
  }
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) drevLua_Update();
  }
  // The block body the save callback writes with the given handler.
  static std::vector<uint8_t> CallbackBlock(const std::string& handler) {
    EXPECT_EQ(0, RunLua("system.saveGameCallback = " + handler));
    g_written.clear();
    drevLua_SaveGameCallback(CaptureWrite);
    return g_written;
  }
  savetest::ChoreLibrary chore_;
};

TEST_F(ScriptSaveGame, EveryRowOfTheSaveGroupsHasAFunction) {
  const lua_Reg* table = drevLua_GetCoreTable();
  auto at = [&](const char* name) {
    for (int i = 0; i < kCoreFunctionCount; ++i) {
      if (std::strcmp(table[i].name, name) == 0) return i;
    }
    return -1;
  };
  const std::pair<const char*, const char*> groups[] = {{"Save", "InputDialog"},
                                                        {"SubmitSaveGameData", "GetSaveGameData"}};
  int rows = 0;
  for (const auto& [first, last] : groups) {
    ASSERT_LE(at(first), at(last));
    for (int i = at(first); i <= at(last); ++i, ++rows) {
      EXPECT_NE(nullptr, table[i].func) << table[i].name;
    }
  }
  EXPECT_EQ(31 + 2, rows);
}

TEST_F(ScriptSaveGame, SubmittedTextsFormTheDataBlock) {
  const std::vector<uint8_t> ab = [] {
    std::vector<uint8_t> b = Words({12, 2});
    b.insert(b.end(), {'a', 0});
    const std::vector<uint8_t> second = Words({2});
    b.insert(b.end(), second.begin(), second.end());
    b.insert(b.end(), {'b', 0});
    return b;
  }();
  const std::vector<uint8_t> empty = Words({0});
  const struct {
    const char* handler;
    std::vector<uint8_t> block;
  } cases[] = {
      {"function() SubmitSaveGameData({[0] = 'a', [1] = 'b'}) end", ab},
      {"function() SubmitSaveGameData({'a', 'b'}) end", empty},  // starts at index 1
      {"function() SubmitSaveGameData({[0] = {}}) end", empty},
      {"function() SubmitSaveGameData({[0] = 'a', [1] = {}}) end", empty},
      {"function() SubmitSaveGameData({}) end", empty},
      {"nil", empty},
      // A second call in one callback is ignored.
      {"function() SubmitSaveGameData({[0] = 'a', [1] = 'b'}) "
       "SubmitSaveGameData({[0] = 'c'}) end",
       ab},
  };
  for (const auto& c : cases) EXPECT_EQ(c.block, CallbackBlock(c.handler)) << c.handler;
  // Outside the callback nothing is written anywhere.
  g_written.clear();
  EXPECT_EQ(0, RunLua("SubmitSaveGameData({[0] = 'late'})"));
  EXPECT_TRUE(g_written.empty());
  EXPECT_EQ(empty, CallbackBlock("nil"));
}

TEST_F(ScriptSaveGame, GetSaveGameDataReadsTheBlockBack) {
  auto write = [](const char* name, const std::vector<uint8_t>& bytes) {
    WriteFile(name, std::string(bytes.begin(), bytes.end()));
  };
  write("zero.dat", Words({0}));
  write("two.dat", CallbackBlock("function() SubmitSaveGameData({[0] = 'one', [1] = 'two'}) end"));
  const std::string longText(300, 'q');
  write("long.dat", CallbackBlock("function() SubmitSaveGameData({[0] = '" + longText +
                                  "', [1] = 'after'}) end"));
  std::vector<uint8_t> overlong = Words({100, 50});  // the record claims more than the file has
  overlong.insert(overlong.end(), {'x', 0});
  write("short.dat", overlong);
  // More records than the read keeps ahead of the table, the last one cut.
  std::vector<std::string> many;
  for (int i = 0; i < 21; ++i) many.push_back("text" + std::to_string(i));
  std::vector<uint8_t> manyBlock = hostile::SaveDataBlock(many);
  manyBlock.resize(manyBlock.size() - 3);
  write("many.dat", manyBlock);

  EXPECT_EQ(0, RunLua("t = GetSaveGameData('zero.dat') r0 = next(t, nil) == nil"));
  EXPECT_EQ("1", GlobalText("r0"));
  EXPECT_EQ(0, RunLua("r1 = GetSaveGameData('missing.dat') == nil"));
  EXPECT_EQ("1", GlobalText("r1"));
  EXPECT_EQ(0, RunLua("t = GetSaveGameData('two.dat') a = t[0] b = t[1] c = t[2] == nil"));
  EXPECT_EQ("one", GlobalText("a"));
  EXPECT_EQ("two", GlobalText("b"));
  EXPECT_EQ("1", GlobalText("c"));
  EXPECT_EQ(0, RunLua("t = GetSaveGameData('long.dat') a = t[0] b = t[1]"));
  EXPECT_EQ(std::string(127, 'q'), GlobalText("a"));
  EXPECT_EQ("after", GlobalText("b"));
  EXPECT_EQ(0, RunLua("t = GetSaveGameData('short.dat') r2 = next(t, nil) == nil"));
  EXPECT_EQ("1", GlobalText("r2"));
  EXPECT_EQ(0, RunLua("t = GetSaveGameData('many.dat') s = '' local k, v = next(t, nil) "
                      "while k do s = s .. k .. '=' .. v .. ' ' k, v = next(t, k) end"));
  std::string expected;  // the list from 1, then the key 0
  for (int i = 1; i <= 20; ++i) {
    expected += std::to_string(i % 20) + "=text" + std::to_string(i % 20) + " ";
  }
  EXPECT_EQ(expected, GlobalText("s"));
}

// A file whose count claims 4 GB of records, followed by 8 MB of zeros
// (records of no text): 0 when it was made.
int WriteEndlessDataFile(const char* name) {
  WriteFile(name, std::string("\xFF\xFF\xFF\xFF", 4));
  return truncate(name, (off_t{8} << 20) + 4);
}

// What GetSaveGameData builds counts in the script heap: with a file of
// millions of records and a 16 MB cap, the call ends with "not enough
// memory" (a log line names it) before the heap passes the cap, and hands
// the script nothing.
TEST_F(ScriptSaveGame, GetSaveGameDataStaysUnderTheScriptHeapsCap) {
  ASSERT_EQ(0, WriteEndlessDataFile("endless.dat"));
  constexpr size_t kCap = size_t{16} << 20;
  lua_setmemorylimit(kCap);
  LogCapture log;
  ASSERT_EQ(0, RunLua("collectgarbage() seterrormethod(function(m) lastError = m end)"));
  ASSERT_LT(lua31::g_state->heapBytes, kCap / 4);
  EXPECT_EQ(0, RunLua("t = 1 ok = call(function() t = GetSaveGameData('endless.dat') end, {}, "
                      "'x') r = tostring(ok) .. tostring(t) .. lastError"));
  EXPECT_LE(lua31::g_state->heapBytes, kCap);
  EXPECT_EQ("nil1not enough memory", GlobalText("r"));
  lua_setmemorylimit(lua31::kDefaultHeapLimit);
  const std::string text = log.Text();
  EXPECT_NE(text.find("GetSaveGameData: not enough memory"), std::string::npos) << text;
}

// The services' read, counting the bytes read, that asks the program to quit
// at its first call.
size_t g_bytesRead = 0;
size_t (*g_plainRead)(stdFile_t, void*, size_t) = nullptr;
size_t ReadThenQuit(stdFile_t file, void* buffer, size_t count) {
  if (g_bytesRead == 0) kv_Platform_PostQuit();
  const size_t n = g_plainRead(file, buffer, count);
  g_bytesRead += n;
  return n;
}

// A quit while GetSaveGameData reads a long file ends the read within a
// small part of the file, and the script with the quit.
TEST_F(ScriptSaveGame, AQuitEndsGetSaveGameDatasRead) {
  ASSERT_EQ(0, SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
  ASSERT_EQ(0, WriteEndlessDataFile("endless.dat"));
  g_bytesRead = 0;
  g_plainRead = std_pHS->fileRead;
  std_pHS->fileRead = ReadThenQuit;
  const int status = RunLua("t = GetSaveGameData('endless.dat')");
  std_pHS->fileRead = g_plainRead;
  SDL_FlushEvent(SDL_QUIT);
  SDL_Quit();
  EXPECT_EQ(1, status);
  EXPECT_GT(g_bytesRead, 0u);
  EXPECT_LT(g_bytesRead, size_t{1} << 20);
}

// A quit that stops system.saveGameCallback before it gave its data writes no
// save (a log line says why, the scripts get the failed status); one that
// comes after the data was given abandons the save as the game's state is
// written, and writes nothing either: the slot keeps what it held.
TEST_F(ScriptSaveGame, AQuitDuringTheSaveCallbackWritesNoSave) {
  ASSERT_EQ(0, SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
  const lua_Reg rows[] = {{"PostQuit", [] { kv_Platform_PostQuit(); }}};
  lua_openlib(rows, 1);
  const struct {
    const char* callback;
    const char* line;
  } cases[] = {
      {"function() PostQuit() while 1 do end SubmitSaveGameData({[0] = 'late'}) end",
       "[Save] - the scripts' save callback was stopped by the quit before it gave its data: the "
       "save is not written"},
      {"function() SubmitSaveGameData({[0] = 'kept'}) PostQuit() while 1 do end end",
       "abandoned at the quit: the program is quitting; the slot is kept as it was"},
  };
  int slot = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.callback);
    SDL_FlushEvent(SDL_QUIT);
    ASSERT_EQ(0, RunLua(std::string("system.saveGameCallback = ") + c.callback));
    LogCapture log;
    drevMain_RequestSave(slot, "", 0, "t");
    ASSERT_TRUE(savetest::DriveUntilIdle());
    const std::string text = log.Text();
    const std::vector<uint8_t> stream = savetest::ReadSlotStream(slot);
    EXPECT_NE(0, drevLua_GetSaveStatus());
    EXPECT_TRUE(stream.empty());
    EXPECT_FALSE(std::filesystem::exists(kv_Save_GetGameStatePath(slot)));
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    ++slot;
  }
  SDL_FlushEvent(SDL_QUIT);
  SDL_Quit();
}

TEST_F(ScriptSaveGame, TasksResumeWhereTheyWereSaved) {
  ASSERT_EQ(0, RunLua("start_all()"));
  Frames(3);
  ASSERT_EQ("3", GlobalText("count_a"));
  EXPECT_EQ(0, RunLua("Save(1, '0101', 2, 'three frames')"));
  EXPECT_EQ(-1, drevLua_GetSaveStatus());
  ASSERT_TRUE(savetest::DriveUntilIdle());
  EXPECT_EQ(0, drevLua_GetSaveStatus());
  Frames(5);
  ASSERT_EQ("8", GlobalText("count_a"));

  EXPECT_EQ(0, RunLua("Load(1)"));
  EXPECT_EQ(-1, drevLua_GetSaveStatus());
  ASSERT_TRUE(savetest::DriveUntilIdle());
  EXPECT_EQ(0, drevLua_GetSaveStatus());
  EXPECT_EQ(0, RunLua("loaded = JustLoaded() again = JustLoaded() == nil"));
  EXPECT_EQ("1", GlobalText("loaded"));
  EXPECT_EQ("1", GlobalText("again"));
  EXPECT_EQ("3", GlobalText("count_a"));
  Frames(1);
  EXPECT_EQ("4", GlobalText("count_a"));    // the local counter went on
  EXPECT_EQ("704", GlobalText("count_b"));  // still inside the nested call
  EXPECT_EQ("4", GlobalText("count_c"));    // the closure only the task held
  EXPECT_EQ("4", GlobalText("box_seen"));   // both tasks still share the box
  EXPECT_EQ("x20", GlobalText("count_d"));  // the task's arguments
}

TEST_F(ScriptSaveGame, ADamagedRuntimeBlockLeavesTheGameAsItWas) {
  ASSERT_EQ(0, RunLua("start_all()"));
  Frames(3);
  ASSERT_TRUE((drevMain_RequestSave(1, "", 0, "t"), savetest::DriveUntilIdle()));
  const std::vector<uint8_t> good = savetest::ReadSlotStream(1);
  const long start = savetest::Find(good, "LUAS");
  const long end = savetest::Find(good, "LUAE", static_cast<size_t>(start));
  ASSERT_GT(start, 0);
  ASSERT_GT(end, start);
  Frames(2);
  std::vector<uint8_t> before;
  ASSERT_EQ(0, drevMain_SerializeState(&before));
  // Bytes changed across the runtime's block (its frames, counts and
  // values): a load either takes the whole block or changes nothing.
  int refused = 0;
  const long step = std::max(1L, (end - start - 4) / 24);
  for (long at = start + 4; at < end; at += step) {
    std::vector<uint8_t> bad = good;
    bad[static_cast<size_t>(at)] ^= 0x5A;
    savetest::WriteSlotStream(2, bad);
    drevMain_RequestLoad(2, 0);
    ASSERT_TRUE(savetest::DriveUntilIdle());
    if (drevLua_GetSaveStatus() == 0) {
      // Loaded as a whole: put the game back for the next case.
      savetest::WriteSlotStream(3, good);
      drevMain_RequestLoad(3, 0);
      ASSERT_TRUE(savetest::DriveUntilIdle());
      Frames(2);
      continue;
    }
    ++refused;
    std::vector<uint8_t> after;
    ASSERT_EQ(0, drevMain_SerializeState(&after));
    ASSERT_EQ(before, after) << "byte " << at;
  }
  EXPECT_GT(refused, 0);
}

// A refused load gives the scripts back even when they hold close to the
// heap's cap: the rollback restores the game's own snapshot, which a load
// of a save file (held to the cap) could not build beside what compiling
// its chunks again takes. The save loads its scripts, a later block refuses
// the load, and the running scripts come back whole.
TEST_F(ScriptSaveGame, ARollbackBringsBackScriptsNearTheHeapsCap) {
  savetest::RemoveFakeModules();
  savetest::InstallFakeModules(&hs_, true);
  constexpr size_t kCap = size_t{16} << 20;
  lua_setmemorylimit(kCap);
  ASSERT_EQ(0, RunLua("marker = 'saved' collectgarbage()"));
  ASSERT_TRUE((drevMain_RequestSave(1, "", 0, "t"), savetest::DriveUntilIdle()));
  ASSERT_EQ(0, drevLua_GetSaveStatus());
  // Text that fills the heap close to its cap, then a function whose chunk
  // the restore compiles again (its syntax tree is charged while it
  // compiles), held in that order by one list so that they restore so.
  std::string body = "marker = 'running' function kept() local n = 0\n";
  int steps = 0;
  for (; body.size() < (64u << 10); ++steps) body += "n = n + 1\n";
  ASSERT_EQ(0, RunLua(body + "return n end hold = {0, kept} kept = nil collectgarbage()"));
  const size_t room = kCap - lua31::g_state->heapBytes;
  ASSERT_GT(room, size_t{1} << 20);
  const std::string padding = std::to_string(room - (64u << 10));
  ASSERT_EQ(0, RunLua("hold[1] = strrep('p', " + padding + ") collectgarbage()"));
  ASSERT_GT(lua31::g_state->heapBytes, kCap - (128u << 10));
  LogCapture log;
  savetest::gFailRestore[1][1] = true;  // the block after the scripts' refuses
  drevMain_RequestLoad(1, 0);
  ASSERT_TRUE(savetest::DriveUntilIdle());
  savetest::gFailRestore[1][1] = false;
  lua_setmemorylimit(lua31::kDefaultHeapLimit);
  EXPECT_NE(0, drevLua_GetSaveStatus());
  EXPECT_EQ("running", GlobalText("marker"));
  EXPECT_EQ(0, RunLua("padLength = strlen(hold[1]) counted = hold[2]()"));
  EXPECT_EQ(padding, GlobalText("padLength"));
  EXPECT_EQ(std::to_string(steps), GlobalText("counted"));
  EXPECT_EQ(std::string::npos, log.Text().find("LUAS restore failed")) << log.Text();
}

// An unlock argument that names no bit of its set (no number, NaN, out of
// range) writes nothing into the player's settings and says so in the log.
TEST_F(ScriptSaveGame, UnlocksRefuseWhatNamesNoBit) {
  std::vector<uint8_t> before(kv_Registry_GetFileSize()), after(before.size());
  kv_Registry_Encode(before.data());
  LogCapture log;
  const struct {
    const char* function;
    const char* argument;
  } cases[] = {
      {"UnlockCutscene", "nil"},   {"UnlockCutscene", "'abc'"}, {"UnlockCutscene", ""},
      {"UnlockCutscene", "0 / 0"}, {"UnlockCutscene", "64"},    {"UnlockCutscene", "-1"},
      {"UnlockConcept", "nil"},    {"UnlockConcept", "{}"},     {"UnlockConcept", "128"},
  };
  for (const auto& c : cases) {
    const std::string code = std::string(c.function) + "(" + c.argument + ")";
    ASSERT_EQ(0, RunLua(code)) << code;
    kv_Registry_Encode(after.data());
    EXPECT_TRUE(before == after) << code << " changed the settings";
  }
  ASSERT_EQ(0, RunLua("r = tostring(IsCutsceneUnlocked(nil)) .. tostring(IsConceptUnlocked())"));
  EXPECT_EQ("nilnil", GlobalText("r"));
  const std::string text = log.Text();
  for (const char* line : {"[Lua] - UnlockCutscene: the cutscene bit is not a number; nothing done",
                           "[Lua] - UnlockCutscene: the cutscene bit 64 is not from 0 to 63",
                           "[Lua] - UnlockConcept: the concept bit is not a number; nothing done",
                           "[Lua] - UnlockConcept: the concept bit 128 is not from 0 to 127"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // The bits themselves, the last of each set among them, still unlock.
  ASSERT_EQ(0, RunLua("UnlockCutscene(63.9) UnlockConcept(127) "
                      "r = IsCutsceneUnlocked(63) .. IsConceptUnlocked(127)"));
  EXPECT_EQ("11", GlobalText("r"));
}

TEST_F(ScriptSaveGame, SaveListSettingsAndFiles) {
  ASSERT_EQ(0, kv_Save_WriteSlot(3, "x", 1, "Third", 9, "0110"));
  ASSERT_EQ(0, kv_Save_WriteSlot(5, "y", 1, "Fifth", 2, ""));
  std::filesystem::create_directories("found/sub.txt");
  WriteFile("found/a.txt", "a");
  WriteFile("found/b.txt", "b");
  kv_Registry_WriteInt("Count", 12);  // as the engine writes "LastSavedGame"
  const struct {
    const char* code;
    const char* global;
    const char* expected;
  } cases[] = {
      {"r = FindSaveGames() == nil", "r", "1"},  // before any search
      // Newest first.
      {"InitiateFindSaveGames() t = FindSaveGames() r = t[0].title .. t[1].title", "r",
       "FifthThird"},
      {"r = GetFindSaveGameStatus()", "r", "1"},
      {"t = FindSaveGames() r = t[1].slot .. ',' .. t[1].setIndex .. ',' .. t[1].mural_info", "r",
       "3,9,011000000000000000000000000000000000000000000000000000000000"},
      {"InitiateFindSaveGames() InitiateFindSaveGames() r = FindSaveGames()[1].title", "r",
       "Third"},
      {"r = ReadRegistryValue('NeverWritten') == nil", "r", "1"},
      {"WriteRegistryValue('Volume', 0.5) r = ReadRegistryValue('Volume')", "r", "0.5"},
      {"WriteRegistryValue('Name', 'Vosk') r = ReadRegistryValue('Name')", "r", "Vosk"},
      {"r = ReadRegistryIntValue('Name') == nil", "r", "1"},
      {"r = ReadRegistryIntValue('Count')", "r", "12"},
      // A script's number is kept as a float: read back as one, it is the
      // number; read as an integer, it is the float's bits.
      {"WriteRegistryValue('Chapter', 2) r = ReadRegistryValue('Chapter')", "r", "2"},
      {"r = ReadRegistryIntValue('Chapter')", "r", "1073741824"},
      {"UnlockCutscene(5) r = IsCutsceneUnlocked(5) s = IsCutsceneUnlocked(6) == nil", "s", "1"},
      {"UnlockConcept(127) r = IsConceptUnlocked(127)", "r", "1"},
      {"StartCheckOfCrossSaveStatus(0) r = GetCrossSaveStatus()", "r", "1"},
      {"r = GlobalSaveResolved() + AreAchievementsInstalled()", "r", "2"},
      {"r = CheckForFile('found/a.txt')", "r", "1"},
      {"r = CheckForFile('found/none.txt') == nil", "r", "1"},
      {"r = FindFileOnAnyCD('found/a.txt') == nil", "r", "1"},
      {"a = FileFindFirst('txt', 'found') b = FileFindNext() c = FileFindNext() == nil "
       "d = FileFindNext() == nil r = c and d and (a .. b == 'a.txtb.txt' or a .. b == "
       "'b.txta.txt')",
       "r", "1"},
      {"FileFindFirst('txt', 'found') FileFindDispose() r = FileFindNext() == nil", "r", "1"},
      {"r = JustLoaded() == nil", "r", "1"},
      // The developer dialogs answer at once on this platform: the message
      // box with 0 (taken as yes), the input dialog with OK and no text.
      {"r = QueryDialog('Quit', 'Really?') + QueryDialog('Quit', 'Really?', nil)", "r", "2"},
      {"r = QueryDialog(nil, 'Really?') == nil", "r", "1"},
      {"r = InputDialog('Name', 'Your name:', 'Vosk') .. '|'", "r", "|"},
      {"r = InputDialog('Name', 'Your name:', {}) == nil", "r", "1"},
      {"a, b = SearchForFileOrSwapCDs('Disc', 'Insert disc 2', 'found/a.txt') "
       "r = a .. tostring(b)",
       "r", "1nil"},
      {"r = SearchForFileOrSwapCDs('Disc', 'Insert disc 2') == nil", "r", "1"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(0, RunLua(c.code)) << c.code;
    EXPECT_EQ(c.expected, GlobalText(c.global)) << c.code;
  }
}

// The Save call of docs/authors.md: what each argument becomes in the list of saves
// (after the test of the list before any search).
TEST_F(ScriptSaveGame, TheReadmesSaveIsListedWithItsArguments) {
  const std::string example = vqtest::ReadmeExample("save");
  ASSERT_FALSE(example.empty());
  EXPECT_EQ(0, RunLua(example));
  ASSERT_TRUE(savetest::DriveUntilIdle());
  EXPECT_EQ(0, drevLua_GetSaveStatus());
  EXPECT_EQ(0, RunLua("InitiateFindSaveGames() local t = FindSaveGames()[0]\n"
                      "listed = t.slot .. ' ' .. t.setIndex .. ' ' .. t.title .. ' ' .. "
                      "t.mural_info"));
  EXPECT_EQ("3 9 Third 011" + std::string(57, '0'), GlobalText("listed"));
  EXPECT_EQ(kv_Save_EraseSlot(3), 0);
}

}  // namespace
