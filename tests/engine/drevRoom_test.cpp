// The set module: making sets current and binding them, positional sound,
// rosters and the "ROMS" block.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "../HostileSaves.h"
#include "../TestCpuTime.h"
#include "../TestLog.h"
#include "../melos/SoundsTestHost.h"
#include "RoomTestSupport.h"
#include "engine/ObjectState.h"
#include "engine/WalkPlane.h"
#include "engine/drevResource.h"
#include "melos/SoundsInternal.h"
#include "platform/kv_Log.h"
#include "platform/stdByteOrder.h"
#include "quadrix/qxCamera.h"
#include "std/stdDataFolders.h"
#include "std/stdLiveTable.h"

namespace {

using roomtest::kSmallSet;
using roomtest::RoomTest;

class Sets : public RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    world_.backgrounds = {"wide.bmp", "close.bmp", "dfltroom.bm"};
    world_.colormaps = {"room.cmp", "dfltcmp.cmp"};
    world_.zbuffers = {"wide.zbm"};
    fillsBefore_ = Sounds_FillStreamsRequests();
  }

  int Loads(const std::string& what) const {
    int n = 0;
    for (const std::string& l : world_.loads) n += l == what;
    return n;
  }
  uint32_t fillsBefore_ = 0;
};

// The music host started (no audio device, paused, so that what plays stays
// playing) with short tones in the working folder.
class SoundSets : public Sets {
 protected:
  void SetUp() override {
    Sets::SetUp();
    tones_.Start({"voice.wav", "a.wav", "quiet.wav"}, 22050);
  }
  void TearDown() override {
    tones_.Stop();
    Sets::TearDown();
  }
  // Starts a tone and gives it a volume that no placement sends.
  static void Play(const char* name) {
    ASSERT_GT(Sounds_StartSound(name, 64, 1), 0) << name;
    Mark(name);
  }
  static void Mark(const char* name) { Sounds_SetParam(name, MELOS_PARAM_VOLUME, kMarkVolume); }
  static int Volume(const char* name) { return Sounds_GetParam(name, MELOS_PARAM_VOLUME); }
  static int Pan(const char* name) { return Sounds_GetParam(name, MELOS_PARAM_PAN); }

  static constexpr int kMarkVolume = 3;
  melos_fixtures::TonesOnHost tones_;
};

TEST_F(Sets, MakingASetCurrentBindsItsImagesCamerasAndLights) {
  Room* room = Load(Write("small.set", kSmallSet));
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(room->memorySize, sizeof(Room));
  drevRoom_MakeCurrent(room, "ignored");
  EXPECT_EQ(drevRoom_GetCurrent(), room);
  EXPECT_STREQ(drevRoom_GetCurrentName(), "small.set");
  EXPECT_EQ(Sounds_FillStreamsRequests(), fillsBefore_ + 1);
  EXPECT_EQ(world_.actorSteps, 1);
  ASSERT_TRUE(room->apColormaps[0].valid);
  EXPECT_EQ(Loads("CMAP room.cmp"), 1);
  for (uint32_t i = 0; i < room->numSetups; ++i) {
    const RoomSetup& s = room->setups[i];
    EXPECT_TRUE(s.background.valid) << i;
    ASSERT_NE(s.camera, nullptr);
    EXPECT_EQ(s.camera->lightCount, 2);
    EXPECT_FLOAT_EQ(s.camera->lightPositions[1].z, 6.0f);
  }
  EXPECT_TRUE(room->setups[0].zbuffer.valid);
  EXPECT_FALSE(room->setups[1].zbuffer.valid);  // it names none
  EXPECT_NEAR(room->lights[0].light.cosOuter, std::cos(40.0 * 3.14159265 / 180.0), 1e-3);
  EXPECT_NE(drevRoom_GetSetupBackground(room, 0), nullptr);
  EXPECT_NE(drevRoom_GetSetupZBuffer(room, 0), nullptr);
  EXPECT_EQ(drevRoom_GetSetupZBuffer(room, 1), nullptr);
  EXPECT_EQ(drevRoom_GetSetupBackground(room, 2), nullptr);  // no such setup
  char name[kRoomNameSize];
  EXPECT_EQ(drevRoom_GetCurrentSetupName(name), &room->setups[0]);
  EXPECT_STREQ(name, "wide");
  roomtest::ExpectSetSoundParameters(room);
}

TEST_F(Sets, MakingTheCurrentSetCurrentAgainChangesNothing) {
  Room* room = Load(Write("small.set", kSmallSet));
  drevRoom_MakeCurrent(room, nullptr);
  drevRoom_SetSoundParameters(room, 3.0f, 1, 2, 0.5f, 0.1f);
  drevRoom_MakeCurrent(room, nullptr);
  EXPECT_EQ(world_.actorSteps, 1);
  EXPECT_EQ(Sounds_FillStreamsRequests(), fillsBefore_ + 1);
  EXPECT_FLOAT_EQ(room->range, 3.0f);
  EXPECT_EQ(room->maxVolume, 2);
}

TEST_F(Sets, NullLeavesTheGameWithoutACurrentSet) {
  Room* room = Load(Write("small.set", kSmallSet));
  drevRoom_MakeCurrent(room, nullptr);
  drevRoom_MakeCurrent(nullptr, nullptr);
  EXPECT_EQ(drevRoom_GetCurrent(), nullptr);
  EXPECT_STREQ(drevRoom_GetCurrentName(), "");
  EXPECT_FALSE(room->apColormaps[0].valid);  // released
  EXPECT_FALSE(room->setups[0].background.valid);
  char name[kRoomNameSize] = "x";
  EXPECT_EQ(drevRoom_GetCurrentSetupName(name), nullptr);
  EXPECT_STREQ(name, "");
}

