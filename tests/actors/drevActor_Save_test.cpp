// The actors' "ACTS" save block: round trips through a byte stream, the
// block's exact layout for the simple cases, and every corrupt field the
// restore must refuse without asserting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "ActorTestSupport.h"
#include "actors/drevActor.h"
#include "actors/drevActor_Internal.h"
#include "engine/drevRoom.h"
#include "platform/kv_Log.h"
#include "std/stdLiveTable.h"

namespace {

using actortest::ActorTable;
using actortest::NewActor;

std::vector<uint8_t> g_stream;
size_t g_readAt = 0;

int Write(void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  g_stream.insert(g_stream.end(), bytes, bytes + length);
  return 0;
}
int Read(void* data, size_t length) {
  if (length > g_stream.size() - g_readAt) return 1;
  std::memcpy(data, g_stream.data() + g_readAt, length);
  g_readAt += length;
  return 0;
}

std::vector<uint8_t> SaveBlock() {
  g_stream.clear();
  EXPECT_EQ(0, drevActor_Save(Write));
  return g_stream;
}
int RestoreBlock(const std::vector<uint8_t>& block) {
  g_stream = block;
  g_readAt = 0;
  const int result = drevActor_Restore(Read);
  if (result == 0) {
    EXPECT_EQ(g_readAt, g_stream.size());
  }
  return result;
}

uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}

// Offsets inside the block of one in-use actor with an extra block and no
// costume: table size, count, then the entry.
constexpr size_t kEntry = 8;
constexpr size_t kHasExtra = kEntry + 4 + 8 + 30 * 4 + 32;
constexpr size_t kDepth = kHasExtra + 4;
constexpr size_t kExtra = kDepth + 4;
constexpr size_t kPathCount = kExtra + 17 * 4;
constexpr size_t kPathIndex = kExtra + 18 * 4 + 1536;
constexpr size_t kFirstShadow = kPathIndex + 4 + 8 + 4 * 4 + 8 + 4 + 12 + 15 + 8 + 2 * 4 + 13 * 4;
// The record's numbers (after the index, the colormap, the flags and the
// state), and the extra block's.
constexpr size_t kPosition = kEntry + 4 + 8 + 2 * 4;
constexpr size_t kAngles = kPosition + 2 * 12;
constexpr size_t kScale = kAngles + 12;
constexpr size_t kWalkRate = kExtra + 12 + 3 * 4;
constexpr size_t kFirstPathPoint = kPathCount + 4;
constexpr size_t kClipNormal = kFirstShadow - 4 - 4 - 4 - 12 - 12;
constexpr size_t kTimeScale = kFirstShadow - 8;
constexpr size_t kShadowLight = kFirstShadow + 2 * 4 + 4 * 4;

