// What the rows of bench_bound_cost share (BoundCost_Archives.h, _Images.h,
// _Fonts.h, _Tables.h and _Sounds.h): the services record with the general
// library's file operations and the resource layer's over them, as the
// program has them once it started, and a file's folder made a search root
// (the harness writes its files under the system's temporary folder, outside
// the game folder, where the path resolver reads nothing else).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/Res.h"
#include "std/std.h"
#include "std/stdFileUtil.h"

namespace boundcost {

inline HostServices& Services() {
  static HostServices services;
  static bool ready = false;
  if (!ready) {
    ready = true;
    HostServices_CopyDefaults(&services);
    std_DefaultServices(&services);
    std_Startup(&services);
    Res_Initialize(&services, nullptr);
    Res_Startup();
    Res_InstallFileServices(&services);
  }
  return services;
}

inline void Setup() {
  Services();
}

// The folder of `path`, as a search root and the current folder (files that
// go by a fixed name, "cutscenes.txt", are read from there).
inline std::string EnterFolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  stdFileUtil_AddSearchRoot(folder.c_str());
  if (chdir(folder.c_str()) != 0) return "";
  stdFileUtil_SetGameFolder(folder.c_str());
  return folder;
}

// Writes bytes whole; the path, or "" when it could not.
inline std::string WriteFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return "";
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  ::close(fd);
  return at == bytes.size() ? path : "";
}

}  // namespace boundcost
