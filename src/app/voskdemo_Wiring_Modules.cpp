// The program's rows for the upper modules' tables of calls: the 3D library's
// rasterizer, the render back ends, the render module, the commentary, the
// actors and their costumes, the cutscene glue, the
// high-definition movies and the deferred back end's scene. Each of those
// tables starts empty; these are the neighbours' own functions (and the small
// adapters between them).
#include <cstdint>

#include "actors/drevActor.h"
#include "actors/drevCostume.h"
#include "app/voskdemo.h"
#include "engine/ObjectState.h"
#include "engine/Res.h"
#include "engine/WalkPlane.h"
#include "engine/drevMain.h"
#include "engine/drevMain_Save.h"
#include "engine/drevRoom.h"
#include "engine/drevTime.h"
#include "engine/hotspots.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_Shader.h"
#include "gfx/kv_Surface.h"
#include "melos/Melos.h"
#include "melos/Sounds.h"
#include "platform/kv_Language.h"
#include "platform/kv_Platform.h"
#include "platform/kv_PlatformFile.h"
#include "platform/kv_Registry.h"
#include "platform/kv_RenderHooks.h"
#include "platform/kv_Thread.h"
#include "presentation/TextFont.h"
#include "presentation/drevCommentary.h"
#include "presentation/drevControl.h"
#include "presentation/drevMouse.h"
#include "presentation/drevPrimitive.h"
#include "presentation/drevRender.h"
#include "presentation/drevText.h"
#include "quadrix/qxCamera.h"
#include "quadrix/qxCore.h"
#include "quadrix/qxRasterizer.h"
#include "raster/qxRaster.h"
#include "raster/qxSpanRaster.h"
#include "render/DeferredScene.h"
#include "render/HardwareBackend.h"
#include "render/RenderHost.h"
#include "script/drevLua.h"
#include "std/stdDisplay.h"
#include "vembra/drevTolve.h"
#include "video/MovieHD.h"

