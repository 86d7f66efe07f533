// Sets: the module, set lifetime, the current set and its binding, positional
// sound, rosters, depth images and the "ROMS" save block.
#include "engine/drevRoom.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ActorRecord.h"
#include "engine/ObjectState.h"
#include "engine/Pathfinder.h"
#include "engine/WalkPlane.h"
#include "engine/drevMain_Save.h"
#include "engine/drevResource.h"
#include "engine/drevRoom_Internal.h"
#include "engine/hotspots.h"
#include "melos/Sounds.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/stdByteOrder.h"
#include "platform/stdCallTable.h"
#include "quadrix/qxCamera.h"
#include "quadrix/qxThing.h"
#include "std/std.h"
#include "std/stdBitmap.h"
#include "std/stdDataFolders.h"
#include "std/stdDisplay.h"
#include "std/stdFormat.h"
#include "std/stdHashIndex.h"
#include "std/stdLiveTable.h"
#include "std/stdMemory.h"

static_assert(ACTOR_SHADOW_CLIP_NAME_SIZE == SECTOR_NAME_SIZE, "a clip name is a sector's name");

namespace {

constexpr char kDefaultColormap[] = "dfltcmp.cmp";
constexpr char kDefaultBackground[] = "dfltroom.bm";
constexpr char kNone[] = "<none>";

constexpr int kSoundVolume = 1536;
constexpr int kSoundPan = 1792;

// A sound placed in space; the music system knows it by its name.
struct PositionalSound {
  PositionalSound* next;
  char soundName[64];   // the sound's file name, or
  int32_t soundNumber;  // its id when named by number
  SoundName Sound() const {
    return soundName[0] ? SoundName(soundName) : SoundName(static_cast<int>(soundNumber));
  }
  qxVector3 position;
  uint32_t minVolume;
  uint32_t maxVolume;
  float range;
  float nearDistance;
};

struct RoomModule {
  HostServices* services = nullptr;
  int initialized = 0;
  int started = 0;
  ResourceRef current{};
  // Counts the records made current: a loaded game's new record may sit
  // where the freed one was, so the address alone does not tell them apart.
  uint32_t currentSerial = 0;
  char currentName[kRoomNameSize] = {};
  SetRoster* rosters = nullptr;  // newest first
  // The rosters by their key (RosterIndexKey).
  std::unordered_map<std::string, SetRoster*, stdKeyedTextHash> rosterIndex;
  // Counts the actors' entries to and exits from the rosters.
  uint32_t rosterSerial = 0;
  PositionalSound* sounds = nullptr;
  MemoryPool* soundPool = nullptr;
};
RoomModule g;

HostServices* Services() {
  return g.services ? g.services : std_pHS;
}

// ---- Calls out --------------------------------------------------------------------

stdCallTable<drevRoomCalls> gCalls;

// ---- Small helpers ----------------------------------------------------------------

RoomSetup* SetupOf(Room* room, int index) {
  if (!room || !room->setups || index < 0 || static_cast<uint32_t>(index) >= room->numSetups)
    return nullptr;
  return &room->setups[index];
}

RoomSetup* CurrentSetup(Room* room) {
  return room ? SetupOf(room, static_cast<int>(room->currentSetup)) : nullptr;
}

// Binds a setup's background: the named one, else "dfltroom.bm" (which then
// also drops the setup's depth image). 0 when even the default is missing.
int BindBackground(RoomSetup* setup) {
  if (setup->background.valid) {
    Res_Touch(setup->background.object);
    return 1;
  }
  const bool named = strcasecmp(setup->backgroundName, kNone) != 0;
  if (named) {
    if (void* bitmap = drevResource_Get("BKND", setup->backgroundName))
      RES_ADDREF(&setup->background, bitmap);
  }
  if (!setup->background.valid) {
    if (void* bitmap = drevResource_Get("BKND", kDefaultBackground))
      RES_ADDREF(&setup->background, bitmap);
    // The line names the missing file and where it was looked for.
    const char* missing = named ? setup->backgroundName : kDefaultBackground;
    if (!setup->background.valid) {
      kv_Log_Printf("[Room] - setup %s: background %s not found%s%s (%s)", setup->name, missing,
                    named ? ", nor the default " : "", named ? kDefaultBackground : "",
                    stdDataFolders_WhereMissing(missing).c_str());
      return 0;
    }
    kv_Log_Printf("[Room] - setup %s: background %s not found, using %s%s%s%s", setup->name,
                  setup->backgroundName, kDefaultBackground, named ? " (" : "",
                  named ? stdDataFolders_WhereMissing(missing).c_str() : "", named ? ")" : "");
    std::strcpy(setup->backgroundName, kNone);
    setup->zbufferName[0] = '\0';
    return 1;
  }
  kv_Log_Printf("[Room] - setup %s: background %s loaded", setup->name, setup->backgroundName);
  return 1;
}

int BindColormaps(Room* room) {
  // A set without a colormaps section has no array; the set switch refuses
  // such a set, and nothing here may touch the missing array.
  if (!room->apColormaps) return 1;
  for (uint32_t i = 0; i < room->numColormaps; ++i) {
    ResourceRef& ref = room->apColormaps[i];
    if (ref.valid) {
      Res_Touch(ref.object);
      continue;
    }
    if (strcasecmp(room->colormapName, kNone) != 0) {
      if (void* colormap = drevResource_Get("CMAP", room->colormapName)) RES_ADDREF(&ref, colormap);
    }
    const char* name = room->colormapName;
    if (!ref.valid) {
      if (void* colormap = drevResource_Get("CMAP", kDefaultColormap)) RES_ADDREF(&ref, colormap);
      name = kDefaultColormap;
    }
    if (!ref.valid) {
      // The set's own colormap, or "<none>", and the default both missing.
      const char* missing =
          strcasecmp(room->colormapName, kNone) != 0 ? room->colormapName : kDefaultColormap;
      kv_Log_Printf("[Room] - %s: colormap %s not found%s%s (%s)", room->name, missing,
                    missing == kDefaultColormap ? "" : ", nor the default ",
                    missing == kDefaultColormap ? "" : kDefaultColormap,
                    stdDataFolders_WhereMissing(missing).c_str());
      return 0;
    }
    kv_Log_Printf("[Room] - %s: colormap %s loaded", room->name, name);
  }
  return 1;
}

int BuildSetupCamera(Room* room, RoomSetup* setup) {
  if (setup->camera) return 1;
  setup->camera = qxCamera_New(setup->fov, 1, setup->nclip, setup->fclip, 1.0f);
  if (!setup->camera) return 0;
  setup->viewThing = qxThing_New(0);
  if (setup->viewThing) qxThing_SetCamera(setup->viewThing, setup->camera);
  qxMatrix34_BuildLookAt(&setup->viewMatrix, &setup->position, &setup->interest, setup->roll);
  for (uint32_t i = 0; i < room->numLights && i < static_cast<uint32_t>(kRoomMaxLights); ++i) {
    RoomLight& light = room->lights[i];
    qxLight_SetSpotAngles(&light.light, light.light.innerAngle, light.light.outerAngle);
    qxCamera_AddLight(setup->camera, &light.light, &light.position);
  }
  return 1;
}

void FreeSetups(Room* room) {
  if (room->setups) {
    for (uint32_t i = 0; i < room->numSetups; ++i) {
      RoomSetup& setup = room->setups[i];
      qxThing_Free(setup.viewThing);
      setup.viewThing = nullptr;
      qxCamera_Free(setup.camera);
      setup.camera = nullptr;
      setup.objectStates = nullptr;
    }
    Services()->memFree(room->setups);
  }
  room->setups = nullptr;
  room->numSetups = 0;
}

// ---- Positional sound -------------------------------------------------------------

void PruneSounds() {
  PositionalSound** link = &g.sounds;
  while (PositionalSound* s = *link) {
    if (!Sounds_IsSoundPlaying(s->Sound())) {
      *link = s->next;
      Memory_PoolFree(s);
    } else {
      link = &s->next;
    }
  }
}

int UpdateSound(const PositionalSound* s) {
  Room* room = drevRoom_GetCurrent();
  RoomSetup* setup = CurrentSetup(room);
  if (!setup) return 0;
  qxVector3 d;
  qxVector3_Sub(&d, &s->position, &setup->position);
  const float distance = qxVector3_NormalizeFastInPlace(&d);
  const float beyond = distance - s->nearDistance;
  if (beyond >= 0.0f) {
    // Inside the near distance the volume stays as it is.
    const int minimum = static_cast<int>(s->minVolume);
    const int maximum = static_cast<int>(s->maxVolume);
    int volume = minimum;  // a range of 0 or less: the minimum beyond the near distance
    if (s->range > 0.0f) {
      volume =
          static_cast<int>(static_cast<float>(maximum - minimum) / s->range * (s->range - beyond) +
                           static_cast<float>(minimum));
    }
    volume = std::max(minimum, std::min(maximum, volume));
    Sounds_SetParam(s->Sound(), kSoundVolume, volume);
  }
  float side = qxVector3_Dot(&setup->viewMatrix.x, &d) * room->panFactor;
  side = std::max(-1.0f, std::min(1.0f, side));
  const int pan = std::min(127, static_cast<int>((side + 1.0f) * 64.0f));
  Sounds_SetParam(s->Sound(), kSoundPan, pan);
  return 1;
}

// ---- Rosters ----------------------------------------------------------------------

// What the check of the tables makes: an actor of its own in a set name of
// its own for each roster, checked by PutActorInSet's answer. An actor whose
// put was refused is kept for the next, so that asking past the bound makes
// no actor each time.
constexpr char kFillRosters[] =
    "table_filled = 0\n"
    "if not table_roster then table_roster = 0 end\n"
    "local wanted = %d\n"
    "while table_filled < wanted do\n"
    "  local a = table_roster_spare\n"
    "  table_roster_spare = nil\n"
    "  if not a then a = LoadActor(\"rostered\", 1, 0) end\n"
    "  if a and PutActorInSet(a, \"roster\" .. table_roster .. \".set\") then\n"
    "    table_filled = table_filled + 1\n"
    "    table_roster = table_roster + 1\n"
    "  else\n"
    "    table_roster_spare = a\n"
    "    wanted = table_filled\n"
    "  end\n"
    "end\n";

stdLiveTable gRosters({"set rosters", "Room", kRoomMostRosters,
                       "nothing of its own (the current set's actors are the actors' cost)",
                       nullptr, 0, kFillRosters});

// Every spelling of a set's name files under its file name, any case.
const char* RosterKey(const char* name) {
  return name ? Room_FileNamePart(name) : nullptr;
}

// The index's key of a roster key: its letters in one case (set names are
// compared without regard to case), cut where a roster's name is cut.
std::string RosterIndexKey(const char* key) {
  return std_Folded(std::string_view(key).substr(0, sizeof SetRoster::name - 1));
}

SetRoster* FindRoster(const char* name) {
  const char* key = RosterKey(name);
  if (!key) return nullptr;
  const auto it = g.rosterIndex.find(RosterIndexKey(key));
  return it == g.rosterIndex.end() ? nullptr : it->second;
}

// Whether the table has room for the roster of a name that has none; a
// refusal is the kind's log line.
bool AdmitRoster(const char* name) {
  return gRosters.Admit(std_Format("the roster of set %s", RosterKey(name)).c_str());
}

// A roster for a name that has none, asked of the table (AdmitRoster) first.
SetRoster* NewRoster(const char* name) {
  auto* roster =
      static_cast<SetRoster*>(Services()->memAlloc(sizeof(SetRoster), __FILE__, __LINE__));
  if (!roster) return nullptr;
  std::memset(roster, 0, sizeof *roster);
  Room_CopyName(roster->name, sizeof roster->name, RosterKey(name), "roster name");
  g.rosterIndex[RosterIndexKey(roster->name)] = roster;
  roster->next = g.rosters;
  if (g.rosters) g.rosters->prev = roster;
  g.rosters = roster;
  gRosters.Added();
  return roster;
}

void UnlinkNode(SetRoster* roster, RosterNode* node) {
  if (node->prev)
    node->prev->next = node->next;
  else
    roster->head = node->next;
  if (node->next) node->next->prev = node->prev;
  Services()->memFree(node);
}

// The actor a node stands for, when that actor holds the node.
Actor* ActorOfNode(const RosterNode* node) {
  Actor* actor = gCalls.live.actorFromIndex(static_cast<int>(node->actor));
  return actor && actor->rosterNode == node ? actor : nullptr;
}

// Takes the actor off the roster that holds it; nothing for an actor of
// another roster or of none.
void LeaveRoster(SetRoster* roster, Actor* actor) {
  if (!roster || actor->roster != roster || !actor->rosterNode) return;
  UnlinkNode(roster, actor->rosterNode);
  actor->roster = nullptr;
  actor->rosterNode = nullptr;
  actor->setName[0] = '\0';
  ++g.rosterSerial;
}

void FreeRoster(SetRoster* roster) {
  // An actor still on it (the module's shutdown) is left in no set.
  while (RosterNode* head = roster->head) {
    if (Actor* actor = ActorOfNode(head)) LeaveRoster(roster, actor);
    if (roster->head == head) UnlinkNode(roster, head);
  }
  const auto it = g.rosterIndex.find(RosterIndexKey(roster->name));
  if (it != g.rosterIndex.end() && it->second == roster) g.rosterIndex.erase(it);
  if (roster->prev)
    roster->prev->next = roster->next;
  else
    g.rosters = roster->next;
  if (roster->next) roster->next->prev = roster->prev;
  Services()->memFree(roster);
  gRosters.Removed();
}

// A roster that no actor is in and no loaded set holds goes.
void FreeIfUnused(SetRoster* roster) {
  if (roster && !roster->head && !Room_LoadedOfRoster(roster)) FreeRoster(roster);
}

// Whether the actor is all that keeps its roster: it goes when the actor
// leaves.
bool HoldsItsRosterAlone(const Actor* actor) {
  const SetRoster* roster = actor->roster;
  return roster && roster->head == actor->rosterNode && actor->rosterNode &&
         !actor->rosterNode->next && !Room_LoadedOfRoster(roster);
}

void RemoveFromRoster(SetRoster* roster, Actor* actor) {
  actor->drawn = 0;
  if (!roster || actor->roster != roster) return;
  if (actor->pExtra && actor->pExtra->walkFrame) actor->pExtra->walkFrame->sector = nullptr;
  LeaveRoster(roster, actor);
}

// ---- Save transfer ----------------------------------------------------------------
//
// Every field goes through the transfer function little-endian, field by field.

bool Transfer(SaveTransferFn fn, void* data, size_t length) {
  return fn(data, length) == 0;
}

bool PutU32(SaveTransferFn write, uint32_t value) {
  uint8_t bytes[4];
  stdLE_PutU32(bytes, value);
  return Transfer(write, bytes, sizeof bytes);
}

bool GetU32(SaveTransferFn read, uint32_t* value) {
  uint8_t bytes[4];
  if (!Transfer(read, bytes, sizeof bytes)) return false;
  *value = stdLE_GetU32(bytes);
  return true;
}

bool PutF32(SaveTransferFn write, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return PutU32(write, bits);
}

bool GetF32(SaveTransferFn read, float* value) {
  uint32_t bits;
  if (!GetU32(read, &bits)) return false;
  std::memcpy(value, &bits, sizeof bits);
  return true;
}

uint32_t CountStates(const RoomSetup& setup) {
  uint32_t n = 0;
  for (ObjectState* s = setup.objectStates; s; s = s->next) ++n;
  return n;
}

int32_t BitmapFrame(const ObjectStateImage& part) {
  if (!part.bitmapRef.valid || !part.bitmapRef.object) return -1;
  return static_cast<Bitmap*>(part.bitmapRef.object)->currentFrame;
}

bool SaveSet(SaveTransferFn write, Room* room) {
  if (!PutU32(write, Res_SavedIdOf(room)) || !PutU32(write, 0) ||
      !PutU32(write, room->currentSetup) || !PutU32(write, room->lockRef.valid ? 1 : 0))
    return false;
  for (uint32_t i = 0; i < room->numSetups; ++i) {
    if (!PutU32(write, CountStates(room->setups[i]))) return false;
    for (ObjectState* s = room->setups[i].objectStates; s; s = s->next) {
      char stateName[kRoomNameSize] = {};
      char zName[kRoomNameSize] = {};
      std::memcpy(stateName, s->stateImage.bitmapName, sizeof stateName - 1);
      std::memcpy(zName, s->zImage.bitmapName, sizeof zName - 1);
      // A state image that is not bound is saved as hidden.
      if (!PutU32(write, static_cast<uint32_t>(s->kind)) ||
          !Transfer(write, stateName, sizeof stateName) || !Transfer(write, zName, sizeof zName) ||
          !PutU32(write, static_cast<uint32_t>(s->stateImage.drawFlag)) ||
          !PutU32(write, static_cast<uint32_t>(BitmapFrame(s->stateImage))) ||
          !PutU32(write, static_cast<uint32_t>(s->zImage.currentIndex)))
        return false;
    }
  }
  return true;
}

int RestoreFail(const char* why) {
  kv_Log_Printf("[Room] - restore failed: %s", why);
  return 1;
}

// Reads one setup's saved object states and makes them, in their saved
// order (head first), with their saved frames. Every record is read and the
// whole asked of the table's bound and budget before a state is made.
int RestoreStates(SaveTransferFn read, Room* room, int setup) {
  stdLiveTable& table = ObjectState_Table();
  uint32_t count;
  if (!GetU32(read, &count)) return RestoreFail("short block");
  if (!table.RestoreFits("ROMS", table.Live() + int64_t{count}, table.Drawn())) {
    return RestoreFail("more object states than this build allows");
  }
  struct SavedState {
    uint32_t kind, drawFlag, frame, zIndex;
    char stateName[kRoomNameSize], zName[kRoomNameSize];
  };
  std::vector<SavedState> saved(count);
  int64_t cost = 0;
  for (SavedState& r : saved) {
    if (!GetU32(read, &r.kind) || !Transfer(read, r.stateName, sizeof r.stateName) ||
        !Transfer(read, r.zName, sizeof r.zName) || !GetU32(read, &r.drawFlag) ||
        !GetU32(read, &r.frame) || !GetU32(read, &r.zIndex))
      return RestoreFail("short block");
    if (r.kind < 1 || r.kind > 3) return RestoreFail("object-state kind out of range");
    r.stateName[kRoomNameSize - 1] = '\0';
    r.zName[kRoomNameSize - 1] = '\0';
    cost += ObjectState_CostOf(r.stateName, r.zName);
  }
  if (!table.RestoreFits("ROMS", table.Live() + int64_t{count}, table.Drawn() + cost)) {
    return RestoreFail("object states that draw more than this build allows");
  }
  // Each is made at the head: the last saved first.
  for (size_t k = saved.size(); k-- > 0;) {
    const SavedState& r = saved[k];
    const int flag = static_cast<int32_t>(r.drawFlag) < 0 ? 0 : static_cast<int>(r.drawFlag);
    if (!ObjectState_Create(setup, static_cast<int>(r.kind), r.stateName, r.zName, flag))
      return RestoreFail("no memory for an object state");
  }
  // The frames in the saved order, as the save's own order set them: states
  // that share an image show the frame the last of them saved.
  ObjectState* state = room->setups[setup].objectStates;
  for (const SavedState& r : saved) {
    if (state->stateImage.bitmapRef.valid)
      static_cast<Bitmap*>(state->stateImage.bitmapRef.object)->currentFrame =
          static_cast<int32_t>(r.frame);
    if (state->zImage.bitmapRef.valid)
      static_cast<Bitmap*>(state->zImage.bitmapRef.object)->currentFrame =
          static_cast<int32_t>(r.zIndex);
    state = state->next;
  }
  return 0;
}

// Reads one set's record of the block and rebuilds its object states.
int RestoreSet(SaveTransferFn read) {
  uint32_t id[2];
  if (!GetU32(read, &id[0]) || !GetU32(read, &id[1])) return RestoreFail("short block");
  auto* room = static_cast<Room*>(Res_FindBySavedId(id[0], id[1]));
  if (!room || Res_RecordOf(room)->tag != Res_Tag("SET "))
    return RestoreFail("a saved set is not loaded");
  uint32_t setup;
  if (!GetU32(read, &setup)) return RestoreFail("short block");
  if (room->numSetups ? setup >= room->numSetups : setup != 0)
    return RestoreFail("setup index outside the set");
  room->currentSetup = setup;
  Res_ReleaseRef(&g.current);
  RES_ADDREF(&g.current, room);
  ++g.currentSerial;
  if (!g.current.valid) return RestoreFail("the set is not a resource");
  if (!drevRoom_BindResources(room)) kv_Log_Printf("[Room] - %s: binding failed", room->name);
  Room_CopyName(g.currentName, sizeof g.currentName, room->name, "set name");
  uint32_t locked;
  if (!GetU32(read, &locked)) return RestoreFail("short block");
  if (locked && !room->lockRef.valid) RES_ADDREF(&room->lockRef, room);
  for (uint32_t i = 0; i < room->numSetups; ++i) {
    if (RestoreStates(read, room, static_cast<int>(i))) return 1;
  }
  return 0;
}

// ---- Module -----------------------------------------------------------------------

int Startup() {
  return drevRoom_Startup();
}

}  // namespace

