// Where a data file that was not found was looked for, and where a file of
// its name lies instead: the hint the log lines of a misplaced background,
// material or music file give.
#include "std/stdDataFolders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kv_Log.h"

namespace fs = std::filesystem;

namespace {

class DataFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = (fs::current_path() / "df_game").string();
    mod_ = (fs::current_path() / "df_mod").string();
    fs::remove_all(game_);
    fs::remove_all(mod_);
    for (const char* file :
         {"Music/calm4.wav", "backgrounds/sub/room.bm", "Materials/bad.mat", "_system.lua"}) {
      Put(game_, file);
    }
    Put(mod_, "Extra/extra.wav");
    stdDataFolders_ClearRoots();
    stdDataFolders_NoteRoot(game_.c_str());
    // The hint is for the log: it is worked out while the log is open.
    kv_Log_ResetForTest();
    ASSERT_EQ(kv_Log_Open("data_folders.log"), 1);
  }
  void TearDown() override {
    kv_Log_ResetForTest();
    std::remove("data_folders.log");
    stdDataFolders_ClearRoots();
    fs::remove_all(game_);
    fs::remove_all(mod_);
  }
  static void Put(const std::string& root, const std::string& file) {
    const fs::path path = fs::path(root) / file;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
  std::string game_, mod_;
};

TEST_F(DataFolders, SayWhereANameWasLookedForAndWhereItLies) {
  const std::string searched =
      "looked for in " + game_ + ", its data folders and its .lab archives, not in other folders";
  const struct {
    const char* name;
    std::string rest;
  } cases[] = {
      // A folder that is not a data folder, and a data folder's subfolder.
      {"calm4.wav", "; it lies at Music/calm4.wav, which is not searched"},
      {"ROOM.BM", "; it lies at backgrounds/sub/room.bm, which is not searched"},
      // Where it is searched: found, so the file itself did not read.
      {"bad.mat", "; it lies at Materials/bad.mat, where it is searched, but it was not read"},
      {"gone.cmp", "; no file of that name lies below " + game_},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stdDataFolders_WhereMissing(c.name), searched + c.rest) << c.name;
  }
  // A name with a folder is a path from the game folder.
  EXPECT_EQ(stdDataFolders_WhereMissing("Music\\calm4.wav"),
            "a name with a folder in it is looked for at that path from " + game_);
  // With the log closed no folder is read for a line nobody sees.
  kv_Log_ResetForTest();
  EXPECT_EQ(stdDataFolders_WhereMissing("calm4.wav"), searched);
}

TEST_F(DataFolders, TheExtraFolderIsNamedFirstAndItsFilesInFull) {
  stdDataFolders_NoteRoot(mod_.c_str());
  stdDataFolders_NoteRoot((game_ + "/").c_str());  // noted already
  const std::string searched = "looked for in " + mod_ + " and " + game_ +
                               ", their data folders and their .lab archives, not in other folders";
  EXPECT_EQ(stdDataFolders_WhereMissing("extra.wav"),
            searched + "; it lies at " + mod_ + "/Extra/extra.wav, which is not searched");
  EXPECT_EQ(stdDataFolders_WhereMissing("calm4.wav"),
            searched + "; it lies at " + game_ + "/Music/calm4.wav, which is not searched");
  EXPECT_EQ(stdDataFolders_WhereMissing("gone.cmp"),
            searched + "; no file of that name lies below them");
  stdDataFolders_ClearRoots();
  EXPECT_EQ(stdDataFolders_WhereMissing("calm4.wav"), "no data folder is scanned");
}

}  // namespace
