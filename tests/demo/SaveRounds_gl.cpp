// Saves and loads of the whole game checked against the state they carry.
//
// Seeded rounds of script calls (actors in costumes named under every
// spelling the file layer takes, each worn in turn and every one worn,
// walks, costume stacks and chores, sets and setups, primitives, text
// objects, sounds, music states, tasks and globals), each round ended by a
// save and a load of it: every costume a script names is worn, and what the
// load gives back must be what the save wrote, block for block. The seeds
// are fixed, so a failing round is played again exactly; a found difference
// names the block it is in.
//
// And a load that its own game refuses leaves the game that was running,
// never a new one.
//
// The saves the demo game writes as it is played (its own scripts: three
// actors, two of them in one costume, its text objects and tasks; mid-walk,
// with primitives and text, mid-cutscene, in the hall) are the corpus that
// every test and fuzz target walking saves reads: SaveCorpus writes them,
// each as the game state in the clear, into the folder $VQ_SAVE_CORPUS, and
// the corpus sweep loads each back and each block of each damaged.
//
// The corpus that each save version's build wrote is kept in the tree
// (tests/fixtures/saves/v<version>/): every later build loads each of those
// saves and reads the game as a player and a script would, which must be
// what the build that wrote it read.
//
// The engine starts once per process: each play runs in a child process.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../TestStagedGame.h"
#include "GameInChild.h"
#include "engine/drevMain.h"
#include "engine/drevMain_Save.h"
#include "engine/drevRoom.h"
#include "lua31/lua31.h"
#include "platform/kv_Log.h"

namespace {

using namespace gamechild;

// The boot script: the demo's yard with no actor, and the steps the rounds
// call. Each step takes whole numbers the test draws; what they pick in a
// list of n is taken round it.
constexpr char kBootScript[] = R"(
function log(text)
  PrintMessage("[Rounds] - " .. text .. "\n")
end

-- The costumes under every spelling the file layer takes: a bare name (one
-- from an archive), its folder with either separator, "..", letter case; a
-- costume whose folder no bare name reaches; and another file of the
-- walker's name in that folder, which is a costume of its own.
spellings = {"walker.cos", "QUILL.COS", "x_spot.cos", "Costumes\\walker.cos",
             "Costumes/../Costumes/walker.cos", "WALKER.COS", "Quill.Cos",
             "costumes/X_Spot.COS", "Wardrobe\\porter.cos", "Wardrobe\\walker.cos",
             "wardrobe/Walker.cos"}
spelling_count = 11
sets = {"demo.set", "hall.set"}
music = {1001, 1002, 1999}

function nth(list, count, i)
  if count == 0 then return nil end
  while i > count do i = i - count end
  return list[i]
end

function counter(turns)
  local n = 0
  while n < turns do
    break_here()
    n = n + 1
  end
  counted = (counted or 0) + n
end

function step(kind, a, b, c)
  if kind == 1 then
    -- A new actor while there is room, else another costume on one.
    local actor = nth(actors, actor_count, a)
    if actor_count < 12 then
      actor = LoadActor("a" .. actor_count, 1, 0)
      PutActorInSet(actor, current_set)
      PutActorAt(actor, b / 100 - 5, c / 100 - 5, 0)
      actor_count = actor_count + 1
      actors[actor_count] = actor
    end
    -- Each spelling in turn, so that every one is worn.
    worn = worn + 1
    local costume = nth(spellings, spelling_count, worn)
    if not SetActorCostume(actor, costume) then
      unworn = (unworn or "") .. " " .. costume
    end
  elseif kind == 2 then
    local actor = nth(actors, actor_count, a)
    if actor then WalkActorTo(actor, b / 100 - 5, c / 100 - 5, 0) end
  elseif kind == 3 then
    local actor = nth(actors, actor_count, a)
    if actor and c > 500 then PushActorCostume(actor, nth(spellings, spelling_count, b))
    elseif actor then PopActorCostume(actor) end
  elseif kind == 4 then
    local actor = nth(actors, actor_count, a)
    if actor then PlayActorChoreLooping(actor, b - 1) end
  elseif kind == 5 then
    current_set = nth(sets, 2, a)
    MakeCurrentSet(current_set)
    MakeCurrentSetup(0)
  elseif kind == 6 then
    prim_count = prim_count + 1
    if c > 500 then
      prims[prim_count] = DrawRectangle(a, b, a + c / 10, b + c / 20)
    else
      prims[prim_count] = DrawLine(a, b, c, a)
    end
  elseif kind == 7 then
    local prim = nth(prims, prim_count, a)
    if prim then KillPrimitive(prim) end
  elseif kind == 8 then
    text_count = text_count + 1
    texts[text_count] = MakeTextObject("line " .. a .. " of " .. b,
                                       {x = b / 2, y = c / 3, font = font})
  elseif kind == 9 then
    local text = nth(texts, text_count, a)
    if text then KillTextObject(text) end
  elseif kind == 10 then
    MelosStartSound("tone.mlu", 64, 0)
  elseif kind == 11 then
    MelosSetState(nth(music, 3, a))
  elseif kind == 12 then
    start_task(counter, a)
  elseif kind == 13 then
    kept[a] = {b, "kept " .. c, kept[b]}
  end
end

function BOOT(resume, parameter)
  font = LockFont("demo.laf")
  current_set = "demo.set"
  MakeCurrentSet(current_set)
  MakeCurrentSetup(0)
  actors, actor_count = {}, 0
  prims, prim_count = {}, 0
  texts, text_count = {}, 0
  kept = {}
  worn = 0
  log("ready")
end
)";