// ---- Shared with the other parts of the module --------------------------------------

bool Room_CopyName(char* destination, size_t size, const char* source, const char* what) {
  if (!destination || size == 0) return false;
  if (!source) source = "";
  const size_t length = std::strlen(source);
  const size_t kept = std::min(length, size - 1);
  std::memcpy(destination, source, kept);
  destination[kept] = '\0';
  if (kept < length) {
    kv_Log_Printf("[Room] - %s \"%s\" is longer than %d characters: cut to \"%s\"", what, source,
                  static_cast<int>(size - 1), destination);
    return false;
  }
  return true;
}

HostServices* Room_Services(void) {
  return Services();
}

// ---- Module -------------------------------------------------------------------------

int drevRoom_Initialize(HostServices* services, ModuleDescriptor* descriptor) {
  g.services = services;
  g.current = ResourceRef{};
  g.currentName[0] = '\0';
  g.initialized = 1;
  if (descriptor) {
    descriptor->initialize = drevRoom_Initialize;
    descriptor->uninitialize = drevRoom_Uninitialize;
    descriptor->startup = Startup;
    descriptor->shutdown = drevRoom_Shutdown;
    descriptor->save = drevRoom_Save;
    descriptor->restore = drevRoom_Restore;
  }
  return 0;
}

