// The text costume file format: the reader (Cos_Load, Cos_LoadEntry) and the
// writer (CosUtil_Write).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chore/costume.h"
#include "chore/costume_Index.h"
#include "chore/costume_Internal.h"
#include "std/stdDataFile.h"

namespace {

constexpr int kLineSize = 1024;
constexpr int kMaxTagIds = 100;
constexpr const char* kClassWords[] = {"fs", "int", "float"};

// A cursor over one line, with the few conversions the format uses. Every
// conversion skips leading blanks, as the format's leading spaces do.
struct Scan {
  const char* at;

  void SkipBlanks() {
    while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r' || *at == '\v' || *at == '\f') {
      ++at;
    }
  }
  bool Word(const char* literal) {
    SkipBlanks();
    const size_t length = strlen(literal);
    if (strncmp(at, literal, length) != 0) return false;
    at += length;
    return true;
  }
  bool Char(char c) {
    if (*at != c) return false;
    ++at;
    return true;
  }
  bool Int(int32_t* out) {
    SkipBlanks();
    const char* p = at;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + (*p++ - '0');
      if (value > int64_t(INT32_MAX) + 1) return false;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return false;
    *out = int32_t(value);
    at = p;
    return true;
  }
  bool Float(float* out) {
    SkipBlanks();
    char* end = nullptr;
    errno = 0;
    const float value = strtof(at, &end);
    if (end == at) return false;
    *out = value;
    at = end;
    return true;
  }
  // A run of non-blank characters of at most `capacity - 1` characters.
  bool Token(char* out, size_t capacity) {
    SkipBlanks();
    size_t length = 0;
    while (at[length] && !strchr(" \t\n\r\v\f", at[length])) ++length;
    if (length == 0 || length >= capacity) return false;
    memcpy(out, at, length);
    out[length] = 0;
    at += length;
    return true;
  }
  // The rest of the line (up to a line end), without the blanks that end
  // it (those before a comment that the line reader cut off among them),
  // non-empty and of at most 31 characters.
  bool Name(char (&out)[COS_NAME_SIZE]) {
    SkipBlanks();
    size_t length = 0;
    while (at[length] && at[length] != '\n' && at[length] != '\r') ++length;
    const size_t lineEnd = length;
    while (length > 0 && strchr(" \t\v\f", at[length - 1])) --length;
    if (length == 0 || length >= COS_NAME_SIZE) return false;
    memset(out, 0, sizeof out);
    memcpy(out, at, length);
    at += lineEnd;
    return true;
  }
};

// One component row of a file. Its name lies in the reader's names, one
// after another, each ended by a NUL: the rows of a costume at its bound
// are then a third of the memory that names of 32 bytes took.
struct Row {
  int32_t tag;  // registered tag index
  int32_t ordinal;
  int32_t parent;  // file position of the parent, -1 for a root
  int32_t depth;
  uint32_t name;  // where the name starts in the reader's names
};

// The next room of an array that grows by half its size at a time.
int Grown(int capacity) {
  return capacity < 8 ? 8 : capacity + capacity / 2;
}

// Gives an array's spare room back (it stays as it is when that fails).
template <typename T>
void Trim(T** items, int count, int capacity) {
  if (!*items || count <= 0 || count >= capacity) return;
  if (auto* trimmed = static_cast<T*>(Cos_Realloc(*items, sizeof(T) * size_t(count), __LINE__))) {
    *items = trimmed;
  }
}

// What one load works with; the maps belong to this load alone.
struct Reader {
  stdFile_t file = 0;
  int slot = -1;
  const char* path = "";
  char line[kLineSize];
  int tagIdMap[kMaxTagIds];
  Row* rows = nullptr;
  int numRows = 0;
  std::string names;
  int* componentMap = nullptr;

  ~Reader() {
    Cos_MemFree(rows);
    Cos_MemFree(componentMap);
  }
  CosCostume* Costume() { return &cos_State.costumes[slot]; }
  const char* NameOf(const Row& row) const { return names.data() + row.name; }

  bool Fail(const char* why) {
    Cos_Log("\"%s\": %s", path, why);
    return false;
  }