TEST_F(Sets, AMissingBackgroundFallsBackAndLosesItsDepthImage) {
  world_.backgrounds.erase("wide.bmp");
  Room* room = Load(Write("small.set", kSmallSet));
  drevRoom_MakeCurrent(room, nullptr);
  const RoomSetup& wide = room->setups[0];
  ASSERT_TRUE(wide.background.valid);
  EXPECT_EQ(Loads("BKND dfltroom.bm"), 1);
  EXPECT_STREQ(wide.backgroundName, "<none>");
  EXPECT_STREQ(wide.zbufferName, "");
  EXPECT_FALSE(wide.zbuffer.valid);
  EXPECT_EQ(Loads("ZBUF wide.zbm"), 0);
  EXPECT_EQ(drevRoom_GetSetupZBuffer(room, 0), nullptr);
}

TEST_F(Sets, MissingDefaultsLeaveTheSetPartlyBoundButCurrent) {
  world_.backgrounds = {"wide.bmp"};
  world_.colormaps = {};
  Room* room = Load(Write("small.set", kSmallSet));
  drevRoom_MakeCurrent(room, nullptr);
  EXPECT_EQ(drevRoom_GetCurrent(), room);
  EXPECT_FALSE(room->apColormaps[0].valid);
  EXPECT_EQ(drevRoom_GetSetupBackground(room, 1), nullptr);  // drawing callers accept null
  EXPECT_NE(drevRoom_GetSetupBackground(room, 0), nullptr);
}

