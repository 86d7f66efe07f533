// The actor, set, camera and light, sound and movie, and render-mode script
// functions, driven by Lua snippets against a small set written by the test
// (two setups, two lights, three sectors "door", "door_2" and "floor"). The
// script functions call the music host, the cutscene glue, the render module
// and the overlays themselves: the tests look at their state afterwards, and
// catch the cutscene start at the engine core's own seam.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../LiveTableFill.h"
#include "../SoundNameText.h"
#include "../engine/RoomTestSupport.h"
#include "../melos/SoundsTestHost.h"
#include "ScriptTestSupport.h"
#include "actors/drevActor.h"
#include "actors/drevActor_Internal.h"
#include "actors/drevCostume.h"
#include "chore/costume.h"
#include "engine/ObjectState.h"
#include "engine/Pathfinder.h"
#include "engine/WalkPlane.h"
#include "engine/drevDialogLog.h"
#include "engine/drevMain.h"
#include "engine/drevTime.h"
#include "presentation/drevMouse.h"
#include "presentation/drevRender.h"
#include "presentation/drevRender_Internal.h"
#include "quadrix/qxCamera.h"
#include "quadrix/qxModel3.h"
#include "quadrix/qxThing.h"
#include "render/HardwareOverlay.h"
#include "script/drevLua.h"
#include "script/drevLua_Rows.h"
#include "std/stdFormat.h"
#include "vembra/drevTolve.h"

namespace {

// What the fakes were asked, one line per call.
std::vector<std::string> g_log;

// The engine core starts a cutscene through its table of calls up to the
// cutscene glue: the test records what it was asked there.
void InstallMovieSeam() {
  drevMainCalls& c = drevMain_Calls();
  c.tolveCreateFrameBuffer = [](int fullScreen) {
    g_log.push_back(std_Format("FrameBuffer %d", fullScreen));
    return 0;
  };
  c.tolveStart = [](const char* name, int loop, int x, int y) {
    g_log.push_back(std_Format("StartMovie %s %d %d %d", name, loop, x, y));
    return 0;
  };
}

std::string Joined() {
  std::string all;
  for (const std::string& line : g_log) all += (all.empty() ? "" : "; ") + line;
  return all;
}

// The set: the test support's two setups and two lights, and three sectors.
std::string SetText() {
  std::string text = roomtest::kSmallSet;
  text +=
      "\nsection: sectors\n"
      "\tsector door\n\tID 1\n\ttype chernobyl\n\tdefault visibility visible\n"
      "\tnumvertices 4\n\tvertices: 0 0 0\n\t2 0 0\n\t2 2 0\n\t0 2 0\n"
      "\tsector door_2\n\tID 2\n\ttype camera\n\tdefault visibility visible\n"
      "\tnumvertices 4\n\tvertices: 2 0 0\n\t4 0 0\n\t4 2 0\n\t2 2 0\n"
      "\tsector floor\n\tID 3\n\ttype walk\n\tdefault visibility visible\n"
      "\tnumvertices 4\n\tvertices: 0 0 0\n\t4 0 0\n\t4 4 0\n\t0 4 0\n";
  return text;
}

class ScriptWorld : public roomtest::RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    drevRoomCalls& rc = drevRoom_Calls();
    rc.actorFromIndex = drevActor_FromIndex;
    rc.actorToIndex = drevActor_ToIndex;
    ASSERT_EQ(drevActor_Initialize(&hs_, &actors_), 0);
    ASSERT_EQ(drevActor_Startup(), 0);
    drevTime_SetFrameMs(50);
    WriteFile("_system.lua", "");
    ASSERT_EQ(0, drevLua_Initialize(&hs_, &lua_));
    ASSERT_EQ(0, lua_.startup());
    g_log.clear();
    InstallMovieSeam();
    world_.backgrounds = {"wide.bmp", "close.bmp"};
    world_.colormaps = {"room.cmp"};
    room_ = Load(Write("demo.set", SetText()));
    ASSERT_NE(room_, nullptr);
    drevRoom_MakeCurrent(room_, nullptr);
    WalkPlane_SelectSetSectors(room_->name);
    GameState = kGameRunning;
  }
  void TearDown() override {
    lua_.shutdown();
    lua_.uninitialize();
    drevMain_ResetCalls();
    drevActor_Shutdown();
    drevActor_Uninitialize();
    WalkPlane_FreeCache();
    WalkPlane_SelectSetSectors(nullptr);
    RoomTest::TearDown();
    GameState = kGameNone;
    drevTime_SetFrameMs(0);
    drevActor_SetSpeechMode(2);
  }

 public:
  // Runs the snippet and answers the global r as text.
  std::string Run(const std::string& code) {
    EXPECT_EQ(0, RunLua("r = nil\n" + code)) << code;
    return GlobalText("r");
  }

 protected:
  ModuleDescriptor actors_{};
  ModuleDescriptor lua_{};
  Room* room_ = nullptr;
};

struct Case {
  const char* what;
  const char* code;
  const char* expected;
};

void RunCases(ScriptWorld* world, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    g_log.clear();
    EXPECT_EQ(c.expected, world->Run(c.code)) << c.what;
  }
}

// ---- Actor placement, walking and turning ---------------------------------------------

