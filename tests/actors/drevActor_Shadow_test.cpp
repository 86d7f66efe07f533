// Actor shadows: planes from sectors, the side test of the draw, clip
// sectors, and the ten script functions through the script interface.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../TestTempDir.h"
#include "../engine/WalkTestSupport.h"
#include "ActorTestSupport.h"
#include "TwoSetsTestSupport.h"
#include "actors/drevCostume_Internal.h"
#include "platform/kv_Log.h"
#include "platform/kv_RenderHooks.h"
#include "quadrix/qxColormap.h"
#include "script/drevLua.h"

namespace {

using actortest::NewActor;
using walktest::Square;

// The costume module draws a shadow by projecting the first point of each
// shadow-casting mesh; a projection that fails ends that mesh's draw, so
// each draw asks once.
int g_drawn = 0;
int CountProjection(qxVector3*, const qxVector3*, const qxVector3*, float, float, float, float) {
  ++g_drawn;
  return 0;
}

// Actor(n): the handle of actor n.
void MakeActor() {
  lua_pushusertag(reinterpret_cast<void*>(static_cast<intptr_t>(lua_getnumber(lua_lua2C(1)))),
                  kTagActor);
}
const lua_Reg kTestRows[] = {{"Actor", MakeActor}};

class ActorShadows : public walktest::WalkWorld {
 protected:
  void SetUp() override {
    WalkWorld::SetUp();
    actortest::StartActors(&hs_);
    drevCostume_Calls().intersectLinePlane = CountProjection;
    g_drawn = 0;
    // A floor whose plane is z = 2, and thirteen small pads.
    std::string sectors = Square("floor", -4, -4, 4, 4, 2);
    for (int i = 0; i < 13; ++i) sectors += Square("pad" + std::to_string(i), 10 + i, 0, 11 + i, 1);
    Read(sectors);
    actor_ = NewActor();
    figure_.Wear(actor_);
    // The hip's mesh casts a shadow (four quads of four points), and the
    // figure's model is drawn as the costume's one attached thing.
    mesh_.shadow = 1;
    mesh_.vertexCount = 16;
    mesh_.vertices = points_;
    figure_.nodes[0].meshIndex = 0;
    figure_.model.geosets[0] = {1, &mesh_};
    figure_.model.geosetCount = 1;
    thing_.visible = 1;
    thing_.thing = figure_.thing;
    figure_.node.attached = &thing_;
  }
  void TearDown() override {
    kv_RenderHooks_classicPicture = 0;
    figure_.node.attached = nullptr;
    drevCostume_ResetCalls();
    actortest::StopActors();
    WalkWorld::TearDown();
  }
  void At(float z) {
    const qxVector3 p{0, 0, z};
    drevActor_SetPosition(actor_, &p, 1);
  }

