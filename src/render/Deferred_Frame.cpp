// The deferred back end's frame: its hook table, the frame phases of the
// deferred and the forward path, and the helpers every pass shares.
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

// What the frame target's background and the virtual depth hold: the
// fingerprint of what they were drawn from (with the target's identity), 0
// when unknown (never kept).
struct Backdrop {
  uint64_t underlays = 0;
  uint64_t virtualDepth = 0;
  // Phase 0 left the frame target as it was (it holds the kept
  // background): a redraw clears it first.
  bool clearSkipped = false;
  // The underlays are those of the kept background, which in a set lit
  // only by its cutscene lights lies in the resolve target under last
  // frame's meshes: they are drawn again at the resolve, where it redoes
  // the picture.
  bool pending = false;
};
Backdrop g_backdrop;

constexpr uint64_t kHashStart = 0xcbf29ce484222325ull;

template <class T>
uint64_t HashValue(uint64_t h, const T& value) {
  return Deferred_Hash(h, &value, sizeof value);
}

uint64_t HashBlock(uint64_t h, const kvConstantBlock& block) {
  h = HashValue(h, block.size);
  h = HashValue(h, block.layout);
  return block.data ? Deferred_Hash(h, block.data, block.size) : h;
}

// The target's identity and size, where a fingerprint of what it holds starts.
uint64_t TargetSeed(const DeferredTarget& target) {
  int width = 0, height = 0;
  if (target.target) kv_RenderTarget_GetInfo(target.target, &width, &height, nullptr);
  uint64_t h = HashValue(kHashStart, target.target);
  h = HashValue(h, width);
  return HashValue(h, height);
}

