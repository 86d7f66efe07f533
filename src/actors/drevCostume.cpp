// The costume module: its life cycle (with the chore library as a nested
// module), the costume stack, the chore clock, the keyframe fades and the
// two costume script functions.
#include "actors/drevCostume.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "actors/drevActor.h"
#include "actors/drevCostume_Internal.h"
#include "engine/Res.h"
#include "engine/ScriptHandles.h"
#include "engine/WalkPlane.h"
#include "engine/drevRoom.h"
#include "melos/Sounds.h"
#include "platform/kv_Log.h"
#include "platform/stdCallTable.h"
#include "quadrix/qxColormap.h"
#include "quadrix/qxKeyframe.h"
#include "quadrix/qxPuppet.h"
#include "quadrix/qxThing.h"
#include "std/stdDisplay.h"
#include "std/stdLiveTable.h"
#include "std/stdMemory.h"
#include "vembra/drevTolve.h"

void* drevCostume_pShadowMaterial = nullptr;

namespace {

// The module's single shared state: host services, the chore library's descriptor, the node pool,
// the hooks to reinstate, the thing records and the image record buffer. Other code reaches it
// through drevCostume_State.
CostumeModule g;

// The live row of calls out of the module: SetCalls installs a row and ResetCalls goes back to the
// program's.
stdCallTable<drevCostumeCalls> gCalls;

// Adapters that give the module descriptor's slots the module's own life-cycle functions; Startup
// passes its 0 (started) or 1 through unchanged.
void Uninitialize() {
  drevCostume_Uninitialize();
}
int Startup() {
  return drevCostume_Startup();
}
void Shutdown() {
  drevCostume_Shutdown();
}

// The costume script functions.
const lua_Reg kScriptFunctions[] = {
    {"GetKeyLength", drevCostume_GetKeyLength},
    {"GetTolveLength", drevCostume_GetTolveLength},
};

// The scratch record drevCostume_EmptyThing answers: each call wipes it, so a pointer kept from an
// earlier call sees the reset.
CostumeThingData gEmptyThing{};

// ---- The tables of costume instances and playing chores ---------------------------

// What costs the most a frame that a script can make of each, in the staged
// demo's yard: actors of the yard on screen wearing Quill's costume, an
// instance pushed over another (their chores all advance; the top one is
// drawn), and every chore of every instance playing looping. The scripts
// fill each actor's stack to its 32 costumes, and go on where the last fill
// stopped (its actor, its chore), so that an add refused at the bound makes
// no further actor or costume each time it is asked again.
static_assert(ACTOR_COSTUME_STACK_MAX == 32, "the fill scripts' stacks");
// The %d is the count this run may add. The table_wearer and table_wearers globals carry the run's
// place to the next run, and a push that leaves the depth unchanged ends it. Wearer n stands at x
// = -1.5 + (n mod 8) * 0.4 and y = -0.6 + floor(n / 8) * 0.1, so wearer 9 stands at (-1.1, -0.5).
constexpr char kInstancesFill[] =
    "table_filled = 0\n"
    "local more = 1\n"
    "local actor = table_wearer\n"
    "if not table_wearers then table_wearers = 0 end\n"
    "while more and table_filled < %d do\n"
    "  if actor == nil or GetActorCostumeDepth(actor) >= 32 then\n"
    "    actor = LoadActor('fill', 1, 0)\n"
    "    if actor then\n"
    "      local n = table_wearers\n"
    "      PutActorInSet(actor, 'demo.set')\n"
    "      PutActorAt(actor, -1.5 + mod(n, 8) * 0.4, -0.6 + floor(n / 8) * 0.1, 0)\n"
    "      table_wearers = n + 1\n"
    "    end\n"
    "  end\n"
    "  if actor == nil then\n"
    "    more = nil\n"
    "  else\n"
    "    local before = GetActorCostumeDepth(actor)\n"
    "    PushActorCostume(actor, 'quill.cos')\n"
    "    if GetActorCostumeDepth(actor) > before then\n"
    "      table_filled = table_filled + 1\n"
    "    else\n"
    "      more = nil\n"
    "    end\n"
    "  end\n"
    "end\n"
    "table_wearer = actor\n";

// Each instance plays chores 0 to 12 looping. When chore reaches 13, the actor gets one more
// costume if it is under 32 deep, or a fresh actor is loaded. The default of 13 makes the first
// pass set up an actor before any chore plays. A push that leaves the depth unchanged, a failed
// load or a refused play ends the run.
constexpr char kChoresFill[] =
    "table_filled = 0\n"
    "local more = 1\n"
    "local actor = table_player\n"
    "local chore = table_chore or 13\n"
    "if not table_players then table_players = 0 end\n"
    "while more and table_filled < %d do\n"
    "  if chore >= 13 then\n"
    "    chore = 0\n"
    "    if actor and GetActorCostumeDepth(actor) < 32 then\n"
    "      local before = GetActorCostumeDepth(actor)\n"
    "      PushActorCostume(actor, 'quill.cos')\n"
    "      if GetActorCostumeDepth(actor) == before then more = nil end\n"
    "    else\n"
    "      actor = LoadActor('fill', 1, 0)\n"
    "      if actor then\n"
    "        local n = table_players\n"
    "        PutActorInSet(actor, 'demo.set')\n"
    "        PutActorAt(actor, -1.5 + mod(n, 8) * 0.4, -0.6 + floor(n / 8) * 0.1, 0)\n"
    "        table_players = n + 1\n"
    "        if not SetActorCostume(actor, 'quill.cos') then more = nil end\n"
    "      else\n"
    "        more = nil\n"
    "      end\n"
    "    end\n"
    "  end\n"
    "  if more then\n"
    "    if PlayActorChoreLooping(actor, chore) then\n"
    "      table_filled = table_filled + 1\n"
    "      chore = chore + 1\n"
    "    else\n"
    "      more = nil\n"
    "    end\n"
    "  end\n"
    "end\n"
    "table_player = actor\n"
    "table_chore = chore\n";

// Bounded by COS_MAX_SLOTS; drevCostume_InstanceHook keeps its live count.
stdLiveTable gInstances({"costume instances", "Costume", COS_MAX_SLOTS,
                         "its chores advance with its actor's; an actor's top instance draws "
                         "its models",
                         nullptr, 0, kInstancesFill});
// Bounded by kCostumeMostPlayingChores; ChoreHook keeps its live count and may refuse a start.
stdLiveTable gChores({"playing chores", "Costume", kCostumeMostPlayingChores,
                      "its tracks' keys within the frame's step applied (a binary search a "
                      "track)",
                      nullptr, 0, kChoresFill});

// The library's chore hook. A stop is always accepted and counted. A start is refused (0) when the
// table will not admit it, and counted only when admitted. The log text is cut to 96 bytes.
int ChoreHook(CosInstHandle instance, int chore, int playing) {
  if (!playing) {
    gChores.Removed();
    return 1;
  }
  const CosCostume* costume = Cos_InstGetCostume(instance, nullptr);
  char what[96];
  std::snprintf(what, sizeof what, "chore %d of %s", chore, costume ? costume->name : "a costume");
  if (!gChores.Admit(what)) return 0;
  gChores.Added();
  return 1;
}

// The stacks' nodes by their stack (its bottom node) and the costume they
// wear: the top-most such node.
struct NodeKey {
  // Every node of a stack shares one bottom node, so the bottom names the stack.
  const CostumeNode* bottom;
  CosCostumeHandle costume;
  bool operator==(const NodeKey& other) const {
    return bottom == other.bottom && costume == other.costume;
  }
};
struct NodeKeyHash {
  size_t operator()(const NodeKey& k) const {
    // Combines the two hashes with XOR after scaling the costume's hash, so equal handles on
    // different stacks still spread.
    return std::hash<const void*>()(k.bottom) ^ (std::hash<int32_t>()(k.costume) * 0x9E3779B9u);
  }
};
// For each (stack, costume) pair, the top-most node wearing it. Older wearers chain down through
// sameBelow.
std::unordered_map<NodeKey, CostumeNode*, NodeKeyHash> gNodes;

// Push A onto an empty stack and A gets bottom A and depth 1. Push B over A and B gets bottom A
// and depth 2. A node pushed over B gets bottom A as well.
void IndexNode(CostumeNode* node, CostumeNode* below) {
  // A stack built by hand (no bottom noted) starts its look-ups at that node.
  node->bottom = below ? (below->bottom ? below->bottom : below) : node;
  node->depth = below ? below->depth + 1 : 1;
  // Cleared first, so an instance whose costume cannot be read is keyed on 0.
  node->costume = 0;
  Cos_InstGetCostume(node->instance, &node->costume);
  // The reference inserts a null entry for a new pair, so the first wearer gets a null sameBelow.
  CostumeNode*& top = gNodes[NodeKey{node->bottom, node->costume}];
  node->sameBelow = top;
  top = node;
}

// Only a node that heads its pair's chain is taken out; the next wearer below then heads it.
// FreeNodes frees from the top down.
void UnindexNode(const CostumeNode* node) {
  const auto it = gNodes.find(NodeKey{node->bottom, node->costume});
  if (it == gNodes.end() || it->second != node) return;
  if (node->sameBelow)
    it->second = node->sameBelow;
  else
    gNodes.erase(it);
}

// The instance data of a keyframe component, or null when it has none.
CostumeKeyframeData* KeyframeData(CosInstHandle instance, int component) {
  // Starts at 0 so a component that reports no tag fails the keyframe match.
  uint32_t code = 0;
  const uintptr_t data = Cos_InstGetInstanceData(instance, component, &code);
  return code == kCostumeTagKeyframe && data ? reinterpret_cast<CostumeKeyframeData*>(data)
                                             : nullptr;
}

// The puppet track that plays the keyframe component's keyframe, or -1.
int FindKeyframeTrack(const CostumeKeyframeData* d, qxPuppet** puppet) {
  *puppet = nullptr;
  // A model without a thing or puppet gives -1 quietly; only an invalid keyframe reference
  // asserts.
  if (!d->modelData || !d->modelData->thing || !d->modelData->thing->puppet) return -1;
  if (!d->rKeyframe.valid) {
    drevCostume_Assert("Bad keyframe Reference", __LINE__);
    return -1;
  }
  qxPuppet* p = d->modelData->thing->puppet;
  *puppet = p;
  // Answers the first live track whose keyframe object is this component's.
  for (int t = 0; t < QXPUPPET_MAX_TRACKS; ++t) {
    if (p->tracks[t].status && p->tracks[t].keyframe == d->rKeyframe.object) return t;
  }
  return -1;
}

// Ignores a chore outside the instance's range. Each of the chore's tracks whose component is a
// keyframe playing on a puppet track is faded; other tracks are skipped.
void FadeChore(CosInstHandle instance, int chore, int milliseconds, bool in) {
  if (chore < 0 || chore >= Cos_InstCountChores(instance)) return;
  const CosChore* record = Cos_InstChoreName(instance, chore);
  if (!record) return;
  for (int i = 0; i < record->numTracks; ++i) {
    CostumeKeyframeData* d = KeyframeData(instance, record->tracks[i].component);
    if (!d) continue;
    qxPuppet* puppet = nullptr;
    const int t = FindKeyframeTrack(d, &puppet);
    if (t < 0) continue;
    // Milliseconds to the puppet's seconds: 250 gives 0.25.
    const float seconds = static_cast<float>(milliseconds) * 0.001f;
    if (in) {
      // A track already at full weight restarts from 0 so the fade-in shows. Any other track fades
      // in from its current weight.
      if (puppet->tracks[t].weight == 1.0f) puppet->tracks[t].weight = 0.0f;
      qxPuppet_FadeInTrack(puppet, t, seconds);
    } else {
      qxPuppet_FadeOutTrack(puppet, t, seconds);
    }
  }
}

}  // namespace

