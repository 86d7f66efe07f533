// The music script with a small table (STATE_NULL, "town", "forest";
// SEQ_NULL, "chase" of type 4, "fanfare" of type 6) over the library: what
// every transition type leaves playing, fading and waiting at markers,
// queued sequences, hook cycling, the end attribute, the tables' checks and
// the save block.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MelosTestHost.h"
#include "MusicFileCallbacks.h"
#include "SoundsTestHost.h"
#include "melos/MelosInternal.h"
#include "melos/MelosScript.h"
#include "platform/kv_Log.h"

using namespace melos_fixtures;

namespace {

using Lines = std::vector<std::string>;

int32_t LoadNothing(const char*, int32_t) {
  return 0;
}
int FreeNothing(int32_t) {
  return 0;
}

struct Forest {
  int type = 3;
  int hookAttribute = 0;
  int cycle = 0;
  const char* music = "forest";
  int townHookAttribute = 0;
};

std::vector<std::string> TableLines(const Forest& f) {
  return {
      "# states: index id name music type hook cycle fade volume pan",
      "state 0 1000 STATE_NULL - 0 0 0 0 0 0",
      "state 1 1999 town town 2 " + std::to_string(f.townHookAttribute) + " 0 500 100 64",
      "state 2 1001 forest " + std::string(f.music) + " " + std::to_string(f.type) + " " +
          std::to_string(f.hookAttribute) + " " + std::to_string(f.cycle) + " 500 90 32",
      "",
      "sequence 0 2000 SEQ_NULL - 0 0 0 0 0 0",
      "sequence 1 2001 chase chase 4 0 0 0 127 64",
      "sequence 2 2002 fanfare fanfare 6 0 0 0 127 64",
      "name town town.mlc",
      "name forest forest.mlc",
      "name chase chase.mlc",
  };
}

void LoadTables(const std::vector<std::string>& lines) {
  MelosScript_BeginTables();
  for (const std::string& line : lines) {
    const char* why = nullptr;
    ASSERT_EQ(MelosScript_TableLine(line.c_str(), &why), 0) << line << ": " << why;
  }
  ASSERT_EQ(MelosScript_EndTables(nullptr), 0);
}

std::string Hex(int32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", static_cast<unsigned>(v));
  return b;
}

// What the library holds, one line each: the playing sounds, then the
// triggers (arguments up to the last non-zero one), then the fades with the
// value they end at and their heartbeat steps (a fade of n ticks runs n*5/6
// steps).
Lines Library() {
  Lines lines;
  for (int32_t s = Melos_NextSound(0); s > 0; s = Melos_NextSound(s)) {
    const auto p = [s](int32_t param) { return std::to_string(Melos_GetParam(s, param)); };
    lines.push_back("play " + std::to_string(s) + " streamed " + p(MELOS_PARAM_STREAMED) +
                    " block " + p(MELOS_PARAM_BLOCK) + " priority " + p(MELOS_PARAM_PRIORITY) +
                    " group " + p(MELOS_PARAM_GROUP) + " volume " + p(MELOS_PARAM_VOLUME) +
                    " pan " + p(MELOS_PARAM_PAN) + " hook " + std::to_string(Melos_GetHook(s)));
  }
  MelosTriggerEntry triggers[8];
  const int nt = MelosTimed_Triggers(triggers, 8);
  for (int i = 0; i < nt && i < 8; ++i) {
    const MelosTriggerEntry& t = triggers[i];
    std::string line =
        "trigger " + std::to_string(t.sound) + " " + t.marker + " " + std::to_string(t.command);
    int last = 0;
    for (int k = 0; k < 10; ++k)
      if (t.args[k]) last = k + 1;
    for (int k = 0; k < last; ++k) line += " " + std::to_string(t.args[k]);
    lines.push_back(line);
  }
  MelosFadeEntry fades[16];
  const int nf = MelosTimed_Fades(fades, 16);
  for (int i = 0; i < nf && i < 16; ++i)
    lines.push_back("fade " + std::to_string(fades[i].sound) + " " + Hex(fades[i].param) + " " +
                    std::to_string(fades[i].target) + " " + std::to_string(fades[i].steps));
  return lines;
}

Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A streamed music of DC with no markers.
Bytes PlainMusic(int16_t value) {
  MeloBuilder m;
  m.Frmt(0, 16, 48000, 1).Regn(0, 96000).Stop(96000);
  m.data = Pcm16(Constant(48000, value), true);
  return m.Build();
}

// The music files are streams of the test host: "town.mlc" 10001,
// "forest.mlc" 10002 and "chase.mlc" 10003.
class MusicScript : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    Start(Forest{});
  }
  void TearDown() override {
    Melos_Script(MELOS_SCRIPT_SHUTDOWN);
    MelosScript_NullTables();
    LibraryTest::TearDown();
  }
  // Starts the library and the script afresh.
  void Start(const Forest& forest) {
    Melos_Script(MELOS_SCRIPT_SHUTDOWN);
    Melos_Terminate();
    ASSERT_EQ(Melos_Init(), 49);
    host.files[10001] = PlainMusic(1000);
    host.files[10002] = PlainMusic(2000);
    host.files[10003] = PlainMusic(3000);
    MusicFiles::Reset();
    MusicFiles::ids = {{"town.mlc", 10001}, {"forest.mlc", 10002}, {"chase.mlc", 10003}};
    LoadTables(TableLines(forest));
    const MelosScriptHost script{LoadNothing, FreeNothing, MusicFiles::Open, MusicFiles::Close, 1};
    ASSERT_EQ(Melos_Script(MELOS_SCRIPT_INIT, reinterpret_cast<intptr_t>(&script)), 0);
    Take();
  }
  // Enters "town", whose music starts as the stream 10001, and gives it hook
  // 7 so that a change of hook shows.
  void EnterTown() {
    ASSERT_EQ(Melos_SetState(1999), 1999);
    ASSERT_EQ(Melos_SetHook(10001, 7), 0);
    Take();
  }
  // The file callbacks since the last Take, then the streams read.
  Lines Take() {
    Lines taken = MusicFiles::Take();
    for (size_t i = 0; i < host.reads.size(); ++i)
      if (i == 0 || host.reads[i] != host.reads[i - 1])
        taken.push_back("read " + std::to_string(host.reads[i]));
    host.reads.clear();
    return taken;
  }
  // The town's music as EnterTown leaves it.
  const Lines town = {"play 10001 streamed 1 block 2 priority 126 group 4 volume 0 pan 64 hook 7",
                      "fade 10001 0x600 100 25"};
};

