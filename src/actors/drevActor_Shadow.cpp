// Actor shadows: six planar shadows per actor, each a plane taken from a
// sector of the actor's set, a light point the actor is projected from, an
// optional side test, and up to twelve sectors that bound it. The bounding
// sectors are kept by name: the set module points them at the sectors of the
// actor's own set whenever the actor changes sets or those sectors load.
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "actors/drevActor.h"
#include "actors/drevActor_Internal.h"
#include "actors/drevCostume.h"
#include "engine/WalkPlane.h"
#include "engine/drevMain.h"
#include "engine/drevRoom.h"
#include "platform/kv_Log.h"
#include "platform/kv_RenderHooks.h"

namespace {

// What the check of the tables makes in the demo's yard: actors as the actor
// table's fill makes them, each with one shadow plane (each plane then
// projects another actor's mesh) taken from the yard's lawn, clipped to it
// and lit from the painted sun. An actor whose plane was refused waits for
// the next fill, so that an add refused at the bound makes no further actor
// each time it is asked again.
constexpr char kFillShadowPlanes[] =
    "table_filled = 0\n"
    "local wanted = %d\n"
    "while table_filled < wanted do\n"
    "  local a = table_unshadowed\n"
    "  table_unshadowed = nil\n"
    "  if not a then\n"
    "    a = LoadActor(\"shadowed\", 1, 0)\n"
    "    if a and SetActorCostume(a, \"quill.cos\") then\n"
    "      PutActorInSet(a, \"demo.set\")\n"
    "      SetActorRestChore(a, 1)\n"
    "      PutActorAt(a, -2 + mod(table_filled, 40) * 0.12, -0.8 + mod(table_filled, 7) * 0.25, "
    "0)\n"
    "      SetActorVisibility(a, 1)\n"
    "    end\n"
    "  end\n"
    "  if a then\n"
    "    SetActiveShadow(a, 0)\n"
    "    SetActorShadowPlane(a, \"lawn\")\n"
    "    AddShadowPlane(a, \"lawn\")\n"
    "    SetActorShadowPoint(a, 285.87, 952.06, 114.19)\n"
    "  end\n"
    "  if a and ActorShadow(a) then\n"
    "    table_filled = table_filled + 1\n"
    "  else\n"
    "    table_unshadowed = a\n"
    "    wanted = table_filled\n"
    "  end\n"
    "end\n";

// The planes of all the actors together: half the actor table's bound, so
// that a game's actors each with a plane of its own meet it first.
stdLiveTable gPlanes({"shadow planes", "Actor", ACTOR_TABLE_MAX / 2,
                      "its actor's shadow mesh projected onto the plane and drawn within its clip "
                      "sectors (the classic rendering, for an actor of the draw list)",
                      nullptr, 0, kFillShadowPlanes});

// Turns a slot on or off, keeping the books; false when a new plane is
// refused.
bool SetActive(ShadowSlot* s, int on) {
  if (on && !s->active) {
    if (!gPlanes.Admit("a shadow plane")) return false;
    gPlanes.Added();
  } else if (!on && s->active) {
    gPlanes.Removed();
  }
  s->active = on;
  return true;
}

ShadowSlot* Slot(Actor* actor, int slot) {
  if (!actor || !actor->pExtra || slot < 0 || slot >= ACTOR_SHADOW_SLOTS) return nullptr;
  return &actor->pExtra->shadows[slot];
}

ShadowSlot* ActiveSlot(Actor* actor) {
  return actor && actor->pExtra ? Slot(actor, actor->pExtra->activeShadow) : nullptr;
}

// A sector by name on the actor's own floor (its set's sectors, whichever
// set is current); null when that set has none of the name or is not loaded.
Sector* FindOnOwnFloor(const Actor* actor, const char* name) {
  const ActorFloor floor(actor);
  return floor.ok() ? WalkPlane_FindSectorByName(name) : nullptr;
}

// Why an asked-for shadow is not drawn; each is said once an actor and
// slot, until the actor's shadows are cleared (ActorExtra::shadowFaultsSaid).
enum class ShadowFault { kNewRendering, kNoClip, kClipElsewhere, kNoMesh };
static_assert(4 * ACTOR_SHADOW_SLOTS <= 32, "a bit for each fault and slot");

float PlaneDistance(const ShadowSlot& s, const qxVector3& p) {
  return s.plane[0] * p.x + s.plane[1] * p.y + s.plane[2] * p.z + s.plane[3];
}

}  // namespace

int drevActor_HasShadow(Actor* actor) {
  for (int i = 0; i < ACTOR_SHADOW_SLOTS; ++i) {
    const ShadowSlot* s = Slot(actor, i);
    if (s && s->active) return 1;
  }
  return 0;
}

stdLiveTable& drevActor_ShadowPlanes(void) {
  return gPlanes;
}

void drevActor_ActivateShadow(Actor* actor, int slot, int on) {
  if (ShadowSlot* s = Slot(actor, slot)) SetActive(s, on);
}

void drevActor_SetShadowPlane(Actor* actor, const char* sectorName) {
  ShadowSlot* s = ActiveSlot(actor);
  const Sector* sector = s && sectorName ? FindOnOwnFloor(actor, sectorName) : nullptr;
  if (!sector || sector->numVerts < 1 || !SetActive(s, 1)) return;
  const qxVector3& n = sector->normal;
  const qxVector3& p = sector->verts[0]->p;
  s->plane[0] = n.x;
  s->plane[1] = n.y;
  s->plane[2] = n.z;
  s->plane[3] = -(n.x * p.x + n.y * p.y + n.z * p.z);
  s->side = 0;
}

