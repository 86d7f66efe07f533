// The costume module's component tags, on costume files written by the test
// and loaded through the resource manager: their registration, owner and
// instance records, state lists and keys.
#include <SDL.h>

#include <fstream>
#include <iterator>
#include <string>

#include "CostumeTestSupport.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "quadrix/qxMaterial.h"
#include "quadrix/qxSprite.h"

namespace {

using namespace costumetest;

std::string RunScript(const std::string& code) {
  std::ofstream("snippet.lua") << code;
  return lua_dofile("snippet.lua") == 0 ? "" : "script failed";
}

float GlobalNumber(const char* name) {
  lua_Object o = lua_getglobal(name);
  return lua_isnumber(o) ? lua_getnumber(o) : -1.0f;
}

class Tags : public CostumeTest {
 protected:
  // The actor that wears a new instance of the costume.
  Actor* Wear(const char* name) {
    Actor* actor = NewActor();
    EXPECT_EQ(drevActor_SetCostume(actor, name, 0), 1);
    return actor;
  }
  static CosInstHandle Instance(const Actor* actor) { return actor->costumeTop->instance; }
  // Plays a chore and runs the chore clock by the given milliseconds.
  static void Play(Actor* actor, int chore, int milliseconds, int loop = 0) {
    ASSERT_EQ(Cos_InstPlayChore(Instance(actor), chore, loop, 0), 1);
    drevCostume_UpdateChores(actor->costumeTop, static_cast<float>(milliseconds) / 1000.0f);
  }
};

// A file that is found and refused is named with its refusal in the
// program log, where an author looks: a model of 129 materials (its reader's
// line names the file, not the model's name it never read) and a costume past
// its size bound (the library names it on its own printer only).
TEST_F(Tags, AFoundAndRefusedFileSaysWhyInTheLog) {
  Ldom many = LdomCube(true);
  many.materials.assign(129, "skin.mat");
  Put("many.3do", LdomBuild(many));
  Put("big.cos", std::string((4u << 20) + 1, '#'));
  Scan();
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("refused.log"), 1);
  EXPECT_EQ(Load("many.cos", {{MMDL, -1, "many.3do"}}), 0);
  EXPECT_EQ(drevResource_Get("COST", "big.cos"), nullptr);
  kv_Log_ResetForTest();
  std::ifstream in("refused.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* line :
       {"qxModel3: many.3do: more than 128 materials\n",
        "[Costume] - model component \"many.3do\" refused: \"many.3do\" was refused: more than "
        "128 materials\n",
        "[Res] - big.cos is larger than 4 MB, the most a costume file may be: refused\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST_F(Tags, FifteenTagsRegisteredInOrder) {
  ASSERT_EQ(CosUtil_CountTags(), kCostumeTagCount);
  const uint32_t codes[kCostumeTagCount] = {
      kCostumeTagMainModel,     kCostumeTagModel,         kCostumeTagColormap, kCostumeTagMesh,
      kCostumeTagMaterial,      kCostumeTagKeyframe,      kCostumeTagBitmap,   kCostumeTagAnimation,
      kCostumeTagStreamedSound, kCostumeTagResidentSound, kCostumeTagTolve,    kCostumeTagSprite,
      kCostumeTagSequence,      kCostumeTagState,         kCostumeTagLuaVar};
  for (int i = 0; i < kCostumeTagCount; ++i) {
    uint32_t code = 0;
    CosUtil_TagInfo(i, &code);
    EXPECT_EQ(code, codes[i]) << i;
  }
  // The cutscene tag's code is the cutscene handle's tag.
  EXPECT_EQ(static_cast<int32_t>(kCostumeTagTolve), kTagCutscene);
}

TEST_F(Tags, ModelNameSetsResolveParentOffset) {
  const CosCostumeHandle a = Load("a.cos", {{MMDL, -1, "head.3do"}});
  const CosCostumeHandle b = Load("b.cos", {{MMDL, -1, "head.3do,0"}});
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EXPECT_EQ(Owner<CostumeModelOwner>(a, 0)->resolveParentOffset, 1);
  EXPECT_EQ(Owner<CostumeModelOwner>(b, 0)->resolveParentOffset, 0);
  EXPECT_STREQ(Record(b)->components[0].name, "head.3do,0");
  // A model that does not load fails the costume.
  EXPECT_EQ(Load("c.cos", {{MMDL, -1, "missing.3do"}}), 0);
}

TEST_F(Tags, SameNamedModelIsSharedUpTheStack) {
  ASSERT_NE(Load("base.cos", {{MMDL, -1, "head.3do"}}), 0);
  ASSERT_NE(Load("coat.cos", {{MMDL, -1, "HEAD.3DO"}, {MODL, -1, "hat.3do"}}), 0);
  Actor* actor = Wear("base.cos");
  CostumeThingData* below = Data<CostumeThingData>(Instance(actor), 0);
  ASSERT_EQ(drevActor_PushCostume(actor, "coat.cos", 0), 1);
  CostumeThingData* above = Data<CostumeThingData>(Instance(actor), 0);
  EXPECT_EQ(above, below);
  EXPECT_EQ(below->refCount, 2);
  qxThing* thing = below->thing;
  drevActor_PopCostume(actor, 1);
  EXPECT_EQ(below->refCount, 1);
  EXPECT_EQ(below->thing, thing);
  EXPECT_NE(thing->puppet, nullptr);
}

TEST_F(Tags, MeshNodeFromItsNameShowsAndHidesTheNode) {
  const CosCostumeHandle c = Load("m.cos", {{MMDL, -1, "head.3do"}, {MESH, 0, "Mesh 12 (l_hand)"}},
                                  {{"hide", 10, {{1, {{0, 0}}}}}, {"show", 10, {{1, {{0, 1}}}}}});
  ASSERT_NE(c, 0);
  Actor* actor = Wear("m.cos");
  auto* mesh = Data<CostumeMeshData>(Instance(actor), 1);
  EXPECT_EQ(mesh->node, 12);
  qxThing* thing = Data<CostumeThingData>(Instance(actor), 0)->thing;
  Play(actor, 0, 20);
  EXPECT_EQ(mesh->visible, 0);
  EXPECT_EQ(thing->drawFlags[12], 0);
  EXPECT_EQ(thing->drawFlags[11], 1);
  Play(actor, 1, 20);
  EXPECT_EQ(thing->drawFlags[12], 1);
}

TEST_F(Tags, BadMeshNamesFailTheLoad) {
  EXPECT_EQ(Load("a.cos", {{MMDL, -1, "head.3do"}, {MESH, 0, "left hand"}}), 0);
  EXPECT_EQ(Load("b.cos", {{MMDL, -1, "head.3do"}, {MESH, 0, "Mesh 20 (beyond)"}}), 0);
  EXPECT_EQ(Load("c.cos", {{MMDL, -1, "head.3do"}, {MESH, -1, "Mesh 1"}}), 0);
}

// A component whose file is nowhere in the game's data says "not found" with
// the file's name; one whose file is there but does not read keeps the
// refusal alone (its reader said why).
TEST_F(Tags, AMissingComponentFileSaysNotFound) {
  Put("bad.key", "not a keyframe");
  Scan();
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("costume.log"), 1);
  Load("gone.cos", {{MMDL, -1, "head.3do"}, {KEYF, 0, "gone.key,3,9"}});
  Load("bad.cos", {{MMDL, -1, "head.3do"}, {KEYF, 0, "bad.key"}});
  Load("nomodel.cos", {{MMDL, -1, "nobody.3do"}});
  kv_Log_ResetForTest();
  std::ifstream in("costume.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("[Costume] - keyframe component \"gone.key,3,9\" refused: \"gone.key\" not "
                     "found"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[Costume] - model component \"nobody.3do\" refused: \"nobody.3do\" not "
                     "found"),
            std::string::npos)
      << log;
  const size_t bad = log.find("[Costume] - keyframe component \"bad.key\" refused");
  ASSERT_NE(bad, std::string::npos) << log;
  EXPECT_EQ(log.compare(bad, log.find('\n', bad) - bad,
                        "[Costume] - keyframe component \"bad.key\" refused"),
            0)
      << log;
}

