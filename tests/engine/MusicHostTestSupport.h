// The music host started for an engine test (no audio device, the library
// paused: see SoundsTestHost.h). The audio driver setting that the host's
// start changes is put back at the stop, so that the tests after it open the
// audio device as before, and only the event subsystem that the start took
// is let go (a GL test keeps its window).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "../melos/SoundsTestHost.h"
#include "ScriptRuntimeTestSupport.h"

namespace musictest {

class MusicHost {
 public:
  void Start() {
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    driver_ = driver ? std::optional<std::string>(driver) : std::nullopt;
    melos_fixtures::StartSounds(&hs_, &module_);
  }
  void Stop() {
    module_.shutdown();
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    if (driver_)
      setenv("SDL_AUDIODRIVER", driver_->c_str(), 1);
    else
      unsetenv("SDL_AUDIODRIVER");
  }

 private:
  HostServices hs_{};
  ModuleDescriptor module_{};
  std::optional<std::string> driver_;
};

// The host with one tune playing, so that the test sees when the engine
// stops the music.
class TunePlaying {
 public:
  void Start() {
    host_.Start();
    melos_fixtures::WriteFile("tune.wav", melos_fixtures::ToneWave(22050));
    ASSERT_GT(Sounds_StartSound("tune.wav", 64, 1), 0);
    ASSERT_TRUE(Playing());
  }
  void Stop() {
    host_.Stop();
    std::remove("tune.wav");
  }
  // True while any sound is on a track of the music library.
  static bool Playing() { return Melos_NextSound(0) != 0; }

 private:
  MusicHost host_;
};

// What the engine core's calls into the music host and the scripting
// runtime leave behind, seen between two records of a test: "gc" after a
// collection of the scripts' garbage, "stopSounds" once the music that
// played has stopped (set musicPlaying when a tune starts).
struct BelowCoreWatch {
  scripttest::CollectionWatch collections;
  bool musicPlaying = false;

  void Look(std::vector<std::string>& record) {
    if (collections.Collected()) record.push_back("gc");
    if (musicPlaying && !TunePlaying::Playing()) {
      musicPlaying = false;
      record.push_back("stopSounds");
    }
  }
};

}  // namespace musictest
