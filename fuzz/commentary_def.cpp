// "commentary_def.txt": any bytes read as the commentary definitions, then
// every entry looked up, selected and played through its subtitles over the
// music host (paused, every entry's sound served as one short tone), the
// text module and the overlays, and the "COMS" block saved and restored.
// There is no GL context: the hardware renderer lays out no subtitle.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "melos/Melos.h"
#include "melos/MelosInternal.h"
#include "melos/SoundsInternal.h"
#include "platform/kv_Registry.h"
#include "presentation/drevCommentary.h"
#include "presentation/drevText.h"
#include "save_fuzz_host.h"
#include "script/drevLua.h"
#include "sounds_fuzz_host.h"
#include "text_fuzz_host.h"

namespace {

// The music host started once (paused, so that a sound's position stays
// where the target puts it), with the configuration the game gives it.
void StartMusicHost() {
  static const bool configured = [] {
    Sounds_SetConfig(88000, 44000, 88000, 440000, 44000, 352000, 200000, 1, 48000, 2, 300000, 9);
    return true;
  }();
  (void)configured;
  sounds_fuzz::StartHostOnce();
}

// The scripts and the text module, started once over the general library
// that text_fuzz::Serve starts (with no input yet, no file opens).
void StartTextModule() {
  static const bool started = [] {
    text_fuzz::Serve(nullptr, 0);
    static HostServices hs;
    HostServices_CopyDefaults(&hs);
    std_DefaultServices(&hs);
    static ModuleDescriptor lua, text;
    drevLua_Initialize(&hs, &lua);
    lua.startup();
    drevText_Initialize(&hs, &text);
    text.startup();
    return true;
  }();
  (void)started;
}

// Puts the playing sound at a position; a negative one is its end.
void PlayAt(const char* sound, int32_t at) {
  if (at < 0) {
    Sounds_StopSound(sound);
    return;
  }
  MelosLockGuard lock;
  if (MelosTrack* track = MelosTracks_Find(Sounds_ResolveSound(sound)))
    track->dispatch->position = static_cast<uint32_t>(std::min(at, sounds_fuzz::kToneMs)) *
                                (sounds_fuzz::kToneBytes / 1000);
}

drevCommentaryCalls FuzzCalls() {
  drevCommentaryCalls c{};
  c.notifyScripts = [](int) {};
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartMusicHost();
  StartTextModule();
  static const std::vector<uint8_t> tone = sounds_fuzz::ToneWave();
  text_fuzz::Serve(data, size);
  drevCommentary_Initialize(nullptr, nullptr);
  drevCommentary_Calls() = FuzzCalls();
  kv_Registry_WriteInt("DirectorsCommentary", 1);
  drevCommentary_LoadDefinitions();
  for (int i = 0; i < drevCommentary_GetEntryCount(); ++i) {
    const CommentaryEntry* entry = drevCommentary_GetEntry(i);
    char name[kCommentaryNameLength + 1] = {};
    std::memcpy(name, entry->name, kCommentaryNameLength);
    drevCommentary_Select(name);
    sounds_fuzz::Put(entry->sound, tone.data(), tone.size());
    drevCommentary_TogglePlay();
    for (int l = 0; l < entry->lineCount; ++l) {
      for (int32_t at : {entry->lines[l].start, entry->lines[l].end, entry->lines[l].end + 1}) {
        PlayAt(entry->sound, at);
        drevCommentary_Update();
      }
    }
    drevCommentary_StopImmediately();
  }
  save_fuzz::g_written.clear();
  drevCommentary_Save(save_fuzz::Write);
  save_fuzz::Serve(save_fuzz::g_written.data(), save_fuzz::g_written.size());
  drevCommentary_Restore(save_fuzz::Read);
  return 0;
}
