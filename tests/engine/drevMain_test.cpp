// The module registry and life cycle with a table of recording fake modules;
// the music configuration, the music host, the scripting runtime's
// collections and its globals are the real ones, seen through what they
// leave behind.
#include "engine/drevMain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "FreeMarker.h"
#include "MusicHostTestSupport.h"
#include "ScriptRuntimeTestSupport.h"
#include "engine/Res.h"
#include "engine/drevMain_Save.h"
#include "engine/drevResource.h"
#include "melos/Melos.h"
#include "std/std.h"
#include "std/stdCompress.h"

namespace {

// Every recorder appends here, and each test compares a slice of it through Since and Seq; SetUp
// clears it, so entries never leak between tests.
std::vector<std::string> gCalls;
int gRestoring = 0;  // the resource binding's restoring flag as last recorded
int gCached = 0;     // the decompression cache's entries as last recorded
// Observe compares only the first MELOS_CFG_SCRIPT_ENABLED entries of Melos_Config against this
// copy, so a change to a later entry records nothing.
std::array<int32_t, MELOS_CFG_SCRIPT_ENABLED> gMusicConfig{};  // as last recorded
// Its Look call, made at the end of every Observe, adds its own entries to gCalls; SetUp plants
// its collections and clears musicPlaying before each test.
musictest::BelowCoreWatch gBelow;

void ClearMusicConfig() {
  // Both the live configuration and the copy go to zero, so the next Observe sees no difference
  // until the start-up writes its budgets.
  std::fill(Melos_Config(), Melos_Config() + gMusicConfig.size(), 0);
  gMusicConfig.fill(0);
}

// Records what changed since the last record: the resource binding's
// restoring flag, "released" when the decompression cache was emptied (what
// releasing the resources leaves behind), the music configuration (the
// start-up's budgets), a collection of the scripts' garbage and the end of
// the music.
void Observe() {
  if (drevResource_IsRestoring() != gRestoring) {
    gRestoring = drevResource_IsRestoring();
    gCalls.push_back(gRestoring ? "restoring.on" : "restoring.off");
  }
  const int cached = stdCompress_CacheCount();
  // Only a drop from a non-empty cache to an empty one counts, so a cache that was never filled
  // never records "released"; FillDecompressionCache sets gCached so the drop can be seen.
  if (gCached > 0 && cached == 0) gCalls.push_back("released");
  gCached = cached;
  // Any number of changed entries gives a single "budgets" entry, which is why each start-up shows
  // up once in the expected sequences.
  if (!std::equal(gMusicConfig.begin(), gMusicConfig.end(), Melos_Config())) {
    std::copy_n(Melos_Config(), gMusicConfig.size(), gMusicConfig.begin());
    gCalls.push_back("budgets");
  }
  gBelow.Look(gCalls);
}

// Records a call, after what changed since the last one.
void Record(const std::string& call) {
  // Observing first puts whatever changed before this call ahead of the call itself in the log.
  Observe();
  gCalls.push_back(call);
}

// Puts one unpacked block into the decompression cache.
void FillDecompressionCache() {
  static uint8_t plain[256];
  static uint8_t packed[256];
  static int packedSize = 0;
  // The statics survive between tests, so the block is compressed once per process and every later
  // call only decompresses it.
  if (packedSize == 0) {
    // The repeating pattern 0..6 compresses to fewer than 256 bytes, which the check on packedSize
    // below requires.
    for (size_t i = 0; i < sizeof plain; i++) plain[i] = static_cast<uint8_t>(i % 7);
    packedSize = stdCompress_Compress(packed, plain, sizeof plain);
  }
  ASSERT_GT(packedSize, 0);
  ASSERT_LT(packedSize, static_cast<int>(sizeof packed));
  uint8_t out[sizeof plain];
  // The decompression is what fills the cache; its count is kept so a later flush records
  // "released".
  ASSERT_EQ(stdCompress_Decompress(out, sizeof out, packed, packedSize),
            static_cast<int>(sizeof plain));
  gCached = stdCompress_CacheCount();
  ASSERT_GT(gCached, 0);
}
// Failure flags indexed by [group][module]: a non-zero value becomes the return value of that
// fake's Init or Start; SetUp zeroes both tables.
int gFailInit[2][kModuleGroupSize];
int gFailStart[2][kModuleGroupSize];

// For example Name(1, 3, "init") gives "B3.init".
std::string Name(int g, int i, const char* op) {
  return std::string(g ? "B" : "A") + std::to_string(i) + "." + op;
}

// The table holds plain function pointers with no context, so each slot gets its own instantiation
// to know which group and index it records.
template <int G, int I>
struct Fake {
  static void Uninit() { Record(Name(G, I, "uninit")); }
  static int Start() {
    Record(Name(G, I, "start"));
    return gFailStart[G][I];
  }
  static void Stop() { Record(Name(G, I, "stop")); }
  // Only uninitialize, startup and shutdown are filled in, so save and the other entries keep
  // whatever the descriptor held; the failure flag is returned after the descriptor is filled.
  static int Init(HostServices*, ModuleDescriptor* d) {
    Record(Name(G, I, "init"));
    d->uninitialize = Uninit;
    d->startup = Start;
    d->shutdown = Stop;
    return gFailInit[G][I];
  }
};

template <int G, size_t... I>
constexpr std::array<ModuleTableEntry, kModuleGroupSize> MakeGroup(std::index_sequence<I...>) {
  // The pack expansion yields kModuleGroupSize entries, one per index, each with the fake's Init
  // and the name "fake".
  return {{{Fake<G, static_cast<int>(I)>::Init, "fake"}...}};
}
// These arrays live for the whole program because SetUp hands their data pointers to
// drevMain_SetModuleTables.
const auto kFakeA = MakeGroup<0>(std::make_index_sequence<kModuleGroupSize>());
const auto kFakeB = MakeGroup<1>(std::make_index_sequence<kModuleGroupSize>());

// The largest physical memory the general library reports.
constexpr uint32_t kFourGigabytes = 0xFFFFFFFFu;

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    HostServices_CopyDefaults(&hs_);
    std_DefaultServices(&hs_);
    std_Startup(&hs_);
    gCalls.clear();
    drevResource_SetRestoring(0);
    gRestoring = 0;
    stdCompress_FlushCache();
    gCached = 0;
    ClearMusicConfig();
    gBelow.musicPlaying = false;
    std::memset(gFailInit, 0, sizeof gFailInit);
    std::memset(gFailStart, 0, sizeof gFailStart);
    // With the largest reported memory the default 24 MB budget applies, as in the first
    // MemoryBudgetAndMusicConfiguration case.
    std_SetPhysicalMemoryForTest(kFourGigabytes);
    drevMain_SetModuleTables(kFakeA.data(), kFakeB.data());
    ASSERT_EQ(Res_Initialize(&hs_, nullptr), 0);
    ASSERT_EQ(Res_Startup(), 0);
    // The calls are reset before the hooks below are set, so each test starts from the defaults
    // with only these recorders replaced.
    drevMain_ResetCalls();
    drevMainCalls& c = drevMain_Calls();
    c.renderSetWaitTimerEnabled = [](int on) { Record(on ? "waitTimer.on" : "waitTimer.off"); };
    c.tolveStop = [] { Record("tolveStop"); };
    c.tolveUpdate = [] {
      Record("tolveUpdate");
      return 1;
    };
    c.forgetShadowMaterial = [] { Record("forgetShadow"); };
    c.luaRunSystemScript = [] {
      Record("systemScript");
      return 1;
    };
    scripts_.Start(&hs_);
    // A script call to BOOT records "call.BOOT", with ".argument" appended when an argument is
    // passed.
    scripttest::ScriptRuntime::DefineRecorders({"BOOT"}, [](const char* name, const char* arg) {
      Record(std::string("call.") + name + (arg ? std::string(".") + arg : ""));
    });
    gBelow.collections.Plant();
  }
  void TearDown() override {
    // These run even when a test has already shut down and uninitialised; a second shutdown does
    // nothing, as StartupFailuresAndRepeats checks.
    drevMain_Shutdown();
    drevMain_Uninitialize();
    drevMain_SetModuleTables(nullptr, nullptr);
    drevMain_ResetCalls();
    freemarker::g_onFree = nullptr;
    Res_Shutdown();
    Res_Uninitialize();
    // The memory limit and the physical memory go back to their defaults, so the next test does
    // not inherit a case's -m value.
    drevMain_SetMaxMemory(24);
    std_SetPhysicalMemoryForTest(0);
    scripts_.Stop();
  }
  // The calls recorded since `from`, as one line.
  static std::string Since(size_t from) {
    std::string s;
    // Entries are joined by single spaces; when from equals the log's size the result is "".
    for (size_t i = from; i < gCalls.size(); i++) s += (s.empty() ? "" : " ") + gCalls[i];
    return s;
  }
  // Both ends are inclusive and it counts down when first > last: Seq('B', 2, 0, "uninit") gives
  // "B2.uninit B1.uninit B0.uninit", and first == last gives one entry.
  static std::string Seq(char g, int first, int last, const char* op) {
    std::string s;
    const int step = first <= last ? 1 : -1;
    for (int i = first;; i += step) {
      s += (s.empty() ? "" : " ") + std::string(1, g) + std::to_string(i) + "." + op;
      if (i == last) break;
    }
    return s;
  }
  HostServices hs_;
  ModuleDescriptor engine_{};
  scripttest::ScriptRuntime scripts_;
};

