// The lights of phase 2 and the composition of the frame: one light volume
// per deferred light of the set (with its shadow map when it casts), an
// ambient-occlusion volume per flagged actor, the cutscene lights of a set
// that has only those, then the resolve (with the iris) and FXAA.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "gfx/kv_Buffer.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_RenderTarget.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_Log.h"
#include "quadrix/qxMatrix.h"
#include "render/Deferred.h"
#include "render/DeferredScene.h"
#include "render/Deferred_Frame.h"
#include "render/HardwareOverlay.h"
#include "render/Lightprobe.h"
#include "render/RenderHost.h"

namespace {

// The setup last said to be drawn with no light, until a lit one is drawn.
bool g_unlitSaid = false;
char g_unlitSetup[DeferredScene_SetupNameSize] = {};

// Actors of the draw list that the cutscene lights are tested against.
constexpr int kCutsceneActorLimit = 20;
constexpr float kShadowBiasScale = 0.005f;

constexpr kvSamplerState kLinearClamp = {2, 0, 1, 0};

const char* const kKindMarkers[5] = {"Gradient light", "Point light", "Spot light",
                                     "Directional light", "Directional light"};

kvVector3F Position(const kvMatrix4F& m) {
  return {m[3].x, m[3].y, m[3].z};
}

// The program of a light of a kind; casting lights of the spot and
// directional kinds take their shadowed program (mode 1) or the one that
// also shadows the environment (other modes).
int LightProgram(uint32_t kind, bool casts, int shadowMode) {
  switch (kind) {
    case DeferredLight_Gradient:
      return DeferredProgram_CharLightGradient;
    case DeferredLight_Point:
      return DeferredProgram_CharLightPoint;
    case DeferredLight_Spot:
      if (!casts) return DeferredProgram_CharLightSpot;
      return shadowMode == 1 ? DeferredProgram_CharLightSpotShadow
                             : DeferredProgram_CharLightSpotShadowEnv;
    default:
      if (!casts) return DeferredProgram_CharLightDirectional;
      return shadowMode == 1 ? DeferredProgram_CharLightDirectionalShadow
                             : DeferredProgram_CharLightDirectionalShadowEnv;
  }
}

// Six points of a full-screen quad of Vector3Vertex (the light volume a
// camera inside the light's box is drawn with).
kvVertexBuffer* MakeLightQuad(kvRenderContext* context) {
  static constexpr float kPoints[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {1, 1}, {-1, 1}, {-1, -1}};
  kvVertexBuffer* buffer = Deferred_AllocVertices<Vector3Vertex>(context, 6);
  auto* points = buffer ? static_cast<Vector3Vertex*>(kv_Buffer_Lock(buffer)) : nullptr;
  if (!points) return nullptr;
  for (int i = 0; i < 6; ++i) points[i].Position = {kPoints[i][0], kPoints[i][1], 0.0f};
  kv_Buffer_Unlock(buffer);
  return buffer;
}

// The spot programs light nothing outside the light's 22.5-degree cone
// (apex at the top of its box, local (0, 0, 1)): at the bottom of the box,
// two box units below the apex, the cone is 2 tan(22.5 degrees) wide, a
// hair more here. Inside the cone's inner radius of 1 (or without a
// falloff) the falloff never reaches 1, and the whole box is lit.
constexpr float kSpotConeRadius = 0.8285f;
bool SpotLightsOnlyItsCone(const DeferredLightInfo& light) {
  return light.innerRadius != 1.0f && light.falloffPower > 0.0f;
}

// The shadow-map texture coordinates (u0, u1, v0, v1) of every point a
// light shades: a directional light's box is its map; a spot's cone, seen
// from its apex through the map's 45-degree view, reaches |axis| / |depth
// axis| of the view's half width along each axis when the light's axes are
// at right angles. False when that cannot be said.
bool ReceiverExtent(const DeferredLightInfo& light, uint32_t kind, bool cone, float out[4]) {
  if (kind == DeferredLight_Directional || kind == DeferredLight_DirectionalCircular) {
    out[0] = out[2] = 0.0f;
    out[1] = out[3] = 1.0f;
    return true;
  }
  if (kind != DeferredLight_Spot || !cone) return false;
  const kvMatrix4F& m = light.transform;
  const auto length = [](const kvVector4F& r) {
    return std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
  };
  const auto dot = [](const kvVector4F& a, const kvVector4F& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
  };
  const float l0 = length(m[0]), l1 = length(m[1]), l2 = length(m[2]);
  if (!(l0 > 0.0f && l1 > 0.0f && l2 > 0.0f)) return false;
  constexpr float kSquare = 1e-4f;
  if (std::fabs(dot(m[0], m[1])) > kSquare * l0 * l1 ||
      std::fabs(dot(m[0], m[2])) > kSquare * l0 * l2 ||
      std::fabs(dot(m[1], m[2])) > kSquare * l1 * l2) {
    return false;
  }
  const float ku = 0.5f * l0 / l2 * 1.001f, kv = 0.5f * l1 / l2 * 1.001f;
  out[0] = std::min(0.0f, 0.5f - ku);
  out[1] = std::max(1.0f, 0.5f + ku);
  out[2] = std::min(0.0f, 0.5f - kv);
  out[3] = std::max(1.0f, 0.5f + kv);
  return true;
}

// A light's or a volume's draw for the kept picture: its two constant
// blocks and a word of its state.
uint64_t BlocksPrint(const kvConstantBlock& vertex, const kvConstantBlock& pixel, int state) {
  uint64_t h = Deferred_Hash(0xcbf29ce484222325ull, &state, sizeof state);
  if (vertex.data) h = Deferred_Hash(h, vertex.data, vertex.size);
  if (pixel.data) h = Deferred_Hash(h, pixel.data, pixel.size);
  return h == 0 ? 1 : h;
}

void BindLightTarget(kvRenderContext* context) {
  Deferred_BindTarget(context, LightTarget, SceneDepthTarget.target);
}

// An ambient-occlusion volume, worked out before anything is drawn.
struct OcclusionPlan {
  CharacterAOVertexConstants vertex;
  CharacterAOFragmentConstants pixel;
  DeferredRect rect;  // every pixel the volume covers
};

// Notes the ambient-occlusion volumes as items; returns what draws them.
std::vector<OcclusionPlan> PlanOcclusion(const DeferredCamera& camera, int cubeIndexCount) {
  std::vector<OcclusionPlan> plans;
  const DeferredSceneCalls& scene = DeferredScene();
  const int count = scene.countFlaggedActors();
  if (count <= 0 || cubeIndexCount <= 0) return plans;
  const kvVector4F viewDistance = {camera.focal, 0.0f, 0.0f, 0.0f};
  const DeferredRect full = Deferred_FullTarget();
  for (int n = 0; n < count; ++n) {
    qxMatrix34 transform{};
    if (!scene.getFlaggedActorTransform(n, &transform)) continue;
    kvMatrix4F box;
    kv_Matrix4_FromMatrix34(transform, &box);
    OcclusionPlan plan;
    std::memset(static_cast<void*>(&plan), 0, sizeof plan);
    plan.vertex.ViewDistance = viewDistance;
    kv_Matrix4_Multiply(box, camera.view, &plan.vertex.LocalToCamera);
    plan.pixel.ViewDistance = viewDistance;
    kv_Matrix4_Invert(box, &plan.pixel.WorldToLocal);
    plan.pixel.CameraToWorld = camera.cameraToWorld;
    // The volume's pixels, drawn from its constants.
    const kvConstantBlock vertexBlock = {sizeof plan.vertex, &plan.vertex, nullptr};
    const kvConstantBlock pixelBlock = {sizeof plan.pixel, &plan.pixel, nullptr};
    plan.rect = Deferred_BoxRect(plan.vertex.LocalToCamera, {-1.0f, -1.0f, -1.0f},
                                 {1.0f, 1.0f, 1.0f}, camera.focal, full.x1, full.y1);
    Deferred_NoteItem(DeferredItem_Occlusion | static_cast<uint32_t>(n),
                      BlocksPrint(vertexBlock, pixelBlock, cubeIndexCount), plan.rect);
    plans.push_back(plan);
  }
  return plans;
}

}  // namespace

int Deferred_OcclusionByDepthForTest = 1;
int Deferred_LightsWholeForTest = 0;
int Deferred_SunSplitByDepthForTest = 1;