// A colormap or a background missing with its default: the log names the
// file, where it was looked for and where a file of its name lies (a data
// folder's subfolder, which is not searched), before the set is said to be
// partly bound.
TEST_F(Sets, AMissingFileIsNamedWithWhereItWasLookedFor) {
  std::filesystem::create_directories(Path("Backgrounds/sub"));
  Write("Backgrounds/sub/close.bmp", "a picture put one folder too deep");
  const std::string searched =
      "looked for in " + dir_ + ", its data folders and its .lab archives, not in other folders";
  const struct {
    std::set<std::string> colormaps;
    std::string line;
  } cases[] = {
      {{},
       "[Room] - small.set: colormap room.cmp not found, nor the default dfltcmp.cmp (" + searched +
           "; no file of that name lies below " + dir_ + ")"},
      {{"room.cmp"},
       "[Room] - setup close: background close.bmp not found, nor the default dfltroom.bm (" +
           searched + "; it lies at Backgrounds/sub/close.bmp, which is not searched)"},
  };
  for (const auto& c : cases) {
    world_.backgrounds = {"wide.bmp"};
    world_.colormaps = c.colormaps;
    stdDataFolders_NoteRoot(dir_.c_str());
    kv_Log_ResetForTest();
    ASSERT_EQ(kv_Log_Open("missing_file.log"), 1);
    drevRoom_MakeCurrent(Load(Write("small.set", kSmallSet)), nullptr);
    drevRoom_MakeCurrent(nullptr, nullptr);
    Res_FreeAll();
    kv_Log_ResetForTest();
    stdDataFolders_ClearRoots();
    std::ifstream in("missing_file.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find(c.line), std::string::npos) << c.line << "\n" << log;
    EXPECT_NE(log.find("[Room] - small.set: a default colormap or background is missing; the "
                       "set is partly bound"),
              std::string::npos)
        << log;
  }
}

TEST_F(Sets, ASetWithoutColormapsBindsWithoutTouchingAnArray) {
  Room* room =
      Load(Write("nocm.set", "section: setups\n numsetups 1\n setup a\n background wide.bmp\n"));
  ASSERT_NE(room, nullptr);
  drevRoom_MakeCurrent(room, nullptr);
  EXPECT_EQ(drevRoom_BindResources(room), 1);
  EXPECT_EQ(Loads("CMAP dfltcmp.cmp"), 0);
}

// The unlocked set's states go with a log line that says how to keep them.
TEST_F(Sets, LeavingAnUnlockedSetDeletesItsObjectStatesALockedOneKeepsThem) {
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("object_states.log"), 1);
  Room* a = Load(Write("a.set", kSmallSet));
  Room* b = Load(Write("b.set", kSmallSet));
  drevRoom_MakeCurrent(a, nullptr);
  ASSERT_NE(ObjectState_Create(0, 1, "close.bmp", "", -1), nullptr);
  ASSERT_NE(ObjectState_Create(1, 1, "wide.bmp", "", -1), nullptr);
  drevRoom_MakeCurrent(b, nullptr);
  EXPECT_EQ(a->setups[0].objectStates, nullptr);
  RES_ADDREF(&b->lockRef, b);
  ObjectState* kept = ObjectState_Create(1, 1, "wide.bmp", "", -1);
  drevRoom_MakeCurrent(a, nullptr);
  EXPECT_EQ(b->setups[1].objectStates, kept);
  EXPECT_TRUE(b->setups[0].background.valid);
  // A state of the locked set that is no longer current leaves its own list.
  ObjectState_Free(kept);
  EXPECT_EQ(b->setups[1].objectStates, nullptr);
  EXPECT_EQ(a->setups[1].objectStates, nullptr);
  kv_Log_ResetForTest();
  std::ifstream in("object_states.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("[Room] - leaving a.set: its 2 object states are deleted "
                     "(LockSet(\"a.set\") keeps a set's object states while the game is in "
                     "another set)\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("leaving b.set"), std::string::npos) << log;
}

// ---- Positional sound ------------------------------------------------------------

struct SoundCase {
  const char* name;
  qxVector3 position;
  float range;
  int volume;  // -1: no volume sent
  int pan;
};

class PositionalSound : public SoundSets, public ::testing::WithParamInterface<SoundCase> {};

constexpr char kLookAlongY[] =
    "section: colormaps\n numcolormaps 1\n colormap room.cmp\n"
    "section: setups\n numsetups 1\n setup a\n background wide.bmp\n"
    " position 0 0 0\n interest 0 10 0\n fov 60\n nclip 0.1\n fclip 100\n";

TEST_P(PositionalSound, VolumeAndPan) {
  Room* room = Load(Write("sound.set", kLookAlongY));
  drevRoom_MakeCurrent(room, nullptr);
  ASSERT_NEAR(room->setups[0].viewMatrix.x.x, 1.0f, 1e-3);  // the right axis is +x
  Play("voice.wav");
  Sounds_SetParam("voice.wav", MELOS_PARAM_PAN, 5);
  const SoundCase& c = GetParam();
  ASSERT_EQ(drevRoom_AddPositionalSound("voice.wav", &c.position, 20, 127, c.range, 0.8f), 1);
  EXPECT_EQ(Volume("voice.wav"), c.volume < 0 ? kMarkVolume : c.volume);
  EXPECT_EQ(Pan("voice.wav"), c.pan);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PositionalSound,
    ::testing::Values(SoundCase{"at_near", {0, 0.8f, 0}, 8.0f, 127, 64},
                      SoundCase{"at_near_plus_range", {0, 8.8f, 0}, 8.0f, 20, 64},
                      SoundCase{"beyond", {0, 30, 0}, 8.0f, 20, 64},
                      SoundCase{"halfway", {0, 4.8f, 0}, 8.0f, 73, 64},
                      SoundCase{"inside_near", {0, 0.5f, 0}, 8.0f, -1, 64},
                      SoundCase{"right", {5, 0, 0}, 8.0f, 70, 127},
                      SoundCase{"left", {-5, 0, 0}, 8.0f, 70, 0},
                      SoundCase{"range_zero", {0, 4, 0}, 0.0f, 20, 64}),
    [](const ::testing::TestParamInfo<SoundCase>& info) { return std::string(info.param.name); });

TEST_F(SoundSets, SoundsThatStopPlayingArePrunedAndSilentOnesAreNotPlaced) {
  Room* room = Load(Write("sound.set", kLookAlongY));
  drevRoom_MakeCurrent(room, nullptr);
  const qxVector3 p{0, 2, 0};
  EXPECT_EQ(drevRoom_AddPositionalSound("quiet.wav", &p, 20, 127, 8, 0.8f), 0);
  Play("a.wav");
  ASSERT_EQ(drevRoom_AddPositionalSound("a.wav", &p, 20, 127, 8, 0.8f), 1);
  Mark("a.wav");
  drevRoom_UpdatePositionalSounds();
  EXPECT_NE(Volume("a.wav"), kMarkVolume) << "a placed sound that plays is placed again";
  // Stopped, the sound leaves the placed sounds: started again, nothing
  // places it.
  Sounds_StopSound("a.wav");
  drevRoom_UpdatePositionalSounds();
  Play("a.wav");
  Play("quiet.wav");
  drevRoom_UpdatePositionalSounds();
  EXPECT_EQ(Volume("a.wav"), kMarkVolume);
  EXPECT_EQ(Volume("quiet.wav"), kMarkVolume);
}

// ---- Rosters -----------------------------------------------------------------------

TEST_F(Sets, ActorsMoveBetweenRosters) {
  Actor* actor = &world_.actors[1];
  WalkFrame frame{};
  Sector sector{};
  frame.sector = &sector;
  world_.extras[1].walkFrame = &frame;
  drevRoom_PutActorInSet("a.set", actor);
  EXPECT_STREQ(actor->setName, "a.set");
  ASSERT_NE(drevRoom_GetSetActors("A.SET"), nullptr);
  EXPECT_EQ(drevRoom_GetSetActors("a.set")->actor, 1u);
  actor->drawn = 1;
  drevRoom_PutActorInSet("a.set", actor);  // already there: nothing happens
  EXPECT_EQ(actor->drawn, 1);
  EXPECT_EQ(drevRoom_GetSetActors("a.set")->next, nullptr);
  drevRoom_PutActorInSet("b.set", actor);
  EXPECT_EQ(drevRoom_GetSetActors("a.set"), nullptr);
  EXPECT_EQ(frame.sector, nullptr);  // the walk frame left the old set's sectors
  EXPECT_EQ(actor->drawn, 0);
  EXPECT_EQ(drevRoom_GetSetActors("b.set")->actor, 1u);
  drevRoom_PutActorInSet("b.set", &world_.actors[2]);
  EXPECT_EQ(drevRoom_GetSetActors("b.set")->actor, 2u);  // newest first
  drevRoom_PutActorInSet(nullptr, actor);
  EXPECT_STREQ(actor->setName, "");
  EXPECT_EQ(drevRoom_GetSetActors("b.set")->actor, 2u);
  EXPECT_EQ(drevRoom_GetSetActors("b.set")->next, nullptr);
  EXPECT_EQ(drevRoom_GetSetActors(nullptr), nullptr);
}

// A roster is the set's, whatever spelling of its name the scripts use.
TEST_F(Sets, EverySpellingOfASetsNameIsOneRoster) {
  drevRoom_PutActorInSet("Sets/Hall.SET", &world_.actors[1]);
  EXPECT_STREQ(world_.actors[1].setName, "Hall.SET");
  drevRoom_PutActorInSet("hall.set", &world_.actors[2]);
  ASSERT_NE(drevRoom_GetSetActors("sets\\HALL.set"), nullptr);
  EXPECT_EQ(drevRoom_GetSetActors("hall.set")->actor, 2u);
  EXPECT_EQ(drevRoom_GetSetActors("hall.set")->next->actor, 1u);
  world_.actors[1].drawn = 1;
  drevRoom_PutActorInSet("HALL.SET", &world_.actors[1]);  // the same set: nothing happens
  EXPECT_EQ(world_.actors[1].drawn, 1);
  // A set loaded under its path holds the roster of its file name.
  Room* hall = Load(Write("hall.set", kSmallSet));
  ASSERT_NE(hall, nullptr);
  ASSERT_NE(hall->roster, nullptr);
  EXPECT_EQ(hall->roster->head, drevRoom_GetSetActors("hall.set"));
  Res_FreeAll();
  EXPECT_STREQ(world_.actors[1].setName, "");
  EXPECT_STREQ(world_.actors[2].setName, "");
}

// Shadows keep their clip sectors by name: an actor put into a set before it
// loads finds them on the set's own sectors as the set loads.
TEST_F(Sets, ShadowClipsFindTheirSectorsAsTheSetLoads) {
  const std::string path = Write("pads.set", std::string(kSmallSet) +
                                                 "section: sectors\n\tsector\tpad\n\ttype walk\n"
                                                 "\tdefault visibility visible\n\tnumvertices 4\n"
                                                 "\tvertices: 0 0 0\n\t1 0 0\n\t1 1 0\n\t0 1 0\n");
  ShadowSlot& shadow = world_.extras[5].shadows[1];
  std::strcpy(shadow.clipNames[0], "gone");
  std::strcpy(shadow.clipNames[1], "pad");
  drevRoom_PutActorInSet("pads.set", &world_.actors[5]);
  EXPECT_EQ(shadow.clips[0], nullptr);
  ASSERT_NE(Load(path), nullptr);
  ASSERT_NE(shadow.clips[0], nullptr);
  EXPECT_STREQ(shadow.clips[0]->name, "pad");
  EXPECT_EQ(shadow.clips[1], nullptr);
  EXPECT_STREQ(shadow.clipNames[0], "gone");
  std::memset(&shadow, 0, sizeof shadow);
}

// The rosters are a table of the kind: a roster lives while an actor is in
// it or a loaded set holds it, so that a script that walks an actor through
// many set names keeps no roster for each. Before, every name made a roster
// that lived until the module shut down.
TEST_F(Sets, ARosterLivesWhileAnActorIsInItOrItsSetIsLoaded) {
  stdLiveTable* rosters = stdLiveTable::Find("set rosters");
  ASSERT_NE(rosters, nullptr);
  EXPECT_EQ(rosters->Bound(), kRoomMostRosters);
  ASSERT_EQ(rosters->Live(), 0);
  Actor* walker = &world_.actors[1];
  Actor* other = &world_.actors[2];
  for (int i = 0; i < 300; ++i) {
    const std::string name = "passing" + std::to_string(i) + ".set";
    ASSERT_EQ(drevRoom_PutActorInSet(name.c_str(), walker), 1);
    ASSERT_EQ(rosters->Live(), 1) << name;
  }
  EXPECT_EQ(drevRoom_GetSetActors("passing0.set"), nullptr);
  // Another spelling of the name is the same roster; the roster stays while
  // one of its actors is in it.
  EXPECT_EQ(drevRoom_PutActorInSet("Sets/PASSING299.set", other), 1);
  EXPECT_EQ(rosters->Live(), 1);
  EXPECT_EQ(drevRoom_PutActorInSet(nullptr, walker), 1);
  EXPECT_EQ(rosters->Live(), 1);
  ASSERT_NE(drevRoom_GetSetActors("passing299.set"), nullptr);
  EXPECT_EQ(drevRoom_GetSetActors("passing299.set")->actor, 2u);
  drevRoom_RemoveActorFromSet("passing299.set", other);
  EXPECT_EQ(rosters->Live(), 0);
  // A loaded set holds its roster with no actor in it.
  Room* hall = Load(Write("hall.set", kSmallSet));
  ASSERT_NE(hall, nullptr);
  EXPECT_EQ(rosters->Live(), 1);
  drevRoom_PutActorInSet("hall.set", walker);
  drevRoom_PutActorInSet("elsewhere.set", walker);
  EXPECT_EQ(rosters->Live(), 2);
  drevRoom_PutActorInSet("hall.set", walker);
  EXPECT_EQ(rosters->Live(), 1);
  ASSERT_NE(hall->roster, nullptr);
  EXPECT_EQ(walker->roster, hall->roster);
  EXPECT_EQ(hall->roster->head, drevRoom_GetSetActors("HALL.SET"));
  Res_FreeAll();
  EXPECT_EQ(rosters->Live(), 0);
  // A set that would need a roster past the bound is not loaded.
  rosters->SetLive(kRoomMostRosters);
  EXPECT_EQ(Load(Write("past.set", kSmallSet)), nullptr);
  EXPECT_EQ(rosters->Live(), kRoomMostRosters);
  rosters->SetLive(0);
  EXPECT_NE(Load(Path("past.set")), nullptr);
  EXPECT_EQ(rosters->Live(), 1);
  Res_FreeAll();
}

TEST_F(Sets, DestroyingASetEmptiesItsRoster) {
  const std::string path = Write("r.set", kSmallSet);
  drevRoom_PutActorInSet(path.c_str(), &world_.actors[3]);  // before the set is loaded
  ASSERT_NE(Load(path), nullptr);
  drevRoom_PutActorInSet(path.c_str(), &world_.actors[4]);
  Res_FreeAll();
  EXPECT_EQ(world_.clearedShadows, (std::vector<int>{4, 3}));
  EXPECT_STREQ(world_.actors[3].setName, "");
  EXPECT_STREQ(world_.actors[4].setName, "");
  EXPECT_EQ(drevRoom_GetSetActors(path.c_str()), nullptr);
}

// ---- The loaded sets ------------------------------------------------------------------

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A set is the file its name opens: every spelling of that file (a bare name
// a data folder answers, either separator, any case, "..") finds the loaded
// set, and a file of the same name in another folder is another set. Before,
// a set was found by its file name alone: the yard of the other folder was
// taken for the loaded one, before and after it loaded.
TEST_F(Sets, ASetIsFoundByTheFileItsNameOpens) {
  std::filesystem::create_directories(Path("Sets"));
  std::filesystem::create_directories(Path("Other"));
  Write("Sets/yard.set", kSmallSet);
  Write("Other/yard.set", kSmallSet);
  Write("small.set", kSmallSet);  // a data folder has a file of its own
  ASSERT_EQ(drevResource_ScanDirectory(dir_.c_str()), 1);  // Sets/ answers bare names
  Room* yard = Load("yard.set");
  ASSERT_NE(yard, nullptr);
  EXPECT_EQ(drevRoom_FindLoaded(Path("Other/yard.set").c_str()), nullptr);
  Room* other = Load(Path("Other/yard.set"));
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, yard);
  const struct {
    std::string name;
    Room* found;
  } cases[] = {
      {"yard.set", yard},
      {"YARD.SET", yard},
      {Path("Sets/yard.set"), yard},
      {dir_ + "\\sets\\Yard.SET", yard},
      {Path("Other/../Sets/yard.set"), yard},
      {Path("Other/yard.set"), other},
      {Path("OTHER/yard.set"), other},
      {Path("Sets/none.set"), nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(drevRoom_FindLoaded(c.name.c_str()), c.found) << c.name;
  drevResource_DetachPacks();
  stdDataFolders_ClearRoots();
}

// The loaded sets are a table of the kind: at its bound a load lets go of the
// oldest set that nothing holds, as the cache's purge would; with every set
// held it is refused with the kind's one log line and later refusals are
// counted; a set that is let go again makes room.
TEST_F(Sets, TheLoadedSetsStopAtTheirBound) {
  stdLiveTable* sets = stdLiveTable::Find("sets");
  ASSERT_NE(sets, nullptr);
  EXPECT_EQ(sets->Bound(), kRoomMostLoaded);
  ASSERT_EQ(sets->Live(), 0);
  // The memory budget's purge stays out of the way.
  int64_t budget = 0, purge = 0;
  drevResource_GetBudget(&budget, &purge);
  drevResource_SetBudget(int64_t{1} << 40, 0);
  std::vector<Room*> rooms;
  for (int i = 0; i < kRoomMostLoaded; ++i) {
    rooms.push_back(Load(Write("s" + std::to_string(i) + ".set", kSmallSet)));
    ASSERT_NE(rooms.back(), nullptr) << i;
  }
  EXPECT_EQ(sets->Live(), kRoomMostLoaded);
  // Nothing holds the first: the next load takes its place.
  Room* next = Load(Write("next.set", kSmallSet));
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(drevRoom_FindLoaded(Path("s0.set").c_str()), nullptr);
  EXPECT_EQ(sets->Live(), kRoomMostLoaded);
  rooms[0] = next;
  for (Room* room : rooms) RES_ADDREF(&room->lockRef, room);
  const uint64_t refusedBefore = sets->Refused();
  const std::string log = vqtest::LoggedBy("sets_bound.log", [&] {
    EXPECT_EQ(Load(Write("late.set", kSmallSet)), nullptr);
    EXPECT_EQ(Load(Path("late.set")), nullptr);
  });
  EXPECT_EQ(Count(log, "[Room] - sets: the set " + Path("late.set") +
                           " is refused: 64 of 64 are "
                           "alive, the most there may be (later refusals are counted, not logged)"),
            1u)
      << log;
  EXPECT_EQ(Count(log, "refused"), 1u) << log;
  EXPECT_EQ(sets->Refused(), refusedBefore + 2);
  EXPECT_EQ(sets->Live(), kRoomMostLoaded);
  Res_ReleaseRef(&rooms[5]->lockRef);
  EXPECT_NE(Load(Path("late.set")), nullptr);
  EXPECT_EQ(drevRoom_FindLoaded(Path("s5.set").c_str()), nullptr);
  Res_FreeAll();
  EXPECT_EQ(sets->Live(), 0);
  drevResource_SetBudget(budget, purge);
}

// ---- "ROMS" -------------------------------------------------------------------------

std::vector<uint8_t> g_block;
size_t g_read = 0;

int WriteBlock(void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  g_block.insert(g_block.end(), bytes, bytes + length);
  return 0;
}

int ReadBlock(void* data, size_t length) {
  if (g_read + length > g_block.size()) return 1;
  std::memcpy(data, g_block.data() + g_read, length);
  g_read += length;
  return 0;
}

int PeekBlock(void* data, size_t length) {
  if (g_read + length > g_block.size()) return 1;
  std::memcpy(data, g_block.data() + g_read, length);
  return 0;
}

TEST_F(Sets, ASaveWithoutACurrentSetEndsAfterTheZeroIdentity) {
  ASSERT_NE(Load(Write("small.set", kSmallSet)), nullptr);  // loaded, not referenced
  g_block.clear();
  ASSERT_EQ(drevRoom_Save(WriteBlock), 0);
  EXPECT_EQ(g_block, std::vector<uint8_t>(12, 0));
}

class Roms : public Sets {
 protected:
  // A current set on setup 1 with two object states, a locked second set,
  // sound parameters of its own; then the resources and the block are saved.
  void SaveGame() {
    current_ = Load(Write("small.set", kSmallSet));
    locked_ = Load(Write("locked.set", kSmallSet));
    RES_ADDREF(&locked_->lockRef, locked_);
    drevRoom_MakeCurrent(current_, nullptr);
    current_->currentSetup = 1;
    ObjectState* back = ObjectState_Create(1, 1, "wide.bmp", "", 1);
    ObjectState* front = ObjectState_Create(1, 3, "close.bmp", "wide.bmp", -1);
    current_->setups[1].objectStates =
        ObjectState_SendToFront(back, current_->setups[1].objectStates);
    static_cast<Bitmap*>(front->stateImage.bitmapRef.object)->currentFrame = 2;
    drevRoom_SetSoundParameters(current_, 5.0f, 10, 100, 2.0f, 1.5f);
    g_block.clear();
    ASSERT_EQ(Res_Save(WriteBlock), 0);
    resourcesEnd_ = g_block.size();
    ASSERT_EQ(drevRoom_Save(WriteBlock), 0);
  }

  // Frees everything and reads the resources back, as a load does.
  void ReloadResources() {
    Res_FreeAll();
    g_read = 0;
    ASSERT_EQ(Res_Restore(ReadBlock), 0);
    ASSERT_EQ(g_read, resourcesEnd_);
  }

  Room* current_ = nullptr;
  Room* locked_ = nullptr;
  size_t resourcesEnd_ = 0;
};

TEST_F(Roms, RoundTripThroughAMemoryTransfer) {
  SaveGame();
  ReloadResources();
  ASSERT_EQ(drevRoom_Restore(ReadBlock), 0);
  EXPECT_EQ(g_read, g_block.size());
  Room* room = drevRoom_GetCurrent();
  ASSERT_NE(room, nullptr);
  EXPECT_STRCASEEQ(room->name, "small.set");  // reloaded under the saved (upper-case) name
  EXPECT_EQ(room->currentSetup, 1u);
  EXPECT_FLOAT_EQ(room->range, 5.0f);
  EXPECT_EQ(room->minVolume, 10);
  EXPECT_EQ(room->maxVolume, 100);
  EXPECT_FLOAT_EQ(room->panFactor, 2.0f);
  EXPECT_FLOAT_EQ(room->nearDistance, 1.5f);
  ObjectState* head = room->setups[1].objectStates;
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->kind, 3);
  EXPECT_STREQ(head->stateImage.bitmapName, "close.bmp");
  EXPECT_STREQ(head->zImage.bitmapName, "wide.bmp");
  EXPECT_EQ(head->stateImage.drawFlag, 1);
  EXPECT_EQ(static_cast<Bitmap*>(head->stateImage.bitmapRef.object)->currentFrame, 2);
  ASSERT_NE(head->next, nullptr);
  EXPECT_EQ(head->next->kind, 1);
  EXPECT_EQ(head->next->next, nullptr);
  Room* locked = static_cast<Room*>(Res_FindObject(Res_Tag("SET "), Path("locked.set").c_str()));
  ASSERT_NE(locked, nullptr);
  EXPECT_TRUE(locked->lockRef.valid);
}

// A load makes its set current before the actors' block: the actors then
// are those of the game the load replaces, whose costumes it has freed, and
// stepping them read freed memory. The loaded actors are stepped by the
// first frame after the load.
TEST_F(Roms, ALoadMakesItsSetCurrentWithoutSteppingTheActorsItReplaces) {
  SaveGame();
  ReloadResources();
  world_.actorSteps = 0;
  drevResource_SetRestoring(1);
  const int restored = drevRoom_Restore(ReadBlock);
  drevResource_SetRestoring(0);
  ASSERT_EQ(restored, 0);
  ASSERT_NE(drevRoom_GetCurrent(), nullptr);
  EXPECT_EQ(world_.actorSteps, 0);
}

struct BadBlock {
  const char* name;
  size_t offset;  // from the start of the "ROMS" block
  uint8_t value;
};

class RomsFailure : public Roms, public ::testing::WithParamInterface<BadBlock> {};

TEST_P(RomsFailure, FailsTheLoad) {
  SaveGame();
  ReloadResources();
  g_block[resourcesEnd_ + GetParam().offset] = GetParam().value;
  EXPECT_EQ(drevRoom_Restore(ReadBlock), 1);
}

// Layout: count (4); first set: identity (8), setup (4), lock (4), setup 0's count (4), ...
INSTANTIATE_TEST_SUITE_P(Cases, RomsFailure,
                         ::testing::Values(BadBlock{"more_sets_than_loaded", 0, 9},
                                           BadBlock{"unknown_identity", 4, 0xEE},
                                           BadBlock{"setup_outside_the_set", 12, 7},
                                           BadBlock{"object_state_count", 23, 0x7F}),
                         [](const ::testing::TestParamInfo<BadBlock>& info) {
                           return std::string(info.param.name);
                         });

// A game update that adds a sector to the set (read first, so it heads the
// list) or drops one still loads its saves: each sector takes the saved
// state of its id, and a sector the save does not know keeps its own.
TEST_F(Roms, ASetFileThatGainedOrLostASectorStillLoads) {
  const auto sector = [](const char* name, int id, const char* visibility, float x) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "\tsector %s\n\tid %d\n\ttype walk\n\tdefault visibility %s\n"
                  "\tnumvertices 3\n\tvertices: %g 0 0\n\t%g 0 0\n\t%g 1 0\n",
                  name, id, visibility, x, x + 1, x);
    return std::string(text);
  };
  const std::string before = std::string(kSmallSet) + "\nsection: sectors\n" +
                             sector("door", 1, "visible", 0) + sector("yard", 2, "visible", 2);
  Room* room = Load(Write("grown.set", before));
  ASSERT_NE(room, nullptr);
  drevRoom_MakeCurrent(room, nullptr);
  WalkPlane_SelectSetSectors(room->name);
  WalkPlane_SetSectorVisible(WalkPlane_FindSectorByName("door"), 0);  // the game shut the door
  g_block.clear();
  ASSERT_EQ(Res_Save(WriteBlock), 0);
  resourcesEnd_ = g_block.size();
  ASSERT_EQ(drevRoom_Save(WriteBlock), 0);
  const uint32_t end = stdLE_Tag("ROME");
  WriteBlock(const_cast<uint32_t*>(&end), 4);  // the stream's end marker follows the block

  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"gained a sector", before + sector("shed", 3, "visible", 6)},
      {"lost a sector",
       std::string(kSmallSet) + "\nsection: sectors\n" + sector("door", 1, "visible", 0)},
  };
  for (const Case& c : cases) {
    drevRoom_MakeCurrent(nullptr, nullptr);
    Write("grown.set", c.text);
    ReloadResources();
    ASSERT_EQ(drevRoom_RestoreFrom(ReadBlock, PeekBlock), 0) << c.what;
    EXPECT_EQ(g_read, g_block.size() - 4) << c.what << ": the block is read up to its end";
    ASSERT_NE(WalkPlane_FindSectorByName("door"), nullptr) << c.what;
    EXPECT_EQ(WalkPlane_FindSectorByName("door")->visible, 0) << c.what;
    if (Sector* shed = WalkPlane_FindSectorByName("shed")) {
      EXPECT_EQ(shed->visible, 1) << c.what;
    }
  }
}

