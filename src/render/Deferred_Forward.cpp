// The forward lighting path (advanced lighting off): the frame's one shadow
// light gets its shadow map, each submesh is drawn once lit by its model's
// light probes and, within the shadow light's reach, by that light per pixel,
// and the resolve composes the lit meshes over the background.
#include "gfx/kv_RenderContext.h"
#include "quadrix/qxMatrix.h"
#include "render/Deferred.h"
#include "render/DeferredScene.h"
#include "render/HardwareOverlay.h"
#include "render/Lightprobe.h"

namespace {

// This scales the light's shadow bias into the map's depth range; for example, a bias of 2 becomes
// 0.01.
constexpr float kShadowBiasScale = 0.005f;
// The resolve softens the bias further for the environment.
constexpr float kResolveBiasScale = 0.1f;

// Sampler state for the mesh texture, bound in slot 0 of each forward draw record; the shadow
// sampler below goes in slot 1.
constexpr kvSamplerState kMeshSampler = {0, 0, 1, 2};
constexpr kvSamplerState kShadowSampler = {2, 0, 1, 0};

// The forward pixel shader of a submesh.
int PixelShader(bool textured, const LightProbeSlot* slot) {
  // Out of the shadow light's reach, or without a slot, kind 0 selects the probe-only programs.
  // Kind 1 selects the spot programs and kind 2 the directional ones.
  const int kind = slot && slot->inReach ? slot->forwardProgramKind : 0;
  if (kind == 1) return textured ? DeferredForward_TexturedSpot : DeferredForward_UntexturedSpot;
  if (kind == 2) {
    return textured ? DeferredForward_TexturedDirectional : DeferredForward_UntexturedDirectional;
  }
  return textured ? DeferredForward_Textured : DeferredForward_Untextured;
}

// The slot's per-light block, built once per model and frame.
kvConstantBlock FragmentBlock(kvRenderContext* context, LightProbeSlot* slot) {
  // The block is built once, then returned from the slot until the slot's constantsBuilt flag is
  // cleared.
  if (slot && slot->constantsBuilt) return slot->constants;
  kvConstantBlock block;
  auto* constants = Deferred_AllocConstants<LitMeshFragmentConstants>(context, &block);
  const int kind = constants ? Deferred_FillLitMeshFragmentConstants(constants) : 0;
  // If allocation fails, the slot is not marked, so the next submesh of the model tries again.
  if (slot && constants) {
    slot->constants = block;
    slot->forwardProgramKind = kind;
    slot->constantsBuilt = 1;
  }
  return block;
}

}  // namespace

bool Deferred_ForwardShadowMap(void) {
  ShadowLightRecord& record = *Lightprobe_GetShadowLight();
  const DeferredSceneCalls& scene = DeferredScene();
  const bool dynamic = Deferred_NeedsShadowMap();
  kvVertexBuffer* cube = nullptr;
  kvIndexBuffer* cubeIndices = nullptr;
  // The cube mesh is built only when the scene has shadow casters; otherwise it is null with a
  // count of zero.
  const int cubeIndexCount =
      scene.countShadowCasters() > 0 ? Deferred_MakeCubeMesh(&cube, &cubeIndices, 1) : 0;
  DeferredLightInfo light{};
  // A missing light index, an index past the scene's light count, or a failed lookup returns false
  // before any map is started, and the record's shadow parameters stay as they were.
  if (record.lightIndex == Lightprobe_NoLight ||
      static_cast<int64_t>(record.lightIndex) >= scene.countDeferredLights() ||
      !scene.getDeferredLight(static_cast<int>(record.lightIndex), record.lightType, &light)) {
    return false;
  }
  // The records drawn with it sample the first map.
  Deferred_BeginShadowMaps();
  if (dynamic) {
    Deferred_ShadowMap(0, light.transform, record.lightType, light.sizeX, light.sizeY,
                       light.shadowNear, light.sizeZ, cube, cubeIndices, cubeIndexCount,
                       &record.worldToShadowMap);
    // The shadow pass changes the colour mask, so it is reset before any later pass draws colour.
    if (kvRenderContext* context = Deferred_PassContext()) kv_RenderContext_ResetColorMask(context);
  }
  // For example, softness 2 with a 1024 map gives 2/1024 = 0.001953. The last component records
  // whether a dynamic map was drawn this frame.
  record.shadowParameters = {
      light.shadowBias * kShadowBiasScale,
      light.shadowSoftness * (1.0f / static_cast<float>(Deferred_ShadowMapSize)),
      static_cast<float>(light.shadowQuality), dynamic ? 1.0f : 0.0f};
  return dynamic;
}

