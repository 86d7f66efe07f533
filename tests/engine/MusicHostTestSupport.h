// The music host started for an engine test with one tune playing, so that
// the test sees when the engine stops the music. The audio driver setting
// that the host's start changes is put back at the stop, so that the tests
// after it open the audio device as before.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "../melos/SoundsTestHost.h"

namespace musictest {

class TunePlaying {
 public:
  void Start() {
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    driver_ = driver ? std::optional<std::string>(driver) : std::nullopt;
    host_.Start({"tune.wav"}, 22050);
    ASSERT_GT(Sounds_StartSound("tune.wav", 64, 1), 0);
    ASSERT_TRUE(Playing());
  }
  void Stop() {
    host_.Stop();
    if (driver_)
      setenv("SDL_AUDIODRIVER", driver_->c_str(), 1);
    else
      unsetenv("SDL_AUDIODRIVER");
  }
  // True while any sound is on a track of the music library.
  static bool Playing() { return Melos_NextSound(0) != 0; }

 private:
  melos_fixtures::TonesOnHost host_;
  std::optional<std::string> driver_;
};

}  // namespace musictest
