// bench_bound_cost's row for LABN archives: the index (entry and name tables)
// that every start reads of every archive in the data folders.
#pragma once

#include <string>

#include "BoundCost.h"
#include "BoundCost_Services.h"
#include "LabnWriter.h"
#include "engine/Res.h"
#include "platform/kv_DataBounds.h"

namespace boundcost {

inline std::string WriteArchive(const std::string& folder, uint64_t bytes) {
  return WriteFile(folder + "/worst.lab", LabnWorstIndex(bytes));
}

inline bool LoadArchive(const std::string& path) {
  if (EnterFolderOf(path).empty()) return false;
  const bool taken = Res_OpenPack(path.c_str()) != nullptr;
  Res_ClosePacks();
  return taken;
}

}  // namespace boundcost

// The worst index is half entries, half one name whose every tail they name.
// A linear read reads the tables, upper-cases the names, sorts the entries by
// their names' offsets and puts each in a hash table or two: some tens of
// nanoseconds an entry of 16 bytes, where a plain read of them takes about
// one, so some 50 plain reads; a read that walks a name's bytes again for
// each entry that names it takes hours.
inline const BoundCostRow kArchiveIndexRow{
    {"archive index", kv_DataBound_Most(kvDataFormat::kArchiveIndex), 80, boundcost::WriteArchive,
     boundcost::Setup, boundcost::LoadArchive}};