TEST_F(MusicScript, TheFirstMusicStartsAsAStream) {
  EXPECT_EQ(Melos_SetState(1999), 1999);
  EXPECT_EQ(Take(), Lines{"open town.mlc"});
  // Silent at first, fading to the record's volume over its 500 ms.
  EXPECT_EQ(Library(),
            (Lines{"play 10001 streamed 1 block 2 priority 126 group 4 volume 0 pan 64 hook 100",
                   "fade 10001 0x600 100 25"}));
  // The same state again changes nothing; an unknown one answers 0.
  EXPECT_EQ(Melos_SetState(1999), 1999);
  EXPECT_EQ(Melos_SetState(1500), 0);
  EXPECT_EQ(Melos_SetState(-1), 1999);
  EXPECT_TRUE(Take().empty());
  // Back to STATE_NULL: the music fades out.
  EXPECT_EQ(Melos_SetState(1000), 1000);
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(Library(),
            (Lines{"play 10001 streamed 1 block 2 priority 126 group 4 volume 0 pan 64 hook 100",
                   "fade 10001 0x600 0 100"}));
  // Ending the script stops every sound.
  Melos_Script(MELOS_SCRIPT_SHUTDOWN);
  EXPECT_TRUE(Library().empty());
}

TEST_F(MusicScript, EveryTransitionType) {
  // The forest's record: 500 ms (30 ticks, 25 steps), volume 90, pan 32.
  const Lines forestFades = {"fade 10002 0x600 90 25", "fade 10002 0x700 32 25"};
  // The stream switches over at once: the town's fades go with it.
  const Lines switched =
      Join({{"play 10002 streamed 1 block 2 priority 126 group 4 volume 0 pan 64 hook 100"},
            forestFades});
  const Lines switchedFiles = {"open forest.mlc", "close 10001", "read 10002"};
  // The change-over waits for a marker of the town: five triggers.
  const auto exits = [](const char* m) {
    const std::string at = std::string("trigger 10001 ") + m + " ";
    return Lines{at + "26 10001 10002 500 1", at + "14 10002 1536 90 30",
                 at + "14 10002 1792 32 30", at + "12 10002 1024 4", at + "15 10002 100"};
  };
  const Lines townPlays = {town[0]};
  const Lines townFades = {town[1]};
  const Lines waitFiles = {"open forest.mlc", "read 10001"};
  struct Case {
    int type;
    Lines library;
    Lines files;
  };
  const Case cases[] = {
      {0, town, {}},
      {1, town, {}},
      {2, switched, switchedFiles},
      {3, switched, switchedFiles},
      {4, Join({{switched[0]}, {"trigger 10002 _end 0"}, forestFades}), switchedFiles},
      {5, town, {}},
      {6, Join({townPlays, {"trigger 12345680 _end 0"}, townFades}), {}},
      {7, Join({townPlays, {"fade 10001 0x600 0 50"}}), {}},
      {8,
       {"play 10001 streamed 1 block 2 priority 126 group 4 volume 0 pan 64 hook 100", town[1]},
       {}},
      {9,
       {"play 10001 streamed 1 block 2 priority 126 group 4 volume 0 pan 64 hook 99",
        "trigger 10001 _end 0", town[1]},
       {}},
      {10, Join({townPlays, exits("exit"), townFades}), waitFiles},
      {11, Join({townPlays, exits("exit2"), townFades}), waitFiles},
      {12,
       Join({{"play 10001 streamed 1 block 2 priority 126 group 4 volume 0 pan 64 hook 99",
              "trigger 10001 clear 15 10001 128"},
             exits("exit"),
             townFades}),
       waitFiles},
      {13, town, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    Forest forest;
    forest.type = c.type;
    Start(forest);
    EnterTown();
    ASSERT_EQ(Library(), town);
    EXPECT_EQ(Melos_SetState(1001), 1001);
    EXPECT_EQ(Library(), c.library);
    EXPECT_EQ(Take(), c.files);
    EXPECT_EQ(MelosScript_CurrentState(), 2);
  }
}

TEST_F(MusicScript, SpecialChangeOvers) {
  // The same music: only its volume and pan fade.
  Forest same;
  same.music = "town";
  Start(same);
  EnterTown();
  Melos_SetState(1001);
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(Library(), (Lines{town[0], "fade 10001 0x600 90 25", "fade 10001 0x700 32 25"}));

  // States sharing a hook attribute keep the musical position.
  Forest shared;
  shared.hookAttribute = shared.townHookAttribute = 7;
  Start(shared);
  EnterTown();
  ASSERT_EQ(Melos_ServiceStreams(), 0);
  for (int i = 0; i < 4; ++i) FillBlock();
  const int at = Melos_GetParam(10001, MELOS_PARAM_POSITION);
  ASSERT_GT(at, 0);
  const int volume = Melos_GetParam(10001, MELOS_PARAM_VOLUME);
  Take();
  Melos_SetState(1001);
  EXPECT_EQ(Take(), (Lines{"open forest.mlc", "close 10001", "read 10002"}));
  EXPECT_EQ(Melos_GetParam(10002, MELOS_PARAM_POSITION), at);
  EXPECT_EQ(Library(), (Lines{"play 10002 streamed 1 block 2 priority 126 group 4 volume " +
                                  std::to_string(volume) + " pan 64 hook 100",
                              "fade 10002 0x600 90 25", "fade 10002 0x700 32 25"}));

  // A file that cannot be opened fades the music out; resident music of
  // group 4 fades out at every change.
  Start(Forest{});
  EnterTown();
  AddDc(100, 500);
  ASSERT_EQ(Melos_StartSound(100, 1), 0);
  ASSERT_EQ(Melos_SetParam(100, MELOS_PARAM_GROUP, 4), 0);
  MusicFiles::failOpen = true;
  Melos_SetState(1001);
  EXPECT_EQ(Take(), Lines{"open forest.mlc"});
  EXPECT_EQ(Library(),
            (Lines{"play 100 streamed 0 block 0 priority 1 group 4 volume 127 pan 64 hook 0",
                   town[0], "fade 10001 0x600 0 50", "fade 100 0x600 0 100"}));
}

TEST_F(MusicScript, HookCycleOfFour) {
  Forest forest;
  forest.type = 2;
  forest.cycle = 4;
  Start(forest);
  EnterTown();
  std::vector<int> hooks;
  for (int i = 0; i < 6; ++i) {
    Melos_SetState(1001);
    hooks.push_back(Melos_GetHook(10002));
    Melos_SetState(1999);
  }
  EXPECT_EQ(hooks, (std::vector<int>{100, 2, 3, 4, 1, 2}));
}

TEST_F(MusicScript, AStateSetDuringASequenceWaitsForItsEnd) {
  EnterTown();
  EXPECT_EQ(Melos_SetSequence(2001), 2001);
  EXPECT_EQ(Take(), (Lines{"open chase.mlc", "close 10001", "read 10003"}));
  // The chase's record: 1000 ms (60 ticks, 50 steps), volume 127, pan 64.
  const Lines chase = {
      "play 10003 streamed 1 block 2 priority 126 group 4 volume 0 pan 64 hook 100",
      "trigger 10003 _end 0", "fade 10003 0x600 127 50", "fade 10003 0x700 64 50"};
  EXPECT_EQ(Library(), chase);
  EXPECT_EQ(MelosScript_Attribute(186), 1);
  EXPECT_EQ(Melos_SetSequence(-1), 2001);
  // Nothing audible happens while the sequence plays.
  EXPECT_EQ(Melos_SetState(1001), 1001);
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(Library(), chase);
  // Its "_end" marker ends it at the next tick; the state's music follows.
  MelosScript_Callback("_end", nullptr);
  EXPECT_EQ(MelosScript_Attribute(MELOS_ATTR_END), 1);
  Melos_Script(MELOS_SCRIPT_TICK);
  EXPECT_EQ(MelosScript_CurrentSequence(), 0);
  EXPECT_EQ(MelosScript_Attribute(MELOS_ATTR_END), 0);
  const Lines files = Take();
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files[0], "open forest.mlc");
  const Lines now = Library();
  ASSERT_FALSE(now.empty());
  EXPECT_EQ(now[0].rfind("play 10002 ", 0), 0u) << now[0];
}

