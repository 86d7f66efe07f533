// The file layer: packs, LABN archives and the file slots.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "../TestCpuTime.h"
#include "../TestTempDir.h"
#include "LabnWriter.h"
#include "ResTestSupport.h"
#include "engine/Res_Index.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"

namespace {

std::string Pattern(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xFF);
  return s;
}

std::string ReadHostFile(const char* path) {
  std::string out;
  if (FILE* f = std::fopen(path, "rb")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    std::fclose(f);
  }
  return out;
}

using FileLayer = ResTest;

TEST_F(FileLayer, NameHashIsExplicitAsciiWithSignExtension) {
  EXPECT_EQ(Res_NameHash("A"), 0x02020243u);
  EXPECT_EQ(Res_NameHash("a"), 0x02020243u);
  EXPECT_EQ(Res_NameHash("\xE9"), 0xFDFDFDEBu);  // byte 0xE9 sign-extended, not upper-cased
  EXPECT_EQ(Res_NameHash(""), 0u);
}

TEST_F(FileLayer, NearerPackShadowsAndMoveToFrontReorders) {
  const std::string lab = Path("data.lab");
  WriteWhole(lab, LabnBuild({{"Shared.TXT", "archived"}, {"only.txt", "in lab"}}));
  std::filesystem::create_directories(Path("loose"));
  WriteWhole(Path("loose/shared.txt"), "loose");
  ASSERT_NE(Res_OpenPack(lab.c_str()), nullptr);
  ASSERT_NE(Res_OpenPack((Path("loose") + "\\").c_str()), nullptr);
  EXPECT_EQ(ReadAll("SHARED.txt"), "loose");
  EXPECT_EQ(ReadAll("ONLY.TXT"), "in lab");
  Res_MovePackToFront(lab.c_str());
  EXPECT_EQ(ReadAll("shared.txt"), "archived");
  EXPECT_EQ(hs_.fileSize("shared.txt"), 8);
  char found[512];
  ASSERT_EQ(Res_FindLooseFile("SHARED.TXT", found, sizeof found), 1);
  EXPECT_EQ(std::string(found), Path("loose/shared.txt"));
  EXPECT_EQ(Res_FindLooseFile("only.txt", found, sizeof found), 0);  // archives are not loose
}

TEST_F(FileLayer, NamesWithSeparatorsBypassThePacksAndResolveAnyCase) {
  const std::string lab = Path("data.lab");
  WriteWhole(lab, LabnBuild({{"a.txt", "archived"}}));
  ASSERT_NE(Res_OpenPack(lab.c_str()), nullptr);
  std::filesystem::create_directories(Path("Sub"));
  WriteWhole(Path("Sub/A.txt"), "loose");
  const std::string relative = std::filesystem::path(dir_).filename().string();
  EXPECT_EQ(ReadAll((relative + "\\SUB\\a.TXT").c_str()), "loose");
  EXPECT_EQ(ReadAll((relative + "/sub/A.TXT").c_str()), "loose");
  EXPECT_EQ(ReadAll((dir_ + "\\sub\\a.txt").c_str()), "loose");
  EXPECT_EQ(ReadAll("a.txt"), "archived");
}

TEST_F(FileLayer, WritingAlwaysCreatesARealFile) {
  const std::string lab = Path("data.lab");
  WriteWhole(lab, LabnBuild({{"out.txt", "archived"}}));
  ASSERT_NE(Res_OpenPack(lab.c_str()), nullptr);
  const std::string target = Path("out.txt");
  stdFile_t f = hs_.fileOpen(target.c_str(), "wb");
  ASSERT_NE(f, 0);
  EXPECT_EQ(hs_.fileWrite(f, "real", 4), 4u);
  EXPECT_GT(hs_.filePrintf(f, "%d", 42), 0);
  hs_.fileClose(f);
  EXPECT_EQ(ReadAll(target.c_str()), "real42");
  // A window refuses writes.
  f = hs_.fileOpen("out.txt", "rb");
  ASSERT_NE(f, 0);
  EXPECT_EQ(hs_.fileWrite(f, "x", 1), 0u);
  EXPECT_EQ(hs_.filePrintf(f, "x"), 0);
  hs_.fileClose(f);
}

