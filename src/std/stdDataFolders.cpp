// The data folders the resource layer searches, and where a missing data
// file was looked for (see stdDataFolders.h).
#include "std/stdDataFolders.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/kv_Log.h"

const char* const kStdDataFolders[kStdDataFolderCount] = {"Animation",
                                                          "Backgrounds",
                                                          "Costumes",
                                                          "Colormaps",
                                                          "Commentary",
                                                          "Fonts",
                                                          "Materials",
                                                          "MaterialsHD",
                                                          "Models",
                                                          "Movies",
                                                          "Objects",
                                                          "Scripts",
                                                          "Sets",
                                                          "Voices",
                                                          "Footsteps",
                                                          "Hotspots",
                                                          "Images",
                                                          "ImagesHD",
                                                          "ImagesHD/concepts",
                                                          "ImagesHD/cutscenes",
                                                          "ImagesHD/saveimages",
                                                          "SFX",
                                                          "Loops",
                                                          "L3d",
                                                          "SetX",
                                                          "DEBUG_Animation",
                                                          "DEBUG_Backgrounds",
                                                          "DEBUG_Costumes",
                                                          "DEBUG_Colormaps",
                                                          "DEBUG_Fonts",
                                                          "DEBUG_Materials",
                                                          "DEBUG_Models",
                                                          "DEBUG_Movies",
                                                          "DEBUG_Objects",
                                                          "DEBUG_Scripts",
                                                          "DEBUG_Sets",
                                                          "DEBUG_Voices",
                                                          "DEBUG_Footsteps",
                                                          "DEBUG_SFX",
                                                          "DEBUG_Loops"};

namespace {

namespace fs = std::filesystem;

// The walk that finds where a missing file lies reads at most this many
// entries in all, and goes at most this deep below a scanned folder: a log
// line's hint, never a cost a game folder of any size makes large.
constexpr int kWalkEntriesMost = 20000;
constexpr int kWalkDepthMost = 6;

std::mutex g_lock;
std::vector<std::string> g_roots;  // in the order scanned; the last is searched first

// Whether a folder below a scanned folder ("" for its top) is searched.
bool Searched(const std::string& folder) {
  if (folder.empty()) return true;
  return std::any_of(std::begin(kStdDataFolders), std::end(kStdDataFolders),
                     [&](const char* f) { return strcasecmp(f, folder.c_str()) == 0; });
}

struct Found {
  std::string root;  // the scanned folder it lies below
  std::string at;    // relative to that folder, '/' separators
};

// The files named `tail` (letter case aside) below the folder: the first in
// a searched place and the first elsewhere. False when the walk stopped at
// its bound before it saw everything.
bool Walk(const std::string& root, const char* tail, int* budget, Found* inSearched,
          Found* elsewhere) {
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (--*budget < 0) return false;
    if (it.depth() >= kWalkDepthMost) it.disable_recursion_pending();
    std::error_code kind;
    if (!it->is_regular_file(kind)) continue;
    if (strcasecmp(it->path().filename().c_str(), tail) != 0) continue;
    const fs::path relative = it->path().lexically_relative(root);
    const std::string folder = relative.parent_path().generic_string();
    Found& slot = Searched(folder) ? *inSearched : *elsewhere;
    if (slot.at.empty()) slot = {root, relative.generic_string()};
  }
  return true;
}

}  // namespace

void stdDataFolders_NoteRoot(const char* hostFolder) {
  if (!hostFolder || !hostFolder[0]) return;
  std::string root(hostFolder);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::lock_guard<std::mutex> lock(g_lock);
  if (std::find(g_roots.begin(), g_roots.end(), root) == g_roots.end()) g_roots.push_back(root);
}

void stdDataFolders_ClearRoots(void) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_roots.clear();
}

std::string stdDataFolders_WhereMissing(const char* name) {
  std::vector<std::string> roots;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    roots.assign(g_roots.rbegin(), g_roots.rend());
  }
  if (roots.empty()) return "no data folder is scanned";
  if (!name) name = "";
  // A name with a folder in it is a path from the game folder, not a bare
  // name the data folders are searched for.
  if (std::strchr(name, '/') || std::strchr(name, '\\')) {
    return "a name with a folder in it is looked for at that path from " + roots.back();
  }
  std::string places = roots[0];
  for (size_t i = 1; i < roots.size(); ++i)
    places += (i + 1 == roots.size() ? " and " : ", ") + roots[i];
  const bool one = roots.size() == 1;
  std::string where = "looked for in " + places + (one ? ", its" : ", their") +
                      " data folders and " + (one ? "its" : "their") +
                      " .lab archives, not in other folders";
  // The walk below is a hint for the log; with the log closed nobody reads it.
  if (!kv_Log_IsOpen()) return where;
  int budget = kWalkEntriesMost;
  bool whole = true;
  Found inSearched, elsewhere;
  for (const std::string& root : roots)
    whole = Walk(root, name, &budget, &inSearched, &elsewhere) && whole;
  // With one scanned folder its files are named from it; with two, in full.
  const auto at = [one](const Found& f) { return one ? f.at : f.root + "/" + f.at; };
  if (!inSearched.at.empty()) {
    where += "; it lies at " + at(inSearched) + ", where it is searched, but it was not read";
  } else if (!elsewhere.at.empty()) {
    where += "; it lies at " + at(elsewhere) + ", which is not searched";
  } else if (whole) {
    where += "; no file of that name lies below " + (one ? roots[0] : std::string("them"));
  }
  return where;
}

namespace {

struct Refusal {
  std::string name;  // the file's last component
  std::string why;
};
thread_local Refusal t_refusal;

const char* Tail(const char* name) {
  const char* tail = name;
  for (const char* c = name; *c; ++c)
    if (*c == '/' || *c == '\\') tail = c + 1;
  return tail;
}

}  // namespace

void stdDataFolders_NoteRefusal(const char* name, const char* why) {
  if (!name) return;
  t_refusal = Refusal{Tail(name), why ? why : ""};
}

std::string stdDataFolders_TakeRefusal(const char* name) {
  if (!name || t_refusal.name.empty() || strcasecmp(Tail(name), t_refusal.name.c_str()) != 0)
    return {};
  std::string why = std::move(t_refusal.why);
  t_refusal = Refusal{};
  return why;
}
