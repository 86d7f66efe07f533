// The sound, music and movie script functions: the positional-sound
// parameters of the current set, cutscene movies, and thin bindings of the
// music system through its host layer.
//
// A sound argument is a name (string) or a number; a number is truncated to
// an integer and handed to the music host as its decimal text in the name's
// place.
#include <cstdint>
#include <cstdio>

#include "actors/drevActor.h"
#include "engine/drevMain.h"
#include "engine/drevMain_Save.h"
#include "engine/drevRoom.h"
#include "melos/Melos.h"
#include "melos/Sounds.h"
#include "presentation/drevMouse.h"
#include "script/drevLua.h"
#include "script/drevLua_CoreNames.h"
#include "script/drevLua_Rows.h"
#include "vembra/drevTolve.h"
#include "video/MovieHD.h"

namespace {

// Volume groups of the music system.
constexpr int kGroupMaster = 0;
// The group numbers passed to Melos_GroupVolume; GetGroupVolume passes kReadVolume in the volume's
// place and pushes whatever Melos_GroupVolume returns.
constexpr int kGroupSfx = 1;
constexpr int kGroupVoice = 2;
constexpr int kGroupMusic = 3;
constexpr int kGroupCommentary = 5;
constexpr int kReadVolume = -1;

// Positional-sound defaults: SetSoundPosition's when no set is current, and
// the set's own defaults that SetSoundParameters(nil, nil, nil, nil, nil)
// puts back.
constexpr float kDefaultRange = 8.0f;
// SetSoundPosition starts from minimum 10 when no set is current, while the set defaults that
// SetSoundParameters restores use minimum 20; kMaxVolume is also the ceiling in Volume8.
constexpr int kPositionMinVolume = 10;
constexpr int kSetMinVolume = 20;
constexpr int kMaxVolume = 127;
// kDefaultNearDistance is also the near distance SetSoundPosition always hands to
// drevRoom_AddPositionalSound, whatever the set's own value is.
constexpr float kDefaultPanFactor = 1.5f;
constexpr float kDefaultNearDistance = 0.8f;

// The sound of argument n as the music host's name argument.
struct SoundArg {
  // Stays false when the argument is neither a number nor a string, and name is then left
  // default-constructed.
  bool valid = false;  // a name or a number
  SoundName name;
};

// The test is on the exact Lua tag, so the string "12" stays a name while the number 12.7 becomes
// SoundName(12).
SoundArg ReadSound(int n) {
  SoundArg s;
  const lua_Object o = lua_lua2C(n);
  if (lua_tag(o) == LUA_T_NUMBER) {
    s.name = SoundName(drevLua_ToInt(lua_getnumber(o)));
    s.valid = true;
  } else if (lua_tag(o) == LUA_T_STRING) {
    s.name = SoundName(lua_getstring(o));
    s.valid = true;
  }
  return s;
}

// A volume number truncated to 8 bits, at most 127.
int Volume8(float number) {
  // Masks before capping. For example, 300 becomes 300 & 0xFF = 44, 200 is capped to 127, and -1
  // masks to 255 and is then capped to 127.
  const int v = drevLua_ToInt(number) & 0xFF;
  return v > kMaxVolume ? kMaxVolume : v;
}

// A parameter value: truncated toward zero, a negative value sent as 0.
int ParamValue(float number) {
  // For example, 7.9 becomes 7 and -3.5 truncates to -3, which is sent as 0.
  const int v = drevLua_ToInt(number);
  return v < 0 ? 0 : v;
}

void NoEffect() {}

// SetSoundPosition(sound, actor or x, y, z, minimum, maximum, range).
void SetSoundPosition() {
  // The fallback values are overwritten by the current set's parameters when a set is current; pan
  // and nearDistance are read only to fill the call and are then dropped.
  float range = kDefaultRange;
  int minimum = kPositionMinVolume, maximum = kMaxVolume;
  if (Room* room = drevRoom_GetCurrent()) {
    float pan = 0.0f, nearDistance = 0.0f;
    drevRoom_GetSoundParameters(room, &range, &minimum, &maximum, &pan, &nearDistance);
  }
  const SoundArg sound = ReadSound(1);
  if (!sound.valid) return;
  qxVector3 position{};
  int next = 0;
  // An actor handle takes precedence over a number. The optional arguments then start at 3 for an
  // actor and at 5 for x, y, z; a missing y or z reads as 0, and any other second argument does
  // nothing.
  if (const Actor* actor = drevLua_ActorArg(2)) {
    position = actor->position;
    next = 3;
  } else if (drevLua_StoredNumberArg(2, &position.x)) {
    position.y = drevLua_NumberOr(3, 0.0f);
    position.z = drevLua_NumberOr(4, 0.0f);
    next = 5;
  } else {
    return;
  }
  float number = 0.0f;
  // Maximum is raised to minimum only when a maximum is given. For example, minimum 60 and maximum
  // 40 give 60/60; a lone minimum above the set's maximum is left as it is.
  if (drevLua_NumberArg(next, &number)) minimum = Volume8(number);
  if (drevLua_NumberArg(next + 1, &number)) {
    maximum = Volume8(number);
    if (maximum < minimum) maximum = minimum;
  }
  // A negative range is stored as 0; no upper bound is applied.
  if (drevLua_StoredNumberArg(next + 2, &number)) range = number < 0.0f ? 0.0f : number;
  drevRoom_AddPositionalSound(sound.name, &position, minimum, maximum, range, kDefaultNearDistance);
}

// SetSoundParameters(range, minimum, maximum, factor 1, factor 2): all five
// nil puts the set's defaults back; otherwise each argument that is not nil
// replaces its parameter (an absent one reads as 0).
void SetSoundParameters() {
  Room* room = drevRoom_GetCurrent();
  if (!room) return;
  bool allNil = true;
  // All five must be nil for the reset; a single non-nil argument switches to per-parameter
  // replacement.
  for (int i = 1; i <= 5; ++i) allNil = allNil && lua_isnil(lua_lua2C(i));
  if (allNil) {
    drevRoom_SetSoundParameters(room, kDefaultRange, kSetMinVolume, kMaxVolume, kDefaultPanFactor,
                                kDefaultNearDistance);
    return;
  }
  float range = 0.0f, pan = 0.0f, nearDistance = 0.0f;
  int minimum = 0, maximum = 0;
  // The current values are read first so that each nil argument keeps its parameter unchanged.
  drevRoom_GetSoundParameters(room, &range, &minimum, &maximum, &pan, &nearDistance);
  // Not nil: the number, or 0 for an absent argument (or any other value).
  auto given = [](int n, float* out) {
    if (lua_isnil(lua_lua2C(n))) return false;
    float value = 0.0f;
    *out = drevLua_StoredNumberArg(n, &value) ? value : 0.0f;
    return true;
  };
  float value = 0.0f;
  if (given(1, &value)) range = value;
  // Masked to 8 bits but not capped at 127 and not ordered, unlike SetSoundPosition: 300 gives 44,
  // 200 stays 200, and a maximum below the minimum is kept.
  if (given(2, &value)) minimum = drevLua_ToInt(value) & 0xFF;
  if (given(3, &value)) maximum = drevLua_ToInt(value) & 0xFF;
  if (given(4, &value)) pan = value;
  if (given(5, &value)) nearDistance = value;
  drevRoom_SetSoundParameters(room, range, minimum, maximum, pan, nearDistance);
}

// Pushes the five values in the same order SetSoundParameters takes them, so a script can save
// them and pass them back; it pushes nothing when no set is current.
void GetSoundParameters() {
  Room* room = drevRoom_GetCurrent();
  if (!room) return;
  float range = 0.0f, pan = 0.0f, nearDistance = 0.0f;
  int minimum = 0, maximum = 0;
  drevRoom_GetSoundParameters(room, &range, &minimum, &maximum, &pan, &nearDistance);
  lua_pushnumber(range);
  lua_pushnumber(static_cast<float>(minimum));
  lua_pushnumber(static_cast<float>(maximum));
  lua_pushnumber(pan);
  lua_pushnumber(nearDistance);
}

// The movie cursor is set before the name is checked, so a bad name still sets it. A non-nil
// second argument loops, and this call passes 1 where StartMovie passes 0.
void StartFullscreenMovie() {
  const lua_Object name = lua_lua2C(1);
  drevMouse_SetMovieCursor(0);
  if (!lua_isstring(name)) {
    lua_pushnil();
    return;
  }
  const int loop = lua_isnil(lua_lua2C(2)) ? 0 : 1;
  drevLua_PushTruth(drevMain_StartMovie(lua_getstring(name), 1, loop, -1, -1) != 0);
}

void StartMovie() {
  const lua_Object name = lua_lua2C(1);
  // Runs on every call, before the name is validated.
  Sounds_FillStreams();
  if (!lua_isstring(name)) {
    lua_pushnil();
    return;
  }
  const int loop = lua_isnil(lua_lua2C(2)) ? 0 : 1;
  // The position starts at -1, -1, the same values StartFullscreenMovie passes; arguments 3 and 4
  // override it through drevLua_IntArg.
  int x = -1, y = -1;
  drevLua_IntArg(3, &x);
  drevLua_IntArg(4, &y);
  drevLua_PushTruth(drevMain_StartMovie(lua_getstring(name), 0, loop, x, y) != 0);
}

void StopMovie() {
  drevTolve_Stop();
}

void PauseMovie() {
  drevTolve_Pause(lua_isnil(lua_lua2C(1)) ? 0 : 1);
}

void IsMoviePlaying() {
  drevLua_PushTruth(drevTolve_IsPlaying() != 0);
}

void IsFullscreenMoviePlaying() {
  // True during the cutscene game state, or while the HD movie player is both active and running.
  drevLua_PushTruth(GameState == kGameCutscene || (MovieHD_IsActive() && MovieHD_IsRunning()));
}

// ---- Music ----------------------------------------------------------------------------

// The name of a sound that may be nil: null for nil or any other value.
const char* NameOrNull(int n) {
  // Unlike ReadSound, a number gives null here rather than decimal text.
  const lua_Object o = lua_lua2C(n);
  return lua_tag(o) == LUA_T_STRING ? lua_getstring(o) : nullptr;
}

// Priority and group must both be numbers or nothing is pushed; the sound itself is passed on
// without checking valid, and the returned id is pushed.
void MelosStartSound() {
  int priority = 0, group = 0;
  if (!drevLua_IntArg(2, &priority) || !drevLua_IntArg(3, &group)) return;
  const SoundArg sound = ReadSound(1);
  const int id = Sounds_StartSound(sound.name, priority, group);
  lua_pushnumber(static_cast<float>(id));
}

void MelosStopSound() {
  const SoundArg sound = ReadSound(1);
  if (sound.valid) Sounds_StopSound(sound.name);
}

void MelosStopAllSounds() {
  Melos_StopAllSounds();
}

// Pushes -1 for a bad sound; parameter stays 0 if drevLua_IntArg does not store one.
void MelosGetParam() {
  const SoundArg sound = ReadSound(1);
  if (!sound.valid) {
    lua_pushnumber(-1);
    return;
  }
  int parameter = 0;
  drevLua_IntArg(2, &parameter);
  lua_pushnumber(static_cast<float>(Sounds_GetParam(sound.name, parameter)));
}

void MelosSetParam() {
  const SoundArg sound = ReadSound(1);
  int parameter = 0;
  float value = 0.0f;
  if (!sound.valid || !drevLua_IntArg(2, &parameter) || !drevLua_NumberArg(3, &value)) return;
  Sounds_SetParam(sound.name, parameter, ParamValue(value));
}

// Pushes 0 only for a bad sound; a bad parameter, value or duration, and a successful fade, push
// nothing.
void MelosFadeParam() {
  const SoundArg sound = ReadSound(1);
  if (!sound.valid) {
    lua_pushnumber(0);
    return;
  }
  int parameter = 0, milliseconds = 0;
  float value = 0.0f;
  if (!drevLua_IntArg(2, &parameter) || !drevLua_NumberArg(3, &value) ||
      !drevLua_IntArg(4, &milliseconds))
    return;
  Sounds_FadeParam(sound.name, parameter, ParamValue(value), milliseconds);
}

// One function per group is instantiated in the table, because a table row holds a plain function
// with no argument for the group.
template <int Group>
void GetGroupVolume() {
  lua_pushnumber(static_cast<float>(Melos_GroupVolume(Group, kReadVolume)));
}

template <int Group>
void SetGroupVolume() {
  int volume = 0;
  if (drevLua_IntArg(1, &volume)) Melos_GroupVolume(Group, volume);
}

// Both numbers are required, while the name may be null for nil or any non-string value.
void MelosStartVoice() {
  int first = 0, second = 0;
  if (!drevLua_IntArg(2, &first) || !drevLua_IntArg(3, &second)) return;
  Sounds_StartVoice(NameOrNull(1), first, second);
}

void MelosStopVoice() {
  Sounds_StopVoice();
}

// The state goes into drevMain's queue rather than straight to the music system.
void MelosSetState() {
  int state = 0;
  if (drevLua_IntArg(1, &state)) drevMain_QueueMusicState(state);
}

void MelosSetSequence() {
  int sequence = 0;
  if (!drevLua_IntArg(1, &sequence)) return;
  lua_pushnumber(static_cast<float>(Melos_SetSequence(sequence)));
}

void MelosSetCuePoint() {
  int cue = 0;
  if (drevLua_IntArg(1, &cue)) Melos_SetCuePoint(cue);
}

void MelosSetAttribute() {
  int attribute = 0, value = 0;
  if (!drevLua_IntArg(1, &attribute) || !drevLua_IntArg(2, &value)) return;
  lua_pushnumber(static_cast<float>(Melos_SetAttribute(attribute, value)));
}

void MelosPause() {
  Melos_Pause();
}

void MelosResume() {
  Melos_Resume();
}

void MelosSetVoiceEffect() {
  Sounds_SetVoiceEffect(NameOrNull(1));
}

void MelosGetMemoryFootprint() {
  lua_pushnumber(static_cast<float>(Sounds_GetMemoryFootprint()));
}

void MelosGetSoundCacheSize() {
  lua_pushnumber(static_cast<float>(Sounds_GetSoundCacheSize()));
}

// Recording needs a string name; a non-nil second argument is passed as 1.
void MelosStartRecording() {
  const char* name = NameOrNull(1);
  if (!name) return;
  Melos_StartRecording(name, lua_isnil(lua_lua2C(2)) ? 0 : 1);
}

void MelosStopRecording() {
  Melos_StopRecording();
}

// The snapshot and its restore are held by drevMain, so SaveMelos must come before RestoreMelos
// has anything of this call's to restore.
void SaveMelos() {
  drevMain_SnapshotMelos();
}

void RestoreMelos() {
  drevMain_RestoreMelosSnapshot();
}

// The first four names map to NoEffect and push nothing. The static_assert below checks at compile
// time that every name here is a row of the core table.
constexpr lua_Reg kRows[] = {
    {"PlaySound", NoEffect},
    {"PlaySoundAt", NoEffect},
    {"PlaySoundAttached", NoEffect},
    {"IsSoundPlaying", NoEffect},
    {"SetSoundPosition", SetSoundPosition},
    {"SetSoundParameters", SetSoundParameters},
    {"GetSoundParameters", GetSoundParameters},
    {"StartFullscreenMovie", StartFullscreenMovie},
    {"StartMovie", StartMovie},
    {"StopMovie", StopMovie},
    {"PauseMovie", PauseMovie},
    {"IsMoviePlaying", IsMoviePlaying},
    {"IsFullscreenMoviePlaying", IsFullscreenMoviePlaying},
    {"MelosStartSound", MelosStartSound},
    {"MelosStopSound", MelosStopSound},
    {"MelosStopAllSounds", MelosStopAllSounds},
    {"MelosGetParam", MelosGetParam},
    {"MelosSetParam", MelosSetParam},
    {"MelosFadeParam", MelosFadeParam},
    {"MelosGetMasterVol", GetGroupVolume<kGroupMaster>},
    {"MelosGetSfxVol", GetGroupVolume<kGroupSfx>},
    {"MelosGetVoiceVol", GetGroupVolume<kGroupVoice>},
    {"MelosGetMusicVol", GetGroupVolume<kGroupMusic>},
    {"MelosGetCommentaryVol", GetGroupVolume<kGroupCommentary>},
    {"MelosSetMasterVol", SetGroupVolume<kGroupMaster>},
    {"MelosSetSfxVol", SetGroupVolume<kGroupSfx>},
    {"MelosSetVoiceVol", SetGroupVolume<kGroupVoice>},
    {"MelosSetMusicVol", SetGroupVolume<kGroupMusic>},
    {"MelosSetCommentaryVol", SetGroupVolume<kGroupCommentary>},
    {"MelosStartVoice", MelosStartVoice},
    {"MelosStopVoice", MelosStopVoice},
    {"MelosSetState", MelosSetState},
    {"MelosSetSequence", MelosSetSequence},
    {"MelosSetCuePoint", MelosSetCuePoint},
    {"MelosSetAttribute", MelosSetAttribute},
    {"MelosPause", MelosPause},
    {"MelosResume", MelosResume},
    {"MelosSetVoiceEffect", MelosSetVoiceEffect},
    {"MelosGetMemoryFootprint", MelosGetMemoryFootprint},
    {"MelosGetSoundCacheSize", MelosGetSoundCacheSize},
    {"MelosStartRecording", MelosStartRecording},
    {"MelosStopRecording", MelosStopRecording},
    {"SaveMelos", SaveMelos},
    {"RestoreMelos", RestoreMelos},
};
static_assert(drevLua_AllCoreNames(kRows), "a row names no row of the core table");

}  // namespace

// The span views the namespace-scope constant array, so it stays valid for the whole program.
std::span<const lua_Reg> drevLua_SoundRows(void) {
  return kRows;
}
