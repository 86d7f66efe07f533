// The frame on in-memory rasters: game states, cutscenes, setup switches,
// the draw list and actor scaling, the no-set picture and the RNDS block.
// Actors, their costume draws, object states, text objects, primitives and
// the 3D library's frame finish are real, and a recording hook table beside
// the software back end sees their draws (each costume wears one sprite,
// which the back ends draw); a recording rasterizer sees the faces the frame
// finish hands on. The mouse module, over a mouse that moves on every read,
// puts the cursor overlay on the mouse. The overlays are real too, on the
// program's GL context: one overlay in each layer the frame draws, each with
// its own image, and the quads they leave in the hardware overlay bucket
// tell the layer (by the texture) and the screen mode (by the quad's size).
// The cutscene module is real as well: where a test needs a cutscene, the
// demo's gate cutscene plays, paused, so every step shows its frame (the
// frame buffer's blit to the back buffer, seen beside the software back end)
// and answers "still playing"; without one the step answers "nothing plays".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PresentationGLEnvironment.h"
#include "RenderTestSupport.h"
#include "actors/drevActor.h"
#include "actors/drevCostume.h"
#include "engine/ObjectState.h"
#include "gfx/kv_Buffer.h"
#include "gfx/kv_RenderTarget.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_Log.h"
#include "presentation/drevMouse.h"
#include "presentation/drevOverlay.h"
#include "presentation/drevPrimitive.h"
#include "presentation/drevText.h"
#include "quadrix/qxCache.h"
#include "quadrix/qxCamera.h"
#include "quadrix/qxColormap.h"
#include "quadrix/qxModel3.h"
#include "quadrix/qxRasterizer.h"
#include "quadrix/qxThing.h"
#include "render/HardwareOverlay.h"
#include "script/drevLua.h"
#include "std/stdBitmap.h"
#include "std/stdDisplay.h"
#include "vembra/drevTolve.h"