void drevRoom_Uninitialize(void) {
  g.services = nullptr;
  g.initialized = 0;
}

int drevRoom_Startup(void) {
  if (g.started) return 1;
  drevRoom_RegisterSection("colormaps", drevRoom_ReadColormapsSection);
  drevRoom_RegisterSection("setups", drevRoom_ReadSetupsSection);
  drevRoom_RegisterSection("lights", drevRoom_ReadLightsSection);
  drevRoom_RegisterSection("sectors", drevRoom_ReadSectorsSection);
  g.soundPool = Memory_PoolCreate(sizeof(PositionalSound), 16, 8);
  Room_RearmTable();
  gRosters.Rearm();
  // A new game: the object states' books start from what is alive, and the
  // tables' next refusals are logged again.
  ObjectState_ResetBooks();
  drevRoom_ResetLightTables();
  g.started = 1;
  return 0;
}

void drevRoom_Shutdown(void) {
  while (g.rosters) FreeRoster(g.rosters);
  if (g.soundPool) Memory_PoolDestroy(g.soundPool);
  g.soundPool = nullptr;
  g.sounds = nullptr;
  g.started = 0;
}

// ---- Set lifetime -------------------------------------------------------------------

Room* drevRoom_Create(const char* path) {
  if (!path || !Room_AdmitSet(path)) return nullptr;
  // The roster of the set (actors are put into sets by its name), asked for
  // before anything is read: a set is not loaded past the rosters' bound.
  SetRoster* roster = FindRoster(path);
  if (!roster) {
    if (!AdmitRoster(path)) return nullptr;
    roster = NewRoster(path);
  }
  auto* room = static_cast<Room*>(Services()->memAlloc(sizeof(Room), __FILE__, __LINE__));
  if (!room) {
    FreeIfUnused(roster);
    return nullptr;
  }
  std::memset(room, 0, sizeof *room);
  std::strcpy(room->colormapName, kNone);
  room->memorySize = sizeof(Room);
  Room* const previous = drevRoom_GetLoadingRoom();
  drevRoom_SetLoadingRoom(room);
  Room_CopyName(room->name, kRoomSetNameSize - 1, Room_FileNamePart(path), "set name");
  const int ok = drevRoom_ReadSetFile(path);
  drevRoom_SetLoadingRoom(previous);
  if (!ok) {
    if (kv_Platform_QuitPending()) {
      kv_Log_Printf("[Room] - the load of set %s was abandoned: the program is quitting", path);
    } else {
      kv_Log_Printf("[Room] - cannot load set %s", path);
    }
    drevRoom_DestroyContents(room);
    Services()->memFree(room);
    FreeIfUnused(roster);
    return nullptr;
  }
  room->roster = roster;
  Room_JoinTable(room);
  // Actors already placed in this set walk on its own sectors again,
  // whichever set is current.
  drevRoom_AttachRosterToSectors(room);
  return room;
}

