// Light probes: the 32 slots, the frame step, the lattice of each drawn model
// and the CPU evaluation of the set's lights at its points.
#include "render/Lightprobe.h"

#include <cmath>
#include <cstring>

#include "quadrix/qxCamera.h"
#include "quadrix/qxCore.h"
#include "quadrix/qxMatrix.h"
#include "render/Deferred.h"
#include "render/DeferredScene.h"

namespace {

// The shared probe state. `current` is the slot index of the open lattice, or -1 when none is
// open. `setupName` and `camera` hold the values seen at the last `Lightprobe_BeginFrame` so that
// a change can be detected. `rebuildRequested` is set by `Lightprobe_Invalidate`.
struct ProbeState {
  LightProbeSlot slots[Lightprobe_SlotCount];
  int current;
  char setupName[DeferredScene_SetupNameSize];
  const void* camera;
  bool rebuildRequested;
  ShadowLightRecord shadowLight;
};

ProbeState* NewState(void) {
  // Value-initialisation zeroes every slot, key and flag. Only the three "none" markers below need
  // setting, and `Lightprobe_ResetForTest` repeats the same three, so the two must be kept in
  // step.
  auto* state = new ProbeState();  // zeroed
  state->current = -1;
  state->shadowLight.lightIndex = Lightprobe_NoLight;
  state->shadowLight.lightType = Lightprobe_NoLight;
  return state;
}

// Created on first use of any accessor.
ProbeState& State(void) {
  // The state is built once, on the first call from any accessor, and is never freed.
  static ProbeState* state = NewState();
  return *state;
}

// These six directions use the same order as `AxisComponent` and as the second index of
// `irradiance`: +x, -x, +y, -y, +z, -z.
constexpr kvVector3F kAxes[Lightprobe_DirectionCount] = {
    {1.0f, 0.0f, 0.0f},  {-1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f},
    {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, 1.0f},  {0.0f, 0.0f, -1.0f},
};

float Dot(const kvVector3F& a, const kvVector3F& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
// Clamp to [0, 1]; NaN gives 0.
float Clamp01(float v) {
  // Written as `!(v > 0)` so that NaN also falls into the 0 branch along with non-positive values.
  if (!(v > 0.0f)) return 0.0f;
  return v < 1.0f ? v : 1.0f;
}
float Length(const kvVector3F& v) {
  return std::sqrt(Dot(v, v));
}
// normalise(a - b): the unit direction from b to a.
kvVector3F UnitDirection(const kvVector3F& a, const kvVector3F& b) {
  kvVector3F out;
  kv_Vector3_Normalize({a.x - b.x, a.y - b.y, a.z - b.z}, &out);
  return out;
}
kvVector3F Lerp(const kvVector3F& a, const kvVector3F& b, float t) {
  return {a.x * (1.0f - t) + b.x * t, a.y * (1.0f - t) + b.y * t, a.z * (1.0f - t) + b.z * t};
}
void Accumulate(kvVector3F* destination, const kvVector3F& source, float k) {
  destination->x += k * source.x;
  destination->y += k * source.y;
  destination->z += k * source.z;
}
// x row0 + y row1 + z row2 + w row3.
kvVector3F Transform(const kvVector3F& p, float w, const kvMatrix4F& m) {
  // Treats `m[r]` as rows. Use `w` = 1 for a point, which adds the translation row, and `w` = 0
  // for a direction, which ignores it.
  return {p.x * m[0].x + p.y * m[1].x + p.z * m[2].x + w * m[3].x,
          p.x * m[0].y + p.y * m[1].y + p.z * m[2].y + w * m[3].y,
          p.x * m[0].z + p.y * m[1].z + p.z * m[2].z + w * m[3].z};
}
// Index 0..5: +x, -x, +y, -y, +z, -z of v.
float AxisComponent(const kvVector3F& v, int i) {
  // `i / 2` picks the axis and an odd `i` negates it. For example, `i` = 3 gives -v.y.
  const float c = v[i / 2];
  return (i & 1) ? -c : c;
}
// clamp(pow(clamp((v - r) x inverse), power)).
float Ramp(float v, float r, float inverse, float power) {
  // Example with `r` 0.5, `inverse` 4 and `power` 2: v = 0.6 gives 0.4² = 0.16, and v = 0.75 or
  // more gives 1. The outer clamp keeps an infinite `pow` result at 1.
  return Clamp01(std::pow(Clamp01((v - r) * inverse), power));
}
// In its own local space a light covers the cube [-1, 1]³. The point, spot and directional lights
// skip any lattice point outside that cube.
bool InUnitBox(const kvVector3F& l) {
  return l.x >= -1.0f && l.x <= 1.0f && l.y >= -1.0f && l.y <= 1.0f && l.z >= -1.0f && l.z <= 1.0f;
}

// The inverse distances of a light.
struct LightShape {
  float innerInverse;
  float verticalInverse;
  float shadeInverse;
};
// These are the inverse widths of three ramps: radial from `innerRadius` to 1, vertical from
// `verticalInnerRadius` to 1, and shading from `shadingBias` to `shadingEnd`.
LightShape ShapeOf(const DeferredLightInfo& light) {
  return {Lightprobe_Inverse(1.0f - light.innerRadius),
          Lightprobe_Inverse(1.0f - light.verticalInnerRadius),
          Lightprobe_Inverse(light.shadingEnd - light.shadingBias)};
}

// Ramp of the vertical falloff at local height z (1 at the bottom face, 0 at the top).
float VerticalFalloff(float z, const DeferredLightInfo& light, const LightShape& shape) {
  // Maps z = -1 to 1, z = 0 to 0.5 and z = 1 to 0 before ramping. Values of z outside [-1, 1] are
  // clamped.
  return Ramp(Clamp01((1.0f - z) * 0.5f), light.verticalInnerRadius, shape.verticalInverse,
              light.verticalFalloffPower);
}

// Adds the light falling along the light's local z axis direction-wise: the
// spot (sign -1, from its apex) and the directional lights (sign +1).
void AddShadedDirections(LightProbeSlot* slot, int k, const kvMatrix4F& worldToLight,
                         const DeferredLightInfo& light, const LightShape& shape, float atten,
                         const kvVector3F* spotDirection) {
  const kvVector3F colour = Lerp(light.innerColour, light.outerColour, atten);
  for (int i = 0; i < Lightprobe_DirectionCount; ++i) {
    kvVector3F l;
    // Each world direction is carried into the light's frame as a direction (w = 0) and
    // normalised, so the shading ramp is measured there.
    kv_Vector3_Normalize(Transform(kAxes[i], 0.0f, worldToLight), &l);
    // For a spot, `facing` is how far the world direction points back against `q`, the ray from
    // the apex. For a directional light it is the direction's local z.
    const float facing = spotDirection ? -Dot(l, *spotDirection) : l.z;
    // A direction whose `facing` is at or below `shadingBias` gets no light. The weight rises
    // linearly to full at `shadingEnd`.
    const float s = Clamp01((facing - light.shadingBias) * shape.shadeInverse);
    const float w = s * atten;
    if (w > 0.0f) Accumulate(&slot->irradiance[k][i], colour, w);
  }
}

}  // namespace

// Slots ---------------------------------------------------------------------------------

LightProbeSlot* Lightprobe_GetSlot(int index) {
  // An index of -1, which is `current` when no lattice is open, gives null. So
  // `Lightprobe_GetCurrent` returns null outside a lattice.
  if (index < 0 || index >= Lightprobe_SlotCount) return nullptr;
  return &State().slots[index];
}

LightProbeSlot* Lightprobe_GetCurrent(void) {
  return Lightprobe_GetSlot(State().current);
}

// After this call `Lightprobe_GetCurrent` returns null until the next `Lightprobe_BeginLattice`
// picks a slot.
void Lightprobe_EndLattice(void) {
  State().current = -1;
}

// Returns the index of the slot whose kept key matches. Otherwise it claims the first slot with an
// empty key. It returns -1 when all 32 slots hold other keys.
int Lightprobe_FindOrAddSlot(const char* key) {
  ProbeState& state = State();
  const char* k = key ? key : "";
  // Keys are compared on what a slot keeps (31 characters), so a longer key
  // finds its own slot again.
  constexpr size_t kKept = Lightprobe_KeySize - 1;
  for (int i = 0; i < Lightprobe_SlotCount; ++i) {
    if (std::strncmp(state.slots[i].key, k, kKept) == 0) return i;
  }
  for (int i = 0; i < Lightprobe_SlotCount; ++i) {
    LightProbeSlot& slot = state.slots[i];
    // An empty key marks a free slot. `Lightprobe_BeginFrame` frees every slot at once by zeroing
    // the array.
    if (slot.key[0] != 0) continue;
    std::strncpy(slot.key, k, kKept);
    slot.key[kKept] = 0;
    // A radius of 0 makes `Lightprobe_BeginLattice` adopt the first finite radius it is given for
    // this key.
    slot.radius = 0.0f;
    slot.flags = 0;
    return i;
  }
  return -1;
}

// Clearing the remembered camera and setup name and raising the flag forces the next
// `Lightprobe_BeginFrame` to wipe the slots and select the lights again.
void Lightprobe_Invalidate(void) {
  ProbeState& state = State();
  state.camera = nullptr;
  std::memset(state.setupName, 0, sizeof state.setupName);
  state.rebuildRequested = true;
}

void Lightprobe_ResetForTest(void) {
  ProbeState& state = State();
  // The object is reassigned rather than replaced, so references already taken from `State()` stay
  // valid.
  state = ProbeState{};
  state.current = -1;
  state.shadowLight.lightIndex = Lightprobe_NoLight;
  state.shadowLight.lightType = Lightprobe_NoLight;
}

ShadowLightRecord* Lightprobe_GetShadowLight(void) {
  return &State().shadowLight;
}

// Frame and lattice -----------------------------------------------------------------------

void Lightprobe_BeginFrame(void) {
  // Called once per frame, before any lattice is begun. It resets the per-frame shadow-light count
  // and closes any open lattice.
  ProfileScope scope("Lightprobe_BeginFrame");
  ProbeState& state = State();
  const DeferredSceneCalls& scene = DeferredScene();
  char name[DeferredScene_SetupNameSize] = {};
  scene.getCurrentSetupName(name);
  // Forces termination whatever `getCurrentSetupName` wrote into the buffer.
  name[DeferredScene_SetupNameSize - 1] = 0;
  const void* camera = qxCore_pCurrentCamera;
  // A rebuild is triggered by a request, a new setup or a new camera. It wipes all slots, keys
  // included, so every model claims a fresh slot. Then the setup's lights and the shadow light are
  // chosen again.
  if (state.rebuildRequested || std::strcmp(name, state.setupName) != 0 || camera != state.camera) {
    state.rebuildRequested = false;
    std::memset(state.slots, 0, sizeof state.slots);
    scene.selectSetupLights();
    ShadowLight_Select();
  }
  // Stored after the comparison, so the next frame is compared with this one.
  std::memcpy(state.setupName, name, sizeof name);
  state.camera = camera;
  state.shadowLight.probesInReach = 0;
  state.current = -1;
}

void Lightprobe_BeginLattice(const char* modelName, const kvVector3F& centre, float radius,
                             const char* parentName) {
  ProfileScope scope("Lightprobe_BeginLattice");
  ProbeState& state = State();
  // An attached model is keyed by its parent's name, so the two share one slot. When no slot is
  // free nothing is evaluated and `current` keeps its previous value.
  const int index = Lightprobe_FindOrAddSlot(parentName ? parentName : modelName);
  if (index < 0) return;
  LightProbeSlot& slot = state.slots[index];
  // An attached model shares its parent's probe as last evaluated.
  if (parentName && slot.radius >= 0.00001f) {
    slot.constantsBuilt = 0;
    state.current = index;
    return;
  }
  // If any component is NaN, the whole previous centre is kept; a new slot's centre is zero.
  if (!std::isnan(centre.x) && !std::isnan(centre.y) && !std::isnan(centre.z)) {
    slot.centre = centre;
  }
  if (std::isfinite(radius)) {
    // The radius is fixed at the first finite value. Later calls only derive the extents again
    // from it.
    if (slot.radius < 0.0001f) slot.radius = radius;
    // Example: radius 4 gives extent (1, 1, 2) and `probeSize` (10, 10, 20).
    slot.extent = {0.25f * slot.radius, 0.25f * slot.radius, 0.5f * slot.radius};
    slot.probeSize = {slot.extent.x * 10.0f, slot.extent.y * 10.0f, slot.extent.z * 10.0f};
  }
  // The probe is evaluated again on every call, not only when the slot is new.
  Lightprobe_Evaluate(index);
  if (slot.inReach) state.shadowLight.probesInReach += 1;
  state.current = index;
}

void Lightprobe_ScreenSize(const kvVector3F& centre, const kvVector3F& extent, float* distance,
                           float* size) {
  qxMatrix34 world = {};
  qxCamera_GetWorldMatrix(&world);
  const kvVector3F camera = {world.t.x, world.t.y, world.t.z};
  // The camera's position is the translation of its world matrix.
  const float d = Length({camera.x - centre.x, camera.y - centre.y, camera.z - centre.z});
  if (distance) *distance = d;
  // Adding 1 keeps the size finite at distance 0. Example: extent (1, 1, 2) has length about
  // 2.449, which gives about 0.0163 at distance 149 and about 0.0082 at distance 299.
  if (size) *size = Length(extent) / (d + 1.0f);
}

float Lightprobe_Tone(float v) {
  // This works out to 1.8v - 0.1, clamped below at 0 only. So v = 0 gives 0, v = 0.5 gives 0.8 and
  // v = 1 gives 1.7.
  const float t = (v * 1.5f - 0.5f) * 1.2f + 0.5f;
  return t > 0.0f ? t : 0.0f;
}

// Evaluation ------------------------------------------------------------------------------

void Lightprobe_Evaluate(int index) {
  LightProbeSlot* slot = Lightprobe_GetSlot(index);
  if (!slot) return;
  // Every output is cleared first, so each call rebuilds the probe from the lights alone.
  std::memset(slot->irradiance, 0, sizeof slot->irradiance);
  slot->shadowLightIndex = Lightprobe_NoLight;
  slot->forwardProgramKind = 0;
  slot->inReach = 0;
  slot->constantsBuilt = 0;
  slot->constants = kvConstantBlock{};

  const kvVector3F c = slot->centre;
  const kvVector3F e = slot->extent;
  // Point 0 is the centre. Points 1 and 2 are ±x, 3 and 4 are ±y, and 5 and 6 are ±z, each offset
  // by the extent on that axis.
  slot->latticePoints[0] = c;
  slot->latticePoints[1] = {c.x + e.x, c.y, c.z};
  slot->latticePoints[2] = {c.x - e.x, c.y, c.z};
  slot->latticePoints[3] = {c.x, c.y + e.y, c.z};
  slot->latticePoints[4] = {c.x, c.y - e.y, c.z};
  slot->latticePoints[5] = {c.x, c.y, c.z + e.z};
  slot->latticePoints[6] = {c.x, c.y, c.z - e.z};

  float distance = 0.0f, size = 0.0f;
  Lightprobe_ScreenSize(c, e, &distance, &size);
  slot->flags = 0;
  if (size < 0.02f) slot->flags |= Lightprobe_SmallOnScreen;
  if (size < 0.01f) slot->flags |= Lightprobe_TinyOnScreen;
  // A key containing "tobin" drops both size flags, so that model always gets the full lattice.
  if (slot->flags && std::strstr(slot->key, "tobin")) slot->flags = 0;
  // A model that is small on screen is evaluated at its centre only. The remaining points are
  // copied from point 0 at the end.
  const int n = (slot->flags & Lightprobe_SmallOnScreen) ? 1 : Lightprobe_PointCount;

  const DeferredSceneCalls& scene = DeferredScene();
  const int count = scene.countDeferredLights();
  // Light types are visited in value order from `DeferredLight_Gradient` through
  // `DeferredLight_DirectionalCircular`. Each index is asked for a light of each type.
  for (uint32_t type = DeferredLight_Gradient; type <= DeferredLight_DirectionalCircular; ++type) {
    for (int i = 0; i < count; ++i) {
      DeferredLightInfo light = {};
      if (!scene.getDeferredLight(i, type, &light)) continue;
      const kvMatrix4F& m = light.transform;
      kvMatrix4F worldToLight;
      kv_Matrix4_Invert(m, &worldToLight);
      const kvVector3F position = {m[3].x, m[3].y, m[3].z};
      // The first light with `setupFlag`, in this visiting order, becomes the slot's shadow light.
      // Only that light gets the reach test.
      if (light.setupFlag && slot->shadowLightIndex == Lightprobe_NoLight) {
        slot->shadowLightIndex = static_cast<uint32_t>(i);
        float longest = 0.0f;
        for (int row = 0; row < 3; ++row) {
          const float l = Length({m[row].x, m[row].y, m[row].z});
          if (l > longest) longest = l;
        }
        // Example: a longest axis of 3 and a radius of 2 give a reach of about 4.243 + 2 = 6.243.
        const float reach = std::sqrt(2.0f * longest * longest) + slot->radius;
        // In reach, the shadow light lights the model through the forward shader.
        if (kv_Vector3_DistanceSquared(position, c) <= reach * reach) {
          slot->inReach = 1;
          // Within reach, this light is left out of the irradiance. Beyond reach, it is added like
          // any other light.
          continue;
        }
      }
      switch (type) {
        case DeferredLight_Gradient:
          Lightprobe_Gradient(slot, n, worldToLight, light);
          break;
        case DeferredLight_Point:
          Lightprobe_Point(slot, n, worldToLight, light, position);
          break;
        case DeferredLight_Spot:
          Lightprobe_Spot(slot, n, worldToLight, light);
          break;
        // This handles `DeferredLight_DirectionalCircular` and every type between
        // `DeferredLight_Spot` and it.
        default:
          Lightprobe_Directional(slot, n, worldToLight, light,
                                 type == DeferredLight_DirectionalCircular ? 1 : 0);
          break;
      }
    }
  }

  // A set without deferred lights is lit by its cutscene lights.
  if (count == 0) Lightprobe_CutsceneLights(slot, n);

  // The tone curve is applied once, after all lights have been summed, and only to the evaluated
  // points.
  for (int k = 0; k < n; ++k) {
    for (kvVector3F& v : slot->irradiance[k]) {
      v = {Lightprobe_Tone(v.x), Lightprobe_Tone(v.y), Lightprobe_Tone(v.z)};
    }
  }
  // When every point was evaluated (n equals the point count) nothing is copied.
  for (int k = n; k < Lightprobe_PointCount; ++k) {
    std::memcpy(slot->irradiance[k], slot->irradiance[0], sizeof slot->irradiance[0]);
  }
}

void Lightprobe_Gradient(LightProbeSlot* slot, int n, const kvMatrix4F& worldToLight,
                         const DeferredLightInfo& light) {
  ProfileScope scope("Lightprobe_Gradient");
  const LightShape shape = ShapeOf(light);
  // A lone centre point takes half of each gradient light's colour. The same colour goes to all
  // six directions.
  const float s = n > 1 ? 1.0f : 0.5f;
  for (int k = 0; k < n; ++k) {
    const kvVector3F l = Transform(slot->latticePoints[k], 1.0f, worldToLight);
    const float hv = VerticalFalloff(l.z, light, shape);
    const float hr = Ramp(std::sqrt(l.x * l.x + l.y * l.y), light.innerRadius, shape.innerInverse,
                          light.falloffPower);
    // `w` is 1 only when the point is inside both inner regions, so that both falloffs are 0.
    const float w = (1.0f - hr) * (1.0f - hv);
    const kvVector3F colour = Lerp(light.innerColour, light.outerColour, w);
    for (kvVector3F& direction : slot->irradiance[k]) Accumulate(&direction, colour, s);
  }
}

void Lightprobe_CutsceneLights(LightProbeSlot* slot, int n) {
  ProfileScope scope("Lightprobe_CutsceneLights");
  const DeferredSceneCalls& scene = DeferredScene();
  const int count = scene.countCutsceneLights();
  // Without cutscene lights the probe keeps no ambient share and stays black before toning.
  if (count <= 0) return;
  // The ambient share that the deferred path's cutscene resolve gives every
  // lit mesh pixel.
  constexpr float kAmbient = 0.25f;
  for (int k = 0; k < n; ++k) {
    for (kvVector3F& v : slot->irradiance[k]) v = {v.x + kAmbient, v.y + kAmbient, v.z + kAmbient};
  }
  for (int i = 0; i < count; ++i) {
    DeferredCutsceneLight light{};
    if (!scene.getCutsceneLight(i, &light)) continue;
    // Type 0 is lit by direction only, type 2 adds distance falloff, and type 3 adds a cone. Any
    // other type is ignored.
    if (light.type != 0 && light.type != 2 && light.type != 3) continue;
    kvVector3F axis{};  // the light's direction of travel
    kv_Vector3_Normalize(light.direction, &axis);
    for (int k = 0; k < n; ++k) {
      const kvVector3F& point = slot->latticePoints[k];
      // toward: the unit direction from the point to the light.
      kvVector3F toward = {-axis.x, -axis.y, -axis.z};
      float weight = 1.0f;
      if (light.type != 0) {
        // Full within the first attenuation value, none beyond the reach,
        // linear between.
        const float d = Length(
            {light.position.x - point.x, light.position.y - point.y, light.position.z - point.z});
        // A point at or beyond `attenuation2`, or at a NaN distance, gets nothing. Example:
        // attenuations 2 and 6 at distance 4 give weight 0.5.
        if (!(d < light.attenuation2)) continue;
        // When `attenuation2` does not exceed `attenuation1`, the weight stays 1 everywhere inside
        // `attenuation2`.
        if (d > light.attenuation1 && light.attenuation2 > light.attenuation1) {
          weight = (light.attenuation2 - d) / (light.attenuation2 - light.attenuation1);
        }
        toward = UnitDirection(light.position, point);
      }
      if (light.type == 3) {
        // Full inside the inner cone, none outside the outer one.
        const float c = -Dot(toward, axis);
        const float span = light.cosInner - light.cosOuter;
        weight *= c >= light.cosInner ? 1.0f
                  : span > 0.0f       ? Clamp01((c - light.cosOuter) / span)
                                      : 0.0f;
      }
      if (!(weight > 0.0f)) continue;
      for (int d = 0; d < Lightprobe_DirectionCount; ++d) {
        // Each world direction takes the clamped cosine with the way to the light. For example, a
        // light straight above, with `toward` = (0, 1, 0), lights only +y.
        const float w = Clamp01(Dot(kAxes[d], toward)) * weight;
        if (w > 0.0f) Accumulate(&slot->irradiance[k][d], light.colour, w);
      }
    }
  }
}

void Lightprobe_Point(LightProbeSlot* slot, int n, const kvMatrix4F& worldToLight,
                      const DeferredLightInfo& light, const kvVector3F& lightPosition) {
  ProfileScope scope("Lightprobe_Point");
  const LightShape shape = ShapeOf(light);
  for (int k = 0; k < n; ++k) {
    const kvVector3F l = Transform(slot->latticePoints[k], 1.0f, worldToLight);
    // Points are tested in the light's unit cube. The falloff uses the local distance from the
    // centre, so a corner at a distance above 1 is still ramped.
    if (!InUnitBox(l)) continue;
    const float f = Ramp(Length(l), light.innerRadius, shape.innerInverse, light.falloffPower);
    const float atten = 1.0f - f;
    if (!(atten > 0.0f)) continue;
    // `u` points from the lattice point toward the light's world position. Each of its six signed
    // components is shaded separately.
    const kvVector3F u = UnitDirection(lightPosition, slot->latticePoints[k]);
    const kvVector3F colour = Lerp(light.innerColour, light.outerColour, f);
    for (int i = 0; i < Lightprobe_DirectionCount; ++i) {
      const float s = Clamp01((AxisComponent(u, i) - light.shadingBias) * shape.shadeInverse);
      const float w = s * atten;
      if (w > 0.0f) Accumulate(&slot->irradiance[k][i], colour, w);
    }
  }
}

void Lightprobe_Spot(LightProbeSlot* slot, int n, const kvMatrix4F& worldToLight,
                     const DeferredLightInfo& light) {
  ProfileScope scope("Lightprobe_Spot");
  const LightShape shape = ShapeOf(light);
  for (int k = 0; k < n; ++k) {
    const kvVector3F l = Transform(slot->latticePoints[k], 1.0f, worldToLight);
    if (!InUnitBox(l)) continue;
    // In local space the spot's apex sits at (0, 0, 1) and its axis runs toward -z.
    kvVector3F q;  // from the apex (0, 0, 1) to the point
    kv_Vector3_Normalize({l.x, l.y, l.z - 1.0f}, &q);
    // 0 on the axis, 1 at and beyond 22.5 degrees from it.
    const float a = 1.0f - Clamp01((-0.92387953251f - q.z) * 13.13707118432f);
    const float f1 = Ramp(a, light.innerRadius, shape.innerInverse, light.falloffPower);
    // The cone falloff and the height falloff multiply, so the light fades toward the far face as
    // well as toward the cone's edge.
    const float f2 = VerticalFalloff(l.z, light, shape);
    const float atten = (1.0f - f1) * (1.0f - f2);
    if (atten > 0.0f) AddShadedDirections(slot, k, worldToLight, light, shape, atten, &q);
  }
}

void Lightprobe_Directional(LightProbeSlot* slot, int n, const kvMatrix4F& worldToLight,
                            const DeferredLightInfo& light, int circular) {
  ProfileScope scope("Lightprobe_Directional");
  const LightShape shape = ShapeOf(light);
  for (int k = 0; k < n; ++k) {
    const kvVector3F l = Transform(slot->latticePoints[k], 1.0f, worldToLight);
    if (!InUnitBox(l)) continue;
    const float fv = VerticalFalloff(l.z, light, shape);
    // A circular light measures the local radial distance. Otherwise the square footprint uses
    // max(|x|, |y|). For example, (0.6, 0.8) gives 1 or 0.8 respectively.
    const float r =
        circular ? std::sqrt(l.x * l.x + l.y * l.y) : std::fmax(std::fabs(l.x), std::fabs(l.y));
    const float fr = Ramp(r, light.innerRadius, shape.innerInverse, light.falloffPower);
    const float atten = (1.0f - fr) * (1.0f - fv);
    if (atten > 0.0f) AddShadedDirections(slot, k, worldToLight, light, shape, atten, nullptr);
  }
}