TEST_F(MusicScript, SequencesQueueBehindTypes4And6) {
  EnterTown();
  for (const int first : {2001, 2002}) {
    SCOPED_TRACE(first);
    const int second = first == 2001 ? 2002 : 2001;
    ASSERT_EQ(Melos_SetSequence(first), first);
    const Lines before = Library();
    EXPECT_EQ(Melos_SetSequence(second), first);  // queued
    EXPECT_EQ(MelosScript_NextSequence(), second - 2000);
    EXPECT_EQ(Library(), before);
    // Ending the first starts the queued one.
    EXPECT_EQ(Melos_SetSequence(0), second);
    EXPECT_EQ(MelosScript_CurrentSequence(), second - 2000);
    EXPECT_EQ(MelosScript_NextSequence(), 0);
    EXPECT_NE(Library(), before);
    EXPECT_EQ(Melos_SetSequence(2000), 2000);
  }
  EXPECT_EQ(Melos_SetSequence(2399), -1);
}

TEST_F(MusicScript, TheEndAttributeEndsTheSequenceAtTheNextTick) {
  EnterTown();
  Melos_SetSequence(2001);
  EXPECT_EQ(Melos_SetAttribute(MELOS_ATTR_END, 1), 1);
  EXPECT_EQ(MelosScript_CurrentSequence(), 1);
  Melos_Script(MELOS_SCRIPT_TICK);
  EXPECT_EQ(MelosScript_CurrentSequence(), 0);
  // A tick with no music stream playing ends a sequence too.
  Melos_SetSequence(2001);
  Melos_StopAllSounds();
  Melos_Script(MELOS_SCRIPT_TICK);
  EXPECT_EQ(MelosScript_CurrentSequence(), 0);
}