TEST_F(ScriptWorld, ActorPlacementAndTurning) {
  RunCases(
      this,
      {
          {"LoadActor keeps the occlusion flag only",
           "a = LoadActor('x', 1, 0)\nPutActorAt(a, 1, 2, 3)\nlocal x, y, z = GetActorPos(a)\n"
           "r = x .. ' ' .. y .. ' ' .. z",
           "1 2 3"},
          {"PutActorAt refuses a missing coordinate",
           "a = LoadActor()\nPutActorAt(a, 1, 2, 3)\nPutActorAt(a, 5, 5)\nlocal x = "
           "GetActorPos(a)\n"
           "r = x",
           "1"},
          {"a handle of a free slot is a bad handle",
           "r = tostring(GetActorPos(nil)) .. ' ' .. tostring(IsActorMoving(3))", "nil nil"},
          {"GetActorPuckVector with one argument adds the position",
           "a = LoadActor()\nPutActorAt(a, 1, 1, 0)\nPointActorAt(a, 1, 5, 0)\n"
           "local x, y = GetActorPuckVector(a)\nlocal u, v = GetActorPuckVector(a, nil)\n"
           "r = format('%.2f %.2f %.2f %.2f', x, y, u, v)",
           "1.00 2.00 0.00 1.00"},
          {"SetActorTurnRate after PointActorAt stays negative",
           "a = LoadActor()\nSetActorTurnRate(a, 90)\nPointActorAt(a, 3, 3, 0)\n"
           "SetActorTurnRate(a, 45)\nr = GetActorTurnRate(a)",
           "-45"},
          {"TurnActorTo straight ahead is done",
           "a = LoadActor()\nPutActorAt(a, 1, 1, 0)\nSetActorTurnRate(a, 90)\n"
           "PointActorAt(a, 1, 5, 0)\nSetActorTurnRate(a, 90)\nr = tostring(TurnActorTo(a, 1, 9, "
           "0))",
           "nil"},
          {"TurnActorTo far off needs a full step",
           "a = LoadActor()\nPutActorAt(a, 1, 1, 0)\nSetActorTurnRate(a, 90)\n"
           "PointActorAt(a, 1, 5, 0)\nr = tostring(TurnActorTo(a, -5, 1, 0))",
           "1"},
          {"WalkActorTo toward an actor walks to its position",
           "a = LoadActor()\nb = LoadActor()\nPutActorInSet(a, 'demo.set')\nPathfinderMode(1)\n"
           "PutActorAt(a, 0.5, 0.5, 0)\nPutActorAt(b, 3, 3, 0)\nSetActorWalkRate(a, 1)\n"
           "GetActorYawToPoint(a, 0, 1, 0)\nWalkActorTo(a, b)\nr = tostring(IsActorMoving(a))",
           "1"},
          {"SetActorRot, then the pitch alone",
           "a = LoadActor()\nSetActorRot(a, 10, 20, 30)\nSetActorPitch(a, 5)\n"
           "local p, y, ro = GetActorRot(a)\nr = p .. ' ' .. y .. ' ' .. ro",
           "5 20 30"},
          {"SetActorBWMode and the HK hack take numbers",
           "a = LoadActor()\nSetActorBWMode(a, 1)\nSetActorBWMode(a, 0)\nSetActorHKHackMode(a, 1)\n"
           "r = 'ok'",
           "ok"},
          {"IsActorTurning and IsActorResting make the extra block",
           "a = LoadActor()\nr = tostring(IsActorTurning(a)) .. ' ' .. tostring(IsActorResting(a))",
           "nil nil"},
          {"GetActorYawToPoint takes a table or three numbers",
           "a = LoadActor()\nPutActorAt(a, 0, 0, 0)\nlocal p = GetActorYawToPoint(a, {x = 0, y = "
           "1, z = 0})\n"
           "local q = GetActorYawToPoint(a, 0, 1, 0)\nr = format('%.1f %.1f', p, q)",
           "0.0 0.0"},
          {"GetCameraActor without a camera actor", "r = tostring(GetCameraActor())", "nil"},
      });
}

// TurnActor's direction is a number: its sign picks the way and the step
// (turn rate x frame time x direction) is weighed against the yaw still to go.
TEST_F(ScriptWorld, TurnActorTakesTheDirectionAsANumber) {
  ASSERT_EQ("", Run("a = LoadActor()\nSetActorTurnRate(a, 100)"));
  Actor* a = drevActor_FromIndex(0);
  const struct {
    const char* direction;
    float yawToGo;
    int requested;
  } cases[] = {
      {"0.5", 0, 1},    // half a push turns the way of its sign
      {"-0.5", 0, -1},  // and so does the other half
      {"3.4", 32, 1},   // 2 x 17 degrees reach the 32 to go
      {"3", 32, 0},     // 2 x 15 do not: the request is dropped
      {"'x'", 0, 0},    // no number, no turn
  };
  for (const auto& c : cases) {
    ASSERT_EQ("", Run("TurnActor(a, 0)"));  // makes the walk frame
    a->pExtra->yawToGo = c.yawToGo;
    a->pExtra->turnRequested = 0;
    ASSERT_EQ("", Run(std::string("TurnActor(a, ") + c.direction + ")"));
    EXPECT_EQ(c.requested, a->pExtra->turnRequested) << c.direction;
  }
}

// "Forward" runs from the camera to the actor. The camera actor stays at the
// origin while its transform follows the setup: pushed forward from x = 2,
// the actor walks straight away from a camera level behind it at x = 2.
TEST_F(ScriptWorld, WalkActorVectorMeasuresForwardFromTheCamerasTransform) {
  ASSERT_EQ("", Run("a = LoadActor()\nc = LoadActor()\nPutActorInSet(a, 'demo.set')\n"
                    "SetActorFollowBoxes(a, 1)\nPutActorAt(a, 2, 1, 0)\nSetActorWalkRate(a, 1)\n"
                    "SetActorTurnRate(a, 3600)"));
  Actor* a = drevActor_FromIndex(0);
  Actor* camera = drevActor_FromIndex(1);
  const qxVector3 eye{2, -8, 0}, interest{2, 1, 0};
  qxMatrix34_BuildLookAt(&camera->transform, &eye, &interest, 0);
  camera->transformValid = 1;
  qxCamera_SetCurrent(room_->setups[0].camera);
  ASSERT_EQ("", Run("WalkActorVector(a, c, 0, 1, 0)"));
  const qxVector3 before = a->position;
  drevActor_Update(a, 0.05f);
  EXPECT_NEAR(0.0f, a->position.x - before.x, 0.002f);
  EXPECT_NEAR(0.05f, a->position.y - before.y, 0.002f);
}

TEST_F(ScriptWorld, FrozenYawsAccumulateOnTheKeptFrame) {
  ASSERT_EQ("", Run("a = LoadActor()\nc = LoadActor()\nPutActorAt(a, 1, 1, 0)\n"
                    "PointActorAt(a, 1, 5, 0)\n"
                    "WalkActorVector(a, c, 0, 1, 0, nil, {}, 10)\n"
                    "WalkActorVector(a, c, 0, 1, 0, nil, {}, 20)\n"
                    "WalkActorVector(a, c, 0, 1, 0, nil, {}, 20)\n"));
  qxVector3 angles{};
  qxMatrix34_ExtractAngles(drevLua_GetKeptWalkFrame(), &angles);
  EXPECT_NEAR(30.0f, std::fabs(angles.y), 0.01f);
}

// ---- Actor appearance, looking and queries ---------------------------------------------

