// Saving, loading and erasing games through the real dispatch, threads and
// slot files, with fake modules writing known blocks and recording fakes in
// place of the scripts' engine module, the chore library and the render
// module; the scripting runtime and the music host are the real ones.
#include "engine/drevMain_Save.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "../HostileSaves.h"
#include "../TestCpuTime.h"
#include "FreeMarker.h"
#include "MusicHostTestSupport.h"
#include "SaveTestSupport.h"
#include "ScriptRuntimeTestSupport.h"
#include "engine/Res.h"
#include "engine/drevMain.h"
#include "engine/drevResource.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_Registry.h"
#include "platform/kv_Save.h"
#include "platform/stdByteOrder.h"
#include "render/HardwareOverlay.h"
#include "std/std.h"
#include "std/stdDisplay.h"

using namespace savetest;

namespace {

std::vector<std::string> gEvents;
std::vector<float> gProgress;
std::vector<int> gStatus;
int gBoxAnswer = 1;

int gRestoring = 0;         // the resource binding's restoring flag as last recorded
uint32_t gScreenWidth = 0;  // the overlay's virtual screen width as last recorded
musictest::BelowCoreWatch gBelow;

// Records what changed since the last record: the resource binding's
// restoring flag, the overlay's virtual screen (as "aspect.<width>"), a
// collection of the scripts' garbage and the end of the music.
void Observe() {
  if (drevResource_IsRestoring() != gRestoring) {
    gRestoring = drevResource_IsRestoring();
    gEvents.push_back("restoring." + std::to_string(gRestoring));
  }
  if (VirtualScreenWidth != gScreenWidth) {
    gScreenWidth = VirtualScreenWidth;
    gEvents.push_back("aspect." + std::to_string(gScreenWidth));
  }
  gBelow.Look(gEvents);
}

// Records an event, after what changed since the last one.
void Record(const std::string& event) {
  Observe();
  gEvents.push_back(event);
}

// The scripts' global `value`, which the tests change between a save and a
// load.
void SetScriptValue(int value) {
  ASSERT_EQ(scripttest::RunScript("value = " + std::to_string(value)), 0);
  Observe();  // a collection the chunk caused is not the engine's
}
int ScriptValue() {
  lua_beginblock();
  const int value = static_cast<int>(lua_getnumber(lua_getglobal("value")));
  lua_endblock();
  return value;
}

// A script global holding text (made from the engine's side: it may be
// large and may hold any byte but zero).
void SetScriptText(const char* name, const std::string& text) {
  lua_beginblock();
  lua_pushstring(text.c_str());
  lua_setglobal(name);
  lua_endblock();
}
std::string ScriptText(const char* name) {
  lua_beginblock();
  const lua_Object text = lua_getglobal(name);
  std::string out = lua_isstring(text) ? lua_getstring(text) : "";
  lua_endblock();
  return out;
}

// What the scripting runtime writes for its state as it is now.
std::vector<uint8_t>* gScriptsBlock = nullptr;
std::vector<uint8_t> ScriptsBlock() {
  std::vector<uint8_t> block;
  gScriptsBlock = &block;
  EXPECT_EQ(lua_Save([](void* data, size_t length) {
              const auto* bytes = static_cast<const uint8_t*>(data);
              gScriptsBlock->insert(gScriptsBlock->end(), bytes, bytes + length);
              return 0;
            }),
            0);
  gScriptsBlock = nullptr;
  return block;
}

std::string Events() {
  Observe();
  std::string s;
  for (const auto& e : gEvents) s += (s.empty() ? "" : " ") + e;
  return s;
}

// Forgets the events so far, what changed before now among them.
void ClearEvents() {
  Observe();
  gEvents.clear();
}

int FakeBox(const char*, const char*, int, const char* const*, int) {
  Record("outOfDateBox");
  return gBoxAnswer;
}

class Save : public ::testing::Test {
 protected:
  void SetUp() override {
    HostServices_CopyDefaults(&hs_);
    std_DefaultServices(&hs_);
    std_Startup(&hs_);
    std::filesystem::remove_all("Saves");
    kv_Registry_ResetForTest();
    drevMain_ResetSaveState();
    drevMain_ResetCalls();
    kv_Save_SetMessageBoxFunction(FakeBox);
    gEvents.clear();
    drevResource_SetRestoring(0);
    gRestoring = 0;
    // A wide virtual screen, so a load's return to 4:3 shows.
    Overlay_SetVirtualScreenAspect(16.0f / 9.0f);
    gScreenWidth = VirtualScreenWidth;
    gProgress.clear();
    gStatus.clear();
    gBoxAnswer = 1;
    GameState = kGameRunning;
    drevMain_SetRenderModeUser(kGameRunning);
    drevMain_SetScriptUpdate(1);
    gBelow.musicPlaying = false;
    scripts_.Start(&hs_);
    scripttest::ScriptRuntime::DefineRecorders(
        {"BOOT", "BOOTTWO"}, [](const char* name, const char* argument) {
          Record(std::string(name) + "(" + (argument ? argument : "nil") + ")");
        });
    gBelow.collections.Plant();
    SetScriptValue(0x1A1A);
    drevMainCalls& c = drevMain_Calls();
    c.renderSetWaitTimerEnabled = [](int on) { Record("wait." + std::to_string(on)); };
    // Between the steps of a load: a collection shows before the scripts'
    // state is replaced.
    c.renderDrawProgressBar = [](float f) {
      Observe();
      gProgress.push_back(f);
    };
    c.tolveStop = [] { Record("tolveStop"); };
    c.tolveUpdate = [] {
      Record("tolveUpdate");
      return 0;
    };
    c.forgetShadowMaterial = [] {};
    c.renderPrepareSetup = [](Room*, int s) { Record("prepare." + std::to_string(s)); };
    c.renderInvalidateRectAllBuffers = [](const int* r, int restore) {
      Record("invalidate." + std::to_string(r[2]) + "x" + std::to_string(r[3]) + "." +
             std::to_string(restore));
    };
    c.luaSaveGameCallback = [](SaveTransferFn write) {
      Record("saveCallback");
      uint32_t zero = 0;
      return write(&zero, 4);
    };
    c.luaSetSaveStatus = [](int code) { gStatus.push_back(code); };
    c.luaSetInputMode = [](int) {};
    c.luaRunSystemScript = [] { return 1; };
    InstallFakeModules(&hs_);
    chore_.Start(&hs_);
    ASSERT_EQ(Res_Initialize(&hs_, nullptr), 0);
    ASSERT_EQ(Res_Startup(), 0);
  }
  void TearDown() override {
    freemarker::g_onFree = nullptr;
    Res_Shutdown();
    Res_Uninitialize();
    RemoveFakeModules();
    chore_.Stop();
    drevMain_ResetCalls();
    drevMain_ResetSaveState();
    kv_Save_SetMessageBoxFunction(nullptr);
    kv_Registry_ResetForTest();
    GameState = kGameNone;
    scripts_.Stop();
  }