  // The line reader: the next line that is not a comment or empty, cut at
  // its first '#'. A line that starts with a NUL byte is no text: the file
  // is damaged, and the read ends there rather than skipping on through it.
  enum class Line { kRead, kEnd, kNotText };
  Line Cos_ReadLine() {
    HostServices* hs = cos_State.services;
    for (;;) {
      if (!hs->fileGets(file, line, kLineSize - 1)) return Line::kEnd;
      line[kLineSize - 1] = 0;
      const char first = line[0];
      if (first == ';' || first == '#' || first == '\n' || first == '\r') continue;
      if (first == 0) return Line::kNotText;
      char* comment = strchr(line, '#');
      if (comment) *comment = 0;
      return Line::kRead;
    }
  }
  bool Next(Scan* scan) {
    switch (Cos_ReadLine()) {
      case Line::kEnd:
        return Fail("ends early");
      case Line::kNotText:
        return Fail("a line starts with a NUL byte: not a costume text");
      case Line::kRead:
        break;
    }
    scan->at = line;
    return true;
  }

  // The four sections of a costume file.
  bool Cos_ReadTags();
  bool Cos_ReadComponents();
  bool Cos_ReadChores();
  bool Cos_ReadKeys();
  bool Load();
};

bool Reader::Cos_ReadTags() {
  Scan scan;
  int32_t count = 0;
  if (!Next(&scan) || !scan.Word("numtags") || !scan.Int(&count) || count < 0) {
    return Fail("bad tag count");
  }
  for (int i = 0; i < count; ++i) {
    int32_t id = 0;
    char letters[4];
    char word[12];
    char name[COS_NAME_SIZE];
    if (!Next(&scan)) return false;
    if (!scan.Int(&id) || !scan.Word("'")) return Fail("bad tag row");
    for (char& letter : letters) {
      if (!*scan.at) return Fail("bad tag row");
      letter = *scan.at++;
    }
    if (!scan.Char('\'') || !scan.Token(word, sizeof word) || !scan.Name(name)) {
      return Fail("bad tag row");
    }
    if (id < 0 || id >= kMaxTagIds) return Fail("tag id out of range");
    int tagClass = -1;
    for (int c = 0; c < 3; ++c) {
      if (Cos_NameEquals(word, kClassWords[c])) tagClass = c;
    }
    if (tagClass < 0) return Fail("unknown tag class");
    uint32_t code = 0;
    memcpy(&code, letters, 4);
    tagIdMap[id] = -1;
    for (int t = 0; t < cos_State.numTags; ++t) {
      const CosTag& tag = cos_State.tags[t];
      if (tag.code == code && tag.tagClass == tagClass && Cos_NameEquals(tag.name, name)) {
        tagIdMap[id] = t;
        break;
      }
    }
  }
  return true;
}

