// The deferred back end's set-up: programs, buckets, targets, registration,
// and the pass operations that bind and clear them.
#include "render/Deferred.h"

#include <cmath>
#include <cstring>

#include "gfx/kv_RenderContext.h"
#include "gfx/kv_RenderTarget.h"
#include "gfx/kv_Shader.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_RenderHooks.h"
#include "render/DeferredScene.h"
#include "render/Deferred_Frame.h"
#include "render/HardwareOverlay.h"
#include "render/RenderHost.h"

float Deferred_ClearColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};

const DeferredProgramSource Deferred_ProgramSources[DeferredProgram_Count] = {
    {"copy", nullptr},
    {"textured_quad", nullptr},
    {"textured_quad_565", nullptr},
    {"textured_quad_565_linear", nullptr},
    {"textured_quad_565_linear", "textured_quad_565_linear_unkeyed"},
    {"z_quad", nullptr},
    {"z_quad_565", nullptr},
    {"shadow", nullptr},
    {"textured_lit", nullptr},
    {"untextured_lit", nullptr},
    {"forward_vertex_common", "forward_textured"},
    {"forward_vertex_common", "forward_untextured"},
    {"forward_vertex_common", "forward_textured_spot"},
    {"forward_vertex_common", "forward_untextured_spot"},
    {"forward_vertex_common", "forward_textured_directional"},
    {"forward_vertex_common", "forward_untextured_directional"},
    {"forward_vertex_low_common", "forward_textured"},
    {"forward_vertex_low_common", "forward_untextured"},
    {"forward_vertex_low_common", "forward_textured_spot"},
    {"forward_vertex_low_common", "forward_untextured_spot"},
    {"forward_vertex_low_common", "forward_textured_directional"},
    {"forward_vertex_low_common", "forward_untextured_directional"},
    {"smooth_lighting", nullptr},
    {"smooth_lighting_resolve", nullptr},
    {"deferred_zshape", nullptr},
    {"deferred_char_light_viz", nullptr},
    {"deferred_char_light_point", nullptr},
    {"deferred_char_light_spot", nullptr},
    {"deferred_char_light_spot_shadow", nullptr},
    {"deferred_char_light_spot_shadow_env", nullptr},
    {"deferred_char_light_directional", nullptr},
    {"deferred_char_light_directional_shadow", nullptr},
    {"deferred_char_light_directional_shadow_env", nullptr},
    {"deferred_char_light_directional_shadow_env",
     "deferred_char_light_directional_shadow_env_background"},
    {"deferred_char_light_gradient", nullptr},
    {"deferred_char_ao", nullptr},
    {"deferred_char_resolve", nullptr},
    {"deferred_char_resolve", "deferred_char_resolve_shadows"},
    {"deferred_char_resolve", "deferred_char_resolve_plain"},
    {"deferred_char_resolve", "deferred_char_resolve_background"},
    {"deferred_light_direct", nullptr},
    {"deferred_light_omni", nullptr},
    {"deferred_light_spot", nullptr},
    {"deferred_light", nullptr},
    {"deferred_resolve", nullptr},
    {"deferred_post_process", nullptr},
    {"shadow_mesh", nullptr},
    {"deferred_post_process", "deferred_post_process_blocks"},
};

RenderBucket* Deferred_ShadowBucket = nullptr;
RenderBucket* Deferred_AlbedoBucket = nullptr;
RenderBucket* Deferred_SmoothLightingBucket = nullptr;
RenderBucket* Deferred_BitmapUnderlaysBucket = nullptr;
RenderBucket* Deferred_BitmapOverlaysBucket = nullptr;
RenderBucket* Deferred_VirtualDepthBucket = nullptr;
RenderBucket* Deferred_ShadowMeshesBucket = nullptr;

DeferredTarget DistanceTarget = {};
DeferredTarget NormalTarget = {};
DeferredTarget AlbedoTarget = {};
DeferredTarget LightTarget = {};
DeferredTarget SceneDepthTarget = {};
DeferredTarget ResolveTarget = {};
DeferredTarget VirtualDepthTarget = {};
DeferredTarget ImmediateTarget = {};
DeferredTarget FinalTarget = {};
DeferredTarget ShadowMapDepthTarget = {};
DeferredTarget ShadowMapTarget = {};
DeferredTarget SecondShadowMapDepthTarget = {};
DeferredTarget SecondShadowMapTarget = {};
DeferredTarget SmoothLightingLightTarget = {};
DeferredTarget SmoothLightingScratchTarget = {};