  // The music host started with a tune playing, until StopMusic.
  void PlayMusic() {
    music_.Start();
    Observe();
    gBelow.musicPlaying = true;
  }
  void StopMusic() { music_.Stop(); }

  // Saves the running game to the slot and waits for the thread.
  void SaveTo(int slot) {
    drevMain_RequestSave(slot, "0101", 7, "title");
    ASSERT_TRUE(DriveUntilIdle());
  }
  void LoadFrom(int slot, int bootOnFailure = 0) {
    drevMain_RequestLoad(slot, bootOnFailure);
    ASSERT_TRUE(DriveUntilIdle());
  }
  std::vector<uint8_t> Snapshot() {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(0, drevMain_SerializeState(&bytes));
    return bytes;
  }

  HostServices hs_{};
  scripttest::ScriptRuntime scripts_;
  musictest::TunePlaying music_;
  ChoreLibrary chore_;
};

void PutU32(std::vector<uint8_t>& s, uint32_t v) {
  uint8_t b[4];
  stdLE_PutU32(b, v);
  s.insert(s.end(), b, b + 4);
}
void PutMagic(std::vector<uint8_t>& s, const char (&m)[5]) {
  s.insert(s.end(), m, m + 4);
}

// What the fake modules of generation 1 and the scripting runtime as it is now
// write, in the stream's order.
std::vector<uint8_t> Golden(bool sound) {
  std::vector<uint8_t> s;
  PutU32(s, kSaveVersion);
  PutMagic(s, "LCBS");
  PutU32(s, 0);
  PutMagic(s, "LCBE");
  // The chore library's costume and instance slots, and no costume.
  PutMagic(s, "COSS");
  PutU32(s, 32);
  PutU32(s, 0);
  PutU32(s, 32);
  PutMagic(s, "COSE");
  struct {
    const char start[5];
    const char end[5];
    int g, i;
  } blocks[] = {{"RESS", "RESE", 0, 7}, {"TEXS", "TEXE", 1, 3}, {"ROMS", "ROME", 0, 2},
                {"COMS", "COME", 0, 8}, {"ACTS", "ACTE", 0, 6}, {"RNDS", "RNDE", 1, 2},
                {"PRMS", "PRME", 1, 4}, {"TLVS", "TLVE", 1, 5}, {"OVRS", "OVRE", 1, 6},
                {"DLGS", "DLGE", 1, 7}, {"HOTS", "HOTE", 1, 8}};
  for (const auto& b : blocks) {
    PutMagic(s, b.start);
    if (!(b.g == 1 && b.i == 5)) PutU32(s, 1000 + 100 * b.g + b.i);  // the glue has no slots
    PutMagic(s, b.end);
  }
  PutU32(s, kGameRunning);
  PutMagic(s, "LUAS");
  const std::vector<uint8_t> scripts = ScriptsBlock();
  s.insert(s.end(), scripts.begin(), scripts.end());
  PutMagic(s, "LUAE");
  if (sound) {
    PutMagic(s, "MELS");
    PutU32(s, 1101);
    PutMagic(s, "MELE");
  }
  return s;
}

TEST_F(Save, StreamLayoutBlockOrderAndProgress) {
  SaveTo(1);
  EXPECT_EQ(Golden(false), ReadSlotStream(1));
  EXPECT_EQ((std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.75f, 1.0f}), gProgress);
  EXPECT_EQ("gc wait.0 saveCallback wait.1", Events());
  EXPECT_EQ(std::vector<int>{0}, gStatus);
  EXPECT_EQ(1, kv_Registry_ReadInt("LastSavedGame", -1));
  // The slot's metadata holds the request's title and number.
  std::vector<SaveListEntry> list(4);
  ASSERT_EQ(1, kv_Save_ListSlots(list.data(), 4));
  EXPECT_STREQ("title", list[0].title);
  EXPECT_EQ(7, list[0].number);
}

// The engine shuts down while the save thread may still be writing: the
// shutdown waits for it, so the slot is complete on disk and recorded as the
// last saved game, and no thread is left running.
TEST_F(Save, AShutdownFinishesTheSaveUnderWay) {
  ASSERT_EQ(0, drevMain_Startup());
  drevMain_RequestSave(3, "0101", 7, "title");
  drevMain_SaveDispatch();  // serialises and starts the thread
  drevMain_Shutdown();
  EXPECT_EQ(Golden(false), ReadSlotStream(3));
  EXPECT_EQ(3, kv_Registry_ReadInt("LastSavedGame", -1));
  EXPECT_EQ(kSaveIoIdle, drevMain_saveIoState.load());
}

TEST_F(Save, MusicBlockOnlyWithASoundModule) {
  RemoveFakeModules();
  InstallFakeModules(&hs_, true);
  SaveTo(2);
  EXPECT_EQ(Golden(true), ReadSlotStream(2));
}