constexpr int kStepKinds = 13;

// The state the rollback of a load would keep: every block but the
// scripts' data (which the scripts read from the save themselves).
std::vector<uint8_t> State() {
  std::vector<uint8_t> bytes;
  EXPECT_EQ(0, drevMain_SerializeState(&bytes));
  return bytes;
}

// Where a block lies in a state: its name, and its first byte (its start
// magic) and the byte after its end magic.
struct Span {
  std::string name;
  size_t start, end;
};

// A state cut into its blocks, by name ("LCBS", ...; "mode" the render-mode
// word): each block's bytes between its start and end magic, and with
// `spans`, where each block lies, in the stream's order. Empty when the
// stream does not have the blocks' order.
std::map<std::string, std::vector<uint8_t>> Blocks(const std::vector<uint8_t>& state,
                                                   std::vector<Span>* spans = nullptr) {
  static const char* const kOrder[] = {"LCBS", "COSS", "RESS", "TEXS", "ROMS", "COMS", "ACTS",
                                       "RNDS", "PRMS", "TLVS", "OVRS", "DLGS", "HOTS", "LUAS",
                                       "MELS"};
  std::map<std::string, std::vector<uint8_t>> blocks;
  const auto at = [&](size_t pos, const std::string& magic) {
    return pos + 4 <= state.size() && std::memcmp(state.data() + pos, magic.data(), 4) == 0;
  };
  size_t pos = 4;
  for (size_t b = 0; b < std::size(kOrder); ++b) {
    const std::string name = kOrder[b];
    if (name == "LUAS") {  // the render-mode word comes first
      blocks["mode"].assign(state.begin() + pos, state.begin() + pos + 4);
      pos += 4;
    }
    if (!at(pos, name)) return name == "MELS" && pos == state.size() ? blocks : decltype(blocks){};
    const std::string endMagic = name.substr(0, 3) + "E";
    // The block ends where its end magic stands before the next block's
    // start (or the render-mode word, or the end of the stream).
    size_t end = pos + 4;
    for (;; ++end) {
      if (end + 4 > state.size()) return {};
      if (!at(end, endMagic)) continue;
      const size_t next = end + 4;
      const bool last = b + 1 == std::size(kOrder) || name == "HOTS" || name == "LUAS";
      if ((last && (name != "HOTS" || next + 4 <= state.size())) ||
          (!last && at(next, kOrder[b + 1])))
        break;
    }
    blocks[name].assign(state.begin() + pos + 4, state.begin() + end);
    if (spans) spans->push_back({name, pos, end + 4});
    pos = end + 4;
  }
  return pos == state.size() ? blocks : decltype(blocks){};
}

// The names of the resources a state's resource block holds, sorted.
std::multiset<std::string> ResourceNames(const std::vector<uint8_t>& block) {
  std::multiset<std::string> names;
  uint32_t count = 0;
  size_t at = 4;
  if (block.size() >= 4) std::memcpy(&count, block.data(), 4);
  for (uint32_t i = 0; i < count && at + 4 <= block.size(); ++i) {
    uint32_t length = 0;
    std::memcpy(&length, block.data() + at, 4);
    at += 4;
    if (at + length + 12 > block.size()) break;
    names.emplace(reinterpret_cast<const char*>(block.data() + at), length);
    at += length + 12;  // the name, its tag and its saved id
  }
  return names;
}

