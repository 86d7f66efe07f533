#include "platform/kv_AudioFold.h"

#include <SDL.h>

#include "platform/kv_Log.h"

struct AudioFold {
  SDL_AudioStream* stream;
  int channels;
};

namespace {
// Any rate does: the fold keeps it, and SDL converts only the channels.
constexpr int kRate = 48000;
}  // namespace

AudioFold* AudioFold_Create(int channels) {
  if (channels < 3 || channels > 8) return nullptr;
  SDL_AudioStream* stream =
      SDL_NewAudioStream(AUDIO_F32SYS, static_cast<Uint8>(channels), kRate, AUDIO_F32SYS, 2, kRate);
  if (!stream) {
    kv_Log_Printf("[Audio] cannot fold %d channels into stereo: %s", channels, SDL_GetError());
    return nullptr;
  }
  return new AudioFold{stream, channels};
}

int AudioFold_Run(AudioFold* fold, const float* in, int frames, float* out) {
  if (!fold || !in || !out || frames <= 0) return 0;
  const int inBytes = frames * fold->channels * static_cast<int>(sizeof(float));
  if (SDL_AudioStreamPut(fold->stream, in, inBytes) != 0) return 0;
  // At one rate in and out, every frame put is ready at once.
  const int got =
      SDL_AudioStreamGet(fold->stream, out, frames * 2 * static_cast<int>(sizeof(float)));
  return got > 0 ? got / (2 * static_cast<int>(sizeof(float))) : 0;
}

void AudioFold_Destroy(AudioFold* fold) {
  if (!fold) return;
  SDL_FreeAudioStream(fold->stream);
  delete fold;
}
