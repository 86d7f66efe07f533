// The render module: module slots, the rasters over the display, hooks,
// render options, the values the hardware renderer reads, the camera actor
// and the "RNDS" save block.
#include "presentation/drevRender.h"

#include <cmath>
#include <cstring>

#include "actors/drevActor.h"
#include "engine/drevRoom.h"
#include "platform/kv_Log.h"
#include "platform/kv_RenderHooks.h"
#include "platform/stdCallTable.h"
#include "presentation/drevControl.h"
#include "presentation/drevRender_Internal.h"
#include "quadrix/qxCamera.h"
#include "quadrix/qxCanvas.h"
#include "quadrix/qxCore.h"
#include "std/std.h"
#include "std/stdMemory.h"
#include "video/MovieHD.h"

// OpenBuffers sets the display and z raster pointers to the buffers it is handed. FreeBuffers
// leaves these two as they are, but frees and nulls the three rasters that OpenBuffers makes.
DisplayBuffer* drevRender_pDisplayRaster = nullptr;
DisplayBuffer* drevRender_pZRaster = nullptr;
DisplayBuffer* drevRender_pCleanBuffer = nullptr;
DisplayBuffer* drevRender_pCleanZBuffer = nullptr;
DisplayBuffer* drevRender_pDecompressionBuffer = nullptr;
int drevRender_zBufferInSystemMemory = 1;

namespace {

// All module state lives in this one record. ResetForTest value-initializes it.
RenderState g_render;

// The values follow the RenderOptions field order: geometry mode 4, lighting 3, texture 1, render
// flags 1, sorting 0, occlusion 0, z-buffer 2. Startup only stores them; they reach the 3D library
// once SetRenderOptions or OpenBuffers with options runs.
constexpr RenderOptions kStartOptions = {4, 3, 1, 1, 0, 0, 2};

// drevRender_Calls hands out the live rows of this table. SetCalls and ResetCalls change them
// through the table's Install and Reset.
stdCallTable<drevRenderCalls> g_calls;

}  // namespace

RenderState& drevRender_State(void) {
  return g_render;
}

drevRenderCalls& drevRender_Calls(void) {
  return g_calls.live;
}

void drevRender_SetCalls(const drevRenderCalls* calls) {
  g_calls.Install(calls);
}

void drevRender_ResetCalls(void) {
  g_calls.Reset();
}

void drevRender_ResetForTest(void) {
  g_render = RenderState{};
}

// The caller owns the flag, so each message site logs at most once until it clears its own flag.
// The text goes through "%s", so a percent sign in it is printed as is.
void drevRender_LogOnce(int& reported, const char* text) {
  if (reported) return;
  reported = 1;
  kv_Log_Printf("%s", text);
}

// ---- Module ---------------------------------------------------------------------------

int drevRender_Initialize(HostServices* services, ModuleDescriptor* descriptor) {
  g_render.services = services;
  // Zeroing first leaves every descriptor slot not set below null. The services pointer and the
  // debug key handler are stored even without a descriptor.
  if (descriptor) {
    std::memset(descriptor, 0, sizeof *descriptor);
    descriptor->initialize = drevRender_Initialize;
    descriptor->uninitialize = drevRender_Uninitialize;
    descriptor->startup = drevRender_Startup;
    descriptor->shutdown = drevRender_Shutdown;
    descriptor->save = drevRender_Save;
    descriptor->restore = drevRender_Restore;
  }
  drevControl_AddHandler(drevRender_DebugKeyHandler);
  g_render.initialized = 1;
  return 0;
}

void drevRender_Uninitialize(void) {
  g_render.services = nullptr;
  g_render.initialized = 0;
}

int drevRender_Startup(void) {
  // A second call returns 1 without resetting the options or making a second pool.
  if (g_render.started) return 1;
  g_render.started = 1;
  g_render.options = kStartOptions;
  g_render.pool = Memory_PoolCreate(sizeof(DirtyRect), 32, 8);
  return 0;
}

void drevRender_Shutdown(void) {
  // The dirty list, cached rectangles and script images are released before the pool of
  // DirtyRect-sized records is destroyed. Clearing started lets the next Startup run in full
  // again.
  drevRender_ClearDirtyRects();
  drevRender_FreeCachedRects();
  drevRender_FreeScriptImages();
  if (g_render.pool) Memory_PoolDestroy(g_render.pool);
  g_render.pool = nullptr;
  g_render.started = 0;
}

// ---- Save block -----------------------------------------------------------------------