// Where a loaded state differs from the saved one it was loaded from: the
// blocks named, or "" when none does. A load numbers the resources anew, so
// the blocks that name resources by their number (text objects, sets,
// actors, the scripts' state) must keep their size, the resource block must
// hold no resource that the save did not (a save also keeps what a costume
// that nothing wears any more still holds, its models and keyframes, while
// it stays loaded until the memory budget takes it; the load loads those
// again but nothing holds them there), and every other block must come
// back byte for byte. The music block is left out: the music plays on its
// own thread, in real time, between the save and the load.
std::string Differences(const std::vector<uint8_t>& saved, const std::vector<uint8_t>& loaded) {
  const auto before = Blocks(saved);
  const auto after = Blocks(loaded);
  if (before.empty() || after.empty()) return "a state not cut into blocks";
  static const std::set<std::string> kNumbered = {"TEXS", "ROMS", "ACTS", "LUAS"};
  std::string out;
  for (const auto& [name, bytes] : before) {
    const auto other = after.find(name);
    if (name == "MELS" || other == after.end()) continue;
    bool same = bytes == other->second;
    if (kNumbered.count(name)) same = bytes.size() == other->second.size();
    if (name == "RESS") {
      const auto held = ResourceNames(bytes);
      same = true;
      for (const std::string& resource : ResourceNames(other->second)) {
        same = same && held.count(resource) > 0;
      }
    }
    if (!same) {
      out += (out.empty() ? "" : " ") + name + " (" + std::to_string(bytes.size()) + " and " +
             std::to_string(other->second.size()) + " bytes)";
    }
  }
  return out;
}

// The frame's dispatch until no save operation runs (the disk threads are
// waited for), then once more for what a thread posted.
void Settle() {
  for (;;) {
    drevMain_SaveDispatch();
    if (drevMain_saveIoState.load() == kSaveIoIdle && !drevMain_saveRequest.load() &&
        !drevMain_loadRequest.load())
      break;
    SDL_Delay(1);
  }
  drevMain_SaveDispatch();
}

// Saves the game to the slot as the scripts' Save does; *saved is the state
// as the save wrote it (taken in the same frame, before anything moved).
void SaveTo(int slot, std::vector<uint8_t>* saved) {
  drevMain_RequestSave(slot, "0101", 1, "rounds");
  drevMain_SaveDispatch();
  *saved = State();
  Settle();
}

// Loads the slot as the scripts' Load does: true when the game was loaded.
bool LoadFrom(int slot) {
  drevMain_RequestLoad(slot, 0);
  Settle();
  return drevMain_TakeJustLoaded() != 0;
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void RunScript(const std::string& code) {
  WriteText("step.lua", code);
  ASSERT_EQ(0, lua_dofile("step.lua")) << code << ": " << lua_lasterror();
}

void Step(int kind, int a, int b, int c) {
  lua_beginblock();
  lua_pushnumber(static_cast<float>(kind));
  lua_pushnumber(static_cast<float>(a));
  lua_pushnumber(static_cast<float>(b));
  lua_pushnumber(static_cast<float>(c));
  const int failed = lua_callfunction(lua_getglobal("step"));
  lua_endblock();
  EXPECT_EQ(0, failed) << "step " << kind << "(" << a << ", " << b << ", " << c
                       << "): " << lua_lasterror();
}

// The game of a copy of the staged demo, its boot script replaced by `boot`
// unless that is null (the demo's own scripts).
bool StartGame(const char* name, Game* game, const char* boot = kBootScript) {
  const fs::path folder = fs::current_path() / name;
  if (vqtest::StagedGameCopy(folder, "VQ_GAME_DIR", false).empty()) return false;
  if (boot) WriteText(folder / "_system.lua", boot);
  // A costume in a folder that no bare name reaches, and another file of the
  // walker's name there (the marker's costume).
  std::error_code error;
  fs::create_directories(folder / "Wardrobe", error);
  fs::copy_file(folder / "Costumes" / "walker.cos", folder / "Wardrobe" / "porter.cos", error);
  if (error) return false;
  fs::copy_file(folder / "Costumes" / "x_spot.cos", folder / "Wardrobe" / "walker.cos", error);
  if (error) return false;
  if (!game->Start(folder) || !game->Await(boot ? "ready" : "the yard is ready", 100)) return false;
  // The first load makes the pictures of the load's progress bar, which the
  // overlays' block keeps from then on: a save and a load of the new game
  // come first.
  std::vector<uint8_t> saved;
  SaveTo(9, &saved);
  return LoadFrom(9);
}

// ---- Rounds --------------------------------------------------------------------------

void PlayRounds() {
  Game game("[Rounds] - ");
  ASSERT_TRUE(StartGame("game_rounds", &game)) << ReadAll("messages.txt");
  std::vector<uint8_t> saved;
  for (const unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    auto draw = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)) + 1; };
    for (int round = 0; round < 12; ++round) {
      for (int s = 0; s < 8; ++s) {
        Step(draw(kStepKinds), draw(12), draw(1000), draw(1000));
        game.Frames(draw(3) - 1);
      }
      lua_beginblock();
      const lua_Object unworn = lua_getglobal("unworn");
      ASSERT_TRUE(lua_isnil(unworn)) << "costumes not worn:" << lua_getstring(unworn);
      lua_endblock();
      SaveTo(1, &saved);
      game.Frames(draw(4));  // the game moves on from the save
      ASSERT_TRUE(LoadFrom(1)) << "seed " << seed << ", round " << round << "\n"
                               << ReadAll("Vosk.log");
      const std::string difference = Differences(saved, State());
      ASSERT_EQ("", difference) << "seed " << seed << ", round " << round;
    }
  }
}