// ---- Shared state and helpers ----------------------------------------------------

CostumeModule& drevCostume_State(void) {
  return g;
}
drevCostumeCalls& drevCostume_Calls(void) {
  return gCalls.live;
}
void drevCostume_SetCalls(const drevCostumeCalls* calls) {
  gCalls.Install(calls);
}
void drevCostume_ResetCalls(void) {
  gCalls.Reset();
}

HostServices* drevCostume_Services(void) {
  // Falls back to the global host services before Initialize and after Uninitialize, which clears
  // them.
  return g.services ? g.services : std_pHS;
}

// Answers zeroed memory, or null with a log line.
void* drevCostume_Alloc(size_t size, int line) {
  void* block = drevCostume_Services()->memAlloc(size, "drevCostume.cpp", line);
  if (block) {
    std::memset(block, 0, size);
  } else {
    kv_Log_Printf("[Costume] - out of memory for %zu bytes", size);
  }
  return block;
}

void drevCostume_Free(void* block) {
  if (block) drevCostume_Services()->memFree(block);
}

void drevCostume_Assert(const char* message, int line) {
  drevCostume_Services()->assertFail(message, "drevCostume.cpp", line);
}

// Owners are slot index plus one, so 0 is never an owner. A cleared slot is reused before the list
// grows: with [A, null, C], a new record takes slot 2.
int32_t drevCostume_RegisterThing(CostumeThingData* record) {
  for (size_t i = 0; i < g.thingRecords.size(); ++i) {
    if (!g.thingRecords[i]) {
      g.thingRecords[i] = record;
      return static_cast<int32_t>(i + 1);
    }
  }
  g.thingRecords.push_back(record);
  return static_cast<int32_t>(g.thingRecords.size());
}

