// The host's stream files, the voice stream and lip sync.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "SoundsTestHost.h"
#include "melos/MelosMixer.h"
#include "platform/kv_Audio.h"
#include "platform/kv_Log.h"
#include "platform/kv_Thread.h"

using namespace melos_fixtures;

namespace {

using Voice = SoundsTest;

// Mouth shapes 'A' from 160 ms, 'B' from 320 ms, the table ending at 480 ms.
const Bytes kLip = Lip({{10, 'A'}, {20, 'B'}, {30, 0}});

TEST_F(Voice, ShapesBeforeBetweenAndAfterTheEntries) {
  WriteFile("en_x.wav", ToneWave(20000));
  WriteFile("en_x.lip", kLip);
  // A German line without its own lip file takes the English one.
  WriteFile("de_x.wav", ToneWave(20000));
  ASSERT_EQ(Sounds_StartVoice("de_x.wav", 100, 64), 0);
  // Paused, the voice stays at 0 ms: the offset alone moves through the table.
  struct Case {
    int offset;
    uint32_t shape;
  };
  for (const Case& c : {Case{0, 95}, Case{159, 95}, Case{160, 'A'}, Case{319, 'A'}, Case{320, 'B'},
                        Case{479, 'B'}, Case{480, 95}, Case{5000, 95}}) {
    EXPECT_EQ(Sounds_GetLipSyncShape(SOUNDS_VOICE, c.offset), c.shape) << c.offset;
  }
  EXPECT_EQ(Sounds_GetLipSyncShape(1111, 200), 0u);  // no binding
  EXPECT_EQ(Sounds_GetLipSyncShape(0, 200), 0u);
  // Released, the voice has no table any more.
  EXPECT_EQ(Sounds_ReleaseVoice(), SOUNDS_VOICE);
  EXPECT_EQ(Sounds_ReleaseVoice(), 0);
  EXPECT_EQ(Sounds_GetLipSyncShape(SOUNDS_VOICE, 200), 0u);
}

// A voice's volume and pan run 0 to 127: one started at volume 0 is not
// heard, and says so; a volume or pan past that range is not taken (the
// voice keeps 127 and the middle), and says so too.
TEST_F(Voice, ASilentOrOutOfRangeVoiceSaysSo) {
  WriteFile("quiet.wav", ToneWave(2000));
  const struct {
    int volume, pan;
    const char* line;  // null: nothing is said
    int heldVolume, heldPan;
  } cases[] = {
      {100, 30, nullptr, 100, 30},
      {0, 0,
       "[Sounds] - voice quiet.wav is started at volume 0: it is not heard (volumes run 0 to "
       "127)",
       0, 0},
      {200, 64, "[Sounds] - voice quiet.wav: volume 200 is not within 0 to 127; it plays at 127",
       127, 64},
      {90, -3,
       "[Sounds] - voice quiet.wav: pan -3 is not within 0 to 127; it plays in the middle (64)", 90,
       64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.volume) + ", " + std::to_string(c.pan));
    kv_Log_ResetForTest();
    std::remove("voice_test.log");
    ASSERT_EQ(kv_Log_Open("voice_test.log"), 1);
    ASSERT_EQ(Sounds_StartVoice("quiet.wav", c.volume, c.pan), 0);
    kv_Log_ResetForTest();
    std::ifstream in("voice_test.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (c.line) {
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("[Sounds] - voice"), std::string::npos) << log;
    }
    EXPECT_EQ(Melos_GetParam(SOUNDS_VOICE, MELOS_PARAM_VOLUME), c.heldVolume);
    EXPECT_EQ(Melos_GetParam(SOUNDS_VOICE, MELOS_PARAM_PAN), c.heldPan);
  }
  std::remove("voice_test.log");
}

