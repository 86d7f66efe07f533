// bench_bound_cost's rows for the music system's files: the music table
// (music.txt) and the sounds the music host reads whole (WAVE, Melo and MCMP
// files into a resident slot, SYNC lip-sync tracks). Each worst file comes
// from the project's music writer (tools/melowriter), which the tests of the
// same loaders use; each load goes through the music host as the engine
// calls it, over the resource layer's file services, in the file's own
// folder as the game folder.
#pragma once

#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BoundCost.h"
#include "MeloWriter.h"
#include "engine/Res.h"
#include "melos/Melos.h"
#include "melos/MelosScript.h"
#include "melos/Sounds.h"
#include "melos/SoundsInternal.h"
#include "platform/kv_DataBounds.h"
#include "std/std.h"
#include "std/stdFileUtil.h"

namespace bound_cost_sounds {

inline std::string WriteBytes(const std::string& path, const void* data, size_t size) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return "";
  const bool whole = std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && whole ? path : "";
}

inline std::string WriteSound(const std::string& folder, const char* name,
                              const melowriter::Bytes& bytes) {
  return WriteBytes(folder + "/" + name, bytes.data(), bytes.size());
}

// The engine's file services with the resource layer over them, and the
// music host started as the engine starts it (no audio device: its channel
// still takes the mix).
inline void StartHost() {
  static HostServices services;
  static ModuleDescriptor module;
  static bool started = false;
  if (started) return;
  started = true;
  HostServices_CopyDefaults(&services);
  std_DefaultServices(&services);
  std_Startup(&services);
  Res_Initialize(&services, nullptr);
  Res_Startup();
  Res_InstallFileServices(&services);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  SDL_Init(SDL_INIT_EVENTS);
  Sounds_SetConfig(88000, 44000, 88000, 440000, 44000, 352000, 200000, 1, 48000, 2, 300000, 9);
  if (SoundsInitialize(&services, &module) != 0 || module.startup() != 0) {
    std::fprintf(stderr, "bound_cost: the music host did not start\n");
    std::exit(1);
  }
  Melos_Pause();
}

// The file's folder is the game folder its bare name is found in.
inline std::string InItsFolder(const std::string& path) {
  const std::filesystem::path p(path);
  stdFileUtil_SetGameFolder(p.parent_path().c_str());
  return p.filename().string();
}

// A sound loaded into a resident slot as a script's MelosStartSound loads
// it, then every slot freed.
inline bool LoadResident(const std::string& path) {
  const std::string name = InItsFolder(path);
  const bool taken = Sounds_ResolveSound(name.c_str()) != 0;
  Sounds_FreeAllSlots();
  return taken;
}

}  // namespace bound_cost_sounds

// The music table: every row it may hold, then a megabyte of blank lines,
// each read by the line reader of the file services and looked at once. A
// line costs a call through the file layer (its lock, the C library's line
// read) and a split, some 50 to 100 ns, where a plain read copies its single
// byte in a twentieth of a nanosecond: a linear reader of one-byte lines
// runs at one or two thousand times a plain read (a reader that went back
// over the lines it had read would be far past that).
inline const BoundCostRow kMusicTableRow{{
    "music table",
    kv_DataBound_Most(kvDataFormat::kMusicTable),
    2500,
    [](const std::string& folder, uint64_t bytes) {
      const std::string text = melowriter::WorstMusicTable(bytes);
      return bound_cost_sounds::WriteBytes(folder + "/music.txt", text.data(), text.size());
    },
    bound_cost_sounds::StartHost,
    [](const std::string& path) {
      bound_cost_sounds::InItsFolder(path);
      Sounds_LoadMusicTable();
      const bool taken = MelosScript_StateCount() == MELOS_STATES;
      MelosScript_NullTables();
      return taken;
    },
}};

// A WAVE of 8-byte empty chunks before its "data": each chunk is a step of
// the walk to "data", a few nanoseconds against the plain read's copy of its
// 8 bytes.
inline const BoundCostRow kWaveSoundRow{{
    "WAVE sound",
    kv_DataBound_Most(kvDataFormat::kResidentSound),
    20,
    [](const std::string& folder, uint64_t bytes) {
      return bound_cost_sounds::WriteSound(folder, "chunks.wav", melowriter::WorstWave(bytes));
    },
    bound_cost_sounds::StartHost,
    bound_cost_sounds::LoadResident,
}};

// A Melo file of 8-bit samples: read, then every byte widened to 16 bits
// into a buffer twice its size, a byte at a time; about three times the
// plain read's bytes move, some through a loop that turns each: 5 to 10
// times a plain read.
inline const BoundCostRow kMeloSoundRow{{
    "Melo sound",
    kv_DataBound_Most(kvDataFormat::kResidentSound),
    15,
    [](const std::string& folder, uint64_t bytes) {
      return bound_cost_sounds::WriteSound(folder, "eight.mlu", melowriter::WorstMelo(bytes));
    },
    bound_cost_sounds::StartHost,
    bound_cost_sounds::LoadResident,
}};

// An MCMP file whose decoded stream is at the bound: 65,534 VIMA blocks of
// 1 KB decoded, each read and decoded in turn. A byte of the file holds
// about one and a half samples (codes of 4 bits and the blocks' headers),
// and a VIMA decoder spends some nanoseconds on each sample, code by code,
// where a plain read copies the byte in a twentieth of a nanosecond: a
// linear decoder runs at one to three hundred times a plain read.
inline const BoundCostRow kMcmpSoundRow{{
    "MCMP sound",
    kv_DataBound_Most(kvDataFormat::kResidentSound),
    300,
    [](const std::string& folder, uint64_t bytes) {
      return bound_cost_sounds::WriteSound(folder, "blocks.mlc", melowriter::WorstMcmp(bytes));
    },
    bound_cost_sounds::StartHost,
    bound_cost_sounds::LoadResident,
}};

// A SYNC track read whole as the engine's lip-sync resource: one read into
// its record, nothing parsed until a look-up; a plain read and the file's
// opening, so at most about twice a plain read, three with the machine's
// noise.
inline const BoundCostRow kSyncTrackRow{{
    "SYNC track",
    kv_DataBound_Most(kvDataFormat::kResidentSound),
    3,
    [](const std::string& folder, uint64_t bytes) {
      return bound_cost_sounds::WriteSound(folder, "mouth.syn", melowriter::WorstSync(bytes));
    },
    bound_cost_sounds::StartHost,
    [](const std::string& path) {
      const std::string name = bound_cost_sounds::InItsFolder(path);
      SoundFileRecord* record = Sounds_LoadSoundFile(name.c_str());
      Sounds_FreeSoundFile(record);
      return record != nullptr;
    },
}};