// The alpha argument is unnamed and ignored here.
int Deferred_DrawSubmeshForward(kvRenderContext* context, const qxMatrix34* placement,
                                kvVertexBuffer* vertexBuffer, kvSurface* texture, float red,
                                float green, float blue, float) {
  if (!context || !vertexBuffer) return 0;
  LightProbeSlot* slot = Lightprobe_GetCurrent();
  const DeferredCamera camera = Deferred_GetCamera();
  const kvMatrix4F model = Deferred_PlacementMatrix(placement);

  DrawRecord record{};
  auto* vertex =
      Deferred_AllocConstants<ForwardLitMeshVertexConstants>(context, &record.vertexConstants);
  if (!vertex) return 0;
  vertex->Model = model;
  vertex->View = camera.view;
  vertex->ViewDistance = {camera.focal, 1.0f, 1.0f, 1.0f};
  // Untextured submeshes, and colours negated by the caller, carry their colour in the last three
  // components; textured submeshes get 1, 1, 1.
  if (!texture || red < 0.0f) vertex->ViewDistance = {camera.focal, red, green, blue};
  if (slot) {
    kvVector4F_FromVector3(&vertex->ProbeCenter, slot->centre, 0.0f);
    kvVector4F_FromVector3(&vertex->ProbeSize, slot->probeSize, 0.0f);
    // Each direction's array takes Lightprobe_PointCount vectors; the slot stores irradiance as
    // [point][direction].
    kvVector4F* const directions[Lightprobe_DirectionCount] = {
        vertex->IrradianceXpos, vertex->IrradianceXneg, vertex->IrradianceYpos,
        vertex->IrradianceYneg, vertex->IrradianceZpos, vertex->IrradianceZneg};
    for (int d = 0; d < Lightprobe_DirectionCount; ++d) {
      for (int k = 0; k < Lightprobe_PointCount; ++k) {
        kvVector4F_FromVector3(&directions[d][k], slot->irradiance[k][d], 0.0f);
      }
    }
  }
  record.pixelConstants = FragmentBlock(context, slot);

  const bool low = slot && (slot->flags & Lightprobe_SmallOnScreen);
  record.primitiveKind = kvPrimitiveTriangles;
  // Slots flagged small on screen use program variant 1.
  record.program = Deferred_GetForwardProgram(low ? 1 : 0, PixelShader(texture != nullptr, slot));
  record.count = kvDrawEverything;
  record.vertexBuffer = vertexBuffer;
  record.depthCompare = kvDepthGreater;
  record.depthWrite = 1;
  // The shadow map is bound on every record, even when the slot is out of the light's reach.
  record.textureCount = record.samplerCount = 2;
  record.textures[0] = texture;
  record.textures[1] = ShadowMapTarget.surface;
  record.samplerStates[0] = kMeshSampler;
  record.samplerStates[1] = kShadowSampler;
  RenderBucket_Add(Deferred_AlbedoBucket, &record);

  // A shadow-casting copy is queued only for models in reach of the shadow light that are not tiny
  // on screen, and only while the scene has flagged lights.
  if (slot && slot->inReach && !(slot->flags & Lightprobe_TinyOnScreen) &&
      DeferredScene().countFlaggedDeferredLights() > 0) {
    DrawRecord shadow{};
    auto* constants = Deferred_AllocConstants<ShadowMeshConstants>(context, &shadow.vertexConstants);
    if (constants) {
      constants->LocalToWorld = model;
      shadow.primitiveKind = 4;
      shadow.program = Deferred_GetProgram(DeferredProgram_ShadowMesh);
      shadow.count = -2;
      shadow.vertexBuffer = vertexBuffer;
      shadow.depthCompare = 1;
      shadow.depthWrite = 1;
      RenderBucket_Add(Deferred_ShadowMeshesBucket, &shadow);
    }
  }
  // The result is 1 once the lit record is queued, whether or not the shadow record was added.
  return 1;
}

