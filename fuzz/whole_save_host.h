// The engine the whole-save fuzz target loads into, and its seed writer
// (tools/savegamecorpus) saves from: every module of the program's table,
// started as the program starts them, so that each block of a save is read
// by its own module. The game folder is a scratch folder of its own holding
// one set and one costume, so that a save naming them loads them for real;
// with VQ_GAME_DIR naming a staged game, that game's files are in it too
// (linked or copied, only ever read), so that the saves the game writes load
// for real.
// No window is opened: the engine core's rows that draw (the progress bar,
// the set's view) do nothing; the sound module plays to SDL's dummy driver.
#pragma once

#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "actors/drevActor.h"
#include "engine/drevMain.h"
#include "engine/drevMain_Save.h"
#include "engine/drevResource.h"
#include "engine/drevRoom.h"
#include "presentation/drevPrimitive.h"
#include "presentation/drevText.h"
#include "scratch_file.h"
#include "std/std.h"

namespace whole_save {

inline constexpr char kSetName[] = "yard.set";
inline constexpr char kSetText[] =
    "section: colormaps\n numcolormaps 1\n colormap yard.cmp\n"
    "section: setups\n numsetups 2\n setup gate\n background gate.bmp\n"
    " position 0 0 0\n interest 0 1 0\n fov 60\n nclip 0.1\n fclip 10\n"
    " setup well\n background well.bmp\n position 1 0 0\n interest 0 1 0\n fov 50\n"
    " nclip 0.1\n fclip 10\n";
inline constexpr char kCostumeName[] = "walker.cos";
inline constexpr char kCostumeText[] =
    "costume v0.1\n\nsection tags\n\tnumtags 1\n\t0\t'luav'\tint\t\tLua Variable\n"
    "\nsection components\n\tnumcomponents 1\n\t0\t0\t\t0\t\t-1\t\t\tmark\n"
    "\nsection chores\n\tnumchores 0\n\nsection keys\n";

// The scratch game folder (its path kept in a plain buffer, for the exit
// handler that removes it after the static objects are gone).
inline const char* GameFolder() {
  static char path[4096];
  return FuzzScratchPath(path, "whole_save_game", "");
}

// Starts the engine once in the process, in the scratch game folder.
inline void Start() {
  static bool started = false;
  if (started) return;
  started = true;
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  std::error_code error;
  std::filesystem::create_directories(GameFolder(), error);
  if (error || chdir(GameFolder()) != 0) std::abort();
  // At the end the engine goes down as the program's does, its threads
  // joined before the static objects they use are gone.
  std::atexit([] {
    drevMain_Shutdown();
    drevMain_Uninitialize();
    std::error_code ignored;
    std::filesystem::remove_all(GameFolder(), ignored);
  });
  const char* staged = std::getenv("VQ_GAME_DIR");
  if (staged && staged[0]) {
    // Hard links where the file system allows them (the file layer follows
    // no symbolic link), copies where it does not.
    using std::filesystem::copy_options;
    const auto options = copy_options::recursive | copy_options::skip_existing;
    std::filesystem::copy(staged, ".", options | copy_options::create_hard_links, error);
    if (error) std::filesystem::copy(staged, ".", options, error);
    if (error) std::abort();
  }
  std::ofstream(kSetName, std::ios::binary) << kSetText;
  // A staged game's costume of the name is the one (one file a name).
  if (!std::filesystem::exists(std::filesystem::path("Costumes") / kCostumeName)) {
    std::ofstream(kCostumeName, std::ios::binary) << kCostumeText;
  }
  static HostServices hs;
  HostServices_CopyDefaults(&hs);
  std_DefaultServices(&hs);
  std_Startup(&hs);
  SDL_Init(0);
  drevMain_SetModuleTables(nullptr, nullptr);  // the program's table
  if (drevMain_Initialize(&hs, nullptr) != 0 || drevMain_Startup() != 0) std::abort();
  drevMain_ScanDataDirectories();  // the game folder's archives and data folders
  drevMainCalls& c = drevMain_Calls();
  c.renderDrawProgressBar = [](float) {};
  c.renderPrepareSetup = [](Room*, int) {};
  c.luaRunSystemScript = [] { return 1; };
}

// Puts something in every block the started engine fills without a window:
// the set current, an actor wearing the costume, a rectangle and a line, and
// a text object of `text`. False when the set or the actor could not be made.
inline bool FillEveryBlock(const char* text) {
  Room* room = static_cast<Room*>(drevResource_Get("SET ", kSetName));
  if (room) drevRoom_MakeCurrent(room, "well");
  Actor* actor = drevActor_FromIndex(drevActor_New(0, 0));
  if (actor) drevActor_SetCostume(actor, kCostumeName, 0);
  drevPrimitive_AddRect(10, 20, 110, 90, 0xFF00FF00u, 1, 1, 0.5f, 0);
  drevPrimitive_AddLine(0, 0, 639, 479, 0xFFFFFFFFu, 1, 1);
  drevText_Register(drevText_Create(drevText_GetTemplate(TextTemplate::TextObject), text), 0, 0);
  return room && actor;
}

}  // namespace whole_save