void drevRoom_DestroyContents(Room* room) {
  if (!room) return;
  // A set that goes away holds nothing, locked or not.
  Res_ReleaseRef(&room->lockRef);
  drevRoom_ReleaseResources(room);
  if (room->apColormaps) Services()->memFree(room->apColormaps);
  room->apColormaps = nullptr;
  room->numColormaps = 0;
  FreeSetups(room);
  // The walk sectors and the roster go by the file name: while another loaded
  // set of that name (a file of the name in another folder) holds them, they
  // stay, and a load that failed takes nothing from that set.
  const bool nameHeld = Room_LoadedOfRoster(FindRoster(room->name)) != nullptr;
  if (!nameHeld) {
    // No actor, of this set's roster or another's, keeps a sector of the list.
    if (gCalls.live.actorsForgetSectors) {
      gCalls.live.actorsForgetSectors(WalkPlane_GetSetSectors(room->name));
    }
    WalkPlane_FreeSetSectors(room->name);
  }
  if (nameHeld) room->roster = nullptr;
  if (SetRoster* roster = room->roster) {
    while (RosterNode* head = roster->head) {
      if (Actor* actor = ActorOfNode(head)) {
        gCalls.live.actorClearShadows(actor);
        RemoveFromRoster(roster, actor);
      }
      // An actor that cannot be reached (or stays in) still leaves the roster.
      if (roster->head == head) UnlinkNode(roster, head);
    }
    FreeRoster(roster);
    room->roster = nullptr;
  }
}

