// The deferred back end's frame: its hook table, the frame phases of the
// deferred and the forward path, what the targets keep from one frame to
// the next and the decision to redo the picture only in part, and the
// helpers every pass shares. The views set aside are in Deferred_View.cpp, the
// present in Deferred_Present.cpp.
#include "render/Deferred_Frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "gfx/kv_Buffer.h"
#include "gfx/kv_Layout.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_RenderTarget.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_RenderHooks.h"
#include "quadrix/qxCamera.h"
#include "quadrix/qxMatrix.h"
#include "render/Deferred.h"
#include "render/DeferredScene.h"
#include "render/HardwareOverlay.h"
#include "render/RenderHost.h"
#include "render/kv_Layouts.h"

int Deferred_AdvancedLightingOff = 0;
int Deferred_SmoothLightingOn = 0;
int Deferred_PresentFrontBuffer = 1;
uint32_t Deferred_UnderlayRedraws = 0;
uint32_t Deferred_VirtualDepthRedraws = 0;
uint32_t Deferred_PartialLights = 0;
uint32_t Deferred_PartialPresents = 0;

namespace {

RenderHookTable g_table;

// What a texture shows: with a CPU copy (of at most 16 MB), its size,
// format and the copy's bytes (a background loaded again when its set is
// shown again is the same picture in a new surface); else the surface and
// its content serial. The prints of the last surfaces seen are remembered
// by content serial, which no other content ever has.
uint64_t TexturePrint(const kvSurface* texture) {
  if (!texture) return 0;
  constexpr size_t kMostHashed = size_t{16} << 20;
  if (!texture->pixels || texture->cpuSize == 0 || texture->cpuSize > kMostHashed) {
    return Deferred_HashValue(Deferred_HashValue(Deferred_HashStart, texture),
                              texture->contentSerial);
  }
  struct Seen {
    uint64_t serial = 0;
    uint64_t print = 0;
  };
  static Seen seen[16];
  static unsigned next = 0;
  for (const Seen& s : seen) {
    if (s.serial == texture->contentSerial && s.print != 0) return s.print;
  }
  const int shape[] = {
      texture->width,         texture->height,    static_cast<int>(texture->format),
      texture->singleChannel, texture->mipmapped, texture->levelCount};
  uint64_t h = Deferred_HashValue(Deferred_HashStart ^ 0x5bd1e995ull, shape);
  h = Deferred_HashWords(h, texture->pixels, texture->cpuSize);
  if (h == 0) h = 1;
  seen[next++ % 16] = {texture->contentSerial, h};
  return h;
}

// Everything a record draws with: program, states, constants, vertices and
// the content serials of its textures, hashed onto h; 0 when it cannot be
// fingerprinted (it samples a render target, whose pixels change without a
// serial, or draws through an index buffer). Read while the record's
// transient data is fresh: a draw uploads the rings and spoils them.
uint64_t RecordFingerprint(uint64_t h, const DrawRecord& r) {
  if (r.indexBuffer) return 0;
  const int header[] = {r.primitiveKind,  r.depthCompare,  r.depthWrite,     r.blendEnabled,
                        r.blendMode,      r.textureCount,  r.samplerCount,   r.count,
                        r.first,          r.scissorFlag,   r.scissorRect[0], r.scissorRect[1],
                        r.scissorRect[2], r.scissorRect[3]};
  h = Deferred_HashValue(h, header);
  h = Deferred_HashValue(h, r.program);
  for (int t = 0; t < r.textureCount && t < kvMaxTextures; ++t) {
    const kvSurface* texture = r.textures[t];
    if (texture && texture->owner) return 0;
    h = Deferred_HashValue(h, TexturePrint(texture));
  }
  for (int t = 0; t < r.samplerCount && t < kvMaxTextures; ++t) {
    h = Deferred_HashValue(h, r.samplerStates[t]);
  }
  h = Deferred_HashBlock(h, r.vertexConstants);
  h = Deferred_HashBlock(h, r.pixelConstants);
  // The vertices drawn, by content: the transient buffers are new every
  // frame and may be larger than what they hold.
  if (const kvVertexBuffer* vertices = r.vertexBuffer) {
    h = Deferred_HashValue(h, vertices->layout);
    size_t bytes = vertices->size;
    if (r.count >= 0 && r.first >= 0 && vertices->layout && vertices->layout->size > 0) {
      bytes = std::min(bytes, static_cast<size_t>(r.first + r.count) *
                                  static_cast<size_t>(vertices->layout->size));
    }
    if (vertices->data) h = Deferred_Hash(h, vertices->data, bytes);
  }
  return h == 0 ? 1 : h;
}

// The records of one bucket, fingerprinted as they are appended.
struct BucketPrint {
  uint64_t hash = Deferred_HashStart;
  uint32_t count = 0;
  bool unknown = false;  // a record that cannot be fingerprinted
};
BucketPrint g_underlayPrint;
BucketPrint g_virtualDepthPrint;

BucketPrint* PrintOf(const RenderBucket* bucket) {
  if (!bucket) return nullptr;
  if (bucket == Deferred_BitmapUnderlaysBucket) return &g_underlayPrint;
  if (bucket == Deferred_VirtualDepthBucket) return &g_virtualDepthPrint;
  return nullptr;
}

// What the bucket holds now, hashed onto seed; 0 when unknown (a record
// came in some other way, or cannot be fingerprinted). Forgets the records
// noted so far: the bucket is drawn or emptied next.
uint64_t TakeBucketFingerprint(const RenderBucket* bucket, uint64_t seed) {
  BucketPrint* print = PrintOf(bucket);
  if (!print) return 0;
  const BucketPrint taken = *print;
  *print = BucketPrint{};
  if (taken.unknown || taken.count != bucket->count) return 0;
  const uint64_t h = Deferred_HashValue(Deferred_HashValue(seed, taken.hash), taken.count);
  return h == 0 ? 1 : h;
}

// Everything besides the items that the resolve of a set lit by its
// deferred lights and FXAA read: the targets, the camera, the resolve's
// constants (with the iris), the gamma, the kept background and virtual
// depth, the frame's flags and the counts of what the items cover.
uint64_t PictureKey(void) {
  uint64_t h = Deferred_HashStart;
  const DeferredTarget* const targets[] = {&ResolveTarget, &FinalTarget,       &ImmediateTarget,
                                           &AlbedoTarget,  &DistanceTarget,    &NormalTarget,
                                           &LightTarget,   &VirtualDepthTarget};
  for (const DeferredTarget* target : targets)
    h = Deferred_HashValue(h, Deferred_TargetSeed(*target));
  const DeferredCamera camera = Deferred_GetCamera();
  h = Deferred_HashValue(h, camera.focal);
  h = Deferred_HashValue(h, camera.view);
  h = Deferred_HashValue(h, camera.cameraToWorld);
  CharacterLightResolveConstants resolve;
  std::memset(&resolve, 0, sizeof resolve);
  Deferred_FillCharResolveConstants(&resolve);
  h = Deferred_Hash(h, &resolve, sizeof resolve);
  const DeferredSceneCalls& scene = DeferredScene();
  // Whether shadow maps are drawn changes the deferred lights only (a set
  // without casters draws them for two frames after a camera change).
  const bool shadowMaps = scene.countDeferredLights() > 0 && Deferred_NeedsShadowMap();
  const int flags[] = {scene.countDeferredLights(), scene.countCutsceneLights(),
                       scene.countFlaggedActors(),  scene.countShadowCasters(),
                       Deferred_SmoothLightingOn,   Deferred_AdvancedLightingOff,
                       shadowMaps ? 1 : 0};
  h = Deferred_HashValue(h, flags);
  h = Deferred_HashValue(h, RenderHost_Calls().gamma());
  h = Deferred_HashValue(h, Deferred_View.backdrop.underlays);
  h = Deferred_HashValue(h, Deferred_View.backdrop.virtualDepth);
  return h == 0 ? 1 : h;
}

// Whether the frame resolves in part, and where.
struct KeptDecision {
  uint64_t key = 0;
  bool partial = false;
  DeferredRectList redo;
};

}  // namespace