TEST(SaveRounds, EveryRoundOfCallsComesBackAsItWasSaved) {
  InChild(PlayRounds, "the rounds of saves and loads");
}

// ---- A refused load ------------------------------------------------------------------

// Two actors in one costume file named two ways: the save is written, and
// its load either gives the saved game back or is refused and leaves the
// game that was running, whole. Before, the load was refused, the running
// game's own state was refused too, and a new game replaced it.
void RefuseTheLoad() {
  Game game("[Rounds] - ");
  ASSERT_TRUE(StartGame("game_refused", &game)) << ReadAll("messages.txt");
  RunScript(
      "chest = LoadActor('chest', 1, 0) PutActorInSet(chest, 'demo.set')\n"
      "SetActorCostume(chest, 'walker.cos') PutActorAt(chest, 1, 1, 0)\n"
      "crate = LoadActor('crate', 1, 0) PutActorInSet(crate, 'demo.set')\n"
      "SetActorCostume(crate, 'Costumes\\\\walker.cos') PutActorAt(crate, -1, 1, 0)\n"
      "marker = 'saved'");
  std::vector<uint8_t> saved;
  SaveTo(1, &saved);
  RunScript("marker = 'running' PutActorAt(crate, 2, 2, 0) MakeCurrentSet('hall.set')");
  game.Frames(2);
  const std::vector<uint8_t> before = State();
  const bool loaded = LoadFrom(1);
  const std::vector<uint8_t> after = State();
  EXPECT_EQ(0, drevMain_newGameRequest.load());
  EXPECT_EQ(std::string::npos, ReadAll("Vosk.log").find("starting new game"));
  EXPECT_EQ("", Differences(loaded ? saved : before, after))
      << (loaded ? "loaded" : "refused") << "\n"
      << ReadAll("Vosk.log");
  lua_beginblock();
  const lua_Object marker = lua_getglobal("marker");
  EXPECT_STREQ(loaded ? "saved" : "running", lua_isstring(marker) ? lua_getstring(marker) : "");
  lua_endblock();
}

TEST(SaveRounds, ARefusedLoadLeavesTheRunningGame) {
  InChild(RefuseTheLoad, "the refused load");
}

// ---- The corpus of the demo's own saves ---------------------------------------------

fs::path CorpusFolder() {
  const char* folder = std::getenv("VQ_SAVE_CORPUS");
  return folder ? fs::path(folder) : fs::path();
}