void drevRoom_Destroy(Room* room) {
  if (!room) return;
  Room_LeaveTable(room);
  drevRoom_DestroyContents(room);
  Services()->memFree(room);
}

int drevRoom_ReadInto(const char* path, Room* room) {
  if (!path || !room) return 0;
  Room_CopyName(room->name, kRoomSetNameSize - 1, Room_FileNamePart(path), "set name");
  Room* const previous = drevRoom_GetLoadingRoom();
  drevRoom_SetLoadingRoom(room);
  const int ok = drevRoom_ReadSetFile(path);
  drevRoom_SetLoadingRoom(previous);
  return ok;
}

// ---- Current set --------------------------------------------------------------------

void drevRoom_MakeCurrent(Room* room, const char*) {
  if (g.current.valid) {
    if (g.current.object == room) return;
    Room* left = static_cast<Room*>(g.current.object);
    // Leaving an unlocked set deletes its object states; a script that
    // expects to find them again on its return hears why it does not.
    uint32_t states = 0;
    for (uint32_t i = 0; !left->lockRef.valid && left->setups && i < left->numSetups; ++i)
      states += CountStates(left->setups[i]);
    if (states > 0) {
      kv_Log_Printf(
          "[Room] - leaving %s: its %u object state%s deleted (LockSet(\"%s\") keeps a set's "
          "object states while the game is in another set)",
          left->name, states, states == 1 ? " is" : "s are", left->name);
    }
    drevRoom_ReleaseResources(left);
    Res_ReleaseRef(&g.current);
    g.currentName[0] = '\0';
  }
  g.current = ResourceRef{};
  ++g.currentSerial;
  if (!room) return;
  kv_Log_Printf("[Room] - setting room to %s", room->name);
  RES_ADDREF(&g.current, room);
  if (!g.current.valid) {
    kv_Log_Printf("[Room] - %s is not a loaded set: no set is current", room->name);
    return;
  }
  if (!drevRoom_BindResources(room)) {
    kv_Log_Printf(
        "[Room] - %s: a default colormap or background is missing; the set is "
        "partly bound",
        room->name);
  }
  Room_CopyName(g.currentName, sizeof g.currentName, room->name, "set name");
  drevRoom_SetSoundParameters(room, kRoomSoundRange, kRoomSoundMinVolume, kRoomSoundMaxVolume,
                              kRoomSoundPanFactor, kRoomSoundNearDistance);
  // A load makes its set current before the actors come back: the actors
  // of the game it replaces still wear costumes the load has freed, and the
  // loaded ones are stepped by the first frame after it.
  if (!drevResource_IsRestoring()) gCalls.live.actorUpdateAll(0.0f);
}

Room* drevRoom_GetCurrent(void) {
  return g.current.valid ? static_cast<Room*>(g.current.object) : nullptr;
}

void drevRoom_SetCurrentForTest(Room* room) {
  if (g.current.valid && Res_RecordOf(g.current.object)) drevRoom_MakeCurrent(nullptr, nullptr);
  g.current = ResourceRef{};
  g.currentName[0] = '\0';
  ++g.currentSerial;
  if (!room) return;
  g.current.valid = 1;
  g.current.object = room;
}

