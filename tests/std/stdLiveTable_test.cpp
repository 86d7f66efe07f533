// The one kind of table for what scripts and saves keep alive: its bound,
// its draw budget, its one log line and the list every table joins.
#include "std/stdLiveTable.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/kv_Log.h"

namespace {

constexpr stdLiveTable::Declaration kPlain = {"test widgets", "Test", 3,      "one widget drawn",
                                              nullptr,        0,      nullptr};
constexpr stdLiveTable::Declaration kDrawn = {"test pictures", "Test", 100,    "its pixels",
                                              "screen pixels", 1000,   nullptr};

// The log echoes every line to standard output, where the tests read it.
class LiveTable : public ::testing::Test {
 protected:
  void SetUp() override { kv_Log_Open("live_table.log"); }
  void TearDown() override {
    kv_Log_Close();
    kv_Log_ResetForTest();
  }
};

size_t Lines(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

TEST_F(LiveTable, RefusesPastItsBoundOnceInTheLog) {
  stdLiveTable table(kPlain);
  testing::internal::CaptureStdout();
  int admitted = 0;
  for (int i = 0; i < 10; ++i) {
    if (table.Admit("a widget")) {
      table.Added();
      ++admitted;
    }
  }
  // Two at once do not fit where one more would.
  table.Removed();
  EXPECT_FALSE(table.Admit("two widgets", 2));
  EXPECT_TRUE(table.Admit("a widget"));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(admitted, 3);
  EXPECT_EQ(table.Live(), 2);
  EXPECT_EQ(table.Refused(), 8u);
  EXPECT_EQ(Lines(log, "[Test] - test widgets: a widget is refused: 3 of 3 are alive"), 1u) << log;
  EXPECT_EQ(Lines(log, "refused"), 1u) << log;

  // A new game logs its first refusal again.
  table.Reset();
  EXPECT_EQ(table.Live(), 0);
  table.SetLive(3);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(table.Admit("a widget"));
  EXPECT_EQ(Lines(testing::internal::GetCapturedStdout(), "refused"), 1u);
}

TEST_F(LiveTable, TheDrawBudgetRefusesWhatWouldPassIt) {
  stdLiveTable table(kDrawn);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(table.Admit("a picture", 1, 600));
  table.Added(1, 600);
  EXPECT_FALSE(table.Admit("a picture", 1, 401));
  EXPECT_TRUE(table.Admit("a picture", 1, 400));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Lines(log,
                  "[Test] - test pictures: a picture is refused: 401 screen pixels more "
                  "would pass the 1000"),
            1u)
      << log;
  table.Removed(1, 600);
  EXPECT_EQ(table.Drawn(), 0);

  // What a restore asks before it builds; a restore that does not fit is
  // refused with a line naming the save's block and the bound, and no
  // refusal is counted.
  EXPECT_TRUE(table.Fits(100, 1000));
  EXPECT_FALSE(table.Fits(101, 0));
  EXPECT_FALSE(table.Fits(1, 1001));
  EXPECT_FALSE(table.Fits(-1, 0));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(table.RestoreFits("PICS", 100, 1000));
  EXPECT_FALSE(table.RestoreFits("PICS", 101, 0));
  EXPECT_FALSE(table.RestoreFits("PICS", 1, 1001));
  const std::string restores = testing::internal::GetCapturedStdout();
  for (const char* line :
       {"[Test] - restore refused: the save's \"PICS\" block holds 101 test pictures, more than "
        "the 100 this build allows",
        "[Test] - restore refused: the save's \"PICS\" block holds test pictures drawing 1001 "
        "screen pixels, more than the 1000 this build allows"}) {
    EXPECT_EQ(Lines(restores, line), 1u) << restores;
  }
  EXPECT_EQ(Lines(restores, "refused"), 2u) << restores;
  EXPECT_EQ(table.Refused(), 1u);
}

// A group of the table with a bound of its own (an actor's costume stack)
// refuses past it as the table does past its own: one line a game, counted.
TEST_F(LiveTable, AGroupsBoundRefusesAsTheTablesDoes) {
  stdLiveTable table(kPlain);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(table.AdmitToGroup("a widget", "the box", 1, 2));
  EXPECT_FALSE(table.AdmitToGroup("a widget", "the box", 2, 2));
  EXPECT_FALSE(table.AdmitToGroup("a widget", "the box", 2, 2));
  table.SetLive(3);
  EXPECT_FALSE(table.AdmitToGroup("a widget", "the box", 0, 2));  // the table's own bound
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Lines(log,
                  "[Test] - test widgets: a widget is refused: the box holds 2, the most it "
                  "may (later refusals are counted, not logged)"),
            1u)
      << log;
  EXPECT_EQ(Lines(log, "refused"), 1u) << log;
  EXPECT_EQ(table.Refused(), 3u);
}

TEST_F(LiveTable, EveryTableIsListedWhileItLives) {
  const size_t before = stdLiveTable::Count();
  {
    stdLiveTable table(kPlain);
    EXPECT_EQ(stdLiveTable::Count(), before + 1);
    EXPECT_EQ(stdLiveTable::Find("TEST WIDGETS"), &table);
    EXPECT_EQ(stdLiveTable::At(before), &table);
  }
  EXPECT_EQ(stdLiveTable::Count(), before);
  EXPECT_EQ(stdLiveTable::Find("test widgets"), nullptr);
  EXPECT_EQ(stdLiveTable::At(before), nullptr);
}

}  // namespace