TEST_F(Save, RoundTripRestoresEveryBlockThroughTheThreads) {
  const CosCostumeHandle saved = ChoreLibrary::Costume("saved.cos");
  ASSERT_NE(saved, 0);
  SaveTo(1);
  PlayMusic();
  SetModuleValues(2);
  const CosCostumeHandle unsaved = Cos_New();  // a costume the saved game did not have
  ASSERT_NE(unsaved, 0);
  SetScriptValue(0);
  drevMain_SetRenderModeUser(kGameScriptWide);
  GameState = kGameUserPaint;
  ClearEvents();
  gProgress.clear();
  ASSERT_TRUE(freemarker::Plant([] { Record("freeAll"); }));
  LoadFrom(1);
  // Every module of a block, the cutscene glue (no slots) aside.
  for (auto [g, i] :
       {std::pair{0, 7}, {1, 3}, {0, 2}, {0, 8}, {0, 6}, {1, 2}, {1, 4}, {1, 6}, {1, 7}, {1, 8}}) {
    EXPECT_EQ(1000u + 100 * g + i, gValue[g][i]) << g << "." << i;
  }
  EXPECT_EQ(2001u, gValue[0][1]);  // a module of no block keeps its state
  ASSERT_NE(Cos_GetCostumeName(saved), nullptr);
  EXPECT_STREQ(Cos_GetCostumeName(saved)->name, "saved.cos");
  EXPECT_EQ(Cos_GetCostumeName(unsaved), nullptr);
  EXPECT_EQ(0x1A1A, ScriptValue());
  EXPECT_EQ(kGameRunning, drevMain_GetRenderModeUser());
  EXPECT_EQ(kGameRunning, GameState);
  EXPECT_EQ((std::vector<int>{0, 0}), gStatus);
  EXPECT_EQ(1, drevMain_TakeJustLoaded());
  EXPECT_EQ(0, drevMain_TakeJustLoaded());
  EXPECT_EQ(1, drevMain_GetScriptUpdate());
  // Prepared as a load prepares, then the setup and the whole screen.
  EXPECT_EQ(
      "wait.0 stopSounds tolveStop tolveUpdate freeAll restoring.1 gc restoring.0 prepare.0 "
      "invalidate.640x480.1 wait.1 aspect.1440",
      Events());
  EXPECT_EQ((std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.75f, 1.0f}), gProgress);
  StopMusic();
  std::remove("saved.cos");
}

// A load whose restores resumed a full-screen cutscene shows it as the
// saved game did; the next load, which resumes none, leaves the game running.
TEST_F(Save, ALoadThatResumesACutsceneShowsItFullScreen) {
  SaveTo(1);
  gOnRestore = [] { drevMain_SetLoadResumesCutscene(); };
  LoadFrom(1);
  EXPECT_EQ(kGameCutscene, GameState);
  gOnRestore = nullptr;
  LoadFrom(1);
  EXPECT_EQ(kGameRunning, GameState);
  EXPECT_EQ((std::vector<int>{0, 0, 0}), gStatus);
}

// A save killed between putting its game state in place and its title
// leaves the new game state, the old title (bound to the old state) and the
// new title under its temporary name. A load by slot number (a "continue",
// with no list of the saves read first) loads the new game.
TEST_F(Save, ASaveCutBetweenItsRenamesLoadsBySlotNumber) {
  SaveTo(1);
  const std::string meta = kv_Save_GetMetaPath(1);
  const std::vector<uint8_t> oldTitle = ReadFile(meta);
  SetScriptValue(0x2B2B);
  SaveTo(1);
  std::filesystem::rename(meta, meta + ".tmp99999_0");
  WriteFile(meta, oldTitle);
  SetScriptValue(0);
  LoadFrom(1);
  EXPECT_EQ(0x2B2B, ScriptValue());
  EXPECT_EQ((std::vector<int>{0, 0, 0}), gStatus);
}

TEST_F(Save, VersionThreeRunsThePatchAndFourDoesNot) {
  {
    std::ofstream patch("patch_v2_or_v3_to_v4.bin");
    patch << "record_call('patch', 'v3')\n";
  }
  SaveTo(1);
  std::vector<uint8_t> stream = ReadSlotStream(1);
  LoadFrom(1);
  EXPECT_EQ(std::string::npos, Events().find("patch"));
  // Nor does a save of version 4, whose blocks read as this version's.
  stdLE_PutU32(stream.data(), 4);
  WriteSlotStream(1, stream);
  LoadFrom(1);
  EXPECT_EQ(std::string::npos, Events().find("patch"));
  EXPECT_EQ(0, gStatus.back());
  stdLE_PutU32(stream.data(), 3);
  WriteSlotStream(1, stream);
  ClearEvents();
  LoadFrom(1);
  EXPECT_NE(std::string::npos, Events().find("patch(v3)"));
  EXPECT_EQ(0, gStatus.back());
  // Without the patch file the game still loads.
  std::filesystem::remove("patch_v2_or_v3_to_v4.bin");
  ClearEvents();
  LoadFrom(1);
  EXPECT_EQ(std::string::npos, Events().find("patch"));
  EXPECT_EQ(0, gStatus.back());
}

// Drives a requested load to its end but not the new game it may request.
void DriveLoadOnly() {
  drevMain_SaveDispatch();
  for (int i = 0; i < 60000 && drevMain_saveIoState.load() != kSaveIoIdle; ++i) {
    SDL_Delay(1);
    drevMain_SaveDispatch();
  }
}