namespace {

// ---- The 3D library's rasterizer ------------------------------------------------------

void InstallRasterizer() {
  // The rasterizer's rows all come from the raster module (floor 5); the 3D library reaches span
  // and face drawing only through this table.
  constexpr qxRasterizerCalls kCalls = {
      .open = qxRaster_Open,                             // raster, floor 5
      .startup = qxRaster_Startup,                       // raster, floor 5
      .resetStats = qxSpanRaster_ResetStats,             // raster, floor 5
      .drawFaceDirect = qxCache_DrawFaceDirect,          // raster, floor 5
      .drawFaceZBuffered = qxCache_DrawFaceZBuffered,    // raster, floor 5
      .drawProceduralFace = qxCache_DrawProceduralFace,  // raster, floor 5
      .spanReset = qxSpanRaster_Reset,                   // raster, floor 5
      .spanRun = qxSpanRaster_Run,                       // raster, floor 5
  };
  // The table has to be in place before the 3D library first opens or starts its rasterizer, since
  // that library has no rows of its own.
  qxRasterizer_SetCalls(&kCalls);
}

// ---- The render back ends -------------------------------------------------------------

DisplayBuffer* DisplayRaster() {
  // Returns the render module's pointer as it stands at each call, not as it stood at install, so
  // a display raster the render module makes or replaces later is still the one the back ends see.
  return drevRender_pDisplayRaster;
}
DisplayBuffer* ZRaster() {
  // Read at call time for the same reason as DisplayRaster.
  return drevRender_pZRaster;
}
DisplayBuffer* CleanZBuffer() {
  // Read at call time for the same reason as DisplayRaster.
  return drevRender_pCleanZBuffer;
}

// Adapts drevText_GetTextObjectDrawInfo's long list of out-parameters to the one
// TextObjectDrawInfo struct the back ends use. The five nullptr slots are outputs that the struct
// has no field for, and the text module's result is passed back unchanged.
int ReadTextObject(TextObject* object, TextObjectDrawInfo* info) {
  return drevText_GetTextObjectDrawInfo(object, &info->text, &info->x, &info->y, nullptr, nullptr,
                                        &info->foreground, nullptr, nullptr, &info->fontData,
                                        &info->justification, &info->firstLine, &info->lineCount,
                                        &info->wrapWidth, &info->verticalAnchor, &info->alpha);
}

// The render back ends read the presentation module's buffers, settings and text objects only
// through these rows. DisplayRaster is also the costume table's renderDisplayRaster, so both see
// the same buffer.
void InstallRenderHost() {
  const RenderHostCalls c = {
      .displayRaster = DisplayRaster,                        // presentation, floor 11
      .zRaster = ZRaster,                                    // presentation, floor 11
      .cleanZBuffer = CleanZBuffer,                          // presentation, floor 11
      .isInitialized = drevRender_IsInitialized,             // presentation, floor 11
      .resolutionScaling = drevRender_GetResolutionScaling,  // presentation, floor 11
      .gamma = drevRender_GetGamma,                          // presentation, floor 11
      .advancedLighting = drevRender_GetAdvancedLighting,    // presentation, floor 11
      .irisState = drevRender_GetIrisState,                  // presentation, floor 11
      .readTextObject = ReadTextObject,                      // presentation, floor 11
      .drawTextObject = drevText_DrawTextObject,             // presentation, floor 11
  };
  // Once this is set, the back ends' queries go straight to the presentation module's live state.
  RenderHost_SetCalls(&c);
}

// ---- The render module ----------------------------------------------------------------

void InstallRender() {
  // The render module's one upward call: after a camera change it runs the script's post-change
  // handler.
  const drevRenderCalls c = {
      .callPostCamChangeHandler = drevLua_CallPostCamChangeHandler,  // script, floor 12
  };
  drevRender_SetCalls(&c);
}

// ---- The commentary -------------------------------------------------------------------

void NotifyScripts(int playing) {
  // The playing flag reaches the script layer unchanged.
  drevLua_CallNotifyCommentary(playing);
}

void InstallCommentary() {
  const drevCommentaryCalls c = {
      .notifyScripts = NotifyScripts,  // script, floor 12
  };
  drevCommentary_SetCalls(&c);
}

// ---- The actors -----------------------------------------------------------------------

void HideText(TextObject* object) {
  // ORs in the hidden bit, so every other state bit is kept and hiding an already hidden text
  // changes nothing.
  object->state |= TEXT_HIDDEN;
}

int64_t TextSavedId(const TextObject* object) {
  // Reads the saved id straight from the object, so the actors need no text-module function for
  // it.
  return object->savedId;
}

void ShowPalette(const uint8_t* palette) {
  // The palette hook is fetched at each call, so a hook the render module installs or clears later
  // takes effect. When there is no hook the palette is not shown, and the second argument is
  // always 0.
  if (drevRenderPaletteHook hook = drevRender_GetPaletteHook()) hook(palette, 0);
}

void InstallActor() {
  // Actors reach the script's collision handler, the text objects of their say lines and the
  // render module's clean buffers through these rows. HideText and TextSavedId are the small
  // adapters above.
  const drevActorCalls c = {
      .callCollisionHandler = drevLua_CallCollisionHandler,  // script, floor 12
      .textTranslate = drevText_TranslateText,               // presentation, floor 11
      .textMakeSayLine = drevText_MakeSayLineObject,         // presentation, floor 11
      .textRegister = drevText_Register,                     // presentation, floor 11
      .textDestroy = drevText_Destroy,                       // presentation, floor 11
      .textHide = HideText,                                  // presentation, floor 11
      .textFindBySavedId = drevText_FindBySavedId,           // presentation, floor 11
      .textSavedId = TextSavedId,                            // app, floor 14
      .renderCleanBuffer = drevRender_GetCleanBuffer,        // presentation, floor 11
      .renderCleanZBuffer = drevRender_GetCleanZBuffer,      // presentation, floor 11
      .renderShowPalette = ShowPalette,                      // presentation, floor 11
  };
  drevActor_SetCalls(&c);
}

// ---- The costumes ---------------------------------------------------------------------

void InstallCostume() {
  // Costumes share the DisplayRaster accessor with the render host, so both draw into the same
  // current display raster.
  const drevCostumeCalls c = {
      .invalidateRect = drevRender_InvalidateRect,            // presentation, floor 11
      .applyGammaToPixels = drevRender_ApplyGammaToPixels,    // presentation, floor 11
      .intersectLinePlane = drevRender_IntersectLinePlane,    // presentation, floor 11
      .renderDisplayRaster = DisplayRaster,                   // presentation, floor 11
      .callMarkerHandler = drevLua_CallCostumeMarkerHandler,  // script, floor 12
  };
  drevCostume_SetCalls(&c);
}

// ---- The cutscene glue ----------------------------------------------------------------

void InstallCutscene() {
  // The cutscene glue reads the render module's gamma table and invalidates rectangles in every
  // buffer.
  const drevTolveCalls c = {
      .gammaTable = drevRender_GammaTable,                    // presentation, floor 11
      .invalidateRect = drevRender_InvalidateRectAllBuffers,  // presentation, floor 11
  };
  drevTolve_SetCalls(&c);
}

// ---- The high-definition movies -------------------------------------------------------

void InstallMovie() {
  // isNoFmv returns the noMovies flag that -nofmv sets while the options are parsed.
  const MovieHDCalls c = {
      .isNoFmv = voskdemo_IsNoFmv,      // app, floor 14
      .getGamma = drevRender_GetGamma,  // presentation, floor 11
  };
  MovieHD_SetCalls(&c);
}

// ---- The deferred back end's scene ----------------------------------------------------

static_assert(DeferredScene_SetupNameSize == kRoomNameSize, "setup names fit the set's buffer");

// Copies a vector from the 3D library's type to the render side's type field by field.
kvVector3F Vector(const qxVector3& v) {
  return {v.x, v.y, v.z};
}

// Collects the room's light into zeroed locals, then repacks them into DeferredLightInfo. The
// room's result is returned unchanged, and out is filled whatever that result is.
int GetDeferredLight(int index, uint32_t type, DeferredLightInfo* out) {
  qxVector3 position = {}, inner = {}, outer = {};
  qxMatrix34 box = {};
  float parameters[6] = {};
  uint32_t castsShadow = 0, quality = 0, setupFlag = 0;
  float bias = 0, softness = 0, sizeX = 0, sizeY = 0, sizeZ = 0, shadowNear = 0, range = 0;
  const int result = drevRoom_GetDeferredLight(
      index, type, &position, &box, &inner, &outer, parameters, &castsShadow, &quality, &bias,
      &softness, &sizeX, &sizeY, &sizeZ, &shadowNear, &range, &setupFlag);
  // A null out still asks the room, and only its result comes back.
  if (!out) return result;
  *out = DeferredLightInfo{};
  out->position = Vector(position);
  // The room's 3x4 box becomes the 4x4 transform the deferred back end uses.
  kv_Matrix4_FromMatrix34(box, &out->transform);
  out->innerColour = Vector(inner);
  out->outerColour = Vector(outer);
  // The six shape floats map in order: [0] shading bias, [1] shading end, [2] inner radius, [3]
  // falloff power, [4] vertical inner radius, [5] vertical falloff power. AddDynamicLight packs
  // them back in the same order.
  out->shadingBias = parameters[0];
  out->shadingEnd = parameters[1];
  out->innerRadius = parameters[2];
  out->falloffPower = parameters[3];
  out->verticalInnerRadius = parameters[4];
  out->verticalFalloffPower = parameters[5];
  // The room's unsigned flags become the struct's int fields.
  out->castsShadow = static_cast<int>(castsShadow);
  out->shadowQuality = static_cast<int>(quality);
  out->shadowBias = bias;
  out->shadowSoftness = softness;
  out->sizeX = sizeX;
  out->sizeY = sizeY;
  out->sizeZ = sizeZ;
  out->shadowNear = shadowNear;
  out->shadowRange = range;
  out->setupFlag = setupFlag;
  return result;
}

void GetCurrentSetupName(char buffer[DeferredScene_SetupNameSize]) {
  // The static_assert above ties DeferredScene_SetupNameSize to kRoomNameSize, so the room's name
  // fits this buffer.
  drevRoom_GetCurrentSetupName(buffer);
}

int GetCutsceneLight(int index, DeferredCutsceneLight* out) {
  // The type starts at -1, so a type the room never writes reads as -1 rather than as a valid
  // light type.
  int type = -1;
  qxVector3 position = {}, direction = {}, colour = {};
  float a1 = 0, a2 = 0, cosInner = 0, cosOuter = 0;
  if (!drevRoom_GetCutsceneLight(index, &type, &position, &direction, &colour, &a1, &a2, &cosInner,
                                 &cosOuter)) {
    // When the room reports no light at this index, out is left untouched.
    return 0;
  }
  if (out) {
    *out = {type, Vector(position), Vector(direction), Vector(colour), a1, a2, cosInner, cosOuter};
  }
  return 1;
}

int GetShadowCaster(int index, uint32_t type, qxMatrix34* box) {
  // The room's extra output is not wanted by the back end, so it gets nullptr.
  return drevRoom_GetShadowCaster(index, type, nullptr, box);
}

int GetZShape(int index, uint32_t kind, uint32_t code, uint32_t* value, qxMatrix34* box) {
  // As with shadow casters, the room's unused output gets nullptr.
  return drevRoom_GetZShape(index, kind, code, value, nullptr, box);
}

int FindNearestResolvePoint(DeferredResolveSettings* out) {
  qxVector3 white = {}, black = {};
  float minimum = 0, maximum = 0, power = 0, strength = 0;
  // When the room finds no resolve point, 0 is returned and out is left as it was.
  if (!drevRoom_FindNearestResolvePoint(&white, &black, &minimum, &maximum, &power, &strength)) {
    return 0;
  }
  if (out) *out = {Vector(white), Vector(black), minimum, maximum, power, strength};
  return 1;
}

int GetFlaggedActorTransform(int n, qxMatrix34* out) {
  float m[12] = {};
  // The actor module writes its transform as twelve floats, three per axis.
  if (!drevActor_GetFlaggedActorTransform(n, m)) return 0;
  if (out) {
    // Rows of three, taken in order: m[0..2] is the x axis, m[3..5] the y axis, m[6..8] the z axis
    // and m[9..11] the translation. For example, m[9]=2, m[10]=0, m[11]=5 gives t = {2, 0, 5}.
    out->x = {m[0], m[1], m[2]};
    out->y = {m[3], m[4], m[5]};
    out->z = {m[6], m[7], m[8]};
    out->t = {m[9], m[10], m[11]};
  }
  return 1;
}

void GetDrawListActorBounds(int index, kvVector3F* position, float* halfHeight) {
  qxVector3 p = {};
  float h = 0.0f;
  // A negative index skips the call, so -1 never becomes 4294967295 as an unsigned draw-list
  // index. The outputs then get a zero position and a half height of 0.
  if (index >= 0) drevRender_GetDrawListActorBounds(static_cast<unsigned>(index), &p, &h);
  if (position) *position = Vector(p);
  if (halfHeight) *halfHeight = h;
}

void AnimateLights(void) {
  // Wraps the room's call in the signature the scene table expects.
  drevRoom_AnimateLights();
}

qxVector3 Q(const kvVector3F& v) {
  // The reverse of Vector: the render side's vector back into the 3D library's type.
  return {v.x, v.y, v.z};
}

void AddDynamicLight(const DeferredDynamicLight& l) {
  // Unpacks the render side's dynamic light into the room's long parameter list, with vectors
  // converted one by one.
  const qxVector3 position = Q(l.position), rotation = Q(l.rotation), size = Q(l.halfSize);
  const qxVector3 innerA = Q(l.innerA), outerA = Q(l.outerA), innerB = Q(l.innerB),
                  outerB = Q(l.outerB);
  const float shape[6] = {l.shadingBias,  l.shadingEnd,          l.innerRadius,
                          l.falloffPower, l.verticalInnerRadius, l.verticalFalloffPower};
  // The shadow floats go in the order bias, softness, near, range.
  const float shadow[4] = {l.shadowBias, l.shadowSoftness, l.shadowNear, l.shadowRange};
  drevRoom_AddDynamicLight(l.name, l.type, &position, &rotation, &size, shape, l.animationMode,
                           l.animationRate, &innerA, &outerA, l.intensityA, &innerB, &outerB,
                           l.intensityB, l.castsShadow, l.shadowQuality, shadow);
}

void InstallDeferredScene() {
  // Every row here holds the address of a room, actor or render function, or of an adapter above.
  constexpr DeferredSceneCalls kCalls = {
      .countDeferredLights = &drevRoom_CountDeferredLights,                // engine, floor 8
      .getDeferredLight = &GetDeferredLight,                               // engine, floor 8
      .selectSetupLights = &drevRoom_SelectSetupLights,                    // engine, floor 8
      .setDeferredLightEnabled = &drevRoom_SetDeferredLightEnabled,        // engine, floor 8
      .getCurrentSetupName = &GetCurrentSetupName,                         // engine, floor 8
      .countShadowCasters = &drevRoom_CountShadowCasters,                  // engine, floor 8
      .countCutsceneLights = &drevRoom_CountCutsceneLights,                // engine, floor 8
      .getCutsceneLight = &GetCutsceneLight,                               // engine, floor 8
      .countFlaggedDeferredLights = &drevRoom_CountFlaggedDeferredLights,  // engine, floor 8
      .getShadowCaster = &GetShadowCaster,                                 // engine, floor 8
      .countZShapes = &drevRoom_CountZShapes,                              // engine, floor 8
      .getZShape = &GetZShape,                                             // engine, floor 8
      .findNearestResolvePoint = &FindNearestResolvePoint,                 // engine, floor 8
      .isInvSet = &drevRoom_IsInvSet,                                      // engine, floor 8
      .countFlaggedActors = &drevActor_CountFlaggedActors,                 // actors, floor 10
      .getFlaggedActorTransform = &GetFlaggedActorTransform,               // actors, floor 10
      .getDrawListCount = &drevRender_GetDrawListCount,                    // presentation, floor 11
      .getDrawListActorBounds = &GetDrawListActorBounds,                   // presentation, floor 11
      .animateLights = &AnimateLights,                                     // engine, floor 8
      .setLightGroup = &drevRoom_SetLightGroup,                            // engine, floor 8
      .addDynamicLight = &AddDynamicLight,                                 // engine, floor 8
      .isLightOnByName = &drevRoom_IsLightOnByName,                        // engine, floor 8
  };
  DeferredScene_SetCalls(&kCalls);
}

}  // namespace

// Called last by voskdemo_InstallCalls, which voskdemo_Run calls before kv_Platform_RunProtected.
// Every upper module's table is therefore filled before the platform starts the game.
void voskdemo_InstallModuleCalls(void) {
  InstallRasterizer();
  InstallRenderHost();
  InstallRender();
  InstallCommentary();
  InstallActor();
  InstallCostume();
  InstallCutscene();
  InstallMovie();
  InstallDeferredScene();
}