namespace {

// The planned volumes, each where its rectangle meets the rectangles of
// region (whole for null; the rectangles never overlap): a volume outside
// the region is not drawn.
void AmbientOcclusion(kvRenderContext* context, const std::vector<OcclusionPlan>& plans,
                      const DeferredRectList* region, kvVertexBuffer* cube,
                      kvIndexBuffer* cubeIndices, int cubeIndexCount) {
  if (plans.empty() || cubeIndexCount <= 0) return;
  if (region && region->count == 0) return;
  kv_RenderContext_PushMarker(context, "Ambient Occlusion");
  kv_RenderContext_SetAlphaBlendEnabled(context, 1, 1);
  kv_RenderContext_SetCullMode(context, 1);
  // The program writes only where no mesh is, where the scene depth holds
  // what it was cleared to, behind the volume's faces; a mesh's pixel
  // nearer than the volume's far faces (the actor's own, within its box)
  // fails the "greater" test, and a software GL then skips the program for
  // blocks of such pixels. A pixel that fails it is a mesh's: the program
  // writes nothing there either.
  kv_RenderContext_SetDepthState(context, Deferred_OcclusionByDepthForTest ? kvDepthGreater : 0, 0);
  kv_RenderContext_SetColorMask(context, 0, 0, 0, 1);
  kv_RenderContext_SetVertexBuffer(context, cube);
  kv_RenderContext_SetProgram(context, Deferred_GetProgram(DeferredProgram_CharAO));
  for (const OcclusionPlan& plan : plans) {
    kvConstantBlock vertexBlock, pixelBlock;
    auto* vertex = Deferred_AllocConstants<CharacterAOVertexConstants>(context, &vertexBlock);
    auto* pixel = Deferred_AllocConstants<CharacterAOFragmentConstants>(context, &pixelBlock);
    if (!vertex || !pixel) {
      // Not all drawn: the next frame is drawn whole.
      Deferred_NoteItem(DeferredItem_Occlusion | 0xffffffu, 0, Deferred_FullTarget());
      break;
    }
    *vertex = plan.vertex;
    *pixel = plan.pixel;
    kv_RenderContext_SetConstants(context, &vertexBlock, 1);
    kv_RenderContext_SetConstants(context, &pixelBlock, 0);
    if (!region) {
      kv_RenderContext_DrawIndexedPrimitives(context, 4, cubeIndices, 0, cubeIndexCount);
      continue;
    }
    for (int r = 0; r < region->count; ++r) {
      const DeferredRect piece = DeferredRect_Intersect(plan.rect, region->rects[r]);
      if (DeferredRect_IsEmpty(piece)) continue;
      Deferred_ClipTo(context, piece);
      kv_RenderContext_DrawIndexedPrimitives(context, 4, cubeIndices, 0, cubeIndexCount);
    }
  }
  if (region) kv_RenderContext_ClearClipRect(context);
  kv_RenderContext_ResetColorMask(context);
  kv_RenderContext_PopMarker(context);
}

// A deferred light, worked out before anything is drawn: what it draws
// with and the rectangles it draws in.
struct LightPlan {
  uint64_t id;  // its items' identity (DeferredItem_Light | kind << 16 | index), never 0
  DeferredLightInfo light;
  uint32_t kind;
  bool useCube;
  bool rendered;  // its shadow map is rendered (and sampled)
  int program;
  int depthCompare;
  int lightIndex;
  DeferredRectList clips;  // every pixel it can change (its items' rectangles)
  // The pixels it is drawn in, within the clips: with its program, and (an
  // environment-shadowing directional light) with the program of its
  // background shadow alone. The rectangles never overlap, but for those
  // split by the scene depth (byDepth): there the whole program is drawn
  // only on the meshes' pixels and the background's only on the others.
  std::vector<DeferredRect> whole, background;
  bool byDepth;
  CharacterLightVertexConstants vertex;
  CharacterLightFragmentConstants pixel;
};

}  // namespace

void Deferred_FillLightShape(const DeferredLightInfo& light, uint32_t kind,
                             kvMatrix4F* worldToLocal, kvVector4F* innerColour,
                             kvVector4F* outerColour, kvVector4F* position, kvVector4F* vertical,
                             kvVector4F* shading) {
  kv_Matrix4_Invert(light.transform, worldToLocal);
  kvVector4F_FromVector3(innerColour, light.innerColour, light.innerRadius);
  kvVector4F_FromVector3(outerColour, light.outerColour, light.falloffPower);
  kvVector4F_FromVector3(position, light.position, Lightprobe_Inverse(1.0f - light.innerRadius));
  *vertical = {light.verticalInnerRadius, light.verticalFalloffPower,
               Lightprobe_Inverse(1.0f - light.verticalInnerRadius),
               kind == DeferredLight_DirectionalCircular ? 1.0f : 0.0f};
  *shading = {light.shadingBias, Lightprobe_Inverse(light.shadingEnd - light.shadingBias), 0.0f,
              0.0f};
}