namespace {

// A frame start of the 3D library counts a frame: it shows in the log as
// "start" before the entry that follows it.
int32_t& FramesSeen() {
  static int32_t frames = 0;
  return frames;
}
void NoteFrameStart() {
  if (qxCore_frameCount == FramesSeen()) return;
  FramesSeen() = qxCore_frameCount;
  RenderTest_Log().push_back("start");
}
// The cursor overlay's place; a move shows in the log as "cursor" before the
// entry that follows it.
OverlayEntry* CursorOverlay() {
  return drevOverlay_Manager_FindOverlay(drevOverlay_GetManager(), drevMouse_GetCursorOverlay());
}
int& CursorSeenAt() {
  static int x = 0;
  return x;
}
void NoteCursorMove() {
  const OverlayEntry* cursor = CursorOverlay();
  if (!cursor || cursor->x == CursorSeenAt()) return;
  CursorSeenAt() = cursor->x;
  RenderTest_Log().push_back("cursor");
}
// The mouse goes one pixel right on every read.
int& MouseX() {
  static int x = 0;
  return x;
}
void MovingMouse(int* x, int* y) {
  *x = ++MouseX();
  *y = 100;
}
uint32_t MouseTicks() {
  return 1000;
}
// The layer each overlay image's texture belongs to.
std::map<const kvSurface*, int>& LayerOfTexture() {
  static std::map<const kvSurface*, int> layers;
  return layers;
}
// The overlay bucket's records already in the log.
uint32_t& OverlayRecordsSeen() {
  static uint32_t n = 0;
  return n;
}
// The screen mode an overlay quad was drawn in: mode 0 fits 1440 x 1080 to
// the back buffer, mode 1 fits 1920 x 1080.
int ScreenModeOf(const DrawRecord& record, const kvSurface* texture) {
  kvRenderTarget* colour = nullptr;
  kv_Platform_GetBackBuffer(&colour, nullptr);
  int backWidth = 0, backHeight = 0, imageWidth = 0;
  kv_RenderTarget_GetInfo(colour, &backWidth, &backHeight, nullptr);
  kv_Surface_GetInfo(texture, &imageWidth, nullptr, nullptr);
  // The quad's first two corners are its bottom left and bottom right, each
  // a position of three floats and a texture place of two.
  const auto* v = reinterpret_cast<const float*>(record.vertexBuffer->data);
  const float scale =
      (v[5] - v[0]) * static_cast<float>(backWidth) / 2.0f / static_cast<float>(imageWidth);
  return std::fabs(scale * 1920.0f - static_cast<float>(backWidth)) <
                 std::fabs(scale * 1440.0f - static_cast<float>(backWidth))
             ? 1
             : 0;
}
// The overlay draws since the last look: "fillBlack" for the black backdrop,
// "overlay layer,mode" for an image.
void NoteOverlayDraws() {
  const RenderBucket* bucket = HardwareOverlayBucket;
  for (; OverlayRecordsSeen() < bucket->count; ++OverlayRecordsSeen()) {
    const DrawRecord& record = bucket->records[OverlayRecordsSeen()];
    if (record.program == ColorQuadProgram) {
      RenderTest_Log().push_back("fillBlack");
      continue;
    }
    const auto layer = LayerOfTexture().find(record.textures[0]);
    const int mode = ScreenModeOf(record, record.textures[0]);
    RenderTest_Log().push_back(
        "overlay " + (layer == LayerOfTexture().end() ? "?" : std::to_string(layer->second)) + "," +
        std::to_string(mode));
  }
}
std::vector<std::string>& Log() {
  NoteFrameStart();
  NoteCursorMove();
  NoteOverlayDraws();
  return RenderTest_Log();
}
void Note(const std::string& s) {
  Log().push_back(s);
}

// The x axis length of the placement each costume draw was given.
std::vector<float>& DrawScales() {
  static std::vector<float> scales;
  return scales;
}

// The costume nodes the actors wear, by actor index; each wears one sprite.
std::vector<CostumeNode>& Nodes() {
  static std::vector<CostumeNode> nodes;
  return nodes;
}
std::vector<CostumeThingData>& Records() {
  static std::vector<CostumeThingData> records;
  return records;
}
std::vector<qxThing>& Sprites() {
  static std::vector<qxThing> sprites;
  return sprites;
}
// The costumes' sprites, as a back end draws them: the draw is logged and
// leaves one face in the 3D library's cache, as a drawn model does.
int DrawSprite(qxThing* thing, const qxMatrix34* m) {
  Note("costume " + std::to_string(thing - Sprites().data()));
  DrawScales().push_back(std::sqrt(m->x.x * m->x.x + m->x.y * m->x.y + m->x.z * m->x.z));
  return RenderTest_CacheOneFace();
}
// The rasterizer's draw of one cached face.
int RasterizeFace(qxCacheFace*) {
  Note("rasterize");
  return 1;
}
int& Presented() {
  static int n = 0;
  return n;
}

class Frame : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    set_ = std::make_unique<Room>();
    drevRoom_SetCurrentForTest(set_.get());
    std::memset(&colormap_, 0, sizeof colormap_);
    colormapRef_ = ResourceRef{};
    colormapRef_.valid = 1;
    colormapRef_.object = &colormap_;
    set_->apColormaps = &colormapRef_;
    set_->numColormaps = 1;
    for (int i = 0; i < 2; ++i) {
      setups_[i] = RoomSetup{};
      std::snprintf(setups_[i].name, sizeof setups_[i].name, "setup%d", i);
      setups_[i].camera = qxCamera_New(70.0f, 0, 0.1f, 100.0f, 1.0f);
      qxMatrix34_Identity(&setups_[i].viewMatrix);
    }
    set_->setups = setups_;
    set_->numSetups = 2;
    // Setup 0 holds one object state of each kind (3, 1, 2 from the head),
    // showing frame 0 of a two-frame image at x = 10 * kind.
    ObjectState* head = nullptr;
    for (int i = 2; i >= 0; --i) {
      const int kind = i == 0 ? 3 : i;
      for (DisplayBuffer*& frame : stateFrames_[i]) frame = RenderTest_NewRaster(8, 8);
      stateBitmaps_[i] = Bitmap{};
      stateBitmaps_[i].frameCount = 2;
      stateBitmaps_[i].frames = stateFrames_[i];
      ObjectState& state = states_[i];
      state = ObjectState{};
      state.kind = kind;
      state.stateImage.x = 10 * kind;
      state.stateImage.width = state.stateImage.height = 8;
      std::snprintf(state.stateImage.bitmapName, sizeof state.stateImage.bitmapName, "kind%d",
                    kind);
      state.stateImage.bitmapRef.valid = 1;
      state.stateImage.bitmapRef.object = &stateBitmaps_[i];
      state.stateImage.currentIndex = -1;
      state.zImage.currentIndex = -1;
      state.next = head;
      if (head) head->prev = &state;
      head = &state;
    }
    setups_[0].objectStates = head;
    roster_ = SetRoster{};
    set_->roster = &roster_;
    ASSERT_EQ(drevActor_Initialize(hs_, &actors_), 0);
    ASSERT_EQ(drevActor_Startup(), 0);
    Nodes().assign(200, CostumeNode{});
    Records().assign(200, CostumeThingData{});
    Sprites().assign(200, qxThing{});
    for (size_t i = 0; i < Nodes().size(); ++i) {
      Sprites()[i].type = QXTHING_SPRITE;
      Records()[i].visible = 1;
      Records()[i].thing = &Sprites()[i];
      Nodes()[i].attached = &Records()[i];
    }
    nodes_.clear();
    Presented() = 0;
    DrawScales().clear();
    FramesSeen() = qxCore_frameCount;