TEST_F(Registry, WholeLifeCycleRunsInTableOrder) {
  ASSERT_EQ(drevMain_Initialize(&hs_, &engine_), 0);
  EXPECT_EQ(engine_.initialize, drevMain_Initialize);
  EXPECT_EQ(engine_.startup, drevMain_Startup);
  EXPECT_EQ(engine_.shutdown, drevMain_Shutdown);
  EXPECT_EQ(engine_.uninitialize, drevMain_Uninitialize);
  EXPECT_EQ(engine_.save, nullptr);
  ASSERT_EQ(engine_.startup(), 0);
  engine_.shutdown();
  engine_.uninitialize();
  // "budgets" falls between A8.start and B0.start, so the music configuration is written after
  // group A starts and before group B; stops and uninitialisations run B before A, each group in
  // reverse.
  EXPECT_EQ(Since(0), Seq('A', 0, 8, "init") + " " + Seq('B', 0, 8, "init") + " " +
                          Seq('A', 0, 8, "start") + " budgets " + Seq('B', 0, 8, "start") + " " +
                          Seq('B', 8, 0, "stop") + " " + Seq('A', 8, 0, "stop") + " " +
                          Seq('B', 8, 0, "uninit") + " " + Seq('A', 8, 0, "uninit"));
  EXPECT_EQ(drevMain_GetServices(), nullptr);
}