void drevCostume_UnregisterThing(int32_t owner) {
  // An owner outside 1 to the list's size is ignored.
  if (owner >= 1 && static_cast<size_t>(owner) <= g.thingRecords.size()) {
    g.thingRecords[static_cast<size_t>(owner) - 1] = nullptr;
  }
}

CostumeThingData* drevCostume_ThingFromOwner(int32_t owner) {
  if (owner < 1 || static_cast<size_t>(owner) > g.thingRecords.size()) return nullptr;
  return g.thingRecords[static_cast<size_t>(owner) - 1];
}

Actor* drevCostume_ActorOfInstance(CosInstHandle instance) {
  // The instance's user value is read as an actor record index. Out of range, or a record not in
  // use, gives null.
  const intptr_t index = Cos_InstGetUserData(instance);
  if (index < 0 || index >= drevActor_GetRecordCount()) return nullptr;
  Actor* actor = drevActor_FromIndex(static_cast<int>(index));
  return actor && actor->inUse ? actor : nullptr;
}

// Copies the name into the fixed buffer (cut at its size) and splits it in place at commas. Fields
// beyond the array's capacity are dropped, though splitting goes on. "a,12,b" gives "a", "12", "b"
// and count 3. A null or empty name gives one empty field.
void drevCostume_SplitName(const char* name, CostumeNameFields* out) {
  std::snprintf(out->copy, sizeof out->copy, "%s", name ? name : "");
  out->count = 0;
  char* p = out->copy;
  for (;;) {
    if (out->count < static_cast<int>(sizeof out->field / sizeof out->field[0])) {
      out->field[out->count++] = p;
    }
    char* comma = std::strchr(p, ',');
    if (!comma) break;
    *comma = '\0';
    p = comma + 1;
  }
}

