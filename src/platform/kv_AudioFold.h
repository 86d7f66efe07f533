// Folds interleaved float frames of a surround layout into the device's
// stereo through SDL's audio stream, at the rate they come in. The layouts
// are SDL's, by channel count: 3 FL FR LFE, 4 FL FR BL BR, 5 FL FR LFE BL BR,
// 6 FL FR FC LFE BL BR, 7 FL FR FC LFE BC SL SR, 8 FL FR FC LFE BL BR SL SR.
// SDL mixes every channel into both outputs by its place: the centre and the
// low frequencies equally into left and right, each side's channels mostly
// into their own side, scaled so that the sum cannot clip.
#pragma once

struct AudioFold;

// A fold of `channels` (3 to 8) channels; null (logged) when SDL refuses it.
AudioFold* AudioFold_Create(int channels);
// Folds `frames` frames of `in` into stereo frames at `out` (room for
// `frames` of them); returns the number written.
int AudioFold_Run(AudioFold* fold, const float* in, int frames, float* out);
void AudioFold_Destroy(AudioFold* fold);