TEST_F(Registry, InitialiseFailureUndoesOnlyTheEarlierModulesOfItsGroup) {
  gFailInit[1][3] = 1;
  EXPECT_EQ(drevMain_Initialize(&hs_, &engine_), 1);
  EXPECT_EQ(drevMain_IsInitialized(), 0);
  // B3's own uninit is absent: only B0..B2, which did initialise, are undone, and group A is left
  // as it is.
  EXPECT_EQ(Since(0),
            Seq('A', 0, 8, "init") + " " + Seq('B', 0, 3, "init") + " " + Seq('B', 2, 0, "uninit"));
  // Uninitialise still undoes group A, which stayed initialised.
  const size_t mark = gCalls.size();
  drevMain_Uninitialize();
  EXPECT_EQ(Since(mark), Seq('A', 8, 0, "uninit"));

  gCalls.clear();
  std::memset(gFailInit, 0, sizeof gFailInit);
  gFailInit[0][2] = 1;
  EXPECT_EQ(drevMain_Initialize(&hs_, &engine_), 1);
  // When group A fails, group B is never initialised at all.
  EXPECT_EQ(Since(0), Seq('A', 0, 2, "init") + " " + Seq('A', 1, 0, "uninit"));
}

TEST_F(Registry, StartupFailuresAndRepeats) {
  ASSERT_EQ(drevMain_Initialize(&hs_, &engine_), 0);
  gFailStart[0][4] = 1;
  size_t mark = gCalls.size();
  EXPECT_EQ(drevMain_Startup(), 1);
  // B never starts here and no "budgets" is recorded, since the configuration is written only
  // after all of group A has started.
  EXPECT_EQ(Since(mark), Seq('A', 0, 4, "start") + " " + Seq('A', 3, 0, "stop"));

  // A group B failure also takes group A out of service again.
  gFailStart[0][4] = 0;
  gFailStart[1][2] = 1;
  mark = gCalls.size();
  EXPECT_EQ(drevMain_Startup(), 1);
  EXPECT_EQ(Since(mark), Seq('A', 0, 8, "start") + " budgets " + Seq('B', 0, 2, "start") + " " +
                             Seq('B', 1, 0, "stop") + " " + Seq('A', 8, 0, "stop"));
  EXPECT_EQ(drevMain_IsStarted(), 0);

  gFailStart[1][2] = 0;
  ASSERT_EQ(drevMain_Startup(), 0);
  mark = gCalls.size();
  // Returning 1 here means "already started", not a failure, and no module is called.
  EXPECT_EQ(drevMain_Startup(), 1);  // already started: nothing runs
  EXPECT_EQ(Since(mark), "");
  drevMain_Shutdown();
  mark = gCalls.size();
  drevMain_Shutdown();  // a second shutdown does nothing
  EXPECT_EQ(Since(mark), "");
}

