// The library core, tracks, triggers, deferred commands and fades, driven by
// hand-stepped heartbeats.
#include <gtest/gtest.h>

#include "MelosTestHost.h"
#include "melos/Melos.h"
#include "melos/MelosInternal.h"
#include "melos/MelosMixer.h"

using namespace melos_fixtures;

namespace {

// Before Melos_Init no command code from 0 through 30 runs, but pause nesting is still counted.
// Pause returns the new depth (1), and Resume brings it back to 0.
TEST(MelosCore, CommandsBeforeInitFail) {
  // The streamed code names which command failed to return -1.
  for (int code = 0; code <= 30; ++code) EXPECT_EQ(Melos_Command(code), -1) << code;
  // The engine pauses, resumes and stops before the library starts: no harm.
  EXPECT_EQ(Melos_Pause(), 1);
  EXPECT_EQ(Melos_Resume(), 0);
  EXPECT_EQ(Melos_StopAllSounds(), 0);
  // A sound that is not playing reports 0 for PLAYING, even with the library not started.
  EXPECT_EQ(Melos_GetParam(100, MELOS_PARAM_PLAYING), 0);
}

using MelosLibrary = LibraryTest;

// The fixture has already initialised the library, so a second Melos_Init is refused with -1.
TEST_F(MelosLibrary, InitTwiceAndPauseNesting) {
  EXPECT_EQ(Melos_Init(), -1);
  // Resume at depth 0 returns 0 both times, so the depth never goes below zero, and the next Pause
  // returns 1.
  EXPECT_EQ(Melos_Resume(), 0);
  EXPECT_EQ(Melos_Resume(), 0);
  EXPECT_EQ(Melos_Pause(), 1);
  EXPECT_EQ(Melos_Pause(), 2);
  EXPECT_EQ(Melos_Resume(), 1);
  EXPECT_EQ(Melos_Resume(), 0);
}

// Groups 0 to 15 take a value from 0 to 127, and -1 only reads the level. Setting a level returns
// the previous one: group 3 returns 127 when set to 100, and a later read returns 100.
TEST_F(MelosLibrary, GroupVolumes) {
  struct Case {
    int group, value, result;
  };
  for (const Case& c : {Case{3, 128, -5}, Case{16, 0, -5}, Case{-1, 0, -5}, Case{3, -2, -5},
                        Case{3, -1, 127}, Case{3, 100, 127}, Case{3, -1, 100}}) {
    EXPECT_EQ(Melos_GroupVolume(c.group, c.value), c.result) << c.group << " " << c.value;
  }
  // Group 1 has not been set, so its effective level is its own 127 while group 0 is at 127.
  EXPECT_EQ(MelosGroups_Effective(1), 127);
  // Setting group 0 to 64 returns the old 127. Group 0 then scales every other group, as the next
  // checks show.
  EXPECT_EQ(Melos_GroupVolume(0, 64), 127);
  EXPECT_EQ(MelosGroups_Effective(0), 64);
  EXPECT_EQ(MelosGroups_Effective(1), 64);  // (127 + 1) x 64 >> 7
  EXPECT_EQ(MelosGroups_Effective(3), 50);  // (100 + 1) x 64 >> 7
  // A playing track follows its group.
  AddDc(100, 1000);
  ASSERT_EQ(Melos_StartSound(100, 50), 0);
  // The new track's effective volume already includes group 0 at 64.
  EXPECT_EQ(MelosTracks_Find(100)->effectiveVolume, 64);
  // Raising group 0 reaches the running track at once, with no heartbeat in between.
  Melos_GroupVolume(0, 127);
  EXPECT_EQ(MelosTracks_Find(100)->effectiveVolume, 127);
}

TEST_F(MelosLibrary, ParamsOfSilentAndPlayingSounds) {
  EXPECT_EQ(Melos_GetParam(100, MELOS_PARAM_PLAYING), 0);
  // Without a track, VOLUME is refused with -4 while VERSION still answers, and an unknown
  // parameter code gives -5.
  EXPECT_EQ(Melos_GetParam(100, MELOS_PARAM_VOLUME), -4);
  EXPECT_EQ(Melos_GetParam(100, MELOS_PARAM_VERSION), 2);
  EXPECT_EQ(Melos_GetParam(100, 0x1234), -5);
  AddDc(100, 1000);
  ASSERT_EQ(Melos_StartSound(100, 50), 0);
  EXPECT_EQ(Melos_SetParam(100, MELOS_PARAM_GROUP, 16), -5);
  // No lock holder is left after the refused group change.
  EXPECT_EQ(MelosLock_Holders(), 0);
  struct Case {
    int param, value, result;
  };
  // Out-of-range values (volume 128, pan -1, detune 9217) are refused, and PLAYING cannot be set.
  // MAILBOX accepts a negative value. Every accepted value reads back unchanged.
  for (const Case& c : {Case{MELOS_PARAM_VOLUME, 128, -5}, Case{MELOS_PARAM_PAN, -1, -5},
                        Case{MELOS_PARAM_DETUNE, 9217, -5}, Case{MELOS_PARAM_PLAYING, 1, -5},
                        Case{MELOS_PARAM_VOLUME, 90, 0}, Case{MELOS_PARAM_PAN, 3, 0},
                        Case{MELOS_PARAM_MAILBOX, -77, 0}}) {
    // The parameter code is printed in hexadecimal when a case fails.
    EXPECT_EQ(Melos_SetParam(100, c.param, c.value), c.result) << std::hex << c.param;
    if (c.result == 0) {
      EXPECT_EQ(Melos_GetParam(100, c.param), c.value);
    }
  }
  // Sound 101 has no track, so setting its volume gives -4.
  EXPECT_EQ(Melos_SetParam(101, MELOS_PARAM_VOLUME, 5), -4);
  EXPECT_EQ(Melos_GetParam(100, MELOS_PARAM_STREAMED), 0);
  // Position: 16-bit mono at 48000 Hz is 96 bytes a millisecond; the file
  // offset counts from the start of the file.
  MelosTrack* t = MelosTracks_Find(100);
  t->dispatch->position = 96000;
  EXPECT_EQ(Melos_GetParam(100, MELOS_PARAM_POSITION), 1000);
  // Unlike 100, sound 102 was never added with AddDc.
  EXPECT_EQ(Melos_StartSound(102, 50), -1);  // no Melo header
}

// NextSound walks the playing sounds and returns 0 after the last one. Sound 100 was started last,
// so it is both the lowest id and the newest track, and the walk gives 100, then 105, then 0.
TEST_F(MelosLibrary, HooksAndNextSound) {
  AddDc(100, 1);
  AddDc(105, 1);
  ASSERT_EQ(Melos_StartSound(105, 50), 0);
  ASSERT_EQ(Melos_StartSound(100, 50), 0);
  EXPECT_EQ(Melos_NextSound(0), 100);
  EXPECT_EQ(Melos_NextSound(100), 105);
  EXPECT_EQ(Melos_NextSound(105), 0);
  // 128 is the highest hook value accepted, and 129 is refused. A sound with no track (101) gives
  // -4.
  EXPECT_EQ(Melos_SetHook(100, 129), -5);
  EXPECT_EQ(Melos_SetHook(101, 3), -4);
  EXPECT_EQ(Melos_SetHook(100, 128), 0);
  EXPECT_EQ(Melos_GetHook(100), 128);
}

// Putting a playing sound in group 2 lowers group 4 step by step over heartbeats. The level is
// sampled every ten beats, from 91 at beat 10 down to the target, where it holds.
TEST_F(MelosLibrary, DuckingUnderSpeech) {
  AddDc(100, 1000, 480000);
  ASSERT_EQ(Melos_StartSound(100, 50), 0);
  ASSERT_EQ(Melos_SetParam(100, MELOS_PARAM_GROUP, 2), 0);
  std::vector<int> levels;
  for (int beat = 1; beat <= 40; ++beat) {
    Melos_Heartbeat();
    if (beat % 10 == 0) levels.push_back(Melos_GroupVolume(4, -1));
  }
  // 127 × 77 = 9779, and 9779 >> 7 = 76.
  const int target = 127 * 77 >> 7;  // 76
  EXPECT_EQ(levels, (std::vector<int>{91, target, target, target}));
  Melos_StopSound(100);
  for (int beat = 1; beat <= 30; ++beat) Melos_Heartbeat();
  // Once the sound stops, the level climbs back slowly: after 30 beats it is only three above the
  // target.
  EXPECT_EQ(Melos_GroupVolume(4, -1), target + 3);
  // Paused: no ducking steps.
  Melos_Pause();
  for (int beat = 1; beat <= 30; ++beat) Melos_Heartbeat();
  // Paused heartbeats leave the level where it was.
  EXPECT_EQ(Melos_GroupVolume(4, -1), target + 3);
  Melos_Resume();
}

// Save needs the full 80000 bytes of room, although it writes 4 + 640 + 2848 + 34368 + 1152 =
// 39012.
TEST_F(MelosLibrary, SaveNeedsRoom) {
  std::vector<uint8_t> buffer(80000);
  EXPECT_EQ(Melos_Save(buffer.data(), 79999), -1);
  EXPECT_EQ(Melos_Save(buffer.data(), 80000), 4 + 640 + 2848 + 34368 + 1152);
  buffer[0] = 48;
  // With the first byte set to 48, Restore refuses the buffer even at full length.
  EXPECT_EQ(Melos_Restore(buffer.data(), static_cast<uint32_t>(buffer.size())), -1);
  buffer[0] = 49;
  // With 49 in the first byte, 1000 bytes are still too few for a record of 39012.
  EXPECT_EQ(Melos_Restore(buffer.data(), 1000), -1);
}

// --- tracks --------------------------------------------------------------------------

TEST_F(MelosLibrary, PriorityStealing) {
  // Eight sounds at priority 50 fill every track.
  for (int i = 0; i < 8; ++i) {
    AddDc(100 + i, 1);
    ASSERT_EQ(Melos_StartSound(100 + i, 50), 0);
  }
  AddDc(120, 1);
  // Priority 49 is below every playing track, so nothing is stolen and the start fails with -6.
  EXPECT_EQ(Melos_StartSound(120, 49), -6);
  EXPECT_EQ(Melos_GetParam(120, MELOS_PARAM_PLAYING), 0);
  // An equal priority is enough to steal, and the track taken is the one started earliest, sound
  // 100.
  EXPECT_EQ(Melos_StartSound(120, 50), 0);
  EXPECT_EQ(Melos_GetParam(100, MELOS_PARAM_PLAYING), 0);  // the earliest went
  EXPECT_EQ(Melos_GetParam(101, MELOS_PARAM_PLAYING), 1);
  EXPECT_EQ(Melos_GetParam(120, MELOS_PARAM_PLAYING), 1);
}

// Starting the same sound twice gives it two tracks, and PLAYING counts both.
TEST_F(MelosLibrary, ASoundOnTwoTracks) {
  AddDc(100, 1);
  ASSERT_EQ(Melos_StartSound(100, 50), 0);
  ASSERT_EQ(Melos_StartSound(100, 50), 0);
  EXPECT_EQ(Melos_GetParam(100, MELOS_PARAM_PLAYING), 2);
  // SetParam changes only the newest track, which sits at the head of the list.
  ASSERT_EQ(Melos_SetParam(100, MELOS_PARAM_VOLUME, 10), 0);
  EXPECT_EQ(MelosTracks_Head()->volume, 10);  // the newest
  EXPECT_EQ(MelosTracks_Head()->next->volume, 127);
  // StopSound ends every track of the sound, so a second stop finds none and returns -1.
  EXPECT_EQ(Melos_StopSound(100), 0);
  EXPECT_EQ(Melos_GetParam(100, MELOS_PARAM_PLAYING), 0);
  EXPECT_EQ(Melos_StopSound(100), -1);
}

// A block filled while paused or while the window is hidden is all zero, even with a sound
// playing.
TEST_F(MelosLibrary, FillIsSilentWhilePausedOrHidden) {
  AddDc(100, 8000, 480000);
  ASSERT_EQ(Melos_StartSound(100, 50), 0);
  EXPECT_FALSE(Silent(FillBlock()));
  Melos_Pause();
  EXPECT_TRUE(Silent(FillBlock()));
  Melos_Resume();
  SetWindowShown(false);
  EXPECT_TRUE(Silent(FillBlock()));
  SetWindowShown(true);
  const auto block = FillBlock();
  // DC 8000 at volume 127, centre pan: 8000 x 94 through the curve.
  EXPECT_EQ(block[0], MelosMixer_Curve(8000 * 94 >> 7));
  // At centre pan the left and right samples are equal.
  EXPECT_EQ(block[0], block[1]);
}

// The second block carries sound only up to the stop, and then zeros.
TEST_F(MelosLibrary, ASoundEndsAtItsStop) {
  AddDc(100, 8000, 2000);  // shorter than one block
  ASSERT_EQ(Melos_StartSound(100, 50), 0);
  FillBlock();
  EXPECT_EQ(Melos_GetParam(100, MELOS_PARAM_PLAYING), 1);
  const auto block = FillBlock();  // 464 frames, then the stop
  // Interleaved stereo puts frame 464's left sample at index 2 × 464, the first sample after the
  // stop. With the 1536-frame blocks the mixer tests use, 1536 + 464 = 2000 frames.
  EXPECT_NE(block[2 * 463], 0);
  EXPECT_EQ(block[2 * 464], 0);
  EXPECT_EQ(Melos_GetParam(100, MELOS_PARAM_PLAYING), 0);
}

// Before the save, the list runs 103, 102, 100 from the head. Restore rebuilds the list by falling
// track index (2, 1, 0), so it becomes 102, 103, 100.
TEST_F(MelosLibrary, RestoreRelinksInFallingIndexOrder) {
  for (int id : {100, 101, 102, 103}) AddDc(id, 1, 480000);
  ASSERT_EQ(Melos_StartSound(100, 50), 0);  // track 0
  ASSERT_EQ(Melos_StartSound(101, 50), 0);  // track 1
  ASSERT_EQ(Melos_StartSound(102, 50), 0);  // track 2
  Melos_StopSound(101);
  ASSERT_EQ(Melos_StartSound(103, 50), 0);  // track 1 again, at the head
  ASSERT_EQ(Melos_SetParam(103, MELOS_PARAM_PAN, 5), 0);
  ASSERT_EQ(Melos_SetHook(102, 7), 0);
  std::vector<uint8_t> buffer(80000);
  const int length = Melos_Save(buffer.data(), 80000);
  ASSERT_GT(length, 0);
  // Every sound is stopped first, so the restored list can only come from the record.
  Melos_StopAllSounds();
  // Restore returns the number of bytes it consumed, which here equals the saved length.
  ASSERT_EQ(Melos_Restore(buffer.data(), static_cast<uint32_t>(length)), length);
  std::vector<int> order;
  for (MelosTrack* t = MelosTracks_Head(); t; t = t->next) order.push_back(t->sound);
  EXPECT_EQ(order, (std::vector<int>{102, 103, 100}));
  EXPECT_EQ(Melos_GetParam(103, MELOS_PARAM_PAN), 5);
  EXPECT_EQ(Melos_GetHook(102), 7);
  // The restored tracks are audible again, not just relinked.
  EXPECT_FALSE(Silent(FillBlock()));
}

// A corrupt dispatch record fails only its own track: Restore still succeeds, but the sound is not
// playing afterwards.
TEST_F(MelosLibrary, RestoreRefusesBadRecords) {
  AddDc(100, 1, 480000);
  ASSERT_EQ(Melos_StartSound(100, 50), 0);
  std::vector<uint8_t> buffer(80000);
  const int length = Melos_Save(buffer.data(), 80000);
  // Track 0's dispatch record: bits 12 fails the item.
  const size_t dispatch0 = 4 + 640 + 2848;
  std::vector<uint8_t> bad = buffer;
  bad[dispatch0 + 8] = 12;
  ASSERT_GT(Melos_Restore(bad.data(), static_cast<uint32_t>(length)), 0);
  EXPECT_EQ(Melos_GetParam(100, MELOS_PARAM_PLAYING), 0);
  // A map copy that runs past its end fails it too.
  bad = buffer;
  bad[dispatch0 + 32 + 4] = 0xF0;
  ASSERT_GT(Melos_Restore(bad.data(), static_cast<uint32_t>(length)), 0);
  EXPECT_EQ(Melos_GetParam(100, MELOS_PARAM_PLAYING), 0);
  // The untouched buffer restores the sound, so the refusals came only from the altered bytes.
  ASSERT_GT(Melos_Restore(buffer.data(), static_cast<uint32_t>(length)), 0);
  EXPECT_EQ(Melos_GetParam(100, MELOS_PARAM_PLAYING), 1);
}

// --- triggers, deferred commands, fades ------------------------------------------------

std::vector<std::string> g_handled;
// Each handled command is logged as "marker:first argument", with "-" when there is no marker.
void Record(const char* marker, const int32_t* args) {
  g_handled.push_back(std::string(marker ? marker : "-") + ":" + std::to_string(args[0]));
}

TEST_F(MelosLibrary, VolumeFadeStepsAndStops) {
  AddDc(100, 1, 480000);
  ASSERT_EQ(Melos_StartSound(100, 50), 0);
  ASSERT_EQ(Melos_SetParam(100, MELOS_PARAM_VOLUME, 100), 0);
  // The volume fades from 100 to 0, and reaching 0 stops the sound, which ends the loop. The
  // 100-step cap keeps a fade that never ends from hanging the test.
  ASSERT_EQ(Melos_FadeParam(100, MELOS_PARAM_VOLUME, 0, 60), 0);
  int steps = 0;
  std::vector<int> seen;
  while (Melos_GetParam(100, MELOS_PARAM_PLAYING) > 0 && steps < 100) {
    MelosFades_Step();
    ++steps;
    const int v = Melos_GetParam(100, MELOS_PARAM_VOLUME);
    // Each new nonzero volume is recorded once, so repeated values between applied steps are
    // skipped.
    if (v > 0 && (seen.empty() || seen.back() != v)) seen.push_back(v);
  }
  EXPECT_EQ(steps, 50);
  // Applied on remaining 45, 40, ... 5 (after steps 5, 10, ... 45): 90 .. 10.
  EXPECT_EQ(seen, (std::vector<int>{100, 90, 80, 70, 60, 50, 40, 30, 20, 10}));
}

// A fade lasting one tick sets the value at once. Fading volume to 0 stops the sound immediately.
// GROUP cannot be faded, and sound 0 is refused.
TEST_F(MelosLibrary, FadeOfOneTickSetsAtOnce) {
  AddDc(100, 1, 480000);
  ASSERT_EQ(Melos_StartSound(100, 50), 0);
  EXPECT_EQ(Melos_FadeParam(100, MELOS_PARAM_PAN, 10, 1), 0);
  EXPECT_EQ(Melos_GetParam(100, MELOS_PARAM_PAN), 10);
  EXPECT_EQ(Melos_FadeParam(100, MELOS_PARAM_VOLUME, 0, 1), 0);
  EXPECT_EQ(Melos_GetParam(100, MELOS_PARAM_PLAYING), 0);
  EXPECT_EQ(Melos_FadeParam(100, MELOS_PARAM_GROUP, 1, 10), -5);
  EXPECT_EQ(Melos_FadeParam(0, MELOS_PARAM_PAN, 1, 10), -5);
}

// Eight triggers, eight deferred commands and sixteen fades fill their tables. One more of any
// kind gives -6.
TEST_F(MelosLibrary, TablesAreFull) {
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Melos_SetTrigger(100 + i, "x", 9), 0);
    EXPECT_EQ(Melos_DeferCommand(5 + i, 2), 0);
  }
  EXPECT_EQ(Melos_SetTrigger(200, "x", 9), -6);
  EXPECT_EQ(Melos_DeferCommand(5, 2), -6);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Melos_FadeParam(100 + i, MELOS_PARAM_PAN, 0, 60), 0);
  EXPECT_EQ(Melos_FadeParam(200, MELOS_PARAM_PAN, 0, 60), -6);
  // A value of -1 for sound, marker and command matches every entry, so all eight triggers are
  // counted.
  EXPECT_EQ(Melos_CountTriggers(-1, reinterpret_cast<const char*>(-1), -1), 8);
  EXPECT_EQ(Melos_CountTriggers(103, "x", 9), 1);
  EXPECT_EQ(Melos_CountTriggers(103, "y", 9), 0);
}