TEST_F(Save, OutOfDateVersionStartsANewGameAndALaterVersionLoadsWithNoPatch) {
  SaveTo(1);
  std::vector<uint8_t> stream = ReadSlotStream(1);
  SetModuleValues(2);
  const std::vector<uint8_t> before = Snapshot();
  for (uint32_t version : {2u, 0u}) {
    stdLE_PutU32(stream.data(), version);
    WriteSlotStream(1, stream);
    ClearEvents();
    drevMain_RequestLoad(1, 0);
    DriveLoadOnly();
    EXPECT_EQ(kSaveStatusOutOfDate, gStatus.back());
    EXPECT_EQ(1, drevMain_newGameRequest.exchange(0)) << version;
    EXPECT_EQ("outOfDateBox", Events());  // nothing freed, nothing restored
    EXPECT_EQ(before, Snapshot());
  }
  // With boot on failure no status is reported.
  gStatus.clear();
  drevMain_RequestLoad(1, 1);
  DriveLoadOnly();
  EXPECT_TRUE(gStatus.empty());
  EXPECT_EQ(1, drevMain_newGameRequest.exchange(0));

  // When no box could ask, nothing is chosen for the player: the game goes
  // on untouched, the scripts get the status and no new game starts (with
  // boot on failure the start goes on as it would after an answer).
  gBoxAnswer = -1;
  for (int bootOnFailure : {0, 1}) {
    gStatus.clear();
    ClearEvents();
    drevMain_RequestLoad(1, bootOnFailure);
    DriveLoadOnly();
    EXPECT_EQ("outOfDateBox", Events());
    EXPECT_EQ(before, Snapshot());
    EXPECT_EQ(bootOnFailure, drevMain_newGameRequest.exchange(0));
    if (bootOnFailure) {
      EXPECT_TRUE(gStatus.empty());
    } else {
      ASSERT_FALSE(gStatus.empty());
      EXPECT_EQ(kSaveStatusOutOfDate, gStatus.back());
    }
  }
  gBoxAnswer = 1;

  // A later version loads as this one, and no patch runs.
  {
    std::ofstream patch("patch_v2_or_v3_to_v4.bin");
    patch << "record_call('patch', 'v3')\n";
  }
  stdLE_PutU32(stream.data(), kSaveVersion + 1);
  WriteSlotStream(1, stream);
  ClearEvents();
  LoadFrom(1);
  EXPECT_EQ(kSaveStatusOk, gStatus.back());
  EXPECT_NE(std::string::npos, Events().find("restoring.1")) << Events();
  EXPECT_EQ(std::string::npos, Events().find("patch")) << Events();
  EXPECT_EQ(0, drevMain_newGameRequest.load());
  EXPECT_EQ(1, drevMain_TakeJustLoaded());
  std::filesystem::remove("patch_v2_or_v3_to_v4.bin");

  // One whose blocks this engine cannot read fails, and the running game
  // comes back.
  SetModuleValues(3);
  const std::vector<uint8_t> running = Snapshot();
  std::vector<uint8_t> cut(stream.begin(), stream.begin() + 12);
  WriteSlotStream(1, cut);
  LoadFrom(1);
  EXPECT_EQ(kSaveStatusFailed, gStatus.back());
  EXPECT_EQ(0, drevMain_newGameRequest.load());
  EXPECT_EQ(running, Snapshot());
}

TEST_F(Save, MissingSlotCallsBootTwoOrReportsTheSlotCode) {
  LoadFrom(9, 1);
  EXPECT_EQ("BOOTTWO(mo.set)", Events());
  EXPECT_TRUE(gStatus.empty());
  ClearEvents();
  LoadFrom(9, 0);
  EXPECT_EQ("", Events());
  EXPECT_EQ(std::vector<int>{1}, gStatus);  // kv_Save_ReadSlot's code
}

TEST_F(Save, AFailedSaveWritesNothingAndKeepsLastSavedGame) {
  SaveTo(3);
  const std::vector<uint8_t> file = ReadFile(kv_Save_GetGameStatePath(3));
  gFailSave[0][6] = true;  // the actors' block
  gStatus.clear();
  SaveTo(4);
  EXPECT_EQ(std::vector<int>{kSaveStatusFailed}, gStatus);
  EXPECT_FALSE(std::filesystem::exists(kv_Save_GetGameStatePath(4)));
  EXPECT_EQ(3, kv_Registry_ReadInt("LastSavedGame", -1));
  gFailSave[0][6] = false;

  // A game that does not compress into 4 MB is not written as a cut save.
  gStatus.clear();
  std::string noise(5 << 20, ' ');
  uint32_t x = 12345;
  for (char& b : noise) b = static_cast<char>(((x = x * 1103515245 + 12345) >> 24) | 1);
  SetScriptText("noise", noise);
  SaveTo(3);
  EXPECT_EQ(std::vector<int>{kSaveStatusFailed}, gStatus);
  EXPECT_EQ(file, ReadFile(kv_Save_GetGameStatePath(3)));
  EXPECT_EQ(3, kv_Registry_ReadInt("LastSavedGame", -1));

  // Past the 16 MB buffer the save fails instead of overrunning it.
  gStatus.clear();
  SetScriptText("noise", "");
  SetScriptText("big", std::string(kSaveBufferSize, 'b'));
  SaveTo(3);
  EXPECT_EQ(std::vector<int>{kSaveStatusFailed}, gStatus);
  EXPECT_EQ(file, ReadFile(kv_Save_GetGameStatePath(3)));
}

// A save past what saves may take fails as any save does: the scripts get
// the failed status, nothing is written and "LastSavedGame" stays; the slot
// saved before can still be replaced.
TEST_F(Save, ASaveBeyondTheSavesBudgetFailsWithItsStatus) {
  SaveTo(3);
  // An earlier run's saves (a sparse file) take the whole budget.
  std::filesystem::create_directories(kv_Save_GetSlotFolder(900));
  std::ofstream(kv_Save_GetGameStatePath(900)).close();
  std::filesystem::resize_file(kv_Save_GetGameStatePath(900), kSaveBudgetBytes);
  gStatus.clear();
  SaveTo(4);
  EXPECT_EQ(std::vector<int>{kSaveStatusFailed}, gStatus);
  EXPECT_FALSE(std::filesystem::exists(kv_Save_GetSlotFolder(4)));
  EXPECT_EQ(3, kv_Registry_ReadInt("LastSavedGame", -1));
  gStatus.clear();
  SaveTo(3);
  EXPECT_EQ(std::vector<int>{kSaveStatusOk}, gStatus);
}

TEST_F(Save, TransferFunctionsRefuseToPassTheirBounds) {
  uint8_t byte = 1;
  EXPECT_EQ(1, drevMain_SaveWrite(&byte, 1));  // no operation running
  EXPECT_EQ(1, drevMain_SaveRead(&byte, 1));
  EXPECT_EQ(0, byte);
  EXPECT_EQ(0, drevMain_SaveWrite(nullptr, 0));
}