    drevRenderCalls& c = drevRender_Calls();
    c.callPostCamChangeHandler = [](int setup) {
      Note("postCam " + std::to_string(setup));
      return 1;
    };
    qxRasterizerCalls& raster = qxRasterizer_Calls();
    raster.drawFaceDirect = RasterizeFace;
    raster.drawFaceZBuffered = RasterizeFace;
    raster.drawProceduralFace = RasterizeFace;
    ASSERT_EQ(drevPrimitive_Initialize(hs_, &primitives_), 0);
    ASSERT_EQ(drevPrimitive_Startup(), 0);
    drevPrimitive_Purge();
    // The filled rectangles the primitive passes draw, beside the software
    // back end: each tells its layer by its left edge.
    seen_ = RenderHookTable{};
    seen_.DrawSprite = DrawSprite;
    seen_.FillRect = [](qxCanvas*, int x0, int, int, int, int, int, float) {
      Note("prims " + std::to_string(x0 / 10));
      return 1;
    };
    // The cutscene step's show of its frame.
    seen_.Blit = [](DisplayBuffer*, kvSurface*, DisplayBuffer* source, kvSurface*, int, int,
                    const stdRect*, int) {
      if (source && source == drevTolve_GetFrameBuffer()) Note("tolve");
    };
    // The object states' blits, by the kind their place tells.
    seen_.BlitObjectStates = [](DisplayBuffer* image, int x, int, int, DisplayBuffer*, int,
                                DisplayBuffer*, int, int, int, DisplayBuffer*, int) {
      if (image) Note("state " + std::to_string(x / 10));
      return 1;
    };
    // One lasting text object in each text layer; the passes draw them. An
    // actor's line shows by its text.
    seen_.DrawTextObject = [](TextObject* object, int) {
      Note(object->owner ? std::string("line ") + object->text
                         : "text " + std::to_string(drevText_LayerOf(object)));
      return 1;
    };
    ASSERT_NE(kv_RenderHooks_Register(&seen_), nullptr);
    ASSERT_EQ(drevText_Initialize(hs_, &text_), 0);
    ASSERT_EQ(text_.startup(), 0);
    for (uint32_t layer : {0u, TEXT_LAYER_1, TEXT_LAYER_2, TEXT_LAYER_3, TEXT_LAYER_4}) {
      TextLayout layout = *drevText_GetTemplate(TextTemplate::TextObject);
      layout.flags |= layer;
      ASSERT_NE(drevText_Register(drevText_Create(&layout, "x"), 0, TEXT_PERSISTENT), nullptr);
    }
    drevMain_Calls().luaCallUserPaintHandler = [] {
      Note("paint");
      return 1;
    };
    drevRender_SetPresentHook([] {
      ++Presented();
      return 1;
    });
    drevRender_SetPaletteHook([](const uint8_t*, int) { return 1; });
    kv_RenderHooks_classicPicture = 1;
    // The mouse module's cursor overlay, shown with the first cursor image.
    std::FILE* system = std::fopen("_system.lua", "wb");
    ASSERT_NE(system, nullptr);
    std::fclose(system);
    ASSERT_EQ(drevLua_Initialize(hs_, &lua_), 0);
    ASSERT_EQ(lua_.startup(), 0);
    ASSERT_EQ(drevOverlay_Initialize(hs_, &overlay_), 0);
    ASSERT_EQ(overlay_.startup(), 0);
    const drevMouseSource mouse{MovingMouse, MouseTicks};
    drevMouse_SetSource(&mouse);
    ASSERT_EQ(drevMouse_Initialize(hs_, &mouse_), 0);
    ASSERT_EQ(mouse_.startup(), 0);
    OverlayEntry* cursor = CursorOverlay();
    ASSERT_NE(cursor, nullptr);
    cursor->layer = 4;
    cursor->image = drevMouse_GetCursorImage(0);
    ASSERT_NE(cursor->image, nullptr);
    CursorSeenAt() = cursor->x;
    // One overlay in each other layer the frame draws, each with its own
    // image (a mosaic made from its name).
    LayerOfTexture().clear();
    OverlayImage_Load(cursor->image);
    ASSERT_NE(cursor->image->texture, nullptr);
    LayerOfTexture()[cursor->image->texture] = 4;
    OverlayManager* overlays = drevOverlay_GetManager();
    for (int layer : {40, 32, 1, 2, 3, 11, 12, 22, 5}) {
      const std::string name = std::to_string(layer) + ".save";
      const int id =
          drevOverlay_Manager_CreateOverlay(overlays, name.c_str(), 100, 100, layer, 2, 0, 1, 0);
      const OverlayEntry* entry = drevOverlay_Manager_FindOverlay(overlays, id);
      ASSERT_NE(entry, nullptr);
      ASSERT_NE(entry->image->texture, nullptr) << name;
      LayerOfTexture()[entry->image->texture] = layer;
    }
    ASSERT_EQ(LayerOfTexture().size(), 10u);
    RenderBucket_Reset(HardwareOverlayBucket);
    OverlayRecordsSeen() = 0;
  }
  void TearDown() override {
    if (tolve_.shutdown) {
      tolve_.shutdown();
      tolve_.uninitialize();
      stdDisplay_Close();
    }
    RenderBucket_Reset(HardwareOverlayBucket);
    mouse_.shutdown();
    overlay_.shutdown();
    drevMouse_SetSource(nullptr);
    lua_.shutdown();
    lua_.uninitialize();
    drevRender_FreeBuffers();  // the canvas goes before the cameras that hold it
    qxCamera_SetCurrent(nullptr);
    for (RoomSetup& s : setups_) qxCamera_Free(s.camera);
    for (auto& n : nodes_) n.reset();
    // The costume and roster nodes are the test's own: the actor table must
    // not free or unlink them.
    for (int i = 0; i < drevActor_GetRecordCount(); ++i) {
      Actor* a = drevActor_FromIndex(i);
      a->costumeTop = nullptr;
      a->roster = nullptr;
      a->rosterNode = nullptr;
    }
    drevActor_Shutdown();
    actors_.uninitialize();
    drevMain_ResetCalls();
    qxRasterizer_ResetCalls();
    qxCache_Reset();
    drevPrimitive_Shutdown();
    primitives_.uninitialize();
    for (int i = 0; i < 3; ++i) {
      ObjectState_ReleaseImages(&states_[i]);
      for (DisplayBuffer* frame : stateFrames_[i]) stdDisplay_FreeBuffer(frame);
    }
    text_.shutdown();
    text_.uninitialize();
    kv_RenderHooks_classicPicture = 0;
    RenderTest::TearDown();
  }

  // Puts actor i of the actor table in the roster (at its head: newest
  // first); the table makes actors until actor i is one.
  Actor& AddActor(int i, float depth, bool costume = true) {
    while (!drevActor_FromIndex(i) || !drevActor_FromIndex(i)->inUse) drevActor_New(0, 0);
    Actor& a = *drevActor_FromIndex(i);
    a.position = {0.0f, depth, 0.0f};
    a.scale = 1.0f;
    a.inUse = 1;
    a.transformValid = 0;
    a.costumeTop = costume ? &Nodes()[i] : nullptr;
    nodes_.push_back(std::make_unique<RosterNode>());
    RosterNode* node = nodes_.back().get();
    node->actor = static_cast<uint32_t>(i);
    node->next = roster_.head;
    if (roster_.head) roster_.head->prev = node;
    roster_.head = node;
    return a;
  }
  // Setup 0 shows the raster as its bound background (the set has no depth
  // image): the set module hands it to the frame.
  void ShowBackground(DisplayBuffer* raster) {
    backgroundFrame_ = raster;
    backgroundBitmap_ = Bitmap{};
    backgroundBitmap_.frameCount = 1;
    backgroundBitmap_.frames = &backgroundFrame_;
    setups_[0].background.valid = 1;
    setups_[0].background.object = &backgroundBitmap_;
  }
  // The cutscene module plays the demo's gate cutscene, looping and paused:
  // each step shows the same frame and answers that it still plays.
  void PlayCutscene() {
    const char* game = std::getenv("VQ_GAME_DIR");
    ASSERT_NE(game, nullptr);
    // The window display, open: its one mode gives the frame buffer's format.
    stdDisplay_Startup();
    ASSERT_EQ(stdDisplay_Open(0), 1);
    ASSERT_EQ(drevTolve_Initialize(hs_, &tolve_), 0);
    ASSERT_EQ(tolve_.startup(), 0);
    ASSERT_EQ(drevTolve_CreateFrameBuffer(1), 0);
    ASSERT_EQ(drevTolve_Start((std::string(game) + "/gate.snm").c_str(), 1, -1, -1), 0);
    drevTolve_Pause(1);
  }
  int Count(const std::string& entry) {
    return static_cast<int>(std::count(Log().begin(), Log().end(), entry));
  }
  bool Black() {
    auto* p = static_cast<const uint16_t*>(display_->pixels);
    return std::all_of(p, p + 640 * 480, [](uint16_t v) { return v == 0; });
  }

  std::unique_ptr<Room> set_;
  RoomSetup setups_[2];
  SetRoster roster_{};
  qxColormap colormap_;
  ResourceRef colormapRef_{};
  std::vector<std::unique_ptr<RosterNode>> nodes_;
  ObjectState states_[3]{};
  Bitmap stateBitmaps_[3]{};
  DisplayBuffer* stateFrames_[3][2]{};
  ModuleDescriptor actors_{};
  ModuleDescriptor primitives_{};
  ModuleDescriptor text_{};
  ModuleDescriptor lua_{}, overlay_{}, mouse_{}, tolve_{};
  RenderHookTable seen_{};
  Bitmap backgroundBitmap_{};
  DisplayBuffer* backgroundFrame_ = nullptr;
};

