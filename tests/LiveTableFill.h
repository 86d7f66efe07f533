// What the check of the live tables (bench_table_cost and the suite's
// TableKind test) does with one table of the kind (std/stdLiveTable.h): its
// fill script made for a count of entries and run in the running game, the
// count it leaves in `table_filled`, and the kind's refusal line it looks
// for in the log.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "lua31/lua31.h"
#include "std/stdLiveTable.h"

namespace livetables {

// What the fill scripts need that the demo does not ship, put in a copy of
// its game folder: the sounds' table holds 32 sounds and the demo has 16, so
// its fill script plays sounds of its own, "SFX/table<n>.wav" for n from 0,
// each a quarter of a second of silence (16-bit mono at 8,000 Hz: small, so
// that the sound cache's budget keeps all of them). False when one could not
// be written.
constexpr int kFillSounds = 40;
inline bool PutFillFiles(const std::filesystem::path& game) {
  constexpr uint32_t kRate = 8000, kData = kRate / 4 * 2;
  std::string wave = "RIFF";
  const auto le = [&wave](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) wave += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  le(36 + kData, 4);
  wave += "WAVEfmt ";
  le(16, 4);
  le(1, 2);          // PCM
  le(1, 2);          // mono
  le(kRate, 4);      // samples a second
  le(kRate * 2, 4);  // bytes a second
  le(2, 2);          // bytes a frame
  le(16, 2);         // bits a sample
  wave += "data";
  le(kData, 4);
  wave.append(kData, '\0');
  std::error_code error;
  std::filesystem::create_directories(game / "SFX", error);
  for (int n = 0; n < kFillSounds; ++n) {
    std::ofstream out(game / "SFX" / ("table" + std::to_string(n) + ".wav"), std::ios::binary);
    out << wave;
    if (!out) return false;
  }
  return true;
}

// Whether the table, asked by its fill script for more than its room, took
// them all and stays at its bound with no refusal counted since
// `refusedBefore`: a full table that gives the place of an entry that has
// ended (an idle sound's slot) to the new one, which refuses nothing a
// script asks.
inline bool TookEndedPlaces(const stdLiveTable& table, int64_t asked, int64_t filled,
                            uint64_t refusedBefore) {
  return filled > 0 && filled == asked && table.Live() == table.Bound() &&
         table.Refused() == refusedBefore;
}

// Why a table is not filled here: no script adds to it (the game's own files
// do: a set's lights, the sets it ships), so that it has no fill script. Its
// bound is held by its module's own tests.
constexpr const char* kNoFillScript = "the table declares no fill script: no script adds to it";

// The table's fill script for `count` entries: its one "%d" replaced by the
// count and each "%%" by "%", as printf would (a script's up-values are
// "%%name" in the declaration). Empty, with why, when the table has no fill
// script or its text is not of that form (another conversion, a second %d,
// a lone % at the end), which printf would have read past its argument.
inline std::string FillScript(const stdLiveTable& table, int64_t count, std::string* why) {
  const char* text = table.Declared().fillScript;
  if (!text) {
    *why = kNoFillScript;
    return {};
  }
  std::string script;
  bool counted = false;
  for (const char* c = text; *c; ++c) {
    if (*c != '%') {
      script += *c;
    } else if (c[1] == '%') {
      script += '%';
      ++c;
    } else if (c[1] == 'd' && !counted) {
      script += std::to_string(count);
      counted = true;
      ++c;
    } else {
      *why = "its fill script is not printf-style with one %d: \"%" +
             std::string(c[1] ? 1 : 0, c[1]) + "\" at offset " + std::to_string(c - text);
      return {};
    }
  }
  if (!counted) {
    *why = "its fill script has no %d for the count";
    return {};
  }
  return script;
}

// Runs a chunk of the game's script language in the running game, from a
// file in the current folder (the game's); false with the runtime's error.
inline bool RunChunk(const std::string& text, std::string* why) {
  const char* const kFile = "live_table_step.lua";
  {
    std::ofstream out(kFile, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
      *why = std::string("the script could not be written to ") + kFile;
      return false;
    }
  }
  const int failed = lua_dofile(kFile);
  std::remove(kFile);
  if (failed) *why = std::string("the script failed: ") + lua_lasterror();
  return failed == 0;
}

// The number the last script left in the global `table_filled`; -1 when it
// left none.
inline int64_t TableFilled() {
  lua_beginblock();
  const lua_Object value = lua_getglobal("table_filled");
  const int64_t filled =
      lua_isnumber(value) ? static_cast<int64_t>(std::lround(lua_getnumber(value))) : -1;
  lua_endblock();
  return filled;
}

// Runs the table's fill script for `count` entries and answers what it says
// it added (table_filled, cleared before), or -1 with why when it did not
// run or left no count.
inline int64_t Fill(const stdLiveTable& table, int64_t count, std::string* why) {
  const std::string script = FillScript(table, count, why);
  if (script.empty()) return -1;
  if (!RunChunk("table_filled = nil\n", why) || !RunChunk(script, why)) return -1;
  const int64_t filled = TableFilled();
  if (filled < 0) *why = "the fill script left no number in table_filled";
  return filled;
}

// The words the kind's refusal line starts with ("[<area>] - <name>: ")
// and ends with, which the log holds once a game.
inline std::string RefusalHead(const std::string& area, const std::string& name) {
  return "[" + area + "] - " + name + ": ";
}
inline constexpr const char* kRefusalTail = "(later refusals are counted, not logged)";

}  // namespace livetables