int drevRender_Save(SaveTransferFn write) {
  // The fields are copied into 4-byte locals so that each of the nine transfers is exactly 4
  // bytes. The order is start, duration, x, y, gamma, flags, flush, camera, ended, and Restore
  // must read in the same order. The first failing write stops the block partway.
  RenderState& s = g_render;
  uint32_t start = s.irisStart;
  float duration = s.irisDuration, gamma = s.gamma;
  int32_t x = s.irisX, y = s.irisY, flush = s.dirtyFlushEnabled, camera = s.cameraActor,
          ended = s.movieEnded;
  uint32_t flags = s.renderFlags;
  void* const values[9] = {&start, &duration, &x, &y, &gamma, &flags, &flush, &camera, &ended};
  for (void* v : values)
    if (write(v, 4) != 0) return 1;
  return 0;
}

int drevRender_Restore(SaveTransferFn read) {
  // All nine values are read into locals before any field is set, so a failed read returns 1 with
  // the render state unchanged.
  uint32_t start = 0, flags = 0;
  float duration = 0.0f, gamma = 1.0f;
  int32_t x = 0, y = 0, flush = 0, camera = 0, ended = 0;
  void* const values[9] = {&start, &duration, &x, &y, &gamma, &flags, &flush, &camera, &ended};
  for (void* v : values)
    if (read(v, 4) != 0) return 1;
  RenderState& s = g_render;
  s.irisStart = start;
  // A duration or gamma that is not a finite number would reach the iris
  // assertion and the renderer's shaders: none and the start value instead.
  s.irisDuration = std::isfinite(duration) ? duration : 0.0f;
  s.irisX = x;
  s.irisY = y;
  s.gamma = std::isfinite(gamma) ? gamma : 1.0f;
  s.renderFlags = flags;
  s.dirtyFlushEnabled = flush;
  // A camera index outside the actor records becomes -1. For example, a saved 7 with 5 records
  // gives -1, and a saved -2 also gives -1.
  s.cameraActor = camera >= 0 && camera < drevActor_GetRecordCount() ? camera : -1;
  s.movieEnded = ended;
  return 0;
}

// ---- Display attachment -----------------------------------------------------------------

void drevRender_SetBufferCount(int count) {
  // For example, 0 or -3 gives 1, and 2 stays 2.
  g_render.bufferCount = count < 1 ? 1 : count;
}

void drevRender_SetHardwareAccelerated(int accelerated) {
  g_render.hardwareAccelerated = accelerated;
}

int drevRender_IsHardwareAccelerated(void) {
  return g_render.hardwareAccelerated;
}

qxCanvas* drevRender_GetCanvas(void) {
  return g_render.canvas;
}

void drevRender_FreeBuffers(void) {
  RenderState& s = g_render;
  qxCanvas_Free(s.canvas);
  s.canvas = nullptr;
  for (DisplayBuffer** raster :
       {&drevRender_pDecompressionBuffer, &drevRender_pCleanBuffer, &drevRender_pCleanZBuffer}) {
    stdDisplay_FreeBuffer(*raster);
    *raster = nullptr;
  }
  // With the decompression raster gone, its byte capacity drops to 0 and the buffers count as
  // closed.
  s.decompressionCapacity = 0;
  s.buffersOpen = 0;
}

int drevRender_OpenBuffers(DisplayBuffer* display, DisplayBuffer* zBuffer, int x0, int y0, int x1,
                           int y1, RenderOptions* options) {
  RenderState& s = g_render;
  // The previous rasters are always freed first, so a second call replaces them. A null display
  // returns 0 with everything closed.
  drevRender_FreeBuffers();
  if (!display) return 0;
  s.canvas = qxCanvas_New(1, display, zBuffer, x0, y0, x1, y1, 0);
  drevRender_pDisplayRaster = display;
  drevRender_pZRaster = zBuffer;

  BufferFormat format = display->format;
  drevRender_pDecompressionBuffer = stdDisplay_NewBuffer(&format, 0, 0, nullptr);
  drevRender_pCleanBuffer = stdDisplay_NewBuffer(&format, 0, 0, nullptr);
  drevRender_pCleanZBuffer =
      stdDisplay_NewBuffer(&format, drevRender_zBufferInSystemMemory ? 0 : 1, 0, nullptr);
  if (drevRender_pDecompressionBuffer) {
    drevRender_pDecompressionBuffer->name = "drevRender_pDecompressionBuffer";
    s.decompressionCapacity = drevRender_pDecompressionBuffer->format.byteSize;
  }
  if (drevRender_pCleanZBuffer) drevRender_pCleanZBuffer->name = "drevRender_pCleanZBuffer";
  if (!drevRender_pCleanBuffer) {
    kv_Log_Printf("[Render] - the clean buffer could not be created");
    // On this path the canvas and the display pointers are already set, but buffersOpen stays 0
    // and the pixel fields keep their old values.
    return 0;
  }
  drevRender_pCleanBuffer->name = "drevRender_pCleanBuffer";

  s.pixels = display->pixels;
  s.width = display->format.width;
  s.height = display->format.height;
  // For example, 16 bits per pixel gives 2 bytes.
  s.bytesPerPixel = display->format.format.bitsPerPixel / 8;
  s.bytesPerRow = display->format.bytesPerRow;

  if (options) {
    // Bit 1 is ORed into the caller's own record, so the caller sees the change, and then all
    // seven options are applied.
    options->renderFlags |= 2;
    drevRender_SetRenderOptions(options);
  }
  Room* room = drevRoom_GetCurrent();
  if (room) {
    // The ambient light is set only when a camera is returned for the room's current setup.
    if (qxCamera* camera = drevRender_SetupCamera(room, drevRender_CurrentSetupIndex(room)))
      qxCamera_SetAmbientLight(camera, 0.2f);
  }
  static const ColorFormat k565 = {1, 16, 5, 6, 5, 11, 5, 0, 3, 2, 3, 0, 0, 0};
  drevRender_RebuildColorTables(&k565);
  // buffersOpen is set before PrepareSetup runs. forceRefresh makes the next frame treat the
  // picture as needing a full redraw.
  s.buffersOpen = 1;
  if (room) drevRender_PrepareSetup(room, drevRender_CurrentSetupIndex(room));
  s.forceRefresh = 1;
  return 1;
}