// What a texture shows: with a CPU copy (of at most 16 MB), its size,
// format and the copy's bytes (a background loaded again when its set is
// shown again is the same picture in a new surface); else the surface and
// its content serial. The prints of the last surfaces seen are remembered
// by content serial, which no other content ever has.
uint64_t TexturePrint(const kvSurface* texture) {
  if (!texture) return 0;
  constexpr size_t kMostHashed = size_t{16} << 20;
  if (!texture->pixels || texture->cpuSize == 0 || texture->cpuSize > kMostHashed) {
    return HashValue(HashValue(kHashStart, texture), texture->contentSerial);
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
  uint64_t h = HashValue(kHashStart ^ 0x5bd1e995ull, shape);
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
  h = HashValue(h, header);
  h = HashValue(h, r.program);
  for (int t = 0; t < r.textureCount && t < kvMaxTextures; ++t) {
    const kvSurface* texture = r.textures[t];
    if (texture && texture->owner) return 0;
    h = HashValue(h, TexturePrint(texture));
  }
  for (int t = 0; t < r.samplerCount && t < kvMaxTextures; ++t) {
    h = HashValue(h, r.samplerStates[t]);
  }
  h = HashBlock(h, r.vertexConstants);
  h = HashBlock(h, r.pixelConstants);
  // The vertices drawn, by content: the transient buffers are new every
  // frame and may be larger than what they hold.
  if (const kvVertexBuffer* vertices = r.vertexBuffer) {
    h = HashValue(h, vertices->layout);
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
  uint64_t hash = kHashStart;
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
  const uint64_t h = HashValue(HashValue(seed, taken.hash), taken.count);
  return h == 0 ? 1 : h;
}

// What the resolve and final targets hold: the fingerprint of what fed
// last frame's resolve and FXAA besides the items (0 when nothing is
// kept), and whether bitmap overlays were drawn over the final target.
struct KeptPicture {
  uint64_t key = 0;
  bool overlays = false;
};
KeptPicture g_kept;

// What the back buffer holds after a present: the final target drawn
// through the present's quad (the fingerprint of that draw, 0 when nothing
// is kept) and the overlays drawn over it (their rectangles in the back
// buffer's pixels).
struct KeptPresent {
  uint64_t key = 0;
  DeferredRectList overlays;
};
KeptPresent g_present;

// The final target's pixels drawn since the last present (GL coordinates),
// or all of them.
struct FinalDrawn {
  bool whole = true;
  DeferredRectList rects;
};
FinalDrawn g_finalDrawn;

// The view shown before the last change of camera, set aside with its
// picture: the targets that keep pixels from one frame to the next (the
// background, the virtual depth, the resolve and the final picture) and
// what they were drawn from. A frame that goes back to that view (a return
// to a set left a moment ago) takes them back and redoes only what changed
// there, as any kept frame does; the picture's key and the items decide
// that, as always. The targets are made at the first change of camera.
DeferredTarget* const kViewTargets[] = {&ImmediateTarget, &VirtualDepthTarget, &ResolveTarget,
                                        &FinalTarget};
constexpr int kViewTargetCount = sizeof kViewTargets / sizeof kViewTargets[0];
struct AsideView {
  DeferredTarget targets[kViewTargetCount] = {};
  KeptPicture kept;
  Backdrop backdrop;
  uint64_t camera = 0;  // the view's camera (0: none)
};
AsideView g_aside;
// The camera of the view the targets in use hold, and whether the camera
// changed since the last frame began.
uint64_t g_viewCamera = 0;
bool g_viewChanged = false;

uint64_t CameraPrint(void) {
  const DeferredCamera camera = Deferred_GetCamera();
  uint64_t h = HashValue(kHashStart, camera.focal);
  h = HashValue(h, camera.view);
  h = HashValue(h, camera.cameraToWorld);
  return h == 0 ? 1 : h;
}

// Makes the set-aside targets as the ones in use are (again when their
// size or format differs); false when one cannot be made.
bool MakeAsideTargets(void) {
  for (int i = 0; i < kViewTargetCount; ++i) {
    const DeferredTarget& used = *kViewTargets[i];
    DeferredTarget& aside = g_aside.targets[i];
    int width = 0, height = 0, asideWidth = -1, asideHeight = -1;
    uint32_t format = 0, asideFormat = 0;
    if (!used.target || !used.surface) return false;
    kv_RenderTarget_GetInfo(used.target, &width, &height, &format);
    if (aside.target)
      kv_RenderTarget_GetInfo(aside.target, &asideWidth, &asideHeight, &asideFormat);
    if (aside.target && asideWidth == width && asideHeight == height && asideFormat == format) {
      continue;
    }
    RenderTarget_RecreateWithSurface(&aside.target, &aside.surface, width, height, format);
    if (!aside.target || !aside.surface) {
      aside.surface = nullptr;
      kv_RenderTarget_Free(aside.target);
      aside.target = nullptr;
      g_aside = AsideView{};
      return false;
    }
    g_aside.kept = KeptPicture{};  // new, empty pixels
    g_aside.backdrop = Backdrop{};
    g_aside.camera = 0;
  }
  return true;
}

void NoteFinalDrawn(const DeferredRectList* rects) {
  if (!rects) {
    g_finalDrawn.whole = true;
    return;
  }
  for (int r = 0; r < rects->count; ++r) DeferredRectList_Add(&g_finalDrawn.rects, rects->rects[r]);
}

const DeferredTarget& BackdropTarget(void);

// At the first frame drawn after a change of camera, before its targets
// are drawn into: the view taken is the one set aside when the camera goes
// back to it, else the aside view becomes the one drawn (whole) and the
// view left is set aside. The same camera keeps the targets as they are.
void TakeView(void) {
  const uint64_t camera = CameraPrint();
  if (camera == g_viewCamera) return;
  if (g_viewCamera == 0 || !MakeAsideTargets()) {
    Deferred_ForgetBackdrop();
    g_viewCamera = camera;
    return;
  }
  for (int i = 0; i < kViewTargetCount; ++i) std::swap(*kViewTargets[i], g_aside.targets[i]);
  std::swap(g_kept, g_aside.kept);
  std::swap(g_backdrop, g_aside.backdrop);
  std::swap(g_viewCamera, g_aside.camera);
  Deferred_ExchangeAsideItems();
  if (g_viewCamera != camera) {
    g_kept = KeptPicture{};
    g_backdrop = Backdrop{};
    g_viewCamera = camera;
  }
  // The frame begin left this frame target as it was: a redraw clears it
  // first. The back buffer shows the view left.
  g_backdrop.clearSkipped = true;
  Deferred_FrameTarget = BackdropTarget().target;
  g_present = KeptPresent{};
  g_finalDrawn = FinalDrawn{};
}

// Everything besides the items that the resolve of a set lit by its
// deferred lights and FXAA read: the targets, the camera, the resolve's
// constants (with the iris), the gamma, the kept background and virtual
// depth, the frame's flags and the counts of what the items cover.
uint64_t PictureKey(void) {
  uint64_t h = kHashStart;
  const DeferredTarget* const targets[] = {&ResolveTarget, &FinalTarget,       &ImmediateTarget,
                                           &AlbedoTarget,  &DistanceTarget,    &NormalTarget,
                                           &LightTarget,   &VirtualDepthTarget};
  for (const DeferredTarget* target : targets) h = HashValue(h, TargetSeed(*target));
  const DeferredCamera camera = Deferred_GetCamera();
  h = HashValue(h, camera.focal);
  h = HashValue(h, camera.view);
  h = HashValue(h, camera.cameraToWorld);
  CharacterLightResolveConstants resolve;
  std::memset(&resolve, 0, sizeof resolve);
  Deferred_FillCharResolveConstants(&resolve);
  h = Deferred_Hash(h, &resolve, sizeof resolve);
  const DeferredSceneCalls& scene = DeferredScene();
  // Whether shadow maps are drawn changes the deferred lights only (a set
  // without casters draws them for two frames after a camera change).
  const bool shadowMaps = scene.countDeferredLights() > 0 && Deferred_NeedsShadowMap();
  const int flags[] = {scene.countDeferredLights(),      scene.countCutsceneLights(),
                       scene.countFlaggedActors(),       scene.countShadowCasters(),
                       Deferred_SmoothLightingOn,        Deferred_AdvancedLightingOff,
                       shadowMaps ? 1 : 0};
  h = HashValue(h, flags);
  h = HashValue(h, RenderHost_Calls().gamma());
  h = HashValue(h, g_backdrop.underlays);
  h = HashValue(h, g_backdrop.virtualDepth);
  return h == 0 ? 1 : h;
}

bool CoversAll(const DeferredRectList& rects, const DeferredRect& full) {
  for (int r = 0; r < rects.count; ++r) {
    const DeferredRect& a = rects.rects[r];
    if (a.x0 <= full.x0 && a.y0 <= full.y0 && a.x1 >= full.x1 && a.y1 >= full.y1) return true;
  }
  return false;
}

// Whether the frame resolves in part, and where.
struct KeptDecision {
  uint64_t key = 0;
  bool partial = false;
  DeferredRectList redo;
};

// The target the frame's background goes to: the immediate target, or the
// resolve target in a set lit only by its cutscene lights (the resolve
// covers the meshes' pixels over it).
const DeferredTarget& BackdropTarget(void) {
  const DeferredSceneCalls& scene = DeferredScene();
  if (scene.countDeferredLights() > 0 || scene.countCutsceneLights() == 0) return ImmediateTarget;
  return ResolveTarget;
}

// Only where this frame's items differ from last frame's when everything
// else that feeds the resolve and FXAA is as it was last frame, else whole.
// backdropKept: the background and the virtual depth were kept, not drawn
// again, this frame.
KeptDecision Decide(bool drew, bool backdropKept) {
  const bool overlays = Deferred_BitmapOverlaysBucket->count > 0;
  const bool keepable = drew && Deferred_FrameTarget == BackdropTarget().target &&
                        g_backdrop.underlays != 0 && g_backdrop.virtualDepth != 0;
  KeptDecision d;
  d.key = keepable ? PictureKey() : 0;
  d.partial = d.key != 0 && d.key == g_kept.key && backdropKept && !overlays && !g_kept.overlays &&
              !Deferred_ResolveWholeForTest;
  if (d.partial) {
    int lastCount = 0, count = 0;
    const DeferredKeptItem* last = Deferred_LastItems(&lastCount);
    const DeferredKeptItem* now = Deferred_FrameItems(&count);
    d.partial = Deferred_ChangedRegion(last, lastCount, now, count, &d.redo) &&
                !CoversAll(d.redo, Deferred_FullTarget());
  }
  return d;
}

// The kept background's underlays, when they wait for the resolve (see
// Backdrop::pending): cleared and drawn within the rectangles (whole for
// null), then the bucket emptied.
void DrawPendingBackground(const DeferredRectList* rects) {
  if (!g_backdrop.pending) return;
  g_backdrop.pending = false;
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

// The resolve and FXAA of the deferred path, where the decision says.
void ResolveAndPostProcess(const KeptDecision& d) {
  const bool overlays = Deferred_BitmapOverlaysBucket->count > 0;
  if (d.partial) {
    const DeferredRectList grown = Deferred_Grown(d.redo, Deferred_FxaaReach);
    DrawPendingBackground(&d.redo);
    Deferred_ResolveIn(&d.redo);
    Deferred_PostProcessPassIn(&grown);
    NoteFinalDrawn(&grown);
    Deferred_PartialResolves += 1;
  } else {
    DrawPendingBackground(nullptr);
    Deferred_Resolve();
    Deferred_PostProcessPass();
    NoteFinalDrawn(nullptr);
    Deferred_WholeResolves += 1;
  }
  g_kept.key = d.key;
  g_kept.overlays = overlays;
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

// A named debug region and profiler region around one pass.
class PassRegion {
 public:
  PassRegion(kvRenderContext* context, const char* name) : context_(context), profile_(name) {
    kv_RenderContext_PushMarker(context_, name);
  }
  ~PassRegion() { kv_RenderContext_PopMarker(context_); }
  PassRegion(const PassRegion&) = delete;
  PassRegion& operator=(const PassRegion&) = delete;

 private:
  kvRenderContext* context_;
  ProfileScope profile_;
};

// Draws a bucket and empties it, inside a marker.
void DrawBucket(kvRenderContext* context, const char* marker, RenderBucket* bucket) {
  kv_RenderContext_PushMarker(context, marker);
  RenderBucket_Draw(bucket, 1, nullptr, nullptr);
  kv_RenderContext_PopMarker(context);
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

bool SoftwareActive(void) {
  const RenderHookTable* software = kv_RenderHooks_GetSoftwareTable();
  return software != nullptr && software->active != 0;
}

// The virtual depth: the queued depth images, then the Z shapes. The
// deferred path keeps last frame's while they are the same; the forward
// path clears it only when no depth image is queued (one covers it whole).
void VirtualDepth(kvRenderContext* context, bool deferredPath) {
  PassRegion region(context, "Deferred_VirtualDepth");
  uint64_t print = TakeBucketFingerprint(Deferred_VirtualDepthBucket, 0);
  if (print != 0 && deferredPath) {
    print = Deferred_ZShapesFingerprint(HashValue(print, TargetSeed(VirtualDepthTarget)));
  } else {
    print = 0;
  }
  Deferred_TakeReceiverDepths(print);
  if (print != 0 && print == g_backdrop.virtualDepth) {
    RenderBucket_Reset(Deferred_VirtualDepthBucket);
    return;
  }
  g_backdrop.virtualDepth = print;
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
  if (Deferred_BitmapOverlaysBucket->count > 0) NoteFinalDrawn(nullptr);
  Deferred_BindTarget(context, FinalTarget, SceneDepthTarget.target);
  DrawBucket(context, "Bitmap overlays", Deferred_BitmapOverlaysBucket);
}

// The fingerprint of the present's draw: its program, states, surface,
// constants and vertices, and the size of the back buffer it is drawn on.
uint64_t PresentKey(const DrawRecord& r, kvRenderTarget* colour) {
  uint64_t h = TargetSeed(DeferredTarget{colour, nullptr});
  const int header[] = {r.primitiveKind, r.blendEnabled, r.blendMode, r.count, r.first};
  h = HashValue(h, header);
  h = HashValue(h, r.program);
  h = HashValue(h, r.textures[0]);
  h = HashValue(h, r.samplerStates[0]);
  h = HashBlock(h, r.vertexConstants);
  h = HashBlock(h, r.pixelConstants);
  const kvVertexBuffer* vertices = r.vertexBuffer;
  if (!vertices || !vertices->data || vertices->size < 6 * sizeof(QuadVertex)) return 0;
  h = Deferred_Hash(h, vertices->data, 6 * sizeof(QuadVertex));
  return h == 0 ? 1 : h;
}

// A rectangle of back-buffer pixels (GL coordinates) around x0..x1, y0..y1
// grown by margin, within the back buffer.
DeferredRect BackRect(float x0, float y0, float x1, float y1, int margin, int width, int height) {
  const auto clampTo = [](float v, int limit) {
    return static_cast<int>(std::clamp(v, 0.0f, static_cast<float>(limit)));
  };
  return DeferredRect_Intersect(
      {clampTo(std::floor(std::min(x0, x1)) - static_cast<float>(margin), width),
       clampTo(std::floor(std::min(y0, y1)) - static_cast<float>(margin), height),
       clampTo(std::ceil(std::max(x0, x1)) + static_cast<float>(margin), width),
       clampTo(std::ceil(std::max(y0, y1)) + static_cast<float>(margin), height)},
      DeferredRect_Full(width, height));
}

// The back-buffer pixels the present's quad draws from the final target's
// rectangles (with the reach of its linear filter); false when the quad's
// mapping cannot be read.
bool PresentedRects(const DrawRecord& r, const DeferredRectList& drawn, int width, int height,
                    DeferredRectList* out) {
  int surfaceW = 0, surfaceH = 0;
  kv_Surface_GetInfo(FinalTarget.surface, &surfaceW, &surfaceH, nullptr);
  if (surfaceW <= 0 || surfaceH <= 0) return false;
  // Two opposite corners of the quad: the clip position is linear in the
  // texture coordinate along each axis.
  QuadVertex a, b;
  std::memcpy(&a, r.vertexBuffer->data, sizeof a);
  std::memcpy(&b, r.vertexBuffer->data + 4 * sizeof(QuadVertex), sizeof b);
  const float ds = b.TexCoord.x - a.TexCoord.x, dt = b.TexCoord.y - a.TexCoord.y;
  if (!(std::fabs(ds) > 0.0f) || !(std::fabs(dt) > 0.0f)) return false;
  const float kx = (b.Position.x - a.Position.x) / ds, ky = (b.Position.y - a.Position.y) / dt;
  const auto pixelX = [&](float texel) {
    const float clip = a.Position.x + (texel / static_cast<float>(surfaceW) - a.TexCoord.x) * kx;
    return (clip * 0.5f + 0.5f) * static_cast<float>(width);
  };
  const auto pixelY = [&](float texel) {
    const float clip = a.Position.y + (texel / static_cast<float>(surfaceH) - a.TexCoord.y) * ky;
    return (clip * 0.5f + 0.5f) * static_cast<float>(height);
  };
  // A texel reaches the pixels within one texel of it (linear filtering),
  // and a pixel more for rounding.
  const float texelW =
      std::fabs(kx) * 0.5f * static_cast<float>(width) / static_cast<float>(surfaceW);
  const float texelH =
      std::fabs(ky) * 0.5f * static_cast<float>(height) / static_cast<float>(surfaceH);
  if (!std::isfinite(texelW) || !std::isfinite(texelH)) return false;
  const int margin = static_cast<int>(std::ceil(std::max(texelW, texelH))) + 1;
  for (int i = 0; i < drawn.count; ++i) {
    const DeferredRect& d = drawn.rects[i];
    DeferredRectList_Add(
        out, BackRect(pixelX(static_cast<float>(d.x0)), pixelY(static_cast<float>(d.y0)),
                      pixelX(static_cast<float>(d.x1)), pixelY(static_cast<float>(d.y1)), margin,
                      width, height));
  }
  return true;
}

// The back-buffer pixels of this frame's overlays; false when they cannot
// all be bounded.
bool OverlayRects(int width, int height, DeferredRectList* out) {
  const HardwareOverlayBounds* bounds = nullptr;
  int count = 0;
  if (!HardwareOverlay_DrawnBounds(&bounds, &count)) return false;
  for (int i = 0; i < count; ++i) {
    const HardwareOverlayBounds& b = bounds[i];
    DeferredRectList_Add(out, BackRect(b.x0, b.y0, b.x1, b.y1, 2, width, height));
  }
  return true;
}

// Draws a bucket once within each rectangle (none for an empty list), then
// empties it.
void DrawBucketIn(kvRenderContext* context, const char* marker, RenderBucket* bucket,
                  const DeferredRectList& rects) {
  kv_RenderContext_PushMarker(context, marker);
  for (int r = 0; r < rects.count; ++r) {
    const DeferredRect& c = rects.rects[r];
    kv_RenderContext_SetClipRect(context, c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0);
    RenderBucket_Draw(bucket, 0, nullptr, nullptr);
  }
  kv_RenderContext_ClearClipRect(context);
  RenderBucket_Reset(bucket);
  kv_RenderContext_PopMarker(context);
}

// Phase 3 of both paths: the picture on the back buffer, then the hardware
// back end's overlays unless the software back end (active during the
// rendering-mode cross-fade) draws them. The overlays are drawn even when the
// picture cannot be, so that they never pile up.
//
// The back buffer keeps last frame's picture and overlays from one frame to
// the next while the present draws the final target through the same quad
// and the overlays can be bounded: then only the pixels of what the final
// target had drawn since, and of last frame's and this frame's overlays,
// are drawn again (the picture, then the overlays over it, within them).
void Present(kvRenderContext* context, bool clear) {
  PassRegion region(context, "Deferred_Done");
  kvRenderTarget* colour = nullptr;
  kvRenderTarget* depth = nullptr;
  kv_Platform_GetBackBuffer(&colour, &depth);
  kv_RenderContext_SetDepthTarget(context, depth);
  kv_RenderContext_SetRenderTarget(context, 0, colour);
  for (int slot = 1; slot < 4; ++slot) kv_RenderContext_SetRenderTarget(context, slot, nullptr);
  // Bound now, not at the first draw: a frame that draws nothing over the
  // kept picture still ends with the back buffer bound, which the frame's
  // end copies to the window.
  kv_RenderContext_RenderTargetSetup(context);
  int width = 0, height = 0;
  kv_Platform_GetBackBufferSize(&width, &height);
  const bool software = SoftwareActive();
  const bool kept = kv_Platform_BackBufferColourKept() != 0;

  DrawRecord record{};
  kvSurface* surface = nullptr;
  if (Deferred_IsReady()) {
    surface = Deferred_PresentFrontBuffer ? kv_RenderHooks_GetFrontSurface() : FinalTarget.surface;
    kv_Platform_BuildPresentRecord(context, surface, 1.0f, &record);
  }
  // This frame's overlays, and where the picture is drawn again.
  DeferredRectList overlays;
  uint64_t key = 0;
  if (!clear && !software && record.program && surface == FinalTarget.surface &&
      OverlayRects(width, height, &overlays)) {
    key = PresentKey(record, colour);
  }
  DeferredRectList redo;
  bool partial = kept && key != 0 && key == g_present.key && !g_finalDrawn.whole &&
                 !Deferred_ResolveWholeForTest &&
                 PresentedRects(record, g_finalDrawn.rects, width, height, &redo);
  if (partial) {
    for (int r = 0; r < g_present.overlays.count; ++r) {
      DeferredRectList_Add(&redo, g_present.overlays.rects[r]);
    }
    for (int r = 0; r < overlays.count; ++r) DeferredRectList_Add(&redo, overlays.rects[r]);
    partial = !CoversAll(redo, DeferredRect_Full(width, height));
  }

  if (clear || (kept && !partial)) {
    // Over a kept picture, the whole present starts as on a cleared buffer.
    kv_RenderContext_SetDepthState(context, 0, 1);
    kv_RenderContext_Clear(context, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  }
  if (record.program) {
    if (partial) {
      for (int r = 0; r < redo.count; ++r) {
        const DeferredRect& c = redo.rects[r];
        kv_RenderContext_SetClipRect(context, c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0);
        kv_RenderContext_SubmitDraw(&record);
      }
      kv_RenderContext_ClearClipRect(context);
      Deferred_PartialPresents += 1;
    } else {
      kv_RenderContext_SubmitDraw(&record);
    }
  }
  if (!software) {
    if (partial) {
      DrawBucketIn(context, "Hardware overlay", HardwareOverlayBucket, redo);
      DrawBucketIn(context, "Debug overlay", DebugOverlayBucket, redo);
    } else {
      DrawBucket(context, "Hardware overlay", HardwareOverlayBucket);
      DrawBucket(context, "Debug overlay", DebugOverlayBucket);
    }
  }
  g_present.key = key;
  g_present.overlays = overlays;
  g_finalDrawn = FinalDrawn{false, {}};
  kv_Platform_KeepBackBufferColour(key != 0 ? 1 : 0);
}

// The GL context of the frame, or null before one exists.
kvRenderContext* FrameContext(void) {
  return kv_RenderContext_IsInitialised() ? kv_RenderContext_Get() : nullptr;
}

}  // namespace

// Shared helpers --------------------------------------------------------------------------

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

void Deferred_ForgetBackdrop(void) {
  // Whether phase 0 left the frame target uncleared still holds: a redraw
  // later in the frame clears it first.
  const bool clearSkipped = g_backdrop.clearSkipped;
  g_backdrop = Backdrop{};
  g_backdrop.clearSkipped = clearSkipped;
  // Nor is the view set aside kept (its targets stay for the next change).
  g_aside.kept = KeptPicture{};
  g_aside.backdrop = Backdrop{};
  g_aside.camera = 0;
  Deferred_ForgetKeptPicture();
}

void Deferred_ViewChanged(void) {
  g_viewChanged = true;
}

void Deferred_ForgetKeptPicture(void) {
  g_kept = KeptPicture{};
  g_present = KeptPresent{};
  g_finalDrawn = FinalDrawn{};
}

void Deferred_DrawUnderlays(kvRenderContext* context) {
  RenderBucket* bucket = Deferred_BitmapUnderlaysBucket;
  const DeferredTarget& target = BackdropTarget();
  const bool keepable = Deferred_FrameTarget && Deferred_FrameTarget == target.target &&
                        !Deferred_AdvancedLightingOff;
  uint64_t print = TakeBucketFingerprint(bucket, TargetSeed(target));
  if (!keepable) print = 0;
  g_backdrop.pending = false;
  if (print != 0 && print == g_backdrop.underlays) {
    g_backdrop.clearSkipped = false;
    if (target.target == ResolveTarget.target) {
      g_backdrop.pending = true;  // drawn at the resolve
      return;
    }
    RenderBucket_Reset(bucket);
    return;
  }
  if (g_backdrop.clearSkipped) {
    kv_RenderContext_SetDepthState(context, 0, 0);
    kv_RenderContext_Clear(context, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    g_backdrop.clearSkipped = false;
  }
  RenderBucket_Draw(bucket, 1, nullptr, nullptr);
  g_backdrop.underlays = print;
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
    Present(context, false);
    return;
  }
  if (!Deferred_PassContext()) return;

  if (phase == FramePhase_Begin) {
    PassRegion region(context, "Deferred_Immediate");
    Deferred_BeginFrame();
    Deferred_SmoothLightingOn = kv_Platform_IsNewLighting() && !DeferredScene().isInvSet() ? 1 : 0;
    ResetBuckets();
    Deferred_FrameTarget = BackdropTarget().target;
    kv_RenderContext_SetRenderTarget(context, 0, Deferred_FrameTarget);
    for (int slot = 1; slot < 4; ++slot) kv_RenderContext_SetRenderTarget(context, slot, nullptr);
    kv_RenderContext_SetDepthState(context, 0, 0);
    // The kept background stays until the underlays show whether it still
    // holds (its fingerprint names the target it lies in).
    g_backdrop.pending = false;
    g_backdrop.clearSkipped = g_backdrop.underlays != 0;
    if (!g_backdrop.clearSkipped) kv_RenderContext_Clear(context, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    return;
  }

  PassRegion region(context, "Deferred_PostProcess");
  // The camera may change while the frame is drawn (a setup made current):
  // the view is taken before anything is drawn into its targets.
  if (g_viewChanged) TakeView();
  g_viewChanged = false;
  g_viewCamera = CameraPrint();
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
  ResolveAndPostProcess(d);
  BitmapOverlays(context);
}

void Deferred_FramePhaseSimple(int phase) {
  if (!g_table.active || !PhaseHasWork(phase)) return;
  kvRenderContext* context = FrameContext();
  if (!context) return;
  if (phase == FramePhase_Present) {
    Present(context, true);
    return;
  }
  if (!Deferred_PassContext()) return;

  if (phase == FramePhase_Begin) {
    PassRegion region(context, "Deferred_Immediate");
    Deferred_BeginFrame();
    ResetBuckets();
    // The background goes to the immediate target even in a set lit only by
    // cutscene lights: the forward resolve redraws the whole final target
    // and takes the background from there.
    Deferred_FrameTarget = ImmediateTarget.target;
    Deferred_ForgetBackdrop();
    kv_RenderContext_SetRenderTarget(context, 0, Deferred_FrameTarget);
    kv_RenderContext_SetDepthState(context, 0, 1);
    kv_RenderContext_Clear(context, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    return;
  }

  PassRegion region(context, "Deferred_PostProcess");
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
  Deferred_ResolveWholeForTest = 0;
  Deferred_ForgetBackdrop();
  g_viewCamera = 0;
  g_viewChanged = false;
  ResetBuckets();
  DeferredCaches_Clear();
  Deferred_ForgetShadowMap();
}