namespace {

// The frame's deferred lights and ambient-occlusion volumes, worked out
// before anything is drawn, with the geometry they are drawn with.
struct DeferredLightsPlan {
  kvVertexBuffer* quad = nullptr;
  kvVertexBuffer* cube = nullptr;
  kvIndexBuffer* cubeIndices = nullptr;
  int cubeIndexCount = 0;
  bool dynamic = false;  // shadow maps are rendered
  std::vector<LightPlan> lights;
  std::vector<OcclusionPlan> occlusion;
};

// Where a light's volume lies as the camera sees it.
struct LightVolume {
  kvMatrix4F localToCamera;
  bool useCube;       // drawn as its box, else (across the camera plane) a full-screen quad
  bool cone;          // a spot that lights only its cone
  DeferredRect rect;  // every pixel it can light
};

// False when the light lies behind the camera, or the frame has no geometry
// to draw it with.
bool VolumeOf(const DeferredLightInfo& light, uint32_t kind, const DeferredCamera& camera,
              const DeferredLightsPlan& frame, LightVolume* out) {
  kv_Matrix4_Multiply(light.transform, camera.view, &out->localToCamera);
  // Behind the camera: nothing to light. Across the camera plane the
  // volume is a full-screen quad, else its box.
  const int side = Deferred_ClassifyVolume(out->localToCamera);
  if (side < 0) return false;
  out->useCube = side > 0;
  kvVertexBuffer* geometry = out->useCube ? frame.cube : frame.quad;
  if (!geometry || (out->useCube && frame.cubeIndexCount <= 0)) return false;
  out->cone = kind == DeferredLight_Spot && SpotLightsOnlyItsCone(light);
  const float c = out->cone ? kSpotConeRadius : 1.0f;
  const DeferredRect full = Deferred_FullTarget();
  out->rect = out->useCube || out->cone
                  ? Deferred_BoxRect(out->localToCamera, {-c, -c, -1}, {c, c, 1}, camera.focal,
                                     full.x1, full.y1)
                  : full;
  return true;
}

// Whether a light that casts shadows does so this frame: only within its
// shadow range of the camera (beyond it, its unshadowed program).
bool CastsShadow(const DeferredLightInfo& light, const kvVector3F& cameraPosition) {
  return light.castsShadow > 0 && !(kv_Vector3_DistanceSquared(cameraPosition, light.position) >
                                    light.shadowRange * light.shadowRange);
}

// A casting light's shadow map as the lights sample it: the light's
// view-projection (without the texture bias), how far its filter reaches on
// the map, its depth bias, and the map's coordinates of every point it
// shades (when they can be bounded).
struct LightShadowView {
  kvMatrix4F viewProjection;
  float spread;
  float bias;
  bool bounded;
  float receivers[4];
};

LightShadowView ShadowViewOf(const DeferredLightInfo& light, uint32_t kind, bool cone) {
  LightShadowView view{};
  Deferred_ShadowViewProjection(light.transform, kind, light.sizeX, light.sizeY, light.shadowNear,
                                light.sizeZ, &view.viewProjection);
  view.spread = light.shadowQuality > 0
                    ? std::fabs(light.shadowSoftness) / static_cast<float>(Deferred_ShadowMapSize)
                    : 0.0f;
  view.bias = light.shadowBias * kShadowBiasScale;
  view.bounded = ReceiverExtent(light, kind, cone, view.receivers);
  return view;
}

// The rectangles a light is drawn in, which never overlap: the pixels it
// can change are its volume's where a mesh is (the meshes' own rectangles
// rather than their union) and, for a light whose shadow also falls on the
// background (shadowsBackground), where its casters' shadows can fall,
// each caster's apart. Empty when it changes none. With shadowsBackground,
// background is given the finer pixels outside the meshes' rectangles where
// the shadows can fall (see Deferred_ShadowReceiverRects), within the
// clips (withinMeshes: the meshes' rectangles not left out).
DeferredRectList LightClips(const LightVolume& volume, const LightShadowView* shadowsBackground,
                            const DeferredCamera& camera, bool withinMeshes,
                            std::vector<DeferredRect>* background) {
  const DeferredRectList& meshes = Deferred_MeshRects;
  std::vector<DeferredRect> reach(meshes.rects, meshes.rects + meshes.count);
  if (shadowsBackground) {
    const LightShadowView& s = *shadowsBackground;
    std::vector<DeferredRect> fine;
    if (!Deferred_ShadowReceiverRects(s.viewProjection, s.spread, s.bias,
                                      s.bounded ? s.receivers : nullptr, camera, &reach, &fine)) {
      reach.push_back(Deferred_FullTarget());
      fine = {Deferred_FullTarget()};
    }
    if (Deferred_LightsWholeForTest) fine = {Deferred_FullTarget()};
    background->swap(fine);
  }
  // Each rectangle's pixels the list lacks, as pieces of their own while
  // they fit: the rectangles of casters side by side overlap, and the one
  // around them would hold pixels between them that none reaches.
  DeferredRectList clips;
  for (const DeferredRect& r : reach) {
    const DeferredRect rect = DeferredRect_Intersect(volume.rect, r);
    if (DeferredRect_IsEmpty(rect)) continue;
    constexpr int kMostPieces = 8;
    DeferredRect pieces[kMostPieces];
    const int count = DeferredRect_SubtractAll(rect, clips.rects, clips.count, pieces, kMostPieces);
    if (count < 0 || clips.count + count > DeferredRectList::kCapacity) {
      DeferredRectList_Add(&clips, rect);
      continue;
    }
    for (int p = 0; p < count; ++p) clips.rects[clips.count++] = pieces[p];
  }
  // The finer pixels within the clips, outside the meshes' rectangles.
  if (shadowsBackground && withinMeshes) {
    std::vector<DeferredRect> fine;
    fine.swap(*background);
    for (const DeferredRect& f : fine) {
      for (int c = 0; c < clips.count; ++c) {
        const DeferredRect piece = DeferredRect_Intersect(f, clips.rects[c]);
        if (!DeferredRect_IsEmpty(piece)) background->push_back(piece);
      }
    }
  } else if (shadowsBackground) {
    std::vector<DeferredRect> fine;
    fine.swap(*background);
    for (const DeferredRect& f : fine) {
      for (int c = 0; c < clips.count; ++c) {
        std::vector<DeferredRect> outside = {DeferredRect_Intersect(f, clips.rects[c])};
        for (int m = 0; m < meshes.count; ++m) {
          std::vector<DeferredRect> next;
          for (const DeferredRect& o : outside) {
            if (DeferredRect_IsEmpty(o)) continue;
            DeferredRect cut[4];
            const int n = DeferredRect_Subtract(o, meshes.rects[m], cut);
            next.insert(next.end(), cut, cut + n);
          }
          outside.swap(next);
        }
        for (const DeferredRect& o : outside) {
          if (!DeferredRect_IsEmpty(o)) background->push_back(o);
        }
      }
    }
  }
  return clips;
}

// The light's two constant blocks; with shadow (its map rendered this
// frame) what Deferred_ShadowMap gives when it draws the light's map, else
// the zeros of a fresh block: no shadow.
void FillLightConstants(LightPlan* plan, const LightVolume& volume, const DeferredCamera& camera,
                        const LightShadowView* shadow) {
  const DeferredLightInfo& light = plan->light;
  std::memset(static_cast<void*>(&plan->vertex), 0, sizeof plan->vertex);
  std::memset(static_cast<void*>(&plan->pixel), 0, sizeof plan->pixel);
  CharacterLightVertexConstants* vertex = &plan->vertex;
  CharacterLightFragmentConstants* pixel = &plan->pixel;
  vertex->ViewDistance = {camera.focal, 0.0f, 0.0f, volume.useCube ? 1.0f : 0.0f};
  vertex->LocalToCamera = volume.localToCamera;
  pixel->ViewDistance = {camera.focal, 0.0f, 0.0f, 0.0f};
  pixel->CameraToWorld = camera.cameraToWorld;
  Deferred_FillLightShape(
      light, plan->kind, &pixel->WorldToLocal, &pixel->Light_InnerColor_InnerRadius,
      &pixel->Light_OuterColor_FalloffPower, &pixel->Light_Position_InvDelta,
      &pixel->Light_VerticalInnerRadius_VerticalFalloffPower_VerticalInvDelta_User,
      &pixel->Light_ShadingBias_ShadingInvDelta);
  if (!shadow) return;
  kvMatrix4F bias;
  kv_Matrix4_TextureBias(&bias);
  kv_Matrix4_Multiply(shadow->viewProjection, bias, &pixel->WorldToShadowMap);
  pixel->Shadow_Bias_Softness_Quality = {
      light.shadowBias * kShadowBiasScale,
      light.shadowSoftness * (1.0f / static_cast<float>(Deferred_ShadowMapSize)),
      static_cast<float>(light.shadowQuality), camera.focal};
}

// The rectangles of the meshes noted so far within the light's: where the
// light's colours show. (Read whole before the light notes items of its
// own, which may move the items.)
DeferredRectList LightOnMeshes(const DeferredRectList& clips) {
  int itemCount = 0;
  const DeferredKeptItem* items = Deferred_FrameItems(&itemCount);
  DeferredRectList onMeshes;
  for (int r = 0; r < clips.count; ++r) {
    for (int m = 0; m < itemCount; ++m) {
      if ((items[m].id >> 56) != (DeferredItem_Mesh >> 56)) continue;
      DeferredRectList_Add(&onMeshes, DeferredRect_Intersect(clips.rects[r], items[m].rect));
    }
  }
  return onMeshes;
}

// Notes a light as the kept picture's items: where no mesh is, a light
// writes only the environment's shadow, which its colours do not change, so
// its rectangles are noted without them, and again with them where the
// meshes are; where its shadow map is sampled (shadow), its casters'
// receivers as well.
void NoteLightItems(const LightPlan& plan, const LightShadowView* shadow,
                    const DeferredCamera& camera) {
  const uint64_t lightId = plan.id;
  const int state = plan.program * 64 + plan.depthCompare * 2 + (plan.useCube ? 1 : 0);
  // Byte copies (the prints read every byte).
  CharacterLightVertexConstants vertex;
  CharacterLightFragmentConstants pixel;
  std::memcpy(static_cast<void*>(&vertex), &plan.vertex, sizeof vertex);
  std::memcpy(static_cast<void*>(&pixel), &plan.pixel, sizeof pixel);
  const kvConstantBlock vertexBlock = {sizeof vertex, &vertex, nullptr};
  const kvConstantBlock pixelBlock = {sizeof pixel, &pixel, nullptr};
  const uint64_t lightPrint = BlocksPrint(vertexBlock, pixelBlock, state);
  CharacterLightFragmentConstants shape = pixel;
  shape.Light_InnerColor_InnerRadius.x = shape.Light_InnerColor_InnerRadius.y =
      shape.Light_InnerColor_InnerRadius.z = 0.0f;
  shape.Light_OuterColor_FalloffPower.x = shape.Light_OuterColor_FalloffPower.y =
      shape.Light_OuterColor_FalloffPower.z = 0.0f;
  const kvConstantBlock shapeBlock = {sizeof shape, &shape, nullptr};
  const uint64_t shapePrint = BlocksPrint(vertexBlock, shapeBlock, state);

  const DeferredRectList onMeshes = LightOnMeshes(plan.clips);
  for (int r = 0; r < plan.clips.count; ++r) {
    Deferred_NoteItem(lightId, shapePrint, plan.clips.rects[r]);
  }
  for (int r = 0; r < onMeshes.count; ++r) {
    Deferred_NoteItem(DeferredItem_LightOnMeshes | (lightId & 0xffffffull), lightPrint,
                      onMeshes.rects[r]);
  }
  if (shadow && !Deferred_NoteCasterItems(lightId, 0xcbf29ce484222325ull, shadow->viewProjection,
                                          shadow->spread, shadow->bias,
                                          shadow->bounded ? shadow->receivers : nullptr, camera)) {
    Deferred_NoteItem(lightId, 0, Deferred_FullTarget());
  }
}

// The rectangles split where an environment-shadowing directional light
// is drawn with its whole program (within the meshes' rectangles) and where
// with the program of its background shadow alone (outside them: no mesh
// pixel there, the albedo holds what it was cleared to). The pieces never
// overlap; a rectangle whose outside would take too many pieces stays whole.
// A light that shadows the background is drawn only within the meshes'
// rectangles and the finer pixels of its receivers outside them (fine),
// which its clips hold.
void SplitAtMeshes(const DeferredRectList& clips, const std::vector<DeferredRect>* fine,
                   std::vector<DeferredRect>* whole, std::vector<DeferredRect>* background) {
  if (fine) {
    const DeferredRectList& meshes = Deferred_MeshRects;
    for (int r = 0; r < clips.count; ++r) {
      for (int m = 0; m < meshes.count; ++m) {
        const DeferredRect inside = DeferredRect_Intersect(clips.rects[r], meshes.rects[m]);
        if (!DeferredRect_IsEmpty(inside)) whole->push_back(inside);
      }
    }
    background->insert(background->end(), fine->begin(), fine->end());
    return;
  }
  const DeferredRectList& meshes = Deferred_MeshRects;
  for (int r = 0; r < clips.count; ++r) {
    const DeferredRect& clip = clips.rects[r];
    DeferredRect outside[DeferredRectList::kCapacity];
    const int count = DeferredRect_SubtractAll(clip, meshes.rects, meshes.count, outside,
                                               DeferredRectList::kCapacity);
    if (count < 0) {
      whole->push_back(clip);
      continue;
    }
    background->insert(background->end(), outside, outside + count);
    for (int m = 0; m < meshes.count; ++m) {
      const DeferredRect inside = DeferredRect_Intersect(clip, meshes.rects[m]);
      if (!DeferredRect_IsEmpty(inside)) whole->push_back(inside);
    }
  }
}

// Works out every light and volume and notes them as items, so that the
// frame can say which pixels of the light target (and the G-buffer) it
// reads before any is drawn.
DeferredLightsPlan PlanDeferredLights(kvRenderContext* context) {
  const DeferredSceneCalls& scene = DeferredScene();
  DeferredLightsPlan frame;
  frame.quad = MakeLightQuad(context);
  frame.cubeIndexCount = Deferred_MakeCubeMesh(&frame.cube, &frame.cubeIndices, 1);
  frame.dynamic = Deferred_NeedsShadowMap();
  const DeferredCamera camera = Deferred_GetCamera();
  const kvVector3F cameraPosition = Position(camera.cameraToWorld);
  const int count = scene.countDeferredLights();
  // The resolve darkens the background by the light target's alpha (the
  // environment shadows and ambient occlusion) times this strength: with
  // none, what the lights write there is never seen.
  const bool occlusionShows = Deferred_GetResolveSettings().aoStrength > 0.0f;

  for (uint32_t kind = DeferredLight_Gradient; kind <= DeferredLight_DirectionalCircular; ++kind) {
    for (int i = 0; i < count; ++i) {
      DeferredLightInfo light{};
      if (!scene.getDeferredLight(i, kind, &light)) continue;
      LightVolume volume;
      if (!VolumeOf(light, kind, camera, frame, &volume)) continue;
      const int mode = light.castsShadow;
      const bool casts = CastsShadow(light, cameraPosition);
      // The map is rendered (and sampled) only while shadow maps are drawn;
      // an "_env" program's shadow falls on the background too.
      const bool rendered = casts && frame.dynamic;
      const LightShadowView shadow =
          rendered ? ShadowViewOf(light, kind, volume.cone) : LightShadowView{};
      const bool shadowsBackground = rendered && mode != 1 && occlusionShows;

      LightPlan plan{};
      plan.program = LightProgram(kind, casts, mode);
      plan.depthCompare = casts && mode == 2 ? 0 : 2;
      // The sun's full-screen quad lies behind every mesh and in front of
      // the cleared depth: drawn without a depth test, the scene depth's
      // test can split its pixels between the meshes' and the others.
      plan.byDepth = shadowsBackground && !volume.useCube && Deferred_SunSplitByDepthForTest &&
                     plan.program == DeferredProgram_CharLightDirectionalShadowEnv &&
                     plan.depthCompare == kvDepthAlways;
      std::vector<DeferredRect> fine;
      plan.clips =
          LightClips(volume, shadowsBackground ? &shadow : nullptr, camera, plan.byDepth, &fine);
      if (plan.clips.count == 0) continue;  // it changes no pixel
      plan.id = DeferredItem_Light | (static_cast<uint64_t>(kind) << 16) |
                static_cast<uint32_t>(i & 0xffff);
      plan.light = light;
      plan.kind = kind;
      plan.useCube = volume.useCube;
      plan.lightIndex = i;
      plan.rendered = rendered;
      if (plan.program == DeferredProgram_CharLightDirectionalShadowEnv) {
        SplitAtMeshes(plan.clips, shadowsBackground ? &fine : nullptr, &plan.whole,
                      &plan.background);
      } else if (shadowsBackground) {
        SplitAtMeshes(plan.clips, &fine, &plan.whole, &plan.whole);
      } else {
        plan.whole.assign(plan.clips.rects, plan.clips.rects + plan.clips.count);
      }
      FillLightConstants(&plan, volume, camera, rendered ? &shadow : nullptr);
      NoteLightItems(plan, rendered ? &shadow : nullptr, camera);
      frame.lights.push_back(plan);
    }
  }
  if (occlusionShows) frame.occlusion = PlanOcclusion(camera, frame.cubeIndexCount);
  return frame;
}

// Draws the planned lights and volumes within the pixels of the light
// target the frame reads (every pixel for null; the rectangles never
// overlap).
void DrawDeferredLights(kvRenderContext* context, const DeferredLightsPlan& frame,
                        const DeferredRectList* region) {
  kv_RenderContext_PushMarker(context, "Deferred lights");
  kvVertexBuffer* const quad = frame.quad;
  kvVertexBuffer* const cube = frame.cube;
  kvIndexBuffer* const cubeIndices = frame.cubeIndices;
  const int cubeIndexCount = frame.cubeIndexCount;
  const bool dynamic = frame.dynamic;
  const DeferredRect full = Deferred_FullTarget();
  if (region) Deferred_PartialLights += 1;

  Deferred_BeginShadowMaps();
  BindLightTarget(context);
  kv_RenderContext_SetDepthState(context, 0, 0);
  if (region) {
    for (int r = 0; r < region->count; ++r) {
      Deferred_ClipTo(context, region->rects[r]);
      kv_RenderContext_ClearColourInClip(context, 0.0f, 0.0f, 0.0f, 0.0f);
    }
    kv_RenderContext_ClearClipRect(context);
  } else {
    kv_RenderContext_Clear(context, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  }
  Deferred_BindGBufferTextures(context, 0, 1);

  bool first = true;
  uint32_t previousKind = 0;
  int previousProgram = -1;
  int previousDepthCompare = -1;
  kvVertexBuffer* previousGeometry = nullptr;
  for (const LightPlan& plan : frame.lights) {
    if (first || plan.kind != previousKind) {
      // Each kind starts its state afresh.
      first = true;
      previousProgram = -1;
      previousDepthCompare = -1;
      previousGeometry = nullptr;
      previousKind = plan.kind;
    }
    // Its pixels within the region.
    const auto within = [region](const std::vector<DeferredRect>& rects) {
      if (!region) return rects;
      std::vector<DeferredRect> pieces;
      for (const DeferredRect& r : rects) {
        for (int k = 0; k < region->count; ++k) {
          const DeferredRect piece = DeferredRect_Intersect(r, region->rects[k]);
          if (!DeferredRect_IsEmpty(piece)) pieces.push_back(piece);
        }
      }
      return pieces;
    };
    const std::vector<DeferredRect> whole = within(plan.whole);
    const std::vector<DeferredRect> background = within(plan.background);
    if (whole.empty() && background.empty()) continue;  // nothing of it is read this frame
    const DeferredLightInfo& light = plan.light;
    kvVertexBuffer* geometry = plan.useCube ? cube : quad;
    kvConstantBlock vertexBlock, pixelBlock;
    auto* vertex = Deferred_AllocConstants<CharacterLightVertexConstants>(context, &vertexBlock);
    auto* pixel = Deferred_AllocConstants<CharacterLightFragmentConstants>(context, &pixelBlock);
    if (!vertex || !pixel) {
      // Not all drawn: the next frame is drawn whole.
      Deferred_NoteItem(DeferredItem_Light | 0xffffffu, 0, full);
      break;
    }
    *vertex = plan.vertex;
    *pixel = plan.pixel;
    if (plan.rendered) {
      Deferred_ShadowMap(plan.id, light.transform, plan.kind, light.sizeX, light.sizeY,
                         light.shadowNear, light.sizeZ, cube, cubeIndices, cubeIndexCount,
                         &pixel->WorldToShadowMap);
      BindLightTarget(context);
      kv_RenderContext_ResetColorMask(context);
      Deferred_BindGBufferTextures(context, 0, 1);
    }
    // Program and render state change only when the light needs others
    // than the previous one, or after a shadow map was rendered.
    const bool rendered = plan.rendered;
    if (first || rendered || plan.program != previousProgram) {
      kv_RenderContext_SetProgram(context, Deferred_GetProgram(plan.program));
    }
    if (first || rendered || plan.depthCompare != previousDepthCompare) {
      kv_RenderContext_SetAlphaBlendEnabled(context, 1, 1);
      kv_RenderContext_SetCullMode(context, 1);
      kv_RenderContext_SetDepthState(context, plan.depthCompare, 0);
    }
    kv_RenderContext_PushMarker(context, kKindMarkers[plan.kind]);
    if (geometry != previousGeometry || rendered) {
      kv_RenderContext_SetVertexBuffer(context, geometry);
    }
    kv_RenderContext_SetConstants(context, &vertexBlock, 1);
    kv_RenderContext_SetConstants(context, &pixelBlock, 0);
    const auto drawIn = [&](const DeferredRect* rects, size_t count) {
      for (size_t r = 0; r < count; ++r) {
        Deferred_ClipTo(context, rects[r]);
        if (plan.useCube) {
          kv_RenderContext_DrawIndexedPrimitives(context, 4, cubeIndices, 0, cubeIndexCount);
        } else {
          kv_RenderContext_DrawPrimitives(context, 4, 0, 6);
        }
      }
    };
    // Split by the scene depth: the whole program on the meshes' pixels
    // (a mesh's depth passes "less or equal"), the background's on the
    // others (the cleared depth passes "greater"); a software GL skips the
    // blocks of pixels that fail.
    if (plan.byDepth) kv_RenderContext_SetDepthState(context, kvDepthLessEqual, 0);
    drawIn(whole.data(), whole.size());
    if (!background.empty()) {
      kv_RenderContext_SetProgram(
          context, Deferred_GetProgram(DeferredProgram_CharLightDirectionalShadowEnvBackground));
      kv_RenderContext_SetConstants(context, &vertexBlock, 1);
      kv_RenderContext_SetConstants(context, &pixelBlock, 0);
      if (plan.byDepth) kv_RenderContext_SetDepthState(context, kvDepthGreater, 0);
      drawIn(background.data(), background.size());
    }
    kv_RenderContext_PopMarker(context);
    first = false;
    previousProgram = background.empty() ? plan.program : -1;
    previousDepthCompare = plan.byDepth ? -1 : plan.depthCompare;
    previousGeometry = geometry;
  }
  kv_RenderContext_ClearClipRect(context);
  if (dynamic) RenderBucket_Reset(Deferred_ShadowMeshesBucket);
  kv_RenderContext_PopMarker(context);

  AmbientOcclusion(context, frame.occlusion, region, cube, cubeIndices, cubeIndexCount);
  kv_RenderContext_SetDepthState(context, 2, 0);
  kv_RenderContext_SetCullMode(context, 0);
}

// A cutscene light's draw, worked out before anything is drawn: its
// program and its constant block's bytes.
struct CutsceneLightPlan {
  int program = 0;
  size_t size = 0;
  const LayoutDescriptor* layout = nullptr;
  alignas(16) unsigned char constants[std::max({sizeof(DeferredDirectConstants),
                                                sizeof(DeferredOmniConstants),
                                                sizeof(DeferredSpotConstants)})] = {};
};

template <class T>
T* PlanBlock(CutsceneLightPlan* plan, int program) {
  plan->program = program;
  plan->size = sizeof(T);
  plan->layout = kv_Layout_GetDescriptor<T>();
  return reinterpret_cast<T*>(plan->constants);
}

// Light type 0 directional, 2 omni, 3 spot.
CutsceneLightPlan PlanCutsceneLight(const DeferredCutsceneLight& light) {
  CutsceneLightPlan plan;
  if (light.type == 0) {
    auto* c = PlanBlock<DeferredDirectConstants>(&plan, DeferredProgram_LightDirect);
    c->LightSettings = {light.attenuation1, light.attenuation2, 0.0f, 0.0f};
    kvVector4F_FromVector3(&c->LightColor, light.colour, 1.0f);
    kvVector4F_FromVector3(&c->LightDirection, light.direction, 0.0f);
  } else if (light.type == 2) {
    auto* c = PlanBlock<DeferredOmniConstants>(&plan, DeferredProgram_LightOmni);
    c->LightSettings = {light.attenuation1, light.attenuation2, 0.0f, 0.0f};
    kvVector4F_FromVector3(&c->LightColor, light.colour, 0.0f);
    kvVector4F_FromVector3(&c->LightPosition, light.position, 1.0f);
  } else {
    auto* c = PlanBlock<DeferredSpotConstants>(&plan, DeferredProgram_LightSpot);
    c->LightSettings = {light.attenuation1, light.attenuation2, light.cosInner, light.cosOuter};
    kvVector4F_FromVector3(&c->LightColor, light.colour, 0.0f);
    kvVector4F_FromVector3(&c->LightPosition, light.position, 1.0f);
    kvVector4F_FromVector3(&c->LightDirection, light.direction, 1.0f);
  }
  return plan;
}

// Works out every cutscene light and notes it as items (one a rectangle of
// the meshes), with the meshes' rectangles themselves: the resolve and the
// lights keep to them, so pixels that join or leave them are redone.
std::vector<CutsceneLightPlan> PlanCutsceneLights(void) {
  const DeferredSceneCalls& scene = DeferredScene();

  // The actors the omni and spot lights may reach.
  kvVector3F positions[kCutsceneActorLimit];
  float radii[kCutsceneActorLimit];
  const int actors = std::clamp(scene.getDrawListCount(), 0, kCutsceneActorLimit);
  for (int a = 0; a < actors; ++a) {
    positions[a] = kvVector3F_Zero;
    radii[a] = 0.0f;
    scene.getDrawListActorBounds(a, &positions[a], &radii[a]);
  }
  std::vector<CutsceneLightPlan> plans;
  const int count = Deferred_MeshRects.count == 0 ? 0 : scene.countCutsceneLights();
  for (int i = 0; i < count; ++i) {
    DeferredCutsceneLight light{};
    if (!scene.getCutsceneLight(i, &light)) continue;
    if (light.type != 0 && light.type != 2 && light.type != 3) continue;
    if (light.type != 0) {
      bool reaches = false;
      for (int a = 0; a < actors && !reaches; ++a) {
        const float reach = light.attenuation2 + radii[a];
        reaches = reach * reach > kv_Vector3_DistanceSquared(positions[a], light.position);
      }
      if (!reaches) continue;
    }
    plans.push_back(PlanCutsceneLight(light));
    CutsceneLightPlan& plan = plans.back();
    const kvConstantBlock none = {0, nullptr, nullptr};
    const kvConstantBlock block = {plan.size, &plan.constants, nullptr};
    const uint64_t print = BlocksPrint(none, block, plan.program);
    for (int r = 0; r < Deferred_MeshRects.count; ++r) {
      Deferred_NoteItem(DeferredItem_CutsceneLight | static_cast<uint32_t>(i), print,
                        Deferred_MeshRects.rects[r]);
    }
  }
  for (int r = 0; r < Deferred_MeshRects.count; ++r) {
    Deferred_NoteItem(DeferredItem_MeshRects, 1, Deferred_MeshRects.rects[r]);
  }
  return plans;
}

// Draws the planned cutscene lights where the resolve reads the light: the
// meshes' pixels within the region the frame redoes (all of them for
// null). The resolve reads the light only where a mesh is (the actor
// shadows drawn afterwards write their own), so the lights keep to the
// meshes.
void DrawCutsceneLights(kvRenderContext* context, const std::vector<CutsceneLightPlan>& plans,
                        const DeferredRectList* region) {
  kv_RenderContext_PushMarker(context, "Rasterize cutscene light sources");
  const bool partial = region != nullptr;
  if (partial) Deferred_PartialLights += 1;
  const std::vector<DeferredRect> pixels = Deferred_MeshPixelsIn(region);
  kv_RenderContext_PushMarker(context, "Clear light buffer");
  BindLightTarget(context);
  kv_RenderContext_SetDepthState(context, 0, 0);
  if (partial) {
    for (const DeferredRect& piece : pixels) {
      Deferred_ClipTo(context, piece);
      kv_RenderContext_ClearColourInClip(context, 0.0f, 0.0f, 0.0f, 0.0f);
    }
    kv_RenderContext_ClearClipRect(context);
  } else {
    kv_RenderContext_Clear(context, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  }
  kv_RenderContext_PopMarker(context);

  Deferred_BindGBufferTextures(context, 0, 1);
  kv_RenderContext_SetDepthState(context, 1, 0);
  kv_RenderContext_SetAlphaBlendEnabled(context, 1, 1);
  BindLightTarget(context);
  const kvConstantBlock none = {0, nullptr, nullptr};
  for (const CutsceneLightPlan& plan : plans) {
    kvConstantBlock block = {0, nullptr, nullptr};
    kv_RenderContext_AllocConstants(&block, context, plan.size, plan.layout);
    if (!block.data) {
      // Not all drawn: the next frame is drawn whole.
      Deferred_NoteItem(DeferredItem_CutsceneLight | 0xffffffu, 0, Deferred_FullTarget());
      break;
    }
    std::memcpy(block.data, &plan.constants, plan.size);
    kv_RenderContext_SetProgram(context, Deferred_GetProgram(plan.program));
    kv_RenderContext_SetConstants(context, &none, 1);
    kv_RenderContext_SetConstants(context, &block, 0);
    // Behind every mesh: the "less" test then passes on every mesh pixel,
    // however far the mesh is.
    Deferred_DrawBehindMeshesIn(context, pixels);
  }

  kv_RenderContext_PushMarker(context, "Shadows");
  kv_RenderContext_SetDepthTarget(context, SceneDepthTarget.target);
  kv_RenderContext_SetRenderTarget(context, 0, AlbedoTarget.target);
  kv_RenderContext_SetRenderTarget(context, 1, DistanceTarget.target);
  kv_RenderContext_SetRenderTarget(context, 2, LightTarget.target);
  kv_RenderContext_SetRenderTarget(context, 3, nullptr);
  RenderBucket_Draw(Deferred_ShadowBucket, 1, nullptr, nullptr);
  kv_RenderContext_PopMarker(context);
  kv_RenderContext_PopMarker(context);
}

// What lights the frame's meshes, worked out by Deferred_PlanLights for
// Deferred_DrawLights.
enum class Lighting { None, Deferred, Cutscene };
struct FrameLights {
  Lighting lighting = Lighting::None;
  DeferredLightsPlan deferred;
  std::vector<CutsceneLightPlan> cutscene;
};
FrameLights g_frameLights;

}  // namespace

void Deferred_PlanLights(void) {
  g_frameLights = FrameLights{};
  if (!Deferred_IsActive()) return;
  kvRenderContext* context = Deferred_PassContext();
  if (!context) return;
  const DeferredSceneCalls& scene = DeferredScene();
  if (scene.countDeferredLights() > 0) {
    g_frameLights.lighting = Lighting::Deferred;
    g_frameLights.deferred = PlanDeferredLights(context);
  } else if (scene.countCutsceneLights() > 0) {
    g_frameLights.lighting = Lighting::Cutscene;
    g_frameLights.cutscene = PlanCutsceneLights();
  }
}

void Deferred_DrawLights(const DeferredRectList* region) {
  const FrameLights frame = std::move(g_frameLights);
  g_frameLights = FrameLights{};
  if (!Deferred_IsActive()) return;
  kvRenderContext* context = Deferred_PassContext();
  if (frame.lighting == Lighting::Deferred) {
    g_unlitSaid = false;
    if (context) DrawDeferredLights(context, frame.deferred, region);
    return;
  }
  if (frame.lighting == Lighting::Cutscene) {
    g_unlitSaid = false;
    if (context) DrawCutsceneLights(context, frame.cutscene, region);  // clears the light buffer
    return;
  }
  Deferred_ClearLightBuffer();
  // Nothing lights the meshes: they come out black over the background. An
  // author meets this first, so it is said once for each setup so drawn.
  const DeferredSceneCalls& scene = DeferredScene();
  char setup[DeferredScene_SetupNameSize] = {};
  scene.getCurrentSetupName(setup);
  setup[DeferredScene_SetupNameSize - 1] = '\0';
  if (g_unlitSaid && std::strcmp(setup, g_unlitSetup) == 0) return;
  g_unlitSaid = true;
  std::memcpy(g_unlitSetup, setup, sizeof g_unlitSetup);
  kv_Log_Printf(
      "[Deferred] - the setup \"%s\" is drawn with no light: its set has neither a "
      ".setx companion nor _lca.l3d cutscene lights, so its actors show black",
      setup);
}

void Deferred_Lights(void) {
  Deferred_PlanLights();
  Deferred_DrawPendingSmoothLighting(nullptr);
  Deferred_DrawLights(nullptr);
}

// Resolve ---------------------------------------------------------------------------------------

DeferredResolveSettings Deferred_GetResolveSettings(void) {
  DeferredResolveSettings settings = {
      {1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, 0.0f, 1.0f, 1.0f, 0.5f};
  DeferredScene().findNearestResolvePoint(&settings);
  return settings;
}

void Deferred_FillResolveCommon(kvVector4F* envShadow, kvVector4F* shadowBlack, kvVector4F* iris,
                                const DeferredResolveSettings& settings) {
  const float range = settings.maximumLuminance - settings.minimumLuminance;
  *envShadow = {settings.minimumLuminance, range != 0.0f ? 1.0f / range : 0.0f, settings.power,
                0.0f};
  kvVector4F_FromVector3(shadowBlack, settings.shadowBlack, settings.aoStrength);
  float fraction = 0.0f, centreX = 0.0f, centreY = 0.0f;
  RenderHost_Calls().irisState(&fraction, &centreX, &centreY);
  const float s = 1.0f / (1.0f - fraction + 0.00001f) - 1.0f;
  *iris = {centreX, 1.0f - centreY, s * 640.0f / 480.0f, s};
}

void Deferred_FillCharResolveConstants(CharacterLightResolveConstants* c) {
  const DeferredResolveSettings settings = Deferred_GetResolveSettings();
  Deferred_FillResolveCommon(&c->EnvShadow_MinLuminance_InvDeltaLuminance_Power,
                             &c->Shadow_Black_AoStrength, &c->Iris_Center_Size, settings);
  kvVector4F_FromVector3(&c->Shadow_White_LightType, settings.shadowWhite, 0.0f);
}

namespace {

// Whether the plain resolve gives the pixels no item reaches what the whole
// one gives them: there the occlusion is 0 and the shadow colours' mix is
// the shadow white itself, as long as no constant is infinite or not a
// number.
bool PlainResolveHolds(const CharacterLightResolveConstants& c) {
  const kvVector4F* const blocks[] = {&c.EnvShadow_MinLuminance_InvDeltaLuminance_Power,
                                      &c.Shadow_Black_AoStrength, &c.Shadow_White_LightType};
  for (const kvVector4F* v : blocks) {
    if (!std::isfinite(v->x) || !std::isfinite(v->y) || !std::isfinite(v->z) ||
        !std::isfinite(v->w)) {
      return false;
    }
  }
  return true;
}

// Whether the plain resolve gives the background as it is: its shadow white
// is 1 and the iris open over every pixel (the distance of every corner of
// the picture from the iris centre, scaled as the program scales it, well
// within 1), while the background's pixels are all opaque (the plain
// resolve writes an alpha of 1). Then a copy of the background's pixels is
// the plain resolve's picture, bit for bit, and far cheaper to a software
// GL than a pass of its program.
bool PlainResolveCopies(const CharacterLightResolveConstants& c) {
  if (!Deferred_View.backdrop.opaque || Deferred_FrameTarget != ImmediateTarget.target) {
    return false;
  }
  const kvVector4F& white = c.Shadow_White_LightType;
  if (white.x != 1.0f || white.y != 1.0f || white.z != 1.0f) return false;
  const kvVector4F& iris = c.Iris_Center_Size;
  for (const float u : {0.0f, 1.0f}) {
    for (const float v : {0.0f, 1.0f}) {
      const float dx = (u - iris.x) * iris.z, dy = (v - iris.y) * iris.w;
      if (!(std::sqrt(dx * dx + dy * dy) < 0.999f)) return false;
    }
  }
  return true;
}

// The resolve of a set lit by its deferred lights within the rectangles
// (all of the target for null). When the frame drew the G-buffer and the
// light target from its items (byItems), each tile takes the cheapest
// program that gives it what the whole one gives: the tiles a mesh's
// rectangle reaches the whole program, those only lights reach the
// background's alone, those no item reaches the plain one (the background
// alone), each with the same full-screen quad and constants; else the whole
// program everywhere.
void DrawCharResolve(kvRenderContext* context, const kvConstantBlock& block,
                     const DeferredRectList* rects, bool byItems) {
  DeferredItemSplit split, piece;
  const DeferredRect whole = Deferred_FullTarget();
  const int count = rects ? rects->count : 1;
  for (int r = 0; r < count; ++r) {
    const DeferredRect area = rects ? rects->rects[r] : whole;
    if (!byItems) {
      split.meshes.push_back(area);
      continue;
    }
    Deferred_SplitByItems(area, &piece);
    split.meshes.insert(split.meshes.end(), piece.meshes.begin(), piece.meshes.end());
    split.items.insert(split.items.end(), piece.items.begin(), piece.items.end());
    split.plain.insert(split.plain.end(), piece.plain.begin(), piece.plain.end());
  }
  if (!PlainResolveHolds(*static_cast<const CharacterLightResolveConstants*>(block.data))) {
    split.items.insert(split.items.end(), split.plain.begin(), split.plain.end());
    split.plain.clear();
  }
  const auto& constants = *static_cast<const CharacterLightResolveConstants*>(block.data);
  if (!split.plain.empty() && PlainResolveCopies(constants)) {
    for (const DeferredRect& r : split.plain) {
      kv_RenderContext_CopyFromTarget(context, ImmediateTarget.target, r.x0, r.y0, r.x1 - r.x0,
                                      r.y1 - r.y0, r.x0, r.y0);
    }
    Deferred_CopiedPlainResolves += 1;
    split.plain.clear();
  }
  const kvConstantBlock none = {0, nullptr, nullptr};
  const std::pair<int, const std::vector<DeferredRect>*> passes[] = {
      {DeferredProgram_CharResolve, &split.meshes},
      {DeferredProgram_CharResolveBackground, &split.items},
      {DeferredProgram_CharResolvePlain, &split.plain}};
  for (const auto& [program, pieces] : passes) {
    if (pieces->empty()) continue;
    kv_RenderContext_SetProgram(context, Deferred_GetProgram(program));
    kv_RenderContext_SetConstants(context, &none, 1);
    kv_RenderContext_SetConstants(context, &block, 0);
    Deferred_DrawFullScreenQuadIn(context, *pieces);
  }
}

void ResolveIn(const DeferredRectList* rects, bool byItems) {
  if (!Deferred_IsActive()) return;
  kvRenderContext* context = Deferred_PassContext();
  if (!context) return;
  kv_RenderContext_PushMarker(context, "Deferred resolve");
  ProfileScope profile("Deferred_Resolve");
  const DeferredSceneCalls& scene = DeferredScene();
  Deferred_BindGBufferTextures(context, 1, 1);
  const bool full = scene.countDeferredLights() > 0 || scene.countCutsceneLights() == 0;
  kv_RenderContext_SetDepthState(context, full ? 0 : 1, 0);
  kv_RenderContext_SetAlphaBlendEnabled(context, 0, 0);

  kvConstantBlock block;
  const kvConstantBlock none = {0, nullptr, nullptr};
  if (full) {
    auto* c = Deferred_AllocConstants<CharacterLightResolveConstants>(context, &block);
    if (c) Deferred_FillCharResolveConstants(c);
    kv_RenderContext_SetProgram(context, Deferred_GetProgram(DeferredProgram_CharResolve));
  } else {
    auto* c = Deferred_AllocConstants<DeferredResolveConstants>(context, &block);
    if (c) c->ViewDistance = {Deferred_GetCamera().focal, 0.0f, 0.0f, 0.0f};
    kv_RenderContext_SetProgram(context, Deferred_GetProgram(DeferredProgram_Resolve));
  }
  if (block.data) {
    kv_RenderContext_SetConstants(context, &none, 1);
    kv_RenderContext_SetConstants(context, &block, 0);
    Deferred_BindTarget(context, ResolveTarget, SceneDepthTarget.target);
    if (full) {
      DrawCharResolve(context, block, rects, byItems);
    } else {
      // With only cutscene lights the "less" test keeps the pass to the
      // meshes' pixels (its quad lies behind every mesh), over the
      // background in the resolve target.
      Deferred_DrawBehindMeshesIn(context, Deferred_MeshPixelsIn(rects));
    }
  }
  kv_RenderContext_PopMarker(context);
}

}  // namespace

void Deferred_Resolve(void) {
  ResolveIn(nullptr, false);
}

void Deferred_ResolveIn(const DeferredRectList* rects) {
  ResolveIn(rects, false);
}

void Deferred_ResolveFrameIn(const DeferredRectList* rects) {
  ResolveIn(rects, true);
}

// FXAA
// -----------------------------------------------------------------------------------------------

void Deferred_FillPostProcessConstants(DeferredPostProcessConstants* block, int width, int height) {
  const float w = static_cast<float>(std::max(width, 1));
  const float h = static_cast<float>(std::max(height, 1));
  const float n = Deferred_FxaaSubpixelSpread;
  block->FXAAPosOffset = {-0.5f / w, -0.5f / h, 0.5f / w, 0.5f / h};
  block->FXAARcpFrameOpt1 = {-n / w, -n / h, n / w, n / h};
  block->FXAARcpFrameOpt2 = {-2.0f / w, -2.0f / h, 2.0f / w, 2.0f / h};
  block->FXAAEdgeSharpness = Deferred_FxaaEdgeSharpness;
  block->FXAAEdgeThreshold = Deferred_FxaaEdgeThreshold;
  block->FXAAEdgeThresholdMin = Deferred_FxaaEdgeThresholdMin;
}

int Deferred_FxaaInTwoPassesForTest = 1;

void Deferred_PostProcessPass(void) {
  Deferred_PostProcessPassIn(nullptr);
}

namespace {

// A target of FXAA's own, made at its first use and again when its size
// changes; null when the driver cannot make it (that size is then not
// asked for again).
struct PostProcessScratch {
  kvRenderTarget* target = nullptr;
  int refusedWidth = 0, refusedHeight = 0;

  kvRenderTarget* Of(int width, int height, uint32_t format) {
    if (width <= 0 || height <= 0) return nullptr;
    int madeWidth = -1, madeHeight = -1;
    if (target) kv_RenderTarget_GetInfo(target, &madeWidth, &madeHeight, nullptr);
    if (target && madeWidth == width && madeHeight == height) return target;
    if (width == refusedWidth && height == refusedHeight) return nullptr;
    RenderTarget_Recreate(&target, width, height, format);
    if (!target || !kv_RenderTarget_IsComplete(target)) {
      if (target) kv_RenderTarget_Free(target);
      target = nullptr;
      refusedWidth = width;
      refusedHeight = height;
    }
    return target;
  }
};

// FXAA's blocks: squares of 4 x 4 pixels of the final target, as a
// software GL shades them together.
constexpr int kFxaaBlock = 4;

// The depth buffer of FXAA's two steps, of the final target's size (FXAA
// is drawn in one pass without it).
kvRenderTarget* PostProcessDepth(void) {
  static PostProcessScratch depth;
  int width = 0, height = 0;
  kv_RenderTarget_GetInfo(FinalTarget.target, &width, &height, nullptr);
  return depth.Of(width, height, kvFormat_Depth);
}

// The target of FXAA's blocks' program, a pixel for each block of the final
// target.
kvRenderTarget* PostProcessBlocks(void) {
  static PostProcessScratch blocks;
  int width = 0, height = 0;
  kv_RenderTarget_GetInfo(FinalTarget.target, &width, &height, nullptr);
  return blocks.Of((width + kFxaaBlock - 1) / kFxaaBlock, (height + kFxaaBlock - 1) / kFxaaBlock,
                   kvFormat_8x1);
}

// The blocks a rectangle of pixels touches.
DeferredRect BlocksOf(const DeferredRect& r) {
  return {r.x0 / kFxaaBlock, r.y0 / kFxaaBlock, (r.x1 + kFxaaBlock - 1) / kFxaaBlock,
          (r.y1 + kFxaaBlock - 1) / kFxaaBlock};
}

// The pixels of the blocks FXAA changes within the areas, as rectangles
// (runs of blocks along a row, joined with the same run of the rows above):
// the blocks' program drawn within the areas' blocks, then read. Every block
// of the areas when they cannot be read.
std::vector<DeferredRect> EdgeBlocks(kvRenderContext* context, kvRenderTarget* blocks,
                                     const kvConstantBlock& block,
                                     const std::vector<DeferredRect>& areas) {
  const kvConstantBlock none = {0, nullptr, nullptr};
  Deferred_BindTarget(context, DeferredTarget{blocks, nullptr}, nullptr);
  kv_RenderContext_SetDepthState(context, kvDepthAlways, 0);
  kv_RenderContext_SetProgram(context, Deferred_GetProgram(DeferredProgram_PostProcessBlocks));
  kv_RenderContext_SetConstants(context, &none, 1);
  kv_RenderContext_SetConstants(context, &block, 0);
  DeferredRect bounds = BlocksOf(areas.front());
  for (const DeferredRect& area : areas) {
    const DeferredRect b = BlocksOf(area);
    bounds = {std::min(bounds.x0, b.x0), std::min(bounds.y0, b.y0), std::max(bounds.x1, b.x1),
              std::max(bounds.y1, b.y1)};
    kv_RenderContext_SetClipRect(context, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
    Deferred_DrawFullScreenQuad(0);
  }
  kv_RenderContext_ClearClipRect(context);
  const int columns = bounds.x1 - bounds.x0, rows = bounds.y1 - bounds.y0;
  std::vector<uint8_t> edge(static_cast<size_t>(columns) * static_cast<size_t>(rows), 1);
  if (!kv_RenderContext_ReadTarget(context, blocks, bounds.x0, bounds.y0, columns, rows,
                                   edge.data())) {
    std::fill(edge.begin(), edge.end(), uint8_t{1});
  }
  // Runs of edge blocks along each row; a run the row above had too (the
  // same columns) lengthens its rectangle, else one ends and one starts.
  std::vector<DeferredRect> rects, open, next;
  for (int y = 0; y < rows; ++y) {
    const uint8_t* row = &edge[static_cast<size_t>(y) * columns];
    size_t o = 0;
    next.clear();
    for (int x = 0; x < columns;) {
      if (!row[x]) {
        ++x;
        continue;
      }
      int end = x;
      while (end < columns && row[end]) ++end;
      DeferredRect run = {(bounds.x0 + x) * kFxaaBlock, (bounds.y0 + y) * kFxaaBlock,
                          (bounds.x0 + end) * kFxaaBlock, (bounds.y0 + y + 1) * kFxaaBlock};
      while (o < open.size() && open[o].x0 < run.x0) rects.push_back(open[o++]);
      if (o < open.size() && open[o].x0 == run.x0) {
        if (open[o].x1 == run.x1) {
          run.y0 = open[o].y0;
        } else {
          rects.push_back(open[o]);
        }
        ++o;
      }
      next.push_back(run);
      x = end;
    }
    rects.insert(rects.end(), open.begin() + static_cast<std::ptrdiff_t>(o), open.end());
    open.swap(next);
  }
  rects.insert(rects.end(), open.begin(), open.end());
  // Cut to the areas.
  std::vector<DeferredRect> cut;
  for (const DeferredRect& r : rects) {
    for (const DeferredRect& area : areas) {
      const DeferredRect c = DeferredRect_Intersect(r, area);
      if (!DeferredRect_IsEmpty(c)) cut.push_back(c);
    }
  }
  return cut;
}

// The depth buffer bound with the final target set where FXAA's program is
// to run: cleared to 0 within the areas (its quad, at depth 0.5, fails
// "less" there), then 0.75 over the rectangles, without a colour written.
void OpenDepthIn(kvRenderContext* context, const std::vector<DeferredRect>& areas,
                 const std::vector<DeferredRect>& rects) {
  int width = 0, height = 0;
  kv_RenderTarget_GetInfo(FinalTarget.target, &width, &height, nullptr);
  if (rects.empty() || width <= 0 || height <= 0) return;
  kvVertexBuffer* buffer =
      Deferred_AllocVertices<TexturedQuadVertex>(context, static_cast<int>(rects.size()) * 6);
  auto* v = buffer ? static_cast<TexturedQuadVertex*>(kv_Buffer_Lock(buffer)) : nullptr;
  if (!v) {
    // No room for the rectangles: FXAA's program runs over the whole areas.
    for (const DeferredRect& area : areas) {
      Deferred_ClipTo(context, area);
      kv_RenderContext_ClearInClip(context, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    }
    kv_RenderContext_ClearClipRect(context);
    return;
  }
  const auto clipX = [width](int x) { return static_cast<float>(x) / width * 2.0f - 1.0f; };
  const auto clipY = [height](int y) { return static_cast<float>(y) / height * 2.0f - 1.0f; };
  for (const DeferredRect& r : rects) {
    const float x0 = clipX(r.x0), x1 = clipX(r.x1), y0 = clipY(r.y0), y1 = clipY(r.y1);
    const float corners[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
    for (const auto& c : corners) {
      *v = TexturedQuadVertex{};
      v->Position = {c[0], c[1], 0.5f};
      ++v;
    }
  }
  kv_Buffer_Unlock(buffer);
  kv_RenderContext_SetDepthState(context, kvDepthAlways, 1);
  kv_RenderContext_SetColorMask(context, 0, 0, 0, 0);
  kv_RenderContext_SetProgram(context, Deferred_GetProgram(DeferredProgram_Copy));
  kv_RenderContext_SetVertexBuffer(context, buffer);
  kv_RenderContext_DrawPrimitives(context, 4, 0, static_cast<int>(rects.size()) * 6);
  kv_RenderContext_ResetColorMask(context);
}

// The full-screen quad over the final target, within the rectangles (whole
// for null).
void DrawPostProcessQuad(kvRenderContext* context, const DeferredRectList* rects) {
  if (rects) {
    Deferred_DrawFullScreenQuadIn(context, *rects);
  } else {
    Deferred_DrawFullScreenQuad(0);
  }
}

}  // namespace

uint32_t Deferred_FxaaEdgePixels = 0;
uint32_t Deferred_CopiedPlainResolves = 0;

void Deferred_PostProcessPassIn(const DeferredRectList* rects) {
  if (!Deferred_IsActive()) return;
  kvRenderContext* context = Deferred_PassContext();
  if (!context) return;
  kv_RenderContext_PushMarker(context, "Deferred Post Process");
  kvSurface* const textures[1] = {ResolveTarget.surface};
  kv_RenderContext_SetTextures(context, 1, textures);
  kv_RenderContext_SetSamplers(context, 1, &kLinearClamp);
  kv_RenderContext_SetDepthState(context, 0, 0);
  kv_RenderContext_SetAlphaBlendEnabled(context, 0, 0);
  kvConstantBlock block;
  if (auto* c = Deferred_AllocConstants<DeferredPostProcessConstants>(context, &block)) {
    int width = 0, height = 0;
    kv_RenderTarget_GetInfo(FinalTarget.target, &width, &height, nullptr);
    Deferred_FillPostProcessConstants(c, width, height);
    const kvConstantBlock none = {0, nullptr, nullptr};
    // A software GL runs every step of a program for every pixel, the
    // edges' samples too, whichever way each pixel branches; it skips the
    // program only for blocks of pixels that all fail an early depth test.
    // So FXAA is drawn in two steps where it can be: a program over a
    // sixteenth of the pixels finds the blocks of 4 x 4 pixels that FXAA
    // leaves as they are (the flat ones), the resolved picture is copied,
    // and FXAA's own program then draws only the other blocks, the depth
    // test keeping it from the flat ones. Together they give every pixel
    // what the one pass gives.
    kvRenderTarget* depth = Deferred_FxaaInTwoPassesForTest ? PostProcessDepth() : nullptr;
    kvRenderTarget* blocks = depth ? PostProcessBlocks() : nullptr;
    Deferred_FxaaEdgePixels = 0;
    // Where no block of the areas has an edge, the copy is the picture.
    bool edgesToDraw = true;
    if (blocks) {
      edgesToDraw = false;
      std::vector<DeferredRect> areas;
      const DeferredRect whole = DeferredRect_Full(width, height);
      for (int r = 0; r < (rects ? rects->count : 1); ++r) {
        const DeferredRect area = rects ? DeferredRect_Intersect(rects->rects[r], whole) : whole;
        if (!DeferredRect_IsEmpty(area)) areas.push_back(area);
      }
      if (!areas.empty()) {
        const std::vector<DeferredRect> edges = EdgeBlocks(context, blocks, block, areas);
        for (const DeferredRect& e : edges) {
          Deferred_FxaaEdgePixels += static_cast<uint32_t>((e.x1 - e.x0) * (e.y1 - e.y0));
        }
        edgesToDraw = !edges.empty();
        Deferred_BindTarget(context, FinalTarget, depth);
        kv_RenderContext_SetDepthState(context, kvDepthAlways, 1);
        for (const DeferredRect& area : areas) {
          Deferred_ClipTo(context, area);
          kv_RenderContext_ClearInClip(context, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
          kv_RenderContext_CopyFromTarget(context, ResolveTarget.target, area.x0, area.y0,
                                          area.x1 - area.x0, area.y1 - area.y0, area.x0, area.y0);
        }
        kv_RenderContext_ClearClipRect(context);
        OpenDepthIn(context, areas, edges);
      }
      kv_RenderContext_SetDepthState(context, kvDepthLess, 0);
    } else {
      Deferred_BindTarget(context, FinalTarget, nullptr);
    }
    if (edgesToDraw) {
      kv_RenderContext_SetTextures(context, 1, textures);
      kv_RenderContext_SetSamplers(context, 1, &kLinearClamp);
      kv_RenderContext_SetProgram(context, Deferred_GetProgram(DeferredProgram_PostProcess));
      kv_RenderContext_SetConstants(context, &none, 1);
      kv_RenderContext_SetConstants(context, &block, 0);
      DrawPostProcessQuad(context, rects);
    }
    kv_RenderContext_SetDepthState(context, kvDepthAlways, 0);
    // The depth buffer is made again when the size changes: no binding
    // may outlive it.
    kv_RenderContext_SetDepthTarget(context, nullptr);
  }
  kv_RenderContext_PopMarker(context);
}
