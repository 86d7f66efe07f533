// The costume module: life cycle, costume stack, chore clock, keyframe
// fades, the two script functions, shadow colour, the costume draw's scale
// step and screen rectangle, and projected shadows.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "../TestLog.h"
#include "CostumeTestSupport.h"
#include "app/voskdemo.h"
#include "engine/WalkPlane.h"
#include "platform/kv_Log.h"
#include "platform/kv_RenderHooks.h"
#include "quadrix/qxCache.h"
#include "quadrix/qxCamera.h"
#include "quadrix/qxCanvas.h"
#include "render/SoftwareBackend.h"
#include "std/stdLiveTable.h"

namespace {

using namespace costumetest;

float GlobalNumber(const char* name) {
  lua_Object o = lua_getglobal(name);
  return lua_isnumber(o) ? lua_getnumber(o) : -1.0f;
}

class Stack : public CostumeTest {
 protected:
  void SetUp() override {
    CostumeTest::SetUp();
    // Each costume sets its own variable at 50 ms of its chore.
    ASSERT_NE(Load("base.cos", {{MMDL, -1, "head.3do"}, {LUAV, -1, "low"}},
                   {{"c", 100, {{1, {{50, 1}}}}}}),
              0);
    ASSERT_NE(Load("coat.cos", {{MMDL, -1, "head.3do"}, {LUAV, -1, "high"}},
                   {{"c", 100, {{1, {{50, 2}}}}}}),
              0);
    ASSERT_NE(Load("hat.cos", {{MMDL, -1, "hat.3do"}}), 0);
    actor_ = NewActor();
    ASSERT_EQ(drevActor_SetCostume(actor_, "base.cos", 0), 1);
  }
  Actor* actor_ = nullptr;
};

TEST_F(Stack, NewNodeHasTheInitialSettings) {
  const CostumeNode* n = actor_->costumeTop;
  EXPECT_EQ(n->next, nullptr);
  EXPECT_EQ(n->headJoints[0], -1);
  EXPECT_FLOAT_EQ(n->lookRate, 360.0f);
  EXPECT_FLOAT_EQ(n->headLimitA, 30.0f);
  EXPECT_FLOAT_EQ(n->headLimitB, 90.0f);
  EXPECT_FLOAT_EQ(n->viewConeCos, -0.35f);
  EXPECT_EQ(n->walkChore, -1);
  EXPECT_EQ(n->talkChores[15], -1);
  EXPECT_EQ(n->mumbleChore, -1);
  EXPECT_TRUE(n->rCostume.valid);
  ASSERT_NE(n->mainModel, nullptr);
  EXPECT_EQ(n->attached->thing, n->mainModel);
  EXPECT_EQ(Cos_InstGetUserData(n->instance), drevActor_ToIndex(actor_));
}

TEST_F(Stack, PushOverTheSameModelInheritsAndAdvancesBoth) {
  CostumeNode* below = actor_->costumeTop;
  below->lookRate = 90.0f;
  below->headJoints[0] = 4;
  ASSERT_EQ(drevActor_PushCostume(actor_, "coat.cos", 0), 1);
  CostumeNode* top = actor_->costumeTop;
  EXPECT_EQ(top->next, below);
  EXPECT_EQ(top->mainModel, below->mainModel);
  EXPECT_FLOAT_EQ(top->lookRate, 90.0f);
  EXPECT_EQ(top->headJoints[0], 4);
  EXPECT_EQ(top->attached, below->attached);  // the shared model is not listed twice

  Cos_InstPlayChore(below->instance, 0, 0, 0);
  Cos_InstPlayChore(top->instance, 0, 0, 0);
  drevCostume_UpdateChores(top, 0.06f);
  EXPECT_EQ(GlobalNumber("low"), 1.0f);
  EXPECT_EQ(GlobalNumber("high"), 2.0f);

  EXPECT_EQ(drevCostume_PopNode(top, 1), below);
  actor_->costumeTop = below;
}

TEST_F(Stack, PushOfAnotherModelStartsFreshAndStopsTheClockBelow) {
  CostumeNode* below = actor_->costumeTop;
  below->lookRate = 90.0f;
  ASSERT_EQ(drevActor_PushCostume(actor_, "hat.cos", 0), 1);
  CostumeNode* top = actor_->costumeTop;
  EXPECT_FLOAT_EQ(top->lookRate, 360.0f);
  ASSERT_NE(top->attached, nullptr);
  EXPECT_EQ(top->attached->next, nullptr);
  EXPECT_EQ(top->attached->thing, top->mainModel);
  Cos_InstPlayChore(below->instance, 0, 0, 0);
  drevCostume_UpdateChores(top, 0.06f);
  EXPECT_EQ(GlobalNumber("low"), -1.0f);
}

TEST_F(Stack, PopAndReplace) {
  CostumeNode* base = actor_->costumeTop;
  const CosInstHandle baseInstance = base->instance;
  ASSERT_EQ(drevActor_PushCostume(actor_, "coat.cos", 0), 1);
  const CosInstHandle coat = actor_->costumeTop->instance;
  EXPECT_STREQ(drevActor_GetTopCostumeName(actor_), "coat.cos");
  Cos_InstPlayChore(coat, 0, 1, 0);
  drevActor_PopCostume(actor_, 0);
  EXPECT_EQ(actor_->costumeTop, base);
  EXPECT_STREQ(drevActor_GetTopCostumeName(actor_), "base.cos");
  EXPECT_EQ(drevActor_GetTopCostumeName(nullptr), nullptr);
  EXPECT_EQ(Cos_InstChoreStatus(coat, 0), 0);   // its chores were stopped
  EXPECT_NE(Cos_InstCountComponents(coat), 0);  // the instance is left alive
  Cos_FreeCosInstance(coat);

  ASSERT_EQ(drevActor_SetCostume(actor_, "hat.cos", 0), 1);
  EXPECT_EQ(actor_->costumeTop->next, nullptr);
  // The replaced node's instance was freed: the new one takes its slot.
  EXPECT_EQ(actor_->costumeTop->instance, baseInstance);
  EXPECT_STREQ(Cos_InstGetCostume(baseInstance, nullptr)->name, "hat.cos");
}

// The chore tool's commands 0 and 4: its costume (the command's context)
// goes onto the stack of the actor the scripts selected and comes off again,
// and the scripts' costume-override handler hears of both. Without a
// selected actor nothing happens.
TEST_F(Stack, TheChoreToolHandsItsCostumeToTheSelectedActor) {
  std::ofstream("handler.lua")
      << "heard = ''\n"
         "function system.costumeOverrideHandler(actor, on)\n"
         "  if on then heard = heard .. 'on ' else heard = heard .. 'off ' end\n"
         "end\n";
  ASSERT_EQ(lua_dofile("handler.lua"), 0);
  CostumeNode* base = actor_->costumeTop;
  const CosCostumeHandle hat = Load("hat.cos", {{MMDL, -1, "hat.3do"}});
  void* context = reinterpret_cast<void*>(static_cast<intptr_t>(hat));
  auto heard = [] {
    lua_Object o = lua_getglobal("heard");
    return std::string(lua_isstring(o) ? lua_getstring(o) : "?");
  };

  voskdemo_ChoreToolCommand(context, 0);
  EXPECT_EQ(actor_->costumeTop, base);
  EXPECT_EQ(heard(), "");

  drevActor_SetSelected(drevActor_ToIndex(actor_));
  voskdemo_ChoreToolCommand(context, 0);
  ASSERT_NE(actor_->costumeTop, base);
  EXPECT_EQ(actor_->costumeTop->next, base);
  EXPECT_STREQ(Cos_InstGetCostume(actor_->costumeTop->instance, nullptr)->name, "hat.cos");
  EXPECT_EQ(heard(), "on ");

  const CosInstHandle worn = actor_->costumeTop->instance;
  voskdemo_ChoreToolCommand(context, 4);
  EXPECT_EQ(actor_->costumeTop, base);
  EXPECT_EQ(heard(), "on off ");
  Cos_FreeCosInstance(worn);
}

TEST_F(Stack, ResetInstanceStopsAndRestores) {
  ASSERT_NE(Load("r.cos",
                 {{MMDL, -1, "head.3do"},
                  {MESH, 0, "Mesh 2"},
                  {MAT, 0, "skin.mat"},
                  {KEYF, 0, "walk.key"},
                  {MODL, 1, "hat.3do"}},
                 {{"c", 100, {{0, {{0, 0}}}, {2, {{0, 2}}}, {3, {{0, 1}}}, {4, {{0, 1}}}}}}),
            0);
  ASSERT_EQ(drevActor_SetCostume(actor_, "r.cos", 0), 1);
  const CosInstHandle h = actor_->costumeTop->instance;
  Cos_InstPlayChore(h, 0, 1, 0);
  drevCostume_UpdateChores(actor_->costumeTop, 0.02f);
  auto* head = Data<CostumeThingData>(h, 0);
  EXPECT_EQ(head->visible, 0);
  EXPECT_EQ(Data<CostumeThingData>(h, 4)->visible, 1);
  EXPECT_EQ(Data<CostumeMaterialData>(h, 2)->frame, 2);
  drevCostume_ResetInstance(h);
  EXPECT_EQ(Cos_InstChoreStatus(h, 0), 0);
  EXPECT_EQ(head->visible, 1);
  EXPECT_EQ(Data<CostumeThingData>(h, 4)->visible, 0);
  EXPECT_EQ(Data<CostumeMaterialData>(h, 2)->frame, -1);
  for (const qxPuppetTrack& t : head->thing->puppet->tracks) EXPECT_EQ(t.status, 0u);
}

class Clock : public CostumeTest {
 protected:
  void SetUp() override {
    CostumeTest::SetUp();
    ASSERT_NE(Load("c.cos", {{MMDL, -1, "head.3do"}, {KEYF, 0, "walk.key"}, {LUAV, -1, "at"}},
                   {{"walk", 1000, {{1, {{0, 1}}}, {2, {{16, 16}, {17, 17}}}}}}),
              0);
    actor_ = NewActor();
    ASSERT_EQ(drevActor_SetCostume(actor_, "c.cos", 0), 1);
    h_ = actor_->costumeTop->instance;
    puppet_ = Data<CostumeThingData>(h_, 0)->thing->puppet;
  }
  Actor* actor_ = nullptr;
  CosInstHandle h_ = 0;
  qxPuppet* puppet_ = nullptr;
};

TEST_F(Clock, WholeMillisecondsForChoresAndPuppets) {
  Cos_InstPlayChore(h_, 0, 0, 0);
  drevCostume_UpdateChores(actor_->costumeTop, 0.0f);
  Cos_InstUpdateChore(h_, 0, 1);  // the walk key starts its track
  const float before = puppet_->tracks[0].currentTime;
  ASSERT_TRUE(puppet_->tracks[0].status & QXTRACK_PLAYING);
  drevCostume_UpdateChores(actor_->costumeTop, 0.0166f);  // 17 ms: keys in [1, 18)
  EXPECT_EQ(GlobalNumber("at"), 17.0f);
  EXPECT_NEAR(puppet_->tracks[0].currentTime - before, 0.017f * 15.0f, 1e-5f);
}

TEST_F(Clock, FadeInAtFullWeightStartsFromZero) {
  Cos_InstPlayChore(h_, 0, 1, 0);
  drevCostume_UpdateChores(actor_->costumeTop, 0.02f);
  qxPuppetTrack& track = puppet_->tracks[0];
  ASSERT_FLOAT_EQ(track.weight, 1.0f);
  drevCostume_FadeInChore(h_, 0, 500);
  EXPECT_FLOAT_EQ(track.weight, 0.0f);
  EXPECT_TRUE(track.status & QXTRACK_FADE_IN);
  EXPECT_FLOAT_EQ(track.fadeRate, 2.0f);
  drevCostume_FadeOutChore(h_, 0, 250);
  EXPECT_TRUE(track.status & QXTRACK_FADE_OUT);
  EXPECT_FLOAT_EQ(track.fadeRate, 4.0f);
  // Chores the costume does not have are left alone.
  drevCostume_FadeInChore(h_, -1, 100);
  drevCostume_FadeOutChore(h_, 1, 100);
  EXPECT_TRUE(track.status & QXTRACK_FADE_OUT);
}

// ---- Script functions --------------------------------------------------------------

ResourceRef gKeyRef{};

void KeyHandle() {
  lua_pushusertag(&gKeyRef, kTagKeyframe);
}
void OtherHandle() {
  lua_pushusertag(&gKeyRef, kTagActor);
}
const lua_Reg kRows[] = {{"KeyHandle", KeyHandle}, {"OtherHandle", OtherHandle}};

TEST_F(CostumeTest, GetKeyLength) {
  drevLua_OpenLibrary(kRows, 2);
  Res_AddRef(&gKeyRef, drevResource_Get("KEYF", "walk.key"), __FILE__, __LINE__);
  ASSERT_TRUE(gKeyRef.valid);
  std::ofstream("len.lua") << "length = GetKeyLength(KeyHandle())\n"
                              "other = GetKeyLength(OtherHandle())\n"
                              "tolve = GetTolveLength(KeyHandle())\n";
  ASSERT_EQ(lua_dofile("len.lua"), 0);
  EXPECT_EQ(GlobalNumber("length"), 2000.0f);
  EXPECT_TRUE(lua_isnil(lua_getglobal("other")));
  EXPECT_TRUE(lua_isnil(lua_getglobal("tolve")));
  Res_ReleaseRef(&gKeyRef);
  ASSERT_EQ(lua_dofile("len.lua"), 0);
  EXPECT_TRUE(lua_isnil(lua_getglobal("length")));
}

TEST_F(CostumeTest, ShadowColourFillsTheShadowColormap) {
  qxColormap* colormap = drevCostume_SetShadowColor(255, 255, 255);
  ASSERT_NE(colormap, nullptr);
  ASSERT_NE(colormap->lightTable16, nullptr);
  for (int i = 0; i < kColormapLightEntries; ++i) ASSERT_EQ(colormap->lightTable16[i], 0xFFFF);
  EXPECT_EQ(colormap->palette[0], 255);
  EXPECT_EQ(colormap->palette[767], 255);
  EXPECT_EQ(drevCostume_SetShadowColor(8, 4, 16), colormap);
  EXPECT_EQ(colormap->lightTable16[100], (1 << 11) | (1 << 5) | 2);
}

// ---- Drawing -----------------------------------------------------------------------

struct Hooks {
  static inline std::vector<float> radii;
  static inline std::vector<std::vector<qxVector3>> shadows;  // each shadow polygon
  static inline std::vector<std::vector<int>> dirty;
  static inline RenderHookTable table{};
  static void Begin(qxModel3*, const qxVector3*, float radius, const qxMatrix34*, qxModel3*) {
    radii.push_back(radius);
  }
  static int Shadow(const qxVector3* points, int count, int) {
    shadows.emplace_back(points, points + count);
    return 1;
  }
  static void Invalidate(const int* rect, int) { dirty.push_back({rect, rect + 4}); }
  static void Install() {
    radii.clear();
    shadows.clear();
    dirty.clear();
    kv_RenderHooks_ResetForTest();
    table = {};
    table.BeginModel = Begin;
    table.DrawShadow = Shadow;
    kv_RenderHooks_Register(&table);
    drevCostume_Calls().invalidateRect = Invalidate;
  }
};

class Draw : public CostumeTest {
 protected:
  void SetUp() override {
    CostumeTest::SetUp();
    BufferFormat f{};
    f.width = 64;
    f.height = 48;
    f.format.colorMode = 1;
    f.format.bitsPerPixel = 16;
    buffer_ = stdDisplay_NewBuffer(&f, 0, 0, nullptr);
    canvas_ = qxCanvas_New(0, buffer_, nullptr, 0, 0, 0, 0, 0);
    camera_ = qxCamera_New(90.0f, 1, 1.0f, 1000.0f, 1.0f);
    qxCamera_SetCanvas(camera_, canvas_);
    qxCamera_SetCurrent(camera_);
    qxCamera_Update(&qxMatrix34_identity);
    Hooks::Install();
    ASSERT_NE(Load("two.cos", {{MMDL, -1, "head.3do"}, {MODL, -1, "hat.3do"}}), 0);
    actor_ = NewActor();
    ASSERT_EQ(drevActor_SetCostume(actor_, "two.cos", 0), 1);
    drevActor_SetFrustumCull(actor_, 0);
    actor_->position = {0, 5, 0};
    actor_->transformValid = 0;
  }
  void TearDown() override {
    kv_RenderHooks_ResetForTest();
    qxCamera_SetCurrent(nullptr);
    qxCamera_Free(camera_);
    qxCanvas_Free(canvas_);
    stdDisplay_FreeBuffer(buffer_);
    CostumeTest::TearDown();
  }
  void DrawActor() { drevCostume_Draw(actor_->costumeTop, drevActor_GetTransform(actor_)); }
  qxModel3* Model(int component) {
    return static_cast<qxModel3*>(
        Data<CostumeThingData>(actor_->costumeTop->instance, component)->thing->object);
  }