int drevCostume_FieldInt(const CostumeNameFields& fields, int i, int fallback) {
  // atoi, so a non-numeric field reads 0. A missing field gives the fallback.
  return i < fields.count ? std::atoi(fields.field[i]) : fallback;
}

bool drevCostume_ListValue(const int32_t* values, int count, int32_t key, int32_t* value) {
  // The key is an index into values; a key out of range leaves *value untouched.
  if (key < 0 || key >= count) return false;
  *value = values[key];
  return true;
}

CostumeImageRecord* drevCostume_BuildRecords(int count) {
  // Each call frees the previous buffer, so records answered earlier are gone. A count of 0 or
  // less leaves none and answers null.
  drevCostume_Free(g.recordBuffer);
  g.recordBuffer = nullptr;
  if (count <= 0) return nullptr;
  g.recordBuffer = static_cast<CostumeImageRecord*>(
      drevCostume_Alloc(sizeof(CostumeImageRecord) * static_cast<size_t>(count), __LINE__));
  return g.recordBuffer;
}

void drevCostume_FillRecord(CostumeImageRecord* record, const DisplayBuffer* image) {
  // A null image leaves the record as it was.
  if (!image) return;
  record->pixels = image->pixels ? 1u : 0u;
  record->width = image->format.width;
  record->height = image->format.height;
  record->one = 1;
}