TEST_F(ScriptWorld, CostumeStackQueries) {
  // Two costumes of the chore library on an actor's stack.
  CosModuleDescriptor chore{};
  ASSERT_EQ(0, Cos_Initialize(&hs_, &chore));
  ASSERT_EQ(0, chore.startup());
  const CosCostumeHandle suit = Cos_New(), hat = Cos_New();
  std::strcpy(CosUtil_PtrFromHandle(suit)->name, "suit.cos");
  std::strcpy(CosUtil_PtrFromHandle(hat)->name, "hat.cos");
  CostumeNode bottom{}, top{};
  bottom.instance = Cos_CreateCosInstance(suit, 0);
  top.instance = Cos_CreateCosInstance(hat, 0);
  top.next = &bottom;
  ASSERT_EQ("", Run("a = LoadActor()"));
  Actor* actor = drevActor_FromIndex(0);
  ASSERT_NE(actor, nullptr);
  actor->costumeTop = &top;
  RunCases(
      this,
      {
          {"depth", "r = GetActorCostumeDepth(a)", "2"},
          {"no depth names the top", "r = GetActorCostume(a)", "hat.cos"},
          {"depth 0 names the top", "r = GetActorCostume(a, 0)", "hat.cos"},
          {"depth 1", "r = GetActorCostume(a, 1)", "suit.cos"},
          {"depth of the stack size", "r = tostring(GetActorCostume(a, 2))", "nil"},
          {"a depth that is no number", "r = 'x' .. tostring(GetActorCostume(a, {}))", "xnil"},
          {"look rate of the top costume", "SetActorLookRate(a, 45)\nr = GetActorLookRate(a)",
           "45"},
          {"ActorLookAt nil twice changes nothing the second time",
           "ActorLookAt(a, 1, 2, 3)\nActorLookAt(a, nil)\nr = tostring(IsActorLooking(a))", "1"},
          {"a join without a main model", "r = 'x' .. a", "x(actor0:)"},
      });
  // A join names the main model of the top costume.
  auto model = std::make_unique<qxModel3>();
  std::strcpy(model->name, "quill.3do");
  qxThing thing{};
  thing.type = QXTHING_MODEL;
  thing.object = model.get();
  top.mainModel = &thing;
  EXPECT_EQ("x(actor0:quill.3do)", Run("r = 'x' .. a"));
  EXPECT_EQ("(actor0:quill.3do)(nil)", Run("r = a .. nil"));
  top.mainModel = nullptr;
  actor->state &= ~ACTOR_LOOKING;
  EXPECT_EQ("nil", Run("ActorLookAt(a, nil)\nr = tostring(IsActorLooking(a))"));

  // FadeInChore and FadeOutChore take a costume by name or depth; the fades
  // themselves are the costume module's (its clock tests). These costumes
  // have no chore, so nothing plays.
  EXPECT_EQ("", Run("FadeInChore(a, 'SUIT.COS', 0, 250)\nFadeOutChore(a, 1, 0, 100)\n"
                    "FadeOutChore(a, 'none.cos', 0, 100)"));
  EXPECT_EQ(0, Cos_InstChoreStatus(bottom.instance, 0));
  actor->costumeTop = nullptr;
  chore.shutdown();
  chore.uninitialize();
}

// GetActorRect answers the rectangle of the last draw; nil when the actor
// was not drawn or its draw covered nothing (the empty box a draw starts from).
TEST_F(ScriptWorld, ActorRectOnlyForADrawThatCoveredSomething) {
  ASSERT_EQ("", Run("a = LoadActor()"));
  Actor* actor = drevActor_FromIndex(0);
  ASSERT_NE(actor, nullptr);
  actor->drawn = 1;
  const int32_t drawn[4] = {10, 20, 30, 40};
  std::memcpy(actor->screenRect, drawn, sizeof drawn);
  EXPECT_EQ("10 20 30 40",
            Run("local x, y, w, h = GetActorRect(a)\nr = x .. ' ' .. y .. ' ' .. w .. ' ' .. h"));
  const int32_t empty[4] = {640, 480, -640, -480};
  std::memcpy(actor->screenRect, empty, sizeof empty);
  EXPECT_EQ("nil 1", Run("r = tostring(GetActorRect(a)) .. ' ' .. call(GetActorRect, {a}, 'p').n"));
}

TEST_F(ScriptWorld, ActorAppearanceAndQueries) {
  RunCases(
      this,
      {
          {"SetActorCostume(a, nil) on an empty stack",
           "a = LoadActor()\nr = SetActorCostume(a, nil)", "1"},
          {"GetActorCostume on an empty stack", "a = LoadActor()\nr = tostring(GetActorCostume(a))",
           "nil"},
          {"SetActorTimeScale keeps the size",
           "a = LoadActor()\nSetActorTimeScale(a, -2)\n"
           "r = GetActorTimeScale(a)",
           "2"},
          {"SetActorScale without a number is 1",
           "a = LoadActor()\nSetActorScale(a, 3)\n"
           "SetActorScale(a, 'big')\nr = GetActorScale(a)",
           "1"},
          {"IsActorInSector door: any name holding it",
           "a = LoadActor()\nPutActorAt(a, 3, 1, 0)\nlocal id, name = IsActorInSector(a, 'door')\n"
           "r = name",
           "door_2"},
          {"IsActorInSector door, exact",
           "a = LoadActor()\nPutActorAt(a, 3, 1, 0)\nr = tostring(IsActorInSector(a, 'door', 1))",
           "nil"},
          {"IsActorInSector door, exact, inside door",
           "a = LoadActor()\nPutActorAt(a, 1, 1, 0)\nlocal id, name, t = IsActorInSector(a, "
           "'door', 1)\n"
           "r = id .. ' ' .. name .. ' ' .. t",
           "1 door 32768"},
          {"GetActorSector of the walk type",
           "a = LoadActor()\nPutActorAt(a, 1, 3, 0)\nlocal id, name = GetActorSector(a, WALK)\nr = "
           "name",
           "floor"},
          {"GetAngleBetweenActors without a walk frame",
           "a = LoadActor()\nb = LoadActor()\nr = tostring(GetAngleBetweenActors(a, b))", "nil"},
          {"GetAngleBetweenActors straight ahead is 0, behind is 180",
           "a = LoadActor()\nb = LoadActor()\nPutActorAt(a, 1, 1, 0)\nPutActorAt(b, 1, 3, 0)\n"
           "PointActorAt(a, b)\nlocal ahead = GetAngleBetweenActors(a, b)\nPutActorAt(b, 1, -3, "
           "0)\n"
           "r = format('%.0f %.0f', ahead, GetAngleBetweenActors(a, b))",
           "0 180"},
          {"GetActorNodeLocation without a costume gives nothing",
           "a = LoadActor()\nr = 'x' .. tostring(GetActorNodeLocation(a, 9999))", "xnil"},
          {"GetActorRect before any draw", "a = LoadActor()\nr = tostring(GetActorRect(a))", "nil"},
          {"a NaN reads as not a number: the position is kept, the scale is 1",
           "a = LoadActor()\nPutActorAt(a, 1, 2, 0)\nPutActorAt(a, 0 / 0, 3, 0)\n"
           "SetActorScale(a, 2)\nSetActorScale(a, 0 / 0)\nlocal x, y = GetActorPos(a)\n"
           "r = x .. ' ' .. y .. ' ' .. GetActorScale(a)",
           "1 2 1"},
          {"an infinity is refused as a NaN is: the place, angles, scale and walk rate are kept",
           "a = LoadActor()\nPutActorAt(a, 1, 2, 0)\nPutActorAt(a, 1 / 0, 3, 0)\n"
           "SetActorRot(a, 0, 30, 0)\nSetActorRot(a, 0, -1 / 0, 0)\nSetActorPitch(a, 1 / 0)\n"
           "SetActorScale(a, 2)\nSetActorScale(a, 1 / 0)\nSetActorWalkRate(a, 0.5)\n"
           "SetActorWalkRate(a, 1 / 0)\nlocal x, y = GetActorPos(a)\n"
           "local p, yaw = GetActorRot(a)\n"
           "r = x .. ' ' .. y .. ' ' .. p .. ' ' .. yaw .. ' ' .. GetActorScale(a) .. ' ' .. "
           "GetActorWalkRate(a)",
           "1 2 0 30 1 0.5"},
      });
}

