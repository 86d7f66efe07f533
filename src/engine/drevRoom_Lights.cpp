// Sets: light animation and the light queries of the renderer, the scripts
// and the light manager.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>

#include "engine/drevRoom.h"
#include "engine/drevTime.h"
#include "quadrix/qxCamera.h"
#include "quadrix/qxCore.h"
#include "std/stdFormat.h"
#include "std/stdLiveTable.h"

namespace {

// No script adds a set-file light (the set file and the light manager do),
// nor a light for the frame (the drawn models do, from their costumes).
constexpr stdLiveTable::Declaration kLights = {
    "lights",
    "Room",
    kRoomMaxLights,
    "one light in the shading of every model the classic rendering lights with the set's lights",
    nullptr,
    0,
    nullptr};
// The live count is not kept here: drevRoom_AdmitLight sets it from the set's own light count
// before each Admit.
stdLiveTable g_lights(kLights);

constexpr stdLiveTable::Declaration kDynamicLights = {
    "dynamic lights",
    "Room",
    kRoomMaxDynamicLights,
    "one light of the deferred light pass, for the frame it is added in",
    nullptr,
    0,
    nullptr};
// drevRoom_AddDynamicLight sets the live count from numDynamicLights before each Admit.
// drevRoom_AnimateLights sets numDynamicLights to 0 every frame, so the bound limits the lights
// added within one frame.
stdLiveTable g_dynamicLights(kDynamicLights);

// The set-file lights of one set by name (any case), the first of a name
// when two share it; made again when the set or the epoch is another.
struct LightNames {
  // Compared by address only. A different set at the same address with the same epoch would reuse
  // the index, which is why drevRoom_FindLight checks the stored name again.
  const Room* room = nullptr;
  // Compared against g_lightsEpoch. drevRoom_LightsChanged moves that on, and every set's index is
  // then rebuilt at its next lookup.
  uint64_t epoch = 0;
  // Keys are std_Folded names. try_emplace keeps the first index of a folded name, so with "Lamp"
  // at 2 and "LAMP" at 5 the map holds 2.
  std::unordered_map<std::string, int> index;
};
LightNames g_names;
// Starts at 1, so it differs from the 0 epoch of the empty index, and the first lookup always
// builds it.
uint64_t g_lightsEpoch = 1;

// A numLights above kRoomMaxLights reads as kRoomMaxLights, so loops that use this count never
// index past the lights array.
uint32_t LightCount(const Room* room) {
  return std::min(room->numLights, static_cast<uint32_t>(kRoomMaxLights));
}

// The single cached index serves one set at a time. Asking for another set, or asking after
// drevRoom_LightsChanged, rebuilds it from the first LightCount lights. Callers that rename lights
// must bump the epoch, or lookups keep using the old names.
const std::unordered_map<std::string, int>& NamesOf(const Room* room) {
  if (g_names.room != room || g_names.epoch != g_lightsEpoch) {
    g_names.room = room;
    g_names.epoch = g_lightsEpoch;
    g_names.index.clear();
    for (uint32_t i = 0; i < LightCount(room); ++i)
      g_names.index.try_emplace(std_Folded(room->lights[i].name), static_cast<int>(i));
  }
  return g_names.index;
}

// drevRoom_GetDeferredLight answers 0 for a light whose current |intensity| is at or below this
// value.
constexpr float kIntensityThreshold = 0.0019607844f;

// The animation's random source; tests seed it.
std::minstd_rand g_random(1);

// Gives one of 10001 evenly spaced values in [0, 1]. For example, a raw draw of 25003 gives 25003
// % 10001 = 5001, which is 0.5001.
float R() {
  return static_cast<float>(g_random() % 10001) / 10000.0f;
}

// A linear mix per component with no clamping: f = 0 gives from, f = 1 gives to. With intensities
// 2 and 6 and f = 0.25, the result is 0.75·2 + 0.25·6 = 3.
void Blend(RoomLightColors* out, const RoomLightColors& from, const RoomLightColors& to, float f) {
  for (int i = 0; i < 3; ++i) {
    out->first[i] = (1.0f - f) * from.first[i] + f * to.first[i];
    out->second[i] = (1.0f - f) * from.second[i] + f * to.second[i];
  }
  out->intensity = (1.0f - f) * from.intensity + f * to.intensity;
}

// Mode 0 leaves current untouched. Mode 1 pulses between from and to. Mode 2 glides to random
// targets. Any other mode keeps f at 0, so current becomes from.
void AnimateLight(DeferredLight* l, float step) {
  if (l->animationMode == 0) return;
  float f = 0.0f;
  if (l->animationMode == 1) {
    l->time += step;
    // f runs over [0, 1]: time·rate = π/2 gives f = 1 (all "to"), and 3π/2 gives f = 0 (all
    // "from").
    f = (std::sin(l->time * l->animationRate) + 1.0f) * 0.5f;
  } else if (l->animationMode == 2) {
    l->time += step;
    // period starts at 0, so the first step with a positive time starts a glide at once.
    if (l->period < l->time) {
      // A new glide from the last target to a random mix of A and B.
      l->time = 0.0f;
      const float period = l->animationRate != 0.0f ? 1.0f / l->animationRate : 0.0f;
      const float r = R();
      l->from = l->to;
      // The glide lasts between 75% and 125% of 1/rate. With rate 0.5 the base period is 2, so r =
      // 0 gives 1.5, r = 0.5 gives 2, and r = 1 gives 2.5.
      l->period = (1.0f - r) * period * 0.75f + r * period * 1.25f;
      const float r2 = R();
      const float r3 = R();
      const float r4 = R();
      // Intensity, first colour and second colour each take their own draw, so each lands at an
      // independent point between its A and B values.
      l->to.intensity = (1.0f - r2) * l->a.intensity + r2 * l->b.intensity;
      for (int i = 0; i < 3; ++i) {
        l->to.first[i] = (1.0f - r3) * l->a.first[i] + r3 * l->b.first[i];
        l->to.second[i] = (1.0f - r4) * l->a.second[i] + r4 * l->b.second[i];
      }
    }
    // A light without a period holds its "from" set.
    f = l->period > 0.0f ? l->time / l->period : 0.0f;
  }
  // Runs for modes 1, 2 and any other non-zero mode; mode 0 has already returned.
  Blend(&l->current, l->from, l->to, f);
}

// Keeps an angle in [0, 360] as repeated steps of 360 would, without
// looping over huge values.
float WrapDegrees(float angle) {
  // A NaN or infinite angle becomes 0, so it cannot stay in currentRotation across frames.
  if (!std::isfinite(angle)) return 0.0f;
  // For example, 370 gives 10, and 720 gives 360 instead of 0, the value stepping down by 360
  // would stop at.
  if (angle > 360.0f) {
    angle = std::fmod(angle, 360.0f);
    if (angle == 0.0f) angle = 360.0f;
  } else if (angle < 0.0f) {
    angle = std::fmod(angle, 360.0f);
    if (angle < 0.0f) angle += 360.0f;
  }
  return angle;
}

// The box axes are the rotated unit axes scaled by size, each along its own axis, with the origin
// at position. Both drevRoom_GetDeferredLight and the shadow-caster and Z-shape queries use it.
void OrientedBox(qxMatrix34* box, const qxVector3& rotation, const qxVector3& size,
                 const qxVector3& position) {
  qxMatrix34_BuildRotate(box, &rotation);
  qxVector3_ScaleInPlace(&box->x, size.x);
  qxVector3_ScaleInPlace(&box->y, size.y);
  qxVector3_ScaleInPlace(&box->z, size.z);
  box->t = position;
}

// Whether a setup filter names the current setup (a substring test).
bool FilterNamesCurrentSetup(const char* filter) {
  char setup[kRoomNameSize];
  // With no current setup, every filter counts as not naming it, so filtered lights and Z shapes
  // are off.
  if (!drevRoom_GetCurrentSetupName(setup)) return false;
  // A plain substring test. Filter "cellar hall" names setup "hall"; filter "hallway" also names
  // "hall".
  return std::strstr(filter, setup) != nullptr;
}

void FillDynamic(DeferredLight* l, const char* name, uint32_t type, const qxVector3* position,
                 const qxVector3* rotation, const qxVector3* size, const float parameters[6],
                 uint32_t animationMode, float animationRate, const qxVector3* aFirst,
                 const qxVector3* aSecond, float aIntensity, const qxVector3* bFirst,
                 const qxVector3* bSecond, float bIntensity, uint32_t flag, uint32_t secondFlag,
                 const float extra[4]) {
  // The memset leaves every field not passed in at 0: group, filter, period, time and enabled.
  // Null pointer arguments keep those zeros too.
  std::memset(l, 0, sizeof *l);
  std::snprintf(l->name, sizeof l->name, "%s", name);
  l->type = type;
  if (position) l->position = *position;
  if (rotation) l->rotation = *rotation;
  if (size) l->size = *size;
  for (int i = 0; parameters && i < 6; ++i) l->parameters[i] = parameters[i];
  l->animationMode = animationMode;
  l->animationRate = animationRate;
  l->flag = flag;
  l->secondFlag = secondFlag;
  for (int i = 0; extra && i < 4; ++i) l->extra[i] = extra[i];
  const qxVector3 zero{0, 0, 0};
  // A null colour pointer reads as black.
  const qxVector3* colors[4] = {aFirst ? aFirst : &zero, aSecond ? aSecond : &zero,
                                bFirst ? bFirst : &zero, bSecond ? bSecond : &zero};
  RoomLightColors* sets[2] = {&l->a, &l->b};
  for (int s = 0; s < 2; ++s) {
    const qxVector3& first = *colors[2 * s];
    const qxVector3& second = *colors[2 * s + 1];
    sets[s]->first[0] = first.x;
    sets[s]->first[1] = first.y;
    sets[s]->first[2] = first.z;
    sets[s]->second[0] = second.x;
    sets[s]->second[1] = second.y;
    sets[s]->second[2] = second.z;
  }
  l->a.intensity = aIntensity;
  l->b.intensity = bIntensity;
  // The light starts showing set A. Since period is 0, a mode-2 light starts its first glide on
  // the first animation step.
  l->from = l->a;
  l->to = l->b;
  l->current = l->a;
}

}  // namespace