bool Reader::Cos_ReadComponents() {
  Scan scan;
  int32_t count = 0;
  if (!Next(&scan) || !scan.Word("numcomponents") || !scan.Int(&count) || count <= 0) {
    return Fail("bad component count");
  }
  // Rows are stored as they are read, so a count larger than the file only
  // fails at its end. Every row is read before any of them is checked (a
  // bad parent is reported after a bad row further on), and all of them
  // are there when the reading ends, so the parents are checked against
  // the count on the way: the rows of a costume at its bound are far more
  // than the processor's caches hold, and each walk through them costs.
  int capacity = 0;
  bool badParent = false;
  int children = 0;
  for (int i = 0; i < count; ++i) {
    int32_t unused = 0, tagId = 0;
    Row row{};
    char name[COS_NAME_SIZE];
    if (!Next(&scan)) return false;
    if (!scan.Int(&unused) || !scan.Int(&tagId) || !scan.Int(&row.ordinal) ||
        !scan.Int(&row.parent) || !scan.Name(name)) {
      return Fail("bad component row");
    }
    if (tagId < 0 || tagId >= kMaxTagIds) return Fail("component tag id out of range");
    row.tag = tagIdMap[tagId];
    if (row.tag < 0) return Fail("component of an unregistered tag");
    if (numRows == capacity) {
      capacity = capacity ? capacity * 2 : 16;
      auto* grown = static_cast<Row*>(Cos_Realloc(rows, sizeof(Row) * size_t(capacity), __LINE__));
      if (!grown) return Fail("out of memory");
      rows = grown;
    }
    badParent = badParent || row.parent < -1 || row.parent >= count;
    children += row.parent >= 0;
    row.depth = row.parent < 0 ? 0 : -1;
    row.name = static_cast<uint32_t>(names.size());
    names.append(name, strlen(name) + 1);
    rows[numRows++] = row;
  }
  if (badParent) return Fail("bad parent position");
  // Each row's depth, each row walked once: up to a row of known depth or a
  // root, the rows on the way marked (-2) so that a walk that comes back to
  // one has found a cycle; then the depths down the walk. A row's depth is
  // known when its turn comes, so the rows of each depth are counted then.
  // Roots have theirs (0) from the start; a file of roots alone needs no walk.
  std::vector<int> path;
  std::vector<int> start(2, 0);
  for (int i = 0; children > 0 && i < numRows; ++i) {
    int at = i;
    while (at >= 0 && rows[at].depth == -1) {
      rows[at].depth = -2;
      path.push_back(at);
      at = rows[at].parent;
    }
    if (at >= 0 && rows[at].depth == -2) return Fail("components form a cycle");
    int depth = at >= 0 ? rows[at].depth + 1 : 0;
    while (!path.empty()) {
      rows[path.back()].depth = depth++;
      path.pop_back();
    }
    const size_t level = size_t(rows[i].depth);
    if (level + 2 > start.size()) start.resize(level + 2, 0);
    ++start[level + 1];
  }
  componentMap = static_cast<int*>(Cos_Alloc(sizeof(int) * size_t(numRows), __LINE__));
  if (!componentMap) return Fail("out of memory");
  for (int i = 0; i < numRows; ++i) componentMap[i] = -1;

  // The rows by depth, and within a depth in file order: the file's order
  // itself when every row is a root.
  std::vector<int> byDepth;
  if (children > 0) {
    byDepth.resize(size_t(numRows));
    for (size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
    for (int i = 0; i < numRows; ++i) byDepth[size_t(start[size_t(rows[i].depth)]++)] = i;
  }

  // Cos_RegisterComponent finds this costume's components through the same
  // index while the rows are added.
  CosComponentIndex index(slot);
  struct Loading {
    CosComponentIndex* previous = cos_State.loading;
    explicit Loading(CosComponentIndex* index) { cos_State.loading = index; }
    ~Loading() { cos_State.loading = previous; }
  } loading(&index);
  if (!index.Expect(numRows)) return Fail("out of memory");
  const CosCostumeHandle handle = slot + 1;
  for (int next = 0; next < numRows; ++next) {
    const int position = byDepth.empty() ? next : byDepth[size_t(next)];
    const Row& row = rows[position];
    const CosTag tag = cos_State.tags[row.tag];
    const char* name = NameOf(row);
    const int existing = index.FindRow(tag.code, row.ordinal, name, row.parent);
    if (existing >= 0) {
      componentMap[position] = existing;
      continue;
    }
    if (!tag.callbacks.addComponent) return Fail("component tag cannot add components");
    int added = 0;
    if (row.parent < 0) {
      added = tag.callbacks.addComponent(handle, tag.code, 0, 0, name);
    } else {
      const Row& parentRow = rows[row.parent];
      const int parent =
          index.FindNamed(cos_State.tags[parentRow.tag].code, parentRow.ordinal, NameOf(parentRow));
      if (parent < 0) return Fail("parent component not found");
      const CosComponent& parentComponent = Costume()->components[parent];
      const CosTag* parentTag = Cos_ComponentTag(&parentComponent);
      added = tag.callbacks.addComponent(handle, tag.code, parentComponent.hash,
                                         parentTag ? parentTag->code : 0, name);
    }
    if (cos_State.costumes[slot].free) return Fail("costume freed while loading");
    if (!added) return Fail("component was not added");
    const int at = index.FindNamed(tag.code, row.ordinal, name);
    if (at < 0) return Fail("added component not found");
    componentMap[position] = at;
  }
  index.Trim();
  // The rows are done with (the keys need only where each went): their
  // memory serves the chores and tracks that come next.
  Cos_MemFree(rows);
  rows = nullptr;
  std::string().swap(names);
  return true;
}

bool Reader::Cos_ReadChores() {
  Scan scan;
  int32_t count = 0;
  if (!Next(&scan) || !scan.Word("numchores") || !scan.Int(&count) || count < 0) {
    return Fail("bad chore count");
  }
  // Chores are added as their rows are read (the declared count is checked
  // against the lines that are there, not trusted for an allocation); the
  // array grows by half its size at a time and is trimmed at the end.
  int capacity = 0;
  for (int i = 0; i < count; ++i) {
    int32_t unused = 0, length = 0, tracks = 0;
    char name[COS_NAME_SIZE];
    if (!Next(&scan)) return false;
    if (!scan.Int(&unused) || !scan.Int(&length) || !scan.Int(&tracks) || !scan.Name(name)) {
      return Fail("bad chore row");
    }
    if (tracks < 0) return Fail("bad track count");
    CosCostume* costume = Costume();
    if (costume->numChores == capacity) {
      capacity = Grown(capacity);
      auto* chores = static_cast<CosChore*>(
          Cos_Realloc(costume->chores, sizeof(CosChore) * size_t(capacity), __LINE__));
      if (!chores) return Fail("out of memory");
      costume->chores = chores;
    }
    CosChore& chore = costume->chores[costume->numChores++];
    memset(&chore, 0, sizeof chore);
    Cos_CopyName(chore.name, name);
    chore.length = length;
    // The declared track count is kept in numTracks until the keys section
    // fills the tracks; until then the track array is empty.
    chore.numTracks = tracks;
    chore.tracks = nullptr;
  }
  Trim(&Costume()->chores, Costume()->numChores, capacity);
  return true;
}

bool Reader::Cos_ReadKeys() {
  CosCostume* costume = Costume();
  const int numChores = costume->numChores;
  // Declared track counts, taken out of the chores before their tracks exist.
  int* declared = static_cast<int*>(Cos_Alloc(sizeof(int) * size_t(numChores), __LINE__));
  if (!declared) return Fail("out of memory");
  for (int c = 0; c < numChores; ++c) {
    declared[c] = costume->chores[c].numTracks;
    costume->chores[c].numTracks = 0;
  }
  struct Cleanup {
    int* p;
    ~Cleanup() { Cos_MemFree(p); }
  } cleanup{declared};
  if (numChores == 0) return true;

  Scan scan;
  for (int block = 0; block < numChores; ++block) {
    int32_t number = 0;
    if (!Next(&scan)) return false;
    if (!scan.Word("chore") || !scan.Int(&number)) return Fail("bad chore block");
    if (number < 0 || number >= numChores) return Fail("chore number out of range");
    if (declared[number] < 0) return Fail("chore block repeated");
    const int numTracks = declared[number];
    declared[number] = -1;
    if (numTracks == 0) continue;
    CosChore* chore = &Costume()->chores[number];
    // Each track needs at least one line, so a count beyond the file fails
    // at its end; the array grows as tracks are read, by half its size at a
    // time, and is trimmed when they are all there.
    int room = 0;
    for (int t = 0; t < numTracks; ++t) {
      int32_t position = 0, numKeys = 0;
      if (!Next(&scan)) return false;
      if (!scan.Int(&position) || !scan.Int(&numKeys)) return Fail("bad track row");
      if (position < 0 || position >= numRows) return Fail("component position out of range");
      if (numKeys < 0) return Fail("bad key count");
      if (t == room) {
        room = Grown(room);
        auto* tracks = static_cast<CosTrack*>(
            Cos_Realloc(chore->tracks, sizeof(CosTrack) * size_t(room), __LINE__));
        if (!tracks) return Fail("out of memory");
        chore->tracks = tracks;
      }
      CosTrack& track = chore->tracks[t];
      track = CosTrack{componentMap[position], 0, 0, nullptr};
      chore->numTracks = t + 1;
      if (track.component < 0 || track.component >= Costume()->numComponents) {
        return Fail("component went away while loading");
      }
      const CosComponent& component = Costume()->components[track.component];
      const CosTag* tag = Cos_ComponentTag(&component);
      const bool isFloat = tag && tag->tagClass == COS_TAG_FLOAT;
      int capacity = 0;
      int dropped = 0;
      for (int k = 0; k < numKeys; ++k) {
        int32_t time = 0, value = 0;
        if (!Next(&scan)) return false;
        if (!scan.Int(&time)) return Fail("bad key row");
        if (isFloat) {
          float f = 0;
          if (!scan.Float(&f)) return Fail("bad key row");
          memcpy(&value, &f, sizeof value);
        } else if (!scan.Int(&value)) {
          return Fail("bad key row");
        }
        if (time < 0) {
          ++dropped;
          continue;
        }
        if (track.numKeys == capacity) {
          capacity = capacity ? capacity * 2 : 8;
          auto* keys = static_cast<CosKey*>(
              Cos_Realloc(track.keys, sizeof(CosKey) * size_t(capacity), __LINE__));
          if (!keys) return Fail("out of memory");
          track.keys = keys;
        }
        track.keys[track.numKeys++] = CosKey{time, value};
      }
      if (dropped) {
        Cos_Log("\"%s\": %d keys with a negative time dropped from chore \"%s\"", path, dropped,
                chore->name);
      }
      if (track.numKeys > 0 && (!tag || !tag->callbacks.applyKey)) {
        Cos_Log("\"%s\": keys of component \"%s\" dropped: its tag takes no keys", path,
                component.name);
        Cos_MemFree(track.keys);
        track.keys = nullptr;
        track.numKeys = 0;
      }
      if (!Cos_SortKeys(&track)) return Fail("out of memory");
    }
    Trim(&chore->tracks, chore->numTracks, room);
  }
  return true;
}

bool Reader::Load() {
  Scan scan;
  int32_t major = 0, minor = 0;
  if (!Next(&scan) || !scan.Word("costume") || !scan.Word("v") || !scan.Int(&major) ||
      !scan.Char('.') || !scan.Int(&minor)) {
    return Fail("not a costume file");
  }
  if (!Next(&scan) || !Cos_ReadTags()) return false;
  if (!Next(&scan) || !Cos_ReadComponents()) return false;
  if (!Next(&scan) || !Cos_ReadChores()) return false;
  if (!Next(&scan) || !Cos_ReadKeys()) return false;
  // Keys past their chore's end never play: drop them; then one track per
  // component (the chore that last had a track on each component).
  CosCostume* costume = Costume();
  std::vector<int> trackedIn(size_t(costume->numComponents), -1);
  for (int c = 0; c < costume->numChores; ++c) {
    CosChore& chore = costume->chores[c];
    for (int t = 0; t < chore.numTracks; ++t) {
      CosTrack& track = chore.tracks[t];
      int kept = 0;
      while (kept < track.numKeys && uint32_t(track.keys[kept].time) <= uint32_t(chore.length)) {
        ++kept;
      }
      track.numKeys = kept;
      if (kept == 0) {
        Cos_MemFree(track.keys);
        track.keys = nullptr;
      }
      track.lastTime = kept ? track.keys[kept - 1].time : 0;
      int& last = trackedIn[size_t(track.component)];
      if (last == c) return Fail("two tracks on one component");
      last = c;
    }
  }
  return true;
}

}  // namespace