TEST_F(Voice, ShortOrForeignLipFilesAreRefused) {
  WriteFile("v.wav", ToneWave(2000));
  for (const Bytes& lip : {Bytes{'L', 'I', 'P', '!', 1, 0, 0, 0},
                           Bytes{'P', 'I', 'L', '!', 0, 0, 0, 0, 10, 0, 65, 0}, Bytes(2004, 'L')}) {
    WriteFile("v.lip", lip);
    ASSERT_EQ(Sounds_StartVoice("v.wav", 100, 64), 0);
    EXPECT_EQ(Sounds_GetLipSyncShape(SOUNDS_VOICE, 200), 0u) << lip.size();
  }
  EXPECT_EQ(Sounds_StartVoice("missing.wav", 100, 64), 1);
  EXPECT_EQ(Sounds_StreamFileIsOpen(SOUNDS_VOICE), 0);
}

TEST_F(Voice, ThreeResidentSoundsHaveLipSyncAndAFourthNone) {
  for (int i = 1; i <= 4; ++i) {
    const std::string base = "r" + std::to_string(i);
    WriteFile(base + ".wav", ToneWave(2000));
    WriteFile(base + ".lip", kLip);
  }
  int ids[4];
  for (int i = 0; i < 4; ++i) {
    ids[i] = Sounds_StartSpeechSound(("r" + std::to_string(i + 1) + ".wav").c_str(), 127, 2);
    ASSERT_NE(ids[i], 0);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Sounds_GetLipSyncShape(ids[i], 200), uint32_t{'A'}) << i;
  EXPECT_EQ(Sounds_GetLipSyncShape(ids[3], 200), 0u);
  // An evicted sound gives its binding back.
  Sounds_StopSound(ids[0]);
  const int32_t slot = Resolve(ids[0]);
  SlotOf(slot)->lastUse = 0;
  EXPECT_EQ(Sounds_EvictSlot(), slot - SOUNDS_SLOT_ID);
  EXPECT_EQ(Sounds_GetLipSyncShape(ids[0], 200), 0u);
}

TEST_F(Voice, ANewVoiceStopsTheOldOneAndTopsUpTheMusicFirst) {
  WriteFile("music.wav", ToneWave(300000));
  WriteFile("v1.wav", ToneWave(20000));
  WriteFile("v1.lip", Lip({{0, 'A'}, {100, 0}}));
  WriteFile("v2.wav", ToneWave(20000));
  WriteFile("v2.lip", Lip({{0, 'B'}, {100, 0}}));
  const int32_t music = Sounds_StreamFileOpen("music.wav", 0);
  ASSERT_EQ(music, 10001);
  ASSERT_EQ(Melos_StartStream(music, 126, 2), 0);
  Melos_SetParam(music, MELOS_PARAM_GROUP, 4);
  int32_t refill = 0, buffered = 0, end = 0;
  ASSERT_EQ(Melos_GetStreamInfo(music, nullptr, &refill, &buffered, &end), 0);
  EXPECT_EQ(buffered, 0);

  ASSERT_EQ(Sounds_StartVoice("v1.wav", 100, 64), 0);
  Melos_GetStreamInfo(music, nullptr, &refill, &buffered, &end);
  EXPECT_GT(buffered, refill);
  EXPECT_EQ(Sounds_GetLipSyncShape(SOUNDS_VOICE, 0), uint32_t{'A'});
  EXPECT_EQ(Melos_GetParam(SOUNDS_VOICE, MELOS_PARAM_GROUP), 2);
  EXPECT_EQ(Melos_GetParam(SOUNDS_VOICE, MELOS_PARAM_VOLUME), 100);

  ASSERT_EQ(Sounds_StartVoice("v2.wav", 90, 10), 0);
  EXPECT_EQ(Melos_GetParam(SOUNDS_VOICE, MELOS_PARAM_PLAYING), 1);
  EXPECT_EQ(Melos_GetParam(SOUNDS_VOICE, MELOS_PARAM_PAN), 10);
  EXPECT_EQ(Sounds_GetLipSyncShape(SOUNDS_VOICE, 0), uint32_t{'B'});

  // The music stream is topped up to its ring less one read chunk.
  Sounds_FillStreams();
  EXPECT_EQ(Sounds_StreamFull(), 1);
  EXPECT_EQ(Sounds_StreamHungry(), 0);

  Sounds_StopVoice();
  EXPECT_EQ(Melos_GetParam(SOUNDS_VOICE, MELOS_PARAM_PLAYING), 0);
  EXPECT_EQ(Sounds_StreamFileIsOpen(SOUNDS_VOICE), 0);
}