void Deferred_ForwardResolve(kvRenderTarget* outputTarget, kvRenderTarget* depthTarget) {
  if (!Deferred_IsActive()) return;
  kvRenderContext* context = Deferred_PassContext();
  if (!context) return;
  kv_RenderContext_PushMarker(context, "Deferred resolve");
  ProfileScope profile("Deferred_Resolve");
  // The resolve samples the G-buffer textures bound here.
  Deferred_BindGBufferTextures(context, 1, 1);

  kvConstantBlock block;
  auto* c = Deferred_AllocConstants<CharacterForwardLightResolveConstants>(context, &block);
  if (c) {
    const DeferredSceneCalls& scene = DeferredScene();
    const ShadowLightRecord& record = *Lightprobe_GetShadowLight();
    const DeferredResolveSettings settings = Deferred_GetResolveSettings();
    const DeferredCamera camera = Deferred_GetCamera();
    Deferred_FillResolveCommon(&c->EnvShadow_MinLuminance_InvDeltaLuminance_Power,
                               &c->Shadow_Black_AoStrength, &c->Iris_Center_Size, settings);
    const int flagged = scene.countFlaggedActors();
    // With no flagged actors, the w component (AO strength, by its name) is zeroed.
    if (flagged == 0) c->Shadow_Black_AoStrength.w = 0.0f;
    kvVector4F_FromVector3(&c->Shadow_White_LightType, settings.shadowWhite,
                           record.lightType != DeferredLight_Spot ? 1.0f : 0.0f);
    c->CameraToWorld = camera.cameraToWorld;
    qxMatrix34 actor{};
    // The first flagged actor's position is used; otherwise only the view distance is written.
    if (flagged > 0 && scene.getFlaggedActorTransform(0, &actor)) {
      c->AoWorldSpacePosition_ViewDistance = {actor.t.x, actor.t.y, actor.t.z, camera.focal};
    } else {
      c->AoWorldSpacePosition_ViewDistance.w = camera.focal;
    }
    // Without a usable shadow light the light members stay zero: no shadow.
    Deferred_FillForwardResolveConstants(c);
    // The resolve bias is scaled down a further tenfold beyond the shadow map's own scale.
    c->Shadow_Bias_Softness_Quality_Enabled.x *= kResolveBiasScale;
    // When no probes are in reach, the shadow is switched off by zeroing the enabled component.
    if (record.probesInReach == 0) c->Shadow_Bias_Softness_Quality_Enabled.w = 0.0f;

    const kvConstantBlock none = {0, nullptr, nullptr};
    kv_RenderContext_SetProgram(context, Deferred_GetProgram(DeferredProgram_CharResolveShadows));
    // Slot 1 gets an empty block and slot 0 the resolve constants.
    kv_RenderContext_SetConstants(context, &none, 1);
    kv_RenderContext_SetConstants(context, &block, 0);
    kv_RenderContext_SetDepthTarget(context, depthTarget);
    kv_RenderContext_SetRenderTarget(context, 0, outputTarget);
    // Targets 1 to 3 are unbound, so the quad writes only the output target.
    for (int slot = 1; slot < 4; ++slot) kv_RenderContext_SetRenderTarget(context, slot, nullptr);
    // With depth testing and writing off and blending off, the full-screen quad replaces the
    // output everywhere.
    kv_RenderContext_SetDepthState(context, 0, 0);
    kv_RenderContext_SetAlphaBlendEnabled(context, 0, 0);
    Deferred_DrawFullScreenQuad(0);
  }
  // The marker is popped even when the constants could not be allocated.
  kv_RenderContext_PopMarker(context);
}