CostumeThingData* drevCostume_EmptyThing(void) {
  gEmptyThing = CostumeThingData{};
  // -1 marks a root with no parent node.
  gEmptyThing.parentNode = -1;
  return &gEmptyThing;
}

// ---- Module ----------------------------------------------------------------------

int drevCostume_Initialize(HostServices* services, ModuleDescriptor* descriptor) {
  // The services are stored before the library initialises, so the module's allocations already
  // use them.
  g.services = services;
  if (descriptor) {
    *descriptor = ModuleDescriptor{};
    descriptor->initialize = drevCostume_Initialize;
    descriptor->uninitialize = Uninitialize;
    descriptor->startup = Startup;
    descriptor->shutdown = Shutdown;
  }
  g.library = CosModuleDescriptor{};
  // Cos_Initialize fills the library's descriptor, whose functions Uninitialize, Startup and
  // Shutdown call. On failure, initialized stays 0 while the services stay stored.
  if (Cos_Initialize(services, &g.library) != 0) {
    kv_Log_Printf("[Costume] - the chore library would not initialise");
    return 1;
  }
  g.initialized = 1;
  return 0;
}

void drevCostume_Uninitialize(void) {
  g.services = nullptr;
  if (g.initialized) {
    g.initialized = 0;
    if (g.library.uninitialize) g.library.uninitialize();
  }
  // The shadow colormap is freed and the tried flag is cleared, so a later use loads it again.
  if (g.shadowColormap) {
    qxColormap_Free(g.shadowColormap);
    g.shadowColormap = nullptr;
  }
  g.shadowColormapTried = 0;
}

int drevCostume_Startup(void) {
  // Starting twice answers 1 and leaves the first start as it was.
  if (g.started) return 1;
  if (!g.library.startup || g.library.startup() != 0) {
    kv_Log_Printf("[Costume] - the chore library would not start");
    return 1;
  }
  kv_Log_Printf("[Costume] - chore library started");
  g.nodePool = Memory_PoolCreate(sizeof(CostumeNode), 10, 2);
  const int tags = drevCostume_RegisterTags();
  kv_Log_Printf("[Costume] - %d component tags registered", tags);
  // The library starts empty: a new game's books.
  gInstances.Reset();
  gChores.Reset();
  // Each previous hook is kept for Shutdown to reinstate.
  g.previousInstanceHook = Cos_RegisterInstanceHook(drevCostume_InstanceHook);
  g.previousChoreHook = Cos_RegisterChoreHook(ChoreHook);
  g.previousSaveHook = Cos_RegisterSaveHook(drevCostume_WriteChoreList);
  lua_openlib(kScriptFunctions, sizeof kScriptFunctions / sizeof kScriptFunctions[0]);
  // Set before the requester folders load, which runs last.
  g.started = 1;
  drevCostume_LoadRequesterFolders();
  return 0;
}

// Neither checks started nor stops chores. Nodes still on stacks lose their pool here.
void drevCostume_Shutdown(void) {
  drevCostume_StoreRequesterFolders();
  if (g.nodePool) Memory_PoolDestroy(g.nodePool);
  g.nodePool = nullptr;
  // Reinstates the hooks that Startup replaced.
  Cos_RegisterInstanceHook(g.previousInstanceHook);
  Cos_RegisterChoreHook(g.previousChoreHook);
  Cos_RegisterSaveHook(g.previousSaveHook);
  g.previousInstanceHook = nullptr;
  g.previousChoreHook = nullptr;
  g.previousSaveHook = nullptr;
  drevCostume_Free(g.recordBuffer);
  g.recordBuffer = nullptr;
  if (g.library.shutdown) g.library.shutdown();
  // Clearing the list makes owners start again at 1.
  g.thingRecords.clear();
  // The shadow material is a resource: it is gone once the resources are.
  drevCostume_pShadowMaterial = nullptr;
  g.started = 0;
}