// Each sector of the set finds its saved record through an index: a block
// of many saved records, most of an id the set has not and all before the
// set's own, restores in time that follows its size. Each sector used to
// walk the records before its own: minutes for a block of some megabytes.
// The CPU the restore may take is far above what its records take.
TEST_F(Roms, SavedSectorsAreFoundInTimeThatFollowsTheBlock) {
  constexpr int kSectors = 8000;
  constexpr uint32_t kStrangers = 400000;
  std::string text = std::string(kSmallSet) + "\nsection: sectors\n";
  for (int i = 0; i < kSectors; ++i) {
    char sector[256];
    std::snprintf(sector, sizeof sector,
                  "\tsector s%d\n\tid %d\n\ttype walk\n\tdefault visibility visible\n"
                  "\tnumvertices 3\n\tvertices: %d 0 0\n\t%d 0 0\n\t%d 1 0\n",
                  i, i + 1, 2 * i, 2 * i + 1, 2 * i);
    text += sector;
  }
  Room* room = Load(Write("many.set", text));
  ASSERT_NE(room, nullptr);
  drevRoom_MakeCurrent(room, nullptr);
  WalkPlane_SelectSetSectors(room->name);
  for (Sector* s = WalkPlane_GetSectors(); s; s = s->next) {
    if (s->id % 3 == 0) WalkPlane_SetSectorVisible(s, 0);
  }
  g_block.clear();
  ASSERT_EQ(Res_Save(WriteBlock), 0);
  resourcesEnd_ = g_block.size();
  ASSERT_EQ(drevRoom_Save(WriteBlock), 0);
  std::vector<uint8_t> strangers;
  for (uint32_t k = 0; k < kStrangers; ++k) {
    uint8_t record[20] = {};
    stdLE_PutU32(record, 0xFFFFFFFFu);  // id -1
    stdLE_PutU32(record + 4, 1);
    strangers.insert(strangers.end(), record, record + 20);
  }
  g_block.insert(g_block.end() - 20 * kSectors, strangers.begin(), strangers.end());
  const uint32_t end = stdLE_Tag("ROME");
  WriteBlock(const_cast<uint32_t*>(&end), 4);
  drevRoom_MakeCurrent(nullptr, nullptr);
  ReloadResources();
  int result = -1;
  const double seconds =
      vqtest::CpuSecondsOf([&] { result = drevRoom_RestoreFrom(ReadBlock, PeekBlock); });
  ASSERT_EQ(result, 0);
  EXPECT_EQ(g_read, g_block.size() - 4);
  int sectors = 0;
  for (Sector* s = WalkPlane_GetSectors(); s; s = s->next, ++sectors) {
    ASSERT_EQ(s->visible, s->id % 3 == 0 ? 0 : 1) << s->id;
  }
  EXPECT_EQ(sectors, kSectors);
  EXPECT_LT(seconds, 1.5);
}