TEST_F(ScriptWorld, SetActorVisibilityWithTheActorOnlyHides) {
  ASSERT_EQ("", Run("v = LoadActor()\nSetActorVisibility(v, 1)\nSetActorVisibility(v)"));
  EXPECT_TRUE(drevActor_FromIndex(0)->flags & ACTOR_HIDDEN);
  ASSERT_EQ("", Run("SetActorVisibility(v, 1)"));
  EXPECT_FALSE(drevActor_FromIndex(0)->flags & ACTOR_HIDDEN);
}

TEST_F(ScriptWorld, GetActorNodeLocationChecksTheNodeIndex) {
  // A two-node model worn as the main model of the top costume.
  qxModel3 model{};
  qxModel3Node nodes[2]{};
  nodes[1].pivot = {0, 0, 1};
  nodes[1].parent = &nodes[0];
  nodes[0].child = &nodes[1];
  nodes[0].childCount = 1;
  nodes[1].depth = 1;
  nodes[1].index = 1;
  nodes[0].meshIndex = nodes[1].meshIndex = -1;
  model.nodeCount = 2;
  model.nodes = nodes;
  qxThing* thing = qxThing_New(0);
  ASSERT_NE(thing, nullptr);
  qxThing_SetModel3(thing, &model);
  CostumeNode top{};
  top.mainModel = thing;
  ASSERT_EQ("", Run("a = LoadActor()\nPutActorAt(a, 5, 6, 0)"));
  drevActor_FromIndex(0)->costumeTop = &top;
  // The node's offset turned by its world matrix, plus the matrix's translation.
  EXPECT_EQ("5 6 2",
            Run("local x, y, z = GetActorNodeLocation(a, 1)\nr = x .. ' ' .. y .. ' ' .. z"));
  for (const char* node : {"9999", "2", "-1"}) {
    EXPECT_EQ("xnil",
              Run(std::string("r = 'x' .. tostring(GetActorNodeLocation(a, ") + node + "))"))
        << node;
  }
  drevActor_FromIndex(0)->costumeTop = nullptr;
  qxThing_Free(thing);
}

// ---- Sets, setups, sectors and walk boxes ---------------------------------------------

TEST_F(ScriptWorld, SetsAndSectors) {
  RunCases(
      this,
      {
          {"GetPointSector with three arguments", "r = tostring(GetPointSector(1, 3, 0))", "nil"},
          {"GetPointSector with a nil mask finds WALK",
           "local id, name = GetPointSector(1, 1, 0, nil)\nr = name", "floor"},
          {"GetPointSector with the HOT mask",
           "local id, name = GetPointSector(1, 1, 0, HOT)\nr = name", "door"},
          {"GetCurrentSetup in other letter case", "r = GetCurrentSetup('DEMO.SET')", "0"},
          {"GetCurrentSetup of a set that is not loaded",
           "r = 'x' .. tostring(GetCurrentSetup('no.set'))", "xnil"},
          {"IsPointInSector by part of a name",
           "local id, name = IsPointInSector(3, 1, 0, 'oor_')\nr = name", "door_2"},
          {"IsSectorActive by the whole name in any case and by id",
           "r = tostring(IsSectorActive('FLOOR')) .. ' ' .. tostring(IsSectorActive(3)) .. ' ' .. "
           "tostring(IsSectorActive('nowhere')) .. ' ' .. tostring(IsSectorActive('flo'))",
           "1 1 nil nil"},
          {"MakeSectorActive by the name in other case",
           "MakeSectorActive('Floor', nil)\nr = tostring(IsSectorActive('floor'))\n"
           "MakeSectorActive('FLOOR', 1)\nr = r .. ' ' .. tostring(IsSectorActive('floor'))",
           "nil 1"},
          {"SnapToPlane by the name in other case",
           "local x, y, z = SnapToPlane('FLOOR', 1, 2, 5)\nr = x .. ' ' .. y .. ' ' .. z", "1 2 0"},
          {"GetShrinkPos clamps into the shrunk boxes and leaves them",
           "local x, y = GetShrinkPos(-1, 2, 0, 0.5)\nlocal id, name = GetPointSector(0.1, 2, 0, "
           "nil)\n"
           "r = format('%.2f %.2f ', x, y) .. name",
           "0.50 2.00 floor"},
      });
}

TEST_F(ScriptWorld, ShrinkingStartsFromTheUnshrunkBoxes) {
  const qxVector3 edge{0.15f, 2, 0};
  ASSERT_EQ("", Run("ShrinkBoxes(0.1)\nShrinkBoxes(0.2)"));
  const Sector* floor = WalkPlane_FindSectorByName("floor");
  EXPECT_EQ(0, Sector_ContainsPoint(floor, &edge, 1)) << "shrunk by 0.2";
  const qxVector3 inside{0.25f, 2, 0};
  EXPECT_EQ(1, Sector_ContainsPoint(floor, &inside, 1)) << "not by 0.3";
  ASSERT_EQ("", Run("UnShrinkBoxes()"));
  EXPECT_EQ(1, Sector_ContainsPoint(floor, &edge, 1));
}

// GetShrinkPos answers from the unshrunk boxes, as ShrinkBoxes shrinks, and
// leaves the shrunk boxes and their way back as they were.
TEST_F(ScriptWorld, GetShrinkPosKeepsTheUnshrunkBoxes) {
  const qxVector3 edge{0.15f, 2, 0};
  EXPECT_EQ("0.10", Run("ShrinkBoxes(0.2)\nr = format('%.2f', GetShrinkPos(-3, 2, 0, 0.1))"));
  const Sector* floor = WalkPlane_FindSectorByName("floor");
  EXPECT_EQ(0, Sector_ContainsPoint(floor, &edge, 1)) << "still shrunk by 0.2";
  ASSERT_EQ("", Run("UnShrinkBoxes()"));
  EXPECT_EQ(1, Sector_ContainsPoint(floor, &edge, 1)) << "the unshrunk edge is back";
  // A shrink after GetShrinkPos still starts from the unshrunk boxes.
  ASSERT_EQ("", Run("ShrinkBoxes(0.2)\nGetShrinkPos(-3, 2, 0, 0.1)\nShrinkBoxes(0.1)"));
  const qxVector3 inside{0.12f, 2, 0};
  EXPECT_EQ(1, Sector_ContainsPoint(floor, &inside, 1)) << "shrunk by 0.1, not 0.3";
  ASSERT_EQ("", Run("UnShrinkBoxes()"));
  EXPECT_EQ(1, Sector_ContainsPoint(floor, &edge, 1));
}