// Seeding makes the mode-2 glides repeat the same sequence of draws.
void drevRoom_SeedLightRandom(uint32_t seed) {
  g_random.seed(seed);
}

// ---- Set-file lights -------------------------------------------------------------------

RoomLight* drevRoom_GetLight(Room* room, int index) {
  // A null set means the current one.
  if (!room) room = drevRoom_GetCurrent();
  // The index must be below both the set's count and the array capacity.
  if (!room || index < 0 || static_cast<uint32_t>(index) >= room->numLights ||
      index >= kRoomMaxLights)
    return nullptr;
  return &room->lights[index];
}

stdLiveTable& drevRoom_LightTable(void) {
  return g_lights;
}

stdLiveTable& drevRoom_DynamicLightTable(void) {
  return g_dynamicLights;
}

// A null set gives a live count of 0 and answers false without asking the table, so nothing is
// logged.
bool drevRoom_AdmitLight(Room* room) {
  // The set's own array is the table's books.
  g_lights.SetLive(room ? LightCount(room) : 0);
  return room && g_lights.Admit("a new light");
}

void drevRoom_LightsChanged(void) {
  // Every set's name index is rebuilt at its next lookup.
  ++g_lightsEpoch;
}

void drevRoom_ResetLightTables(void) {
  g_lights.Reset();
  g_dynamicLights.Reset();
}