const DeferredTarget& Deferred_BackdropTarget(void) {
  const DeferredSceneCalls& scene = DeferredScene();
  if (scene.countDeferredLights() > 0 || scene.countCutsceneLights() == 0) return ImmediateTarget;
  return ResolveTarget;
}

namespace {

// Only where this frame's items differ from last frame's when everything
// else that feeds the resolve and FXAA is as it was last frame, else whole.
// backdropKept: the background and the virtual depth were kept, not drawn
// again, this frame.
KeptDecision Decide(bool drew, bool backdropKept) {
  const bool overlays = Deferred_BitmapOverlaysBucket->count > 0;
  const bool keepable = drew && Deferred_FrameTarget == Deferred_BackdropTarget().target &&
                        Deferred_View.backdrop.underlays != 0 &&
                        Deferred_View.backdrop.virtualDepth != 0;
  KeptDecision d;
  d.key = keepable ? PictureKey() : 0;
  d.partial = d.key != 0 && d.key == Deferred_View.picture.key && backdropKept && !overlays &&
              !Deferred_View.picture.overlays && !Deferred_KeepNothingForTest;
  if (d.partial) {
    int lastCount = 0, count = 0;
    const DeferredKeptItem* last = Deferred_LastItems(&lastCount);
    const DeferredKeptItem* now = Deferred_FrameItems(&count);
    d.partial = Deferred_ChangedRegion(last, lastCount, now, count, &d.redo) &&
                !DeferredRectList_Covers(d.redo, Deferred_FullTarget());
  }
  return d;
}

// The kept background's underlays, when they wait for the resolve (see
// Backdrop::pending): cleared and drawn within the rectangles (whole for
// null), then the bucket emptied.
void DrawPendingBackground(const DeferredRectList* rects) {
  if (!Deferred_View.backdrop.pending) return;
  Deferred_View.backdrop.pending = false;
  kvRenderContext* context = Deferred_PassContext();
  if (!context) return;
  kv_RenderContext_PushMarker(context, "Bitmap underlays");
  Deferred_BindTarget(context, ResolveTarget, nullptr);
  const int pieces = rects ? rects->count : 1;
  for (int r = 0; r < pieces; ++r) {
    if (rects) Deferred_ClipTo(context, rects->rects[r]);
    kv_RenderContext_ClearColourInClip(context, 0.0f, 0.0f, 0.0f, 0.0f);
    RenderBucket_Draw(Deferred_BitmapUnderlaysBucket, 0, nullptr, nullptr);
  }
  kv_RenderContext_ClearClipRect(context);
  RenderBucket_Reset(Deferred_BitmapUnderlaysBucket);
  kv_RenderContext_PopMarker(context);
}

// The pixels of the G-buffer targets and the scene depth that a frame
// redoing the region reads: the lights, the ambient occlusion and the
// resolve each read their own pixels, within the region; the smooth
// lighting reads the region grown by its reach (the normals copied and the
// data drawn around the pixels it resolves), the widest of them. FXAA
// reads the resolve target only, and bitmap overlays (drawn whole, tested
// against the scene depth) keep a frame whole.
DeferredRectList GBufferReads(const DeferredRectList& region) {
  return Deferred_Grown(region, Deferred_SmoothLightingReach);
}

// With a quit pending the rest of the frame is left out: no picture is
// wanted any more, and on a driver that compiles a program at its first
// draw one pass can take longer than the quit may. The targets then hold
// no picture to keep: a later frame draws its background, virtual depth
// and picture whole.
bool QuitCutsFrame() {
  if (!kv_Platform_QuitPending()) return false;
  Deferred_ForgetKeptPicture();
  Deferred_View.backdrop = DeferredBackdrop{};
  return true;
}

// The resolve and FXAA of the deferred path, where the decision says;
// drew: the G-buffer and the light target were drawn from the frame's items.
void ResolveAndPostProcess(const KeptDecision& d, bool drew) {
  const bool overlays = Deferred_BitmapOverlaysBucket->count > 0;
  if (d.partial) {
    const DeferredRectList grown = Deferred_Grown(d.redo, Deferred_FxaaReach);
    DrawPendingBackground(&d.redo);
    if (drew) {
      Deferred_ResolveFrameIn(&d.redo);
    } else {
      Deferred_ResolveIn(&d.redo);
    }
    if (QuitCutsFrame()) return;
    Deferred_PostProcessPassIn(&grown);
    Deferred_NoteFinalDrawn(&grown);
    Deferred_PartialResolves += 1;
  } else {
    DrawPendingBackground(nullptr);
    if (drew) {
      Deferred_ResolveFrameIn(nullptr);
    } else {
      Deferred_Resolve();
    }
    if (QuitCutsFrame()) return;
    Deferred_PostProcessPass();
    Deferred_NoteFinalDrawn(nullptr);
    Deferred_WholeResolves += 1;
  }
  Deferred_View.picture.key = d.key;
  Deferred_View.picture.overlays = overlays;
  Deferred_KeepItems();
}

// The phases the platform's frame bracket hands the FramePhase hook: the
// frame begin, then at the frame end the scene drawn (nothing to do here),
// the post-processing, and the presentation.
enum FramePhaseId : int {
  FramePhase_Begin = 0,
  FramePhase_SceneDrawn = 1,
  FramePhase_PostProcess = 2,
  FramePhase_Present = 3,
};

// Phase 1 and values outside the four do nothing.
bool PhaseHasWork(int phase) {
  return phase == FramePhase_Begin || phase == FramePhase_PostProcess ||
         phase == FramePhase_Present;
}

void ResetBuckets(void) {
  RenderBucket* const buckets[] = {Deferred_ShadowBucket,          Deferred_AlbedoBucket,
                                   Deferred_BitmapUnderlaysBucket, Deferred_BitmapOverlaysBucket,
                                   Deferred_VirtualDepthBucket,    Deferred_SmoothLightingBucket,
                                   Deferred_ShadowMeshesBucket};
  for (RenderBucket* bucket : buckets) RenderBucket_Reset(bucket);
  HardwareOverlay_BeginFrame();
  Deferred_MeshRects.count = 0;
  Deferred_ResetReceivers();
  Deferred_ResetFrameItems();
  g_underlayPrint = BucketPrint{};
  g_virtualDepthPrint = BucketPrint{};
}

// The virtual depth: the queued depth images, then the Z shapes. The
// deferred path keeps last frame's while they are the same; the forward
// path clears it only when no depth image is queued (one covers it whole).
void VirtualDepth(kvRenderContext* context, bool deferredPath) {
  DeferredPassRegion region(context, "Deferred_VirtualDepth");
  uint64_t print = TakeBucketFingerprint(Deferred_VirtualDepthBucket, 0);
  if (print != 0 && deferredPath) {
    print = Deferred_ZShapesFingerprint(
        Deferred_HashValue(print, Deferred_TargetSeed(VirtualDepthTarget)));
  } else {
    print = 0;
  }
  Deferred_TakeReceiverDepths(print);
  if (print != 0 && print == Deferred_View.backdrop.virtualDepth) {
    RenderBucket_Reset(Deferred_VirtualDepthBucket);
    return;
  }
  Deferred_View.backdrop.virtualDepth = print;
  Deferred_VirtualDepthRedraws += 1;
  const bool clearAlways = deferredPath;
  kv_RenderContext_SetDepthTarget(context, nullptr);
  Deferred_BindTarget(context, VirtualDepthTarget, nullptr);
  kv_RenderContext_SetDepthState(context, 0, 0);
  if (clearAlways || Deferred_VirtualDepthBucket->count == 0) {
    kv_RenderContext_Clear(context, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  }
  kv_RenderContext_PushMarker(context, "Virtual depth");
  RenderBucket_Draw(Deferred_VirtualDepthBucket, 1, nullptr, nullptr);
  Deferred_ZShapes();
  kv_RenderContext_PopMarker(context);
}

void BitmapOverlays(kvRenderContext* context) {
  if (Deferred_BitmapOverlaysBucket->count > 0) Deferred_NoteFinalDrawn(nullptr);
  Deferred_BindTarget(context, FinalTarget, SceneDepthTarget.target);
  Deferred_DrawBucket(context, "Bitmap overlays", Deferred_BitmapOverlaysBucket);
}

// The reference keeps nothing: what the frames before left in the targets
// and the shadow maps is forgotten before this frame draws anything.
void ForgetAllForReference(void) {
  if (!Deferred_KeepNothingForTest) return;
  Deferred_ForgetShadowMap();
  Deferred_ForgetAllViews();
}

// The GL context of the frame, or null before one exists.
kvRenderContext* FrameContext(void) {
  return kv_RenderContext_IsInitialised() ? kv_RenderContext_Get() : nullptr;
}

}  // namespace

// Shared helpers --------------------------------------------------------------------------

uint64_t Deferred_TargetSeed(const DeferredTarget& target) {
  int width = 0, height = 0;
  if (target.target) kv_RenderTarget_GetInfo(target.target, &width, &height, nullptr);
  uint64_t h = Deferred_HashValue(Deferred_HashStart, target.target);
  h = Deferred_HashValue(h, width);
  return Deferred_HashValue(h, height);
}

DeferredPassRegion::DeferredPassRegion(kvRenderContext* context, const char* name)
    : context_(context), profile_(name) {
  kv_RenderContext_PushMarker(context_, name);
}

DeferredPassRegion::~DeferredPassRegion() {
  kv_RenderContext_PopMarker(context_);
}

void Deferred_DrawBucket(kvRenderContext* context, const char* marker, RenderBucket* bucket) {
  kv_RenderContext_PushMarker(context, marker);
  RenderBucket_Draw(bucket, 1, nullptr, nullptr);
  kv_RenderContext_PopMarker(context);
}

RenderHookTable* Deferred_GetHookTable(void) {
  return &g_table;
}

int Deferred_IsActive(void) {
  return g_table.active != 0 ? 1 : 0;
}

kvRenderContext* Deferred_PassContext(void) {
  static bool reportedContext = false;
  static bool reportedSetUp = false;
  if (!kv_RenderContext_IsInitialised()) {
    if (!reportedContext) {
      kv_Log_Printf("[Deferred] - no GL context yet: the deferred passes draw nothing");
      reportedContext = true;
    }
    return nullptr;
  }
  if (!Deferred_IsReady()) {
    if (!reportedSetUp) {
      kv_Log_Printf(
          "[Deferred] - a program or render target is missing: the deferred passes are skipped");
      reportedSetUp = true;
    }
    return nullptr;
  }
  return kv_RenderContext_Get();
}

void Deferred_BindTarget(kvRenderContext* context, const DeferredTarget& colour,
                         kvRenderTarget* depth) {
  kv_RenderContext_SetDepthTarget(context, depth);
  kv_RenderContext_SetRenderTarget(context, 0, colour.target);
  for (int slot = 1; slot < 4; ++slot) kv_RenderContext_SetRenderTarget(context, slot, nullptr);
}

kvMatrix4F Deferred_PlacementMatrix(const qxMatrix34* placement) {
  kvMatrix4F m{};
  if (placement) {
    kv_Matrix4_FromMatrix34(*placement, &m);
  } else {
    m[0].x = m[1].y = m[2].z = m[3].w = 1.0f;
  }
  return m;
}

DeferredCamera Deferred_GetCamera(void) {
  DeferredCamera camera{};
  // The focal factor, 0 without a current camera on a canvas.
  float fov = 0, nearY = 0, farY = 0, centreX = 0, centreY = 0, aspect = 0, ambient = 0;
  float attenuation1 = 0, attenuation2 = 0;
  qxCamera_GetProjectionParams(&fov, &nearY, &farY, &centreX, &centreY, &camera.focal, &aspect,
                               &ambient, &attenuation1, &attenuation2);
  qxMatrix34 m{};
  qxCamera_GetViewMatrix(&m);
  kv_Matrix4_FromMatrix34(m, &camera.view);
  m = qxMatrix34{};
  qxCamera_GetWorldMatrix(&m);
  kv_Matrix4_FromMatrix34(m, &camera.cameraToWorld);
  return camera;
}

uint64_t Deferred_Hash(uint64_t h, const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < count; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

void Deferred_NoteBackdropRecord(const RenderBucket* bucket, const DrawRecord& record) {
  BucketPrint* print = PrintOf(bucket);
  if (!print) return;
  const uint64_t h = RecordFingerprint(print->hash, record);
  if (h == 0) {
    print->unknown = true;
  } else {
    print->hash = h;
  }
  print->count += 1;
}

void Deferred_ForgetAllViews(void) {
  // Whether phase 0 left the frame target uncleared still holds: a redraw
  // later in the frame clears it first.
  const bool clearSkipped = Deferred_View.backdrop.clearSkipped;
  Deferred_View.backdrop = DeferredBackdrop{};
  Deferred_View.backdrop.clearSkipped = clearSkipped;
  // Nor are the views set aside kept (their targets stay for the next changes).
  Deferred_ForgetAsideViews();
  Deferred_ForgetKeptPicture();
}

void Deferred_ForgetKeptPicture(void) {
  Deferred_View.picture = DeferredKeptPicture{};
  Deferred_ForgetPresent();
}

namespace {

// Whether the underlays leave every pixel of the target opaque: each is an
// unkeyed picture (opaque pixels, alpha 1), and one of them covers the
// whole target (its quad reaches every corner of clip space, unclipped).
bool UnderlaysCoverOpaque(const RenderBucket& bucket) {
  kvShader* const unkeyed = Deferred_GetProgram(DeferredProgram_TexturedQuad565LinearUnkeyed);
  bool covers = false;
  for (uint32_t i = 0; i < bucket.count; ++i) {
    const DrawRecord& r = bucket.records[i];
    if (!unkeyed || r.program != unkeyed) return false;
    const kvVertexBuffer* vertices = r.vertexBuffer;
    if (covers || r.scissorFlag || r.first != 0 || !vertices || !vertices->data ||
        vertices->size < 6 * sizeof(QuadVertex)) {
      continue;
    }
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (int k = 0; k < 6; ++k) {
      QuadVertex v;
      std::memcpy(&v, vertices->data + k * sizeof(QuadVertex), sizeof v);
      x0 = std::min(x0, v.Position.x);
      x1 = std::max(x1, v.Position.x);
      y0 = std::min(y0, v.Position.y);
      y1 = std::max(y1, v.Position.y);
    }
    covers = x0 <= -1.0f && y0 <= -1.0f && x1 >= 1.0f && y1 >= 1.0f;
  }
  return covers;
}

}  // namespace

void Deferred_DrawUnderlays(kvRenderContext* context) {
  RenderBucket* bucket = Deferred_BitmapUnderlaysBucket;
  const DeferredTarget& target = Deferred_BackdropTarget();
  const bool keepable = Deferred_FrameTarget && Deferred_FrameTarget == target.target &&
                        !Deferred_AdvancedLightingOff;
  uint64_t print = TakeBucketFingerprint(bucket, Deferred_TargetSeed(target));
  if (!keepable) print = 0;
  Deferred_View.backdrop.pending = false;
  if (print != 0 && print == Deferred_View.backdrop.underlays) {
    Deferred_View.backdrop.clearSkipped = false;
    if (target.target == ResolveTarget.target) {
      Deferred_View.backdrop.pending = true;  // drawn at the resolve
      return;
    }
    RenderBucket_Reset(bucket);
    return;
  }
  if (Deferred_View.backdrop.clearSkipped) {
    kv_RenderContext_SetDepthState(context, 0, 0);
    kv_RenderContext_Clear(context, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    Deferred_View.backdrop.clearSkipped = false;
  }
  Deferred_View.backdrop.opaque = bucket && UnderlaysCoverOpaque(*bucket);
  RenderBucket_Draw(bucket, 1, nullptr, nullptr);
  Deferred_View.backdrop.underlays = print;
  Deferred_UnderlayRedraws += 1;
}

// Frame phases ------------------------------------------------------------------------------

void Deferred_FramePhase(int phase) {
  if (Deferred_AdvancedLightingOff) {
    Deferred_FramePhaseSimple(phase);
    return;
  }
  if (!g_table.active || !PhaseHasWork(phase)) return;
  kvRenderContext* context = FrameContext();
  if (!context) return;
  if (phase == FramePhase_Present) {
    Deferred_Present(context, false);
    return;
  }
  if (!Deferred_PassContext()) return;

  if (phase == FramePhase_Begin) {
    DeferredPassRegion region(context, "Deferred_Immediate");
    Deferred_BeginFrame();
    ForgetAllForReference();
    Deferred_SmoothLightingOn = kv_Platform_IsNewLighting() && !DeferredScene().isInvSet() ? 1 : 0;
    ResetBuckets();
    Deferred_FrameTarget = Deferred_BackdropTarget().target;
    kv_RenderContext_SetRenderTarget(context, 0, Deferred_FrameTarget);
    for (int slot = 1; slot < 4; ++slot) kv_RenderContext_SetRenderTarget(context, slot, nullptr);
    kv_RenderContext_SetDepthState(context, 0, 0);
    // The kept background stays until the underlays show whether it still
    // holds (its fingerprint names the target it lies in).
    Deferred_View.backdrop.pending = false;
    Deferred_View.backdrop.clearSkipped = Deferred_View.backdrop.underlays != 0;
    if (!Deferred_View.backdrop.clearSkipped)
      kv_RenderContext_Clear(context, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    return;
  }

  DeferredPassRegion region(context, "Deferred_PostProcess");
  // The camera may change while the frame is drawn (a setup made current):
  // the view is taken before anything is drawn into its targets.
  if (Deferred_TakeView()) {
    // Other targets are in use: the frame begin neither bound nor cleared
    // their frame target (a redraw clears it first), and the back buffer
    // shows the view left.
    Deferred_View.backdrop.clearSkipped = true;
    Deferred_FrameTarget = Deferred_BackdropTarget().target;
    Deferred_ForgetPresent();
  }
  // The background first (whether it was kept decides the rest), then the
  // lights worked out: every item is noted, and the frame decides where it
  // redoes the picture. The G-buffer, the smooth lighting, the lights and
  // the resolve are then drawn only there.
  const uint32_t redraws = Deferred_UnderlayRedraws + Deferred_VirtualDepthRedraws;
  const bool drew = Deferred_FlushUnderlays() != 0;
  VirtualDepth(context, true);
  const bool backdropKept = redraws == Deferred_UnderlayRedraws + Deferred_VirtualDepthRedraws;
  if (drew) Deferred_PlanLights();
  const KeptDecision d = Decide(drew, backdropKept);
  const DeferredRectList* redo = d.partial ? &d.redo : nullptr;
  if (drew) {
    const DeferredRectList reads = redo ? GBufferReads(*redo) : DeferredRectList{};
    Deferred_DrawGBuffer(redo ? &reads : nullptr);
    Deferred_DrawPendingSmoothLighting(redo);
    Deferred_DrawLights(redo);
  } else {
    Deferred_ClearLightBuffer();
  }
  if (QuitCutsFrame()) return;
  ResolveAndPostProcess(d, drew);
  BitmapOverlays(context);
}

void Deferred_FramePhaseSimple(int phase) {
  if (!g_table.active || !PhaseHasWork(phase)) return;
  kvRenderContext* context = FrameContext();
  if (!context) return;
  if (phase == FramePhase_Present) {
    Deferred_Present(context, true);
    return;
  }
  if (!Deferred_PassContext()) return;

  if (phase == FramePhase_Begin) {
    DeferredPassRegion region(context, "Deferred_Immediate");
    Deferred_BeginFrame();
    ForgetAllForReference();
    ResetBuckets();
    // The background goes to the immediate target even in a set lit only by
    // cutscene lights: the forward resolve redraws the whole final target
    // and takes the background from there.
    Deferred_FrameTarget = ImmediateTarget.target;
    Deferred_ForgetAllViews();
    kv_RenderContext_SetRenderTarget(context, 0, Deferred_FrameTarget);
    kv_RenderContext_SetDepthState(context, 0, 1);
    kv_RenderContext_Clear(context, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    return;
  }

  DeferredPassRegion region(context, "Deferred_PostProcess");
  Deferred_Flush();
  VirtualDepth(context, false);
  Deferred_ForgetKeptPicture();
  Deferred_ForwardResolve(FinalTarget.target, SceneDepthTarget.target);
  BitmapOverlays(context);
}

void Deferred_ResetFrameStateForTest(void) {
  Deferred_AdvancedLightingOff = 0;
  Deferred_SmoothLightingOn = 0;
  Deferred_PresentFrontBuffer = 1;
  ModelDetailFlag = 1;
  ShadowMapFrameCount = 0;
  Deferred_UnderlayRedraws = 0;
  Deferred_VirtualDepthRedraws = 0;
  Deferred_PartialResolves = 0;
  Deferred_WholeResolves = 0;
  Deferred_PartialLights = 0;
  Deferred_PartialPresents = 0;
  Deferred_KeepNothingForTest = 0;
  Deferred_ForgetAllViews();
  Deferred_ResetViewsForTest();
  ResetBuckets();
  DeferredCaches_Clear();
  Deferred_ForgetShadowMap();
}
