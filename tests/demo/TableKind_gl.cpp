// The one kind of table for what a game's scripts and saves keep alive
// (std/stdLiveTable.h), walked from the list the tables make in the staged
// demo, as bench_table_cost walks it: each table's own fill script, run in
// the yard of a new game for its declared bound and one more, fills it to
// that bound (the number it says it added is the number the table holds
// more), the one more is refused with the kind's one log line and counted,
// and the game goes on.
// The README's limits section names every table with its bound and what a
// script gets past it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../LiveTableFill.h"
#include "../TestStagedGame.h"
#include "GameInChild.h"
#include "engine/drevMain_Save.h"
#include "std/stdLiveTable.h"

namespace fs = std::filesystem;

namespace {

using gamechild::Game;
using gamechild::InChild;
using gamechild::ReadAll;

// The lines of `log` from `from` on that are the table's refusal line.
size_t RefusalLines(const std::string& log, size_t from, const stdLiveTable& t) {
  const std::string head = livetables::RefusalHead(t.Declared().area, t.Declared().name);
  size_t n = 0;
  std::istringstream lines(log.substr(std::min(from, log.size())));
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(head);
    if (at != std::string::npos && line.find(" is refused: ", at) != std::string::npos &&
        line.find(livetables::kRefusalTail, at) != std::string::npos) {
      ++n;
    }
  }
  return n;
}

void FillEveryTable() {
  const fs::path game = fs::current_path() / "tables";
  ASSERT_FALSE(vqtest::StagedGameCopy(game, "VQ_GAME_DIR", false).empty());
  ASSERT_TRUE(livetables::PutFillFiles(game));
  Game play;
  ASSERT_TRUE(play.Start(game));
  size_t yards = 1;
  ASSERT_TRUE(play.Await("the yard is ready", 600, yards)) << ReadAll("messages.txt");
  play.Frames(30);
  // By name: a table that lives in a per-instance object (the script
  // runtime's tasks) may be another object in the new game.
  std::vector<std::string> names;
  for (size_t i = 0; i < stdLiveTable::Count(); ++i) {
    names.push_back(stdLiveTable::At(i)->Declared().name);
  }
  std::printf("%zu tables listed\n", names.size());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Each table from the yard of a new game, once its scene is made (on a
    // busy machine that can take more frames than it usually does).
    drevMain_RequestNewGame();
    ASSERT_TRUE(play.Await("the yard is ready", 600, ++yards)) << ReadAll("messages.txt");
    play.Frames(10);
    stdLiveTable* found = stdLiveTable::Find(name.c_str());
    ASSERT_NE(found, nullptr) << "the new game lists the table no more";
    stdLiveTable& t = *found;
    const stdLiveTable::Declaration& d = t.Declared();
    if (!d.fillScript) {
      std::printf("%s: %s\n", name.c_str(), livetables::kNoFillScript);
      continue;
    }
    const int64_t before = t.Live();
    const uint64_t refused = t.Refused();
    ASSERT_LE(before, d.bound);
    // Its bound and one more: the one more is refused, counted and logged.
    const size_t logged = ReadAll("Vosk.log").size();
    std::string why;
    const int64_t filled = livetables::Fill(t, d.bound - before + 1, &why);
    ASSERT_GE(filled, 0) << why;
    if (livetables::TookEndedPlaces(t, d.bound - before + 1, filled, refused)) {
      std::printf("%s: the one more took the place of an entry that had ended\n", name.c_str());
      play.Frames(10);
      continue;
    }
    EXPECT_EQ(t.Live(), before + filled);
    EXPECT_EQ(t.Refused(), refused + 1);
    // A table with a draw budget may stop at the budget first.
    if (d.drawBound <= 0 || filled >= d.bound - before) {
      EXPECT_EQ(filled, d.bound - before);
      EXPECT_EQ(t.Live(), d.bound);
    }
    const std::string log = ReadAll("Vosk.log");
    EXPECT_EQ(RefusalLines(log, logged, t), 1u) << log.substr(logged);
    // The game goes on: its frames and its scripts.
    play.Frames(10);
    EXPECT_TRUE(livetables::RunChunk("table_filled = 7\n", &why)) << why;
    EXPECT_EQ(livetables::TableFilled(), 7);
  }
}