TEST_F(Save, RequestsOfOneFrameWaitForTheRunningOperation) {
  SaveTo(1);
  SetModuleValues(2);
  drevMain_RequestSave(2, "", 0, "second");
  drevMain_RequestLoad(1, 0);
  drevMain_RequestErase(2);
  drevMain_SaveDispatch();
  // The save runs; the load and the erase wait for an idle frame.
  EXPECT_NE(kSaveIoIdle, drevMain_saveIoState.load());
  EXPECT_EQ(1, drevMain_loadRequest.load());
  EXPECT_EQ(1, drevMain_eraseRequest.load());
  ASSERT_TRUE(DriveUntilIdle());
  EXPECT_EQ(1006u, gValue[0][6]);  // the load of slot 1 happened
  // The erase came last: slot 2 (written by the save) is gone.
  EXPECT_FALSE(std::filesystem::exists(kv_Save_GetSlotFolder(2)));
  EXPECT_EQ(2, kv_Registry_ReadInt("LastSavedGame", -1));
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), gStatus);
  drevMain_RequestErase(2);
  ASSERT_TRUE(DriveUntilIdle());
  EXPECT_EQ(1, gStatus.back());  // no such slot
}

// ---- Corruption: every fault leaves the running game as it was -------------------

struct Corruption {
  const char* name;
  void (*apply)(std::vector<uint8_t>& stream);
};

void FlipMagic(std::vector<uint8_t>& s, const char (&magic)[5]) {
  const long at = Find(s, magic, 4);
  ASSERT_GE(at, 0) << magic;
  s[at] ^= 0x20;
}

#define MAGIC_CASE(m)                                            \
  {                                                              \
    "magic " m, [](std::vector<uint8_t>& s) { FlipMagic(s, m); } \
  }
const Corruption kStreamCorruptions[] = {
    MAGIC_CASE("LCBS"),
    MAGIC_CASE("LCBE"),
    MAGIC_CASE("COSS"),
    MAGIC_CASE("COSE"),
    MAGIC_CASE("RESS"),
    MAGIC_CASE("RESE"),
    MAGIC_CASE("TEXS"),
    MAGIC_CASE("TEXE"),
    MAGIC_CASE("ROMS"),
    MAGIC_CASE("ROME"),
    MAGIC_CASE("COMS"),
    MAGIC_CASE("COME"),
    MAGIC_CASE("ACTS"),
    MAGIC_CASE("ACTE"),
    MAGIC_CASE("RNDS"),
    MAGIC_CASE("RNDE"),
    MAGIC_CASE("PRMS"),
    MAGIC_CASE("PRME"),
    MAGIC_CASE("TLVS"),
    MAGIC_CASE("TLVE"),
    MAGIC_CASE("OVRS"),
    MAGIC_CASE("OVRE"),
    MAGIC_CASE("DLGS"),
    MAGIC_CASE("DLGE"),
    MAGIC_CASE("HOTS"),
    MAGIC_CASE("HOTE"),
    MAGIC_CASE("LUAS"),
    MAGIC_CASE("LUAE"),
    {"block short by 4 bytes",
     [](std::vector<uint8_t>& s) {
       const long at = Find(s, "ACTS") + 4;
       s.erase(s.begin() + at, s.begin() + at + 4);
     }},
    {"read past the end", [](std::vector<uint8_t>& s) { s.resize(Find(s, "LUAS") + 6); }},
    {"scripts' block longer than the save",
     [](std::vector<uint8_t>& s) { stdLE_PutU32(s.data() + Find(s, "LCBS") + 4, 1u << 30); }},
    {"render mode out of range",
     [](std::vector<uint8_t>& s) { stdLE_PutU32(s.data() + Find(s, "LUAS") - 4, 99); }},
};
#undef MAGIC_CASE

TEST_F(Save, CorruptStreamsLeaveTheGameByteIdentical) {
  SaveTo(1);
  const std::vector<uint8_t> good = ReadSlotStream(1);
  SetModuleValues(2);
  // A costume of the running game that the saved game did not have.
  const CosCostumeHandle kept = ChoreLibrary::Costume("kept.cos");
  ASSERT_NE(kept, 0);
  SetScriptValue(0xF00D);
  drevMain_SetRenderModeUser(kGameScriptWide);
  GameState = kGameUserPaint;
  const std::vector<uint8_t> before = Snapshot();
  for (const Corruption& c : kStreamCorruptions) {
    std::vector<uint8_t> stream = good;
    c.apply(stream);
    WriteSlotStream(1, stream);
    gStatus.clear();
    LoadFrom(1);
    EXPECT_EQ(std::vector<int>{kSaveStatusFailed}, gStatus) << c.name;
    EXPECT_EQ(before, Snapshot()) << c.name;
    EXPECT_EQ(kGameUserPaint, GameState) << c.name;
    EXPECT_EQ(0, drevMain_TakeJustLoaded()) << c.name;
    EXPECT_EQ(0, drevMain_newGameRequest.load()) << c.name;
  }
  // A module whose restore fails, in the middle of the blocks.
  WriteSlotStream(1, good);
  gFailRestore[1][2] = true;
  gStatus.clear();
  LoadFrom(1);
  gFailRestore[1][2] = false;
  EXPECT_EQ(std::vector<int>{kSaveStatusFailed}, gStatus);
  EXPECT_EQ(before, Snapshot());
  ASSERT_NE(Cos_GetCostumeName(kept), nullptr);
  EXPECT_STREQ(Cos_GetCostumeName(kept)->name, "kept.cos");
  std::remove("kept.cos");
}

TEST_F(Save, DamagedFilesAreRefusedBeforeAnythingIsTouched) {
  SaveTo(1);
  const std::vector<uint8_t> file = ReadFile(kv_Save_GetGameStatePath(1));
  SetModuleValues(2);
  const std::vector<uint8_t> before = Snapshot();
  std::vector<uint8_t> flipped = file;
  flipped[flipped.size() / 2] ^= 0x01;
  const std::vector<uint8_t> truncated(file.begin(), file.begin() + file.size() / 2);
  for (const auto& bytes : {flipped, truncated}) {
    WriteFile(kv_Save_GetGameStatePath(1), bytes);
    ClearEvents();
    gStatus.clear();
    LoadFrom(1);
    EXPECT_EQ(std::vector<int>{kSaveStatusFailed}, gStatus);
    EXPECT_EQ("", Events());
    EXPECT_EQ(before, Snapshot());
  }
}