// Reads a costume file into a taken slot; on failure everything built is
// released with the slot.
int Cos_LoadIntoSlot(const char* path, int slot) {
  CosCostume* costume = &cos_State.costumes[slot];
  Cos_ResetCostume(costume);
  HostServices* hs = cos_State.services;
  const char* fileName = Cos_FileNamePart(path);
  stdFile_t file = 0;
  // A costume is known by its file's name, kept whole: a name of 32
  // characters or more would be cut, and the cut name would name no file.
  if (strlen(fileName) >= COS_NAME_SIZE) {
    Cos_Log("\"%s\": file name too long for a costume", path);
  } else {
    Cos_CopyName(costume->name, fileName);
    file = hs && hs->fileOpen ? hs->fileOpen(path, "r") : 0;
    if (!file) Cos_Log("\"%s\": cannot open", path);
  }
  if (!file) {
    costume->free = 1;
    cos_State.numCostumes--;
    return 0;
  }
  if (hs->fileSetPrivate) hs->fileSetPrivate(file);
  // A file far beyond any costume is refused before a line of it is read.
  const bool fits = kv_DataBound_Allows(kvDataFormat::kCostume, std_FileBytesLeft(hs, file));
  if (!fits) {
    char refusal[512];
    kv_DataBound_Refusal(refusal, sizeof refusal, path, kvDataFormat::kCostume);
    Cos_Log("%s", refusal);
  }
  bool loaded = false;
  if (fits) {
    Reader reader;
    reader.file = file;
    reader.slot = slot;
    reader.path = path;
    for (int& id : reader.tagIdMap) id = -1;
    loaded = reader.Load();
  }
  hs->fileClose(file);
  if (loaded && cos_State.costumes[slot].free) loaded = false;
  if (!loaded) {
    if (!cos_State.costumes[slot].free) {
      Cos_ReleaseContents(slot);
      cos_State.costumes[slot].free = 1;
      cos_State.numCostumes--;
    }
    return 0;
  }
  Cos_SetSlotFile(slot, path);
  return 1;
}