TEST_F(MusicScript, AttributesAndOpcodes) {
  EXPECT_EQ(Melos_SetCuePoint(5), 0);
  EXPECT_EQ(Melos_SetAttribute(12, 7), 7);
  EXPECT_EQ(Melos_SetAttribute(12, -1), 7);
  EXPECT_EQ(Melos_SetAttribute(228, 1), 0);
  EXPECT_EQ(Melos_SetAttribute(-2, 1), 0);
  // Attribute -1 pauses (0) and resumes (1) the library: its pause depth
  // shows through the next pause.
  EXPECT_EQ(Melos_SetAttribute(-1, 0), 0);
  EXPECT_EQ(Melos_Pause(), 2);
  EXPECT_EQ(Melos_Resume(), 1);
  EXPECT_EQ(Melos_SetAttribute(-1, 1), 0);
  EXPECT_EQ(Melos_Pause(), 1);
  EXPECT_EQ(Melos_Resume(), 0);
  EXPECT_EQ(Melos_SetAttribute(-1, -1), 0);
  EXPECT_EQ(MelosScript_Attribute(12), 0);
  // The names of the states and sequences, as far as they fit.
  char names[64];
  EXPECT_EQ(Melos_Script(MELOS_SCRIPT_ATTRIBUTE, MELOS_ATTR_NAMES,
                         reinterpret_cast<intptr_t>(names), sizeof names),
            6);
  EXPECT_STREQ(names, "STATE_NULL");
  EXPECT_STREQ(names + 11, "town");
  EXPECT_EQ(Melos_SetAttribute(MELOS_ATTR_NAMES, 12345), 6);  // no buffer: nothing written
  EXPECT_EQ(Melos_Script(99), -1);
  const MelosScriptHost none{};
  EXPECT_EQ(Melos_Script(MELOS_SCRIPT_INIT, reinterpret_cast<intptr_t>(&none)), -1);
  Melos_Script(MELOS_SCRIPT_SHUTDOWN);
  EXPECT_EQ(Melos_SetCuePoint(5), -1);
  EXPECT_EQ(Melos_SetState(1999), -1);
}