// What the demo does before each of its saves (a chunk of its own scripts'
// calls, after the scene has said `after` when that is given) and the
// frames it plays on before saving.
struct Situation {
  const char* name;
  const char* calls;
  int frames;
  const char* after = nullptr;
};
const Situation kSituations[] = {
    // Just started: Quill, and the crate and the chest in one costume file,
    // the title and help lines, the camera's, saves' and heartbeat's tasks.
    {"yard", "", 2},
    {"mid_walk", "act(walk_floor, {x = 2.6, y = 1.2})", 8},
    {"primitives_and_text",
     "DrawRectangle(40, 50, 200, 120, {color = MakeColor(200, 40, 40), filled = 1})\n"
     "DrawLine(10, 400, 600, 300, {color = MakeColor(250, 250, 250)})\n"
     "MakeTextObject(\"a note on the corpus\", {x = 320, y = 200, font = demo_font})",
     2},
    {"mid_cutscene",
     "start_task(function()\n"
     "  if StartFullscreenMovie(\"gate.snm\", nil) then\n"
     "    log(\"the corpus cutscene plays\")\n"
     "    while IsMoviePlaying() do break_here() end\n"
     "  end\n"
     "  log(\"the corpus cutscene is over\")\n"
     "end)",
     6},
    {"in_the_hall", "change_set(\"hall.set\", 11.4, 3.0, 0.5, 180)", 4,
     "the corpus cutscene is over"},
};

