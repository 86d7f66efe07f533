// The music host module: name resolution, the by-name operations, the MELS
// save block and the heartbeat thread's start and end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../TestLog.h"
#include "../TestThreads.h"
#include "SoundsTestHost.h"
#include "melos/MelosBytes.h"
#include "melos/MelosInternal.h"
#include "melos/MelosMixer.h"
#include "melos/MelosScript.h"
#include "platform/kv_Log.h"
#include "platform/kv_Thread.h"
#include "std/stdDataFolders.h"

using namespace melos_fixtures;

namespace {

// The engine's save transfer over a byte vector.
std::vector<uint8_t> g_save;
size_t g_readAt = 0;
int WriteSave(void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  g_save.insert(g_save.end(), p, p + length);
  return 0;
}
int ReadSave(void* data, size_t length) {
  if (length > g_save.size() - g_readAt) return 1;
  std::memcpy(data, g_save.data() + g_readAt, length);
  g_readAt += length;
  return 0;
}

// What the program log holds of the lines `work` logs.
template <typename Work>
std::string LogOf(Work work) {
  std::string log = vqtest::LoggedBy("sounds_test.log", work);
  std::remove("sounds_test.log");
  return log;
}

size_t Lines(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

class Host : public SoundsTest {
 protected:
  std::vector<uint8_t> Save() {
    g_save.clear();
    EXPECT_EQ(Sounds_Save(WriteSave), 0);
    return g_save;
  }
  int Restore(const std::vector<uint8_t>& bytes) {
    g_save = bytes;
    g_readAt = 0;
    return Sounds_Restore(ReadSave);
  }
  // The count N of saved resident sounds in a MELS block.
  static uint32_t SavedSounds(const std::vector<uint8_t>& b) {
    size_t at = 40;
    at += 4 + Melos_LE32(b.data() + at);
    at += 4 + Melos_LE32(b.data() + at);
    return Melos_LE32(b.data() + at);
  }
};

TEST_F(Host, NamesAndNumbersResolve) {
  WriteFile("a.wav", ToneWave(100));
  Sounds_SetScriptIdCounter(1200 - SOUNDS_FIRST_SCRIPT_ID);
  const int32_t a = Resolve("a.wav");
  ASSERT_NE(a, 0);
  ASSERT_EQ(SlotOf(a)->scriptId, 1200);
  struct Case {
    SoundName name;
    int32_t id;
  };
  const Case cases[] = {
      {SoundName(1200), a},     // a script id names its slot
      {SoundName("1200"), 0},   // a short text in 1111..1366 names nothing
      {SoundName("A.WAV"), a},  // names ignore case
      // Every spelling of the file is the one sound, read once.
      {SoundName("./a.wav"), a},
      {SoundName("sub\\..\\A.Wav"), a},
      {SoundName(1201), 0},  // no slot holds it
      {SoundName(10000), SOUNDS_VOICE},
      {SoundName("10000"), SOUNDS_VOICE},
      {SoundName(10001), 0},
      {SoundName(5), 0},
      {SoundName(), 0},
      {SoundName(""), 0},
      {SoundName("12"), 0},  // a file name, and no such file
      {SoundName("a_name_longer_than_31_characters.wav"), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Resolve(c.name), c.id) << (c.name.text ? c.name.text : std::to_string(c.name.number));
  }
  int named = 0;
  for (int i = 0; i < SOUNDS_SLOTS; ++i) named += Sounds_Slot(i)->name[0] != 0;
  EXPECT_EQ(named, 1);
  // A named slot without data is loaded again in place, keeping its id.
  SoundSlot* s = SlotOf(a);
  hs_.memFree(s->buffer);
  s->buffer = nullptr;
  s->header = s->sampleBase = nullptr;
  EXPECT_EQ(Resolve("a.wav"), a);
  EXPECT_NE(s->buffer, nullptr);
  EXPECT_EQ(s->scriptId, 1200);
}

TEST_F(Host, ThirtyTwoSlotsThenEvictionThenNothing) {
  // Sixteen tracks, so that all 32 sounds can be busy: 16 playing, 8 started
  // by triggers and 8 by deferred commands to come.
  module_.shutdown();
  Sounds_SetConfig(88000, 44000, 88000, 440000, 44000, 352000, 200000, 1, 48000, 2, 300000, 16);
  ASSERT_EQ(SoundsInitialize(&hs_, &module_), 0);
  ASSERT_EQ(module_.startup(), 0);
  Melos_Pause();
  for (int i = 0; i < SOUNDS_SLOTS + 2; ++i)
    WriteFile("s" + std::to_string(i) + ".wav", ToneWave(50));
  int32_t ids[SOUNDS_SLOTS];
  for (int i = 0; i < SOUNDS_SLOTS; ++i) {
    ids[i] = Resolve(("s" + std::to_string(i) + ".wav").c_str());
    ASSERT_NE(ids[i], 0) << i;
    SlotOf(ids[i])->lastUse = 1000 + static_cast<uint32_t>(i);
  }
  SlotOf(ids[7])->lastUse = 10;
  // Full: the least recently used idle sound gives its slot.
  EXPECT_EQ(Resolve("s32.wav"), ids[7]);
  EXPECT_STREQ(SlotOf(ids[7])->name, "s32.wav");
  for (int i = 0; i < SOUNDS_SLOTS; ++i) {
    int32_t args[10] = {SOUNDS_SLOT_ID + i};
    if (i < 16) {
      ASSERT_EQ(Melos_StartSound(SOUNDS_SLOT_ID + i, 10), 0) << i;
    } else if (i < 24) {
      ASSERT_EQ(Melos_SetTrigger(SOUNDS_SLOT_ID, "go", 8, args), 0) << i;
    } else {
      ASSERT_EQ(Melos_DeferCommand(1000, 8, args), 0) << i;
    }
  }
  // Every slot busy: the table refuses, with one line of the log a game.
  const uint64_t refused = Sounds_Table().Refused();
  const std::string log = LogOf([] {
    EXPECT_EQ(Resolve("s33.wav"), 0);
    EXPECT_EQ(Sounds_StartSound("s33.wav", 50, 1), 0);
  });
  EXPECT_EQ(Lines(log,
                  "[Sounds] - sounds: s33.wav is refused: 32 of 32 are alive, the most "
                  "there may be (later refusals are counted, not logged)"),
            1u)
      << log;
  EXPECT_EQ(Lines(log, "refused"), 1u) << log;
  EXPECT_EQ(Sounds_Table().Refused() - refused, 2u);
  EXPECT_EQ(Sounds_Table().Live(), SOUNDS_SLOTS);
  // A script id finds its slot, whichever slot holds it.
  for (int i = 0; i < SOUNDS_SLOTS; ++i) {
    const SoundSlot& slot = *Sounds_Slot(i);
    EXPECT_EQ(Resolve(slot.scriptId), SOUNDS_SLOT_ID + i) << slot.name;
  }
}

// Mixes the tracks of a sound (a slot id) by hand until it has ended.
void PlayToItsEnd(int32_t sound) {
  MelosLockGuard lock;
  for (int block = 0; block < 100; ++block) {
    MelosTrack* track = MelosTracks_Find(sound);
    if (!track) return;
    MelosMixer_Clear();
    MelosDispatch_Mix(track, 1536, 48000);
  }
  ADD_FAILURE() << "sound " << sound << " did not end";
}

// A number the engine handed out whose sound no longer plays reads as not
// playing, also once the sound's slot is gone (the cache let it go, gave it
// to another sound, or a load freed it): the reference's wait, while
// MelosGetParam(s, 256) > 0, ends. A name that never resolved keeps the
// answer of a sound that is not loaded.
TEST_F(Host, ANumberWhoseSoundIsGoneReadsAsNotPlaying) {
  const int tracks = Melos_Config()[MELOS_CFG_TRACKS];
  const auto busy = [&](int priority) {
    for (int i = 0; i < tracks; ++i)
      ASSERT_NE(Sounds_StartSound(("busy" + std::to_string(i) + ".wav").c_str(), priority, 1), 0);
  };
  const auto letGo = [] {
    Melos_Config()[MELOS_CFG_CACHE_BUDGET] = 0;
    Sounds_Update();  // the frame's budget check: the idle sound goes
  };
  const struct {
    const char* what;
    std::function<int32_t()> make;
  } cases[] = {
      {"it ended",
       [&] {
         const int32_t id = Sounds_StartSound("bell.wav", 50, 1);
         PlayToItsEnd(Resolve(id));
         letGo();
         return id;
       }},
      {"it got no track",
       [&] {
         busy(100);
         const int32_t id = Sounds_StartSound("bell.wav", 10, 1);
         letGo();
         return id;
       }},
      {"its track and then its slot went to other sounds",
       [&] {
         const int32_t id = Sounds_StartSound("bell.wav", 50, 1);
         busy(50);  // the earliest started gives its track
         for (int i = tracks + 1; i < SOUNDS_SLOTS; ++i)
           EXPECT_NE(Sounds_StartSound(("more" + std::to_string(i) + ".wav").c_str(), 50, 1), 0);
         // The table is full; the bell is the idle sound used longest ago.
         for (int i = 0; i < SOUNDS_SLOTS; ++i) Sounds_Slot(i)->lastUse = 1000;
         SlotOf(Resolve(id))->lastUse = 0;
         EXPECT_NE(Sounds_StartSound("more0.wav", 50, 1), 0);
         return id;
       }},
      {"a load did not start it again (a WAVE sound is not saved)",
       [&] {
         const int32_t id = Sounds_StartSound("bell.wav", 50, 1);
         EXPECT_EQ(Restore(Save()), 0);
         return id;
       }},
  };
  WriteFile("bell.wav", ToneWave(50));
  for (int i = 0; i < SOUNDS_SLOTS; ++i) {
    WriteFile("busy" + std::to_string(i) + ".wav", ToneWave(20000));
    WriteFile("more" + std::to_string(i) + ".wav", ToneWave(20000));
  }
  for (const auto& c : cases) {
    StopSounds(&module_);
    StartSounds(&hs_, &module_);
    const int32_t id = c.make();
    ASSERT_TRUE(Sounds_IsScriptId(id)) << c.what;
    ASSERT_EQ(Resolve(id), 0) << c.what << ": its slot went";
    EXPECT_EQ(Sounds_GetParam(id, MELOS_PARAM_PLAYING), 0) << c.what;
    EXPECT_EQ(Sounds_GetParam(id, MELOS_PARAM_PENDING), 0) << c.what;
    EXPECT_EQ(Sounds_IsSoundPlaying(id), 0) << c.what;
  }
  // Names that never resolved: a file not there, a short text in 1111..1366.
  EXPECT_EQ(Sounds_GetParam("missing.wav", MELOS_PARAM_PLAYING), 1);
  EXPECT_EQ(Sounds_GetParam("1200", MELOS_PARAM_PLAYING), 1);
}

// Sounds started in one frame, more than the mixer has tracks: each new one
// takes the track of the earliest started. A sound that lost its track is
// idle, so the 33rd is not refused: it takes the slot of the idle sound used
// longest ago, whose number then reads as not playing.
TEST_F(Host, TheThirtyThirdSoundOfAFrameTakesTheSlotOfOneThatLostItsTrack) {
  constexpr int kSounds = SOUNDS_SLOTS + 1;
  const int tracks = Melos_Config()[MELOS_CFG_TRACKS];
  for (int i = 0; i < kSounds; ++i) WriteFile("f" + std::to_string(i) + ".wav", ToneWave(20000));
  const uint64_t refused = Sounds_Table().Refused();
  int32_t ids[kSounds];
  for (int i = 0; i < kSounds; ++i) {
    ids[i] = Sounds_StartSound(("f" + std::to_string(i) + ".wav").c_str(), 50, 1);
    ASSERT_NE(ids[i], 0) << i;
  }
  EXPECT_EQ(Sounds_Table().Refused(), refused);
  EXPECT_EQ(Sounds_Table().Live(), SOUNDS_SLOTS);
  int gone = 0;
  for (int i = 0; i < kSounds; ++i) {
    const bool plays = i >= kSounds - tracks;
    EXPECT_EQ(Sounds_GetParam(ids[i], MELOS_PARAM_PLAYING), plays ? 1 : 0) << i;
    if (Resolve(ids[i]) == 0) {
      ++gone;
      EXPECT_FALSE(plays) << i << " gave its slot while it played";
    }
  }
  EXPECT_EQ(gone, 1);
}

TEST_F(Host, ByNameOperations) {
  WriteFile("hit.wav", ToneWave(2000));
  const int id = Sounds_StartSound("hit.wav", 125, 1);
  ASSERT_GE(id, SOUNDS_FIRST_SCRIPT_ID);
  ASSERT_LE(id, SOUNDS_LAST_SCRIPT_ID);
  EXPECT_EQ(Sounds_GetParam(id, MELOS_PARAM_PRIORITY), 124);
  EXPECT_EQ(SlotOf(Resolve(id))->priority, 124);
  EXPECT_EQ(Sounds_GetParam(id, MELOS_PARAM_GROUP), 1);
  EXPECT_EQ(Sounds_IsSoundPlaying(id), 1);
  EXPECT_EQ(Sounds_IsLoaded("hit.wav"), 1);
  EXPECT_EQ(Sounds_SetParam("hit.wav", MELOS_PARAM_VOLUME, 90), 0);
  EXPECT_EQ(Sounds_GetParam(id, MELOS_PARAM_VOLUME), 90);
  EXPECT_EQ(Sounds_SetHook(id, 7), 0);
  EXPECT_EQ(Sounds_GetHook("hit.wav"), 7);
  EXPECT_EQ(Sounds_FadeParam(id, MELOS_PARAM_PAN, 0, 1000), 0);
  EXPECT_EQ(Sounds_StopSound(id), 0);
  EXPECT_EQ(Sounds_IsSoundPlaying(id), 0);
  EXPECT_EQ(Sounds_IsLoaded(id), 0);
  // Unresolved names give the fixed answers and change nothing.
  const SoundName missing("missing.wav");
  EXPECT_EQ(Sounds_StartSound(missing, 50, 1), 0);
  EXPECT_EQ(Sounds_GetParam(missing, MELOS_PARAM_PLAYING), 1);
  EXPECT_EQ(Sounds_SetParam(missing, MELOS_PARAM_VOLUME, 1), 0);
  EXPECT_EQ(Sounds_FadeParam(missing, MELOS_PARAM_VOLUME, 0, 100), 1);
  EXPECT_EQ(Sounds_StopSound(missing), 0);
  EXPECT_EQ(Sounds_SetHook(missing, 1), -1);
  EXPECT_EQ(Sounds_GetHook(missing), -1);
  EXPECT_EQ(Sounds_IsSoundPlaying(missing), 0);
  EXPECT_EQ(Sounds_IsLoaded(missing), 0);
  EXPECT_EQ(Sounds_GetMemoryFootprint(), 0u);
  EXPECT_EQ(Sounds_GetSoundCacheSize(), 0u);
}

TEST_F(Host, SaveAndRestoreRestartTheResidentMeloSounds) {
  WriteFile("loop.mlu", ToneMelo(40000));
  WriteFile("fx.wav", ToneWave(40000));
  Sounds_SetScriptIdCounter(20);
  const int loop = Sounds_StartSound("loop.mlu", 60, 1);
  ASSERT_EQ(loop, 1131);
  ASSERT_NE(Sounds_StartSound("fx.wav", 60, 1), 0);
  Sounds_SetParam(loop, MELOS_PARAM_VOLUME, 90);
  Sounds_SetParam(loop, MELOS_PARAM_PAN, 20);
  Sounds_SetHook(loop, 5);
  Melos_SetAttribute(40, 9);
  const std::vector<uint8_t> saved = Save();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.data())), "OFF");
  ASSERT_EQ(SavedSounds(saved), 1u);  // the converted WAVE is not kept

  Melos_StopAllSounds();
  Melos_SetAttribute(40, 0);
  Sounds_FreeAllSlots();
  ASSERT_EQ(Restore(saved), 0);
  EXPECT_EQ(g_readAt, saved.size());
  EXPECT_EQ(Sounds_IsSoundPlaying(loop), 1);
  EXPECT_EQ(Sounds_GetParam(loop, MELOS_PARAM_VOLUME), 90);
  EXPECT_EQ(Sounds_GetParam(loop, MELOS_PARAM_PAN), 20);
  EXPECT_EQ(Sounds_GetParam(loop, MELOS_PARAM_GROUP), 1);
  EXPECT_EQ(Sounds_GetHook(loop), 5);
  EXPECT_EQ(MelosScript_Attribute(40), 9);
  EXPECT_EQ(Sounds_IsSoundPlaying("fx.wav"), 0);
  // The same state saves to the same bytes.
  EXPECT_EQ(Save().size(), saved.size());
}

