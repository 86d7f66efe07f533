// The game's table of cutscenes (see TolveCutscenes.h).
#include "vembra/TolveCutscenes.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/kv_Log.h"
#include "std/std.h"
#include "std/stdDataFile.h"

namespace {

// The table file opened through the host's file layer and named in every log line.
constexpr char kFileName[] = "cutscenes.txt";

// One global table. loaded is set by every parse, even an empty one, so TolveCutscenes_Find
// triggers the load only on its first call.
struct Table {
  std::array<TolveCutscene, kTolveCutsceneRows> rows{};
  int count = 0;
  bool loaded = false;
};
Table g_table;

bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// The next blank-separated word of a line.
std::string_view Word(std::string_view& line) {
  // Skips leading blanks, returns the run up to the next blank, and drops everything through that
  // run from line. For example, "  intro resume" gives "intro" and leaves " resume".
  size_t start = 0;
  while (start < line.size() && Blank(line[start])) ++start;
  size_t end = start;
  while (end < line.size() && !Blank(line[end])) ++end;
  std::string_view word = line.substr(start, end - start);
  line.remove_prefix(end);
  return word;
}

bool ParseLine(std::string_view line, int number, TolveCutscene* row) {
  // Three fields: a name, resume or noresume, and an optional end time in milliseconds where "-"
  // or a missing field means none. For example, "intro.snm noresume 45000" gives noResume true and
  // endTime 45000. A false return means a skipped line, whether blank, comment or bad.
  const std::string_view name = Word(line), mark = Word(line), time = Word(line);
  if (name.empty() || name[0] == '#') return false;  // blank or a comment
  const auto bad = [number](const char* why) {
    kv_Log_Printf("[Tolve] - %s line %d: %s", kFileName, number, why);
    return false;
  };
  // The name must leave a byte for the terminator written below.
  if (name.size() >= sizeof row->name) return bad("the file name is too long");
  if (mark != "resume" && mark != "noresume") return bad("expected resume or noresume");
  if (!Word(line).empty()) return bad("more than three fields");
  uint32_t end = kTolveNoEndTime;
  if (!time.empty() && time != "-") {
    // Copied into a string because strtoull needs a terminated string and a string_view has none.
    const std::string digits(time);
    char* stop = nullptr;
    errno = 0;
    const unsigned long long value = strtoull(digits.c_str(), &stop, 10);
    // The whole word must be digits parsed without overflow. A leading minus is refused because
    // strtoull would accept it and wrap, and kTolveNoEndTime itself is refused because it is
    // reserved for no end.
    if (*stop != '\0' || digits[0] == '-' || errno != 0 || value >= kTolveNoEndTime)
      return bad("the end time is not a number of milliseconds");
    end = uint32_t(value);
  }
  memcpy(row->name, name.data(), name.size());
  row->name[name.size()] = '\0';
  row->noResume = mark == "noresume";
  row->endTime = end;
  return true;
}

}  // namespace

int TolveCutscenes_Parse(const char* text, size_t size) {
  // Each parse replaces the whole table. Null text gives an empty, loaded table.
  g_table.count = 0;
  g_table.loaded = true;
  std::string_view rest(text ? text : "", text ? size : 0);
  int number = 0;
  bool full = false;
  while (!rest.empty()) {
    const size_t eol = rest.find('\n');
    const std::string_view line = rest.substr(0, eol);
    // A last line without a newline is still parsed.
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
    // Every line counts toward number, blank and comment lines too, so the numbers in log lines
    // follow the file's own 1-based lines.
    ++number;
    TolveCutscene row{};
    if (!ParseLine(line, number, &row)) continue;
    // Rows past kTolveCutsceneRows are dropped, with a single log line however many follow.
    if (g_table.count == kTolveCutsceneRows) {
      if (!full) kv_Log_Printf("[Tolve] - %s: more than %d rows, the rest is left out", kFileName,
                               kTolveCutsceneRows);
      full = true;
      continue;
    }
    g_table.rows[size_t(g_table.count++)] = row;
  }
  return g_table.count;
}

int TolveCutscenes_Load(void) {
  HostServices* hs = std_pHS;
  std::string text;
  // A missing host, open function or file gives an empty table.
  const stdFile_t file = hs && hs->fileOpen ? hs->fileOpen(kFileName, "rb") : 0;
  if (!file) return TolveCutscenes_Parse(nullptr, 0);  // no table: every cutscene resumes
  // 48 rows fit in far less: a file past the bound is not a table of
  // cutscenes (refused and logged, as if there were none).
  if (!std_DataFileFits(hs, file, kFileName, kvDataFormat::kCutsceneTable)) {
    hs->fileClose(file);
    return TolveCutscenes_Parse(nullptr, 0);
  }
  constexpr uint64_t kMost = kv_DataBound_Most(kvDataFormat::kCutsceneTable);
  char buffer[4096];
  // The loop stops once text exceeds kMost, so it can read one chunk past it; the parse is then
  // cut to kMost bytes.
  for (size_t got; text.size() <= kMost && (got = hs->fileRead(file, buffer, sizeof buffer)) > 0;)
    text.append(buffer, got);
  hs->fileClose(file);
  return TolveCutscenes_Parse(text.data(), std::min<size_t>(text.size(), kMost));
}

const TolveCutscene* TolveCutscenes_Find(const char* name) {
  // The first lookup loads the table. Names match exactly and case-sensitively. The returned
  // pointer points into the global table, whose rows the next parse overwrites.
  if (!g_table.loaded) TolveCutscenes_Load();
  if (!name) return nullptr;
  for (int i = 0; i < g_table.count; ++i)
    if (strcmp(g_table.rows[size_t(i)].name, name) == 0) return &g_table.rows[size_t(i)];
  return nullptr;
}

int TolveCutscenes_IsNonResumable(const char* name) {
  const TolveCutscene* row = TolveCutscenes_Find(name);
  // An unlisted name resumes.
  return row && row->noResume ? 1 : 0;
}

uint32_t TolveCutscenes_GetEndTime(const char* name) {
  const TolveCutscene* row = TolveCutscenes_Find(name);
  // An unlisted name has no end time.
  return row ? row->endTime : kTolveNoEndTime;
}