// MakeCurrentSetup switches by a number only (taken modulo the setup count);
// any other argument switches nothing, calls no camChangeHandler and says so
// in the log.
TEST_F(ScriptWorld, MakeCurrentSetupRefusesAnythingButANumber) {
  drevMain_Calls().luaCallCamChangeHandler = [](int from, int to) {
    g_log.push_back(std_Format("camChange %d %d", from, to));
    return 0;
  };
  ASSERT_EQ("", Run("MakeCurrentSetup(1)"));
  ASSERT_EQ(1u, room_->currentSetup);
  g_log.clear();
  LogCapture log;
  for (const char* bad : {"nil", "'abc'", "", "0 / 0", "1e10", "-1e10"}) {
    ASSERT_EQ("", Run(std::string("MakeCurrentSetup(") + bad + ")"));
    EXPECT_EQ(1u, room_->currentSetup) << bad;
  }
  EXPECT_EQ("", Joined()) << "no camChangeHandler";
  const std::string text = log.Text();
  EXPECT_NE(text.find("[Lua] - MakeCurrentSetup: the setup index is not a number; nothing done"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[Lua] - MakeCurrentSetup: the setup index 1e+10 is not from"),
            std::string::npos)
      << text;
  ASSERT_EQ("", Run("MakeCurrentSetup(4)"));
  EXPECT_EQ(0u, room_->currentSetup) << "4 modulo the two setups";
  EXPECT_EQ("camChange 1 0", Joined());
}

TEST_F(ScriptWorld, MakeSectorActiveNilClearsTheFlagAndDirtiesTheGraph) {
  Pathfinder_Construct()->dirty = 0;
  ASSERT_EQ("nil", Run("MakeSectorActive('floor', nil)\nr = tostring(IsSectorActive('floor'))"));
  EXPECT_NE(0, Pathfinder_Construct()->dirty);
  EXPECT_EQ("1", Run("MakeSectorActive('floor', 1)\nr = IsSectorActive('floor')"));
}

// ---- Cameras and lights ----------------------------------------------------------------

TEST_F(ScriptWorld, CamerasAndLights) {
  RunCases(this,
           {
               {"camera position of the current setup",
                "local x, y, z = GetCameraPosition()\nr = x .. ' ' .. y .. ' ' .. z", "1.5 -2 3"},
               {"SetCameraFOV", "SetCameraFOV(70)\nr = GetCameraFOV()", "70"},
               {"ScreenToWorld of 640, 0 gives nothing",
                "r = 'x' .. tostring(ScreenToWorld(640, 0))", "xnil"},
               {"ScreenToWorld of a pixel with no depth picture gives nothing",
                "r = 'x' .. tostring(ScreenToWorld(639, 479))", "xnil"},
               {"FindLight ignores case", "r = FindLight('FLASH')", "1"},
               {"SetLightType spot", "SetLightType(1, 'a spot')\nr = GetLightType(1)", "spot"},
               {"SetLightType global spot", "SetLightType(1, 'global spot')\nr = GetLightType(1)",
                "parallel"},
               {"SetLightType lamp", "SetLightType(0, 'lamp')\nr = GetLightType('lamp')", "omni"},
               {"light index -1 and 99",
                "r = tostring(GetLightIntensity(-1)) .. tostring(GetLightIntensity(99))", "nilnil"},
               {"a NaN field of view is not stored",
                "SetCameraFOV(70)\nSetCameraFOV(0 / 0)\nr = GetCameraFOV()", "70"},
               {"a NaN light intensity is not stored",
                "SetLightIntensity(1, 0.5)\nSetLightIntensity(1, 0 / 0)\nr = GetLightIntensity(1)",
                "0.5"},
               {"GetCameraLookVector of setup 7", "r = tostring(GetCameraLookVector(7))", "nil"},
               {"GetCameraLookVector of setup 1",
                "local v = GetCameraLookVector(1)\nr = format('%.3f %.3f %.3f', v.x, v.y, v.z)",
                "0.577 0.577 -0.577"},
           });
}

TEST_F(ScriptWorld, LightSettersLeaveBadIndicesAndSetupCopies) {
  const RoomLight before = room_->lights[0];
  ASSERT_EQ("",
            Run("SetLightIntensity(-1, 5)\nSetLightIntensity(99, 5)\nSetLightPosition(2, 1, 1, 1)\n"
                "TurnLightOn(-1, nil)"));
  EXPECT_EQ(0, std::memcmp(&before, &room_->lights[0], sizeof before));

  // PointLightAt turns the set light only: the setups' copies keep their place.
  ASSERT_EQ("", Run("SetLightPosition(0, 0, 0, 0)\nPointLightAt(0, 0, 0, -1)"));
  EXPECT_EQ("-90", Run("local p = GetLightRotation(0)\nr = format('%.0f', p)"));
  for (uint32_t s = 0; s < room_->numSetups; ++s) {
    const qxCamera* camera = room_->setups[s].camera;
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(0.0f, camera->lightPositions[0].z) << "SetLightPosition writes every setup";
  }
}

TEST_F(ScriptWorld, CameraRollWithTheSameRollRebuildsTheSameMatrix) {
  const qxMatrix34 before = room_->setups[0].viewMatrix;
  ASSERT_EQ("", Run("SetCameraRoll(GetCameraRoll())"));
  const qxMatrix34 after = room_->setups[0].viewMatrix;
  EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
  ASSERT_EQ("nil", Run("r = tostring(SetCameraRoll('x'))"));
}

// ---- Sound, music and movies ------------------------------------------------------------

TEST_F(ScriptWorld, SoundMusicAndMovies) {
  // The music host without an audio device, paused; the sounds are short
  // tones in the working folder.
  HostServices soundServices{};
  ModuleDescriptor sounds{};
  melos_fixtures::StartSounds(&soundServices, &sounds);
  for (const char* name : {"hit.wav", "rain.wav"})
    melos_fixtures::WriteFile(name, melos_fixtures::ToneWave(22050));

  // play is MelosStartSound: the sound plays in the group asked, under the
  // script id it answers.
  const std::string id = Run("r = play('hit.wav', 64, 1)");
  EXPECT_GE(std::atoi(id.c_str()), 1111) << id;
  EXPECT_EQ(1, Sounds_IsSoundPlaying("hit.wav"));
  EXPECT_EQ(1, Sounds_GetParam("hit.wav", MELOS_PARAM_GROUP));
  EXPECT_EQ(1, Sounds_GetParam(std::atoi(id.c_str()), MELOS_PARAM_PLAYING));

  // MelosSetParam sends a whole number: 0.5 and negative values send 0.
  ASSERT_EQ("", Run("play('rain.wav', 64, 2)\nMelosSetParam('rain.wav', 1536, 100)"));
  EXPECT_EQ(100, Sounds_GetParam("rain.wav", MELOS_PARAM_VOLUME));
  Run("MelosSetParam('rain.wav', 1536, 0.5)");
  EXPECT_EQ(0, Sounds_GetParam("rain.wav", MELOS_PARAM_VOLUME));
  Run("MelosSetParam('rain.wav', 1536, 90)\nMelosSetParam('rain.wav', 1536, -9)");
  EXPECT_EQ(0, Sounds_GetParam("rain.wav", MELOS_PARAM_VOLUME));
  EXPECT_EQ("-1", Run("r = MelosGetParam({}, 1)")) << "a table names no sound";
  EXPECT_EQ("100", Run("r = MelosGetParam('rain.wav', 1536) + 100"));

  // The group volumes: MelosGetSfxVol reads group 1, the commentary is group 5.
  Run("MelosSetCommentaryVol(90)");
  EXPECT_EQ(90, Melos_GroupVolume(5, -1));
  EXPECT_EQ(std::to_string(Melos_GroupVolume(1, -1)), Run("r = MelosGetSfxVol()"));

  // A positional sound sets the volume of a sound that plays, from the
  // position it is given or the actor's, between its minimum and maximum.
  // Each case starts with the sounds at a volume that no placement sends.
  melos_fixtures::WriteFile("door.wav", melos_fixtures::ToneWave(22050));
  ASSERT_GT(Sounds_StartSound("door.wav", 64, 1), 0);
  constexpr int kMark = 3;
  const struct {
    const char* what;
    std::string code;
    SoundName sound;  // none when nothing is set
    int volume;
  } positional[] = {
      {"max 5 under min 30 plays at 30", "SetSoundPosition('door.wav', 1, 2, 3, 30, 5)", "door.wav",
       30},
      {"an actor's position, no range: the minimum",
       "a = LoadActor()\nPutActorAt(a, 4, 5, 6)\nSetSoundPosition(" + id + ", a, 10, 200, -1)",
       std::atoi(id.c_str()), 10},
      {"no position", "SetSoundPosition('door.wav', {})", {}, 0},
      {"a sound that does not play", "SetSoundPosition('x.wav', 1, 2, 3, 30, 5)", {}, 0},
  };
  for (const auto& c : positional) {
    for (SoundName s : {SoundName("door.wav"), SoundName(std::atoi(id.c_str()))})
      Sounds_SetParam(s, MELOS_PARAM_VOLUME, kMark);
    ASSERT_EQ("", Run(c.code)) << c.what;
    for (SoundName s : {SoundName("door.wav"), SoundName(std::atoi(id.c_str()))}) {
      const bool placed = c.sound.text ? s.text && !std::strcmp(s.text, c.sound.text)
                                       : c.sound.number && s.number == c.sound.number;
      EXPECT_EQ(placed ? c.volume : kMark, Sounds_GetParam(s, MELOS_PARAM_VOLUME)) << c.what;
    }
  }
  melos_fixtures::StopSounds(&sounds);
  std::remove("door.wav");

  // Movies: StartMovie plays in a window, StartFullscreenMovie loops unless
  // nil and turns the movie cursor off.
  g_log.clear();
  Run("StartMovie('intro.snm', nil)");
  EXPECT_EQ("FrameBuffer 0; StartMovie intro.snm 0 -1 -1", Joined());
  drevMouse_SetMovieCursor(1);
  g_log.clear();
  Run("StartFullscreenMovie('end.snm', 1)");
  EXPECT_EQ("FrameBuffer 1; StartMovie end.snm 1 -1 -1", Joined());
  EXPECT_EQ(0, drevMouse_IsMovieCursorEnabled());
  EXPECT_EQ(kGameCutscene, GameState);
  GameState = kGameRunning;
  // A second argument left out is not nil: the movie loops; nil plays it once.
  for (const auto& [call, loop] : {std::pair{"StartFullscreenMovie('end.snm')", 1},
                                   std::pair{"StartFullscreenMovie('end.snm', nil)", 0},
                                   std::pair{"StartMovie('end.snm')", 1}}) {
    g_log.clear();
    Run(call);
    EXPECT_NE(Joined().find(std_Format("StartMovie end.snm %d", loop)), std::string::npos)
        << call << ": " << Joined();
    GameState = kGameRunning;
  }

  EXPECT_EQ("20 300 8", Run("SetSoundParameters(8, 20, 300)\nlocal a, b, c = GetSoundParameters()\n"
                            "r = b .. ' ' .. (c + 256) .. ' ' .. a"))
      << "volumes keep 8 bits";
  EXPECT_EQ("8 20 127 1.5 0.8",
            Run("SetSoundParameters(1, 2, 3, 4, 5)\nSetSoundParameters(nil, nil, nil, nil, nil)\n"
                "local a, b, c, d, e = GetSoundParameters()\n"
                "r = a .. ' ' .. b .. ' ' .. c .. ' ' .. d .. ' ' .. e"));
}

// ---- Render mode, object states, actor options and the dialogue log ----------------------

// The sounds' table's fill script starts sounds of the table check's own
// ("SFX/table<n>.wav", which the check puts in the game), an entry each, as
// many as it is asked for; a second fill goes on with files no slot holds.
TEST_F(ScriptWorld, TheSoundsTablesFillScriptStartsASoundAFile) {
  HostServices soundServices{};
  ModuleDescriptor sounds{};
  melos_fixtures::StartSounds(&soundServices, &sounds);
  ASSERT_TRUE(livetables::PutFillFiles("."));
  const std::string fill = Sounds_Table().Declared().fillScript;
  int64_t live = 0;
  for (const int asked : {3, 10}) {
    char text[2048];
    std::snprintf(text, sizeof text, fill.c_str(), asked);
    EXPECT_EQ(std::to_string(asked), Run(std::string(text) + "r = table_filled")) << Joined();
    live += asked;
    EXPECT_EQ(Sounds_Table().Live(), live);
  }
  melos_fixtures::StopSounds(&sounds);
  std::error_code ignored;
  std::filesystem::remove_all("SFX", ignored);
}

// The set rosters' fill script puts an actor of its own into a set name of
// its own, as many as it is asked for. One past the bound is refused with the
// kind's one log line: PutActorInSet answers nil and the actor stays in the
// set it was in. An actor alone in a roster that goes when it leaves may
// still move, and an actor that leaves its set gives its roster's room back.
TEST_F(ScriptWorld, SetRostersStopAtTheirBound) {
  stdLiveTable* rosters = stdLiveTable::Find("set rosters");
  ASSERT_NE(rosters, nullptr);
  const int64_t bound = rosters->Bound();
  ASSERT_EQ(rosters->Live(), 1);  // demo.set's, which is loaded
  const uint64_t refused = rosters->Refused();
  std::string why;
  LogCapture log;
  EXPECT_EQ(livetables::Fill(*rosters, bound, &why), bound - 1) << why;
  EXPECT_EQ(rosters->Live(), bound);
  EXPECT_EQ(rosters->Refused(), refused + 1);
  EXPECT_EQ("1", Run("a = LoadActor()\nr = PutActorInSet(a, 'demo.set')"));
  EXPECT_EQ("", Run("r = PutActorInSet(a, 'one_more.set')"));
  EXPECT_EQ(rosters->Refused(), refused + 2);
  const RosterNode* head = drevRoom_GetSetActors("demo.set");
  ASSERT_NE(head, nullptr);
  EXPECT_STREQ(drevActor_FromIndex(static_cast<int>(head->actor))->setName, "demo.set");
  EXPECT_EQ(drevRoom_GetSetActors("one_more.set"), nullptr);
  const std::string text = log.Text();
  const std::string line = std_Format(
      "[Room] - set rosters: the roster of set roster%lld.set is refused: %lld of %lld are alive",
      static_cast<long long>(bound - 1), static_cast<long long>(bound),
      static_cast<long long>(bound));
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find("refused"), text.rfind("refused")) << text;
  // Alone in its roster, an actor moves at the bound: its roster goes.
  const RosterNode* first = drevRoom_GetSetActors("roster0.set");
  ASSERT_NE(first, nullptr);
  Actor* alone = drevActor_FromIndex(static_cast<int>(first->actor));
  EXPECT_EQ(drevRoom_PutActorInSet("moved.set", alone), 1);
  EXPECT_STREQ(alone->setName, "moved.set");
  EXPECT_EQ(rosters->Live(), bound);
  // Out of every set, it gives room back.
  EXPECT_EQ(drevRoom_PutActorInSet(nullptr, alone), 1);
  EXPECT_EQ(rosters->Live(), bound - 1);
  EXPECT_EQ("1", Run("r = PutActorInSet(a, 'one_more.set')"));
  EXPECT_EQ(rosters->Live(), bound);
}