TEST(TableKind, EveryTableFillsToItsBoundAndRefusesOneMoreOnceInTheLog) {
  InChild(FillEveryTable, "the walk of the tables");
}

// ---- The README's limits section ----------------------------------------------

// The rows of the limits section's table: the first cell (a table's name)
// to the row's cells. The section is the one whose heading is "Limits", in
// the README or in a page of the author's manual under docs/.
std::map<std::string, std::vector<std::string>> LimitRows(std::string* where) {
  const char* source = std::getenv("VQ_SOURCE_DIR");
  const fs::path root = source ? source : ".";
  std::vector<fs::path> pages = {root / "README.md"};
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(root / "docs", ignored)) {
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  }
  std::map<std::string, std::vector<std::string>> rows;
  for (const fs::path& page : pages) {
    std::ifstream in(page);
    bool inSection = false;
    int level = 0;
    for (std::string line; std::getline(in, line);) {
      const size_t hashes = line.find_first_not_of('#');
      if (hashes > 0 && hashes != std::string::npos && line[hashes] == ' ') {
        if (inSection && static_cast<int>(hashes) <= level) break;
        if (line.substr(hashes + 1) == "Limits") {
          inSection = true;
          level = static_cast<int>(hashes);
          *where = page.string();
        }
        continue;
      }
      if (!inSection || line.rfind("|", 0) != 0) continue;
      std::vector<std::string> cells;
      std::istringstream split(line.substr(1));
      for (std::string cell; std::getline(split, cell, '|');) {
        const size_t first = cell.find_first_not_of(' ');
        const size_t last = cell.find_last_not_of(' ');
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
      }
      if (!cells.empty()) rows[cells[0]] = cells;
    }
    if (!where->empty()) break;
  }
  return rows;
}

// A number as the README writes it ("4,096"); -1 when the cell holds none.
int64_t Number(const std::string& cell) {
  std::string digits;
  for (char c : cell) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digits += c;
    } else if (c != ',') {
      break;
    }
  }
  return digits.empty() ? -1 : std::atoll(digits.c_str());
}

void CheckTheLimitsSection() {
  const fs::path game = fs::current_path() / "readme";
  ASSERT_FALSE(vqtest::StagedGameCopy(game, "VQ_GAME_DIR", false).empty());
  Game play;
  ASSERT_TRUE(play.Start(game));
  play.Frames(2);
  std::string where;
  const auto rows = LimitRows(&where);
  ASSERT_FALSE(where.empty()) << "no section \"Limits\" in the README or in docs/";
  // Columns: the table, its bound, its draw budget, what a script gets past it.
  std::map<std::string, bool> listed;
  for (size_t i = 0; i < stdLiveTable::Count(); ++i) {
    const stdLiveTable::Declaration& d = stdLiveTable::At(i)->Declared();
    SCOPED_TRACE(d.name);
    listed[d.name] = true;
    const auto row = rows.find(d.name);
    if (row == rows.end()) {
      ADD_FAILURE() << where << ": the limits section does not list the table " << d.name;
      continue;
    }
    const std::vector<std::string>& cells = row->second;
    ASSERT_GE(cells.size(), 4u) << where;
    EXPECT_EQ(Number(cells[1]), d.bound) << where << ": " << cells[1];
    EXPECT_EQ(Number(cells[2]), d.drawBound > 0 ? d.drawBound : -1) << where << ": " << cells[2];
    EXPECT_FALSE(cells[3].empty()) << where << ": what a script gets past the bound";
  }
  // And names no table the game does not have (the header and its rule are
  // not tables).
  for (const auto& [name, cells] : rows) {
    if (name == "table" || name.find_first_not_of("-: ") == std::string::npos) continue;
    EXPECT_TRUE(listed.count(name)) << where << " lists " << name << ", which is no table";
  }
}

TEST(TableKind, TheReadmesLimitsListEveryTableWithItsBound) {
  InChild(CheckTheLimitsSection, "the limits section's check");
}

}  // namespace