// What the program log holds once closed.
std::string LogOf(const char* path) {
  kv_Log_ResetForTest();
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using ActorSave = ActorTable;

TEST_F(ActorSave, NoActorsWriteTheTableSizeZeroAndTheSelection) {
  const std::vector<uint8_t> block = SaveBlock();
  ASSERT_EQ(12u, block.size());
  EXPECT_EQ(static_cast<uint32_t>(ACTOR_TABLE_START), U32At(block, 0));
  EXPECT_EQ(0u, U32At(block, 4));
  EXPECT_EQ(0xFFFFFFFFu, U32At(block, 8));
  EXPECT_EQ(0, RestoreBlock(block));
  EXPECT_EQ(0, drevActor_GetInUseCount());
}

TEST_F(ActorSave, RecordsExtrasAndTheSelectionComeBack) {
  Actor* walker = NewActor();
  Actor* plain = drevActor_FromIndex(drevActor_New(0, 1));
  Actor* talker = NewActor();
  walker->position = {1, 2, 3};
  walker->rotation = {0, 90, 0};
  walker->flags |= ACTOR_HIDDEN;
  walker->state = ACTOR_MOVING;
  ActorExtra* e = walker->pExtra;
  e->pathCount = 3;
  e->path[2] = {7, 8, 9};
  e->pathIndex = 1;
  e->walkRate = 1.25f;
  e->turnRate = 90.0f;
  e->instantTurn = true;  // stored as a rate of -90
  std::strcpy(e->lineId, "line7");
  std::strcpy(e->speechName, "hello.wav");
  e->shadows[2].active = 1;
  e->shadows[2].plane[3] = -4.5f;
  e->shadows[2].light = {1, 1, 5};
  talker->pExtra->talking = 1;
  drevActor_SetSelected(drevActor_ToIndex(talker));
  const int walkerIndex = drevActor_ToIndex(walker);
  const int plainIndex = drevActor_ToIndex(plain);
  const std::vector<uint8_t> block = SaveBlock();
  uint8_t negative[4];
  const float storedRate = -90.0f;
  std::memcpy(negative, &storedRate, 4);
  EXPECT_NE(std::search(block.begin(), block.end(), negative, negative + 4), block.end());

  // Everything goes; the restore makes it again from the block alone.
  drevActor_Free(walker);
  drevActor_Free(talker);
  drevActor_SetSelected(0);
  ASSERT_EQ(0, RestoreBlock(block));
  EXPECT_EQ(3, drevActor_GetInUseCount());
  Actor* w = drevActor_FromIndex(walkerIndex);
  ASSERT_TRUE(w->inUse);
  EXPECT_EQ(3.0f, w->position.z);
  EXPECT_EQ(0, w->transformValid);  // rebuilt when next asked for
  EXPECT_EQ(ACTOR_HIDDEN, w->flags & ACTOR_HIDDEN);
  ASSERT_NE(nullptr, w->pExtra);
  EXPECT_EQ(3, w->pExtra->pathCount);
  EXPECT_EQ(9.0f, w->pExtra->path[2].z);
  EXPECT_EQ(1.25f, w->pExtra->walkRate);
  EXPECT_EQ(90.0f, w->pExtra->turnRate);
  EXPECT_TRUE(w->pExtra->instantTurn);
  EXPECT_STREQ("hello.wav", w->pExtra->speechName);
  // No set was current at the save: the shadows were written empty.
  EXPECT_EQ(0, w->pExtra->shadows[2].active);
  EXPECT_EQ(nullptr, drevActor_FromIndex(plainIndex)->pExtra);
  EXPECT_EQ(drevActor_ToIndex(talker), drevActor_GetSelected());
  EXPECT_EQ(drevActor_ToIndex(talker), drevActor_GetTalkingSlot(0));
  EXPECT_EQ(1, drevActor_State().talkingCount);
  // Saved again, the block differs only in the transforms to rebuild, and
  // from then on it is stable.
  const std::vector<uint8_t> again = SaveBlock();
  ASSERT_EQ(block.size(), again.size());
  ASSERT_EQ(0, RestoreBlock(again));
  EXPECT_EQ(again, SaveBlock());
}

TEST_F(ActorSave, TalkersBeyondTheFourSlotsAreCountedWithoutASlot) {
  for (int i = 0; i < 5; ++i) NewActor()->pExtra->talking = 1;
  ASSERT_EQ(0, RestoreBlock(SaveBlock()));
  EXPECT_EQ(5, drevActor_State().talkingCount);
  for (int slot = 0; slot < ACTOR_TALK_SLOTS; ++slot)
    EXPECT_EQ(slot, drevActor_GetTalkingSlot(slot));
}

TEST_F(ActorSave, ASmallerSavedTableKeepsTheLargerOne) {
  for (int i = 0; i < ACTOR_TABLE_START + 1; ++i) drevActor_New(0, 0);
  const int grown = drevActor_GetRecordCount();
  ASSERT_GT(grown, ACTOR_TABLE_START);
  std::vector<uint8_t> block(12, 0);
  PutU32(block, 0, 16);
  PutU32(block, 8, 0xFFFFFFFFu);
  ASSERT_EQ(0, RestoreBlock(block));
  EXPECT_EQ(grown, drevActor_GetRecordCount());
  EXPECT_EQ(0, drevActor_GetInUseCount());
  // A larger saved table grows it.
  PutU32(block, 0, static_cast<uint32_t>(grown + 40));
  ASSERT_EQ(0, RestoreBlock(block));
  EXPECT_GE(drevActor_GetRecordCount(), grown + 40);
}

TEST_F(ActorSave, CorruptFieldsFailTheRestore) {
  NewActor();
  const std::vector<uint8_t> good = SaveBlock();
  ASSERT_EQ(kFirstShadow + 6 * 40 + 4, good.size());
  const struct {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"table size above 4096", 0, 4097},
      {"more in use than records", 4, 5000},
      {"index beyond the table", kEntry, ACTOR_TABLE_START},
      {"costume depth above 32", kDepth, 33},
      {"costume identity of no costume", kDepth, 1},
      {"path count above 128", kPathCount, 129},
      {"path count below 0", kPathCount, 0xFFFFFFFFu},
      {"path index beyond the path", kPathIndex, 129},
      {"more than twelve shadow clips", kFirstShadow + 36, 13},
      {"selected beyond the table", good.size() - 4, 5000},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = good;
    PutU32(bad, c.at, c.value);
    EXPECT_EQ(1, RestoreBlock(bad)) << c.what;
  }
  // A block short by four bytes, and one cut anywhere.
  for (size_t cut = 0; cut < good.size(); cut += good.size() / 40 + 1) {
    EXPECT_EQ(1, RestoreBlock(std::vector<uint8_t>(good.begin(), good.begin() + cut))) << cut;
  }
  EXPECT_EQ(1, RestoreBlock(std::vector<uint8_t>(good.begin(), good.end() - 4)));
  // The good block still restores after all of them.
  EXPECT_EQ(0, RestoreBlock(good));
  EXPECT_EQ(1, drevActor_GetInUseCount());
}