TEST_F(ScriptWorld, RenderModes) {
  // What a change of mode did: the cutscene's pause, a forced refresh of the
  // whole screen, and the overlays' virtual screen width.
  auto state = [] {
    return std_Format("paused %d refresh %d width %u", drevTolve_IsPaused(),
                      drevRender_IsForceRefresh(), VirtualScreenWidth);
  };
  GameState = kGameRunning;
  drevTolve_Pause(0);
  Overlay_SetVirtualScreenAspect(4.0f / 3.0f);
  drevRender_State().forceRefresh = 0;
  ASSERT_EQ("4", Run("RenderModeUser(1)\nr = GetGameRenderMode()"));
  EXPECT_EQ("paused 1 refresh 0 width 1440", state());
  ASSERT_EQ("2", Run("RenderModeUser(nil)\nr = GetGameRenderMode()"));
  EXPECT_EQ("paused 0 refresh 1 width 1440", state());

  drevRender_State().forceRefresh = 0;
  ASSERT_EQ("5", Run("SetGameRenderMode(5)\nr = GetGameRenderMode()"));
  EXPECT_EQ("paused 1 refresh 0 width 1920", state());
  ASSERT_EQ("2", Run("SetGameRenderMode(2, 1)\nr = GetGameRenderMode()"));
  EXPECT_EQ("paused 0 refresh 0 width 1440", state()) << "kept picture: no force-refresh";
  ASSERT_EQ("2", Run("SetGameRenderMode(42)\nSetGameRenderMode(-1)\nr = GetGameRenderMode()"));
  EXPECT_EQ("paused 0 refresh 0 width 1440", state());
}

