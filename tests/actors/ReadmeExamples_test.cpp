// The costume and talk chores of docs/formats.md, as an author copies them
// from the page: the costume loads with the page's keyframe, its chores play the
// keyframe and show and hide the mouth node, and the table of mouth shapes is
// the one the talking actor follows.
#include "../ReadmeExamples.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CostumeTestSupport.h"
#include "actors/drevActor_Internal.h"

namespace {

using namespace costumetest;

class ReadmeCostume : public CostumeTest {};

TEST_F(ReadmeCostume, BobWearsHisModelNodsAndOpensAndShutsHisMouth) {
  const std::string head = vqtest::ReadmeExample("costume head");
  const std::string components = vqtest::ReadmeExample("bob.cos");
  const std::string keyframe = vqtest::ReadmeExample("nod.key");
  ASSERT_FALSE(head.empty());
  ASSERT_FALSE(components.empty());
  ASSERT_FALSE(keyframe.empty());
  ASSERT_TRUE(WriteModel(dir_ + "/bob.3do", 2));
  Put("nod.key", keyframe);
  Put("bob.cos", head + "\n" + components);
  Scan();
  Actor* bob = NewActor();
  ASSERT_EQ(drevActor_SetCostume(bob, "bob.cos", 0), 1);
  const CosInstHandle instance = bob->costumeTop->instance;
  auto* mouth = Data<CostumeMeshData>(instance, 2);
  ASSERT_NE(mouth, nullptr);
  EXPECT_EQ(mouth->node, 1);
  qxThing* thing = Data<CostumeThingData>(instance, 0)->thing;
  for (const auto& [chore, shown] : {std::pair{3, 1}, std::pair{2, 0}, std::pair{3, 1}}) {
    ASSERT_EQ(Cos_InstPlayChore(instance, chore, 0, 0), 1);
    drevCostume_UpdateChores(bob->costumeTop, 0.2f);
    EXPECT_EQ(thing->drawFlags[1], shown) << "chore " << chore;
  }
  // The nod chore loops the keyframe on the model's puppet.
  ASSERT_EQ(Cos_InstPlayChore(instance, 0, 0, 0), 1);
  drevCostume_UpdateChores(bob->costumeTop, 0.2f);
  ASSERT_NE(thing->puppet, nullptr);
  bool playing = false;
  for (const qxPuppetTrack& track : thing->puppet->tracks) {
    playing = playing || (track.keyframe && std::string(track.keyframe->name) == "nod.key");
  }
  EXPECT_TRUE(playing);
}

// The code points of a UTF-8 word.
std::vector<uint32_t> CodePoints(const std::string& word) {
  std::vector<uint32_t> codes;
  for (size_t i = 0; i < word.size();) {
    const auto c = static_cast<unsigned char>(word[i]);
    const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < word.size(); ++k)
      code = code << 6 | (static_cast<unsigned char>(word[i + k]) & 0x3F);
    codes.push_back(code);
    i += static_cast<size_t>(extra) + 1;
  }
  return codes;
}

// Every shape of the page's table plays the talk chore its row names, and
// a shape the table does not list plays talk chore 2.
TEST(ReadmeTalk, EachShapePlaysTheTalkChoreOfItsRow) {
  const std::string table = vqtest::ReadmeExample("talk chores");
  ASSERT_FALSE(table.empty());
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the heading
  int rows = 0, shapes = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    int chore = 0;
    ASSERT_TRUE(words >> chore) << line;
    ++rows;
    for (std::string word; words >> word;) {
      if (word[0] == '(') break;  // a remark ends the row's shapes
      const bool last = word.back() == ',';
      if (last) word.pop_back();
      const std::vector<uint32_t> codes = CodePoints(word);
      ASSERT_EQ(codes.size(), 1u) << word;
      EXPECT_EQ(drevActor_LipShapeMouth(codes[0]) + 1, chore) << word << " in: " << line;
      ++shapes;
      if (last) break;
    }
  }
  EXPECT_EQ(rows, 10);
  EXPECT_EQ(shapes, 46);
  EXPECT_EQ(drevActor_LipShapeMouth(0x1234) + 1, 2);
}

}  // namespace