const DeferredTargetSpec Deferred_TargetSpecs[Deferred_TargetCount] = {
    {&DistanceTarget, 0, kvFormat_Fx1},       {&NormalTarget, 0, kvFormat_8x4},
    {&AlbedoTarget, 0, kvFormat_8x4},         {&LightTarget, 0, kvFormat_F16x4},
    {&SceneDepthTarget, 0, kvFormat_Depth},   {&ResolveTarget, 0, kvFormat_8x4},
    {&VirtualDepthTarget, 0, kvFormat_F16x1}, {&ImmediateTarget, 0, kvFormat_8x4},
    {&FinalTarget, 0, kvFormat_8x4},          {&ShadowMapDepthTarget, 1, kvFormat_Depth},
    {&ShadowMapTarget, 1, kvFormat_F16x2},    {&SmoothLightingScratchTarget, 0, kvFormat_8x4},
};

uint32_t ShadowMapFrameCount = 0;

namespace {

kvShader* g_programs[DeferredProgram_Count] = {};
bool g_programsReady = false;
bool g_targetsReady = false;

// The largest deferred scale: 640 x 25.6 = 16384 pixels across. What the
// driver can make is found out when the targets are made.
constexpr float kMaxScale = 25.6f;

// The deferred size of the targets in use (0 x 0 before the first), and the
// last size asked for that the driver could not make: a display change that
// asks for it again keeps what is there instead of trying once more.
struct TargetSize {
  int width = 0, height = 0;
};
TargetSize g_made, g_refused;

bool AllTargetsExist(void) {
  for (const DeferredTargetSpec& spec : Deferred_TargetSpecs) {
    if (!spec.handle->target) return false;
    if (spec.format != kvFormat_Depth && !spec.handle->surface) return false;
  }
  return true;
}

}  // namespace

// Programs and buckets --------------------------------------------------------------

kvShader* Deferred_GetProgram(int id) {
  if (id < 0 || id >= DeferredProgram_Count) return nullptr;
  return g_programs[id];
}

kvShader* Deferred_SetProgramForTest(int id, kvShader* program) {
  if (id < 0 || id >= DeferredProgram_Count) return nullptr;
  kvShader* const old = g_programs[id];
  g_programs[id] = program;
  return old;
}

kvShader* Deferred_GetForwardProgram(int lowQuality, int pixelShader) {
  if (pixelShader < 0 || pixelShader >= 6) return nullptr;
  return g_programs[(lowQuality ? DeferredProgram_ForwardLow : DeferredProgram_Forward) +
                    pixelShader];
}

RenderBucket* Deferred_CreateBuckets(void) {
  const struct {
    RenderBucket** bucket;
    const char* name;
  } buckets[] = {
      {&Deferred_ShadowBucket, "shadow"},
      {&Deferred_AlbedoBucket, "albedo"},
      {&Deferred_SmoothLightingBucket, "smooth lighting"},
      {&Deferred_BitmapUnderlaysBucket, "bitmap underlays"},
      {&Deferred_BitmapOverlaysBucket, "bitmap overlays"},
      {&Deferred_VirtualDepthBucket, "virtual depth"},
      {&Deferred_ShadowMeshesBucket, "shadow meshes"},
  };
  bool ok = true;
  for (const auto& b : buckets) {
    if (!*b.bucket) *b.bucket = RenderBucket_Create(b.name);
    if (!*b.bucket) {
      kv_Log_Printf("[Deferred] - the render bucket \"%s\" could not be created", b.name);
      ok = false;
    }
  }
  return ok ? Deferred_ShadowMeshesBucket : nullptr;
}

