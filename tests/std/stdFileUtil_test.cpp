#include "std/stdFileUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../TestTempDir.h"
#include "platform/kv_Log.h"
#include "std/std.h"

namespace fs = std::filesystem;

namespace {

class FileUtil : public ::testing::Test {
 protected:
  void SetUp() override {
    HostServices_CopyDefaults(&hs_);
    std_DefaultServices(&hs_);
    std_Startup(&hs_);
    stdFileUtil_SetGameFolder("");
    root_ = std::string("fu_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void Touch(const std::string& path) { std::ofstream(path) << "x"; }

  static int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
      while (readdir(dir)) ++count;
      closedir(dir);
    }
    return count;
  }

  std::set<std::string> Names(int mode, const char* pattern) {
    std::set<std::string> names;
    FileSearch* search = stdFileUtil_NewFind(root_.c_str(), mode, pattern);
    EXPECT_NE(search, nullptr);
    FileSearchResult result;
    while (stdFileUtil_FindNext(search, &result)) {
      EXPECT_EQ(result.isDirectory != 0, fs::is_directory(root_ + "/" + result.name))
          << result.name;
      names.insert(result.name);
    }
    EXPECT_EQ(stdFileUtil_FindNext(search, &result), 0);  // stays at the end
    stdFileUtil_DisposeFind(search);
    return names;
  }