CosCostumeHandle Cos_Load(const char* name) {
  if (!cos_State.started || !name) return 0;
  // A live costume of the file the name opens, by any spelling, is the
  // answer; another file of the same name is a costume of its own (a save
  // keeps each by the path it was loaded by). Where the file layer gives no
  // identity, a costume of that file name (any case) is the answer.
  const std::string identity = Cos_FileIdentity(name);
  const char* fileName = Cos_FileNamePart(name);
  int sameName = -1;
  for (int i = 0; i < cos_State.maxCostumes; ++i) {
    const CosCostume& costume = cos_State.costumes[i];
    if (costume.free) continue;
    const std::string& own = Cos_SlotIdentity(i);
    if (!identity.empty() && own == identity) return i + 1;
    if (sameName < 0 && (identity.empty() || own.empty()) &&
        (Cos_NameEquals(costume.name, name) || Cos_NameEquals(costume.name, fileName))) {
      sameName = i;
    }
  }
  if (sameName >= 0) return sameName + 1;
  const int slot = Cos_TakeCostumeSlot();
  if (slot < 0) return 0;
  return Cos_LoadIntoSlot(name, slot) ? slot + 1 : 0;
}

// Loads into the slot of the given handle, which must be free; the slot is
// live afterwards when the load succeeded.
int Cos_LoadEntry(const char* path, CosCostumeHandle costume) {
  if (!cos_State.started || !path || costume < 1 || costume > cos_State.maxCostumes) return 0;
  const int slot = costume - 1;
  if (!cos_State.costumes[slot].free) {
    Cos_Log("\"%s\": slot %d is in use", path, costume);
    return 0;
  }
  cos_State.costumes[slot].free = 0;
  cos_State.numCostumes++;
  return Cos_LoadIntoSlot(path, slot);
}