// The lookup is case-insensitive through the folded map. The hit is then checked to be in range
// and still named the same in any case, so a light renamed without an epoch bump gives -1 rather
// than another light.
int drevRoom_FindLight(Room* room, const char* name) {
  if (!room) room = drevRoom_GetCurrent();
  if (!room || !name) return -1;
  const auto& names = NamesOf(room);
  const auto found = names.find(std_Folded(name));
  if (found == names.end()) return -1;
  const int index = found->second;
  return static_cast<uint32_t>(index) < LightCount(room) &&
                 strcasecmp(room->lights[index].name, name) == 0
             ? index
             : -1;
}

// Answers 1 when the current set has the light, 0 otherwise; *on receives its active flag.
int drevRoom_IsLightOnByName(const char* name, int* on) {
  Room* room = drevRoom_GetCurrent();
  const int index = drevRoom_FindLight(room, name);
  if (!room || index < 0) return 0;
  if (on) *on = room->lights[index].light.active;
  return 1;
}

// ---- Cutscene lights ---------------------------------------------------------------------

int drevRoom_CountCutsceneLights(void) {
  Room* room = drevRoom_GetCurrent();
  return room ? static_cast<int>(room->numCutsceneLights) : 0;
}

// An inactive light still reports its type, position and direction. Its colour, falloffs and cone
// cosines read as 0.
int drevRoom_GetCutsceneLight(int index, int* type, qxVector3* position, qxVector3* direction,
                              qxVector3* color, float* value1, float* value2, float* cosInner,
                              float* cosOuter) {
  Room* room = drevRoom_GetCurrent();
  if (!room || index < 0 || static_cast<uint32_t>(index) >= room->numCutsceneLights ||
      index >= kRoomMaxLights)
    return 0;
  const RoomLight& l = room->cutsceneLights[index];
  if (type) *type = l.light.type;
  if (position) *position = l.position;
  if (direction) *direction = l.light.direction;
  const bool on = l.light.active != 0;
  if (color) *color = on ? qxVector3{l.light.colorR, l.light.colorG, l.light.colorB} : qxVector3{};
  if (value1) *value1 = on ? l.light.startFalloff : 0.0f;
  if (value2) *value2 = on ? l.light.endFalloff : 0.0f;
  if (cosInner) *cosInner = on ? l.light.cosInner : 0.0f;
  if (cosOuter) *cosOuter = on ? l.light.cosOuter : 0.0f;
  return 1;
}

