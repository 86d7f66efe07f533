// The host's resident sound cache and its file layer: loading and converting
// sounds into slots, eviction and the budget, and MCMP files read as their
// decompressed bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "SoundsTestHost.h"
#include "melos/MelosBytes.h"
#include "melos/MelosFormats.h"
#include "platform/kv_Log.h"

using namespace melos_fixtures;

namespace {

using ResidentCache = SoundsTest;

TEST_F(ResidentCache, WhileEverySoundPlaysTheBudgetEvictsNothing) {
  for (const char* name : {"b1.wav", "b2.wav", "b3.wav"}) WriteFile(name, ToneWave(20000));
  for (const char* name : {"b1.wav", "b2.wav", "b3.wav"})
    ASSERT_NE(Sounds_StartSound(name, 50, 1), 0);
  Melos_Config()[MELOS_CFG_CACHE_BUDGET] = 1000;
  Sounds_EnforceBudget();
  for (const char* name : {"b1.wav", "b2.wav", "b3.wav"})
    EXPECT_EQ(Sounds_IsLoaded(name), 1) << name;
  // Stopped, one of them goes at each check.
  Sounds_StopSound("b2.wav");
  Sounds_EnforceBudget();
  int loaded = 0;
  for (int i = 0; i < SOUNDS_SLOTS; ++i) loaded += Sounds_Slot(i)->buffer ? 1 : 0;
  EXPECT_EQ(loaded, 2);
}

TEST_F(ResidentCache, TheLeastRecentlyUsedIdleSlotGoesAndTheHigherOfEqualOnes) {
  for (const char* name : {"e1.wav", "e2.wav", "e3.wav"}) WriteFile(name, ToneWave(100));
  const int32_t a = Resolve("e1.wav"), b = Resolve("e2.wav"), c = Resolve("e3.wav");
  ASSERT_TRUE(a && b && c);
  SlotOf(a)->lastUse = 500;
  SlotOf(b)->lastUse = 500;
  SlotOf(c)->lastUse = 900;
  const int higher = std::max(a, b) - SOUNDS_SLOT_ID;
  EXPECT_EQ(Sounds_EvictSlot(), higher);
  EXPECT_EQ(Sounds_Slot(higher)->name[0], 0);
  EXPECT_EQ(Sounds_Slot(higher)->buffer, nullptr);
  // A playing one is never a candidate, whatever its age.
  ASSERT_EQ(Melos_StartSound(std::min(a, b), 50), 0);
  EXPECT_EQ(Sounds_EvictSlot(), c - SOUNDS_SLOT_ID);
  // Nothing idle left: the lowest free slot is given.
  EXPECT_EQ(Sounds_EvictSlot(), higher);
  EXPECT_NE(Sounds_Slot(std::min(a, b) - SOUNDS_SLOT_ID)->buffer, nullptr);
}

// Melo and WAVE files of 8- or 16-bit samples, 1 or 2 channels, are
// resident, also in the extensible form ffmpeg and sox write and with the
// sizes a tool writing to a stream leaves (0, or ffmpeg's 0xFFFFFFFF to a
// pipe); every other file is refused
// with a line that says what it is or which property of its samples the
// engine does not play.
TEST_F(ResidentCache, OnlyMeloAndWaveFilesAreResident) {
  const Bytes tone = Pcm16(Tone(100, 2, 3000, 50), false);
  Bytes wave24 = Wave(22050, 16, 1, Bytes(300, 0));
  wave24[34] = 24;
  const struct {
    const char* name;
    Bytes file;
    const char* line;  // null: it loads
  } cases[] = {
      {"wide.wav", ToneWave(100), nullptr},
      {"ffmpeg.wav", WaveAsFfmpeg(96000, 16, 2, tone), nullptr},
      {"sox.wav", WaveAsSox(44100, 16, 2, tone), nullptr},
      {"streamed.wav", WaveSizesUnwritten(22050, 16, 2, tone, true), nullptr},
      {"piped.wav", WaveAsFfmpegToPipe(48000, 16, 2, tone), nullptr},
      {"a.aif", Aiff(22050, 16, 1, Pcm16(Tone(100, 1, 3000, 50), true)),
       "[Sounds] - a.aif: neither a WAVE nor a Melo file"},
      {"raw.pcm", Pcm16(Tone(4000, 1, 3000, 50), false),
       "[Sounds] - raw.pcm: neither a WAVE nor a Melo file"},
      {"w24.wav", wave24,
       "[Sounds] - w24.wav: a WAVE file of 24-bit samples, where the engine plays 8 or 16 bits"},
      {"sox24.wav", WaveAsSox(48000, 24, 2, Bytes(600, 0)),
       "[Sounds] - sox24.wav: a WAVE file of 24-bit samples, where the engine plays 8 or 16 bits"},
      {"six.wav", WaveAsFfmpeg(48000, 16, 6, Bytes(1200, 0)),
       "[Sounds] - six.wav: a WAVE file of 6 channels, where the engine plays 1 or 2"},
      {"float.wav", WaveAsFfmpeg(48000, 32, 2, Bytes(800, 0), 3),
       "[Sounds] - float.wav: a WAVE file whose samples are not PCM but floating point"},
      {"long.wav", Rf64(22050, 16, 1, Bytes(300, 0)),
       "[Sounds] - long.wav: an RF64 file, a WAVE with 64-bit sizes, which is not played"},
  };
  for (const auto& c : cases) WriteFile(c.name, c.file);
  kv_Log_ResetForTest();
  std::remove("cache_test.log");
  ASSERT_EQ(kv_Log_Open("cache_test.log"), 1);
  for (const auto& c : cases) {
    if (c.line) {
      EXPECT_EQ(Sounds_StartSound(c.name, 50, 1), 0) << c.name;
      EXPECT_EQ(Resolve(c.name), 0) << c.name;
    } else {
      EXPECT_NE(Resolve(c.name), 0) << c.name;
    }
  }
  EXPECT_EQ(Resolve("missing.wav"), 0);
  kv_Log_ResetForTest();
  std::ifstream in("cache_test.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& c : cases) {
    if (c.line) {
      EXPECT_NE(log.find(c.line), std::string::npos) << c.line << "\n" << log;
    }
  }
  std::remove("cache_test.log");
  int named = 0;
  for (int i = 0; i < SOUNDS_SLOTS; ++i) named += Sounds_Slot(i)->name[0] != 0;
  EXPECT_EQ(named, 5);
  // Names are found without regard to case.
  const int32_t id = Resolve("wide.wav");
  EXPECT_NE(id, 0);
  EXPECT_EQ(Resolve("WIDE.WAV"), id);
  // The extensible stereo file plays as the plain one would.
  const int32_t ffmpegId = Resolve("ffmpeg.wav");
  ASSERT_NE(ffmpegId, 0);
  const SoundSlot& ffmpeg = *SlotOf(ffmpegId);
  uint8_t header[80];
  MeloHeader_Write(header, SOUND_MELO, 96000, 16, 2, static_cast<uint32_t>(tone.size()));
  header[31] = 1;
  EXPECT_EQ(std::memcmp(ffmpeg.header, header, 80), 0);
  EXPECT_EQ(std::memcmp(ffmpeg.sampleBase + SOUNDS_MELO_HEADER, tone.data(), tone.size()), 0);
  ASSERT_EQ(Melos_StartSound(ffmpegId, 50), 0);
  EXPECT_EQ(Melos_GetParam(ffmpegId, MELOS_PARAM_PLAYING), 1);
}

// The loads that step through many elements of a sound read whole (the
// chunks of a WAVE, the samples an 8-bit file widens, the blocks of an MCMP
// file) stop while a quit of the program is pending, with a line that says
// so; the same files load whole otherwise.
TEST_F(ResidentCache, APendingQuitCutsALongLoadShort) {
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"chunks.wav", WorstWave(1 << 20)},
      {"eight.mlu", WorstMelo(3 << 20)},
      {"blocks.mlc", WorstMcmp(256 << 10)},
  };
  for (const auto& c : cases) WriteFile(c.name, c.file);
  for (const auto& c : cases) EXPECT_NE(Resolve(c.name), 0) << c.name;
  Sounds_FreeAllSlots();
  kv_Log_ResetForTest();
  std::remove("cache_quit.log");
  ASSERT_EQ(kv_Log_Open("cache_quit.log"), 1);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  for (const auto& c : cases) EXPECT_EQ(Resolve(c.name), 0) << c.name;
  SDL_FlushEvent(SDL_QUIT);
  kv_Log_ResetForTest();
  std::ifstream in("cache_quit.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove("cache_quit.log");
  for (const auto& c : cases) {
    const std::string line = std::string("[Sounds] - ") + c.name +
                             ": its reading was cut short: the program is quitting";
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    std::remove(c.name);
  }
}