uint32_t drevRoom_GetCurrentSerial(void) {
  return g.currentSerial;
}

const char* drevRoom_GetCurrentName(void) {
  return g.currentName;
}

RoomSetup* drevRoom_GetCurrentSetupName(char* buffer) {
  RoomSetup* setup = CurrentSetup(drevRoom_GetCurrent());
  if (buffer) {
    buffer[0] = '\0';
    if (setup) Room_CopyName(buffer, kRoomNameSize, setup->name, "setup name");
  }
  return setup;
}

int drevRoom_BindResources(Room* room) {
  if (!room) return 0;
  room->memorySize = sizeof(Room);
  Sounds_FillStreams();
  if (!BindColormaps(room)) return 0;
  for (uint32_t i = 0; room->setups && i < room->numSetups; ++i) {
    RoomSetup* setup = &room->setups[i];
    if (!BindBackground(setup)) return 0;
    if (setup->zbufferName[0] && std::strcmp(setup->zbufferName, kNone) != 0) {
      if (!setup->zbuffer.valid) {
        if (void* zbuffer = drevResource_Get("ZBUF", setup->zbufferName)) {
          RES_ADDREF(&setup->zbuffer, zbuffer);
          kv_Log_Printf("[Room] - setup %s: depth image %s loaded", setup->name,
                        setup->zbufferName);
        }
      }
      if (setup->zbuffer.valid) Res_Touch(setup->zbuffer.object);
    }
    if (!BuildSetupCamera(room, setup)) return 0;
  }
  return 1;
}

void drevRoom_ReleaseResources(Room* room) {
  if (!room || room->lockRef.valid) return;
  for (uint32_t i = 0; room->apColormaps && i < room->numColormaps; ++i)
    Res_ReleaseRef(&room->apColormaps[i]);
  for (uint32_t i = 0; room->setups && i < room->numSetups; ++i) {
    RoomSetup& setup = room->setups[i];
    Res_ReleaseRef(&setup.background);
    Res_ReleaseRef(&setup.zbuffer);
    while (setup.objectStates) ObjectState_Free(setup.objectStates);
  }
}

DisplayBuffer* drevRoom_GetSetupBackground(Room* room, int index) {
  RoomSetup* setup = SetupOf(room, index);
  if (!setup || !BindBackground(setup)) return nullptr;
  auto* bitmap = static_cast<Bitmap*>(setup->background.object);
  if (!bitmap || !bitmap->frames || bitmap->frameCount <= 0) return nullptr;
  int frame = bitmap->currentFrame;
  if (frame < 0 || frame >= bitmap->frameCount) frame = 0;
  return bitmap->frames[frame];
}

DisplayBuffer* drevRoom_GetSetupZBuffer(Room* room, int index) {
  RoomSetup* setup = SetupOf(room, index);
  if (!setup) return nullptr;
  if (setup->zbuffer.valid) {
    Res_Touch(setup->zbuffer.object);
  } else if (setup->zbufferName[0] && std::strcmp(setup->zbufferName, kNone) != 0) {
    if (void* zbuffer = drevResource_Get("ZBUF", setup->zbufferName))
      RES_ADDREF(&setup->zbuffer, zbuffer);
  }
  return setup->zbuffer.valid ? static_cast<DisplayBuffer*>(setup->zbuffer.object) : nullptr;
}

// ---- Positional sound ---------------------------------------------------------------

void drevRoom_SetSoundParameters(Room* room, float range, int minVolume, int maxVolume,
                                 float panFactor, float nearDistance) {
  if (!room) return;
  room->range = range;
  room->minVolume = static_cast<uint8_t>(std::clamp(minVolume, 0, 255));
  room->maxVolume = static_cast<uint8_t>(std::clamp(maxVolume, 0, 255));
  room->panFactor = panFactor;
  room->nearDistance = nearDistance;
}

void drevRoom_GetSoundParameters(Room* room, float* range, int* minVolume, int* maxVolume,
                                 float* panFactor, float* nearDistance) {
  if (!room) return;
  if (range) *range = room->range;
  if (minVolume) *minVolume = room->minVolume;
  if (maxVolume) *maxVolume = room->maxVolume;
  if (panFactor) *panFactor = room->panFactor;
  if (nearDistance) *nearDistance = room->nearDistance;
}

int drevRoom_AddPositionalSound(SoundName sound, const qxVector3* position, int minVolume,
                                int maxVolume, float range, float nearDistance) {
  if ((!sound.text && !sound.number) || !position || !Sounds_IsSoundPlaying(sound)) return 0;
  PruneSounds();
  if (!g.soundPool) return 0;
  auto* s = static_cast<PositionalSound*>(Memory_PoolAlloc(g.soundPool));
  if (!s) return 0;
  s->soundName[0] = 0;
  s->soundNumber = sound.number;
  if (sound.text) Room_CopyName(s->soundName, sizeof s->soundName, sound.text, "sound name");
  s->position = *position;
  s->minVolume = static_cast<uint32_t>(std::max(0, minVolume));
  s->maxVolume = static_cast<uint32_t>(std::max(0, maxVolume));
  s->range = range;
  s->nearDistance = nearDistance;
  s->next = g.sounds;
  g.sounds = s;
  UpdateSound(s);
  return 1;
}

void drevRoom_UpdatePositionalSounds(void) {
  PruneSounds();
  for (PositionalSound* s = g.sounds; s; s = s->next) UpdateSound(s);
}

// ---- Rosters ------------------------------------------------------------------------

