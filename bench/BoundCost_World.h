// What the world's formats share in bench_bound_cost: the engine as the
// program starts it for their loads (the services record with the resource
// layer's file operations, the 3D library, the script runtime, the costume
// module with its component tags, the set module), and a worst file written
// into the format's folder, which becomes a search root of the path resolver
// as the program's data folders are.
#pragma once

#include <cstdio>
#include <set>
#include <string>

#include "BoundCost.h"
#include "WorstWorldFiles.h"
#include "actors/drevCostume.h"
#include "engine/drevResource.h"
#include "engine/drevRoom.h"
#include "quadrix/qxCore.h"
#include "script/drevLua.h"
#include "std/std.h"
#include "std/stdModule.h"

namespace boundcost_world {

inline void StartEngine() {
  static bool started = false;
  if (started) return;
  started = true;
  static HostServices services;
  static ModuleDescriptor resource{}, lua{}, costume{}, room{};
  HostServices_CopyDefaults(&services);
  std_DefaultServices(&services);
  std_Startup(&services);
  drevResource_Initialize(&services, &resource);
  resource.startup();
  qxCore_Startup(&services);
  qxCore_Open(0);
  drevLua_Initialize(&services, &lua);
  lua.startup();
  drevCostume_Initialize(&services, &costume);
  costume.startup();
  drevRoom_Initialize(&services, &room);
  drevRoom_Startup();
}

// The folder of a file becomes a data folder once, as the program's are;
// answers the file's name, by which the engine asks for it.
inline std::string Reach(const std::string& path) {
  static std::set<std::string> folders;
  const size_t slash = path.rfind('/');
  const std::string folder = path.substr(0, slash);
  if (folders.insert(folder).second) drevResource_ScanDirectory(folder.c_str());
  return path.substr(slash + 1);
}

// Writes a file's bytes into the folder, named after the folder (each
// folder's file has a name of its own among the data folders) with the
// extension; its path, or empty.
inline std::string Put(const std::string& folder, const char* extension, const std::string& bytes) {
  const std::string path = folder + "/" + folder.substr(folder.rfind('/') + 1) + extension;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return std::string();
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written ? path : std::string();
}

}  // namespace boundcost_world