TEST_F(ScriptWorld, SpeechModeAndDialogLog) {
  RunCases(this,
           {
               {"SetSpeechMode(4) is ignored",
                "SetSpeechMode(3)\nSetSpeechMode(4)\nr = GetSpeechMode()", "3"},
               {"SetSpeechMode(1)", "SetSpeechMode(1)\nr = GetSpeechMode()", "1"},
               {"an empty dialogue log", "local t = DialogLogGetLineCount()\nr = t.count", "0"},
               {"DialogLogGetLine of no line", "r = tostring(DialogLogGetLine(0, 5))", "nil"},
           });
  drevActor_SetSpeechMode(1);
  drevActor_State().speechMode = 0;
  EXPECT_EQ("2", Run("r = GetSpeechMode()")) << "neither bit answers voice only";
}

TEST_F(ScriptWorld, ObjectStatesAndActorOptions) {
  ASSERT_EQ("",
            Run("s = NewObjectState(1, 1, 'door.bm', nil)\nt = NewObjectState(1, 2, 'lamp.bm')\n"
                "SendObjectToFront(s)"));
  ObjectState* head = room_->setups[1].objectStates;
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(2, head->kind) << "s went to the tail";
  EXPECT_EQ("nil", Run("r = tostring(NewObjectState(7, 1, 'x.bm'))")) << "setup 7";
  ASSERT_EQ("", Run("FreeObjectState(s)\nSendObjectToBack(s)\nSetObjectType(s, 3)\n"
                    "FreeObjectState(s)"));
  EXPECT_EQ(head, room_->setups[1].objectStates);
  EXPECT_EQ(nullptr, head->next) << "the freed state is gone; its handle does nothing";
  // The fifth argument is how the image is copied (1 keyed); left out or
  // nil, kind 3 is keyed and the other kinds are not.
  const struct {
    const char* call;
    int flag;
  } copies[] = {{"NewObjectState(0, 3, 'door.bm')", 1},
                {"NewObjectState(0, 3, 'door.bm', nil, 0)", 0},
                {"NewObjectState(0, 1, 'door.bm', nil, nil)", 0},
                {"NewObjectState(0, 2, 'door.bm', nil, 1)", 1}};
  for (const auto& c : copies) {
    ASSERT_EQ("", Run(c.call));
    EXPECT_EQ(c.flag, room_->setups[0].objectStates->stateImage.drawFlag) << c.call;
  }

  // A zero clip normal sets no plane.
  ASSERT_EQ("",
            Run("a = LoadActor()\nSetActorCollisionMode(a, 2)\nSetActorCollisionScale(a, 0.5)"));
  const Actor* a = drevActor_FromIndex(0);
  const qxVector3 normal = a->pExtra->clipNormal;
  ASSERT_EQ("", Run("SetActorClipPlane(a, 0, 0, 0, 1, 1, 1)"));
  EXPECT_EQ(0, std::memcmp(&normal, &a->pExtra->clipNormal, sizeof normal));
  ASSERT_EQ("", Run("SetActorClipPlane(a, 2, 0, 0, 1, 1, 1)"));
  EXPECT_EQ(1.0f, a->pExtra->clipNormal.x) << "normalised";
  EXPECT_EQ(2, a->pExtra->collisionMode);
  EXPECT_EQ(0.5f, a->pExtra->collisionScale);
}

// ---- A second set ------------------------------------------------------------------------

// The hall: the test support's setups and lights, and one walk sector of its
// own, away from the yard's floor and 0.5 higher.
std::string HallText() {
  return std::string(roomtest::kSmallSet) +
         "\nsection: sectors\n"
         "\tsector hall_floor\n\tID 7\n\ttype walk\n\tdefault visibility visible\n"
         "\tnumvertices 4\n\tvertices: 10 0 0.5\n\t14 0 0.5\n\t14 4 0.5\n\t10 4 0.5\n";
}