// The library's instance hook: a non-zero mode means the instance was made, zero that it was
// freed. Answers 1 both times.
int drevCostume_InstanceHook(CosInstHandle instance, int mode) {
  Cos_InstSetUserData(instance, 0);
  // Every instance the library makes or frees passes here: the table's books.
  if (mode)
    gInstances.Added();
  else
    gInstances.Removed();
  return 1;
}

// ---- Costume instances and playing chores -----------------------------------------

bool drevCostume_AdmitPush(const CostumeNode* top, const char* costumeName) {
  // The stack's depth is taken from top; a null top counts as 0.
  char what[80];
  std::snprintf(what, sizeof what, "an instance of %s", costumeName ? costumeName : "a costume");
  return gInstances.AdmitToGroup(what, "the actor's costume stack", top ? top->depth : 0,
                                 ACTOR_COSTUME_STACK_MAX);
}

bool drevCostume_InstancesFit(int64_t more) {
  // A negative count never fits. With a bound of 100 and 97 live, up to 3 fit.
  return more >= 0 && more <= gInstances.Bound() - gInstances.Live();
}

void drevCostume_TablesLoaded(void) {
  gInstances.Rearm();
  gChores.Rearm();
}

CostumeNode* drevCostume_FindNode(CostumeNode* top, CosCostumeHandle costume) {
  if (!top || !costume) return nullptr;
  // A stack built without a bottom is keyed on its top. A null top or a 0 costume finds nothing.
  const auto it = gNodes.find(NodeKey{top->bottom ? top->bottom : top, costume});
  return it == gNodes.end() ? nullptr : it->second;
}

std::string drevCostume_MisfitNote(CosCostumeHandle costume) {
  // An empty note when the costume has no resource record.
  const ResourceRecord* record =
      Res_RecordOf(reinterpret_cast<void*>(static_cast<intptr_t>(costume)));
  if (!record) return std::string();
  // The name the game (and its save) loaded the costume by.
  const char* name = record->spelling ? record->spelling : record->name;
  const std::vector<std::string> places = Res_FilePlaces(name);
  std::string note = " (costume " + std::string(name);
  // Zero or one place means the file itself changed, not which file opens.
  if (places.size() < 2) {
    note += places.empty() ? "" : ", read from " + places[0];
    return note + ": the file does not hold the costume the game was saved with)";
  }
  // With places A, B and C this reads: found in 3 places, A (searched first…), B and C; it expects
  // one of the others; take A away. With only A and B it expects B.
  note += ": the name is found in " + std::to_string(places.size()) + " places, " + places[0] +
          " (searched first: the name opens it now)";
  for (size_t i = 1; i < places.size(); ++i)
    note += (i + 1 == places.size() ? " and " : ", ") + places[i];
  note += "; the save was made with another " + std::string(name) +
          " than the one it opens now: it expects " +
          (places.size() == 2 ? places[1] : std::string("one of the others")) + "; take " +
          places[0] + " away or rename it to load this save)";
  return note;
}

int drevCostume_RestoreInstance(CosInstHandle instance, CosTransferFunc transfer,
                                std::string* why) {
  // A snapshot taken before the restore: a rise in refusals means the chore table refused this
  // restore.
  const uint64_t refused = gChores.Refused();
  if (Cos_RestoreInstance(instance, transfer) == 0) return 0;
  if (why) {
    if (gChores.Refused() != refused) {
      *why = " (its playing chores pass the " + std::to_string(gChores.Bound()) +
             " playing chores there may be)";
    } else {
      CosCostumeHandle costume = 0;
      Cos_InstGetCostume(instance, &costume);
      *why = drevCostume_MisfitNote(costume);
    }
  }
  return 1;
}

// ---- Costume stack ---------------------------------------------------------------