TEST_F(Frame, StatesZeroAndSixDrawNothingButPresentRuns) {
  for (int state : {kGameNone, kGameNoRender}) {
    GameState = state;
    Log().clear();
    drevRender_DrawFrame();
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(drevRender_GetDirtyRectCount(), 0);
  }
  drevRender_Present();
  EXPECT_EQ(Presented(), 1);
}

TEST_F(Frame, UserPaintOncePerForceRefresh) {
  GameState = kGameUserPaint;
  drevRender_DrawFrame();  // buffers just opened: force-refresh is set
  drevRender_DrawFrame();
  EXPECT_EQ(Count("paint"), 1);
  EXPECT_EQ(drevRender_GetDirtyRectCount(), 1);
  drevRender_ForceRefresh();
  drevRender_DrawFrame();
  EXPECT_EQ(Count("paint"), 2);
}

TEST_F(Frame, FirstTwoMovieFramesAreBlackLaterOnesNot) {
  // A talker without a voice: each movie frame takes its step off the line.
  const int talker = drevActor_New(0, 0);
  Actor* a = drevActor_FromIndex(talker);
  drevActor_CreateExtra(a);
  a->pExtra->talking = 1;
  a->pExtra->talkTimeLeft = 10000;
  drevActor_SetTalkingSlot(0, talker);
  GameState = kGameCutscene;
  PlayCutscene();
  for (int frame = 0; frame < 3; ++frame) {
    RenderTest_Fill(display_, 0xffff);
    drevTime_SetFrameMs(100);
    drevRender_DrawFrame();
    EXPECT_EQ(Black(), frame < 2) << frame;
    EXPECT_EQ(GameState, kGameCutscene);
  }
  EXPECT_EQ(Count("tolve"), 3);
  EXPECT_EQ(a->pExtra->talkTimeLeft, 10000 - 3 * 100);
  EXPECT_EQ(Count("start"), 0);  // a movie frame draws no set
}