// While a quit waits, the tags refuse the components of a costume file: its
// load is abandoned (logged) and nothing of it stays; once the quit has gone
// the same file loads.
TEST_F(Tags, AComponentIsRefusedWhileTheProgramIsQuitting) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  std::vector<Component> components;
  for (int i = 0; i < 200; ++i) components.push_back({LUAV, -1, "v" + std::to_string(i)});
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("costume.log"), 1);
  kv_Platform_PostQuit();
  EXPECT_EQ(Load("quit.cos", components), 0);
  SDL_FlushEvent(SDL_QUIT);
  kv_Log_ResetForTest();
  std::ifstream in("costume.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("refused: the program is quitting"), std::string::npos) << log;
  const CosCostumeHandle loaded = Load("quit.cos", components);
  ASSERT_NE(loaded, 0);
  EXPECT_EQ(Record(loaded)->numComponents, 200);
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

class KeyframeTags : public Tags {
 protected:
  void SetUp() override {
    Tags::SetUp();
    // Chore k plays a single key of keyframe state position k.
    std::vector<Chore> chores;
    for (int k = 0; k < 15; ++k) chores.push_back({"k" + std::to_string(k), 100, {{1, {{0, k}}}}});
    chores.push_back({"past", 100, {{1, {{0, 15}}}}});
    ASSERT_NE(Load("k.cos", {{MMDL, -1, "head.3do"}, {KEYF, 0, "walk.key,3,9"}}, chores), 0);
    actor_ = Wear("k.cos");
    puppet_ = Data<CostumeThingData>(Instance(actor_), 0)->thing->puppet;
  }
  int Track() const {
    for (int t = 0; t < QXPUPPET_MAX_TRACKS; ++t) {
      if (puppet_->tracks[t].status) return t;
    }
    return -1;
  }
  Actor* actor_ = nullptr;
  qxPuppet* puppet_ = nullptr;
};

TEST_F(KeyframeTags, FadeInKeyAddsATrackAndCatchesUp) {
  Play(actor_, 7, 40);  // "1.0 Fade in", applied 40 ms after the key
  const int t = Track();
  ASSERT_GE(t, 0);
  const qxPuppetTrack& track = puppet_->tracks[t];
  EXPECT_TRUE(track.status & QXTRACK_FADE_IN);
  EXPECT_FLOAT_EQ(track.fadeRate, 1.0f);
  EXPECT_EQ(track.lowPriority, 3);
  EXPECT_EQ(track.highPriority, 9);
  // The track moved by the key's age at 15 frames per second (then the
  // clock's 40 ms on top).
  EXPECT_NEAR(track.currentTime, 0.6f + 0.6f, 1e-4f);
  EXPECT_TRUE(Data<CostumeThingData>(Instance(actor_), 0)->rTracks[t].valid);
}

TEST_F(KeyframeTags, StopKeyWithoutATrackAndKeysPastTheListDoNothing) {
  Play(actor_, 4, 20);  // "Stop"
  EXPECT_EQ(Track(), -1);
  Play(actor_, 15, 20);  // one past the fifteen states
  EXPECT_EQ(Track(), -1);
}

TEST_F(KeyframeTags, PlayLoopingLeavesAFadingTrackFading) {
  Play(actor_, 7, 10);
  const int t = Track();
  ASSERT_GE(t, 0);
  const float weight = puppet_->tracks[t].weight;
  Play(actor_, 1, 10);  // "Play Looping"
  EXPECT_TRUE(puppet_->tracks[t].status & QXTRACK_FADE_IN);
  EXPECT_LT(puppet_->tracks[t].weight, 1.0f);
  EXPECT_GE(puppet_->tracks[t].weight, weight);
}

TEST_F(KeyframeTags, StopCallbackRemovesAPlayingTrackNotAFadingOutOne) {
  Play(actor_, 0, 10);  // "Play Once"
  int t = Track();
  ASSERT_GE(t, 0);
  EXPECT_TRUE(puppet_->tracks[t].status & QXTRACK_STOP_AT_END);
  CostumeThingData* record = Data<CostumeThingData>(Instance(actor_), 0);
  Cos_InstStopChore(Instance(actor_), 0);  // the stop callback
  EXPECT_EQ(Track(), -1);
  EXPECT_FALSE(record->rTracks[t].valid);

  Play(actor_, 0, 10);
  t = Track();
  Play(actor_, 11, 10);  // "1.0 Fade out"
  ASSERT_TRUE(puppet_->tracks[t].status & QXTRACK_FADE_OUT);
  Cos_InstStopChore(Instance(actor_), 11);
  EXPECT_EQ(Track(), t);
  EXPECT_TRUE(puppet_->tracks[t].status & QXTRACK_FADE_OUT);
}

TEST_F(KeyframeTags, PauseAndUnpause) {
  Play(actor_, 0, 10);
  const int t = Track();
  Play(actor_, 5, 10);
  EXPECT_TRUE(puppet_->tracks[t].status & QXTRACK_PAUSED);
  Play(actor_, 6, 10);
  EXPECT_FALSE(puppet_->tracks[t].status & QXTRACK_PAUSED);
  EXPECT_TRUE(puppet_->tracks[t].status & QXTRACK_PLAYING);
}

TEST_F(Tags, KeyframePriorityDefaults) {
  const CosCostumeHandle c =
      Load("k.cos", {{MMDL, -1, "head.3do"}, {KEYF, 0, "walk.key"}, {KEYF, 0, "wave.key,4"}});
  ASSERT_NE(c, 0);
  EXPECT_EQ(Owner<CostumeKeyframeOwner>(c, 1)->normalPriority, 1);
  EXPECT_EQ(Owner<CostumeKeyframeOwner>(c, 1)->taggedPriority, 5);
  EXPECT_EQ(Owner<CostumeKeyframeOwner>(c, 2)->normalPriority, 4);
  EXPECT_EQ(Owner<CostumeKeyframeOwner>(c, 2)->taggedPriority, 5);
}

TEST_F(Tags, MarkerReachesTheScriptsHandler) {
  ASSERT_EQ(RunScript("function onMarker(actor, marker)\n  seenMarker = marker\nend\n"
                      "system.costumeMarkerHandler = onMarker\n"),
            "");
  ASSERT_NE(Load("w.cos", {{MMDL, -1, "head.3do"}, {KEYF, 0, "wave.key"}},
                 {{"wave", 1000, {{1, {{0, 1}}}}}}),
            0);
  Actor* actor = Wear("w.cos");
  Play(actor, 0, 40);  // 1.2 frames
  EXPECT_EQ(GlobalNumber("seenMarker"), -1.0f);
  drevCostume_UpdateChores(actor->costumeTop, 0.1f);  // past frame 2
  EXPECT_EQ(GlobalNumber("seenMarker"), 7.0f);
}

TEST_F(Tags, SpriteKeysShowCels) {
  ASSERT_NE(
      Load("s.cos",
           {{MMDL, -1, "head.3do"}, {MESH, 0, "Mesh 1"}, {SPRT, 1, "sprite.mat,50,25,0,0,10"}},
           {{"off", 10, {{2, {{0, 0}}}}}, {"cel2", 10, {{2, {{0, 3}}}}}}),
      0);
  Actor* actor = Wear("s.cos");
  auto* record = Data<CostumeThingData>(Instance(actor), 2);
  ASSERT_NE(record->sprite, nullptr);
  EXPECT_FLOAT_EQ(record->sprite->width, 0.5f);
  EXPECT_FLOAT_EQ(record->sprite->offset.z, 0.1f);
  EXPECT_EQ(record->parentNode, 1);
  EXPECT_EQ(record->parentRecord, Data<CostumeThingData>(Instance(actor), 0));
  Play(actor, 1, 20);
  EXPECT_EQ(record->visible, 1);
  EXPECT_EQ(record->sprite->material->currentCel, 2);
  Play(actor, 0, 20);
  EXPECT_EQ(record->visible, 0);
}

// Rows are listed roots first, then by depth, so that rows and component
// indexes agree.
TEST_F(Tags, MaterialOfASpriteAnimatesTheSpritesOwnMaterial) {
  ASSERT_NE(Load("s.cos",
                 {{MMDL, -1, "head.3do"},
                  {MESH, 0, "Mesh 1"},
                  {MAT, 0, "skin.mat"},
                  {SPRT, 1, "sprite.mat,50,25,0,0,10"},
                  {MAT, 3, "sprite.mat"}},
                 {{"cel", 10, {{4, {{0, 1}}}, {2, {{0, 2}}}}}, {"past", 10, {{2, {{0, 3}}}}}}),
            0);
  EXPECT_EQ(Load("t.cos", {{MMDL, -1, "head.3do"},
                           {MESH, 0, "Mesh 1"},
                           {SPRT, 1, "sprite.mat"},
                           {MAT, 2, "skin.mat"}}),
            0);
  Actor* actor = Wear("s.cos");
  Play(actor, 0, 20);
  EXPECT_EQ(Data<CostumeMaterialData>(Instance(actor), 4)->frame, 1);
  EXPECT_EQ(Data<CostumeMaterialData>(Instance(actor), 2)->frame, 2);
  Play(actor, 1, 20);  // a cel past the material's three
  EXPECT_EQ(Data<CostumeMaterialData>(Instance(actor), 2)->frame, 2);
}

TEST_F(Tags, ColormapChildHoldsItsColormap) {
  ASSERT_NE(Load("c.cos", {{MMDL, -1, "head.3do"}, {CMAP, 0, "skin.cmp"}}), 0);
  EXPECT_EQ(Load("d.cos", {{CMAP, -1, "skin.cmp"}}), 0);  // not on a root
  Actor* actor = Wear("c.cos");
  auto* data = Data<CostumeColormapData>(Instance(actor), 1);
  EXPECT_TRUE(data->rColormap.valid);
  EXPECT_EQ(data->modelData, Data<CostumeThingData>(Instance(actor), 0));
}

// Sounds of costumes, on the music host in a current set.
class SoundTags : public Tags {
 protected:
  void SetUp() override {
    Tags::SetUp();
    sounds_.Start(&hs_);
    melos_fixtures::WriteFile(dir_ + "/door.wav", melos_fixtures::ToneWave(22050));
    melos_fixtures::WriteFile(dir_ + "/voice.wav", melos_fixtures::ToneWave(22050));
  }
  void TearDown() override {
    sounds_.Stop();
    Tags::TearDown();
  }

  SoundSet sounds_;
};

TEST_F(SoundTags, SoundPlaysOnceWithDefaults) {
  ASSERT_NE(Load("s.cos", {{MLLS, -1, "door.wav"}, {MLSS, -1, "voice.wav,100,30,50,7"}},
                 {{"door", 10, {{0, {{0, 0}}}}},
                  {"stop", 10, {{0, {{0, 1}}}, {1, {{0, 1}}}}},
                  {"loop", 10, {{0, {{0, 2}}}}},
                  {"voice", 10, {{1, {{0, 0}}}}}}),
            0);
  Actor* actor = Wear("s.cos");
  actor->position = {1, 2, 3};
  Play(actor, 0, 20);
  // The resident sound plays in group 1 at its priority, placed by the set:
  // 3.74 from the setup, 2.94 past the near distance of 0.8 over a range of
  // 8, between the set's 20 and 120; to the right.
  EXPECT_EQ(Sounds_IsSoundPlaying("door.wav"), 1);
  EXPECT_EQ(Sounds_GetParam("door.wav", MELOS_PARAM_GROUP), 1);
  EXPECT_EQ(Sounds_GetParam("door.wav", MELOS_PARAM_PRIORITY), 100);
  EXPECT_EQ(Sounds_GetParam("door.wav", MELOS_PARAM_VOLUME), 80);
  EXPECT_EQ(Sounds_GetParam("door.wav", MELOS_PARAM_PAN), 88);
  // A sound that plays is left alone: not started or placed again.
  Sounds_SetParam("door.wav", MELOS_PARAM_VOLUME, 5);
  Play(actor, 0, 20);
  EXPECT_EQ(Sounds_GetParam("door.wav", MELOS_PARAM_VOLUME), 5);

  // The streamed sound is the voice stream, at its volume and pan.
  Play(actor, 3, 20);
  EXPECT_GT(Melos_GetParam(SOUNDS_VOICE, MELOS_PARAM_PLAYING), 0);
  EXPECT_EQ(Melos_GetParam(SOUNDS_VOICE, MELOS_PARAM_VOLUME), 100);
  EXPECT_EQ(Melos_GetParam(SOUNDS_VOICE, MELOS_PARAM_PAN), 30);

  // The stop key stops the resident sound by name and the voice stream.
  Play(actor, 1, 20);
  EXPECT_EQ(Sounds_IsSoundPlaying("door.wav"), 0);
  EXPECT_EQ(Melos_GetParam(SOUNDS_VOICE, MELOS_PARAM_PLAYING), 0);
  // The loop key ends the sound's loop through its hook.
  Play(actor, 0, 20);
  Play(actor, 2, 20);
  EXPECT_EQ(Sounds_GetHook("door.wav"), 128);
  // The stop callback stops each sound by name.
  Cos_InstStopChore(Instance(actor), 1);
  EXPECT_EQ(Sounds_IsSoundPlaying("door.wav"), 0);
}

// A streamed sound plays on the voice stream; then group 1 and its priority
// are set on the sound of its name, which the music host resolves as a
// resident sound that does not play: the voice keeps its group 2 and
// priority 127. Only a sound named "10000", the voice stream's own name,
// takes them.
TEST_F(SoundTags, StreamedSoundSetsGroupAndPriorityOnItsName) {
  melos_fixtures::WriteFile(dir_ + "/10000", melos_fixtures::ToneWave(22050));
  ASSERT_NE(Load("v.cos", {{MLSS, -1, "voice.wav,100,30,50,7"}, {MLSS, -1, "10000,90,40,60,7"}},
                 {{"voice", 10, {{0, {{0, 0}}}}},
                  {"stream", 10, {{1, {{0, 0}}}}},
                  {"stop", 10, {{0, {{0, 1}}}, {1, {{0, 1}}}}}}),
            0);
  Actor* actor = Wear("v.cos");
  const struct {
    int chore;
    int group, priority, volume, pan;
  } cases[] = {{0, 2, 127, 100, 30}, {1, 1, 60, 90, 40}};
  for (const auto& c : cases) {
    Play(actor, c.chore, 20);
    EXPECT_GT(Melos_GetParam(SOUNDS_VOICE, MELOS_PARAM_PLAYING), 0) << c.chore;
    EXPECT_EQ(Melos_GetParam(SOUNDS_VOICE, MELOS_PARAM_GROUP), c.group) << c.chore;
    EXPECT_EQ(Melos_GetParam(SOUNDS_VOICE, MELOS_PARAM_PRIORITY), c.priority) << c.chore;
    EXPECT_EQ(Melos_GetParam(SOUNDS_VOICE, MELOS_PARAM_VOLUME), c.volume) << c.chore;
    EXPECT_EQ(Melos_GetParam(SOUNDS_VOICE, MELOS_PARAM_PAN), c.pan) << c.chore;
    Play(actor, 2, 20);
    EXPECT_EQ(Melos_GetParam(SOUNDS_VOICE, MELOS_PARAM_PLAYING), 0) << c.chore;
  }
}

TEST_F(Tags, SoundNameFields) {
  const CosCostumeHandle c =
      Load("s.cos", {{MLLS, -1, "door.wav"}, {MLLS, -1, "bell.wav,90,10"}, {MLLS, 0, "x.wav"}});
  EXPECT_EQ(c, 0);  // sounds are roots only
  const CosCostumeHandle d = Load("t.cos", {{MLLS, -1, "door.wav"}, {MLLS, -1, "bell.wav,90,10"}});
  ASSERT_NE(d, 0);
  const auto* door = Owner<CostumeSoundOwner>(d, 0);
  EXPECT_EQ(door->maxVolume, 127);
  EXPECT_EQ(door->pan, 64);
  EXPECT_EQ(door->priority, 100);
  EXPECT_EQ(door->minVolume, 1);
  const auto* bell = Owner<CostumeSoundOwner>(d, 1);
  EXPECT_STREQ(bell->name, "bell.wav");
  EXPECT_EQ(bell->maxVolume, 90);
  EXPECT_EQ(bell->pan, 10);
  EXPECT_EQ(bell->priority, 100);
  EXPECT_EQ(bell->minVolume, 1);
}

TEST_F(Tags, ScriptVariableSetAndClearedByStop) {
  ASSERT_NE(Load("v.cos", {{LUAV, -1, "doorOpen"}}, {{"open", 10, {{0, {{0, 42}}}}}}), 0);
  Actor* actor = Wear("v.cos");
  Play(actor, 0, 20);
  EXPECT_EQ(GlobalNumber("doorOpen"), 42.0f);
  Cos_InstStopChore(Instance(actor), 0);
  EXPECT_TRUE(lua_isnil(lua_getglobal("doorOpen")));
}

TEST_F(Tags, BitmapKeysSetTheSharedFrame) {
  const CosCostumeHandle c = Load(
      "b.cos", {{BKND, -1, "sign.bm,ignored"}},
      {{"none", 10, {{0, {{0, 0}}}}}, {"two", 10, {{0, {{0, 2}}}}}, {"past", 10, {{0, {{0, 4}}}}}});
  ASSERT_NE(c, 0);
  const CosComponent& component = Record(c)->components[0];
  EXPECT_EQ(component.numData, 4);
  ASSERT_NE(component.dataRecords, nullptr);
  const auto* first = reinterpret_cast<const CostumeImageRecord*>(component.dataRecords[0]->data);
  EXPECT_EQ(first->width, 8);
  EXPECT_EQ(first->one, 1);
  const auto* last = reinterpret_cast<const CostumeImageRecord*>(component.dataRecords[3]->data);
  EXPECT_EQ(last->width, 0);
  EXPECT_EQ(last->one, 0);
  auto* bitmap = static_cast<Bitmap*>(reinterpret_cast<ResourceRef*>(component.hash)->object);
  Actor* actor = Wear("b.cos");
  Play(actor, 1, 20);
  EXPECT_EQ(bitmap->currentFrame, 1);
  Play(actor, 2, 20);
  EXPECT_EQ(bitmap->currentFrame, 1);
  Play(actor, 0, 20);
  EXPECT_EQ(bitmap->currentFrame, -1);
}

TEST_F(Tags, MusicRowsMustNameTheirTag) {
  const CosCostumeHandle c =
      Load("m.cos", {{MLSE, -1, "melos sequence"}, {MLST, -1, "Melos State"}},
           {{"keys", 10, {{0, {{0, 3}}}}}});
  ASSERT_NE(c, 0);
  EXPECT_EQ(Record(c)->components[0].hash, 1u);
  Actor* actor = Wear("m.cos");
  Play(actor, 0, 20);  // integer keys do nothing
  EXPECT_EQ(Load("n.cos", {{MLSE, -1, "Sequence"}}), 0);
}

TEST_F(Tags, CutsceneStartsOnKeyZeroOnly) {
  ASSERT_NE(Load("t.cos", {{TOLV, -1, "intro.snm"}},
                 {{"play", 10, {{0, {{0, 0}}}}}, {"stop", 10, {{0, {{0, 1}}}}}}),
            0);
  // The engine starts the clip in a window of its own size, where it is.
  static std::vector<std::string> movies;
  movies.clear();
  drevMainCalls& main = drevMain_Calls();
  main.tolveCreateFrameBuffer = [](int fullScreen) {
    movies.push_back("frame buffer " + std::to_string(fullScreen));
    return 1;
  };
  main.tolveStart = [](const char* name, int loop, int x, int y) {
    movies.push_back("start " + std::string(name) + " " + std::to_string(loop) + " " +
                     std::to_string(x) + " " + std::to_string(y));
    return 0;
  };
  Actor* actor = Wear("t.cos");
  Play(actor, 1, 20);
  EXPECT_TRUE(movies.empty());
  Play(actor, 0, 20);
  EXPECT_EQ(movies, (std::vector<std::string>{"frame buffer 0", "start intro.snm 0 -1 -1"}));
}

TEST_F(Tags, ModelKeysAndStop) {
  ASSERT_NE(Load("h.cos", {{MMDL, -1, "head.3do"}, {MESH, 0, "Mesh 3"}, {MODL, 1, "hat.3do,0"}},
                 {{"hide", 10, {{0, {{0, 0}}}}},
                  {"show hat", 10, {{2, {{0, 1}}}}},
                  {"past", 10, {{0, {{0, 2}}}}}}),
            0);
  Actor* actor = Wear("h.cos");
  auto* head = Data<CostumeThingData>(Instance(actor), 0);
  auto* hat = Data<CostumeThingData>(Instance(actor), 2);
  EXPECT_EQ(hat->parentRecord, head);
  EXPECT_EQ(hat->parentNode, 3);
  EXPECT_EQ(hat->visible, 0);
  EXPECT_EQ(hat->resolveParentOffset, 0);
  Play(actor, 0, 20);
  EXPECT_EQ(head->visible, 0);
  Play(actor, 2, 20);  // a key past the list
  EXPECT_EQ(head->visible, 0);
  Play(actor, 1, 20);
  EXPECT_EQ(hat->visible, 1);
  Cos_InstStopChores(Instance(actor));
  EXPECT_EQ(head->visible, 1);
  EXPECT_EQ(hat->visible, 0);
}

TEST_F(Tags, AdjustersRewriteNamesAndLuaVarKeepsItsName) {
  const CosCostumeHandle c = Load("a.cos", {{MMDL, -1, "head.3do,7"},
                                            {MLLS, -1, "door.wav,200,64,100,1"},
                                            {LUAV, -1, "doorOpen"},
                                            {KEYF, 0, "walk.key,3,9"},
                                            {MESH, 0, "Mesh 2 (n2)"}});
  ASSERT_NE(c, 0);
  CosCostume* record = Record(c);
  // The dialogs answer OK with the values unchanged.
  ASSERT_EQ(CosUtil_AdjustComponent(record, 0), 1);
  EXPECT_STREQ(record->components[0].name, "head.3do,1");
  ASSERT_EQ(CosUtil_AdjustComponent(record, 1), 1);
  EXPECT_STREQ(record->components[1].name, "door.wav,127,64,100,1");
  ASSERT_EQ(CosUtil_AdjustComponent(record, 2), 1);
  EXPECT_STREQ(record->components[2].name, "doorOpen");
  ASSERT_EQ(CosUtil_AdjustComponent(record, 3), 1);
  EXPECT_STREQ(record->components[3].name, "walk.key,3,9");
  EXPECT_EQ(CosUtil_AdjustComponent(record, 4), 0);  // a mesh name with ")"
}

}  // namespace