// ---- Hooks and options ----------------------------------------------------------------

void drevRender_SetPaletteHook(drevRenderPaletteHook hook) {
  g_render.paletteHook = hook;
}

drevRenderPaletteHook drevRender_GetPaletteHook(void) {
  return g_render.paletteHook;
}

void drevRender_SetPresentHook(drevRenderPresentHook hook) {
  g_render.presentHook = hook;
}

void drevRender_SetRenderOptions(const RenderOptions* options) {
  if (!options) return;
  // The options are stored first, then pushed into the 3D library one by one in field order. A
  // null pointer changes nothing.
  g_render.options = *options;
  qxCore_SetGeometryMode(options->geometryMode);
  qxCore_SetLightingMode(options->lightingMode);
  qxCore_SetTextureMode(options->textureMode);
  qxCore_SetRenderFlags(options->renderFlags);
  qxCore_SetSortingMethod(options->sortingMethod);
  qxCore_SetOcclusionMethod(options->occlusionMethod);
  qxCore_SetZBufferMethod(options->zBufferMethod);
}

void drevRender_GetRenderOptions(RenderOptions* out) {
  if (!out) return;
  // The render flags are refreshed from the 3D library before the copy. This way, flags the
  // library changed on its own are both reported and kept in the stored options.
  g_render.options.renderFlags = qxCore_GetRenderFlags();
  *out = g_render.options;
}

// ---- Values read by the hardware renderer -------------------------------------------------

int drevRender_IsInitialized(void) {
  return g_render.initialized;
}

int drevRender_InMovieMode(void) {
  // This reads as (cutscene and movie active) or script-wide state. The script-wide state counts
  // as movie mode with or without a movie.
  return (GameState == kGameCutscene && MovieHD_IsActive()) || GameState == kGameScriptWide ? 1 : 0;
}

int drevRender_GetDrawListCount(void) {
  return g_render.drawCount;
}

DrawListEntry* const* drevRender_GetDrawList(void) {
  return g_render.order;
}

float drevRender_GetResolutionScaling(void) {
  return g_render.resolutionScaling;
}

void drevRender_SetResolutionScaling(float scaling) {
  g_render.resolutionScaling = scaling;
}

int drevRender_GetAdvancedLighting(void) {
  return g_render.advancedLighting;
}

void drevRender_SetAdvancedLighting(int enabled) {
  g_render.advancedLighting = enabled;
}

uint32_t drevRender_GetRenderFlags(void) {
  return g_render.renderFlags;
}

uint32_t drevRender_GetDebugFlags(void) {
  return g_render.debugFlags;
}

void drevRender_SetDebugFlags(uint32_t flags) {
  g_render.debugFlags = flags;
}

// ---- Present and the camera actor ---------------------------------------------------------

void drevRender_Present(void) {
  // movieEnded is cleared whether or not a hook is set.
  if (g_render.presentHook) g_render.presentHook();
  g_render.movieEnded = 0;
}

void drevRender_CreateCameraActor(void) {
  // The index is stored even when it is negative, so GetCameraActor then reports that value. The
  // camera flag is set only when an actor exists at the index.
  const int index = drevActor_New(0, 0);
  g_render.cameraActor = index;
  if (Actor* actor = index >= 0 ? drevActor_FromIndex(index) : nullptr)
    actor->flags |= ACTOR_CAMERA;
}

int drevRender_GetCameraActor(void) {
  return g_render.cameraActor;
}