TEST_F(MelosLibrary, TriggersFireOnceAndEmptyMarkersMatchAny) {
  g_handled.clear();
  const int handler = Melos_RegisterCommand(Record);
  // Registered handlers get codes from 30 up, at or above the built-in codes.
  ASSERT_GE(handler, 30);
  const int32_t args[10] = {7};
  ASSERT_EQ(Melos_SetTrigger(100, "", handler, args), 0);
  ASSERT_EQ(Melos_SetTrigger(100, "exit", handler, args), 0);
  ASSERT_EQ(Melos_SetTrigger(101, "", 0, args), 0);
  // Only the empty-marker trigger matches "verse". It fires once and is gone, so the second "exit"
  // finds nothing.
  Melos_FireTriggers(100, "verse");
  EXPECT_EQ(g_handled, (std::vector<std::string>{"verse:7"}));
  Melos_FireTriggers(100, "exit");
  Melos_FireTriggers(100, "exit");
  // Firing 101 at "_end" adds nothing to the log, and the host callback list records "_end".
  Melos_FireTriggers(101, "_end");
  EXPECT_EQ(g_handled, (std::vector<std::string>{"verse:7", "exit:7"}));
  EXPECT_EQ(host.callbackMarkers, (std::vector<std::string>{"_end"}));
  // Pointer-taking commands cannot be stored.
  EXPECT_EQ(Melos_SetTrigger(100, "x", 17), -5);
  EXPECT_EQ(Melos_DeferCommand(3, 29), -5);
  // A 256-character marker is too long.
  EXPECT_EQ(Melos_SetTrigger(100, std::string(256, 'a').c_str(), 9), -5);
  EXPECT_EQ(Melos_SetTrigger(0, "x", 9), -5);
}