TEST_F(Voice, StreamFilesCountTheirUsers) {
  WriteFile("s.wav", ToneWave(100));
  WriteFile("t.wav", ToneWave(100));
  EXPECT_EQ(Sounds_StreamFileOpen("s.wav", 0), 10001);
  EXPECT_EQ(Sounds_StreamFileOpen("s.wav", 0), 10001);
  EXPECT_EQ(Sounds_StreamFileOpen("t.wav", 0), 10002);
  EXPECT_EQ(Sounds_StreamFileOpen("missing.wav", 0), 0);
  EXPECT_EQ(Sounds_StreamFileSeek(10001, 0, 2), 244);
  char buffer[8];
  EXPECT_EQ(Sounds_StreamFileSeek(10001, 4, 0), 4);
  EXPECT_EQ(Sounds_StreamFileRead(10001, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), std::string("\xEC\x00\x00\x00", 4));
  EXPECT_EQ(Sounds_StreamFileRead(10003, buffer, 4), 0);
  EXPECT_EQ(Sounds_StreamFileClose(10001), 0);
  EXPECT_EQ(Sounds_StreamFileIsOpen(10001), 1);
  EXPECT_EQ(Sounds_StreamFileClose(10001), 0);
  EXPECT_EQ(Sounds_StreamFileIsOpen(10001), 0);
  EXPECT_EQ(Sounds_StreamFileClose(10001), 1);
  // A hint opens that very entry, closing what it held.
  EXPECT_EQ(Sounds_StreamFileOpen("s.wav", 10002), 10002);
  EXPECT_EQ(Sounds_StreamFileRead(10002, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "RIFF");
  EXPECT_EQ(Sounds_StreamFileOpen("missing.wav", 10002), 0);
  EXPECT_EQ(Sounds_StreamFileIsOpen(10002), 0);
}

TEST_F(Voice, StreamFilesWithLongNamesAreSharedToo) {
  // Names of 31, 32 and 60 characters, the last two alike in their first 31.
  const std::string names[] = {std::string(27, 'a') + ".wav", std::string(28, 'b') + ".wav",
                               std::string(28, 'b') + std::string(28, 'c') + ".wav"};
  for (const std::string& name : names) WriteFile(name, ToneWave(100));
  for (int i = 0; i < 3; ++i) {
    const int32_t id = 10001 + i;
    EXPECT_EQ(Sounds_StreamFileOpen(names[i].c_str(), 0), id) << names[i];
    EXPECT_EQ(Sounds_StreamFileOpen(names[i].c_str(), 0), id) << names[i];
  }
  // Each is open once with two users: two closes free it.
  for (int32_t id = 10001; id <= 10003; ++id) {
    EXPECT_EQ(Sounds_StreamFileClose(id), 0);
    EXPECT_EQ(Sounds_StreamFileIsOpen(id), 1) << id;
    EXPECT_EQ(Sounds_StreamFileClose(id), 0);
    EXPECT_EQ(Sounds_StreamFileIsOpen(id), 0) << id;
  }
}

// ---- A voice heard through the audio device ----------------------------------------

// A voice of one second of a 440 Hz tone at 22050 Hz, in 8-bit and in
// 16-bit samples, and as common tools write it (a "LIST" chunk before its
// "data", the extensible form of ffmpeg and sox, the RIFF size a tool that
// wrote to a stream left at 0), played by the started host through SDL's
// disk driver: the captured output holds one second of 440 Hz for each, and
// the tools' forms are heard at the level of the plain file of the same
// samples, as the voice and as the music. Files that end early,
// as voices and as music: an empty placeholder line ends at once and is
// silent; a WAVE whose data length passes its file's end, and a Melo music
// file cut to half, play the half second they hold and end.
TEST(VoiceOnTheDevice, VoicesAndMusicPlayAtTheirRateAndPitchAndEndWithTheirFiles) {
  constexpr int kRate = 22050;
  const std::vector<int16_t> tone = Tone(kRate, 1, 20000, kRate / 440.0);
  Bytes eight(tone.size());
  for (size_t i = 0; i < tone.size(); ++i) {
    eight[i] = static_cast<uint8_t>((tone[i] >> 8) + 128);
  }
  const Bytes sixteen = Pcm16(tone, false);
  const Bytes stereo = Pcm16(Tone(kRate, 2, 20000, kRate / 440.0), false);
  Bytes longData = Wave(kRate, 16, 1, Bytes(sixteen.begin(), sixteen.begin() + kRate));
  Melos_PutLE32(longData.data() + 40, static_cast<uint32_t>(sixteen.size()));
  MeloBuilder melo;
  melo.Frmt(0, 16, kRate, 1).Regn(0, kRate * 2).Text(kRate * 2, "_end").Stop(kRate * 2);
  melo.data = Pcm16(tone, true);
  const Bytes wholeMelo = melo.Build();
  const Bytes halfMelo(wholeMelo.begin(), wholeMelo.begin() + melo.DataOffset() + kRate);
  struct Case {
    const char* what;
    Bytes file;
    bool music;                     // played as the music stream (block 2), not as the voice
    double seconds;                 // 0: nothing is heard
    const char* levelOf = nullptr;  // a case played before whose peak it has
  } cases[] = {
      {"8-bit", Wave(kRate, 8, 1, eight), false, 1.0},
      {"16-bit", Wave(kRate, 16, 1, sixteen), false, 1.0},
      {"LIST before data", WaveWithList(kRate, 16, 1, sixteen), false, 1.0, "16-bit"},
      {"RIFF size 0", WaveSizesUnwritten(kRate, 16, 1, sixteen, false), false, 1.0, "16-bit"},
      {"16-bit stereo", Wave(kRate, 16, 2, stereo), false, 1.0},
      {"extensible, as ffmpeg writes it", WaveAsFfmpeg(kRate, 16, 2, stereo), false, 1.0,
       "16-bit stereo"},
      {"extensible music, as sox writes it", WaveAsSox(kRate, 16, 2, stereo), true, 1.0,
       "16-bit stereo"},
      {"empty placeholder", Wave(kRate, 16, 1, {}), false, 0.0},
      {"data length past the end", longData, false, 0.5},
      {"music cut to half", halfMelo, true, 0.5}};
  std::map<std::string, int> peaks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string capture = "voice_capture.raw";
    std::remove(capture.c_str());
    WriteFile("line.wav", c.file);
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    const std::string kept = driver ? driver : "";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
    // The window has the focus: the music system plays.
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    SDL_PushEvent(&focus);
    kv_Platform_PumpEvents();
    HostServices hs;
    HostServices_CopyDefaults(&hs);
    ModuleDescriptor module{};
    Sounds_SetConfig(88000, 44000, 88000, 440000, 44000, 352000, 200000, 1, 48000, 2, 300000, 9);
    ASSERT_EQ(SoundsInitialize(&hs, &module), 0);
    ASSERT_EQ(module.startup(), 0);
    int32_t sound = SOUNDS_VOICE;
    if (c.music) {
      // As the music script starts a sequence: the file opened as a stream
      // file and streamed on the music's block.
      sound = Sounds_StreamFileOpen("line.wav", 0);
      ASSERT_NE(sound, 0);
      ASSERT_EQ(Melos_StartStream(sound, 126, 2), 0);
      Melos_ServiceStreams();
      Melos_ServiceStreams();
    } else {
      ASSERT_EQ(Sounds_StartVoice("line.wav", 127, 64), 0);
    }
    // Until the sound has played out (a safety net of 20 s, not a speed
    // check), then a little more for the device to take the last blocks.
    // The frame's update services the streams, as the engine's does: a file
    // longer than its ring (a second of stereo) is read on as it plays.
    for (int i = 0; i < 2000 && Melos_GetParam(sound, MELOS_PARAM_PLAYING) == 1; ++i) {
      Sounds_Update();
      kv_Platform_Delay(10);
    }
    EXPECT_EQ(Melos_GetParam(sound, MELOS_PARAM_PLAYING), 0);
    // The voice's last samples are in the mixer's ring: the device has taken
    // them once it has read as many blocks again as the ring holds, and one
    // more (a block it was reading). Counted by the ring's read block, not by
    // time: a busy machine only makes this wait longer.
    int taken = 0;
    for (int read = AudioChannel_GetReadBlock(0), i = 0; taken <= MELOS_BLOCK_COUNT && i < 10000;
         ++i) {
      kv_Platform_Delay(2);
      const int now = AudioChannel_GetReadBlock(0);
      taken += (now - read + MELOS_BLOCK_COUNT) % MELOS_BLOCK_COUNT;
      read = now;
    }
    EXPECT_GT(taken, MELOS_BLOCK_COUNT) << "the device stopped reading the voice's ring";
    module.shutdown();
    SDL_Quit();
    if (kept.empty()) {
      unsetenv("SDL_AUDIODRIVER");
    } else {
      setenv("SDL_AUDIODRIVER", kept.c_str(), 1);
    }
    unsetenv("SDL_DISKAUDIOFILE");
    std::ifstream in(capture, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::remove(capture.c_str());
    std::remove("line.wav");
    // The left channel of the 48000 Hz stereo output: from the first to the
    // last sample that is not silent, less the silent stretches of 2 ms or
    // more within (the device plays silence for a block the mixer has not
    // filled in time, on a busy machine: the voice then goes on after it),
    // and the rising zero crossings there.
    std::vector<int16_t> left(bytes.size() / 4);
    for (size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], bytes.data() + 4 * i, 2);
    size_t first = left.size(), last = 0;
    for (size_t i = 0; i < left.size(); ++i) {
      if (std::abs(left[i]) > 1000) {
        first = std::min(first, i);
        last = i;
      }
    }
    if (c.seconds == 0.0) {
      EXPECT_EQ(first, left.size()) << "a sound with no samples was heard";
      continue;
    }
    if (first >= last) {
      ADD_FAILURE() << "the sound was not heard";
      continue;
    }
    constexpr size_t kGap = 96;  // 2 ms: a 440 Hz tone is near zero for 2 samples a crossing
    size_t voiced = last - first, quiet = 0;
    int crossings = 0;
    for (size_t i = first + 1; i <= last; ++i) {
      crossings += left[i - 1] < 0 && left[i] >= 0;
      if (std::abs(left[i]) > 1000) {
        if (quiet >= kGap) voiced -= quiet;
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    const double seconds = static_cast<double>(voiced) / 48000.0;
    EXPECT_NEAR(seconds, c.seconds, 0.05);
    EXPECT_NEAR(crossings / seconds, 440.0, 10.0);
    int peak = 0;
    for (size_t i = first; i <= last; ++i) peak = std::max(peak, std::abs(int{left[i]}));
    peaks[c.what] = peak;
    if (c.levelOf) {
      EXPECT_NEAR(peak, peaks.at(c.levelOf), peaks.at(c.levelOf) / 100) << c.levelOf;
    }
  }
}

}  // namespace

namespace {

// A stopped voice keeps its table until it is released, but no longer plays:
// its mouth rests whatever the offset.
TEST_F(Voice, AStoppedVoiceGivesNoMouthShapes) {
  WriteFile("en_y.wav", ToneWave(20000));
  WriteFile("en_y.lip", kLip);
  ASSERT_EQ(Sounds_StartVoice("en_y.wav", 100, 64), 0);
  EXPECT_EQ(Sounds_GetLipSyncShape(SOUNDS_VOICE, 200), uint32_t{'A'});
  Sounds_StopVoice();
  for (int offset : {0, 200, 400}) EXPECT_EQ(Sounds_GetLipSyncShape(SOUNDS_VOICE, offset), 95u);
}

}  // namespace