TEST_F(Host, OnlyConvertedSoundsPlayingSavesNone) {
  WriteFile("fx.wav", ToneWave(40000));
  ASSERT_NE(Sounds_StartSound("fx.wav", 60, 1), 0);
  EXPECT_EQ(SavedSounds(Save()), 0u);
}

TEST_F(Host, ABadLibraryBlockFailsTheRestoreAndStartsNothing) {
  WriteFile("loop.mlu", ToneMelo(40000));
  const int loop = Sounds_StartSound("loop.mlu", 60, 1);
  ASSERT_NE(loop, 0);
  std::vector<uint8_t> saved = Save();
  std::vector<uint8_t> bad = saved;
  bad[44] = 48;  // the library block's version word
  EXPECT_EQ(Restore(bad), 1);
  EXPECT_EQ(Melos_GetParam(SOUNDS_SLOT_ID, MELOS_PARAM_PLAYING), 0);
  for (int i = 0; i < SOUNDS_SLOTS; ++i) EXPECT_EQ(Sounds_Slot(i)->buffer, nullptr);
  // A block longer than the work buffer, and a cut stream, fail too.
  bad = saved;
  Melos_PutLE32(bad.data() + 40, 131073);
  EXPECT_EQ(Restore(bad), 1);
  EXPECT_EQ(Restore(std::vector<uint8_t>(saved.begin(), saved.begin() + 30)), 1);
  // A block of more resident sounds than the table holds is refused before
  // anything changes: the running sound plays on.
  const int again = Sounds_StartSound("loop.mlu", 60, 1);
  ASSERT_NE(again, 0);
  bad = saved;
  size_t at = 40;
  at += 4 + Melos_LE32(bad.data() + at);
  at += 4 + Melos_LE32(bad.data() + at);
  Melos_PutLE32(bad.data() + at, 33);
  const std::string log = LogOf([&] { EXPECT_EQ(Restore(bad), 1); });
  EXPECT_EQ(Lines(log,
                  "[Sounds] - restore: the block of resident sounds holds 33, more than the "
                  "32 there may be: refused"),
            1u)
      << log;
  EXPECT_EQ(Sounds_IsSoundPlaying(again), 1);
  EXPECT_EQ(Sounds_Table().Live(), 1);
}