TEST_F(FileLayer, ChunkedReadsEqualOneReadAndEndWithEof) {
  const std::string big = Pattern(10500, 1);
  const std::string lab = Path("data.lab");
  WriteWhole(lab,
             LabnBuild({{"before.bin", Pattern(300, 2)}, {"big.bin", big}, {"after.bin", "zz"}}));
  ASSERT_NE(Res_OpenPack(lab.c_str()), nullptr);
  for (size_t chunk : {size_t{1000}, size_t{1}, size_t{4096}, size_t{5000}, size_t{20000}}) {
    SCOPED_TRACE(chunk);
    const stdFile_t f = hs_.fileOpen("big.bin", "rb");
    ASSERT_NE(f, 0);
    std::string got;
    std::vector<char> buffer(chunk);
    size_t n = 0, last = 0;
    while ((n = hs_.fileRead(f, buffer.data(), chunk)) > 0) {
      got.append(buffer.data(), n);
      last = n;
      EXPECT_EQ(hs_.fileEof(f), 0);
    }
    EXPECT_EQ(got, big);
    EXPECT_EQ(last, big.size() % chunk == 0 ? std::min(chunk, big.size()) : big.size() % chunk);
    EXPECT_EQ(hs_.fileEof(f), 1);
    EXPECT_EQ(hs_.fileTell(f), static_cast<int64_t>(big.size()));
    hs_.fileClose(f);
  }
}

