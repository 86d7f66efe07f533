// The script interface module: the core script-function table and the print
// functions. The table names every row; each family of script functions fills
// its own rows.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "engine/LightMgr.h"
#include "engine/WalkPlane.h"
#include "engine/drevMain.h"
#include "presentation/drevRender.h"
#include "script/drevLua.h"
#include "script/drevLua_CoreNames.h"
#include "script/drevLua_Rows.h"
#include "script/drevLua_Shadow.h"
#include "std/std.h"
#include "std/stdInput.h"

namespace {

// The three second names of the core table and the rows they repeat.
constexpr std::pair<const char*, const char*> kSecondNames[] = {
    {"play", "MelosStartSound"}, {"quiet", "MelosStopAllSounds"}, {"vfx", "MelosSetVoiceEffect"}};

// ---- Print functions ----------------------------------------------------------

void PrintMessage() {
  lua_Object text = lua_lua2C(1);
  HostServices* hs = std_pHS;
  if (!hs || !hs->printStatus) return;
  if (lua_isnil(text)) {
    hs->printStatus("%s", "(nil)");
  } else if (lua_isstring(text)) {
    hs->printStatus("%s", lua_getstring(text));
  }
}

// Accept one string and print nothing.
void PrintQuiet() {}

void PrintStack() {
  lua_printstack(0);
}

void FunctionName() {
  lua_Object function = lua_lua2C(1);
  if (!lua_isfunction(function)) return;
  const char* source = "";
  int line = 0;
  lua_funcinfo(function, &source, &line);
  const char* name = "";
  const char* kind = lua_getobjname(function, &name);
  std::string kindWord = "unnamed function";
  std::string nameWord = "<unknown>";
  if (kind && kind[0] == 'g') {
    kindWord = "function";
    nameWord = name;
  } else if (kind && kind[0] == 't') {
    kindWord = "tag method";
    nameWord = name;
  }
  const std::string text = kindWord + " '" + nameWord + "' (" + (source ? source : "") + ":" +
                           std::to_string(line) + ")\n";
  lua_pushstring(text.c_str());
}

// ---- Sectors -------------------------------------------------------------------

// GetPointSector(x, y, z, mask): the id, name and type of the first sector of
// the mask holding the point; a nil mask means WALK, an absent one matches nothing.
void GetPointSector() {
  const lua_Object x = lua_lua2C(1), y = lua_lua2C(2), z = lua_lua2C(3), mask = lua_lua2C(4);
  if (!lua_isnumber(x) || !lua_isnumber(y) || !lua_isnumber(z)) {
    lua_pushnil();
    return;
  }
  uint32_t typeMask = SECTOR_WALK;
  if (!lua_isnil(mask)) {
    const float value = lua_getnumber(mask);
    typeMask =
        std::fabs(value) < 2147483648.0f ? static_cast<uint32_t>(static_cast<int32_t>(value)) : 0;
  }
  const qxVector3 point{lua_getnumber(x), lua_getnumber(y), lua_getnumber(z)};
  drevLua_PushSector(WalkPlane_FindSectorAtPoint(&point, typeMask));
}

// ---- Sets and camera setups -----------------------------------------------------

void NextSetup() {
  drevMain_NextSetup();
}
void PreviousSetup() {
  drevMain_PreviousSetup();
}

// MakeCurrentSet(name): a string enters that set; any other value leaves the
// current set.
void MakeCurrentSet() {
  lua_Object name = lua_lua2C(1);
  if (lua_isstring(name)) {
    stdInput_ClearKeyEvents();
    drevMain_SetCurrentSet(lua_getstring(name));
  } else {
    drevMain_SetCurrentSet(nullptr);
  }
}

// MakeCurrentSetup(index): the index is taken modulo the setup count. An
// argument that is not a number, or a number beyond the int range, switches
// nothing.
void MakeCurrentSetup() {
  int index = 0;
  if (!drevLua_RangeArg("MakeCurrentSetup", "setup index", 1, INT32_MIN, INT32_MAX, &index)) return;
  stdInput_ClearKeyEvents();
  drevMain_SelectSetup(index);
}

constexpr std::pair<const char*, lua_CFunc> kBuilt[] = {
    {"NextSetup", NextSetup},
    {"PreviousSetup", PreviousSetup},
    {"MakeCurrentSet", MakeCurrentSet},
    {"MakeCurrentSetup", MakeCurrentSetup},
    {"LightMgrStartup", LightMgrStartup},
    {"LightMgrShutdown", LightMgrShutdown},
    {"LightMgrSetChange", LightMgrSetChange},
    {"GetPointSector", GetPointSector},
    {"PrintMessage", PrintMessage},
    {"PrintWarning", PrintQuiet},
    {"PrintError", PrintQuiet},
    {"PrintDebug", PrintQuiet},
    {"PrintStack", PrintStack},
    {"FunctionName", FunctionName},
    // actor shadows
    {"ActorShadow", drevLua_ActorShadow},
    {"ActivateActorShadow", drevLua_ActivateActorShadow},
    {"SetActorShadowPlane", drevLua_SetActorShadowPlane},
    {"SetActorShadowPoint", drevLua_SetActorShadowPoint},
    {"SetActiveShadow", drevLua_SetActiveShadow},
    {"ActorDistToShadowPlane", drevLua_ActorDistToShadowPlane},
    {"AddShadowPlane", drevLua_AddShadowPlane},
    {"SetActorShadowValid", drevLua_SetActorShadowValid},
    {"KillActorShadows", drevLua_KillActorShadows},
    {"SetShadowColor", drevLua_SetShadowColor},
};

static_assert(
    std::ranges::all_of(kBuilt, [](const auto& row) { return drevLua_CoreIndex(row.first) >= 0; }),
    "a built row names no row of the core table");
static_assert(std::ranges::all_of(kSecondNames,
                                  [](const auto& pair) {
                                    return drevLua_CoreIndex(pair.first) >= 0 &&
                                           drevLua_CoreIndex(pair.second) >= 0;
                                  }),
              "a second name or its first names no row of the core table");

// Fills the row of a name. The script families' names are checked when they
// are built; the render module's, on a floor below, are checked here: a name
// the table lacks registers nothing (a test holds every row filled).
void Fill(std::array<lua_Reg, kCoreFunctionCount>& table, const char* name, lua_CFunc function) {
  const int index = drevLua_CoreIndex(name);
  if (index >= 0) table[index].func = function;
}

std::array<lua_Reg, kCoreFunctionCount> BuildCoreTable() {
  // A row no family fills keeps a null function, which registers nothing.
  std::array<lua_Reg, kCoreFunctionCount> table{};
  for (int i = 0; i < kCoreFunctionCount; ++i) table[i] = {kCoreNames[i], nullptr};
  for (const auto& [name, function] : kBuilt) Fill(table, name, function);
  for (auto rows : {drevLua_SystemRows(), drevLua_InputRows(), drevLua_KeyMappingRows(),
                    drevLua_SaveGameDataRows(), drevLua_SaveFileRows(), drevLua_ChoreRows(),
                    drevLua_ActorRows(), drevLua_ActorLookRows(), drevLua_SetRows(),
                    drevLua_CameraRows(), drevLua_SoundRows(), drevLua_RenderModeRows()}) {
    for (const lua_Reg& row : rows) Fill(table, row.name, row.func);
  }
  // The render module's rows.
  int renderCount = 0;
  const lua_Reg* render = drevRender_GetScriptFunctions(&renderCount);
  for (int i = 0; i < renderCount; ++i) Fill(table, render[i].name, render[i].func);
  for (const auto& [second, first] : kSecondNames) {
    table[drevLua_CoreIndex(second)].func = table[drevLua_CoreIndex(first)].func;
  }
  return table;
}

const std::array<lua_Reg, kCoreFunctionCount> g_coreTable = BuildCoreTable();

}  // namespace

const lua_Reg* drevLua_GetCoreTable(void) {
  return g_coreTable.data();
}