// A line said just before a full-screen movie starts is not drawn over the
// movie's frames, yet lives on and shows again in the frame the movie ends
// in; a line said while the movie plays (its subtitle) is drawn over it.
TEST_F(Frame, ALineSaidBeforeAMovieIsNotDrawnOverIt) {
  const auto say = [](const char* text) {
    Actor* a = drevActor_FromIndex(drevActor_New(0, 0));
    drevActor_CreateExtra(a);
    return drevText_Register(drevText_MakeSayLineObject(a, text, -1, -1), -1, 0xD);
  };
  TextObject* before = say("before");
  TextObject* during = nullptr;
  drevRender_DrawFrame();
  EXPECT_EQ(Count("line before"), 1);
  GameState = kGameCutscene;
  PlayCutscene();
  for (int frame = 0; frame < 3; ++frame) {
    if (frame == 1) during = say("during");
    Log().clear();
    drevRender_DrawFrame();
    EXPECT_EQ(Count("tolve"), 1);
    EXPECT_EQ(Count("line before"), 0) << frame;
    EXPECT_EQ(Count("line during"), frame >= 1 ? 1 : 0) << frame;
  }
  // The frame of the stop shows the movie's last picture; the one after
  // leaves the movie.
  drevTolve_Stop();
  drevRender_DrawFrame();
  EXPECT_EQ(Count("line before"), 0);
  Log().clear();
  drevRender_DrawFrame();
  EXPECT_EQ(GameState, kGameRunning);
  EXPECT_EQ(Count("line before"), 1);
  EXPECT_GE(Count("line during"), 1);
  // The lines go before their actors do.
  drevText_Destroy(before);
  drevText_Destroy(during);
}

TEST_F(Frame, TheFrameACutsceneEndsInShowsTheSetWithoutActors) {
  AddActor(1, 5.0f);
  GameState = kGameCutscene;  // no cutscene plays any more
  drevRender_DrawFrame();
  EXPECT_EQ(GameState, kGameRunning);
  EXPECT_EQ(Count("postCam 0"), 1);  // the set is drawn
  EXPECT_EQ(Count("start"), 0);      // without actors
  EXPECT_EQ(Count("costume 1"), 0);
  drevRender_Present();
  Log().clear();
  drevRender_DrawFrame();
  EXPECT_EQ(Count("costume 1"), 1);
}

TEST_F(Frame, SetupSwitchPreparesOnceAndTellsTheScripts) {
  drevRender_DrawFrame();
  drevRender_DrawFrame();
  EXPECT_EQ(Count("postCam 0"), 1);
  set_->currentSetup = 1;
  drevRender_DrawFrame();
  drevRender_DrawFrame();
  EXPECT_EQ(Count("postCam 1"), 1);
  drevRender_ForceRefresh();
  drevRender_DrawFrame();
  drevRender_DrawFrame();
  EXPECT_EQ(Count("postCam 1"), 2);
  EXPECT_EQ(qxCore_pCurrentCamera, setups_[1].camera);
}

