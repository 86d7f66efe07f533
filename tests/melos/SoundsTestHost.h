// The music host module started for a test: plain runtime services, no audio
// device (channel 0 takes a silent block every second heartbeat) and the
// library paused, so that nothing plays on or fades while a test looks at it.
// Sound files are written by the test into its working folder.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "MelosFixtures.h"
#include "melos/Melos.h"
#include "melos/Sounds.h"
#include "melos/SoundsInternal.h"
#include "platform/kv_Platform.h"
#include "std/std.h"

namespace melos_fixtures {

inline void WriteFile(const std::string& name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A 16-bit mono WAVE of frames frames of a quiet tone at rate Hz.
inline Bytes ToneWave(size_t frames, int rate = 22050) {
  return Wave(rate, 16, 1, Pcm16(Tone(frames, 1, 3000, 50), false));
}

// A 16-bit Melo file of frames mono frames at 22050 Hz: one region that
// loops (a jump back to its start), then a stop. (A map of only a format, a
// region and a stop would look like the host's converted sounds.)
inline Bytes ToneMelo(uint32_t frames) {
  MeloBuilder m;
  m.Frmt(0, 16, 22050, 1).Regn(0, frames * 2).Jump(frames * 2, 0, 0, 0).Stop(frames * 2);
  m.data = Pcm16(Tone(frames, 1, 3000, 50), true);
  return m.Build();
}

// Starts the music host as described above; StopSounds ends it.
inline void StartSounds(HostServices* hs, ModuleDescriptor* module) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  SDL_PushEvent(&e);
  kv_Platform_PumpEvents();
  HostServices_CopyDefaults(hs);
  Sounds_SetConfig(88000, 44000, 88000, 440000, 44000, 352000, 200000, 1, 48000, 2, 300000, 9);
  ASSERT_EQ(SoundsInitialize(hs, module), 0);
  ASSERT_EQ(module->startup(), 0);
  Melos_Pause();
}

inline void StopSounds(ModuleDescriptor* module) {
  module->shutdown();
  SDL_Quit();
}

// The music host started as above with tones of the given names written
// into the working folder (frames mono frames at 22050 Hz each); Stop ends
// the host and removes the files.
struct TonesOnHost {
  HostServices hs{};
  ModuleDescriptor module{};
  std::vector<std::string> names;

  void Start(std::vector<std::string> tones, size_t frames) {
    StartSounds(&hs, &module);
    names = std::move(tones);
    for (const std::string& name : names) WriteFile(name, ToneWave(frames));
  }
  void Stop() {
    StopSounds(&module);
    for (const std::string& name : names) std::remove(name.c_str());
  }
};

class SoundsTest : public ::testing::Test {
 protected:
  HostServices hs_{};
  ModuleDescriptor module_{};

  void SetUp() override { StartSounds(&hs_, &module_); }
  void TearDown() override { StopSounds(&module_); }
  // The slot of a resolved id (100..131).
  static SoundSlot* SlotOf(int32_t id) { return Sounds_Slot(id - SOUNDS_SLOT_ID); }
  static int32_t Resolve(SoundName name) { return Sounds_ResolveSound(name); }
};

}  // namespace melos_fixtures