CostumeNode* drevCostume_PushNode(CostumeNode* below, CosCostumeHandle costume,
                                  CosInstHandle instance) {
  // Without a pool, or with the pool spent, it answers below, so the caller's stack is unchanged.
  auto* node = g.nodePool ? static_cast<CostumeNode*>(Memory_PoolAlloc(g.nodePool)) : nullptr;
  if (!node) {
    kv_Log_Printf("[Costume] - no costume node could be made");
    return below;
  }
  *node = CostumeNode{};
  for (int32_t& joint : node->headJoints) joint = -1;
  node->lookRate = 360.0f;
  node->headLimitA = 30.0f;
  node->headLimitB = 90.0f;
  node->viewConeCos = -0.35f;
  // -1 means no chore; the head joints likewise start at -1.
  node->walkChore = node->restChore = node->mumbleChore = -1;
  node->turnChores[0] = node->turnChores[1] = -1;
  for (int32_t& chore : node->talkChores) chore = -1;
  node->next = below;

  // An existing instance takes no costume reference, so freeing its node releases none.
  if (instance) {
    node->instance = instance;
  } else {
    // The instance below as the initial user value lets model and sprite
    // components share their records with the same-named ones below.
    node->instance = Cos_CreateCosInstance(costume, below ? below->instance : 0);
    Res_AddRef(&node->rCostume, reinterpret_cast<void*>(static_cast<intptr_t>(costume)),
               "drevCostume.cpp", __LINE__);
  }
  IndexNode(node, below);
  node->mainModel = drevCostume_FindMainModel(node->instance);
  // Over the same main model, the node inherits the head settings and the drawn list of the node
  // below.
  if (node->mainModel && below && below->mainModel == node->mainModel) {
    for (int i = 0; i < 3; ++i) node->headJoints[i] = below->headJoints[i];
    node->lookRate = below->lookRate;
    node->headLimitA = below->headLimitA;
    node->headLimitB = below->headLimitB;
    node->viewConeCos = below->viewConeCos;
    node->attached = below->attached;
  }
  const int count = Cos_InstCountComponents(node->instance);
  for (int k = 0; k < count; ++k) {
    uint32_t code = 0;
    const uintptr_t data = Cos_InstGetInstanceData(node->instance, k, &code);
    // Only model and sprite records with a reference count of exactly 1 are put in front of the
    // drawn list. That list may already hold the inherited records.
    if (code != kCostumeTagMainModel && code != kCostumeTagModel && code != kCostumeTagSprite) {
      continue;
    }
    auto* record = reinterpret_cast<CostumeThingData*>(data);
    if (!record || !record->thing || record->refCount != 1) continue;
    record->next = node->attached;
    node->attached = record;
  }
  return node;
}

CostumeNode* drevCostume_PopNode(CostumeNode* top, int freeInstance) {
  if (!top) return nullptr;
  // next is cut before FreeNodes, which otherwise frees the whole chain below.
  CostumeNode* below = top->next;
  Cos_InstStopChores(top->instance);
  top->next = nullptr;
  drevCostume_FreeNodes(top, freeInstance);
  return below;
}

CostumeNode* drevCostume_ReplaceNode(CostumeNode* top, CosCostumeHandle costume,
                                     CosInstHandle instance) {
  // The old top's instance is always freed, and the new node goes onto the same node below.
  CostumeNode* below = top ? top->next : nullptr;
  if (top) {
    Cos_InstStopChores(top->instance);
    top->next = nullptr;
    drevCostume_FreeNodes(top, 1);
  }
  return drevCostume_PushNode(below, costume, instance);
}

void drevCostume_FreeNodes(CostumeNode* node, int freeInstance) {
  // Walks down the next chain: each node leaves the index, frees its instance when asked, drops
  // its costume reference and returns to the pool.
  while (node) {
    CostumeNode* next = node->next;
    UnindexNode(node);
    if (freeInstance && node->instance) Cos_FreeCosInstance(node->instance);
    if (node->rCostume.valid) Res_ReleaseRef(&node->rCostume);
    Memory_PoolFree(node);
    node = next;
  }
}

qxThing* drevCostume_FindMainModel(CosInstHandle instance) {
  const int count = Cos_InstCountComponents(instance);
  // Answers the first 'MMDL' component only, and null when its record is missing.
  for (int k = 0; k < count; ++k) {
    uint32_t code = 0;
    const uintptr_t data = Cos_InstGetInstanceData(instance, k, &code);
    if (code == kCostumeTagMainModel) {
      return data ? reinterpret_cast<CostumeThingData*>(data)->thing : nullptr;
    }
  }
  return nullptr;
}

