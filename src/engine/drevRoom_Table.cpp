// The loaded sets as one table of the kind: every set record the resource
// cache holds, its bound, the sets by their roster and the "ROMS" block's
// bound.
//
// A set is found by the identity of its file through the resource index
// (drevRoom_FindLoaded); this table keeps the books of how many are loaded,
// in the order they loaded, so that a load at the bound can let go of the
// oldest one nothing holds instead of being refused while the cache keeps
// sets no one uses. A set costs a frame only while it is current; the bound
// keeps what the loaded sets hold (each record is some 160 KB) within the
// cache's default budget.
#include <cinttypes>
#include <cstdio>
#include <unordered_map>

#include "engine/Res.h"
#include "engine/drevResource.h"
#include "engine/drevRoom.h"
#include "engine/drevRoom_Internal.h"
#include "platform/kv_Log.h"
#include "std/stdLiveTable.h"

namespace {

// A script makes no set of its own: it loads the set files the game ships
// (the staged demo ships two), so the table has no script that fills it.
stdLiveTable gSets({"sets", "Room", kRoomMostLoaded,
                    "nothing unless it is the current set (then its backgrounds, lights and "
                    "walk sectors are the frame's)",
                    nullptr, 0, nullptr});

// The loaded sets, oldest first, linked through the records themselves.
Room* gOldest = nullptr;
Room* gNewest = nullptr;

// The loaded sets by the roster they were made with: two files of one name
// in two folders share the roster of that name.
std::unordered_multimap<const SetRoster*, Room*> gByRoster;

// Lets go of the oldest loaded set that nothing holds; false when every
// loaded set is held. At most the bound of records is looked at.
bool LetGoOfAnUnheldSet() {
  for (Room* room = gOldest; room; room = room->loadedNext) {
    if (Res_FreeIfUnheld(room)) return true;
  }
  return false;
}

}  // namespace

bool Room_AdmitSet(const char* path) {
  // A restore loads what its save names and takes its references only in
  // the blocks that follow: nothing it loaded is let go for the next.
  if (gSets.Live() >= gSets.Bound() && !drevResource_IsRestoring()) LetGoOfAnUnheldSet();
  char what[300];
  std::snprintf(what, sizeof what, "the set %s", path ? path : "");
  return gSets.Admit(what);
}

void Room_JoinTable(Room* room) {
  room->loadedNext = nullptr;
  room->loadedPrev = gNewest;
  if (gNewest)
    gNewest->loadedNext = room;
  else
    gOldest = room;
  gNewest = room;
  if (room->roster) gByRoster.emplace(room->roster, room);
  gSets.Added();
}

void Room_LeaveTable(Room* room) {
  if (!room->loadedPrev && gOldest != room) return;  // never joined
  if (room->loadedPrev)
    room->loadedPrev->loadedNext = room->loadedNext;
  else
    gOldest = room->loadedNext;
  if (room->loadedNext)
    room->loadedNext->loadedPrev = room->loadedPrev;
  else
    gNewest = room->loadedPrev;
  room->loadedPrev = room->loadedNext = nullptr;
  auto [first, last] = gByRoster.equal_range(room->roster);
  for (auto it = first; it != last; ++it) {
    if (it->second == room) {
      gByRoster.erase(it);
      break;
    }
  }
  gSets.Removed();
}

void Room_RearmTable(void) {
  gSets.Rearm();
}

bool Room_SavedSetsFit(uint32_t count) {
  if (gSets.Fits(count)) return true;
  kv_Log_Printf("[Room] - restore failed: the ROMS block holds %" PRIu32
                " sets, more than the %d sets there may be loaded at once",
                count, kRoomMostLoaded);
  return false;
}

Room* Room_LoadedOfRoster(const SetRoster* roster) {
  const auto it = roster ? gByRoster.find(roster) : gByRoster.end();
  return it == gByRoster.end() ? nullptr : it->second;
}