// The load sizes its buffers from the file and the stream: a game state of
// several megabytes (far more than the compressed file suggests) comes back
// whole, and a stream that holds more than the 16 MB of a save is refused
// before anything is touched.
TEST_F(Save, LargeGameStatesLoadWholeUpToTheLimit) {
  std::string saved(6u << 20, 'a');
  for (size_t i = 0; i < saved.size(); i += 4096)
    saved[i] = static_cast<char>('b' + (i >> 12) % 20);
  SetScriptText("big", saved);
  SaveTo(1);
  ASSERT_LT(ReadFile(kv_Save_GetGameStatePath(1)).size(), size_t{100000});
  SetScriptText("big", "");
  gStatus.clear();
  LoadFrom(1);
  EXPECT_EQ(std::vector<int>{kSaveStatusOk}, gStatus);
  EXPECT_TRUE(ScriptText("big") == saved);

  // One byte past the limit.
  std::vector<uint8_t> stream = ReadSlotStream(1);
  stream.resize(kSaveBufferSize + 1, 0);
  WriteSlotStream(1, stream);
  ClearEvents();
  gStatus.clear();
  LoadFrom(1);
  EXPECT_EQ(std::vector<int>{kSaveStatusFailed}, gStatus);
  EXPECT_EQ("", Events());
}

// Costume files the chore library opens, counted by name, while a test
// puts this opener in the services record.
std::map<std::string, int> gCostumeOpens;
stdFile_t (*gPlainOpen)(const char*, const char*) = nullptr;
stdFile_t CountingOpen(const char* path, const char* mode) {
  if (path && std::strstr(path, ".cos")) ++gCostumeOpens[path];
  return gPlainOpen(path, mode);
}

// What the program log holds once closed.
std::string ClosedLog(const char* path) {
  kv_Log_ResetForTest();
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A save of version 4 holds the scripts' state of version 1, whose closures'
// up-values are in the order of the code's slots, numbered one way by the
// builds before constructors were compiled as they are parsed and another
// way since: a state of closures whose two orders read alike loads as it was
// made; one whose two readings differ is refused with a line naming the
// save's version, and the game goes on as it was. The states are those that
// the build before wrote (tests/fixtures/saves/).
TEST_F(Save, AVersionFourSaveLoadsAsItWasMadeOrIsRefusedNamingItsVersion) {
  const char* fixtures = std::getenv("VQ_FIXTURES");
  ASSERT_NE(nullptr, fixtures);
  for (const char* state : {"script_state_v1_walk_agreed.bin", "script_state_v1_walk_differ.bin"}) {
    SCOPED_TRACE(state);
    const bool loads = std::string(state).find("agreed") != std::string::npos;
    SetScriptValue(0x1A1A);
    SaveTo(1);
    SetScriptValue(0xBEEF);
    const std::vector<uint8_t> scripts = ReadFile(std::string(fixtures) + "/saves/" + state);
    ASSERT_FALSE(scripts.empty());
    std::vector<uint8_t> stream =
        hostile::Spliced(ReadSlotStream(1), "LUAS", "LUAE", scripts, true);
    ASSERT_FALSE(stream.empty());
    stdLE_PutU32(stream.data(), 4);
    WriteSlotStream(1, stream);
    const std::vector<uint8_t> before = Snapshot();
    kv_Log_ResetForTest();
    ASSERT_EQ(kv_Log_Open("version4.log"), 1);
    gStatus.clear();
    LoadFrom(1);
    const std::string log = ClosedLog("version4.log");
    EXPECT_EQ(0, drevMain_newGameRequest.load());
    if (loads) {
      EXPECT_EQ(std::vector<int>{kSaveStatusOk}, gStatus) << log;
      EXPECT_EQ(0, scripttest::RunScript("assert(joined('z') == 'pqrz' and looped() == 'qp' and "
                                         "paired(1) == 'p' and kept[1]() == 'r')"));
      continue;
    }
    EXPECT_EQ(std::vector<int>{kSaveStatusFailed}, gStatus);
    EXPECT_NE(std::string::npos, log.find("[Load] - failed: LUAS restore failed (a save of "
                                          "version 4; this build writes version 5)"))
        << log;
    EXPECT_NE(std::string::npos, log.find("the up-values of the function at line 5 of chunk "
                                          "\"upvalues_differ.lua\""))
        << log;
    EXPECT_EQ(before, Snapshot());
    EXPECT_EQ(0xBEEF, ScriptValue());
  }
}

// A costume table that names one file under many handles (or under other
// spellings of its name) is no save the game makes: a load by a name that
// is live answers that costume. It is refused at the cost of one load of
// the file, with a line, and the game goes on as it was; before, every
// entry loaded the file anew, so a save of some kilobytes naming a costume
// of some megabytes kept the program for hours. The CPU the load may take
// is far above one load of the file and far below one for each entry.
TEST_F(Save, ACostumeNamedByManyEntriesIsRefusedInTimeThatFollowsTheSave) {
  const CosCostumeHandle big = ChoreLibrary::Costume("big.cos", 1000);
  ASSERT_NE(big, 0);
  Cos_Free(big);
  SaveTo(1);
  SetModuleValues(2);
  SetScriptValue(0xBEEF);
  const std::vector<uint8_t> before = Snapshot();
  const std::vector<uint8_t> saved = ReadSlotStream(1);
  std::vector<std::string> names(200, "big.cos");
  names[1] = "./BIG.cos";
  names[2] = "x\\..\\Big.Cos";
  const std::vector<uint8_t> crafted = hostile::CostumeTable(saved, names);
  ASSERT_FALSE(crafted.empty());
  WriteSlotStream(1, crafted);
  gCostumeOpens.clear();
  gPlainOpen = hs_.fileOpen;
  hs_.fileOpen = CountingOpen;
  gStatus.clear();
  const double seconds = vqtest::CpuSecondsOf([&] { LoadFrom(1); });
  hs_.fileOpen = gPlainOpen;
  EXPECT_EQ(std::vector<int>{kSaveStatusFailed}, gStatus);
  EXPECT_EQ(before, Snapshot());
  EXPECT_EQ(0xBEEF, ScriptValue());
  int opens = 0;
  for (const auto& [name, count] : gCostumeOpens) opens += count;
  EXPECT_EQ(1, opens) << "the file is read for its first entry only";
  EXPECT_LT(seconds, 4.0);
  std::remove("big.cos");
}

// A quit that comes while a save loads is taken between the entries of its
// blocks: the load is abandoned with a line that says so, and the game is
// left as it was before the load. Before, nothing in the restore looked at
// the quit, and the load read every costume the save named.
TEST_F(Save, APendingQuitAbandonsTheRestoreBetweenEntries) {
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) {
    names.push_back("quit" + std::to_string(i) + ".cos");
    const CosCostumeHandle h = ChoreLibrary::Costume(names.back().c_str(), 20);
    ASSERT_NE(h, 0);
    Cos_Free(h);
  }
  SaveTo(1);
  SetModuleValues(2);
  SetScriptValue(0xBEEF);
  const std::vector<uint8_t> before = Snapshot();
  const std::vector<uint8_t> crafted = hostile::CostumeTable(ReadSlotStream(1), names);
  ASSERT_FALSE(crafted.empty());
  WriteSlotStream(1, crafted);
  ASSERT_EQ(0, SDL_InitSubSystem(SDL_INIT_EVENTS)) << SDL_GetError();
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("abandoned.log"), 1);
  gCostumeOpens.clear();
  gPlainOpen = hs_.fileOpen;
  hs_.fileOpen = CountingOpen;
  gStatus.clear();
  kv_Platform_PostQuit();
  ASSERT_EQ(1, kv_Platform_QuitPending());
  LoadFrom(1);
  SDL_FlushEvent(SDL_QUIT);
  hs_.fileOpen = gPlainOpen;
  const std::string log = ClosedLog("abandoned.log");
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
  EXPECT_EQ(std::vector<int>{kSaveStatusFailed}, gStatus);
  EXPECT_EQ(before, Snapshot());
  EXPECT_EQ(0xBEEF, ScriptValue());
  EXPECT_EQ(0, drevMain_newGameRequest.load());
  EXPECT_LE(gCostumeOpens.size(), 16u) << "the restore read costumes after the quit";
  EXPECT_NE(log.find("[Load] - COSS restore abandoned at the quit: the program is quitting"),
            std::string::npos)
      << log;
  for (const std::string& name : names) std::remove(name.c_str());
}

