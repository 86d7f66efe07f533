// bench_bound_cost's rows of a set's files: the set file (its sectors and
// their shared corners), the ".setx" companion, the ".hot" hotspots and the
// "_lca.l3d" scene description, each loaded as the engine loads it when a set
// becomes current.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "BoundCost_World.h"
#include "engine/drevRoom.h"
#include "engine/hotspots.h"
#include "platform/kv_DataBounds.h"

namespace boundcost_world {

// A set record of its own for a companion's or a scene's lights.
struct RoomDeleter {
  void operator()(Room* room) const { std::free(room); }
};
inline std::unique_ptr<Room, RoomDeleter> NewRoom() {
  return std::unique_ptr<Room, RoomDeleter>(static_cast<Room*>(std::calloc(1, sizeof(Room))));
}

}  // namespace boundcost_world

// A plain read takes the file from the system's cache at some 20 GB/s; the
// sectors' reader tries a dozen sscanf patterns on each corner line of 13
// bytes, about 0.7 us a line (60 ns a byte), and each corner's entry is
// found through the index: some 1600 times the plain read here, a goal of
// 4000 for the machine's spread.
inline const BoundCostRow kSetFileRow{{
    "set",
    kv_DataBound_Most(kvDataFormat::kSetFile),
    4000,
    [](const std::string& folder, uint64_t bytes) {
      return boundcost_world::Put(folder, ".set", worstfiles::Set(bytes));
    },
    boundcost_world::StartEngine,
    [](const std::string& path) {
      Room* room = drevRoom_Create(boundcost_world::Reach(path).c_str());
      if (!room) return false;
      drevRoom_Destroy(room);
      return true;
    },
}};

// The companion is read field by field through the file layer: each field a
// call with its lock, each text copied twice; its bytes are mostly the texts:
// some 20 times the plain read here, a goal of 50.
inline const BoundCostRow kSetCompanionRow{{
    "set companion",
    kv_DataBound_Most(kvDataFormat::kSetCompanion),
    50,
    [](const std::string& folder, uint64_t bytes) {
      return boundcost_world::Put(folder, ".setx", worstfiles::Setx(bytes));
    },
    boundcost_world::StartEngine,
    [](const std::string& path) {
      auto room = boundcost_world::NewRoom();
      const std::string name = boundcost_world::Reach(path);
      return room && drevRoom_ReadSetx(name.c_str(), room.get(), nullptr) == 1 &&
             room->numDeferredLights == 127;
    },
}};

// Two-byte lines that hold no hotspot: a line read through the file layer
// and one sscanf each, some 80 ns a line (40 ns a byte): about 800 times the
// plain read here, a goal of 2000.
inline const BoundCostRow kHotspotsRow{{
    "hotspots",
    kv_DataBound_Most(kvDataFormat::kHotspots),
    2000,
    [](const std::string& folder, uint64_t bytes) {
      return boundcost_world::Put(folder, ".hot", worstfiles::Hotspots(bytes));
    },
    boundcost_world::StartEngine,
    [](const std::string& path) {
      std::string set = boundcost_world::Reach(path);
      set.replace(set.size() - 4, 4, ".set");
      hotspots_LoadForSet(set.c_str());
      const bool loaded = hotspots_Init()->numHotspots == 127;
      hotspots_FreeAll();
      return loaded;
    },
}};

// A light record for each line of eleven bytes: a line read, a few key
// comparisons and a record of some hundred bytes allocated and freed again:
// about 400 times the plain read here, a goal of 1000.
inline const BoundCostRow kSceneRow{{
    "scene",
    kv_DataBound_Most(kvDataFormat::kSceneText),
    1000,
    [](const std::string& folder, uint64_t bytes) {
      return boundcost_world::Put(folder, "_lca.l3d", worstfiles::Scene(bytes));
    },
    boundcost_world::StartEngine,
    [](const std::string& path) {
      auto room = boundcost_world::NewRoom();
      const std::string name = boundcost_world::Reach(path);
      return room && drevRoom_ReadL3dLights(name.c_str(), room.get()) > 0;
    },
}};