TEST_F(Frame, ANormalFrameRunsThePassesInOrder) {
  PlayCutscene();  // a cutscene over the set: its step shows in the pass order
  AddActor(3, 2.0f);
  for (int layer : {1, 2, 4, 8})
    drevPrimitive_AddRect(layer * 10, 0, layer * 10 + 1, 1, 0, 0, 1, 1.0f, layer);
  drevRender_DrawFrame();
  Log().clear();
  stateBitmaps_[0].currentFrame = 1;  // the baked state changes: it is drawn again
  drevRender_DrawFrame();
  const std::vector<std::string> want = {
      "state 3",     "tolve",   "prims 1",     "state 1",     "start",        "costume 3",
      "rasterize",   "state 2", "prims 2",     "cursor",      "overlay 40,0", "overlay 1,0",
      "overlay 2,0", "text 0",  "overlay 3,0", "overlay 5,1", "text 4",       "overlay 4,0"};
  EXPECT_EQ(Log(), want);

  // Script mode adds its own layers and the primitives of layers 4 and 8.
  GameState = kGameScriptWide;
  Log().clear();
  drevRender_DrawFrame();
  EXPECT_EQ(Count("prims 4"), 1);
  EXPECT_EQ(Count("prims 8"), 1);
  EXPECT_EQ(Count("overlay 40,0"), 0);
  EXPECT_EQ(Count("fillBlack"), 1);
  EXPECT_EQ(drevRender_InMovieMode(), 1);
}

TEST_F(Frame, ScaleIsAppliedAroundTheCostumeDrawOnly) {
  Actor& plain = AddActor(1, 2.0f);
  Actor& big = AddActor(2, 3.0f);
  big.scale = 2.0f;
  drevRender_DrawFrame();
  ASSERT_EQ(DrawScales().size(), 2u);
  EXPECT_FLOAT_EQ(DrawScales()[0], 1.0f);  // nearest first: actor 1
  EXPECT_FLOAT_EQ(DrawScales()[1], 2.0f);
  EXPECT_NEAR(big.transform.x.x, 1.0f, 1e-6);
  EXPECT_EQ(plain.transform.x.x, 1.0f);
}

// Without the classic picture the faces the costumes leave in the cache are
// dropped at the end of the actors' draw, never rasterized.
TEST_F(Frame, WithoutTheClassicPictureTheCachedFacesAreDropped) {
  AddActor(1, 2.0f);
  kv_RenderHooks_classicPicture = 0;
  drevRender_DrawFrame();
  EXPECT_EQ(Count("costume 1"), 1);
  EXPECT_EQ(Count("rasterize"), 0);
  EXPECT_EQ(qxCache_GetFaceCount(), 0);
  kv_RenderHooks_classicPicture = 1;
  Log().clear();
  drevRender_DrawFrame();
  EXPECT_EQ(Count("rasterize"), 1);
}

TEST_F(Frame, DrawListHoldsAtMost128FarFirstWithoutCameraAndHiddenActors) {
  for (int i = 0; i < 129; ++i) AddActor(i, static_cast<float>(i));
  drevRender_DrawFrame();
  ASSERT_EQ(drevRender_GetDrawListCount(), 128);
  DrawListEntry* const* list = drevRender_GetDrawList();
  for (int i = 1; i < 128; ++i) EXPECT_GE(list[i - 1]->depth, list[i]->depth);
  // The roster lists the newest first: actor 0, added first, is left out.
  EXPECT_EQ(list[0]->actor, 128);
  EXPECT_EQ(list[127]->actor, 1);

  roster_.head = nullptr;
  nodes_.clear();
  AddActor(5, 1.0f).flags = ACTOR_HIDDEN;
  AddActor(6, 1.0f, false);  // no costume: in the list, not drawn
  drevRender_CreateCameraActor();
  const int camera = drevRender_GetCameraActor();
  ASSERT_GE(camera, 0);
  AddActor(camera, 1.0f);
  EXPECT_EQ(drevActor_FromIndex(camera)->flags & ACTOR_CAMERA, ACTOR_CAMERA);
  Log().clear();
  drevRender_DrawFrame();
  EXPECT_EQ(drevRender_GetDrawListCount(), 1);
  EXPECT_EQ(drevRender_GetDrawList()[0]->kind, 255);
  EXPECT_EQ(Count("costume 5") + Count("costume " + std::to_string(camera)) + Count("costume 6"),
            0);
}

// A costume record that shows one model of `meshes` meshes in its default
// geoset and of bounding radius `radius` around its origin.
class ShownModel {
 public:
  ShownModel(int meshes, float radius) {
    model_.geosetCount = 1;
    model_.geosets[0].meshCount = meshes;
    model_.radius = radius;
    thing_.type = QXTHING_MODEL;
    thing_.object = &model_;
    thing_.geoset = -1;
    record_.visible = 1;
    record_.thing = &thing_;
  }
  ShownModel(const ShownModel&) = delete;
  ShownModel& operator=(const ShownModel&) = delete;
  CostumeThingData* Record() { return &record_; }

 private:
  qxModel3 model_{};
  qxThing thing_{};
  CostumeThingData record_{};
};