namespace {
float gQuitAtBar = -1.0f;

// Runs `step` (a save or a load) with a quit posted when the progress bar is
// drawn at `atBar` (the bar's steps mark where the step has come to), or
// before the step for a negative `atBar`, and returns the log it wrote. The
// quit is still pending after the step.
template <class Step>
std::string WithAQuit(const char* logName, float atBar, Step step) {
  drevMain_Calls().renderDrawProgressBar = [](float f) {
    if (f == gQuitAtBar) kv_Platform_PostQuit();
  };
  kv_Log_ResetForTest();
  EXPECT_EQ(kv_Log_Open(logName), 1);
  gStatus.clear();
  gQuitAtBar = atBar;
  if (atBar < 0.0f) kv_Platform_PostQuit();
  step();
  gQuitAtBar = -1.0f;
  EXPECT_EQ(1, kv_Platform_QuitPending());
  SDL_FlushEvent(SDL_QUIT);
  return ClosedLog(logName);
}
}  // namespace

// The rollback after a load that a quit cut short meets the quit too: the
// scripts' runtime stops reading the running game's own state and keeps it
// as it is (its restore changes nothing until it is whole). The log says
// that the quit stopped that part, where it said the part's restore had
// failed and stayed as the restore left it, which reads as a fault.
// A quit that comes before the load meets the snapshot of the running game
// instead, which the game keeps as it was.
TEST_F(Save, ARollbackThatTheQuitStopsSaysSo) {
  // More than the runtime reads or writes between two looks at the quit.
  ASSERT_EQ(
      scripttest::RunScript("big = {} local i = 1 while i <= 10000 do big[i] = i i = i + 1 end"),
      0);
  SetScriptValue(0x1A1A);
  SaveTo(1);
  SetModuleValues(2);
  SetScriptValue(0xBEEF);
  const std::vector<uint8_t> before = Snapshot();
  ASSERT_EQ(0, SDL_InitSubSystem(SDL_INIT_EVENTS)) << SDL_GetError();
  struct Case {
    const char* name;
    bool duringRestore;
    const char* line;
  };
  const Case kCases[] = {
      {"a quit during the restore", true,
       "[Load] - the game before the load: LUAS restore abandoned at the quit: the program is "
       "quitting"},
      {"a quit before the load", false,
       "[Load] - rollback LUAS save abandoned at the quit: the program is quitting; the game "
       "stays as it was"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The bar's first step is drawn once the snapshot is taken, as the
    // restore begins.
    const std::string log =
        WithAQuit("rollback_quit.log", c.duringRestore ? 0.1f : -1.0f, [this] { LoadFrom(1); });
    EXPECT_EQ(std::vector<int>{kSaveStatusFailed}, gStatus);
    EXPECT_EQ(0xBEEF, ScriptValue());
    EXPECT_EQ(before, Snapshot());
    EXPECT_EQ(0, drevMain_newGameRequest.load());
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(log.find("failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("stays as the restore left it"), std::string::npos) << log;
  }
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

// A quit that comes while the game is saved is taken as the stream is
// written or compressed: the save is abandoned with a line that says so,
// nothing reaches the disk (the slot's old save stays whole) and the game
// goes on as it was. Before, the whole state was written and compressed
// first.
TEST_F(Save, APendingQuitAbandonsTheSaveAndKeepsTheSlot) {
  SaveTo(1);
  const std::vector<uint8_t> old = ReadFile(kv_Save_GetGameStatePath(1));
  ASSERT_FALSE(old.empty());
  SetModuleValues(2);
  SetScriptValue(0xBEEF);
  const std::vector<uint8_t> before = Snapshot();
  ASSERT_EQ(0, SDL_InitSubSystem(SDL_INIT_EVENTS)) << SDL_GetError();
  for (const bool atFullBar : {false, true}) {
    SCOPED_TRACE(atFullBar ? "quit before the compression" : "quit before the save");
    // The progress bar is full once the last block is written: a quit
    // posted then meets the compression.
    const std::string log =
        WithAQuit("save_quit.log", atFullBar ? 1.0f : -1.0f, [this] { SaveTo(1); });
    EXPECT_EQ(std::vector<int>{kSaveStatusFailed}, gStatus);
    EXPECT_EQ(old, ReadFile(kv_Save_GetGameStatePath(1)));
    EXPECT_EQ(before, Snapshot());
    EXPECT_NE(log.find("abandoned at the quit: the program is quitting; the slot is kept as it was"),
              std::string::npos)
        << log;
  }
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

// A refused load whose rollback meets a block that its module refuses
// (the running game's own state) still brings back every other block, the
// scripts' state with them, and no new game replaces the game. Before, the
// rollback stopped at that block and a new game started.
TEST_F(Save, ARollbackThatAModuleRefusesLeavesTheRestOfTheGameAsItWas) {
  struct Case {
    const char* name;
    int failG, failI;  // the block that fails the load (and the rollback)
    int refuseG, refuseI;  // a block whose running state is refused (-1: none)
  };
  const Case kCases[] = {
      {"a block that every stream fails", 0, 8, -1, -1},
      {"the last block fails the load, an early one refuses the running state", 1, 1, 0, 8},
  };
  RemoveFakeModules();
  InstallFakeModules(&hs_, true);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetModuleValues(1);
    SetScriptValue(0x1A1A);
    SaveTo(1);
    SetModuleValues(2);
    SetScriptValue(0xBEEF);
    const std::vector<uint8_t> before = Snapshot();
    gFailRestore[c.failG][c.failI] = true;
    if (c.refuseG >= 0) gRefusedValue[c.refuseG][c.refuseI] = gValue[c.refuseG][c.refuseI];
    kv_Log_ResetForTest();
    ASSERT_EQ(kv_Log_Open("rollback.log"), 1);
    ClearEvents();
    gStatus.clear();
    LoadFrom(1);
    const std::string log = ClosedLog("rollback.log");
    gFailRestore[c.failG][c.failI] = false;
    EXPECT_EQ(std::vector<int>{kSaveStatusFailed}, gStatus);
    EXPECT_EQ(0, drevMain_newGameRequest.load());
    EXPECT_EQ(std::string::npos, Events().find("BOOT")) << Events();
    EXPECT_EQ(std::string::npos, log.find("starting new game")) << log;
    EXPECT_EQ(0xBEEF, ScriptValue());
    if (c.refuseG < 0) {
      EXPECT_EQ(before, Snapshot());
      continue;
    }
    // The refused block keeps what the load left; every other is as before.
    EXPECT_EQ(1000 + 100 * c.refuseG + c.refuseI, gValue[c.refuseG][c.refuseI]);
    gValue[c.refuseG][c.refuseI] = gRefusedValue[c.refuseG][c.refuseI];
    gRefusedValue[c.refuseG][c.refuseI] = 0;
    EXPECT_EQ(before, Snapshot());
    EXPECT_NE(std::string::npos, log.find("[Load] - the game before the load: COMS restore "
                                          "failed; that part stays as the restore left it"))
        << log;
  }
}

// ---- Music snapshot --------------------------------------------------------------

TEST_F(Save, MusicSnapshotKeepsItsOwnBuffer) {
  // Without a restore slot in the sound module nothing happens.
  ClearEvents();
  drevMain_RestoreMelosSnapshot();
  EXPECT_EQ("", Events());
  RemoveFakeModules();
  InstallFakeModules(&hs_, true);
  // Before any snapshot the music still stops; there is nothing to read.
  PlayMusic();
  ClearEvents();
  gValue[1][1] = 76;
  drevMain_RestoreMelosSnapshot();
  EXPECT_EQ("stopSounds", Events());
  EXPECT_EQ(76u, gValue[1][1]);
  gValue[1][1] = 77;
  drevMain_SnapshotMelos();
  gValue[1][1] = 78;
  // While an operation runs both do nothing.
  drevMain_saveIoState.store(kSaveIoWriting);
  drevMain_RestoreMelosSnapshot();
  EXPECT_EQ(78u, gValue[1][1]);
  drevMain_saveIoState.store(kSaveIoIdle);
  // A save between snapshot and restore does not disturb it.
  SaveTo(1);
  drevMain_RestoreMelosSnapshot();
  EXPECT_EQ(77u, gValue[1][1]);
  StopMusic();
}

// ---- Thumbnail ---------------------------------------------------------------------

TEST_F(Save, ThumbnailNeedsItsExactByteCountAtAValidOffset) {
  constexpr uint32_t kPixels = 250 * 188 * 2;
  auto make = [](uint32_t offset, uint32_t count, size_t pixels) {
    std::vector<uint8_t> f;
    PutU32(f, offset);
    f.resize(offset, 0xAA);
    PutU32(f, count);
    for (size_t i = 0; i < pixels; ++i) f.push_back(static_cast<uint8_t>(i));
    return f;
  };
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool valid;
  } cases[] = {
      {"good", make(16, kPixels, kPixels), true},
      {"count one short", make(16, kPixels - 1, kPixels), false},
      {"count too large", make(16, kPixels + 2, kPixels + 2), false},
      {"pixels cut", make(16, kPixels, kPixels - 10), false},
      {"empty", {}, false},
  };
  for (auto& c : cases) {
    WriteFile("thumb.bin", c.bytes);
    DisplayBuffer* image = drevMain_LoadSaveImage("thumb.bin");
    EXPECT_EQ(c.valid, image != nullptr) << c.name;
    if (image) {
      EXPECT_EQ(250, image->format.width);
      EXPECT_EQ(188, image->format.height);
      EXPECT_EQ(16, image->format.format.bitsPerPixel);
      EXPECT_EQ(0x01, static_cast<uint8_t*>(image->pixels)[1]);
    }
    stdDisplay_FreeBuffer(image);
  }
  // An offset past the end of the file.
  std::vector<uint8_t> far;
  PutU32(far, 1u << 30);
  WriteFile("thumb.bin", far);
  EXPECT_EQ(nullptr, drevMain_LoadSaveImage("thumb.bin"));
  EXPECT_EQ(nullptr, drevMain_LoadSaveImage("missing.bin"));
}

}  // namespace
