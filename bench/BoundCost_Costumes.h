// bench_bound_cost's row of costume files: loaded through the chore library
// with the engine's component tags, as the resource layer loads a 'COST'.
#pragma once

#include <string>

#include "BoundCost_World.h"
#include "chore/costume.h"
#include "platform/kv_DataBounds.h"

// Each component row is a line of a dozen bytes read through the file layer
// and parsed field by field, a registration through the tag's callback (a
// record allocated and its name copied) and a few look-ups of hashed keys;
// each track a short line and an entry; all freed again through the tag's
// callbacks: about 1200 times a plain read from the system's cache here, a
// goal of 3000.
inline const BoundCostRow kCostumeRow{{
    "costume",
    kv_DataBound_Most(kvDataFormat::kCostume),
    3000,
    [](const std::string& folder, uint64_t bytes) {
      return boundcost_world::Put(folder, ".cos", worstfiles::Costume(bytes));
    },
    boundcost_world::StartEngine,
    [](const std::string& path) {
      const CosCostumeHandle costume = Cos_Load(boundcost_world::Reach(path).c_str());
      if (!costume) return false;
      Cos_Free(costume);
      return true;
    },
}};