// ---- Deferred lights ---------------------------------------------------------------------

int drevRoom_CountDeferredLights(void) {
  Room* room = drevRoom_GetCurrent();
  // Set-file deferred lights take indices 0 to numDeferredLights-1, and the frame's dynamic lights
  // follow them.
  return room ? static_cast<int>(room->numDeferredLights + room->numDynamicLights) : 0;
}

int drevRoom_CountFlaggedDeferredLights(void) {
  Room* room = drevRoom_GetCurrent();
  return room ? static_cast<int>(room->numFlaggedLights) : 0;
}

int drevRoom_GetDeferredLight(int index, uint32_t type, qxVector3* position, qxMatrix34* box,
                              qxVector3* firstColor, qxVector3* secondColor, float parameters[6],
                              uint32_t* flag, uint32_t* secondFlag, float* extra1, float* extra2,
                              float* sizeX2, float* sizeY2, float* sizeZ2, float* extra3,
                              float* extra4, uint32_t* enabled) {
  Room* room = drevRoom_GetCurrent();
  if (!room || index < 0) return 0;
  const uint32_t i = static_cast<uint32_t>(index);
  const DeferredLight* l = nullptr;
  // With 5 deferred and 2 dynamic lights, index 6 is dynamicLights[1]. Index 7 gives 7 - 5 = 2,
  // which is not below 2, so nothing is found and the answer is 0.
  if (i < room->numDeferredLights)
    l = &room->deferredLights[i];
  else if (i - room->numDeferredLights < room->numDynamicLights)
    l = &room->dynamicLights[i - room->numDeferredLights];
  // The type must match the one asked for, so a caller asks for each type in turn over the whole
  // index range.
  if (!l || l->type != type) return 0;
  // A group of 0 on either the set or the light lets the light through whatever the other side
  // holds.
  if (room->lightGroup != 0 && l->group != 0 && l->group != room->lightGroup) return 0;
  const RoomLightColors& c = l->current;
  if (position) *position = l->position;
  if (box) OrientedBox(box, l->rotation, l->size, l->position);
  // Both colours come out already multiplied by the current intensity.
  if (firstColor)
    *firstColor = {c.first[0] * c.intensity, c.first[1] * c.intensity, c.first[2] * c.intensity};
  if (secondColor)
    *secondColor = {c.second[0] * c.intensity, c.second[1] * c.intensity,
                    c.second[2] * c.intensity};
  for (int p = 0; parameters && p < 6; ++p) parameters[p] = l->parameters[p];
  if (flag) *flag = l->flag;
  if (secondFlag) *secondFlag = l->secondFlag;
  // Types 3 and 4 report extra[0] eight times larger.
  if (extra1) *extra1 = l->extra[0] * (l->type == 3 || l->type == 4 ? 8.0f : 1.0f);
  if (extra2) *extra2 = l->extra[1];
  if (sizeX2) *sizeX2 = l->size.x * 2.0f;
  if (sizeY2) *sizeY2 = l->size.y * 2.0f;
  if (sizeZ2) *sizeZ2 = l->size.z * 2.0f;
  if (extra3) *extra3 = l->extra[2];
  if (extra4) *extra4 = l->extra[3];
  if (enabled) *enabled = l->enabled;
  // The outputs are filled even when the answer is 0 for a near-zero intensity.
  return std::fabs(c.intensity) > kIntensityThreshold ? 1 : 0;
}

