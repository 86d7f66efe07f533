// Instances and chore playback.
#include "chore_test_host.h"

namespace chore_test {
namespace {

// Each test builds its own costume; these hold its handle, record and chore index for the helpers
// and cases.
class PlayTest : public ChoreTest {
 protected:
  CosCostumeHandle costume_ = 0;
  CosCostume* record_ = nullptr;
  int chore_ = -1;

  // A costume with one keyframe component (no instanceData callback, so its
  // hash 12 is its instance data) and one chore of the given length with keys
  // at the given times (value = time / 10).
  CosInstHandle MakeChore(int length, std::initializer_list<int> times) {
    costume_ = Cos_New();
    record_ = CosUtil_PtrFromHandle(costume_);
    EXPECT_EQ(Cos_RegisterComponent(costume_, "walk", 12, kKeyf, 0, 0, nullptr), 1);
    chore_ = CosUtil_AddChore(record_);
    for (int t : times) EXPECT_EQ(CosUtil_AddIntKey(record_, chore_, 0, t, t / 10), 1);
    // Set after the keys, since each added key raises the length to its time; this way the given
    // length wins.
    record_->chores[chore_].length = length;
    const CosInstHandle h = Cos_CreateCosInstance(costume_, 0);
    g_events.clear();
    return h;
  }
  // Mirrors the fake keyframe tag's event: v is the key value, t the time from the key to the end
  // of the step, i the instance. A key at 100 met in a step from 0 to 200 gives t100.
  static std::string Apply(int value, int since, CosInstHandle h = 1) {
    return "apply KEYF d12 v" + std::to_string(value) + " t" + std::to_string(since) + " i" +
           std::to_string(h);
  }
  int Elapsed(CosInstHandle h) {
    // The elapsed time is seen through the save words.
    g_save.clear();
    EXPECT_EQ(Cos_SaveInstance(h, &SaveWrite), 0);
    return int(GetU32(g_save, g_save.size() - 4));
  }
};

// Four steps of 250 reach the length of 1000: the key at 0 is applied once with t250, the key at
// 1000 is not, the chore stops and elapsed returns to 0. Later steps of all chores or of this one
// apply nothing.
TEST_F(PlayTest, NonLoopingChoreEndsAtItsLength) {
  const CosInstHandle h = MakeChore(1000, {0, 1000});
  ASSERT_EQ(Cos_InstPlayChore(h, chore_, 0, 0), 1);
  for (int step = 0; step < 4; ++step) EXPECT_EQ(Cos_InstUpdateChores(h, 250), 1);
  EXPECT_EQ(g_events, (std::vector<std::string>{Apply(0, 250)}));
  EXPECT_EQ(Cos_InstChoreStatus(h, chore_), 0) << "ended";
  EXPECT_EQ(Elapsed(h), 0);
  g_events.clear();
  EXPECT_EQ(Cos_InstUpdateChores(h, 777), 1);
  EXPECT_EQ(Cos_InstUpdateChore(h, chore_, 777), 1);
  EXPECT_TRUE(g_events.empty()) << "not playing";
}

// Case one: elapsed 900 plus 200 crosses the key at 1000 (t100), wraps, meets the key at 0 with
// 100 of the step left, and ends at 100. Case two: the key at 10 falls at 10, 110, 210 and 310 of
// a 350 step, giving t340 down to t40, and 350 mod 100 leaves 50. Case three applies the key at
// 300 but not the one at 500.
TEST_F(PlayTest, LoopingWrapsAndPlaysTheRestOfTheStep) {
  struct Case {
    const char* what;
    int length;
    std::initializer_list<int> times;
    int start;  // elapsed before the step (reached with a first, key-less step)
    int step;
    std::vector<std::string> applied;
    int elapsed;
  } cases[] = {
      {"wrap over the end", 1000, {0, 1000}, 900, 200, {Apply(100, 100), Apply(0, 100)}, 100},
      {"step longer than the chore",
       100,
       {10},
       0,
       350,
       {Apply(1, 340), Apply(1, 240), Apply(1, 140), Apply(1, 40)},
       50},
      {"window [e, e+s): key at e applied, key at e+s left",
       1000,
       {300, 500},
       300,
       200,
       {Apply(30, 200)},
       500},
  };
  for (const Case& c : cases) {
    const CosInstHandle h = MakeChore(c.length, c.times);
    ASSERT_EQ(Cos_InstPlayChore(h, chore_, 1, 0), 1);
    if (c.start) {
      // Move to the start without crossing a key: keys are placed after it.
      CosChore& chore = record_->chores[chore_];
      const int saved = chore.tracks[0].numKeys;
      chore.tracks[0].numKeys = 0;
      Cos_InstUpdateChore(h, chore_, c.start);
      chore.tracks[0].numKeys = saved;
      g_events.clear();
    }
    Cos_InstUpdateChores(h, c.step);
    EXPECT_EQ(g_events, c.applied) << c.what;
    EXPECT_EQ(Elapsed(h), c.elapsed) << c.what;
    EXPECT_EQ(Cos_InstChoreStatus(h, chore_), 7) << c.what;
    // Freeing the costume also frees its instance, so the next case's instance is handle 1 again,
    // as Apply assumes.
    Cos_Free(costume_);
  }
}

// The step still applies the key at 0, then the looping chore ends instead of wrapping over no
// time; a negative length ends the same way.
TEST_F(PlayTest, LoopingChoreOfLengthZeroEndsInsteadOfSpinning) {
  const CosInstHandle h = MakeChore(0, {0});
  ASSERT_EQ(Cos_InstPlayChore(h, chore_, 1, 0), 1);
  EXPECT_EQ(Cos_InstUpdateChores(h, 10), 1);
  EXPECT_EQ(g_events, (std::vector<std::string>{Apply(0, 10)}));
  EXPECT_EQ(Cos_InstChoreStatus(h, chore_), 0);
  record_->chores[chore_].length = -5;
  ASSERT_EQ(Cos_InstPlayChore(h, chore_, 1, 0), 1);
  EXPECT_EQ(Cos_InstUpdateChores(h, 10), 1);
  EXPECT_EQ(Cos_InstChoreStatus(h, chore_), 0);
}

// Status bits as these answers show them: 1 playing, 2 looping, 4 advancing with
// Cos_InstUpdateChores. Play with loop gives 7, pause clears 1 for 6, loop off clears 2 for 4,
// manual advance clears 4 for 0, and undoing both gives 6.
TEST_F(PlayTest, FlagsOfPlayPauseLoopAndManualAdvance) {
  const CosInstHandle h = MakeChore(1000, {100});
  EXPECT_EQ(Cos_InstPlayChore(h, chore_, 1, 0), 1);
  EXPECT_EQ(Cos_InstChoreStatus(h, chore_), 7);
  EXPECT_EQ(Cos_InstPauseChore(h, chore_), 1);
  EXPECT_EQ(Cos_InstChoreStatus(h, chore_), 6);
  EXPECT_EQ(Cos_InstSetChoreLoop(h, chore_, 0), 1);
  EXPECT_EQ(Cos_InstChoreStatus(h, chore_), 4);
  EXPECT_EQ(Cos_InstSetChoreAdv(h, chore_, 1), 1);
  EXPECT_EQ(Cos_InstChoreStatus(h, chore_), 0);
  EXPECT_EQ(Cos_InstSetChoreAdv(h, chore_, 0), 1);
  EXPECT_EQ(Cos_InstSetChoreLoop(h, chore_, 1), 1);
  EXPECT_EQ(Cos_InstChoreStatus(h, chore_), 6);

  // Manual chores advance only through Cos_InstUpdateChore.
  EXPECT_EQ(Cos_InstPlayChore(h, chore_, 0, 1), 1);
  EXPECT_EQ(Cos_InstChoreStatus(h, chore_), 1);
  Cos_InstUpdateChores(h, 200);
  EXPECT_TRUE(g_events.empty());
  // The manual update covers 0 to 200, so the key at 100 is applied with t100.
  Cos_InstUpdateChore(h, chore_, 200);
  EXPECT_EQ(g_events, (std::vector<std::string>{Apply(10, 100)}));

  // Pause keeps elapsed; play resumes from it.
  EXPECT_EQ(Cos_InstPauseChores(h), 1);
  EXPECT_EQ(Elapsed(h), 200);
  EXPECT_EQ(Cos_InstPlayChore(h, chore_, 0, 0), 1);
  EXPECT_EQ(Elapsed(h), 200);

  // Bad chore indexes and handles: 0, nothing changed.
  for (int bad : {-1, 1, 1000}) {
    EXPECT_EQ(Cos_InstPlayChore(h, bad, 0, 0), 0) << bad;
    EXPECT_EQ(Cos_InstStopChore(h, bad), 0) << bad;
    EXPECT_EQ(Cos_InstPauseChore(h, bad), 0) << bad;
    EXPECT_EQ(Cos_InstUpdateChore(h, bad, 10), 0) << bad;
    EXPECT_EQ(Cos_InstCompleteChore(h, bad), 0) << bad;
    EXPECT_EQ(Cos_InstSetChoreLoop(h, bad, 1), 0) << bad;
    EXPECT_EQ(Cos_InstSetChoreAdv(h, bad, 1), 0) << bad;
    EXPECT_EQ(Cos_InstChoreStatus(h, bad), 0) << bad;
    EXPECT_EQ(Cos_InstChoreName(h, bad), nullptr) << bad;
  }
  for (CosInstHandle bad : {0, -3, 2, 99}) {
    EXPECT_EQ(Cos_InstPlayChore(bad, 0, 0, 0), 0) << bad;
    EXPECT_EQ(Cos_InstUpdateChores(bad, 10), 0) << bad;
    EXPECT_EQ(Cos_InstStopChores(bad), 0) << bad;
    EXPECT_EQ(Cos_InstCountChores(bad), 0) << bad;
    EXPECT_EQ(Cos_InstCountComponents(bad), 0) << bad;
    EXPECT_EQ(Cos_InstGetInstanceData(bad, 0, nullptr), 0u) << bad;
  }
  // Only the event from the manual update remains; no refused call produced one.
  EXPECT_TRUE(g_events.size() == 1);
}

// Completing a manual chore at elapsed 900 applies the key at 950 with t50, measured to the
// length, skips the key at 1000, stops the chore and resets elapsed.
TEST_F(PlayTest, CompleteAppliesTheRestButNotTheKeyAtTheLength) {
  const CosInstHandle h = MakeChore(1000, {950, 1000});
  ASSERT_EQ(Cos_InstPlayChore(h, chore_, 1, 1), 1);
  Cos_InstUpdateChore(h, chore_, 900);
  g_events.clear();
  EXPECT_EQ(Cos_InstCompleteChore(h, chore_), 1);
  EXPECT_EQ(g_events, (std::vector<std::string>{Apply(95, 50)}));
  EXPECT_EQ(Cos_InstChoreStatus(h, chore_), 0);
  EXPECT_EQ(Elapsed(h), 0);

  // Completing all leaves flags alone: a looping chore wraps and plays on.
  ASSERT_EQ(Cos_InstPlayChore(h, chore_, 1, 0), 1);
  g_events.clear();
  EXPECT_EQ(Cos_InstCompleteChores(h), 1);
  EXPECT_EQ(g_events, (std::vector<std::string>{Apply(95, 50)}));
  EXPECT_EQ(Cos_InstChoreStatus(h, chore_), 7);
  EXPECT_EQ(Elapsed(h), 0);
}

TEST_F(PlayTest, StopCallsStopComponentEvenWhenNotPlaying) {
  const CosInstHandle h = MakeChore(1000, {100});
  // The stop callback runs even though the chore never started.
  EXPECT_EQ(Cos_InstStopChore(h, chore_), 1);
  EXPECT_EQ(g_events, (std::vector<std::string>{"stop d12"}));
  g_events.clear();
  Cos_InstPlayChore(h, chore_, 0, 0);
  Cos_InstUpdateChores(h, 300);
  g_events.clear();
  // After 300 of play, stopping all chores calls stop once, clears the status and resets elapsed.
  EXPECT_EQ(Cos_InstStopChores(h), 1);
  EXPECT_EQ(g_events, (std::vector<std::string>{"stop d12"}));
  EXPECT_EQ(Cos_InstChoreStatus(h, chore_), 0);
  EXPECT_EQ(Elapsed(h), 0);
}

// The float key is added first, so fade owns track 0 and its key comes first. Over a step of 50,
// the float key at 20 gives t30, then the walk keys follow in time order, 10 with t40 and 30 with
// t20, though 30 was added first.
TEST_F(PlayTest, KeysOfSeveralTracksGoTrackByTrackInTimeOrder) {
  costume_ = Cos_New();
  record_ = CosUtil_PtrFromHandle(costume_);
  ASSERT_EQ(Cos_RegisterComponent(costume_, "walk", 12, kKeyf, 0, 0, nullptr), 1);
  ASSERT_EQ(Cos_RegisterComponent(costume_, "fade", 13, kFloat, 0, 0, nullptr), 1);
  chore_ = CosUtil_AddChore(record_);
  CosUtil_AddFloatKey(record_, chore_, 1, 20, 0.5f);
  CosUtil_AddIntKey(record_, chore_, 0, 30, 3);
  CosUtil_AddIntKey(record_, chore_, 0, 10, 1);
  CosUtil_SetChoreLength(record_, chore_, 100);
  const CosInstHandle h = Cos_CreateCosInstance(costume_, 0);
  g_events.clear();
  Cos_InstPlayChore(h, chore_, 0, 0);
  Cos_InstUpdateChores(h, 50);
  // The fake reports the float's bit pattern as a signed integer, so the expected value is built
  // the same way.
  int32_t half = 0;
  const float f = 0.5f;
  memcpy(&half, &f, 4);
  EXPECT_EQ(g_events,
            (std::vector<std::string>{"apply FLOT d13 v" + std::to_string(half) + " t30 i1",
                                      Apply(1, 40), Apply(3, 20)}));
}

// Instance data is made for roots first, body (0) and leg (4), then arm (2) under body and hand
// (3) under arm; walk's tag makes no data event. Destruction runs in index order. Without an
// instance hook the user value 42 is not kept.
TEST_F(PlayTest, CreationMakesDataRootsFirstAndTheHookCanRefuse) {
  costume_ = Cos_New();
  ASSERT_EQ(Cos_RegisterComponent(costume_, "body", 11, kModel, 0, 0, nullptr), 1);
  ASSERT_EQ(Cos_RegisterComponent(costume_, "walk", 12, kKeyf, 0, 0, nullptr), 1);
  ASSERT_EQ(Cos_RegisterComponent(costume_, "arm", 13, kMesh, 11, kModel, nullptr), 1);
  ASSERT_EQ(Cos_RegisterComponent(costume_, "hand", 14, kMesh, 13, kMesh, nullptr), 1);
  ASSERT_EQ(Cos_RegisterComponent(costume_, "leg", 15, kMesh, 0, 0, nullptr), 1);
  g_events.clear();
  const CosInstHandle h = Cos_CreateCosInstance(costume_, 42);
  ASSERT_EQ(h, 1);
  EXPECT_EQ(g_events, (std::vector<std::string>{"data i1 k0 m1", "data i1 k4 m1", "data i1 k2 m1",
                                                "data i1 k3 m1"}));
  EXPECT_EQ(Cos_InstGetUserData(h), 0) << "no instance hook: the user value becomes 0";
  uint32_t code = 0;
  EXPECT_EQ(Cos_InstGetInstanceData(h, 0, &code), 5000u);
  EXPECT_EQ(code, kModel);
  EXPECT_EQ(Cos_InstGetInstanceData(h, 1, nullptr), 12u) << "no callback: the hash";
  EXPECT_EQ(Cos_InstGetInstanceData(h, 5, nullptr), 0u);
  EXPECT_EQ(Cos_InstGetInstanceData(h, -1, nullptr), 0u);
  uintptr_t hash = 0;
  int parent = 0;
  // hand's parent index is 2, arm, the component with hash 13.
  const CosComponent* info = Cos_InstComponentInfo(h, 3, &code, &hash, &parent);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->name, "hand");
  EXPECT_EQ(hash, 14u);
  EXPECT_EQ(parent, 2);
  EXPECT_EQ(Cos_InstComponentInfo(h, 5, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(Cos_InstCountComponents(h), 5);
  CosCostumeHandle owner = 0;
  EXPECT_EQ(Cos_InstGetCostume(h, &owner), CosUtil_PtrFromHandle(costume_));
  EXPECT_EQ(owner, costume_);
  Cos_InstSetUserData(h, 9);
  EXPECT_EQ(Cos_InstGetUserData(h), 9);

  // A hook that refuses: it sees mode 1, then 0, and all data is destroyed.
  static std::vector<std::string>* sink;
  sink = &g_events;
  // The hook is asked with mode 1 once all data exists and sees the user value 42; its refusal
  // brings a second call with mode 0, then all data is destroyed in index order and creation
  // answers 0.
  Cos_RegisterInstanceHook([](CosInstHandle i, int mode) {
    sink->push_back("hook i" + std::to_string(i) + " m" + std::to_string(mode));
    EXPECT_EQ(Cos_InstGetUserData(i), 42);
    return 0;
  });
  g_events.clear();
  EXPECT_EQ(Cos_CreateCosInstance(costume_, 42), 0);
  EXPECT_EQ(g_events,
            (std::vector<std::string>{"data i2 k0 m1", "data i2 k4 m1", "data i2 k2 m1",
                                      "data i2 k3 m1", "hook i2 m1", "hook i2 m0", "data i2 k0 m0",
                                      "data i2 k2 m0", "data i2 k3 m0", "data i2 k4 m0"}));
  EXPECT_EQ(Cos_InstGetUserData(2), 0) << "slot is free again";
  Cos_RegisterInstanceHook(nullptr);

  g_events.clear();
  EXPECT_EQ(Cos_FreeCosInstance(h), 1);
  EXPECT_EQ(g_events, (std::vector<std::string>{"data i1 k0 m0", "data i1 k2 m0", "data i1 k3 m0",
                                                "data i1 k4 m0"}));
}

// Rescue moves an instance only to a live costume: 40 and other + 1 name none, so the owner stays.
TEST_F(PlayTest, RescueFollowsALiveCostumeOnly) {
  const CosInstHandle h = MakeChore(1000, {100});
  const CosCostumeHandle other = Cos_New();
  Cos_InstRescue(h, 40);
  Cos_InstRescue(h, other + 1);
  CosCostumeHandle owner = 0;
  Cos_InstGetCostume(h, &owner);
  EXPECT_EQ(owner, costume_);
  Cos_InstRescue(h, other);
  Cos_InstGetCostume(h, &owner);
  EXPECT_EQ(owner, other);
  // The other costume has no chores: the instance's chore states are not
  // reached through it.
  EXPECT_EQ(Cos_InstCountChores(h), 0);
  EXPECT_EQ(Cos_InstPlayChore(h, 0, 0, 0), 0);
  // Back on its first costume, the instance reaches its one chore again.
  Cos_InstRescue(h, costume_);
  EXPECT_EQ(Cos_InstCountChores(h), 1);
  EXPECT_STREQ(Cos_InstChoreName(h, 0)->name, "<unnamed>");
}

// Callbacks that call back into the library mid-step: the step stops where
// its records went away, without touching freed memory.
CosCostumeHandle g_victim = 0;
// The key value chooses what the callback tears down mid-step: 1 frees this instance, 2 the whole
// costume, 3 stops every chore of the instance.
int FreeingApply(uint32_t, uintptr_t, int, int32_t value, int32_t, int32_t, int,
                 CosInstHandle instance) {
  if (value == 1) Cos_FreeCosInstance(instance);
  if (value == 2) Cos_Free(g_victim);
  if (value == 3) Cos_InstStopChores(instance);
  return 1;
}

// Each round has a killer track with keys at 10 and 20 and a walk track with a key at 10, in a
// looping chore of 100 stepped by 250. After either free, no walk key may be applied and the
// instance has no chores left; after the stop the chore reads stopped and some events were
// recorded.
TEST_F(PlayTest, CallbacksMayFreeWhatIsPlaying) {
  const CosTagCallbacks callbacks{&FreeingApply, &FakeAdd, nullptr, nullptr,
                                  nullptr,       nullptr,  nullptr};
  ASSERT_EQ(Cos_NewIntTag(Cos_MakeCode("KILL"), "killer", 0, &callbacks, 0), 1);
  for (int value : {1, 2, 3}) {
    g_victim = Cos_New();
    CosCostume* costume = CosUtil_PtrFromHandle(g_victim);
    ASSERT_EQ(Cos_RegisterComponent(g_victim, "k", 1, Cos_MakeCode("KILL"), 0, 0, nullptr), 1);
    ASSERT_EQ(Cos_RegisterComponent(g_victim, "w", 2, kKeyf, 0, 0, nullptr), 1);
    const int chore = CosUtil_AddChore(costume);
    CosUtil_AddIntKey(costume, chore, 0, 10, value);
    CosUtil_AddIntKey(costume, chore, 0, 20, value);
    CosUtil_AddIntKey(costume, chore, 1, 10, 0);
    CosUtil_SetChoreLength(costume, chore, 100);
    const CosInstHandle h = Cos_CreateCosInstance(g_victim, 0);
    Cos_InstPlayChore(h, chore, 1, 0);
    g_events.clear();
    EXPECT_EQ(Cos_InstUpdateChores(h, 250), 1) << value;
    if (value == 3) {
      EXPECT_EQ(Cos_InstChoreStatus(h, chore), 0);
      EXPECT_FALSE(g_events.empty());
    } else {
      for (const std::string& e : g_events) {
        EXPECT_NE(e.rfind("apply", 0), 0u) << value << ": nothing applied after the free";
      }
      EXPECT_EQ(Cos_InstCountChores(h), 0) << value;
    }
    // For value 2 the costume is already gone and this call is refused.
    Cos_Free(g_victim);
  }
}

// The chores that play, as the chore hook counts them: every start asks it,
// and it may refuse (the chore stays stopped and the call answers 0); every
// stop is told once, however it comes.
int g_playing = 0;
int g_mostPlaying = 0;
std::vector<std::string> g_told;
// Refuses a start once g_playing reaches g_mostPlaying; a stop always lowers the count and is
// accepted.
int CountingHook(CosInstHandle instance, int chore, int playing) {
  g_told.push_back((playing ? "start i" : "stop i") + std::to_string(instance) + " c" +
                   std::to_string(chore));
  if (!playing) {
    --g_playing;
    return 1;
  }
  if (g_playing == g_mostPlaying) return 0;
  ++g_playing;
  return 1;
}

TEST_F(PlayTest, TheChoreHookHearsEveryStartAndStop) {
  costume_ = Cos_New();
  record_ = CosUtil_PtrFromHandle(costume_);
  ASSERT_EQ(Cos_RegisterComponent(costume_, "walk", 12, kKeyf, 0, 0, nullptr), 1);
  for (int c = 0; c < 4; ++c) {
    CosUtil_AddChore(record_);
    // Chore 0 is 100 long so one step of 150 ends it; the others are 1000.
    CosUtil_SetChoreLength(record_, c, c == 0 ? 100 : 1000);
  }
  const CosInstHandle h = Cos_CreateCosInstance(costume_, 0);
  const CosInstHandle other = Cos_CreateCosInstance(costume_, 0);
  ASSERT_EQ(Cos_InstCountChores(other), 4);
  EXPECT_EQ(Cos_RegisterChoreHook(&CountingHook), nullptr);
  g_playing = 0;
  g_mostPlaying = 3;
  const struct {
    const char* what;
    int (*step)(CosInstHandle h, CosInstHandle other);
    int answer;
    int playing;
  } steps[] = {
      {"a play", [](CosInstHandle h, CosInstHandle) { return Cos_InstPlayChore(h, 0, 0, 0); }, 1,
       1},
      {"a play of a playing chore",
       [](CosInstHandle h, CosInstHandle) { return Cos_InstPlayChore(h, 0, 0, 0); }, 1, 1},
      {"two more",
       [](CosInstHandle h, CosInstHandle o) {
         return Cos_InstPlayChore(h, 1, 1, 0) + Cos_InstPlayChore(o, 1, 1, 0);
       },
       2, 3},
      {"a play past the most",
       [](CosInstHandle, CosInstHandle o) { return Cos_InstPlayChore(o, 2, 0, 0); }, 0, 3},
      {"a complete past the most",
       [](CosInstHandle, CosInstHandle o) { return Cos_InstCompleteChore(o, 2); }, 0, 3},
      {"the end of its clock",
       [](CosInstHandle h, CosInstHandle) { return Cos_InstUpdateChores(h, 150); }, 1, 2},
      {"a pause", [](CosInstHandle h, CosInstHandle) { return Cos_InstPauseChores(h); }, 1, 1},
      {"a complete", [](CosInstHandle, CosInstHandle o) { return Cos_InstCompleteChore(o, 3); }, 1,
       1},
      {"the instance freed", [](CosInstHandle, CosInstHandle o) { return Cos_FreeCosInstance(o); },
       1, 0},
  };
  // Replaying chore 0 asks nothing; chore 1 on both instances makes 3; chore 2 is refused by play
  // and again by complete; the 150 step ends chore 0 and the pause stops chore 1 of h; completing
  // chore 3 starts and stops it; freeing other stops its chore 1.
  for (const auto& s : steps) {
    EXPECT_EQ(s.step(h, other), s.answer) << s.what;
    EXPECT_EQ(g_playing, s.playing) << s.what;
  }
  EXPECT_EQ(Cos_InstChoreStatus(other, 2), 0);
  EXPECT_EQ(g_told, (std::vector<std::string>{
                        "start i1 c0", "start i1 c1", "start i2 c1", "start i2 c2", "start i2 c2",
                        "stop i1 c0", "stop i1 c1", "start i2 c3", "stop i2 c3", "stop i2 c1"}));
  Cos_RegisterChoreHook(nullptr);
}

// A frame's update meets the playing chores in ascending order, as a pass
// over every chore would: a chore that a key starts further on plays in the
// same pass, one before the chore being advanced waits for the next.
CosInstHandle g_player = 0;
// Starts on g_player the chore whose index is the key value.
int PlayingApply(uint32_t, uintptr_t, int, int32_t value, int32_t, int32_t, int, CosInstHandle) {
  Cos_InstPlayChore(g_player, value, 0, 0);
  return 1;
}

// Each chore holds a walk key at 0 worth 100 times its index. Stepping chore 1 by 16 applies v100
// and its player keys start chores 3 and 0; chore 3 comes later in the pass and applies v300 at
// once, while chore 0 was already passed and waits. The second step applies only chore 0's key,
// since the other keys at 0 lie behind their chores.
TEST_F(PlayTest, AChoreAKeyStartsFurtherOnPlaysInTheSamePass) {
  const CosTagCallbacks callbacks{&PlayingApply, &FakeAdd, nullptr, nullptr,
                                  nullptr,       nullptr,  nullptr};
  ASSERT_EQ(Cos_NewIntTag(Cos_MakeCode("PLAY"), "player", 0, &callbacks, 0), 1);
  costume_ = Cos_New();
  record_ = CosUtil_PtrFromHandle(costume_);
  ASSERT_EQ(Cos_RegisterComponent(costume_, "walk", 12, kKeyf, 0, 0, nullptr), 1);
  ASSERT_EQ(Cos_RegisterComponent(costume_, "p", 13, Cos_MakeCode("PLAY"), 0, 0, nullptr), 1);
  for (int c = 0; c < 4; ++c) {
    CosUtil_AddChore(record_);
    CosUtil_SetChoreLength(record_, c, 1000);
    CosUtil_AddIntKey(record_, c, 0, 0, 100 * c);
  }
  CosUtil_AddIntKey(record_, 1, 1, 0, 3);  // chore 1 starts chore 3 ...
  CosUtil_AddIntKey(record_, 1, 1, 5, 0);  // ... and chore 0
  g_player = Cos_CreateCosInstance(costume_, 0);
  ASSERT_EQ(Cos_InstPlayChore(g_player, 1, 0, 0), 1);
  g_events.clear();
  Cos_InstUpdateChores(g_player, 16);
  EXPECT_EQ(g_events,
            (std::vector<std::string>{Apply(100, 16, g_player), Apply(300, 16, g_player)}));
  g_events.clear();
  Cos_InstUpdateChores(g_player, 16);
  EXPECT_EQ(g_events, (std::vector<std::string>{Apply(0, 16, g_player)}));
  // All three still play, their length of 1000 not yet reached.
  for (int c : {0, 1, 3}) EXPECT_NE(Cos_InstChoreStatus(g_player, c), 0) << c;
}

}  // namespace
}  // namespace chore_test