TEST_F(MusicScript, SaveAndRestore) {
  EnterTown();
  Melos_SetSequence(2001);
  Melos_SetSequence(2002);  // queued
  Melos_SetAttribute(40, 3);
  std::vector<uint8_t> block(MELOS_SCRIPT_SAVE + MELOS_FILE_SAVE_ROOM);
  EXPECT_EQ(Melos_Script(MELOS_SCRIPT_SAVE_BLOCK, reinterpret_cast<intptr_t>(block.data()), 923),
            -1);
  const int length =
      Melos_Script(MELOS_SCRIPT_SAVE_BLOCK, reinterpret_cast<intptr_t>(block.data()), block.size());
  ASSERT_EQ(length, MELOS_SCRIPT_SAVE + 8 + MELOS_FILE_RECORD);  // the chase's file

  Start(Forest{});
  ASSERT_EQ(Melos_StartStream(10003, 126, 2), 0);  // the chase plays on
  EXPECT_EQ(Melos_Script(MELOS_SCRIPT_RESTORE, reinterpret_cast<intptr_t>(block.data()), length),
            length);
  EXPECT_EQ(MelosScript_CurrentState(), 1);
  EXPECT_EQ(MelosScript_CurrentSequence(), 1);
  EXPECT_EQ(MelosScript_NextSequence(), 2);
  EXPECT_EQ(MelosScript_Attribute(40), 3);
  EXPECT_EQ(MelosScript_Attribute(186), 1);
  EXPECT_EQ(MelosFiles_Find("chase.mlc"), 10003);
  // Indices outside the tables are damage.
  block[0] = 9;
  EXPECT_EQ(Melos_Script(MELOS_SCRIPT_RESTORE, reinterpret_cast<intptr_t>(block.data()), length),
            0);
}

// The script over the library itself: the music files are streams of the
// test host, "town.mlc" as 10001 and "forest.mlc" as 10002.
class MusicScriptOverLibrary : public LibraryTest {
 protected:
  static int32_t OpenMusic(const char* name, int32_t hint) {
    if (hint) return hint;
    if (std::string(name) == "town.mlc") return 10001;
    if (std::string(name) == "forest.mlc") return 10002;
    return 0;
  }
  void TearDown() override {
    Melos_Script(MELOS_SCRIPT_SHUTDOWN);
    MelosScript_NullTables();
    LibraryTest::TearDown();
  }
  void StartScript(int forestType) {
    Forest forest;
    forest.type = forestType;
    LoadTables(TableLines(forest));
    const MelosScriptHost script{LoadNothing, FreeNothing, OpenMusic, FreeNothing, 1};
    ASSERT_EQ(Melos_Script(MELOS_SCRIPT_INIT, reinterpret_cast<intptr_t>(&script)), 0);
  }
  // A streamed music of DC with one marker 1000 frames in.
  static Bytes MarkedMusic(const char* marker, int16_t value) {
    MeloBuilder m;
    m.Frmt(0, 16, 48000, 1).Regn(0, 2000).Text(2000, marker).Regn(2000, 94000).Stop(96000);
    m.data = Pcm16(Constant(48000, value), true);
    return m.Build();
  }
};