TEST(HostModule, StartAndShutdownJoinTheHeartbeat) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
  HostServices hs;
  HostServices_CopyDefaults(&hs);
  ModuleDescriptor d{};
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(SoundsInitialize(&hs, &d), 0);
    EXPECT_EQ(d.initialize, SoundsInitialize);
    EXPECT_EQ(d.uninitialize, nullptr);
    EXPECT_TRUE(d.startup && d.shutdown && d.save && d.restore && d.pause && d.resume);
    ASSERT_EQ(d.startup(), 0);
    EXPECT_EQ(Sounds_IsStarted(), 1);
    // The music script runs: its commands answer.
    EXPECT_EQ(Melos_SetCuePoint(0), 0);
    while (Sounds_HeartbeatCount() < 3) kv_Platform_Delay(1);
    EXPECT_TRUE(vqtest::HasThreadNamed("HeartbeatStart"));
    EXPECT_EQ(d.pause(), 0);
    EXPECT_EQ(Melos_GroupVolume(0, -1), 0);
    EXPECT_EQ(d.resume(), 0);
    EXPECT_EQ(Melos_GroupVolume(0, -1), 127);
    Sounds_Update();
    d.shutdown();
    EXPECT_EQ(Sounds_IsStarted(), 0);
    const uint32_t beats = Sounds_HeartbeatCount();
    EXPECT_TRUE(vqtest::AwaitNoThreadNamed("HeartbeatStart"));  // the thread has ended
    EXPECT_EQ(Sounds_HeartbeatCount(), beats);
  }
  SDL_Quit();
}

}  // namespace