// Callers add each of their lights every frame. Slots from numDynamicLights upward still hold the
// last frame's lights. A light whose name matches one of them keeps that record and its animation
// state, and only its position, rotation and size update. Otherwise slot n is filled anew.
void drevRoom_AddDynamicLight(const char* name, uint32_t type, const qxVector3* position,
                              const qxVector3* rotation, const qxVector3* size,
                              const float parameters[6], uint32_t animationMode,
                              float animationRate, const qxVector3* aFirst,
                              const qxVector3* aSecond, float aIntensity, const qxVector3* bFirst,
                              const qxVector3* bSecond, float bIntensity, uint32_t flag,
                              uint32_t secondFlag, const float extra[4]) {
  Room* room = drevRoom_GetCurrent();
  if (!room || !name) return;
  // The live count is clamped to the array capacity before Admit. A refusal adds nothing.
  g_dynamicLights.SetLive(
      std::min(room->numDynamicLights, static_cast<uint32_t>(kRoomMaxDynamicLights)));
  if (!g_dynamicLights.Admit("a light for the frame")) return;
  char key[kRoomNameSize];
  // The name is cut to the field size, as FillDynamic stores it, so the comparison below can
  // match.
  std::snprintf(key, sizeof key, "%s", name);
  const uint32_t n = room->numDynamicLights;
  // Slots from n on hold the lights of earlier frames not re-added yet.
  for (uint32_t j = n; j < static_cast<uint32_t>(kRoomMaxDynamicLights); ++j) {
    DeferredLight& slot = room->dynamicLights[j];
    if (std::strcmp(slot.name, key) != 0) continue;
    if (j != n) {
      room->dynamicLights[n] = slot;
      // The vacated slot is cleared so its name cannot match again this frame.
      std::memset(&slot, 0, sizeof slot);
    }
    DeferredLight& kept = room->dynamicLights[n];
    if (position) kept.position = *position;
    if (rotation) kept.rotation = *rotation;
    if (size) kept.size = *size;
    room->numDynamicLights = n + 1;
    return;
  }
  // Slot n may hold a different earlier light; that light and its animation state are overwritten.
  FillDynamic(&room->dynamicLights[n], key, type, position, rotation, size, parameters,
              animationMode, animationRate, aFirst, aSecond, aIntensity, bFirst, bSecond,
              bIntensity, flag, secondFlag, extra);
  room->numDynamicLights = n + 1;
}

void drevRoom_AddDynamicLightDefault(const char* name, uint32_t type, const qxVector3* position,
                                     const qxVector3* rotation, const qxVector3* size,
                                     const float parameters[6], uint32_t animationMode,
                                     float animationRate, const qxVector3* aFirst,
                                     const qxVector3* aSecond, float aIntensity,
                                     const qxVector3* bFirst, const qxVector3* bSecond,
                                     float bIntensity) {
  // The values given to extra[0] to extra[3] when the caller passes none; flag and secondFlag are
  // 0.
  static const float kExtra[4] = {1.0f, 4.0f, 0.1f, 1.0f};
  drevRoom_AddDynamicLight(name, type, position, rotation, size, parameters, animationMode,
                           animationRate, aFirst, aSecond, aIntensity, bFirst, bSecond, bIntensity,
                           0, 0, kExtra);
}

void drevRoom_SetLightGroup(uint32_t group) {
  if (Room* room = drevRoom_GetCurrent()) room->lightGroup = group;
}

// Every set-file deferred light is switched off first. A light with a setup filter comes back on
// only if the filter names the current setup. A light without a filter stays off until
// drevRoom_SetDeferredLightEnabled turns it on.
void drevRoom_SelectSetupLights(void) {
  Room* room = drevRoom_GetCurrent();
  if (!room) return;
  for (uint32_t i = 0; i < room->numDeferredLights; ++i) {
    DeferredLight& l = room->deferredLights[i];
    l.enabled = 0;
    if (l.filterLength != 0) l.enabled = FilterNamesCurrentSetup(l.filter) ? 1 : 0;
  }
}

void drevRoom_SetDeferredLightEnabled(int index, uint32_t value) {
  Room* room = drevRoom_GetCurrent();
  // An index outside the set's deferred lights is ignored.
  if (!room || index < 0 || static_cast<uint32_t>(index) >= room->numDeferredLights) return;
  room->deferredLights[index].enabled = value;
}