// ---------------------------------------------------------------------------
// Writer

namespace {

// The tags the costume's components use, in order of first use: a file's tag
// ids are places in this list (tagIdOf maps a registered tag to its id, -1
// for a tag no component uses). False when a component names no registered tag.
bool Cos_CollectUsedTags(const CosCostume* costume, int* usedTags, int* numUsed, int* tagIdOf) {
  *numUsed = 0;
  for (int t = 0; t < COS_MAX_TAGS; ++t) tagIdOf[t] = -1;
  for (int i = 0; i < costume->numComponents; ++i) {
    const int tag = costume->components[i].tag;
    if (tag < 0 || tag >= cos_State.numTags) return false;
    if (tagIdOf[tag] < 0) {
      tagIdOf[tag] = *numUsed;
      usedTags[(*numUsed)++] = tag;
    }
  }
  return true;
}

}  // namespace

int CosUtil_Write(const char* path, CosCostume* costume, const char* comment) {
  HostServices* hs = cos_State.services;
  if (!costume) {
    if (hs && hs->assertFail) hs->assertFail("pCostume != NULL", "costume", __LINE__);
    return 0;
  }
  costume = Cos_CheckCostume(costume);
  if (!costume || !path || !hs) return 0;
  if (!comment) comment = "";

  // Everything is checked before the file is opened, so a refused write
  // leaves an existing file as it was.
  for (int c = 0; c < costume->numChores; ++c) {
    const CosChore& chore = costume->chores[c];
    for (int t = 0; t < chore.numTracks; ++t) {
      for (int u = t + 1; u < chore.numTracks; ++u) {
        if (chore.tracks[t].component == chore.tracks[u].component) return 0;
      }
    }
  }
  int usedTags[COS_MAX_TAGS];
  int numUsed = 0;
  int tagIdOf[COS_MAX_TAGS];
  if (!Cos_CollectUsedTags(costume, usedTags, &numUsed, tagIdOf)) return 0;
  for (int i = 0; i < numUsed; ++i) {
    const int32_t tagClass = cos_State.tags[usedTags[i]].tagClass;
    if (tagClass < COS_TAG_STATE || tagClass > COS_TAG_FLOAT) {
      if (hs->assertFail) hs->assertFail("FALSE", "costume", __LINE__);
      return 0;
    }
  }
  const char* fileName = Cos_FileNamePart(path);
  // A costume is known by its file's name, kept whole: a name of 32
  // characters or more would be cut, and the cut name would name no file.
  if (strlen(fileName) >= COS_NAME_SIZE) {
    Cos_Log("\"%s\": file name too long for a costume", path);
    return 0;
  }
  const int slot = Cos_IndexOfCostume(costume);
  if (cos_State.saveHook) {
    if (!cos_State.saveHook(path, slot + 1, comment)) return 0;
    costume = Cos_LiveCostume(slot + 1);
    if (!costume) return 0;
  }
  if (!hs->fileOpen || !hs->filePrintf) return 0;
  const stdFile_t file = hs->fileOpen(path, "wt+");
  if (!file) {
    Cos_Log("\"%s\": cannot open for writing", path);
    return 0;
  }
  // Writing a costume renames it after its file.
  Cos_CopyName(costume->name, fileName);

  bool ok = true;
  auto put = [&](int result) { ok = ok && result >= 0; };
  put(hs->filePrintf(file, "# %s\n", comment));
  put(hs->filePrintf(file, "costume v%d.%d\n\n\n", 0, 1));
  put(hs->filePrintf(file, "section tags\n"));
  put(hs->filePrintf(file, "\tnumtags %d\n\n", numUsed));
  put(hs->filePrintf(file, "#\tID\tTag\t\t\tClass\tName\n"));
  for (int i = 0; i < numUsed; ++i) {
    const CosTag& tag = cos_State.tags[usedTags[i]];
    char letters[5];
    memcpy(letters, &tag.code, 4);
    letters[4] = 0;
    put(hs->filePrintf(file, "\t%d\t'%c%c%c%c'\t%s\t\t%s\n", i, letters[0], letters[1], letters[2],
                       letters[3], kClassWords[tag.tagClass], tag.name));
  }
  put(hs->filePrintf(file, "\n\nsection components\n"));
  put(hs->filePrintf(file, "\tnumcomponents %d\n\n", costume->numComponents));
  put(hs->filePrintf(file, "#\tID\tTagID\tHash\tParentID\tName\n"));
  for (int i = 0; i < costume->numComponents; ++i) {
    const CosComponent& component = costume->components[i];
    put(hs->filePrintf(file, "\t%d\t%d\t\t%d\t\t%d\t\t\t%s\n", i, tagIdOf[component.tag],
                       component.ordinal, component.parent, component.name));
  }
  put(hs->filePrintf(file, "\n\nsection chores\n"));
  put(hs->filePrintf(file, "\tnumchores %d\n\n", costume->numChores));
  put(hs->filePrintf(file, "#\tID\tLength\tTracks\tName\n"));
  for (int c = 0; c < costume->numChores; ++c) {
    const CosChore& chore = costume->chores[c];
    int withKeys = 0;
    for (int t = 0; t < chore.numTracks; ++t) withKeys += chore.tracks[t].numKeys > 0;
    put(hs->filePrintf(file, "\t%d\t%d\t\t%d\t\t\t%s\n", c, chore.length, withKeys, chore.name));
  }
  put(hs->filePrintf(file, "\n\nsection keys\n"));
  for (int c = 0; c < costume->numChores; ++c) {
    const CosChore& chore = costume->chores[c];
    put(hs->filePrintf(file, "chore %d\t# %s\n", c, chore.name));
    for (int t = 0; t < chore.numTracks; ++t) {
      const CosTrack& track = chore.tracks[t];
      if (track.numKeys <= 0) continue;
      if (track.component < 0 || track.component >= costume->numComponents) continue;
      const CosComponent& component = costume->components[track.component];
      const bool isFloat = cos_State.tags[component.tag].tagClass == COS_TAG_FLOAT;
      put(hs->filePrintf(file, "#\tCompID\tNumKeys\n"));
      put(hs->filePrintf(file, "#\t\tTime\t\tValue\n"));
      put(hs->filePrintf(file, "\t%d\t\t\t%d\t\t# %s\n", track.component, track.numKeys,
                         component.name));
      for (int k = 0; k < track.numKeys; ++k) {
        const CosKey& key = track.keys[k];
        if (isFloat) {
          float value = 0;
          memcpy(&value, &key.value, sizeof value);
          put(hs->filePrintf(file, "\t\t%d\t\t\t%f\n", key.time, double(value)));
        } else {
          put(hs->filePrintf(file, "\t\t%d\t\t\t%d\n", key.time, key.value));
        }
      }
      put(hs->filePrintf(file, "\n"));
    }
  }
  hs->fileClose(file);
  if (!ok) Cos_Log("\"%s\": write failed", path);
  // The costume is its file's now: a load of it by any spelling finds it.
  if (ok) Cos_SetSlotFile(slot, path);
  return ok ? 1 : 0;
}