// The change-overs at a marker: the stream switch takes the old music's
// triggers away while they fire, and the volume and pan fades, the group
// and the hook that follow it still reach the new music.
TEST_F(MusicScriptOverLibrary, ChangeOversAtAMarkerFadeTheNextMusic) {
  struct Case {
    int type;
    const char* marker;
  };
  for (const Case& c : {Case{10, "exit"}, Case{11, "exit2"}, Case{12, "exit"}}) {
    SCOPED_TRACE(c.type);
    host.files[10001] = MarkedMusic(c.marker, 1000);
    host.files[10002] = MarkedMusic("verse", 2000);
    StartScript(c.type);
    ASSERT_EQ(Melos_SetState(1999), 1999);  // the town's music starts
    ASSERT_EQ(Melos_GetParam(10001, MELOS_PARAM_PLAYING), 1);
    Melos_ServiceStreams();
    ASSERT_EQ(Melos_SetState(1001), 1001);  // the forest waits for the marker
    EXPECT_EQ(Melos_CountTriggers(10001, reinterpret_cast<const char*>(-1), -1),
              c.type == 12 ? 6 : 5);
    FillBlock();
    EXPECT_EQ(Melos_GetParam(10001, MELOS_PARAM_PLAYING), 0);
    EXPECT_EQ(Melos_GetParam(10002, MELOS_PARAM_PLAYING), 1);
    EXPECT_EQ(Melos_CountTriggers(-1, reinterpret_cast<const char*>(-1), -1), 0);
    EXPECT_EQ(Melos_GetParam(10002, MELOS_PARAM_GROUP), 4);
    EXPECT_EQ(Melos_GetHook(10002), 100);
    // The forest's record: volume 90 and pan 32 over 500 ms (25 steps).
    for (int i = 0; i < 25; ++i) MelosFades_Step();
    EXPECT_EQ(Melos_GetParam(10002, MELOS_PARAM_VOLUME), 90);
    EXPECT_EQ(Melos_GetParam(10002, MELOS_PARAM_PAN), 32);
    Melos_Script(MELOS_SCRIPT_SHUTDOWN);
    Melos_StopAllSounds();
  }
}

