// The director's commentary: the definition file (written by the test),
// lookups and selection from scripts, playback over the music host (paused,
// with short tones in the working folder) with ducking, the strip as an
// overlay, the subtitles as the text module's objects, and the "COMS" block.
// Without a GL context the hardware renderer lays out no text, so nothing
// pages here; the paging and the ducking of a playing movie are in the gl
// tests.
#include "presentation/drevCommentary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CommentaryTestSupport.h"
#include "video/MovieHD.h"

namespace {

using commentary_test::Commentary;

// The definitions come back in name order, so "intro" sits at index 0 with four lines, each
// keeping its text, colour, and start and end in milliseconds; an entry's index field equals its
// place in the table.
TEST_F(Commentary, DefinitionsAreSortedAndFoundInAnyCase) {
  ASSERT_EQ(2, drevCommentary_GetEntryCount());
  const CommentaryEntry* intro = drevCommentary_GetEntry(0);
  EXPECT_STREQ("intro", intro->name);
  EXPECT_STREQ("intro.wav", intro->sound);
  ASSERT_EQ(4, intro->lineCount);
  EXPECT_STREQ("/line_b/", intro->lines[1].text);
  EXPECT_EQ(14, intro->lines[1].colour);
  EXPECT_EQ(0, intro->lines[2].colour) << "colour 15 is outside the table";
  EXPECT_EQ(1000, intro->lines[1].start);
  EXPECT_EQ(5000, intro->lines[1].end);
  EXPECT_EQ(1, drevCommentary_GetEntry(1)->index);
  // SetCommentary finds a name in any case: 'Intro' selects entry 0, an unknown name leaves the
  // selection at -1, and ClearCommentary undoes even a valid 'OUTRO' selection.
  EXPECT_EQ(0, RunLua("SetCommentary('Intro')"));
  EXPECT_EQ(0, drevCommentary_GetSelected());
  EXPECT_EQ(0, RunLua("SetCommentary('nothing')"));
  EXPECT_EQ(-1, drevCommentary_GetSelected());
  EXPECT_EQ(0, RunLua("SetCommentary('OUTRO') ClearCommentary()"));
  EXPECT_EQ(-1, drevCommentary_GetSelected());
}

// Stored names are cut to 32 characters and lookups compare only those, so the 40-character query
// and any text after the 32nd character still match, while a 31-character prefix does not.
TEST_F(Commentary, LongNamesCompareOnTheirFirst32Characters) {
  const std::string name40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  // Each definition is a name line, a sound line and a count of subtitle lines, here 0 with none
  // following.
  WriteFile("commentary_def.txt", name40 + "\nlong.wav\n0\n");
  ASSERT_EQ(0, drevCommentary_LoadDefinitions());
  ASSERT_EQ(1, drevCommentary_GetEntryCount()) << "the table is read anew";
  EXPECT_EQ(32u, std::strlen(drevCommentary_GetEntry(0)->name));
  EXPECT_EQ(0, RunLua("SetCommentary('" + name40 + "')"));
  EXPECT_EQ(0, drevCommentary_GetSelected());
  EXPECT_EQ(0, RunLua("SetCommentary('" + name40.substr(0, 32) + "zzzz')"));
  EXPECT_EQ(0, drevCommentary_GetSelected()) << "what follows the 32nd character does not count";
  EXPECT_EQ(0, RunLua("SetCommentary('" + name40.substr(0, 31) + "')"));
  EXPECT_EQ(-1, drevCommentary_GetSelected());
}

// PlayCurrentCommentary toggles: the first call starts the selected sound in group 5 at priority
// 124 and marks it heard, the second stops it; fakes_.notified records 1 for each start and 0 for
// each stop.
TEST_F(Commentary, PlayingTwiceStopsAndTheSettingGuardsTheStart) {
  EXPECT_EQ(0, RunLua("SetCommentary('intro') PlayCurrentCommentary()"));
  EXPECT_EQ(1, Sounds_IsSoundPlaying("intro.wav"));
  EXPECT_EQ(5, Sounds_GetParam("intro.wav", MELOS_PARAM_GROUP));
  EXPECT_EQ(124, Sounds_GetParam("intro.wav", MELOS_PARAM_PRIORITY));
  EXPECT_EQ(0, RunLua("assert(IsPlayingCommentary() == 1 and HasHeardCommentary('INTRO') == 1)"));
  EXPECT_EQ((std::vector<int>{1}), fakes_.notified) << "a start with nothing playing is no stop";
  // The strip: its image at (0, 0) of the overlay screen in layer 1, 3840 x 300.
  ASSERT_EQ(1u, Strips().size());
  const OverlayEntry* strip = Strips()[0];
  EXPECT_EQ((std::vector<int>{0, 0, 1, 2, 3840, 300, 0, 0}),
            (std::vector<int>{strip->x, strip->y, strip->layer, strip->coords, strip->width,
                              strip->height, strip->mirror, strip->flags}));
  EXPECT_EQ(0, strip->image->cache);
  EXPECT_EQ(0, RunLua("PlayCurrentCommentary()"));
  EXPECT_EQ(0, Sounds_IsSoundPlaying("intro.wav"));
  EXPECT_EQ(0, drevOverlay_GetManager()->overlayCount) << "the strip goes with the sound";
  EXPECT_EQ((std::vector<int>{1, 0}), fakes_.notified) << "one stop when it stops";
  // The Lua functions give nil, not 0, for false: nothing plays, and outro was never started.
  EXPECT_EQ(0,
            RunLua("assert(IsPlayingCommentary() == nil and HasHeardCommentary('outro') == nil)"));
  EXPECT_EQ(0, RunLua("assert(HasHeardCommentary('undefined') == nil)"));
  // With the setting 0 nothing starts.
  kv_Registry_WriteInt("DirectorsCommentary", 0);
  EXPECT_EQ(0, RunLua("SetCommentary('outro') PlayCurrentCommentary()"));
  EXPECT_EQ(0, Sounds_IsSoundPlaying("outro.wav"));
  EXPECT_EQ(0, drevCommentary_IsPlaying());
  EXPECT_EQ(0, RunLua("assert(HasHeardCommentary('outro') == nil)"));
}

// Without its tone the sound cannot start, and a failed start leaves no playing index, no heard
// bit and no strip.
TEST_F(Commentary, ASoundThatDoesNotStartIsNotHeard) {
  std::remove("outro.wav");
  drevCommentary_Select("outro");
  drevCommentary_TogglePlay();
  EXPECT_EQ(0, drevCommentary_IsPlaying());
  EXPECT_EQ(-1, drevCommentary_GetPlaying());
  EXPECT_EQ(0, drevCommentary_HasHeard(1));
  EXPECT_TRUE(Strips().empty());
}

// While the commentary plays, groups 2 and 3 drop to 5; group 1, already at 0, stays silent, and
// groups 0, 4 and 5 keep their volumes.
TEST_F(Commentary, DuckingSparesSilentAndChangedGroups) {
  const int volumes[6] = {100, 0, 90, 80, 70, 60};
  for (int group = 0; group < 6; ++group) Melos_GroupVolume(group, volumes[group]);
  drevCommentary_Select("intro");
  drevCommentary_TogglePlay();
  const int ducked[6] = {100, 0, 5, 5, 70, 60};
  for (int group = 0; group < 6; ++group)
    EXPECT_EQ(ducked[group], Volumes(group)) << group << " (group 1 was silent)";
  EXPECT_EQ(0, MovieHD_GetState().commentaryDuck) << "no movie plays";
  Melos_GroupVolume(2, 40);  // the scripts change a ducked group
  EXPECT_EQ(0, RunLua("EnableCommentary(1)"));
  EXPECT_EQ(1, drevCommentary_IsPlaying()) << "only 0 stops";
  EXPECT_EQ(0, RunLua("EnableCommentary(0)"));
  EXPECT_EQ(0, drevCommentary_IsPlaying());
  // Each ducked group gets back its earlier volume, so group 3 returns to 80, except group 2,
  // which the scripts set to 40 while ducked and which keeps that value.
  const int restored[6] = {100, 0, 40, 80, 70, 60};
  for (int group = 0; group < 6; ++group) EXPECT_EQ(restored[group], Volumes(group)) << group;
  EXPECT_EQ(0, MovieHD_GetState().commentaryDuck);
}

// At(0) shows the first subtitle as one wrapping text object that shows two lines at a time, at x
// 40.
TEST_F(Commentary, SubtitlesShowInTurnAndEndWithTheSound) {
  // The subtitles are the current language's texts of their keys.
  WriteFile("vosk.test.tab", "LINE_A\tLine one\nLINE_B\tLine two\n");
  ASSERT_EQ(1, Polyglot_LoadTable("vosk.test.tab"));
  drevCommentary_Select("intro");
  drevCommentary_TogglePlay();
  At(0);
  ASSERT_EQ(1u, Texts().size());
  TextObject* first = Texts()[0];
  EXPECT_STREQ("Line one", first->text);
  EXPECT_EQ(2, first->lineCount);
  EXPECT_EQ(1u, first->state);
  EXPECT_EQ(0x00288EE6u, first->layout.fgColor);
  EXPECT_EQ(40, first->layout.x);
  EXPECT_EQ(TextFont_GetDefault(), first->layout.font) << "the scripts' talk_font";
  EXPECT_EQ(20 - TextFont_GetBaseline(TextFont_GetDefault()), first->layout.y)
      << "the template's 20, raised by the font's baseline";
  EXPECT_EQ(TEXTFONT_WRAP, first->layout.flags);
  At(1001);  // the first subtitle ends, the second begins
  ASSERT_EQ(1u, Texts().size());
  TextObject* second = Texts()[0];
  EXPECT_STREQ("Line two", second->text);
  At(4999);
  EXPECT_EQ(0, second->firstLine) << "no laid-out lines, nothing to page";
  // The sound's end ends the commentary.
  Sounds_StopSound("intro.wav");
  // One Update after the sound stops ends the commentary, removes its subtitle and sends a single
  // stop notification.
  drevCommentary_Update();
  EXPECT_EQ(0, drevCommentary_IsPlaying());
  EXPECT_TRUE(Texts().empty());
  EXPECT_EQ((std::vector<int>{1, 0}), fakes_.notified) << "started, then stopped once";
}

// Of 251 definitions only the first 250 are kept; the names sort in number order, so track1249 is
// the last entry, at index 249, and track1250 is not found.
TEST_F(Commentary, TheTableHolds250Entries) {
  std::string text;
  for (int i = 0; i < 251; ++i) text += "track" + std::to_string(1000 + i) + "\ns.wav\n0\n";
  WriteFile("commentary_def.txt", text);
  ASSERT_EQ(0, drevCommentary_LoadDefinitions());
  EXPECT_EQ(250, drevCommentary_GetEntryCount());
  EXPECT_EQ(-1, drevCommentary_Find("track1250"));
  EXPECT_EQ(249, drevCommentary_Find("track1249"));
}

// The 30-line definition is dropped as too long and the one with a count of -2 as invalid; reading
// goes on, and "fine" becomes the only entry.
TEST_F(Commentary, ADefinitionWithTooManyLinesIsDropped) {
  std::string text = "toolong\ns.wav\n30\n";
  for (int i = 0; i < 30; ++i) text += "0 /x/ 0 10\n";
  text += "negative\ns.wav\n-2\nfine\nf.wav\n1\n0 /y/ 0 10\n";
  WriteFile("commentary_def.txt", text);
  ASSERT_EQ(0, drevCommentary_LoadDefinitions());
  ASSERT_EQ(1, drevCommentary_GetEntryCount());
  EXPECT_STREQ("fine", drevCommentary_GetEntry(0)->name);
  // With the file gone, loading returns -1 and empties the table rather than keeping the old
  // entries.
  std::remove("commentary_def.txt");
  EXPECT_EQ(-1, drevCommentary_LoadDefinitions());
  EXPECT_EQ(0, drevCommentary_GetEntryCount());
}

// g_block is the byte stream saves write into and restores read back; g_readAt is the read
// position, reset before each restore.
std::vector<uint8_t> g_block;
size_t g_readAt = 0;

int Write(void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  g_block.insert(g_block.end(), bytes, bytes + size);
  return 0;
}

int Read(void* data, size_t size) {
  // Read fails with 1 when fewer than size bytes remain, without moving the read position;
  // otherwise it copies them and advances.
  if (g_readAt + size > g_block.size()) return 1;
  std::memcpy(data, g_block.data() + g_readAt, size);
  g_readAt += size;
  return 0;
}

TEST_F(Commentary, TheComsBlockKeepsSelectionAndHeardBits) {
  drevCommentary_Select("outro");
  drevCommentary_TogglePlay();
  drevCommentary_StopImmediately();
  g_block.clear();
  ASSERT_EQ(0, com_.save(Write));
  // The block is 36 bytes: the first four hold the selected index, lowest byte first, so outro
  // gives 1 in byte 0, and byte 4 holds heard bits, entry 1 giving value 2.
  ASSERT_EQ(36u, g_block.size());
  EXPECT_EQ(1, g_block[0]);
  EXPECT_EQ(2, g_block[4]) << "heard bit 1";
  ASSERT_EQ(0, com_.startup());  // a new game forgets
  drevCommentary_Select("nothing");
  EXPECT_EQ(0, drevCommentary_HasHeard(1));
  g_readAt = 0;
  ASSERT_EQ(0, com_.restore(Read));
  EXPECT_EQ(1, drevCommentary_GetSelected());
  EXPECT_EQ(1, drevCommentary_HasHeard(1));
  // A selection that names no definition selects none.
  for (int32_t bad : {999, -2, 2}) {
    for (int i = 0; i < 4; ++i)
      g_block[i] = static_cast<uint8_t>(static_cast<uint32_t>(bad) >> 8 * i);
    g_readAt = 0;
    ASSERT_EQ(0, com_.restore(Read));
    EXPECT_EQ(-1, drevCommentary_GetSelected()) << bad;
  }
  // Cut to 20 bytes, the block is shorter than the 36 saved, so Read fails and restore returns 1.
  g_block.resize(20);
  g_readAt = 0;
  EXPECT_EQ(1, com_.restore(Read)) << "a short block";
}

// A game saved while the commentary speaks keeps a script's own text but not
// the subtitle or the strip; a load stops the commentary before the text and
// overlay blocks replace what it shows, and the restored game is silent.
TEST_F(Commentary, SavesLeaveOutTheSubtitleAndTheStripAndALoadStopsFirst) {
  // A persistent script text outside the commentary, which must survive the save and load while
  // the subtitle does not.
  TextObject* own = drevText_Create(drevText_GetTemplate(TextTemplate::TextObject), "own");
  ASSERT_NE(own, nullptr);
  drevText_Register(own, 0, TEXT_PERSISTENT);
  drevCommentary_Select("intro");
  drevCommentary_TogglePlay();
  At(0);
  ASSERT_EQ(2u, Texts().size());
  ASSERT_EQ(1u, Strips().size());
  g_block.clear();
  // The text and overlay blocks go one after the other into g_block and are restored in the same
  // order from its start.
  ASSERT_EQ(0, drevText_Save(Write));
  ASSERT_EQ(0, drevOverlay_Save(Write));

  fakes_.notified.clear();
  // StopBeforeReplace ends playback with one stop notification and removes the subtitle and strip
  // at once, before the restores run.
  drevCommentary_StopBeforeReplace();
  EXPECT_EQ(0, drevCommentary_IsPlaying());
  EXPECT_EQ((std::vector<int>{0}), fakes_.notified);
  ASSERT_EQ(1u, Texts().size()) << "the subtitle went with the commentary";
  EXPECT_TRUE(Strips().empty());
  g_readAt = 0;
  ASSERT_EQ(0, drevText_Restore(Read));
  ASSERT_EQ(0, drevOverlay_Restore(Read));
  // The COMS block is appended after the text and overlay data, and its restore reads on from
  // where those restores stopped.
  ASSERT_EQ(0, com_.save(Write));
  ASSERT_EQ(0, com_.restore(Read));
  ASSERT_EQ(1u, Texts().size());
  EXPECT_STREQ("own", Texts()[0]->text);
  EXPECT_TRUE(Strips().empty());
  EXPECT_EQ(0, drevCommentary_IsPlaying());
  drevCommentary_Update();
  EXPECT_EQ(1u, Texts().size());
  // Nothing plays: a second stop does nothing and tells nobody.
  drevCommentary_StopBeforeReplace();
  EXPECT_EQ((std::vector<int>{0}), fakes_.notified);
}

}  // namespace