int g_setInside = 0;
int g_countInside = 0;
// This handler runs inside a firing. It clears all of 100's triggers, counts what remains, then
// fills the table with triggers for sound 300 until one is refused.
void ClearAndRefill(const char*, const int32_t*) {
  Melos_ClearTriggers(100, nullptr, -1);
  g_countInside = Melos_CountTriggers(100, nullptr, -1);
  g_setInside = 0;
  while (Melos_SetTrigger(300, "fill", 2) == 0) ++g_setInside;
}

// Firing "a" runs the clearing trigger first, and the recording trigger at "a" still fires in that
// same pass.
TEST_F(MelosLibrary, ClearingInsideATriggerMarksThenFrees) {
  g_handled.clear();
  const int clear = Melos_RegisterCommand(ClearAndRefill);
  const int record = Melos_RegisterCommand(Record);
  const int32_t args[10] = {5};
  ASSERT_EQ(Melos_SetTrigger(100, "a", clear), 0);
  ASSERT_EQ(Melos_SetTrigger(100, "a", record, args), 0);
  ASSERT_EQ(Melos_SetTrigger(100, "b", record, args), 0);
  Melos_FireTriggers(100, "a");
  // The two cleared entries were only marked: still in use (counted, holding
  // their entries), and the one at this marker fired in the same pass.
  EXPECT_EQ(g_countInside, 2);
  // Six fills means only two of the eight slots were held, so the firing entry's own slot was
  // already free.
  EXPECT_EQ(g_setInside, 6);
  EXPECT_EQ(g_handled, (std::vector<std::string>{"a:5"}));
  // Both were freed when the firing ended.
  EXPECT_EQ(Melos_CountTriggers(100, nullptr, -1), 0);
  // The six fills plus these two make eight, so the ninth is refused.
  EXPECT_EQ(Melos_SetTrigger(301, "late", 2), 0);
  EXPECT_EQ(Melos_SetTrigger(302, "late", 2), 0);
  EXPECT_EQ(Melos_SetTrigger(303, "late", 2), -6);
}