TEST(MusicTables, BadFilesLeaveOnlyTheNullRows) {
  const std::vector<std::string> good = TableLines(Forest{});
  struct Case {
    size_t line;  // replaced
    const char* text;
  };
  const Case cases[] = {
      {1, "state 0 1000 NOT_NULL - 0 0 0 0 0 0"},
      {2, "state 1 1998 town town 2 0 0 500 100 64"},
      {3, "state 3 1001 forest forest 3 0 0 500 90 32"},
      {3, "state 2 1999 forest forest 3 0 0 500 90 32"},
      {3, "state 2 1001 forest forest 3 225 0 500 90 32"},
      {3, "state 2 1001 forest forest 3 0 0 500 128 32"},
      {3, "state 2 1001 forest forest 3 0 0 500 90"},
      {3, "state 2 2001 forest forest 3 0 0 500 90 32"},
      {3, "state 2 1001 a_name_of_more_than_23_chars forest 3 0 0 500 90 32"},
      {5, "sequence 0 2001 SEQ_NULL - 0 0 0 0 0 0"},
      {8, "name town"},
      {8, "tune town town.mlc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> lines = good;
    lines[c.line] = c.text;
    MelosScript_BeginTables();
    bool bad = false;
    for (const std::string& line : lines) bad = MelosScript_TableLine(line.c_str(), nullptr) || bad;
    const char* why = nullptr;
    EXPECT_TRUE(MelosScript_EndTables(&why) != 0 || bad);
    EXPECT_NE(why, nullptr);
    EXPECT_EQ(MelosScript_StateCount(), 1);
    EXPECT_EQ(MelosScript_SequenceCount(), 1);
    EXPECT_EQ(MelosScript_State(0)->id, 1000);
    EXPECT_EQ(MelosScript_Sequence(0)->id, 2000);
  }
  // The highest hook attribute that keeps its counter in the table is fine.
  std::vector<std::string> lines = good;
  lines[3] = "state 2 1001 forest forest 3 224 0 500 90 32";
  LoadTables(lines);
  EXPECT_EQ(MelosScript_StateCount(), 3);
  MelosScript_NullTables();
}

// A name row whose file name (or music name) is too long for the table is
// left out alone, with a line that names it: the other rows stand.
TEST(MusicTables, ALongNameLeavesOutItsRowAlone) {
  const std::string longFile(32, 'f'), longerFile(45, 'g'), longMusic(33, 'm');
  std::vector<std::string> lines = TableLines(Forest{});
  lines[9] = "name forest " + longFile + ".mlc";
  lines.push_back("name chase " + longerFile);
  lines.push_back("name " + longMusic + " music.mlc");
  lines.push_back("name town other.mlc");
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  std::ofstream("music.txt", std::ios::binary) << text;
  kv_Log_ResetForTest();
  std::remove("music_names.log");
  ASSERT_EQ(kv_Log_Open("music_names.log"), 1);
  HostServices hs{};
  ModuleDescriptor module{};
  melos_fixtures::StartSounds(&hs, &module);
  EXPECT_EQ(MelosScript_StateCount(), 3);
  EXPECT_EQ(MelosScript_SequenceCount(), 3);
  melos_fixtures::StopSounds(&module);
  kv_Log_ResetForTest();
  std::remove("music.txt");
  std::ifstream in("music_names.log", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove("music_names.log");
  for (const std::string& line :
       {"[Sounds] - music.txt line 10: the name row of \"forest\" is left out: its file name \"" +
            longFile + ".mlc\" is longer than 31 characters",
        "[Sounds] - music.txt line 12: the name row of \"chase\" is left out: its file name \"" +
            longerFile + "\" is longer than 31 characters",
        "[Sounds] - music.txt line 13: the name row of \"" + longMusic +
            "\" is left out: its music name is longer than 31 characters",
        std::string("[Sounds] - music.txt: 3 states, 3 sequences")}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("only the null state and sequence remain"), std::string::npos) << log;
}

// music.txt is read a line at a time, a megabyte of blank lines among them;
// a quit of the program pending stops the read, and only the null rows stand.
TEST(MusicTables, APendingQuitCutsTheReadShort) {
  const std::string text = melos_fixtures::WorstMusicTable(64 << 10);
  std::ofstream("music.txt", std::ios::binary) << text;
  kv_Log_ResetForTest();
  std::remove("music_quit.log");
  ASSERT_EQ(kv_Log_Open("music_quit.log"), 1);
  HostServices hs{};
  ModuleDescriptor module{};
  melos_fixtures::StartSounds(&hs, &module);
  EXPECT_EQ(MelosScript_StateCount(), MELOS_STATES);
  // The host starts again, as at a game's restart, with the quit pending.
  module.shutdown();
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  ASSERT_EQ(SoundsInitialize(&hs, &module), 0);
  ASSERT_EQ(module.startup(), 0);
  SDL_FlushEvent(SDL_QUIT);
  EXPECT_EQ(MelosScript_StateCount(), 1);
  melos_fixtures::StopSounds(&module);
  kv_Log_ResetForTest();
  std::remove("music.txt");
  std::ifstream in("music_quit.log", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove("music_quit.log");
  const char* line =
      "[Sounds] - music.txt line 4096: its reading was cut short: the program is quitting; only "
      "the null state and sequence remain";
  EXPECT_NE(log.find(line), std::string::npos) << log;
}

// music.txt, read at the music host's start, gives its tables up to its bound
// of 1 MB; one byte more is refused unread with one log line, and only the
// null rows stand, as without the file.
TEST(MusicTables, AFileBeyondItsBoundStandsAsAMissingOne) {
  std::string text;
  for (const std::string& line : TableLines(Forest{})) text += line + "\n";
  while (text.size() + 80 <= (size_t{1} << 20)) text += "# " + std::string(77, '-') + "\n";
  text.resize(size_t{1} << 20, '\n');
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("music_bound.log"), 1);
  for (const bool over : {false, true}) {
    SCOPED_TRACE(over ? "one byte over" : "at the bound");
    std::ofstream("music.txt", std::ios::binary) << text;
    if (over) {
      ASSERT_EQ(truncate("music.txt", (off_t{1} << 20) + 1), 0);
    }
    HostServices hs{};
    ModuleDescriptor module{};
    melos_fixtures::StartSounds(&hs, &module);
    EXPECT_EQ(MelosScript_StateCount(), over ? 1 : 3);
    melos_fixtures::StopSounds(&module);
  }
  kv_Log_ResetForTest();
  std::remove("music.txt");
  std::ifstream in("music_bound.log", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string line =
      "[Res] - music.txt is larger than 1 MB, the most the music table may be: refused";
  const size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
}

}  // namespace