// The actors' draw budget bounds a crowd, not a character: the first actor
// of the roster is drawn whatever its costume shows (its meshes are what its
// game's files hold), and the budget is then spent. Behind a smaller actor
// it waits, as any actor past the budget does.
TEST_F(Frame, AnActorOfMoreMeshesThanTheBudgetIsDrawnWhenItComesFirst) {
  ShownModel shown(kDrawListMostMeshes + 44, 0.0f);
  CostumeThingData* large = shown.Record();
  AddActor(6, 4.0f, false);                        // no costume: costs nothing
  AddActor(3, 5.0f);                               // one sprite: one mesh
  AddActor(4, 6.0f).costumeTop->attached = large;  // the roster's first
  ASSERT_EQ(drevCostume_MeshCount(drevActor_FromIndex(4)->costumeTop), kDrawListMostMeshes + 44);
  drevRender_DrawFrame();
  ASSERT_EQ(drevRender_GetDrawListCount(), 2);
  EXPECT_EQ(drevRender_GetDrawList()[0]->actor, 4);
  EXPECT_FALSE(drevActor_FromIndex(4)->overDrawBudget);
  EXPECT_TRUE(drevActor_FromIndex(3)->overDrawBudget);
  EXPECT_FALSE(drevActor_FromIndex(6)->overDrawBudget);

  // Behind the one-mesh actor it does not fit.
  roster_.head = nullptr;
  nodes_.clear();
  AddActor(4, 6.0f).costumeTop->attached = large;
  AddActor(3, 5.0f);
  drevRender_DrawFrame();
  ASSERT_EQ(drevRender_GetDrawListCount(), 1);
  EXPECT_EQ(drevRender_GetDrawList()[0]->actor, 3);
  EXPECT_TRUE(drevActor_FromIndex(4)->overDrawBudget);
}

// Only what the camera may show spends the draw budget: actors behind it
// leave it whole for those in view (all stay in the list; the 3D library
// culls what lies outside the view). In view the same actors spend it, and
// behind it too once they cast shadows, which may fall where it looks.
TEST_F(Frame, ActorsOutOfViewLeaveTheDrawBudgetToThoseInIt) {
  ShownModel shown(20, 1.0f);
  CostumeThingData* wears = shown.Record();
  const struct {
    float depth;
    bool shadows, charged;
  } cases[] = {{-10.0f, false, false}, {10.0f, false, true}, {-10.0f, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << ", shadows " << c.shadows);
    roster_.head = nullptr;
    nodes_.clear();
    AddActor(3, 5.0f).costumeTop->attached = wears;  // the roster's last, in view
    for (int i = 10; i < 30; ++i) {
      Actor& a = AddActor(i, c.depth);
      a.costumeTop->attached = wears;
      if (c.shadows && !a.pExtra) drevActor_CreateExtra(&a);
      if (c.shadows) drevActor_ActivateShadow(&a, 0, 1);
    }
    drevRender_DrawFrame();
    int over = 0;
    for (int i = 10; i < 30; ++i) over += drevActor_FromIndex(i)->overDrawBudget;
    EXPECT_EQ(over, c.charged ? 20 - kDrawListMostMeshes / 20 : 0);
    EXPECT_EQ(drevActor_FromIndex(3)->overDrawBudget, c.charged ? 1 : 0);
    EXPECT_EQ(drevRender_GetDrawListCount(), c.charged ? kDrawListMostMeshes / 20 : 21);
  }
}

// The selected actor, the player's own, is charged first wherever the
// roster lists it: a crowd put in the set after it does not leave it undrawn.
TEST_F(Frame, TheSelectedActorIsDrawnBeforeACrowdPutInTheSetAfterIt) {
  ShownModel shown(20, 1.0f);
  CostumeThingData* wears = shown.Record();
  Actor& selected = AddActor(3, 5.0f);  // the roster's last
  selected.costumeTop->attached = wears;
  selected.roster = &roster_;
  selected.rosterNode = roster_.head;
  for (int i = 10; i < 30; ++i) AddActor(i, 10.0f).costumeTop->attached = wears;
  drevActor_SetSelected(3);
  drevRender_DrawFrame();
  int over = 0;
  for (int i = 10; i < 30; ++i) over += drevActor_FromIndex(i)->overDrawBudget;
  EXPECT_EQ(drevActor_FromIndex(3)->overDrawBudget, 0);
  EXPECT_EQ(over, 20 - (kDrawListMostMeshes / 20 - 1));
  EXPECT_EQ(drevRender_GetDrawListCount(), kDrawListMostMeshes / 20);

  // Selected in another set, it is not this set's to charge first.
  SetRoster elsewhere{};
  selected.roster = &elsewhere;
  drevRender_DrawFrame();
  EXPECT_EQ(drevActor_FromIndex(3)->overDrawBudget, 1);
}

