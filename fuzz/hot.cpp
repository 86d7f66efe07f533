// The ".hot" hotspot file: any bytes read as the hotspots of a set, then
// queried, moved, saved and restored.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/drevRoom.h"
#include "engine/hotspots.h"
#include "std/std.h"
#include "text_fuzz_host.h"

namespace {

// Holds the bytes hotspots_Save writes; g_readAt is how far Read has consumed them. Both are reset
// for each input before use.
std::vector<uint8_t> g_saved;
size_t g_readAt = 0;
Room g_room{};

int Write(void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  g_saved.insert(g_saved.end(), bytes, bytes + size);
  return 0;
}

// Refuses with 1 and copies nothing when fewer than size bytes remain; e.g. with 10 saved bytes,
// at 8, asking for 4 gives 12 > 10.
int Read(void* data, size_t size) {
  if (g_readAt + size > g_saved.size()) return 1;
  std::memcpy(data, g_saved.data() + g_readAt, size);
  g_readAt += size;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  text_fuzz::Serve(data, size);
  drevRoom_SetCurrentForTest(&g_room);
  hotspots_FreeAll();
  // The set's source buffer is zeroed before each load, so nothing from an earlier input stays in
  // it.
  std::memset(hotspots_Init()->source, 0, HOTSPOT_SOURCE_SIZE);
  hotspots_LoadForSet("fuzz.set");
  HotspotSet* set = hotspots_Init();
  Hotspot* list[HOTSPOT_MAX];
  // Six queries, one per mode, at points from (300,200) to (500,450), taking at most 10 hotspots
  // each.
  for (int mode = 0; mode < 6; ++mode) {
    const HotspotPoint point{300 + 40 * mode, 200 + 50 * mode};
    hotspots_QueryAtPoint(&point, list, 10, mode);
  }
  // Moving and linking need a first hotspot, so they are skipped when the input loaded none.
  if (set->numHotspots > 0) {
    hotspots_MoveTo(set->hotspots[0]->idString, 320, 240, 0);
    hotspots_Link(set->hotspots[0]->idString, 2);
  }
  g_saved.clear();
  hotspots_Save(Write);
  g_readAt = 0;
  hotspots_Restore(Read);
  hotspots_FreeAll();
  return 0;
}