  DisplayBuffer* buffer_ = nullptr;
  qxCanvas* canvas_ = nullptr;
  qxCamera* camera_ = nullptr;
  Actor* actor_ = nullptr;
};

TEST_F(Draw, ScaleDoublesRadiiForTheDrawAndRestoresThemExactly) {
  qxModel3* head = Model(0);
  qxModel3* hat = Model(1);
  const float headRadius = head->radius, hatRadius = hat->radius;
  const float meshRadius = head->geosets[0].meshes[3].radius;
  actor_->scale = 2.0f;
  DrawActor();
  ASSERT_EQ(Hooks::radii.size(), 2u);
  // The list draws the last component first.
  EXPECT_EQ(Hooks::radii[0], hatRadius * 2.0f);
  EXPECT_EQ(Hooks::radii[1], headRadius * 2.0f);
  EXPECT_EQ(head->radius, headRadius);
  EXPECT_EQ(hat->radius, hatRadius);
  EXPECT_EQ(head->geosets[0].meshes[3].radius, meshRadius);
  EXPECT_EQ(actor_->scale, 2.0f);

  // Within 0.00001 of 1.0 the scale snaps to 1.0 and the radii come back.
  actor_->scale = 1.000001f;
  DrawActor();
  EXPECT_EQ(actor_->scale, 1.0f);
  EXPECT_EQ(head->radius, headRadius);

  // A scale of 0 draws nothing.
  Hooks::radii.clear();
  actor_->scale = 0.0f;
  DrawActor();
  EXPECT_TRUE(Hooks::radii.empty());
}

TEST_F(Draw, HiddenOnlyModelKeepsTheScreenRectangle) {
  ASSERT_NE(Load("one.cos", {{MMDL, -1, "head.3do"}}), 0);
  ASSERT_EQ(drevActor_SetCostume(actor_, "one.cos", 0), 1);
  actor_->costumeTop->attached->visible = 0;
  const int before[4] = {1, 2, 3, 4};
  std::memcpy(actor_->screenRect, before, sizeof before);
  DrawActor();
  EXPECT_EQ(std::memcmp(actor_->screenRect, before, sizeof before), 0);
  EXPECT_TRUE(Hooks::dirty.empty());
  EXPECT_TRUE(Hooks::radii.empty());
}

// The rectangle of the last draw: the classic picture takes it from the
// faces it queues for the rasterizer; the new rendering, whose back end
// draws the meshes itself, measures the same faces and gets the same
// rectangle, without marking the classic buffers dirty.
TEST_F(Draw, DrawnModelSetsDrawnAndItsRectangleInEitherRendering) {
  RenderHookTable* software = InitSoftwareBackend();
  ASSERT_NE(software, nullptr);
  kv_RenderHooks_SetBackends(nullptr, nullptr, software);
  // Below the eye: the flat quads turn their faces to the camera.
  actor_->position = {0, 5, -1};
  actor_->transformValid = 0;
  int32_t rects[2][4] = {};
  for (int classic : {1, 0}) {
    software->active = classic;
    Hooks::dirty.clear();
    actor_->drawn = 0;
    DrawActor();
    qxCache_Reset();
    EXPECT_EQ(actor_->drawn, 1) << classic;
    std::memcpy(rects[classic], actor_->screenRect, sizeof rects[classic]);
    EXPECT_GT(rects[classic][2], 0) << classic;
    EXPECT_GT(rects[classic][3], 0) << classic;
    EXPECT_EQ(Hooks::dirty.empty(), classic == 0) << classic;
  }
  EXPECT_EQ(std::memcmp(rects[0], rects[1], sizeof rects[0]), 0)
      << rects[0][0] << "," << rects[0][1] << "," << rects[0][2] << "," << rects[0][3] << " / "
      << rects[1][0] << "," << rects[1][1] << "," << rects[1][2] << "," << rects[1][3];
}

// Projects straight down onto z = 0.
int ProjectDown(qxVector3* out, const qxVector3*, const qxVector3* p, float, float, float, float) {
  *out = {p->x, p->y, 0};
  return 1;
}

// A square sector of the plane z = 0.
struct FlatSector {
  WalkVertex corners[4]{};
  Sector sector{};
  FlatSector(float x0, float y0, float x1, float y1) {
    const qxVector3 p[4] = {{x0, y0, 0}, {x0, y1, 0}, {x1, y1, 0}, {x1, y0, 0}};
    sector.numVerts = 4;
    sector.normal = {0, 0, 1};
    sector.axisA = 0;
    sector.axisB = 1;
    for (int i = 0; i < 4; ++i) {
      corners[i].p = p[i];
      sector.verts[i] = &corners[i];
    }
  }
};

TEST_F(Draw, ShadowQuadsClippedByEachSector) {
  drevCostume_Calls().intersectLinePlane = ProjectDown;
  DrawActor();  // builds the node matrices
  ShadowSlot slot{};
  slot.active = 1;
  slot.plane[2] = 1.0f;
  slot.light = {0, 0, 10};
  // The first sector holds every quad whole, the second the part left of
  // x = 0.
  FlatSector whole(-100, -100, 100, 100);
  FlatSector left(-100, -100, 0, 100);
  slot.clips[0] = &whole.sector;
  slot.clips[1] = &left.sector;
  drevCostume_DrawShadow(actor_->costumeTop, &slot);
  // The root mesh of each model casts a shadow: four quads, each offered to
  // the first sector and then to the second.
  ASSERT_EQ(Hooks::shadows.size(), 16u);
  for (size_t i = 0; i < Hooks::shadows.size(); ++i) {
    float right = -1.0f;
    for (const qxVector3& p : Hooks::shadows[i]) right = std::max(right, p.x);
    if (i % 2 == 0) {
      EXPECT_EQ(Hooks::shadows[i].size(), 4u) << i;
      EXPECT_GT(right, 0.05f) << i;
    } else {
      EXPECT_GE(Hooks::shadows[i].size(), 3u) << i;
      EXPECT_LE(right, 0.0f) << i;
    }
  }
  // Taken by the back end: no face, nothing dirty.
  EXPECT_TRUE(Hooks::dirty.empty());
}

// The blocks of a save the game makes, in the order the engine writes and
// reads them: costumes, resources, actors.
std::vector<uint8_t> gBlock[3];
size_t gBlockAt[3];
template <int kBlock, typename Length>
int WriteTo(void* data, Length length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  gBlock[kBlock].insert(gBlock[kBlock].end(), bytes, bytes + length);
  return 0;
}
template <int kBlock, typename Length>
int ReadFrom(void* data, Length length) {
  if (length > gBlock[kBlock].size() - gBlockAt[kBlock]) return 1;
  std::memcpy(data, gBlock[kBlock].data() + gBlockAt[kBlock], length);
  gBlockAt[kBlock] += length;
  return 0;
}

// The costume an actor wears on top.
CosCostumeHandle CostumeOf(const Actor* a) {
  CosCostumeHandle costume = 0;
  if (a->costumeTop) Cos_InstGetCostume(a->costumeTop->instance, &costume);
  return costume;
}

int LiveCostumes() {
  int live = 0;
  for (CosCostumeHandle h = 1; h <= 64; ++h) live += CosUtil_PtrFromHandle(h) != nullptr;
  return live;
}

// The model file a costume's first component names.
std::string ModelOf(CosCostumeHandle costume) {
  const CosCostume* record = CosUtil_PtrFromHandle(costume);
  return record && record->numComponents > 0 ? record->components[0].name : "";
}

// Saves the costumes, the resources and the actors as a saved game keeps
// them and restores them as the game's load does: every resource freed,
// then the blocks in the engine's order. The actors given point to their
// restored records afterwards.
void SaveAndRestore(std::initializer_list<Actor**> actors) {
  std::vector<int> indexes;
  for (Actor** a : actors) indexes.push_back(drevActor_ToIndex(*a));
  for (auto& block : gBlock) block.clear();
  ASSERT_EQ(Cos_Save(WriteTo<0, uint32_t>), 0);
  ASSERT_EQ(Res_Save(WriteTo<1, size_t>), 0);
  ASSERT_EQ(drevActor_Save(WriteTo<2, size_t>), 0);
  Res_FreeAll();
  for (size_t& at : gBlockAt) at = 0;
  EXPECT_EQ(Cos_Restore(ReadFrom<0, uint32_t>), 0);
  EXPECT_EQ(Res_Restore(ReadFrom<1, size_t>), 0);
  EXPECT_EQ(drevActor_Restore(ReadFrom<2, size_t>), 0);
  Res_EndRestore();
  size_t at = 0;
  for (Actor** a : actors) *a = drevActor_FromIndex(indexes[at++]);
}

// A chest wears the walker by its bare name, found in the costumes' folder,
// and a crate by its path: one file, so one costume, which a save keeps once
// and its load brings back to both. Before, the crate had a second slot of
// the same file and name, and the load refused the save the game had made.
TEST_F(CostumeTest, ACostumeWornByTwoSpellingsOfItsFileIsOneThatASaveBringsBack) {
  std::filesystem::create_directories(dir_ + "/Costumes");
  Put("Costumes/walker.cos", CostumeText({{MMDL, -1, "head.3do"}}, {}));
  Scan();
  Actor* chest = NewActor();
  Actor* crate = NewActor();
  ASSERT_EQ(drevActor_SetCostume(chest, "walker.cos", 0), 1);
  ASSERT_EQ(drevActor_SetCostume(crate, "Costumes\\walker.cos", 0), 1);
  EXPECT_EQ(CostumeOf(chest), CostumeOf(crate));
  EXPECT_EQ(LiveCostumes(), 1);
  SaveAndRestore({&chest, &crate});
  ASSERT_NE(chest->costumeTop, nullptr);
  ASSERT_NE(crate->costumeTop, nullptr);
  EXPECT_EQ(CostumeOf(chest), CostumeOf(crate));
  EXPECT_EQ(LiveCostumes(), 1);
}

// A costume whose file lies in a folder that no bare name reaches, worn by
// its path (on its own and over another costume), is worn again after a
// load. Before, the actors' restore asked for it by its bare file name,
// which opens nothing, and refused the save.
TEST_F(CostumeTest, ACostumeNamedByItsFolderIsWornAgainAfterALoad) {
  std::filesystem::create_directories(dir_ + "/Wardrobe");
  Put("Wardrobe/porter.cos", CostumeText({{MMDL, -1, "hat.3do"}}, {}));
  Put("plain.cos", CostumeText({{MMDL, -1, "head.3do"}}, {}));
  Scan();
  Actor* porter = NewActor();
  Actor* guard = NewActor();
  ASSERT_EQ(drevActor_SetCostume(porter, "Wardrobe\\porter.cos", 0), 1);
  ASSERT_EQ(drevActor_SetCostume(guard, "plain.cos", 0), 1);
  ASSERT_EQ(drevActor_PushCostume(guard, "Wardrobe/porter.cos", 0), 1);
  SaveAndRestore({&porter, &guard});
  ASSERT_NE(porter->costumeTop, nullptr);
  ASSERT_NE(guard->costumeTop, nullptr);
  ASSERT_NE(guard->costumeTop->next, nullptr);
  EXPECT_EQ(ModelOf(CostumeOf(porter)), "hat.3do");
  EXPECT_EQ(CostumeOf(guard), CostumeOf(porter));
  CosCostumeHandle below = 0;
  Cos_InstGetCostume(guard->costumeTop->next->instance, &below);
  EXPECT_EQ(ModelOf(below), "head.3do");
}

// Two costume files of one name in two folders are two costumes, and a
// save brings each back from its own file. Before, the second shared the
// first's slot (a save kept a costume by its file's name alone), so the
// crate wore the chest's costume.
TEST_F(CostumeTest, TwoFilesOfOneNameAreTwoCostumesThatASaveBringsBack) {
  std::filesystem::create_directories(dir_ + "/Costumes");
  std::filesystem::create_directories(dir_ + "/Wardrobe");
  Put("Costumes/walker.cos", CostumeText({{MMDL, -1, "head.3do"}}, {}));
  Put("Wardrobe/walker.cos", CostumeText({{MMDL, -1, "hat.3do"}}, {}));
  Scan();
  Actor* chest = NewActor();
  Actor* crate = NewActor();
  ASSERT_EQ(drevActor_SetCostume(chest, "walker.cos", 0), 1);
  ASSERT_EQ(drevActor_SetCostume(crate, "Wardrobe\\walker.cos", 0), 1);
  EXPECT_EQ(ModelOf(CostumeOf(chest)), "head.3do");
  EXPECT_EQ(ModelOf(CostumeOf(crate)), "hat.3do");
  SaveAndRestore({&chest, &crate});
  EXPECT_EQ(ModelOf(CostumeOf(chest)), "head.3do");
  EXPECT_EQ(ModelOf(CostumeOf(crate)), "hat.3do");
  EXPECT_EQ(LiveCostumes(), 2);
}

// A costume copied in under a bare name that another data folder answers
// already (Models/walker.cos beside Costumes/walker.cos; the models' folder
// is searched first) changes the file the bare name opens, and a game saved
// wearing the walker no longer fits: the actors' block is refused, and its
// line names the costume, both places and the one the save expects. Before,
// it said only what did not fit ("the costume instance", "a model list of
// another length"), or the load went on reading the one costume's state as
// the other's.
TEST_F(CostumeTest, ASaveOfACostumeThatAnotherFolderNowAnswersIsRefusedByName) {
  const struct {
    const char* what;
    int chores;  // of the walker copied into Models/
    const char* failure;
  } cases[] = {
      {"more chores", 5, "the costume instance"},
      {"fewer chores", 1, "a model list of another length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_ + "/Models");
    std::filesystem::create_directories(dir_ + "/Costumes");
    std::vector<Chore> three, other;
    for (int i = 0; i < 3; ++i) three.push_back({"c" + std::to_string(i), 1000, {}});
    for (int i = 0; i < c.chores; ++i) other.push_back({"o" + std::to_string(i), 1000, {}});
    Put("Costumes/walker.cos", CostumeText({{MMDL, -1, "head.3do"}}, three));
    drevResource_DetachPacks();
    Scan();
    Actor* chest = NewActor();
    ASSERT_EQ(drevActor_SetCostume(chest, "walker.cos", 0), 1);
    ASSERT_EQ(Cos_InstPlayChore(chest->costumeTop->instance, 1, 1, 0), 1);
    for (auto& block : gBlock) block.clear();
    ASSERT_EQ(Cos_Save(WriteTo<0, uint32_t>), 0);
    ASSERT_EQ(Res_Save(WriteTo<1, size_t>), 0);
    ASSERT_EQ(drevActor_Save(WriteTo<2, size_t>), 0);
    Res_FreeAll();
    // The player copies another walker into the models' folder.
    std::filesystem::create_directories(dir_ + "/Models");
    Put("Models/walker.cos", CostumeText({{MMDL, -1, "hat.3do"}}, other));
    drevResource_DetachPacks();
    Scan();
    for (size_t& at : gBlockAt) at = 0;
    EXPECT_EQ(Cos_Restore(ReadFrom<0, uint32_t>), 0);
    EXPECT_EQ(Res_Restore(ReadFrom<1, size_t>), 0);
    kv_Log_ResetForTest();
    ASSERT_EQ(kv_Log_Open("misfit.log"), 1);
    EXPECT_EQ(drevActor_Restore(ReadFrom<2, size_t>), 1);
    kv_Log_ResetForTest();
    Res_EndRestore();
    std::ifstream in("misfit.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string models = dir_ + "/Models/walker.cos";
    const std::string costumes = dir_ + "/Costumes/walker.cos";
    const std::string line = std::string("[Actor] - restore failed: ") + c.failure +
                             " (costume walker.cos: the name is found in 2 places, " + models +
                             " (searched first: the name opens it now) and " + costumes +
                             "; the save was made with another walker.cos than the one it opens "
                             "now: it expects " +
                             costumes + "; take " + models +
                             " away or rename it to load this save)";
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    Res_FreeAll();
    for (int i = 0; i < drevActor_GetRecordCount(); ++i) drevActor_Free(drevActor_FromIndex(i));
  }
}

// Costume instances and the chores they play are tables of the kind: an
// actor's stack stops at its bound, the instances at the library's, the
// playing chores at theirs, each refusal in the table's one line a game; the
// books follow every instance and chore the library makes, ends and frees;
// and a restore asks for a saved stack's instances before it wears them.
TEST_F(CostumeTest, CostumeInstancesAndPlayingChoresStopAtTheirBounds) {
  stdLiveTable* instances = stdLiveTable::Find("costume instances");
  stdLiveTable* chores = stdLiveTable::Find("playing chores");
  ASSERT_NE(instances, nullptr);
  ASSERT_NE(chores, nullptr);
  EXPECT_EQ(instances->Bound(), COS_MAX_SLOTS);
  EXPECT_EQ(chores->Bound(), kCostumeMostPlayingChores);
  ASSERT_EQ(instances->Live(), 0);
  ASSERT_EQ(chores->Live(), 0);
  ASSERT_NE(Load("c.cos", {{LUAV, -1, "x"}}, {{"short", 100, {}}, {"long", 100000, {}}}), 0);
  auto logged = [](auto&& body) { return vqtest::LoggedBy("tables.log", body); };

  const uint64_t refusedBefore = instances->Refused();
  // An actor's stack.
  Actor* first = NewActor();
  ASSERT_EQ(drevActor_SetCostume(first, "c.cos", 0), 1);
  for (int i = 1; i < ACTOR_COSTUME_STACK_MAX; ++i)
    ASSERT_EQ(drevActor_PushCostume(first, "c.cos", 0), 1);
  std::string log = logged([&] {
    EXPECT_EQ(drevActor_PushCostume(first, "c.cos", 0), 0);
    EXPECT_EQ(drevActor_PushCostume(first, "c.cos", 0), 0);
  });
  EXPECT_NE(log.find("[Costume] - costume instances: an instance of c.cos is refused: the "
                     "actor's costume stack holds 32, the most it may (later refusals are "
                     "counted, not logged)"),
            std::string::npos)
      << log;
  EXPECT_EQ(instances->Refused(), refusedBefore + 2);
  EXPECT_EQ(first->costumeTop->depth, ACTOR_COSTUME_STACK_MAX);

  // The instances, to the library's bound; a load logs its first refusal again.
  std::vector<Actor*> actors = {first};
  while (instances->Live() < COS_MAX_SLOTS) {
    const CostumeNode* top = actors.back()->costumeTop;
    if (top && top->depth == ACTOR_COSTUME_STACK_MAX) actors.push_back(NewActor());
    ASSERT_EQ(drevActor_PushCostume(actors.back(), "c.cos", 0), 1) << instances->Live();
  }
  drevCostume_TablesLoaded();
  Actor* late = NewActor();
  log = logged([&] { EXPECT_EQ(drevActor_SetCostume(late, "c.cos", 0), 0); });
  EXPECT_NE(log.find("[Costume] - costume instances: an instance of c.cos is refused: 4096 of "
                     "4096 are alive, the most there may be"),
            std::string::npos)
      << log;
  EXPECT_EQ(late->costumeTop, nullptr);

  // A restore asks for a saved stack's instances before it wears them: with
  // the library still full (no costume block read), the actors' block is
  // refused at the first stack.
  for (auto& block : gBlock) block.clear();
  ASSERT_EQ(drevActor_Save(WriteTo<2, size_t>), 0);
  gBlockAt[2] = 0;
  log = logged([&] { EXPECT_EQ(drevActor_Restore(ReadFrom<2, size_t>), 1); });
  EXPECT_NE(log.find("[Actor] - restore failed: more costume instances than the 4096 there may "
                     "be"),
            std::string::npos)
      << log;
  // The actors went without their instances: the library frees them with
  // their costume.
  Res_FreeAll();
  EXPECT_EQ(instances->Live(), 0);

  // The playing chores: each play of a chore that does not play yet is one;
  // a chore that ends, is stopped or goes with its instance is one less.
  ASSERT_NE(Load("c.cos", {{LUAV, -1, "x"}}, {{"short", 100, {}}, {"long", 100000, {}}}), 0);
  std::vector<CosInstHandle> worn;
  while (static_cast<int>(worn.size()) < kCostumeMostPlayingChores) {
    Actor* a = NewActor();
    ASSERT_EQ(drevActor_SetCostume(a, "c.cos", 0), 1);
    for (int i = 1; i < ACTOR_COSTUME_STACK_MAX; ++i)
      ASSERT_EQ(drevActor_PushCostume(a, "c.cos", 0), 1);
    for (CostumeNode* n = a->costumeTop; n; n = n->next) {
      if (static_cast<int>(worn.size()) == kCostumeMostPlayingChores) break;
      ASSERT_EQ(Cos_InstPlayChore(n->instance, 1, 0, 0), 1);
      ASSERT_EQ(Cos_InstPlayChore(n->instance, 1, 1, 0), 1);  // playing already: no more
      worn.push_back(n->instance);
    }
  }
  EXPECT_EQ(chores->Live(), kCostumeMostPlayingChores);
  log = logged([&] {
    EXPECT_EQ(Cos_InstPlayChore(worn[0], 0, 0, 0), 0);
    EXPECT_EQ(Cos_InstCompleteChore(worn[0], 0), 0);
  });
  EXPECT_NE(log.find("[Costume] - playing chores: chore 0 of c.cos is refused: 4096 of 4096 are "
                     "alive, the most there may be"),
            std::string::npos)
      << log;
  EXPECT_EQ(Cos_InstChoreStatus(worn[0], 0), 0);
  Cos_InstStopChore(worn[0], 1);
  EXPECT_EQ(chores->Live(), kCostumeMostPlayingChores - 1);
  ASSERT_EQ(Cos_InstPlayChore(worn[0], 0, 0, 0), 1);
  Cos_InstUpdateChores(worn[0], 150);  // the short chore ends by its clock
  Cos_InstPauseChore(worn[1], 1);
  EXPECT_EQ(chores->Live(), kCostumeMostPlayingChores - 2);
  Res_FreeAll();
  EXPECT_EQ(chores->Live(), 0);
  EXPECT_EQ(instances->Live(), 0);
}

TEST_F(CostumeTest, TheDemoWalkerCostumeLoadsAndWalks) {
  const char* game = std::getenv("VQ_GAME_DIR");
  ASSERT_NE(game, nullptr);
  for (const char* file : {"Costumes/walker.cos", "Models/demo_crate.3do",
                           "Animation/demo_crate_open.key", "Materials/demo_crate.mat"}) {
    const std::filesystem::path from = std::filesystem::path(game) / file;
    std::filesystem::copy_file(from, dir_ + "/" + from.filename().string());
  }
  Scan();
  Actor* actor = NewActor();
  ASSERT_EQ(drevActor_SetCostume(actor, "walker.cos", 0), 1);
  const CosInstHandle h = actor->costumeTop->instance;
  ASSERT_EQ(Cos_InstCountChores(h), 3);
  EXPECT_STREQ(Cos_InstChoreName(h, 0)->name, "walk");
  EXPECT_STREQ(Cos_InstChoreName(h, 1)->name, "rest");
  EXPECT_STREQ(Cos_InstChoreName(h, 2)->name, "mumble");
  ASSERT_NE(actor->costumeTop->mainModel, nullptr);
  ASSERT_EQ(Cos_InstPlayChore(h, 0, 1, 0), 1);
  drevCostume_UpdateChores(actor->costumeTop, 0.05f);
  EXPECT_NE(actor->costumeTop->mainModel->puppet->tracks[0].status, 0u);
}

}  // namespace