// Actors of a set that is not current stand on that set's floor, not the
// current set's; the set switch, under any spelling of the set's file, puts
// the set's actors on its floor; and a purged set's sectors stay reachable
// from no actor, whichever roster it is in.
TEST_F(ScriptWorld, ActorsOfASecondSetStandOnItsFloorAndOutliveTheFirstSet) {
  drevMain_Calls().renderSelectSetupCamera = [](Room*, int) {};
  // b is put into the hall before the hall is loaded.
  ASSERT_EQ("", Run("b = LoadActor()\nSetActorFollowBoxes(b, 1)\nPutActorInSet(b, 'hall.set')\n"
                    "PutActorAt(b, 12, 2, 0.5)"));
  Room* hall = Load(Write("hall.set", HallText()));  // loaded while the yard is current
  ASSERT_NE(hall, nullptr);
  ASSERT_EQ(drevRoom_GetCurrent(), room_);
  Actor* b = drevActor_FromIndex(0);
  ASSERT_NE(b->pExtra->walkFrame->sector, nullptr);
  EXPECT_STREQ(b->pExtra->walkFrame->sector->name, "hall_floor");
  EXPECT_NEAR(b->position.z, 0.5f, 1e-4f);

  // a stands in the yard with a shadow clipped to the yard's floor, then
  // goes into the hall.
  ASSERT_EQ("", Run("a = LoadActor()\nSetActorFollowBoxes(a, 1)\nPutActorInSet(a, '" +
                    std::string(room_->name) +
                    "')\nPutActorAt(a, 2, 2, 0)\nAddShadowPlane(a, 'floor')\n"
                    "PutActorInSet(a, 'hall.set')"));
  Actor* a = drevActor_FromIndex(1);
  ASSERT_NE(a->pExtra->walkFrame->sector, nullptr);
  EXPECT_STREQ(a->pExtra->walkFrame->sector->name, "hall_floor");
  EXPECT_NEAR(a->position.z, 0.5f, 1e-4f);
  // In the hall the yard's floor bounds none of its shadow; the clip keeps its name.
  EXPECT_EQ(a->pExtra->shadows[0].clips[0], nullptr);
  EXPECT_STREQ(a->pExtra->shadows[0].clipNames[0], "floor");
  // c stays in no set, standing on the yard's floor, its shadow clipped to it.
  ASSERT_EQ("", Run("c = LoadActor()\nSetActorFollowBoxes(c, 1)\nPutActorAt(c, 1, 1, 0)\n"
                    "AddShadowPlane(c, 'floor')"));
  Actor* c = drevActor_FromIndex(2);
  ASSERT_NE(c->pExtra->walkFrame->sector, nullptr);
  ASSERT_NE(c->pExtra->shadows[0].clips[0], nullptr);

  // The hall by another spelling of its file.
  ASSERT_EQ("", Run("MakeCurrentSet('" + Path("HALL.SET") + "')"));
  ASSERT_EQ(drevRoom_GetCurrent(), hall);
  ASSERT_NE(WalkPlane_GetSectors(), nullptr);
  EXPECT_STREQ(WalkPlane_GetSectors()->name, "hall_floor");
  EXPECT_STREQ(b->pExtra->walkFrame->sector->name, "hall_floor");
  // A file of the same name elsewhere is another set (before, it was taken
  // for the hall): its load, which fails, takes nothing from the hall, whose
  // walk sectors go by the same file name.
  ASSERT_EQ("", Run("LockSet('Sets/hall.set')"));
  EXPECT_FALSE(hall->lockRef.valid);
  ASSERT_NE(b->pExtra->walkFrame->sector, nullptr);
  EXPECT_STREQ(b->pExtra->walkFrame->sector->name, "hall_floor");
  ASSERT_EQ("", Run("LockSet('" + dir_ + "/./Hall.set')"));
  EXPECT_TRUE(hall->lockRef.valid) << "the loaded set, by another spelling of its file";
  ASSERT_EQ("", Run("UnLockSet('" + Path("hall.SET") + "')"));
  EXPECT_FALSE(hall->lockRef.valid);

  // The yard is purged as the budget would; nobody keeps its sectors.
  uint32_t freed = 0;
  Res_PurgeUnreferenced(0xFFFFFFFFu, &freed);
  ASSERT_EQ(Res_FindObject(Res_Tag("SET "), Path("demo.set").c_str()), nullptr);
  room_ = nullptr;
  EXPECT_EQ(c->pExtra->walkFrame->sector, nullptr);
  EXPECT_EQ(c->pExtra->shadows[0].clips[0], nullptr);
  EXPECT_STREQ(a->pExtra->walkFrame->sector->name, "hall_floor");

  // The hall's actors walk on at its height.
  ASSERT_EQ("", Run("SetActorWalkRate(a, 1)\nWalkActorTo(a, 13, 3, 0.5)"));
  for (int i = 0; i < 20; ++i) drevActor_UpdateAll(0.05f);
  EXPECT_NEAR(a->position.z, 0.5f, 1e-4f);
  EXPECT_GT(a->position.y, 2.2f);
}

// MakeCurrentSet answers nothing, whether the set was entered or not: a
// script asks GetCurrentSetup, which answers nil for a set that did not load,
// and the log says why a set was not entered.
TEST_F(ScriptWorld, MakeCurrentSetAnswersNothingGetCurrentSetupTellsWhatLoaded) {
  Write("hall.set", SetText());
  Write("plain.set", "section: setups\n numsetups 1\n setup a\n background wide.bmp\n");
  LogCapture log;
  const struct {
    const char* set;
    const char* setup;  // what GetCurrentSetup answers after, as text
    bool entered;
    std::string line;
  } cases[] = {
      {"missing.set", "", false, "[Room] - cannot load set " + Path("missing.set") + "\n"},
      {"plain.set", "0", false,
       "[Room] - plain.set names no colormap (its colormaps section is missing or counts "
       "none): the game stays in the set it was in\n"},
      {"hall.set", "0", true, "[Room] - setting room to hall.set\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    Room* before = drevRoom_GetCurrent();
    const std::string name = "'" + Path(c.set) + "'";
    EXPECT_EQ("answered nothing",
              Run("r = MakeCurrentSet(" + name + ") == nil and 'answered nothing'"));
    EXPECT_EQ(c.setup, Run("r = GetCurrentSetup(" + name + ")"));
    EXPECT_EQ(drevRoom_GetCurrent() != before, c.entered);
  }
  const std::string text = log.Text();
  for (const auto& c : cases) EXPECT_NE(text.find(c.line), std::string::npos) << c.line << text;
}

// ---- The table ---------------------------------------------------------------------------

TEST_F(ScriptWorld, EveryRowOfTheseGroupsHasAFunction) {
  const lua_Reg* table = drevLua_GetCoreTable();
  auto at = [&](const char* name) {
    for (int i = 0; i < kCoreFunctionCount; ++i) {
      if (std::strcmp(table[i].name, name) == 0) return i;
    }
    return -1;
  };
  const std::pair<const char*, const char*> groups[] = {{"LoadActor", "SetWalkSystemFadeTime"},
                                                        {"GetActorCostumeDepth", "IsActorInSector"},
                                                        {"MakeCurrentSet", "TEST"},
                                                        {"GetCameraPosition", "GetLightIntensity"},
                                                        {"PlaySound", "RestoreMelos"},
                                                        {"RenderModeUser", "DialogLogAddLine"}};
  int rows = 0;
  for (const auto& [first, last] : groups) {
    ASSERT_LE(at(first), at(last));
    for (int i = at(first); i <= at(last); ++i, ++rows) {
      EXPECT_NE(nullptr, table[i].func) << table[i].name;
    }
  }
  EXPECT_EQ(37 + 29 + 19 + 26 + 47 + 29, rows);
}

}  // namespace