TEST_F(Registry, MemoryBudgetAndMusicConfiguration) {
  struct Case {
    uint32_t physical;
    int maxMegabytes;  // 0: no -m
    int64_t budget;
    int soundValue6, soundValue8, soundValue11;
  };
  const int64_t MB = 1048576;
  const int64_t kPurge = 12345;
  int64_t savedLimit = 0, savedPurge = 0;
  drevResource_GetBudget(&savedLimit, &savedPurge);
  // Worked rows: 64 MB physical minus 8 MB gives 56 MB below -m 100; 16 MB + 1 byte minus 8 MB
  // gives 8 MB + 1 byte below the default 24 MB; 4000 MB is 4194304000 bytes, above the 32-bit
  // signed range, hence int64_t.
  const Case cases[] = {
      {kFourGigabytes, 0, 24 * MB, 200000, 48000, 9},
      {kFourGigabytes, 100, 100 * MB, 200000, 48000, 9},
      {64 * 1048576, 100, 56 * MB, 200000, 48000, 9},  // capped at physical - 8 MB
      {16 * 1048576, 0, 10 * MB, 100000, 44100, 6},    // exactly 16 MB: small configuration
      {16 * 1048576 + 1, 0, 8 * MB + 1, 200000, 48000, 9},
      {kFourGigabytes, 4000, 4000 * MB, 200000, 48000, 9},  // no 32-bit overflow
  };
  for (const Case& c : cases) {
    std_SetPhysicalMemoryForTest(c.physical);
    // Each case first resets to the default of 24, then applies its -m value; the final 0 must
    // leave that value in place.
    drevMain_SetMaxMemory(24);
    if (c.maxMegabytes) drevMain_SetMaxMemory(c.maxMegabytes);
    drevMain_SetMaxMemory(0);  // ignored
    ClearMusicConfig();
    // A limit of 1 beforehand shows that the start-up replaces the limit, while kPurge checks that
    // it keeps the purge amount.
    drevResource_SetBudget(1, kPurge);
    ASSERT_EQ(drevMain_Initialize(&hs_, &engine_), 0);
    ASSERT_EQ(drevMain_Startup(), 0);
    int64_t limit = 0, purge = 0;
    drevResource_GetBudget(&limit, &purge);
    EXPECT_EQ(limit, c.budget) << c.physical << " " << c.maxMegabytes;
    EXPECT_EQ(purge, kPurge);  // the start-up sets no purge amount
    const int32_t* music = Melos_Config();
    EXPECT_EQ(music[MELOS_CFG_LARGE_REGION_SIZE], c.soundValue6);
    EXPECT_EQ(music[MELOS_CFG_SMALL_REGION_SIZE], c.soundValue8);
    EXPECT_EQ(music[MELOS_CFG_TRACKS], c.soundValue11);
    EXPECT_EQ(music[MELOS_CFG_VOICE_RING], 88000);
    drevMain_Shutdown();
    drevMain_Uninitialize();
  }
  drevResource_SetBudget(savedLimit, savedPurge);
}

TEST_F(Registry, NewGameRestartKeepsTheResourceBinding) {
  musictest::TunePlaying music;
  music.Start();
  ASSERT_EQ(drevMain_Initialize(&hs_, &engine_), 0);
  ASSERT_EQ(drevMain_Startup(), 0);
  Observe();
  gBelow.musicPlaying = true;
  drevMain_RequestNewGame();
  // B5 still appears as "B5.start" in the expected sequence below, because its failure does not
  // stop the restart.
  gFailStart[1][5] = 1;  // a module that fails to restart is logged and the restart goes on
  ASSERT_TRUE(freemarker::Plant([] { Record("freeAll"); }));
  // A filled cache lets the restart's release of the resources show up as "released".
  FillDecompressionCache();
  const size_t mark = gCalls.size();
  drevMain_RestartNewGame();
  EXPECT_EQ(drevMain_newGameRequest.load(), 0);
  // A7 is neither stopped nor started by the restart, and no "budgets" is recorded, since the
  // configuration it writes has not changed.
  const std::string stopA = "A8.stop A6.stop A5.stop A4.stop A3.stop A2.stop A1.stop A0.stop";
  const std::string startA =
      "A0.start A1.start A2.start A3.start A4.start A5.start A6.start A8.start";
  // The restoring flag is raised before any module stops and lowered only after every module has
  // started again; the cache is emptied between the stops and the starts.
  EXPECT_EQ(Since(mark),
            "waitTimer.off stopSounds tolveStop tolveUpdate freeAll forgetShadow "
            "restoring.on gc " +
                Seq('B', 8, 0, "stop") + " " + stopA + " released " + startA + " " +
                Seq('B', 0, 8, "start") + " restoring.off waitTimer.on systemScript call.BOOT");
  drevMain_Shutdown();
  music.Stop();
}

}  // namespace