int drevRoom_PutActorInSet(const char* setName, Actor* actor) {
  if (!actor) return 0;
  SetRoster* roster = setName ? FindRoster(setName) : nullptr;
  if (roster && actor->roster == roster) return 1;
  // A new roster is asked for before the actor leaves its set, so that a
  // refusal leaves it where it was; an actor that alone keeps its roster
  // makes the room by leaving it.
  if (setName && !roster && !HoldsItsRosterAlone(actor) && !AdmitRoster(setName)) return 0;
  if (SetRoster* left = actor->roster) {
    RemoveFromRoster(left, actor);
    FreeIfUnused(left);
    drevRoom_ResolveShadowClips(actor);
  }
  if (!setName) {
    actor->drawn = 0;
    return 1;
  }
  if (!roster) roster = NewRoster(setName);
  const int index = gCalls.live.actorToIndex(actor);
  RosterNode* node = nullptr;
  if (roster && index >= 0) {
    node = static_cast<RosterNode*>(Services()->memAlloc(sizeof(RosterNode), __FILE__, __LINE__));
  }
  if (!node) {
    FreeIfUnused(roster);
    return 0;
  }
  node->actor = static_cast<uint32_t>(index);
  node->prev = nullptr;
  node->next = roster->head;
  if (roster->head) roster->head->prev = node;
  roster->head = node;
  actor->roster = roster;
  actor->rosterNode = node;
  ++g.rosterSerial;
  Room_CopyName(actor->setName, sizeof actor->setName, roster->name, "set name");
  drevRoom_ResolveShadowClips(actor);
  return 1;
}

void drevRoom_RemoveActorFromSet(const char* setName, Actor* actor) {
  SetRoster* roster = FindRoster(setName);
  if (!roster || !actor) return;
  RemoveFromRoster(roster, actor);
  FreeIfUnused(roster);
  drevRoom_ResolveShadowClips(actor);
}

RosterNode* drevRoom_GetSetActors(const char* setName) {
  SetRoster* roster = FindRoster(setName);
  return roster ? roster->head : nullptr;
}

int drevRoom_IsActorInSet(const char* setName, const Actor* actor) {
  const char* key = RosterKey(setName);
  return actor && actor->roster && key && strcasecmp(actor->roster->name, key) == 0 ? 1 : 0;
}

uint32_t drevRoom_GetRosterSerial(void) {
  return g.rosterSerial;
}

Room* drevRoom_FindLoaded(const char* setName) {
  if (!setName || !*setName) return nullptr;
  ResourceRecord* record = Res_Lookup(Res_Tag("SET "), setName);
  return record ? static_cast<Room*>(record->object) : nullptr;
}

Room* drevRoom_FindLoadedOfRoster(const char* setName) {
  // The set the name opens, else one loaded by another path under the
  // roster of that file name.
  if (Room* room = drevRoom_FindLoaded(setName)) return room;
  return Room_LoadedOfRoster(FindRoster(setName));
}

namespace {

// Points the actor's shadow clips at the sectors of the list that their
// names give, packed from the first entry.
void ResolveClips(Actor* actor, Sector* list) {
  ActorExtra* e = actor->pExtra;
  if (!e) return;
  for (ShadowSlot& shadow : e->shadows) {
    int kept = 0;
    for (const char* name : shadow.clipNames) {
      if (!name[0]) continue;
      for (Sector* s = list; s; s = s->next) {
        if (strncasecmp(s->name, name, ACTOR_SHADOW_CLIP_NAME_SIZE) == 0) {
          shadow.clips[kept++] = s;
          break;
        }
      }
    }
    while (kept < MAX_SHADOW_CLIPS) shadow.clips[kept++] = nullptr;
  }
}

}  // namespace

void drevRoom_AttachRosterToSectors(Room* room) {
  if (!room || !room->roster) return;
  for (RosterNode* n = room->roster->head; n; n = n->next) {
    Actor* actor = gCalls.live.actorFromIndex(static_cast<int>(n->actor));
    if (actor && actor->pExtra && actor->pExtra->walkFrame && actor->pExtra->followBoxes)
      WalkFrame_AttachToSetSectors(actor->pExtra->walkFrame, room->name);
    if (actor) ResolveClips(actor, WalkPlane_GetSetSectors(room->name));
  }
}

void drevRoom_ResolveShadowClips(Actor* actor) {
  if (!actor) return;
  // The actor's own floor: the current list for an actor of no set or of
  // the current set, else its set's list while the set is loaded.
  Sector* list = nullptr;
  const Room* current = drevRoom_GetCurrent();
  if (!actor->setName[0] || (current && drevRoom_IsActorInSet(current->name, actor))) {
    list = WalkPlane_GetSectors();
  } else if (const Room* own = drevRoom_FindLoadedOfRoster(actor->setName)) {
    list = WalkPlane_GetSetSectors(own->name);
  }
  ResolveClips(actor, list);
}

// ---- Depth images -------------------------------------------------------------------

DisplayBuffer* drevRoom_LoadZBufferImage(const char* name) {
  if (!name) return nullptr;
  char path[256];
  if (!Room_CopyName(path, sizeof path, name, "depth image name")) return nullptr;
  Bitmap* bitmap = std_LoadImage(path, sizeof path, 0, 0);
  if (!bitmap) return nullptr;
  DisplayBuffer* frame = nullptr;
  if (bitmap->frames && bitmap->frameCount > 0) {
    frame = bitmap->frames[0];
    bitmap->frames[0] = nullptr;
    if (frame && frame->palette == bitmap->palette) frame->palette = nullptr;
  }
  stdBitmap_Free(bitmap);
  return frame;
}

void drevRoom_FreeZBufferImage(DisplayBuffer* buffer) {
  stdDisplay_FreeBuffer(buffer);
}

// ---- "ROMS" ---------------------------------------------------------------------------