TEST_F(MelosLibrary, DeferredCommandRunsAfterItsTicks) {
  AddDc(100, 1, 480000);
  const int32_t args[10] = {100, 60};
  // Command 8 with arguments 100 and 60 acts as starting sound 100 at priority 60 after three
  // steps, as the checks show. PENDING counts it meanwhile.
  ASSERT_EQ(Melos_DeferCommand(3, 8, args), 0);
  EXPECT_EQ(Melos_GetParam(100, MELOS_PARAM_PENDING), 1);
  MelosDeferred_Step();
  MelosDeferred_Step();
  EXPECT_EQ(Melos_GetParam(100, MELOS_PARAM_PLAYING), 0);
  MelosDeferred_Step();
  EXPECT_EQ(Melos_GetParam(100, MELOS_PARAM_PLAYING), 1);
  EXPECT_EQ(Melos_GetParam(100, MELOS_PARAM_PRIORITY), 60);
  EXPECT_EQ(Melos_GetParam(100, MELOS_PARAM_PENDING), 0);
  // A delay of zero ticks is refused.
  EXPECT_EQ(Melos_DeferCommand(0, 8, args), -5);
}

// After a save and restore, the trigger table still holds its entry. A second save has the same
// length and the same first 3492 bytes.
TEST_F(MelosLibrary, TablesSurviveSaveAndRestore) {
  AddDc(100, 1, 480000);
  ASSERT_EQ(Melos_StartSound(100, 50), 0);
  ASSERT_EQ(Melos_SetTrigger(100, "exit", 9), 0);
  ASSERT_EQ(Melos_DeferCommand(4, 2), 0);
  ASSERT_EQ(Melos_FadeParam(100, MELOS_PARAM_PAN, 0, 60), 0);
  std::vector<uint8_t> buffer(80000);
  const int length = Melos_Save(buffer.data(), 80000);
  ASSERT_GT(Melos_Restore(buffer.data(), static_cast<uint32_t>(length)), 0);
  EXPECT_EQ(Melos_CountTriggers(100, "exit", 9), 1);
  std::vector<uint8_t> again(80000);
  ASSERT_EQ(Melos_Save(again.data(), 80000), length);
  EXPECT_EQ(0, std::memcmp(buffer.data(), again.data(), 4 + 640 + 2848));
}

}  // namespace