// A block of more actors than the table's bound is refused before anything
// is built, with a line naming the block and the bound: the running game's
// actors stay.
TEST_F(ActorSave, ABlockPastTheBoundIsRefusedBeforeAnythingIsBuilt) {
  Actor* running = NewActor();
  std::vector<uint8_t> block(12, 0);
  PutU32(block, 0, ACTOR_TABLE_MAX);
  PutU32(block, 4, ACTOR_TABLE_MAX + 1);
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("actor_bound.log"), 1);
  EXPECT_EQ(1, RestoreBlock(block));
  const std::string log = LogOf("actor_bound.log");
  EXPECT_NE(log.find("[Actor] - restore refused: the save's \"ACTS\" block holds 4097 actors, "
                     "more than the 4096 this build allows"),
            std::string::npos)
      << log;
  EXPECT_EQ(1, running->inUse);
  EXPECT_EQ(1, drevActor_GetInUseCount());
}

// An actor whose set would need a roster past the rosters' bound is a save
// this build cannot hold: the restore fails with a line naming the actor and
// its set. Before, rosters had no bound.
TEST_F(ActorSave, AnActorOfASetPastTheRostersBoundFailsTheRestore) {
  stdLiveTable* rosters = stdLiveTable::Find("set rosters");
  ASSERT_NE(rosters, nullptr);
  Actor* a = NewActor();
  ASSERT_EQ(drevRoom_PutActorInSet("far.set", a), 1);
  const std::vector<uint8_t> block = SaveBlock();
  const int64_t live = rosters->Live();
  // The books say the bound once the running actor's roster has gone.
  rosters->SetLive(rosters->Bound() + 1);
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("actor_rosters.log"), 1);
  EXPECT_EQ(1, RestoreBlock(block));
  const std::string log = LogOf("actor_rosters.log");
  EXPECT_NE(log.find("[Actor] - restore failed: actor 0's set far.set needs a roster past the "
                     "1024 there may be"),
            std::string::npos)
      << log;
  rosters->SetLive(live - 1);
  EXPECT_EQ(0, RestoreBlock(block));
  EXPECT_STREQ(drevActor_FromIndex(0)->setName, "far.set");
  EXPECT_EQ(rosters->Live(), live);
}

// The numbers an actor keeps are refused by its calls when not finite (and
// the time scale when negative, the clip normal when zero): a block holding
// such a number, which no game of the engine writes, is refused with a line
// naming the actor and the number. Before, the actor stood at NaN.
TEST_F(ActorSave, NumbersTheCallsRefuseFailTheRestore) {
  Actor* a = NewActor();
  a->pExtra->pathCount = 2;
  const std::vector<uint8_t> good = SaveBlock();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    size_t at;
    float value;
    const char* line;
  } cases[] = {
      {kPosition + 4, nan, "actor 0's position is not a finite number"},
      {kPosition, inf, "actor 0's position is not a finite number"},
      {kAngles + 4, -inf, "actor 0's rotation is not a finite number"},
      {kScale, inf, "actor 0's scale is not a finite number"},
      {kWalkRate, nan, "actor 0's walk rate is not a finite number"},
      {kFirstPathPoint + 12, inf, "actor 0's path point is not a finite number"},
      {kTimeScale, -1.0f, "actor 0's time scale is negative"},
      {kShadowLight + 8, nan, "actor 0's shadow's light point is not a finite number"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = good;
    std::memcpy(bad.data() + c.at, &c.value, 4);
    kv_Log_ResetForTest();
    ASSERT_EQ(kv_Log_Open("actor_values.log"), 1);
    EXPECT_EQ(1, RestoreBlock(bad)) << c.line;
    const std::string log = LogOf("actor_values.log");
    EXPECT_NE(log.find(std::string("[Actor] - restore failed: ") + c.line), std::string::npos)
        << log;
  }
  // A clip plane without a normal.
  std::vector<uint8_t> flat = good;
  std::memset(flat.data() + kClipNormal, 0, 12);
  EXPECT_EQ(1, RestoreBlock(flat));
  // A point past the path's count is never walked through.
  std::vector<uint8_t> past = good;
  std::memcpy(past.data() + kFirstPathPoint + 2 * 12, &nan, 4);
  EXPECT_EQ(0, RestoreBlock(past));
  EXPECT_EQ(0, RestoreBlock(good));
  EXPECT_EQ(1, drevActor_GetInUseCount());
}

// The table stops growing at the most records a save holds, so a full
// table saves.
TEST_F(ActorSave, AFullTableSaves) {
  while (drevActor_New(0, 0) >= 0) {
  }
  EXPECT_EQ(drevActor_GetRecordCount(), ACTOR_TABLE_MAX);
  g_stream.clear();
  EXPECT_EQ(0, drevActor_Save(Write));
}

}  // namespace