TEST_F(ResidentCache, An8BitWaveIsWidenedWithAMeloHeaderBehindIt) {
  const uint32_t n = 1000;
  Bytes samples(n);
  for (uint32_t i = 0; i < n; ++i) samples[i] = static_cast<uint8_t>(i * 7);
  WriteFile("eight.wav", Wave(11025, 8, 1, samples));
  const int32_t id = Resolve("eight.wav");
  ASSERT_NE(id, 0);
  const SoundSlot& s = *SlotOf(id);
  EXPECT_EQ(s.fileSize, 44 + 2 * n);
  const uint8_t* first = s.sampleBase + SOUNDS_MELO_HEADER;
  EXPECT_EQ(s.header, first + 2 * n);
  EXPECT_EQ(s.loadedSize, SOUNDS_MELO_HEADER + 2 * n);
  uint8_t header[80];
  MeloHeader_Write(header, SOUND_MELO, 11025, 16, 1, 2 * n);
  header[31] = 1;
  EXPECT_EQ(std::memcmp(s.header, header, 80), 0);
  for (uint32_t i : {0u, 1u, 200u, n - 1}) {
    const int expected = ((samples[i] - 128) * 256) | 0x80;
    EXPECT_EQ(static_cast<int16_t>(Melos_LE16(first + 2 * i)), static_cast<int16_t>(expected));
  }
  // It plays, with the positions of its new header.
  ASSERT_EQ(Melos_StartSound(id, 50), 0);
  EXPECT_EQ(Melos_GetParam(id, MELOS_PARAM_PLAYING), 1);
}