RenderBucket* Deferred_CreatePrograms(void) {
  bool ok = true;
  for (int i = 0; i < DeferredProgram_Count; ++i) {
    // Building them all takes seconds on a slow driver: a quit asked for
    // meanwhile ends it (the start-up then ends too).
    if (kv_Platform_QuitPending()) {
      kv_Log_Printf("[Deferred] - building the programs was abandoned: the program is quitting");
      g_programsReady = false;
      return nullptr;
    }
    const DeferredProgramSource& source = Deferred_ProgramSources[i];
    g_programs[i] = source.pixel ? kv_Shader_Load_Separate(source.vertex, source.pixel)
                                 : kv_Shader_Load(source.vertex);
    if (!g_programs[i]) {
      kv_Log_Printf("[Deferred] - the program %s%s%s could not be built", source.vertex,
                    source.pixel ? " + " : "", source.pixel ? source.pixel : "");
      ok = false;
    }
  }
  RenderBucket* last = Deferred_CreateBuckets();
  g_programsReady = ok && last != nullptr;
  return g_programsReady ? last : nullptr;
}

// Targets ---------------------------------------------------------------------------

void Deferred_ComputeSize(uint32_t displayWidth, uint32_t displayHeight, float q, int* width,
                          int* height) {
  const float sx = static_cast<float>(displayWidth) / 640.0f;
  const float sy = static_cast<float>(displayHeight) / 480.0f;
  float s = sx < sy ? sx : sy;
  s = (q * 0.25f + 0.5f) * s;
  if (!(s >= 1.0f)) s = 1.0f;  // also a NaN scaling
  if (s > kMaxScale) s = kMaxScale;
  if (width) *width = static_cast<int>(std::ceil(640.0f * s));
  if (height) *height = static_cast<int>(std::ceil(480.0f * s));
}

void RenderTarget_Recreate(kvRenderTarget** handle, int width, int height, uint32_t format) {
  if (!handle) return;
  if (*handle) kv_RenderTarget_Free(*handle);
  *handle = kv_RenderTarget_Create(width, height, format);
}

void RenderTarget_RecreateWithSurface(kvRenderTarget** handle, kvSurface** surface, int width,
                                      int height, uint32_t format) {
  if (!handle || !surface) return;
  *surface = nullptr;
  RenderTarget_Recreate(handle, width, height, format);
  *surface = kv_RenderTarget_GetSurface(*handle);
}

namespace {
// The deferred size for the display and resolution scaling of now.
void CurrentDeferredSize(int* width, int* height) {
  int displayWidth = 0, displayHeight = 0;
  kv_Platform_GetDisplaySize(&displayWidth, &displayHeight);
  *width = 640;
  *height = 480;
  Deferred_ComputeSize(static_cast<uint32_t>(displayWidth), static_cast<uint32_t>(displayHeight),
                       RenderHost_Calls().resolutionScaling(), width, height);
}

// Whether every target is there at the size it would be made at.
bool TargetsHaveSize(int width, int height) {
  if (!g_targetsReady || !AllTargetsExist()) return false;
  for (const DeferredTargetSpec& spec : Deferred_TargetSpecs) {
    int w = 0, h = 0;
    uint32_t format = 0;
    kv_RenderTarget_GetInfo(spec.handle->target, &w, &h, &format);
    if (w != (spec.shadowMapSized ? Deferred_ShadowMapSize : width) ||
        h != (spec.shadowMapSized ? Deferred_ShadowMapSize : height) || format != spec.format) {
      return false;
    }
  }
  return true;
}
}  // namespace

namespace {
// Makes every target anew at the deferred size; false when one could not be
// made (the render context refuses a target the driver cannot make or
// complete). The targets after a failed one are only freed: the driver is
// out of room for this size.
bool MakeTargets(int width, int height) {
  bool made = true;
  for (const DeferredTargetSpec& spec : Deferred_TargetSpecs) {
    const int w = spec.shadowMapSized ? Deferred_ShadowMapSize : width;
    const int h = spec.shadowMapSized ? Deferred_ShadowMapSize : height;
    if (made) {
      RenderTarget_RecreateWithSurface(&spec.handle->target, &spec.handle->surface, w, h,
                                       spec.format);
      made = spec.handle->target &&
             (spec.format == kvFormat_Depth || spec.handle->surface != nullptr);
    } else {
      spec.handle->surface = nullptr;
      kv_RenderTarget_Free(spec.handle->target);
      spec.handle->target = nullptr;
    }
  }
  return made;
}
}  // namespace