int drevRoom_Save(SaveTransferFn write) {
  if (!write) return 1;
  const uint32_t setTag = Res_Tag("SET ");
  uint32_t count = 0;
  for (ResourceRecord* r = Res_First(setTag); r; r = Res_Next(r, setTag))
    if (Res_RefCount(r->object) > 0) ++count;
  if (!PutU32(write, count)) return 1;
  for (ResourceRecord* r = Res_First(setTag); r; r = Res_Next(r, setTag)) {
    if (Res_RefCount(r->object) > 0 && !SaveSet(write, static_cast<Room*>(r->object))) return 1;
  }
  Room* room = drevRoom_GetCurrent();
  if (!PutU32(write, room ? Res_SavedIdOf(room) : 0u) || !PutU32(write, 0)) return 1;
  if (!room) return 0;
  uint8_t volumes[2] = {room->minVolume, room->maxVolume};
  if (!Transfer(write, volumes, sizeof volumes) || !PutF32(write, room->range) ||
      !PutF32(write, room->panFactor) || !PutF32(write, room->nearDistance))
    return 1;
  for (Sector* s = WalkPlane_GetSectors(); s; s = s->next) {
    if (!PutU32(write, static_cast<uint32_t>(s->id)) ||
        !PutU32(write, static_cast<uint32_t>(s->visible)) || !PutU32(write, s->type) ||
        !PutU32(write, static_cast<uint32_t>(s->enabled)) || !PutF32(write, s->height))
      return 1;
  }
  return 0;
}

int drevRoom_RestoreFrom(SaveTransferFn read, SaveTransferFn peek) {
  if (!read) return 1;
  // A load: the object states' books start from what is alive.
  ObjectState_ResetBooks();
  uint32_t count;
  if (!GetU32(read, &count)) return RestoreFail("short block");
  Room_RearmTable();
  gRosters.Rearm();
  if (!Room_SavedSetsFit(count)) return 1;
  const uint32_t setTag = Res_Tag("SET ");
  uint32_t loaded = 0;
  for (ResourceRecord* r = Res_First(setTag); r; r = Res_Next(r, setTag)) ++loaded;
  if (count > loaded) return RestoreFail("more saved sets than loaded sets");
  for (uint32_t i = 0; i < count; ++i)
    if (RestoreSet(read)) return 1;

  uint32_t id[2];
  if (!GetU32(read, &id[0]) || !GetU32(read, &id[1])) return RestoreFail("short block");
  Room* room = nullptr;
  if (id[0] != 0 || id[1] != 0) {
    room = static_cast<Room*>(Res_FindBySavedId(id[0], id[1]));
    if (!room || Res_RecordOf(room)->tag != setTag)
      return RestoreFail("the current set is not loaded");
  }
  drevRoom_MakeCurrent(room, nullptr);
  if (!room) return 0;
  if (drevRoom_GetCurrent() != room) return RestoreFail("the current set cannot be made current");

  drevMain_SelectSetup(static_cast<int>(room->currentSetup));
  hotspots_Init();
  hotspots_LoadForSet(room->name);
  WalkPlane_SelectSetSectors(room->name);

  uint8_t volumes[2];
  float range, panFactor, nearDistance;
  if (!Transfer(read, volumes, sizeof volumes) || !GetF32(read, &range) ||
      !GetF32(read, &panFactor) || !GetF32(read, &nearDistance))
    return RestoreFail("short block");
  room->minVolume = volumes[0];
  room->maxVolume = volumes[1];
  room->range = range;
  room->panFactor = panFactor;
  room->nearDistance = nearDistance;

  // The saved sectors, until the block's end marker when the stream can be
  // looked ahead in, else one for each sector of the list (the block keeps
  // no count). Each sector takes the first unused saved record of its id: a
  // set file that gained, lost or reordered sectors since the save still
  // loads, and a sector without a record keeps the state its file gives.
  struct SavedSector {
    int32_t id;
    uint32_t visible, type, enabled;
    float height;
    bool used;
  };
  std::vector<SavedSector> saved;
  size_t listed = 0;
  for (Sector* s = WalkPlane_GetSectors(); s; s = s->next) ++listed;
  for (;;) {
    if (peek) {
      uint8_t next[4];
      if (peek(next, sizeof next) != 0) return RestoreFail("short block");
      if (stdLE_GetU32(next) == stdLE_Tag("ROME")) break;
    } else if (saved.size() == listed) {
      break;
    }
    SavedSector r{};
    uint32_t id32;
    if (!GetU32(read, &id32) || !GetU32(read, &r.visible) || !GetU32(read, &r.type) ||
        !GetU32(read, &r.enabled) || !GetF32(read, &r.height))
      return RestoreFail("short block");
    r.id = static_cast<int32_t>(id32);
    saved.push_back(r);
  }
  // The saved records by id, each id's in their saved order, so that every
  // sector finds its record without a walk through all of them.
  std::vector<std::pair<int32_t, uint32_t>> byId(saved.size());
  for (size_t i = 0; i < saved.size(); ++i) byId[i] = {saved[i].id, static_cast<uint32_t>(i)};
  std::sort(byId.begin(), byId.end());
  std::vector<uint32_t> taken(byId.size(), 0);  // records used, kept at each id's first
  size_t matched = 0;
  for (Sector* s = WalkPlane_GetSectors(); s; s = s->next) {
    const auto first =
        std::lower_bound(byId.begin(), byId.end(), std::make_pair(s->id, uint32_t{0}));
    if (first == byId.end() || first->first != s->id) continue;
    const size_t group = static_cast<size_t>(first - byId.begin());
    const size_t next = group + taken[group];
    if (next >= byId.size() || byId[next].first != s->id) continue;
    ++taken[group];
    SavedSector* r = &saved[byId[next].second];
    r->used = true;
    ++matched;
    s->visible = static_cast<int32_t>(r->visible);
    Pathfinder_Invalidate();
    Sector_SetType(s, r->type);
    s->enabled = static_cast<int32_t>(r->enabled);
    s->height = r->height == 0.0f ? 0.005f : r->height;
  }
  if (matched != listed || matched != saved.size()) {
    kv_Log_Printf(
        "[Room] - %s: %zu of %zu sectors found in the save (%zu saved); the others keep "
        "their state",
        room->name, matched, listed, saved.size());
  }
  return 0;
}

int drevRoom_Restore(SaveTransferFn read) {
  return drevRoom_RestoreFrom(read, read == drevMain_SaveRead ? drevMain_SavePeek : nullptr);
}

// ---- Calls --------------------------------------------------------------------------

drevRoomCalls& drevRoom_Calls(void) {
  return gCalls.live;
}

void drevRoom_SetCalls(const drevRoomCalls* calls) {
  gCalls.Install(calls);
}

void drevRoom_ResetCalls(void) {
  gCalls.Reset();
}