// The game state of the slot's file in the clear; empty when it is not one.
std::vector<uint8_t> SlotState(int slot) {
  std::ifstream in(kv_Save_GetGameStatePath(slot), std::ios::binary);
  const std::vector<uint8_t> packed((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
  std::vector<uint8_t> state(kSaveBufferSize);
  uLongf size = state.size();
  if (packed.empty() || uncompress(state.data(), &size, packed.data(), packed.size()) != Z_OK) {
    return {};
  }
  state.resize(size);
  return state;
}

// Writes a game state as the slot's file, compressed as a save does.
void PutSlotState(int slot, const std::vector<uint8_t>& state) {
  std::vector<uint8_t> packed(compressBound(state.size()));
  uLongf size = packed.size();
  ASSERT_EQ(Z_OK, compress(packed.data(), &size, state.data(), state.size()));
  ASSERT_EQ(0,
            kv_Save_WriteSlot(slot, packed.data(), static_cast<uint32_t>(size), "corpus", 0, ""));
}

// Closures the corpus's games keep beside the demo's own, whose up-values
// the text names in one order and the code numbers in another (a while's
// condition is compiled after its body; a constructor's items as they are
// parsed), each read through its up-values.
constexpr char kCorpusClosures[] = R"(
corpus_closures = {}
local p, q, twin = "p", "q", "p"
corpus_closures.joined = function(z) return %p .. %q .. z end
corpus_closures.looped = function()
  local s = nil
  while not s and %p do s = %q end
  return s .. %p
end
corpus_closures.paired = function(z) return (%p or {%twin, z}) end
)";

// Plays the demo and saves it in each situation through its own save
// (F5's), each save's game state written to the corpus folder.
void WriteCorpusInto(const fs::path& corpus) {
  ASSERT_FALSE(corpus.empty()) << "VQ_SAVE_CORPUS names no folder";
  std::error_code error;
  fs::remove_all(corpus, error);
  ASSERT_TRUE(fs::create_directories(corpus, error)) << corpus << ": " << error.message();
  Game game;
  ASSERT_TRUE(StartGame("game_corpus", &game, nullptr)) << ReadAll("messages.txt");
  RunScript(kCorpusClosures);
  size_t saves = 0;
  for (const Situation& situation : kSituations) {
    if (situation.after) {
      ASSERT_TRUE(game.Await(situation.after, 3000)) << situation.name;
    }
    if (situation.calls[0]) RunScript(situation.calls);
    game.Frames(situation.frames);
    RunScript("save_game(2)");
    ASSERT_TRUE(game.Await("saved: ", 100, ++saves)) << situation.name << "\n"
                                                     << ReadAll("messages.txt");
    const std::vector<uint8_t> state = SlotState(1);
    ASSERT_FALSE(Blocks(state).empty()) << situation.name;
    std::ofstream(corpus / (std::string(situation.name) + ".bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(state.data()), static_cast<long>(state.size()));
  }
  EXPECT_EQ(1u, Game::Count("[Demo] - the corpus cutscene plays"));
}

void WriteCorpus() {
  WriteCorpusInto(CorpusFolder());
}

TEST(SaveCorpus, TheDemoWritesItsSaves) {
  InChild(WriteCorpus, "the corpus of the demo's saves");
}

// The files of a folder that end in `extension`, sorted by name.
std::vector<fs::path> FilesIn(const fs::path& folder, const char* extension) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() == extension) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The corpus's saves, sorted by name.
std::vector<fs::path> CorpusSaves() {
  return FilesIn(CorpusFolder(), ".bin");
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  const std::string text = ReadAll(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Each save of the corpus loads back as it was saved; and each of its
// blocks, its start mark broken, cut off in its middle or with a byte of it
// turned over, is loaded whole or refused, a refusal leaving the game as it
// was (never a new game).
void SweepCorpus() {
  const std::vector<fs::path> saves = CorpusSaves();
  ASSERT_EQ(std::size(kSituations), saves.size()) << "the corpus in " << CorpusFolder();
  Game game;
  ASSERT_TRUE(StartGame("game_sweep", &game, nullptr)) << ReadAll("messages.txt");
  for (const fs::path& path : saves) {
    const std::string name = path.filename().string();
    const std::vector<uint8_t> saved = ReadBytes(path);
    PutSlotState(3, saved);
    // The game the load replaces is a played one: Quill walks.
    ASSERT_TRUE(LoadFrom(3)) << name << "\n" << ReadAll("Vosk.log");
    EXPECT_EQ("", Differences(saved, State())) << name;
    const std::vector<uint8_t> before = State();
    std::vector<Span> spans;
    ASSERT_FALSE(Blocks(saved, &spans).empty()) << name;
    for (const Span& span : spans) {
      for (const char* how : {"mark", "cut", "flip"}) {
        std::vector<uint8_t> damaged = saved;
        if (how[0] == 'm') damaged[span.start] ^= 0x20;
        if (how[0] == 'c') damaged.resize((span.start + span.end) / 2);
        if (how[0] == 'f') damaged[(span.start + span.end) / 2] ^= 0x80;
        PutSlotState(3, damaged);
        const bool loaded = LoadFrom(3);
        const std::string what = name + ", " + span.name + " " + how;
        EXPECT_EQ(0, drevMain_newGameRequest.load()) << what;
        if (how[0] != 'f') {
          EXPECT_FALSE(loaded) << what;
        }
        if (!loaded) {
          EXPECT_EQ("", Differences(before, State())) << what;
        } else {  // the save itself again, for the next damage
          PutSlotState(3, saved);
          ASSERT_TRUE(LoadFrom(3)) << what;
        }
      }
    }
  }
  EXPECT_EQ(std::string::npos, ReadAll("Vosk.log").find("starting new game"));
}

TEST(SaveCorpusSweep, EverySaveLoadsBackAndEachDamagedBlockLeavesTheGame) {
  InChild(SweepCorpus, "the sweep of the demo's saves");
}

// ---- Numbers the actor calls refuse ---------------------------------------------------

// The game's own save with an actor's place made NaN or an infinity, its
// angles or its scale an infinity: numbers that no actor call takes, so no
// game of the engine writes them. Each load is refused whole, with the
// actors' line naming the number, and the game that was running goes on as
// it was. Before, the actor stood at NaN.
void RefuseNumbersTheCallsRefuse() {
  Game game("[Rounds] - ");
  ASSERT_TRUE(StartGame("game_numbers", &game)) << ReadAll("messages.txt");
  RunScript(
      "chest = LoadActor('chest', 1, 0) PutActorInSet(chest, 'demo.set')\n"
      "SetActorCostume(chest, 'walker.cos') PutActorAt(chest, 1.25, 0.75, 0)\n"
      "SetActorRot(chest, 0, 33, 0) SetActorScale(chest, 1.5)");
  game.Frames(1);
  std::vector<uint8_t> saved;
  SaveTo(1, &saved);
  // The chest's place in the actors' block (the place before the frame, the
  // angles and the scale follow it).
  std::vector<Span> spans;
  ASSERT_FALSE(Blocks(saved, &spans).empty());
  const auto acts =
      std::find_if(spans.begin(), spans.end(), [](const Span& s) { return s.name == "ACTS"; });
  ASSERT_NE(acts, spans.end());
  const float place[3] = {1.25f, 0.75f, 0.0f};
  const auto* bytes = reinterpret_cast<const uint8_t*>(place);
  const auto found = std::search(saved.begin() + static_cast<long>(acts->start),
                                 saved.begin() + static_cast<long>(acts->end), bytes, bytes + 12);
  ASSERT_NE(found, saved.begin() + static_cast<long>(acts->end));
  const size_t at = static_cast<size_t>(found - saved.begin());
  RunScript("PutActorAt(chest, 2, 2, 0)");
  game.Frames(2);
  const std::vector<uint8_t> before = State();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    size_t at;
    float value;
    const char* what;
  } cases[] = {{at, nan, "position"},
               {at + 4, -inf, "position"},
               {at + 24 + 4, inf, "rotation"},
               {at + 36, inf, "scale"}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = saved;
    std::memcpy(bad.data() + c.at, &c.value, 4);
    PutSlotState(1, bad);
    EXPECT_FALSE(LoadFrom(1)) << c.what;
    EXPECT_EQ("", Differences(before, State())) << c.what;
    const std::string log = ReadAll("Vosk.log");
    EXPECT_NE(log.find(std::string("'s ") + c.what + " is not a finite number"), std::string::npos)
        << c.what << "\n"
        << log;
  }
  EXPECT_NE(ReadAll("Vosk.log").find("[Load] - failed: ACTS restore failed"), std::string::npos);
  // The game's own save still loads.
  PutSlotState(1, saved);
  EXPECT_TRUE(LoadFrom(1));
}

TEST(SaveRounds, ASaveOfNumbersTheActorCallsRefuseLeavesTheRunningGame) {
  InChild(RefuseNumbersTheCallsRefuse, "the save of numbers the actor calls refuse");
}

// ---- The saves of each version ------------------------------------------------------

// What a script reads of the demo's game, one line each: each actor of the
// scene, where it stands and faces, its costume and the chores it plays; the
// scene's record of itself (its set, setup and music among it); the corpus's
// closures, each read through its up-values; the tasks alive.
constexpr char kReadTheGame[] = R"(
local out = ""
local names = {"quill", "crate", "chest"}
local i = 1
while names[i] do
  local actor = getglobal(names[i])
  if actor then
    local x, y, z = GetActorPos(actor)
    local pitch, yaw, roll = GetActorRot(actor)
    out = out .. names[i] .. format(" at %.3f %.3f %.3f facing %.2f", x, y, z, yaw) ..
          " wearing " .. (GetActorCostume(actor) or "nothing") .. ", chores"
    local chores = GetActorChores(actor)
    local c = 0
    while c <= 12 do
      if chores and chores[c] then out = out .. " " .. c end
      c = c + 1
    end
    out = out .. "\n"
  end
  i = i + 1
end
local fields = {"night", "setup", "loads", "music", "action", "saving", "loading", "set",
                "doorTried", "shadow"}
out = out .. "yard"
i = 1
while fields[i] do
  out = out .. " " .. fields[i] .. "=" .. tostring(yard[fields[i]])
  i = i + 1
end
out = out .. "\n"
local closures = corpus_closures
if closures then
  out = out .. "closures " .. closures.joined("z") .. " " .. closures.looped() .. " " ..
        closures.paired(1) .. "\n"
end
out = out .. "tasks"
local t = 1
while t <= 64 do
  if is_task_alive(t) then out = out .. " " .. t end
  t = t + 1
end
game_as_read = out .. "\n"
)";

// What a player and a script read of the game: the set and setup the engine
// shows, what a script reads (kReadTheGame), and the music system's state as
// it saves it again (a CRC-32 of its block).
std::string GameAsRead() {
  const Room* room = drevRoom_GetCurrent();
  std::string text = std::string("set ") + (room ? room->name : "none") + ", setup " +
                     std::to_string(room ? static_cast<int>(room->currentSetup) : -1) + "\n";
  RunScript(kReadTheGame);
  lua_beginblock();
  const lua_Object read = lua_getglobal("game_as_read");
  text += lua_isstring(read) ? lua_getstring(read) : "no reading\n";
  lua_endblock();
  RunScript("game_as_read = nil");
  const auto blocks = Blocks(State());
  const auto music = blocks.find("MELS");
  char crc[16] = "none";
  if (music != blocks.end()) {
    std::snprintf(crc, sizeof crc, "%08lx",
                  crc32(0, music->second.data(), static_cast<uInt>(music->second.size())));
  }
  return text + "music " + crc + "\n";
}

std::vector<uint8_t> Unpacked(const std::vector<uint8_t>& packed) {
  std::vector<uint8_t> state(kSaveBufferSize);
  uLongf size = state.size();
  if (uncompress(state.data(), &size, packed.data(), packed.size()) != Z_OK) return {};
  state.resize(size);
  return state;
}

fs::path KeptSaves() {
  const char* fixtures = std::getenv("VQ_FIXTURES");
  return fixtures ? fs::path(fixtures) / "saves" : fs::path();
}

// Each kept save of each version loads into the demo, and the game reads as
// it did when the build that wrote the save loaded it.
void LoadKeptSaves() {
  std::vector<fs::path> versions;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(KeptSaves(), error)) {
    if (entry.is_directory() && entry.path().filename().string()[0] == 'v') {
      versions.push_back(entry.path());
    }
  }
  ASSERT_FALSE(versions.empty()) << KeptSaves();
  std::sort(versions.begin(), versions.end());
  // A new version keeps its own saves (VQ_UPDATE_FIXTURES=1 writes them).
  EXPECT_TRUE(fs::is_directory(KeptSaves() / ("v" + std::to_string(kSaveVersion))))
      << "no kept saves of version " << kSaveVersion;
  Game game;
  ASSERT_TRUE(StartGame("game_kept", &game, nullptr)) << ReadAll("messages.txt");
  size_t loads = 0;
  for (const fs::path& version : versions) {
    const std::vector<fs::path> saves = FilesIn(version, ".sav");
    EXPECT_EQ(std::size(kSituations), saves.size()) << version;
    for (const fs::path& path : saves) {
      const std::string name =
          path.parent_path().filename().string() + "/" + path.filename().string();
      const std::vector<uint8_t> state = Unpacked(ReadBytes(path));
      ASSERT_FALSE(state.empty()) << name;
      EXPECT_EQ(std::stoul(version.filename().string().substr(1)),
                state[0] | state[1] << 8 | state[2] << 16 | static_cast<uint32_t>(state[3]) << 24)
          << name;
      PutSlotState(3, state);
      ASSERT_TRUE(LoadFrom(3)) << name << "\n" << ReadAll("Vosk.log");
      ++loads;
      fs::path read = path;
      EXPECT_EQ(ReadAll(read.replace_extension(".txt")), GameAsRead()) << name;
    }
  }
  EXPECT_EQ(std::string::npos, ReadAll("Vosk.log").find("[Load] - failed")) << loads;
}

TEST(SaveVersions, EachKeptSaveLoadsAsItWasMade) {
  InChild(LoadKeptSaves, "the loads of the kept saves");
}

// With VQ_UPDATE_FIXTURES=1: this build's corpus becomes the kept saves of
// its version (each compressed, and the game as this build reads it once
// loaded), in tests/fixtures/saves/v<version>/.
fs::path g_corpusToKeep;

void WriteCorpusToKeep() {
  WriteCorpusInto(g_corpusToKeep);
}

void KeepThisVersionsSaves() {
  const fs::path& corpus = g_corpusToKeep;
  const fs::path kept = KeptSaves() / ("v" + std::to_string(kSaveVersion));
  std::error_code error;
  fs::create_directories(kept, error);
  Game game;
  ASSERT_TRUE(StartGame("game_keeping", &game, nullptr)) << ReadAll("messages.txt");
  for (const fs::path& path : FilesIn(corpus, ".bin")) {
    const std::vector<uint8_t> state = ReadBytes(path);
    std::vector<uint8_t> packed(compressBound(state.size()));
    uLongf size = packed.size();
    ASSERT_EQ(Z_OK, compress2(packed.data(), &size, state.data(), state.size(), 9));
    fs::path save = kept / path.filename();
    std::ofstream(save.replace_extension(".sav"), std::ios::binary)
        .write(reinterpret_cast<const char*>(packed.data()), static_cast<long>(size));
    PutSlotState(3, state);
    ASSERT_TRUE(LoadFrom(3)) << path;
    WriteText(save.replace_extension(".txt"), GameAsRead());
  }
}

TEST(SaveVersions, ThisVersionsSavesAreKeptWhenAsked) {
  const char* update = std::getenv("VQ_UPDATE_FIXTURES");
  if (!update || std::string(update) != "1") GTEST_SKIP() << "VQ_UPDATE_FIXTURES=1 keeps them";
  g_corpusToKeep = fs::current_path() / "corpus_to_keep";
  InChild(WriteCorpusToKeep, "the corpus to keep");
  InChild(KeepThisVersionsSaves, "keeping this version's saves");
}

}  // namespace