namespace {
// The second shadow map, made anew with the other targets (wanted: they
// were all made); without room for it the lights share the first. When the
// other targets could not be made it is freed with those that were not.
void MakeSecondShadowMap(bool wanted) {
  const int size = Deferred_ShadowMapSize;
  if (wanted) {
    RenderTarget_RecreateWithSurface(&SecondShadowMapDepthTarget.target,
                                     &SecondShadowMapDepthTarget.surface, size, size,
                                     kvFormat_Depth);
    RenderTarget_RecreateWithSurface(&SecondShadowMapTarget.target, &SecondShadowMapTarget.surface,
                                     size, size, kvFormat_F16x2);
  }
  if (!wanted || !SecondShadowMapDepthTarget.target || !SecondShadowMapTarget.target ||
      !SecondShadowMapTarget.surface) {
    for (DeferredTarget* t : {&SecondShadowMapDepthTarget, &SecondShadowMapTarget}) {
      t->surface = nullptr;
      kv_RenderTarget_Free(t->target);
      t->target = nullptr;
    }
  }
}
}  // namespace

kvRenderTarget* Deferred_CreateTargets(void) {
  int width = 640, height = 480;
  CurrentDeferredSize(&width, &height);
  bool made = MakeTargets(width, height);
  if (made) {
    g_refused = TargetSize{};
  } else {
    // The size before stays (the least size before the first).
    const int keptW = g_made.width > 0 ? g_made.width : 640;
    const int keptH = g_made.height > 0 ? g_made.height : 480;
    if (keptW != width || keptH != height) {
      kv_Log_Printf("[Deferred] - render targets of %ix%i could not be made: %ix%i are kept",
                    width, height, keptW, keptH);
      g_refused = TargetSize{width, height};
      width = keptW;
      height = keptH;
      made = MakeTargets(width, height);
    }
  }
  SmoothLightingLightTarget = LightTarget;
  MakeSecondShadowMap(made);
  Deferred_ForgetShadowMap();  // new, empty shadow maps
  Deferred_ForgetAllViews();   // new, empty targets
  g_targetsReady = made && AllTargetsExist();
  if (!g_targetsReady) {
    Deferred_FreeAsideViews();  // nor is there room for the views set aside
    g_made = TargetSize{};
    kv_Log_Printf("[Deferred] - the render targets of %ix%i could not all be created", width,
                  height);
    return nullptr;
  }
  g_made = TargetSize{width, height};
  Deferred_MakeAsideViews();
  return ResolveTarget.target;
}

void Deferred_DisplayChanged(void) {
  // A change that leaves the deferred size as it was (the window's own size
  // events, the first settings check) keeps the targets: making them again
  // costs the driver a cleared allocation of each, several times the window.
  int width = 640, height = 480;
  CurrentDeferredSize(&width, &height);
  if (TargetsHaveSize(width, height)) {
    g_refused = TargetSize{};
    return;
  }
  if (width == g_refused.width && height == g_refused.height &&
      TargetsHaveSize(g_made.width, g_made.height)) {
    return;
  }
  Deferred_CreateTargets();
}

void Deferred_NoOp(int) {}

int Deferred_IsReady(void) {
  return g_programsReady && g_targetsReady ? 1 : 0;
}

// Registration ------------------------------------------------------------------------

RenderHookTable* InitDeferredBackend(void) {
  kv_Log_Printf("Initializing deferred renderer...");
  const bool programs = Deferred_CreatePrograms() != nullptr;
  // A quit asked for while the last program was built ends the set-up
  // before its targets, which take long on a loaded machine too.
  const bool quitting = kv_Platform_QuitPending() != 0;
  if (quitting && programs)
    kv_Log_Printf("[Deferred] - the render targets were not made: the program is quitting");
  const bool targets = !quitting && Deferred_CreateTargets() != nullptr;
  if (!programs || !targets) {
    // A build abandoned at a quit said so: the renderer is not at fault.
    if (!kv_Platform_QuitPending())
      kv_Log_Printf("[OpenGL] The deferred renderer could not be set up; it is not registered.");
    return nullptr;
  }
  RenderHookTable& table = *Deferred_GetHookTable();
  std::memset(&table, 0, sizeof table);
  table.SurfaceChanged = Deferred_SurfaceChanged;
  table.SurfaceFreed = Deferred_SurfaceFreed;
  table.Slot3 = Deferred_NoOp;
  table.MaterialLoaded = Deferred_MaterialLoaded;
  table.FramePhase = Deferred_FramePhase;
  table.Blit = Deferred_Blit;
  table.CameraChanged = Deferred_CameraChanged;
  table.DrawMesh = Deferred_DrawMesh;
  table.BeginModel = Deferred_OnModelDraw;
  table.EndModel = Deferred_EndModel;
  table.DrawShadow = Deferred_DrawShadow;
  table.DrawSprite = Deferred_DrawSprite;
  table.DisplayChanged = Deferred_DisplayChanged;
  return kv_RenderHooks_Register(&table);
}