  HostServices hs_;
  std::string root_;
};

TEST_F(FileUtil, SearchModes) {
  Touch(root_ + "/a.LAB");
  Touch(root_ + "/b.txt");
  fs::create_directory(root_ + "/Sub1");
  fs::create_directory(root_ + "/sub2.d");
  using S = std::set<std::string>;
  EXPECT_EQ(Names(0, ""), (S{".", "..", "a.LAB", "b.txt", "Sub1", "sub2.d"}));
  EXPECT_EQ(Names(1, ""), (S{"a.LAB", "b.txt"}));
  EXPECT_EQ(Names(2, ""), (S{".", "..", "Sub1", "sub2.d"}));
  EXPECT_EQ(Names(3, "lab"), (S{"a.LAB"}));
  EXPECT_EQ(Names(3, "*.TXT"), (S{"b.txt"}));
  EXPECT_EQ(Names(3, "B.txt"), (S{"b.txt"}));

  // The write time is the low word of the Windows file time (100 ns since 1601).
  FileSearchResult found;
  ASSERT_EQ(stdFileUtil_FindFirstMatch(root_.c_str(), 3, "b.txt", &found), 1);
  struct stat st;
  ASSERT_EQ(stat((root_ + "/b.txt").c_str(), &st), 0);
  const uint64_t fileTime =
      (static_cast<uint64_t>(st.st_mtim.tv_sec) + 11644473600ull) * 10000000ull +
      static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
  EXPECT_EQ(found.writeTime, static_cast<uint32_t>(fileTime));
  EXPECT_EQ(found.isDirectory, 0);

  FileSearch* search = stdFileUtil_NewFind("ignored", 4, (root_ + "\\SUB*").c_str());
  EXPECT_STREQ(search->pattern, (root_ + "\\SUB*").c_str());
  FileSearchResult result;
  EXPECT_EQ(stdFileUtil_FindNext(search, &result), 1);
  EXPECT_EQ(stdFileUtil_FindNext(search, &result), 1);
  EXPECT_EQ(stdFileUtil_FindNext(search, &result), 0);
  stdFileUtil_ResetFind(search);  // starts again
  EXPECT_EQ(stdFileUtil_FindNext(search, &result), 1);
  stdFileUtil_DisposeFind(search);

  search = stdFileUtil_NewFind("data", 3, "lab");
  EXPECT_STREQ(search->pattern, "data\\*.lab");
  stdFileUtil_DisposeFind(search);
  EXPECT_EQ(stdFileUtil_CountMatches(root_.c_str(), 0, nullptr), 6);
  EXPECT_EQ(stdFileUtil_CountMatches("no_such_folder", 0, nullptr), 0);
}

TEST_F(FileUtil, FileExistsLeavesNoSearchOpen) {
  Touch(root_ + "/Here.txt");
  const int before = OpenDescriptors();
  EXPECT_EQ(stdFileUtil_FileExists((root_ + "\\here.TXT").c_str()), 1);
  EXPECT_EQ(stdFileUtil_FileExists((root_ + "\\*.txt").c_str()), 1);
  EXPECT_EQ(stdFileUtil_FileExists((root_ + "\\nothing.txt").c_str()), 0);
  EXPECT_EQ(stdFileUtil_FileExists("no_folder\\nothing.txt"), 0);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(FileUtil, TooLongPatternFindsNothing) {
  const std::string longPath(kFindPatternSize + 10, 'p');
  FileSearch* search = stdFileUtil_NewFind(longPath.c_str(), 0, nullptr);
  ASSERT_NE(search, nullptr);
  FileSearchResult result;
  EXPECT_EQ(stdFileUtil_FindNext(search, &result), 0);
  stdFileUtil_DisposeFind(search);
}

TEST_F(FileUtil, WildcardsFollowWindowsRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "noext", true},     {"*.*", ".", true},         {"*.lab", "DATA.LAB", true},
      {"*.lab", "x.labx", false}, {"a?c", "ABC", true},       {"a?c", "ac", false},
      {"foo.*", "foo", true},     {"foo.*", "FOO.bar", true}, {"*.", "noext", true},
      {"*.", "a.b", false},       {"*a*b", "xxAyyB", true},   {"*a*b", "xxAyyBc", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stdFileUtil_MatchPattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
}

TEST_F(FileUtil, MakeRemoveAndDeleteTreeWithoutFollowingLinks) {
  const std::string data = root_ + "\\Tree";
  EXPECT_NE(stdFileUtil_MakeDir(data.c_str()), 0);
  EXPECT_EQ(stdFileUtil_MakeDir(data.c_str()), 0);  // exists already
  fs::create_directories(root_ + "/Tree/a/b/c");
  fs::create_directories(root_ + "/Tree/empty");
  Touch(root_ + "/Tree/a/f1");
  Touch(root_ + "/Tree/a/b/c/f2");
  fs::create_directories(root_ + "/outside");
  Touch(root_ + "/outside/keep.txt");
  fs::create_directory_symlink(fs::absolute(root_ + "/outside"), root_ + "/Tree/a/link");

  EXPECT_EQ(stdFileUtil_RemoveDir((root_ + "\\tree\\EMPTY").c_str()), 1);
  EXPECT_FALSE(fs::exists(root_ + "/Tree/empty"));
  EXPECT_EQ(stdFileUtil_RemoveDir((root_ + "\\tree\\a").c_str()), 0);  // not empty
  EXPECT_EQ(stdFileUtil_DeleteFile((root_ + "\\TREE\\A\\F1").c_str()), 1);
  EXPECT_EQ(stdFileUtil_DeleteFile((root_ + "\\TREE\\A").c_str()), 0);  // a folder

  EXPECT_NE(stdFileUtil_DeleteTree((root_ + "\\tree").c_str()), 0);
  EXPECT_FALSE(fs::exists(root_ + "/Tree"));
  EXPECT_TRUE(fs::exists(root_ + "/outside/keep.txt"));
  EXPECT_EQ(stdFileUtil_DeleteTree((root_ + "\\tree").c_str()), 0);
}

TEST_F(FileUtil, ResolverMatchesEachComponentWithoutCase) {
  fs::create_directories(root_ + "/Data/Sets");
  Touch(root_ + "/Data/Sets/Room.SET");
  const std::string expected = root_ + "/Data/Sets/Room.SET";
  std::string cwd = fs::current_path().string();
  struct Case {
    std::string name;
    int found;
    std::string host;
  } cases[] = {
      {root_ + "\\data\\sets\\room.set", 1, expected},
      {root_ + "/DATA//Sets\\.\\ROOM.set", 1, expected},
      {"\\" + root_ + "\\data\\sets\\room.set", 1, expected},  // leading separator: game folder
      {"C:\\" + root_ + "\\data\\sets\\room.set", 1, expected},
      {cwd + "/" + root_ + "/data/sets/room.set", 1, expected},  // the game folder's own path
      {root_ + "\\data\\SETS\\New.txt", 0, root_ + "/Data/Sets/New.txt"},
      {root_ + "\\nope\\Sets\\room.set", 0, root_ + "/nope/Sets/room.set"},
      {"/etc/passwd", 0, "etc/passwd"},  // never the file-system root
      // ".." goes back within the name, never above the folder names resolve from.
      {root_ + "\\data\\..\\DATA\\sets\\..\\sets\\room.set", 1, expected},
      {"..\\..\\..\\..\\..\\..\\etc\\passwd", 0, ""},
      {root_ + "\\..\\..\\..\\..\\..\\..\\etc\\passwd", 0, ""},
      {"\\..\\etc\\passwd", 0, ""},
      {"C:\\..\\etc\\passwd", 0, ""},
      {"..", 0, ""},
      {"", 1, "."},
  };
  for (const Case& c : cases) {
    std::string host;
    EXPECT_EQ(stdFileUtil_ResolvePath(c.name.c_str(), &host), c.found) << c.name;
    EXPECT_EQ(host, c.host) << c.name;
  }

  // A game folder elsewhere: names resolve from it.
  stdFileUtil_SetGameFolder((root_ + "/Data").c_str());
  std::string host;
  EXPECT_EQ(stdFileUtil_ResolvePath("\\sets\\ROOM.SET", &host), 1);
  EXPECT_EQ(host, root_ + "/Data/Sets/Room.SET");
  EXPECT_EQ(stdFileUtil_ResolvePath("sets\\..\\..\\Data\\sets\\room.set", &host), 0);
  EXPECT_EQ(host, "");
  stdFileUtil_SetGameFolder("");
}

// A file's identity: every spelling the resolver takes for one file (case,
// separators, "." and "..", the game folder's own path, a link inside the
// game folder) has the one identity, and another file has another; the
// services record answers the same through its fileIdentity.
TEST_F(FileUtil, EverySpellingOfAFileHasOneIdentity) {
  fs::create_directories(root_ + "/Backgrounds");
  fs::create_directories(root_ + "/Animation");
  Touch(root_ + "/Backgrounds/yard.bm");
  Touch(root_ + "/Backgrounds/hall.bm");
  fs::create_symlink("yard.bm", root_ + "/Backgrounds/court.bm");
  const std::string cwd = fs::current_path().string();
  const std::string yard = stdFileUtil_FileIdentity((root_ + "/Backgrounds/yard.bm").c_str());
  ASSERT_FALSE(yard.empty());
  EXPECT_EQ(yard.find('\\'), std::string::npos);
  for (const std::string& name : {
           root_ + "\\BACKGROUNDS\\Yard.bm",
           root_ + "/Backgrounds/../Backgrounds/yard.bm",
           root_ + "/Animation/../Backgrounds/./yard.bm",
           root_ + "//backgrounds\\yard.BM",
           cwd + "/" + root_ + "/Backgrounds/yard.bm",
           "\\" + root_ + "\\Backgrounds\\yard.bm",
           root_ + "/Backgrounds/court.bm",
       }) {
    EXPECT_EQ(stdFileUtil_FileIdentity(name.c_str()), yard) << name;
    EXPECT_EQ(stdFileUtil_IdentityThrough(&hs_, name.c_str()), yard) << name;
  }
  for (const std::string& name : {root_ + "/Backgrounds/hall.bm", root_ + "/Animation/yard.bm",
                                  std::string("..\\") + root_ + "\\Backgrounds\\yard.bm"}) {
    EXPECT_NE(stdFileUtil_FileIdentity(name.c_str()), yard) << name;
  }
  // A file not there yet has the identity it will have.
  EXPECT_EQ(stdFileUtil_FileIdentity((root_ + "/animation/new.bm").c_str()),
            stdFileUtil_FileIdentity((root_ + "\\Animation\\NEW.BM").c_str()));
}

// Links inside the game folder (the working folder) are followed only while
// they stay inside it: a name whose real path leaves it is refused, for
// reading and for writing, and so is a name through a link to nothing.
TEST_F(FileUtil, ResolverRefusesLinksThatLeadOut) {
  const std::string outside = vqtest::TempPath("outside_" + root_);
  fs::create_directories(outside);
  Touch(outside + "/secret.txt");
  fs::create_directories(root_ + "/Data");
  Touch(root_ + "/Data/Room.set");
  fs::create_symlink(outside + "/secret.txt", root_ + "/Data/Secret.txt");
  fs::create_directory_symlink(outside, root_ + "/Out");
  fs::create_symlink(outside + "/missing/new.txt", root_ + "/Dangling");
  fs::create_symlink(fs::absolute(root_ + "/Data/Room.set"), root_ + "/Inside.set");
  struct Case {
    std::string name;
    int found;
    std::string host;
  } cases[] = {
      {root_ + "\\data\\secret.txt", 0, ""},
      {root_ + "\\out\\secret.txt", 0, ""},
      {root_ + "\\out\\new.txt", 0, ""},  // a file that would be made behind the link
      {root_ + "\\out", 0, ""},
      {root_ + "\\dangling", 0, ""},
      {root_ + "\\inside.set", 1, root_ + "/Inside.set"},  // a link that stays inside
      {root_ + "\\data\\room.set", 1, root_ + "/Data/Room.set"},
  };
  for (const Case& c : cases) {
    std::string host = "unchanged";
    EXPECT_EQ(stdFileUtil_ResolvePath(c.name.c_str(), &host), c.found) << c.name;
    EXPECT_EQ(host, c.host) << c.name;
  }
  EXPECT_EQ(stdFileUtil_DeleteFile((root_ + "\\out\\secret.txt").c_str()), 0);
  EXPECT_EQ(stdFileUtil_MakeDir((root_ + "\\out\\made").c_str()), 0);
  EXPECT_EQ(stdFileUtil_CountMatches((root_ + "\\out").c_str(), 0, nullptr), 0);
  EXPECT_TRUE(fs::exists(outside + "/secret.txt"));
  EXPECT_FALSE(fs::exists(outside + "/made"));
  fs::remove_all(outside);
}

// The -p folder is a search root: names that start with its absolute path
// resolve below it (any letter case), links inside it may not lead out of
// it, and nothing is written there; absolute names elsewhere resolve from
// the game folder.
TEST_F(FileUtil, ExtraSearchRootIsReadOnly) {
  const std::string extra = vqtest::TempPath("extra_" + root_);
  fs::create_directories(extra + "/Sets");
  Touch(extra + "/Sets/Room.SET");
  fs::create_symlink("/etc/passwd", extra + "/passwd");
  EXPECT_EQ(stdFileUtil_AddSearchRoot((extra + "/nothing").c_str()), "");
  const std::string root = stdFileUtil_AddSearchRoot(extra.c_str());
  ASSERT_EQ(root, fs::canonical(extra).string());
  std::string host;
  EXPECT_EQ(stdFileUtil_ResolvePath((root + "\\sets\\room.set").c_str(), &host), 1);
  EXPECT_EQ(host, root + "/Sets/Room.SET");
  EXPECT_EQ(stdFileUtil_ResolvePath((root + "/passwd").c_str(), &host), 0);
  EXPECT_EQ(host, "");
  EXPECT_EQ(stdFileUtil_ResolvePath((root + "/sets/../../x").c_str(), &host), 0);
  // Writing: the root is just another absolute name, taken from the game folder.
  EXPECT_EQ(stdFileUtil_ResolveWritePath((root + "/Sets/Room.SET").c_str(), &host), 0);
  EXPECT_EQ(host, root.substr(1) + "/Sets/Room.SET");
  EXPECT_EQ(stdFileUtil_DeleteFile((root + "/Sets/Room.SET").c_str()), 0);
  EXPECT_TRUE(fs::exists(extra + "/Sets/Room.SET"));
  stdFileUtil_ClearSearchRoots();
  EXPECT_EQ(stdFileUtil_ResolvePath((root + "/sets/room.set").c_str(), &host), 0);
  EXPECT_EQ(host, root.substr(1) + "/sets/room.set");
  fs::remove_all(extra);
}

TEST_F(FileUtil, ResolverCacheFollowsChanges) {
  fs::create_directories(root_ + "/Dir");
  Touch(root_ + "/Dir/Old.txt");
  std::string host;
  ASSERT_EQ(stdFileUtil_ResolvePath((root_ + "/dir/old.txt").c_str(), &host), 1);

  // Made by someone else after the folder was cached: a miss reads it again.
  Touch(root_ + "/Dir/Fresh.TXT");
  EXPECT_EQ(stdFileUtil_ResolvePath((root_ + "/dir/fresh.txt").c_str(), &host), 1);
  EXPECT_EQ(host, root_ + "/Dir/Fresh.TXT");

  // Removed by the program: the cached listing is dropped at once.
  EXPECT_EQ(stdFileUtil_DeleteFile((root_ + "\\DIR\\OLD.TXT").c_str()), 1);
  EXPECT_EQ(stdFileUtil_ResolvePath((root_ + "/dir/old.txt").c_str(), &host), 0);

  // Renamed by someone else to another spelling: the stale hit is noticed.
  Touch(root_ + "/Dir/Other.txt");
  ASSERT_EQ(stdFileUtil_ResolvePath((root_ + "/dir/other.txt").c_str(), &host), 1);
  fs::rename(root_ + "/Dir/Other.txt", root_ + "/Dir/OTHER.txt");
  EXPECT_EQ(stdFileUtil_ResolvePath((root_ + "/dir/other.txt").c_str(), &host), 1);
  EXPECT_EQ(host, root_ + "/Dir/OTHER.txt");

  // Replaced by the program with another spelling: the new one is found.
  Touch(root_ + "/Dir/Swap.txt");
  ASSERT_EQ(stdFileUtil_ResolvePath((root_ + "/dir/swap.txt").c_str(), &host), 1);
  fs::rename(root_ + "/Dir/Swap.txt", root_ + "/Dir/SWAP.txt");
  stdFileUtil_NoteEntryChanged(
      (fs::current_path().string() + "/" + root_ + "/Dir/SWAP.txt").c_str());
  EXPECT_EQ(stdFileUtil_ResolvePath((root_ + "/dir/swap.txt").c_str(), &host), 1);
  EXPECT_EQ(host, root_ + "/Dir/SWAP.txt");
}

// A name that misses costs a look-up in the folder's remembered listing; the
// folder is read again only once it changed, so a file that someone else
// makes there is found.
TEST_F(FileUtil, AMissReadsTheFolderOnlyAfterItChanged) {
  const std::string folder = root_ + "/Data";
  fs::create_directories(folder);
  for (int i = 0; i < 100; ++i) Touch(folder + "/Room" + std::to_string(i) + ".set");
  // Last changed an hour ago, as the folders of an installed game are.
  const time_t hourAgo = time(nullptr) - 3600;
  const struct timespec times[2] = {{hourAgo, 0}, {hourAgo, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
  const std::string missing = root_ + "/data/missing.set";
  std::string host;
  EXPECT_EQ(stdFileUtil_ResolvePath(missing.c_str(), &host), 0);
  const size_t reads = stdFileUtil_FolderReadsForTest();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(stdFileUtil_ResolvePath(missing.c_str(), &host), 0);
  EXPECT_EQ(stdFileUtil_FolderReadsForTest(), reads);

  Touch(folder + "/Missing.SET");
  EXPECT_EQ(stdFileUtil_ResolvePath(missing.c_str(), &host), 1);
  EXPECT_EQ(host, folder + "/Missing.SET");
}

// What scripts and tools write: a new name, or a file that such an output
// made (in this run or, through the save folder's list, an earlier one);
// never a file that is there otherwise, and never past the run's budget.
TEST_F(FileUtil, OutputsAreNewFilesOrTheirOwn) {
  fs::remove_all("Saves");
  stdFileUtil_ResetOutputsForTest();
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string archive = root_ + "/game.lab";
  std::ofstream(archive) << "archive";
  const std::string shot = root_ + "/shot.bmp";
  EXPECT_EQ(stdFileUtil_ClaimOutput(archive.c_str(), 10), 0);
  EXPECT_EQ(read(archive), "archive");
  EXPECT_EQ(stdFileUtil_ClaimOutput(shot.c_str(), 10), 1);
  EXPECT_TRUE(fs::exists(shot));
  std::ofstream(shot) << "picture";  // written in place, as the writers do
  EXPECT_EQ(stdFileUtil_ClaimOutput(shot.c_str(), 10), 1);
  stdFileUtil_ResetOutputsForTest();  // a later run
  EXPECT_EQ(stdFileUtil_ClaimOutput(shot.c_str(), 10), 1);

  // A claimed name that the writer could not fill goes again; another
  // empty file stays.
  const std::string failed = root_ + "/shot.lua";
  EXPECT_EQ(stdFileUtil_ClaimOutput(failed.c_str(), 10), 1);
  stdFileUtil_DropEmptyOutput(failed.c_str());
  EXPECT_FALSE(fs::exists(failed));
  std::ofstream(root_ + "/empty.txt").close();
  stdFileUtil_DropEmptyOutput((root_ + "/empty.txt").c_str());
  EXPECT_TRUE(fs::exists(root_ + "/empty.txt"));

  // Another file put in its place is no output of ours.
  std::ofstream(root_ + "/planted") << "planted";
  fs::rename(root_ + "/planted", shot);
  EXPECT_EQ(stdFileUtil_ClaimOutput(shot.c_str(), 10), 0);
  EXPECT_EQ(read(shot), "planted");

  // The run's budget: a claim past it makes nothing, and once a recording
  // has spent it, nothing more is written.
  const std::string big = root_ + "/big.bmp";
  EXPECT_EQ(stdFileUtil_ClaimOutput(big.c_str(), stdFileUtil_kOutputBytesMost), 0);
  EXPECT_FALSE(fs::exists(big));
  EXPECT_EQ(stdFileUtil_ClaimOutput((root_ + "/small.bmp").c_str(), 10), 1);
  EXPECT_EQ(stdFileUtil_SpendOutputBytes("recording", stdFileUtil_kOutputBytesMost), 0);
  EXPECT_EQ(stdFileUtil_SpendOutputBytes("recording", stdFileUtil_kOutputBytesMost - 100), 1);
  EXPECT_EQ(stdFileUtil_ClaimOutput((root_ + "/late.bmp").c_str(), 1000), 0);
  fs::remove_all("Saves");
  stdFileUtil_ResetOutputsForTest();
}

// A recording made again under the name of one deleted spends into the new
// file's charge, not the old one's: the new file settled at its size gives
// its spends back, and they are not counted twice.
TEST_F(FileUtil, ARecordingMadeAgainUnderItsNameSpendsIntoTheNewFile) {
  fs::remove_all("Saves");
  stdFileUtil_ResetOutputsForTest();
  const std::string recording = root_ + "/take.avi";
  ASSERT_EQ(stdFileUtil_ClaimOutput(recording.c_str(), 10), 1);
  fs::remove(recording);
  ASSERT_EQ(stdFileUtil_ClaimOutput(recording.c_str(), 10), 1);
  ASSERT_EQ(stdFileUtil_SpendOutputBytes(recording.c_str(), stdFileUtil_kOutputBytesMost - 20), 1);
  // The next claim settles the recording at its size (nothing written).
  EXPECT_EQ(stdFileUtil_ClaimOutput((root_ + "/after.bmp").c_str(), 30), 1);
  fs::remove_all("Saves");
  stdFileUtil_ResetOutputsForTest();
}

// A write never follows a link, not even one that stays inside the game
// folder (a planted "Vosk.res" pointing at the engine's library would empty
// the library), neither at the file nor at a folder on the way; the link and
// what it points at stay as they were, and reading through it goes on.
TEST_F(FileUtil, WritesNeverFollowALink) {
  fs::remove_all("Saves");
  stdFileUtil_ResetOutputsForTest();
  fs::create_directories(root_ + "/Sub");
  std::ofstream(root_ + "/lib.so") << "library";
  std::ofstream(root_ + "/Sub/room.set") << "set";
  fs::create_symlink("lib.so", root_ + "/Vosk.res");
  fs::create_directory_symlink("Sub", root_ + "/Sub.lnk");
  for (const std::string& name :
       {root_ + "/Vosk.res", root_ + "\\sub.lnk\\ROOM.SET", root_ + "/Sub.lnk/new.bmp"}) {
    for (const char* mode : {"wb", "ab", "r+b", "wbx"}) {
      const int fd = stdFileUtil_OpenData(name.c_str(), mode, nullptr);
      EXPECT_LT(fd, 0) << name << " " << mode;
      if (fd >= 0) close(fd);
    }
    EXPECT_EQ(stdFileUtil_ClaimOutput(name.c_str(), 10), 0) << name;
  }
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read(root_ + "/lib.so"), "library");
  EXPECT_EQ(read(root_ + "/Sub/room.set"), "set");
  EXPECT_FALSE(fs::exists(root_ + "/Sub/new.bmp"));
  EXPECT_TRUE(fs::is_symlink(root_ + "/Vosk.res"));
  const int fd = stdFileUtil_OpenData((root_ + "/Vosk.res").c_str(), "rb", nullptr);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  fs::remove_all("Saves");
  stdFileUtil_ResetOutputsForTest();
}

// An output's name with a control character is refused: a newline would
// split the list of outputs into two lines, and the next run would refuse
// the script's own file.
TEST_F(FileUtil, OutputNamesWithControlCharactersAreRefused) {
  fs::remove_all("Saves");
  stdFileUtil_ResetOutputsForTest();
  for (const char* name : {"nl\n1 2 zz.bmp", "cr\r.bmp", "tab\t.bmp", "esc\x1b[2J.bmp", "del\x7f.bmp"}) {
    EXPECT_EQ(stdFileUtil_ClaimOutput((root_ + "/" + name).c_str(), 10), 0) << name;
    EXPECT_FALSE(fs::exists(root_ + "/" + name)) << name;
  }
  EXPECT_FALSE(fs::exists("Saves/outputs.lst"));
  fs::remove_all("Saves");
  stdFileUtil_ResetOutputsForTest();
}

// The list of outputs is bounded across runs, in files and in bytes (the
// sizes of the files it lists when a run starts, and what the run writes);
// past either bound a new output is refused while the scripts' own files may
// still be replaced, and the player frees room by deleting outputs. Each new
// output adds two lines to the list (its claim, then its file); the list is
// never written anew for it.
TEST_F(FileUtil, OutputsAreBoundedAcrossRuns) {
  fs::remove_all("Saves");
  stdFileUtil_ResetOutputsForTest();
  auto name = [this](const std::string& file) { return root_ + "/" + file; };
  ASSERT_EQ(stdFileUtil_ClaimOutput(name("f0.bmp").c_str(), 10), 1);
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string first = read("Saves/outputs.lst");
  struct stat before;
  ASSERT_EQ(stat("Saves/outputs.lst", &before), 0);
  for (size_t i = 1; i < stdFileUtil_kOutputFilesMost; ++i) {
    ASSERT_EQ(stdFileUtil_ClaimOutput(name("f" + std::to_string(i) + ".bmp").c_str(), 10), 1) << i;
  }
  struct stat after;
  ASSERT_EQ(stat("Saves/outputs.lst", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // appended to, not replaced
  const std::string list = read("Saves/outputs.lst");
  EXPECT_EQ(list.compare(0, first.size(), first), 0);
  // Each output's claim, then the file's own line.
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'),
            2 * static_cast<long>(stdFileUtil_kOutputFilesMost));

  EXPECT_EQ(stdFileUtil_ClaimOutput(name("more.bmp").c_str(), 10), 0);
  stdFileUtil_ResetOutputsForTest();  // a later run
  EXPECT_EQ(stdFileUtil_ClaimOutput(name("more.bmp").c_str(), 10), 0);
  EXPECT_FALSE(fs::exists(name("more.bmp")));
  EXPECT_EQ(stdFileUtil_ClaimOutput(name("f7.bmp").c_str(), 10), 1);  // its own file
  fs::remove(name("f1.bmp"));
  stdFileUtil_ResetOutputsForTest();
  EXPECT_EQ(stdFileUtil_ClaimOutput(name("more.bmp").c_str(), 10), 1);

  // Bytes: a listed file that grew to nearly the whole budget leaves room
  // in the next run for a small output only; replacing it frees its bytes.
  ASSERT_EQ(truncate(name("f0.bmp").c_str(), static_cast<off_t>(stdFileUtil_kOutputBytesMost - 1000)),
            0);
  stdFileUtil_ResetOutputsForTest();
  fs::remove(name("f2.bmp"));
  EXPECT_EQ(stdFileUtil_ClaimOutput(name("big.bmp").c_str(), 2000), 0);
  EXPECT_EQ(stdFileUtil_ClaimOutput(name("small.bmp").c_str(), 100), 1);
  EXPECT_EQ(stdFileUtil_SpendOutputBytes("recording", 2000), 0);
  EXPECT_EQ(stdFileUtil_ClaimOutput(name("f0.bmp").c_str(), stdFileUtil_kOutputBytesMost / 2), 1);
  fs::remove_all("Saves");
  stdFileUtil_ResetOutputsForTest();
}

// The budget holds what the outputs wrote, not what their writers expected
// to write: a screenshot rewritten many times under a generous estimate
// keeps room for the rest, a file that came out larger than its estimate is
// counted at its size, and a recording that spends as it goes is counted once.
TEST_F(FileUtil, OutputsAreChargedWhatWasWritten) {
  fs::remove_all("Saves");
  stdFileUtil_ResetOutputsForTest();
  constexpr uint64_t kMost = stdFileUtil_kOutputBytesMost;
  constexpr uint64_t kMegabyte = uint64_t{1} << 20;
  auto name = [this](const std::string& file) { return root_ + "/" + file; };
  auto write = [](const std::string& path, size_t bytes) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
  };
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(stdFileUtil_ClaimOutput(name("shot.bmp").c_str(), kMost / 8), 1) << i;
    write(name("shot.bmp"), 1000);
  }
  ASSERT_EQ(stdFileUtil_ClaimOutput(name("report.txt").c_str(), 10), 1);
  write(name("report.txt"), 2 * kMegabyte);
  // A recording: its claim covers the header, each block is spent before it is written.
  ASSERT_EQ(stdFileUtil_ClaimOutput(name("song.wav").c_str(), 44), 1);
  for (int block = 0; block < 4; ++block) {
    ASSERT_EQ(stdFileUtil_SpendOutputBytes(name("song.wav").c_str(), kMegabyte), 1);
  }
  write(name("song.wav"), 44 + 4 * kMegabyte);
  ASSERT_EQ(stdFileUtil_ClaimOutput(name("small.bmp").c_str(), 10), 1);
  write(name("small.bmp"), 10);

  // About 6 MB are written: a claim past what is left is refused, one within it passes.
  EXPECT_EQ(stdFileUtil_ClaimOutput(name("too_big.bmp").c_str(), kMost - 6 * kMegabyte), 0);
  EXPECT_EQ(stdFileUtil_ClaimOutput(name("rest.bmp").c_str(), kMost - 7 * kMegabyte), 1);
  fs::remove_all("Saves");
  stdFileUtil_ResetOutputsForTest();
}

// The outputs' tests: each starts without a save folder and a list, as a
// first run does, and leaves none.
class Outputs : public FileUtil {
 protected:
  void SetUp() override {
    FileUtil::SetUp();
    fs::remove_all("Saves");
    stdFileUtil_ResetOutputsForTest();
  }
  void TearDown() override {
    kv_Log_ResetForTest();
    stdFileUtil_LimitOutputListWritesForTest(-1);
    fs::remove_all("Saves");
    stdFileUtil_ResetOutputsForTest();
    FileUtil::TearDown();
  }
  std::string Name(const std::string& file) const { return root_ + "/" + file; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

// A list of outputs that cannot be read, is damaged or cannot be written
// would let the outputs it does not count escape the budget (a list made a
// folder read as empty and was never written: every run made 1024 more
// files). No new output is made then, in this run or a later one, with a
// log line that says why; the outputs it lists may still be replaced.
TEST_F(Outputs, AListThatCannotBeKeptRefusesNewOutputs) {
  const struct {
    const char* what;
    void (*spoil)();
    const char* why;
  } kCases[] = {
      {"a folder", [] { fs::create_directories("Saves/outputs.lst/inside"); }, "is not a file"},
      {"a link", [] { fs::create_symlink("elsewhere.lst", "Saves/outputs.lst"); },
       "cannot be read: its name is refused"},
      {"a damaged line",
       [] { std::ofstream("Saves/outputs.lst", std::ios::app) << "twelve 7 /nowhere\n"; },
       "is damaged at line 3"},
  };
  for (const auto& c : kCases) {
    const bool damaged = std::string(c.what) == "a damaged line";
    fs::remove_all("Saves");
    fs::remove(Name("kept.bmp"));
    stdFileUtil_ResetOutputsForTest();
    ASSERT_EQ(stdFileUtil_ClaimOutput(Name("kept.bmp").c_str(), 10), 1) << c.what;
    if (!damaged) fs::remove_all("Saves/outputs.lst");
    c.spoil();
    for (int run = 0; run < 2; ++run) {
      stdFileUtil_ResetOutputsForTest();
      kv_Log_ResetForTest();
      ASSERT_EQ(kv_Log_Open("outputs_test.log"), 1);
      const std::string made = Name("new" + std::to_string(run) + ".bmp");
      EXPECT_EQ(stdFileUtil_ClaimOutput(made.c_str(), 10), 0) << c.what << " run " << run;
      EXPECT_FALSE(fs::exists(made)) << c.what;
      kv_Log_Close();
      const std::string log = Read("outputs_test.log");
      EXPECT_NE(log.find(made + ": the list of outputs Saves/outputs.lst " + c.why +
                         ", so it could not count a new one: refused"),
                std::string::npos)
          << c.what << "\n"
          << log;
    }
    // The list's own outputs stay the scripts' to replace where it could be read.
    EXPECT_EQ(stdFileUtil_ClaimOutput(Name("kept.bmp").c_str(), 10), damaged ? 1 : 0) << c.what;
  }
  std::remove("outputs_test.log");
}

// A run cut short at any instant leaves every output it made on the list:
// the claim's line comes before the file, so an output whose own line never
// came is still counted, and stays the scripts' to replace. A claim whose
// file was never made, and a last line cut short, are dropped when the next
// run writes the list anew.
TEST_F(Outputs, AnOutputMadeJustBeforeTheRunEndedStaysOnTheList) {
  ASSERT_EQ(stdFileUtil_ClaimOutput(Name("first.wav").c_str(), 10), 1);
  ASSERT_EQ(stdFileUtil_ClaimOutput(Name("cut.wav").c_str(), 10), 1);
  ASSERT_EQ(stdFileUtil_ClaimOutput(Name("gone.wav").c_str(), 10), 1);
  // Each output's claim, then its file's line: the run is cut after
  // cut.wav's claim, and then came a claim whose file was never made and a
  // line cut short.
  std::vector<std::string> lines;
  std::istringstream full(Read("Saves/outputs.lst"));
  for (std::string line; std::getline(full, line);) lines.push_back(line + "\n");
  ASSERT_EQ(lines.size(), 6u);
  const std::string folder = fs::canonical(root_).string();
  ASSERT_EQ(lines[2].rfind("? ", 0), 0u) << lines[2];
  ASSERT_NE(lines[2].find(" " + folder + "/cut.wav\n"), std::string::npos) << lines[2];
  fs::remove(Name("gone.wav"));
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  std::ofstream("Saves/outputs.lst", std::ios::binary | std::ios::trunc)
      << lines[0] << lines[1] << lines[2] << "? " << st.st_dev << " " << st.st_ino << " " << folder
      << "/gone.wav\n"
      << "12 34 /cut sh";

  stdFileUtil_ResetOutputsForTest();  // the next run
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("outputs_test.log"), 1);
  EXPECT_EQ(stdFileUtil_ClaimOutput(Name("cut.wav").c_str(), 10), 1);  // its own file
  kv_Log_Close();
  EXPECT_NE(Read("outputs_test.log")
                .find("Dropped the last line of Saves/outputs.lst, left by a write that was cut short"),
            std::string::npos)
      << Read("outputs_test.log");
  std::remove("outputs_test.log");
  EXPECT_EQ(stdFileUtil_ClaimOutput(Name("first.wav").c_str(), 10), 1);  // and the first
  const std::string list = Read("Saves/outputs.lst");
  EXPECT_EQ(list.find("? "), std::string::npos) << list;
  EXPECT_EQ(list.find("/cut sh"), std::string::npos) << list;
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 2) << list;
  // The one that was never made is no one's: a file made since under its
  // name is not the scripts' to replace.
  std::ofstream(Name("gone.wav")) << "someone else's";
  EXPECT_EQ(stdFileUtil_ClaimOutput(Name("gone.wav").c_str(), 10), 0);
  // A name that the write refuses (the save folder's) is not even claimed.
  EXPECT_EQ(stdFileUtil_ClaimOutput("Saves/inside.bmp", 10), 0);
  EXPECT_EQ(Read("Saves/outputs.lst").find("inside.bmp"), std::string::npos);
}

// A disk that fills as the list is added to: a claim whose line is cut
// short is refused, and so is each new output while the list cannot be
// written whole again (in that run and the next), with a line that says why;
// no line ever follows the cut bytes, and once there is room again new
// outputs are made and every one made before stays the scripts' own.
TEST_F(Outputs, AFullDiskRefusesNewOutputsOnlyWhileTheListCannotBeWritten) {
  std::vector<std::string> made;
  for (int i = 0; i < 8; ++i) {
    made.push_back(Name("made" + std::to_string(i) + ".bmp"));
    ASSERT_EQ(stdFileUtil_ClaimOutput(made.back().c_str(), 10), 1);
  }
  // Room for a new output's two lines, not for the whole list.
  const int64_t twoLines = static_cast<int64_t>(Read("Saves/outputs.lst").size() / 16 + 8) * 2;
  auto refused = [this](const std::string& name) {
    kv_Log_ResetForTest();
    EXPECT_EQ(kv_Log_Open("outputs_test.log"), 1);
    EXPECT_EQ(stdFileUtil_ClaimOutput(name.c_str(), 10), 0) << name;
    kv_Log_Close();
    EXPECT_FALSE(fs::exists(name));
    const std::string log = Read("outputs_test.log");
    EXPECT_NE(log.find(name + ": the list of outputs Saves/outputs.lst cannot be written: " +
                       std::strerror(ENOSPC) + ", so it could not count a new one: refused"),
              std::string::npos)
        << log;
    std::remove("outputs_test.log");
  };
  for (int run = 0; run < 2; ++run) {
    const std::string tag = std::to_string(run);
    stdFileUtil_LimitOutputListWritesForTest(5);
    EXPECT_EQ(stdFileUtil_ClaimOutput(Name("cut" + tag + ".bmp").c_str(), 10), 0);
    EXPECT_FALSE(fs::exists(Name("cut" + tag + ".bmp")));
    EXPECT_NE(Read("Saves/outputs.lst").back(), '\n');
    // Run 0 goes on; run 1 ends here and the next one starts with the cut line.
    if (run == 1) stdFileUtil_ResetOutputsForTest();
    stdFileUtil_LimitOutputListWritesForTest(twoLines);
    refused(Name("full" + tag + ".bmp"));
    stdFileUtil_LimitOutputListWritesForTest(-1);
    made.push_back(Name("room" + tag + ".bmp"));
    EXPECT_EQ(stdFileUtil_ClaimOutput(made.back().c_str(), 10), 1) << tag;
  }
  stdFileUtil_ResetOutputsForTest();  // a later run reads a whole list
  EXPECT_EQ(stdFileUtil_ClaimOutput(Name("next.bmp").c_str(), 10), 1);
  for (const std::string& name : made)
    EXPECT_EQ(stdFileUtil_ClaimOutput(name.c_str(), 10), 1) << name;
}

// An output whose own line could not follow its claim (the disk filled
// between the two) is made, and the next run still counts it, at what its
// writer put in it, and lets the scripts replace it.
TEST_F(Outputs, AnOutputWhoseLineFailedIsCountedInTheNextRun) {
  struct stat folder;
  ASSERT_EQ(stat(root_.c_str(), &folder), 0);
  const std::string claim = "? " + std::to_string(folder.st_dev) + " " +
                            std::to_string(folder.st_ino) + " " + fs::canonical(root_).string() +
                            "/big.bmp\n";
  stdFileUtil_LimitOutputListWritesForTest(static_cast<int64_t>(claim.size()));
  ASSERT_EQ(stdFileUtil_ClaimOutput(Name("big.bmp").c_str(), 10), 1);
  stdFileUtil_LimitOutputListWritesForTest(-1);
  ASSERT_EQ(Read("Saves/outputs.lst"), claim);
  ASSERT_EQ(
      truncate(Name("big.bmp").c_str(), static_cast<off_t>(stdFileUtil_kOutputBytesMost - 100)), 0);
  stdFileUtil_ResetOutputsForTest();  // the next run
  EXPECT_EQ(stdFileUtil_ClaimOutput(Name("small.bmp").c_str(), 1000), 0);
  EXPECT_EQ(stdFileUtil_ClaimOutput(Name("big.bmp").c_str(), 10), 1);
}

// An output written whole is the old file or the new one: each write is a
// new file that takes the name, which the list names before it does, so a
// disk too full for the list leaves the old file as it was, and a later run
// still lets the scripts write it. A file that is no output stays as it is,
// and no temporary file is left beside either.
TEST_F(Outputs, AnOutputWrittenWholeIsTheOldFileOrTheNew) {
  const std::string report = Name("report.txt");
  ASSERT_EQ(stdFileUtil_WriteOutput(report.c_str(), "first", 5), 1);
  EXPECT_EQ(Read(report), "first");
  stdFileUtil_LimitOutputListWritesForTest(0);
  EXPECT_EQ(stdFileUtil_WriteOutput(report.c_str(), "second", 6), 0);
  EXPECT_EQ(Read(report), "first");
  stdFileUtil_LimitOutputListWritesForTest(-1);
  stdFileUtil_ResetOutputsForTest();  // a later run
  EXPECT_EQ(stdFileUtil_WriteOutput(report.c_str(), "third", 5), 1);
  EXPECT_EQ(Read(report), "third");
  std::ofstream(Name("theirs.txt")) << "theirs";
  EXPECT_EQ(stdFileUtil_WriteOutput(Name("theirs.txt").c_str(), "mine", 4), 0);
  EXPECT_EQ(Read(Name("theirs.txt")), "theirs");
  for (const auto& entry : fs::directory_iterator(root_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(FileUtil, FileNames) {
  EXPECT_STREQ(stdFileName_GetFileName("a\\b\\c.3do"), "c.3do");
  EXPECT_STREQ(stdFileName_GetFileName("plain"), "plain");
  EXPECT_EQ(stdFileName_GetExtension("dir.v2\\name"), nullptr);
  EXPECT_STREQ(stdFileName_GetExtension("dir\\name."), "");
  EXPECT_STREQ(stdFileName_GetExtension("dir\\name.tar.gz"), "gz");

  char path[16];
  std::strcpy(path, "a\\name");
  EXPECT_EQ(stdFileName_ChangeExtension(path, sizeof path, "bm"), 1);
  EXPECT_STREQ(path, "a\\name.bm");
  EXPECT_EQ(stdFileName_ChangeExtension(path, sizeof path, "zbm"), 1);
  EXPECT_STREQ(path, "a\\name.zbm");
  EXPECT_EQ(stdFileName_ChangeExtension(path, sizeof path, "muchtoolong"), 0);
  EXPECT_STREQ(path, "a\\name.zbm");
  EXPECT_EQ(stdFileName_AddDefaultExtension(path, sizeof path, "x"), 0);
  std::strcpy(path, "a\\name");
  EXPECT_EQ(stdFileName_AddDefaultExtension(path, sizeof path, "toolongext"), 0);
  EXPECT_STREQ(path, "a\\name");
  EXPECT_EQ(stdFileName_AddDefaultExtension(path, sizeof path, "cos"), 1);
  EXPECT_STREQ(path, "a\\name.cos");
  char* old = stdFileName_ClearExtension(path);
  EXPECT_STREQ(path, "a\\name.");
  EXPECT_EQ(old, path + 7);
  EXPECT_NE(stdFileName_StripExtension(path), nullptr);
  EXPECT_STREQ(path, "a\\name");
  EXPECT_EQ(stdFileName_StripExtension(path), nullptr);

  char base[32] = "c:\\x\\y.z\\model.3do";
  stdFileName_MakeBaseName(base);
  EXPECT_STREQ(base, "model");

  char out[8];
  EXPECT_EQ(stdFileName_CopyExtension(out, 4, "x\\name.abcd"), 1);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(stdFileName_CopyExtension(out, sizeof out, "x.y\\name"), 0);
  EXPECT_STREQ(out, "");
  stdFileName_CopyDirectory(out, sizeof out, "file.txt");
  EXPECT_STREQ(out, "file.tx");  // bounded, no backslash: the whole (cut) name
  stdFileName_CopyDirectory(out, sizeof out, "d\\e\\f.txt");
  EXPECT_STREQ(out, "d\\e");
  stdFileName_CopyFileName(out, sizeof out, "d\\longfilename");
  EXPECT_STREQ(out, "longfil");
  stdFileName_CopyBaseName(out, sizeof out, "d\\ab.c.txt");
  EXPECT_STREQ(out, "ab.c");

  char joined[12] = "";
  stdFileName_AppendPath(joined, "data", sizeof joined);
  EXPECT_STREQ(joined, "data");
  stdFileName_AppendPath(joined, "sets", sizeof joined);
  EXPECT_STREQ(joined, "data\\sets");
  stdFileName_AppendPath(joined, "room.set", sizeof joined);
  EXPECT_STREQ(joined, "data\\sets\\r");  // never beyond size - 1
  stdFileName_JoinPath(joined, sizeof joined, "a\\", "b");
  EXPECT_STREQ(joined, "a\\b");
  stdFileName_JoinPath3(joined, sizeof joined, "a", "b", "c.d");
  EXPECT_STREQ(joined, "a\\b\\c.d");
}

}  // namespace
