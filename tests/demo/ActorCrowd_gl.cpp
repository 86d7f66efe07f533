// Crowds of actors in the staged demo's yard, as the actor table's own fill
// makes them (std/stdLiveTable.h: flagged for occlusion, in Quill's costume,
// in the yard, visible and in view), in the new rendering, which asks for
// the occlusion list's count and each of its transforms every frame: what a
// frame costs in the actors the actor module walks and the set module looks
// up follows the crowd in a line. Counted, not timed: twice the crowd, at
// most twice the count. Before, each transform walked the table and each
// record's membership its set's roster, a cost cubic in the crowd.
// And what a crowd draws: the draw list's costumes show at most the actors'
// draw budget of meshes, the actors it leaves out are neither drawn nor
// given an occlusion volume, and the log says so once. Before, the first
// 128 actors were drawn, 13 meshes each, and 128 volumes besides.
//
// The engine starts once per process: the play runs in a child process.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../TestStagedGame.h"
#include "GameInChild.h"
#include "actors/drevActor.h"
#include "actors/drevActor_Internal.h"
#include "actors/drevCostume.h"
#include "engine/drevRoom.h"
#include "lua31/lua31.h"
#include "presentation/drevRender.h"

namespace {

using namespace gamechild;

int g_lookups = 0;
Actor* (*g_fromIndex)(int) = nullptr;
int (*g_toIndex)(const Actor*) = nullptr;

// Adds actors of the table's fill until `count` of them stand in the yard.
void FillTo(int count) {
  static int filled = 0;
  char script[4096];
  std::snprintf(script, sizeof script, drevActor_Table().Declared().fillScript, count - filled);
  std::FILE* file = std::fopen("fill.lua", "w");
  ASSERT_NE(file, nullptr);
  std::fputs(script, file);
  std::fclose(file);
  ASSERT_EQ(0, lua_dofile("fill.lua")) << lua_lasterror();
  lua_beginblock();
  const lua_Object made = lua_getglobal("table_filled");
  ASSERT_TRUE(lua_isnumber(made));
  filled += static_cast<int>(lua_getnumber(made));
  lua_endblock();
  ASSERT_EQ(filled, count);
}

struct Cost {
  uint64_t steps;
  int lookups;
};

// What four frames cost, after two that settle what the fill started.
Cost FourFrames(Game& game) {
  game.Frames(2);
  const uint64_t steps = drevActor_State().steps;
  g_lookups = 0;
  game.Frames(4);
  return {drevActor_State().steps - steps, g_lookups};
}

// Starts a copy of the staged game in the folder `name` and waits for the
// yard.
void StartInTheYard(Game& game, const char* name) {
  const fs::path folder = fs::current_path() / name;
  ASSERT_FALSE(vqtest::StagedGameCopy(folder, "VQ_GAME_DIR", false).empty());
  ASSERT_TRUE(game.Start(folder, 0)) << ReadAll("messages.txt");
  ASSERT_TRUE(game.Await("the yard is ready", 300)) << ReadAll("messages.txt");
}

void PlayCrowds() {
  Game game;
  StartInTheYard(game, "game_crowd");
  if (::testing::Test::HasFatalFailure()) return;
  // The set module's look-ups of actors, counted on their way.
  drevRoomCalls& calls = drevRoom_Calls();
  g_fromIndex = calls.actorFromIndex;
  g_toIndex = calls.actorToIndex;
  calls.actorFromIndex = [](int index) {
    ++g_lookups;
    return g_fromIndex(index);
  };
  calls.actorToIndex = [](const Actor* actor) {
    ++g_lookups;
    return g_toIndex(actor);
  };
  FillTo(150);
  const Cost small = FourFrames(game);
  FillTo(300);
  const Cost large = FourFrames(game);
  EXPECT_GT(small.steps, 0u);
  EXPECT_LE(large.steps, 2 * small.steps + 64) << small.steps;
  EXPECT_LE(large.lookups, 2 * small.lookups + 64) << small.lookups;
  drevRoom_ResetCalls();
}

TEST(ActorCrowd, AFramesCostFollowsTheCrowdInALine) {
  InChild(PlayCrowds, "the crowds in the yard");
}

// How many lines of the log hold `text`.
size_t LinesWith(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

void DrawACrowdPastTheBudget() {
  Game game;
  StartInTheYard(game, "game_budget");
  if (::testing::Test::HasFatalFailure()) return;
  FillTo(200);
  game.Frames(3);
  DrawListEntry* const* list = drevRender_GetDrawList();
  const int listed = drevRender_GetDrawListCount();
  int meshes = 0;
  for (int i = 0; i < listed; ++i) {
    const Actor* a = drevActor_FromIndex(list[i]->actor);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->overDrawBudget);
    meshes += drevCostume_MeshCount(a->costumeTop);
  }
  EXPECT_GT(listed, 1);
  EXPECT_LE(meshes, kDrawListMostMeshes);
  // Quill's 13 meshes more would not fit: the budget is spent.
  EXPECT_GT(meshes + 13, kDrawListMostMeshes);
  int left = 0, volumes = 0;
  drevActor_EachRecord([&](int, const Actor* a) {
    if (!a->inUse || !drevActor_InCurrentSet(a)) return;
    if (a->flags & ACTOR_OCCLUSION && !a->overDrawBudget) ++volumes;
    if (!a->overDrawBudget) return;
    ++left;
    EXPECT_FALSE(a->drawn);
  });
  EXPECT_EQ(listed + left, 200 + 2) << "the yard's own two and the crowd";
  EXPECT_EQ(drevActor_CountFlaggedActors(), volumes);
  EXPECT_LE(volumes, listed);
  game.Frames(3);
  EXPECT_EQ(LinesWith(ReadAll("Vosk.log"), "[Render] - the set's actors show more than"), 1u);
}

TEST(ActorCrowd, ACrowdDrawsWithinTheActorsDrawBudget) {
  InChild(DrawACrowdPastTheBudget, "a crowd past the draw budget");
}

}  // namespace