// How far a costume's shown models reach counts the models they hang from,
// shown or not; a shown thing that is not a model, or hangs from one that is
// not, reaches no known distance.
TEST(CostumeReach, AShownModelReachesAsFarAsTheModelsItHangsFrom) {
  qxModel3 body{}, hat{};
  body.radius = 5.0f;
  hat.radius = 1.0f;
  hat.boxCentre = {0.0f, 0.0f, 2.0f};
  qxThing bodyThing{}, hatThing{};
  bodyThing.type = hatThing.type = QXTHING_MODEL;
  bodyThing.object = &body;
  hatThing.object = &hat;
  CostumeThingData bodyRecord{}, hatRecord{};
  bodyRecord.thing = &bodyThing;  // hidden
  hatRecord.thing = &hatThing;
  hatRecord.visible = 1;
  hatRecord.parentRecord = &bodyRecord;
  bodyRecord.next = &hatRecord;
  CostumeNode node{};
  node.attached = &bodyRecord;
  EXPECT_FLOAT_EQ(drevCostume_Reach(&node), 8.0f);
  bodyThing.type = QXTHING_SPRITE;
  EXPECT_EQ(drevCostume_Reach(&node), -1.0f);
  EXPECT_EQ(drevCostume_Reach(nullptr), 0.0f);
}

TEST_F(Frame, ActorBoundsAreTheActorsOwnPosition) {
  qxModel3 model{};
  model.boxMin = {0, 0, -1.0f};
  model.boxMax = {0, 0, 3.0f};
  CostumeThingData record{};
  record.rModel.valid = 1;
  record.rModel.object = &model;
  Actor& a = AddActor(4, 6.0f);
  a.position.x = 2.0f;
  a.costumeTop->attached = &record;
  AddActor(7, 9.0f, false);
  drevRender_DrawFrame();
  qxVector3 p{};
  float half = 0;
  drevRender_GetDrawListActorBounds(1, &p, &half);  // nearer: actor 4
  EXPECT_FLOAT_EQ(p.x, 2.0f);
  EXPECT_FLOAT_EQ(p.y, 6.0f);
  EXPECT_FLOAT_EQ(half, 2.0f);
  drevRender_GetDrawListActorBounds(0, &p, &half);
  EXPECT_FLOAT_EQ(half, 0.5f);
  p = {7, 7, 7};
  drevRender_GetDrawListActorBounds(2, &p, &half);  // past the count: nothing
  EXPECT_FLOAT_EQ(p.x, 7.0f);
}

TEST_F(Frame, WithoutASetThePictureIsBlack) {
  drevRoom_SetCurrentForTest(nullptr);
  RenderTest_Fill(display_, 0xffff);
  drevRender_DrawFrame();
  EXPECT_TRUE(Black());
  const std::vector<std::string> want = {"overlay 5,1", "text 4"};
  EXPECT_EQ(Log(), want);
  EXPECT_EQ(drevRender_IsForceRefresh(), 1);
}

TEST_F(Frame, PreparedSetupTakesTheBackgroundAndClearsMissingDepth) {
  DisplayBuffer* background = RenderTest_NewRaster();
  RenderTest_Fill(background, 0x0f0f);
  ShowBackground(background);
  RenderTest_Fill(drevRender_GetCleanZBuffer(), 0x7777);
  drevRender_DrawFrame();
  EXPECT_EQ(RenderTest_Pixel(drevRender_GetCleanBuffer(), 100, 100), 0x0f0f);
  EXPECT_EQ(RenderTest_Pixel(drevRender_GetCleanZBuffer(), 100, 100), 0);
  EXPECT_EQ(drevRender_GetRenderFlags() & kRenderNoDepth, kRenderNoDepth);
  EXPECT_EQ(RenderTest_Pixel(display_, 100, 100), 0x0f0f);  // restored in the same frame
  stdDisplay_FreeBuffer(background);
}

// A background in another pixel format than the display's cannot enter the
// clean buffer: the preparation says so instead of leaving a silent black.
TEST_F(Frame, ABackgroundOfAnotherDepthIsReported) {
  BufferFormat format{};
  format.width = 640;
  format.height = 480;
  format.format = {1, 24, 8, 8, 8, 16, 8, 0, 0, 0, 0, 0, 0, 0};
  DisplayBuffer* background = stdDisplay_NewBuffer(&format, 0, 0, nullptr);
  ASSERT_NE(background, nullptr);
  ShowBackground(background);
  RenderTest_Fill(drevRender_GetCleanBuffer(), 0);
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("render_frame_test.log"), 1);
  testing::internal::CaptureStdout();
  drevRender_DrawFrame();
  const std::string log = testing::internal::GetCapturedStdout();
  kv_Log_ResetForTest();
  EXPECT_NE(log.find("its background has 24 bits per pixel, the display 16; it is not shown"),
            std::string::npos)
      << log;
  EXPECT_EQ(RenderTest_Pixel(drevRender_GetCleanBuffer(), 100, 100), 0);
  stdDisplay_FreeBuffer(background);
}

}  // namespace