  actortest::Figure figure_;
  qxModel3Mesh mesh_{};
  qxVector3 points_[16]{};
  CostumeThingData thing_{};
  Actor* actor_ = nullptr;
};

TEST_F(ActorShadows, APlaneFromAFloorSector) {
  // Sector names ignore case.
  drevActor_SetShadowPlane(actor_, "FLOOR");
  const ShadowSlot& s = actor_->pExtra->shadows[0];
  EXPECT_EQ(s.plane[0], 0.0f);
  EXPECT_EQ(s.plane[1], 0.0f);
  EXPECT_EQ(s.plane[2], 1.0f);
  EXPECT_EQ(s.plane[3], -2.0f);
  EXPECT_EQ(s.active, 1);
  EXPECT_EQ(s.side, 0);
  EXPECT_EQ(drevActor_HasShadow(actor_), 1);
  // A name the set does not have changes nothing.
  actor_->pExtra->activeShadow = 1;
  drevActor_SetShadowPlane(actor_, "nowhere");
  EXPECT_EQ(actor_->pExtra->shadows[1].active, 0);
  drevActor_SetShadowPoint(actor_, 1, 2, 9);
  EXPECT_EQ(actor_->pExtra->shadows[1].light.z, 9.0f);
}

TEST_F(ActorShadows, TheSideTestDecidesTheDraw) {
  drevActor_SetShadowPlane(actor_, "floor");
  drevActor_SetShadowValid(actor_, 0, -1);
  struct Case {
    int side;
    float z;
    int drawn;
  };
  const Case cases[] = {{-1, 3, 0}, {-1, -1, 1}, {-1, 2, 1}, {1, 3, 1},
                        {1, -1, 0}, {1, 2, 1},   {0, 3, 1},  {5, -1, 1}};
  kv_RenderHooks_classicPicture = 1;
  for (const Case& c : cases) {
    drevActor_SetShadowValid(actor_, 0, c.side);
    At(c.z);
    g_drawn = 0;
    drevActor_DrawShadows(actor_);
    EXPECT_EQ(g_drawn, c.drawn) << c.side << " " << c.z;
  }
  // Only while the frame phase's switch is on, and only active shadows.
  kv_RenderHooks_classicPicture = 0;
  g_drawn = 0;
  drevActor_DrawShadows(actor_);
  EXPECT_EQ(g_drawn, 0);
  kv_RenderHooks_classicPicture = 1;
  drevActor_ActivateShadow(actor_, 0, 0);
  drevActor_DrawShadows(actor_);
  EXPECT_EQ(g_drawn, 0);
}

TEST_F(ActorShadows, TwelveClipSectorsAtMost) {
  for (int i = 0; i < 13; ++i) {
    const std::string name = "pad" + std::to_string(i);
    EXPECT_NE(drevActor_AddShadowPlane(actor_, 2, name.c_str()), nullptr);
  }
  const ShadowSlot& s = actor_->pExtra->shadows[2];
  for (int i = 0; i < MAX_SHADOW_CLIPS; ++i) {
    ASSERT_NE(s.clips[i], nullptr);
    EXPECT_EQ(std::string(s.clips[i]->name), "pad" + std::to_string(i));
  }
  EXPECT_EQ(drevActor_AddShadowPlane(actor_, 2, "missing"), nullptr);
  EXPECT_EQ(drevActor_AddShadowPlane(actor_, 6, "pad0"), nullptr);
  drevActor_ClearShadows(actor_);
  EXPECT_EQ(s.clips[0], nullptr);
}

// A shadow asked for that cannot be drawn says why in the log, once for each
// actor, slot and cause however many frames draw it (the new rendering's
// line once for the actor); one that can says nothing.
TEST_F(ActorShadows, AShadowThatCannotBeDrawnSaysWhyOnce) {
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("shadow_faults.log"), 1);
  for (int slot : {1, 0}) {
    actor_->pExtra->activeShadow = slot;
    drevActor_SetShadowPlane(actor_, "floor");
  }
  const auto frames = [this] {
    for (int i = 0; i < 3; ++i) drevActor_DrawShadows(actor_);
  };
  frames();  // in the new rendering
  kv_RenderHooks_classicPicture = 1;
  frames();  // without a clip sector
  mesh_.vertexCount = 15;
  frames();  // without a shadow mesh of 16 points
  mesh_.vertexCount = 16;
  ASSERT_NE(drevActor_AddShadowPlane(actor_, 0, "floor"), nullptr);
  frames();  // drawn
  kv_Log_ResetForTest();
  std::ifstream in("shadow_faults.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string actor = "[Actor] - actor " + std::to_string(drevActor_ToIndex(actor_));
  std::vector<std::string> lines = {
      actor +
      "'s planar shadow is not drawn: planar shadows are the classic rendering's (the "
      "new rendering casts shadows from the set's .setx lights)"};
  for (const char* slot : {"0", "1"}) {
    lines.push_back(actor + "'s shadow " + slot +
                    " is not drawn: it has no clip sector (AddShadowPlane(actor, sector) "
                    "gives it one)");
    lines.push_back(actor + "'s shadow " + slot +
                    " is not drawn: its costume shows no shadow mesh (a mesh marked to "
                    "cast a shadow, of at least 16 vertices)");
  }
  size_t said = 0;
  for (size_t at = log.find("is not drawn"); at != std::string::npos;
       at = log.find("is not drawn", at + 1))
    ++said;
  EXPECT_EQ(said, lines.size()) << log;
  for (const std::string& line : lines)
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

class ShadowScripts : public ActorShadows {
 protected:
  void SetUp() override {
    ActorShadows::SetUp();
    ASSERT_EQ(drevLua_Initialize(&hs_, &lua_), 0);
    ASSERT_EQ(lua_.startup(), 0);
    drevLua_OpenLibrary(kTestRows, 1);
    index_ = drevActor_ToIndex(actor_);
  }
  void TearDown() override {
    lua_.shutdown();
    lua_.uninitialize();
    ActorShadows::TearDown();
  }
  // Runs the chunk with `a` the actor's handle; 0 when every assert held.
  int Run(const std::string& code) {
    const std::string chunk = "a = Actor(" + std::to_string(index_) + ")\n" + code;
    const std::string file = vqtest::TempPath("shadow.lua");
    FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
    return lua_dofile(file.c_str());
  }

  ModuleDescriptor lua_{};
  int index_ = -1;
};

TEST_F(ShadowScripts, PlanesPointsAndDistances) {
  EXPECT_EQ(Run("assert(ActorShadow(a) == nil)\n"
                "SetActorShadowPlane(a, 'floor')\n"
                "SetActorShadowPoint(a, 1, 2, 30)\n"
                "assert(ActorShadow(a) == 1)\n"),
            0);
  EXPECT_EQ(actor_->pExtra->shadows[0].light.z, 30.0f);
  At(-1);
  // The distance has no sign.
  EXPECT_EQ(Run("assert(ActorDistToShadowPlane(a, 0) == 3)"), 0);
  At(5);
  EXPECT_EQ(Run("assert(ActorDistToShadowPlane(a, 0) == 3)\n"
                "KillActorShadows(a)\n"
                "assert(ActorShadow(a) == nil)\n"),
            0);
}

TEST_F(ShadowScripts, TheActiveSlotAndItsBounds) {
  EXPECT_EQ(Run("assert(SetActiveShadow(a, 3) == nil)\n"
                "SetActorShadowPlane(a, 'floor')\n"
                "SetActorShadowValid(a, -1)\n"
                "AddShadowPlane(a, 'pad4')\n"
                "ActivateActorShadow(a, 3, nil)\n"),
            0);
  const ShadowSlot& s = actor_->pExtra->shadows[3];
  EXPECT_EQ(actor_->pExtra->activeShadow, 3);
  EXPECT_EQ(s.active, 0);
  EXPECT_EQ(s.side, -1);
  EXPECT_EQ(std::string(s.clips[0]->name), "pad4");
  EXPECT_EQ(actor_->pExtra->shadows[0].active, 0);
  // Slots outside 0..5 change nothing and give nil.
  EXPECT_EQ(Run("assert(tostring(SetActiveShadow(a, 6)) == 'nil')\n"
                "assert(tostring(SetActiveShadow(a, -1)) == 'nil')\n"
                "assert(tostring(ActivateActorShadow(a, 6, 1)) == 'nil')\n"
                "assert(tostring(ActorDistToShadowPlane(a, 6)) == 'nil')\n"
                "assert(tostring(ActorDistToShadowPlane(a, 2.9)) == '0')\n"),
            0);
  EXPECT_EQ(actor_->pExtra->activeShadow, 3);
}

TEST_F(ShadowScripts, BadHandlesAndColours) {
  EXPECT_EQ(Run("assert(ActorShadow(nil) == nil and ActorShadow(7) == nil)\n"
                "assert(tostring(SetActorShadowPlane('floor')) == 'nil')\n"
                "assert(tostring(KillActorShadows(Actor(999))) == 'nil')\n"
                "assert(tostring(SetActiveShadow(Actor(-3), 1)) == 'nil')\n"),
            0);
  // The colour goes to the costumes' shadow colormap, clamped to 0..255.
  qxColormap colormap{};
  CostumeModule& costumes = drevCostume_State();
  costumes.shadowColormap = &colormap;
  costumes.shadowColormapTried = 1;
  EXPECT_EQ(Run("SetShadowColor(300, -20, 127.9)"), 0);
  EXPECT_EQ(colormap.palette[0], 255);
  EXPECT_EQ(colormap.palette[1], 0);
  EXPECT_EQ(colormap.palette[2], 127);
  EXPECT_EQ(colormap.palette[3 * 255 + 2], 127);
  EXPECT_EQ(Run("SetShadowColor(1, 2)"), 0);
  EXPECT_EQ(colormap.palette[0], 255);
  costumes.shadowColormap = nullptr;
  costumes.shadowColormapTried = 0;
}

// ---- Actors of a set that is not current ------------------------------------------

using ShadowsInOtherSets = actortest::TwoSets;

// The hall's actor takes its shadow's plane and clips from the hall's
// sectors while the yard is current, and none from the yard's.
TEST_F(ShadowsInOtherSets, SectorsComeFromTheActorsOwnSet) {
  Actor* chest = In("hall.set", {12, 2, 0.5f});
  drevActor_SetShadowPlane(chest, "hall_floor");
  const ShadowSlot& s = chest->pExtra->shadows[0];
  EXPECT_EQ(s.active, 1);
  EXPECT_EQ(s.plane[2], 1.0f);
  EXPECT_EQ(s.plane[3], -0.5f);
  EXPECT_EQ(drevActor_AddShadowPlane(chest, 0, "hall_floor"), SectorOf("hall.set", "hall_floor"));
  EXPECT_EQ(s.clips[0], SectorOf("hall.set", "hall_floor"));
  chest->pExtra->activeShadow = 1;
  drevActor_SetShadowPlane(chest, "lawn");
  EXPECT_EQ(chest->pExtra->shadows[1].active, 0);
  EXPECT_EQ(drevActor_AddShadowPlane(chest, 1, "lawn"), nullptr);
  // An actor of a set that is not loaded finds no sector at all.
  Actor* ghost = In("attic.set", {1, 1, 0});
  drevActor_SetShadowPlane(ghost, "lawn");
  EXPECT_EQ(drevActor_HasShadow(ghost), 0);
  EXPECT_EQ(drevActor_AddShadowPlane(ghost, 0, "lawn"), nullptr);
}

// Quill's shadow bounded by the yard's lawn: in the hall the lawn bounds
// nothing, a save made there and loaded keeps it, and back in the yard it
// bounds the shadow again.
TEST_F(ShadowsInOtherSets, ClipSectorsAreKeptAcrossSetsAndALoad) {
  Actor* quill = In("yard.set", {1, 1, 0});
  const int index = drevActor_ToIndex(quill);
  drevActor_SetShadowPlane(quill, "lawn");
  ASSERT_NE(drevActor_AddShadowPlane(quill, 0, "lawn"), nullptr);
  drevRoom_PutActorInSet("hall.set", quill);
  MakeCurrent(hall_);
  EXPECT_EQ(quill->pExtra->shadows[0].clips[0], nullptr);

  const std::vector<uint8_t> first = actortest::SaveActorBlock();
  ASSERT_EQ(actortest::RestoreActorBlock(first), 0);
  quill = drevActor_FromIndex(index);
  ASSERT_NE(quill->pExtra, nullptr);
  EXPECT_STREQ(quill->setName, "hall.set");
  EXPECT_EQ(quill->pExtra->shadows[0].clips[0], nullptr);
  EXPECT_EQ(quill->pExtra->shadows[0].active, 1);

  drevRoom_PutActorInSet("yard.set", quill);
  MakeCurrent(yard_);
  EXPECT_EQ(quill->pExtra->shadows[0].clips[0], SectorOf("yard.set", "lawn"));
  EXPECT_EQ(quill->pExtra->shadows[0].clips[1], nullptr);
  // A save made now names the lawn once, as the first one did.
  EXPECT_EQ(actortest::SaveActorBlock().size(), first.size());
}

}  // namespace
