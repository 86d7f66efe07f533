// bench_bound_cost's rows for the game's text tables: the cutscene table
// (read by the classic cutscenes and by the high-definition movies), the
// localised text table, the director's commentary and the controller
// mappings.
#pragma once

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "BoundCost.h"
#include "BoundCost_Services.h"
#include "engine/Polyglot.h"
#include "platform/kv_DataBounds.h"
#include "platform/kv_Input.h"
#include "presentation/drevCommentary.h"
#include "vembra/TolveCutscenes.h"
#include "video/MovieHD.h"

namespace boundcost {

// `line` again and again, as many whole times as fit in `bytes`.
inline std::string Repeated(const std::string& head, const std::string& line, uint64_t bytes) {
  std::string text = head;
  text.reserve(static_cast<size_t>(bytes));
  while (text.size() + line.size() <= bytes) text += line;
  return text;
}

// Comment lines, the shortest there are: both readers walk every one.
inline std::string WriteCutscenes(const std::string& folder, uint64_t bytes) {
  return WriteFile(folder + "/cutscenes.txt", Repeated("", "#\n", bytes));
}

inline bool LoadCutscenes(const std::string& path) {
  if (EnterFolderOf(path).empty()) return false;
  TolveCutscenes_Load();
  return MovieHD_ReadCutsceneTable() >= 0;
}

// Entries of one letter and no text, all alike: the most keys to sort.
inline std::string WriteTextTable(const std::string& folder, uint64_t bytes) {
  return WriteFile(folder + "/vosk.en.tab", Repeated("", "A\n", bytes));
}

inline bool LoadTextTable(const std::string& path) {
  if (EnterFolderOf(path).empty()) return false;
  const bool taken = Polyglot_LoadTable("vosk.en.tab") == 1;
  Polyglot_Shutdown();
  return taken;
}

// A definition that says it has more subtitle lines than any may have, so
// every line after it is read and passed over.
inline std::string WriteCommentary(const std::string& folder, uint64_t bytes) {
  return WriteFile(folder + "/commentary_def.txt",
                   Repeated("name\nsound\n2000000000\n", "x\n", bytes));
}

inline bool LoadCommentary(const std::string& path) {
  if (EnterFolderOf(path).empty()) return false;
  return drevCommentary_LoadDefinitions() == 0;
}

// Mappings for the running platform, each for a controller of its own: at
// every size the most of them that the engine gives SDL,
// KV_INPUT_MAPPINGS_MOST, each line as long as lets them fill the size (its
// name takes the room). SDL walks its list of mappings for each one it is
// given, so its cost grows with the square of their count up to that most:
// the worst file of any size from about 100 KB holds the most, and a file at
// a quarter of the bound with a quarter of them (as this row once wrote) is
// not the worst of its size and made the growth measure the count's square
// within the engine's cap rather than the reader's cost per byte.
inline std::string WriteControllers(const std::string& folder, uint64_t bytes) {
  const size_t kLine = static_cast<size_t>(bytes / KV_INPUT_MAPPINGS_MOST);
  const std::string tail = std::string(",platform:") + SDL_GetPlatform() + ",\n";
  if (kLine < 33 + tail.size() + 1) return "";  // a guid, its comma and a name do not fit
  std::string text;
  text.reserve(static_cast<size_t>(bytes));
  char guid[40];
  for (uint32_t i = 0; text.size() + kLine <= bytes; ++i) {
    std::snprintf(guid, sizeof guid, "%032x,", i);
    const size_t head = std::strlen(guid);
    text += guid;
    text.append(kLine - head - tail.size(), static_cast<char>('a' + i % 26));
    text += tail;
  }
  return WriteFile(folder + "/controllerdef.txt", text);
}

// The input layer's start adds the file's mappings to SDL's; SDL's game
// controller layer is stopped after, which drops them all.
inline bool LoadControllers(const std::string& path) {
  if (EnterFolderOf(path).empty()) return false;
  kv_Input_Init();
  const bool taken = SDL_GameControllerNumMappings() > 0;
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
  return taken;
}

}  // namespace boundcost

// Line readers measured against a plain read, which copies a line of two
// bytes in a fraction of a nanosecond: each reader takes a line through the
// file layer and looks at its first field, some tens of nanoseconds a line,
// so a thousand plain reads and more. The goals leave room for that and fail
// for a reader that does more than a line's work for each line.
inline const BoundCostRow kCutscenesRow{
    {"cutscene table", kv_DataBound_Most(kvDataFormat::kCutsceneTable), 1500,
     boundcost::WriteCutscenes, boundcost::Setup, boundcost::LoadCutscenes}};
// Two passes over the lines and a sort of a key for every two bytes (23
// comparisons a key at the bound), some 15 nanoseconds a byte.
inline const BoundCostRow kTextTableRow{{"text table", kv_DataBound_Most(kvDataFormat::kTextTable),
                                         400, boundcost::WriteTextTable, boundcost::Setup,
                                         boundcost::LoadTextTable}};
inline const BoundCostRow kCommentaryRow{
    {"commentary", kv_DataBound_Most(kvDataFormat::kCommentary), 1500, boundcost::WriteCommentary,
     boundcost::Setup, boundcost::LoadCommentary}};
// SDL parses each mapping line (its name and buttons copied) and files it in
// a list it walks: some 25 microseconds a mapping of 512 bytes at the most
// mappings the engine gives it, where a plain read takes a few tens of
// nanoseconds.
inline const BoundCostRow kControllersRow{
    {"controller map", kv_DataBound_Most(kvDataFormat::kControllerMappings), 2500,
     boundcost::WriteControllers, boundcost::Setup, boundcost::LoadControllers}};