TEST_F(ResidentCache, A16BitMeloPlaysInPlace) {
  WriteFile("melo.mlu", ToneMelo(500));
  const int32_t id = Resolve("melo.mlu");
  ASSERT_NE(id, 0);
  const SoundSlot& s = *SlotOf(id);
  EXPECT_EQ(s.header, s.sampleBase);
  EXPECT_EQ(std::memcmp(s.header, "Melo", 4), 0);
  EXPECT_EQ(s.loadedSize, s.fileSize);
  ASSERT_EQ(Melos_StartSound(id, 50), 0);
  EXPECT_EQ(Melos_GetParam(id, MELOS_PARAM_PLAYING), 1);
}

TEST_F(ResidentCache, TheFileLayerReadsMcmpFilesDecompressed) {
  const std::vector<int16_t> pcm = Tone(3000, 2, 8000, 40);
  const Bytes inner = Wave(22050, 16, 2, Pcm16(pcm, false));
  const Bytes header(inner.begin(), inner.begin() + 44);
  WriteFile("packed.mlc", Mcmp(header, pcm, 2, 4000));
  const McmpHandle h = Mcmp_Open("packed.mlc", "rb");
  ASSERT_TRUE(h.IsOpen());
  EXPECT_GE(h.entry, 0);
  ASSERT_EQ(Mcmp_Size(h), static_cast<int64_t>(inner.size()));
  Bytes read(inner.size());
  // Across a block boundary, then to the end and past it.
  ASSERT_EQ(Mcmp_Seek(h, 3990, 0), 0);
  EXPECT_EQ(Mcmp_Read(h, read.data(), 100), 100);
  EXPECT_EQ(Mcmp_Tell(h), 4090);
  EXPECT_EQ(Mcmp_Seek(h, -100, 1), 0);
  EXPECT_EQ(Mcmp_Seek(h, 0, 7), 1);
  EXPECT_EQ(Mcmp_Seek(h, -1, 0), 1);
  ASSERT_EQ(Mcmp_Seek(h, 0, 0), 0);
  EXPECT_EQ(Mcmp_Read(h, read.data(), static_cast<uint32_t>(read.size() + 50)),
            static_cast<int>(read.size()));
  EXPECT_EQ(std::memcmp(read.data(), inner.data(), 44), 0);
  Mcmp_Close(h);
  // As a resident sound it loads like the plain WAVE.
  const int32_t id = Resolve("packed.mlc");
  ASSERT_NE(id, 0);
  EXPECT_EQ(SlotOf(id)->fileSize, inner.size());

  // Opened for writing or updating, a file is never sniffed for the magic.
  for (const char* mode : {"r+b", "ab"}) {
    const McmpHandle plain = Mcmp_Open("packed.mlc", mode);
    ASSERT_TRUE(plain.IsOpen()) << mode;
    EXPECT_EQ(plain.entry, -1) << mode;
    Mcmp_Close(plain);
  }
  const McmpHandle written = Mcmp_Open("written.mlc", "wb");
  EXPECT_TRUE(written.IsOpen());
  EXPECT_EQ(written.entry, -1);
  Mcmp_Close(written);
  // A plain file passes through unchanged.
  WriteFile("plain.bin", Bytes{1, 2, 3});
  const McmpHandle other = Mcmp_Open("plain.bin", "rb");
  EXPECT_EQ(other.entry, -1);
  EXPECT_EQ(Mcmp_Size(other), 3);
  Mcmp_Close(other);
}

TEST_F(ResidentCache, DamagedMcmpFilesAreRefused) {
  const std::vector<int16_t> pcm = Tone(1000, 1, 8000, 40);
  const Bytes inner = Wave(22050, 16, 1, Pcm16(pcm, false));
  const Bytes good = Mcmp(Bytes(inner.begin(), inner.begin() + 44), pcm, 1, 1000);
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  };
  for (const Case& c : {Case{"block count", 5, 200}, Case{"codec index", 6 + 9, 9},
                        Case{"block size", 6 + 9 + 1, 0x7F}, Case{"names size", 6 + 9 * 3, 0x7F}}) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    bad[c.at] = c.value;
    WriteFile("bad.mlc", bad);
    EXPECT_FALSE(Mcmp_Open("bad.mlc", "rb").IsOpen());
  }
}

}  // namespace