int drevRoom_AnimateLights(void) {
  Room* room = drevRoom_GetCurrent();
  if (!room) return 0;
  // For example, a 0.1 s frame gives step 1, and a shadow caster with rotationRate 1 then turns 90
  // degrees.
  const float step = drevTime_GetFrameSeconds() * 10.0f;
  for (uint32_t i = 0; i < room->numDeferredLights; ++i)
    AnimateLight(&room->deferredLights[i], step);
  for (uint32_t i = 0; i < room->numDynamicLights; ++i) AnimateLight(&room->dynamicLights[i], step);
  // Dropping the count ends this frame's dynamic lights for the queries, while their records stay
  // for the next frame's adds to find. drevRoom_GetDeferredLight therefore sees them only between
  // their adds and this call.
  room->numDynamicLights = 0;
  for (uint32_t i = 0; i < room->numShadowCasters; ++i) {
    ShadowCaster& c = room->shadowCasters[i];
    c.currentRotation.x = WrapDegrees(c.currentRotation.x + c.rotationRate.x * 90.0f * step);
    c.currentRotation.y = WrapDegrees(c.currentRotation.y + c.rotationRate.y * 90.0f * step);
    c.currentRotation.z = WrapDegrees(c.currentRotation.z + c.rotationRate.z * 90.0f * step);
  }
  return 0;
}

// All three debug queries answer 0.
int drevRoom_DebugQuery1(void) {
  return 0;
}
int drevRoom_DebugQuery2(void) {
  return 0;
}
int drevRoom_DebugQuery3(void) {
  return 0;
}

// ---- Resolve points, shadow casters, Z shapes --------------------------------------------

int drevRoom_FindNearestResolvePoint(qxVector3* firstVector, qxVector3* secondVector, float* value1,
                                     float* value2, float* value3, float* value4) {
  Room* room = drevRoom_GetCurrent();
  // Without a set, a camera or any resolve point, the answer is 0 and the outputs are untouched.
  if (!room || !qxCore_pCurrentCamera || room->numResolvePoints == 0) return 0;
  qxMatrix34 world;
  qxCamera_GetWorldMatrix(&world);
  const ResolvePoint* best = nullptr;
  float bestDistance = 0.0f;
  for (uint32_t i = 0; i < room->numResolvePoints; ++i) {
    const ResolvePoint& p = room->resolvePoints[i];
    qxVector3 d;
    qxVector3_Sub(&d, &p.position, &world.t);
    // Squared distances order the points as true distances would, without square roots. The strict
    // < keeps the earliest of equally near points.
    const float distance = qxVector3_Dot(&d, &d);
    if (!best || distance < bestDistance) {
      best = &p;
      bestDistance = distance;
    }
  }
  if (firstVector) *firstVector = best->firstVector;
  if (secondVector) *secondVector = best->secondVector;
  if (value1) *value1 = best->values[0];
  if (value2) *value2 = best->values[1];
  if (value3) *value3 = best->values[2];
  if (value4) *value4 = best->values[3];
  return 1;
}

int drevRoom_CountShadowCasters(void) {
  Room* room = drevRoom_GetCurrent();
  return room ? static_cast<int>(room->numShadowCasters) : 0;
}

int drevRoom_CountZShapes(void) {
  Room* room = drevRoom_GetCurrent();
  return room ? static_cast<int>(room->numZShapes) : 0;
}

// The box uses currentRotation, which drevRoom_AnimateLights advances each frame.
int drevRoom_GetShadowCaster(int index, uint32_t type, qxVector3* position, qxMatrix34* box) {
  Room* room = drevRoom_GetCurrent();
  if (!room || index < 0 || static_cast<uint32_t>(index) >= room->numShadowCasters) return 0;
  const ShadowCaster& c = room->shadowCasters[index];
  if (c.type != type) return 0;
  if (position) *position = c.position;
  if (box) OrientedBox(box, c.currentRotation, c.size, c.position);
  return 1;
}

int drevRoom_GetZShape(int index, uint32_t type, uint32_t code, uint32_t* value,
                       qxVector3* position, qxMatrix34* box) {
  Room* room = drevRoom_GetCurrent();
  if (!room || index < 0 || static_cast<uint32_t>(index) >= room->numZShapes) return 0;
  const ZShape& z = room->zShapes[index];
  // Both type and code must match. A shape with a setup filter is then reported only while the
  // filter names the current setup.
  if (z.type != type || z.code != code) return 0;
  if (z.filterLength != 0 && !FilterNamesCurrentSetup(z.filter)) return 0;
  if (value) *value = z.value;
  if (position) *position = z.position;
  if (box) OrientedBox(box, z.rotation, z.size, z.position);
  return 1;
}

int drevRoom_IsInvSet(void) {
  // Answers 1 when the current set's name contains "_inv" anywhere.
  return drevRoom_GetCurrent() && std::strstr(drevRoom_GetCurrentName(), "_inv") ? 1 : 0;
}
