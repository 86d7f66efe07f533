// A track's pitch from its detune and transpose, the group volumes set from
// two threads at once, and the output fill when a trigger fired by one
// track's mix stops another.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "MelosTestHost.h"
#include "melos/Melos.h"
#include "melos/MelosInternal.h"

using namespace melos_fixtures;

namespace {

using Tracks = LibraryTest;

int32_t Pitch(int32_t sound) {
  MelosLockGuard lock;
  const MelosTrack* t = MelosTracks_Find(sound);
  return t ? t->pitch : -1;
}

// The pitch factor is the transpose's factor (256 until one is set) plus the
// detune; a detune of 0 leaves the sound at its rate, and it still sounds.
TEST_F(Tracks, DetuneAndTransposeSetThePitchFactor) {
  AddDc(100, 1000);
  ASSERT_EQ(Melos_StartSound(100, 50), 0);
  EXPECT_EQ(Pitch(100), 256);
  struct Step {
    int param;
    int value;
    int pitch;
  };
  for (const Step& s : {Step{MELOS_PARAM_DETUNE, 0, 256}, Step{MELOS_PARAM_DETUNE, 10, 266},
                        Step{MELOS_PARAM_TRANSPOSE, 512, 522}, Step{MELOS_PARAM_DETUNE, -10, 502},
                        Step{MELOS_PARAM_DETUNE, 0, 512}, Step{MELOS_PARAM_TRANSPOSE, 256, 256}}) {
    SCOPED_TRACE(testing::Message() << s.param << " " << s.value);
    ASSERT_EQ(Melos_SetParam(100, s.param, s.value), 0);
    EXPECT_EQ(Pitch(100), s.pitch);
    EXPECT_EQ(Melos_GetParam(100, s.param), s.value);
  }
  EXPECT_FALSE(Silent(FillBlock()));
}

// The main thread sets the master volume while the heartbeat's side sets
// group 4: the effective volumes end as the last settings give them.
TEST_F(Tracks, GroupVolumesSetFromTwoThreadsEndConsistent) {
  std::thread other([] {
    for (int i = 0; i < 20000; ++i) Melos_GroupVolume(4, i % 128);
  });
  for (int i = 0; i < 20000; ++i) Melos_GroupVolume(0, 127 - i % 128);
  other.join();
  const int master = Melos_GroupVolume(0, -1);
  EXPECT_EQ(MelosGroups_Effective(0), master);
  for (int g = 1; g < 16; ++g) {
    EXPECT_EQ(MelosGroups_Effective(g), (Melos_GroupVolume(g, -1) + 1) * master >> 7) << g;
  }
}

// Three sounds play; the newest reaches a marker in the first block whose
// trigger stops the one started second. The block still holds the first
// sound, mixed once, and nothing of the stopped one.
TEST_F(Tracks, ATriggerThatStopsTheNextTrackLeavesTheOthersMixedOnce) {
  constexpr uint32_t kBlockBytes = 1536 * 2;
  AddDc(100, 3000);
  AddDc(101, 500);
  MeloBuilder m;
  m.Frmt(0, 16, 48000, 1).Regn(0, kBlockBytes / 2).Text(kBlockBytes / 2, "cut");
  m.Regn(kBlockBytes / 2, 47000 * 2).Stop(kBlockBytes / 2 + 47000 * 2);
  m.data = Pcm16(Constant(1536 / 2 + 47000, 1000), true);
  host.resident[102] = m.Build();
  AddDc(103, 1000);

  // What the first sound and the newest give together.
  ASSERT_EQ(Melos_StartSound(100, 50), 0);
  ASSERT_EQ(Melos_StartSound(103, 50), 0);
  const int16_t expected = FillBlock()[0];
  Melos_StopAllSounds();

  ASSERT_EQ(Melos_StartSound(100, 50), 0);
  ASSERT_EQ(Melos_StartSound(101, 50), 0);
  ASSERT_EQ(Melos_StartSound(102, 50), 0);
  const int32_t args[10] = {101};
  ASSERT_EQ(Melos_SetTrigger(102, "cut", 9, args), 0);
  const std::vector<int16_t> block = FillBlock();
  EXPECT_EQ(Melos_GetParam(101, MELOS_PARAM_PLAYING), 0);
  EXPECT_EQ(Melos_GetParam(100, MELOS_PARAM_PLAYING), 1);
  // Past the marker: the first sound and the newest alone.
  EXPECT_EQ(block[2 * 1500], expected);
  EXPECT_EQ(block[0], expected) << "the first sound was mixed from the block's start";
}

}  // namespace