void drevCostume_ResetInstance(CosInstHandle instance) {
  // Chores are stopped first, then each component's state is reset.
  Cos_InstStopChores(instance);
  const int count = Cos_InstCountComponents(instance);
  for (int k = 0; k < count; ++k) {
    uint32_t code = 0;
    const uintptr_t data = Cos_InstGetInstanceData(instance, k, &code);
    if (!data) continue;
    if (code == kCostumeTagMaterial) {
      // -1 shows no cel.
      reinterpret_cast<CostumeMaterialData*>(data)->frame = -1;
    } else if (code == kCostumeTagMainModel || code == kCostumeTagModel) {
      auto* record = reinterpret_cast<CostumeThingData*>(data);
      // A model hung from a parent starts hidden; a root starts shown. Every puppet track is
      // removed.
      record->visible = record->parentRecord ? 0 : 1;
      qxPuppet* puppet = record->thing ? record->thing->puppet : nullptr;
      for (int t = 0; puppet && t < QXPUPPET_MAX_TRACKS; ++t) qxPuppet_RemoveTrack(puppet, t);
    }
  }
}

void drevCostume_UpdateChores(CostumeNode* top, float seconds) {
  // A null top, or a non-finite time, does nothing.
  if (!top || !std::isfinite(seconds)) return;
  const double milliseconds = static_cast<double>(seconds) * 1000.0;
  // A step past int range is dropped rather than clamped.
  if (std::fabs(milliseconds) > 2147483647.0) return;
  // Rounded to whole milliseconds: 0.0166 s gives 17.
  const int step = static_cast<int>(std::lround(milliseconds));
  // Advances from the top down while each node's main model is the top's. The first node with
  // another model, a null one included, ends the walk.
  for (CostumeNode* n = top; n && n->mainModel == top->mainModel; n = n->next) {
    Cos_InstUpdateChores(n->instance, step);
  }
  for (CostumeThingData* r = top->attached; r; r = r->next) {
    if (r->thing && r->thing->puppet) {
      // The puppets advance by the same rounded step, 0.017 s for the example above, so they keep
      // time with the chores.
      qxPuppet_UpdateTracks(r->thing->puppet, static_cast<float>(step) / 1000.0f);
    }
  }
}

void drevCostume_FadeInChore(CosInstHandle instance, int chore, int milliseconds) {
  FadeChore(instance, chore, milliseconds, true);
}

void drevCostume_FadeOutChore(CosInstHandle instance, int chore, int milliseconds) {
  FadeChore(instance, chore, milliseconds, false);
}

// ---- Script functions ------------------------------------------------------------

// GetKeyLength(keyframe): its length in milliseconds; nothing for anything
// but a keyframe handle on a valid reference with a frame rate.
void drevCostume_GetKeyLength(void) {
  const lua_Object o = lua_lua2C(1);
  // Anything but a keyframe handle pushes nothing, which the script reads as nil.
  if (!lua_isuserdata(o) || lua_tag(o) != kTagKeyframe) return;
  const auto* ref = static_cast<const ResourceRef*>(lua_getuserdata(o));
  if (!ref || !ref->valid || !ref->object) {
    kv_Log_Printf("[Costume] - GetKeyLength: Bad keyframe Reference");
    return;
  }
  const auto* keyframe = static_cast<const qxKeyframe*>(ref->object);
  // A rate that is zero, negative, NaN or infinite pushes nothing.
  if (!(keyframe->rate > 0.0f) || !std::isfinite(keyframe->rate)) return;
  // frameCount / rate in milliseconds: 30 frames at 15 per second gives 2000.
  lua_pushnumber(static_cast<float>(keyframe->frameCount) / keyframe->rate * 1000.0f);
}

// GetTolveLength(cutscene): the cutscene's length; nothing for any other argument.
void drevCostume_GetTolveLength(void) {
  const lua_Object o = lua_lua2C(1);
  // Anything but a cutscene handle, or a handle with a null name, pushes nothing.
  if (!lua_isuserdata(o) || lua_tag(o) != kTagCutscene) return;
  const auto* name = static_cast<const char*>(lua_getuserdata(o));
  if (!name) return;
  lua_pushnumber(drevTolve_GetLength(name));
}