// Pass operations ----------------------------------------------------------------------

void Deferred_ClearShadowMap(void) {
  kvRenderContext* context = kv_RenderContext_Get();
  if (!context || !ShadowMapTarget.target || !ShadowMapDepthTarget.target) return;
  kv_RenderContext_SetRenderTarget(context, 0, ShadowMapTarget.target);
  // Targets left in the other slots would be cleared too.
  for (int slot = 1; slot < 4; ++slot) kv_RenderContext_SetRenderTarget(context, slot, nullptr);
  kv_RenderContext_SetDepthTarget(context, ShadowMapDepthTarget.target);
  kv_RenderContext_SetDepthState(context, 0, 1);
  kv_RenderContext_Clear(context, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
  Deferred_ForgetShadowMap();
}

void Deferred_ClearLightBuffer(void) {
  kvRenderContext* context = kv_RenderContext_Get();
  if (!context || !LightTarget.target) return;
  kv_RenderContext_PushMarker(context, "Clear light buffer");
  kv_RenderContext_SetRenderTarget(context, 0, LightTarget.target);
  for (int slot = 1; slot < 4; ++slot) kv_RenderContext_SetRenderTarget(context, slot, nullptr);
  kv_RenderContext_SetDepthState(context, 0, 0);
  kv_RenderContext_Clear(context, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  kv_RenderContext_PopMarker(context);
}

void Deferred_BindGBufferTextures(kvRenderContext* context, int withLight, int withShadowMap) {
  if (!context) return;
  kvSurface* const textures[7] = {
      AlbedoTarget.surface,       DistanceTarget.surface,
      NormalTarget.surface,       withLight ? LightTarget.surface : nullptr,
      VirtualDepthTarget.surface, withShadowMap ? Deferred_ShadowMapSurface() : nullptr,
      ImmediateTarget.surface,
  };
  constexpr kvSamplerState kNearest = {2, 0, 0, 0};
  constexpr kvSamplerState kShadowMap = {2, 1, 1, 0};
  const kvSamplerState samplers[7] = {kNearest, kNearest,   kNearest, kNearest,
                                      kNearest, kShadowMap, kNearest};
  kv_RenderContext_SetTextures(context, 7, textures);
  kv_RenderContext_SetSamplers(context, 7, samplers);
}

void Deferred_AddBitmapRecord(const DrawRecord* record) {
  if (!record) return;
  const bool afterMeshes = Deferred_AlbedoBucket && Deferred_AlbedoBucket->count > 0;
  RenderBucket* bucket =
      afterMeshes ? Deferred_BitmapOverlaysBucket : Deferred_BitmapUnderlaysBucket;
  if (!bucket) return;
  RenderBucket_Add(bucket, record);
  Deferred_NoteBackdropRecord(bucket, *record);
}

bool Deferred_NeedsShadowMap(void) {
  if (Deferred_ShadowMeshesBucket && Deferred_ShadowMeshesBucket->count > 0) return true;
  if (DeferredScene().countShadowCasters() > 0) return true;
  return ShadowMapFrameCount < 2;
}

int Deferred_ClassifyVolume(const kvMatrix4F& m) {
  int above = 0;
  for (int corner = 0; corner < 8; ++corner) {
    const float x = (corner & 1) ? 1.0f : -1.0f;
    const float y = (corner & 2) ? 1.0f : -1.0f;
    const float z = (corner & 4) ? 1.0f : -1.0f;
    const float ty = x * m[0][1] + y * m[1][1] + z * m[2][1] + m[3][1];
    if (ty > 0.0f) ++above;
  }
  if (above == 8) return 1;
  return above == 0 ? -1 : 0;
}