// A saved block of more sets than may be loaded at once is refused before
// anything of it is read or built, with a line naming the block and the bound.
TEST_F(Roms, MoreSavedSetsThanTheBoundAreRefused) {
  SaveGame();
  ReloadResources();
  stdLE_PutU32(&g_block[resourcesEnd_], kRoomMostLoaded + 1);
  const size_t read = g_read;
  int result = 0;
  const std::string log =
      vqtest::LoggedBy("roms_bound.log", [&] { result = drevRoom_Restore(ReadBlock); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(g_read, read + 4);
  EXPECT_NE(log.find("[Room] - restore failed: the ROMS block holds 65 sets, more than the 64 "
                     "sets there may be loaded at once"),
            std::string::npos)
      << log;
}

// A saved setup of many object states: the game's own block of one state
// of the image "door.bm" (at 10, 20), its record copied. What the states
// would hold is asked of the table before any is made: past the count or
// the draw budget the block is refused with a line that names it and the
// bound, and no state is made.
struct SavedStates {
  const char* name;
  uint32_t copies;
  int frameWidth, frameHeight;  // of each frame of the image
  const char* line;             // null: the block loads
};

class RomsStates : public Roms, public ::testing::WithParamInterface<SavedStates> {};

TEST_P(RomsStates, AreAskedOfTheTableBeforeAnyIsMade) {
  const SavedStates& c = GetParam();
  world_.frameWidth = c.frameWidth;
  world_.frameHeight = c.frameHeight;
  world_.backgrounds.insert("door.bm");
  current_ = Load(Write("small.set", kSmallSet));
  drevRoom_MakeCurrent(current_, nullptr);
  ASSERT_NE(ObjectState_Create(0, 1, "door.bm", "", 0), nullptr);
  const int64_t each =
      int64_t{std::min(c.frameWidth, 640 - 10)} * std::min(c.frameHeight, 480 - 20);
  ASSERT_EQ(ObjectState_CostOf("door.bm", ""), each);
  g_block.clear();
  ASSERT_EQ(Res_Save(WriteBlock), 0);
  resourcesEnd_ = g_block.size();
  ASSERT_EQ(drevRoom_Save(WriteBlock), 0);
  const std::vector<uint8_t> roms(g_block.begin() + static_cast<long>(resourcesEnd_),
                                  g_block.end());
  const std::vector<uint8_t> copied = hostile::ObjectStatesCopied(roms, "door.bm", c.copies, 0);
  ASSERT_FALSE(copied.empty());
  g_block.resize(resourcesEnd_);
  g_block.insert(g_block.end(), copied.begin(), copied.end());
  ReloadResources();
  int result = 0;
  const std::string log =
      vqtest::LoggedBy("saved_states.log", [&] { result = drevRoom_Restore(ReadBlock); });
  const stdLiveTable& table = ObjectState_Table();
  Room* room = static_cast<Room*>(Res_FindObject(Res_Tag("SET "), Path("small.set").c_str()));
  ASSERT_NE(room, nullptr);
  if (!c.line) {
    ASSERT_EQ(result, 0) << log;
    int states = 0;
    for (const ObjectState* s = room->setups[0].objectStates; s; s = s->next) ++states;
    EXPECT_EQ(states, static_cast<int>(c.copies));
    EXPECT_EQ(table.Live(), c.copies);
    EXPECT_EQ(table.Drawn(), c.copies * each);
    EXPECT_EQ(log.find("refused"), std::string::npos) << log;
    return;
  }
  EXPECT_EQ(result, 1);
  EXPECT_NE(log.find(c.line), std::string::npos) << log;
  EXPECT_EQ(room->setups[0].objectStates, nullptr);
  EXPECT_EQ(table.Live(), 0);
}

// A state of a whole-picture image at (10, 20) draws 630 x 460 pixels; the
// budget takes eight.
INSTANTIATE_TEST_SUITE_P(
    Cases, RomsStates,
    ::testing::Values(
        SavedStates{"eight_whole_pictures", 8, 640, 480, nullptr},
        SavedStates{"the_most_small_states", OBJECT_STATES_MAX, 8, 4, nullptr},
        SavedStates{"nine_whole_pictures", 9, 640, 480,
                    "[ObjectState] - restore refused: the save's \"ROMS\" block holds object "
                    "states drawing 2608200 screen pixels, more than the 2457600 this build "
                    "allows"},
        SavedStates{"a_hostile_saves_1024_whole_pictures", 1024, 640, 480,
                    "[ObjectState] - restore refused: the save's \"ROMS\" block holds object "
                    "states drawing 296755200 screen pixels, more than the 2457600 this build "
                    "allows"},
        SavedStates{"one_state_past_the_bound", OBJECT_STATES_MAX + 1, 8, 4,
                    "[ObjectState] - restore refused: the save's \"ROMS\" block holds 1025 "
                    "object states, more than the 1024 this build allows"}),
    [](const ::testing::TestParamInfo<SavedStates>& info) { return std::string(info.param.name); });

TEST_F(Roms, AShortBlockFails) {
  SaveGame();
  ReloadResources();
  ASSERT_GT(g_block.size(), 3u);
  g_block.erase(g_block.end() - 3, g_block.end());
  EXPECT_EQ(drevRoom_Restore(ReadBlock), 1);
}

}  // namespace