TEST_F(FileLayer, LinesFoldCrLfAndCr) {
  const std::string lab = Path("data.lab");
  const std::string longLine(5000, 'x');
  WriteWhole(lab, LabnBuild({{"crlf.txt", "one\r\ntwo\r\n\r\nthree"},
                             {"cr.txt", "a\rb\n"},
                             {"long.txt", longLine + "\r\nend"}}));
  ASSERT_NE(Res_OpenPack(lab.c_str()), nullptr);
  struct Case {
    const char* name;
    int size;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"crlf.txt", 64, {"one\n", "two\n", "\n", "three"}},
      {"cr.txt", 64, {"a\n", "b\n"}},
      {"crlf.txt", 3, {"on", "e\n", "tw", "o\n", "\n", "th", "re", "e"}},
      {"long.txt", 8192, {longLine + "\n", "end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const stdFile_t f = hs_.fileOpen(c.name, "rb");
    ASSERT_NE(f, 0);
    std::vector<char> buffer(c.size);
    std::vector<std::string> lines;
    while (hs_.fileGets(f, buffer.data(), c.size)) lines.emplace_back(buffer.data());
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(hs_.fileEof(f), 1);
    hs_.fileClose(f);
  }
}

TEST_F(FileLayer, GetsWithSizeZeroOrOne) {
  const std::string lab = Path("data.lab");
  WriteWhole(lab, LabnBuild({{"t.txt", "abc\n"}}));
  ASSERT_NE(Res_OpenPack(lab.c_str()), nullptr);
  const stdFile_t f = hs_.fileOpen("t.txt", "rb");
  char buffer[4] = {'q', 'q', 'q', 'q'};
  EXPECT_EQ(hs_.fileGets(f, buffer, 0), nullptr);
  EXPECT_EQ(buffer[0], 'q');
  EXPECT_EQ(hs_.fileGets(f, buffer, 1), buffer);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(hs_.fileGets(f, buffer, 4), buffer);
  EXPECT_STREQ(buffer, "abc");
  hs_.fileClose(f);
}

TEST_F(FileLayer, SeeksStayInsideTheEntry) {
  const std::string lab = Path("data.lab");
  WriteWhole(lab, LabnBuild({{"first", "AAAAAAAAAA"}, {"second", "0123456789"}}));
  ASSERT_NE(Res_OpenPack(lab.c_str()), nullptr);
  const stdFile_t f = hs_.fileOpen("second", "rb");
  ASSERT_NE(f, 0);
  char buffer[16] = {};
  EXPECT_EQ(hs_.fileSeek(f, 10, 0), 0);
  EXPECT_EQ(hs_.fileRead(f, buffer, 4), 0u);
  EXPECT_EQ(hs_.fileEof(f), 1);
  EXPECT_EQ(hs_.fileSeek(f, -3, 2), 0);
  EXPECT_EQ(hs_.fileRead(f, buffer, 16), 3u);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(hs_.fileSeek(f, 2, 0), 0);
  EXPECT_EQ(hs_.fileRead(f, buffer, 2), 2u);
  EXPECT_EQ(hs_.fileSeek(f, -1, 1), 0);  // back inside the buffer
  EXPECT_EQ(hs_.fileRead(f, buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "345");
  // Before the entry: refused, the position stays.
  EXPECT_EQ(hs_.fileSeek(f, -1, 0), 1);
  EXPECT_EQ(hs_.fileSeek(f, -20, 1), 1);
  EXPECT_EQ(hs_.fileSeek(f, 0, 7), 1);
  EXPECT_EQ(hs_.fileTell(f), 6);
  EXPECT_EQ(hs_.fileSeek(f, 100, 0), 0);  // past the end reads nothing
  EXPECT_EQ(hs_.fileRead(f, buffer, 4), 0u);
  hs_.fileClose(f);
}

TEST_F(FileLayer, WideLinesFromWindowsAndRealFiles) {
  const std::string wide("a\0b\0\n\0c\0", 8);
  const std::string lab = Path("data.lab");
  WriteWhole(lab, LabnBuild({{"w.txt", wide}}));
  WriteWhole(Path("w.txt"), wide);
  ASSERT_NE(Res_OpenPack(lab.c_str()), nullptr);
  for (const std::string& name : {std::string("w.txt"), Path("w.txt")}) {
    SCOPED_TRACE(name);
    const stdFile_t f = hs_.fileOpen(name.c_str(), "rb");
    ASSERT_NE(f, 0);
    char16_t line[8];
    ASSERT_EQ(hs_.fileGetws(f, line, 8), line);
    EXPECT_EQ(std::u16string(line), u"ab\n");
    ASSERT_EQ(hs_.fileGetws(f, line, 8), line);
    EXPECT_EQ(std::u16string(line), u"c");
    EXPECT_EQ(hs_.fileGetws(f, line, 8), nullptr);
    hs_.fileClose(f);
  }
}

TEST_F(FileLayer, DuplicateNamesLaterWins) {
  const std::string lab = Path("data.lab");
  WriteWhole(lab, LabnBuild({{"same.txt", "first"}, {"SAME.TXT", "second"}}));
  ASSERT_NE(Res_OpenPack(lab.c_str()), nullptr);
  EXPECT_EQ(ReadAll("Same.Txt"), "second");
}

// Entries may name any offset of the name table: a name is then the tail of
// the string there, up to its terminator. Each look-up answers what the
// upper-cased name answers, the later entry where names repeat, whichever
// strings the names lie in.
TEST_F(FileLayer, EntriesNamingTailsAnswerAsTheirNames) {
  // 0 "LONGNAME.TXT", 13 "NAME.TXT", 22 "Name.txt" (its copy, in lower case), 31 "" (empty).
  const std::string names =
      std::string("LONGNAME.TXT") + '\0' + "NAME.TXT" + '\0' + "Name.txt" + '\0' + '\0';
  const std::string lab = Path("tails.lab");
  WriteWhole(lab, LabnBuildOver(names, {{0, "long"},
                                        {4, "tail"},
                                        {13, "second"},
                                        {8, "ext of long"},
                                        {22, "third"},
                                        {17, "ext of second"},
                                        {31, "empty"}}));
  ASSERT_NE(Res_OpenPack(lab.c_str()), nullptr);
  const struct {
    const char* name;
    const char* answer;
  } kCases[] = {
      {"longname.txt", "long"}, {"NAME.TXT", "third"},   {".TXT", "ext of second"},
      {"AME.TXT", "<none>"},    {"GNAME.TXT", "<none>"}, {"XLONGNAME.TXT", "<none>"},
      {"NAME.TX", "<none>"},    {"", "empty"},
  };
  for (const auto& c : kCases) EXPECT_EQ(ReadAll(c.name), c.answer) << '"' << c.name << '"';
}

// Archives whose names are long and alike: every entry naming one name of
// 2 MB, or each of its tails, or the tails of two such names in turn. Each
// read costs what its bytes do; before, each hashed and compared every
// name whole, seconds of work. The CPU time the read may take is far above
// that of a read of the bytes, so that the machine's speed cannot decide.
TEST_F(FileLayer, ArchivesOfLongAlikeNamesReadInTheTimeOfTheirSize) {
  constexpr uint32_t kLength = 2 << 20;
  constexpr uint32_t kEntries = 2000;
  const std::string one = std::string(kLength, 'a') + '\0';
  std::vector<LabnNamed> same, tails, twoNames;
  for (uint32_t i = 0; i < kEntries; ++i) {
    same.push_back({0, i == kEntries - 1 ? "last" : ""});
    tails.push_back({i, std::to_string(i)});
    // The second name's tails come first, then the first's of the same length.
    twoNames.push_back({(i % 2 ? 0 : kLength + 1) + i / 2, std::to_string(i)});
  }
  const struct {
    const char* what;
    std::string bytes;
    uint32_t askedLength;  // a name of this many 'A's ...
    const char* answer;    // ... answers this
  } kCases[] = {
      {"one name", LabnBuildOver(one, same), kLength, "last"},
      {"its tails", LabnBuildOver(one, tails), kLength - 7, "7"},
      {"two names' tails", LabnBuildOver(one + one, twoNames), kLength - 5, "11"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string lab = Path("alike.lab");
    WriteWhole(lab, c.bytes);
    ResourcePack* pack = nullptr;
    EXPECT_LT(vqtest::CpuSecondsOf([&] { pack = Res_OpenPack(lab.c_str()); }), 1.0);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(ReadAll(std::string(c.askedLength, 'A').c_str()), c.answer);
    EXPECT_EQ(ReadAll(std::string(kLength + 1, 'A').c_str()), "<none>");
    Res_ClosePacks();
  }
}

TEST_F(FileLayer, BadArchivesAreRefused) {
  const std::string good = LabnBuild({{"a.txt", "hello"}, {"b.txt", "world"}});
  // Entries start at 16; the name table at 48 ("a.txt\0b.txt\0", 12 bytes).
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases;
  auto patched = [&](size_t offset, uint32_t v) {
    std::string s = good;
    LabnPatch32(&s, offset, v);
    return s;
  };
  cases.push_back({"version 65537", LabnBuild({{"a.txt", "x"}}, 65537)});
  cases.push_back({"bad magic", "LABM" + good.substr(4)});
  cases.push_back({"short header", good.substr(0, 10)});
  cases.push_back({"entry count past the end", patched(8, 0x10000000)});
  cases.push_back({"name offset outside the table", patched(32, 12)});
  cases.push_back({"name table not terminated", [&] {
                     std::string s = good;
                     s[48 + 11] = 'x';
                     return s;
                   }()});
  cases.push_back({"data past the end", patched(16 + 8, 1000)});
  cases.push_back({"data offset past the end", patched(16 + 4, 0xFFFFFFF0u)});
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("refused.log"), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lab = Path("bad.lab");
    WriteWhole(lab, c.bytes);
    EXPECT_EQ(Res_OpenPack(lab.c_str()), nullptr);
    EXPECT_EQ(Res_PackCount(), 0);
  }
  EXPECT_EQ(Res_OpenPack(Path("missing.lab").c_str()), nullptr);
  // One line for each refusal, and no blank line after it.
  kv_Log_ResetForTest();
  const std::string log = ReadHostFile("refused.log");
  size_t refusals = 0;
  for (size_t at = log.find("refused: "); at != std::string::npos;
       at = log.find("refused: ", at + 1))
    ++refusals;
  EXPECT_EQ(refusals, cases.size()) << log;
  EXPECT_NE(log.find("missing.lab could not be opened"), std::string::npos) << log;
  EXPECT_EQ(log.find("\n\n"), std::string::npos) << log;
  WriteWhole(Path("good.lab"), good);
  EXPECT_NE(Res_OpenPack(Path("good.lab").c_str()), nullptr);
  EXPECT_EQ(ReadAll("b.txt"), "world");
  LabnBuild({{"a.txt", "x"}}, 65536);  // the highest version still read
  WriteWhole(Path("v.lab"), LabnBuild({{"v.txt", "x"}}, 65536));
  EXPECT_NE(Res_OpenPack(Path("v.lab").c_str()), nullptr);
}

// An archive with several faults is refused for the first the reader meets:
// its name table's end before any entry, then the entries in their order.
// (The entries are checked as their table is read, the name table after it.)
TEST_F(FileLayer, AnArchiveWithSeveralFaultsIsRefusedForTheFirst) {
  const std::string good = LabnBuild({{"a.txt", "hello"}, {"b.txt", "world"}});
  // Entries at 16 and 32 (name offset, data offset, size, fourth); the name
  // table at 48 ("a.txt\0b.txt\0", 12 bytes).
  auto patched = [&](std::vector<std::pair<size_t, uint32_t>> patches, bool unterminated) {
    std::string s = good;
    for (const auto& [offset, v] : patches) LabnPatch32(&s, offset, v);
    if (unterminated) s[48 + 11] = 'x';
    return s;
  };
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;
  } kCases[] = {
      {"a bad name offset, the table not terminated", patched({{16, 12}}, true),
       "name table not terminated"},
      {"data past the end, the table not terminated", patched({{32 + 8, 1000}}, true),
       "name table not terminated"},
      {"data past the end, then a bad name offset", patched({{16 + 8, 1000}, {32, 12}}, false),
       "entry data outside the archive"},
      {"a bad name offset, then data past the end", patched({{16, 12}, {32 + 8, 1000}}, false),
       "name offset outside the name table"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    kv_Log_ResetForTest();
    ASSERT_EQ(kv_Log_Open("faults.log"), 1);
    const std::string lab = Path("faults.lab");
    WriteWhole(lab, c.bytes);
    EXPECT_EQ(Res_OpenPack(lab.c_str()), nullptr);
    kv_Log_ResetForTest();
    const std::string log = ReadHostFile("faults.log");
    EXPECT_NE(log.find("[Res] - Archive " + lab + " refused: " + c.reason), std::string::npos)
        << log;
    EXPECT_EQ(Res_PackCount(), 0);
  }
}

// The bytes the process has read by its read calls so far.
uint64_t BytesReadByTheProcess() {
  std::ifstream io("/proc/self/io");
  std::string field;
  uint64_t value = 0;
  while (io >> field >> value)
    if (field == "rchar:") return value;
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// A quit pending while the archives are attached (the scan of the game's
// folder, a script's AttachToResources) abandons an archive's read at its
// first piece, with a line that says so and no word of a fault: before, its
// tables were read and upper-cased whole first (tens of megabytes at the
// bound). The archives attached before stay; once the quit is gone the
// archive reads whole.
TEST_F(FileLayer, AQuitPendingAbandonsAnArchivesReadAtItsFirstPiece) {
  WriteWhole(Path("before.lab"), LabnBuild({{"before.txt", "kept"}}));
  ASSERT_NE(Res_OpenPack(Path("before.lab").c_str()), nullptr);
  constexpr uint64_t kIndex = uint64_t{16} << 20;
  const std::string lab = Path("worst.lab");
  WriteWhole(lab, LabnWorstIndex(kIndex));
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("abandoned.log"), 1);
  kv_Platform_PostQuit();
  ASSERT_EQ(kv_Platform_QuitPending(), 1);
  const uint64_t before = BytesReadByTheProcess();
  EXPECT_EQ(Res_OpenPack(lab.c_str()), nullptr);
  const uint64_t read = BytesReadByTheProcess() - before;
  SDL_FlushEvent(SDL_QUIT);
  kv_Log_ResetForTest();
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
  EXPECT_LE(read, kIndex / 64) << "bytes of the archive read after the quit";
  const std::string log = ReadHostFile("abandoned.log");
  EXPECT_NE(log.find("[Res] - Archive " + lab +
                     ": its read was abandoned at the quit: the program is quitting"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("refused"), std::string::npos) << log;
  EXPECT_EQ(Res_PackCount(), 1);
  EXPECT_EQ(ReadAll("before.txt"), "kept");
  EXPECT_NE(Res_OpenPack(lab.c_str()), nullptr);
  EXPECT_EQ(Res_PackCount(), 2);
}

// A folder of very many files, attached while a quit is pending, is not
// listed through: its listing is abandoned at the quit (before, every name
// was listed and hashed first), and once the quit is gone it is attached.
TEST_F(FileLayer, AQuitPendingAbandonsTheListingOfAFolderOfManyFiles) {
  std::filesystem::create_directories(Path("many"));
  for (int i = 0; i < 3000; ++i) WriteWhole(Path("many/f" + std::to_string(i) + ".txt"), "");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("abandoned.log"), 1);
  kv_Platform_PostQuit();
  ASSERT_EQ(kv_Platform_QuitPending(), 1);
  EXPECT_EQ(Res_OpenPack(Path("many/").c_str()), nullptr);
  SDL_FlushEvent(SDL_QUIT);
  kv_Log_ResetForTest();
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
  const std::string log = ReadHostFile("abandoned.log");
  EXPECT_NE(log.find("[Res] - Folder " + Path("many/") +
                     ": its listing was abandoned at the quit: the program is quitting"),
            std::string::npos)
      << log;
  EXPECT_EQ(Res_PackCount(), 0);
  EXPECT_NE(Res_OpenPack(Path("many/").c_str()), nullptr);
  EXPECT_EQ(ReadAll("f2999.txt"), "");
}

// What the archive reader's looks saw (Res_SetIndexLookHookForTest): the
// work counted at each, and the work at which the hook posts a quit.
std::vector<uint64_t> gLooks;
uint64_t gQuitAt = UINT64_MAX;
void NoteLook(uint64_t handled) {
  gLooks.push_back(handled);
  if (handled == gQuitAt) kv_Platform_PostQuit();
}

// A quit that comes at any point of an archive's read (its tables read and
// upper-cased, its entries checked, their names' offsets sorted, the index's
// tables made and filled) ends the read at the look that meets it: the
// archive is abandoned, nothing of it stays attached, and no look comes
// after. The entries name the tails of one long name in a shuffled order,
// so that the sort has each byte of the offsets to sort by.
TEST_F(FileLayer, AQuitThatComesWhileAnArchiveIsReadEndsItAtTheNextLook) {
  constexpr uint32_t kEntries = 1 << 18;
  const std::string name = std::string(3 << 20, 'a') + '\0';
  std::vector<LabnNamed> entries(kEntries);
  for (uint32_t i = 0; i < kEntries; ++i) {
    entries[i].nameOffset = static_cast<uint32_t>((uint64_t{i} * 2654435761u) % name.size());
  }
  entries.back().data = "last";
  const std::string lab = Path("shuffled.lab");
  WriteWhole(lab, LabnBuildOver(name, entries));
  const uint32_t lastLength = static_cast<uint32_t>(name.size() - 1 - entries.back().nameOffset);
  Res_SetIndexLookHookForTest(NoteLook);
  gLooks.clear();
  gQuitAt = UINT64_MAX;
  ASSERT_NE(Res_OpenPack(lab.c_str()), nullptr);
  EXPECT_EQ(ReadAll(std::string(lastLength, 'A').c_str()), "last");
  Res_ClosePacks();
  const std::vector<uint64_t> whole = gLooks;
  ASSERT_GT(whole.size(), 100u);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  for (int tenth = 0; tenth < 10; ++tenth) {
    gQuitAt = whole[(whole.size() - 1) * tenth / 9];
    SCOPED_TRACE(gQuitAt);
    gLooks.clear();
    kv_Log_ResetForTest();
    ASSERT_EQ(kv_Log_Open("abandoned.log"), 1);
    EXPECT_EQ(Res_OpenPack(lab.c_str()), nullptr);
    SDL_FlushEvent(SDL_QUIT);
    kv_Log_ResetForTest();
    ASSERT_FALSE(gLooks.empty());
    EXPECT_EQ(gLooks.back(), gQuitAt);
    EXPECT_EQ(Res_PackCount(), 0);
    EXPECT_NE(ReadHostFile("abandoned.log").find("abandoned at the quit"), std::string::npos);
  }
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
  Res_SetIndexLookHookForTest(nullptr);
  EXPECT_NE(Res_OpenPack(lab.c_str()), nullptr);
  EXPECT_EQ(ReadAll(std::string(lastLength, 'A').c_str()), "last");
}

TEST_F(FileLayer, TwoThreadsReadWindowsOfOneArchive) {
  const std::string one = Pattern(50000, 3), two = Pattern(40000, 4);
  const std::string lab = Path("data.lab");
  WriteWhole(lab, LabnBuild({{"one", one}, {"two", two}}));
  ASSERT_NE(Res_OpenPack(lab.c_str()), nullptr);
  auto reader = [this](const char* name, const std::string& expected, bool* ok) {
    *ok = true;
    for (int round = 0; round < 20 && *ok; ++round) {
      const stdFile_t f = hs_.fileOpen(name, "rb");
      if (!f) {
        *ok = false;
        return;
      }
      std::string got;
      char buffer[6000];
      size_t chunk = 100 + round * 300;
      for (size_t n; (n = hs_.fileRead(f, buffer, std::min(chunk, sizeof buffer))) > 0;) {
        got.append(buffer, n);
      }
      hs_.fileClose(f);
      *ok = got == expected;
    }
  };
  bool ok1 = false, ok2 = false;
  std::thread t1(reader, "one", one, &ok1);
  std::thread t2(reader, "two", two, &ok2);
  t1.join();
  t2.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

TEST_F(FileLayer, SlotsRunOutAndFreeSlotsAreHarmless) {
  const std::string lab = Path("data.lab");
  WriteWhole(lab, LabnBuild({{"x", "1"}}));
  ASSERT_NE(Res_OpenPack(lab.c_str()), nullptr);
  std::vector<stdFile_t> open;
  for (stdFile_t f; (f = hs_.fileOpen("x", "rb")) != 0;) open.push_back(f);
  EXPECT_EQ(open.size(), static_cast<size_t>(kResMaxOpenFiles));
  for (stdFile_t f : open) EXPECT_EQ(hs_.fileClose(f), 0);
  char buffer[4];
  const stdFile_t freeSlot = open.front();
  EXPECT_EQ(hs_.fileRead(freeSlot, buffer, 4), 0u);
  EXPECT_EQ(hs_.fileGets(freeSlot, buffer, 4), nullptr);
  EXPECT_EQ(hs_.fileTell(freeSlot), -1);
  EXPECT_EQ(hs_.fileEof(freeSlot), 1);
  EXPECT_EQ(hs_.fileSeek(freeSlot, 0, 0), 1);
  EXPECT_EQ(hs_.fileClose(freeSlot), 1);
  EXPECT_EQ(hs_.fileOpen("missing.file", "rb"), 0);
}

TEST_F(FileLayer, WindowsOutliveClosedPacks) {
  const std::string lab = Path("data.lab");
  WriteWhole(lab, LabnBuild({{"x.txt", "still here"}}));
  ASSERT_NE(Res_OpenPack(lab.c_str()), nullptr);
  const stdFile_t f = hs_.fileOpen("x.txt", "rb");
  Res_ClosePacks();
  char buffer[32] = {};
  EXPECT_EQ(hs_.fileRead(f, buffer, sizeof buffer), 10u);
  EXPECT_STREQ(buffer, "still here");
  hs_.fileClose(f);
  EXPECT_EQ(hs_.fileOpen("x.txt", "rb"), 0);
}

// Names never reach files outside the game folder (the working folder): not
// by an absolute path, nor through a link in a data folder; writing to an
// absolute path stays inside the game folder too.
TEST_F(FileLayer, NamesStayInsideTheGameFolder) {
  const std::string outside = vqtest::TempPath("res_outside");
  std::filesystem::create_directories(outside);
  WriteWhole(outside + "/secret.txt", "secret");
  std::filesystem::create_directories(Path("Data"));
  std::filesystem::create_symlink(outside + "/secret.txt", Path("Data/linked.txt"));
  ASSERT_NE(Res_OpenPack((dir_ + "/Data/").c_str()), nullptr);
  for (const std::string& name :
       {outside + "/secret.txt", std::string("/etc/passwd"), std::string("/proc/self/environ"),
        std::string("linked.txt"), dir_ + "/data/linked.txt"}) {
    EXPECT_EQ(ReadAll(name.c_str()), "<none>") << name;
    EXPECT_EQ(hs_.fileSize(name.c_str()), 0) << name;
  }
  const stdFile_t out = hs_.fileOpen((outside + "/written.txt").c_str(), "wb");
  if (out) hs_.fileClose(out);
  EXPECT_FALSE(std::filesystem::exists(outside + "/written.txt"));
  std::filesystem::remove_all(outside);
}

// Only regular files are read: a pipe (even one with a writer, which would
// otherwise open at once) or a device would block the reader or never end.
TEST_F(FileLayer, OnlyRegularFilesAreRead) {
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  const int writer = open(Path("pipe").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  std::filesystem::create_symlink("/dev/zero", Path("zero"));
  for (const std::string& name : {Path("pipe"), Path("zero"), std::string("/dev/zero"), dir_}) {
    const stdFile_t f = hs_.fileOpen(name.c_str(), "rb");
    EXPECT_EQ(f, 0) << name;
    if (f) hs_.fileClose(f);
  }
  close(writer);
}

// Runs the call in a child process that an alarm ends after a few seconds, so
// a call that would wait for good fails the test instead of hanging it. The
// child's exit status: 0 when the call answered no file, 1 when it opened one,
// 128 + the signal when it was ended.
template <typename Call>
int InChild(Call call) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(5);
    _exit(call() ? 1 : 0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Nothing a script or a data file names for writing replaces the program's
// own files: the saves, the settings and the program cache in the save
// folder, the log and the crash reports, by any spelling, through a link or
// a second name, in any mode that writes.
TEST_F(FileLayer, WritesNeverReachTheProgramsOwnFiles) {
  stdFileUtil_SetGameFolder(dir_.c_str());
  const std::vector<std::string> own = {"Saves/savedata0001/vosk.gsv",
                                        "Saves/registry.sav",
                                        "Saves/ProgramCache/program.bin",
                                        "Vosk.log",
                                        "crash_dump.txt",
                                        "assert.txt"};
  for (const std::string& file : own) {
    std::filesystem::create_directories(std::filesystem::path(Path(file)).parent_path());
    WriteWhole(Path(file), "own " + file);
  }
  std::filesystem::create_symlink(Path("Saves/registry.sav"), Path("settings.lnk"));
  std::filesystem::create_directory_symlink(Path("Saves"), Path("saves.lnk"));
  std::filesystem::create_hard_link(Path("Saves/savedata0001/vosk.gsv"), Path("second.gsv"));
  const std::vector<std::string> names = {"Saves/savedata0001/vosk.gsv",
                                          "SAVES\\SaveData0001\\VOSK.GSV",
                                          dir_ + "/Saves/registry.sav",
                                          "Saves/ProgramCache/program.bin",
                                          "Saves/new.bin",
                                          "saves/ProgramCache/new.bin",
                                          "vosk.log",
                                          "crash_dump.txt",
                                          "Assert.txt",
                                          "settings.lnk",
                                          "saves.lnk/registry.sav",
                                          "second.gsv"};
  for (const std::string& name : names) {
    for (const char* mode : {"wb", "ab", "r+b", "wt+"}) {
      const stdFile_t f = hs_.fileOpen(name.c_str(), mode);
      EXPECT_EQ(f, 0) << name << " " << mode;
      if (f) {
        hs_.fileWrite(f, "RIFF", 4);
        hs_.fileClose(f);
      }
    }
  }
  for (const std::string& file : own) EXPECT_EQ(ReadHostFile(Path(file).c_str()), "own " + file);
  EXPECT_FALSE(std::filesystem::exists(Path("Saves/new.bin")));
  EXPECT_FALSE(std::filesystem::exists(Path("Saves/ProgramCache/new.bin")));
  // Everything else of the game folder is written as before, and the
  // program's files are still read.
  const stdFile_t shot = hs_.fileOpen("shot.bmp", "wb");
  ASSERT_NE(shot, 0);
  EXPECT_EQ(hs_.fileWrite(shot, "BM", 2), 2u);
  hs_.fileClose(shot);
  EXPECT_EQ(ReadHostFile(Path("shot.bmp").c_str()), "BM");
  EXPECT_EQ(ReadAll("saves/registry.sav"), "own Saves/registry.sav");
  stdFileUtil_SetGameFolder("");
}

// A pipe is never waited on: one without a reader fails a write at once, and
// one with both ends open is no regular file to read or write.
TEST_F(FileLayer, PipesAreRefusedAtOnce) {
  stdFileUtil_SetGameFolder(dir_.c_str());
  ASSERT_EQ(mkfifo(Path("pipe.wav").c_str(), 0600), 0);
  for (const char* mode : {"wb", "ab", "r+b", "rb"}) {
    EXPECT_EQ(InChild([&] { return hs_.fileOpen("pipe.wav", mode) != 0; }), 0) << mode;
  }
  const int reader = open(Path("pipe.wav").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(InChild([&] { return hs_.fileOpen("pipe.wav", "wb") != 0; }), 0);
  close(reader);
  stdFileUtil_SetGameFolder("");
}

// A second process swaps a link between a file inside the game folder and one
// outside it as fast as it can: no read ever gets the outside file, and the
// link still reads once it stays inside.
TEST_F(FileLayer, ASwappedLinkNeverLetsAnOutsideFileThrough) {
  const std::string outside = vqtest::TempPath("res_swap_outside");
  std::filesystem::create_directories(outside);
  WriteWhole(outside + "/secret.txt", "outside");
  WriteWhole(Path("inside.txt"), "inside");
  stdFileUtil_SetGameFolder(dir_.c_str());
  const std::string link = Path("swap.txt");
  const std::string spare = Path("spare.lnk");
  std::filesystem::create_symlink(Path("inside.txt"), link);
  const std::string targets[2] = {outside + "/secret.txt", Path("inside.txt")};
  // The swaps made so far, shared with the swapping process.
  auto* swaps =
      static_cast<std::atomic<int>*>(mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                                          MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(swaps, MAP_FAILED);
  new (swaps) std::atomic<int>(0);
  const pid_t swapper = fork();
  if (swapper == 0) {
    for (int i = 0; getppid() != 1; i ^= 1) {
      unlink(spare.c_str());
      if (symlink(targets[i].c_str(), spare.c_str()) != 0) _exit(1);
      if (rename(spare.c_str(), link.c_str()) != 0) _exit(1);
      swaps->fetch_add(1);
    }
    _exit(0);
  }
  ASSERT_GT(swapper, 0);
  int escaped = 0;
  for (int i = 0; i < 10000; ++i) escaped += ReadAll("swap.txt") == "outside";
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  EXPECT_EQ(escaped, 0);
  EXPECT_GT(swaps->load(), 0);
  munmap(swaps, sizeof(std::atomic<int>));
  std::filesystem::remove(link);
  std::filesystem::create_symlink(Path("inside.txt"), link);
  EXPECT_EQ(ReadAll("swap.txt"), "inside");
  stdFileUtil_SetGameFolder("");
  std::filesystem::remove_all(outside);
}

TEST_F(FileLayer, InstallAndRestoreTheServices) {
  EXPECT_EQ(hs_.fileOpen, Res_FileOpen);
  Res_InstallFileServices(&hs_);  // a second install keeps the platform copy
  Res_RestoreFileServices(&hs_);
  EXPECT_NE(hs_.fileOpen, Res_FileOpen);
  EXPECT_NE(hs_.fileRead, Res_FileRead);
  WriteWhole(Path("plain.txt"), "plain");
  EXPECT_EQ(ReadAll(Path("plain.txt").c_str()), "plain");
  Res_InstallFileServices(&hs_);
}

}  // namespace
