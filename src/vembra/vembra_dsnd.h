// vembra_dsnd: the cutscene sound output driver. It owns audio channel 1 and
// runs the fill thread "dsn_fill_thread", which lets the sound engine mix
// 1536 frames through the mixer, one block per 32 ms of real time, and
// converts each into a free block of the channel. The mixing is the movie
// clock, so it keeps real time whatever the device does with its buffer: a
// device may take blocks ahead as far as its ring reaches, and a block that
// finds no free one a block's time after it is mixed for the clock alone, its
// sound not heard. Without an audio device the channel is inactive and never
// blocks; the thread then mixes while a timer follows the movie clock and
// sleeps while none does.
#pragma once

#include <cstdint>

#include "vembra/OrnShare.h"
#include "vembra/vembra_sound.h"

constexpr int kDsndChannel = 1;
constexpr int kDsndBlockFrames = 1536;
constexpr int kDsndBlockBytes = 6144;
constexpr int kDsndBlockCount = 3;
constexpr int kDsndRate = 24000;

int vembra_dsnd_Register(OrnShareServices* services, const char* context);
// Pairs {key 1..5, value} ended by key 0: stored, no effect on playback;
// -1 for another key.
int vembra_dsnd_Configure(const intptr_t* options);
VembraSndDriverTable* vembra_dsnd_Table(void);

// 0, or -1 when the channel has no ring or the mixer cannot be set up.
int SndDriver_Open(int rate, int reserved, SoundMixFn mix);
// The open itself; tests open without the fill thread and call
// SndDriver_FillStep themselves.
int vembra_dsnd_Open(SoundMixFn mix, bool withThread);
void SndDriver_Close(void);
void SndDriver_SetVolume(int volume);
int SndDriver_GetVolume(void);
int SndDriver_GetRate(void);
// One block of the fill thread: mix, convert into the channel's write block,
// commit and signal. The thread runs it for every block that has a free one;
// tests call it.
void SndDriver_FillStep(void);