void drevActor_SetShadowPoint(Actor* actor, float x, float y, float z) {
  if (ShadowSlot* s = ActiveSlot(actor)) s->light = {x, y, z};
}

void drevActor_SetShadowValid(Actor* actor, int slot, int side) {
  if (ShadowSlot* s = Slot(actor, slot)) s->side = side;
}

Sector* drevActor_AddShadowPlane(Actor* actor, int slot, const char* sectorName) {
  ShadowSlot* s = Slot(actor, slot);
  Sector* sector = s && sectorName ? FindOnOwnFloor(actor, sectorName) : nullptr;
  if (!sector) return nullptr;
  // The clip is kept by its sector's name, and found on the actor's floor.
  for (char* name : s->clipNames) {
    if (!name[0]) {
      std::snprintf(name, ACTOR_SHADOW_CLIP_NAME_SIZE, "%s", sector->name);
      drevRoom_ResolveShadowClips(actor);
      break;
    }
  }
  return sector;
}

void drevActor_ClearShadows(Actor* actor) {
  if (!actor || !actor->pExtra) return;
  for (ShadowSlot& s : actor->pExtra->shadows) SetActive(&s, 0);
  std::memset(actor->pExtra->shadows, 0, sizeof actor->pExtra->shadows);
  actor->pExtra->shadowFaultsSaid = 0;  // said anew
}

void drevActor_ForgetSectors(const Sector* list) {
  if (!list) return;
  std::unordered_set<const Sector*> gone;
  for (const Sector* s = list; s; s = s->next) gone.insert(s);
  drevActor_EachRecord([&gone](int, Actor* actor) {
    ActorExtra* e = actor->pExtra;
    if (!e) return;
    if (e->walkFrame && gone.count(e->walkFrame->sector)) e->walkFrame->sector = nullptr;
    for (ShadowSlot& s : e->shadows) {
      // The clips stay packed from the first entry; their names stay for
      // when the sectors' set loads again.
      int kept = 0;
      for (Sector* clip : s.clips) {
        if (clip && !gone.count(clip)) s.clips[kept++] = clip;
      }
      while (kept < MAX_SHADOW_CLIPS) s.clips[kept++] = nullptr;
    }
  });
}

namespace {

void SayShadowFault(const Actor* actor, int slot, ShadowFault fault) {
  const uint32_t bit = 1u << (static_cast<int>(fault) * ACTOR_SHADOW_SLOTS + slot);
  if (actor->pExtra->shadowFaultsSaid & bit) return;
  actor->pExtra->shadowFaultsSaid |= bit;
  const int index = drevActor_ToIndex(actor);
  switch (fault) {
    case ShadowFault::kNewRendering:
      kv_Log_Printf(
          "[Actor] - actor %d's planar shadow is not drawn: planar shadows are the classic "
          "rendering's (the new rendering casts shadows from the set's .setx lights)",
          index);
      break;
    case ShadowFault::kNoClip:
      kv_Log_Printf(
          "[Actor] - actor %d's shadow %d is not drawn: it has no clip sector "
          "(AddShadowPlane(actor, sector) gives it one)",
          index, slot);
      break;
    case ShadowFault::kClipElsewhere:
      kv_Log_Printf(
          "[Actor] - actor %d's shadow %d is not drawn: its clip sector \"%s\" is not a sector "
          "of the set it stands in",
          index, slot, actor->pExtra->shadows[slot].clipNames[0]);
      break;
    case ShadowFault::kNoMesh:
      kv_Log_Printf(
          "[Actor] - actor %d's shadow %d is not drawn: its costume shows no shadow mesh (a "
          "mesh marked to cast a shadow, of at least 16 vertices)",
          index, slot);
      break;
  }
}

}  // namespace

void drevActor_DrawShadows(Actor* actor) {
  if (!actor || !actor->pExtra) return;
  if (!kv_RenderHooks_classicPicture) {
    if (drevActor_HasShadow(actor)) SayShadowFault(actor, 0, ShadowFault::kNewRendering);
    return;
  }
  drevMain_PerfBegin(kPerfShadows);
  for (int slot = 0; slot < ACTOR_SHADOW_SLOTS; ++slot) {
    const ShadowSlot& s = actor->pExtra->shadows[slot];
    if (!s.active) continue;
    if (s.side == -1 || s.side == 1) {
      const float d = PlaneDistance(s, actor->position);
      if ((s.side == -1 && d > 0) || (s.side == 1 && d < 0)) continue;
    }
    if (!actor->costumeTop) continue;
    if (!drevCostume_DrawShadow(actor->costumeTop, &s)) {
      SayShadowFault(actor, slot, ShadowFault::kNoMesh);
    } else if (!s.clips[0]) {
      // The shadow is drawn only inside its clip sectors: without one, nowhere.
      SayShadowFault(actor, slot,
                     s.clipNames[0][0] ? ShadowFault::kClipElsewhere : ShadowFault::kNoClip);
    }
  }
  drevMain_PerfEnd(kPerfShadows);
}