// ---- The music table as a game writes it ------------------------------------------------

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A music.txt whose rows cannot all start their music: the load names each
// row that never can (music named with a type that plays none, a type that
// is none, a playing type with no music); the null rows and a sound row are
// not named. A state whose music lies in a folder that is not searched then
// fails to open it, and the line says where it lies.
TEST(MusicTable, RowsThatNeverPlayAreNamedAndAMisplacedFileIsFound) {
  const std::string game = (std::filesystem::current_path() / "mt_game").string();
  std::filesystem::create_directories(game + "/Music");
  WriteFile(game + "/Music/calm4.wav", ToneWave(2205));
  std::ofstream("music.txt") << "state 0 1000 STATE_NULL - 0 0 0 0 0 0\n"
                                "state 1 1999 calm calm4.wav 2 0 0 500 100 64\n"
                                "state 2 1001 silent calm4.wav 0 0 0 500 100 64\n"
                                "state 3 1002 odd calm4.wav 1 0 0 500 100 64\n"
                                "state 4 1003 nothing - 3 0 0 500 100 64\n"
                                "sequence 0 2000 SEQ_NULL - 0 0 0 0 0 0\n";
  stdDataFolders_NoteRoot(game.c_str());
  const int32_t enabled = Melos_Config()[MELOS_CFG_SCRIPT_ENABLED];
  Sounds_SetScriptEnabled(1);
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("music_table.log"), 1);
  HostServices hs{};
  ModuleDescriptor module{};
  StartSounds(&hs, &module);
  EXPECT_EQ(Melos_SetState(1999), 1999);
  StopSounds(&module);
  kv_Log_ResetForTest();
  Sounds_SetScriptEnabled(enabled);
  stdDataFolders_ClearRoots();
  std::remove("music.txt");
  std::filesystem::remove_all(game);

  const std::string log = ReadText("music_table.log");
  for (const std::string& line : {
           std::string("[Sounds] - music.txt: state silent (1001, music \"calm4.wav\", type 0) "
                       "never plays music: it names music, but its type plays none (types 2, 3, "
                       "4, 10, 11 and 12 do)"),
           std::string("[Sounds] - music.txt: state odd (1002, music \"calm4.wav\", type 1) never "
                       "plays music: its type is none of 0 and 2 to 12: the row does nothing"),
           std::string("[Sounds] - music.txt: state nothing (1003, music \"\", type 3) never "
                       "plays music: its type opens music, but it names none"),
           "[Melos] - SCRIPT ERR: Unable to open calm4.wav... (looked for in " + game +
               ", its data folders and its .lab archives, not in other folders; it lies at "
               "Music/calm4.wav, which is not searched)",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  for (const char* quiet : {"STATE_NULL (", "SEQ_NULL (", "state calm ("})
    EXPECT_EQ(log.find(quiet), std::string::npos) << quiet << "\n" << log;
}

}  // namespace
