// The music script (see MelosScript.h): the state and sequence tables, the
// transitions between them, the attributes, the tick, the save block and the
// library's message buffer.
//
// Everything here runs on the main thread except the trigger callback, which
// a "_end" marker fires from the heartbeat's mix: it touches only the end
// attribute (the attributes are atomics) and the message buffer (under a lock
// of its own that nothing else is taken under).
#include "melos/MelosScript.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "melos/Melos.h"
#include "melos/MelosBytes.h"
#include "melos/MelosInternal.h"
#include "platform/kv_Log.h"
#include "std/stdDataFolders.h"

namespace {

// ---- tables ------------------------------------------------------------------

struct NameEntry {
  // The name a row's music column is matched against in MapMusicName; a name row whose name is 32
  // or more characters is left out by MelosScript_TableLine and never reaches this field.
  char name[32];
  // The file name that MapMusicName puts in place of a matching music name; it has the same
  // 31-character limit as the name.
  char file[32];
};

// One whole set of tables. A file is read row by row into g_staging, and MelosScript_EndTables
// either copies the whole set into g_tables or replaces g_tables with the null tables, so the live
// tables never hold part of a file.
struct Tables {
  MelosTransition states[MELOS_STATES];
  // The number of state rows kept so far, which is also the index the next state row must carry
  // (ParseRow checks index == loaded).
  int stateCount;
  MelosTransition sequences[MELOS_SEQUENCES];
  int sequenceCount;
  NameEntry names[MELOS_NAMES];
  int nameCount;
};

Tables g_tables;
Tables g_staging;  // the tables of the file being read
// Set by the first refused line. After that, every MelosScript_TableLine call returns -1 without
// reading, and MelosScript_EndTables drops the whole file.
bool g_stagingBad = false;
// This counts left-out rows too, so nameCount never passes it and the MELOS_NAMES check keeps the
// next names[] index in range.
int g_stagingNameRows = 0;  // name rows read, those left out among them
// Static storage, so the pointer handed out through *why stays valid after the call until the next
// name row. Two words cut at 511 characters plus the fixed text fit within 1200 bytes.
char g_rowRefusal[1200];    // why the last row left out was

// A zeroed record with only its id and name set. Its type is 0 and its music is empty.
MelosTransition NullRow(int32_t id, const char* name) {
  MelosTransition t{};
  t.id = id;
  std::snprintf(t.name, sizeof t.name, "%s", name);
  return t;
}

// Leaves only state 0 (STATE_NULL) and sequence 0 (SEQ_NULL), with no names. The memset clears the
// counts and every other row first. A loaded file needs at least two states, so these tables count
// one state fewer.
void NullTables(Tables& t) {
  std::memset(static_cast<void*>(&t), 0, sizeof t);
  t.states[0] = NullRow(MELOS_STATE_NULL, "STATE_NULL");
  t.stateCount = 1;
  t.sequences[0] = NullRow(MELOS_SEQ_NULL, "SEQ_NULL");
  t.sequenceCount = 1;
}

// A line is under 512 bytes, and so is each of its words.
constexpr int kLineRoom = 512;
// Every word of a state or sequence row is under 40 characters.
constexpr size_t kWordRoom = 40;

// Splits a line into blank-separated words; max + 1 when there are more.
int SplitWords(const char* line, char words[][kLineRoom], int max) {
  // Each word is cut to kLineRoom - 1 characters. When a word beyond max is found, the function
  // returns max + 1 before copying it, so words[max] is never written. Example: 12 words with max
  // 11 gives 12.
  int n = 0;
  const char* p = line;
  while (*p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    if (n == max) return max + 1;
    const size_t length = std::min<size_t>(static_cast<size_t>(p - start), kLineRoom - 1);
    std::memcpy(words[n], start, length);
    words[n][length] = 0;
    ++n;
  }
  return n;
}

// The whole word must be a decimal number in [low, high]. An empty word (end == word), trailing
// characters ("12x") and overflow of long (errno) are all refused, and *out is left unchanged on
// refusal.
bool ParseInt(const char* word, int32_t low, int32_t high, int32_t* out) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(word, &end, 10);
  if (errno || end == word || *end || v < low || v > high) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Refuses a word that does not fit room together with its terminator. A lone "-" is stored as the
// empty name.
bool CopyName(char* to, size_t room, const char* word) {
  if (std::strlen(word) >= room) return false;
  std::snprintf(to, room, "%s", std::strcmp(word, "-") == 0 ? "" : word);
  return true;
}

// A state or sequence row: index id name music type hook cycle fade volume pan.
const char* ParseRow(char words[][kLineRoom], int count, bool state) {
  MelosTransition* table = state ? g_staging.states : g_staging.sequences;
  int& loaded = state ? g_staging.stateCount : g_staging.sequenceCount;
  const int room = state ? MELOS_STATES : MELOS_SEQUENCES;
  // Eleven words are needed: the row kind ("state" or "sequence") followed by the 10 fields.
  if (count != 11) return "a state or sequence row has 10 fields";
  int32_t index = 0;
  if (!ParseInt(words[1], 0, room - 1, &index)) return "the row's index is out of range";
  // Rows must come in index order 0, 1, 2, … with no gap, so each index is also the row's
  // position. After states 0 and 1, a state row with index 3 is refused.
  if (index != loaded) return "the rows are not in index order";
  MelosTransition t{};
  // State ids lie in 1000..1999 and sequence ids in 2000..2399, so the id alone tells a state from
  // a sequence.
  const int32_t lowId = state ? 1000 : 2000;
  const int32_t highId = state ? 1999 : 2399;
  if (!ParseInt(words[2], lowId, highId, &t.id)) return "the row's id is out of range";
  if (!CopyName(t.name, sizeof t.name, words[3])) return "the name is longer than 23 characters";
  if (!CopyName(t.music, sizeof t.music, words[4]))
    return "the music name is longer than 31 characters";
  // The hook attribute's upper bound is MELOS_ATTRIBUTES - 4 because StateHook uses
  // g_attributes[hookAttribute + 3] as its counter. The largest allowed value lands on the last
  // attribute.
  if (!ParseInt(words[5], INT32_MIN, INT32_MAX, &t.type) ||
      !ParseInt(words[6], 0, MELOS_ATTRIBUTES - 4, &t.hookAttribute) ||
      !ParseInt(words[7], 0, INT32_MAX, &t.hookCycle) ||
      !ParseInt(words[8], 0, 1000000, &t.fadeMs) || !ParseInt(words[9], 0, 127, &t.volume) ||
      !ParseInt(words[10], 0, 127, &t.pan))
    return "a number of the row is out of range";
  // Only the rows already kept are searched, so each id is unique within its own table.
  for (int i = 0; i < loaded; ++i)
    if (table[i].id == t.id) return "an id is used twice";
  // The fixed leading rows are state 0 = STATE_NULL/1000, state 1 = id 1999 and sequence 0 =
  // SEQ_NULL/2000. MelosScript_EndTables requires them to exist.
  if (state && index == 0 && (t.id != MELOS_STATE_NULL || std::strcmp(t.name, "STATE_NULL")))
    return "state 0 must be STATE_NULL, id 1000";
  if (state && index == 1 && t.id != 1999) return "state 1 must have id 1999";
  if (!state && index == 0 && (t.id != MELOS_SEQ_NULL || std::strcmp(t.name, "SEQ_NULL")))
    return "sequence 0 must be SEQ_NULL, id 2000";
  // This is reached only when every check passes, so the count grows only for kept rows. Any
  // refusal returned above makes MelosScript_TableLine mark the whole file bad.
  table[loaded++] = t;
  return nullptr;
}

// ---- script state ----------------------------------------------------------------

struct Script {
  // Set by Init and cleared by Shutdown. Every opcode except MELOS_SCRIPT_INIT is refused while it
  // is false.
  bool initialized;
  // Copied from the host at Init. When it is zero, Transition returns at once and Shutdown leaves
  // the sounds alone.
  int32_t enabled;
  int current;   // state index
  // While this is non-zero, SetState records the new state without a transition. The state's music
  // is played again when the sequence ends through SetSequence(0).
  int sequence;  // sequence index, 0 = none
  // Set only while the running sequence is of type 4 or 6. A later request overwrites an earlier
  // one, so only the last queued sequence starts.
  int next;      // queued sequence index, 0 = none
  char music[32];
};
Script g_script{};
// These are atomics because MelosScript_Callback stores MELOS_ATTR_END from the heartbeat thread
// while the main thread reads and writes the rest.
std::atomic<int32_t> g_attributes[MELOS_ATTRIBUTES];

void ClearAttributes() {
  for (auto& a : g_attributes) a.store(0);
}

// ---- message buffer ----------------------------------------------------------------

std::mutex g_messageLock;
// Holds only the latest message or complaint; each call overwrites it, and vsnprintf cuts it to
// 1023 characters.
char g_message[1024];

void FormatMessage(bool log, const char* format, va_list args) {
  std::lock_guard<std::mutex> lock(g_messageLock);
  std::vsnprintf(g_message, sizeof g_message, format, args);
  if (log) kv_Log_Printf("[Melos] - %s", g_message);
}

// ---- transitions ------------------------------------------------------------------

// Finds the first playing sound for which match(sound) holds; 0 when none.
template <typename Match>
int32_t FindPlaying(Match match) {
  // Walks the sound list that Melos_NextSound hands out, starting from 0 and stopping at the first
  // value that is not positive.
  for (int32_t s = Melos_NextSound(0); s > 0; s = Melos_NextSound(s))
    if (match(s)) return s;
  return 0;
}

bool IsMusicStream(int32_t s) {
  return Melos_GetParam(s, MELOS_PARAM_STREAMED) == 1 && Melos_GetParam(s, MELOS_PARAM_BLOCK) == 2;
}

// Slots past the given arguments are zero, so Melos_SetTrigger always receives ten values.
void Trigger(int32_t sound, const char* marker, int32_t command,
             std::initializer_list<int32_t> args) {
  int32_t a[10] = {};
  std::copy(args.begin(), args.end(), a);
  Melos_SetTrigger(sound, marker, command, a);
}

// The five triggers that change over to f at marker m of d.
void ExitTriggers(int32_t d, int32_t f, const char* m, int32_t fadeMs, const MelosTransition& r,
                  int32_t ticks, int32_t hook) {
  // All five triggers are queued on the same marker of d, in this order. The first carries both d
  // and f with the fade time, and the volume and pan ones carry the ticks that Transition derived.
  Trigger(d, m, 26, {d, f, fadeMs, 1, 0});
  Trigger(d, m, 14, {f, MELOS_PARAM_VOLUME, r.volume, ticks});
  Trigger(d, m, 14, {f, MELOS_PARAM_PAN, r.pan, ticks});
  Trigger(d, m, 12, {f, MELOS_PARAM_GROUP, 4});
  Trigger(d, m, 15, {f, hook});
}

// The music name of a record mapped through the name table.
void MapMusicName(const MelosTransition& r) {
  // Starts from the record's own music name and replaces it with the file of the first name row
  // that matches. With no match, the name is used as the file. Example: "battle" with a row "name
  // battle bt1.wav" opens "bt1.wav".
  std::snprintf(g_script.music, sizeof g_script.music, "%s", r.music);
  for (int i = 0; i < g_tables.nameCount; ++i) {
    if (std::strcmp(g_tables.names[i].name, r.music) == 0) {
      std::snprintf(g_script.music, sizeof g_script.music, "%s", g_tables.names[i].file);
      return;
    }
  }
}

// The hook of a state's transition, stepping its hook counter.
int32_t StateHook(int s, const MelosTransition& r) {
  // Trace for hookCycle 3 with the counter at 0: hook 100 (counter 2), then 2 (counter 3), then 3
  // (counter 1), then 1, 2, 3, and so on. With a cycle of 0, the counter stays put and its value
  // (or 100 for 0) is the hook. A hook attribute of 0 uses the state index as the attribute.
  const int a = r.hookAttribute ? r.hookAttribute : s;
  std::atomic<int32_t>& counter = g_attributes[a + 3];
  const int32_t h = counter.load();
  const int32_t c = r.hookCycle;
  int32_t hook = h;
  if (c > 0) {
    if (h == 0 && c > 1) {
      counter = 2;
      hook = 100;
    } else {
      counter = h + 1 > c ? 1 : h + 1;
    }
  }
  return hook == 0 ? 100 : hook;
}

// The transition types that open the record's music; 0 and 5 to 9 act on
// the playing music only, and every other type is none.
bool OpensMusic(int32_t type) {
  return (type >= 2 && type <= 4) || (type >= 10 && type <= 12);
}

// The transition to state s (0 for a sequence) with record r (or none); q is
// 1 for a sequence change.
void Transition(int s, const MelosTransition* r, int q) {
  // The music name is mapped before any check of the type, so g_script.music follows even a record
  // that plays nothing. Only state changes (s > 0) step a hook counter; sequences keep hook 100.
  if (!g_script.enabled) return;
  int32_t hook = 100;
  if (r) MapMusicName(*r);
  if (r && s > 0) hook = StateHook(s, *r);

  // Resident music of group 4 fades out.
  for (int32_t x = Melos_NextSound(0); x > 0; x = Melos_NextSound(x)) {
    if (Melos_GetParam(x, MELOS_PARAM_GROUP) == 4 && Melos_GetParam(x, MELOS_PARAM_STREAMED) == 0)
      Melos_FadeParam(x, MELOS_PARAM_VOLUME, 0, 120);
  }
  // d is the first playing music stream. A null record (state 0) only fades it out over 120 and
  // returns; the resident group-4 sounds have already been faded above.
  const int32_t d = FindPlaying(IsMusicStream);
  if (!r) {
    if (d) Melos_FadeParam(d, MELOS_PARAM_VOLUME, 0, 120);
    return;
  }
  // A fade of 0 means 1000 ms. Ticks are derived as fadeMs × 3 / 50, so 1000 ms gives 60. The
  // largest allowed fade of 1000000 gives 3000000 before the division, which fits in int32.
  const int32_t fadeMs = r->fadeMs ? r->fadeMs : 1000;
  const int32_t ticks = fadeMs * 3 / 50;
  // The types that play no music of their own act on the playing music.
  if (!OpensMusic(r->type)) {
    // Types 6 and 9 clear MELOS_ATTR_END before arming an "_end" trigger, so only that trigger's
    // callback can set it again. Tick then ends the sequence.
    switch (r->type) {
      case 0:
        Melos_Message("Trans null...");
        return;
      case 5:
        return;
      case 7:
        if (d) Melos_FadeParam(d, MELOS_PARAM_VOLUME, 0, 60);
        return;
      case 8:
        if (d) Melos_SetHook(d, 100);
        return;
      case 9:
        if (d) {
          Melos_SetHook(d, 99);
          g_attributes[MELOS_ATTR_END] = 0;
          Trigger(d, "_end", 0, {});
        }
        return;
      case 6:
        g_attributes[MELOS_ATTR_END] = 0;
        Trigger(12345680, "_end", 0, {});
        return;
      default:
        Melos_Complain("SCRIPT ERR: bogus trans type...");
        return;
    }
  }

  Melos_Message("opening %.255s...", g_script.music);
  // A result of 0 means the open failed. The old music fades out over 60 and the function returns
  // before the release at the end, since nothing was opened.
  const int32_t f = MelosFiles_Open(g_script.music, 0);
  if (f == 0) {
    // The line says where the file was looked for: music put in a folder
    // that is not searched is otherwise only silence.
    Melos_Complain("SCRIPT ERR: Unable to open %.255s... (%.700s)", g_script.music,
                   stdDataFolders_WhereMissing(g_script.music).c_str());
    if (d) Melos_FadeParam(d, MELOS_PARAM_VOLUME, 0, 60);
    return;
  }
  // For type 4, the new music itself carries the "_end" trigger. When it ends, Tick calls
  // SetSequence(0), which starts the sequence that SetSequence queued meanwhile.
  if (r->type == 4) {
    g_attributes[MELOS_ATTR_END] = 0;
    Trigger(f, "_end", 0, {});
  }
  Melos_Message("HOOK=%lu...", static_cast<unsigned long>(hook));

  // Fades the new music to the record's volume and pan and makes it the
  // playing music with its hook.
  const auto fadeIn = [&] {
    Melos_FadeParam(f, MELOS_PARAM_VOLUME, r->volume, ticks);
    Melos_FadeParam(f, MELOS_PARAM_PAN, r->pan, ticks);
  };
  if (d) {
    // The record of the state being left: SetState updates g_script.current only after Transition
    // returns.
    const MelosTransition& current = g_tables.states[g_script.current];
    if (r->type == 2) {
      Melos_SwitchStream(d, f, fadeMs, 0, 0);
      Melos_Message("FADE=%lu...", static_cast<unsigned long>(fadeMs));
      Melos_Message("vol=%lu...", static_cast<unsigned long>(r->volume));
      fadeIn();
      Melos_SetParam(f, MELOS_PARAM_GROUP, 4);
      Melos_SetHook(f, hook);
      Melos_ServiceStreams();
    } else if (d == f) {
      Melos_Message("fading VOL=%lu...", static_cast<unsigned long>(r->volume));
      Melos_FadeParam(f, MELOS_PARAM_VOLUME, r->volume, ticks);
      if (r->pan) {
        Melos_Message("and PAN=%lu...", static_cast<unsigned long>(r->pan));
        Melos_FadeParam(f, MELOS_PARAM_PAN, r->pan, ticks);
      }
    } else if (q == 0 && r->hookAttribute != 0 && r->hookAttribute == current.hookAttribute) {
      // Reached only by state changes (q == 0) between two states that share a non-zero hook
      // attribute. Here the new music is given hook 100 only when the step gave 100; otherwise it
      // gets no hook.
      Melos_SwitchStream(d, f, fadeMs, 0, 1);
      fadeIn();
      Melos_SetParam(f, MELOS_PARAM_GROUP, 4);
      if (hook == 100) Melos_SetHook(f, 100);
      Melos_ServiceStreams();
    } else if (r->type == 10 || r->type == 11) {
      // Types 10 and 11 change over only when d reaches its "exit" or "exit2" marker, through the
      // five queued triggers, not at once.
      ExitTriggers(d, f, r->type == 10 ? "exit" : "exit2", fadeMs, *r, ticks, hook);
      Melos_ServiceStreams();
    } else if (r->type == 12) {
      // Type 12 first gives d hook 99 and a "clear" trigger, then queues the same changeover at
      // "exit".
      Melos_SetHook(d, 99);
      Trigger(d, "clear", 15, {d, 128});
      ExitTriggers(d, f, "exit", fadeMs, *r, ticks, hook);
      Melos_Message("HOOK=%lu...", static_cast<unsigned long>(hook));
      Melos_ServiceStreams();
    } else {
      Melos_SwitchStream(d, f, fadeMs, 0, 0);
      Melos_Message("FADE=%lu...", static_cast<unsigned long>(fadeMs));
      Melos_Message("vol=%lu...", static_cast<unsigned long>(r->volume));
      fadeIn();
      Melos_Message("set pan=%lu...", static_cast<unsigned long>(r->pan));
      Melos_SetParam(f, MELOS_PARAM_GROUP, 4);
      Melos_SetHook(f, hook);
      Melos_ServiceStreams();
    }
  } else {
    // With no music playing, the new stream starts at volume 0 and fades up to the record's
    // volume, while pan and group are set at once.
    Melos_Message("No stream sound...");
    if (Melos_StartStream(f, 126, 2) != 0) {
      Melos_Complain("SCRIPT ERR: failed start stream...");
    } else {
      Melos_SetParam(f, MELOS_PARAM_VOLUME, 0);
      Melos_FadeParam(f, MELOS_PARAM_VOLUME, r->volume, ticks);
      Melos_SetParam(f, MELOS_PARAM_PAN, r->pan);
      Melos_SetParam(f, MELOS_PARAM_GROUP, 4);
      Melos_SetHook(f, hook);
    }
  }
  // Every path that opened f successfully reaches this release, including a failed start. Group 4
  // is then set on f once more.
  MelosFiles_ReleaseOpened(f);
  Melos_SetParam(f, MELOS_PARAM_GROUP, 4);
}

// ---- opcodes ------------------------------------------------------------------------

int SetState(int32_t id) {
  // An id of -1 asks for the current state's id. An unknown id returns 0 and changes nothing.
  if (id == -1) return g_tables.states[g_script.current].id;
  int index = -1;
  for (int i = 0; i < g_tables.stateCount; ++i) {
    if (g_tables.states[i].id == id) {
      index = i;
      break;
    }
  }
  if (index < 0) return 0;
  Melos_Message("%s...", g_tables.states[index].name);
  // The new index is recorded even while a sequence plays, so ending that sequence with
  // SetSequence(0) transitions to this state. Index 0 passes no record, which fades the music out.
  if (index != g_script.current && g_script.sequence == 0)
    Transition(index, index == 0 ? nullptr : &g_tables.states[index], 0);
  g_script.current = index;
  return id;
}

// Starts sequence index (> 0).
int StartSequence(int index) {
  // The transition runs before the index is stored. Starting a sequence also sets attribute 185 +
  // index to 1 and drops any queued sequence.
  Transition(0, &g_tables.sequences[index], 1);
  g_script.sequence = index;
  g_attributes[185 + index] = 1;
  g_script.next = 0;
  return g_tables.sequences[index].id;
}

int SetSequence(int32_t id) {
  // An id of 0 is read as SEQ_NULL, which ends the running sequence; -1 asks for the running
  // sequence's id.
  if (id == 0) id = MELOS_SEQ_NULL;
  if (id == -1) return g_tables.sequences[g_script.sequence].id;
  int index = -1;
  for (int i = 0; i < g_tables.sequenceCount; ++i) {
    if (g_tables.sequences[i].id == id) {
      index = i;
      break;
    }
  }
  if (index < 0) {
    Melos_Complain("ERR: bogus sequence...");
    return -1;
  }
  Melos_Message("%s...", g_tables.sequences[index].name);
  if (index == g_script.sequence) return id;
  if (index > 0) {
    const MelosTransition& current = g_tables.sequences[g_script.sequence];
    // A running sequence of type 4 or 6 is not cut off. The new one is queued, and the call
    // answers the running sequence's id.
    if (g_script.sequence != 0 && (current.type == 4 || current.type == 6)) {
      g_script.next = index;
      return current.id;
    }
    return StartSequence(index);
  }
  // Ending a sequence with one queued starts the queued sequence instead of going back to the
  // state's music. Otherwise the current state's record plays again with q = 1.
  if (g_script.next != 0) return StartSequence(g_script.next);
  Transition(g_script.current, &g_tables.states[g_script.current], 1);
  g_script.sequence = 0;
  return MELOS_SEQ_NULL;
}

int Tick() {
  // MELOS_ATTR_END set by the callback ends the sequence, or starts the queued one. A sequence
  // whose music has stopped without an "_end" marker is ended below.
  if (g_attributes[MELOS_ATTR_END].load()) {
    SetSequence(0);
    g_attributes[MELOS_ATTR_END] = 0;
  }
  if (FindPlaying(IsMusicStream)) {
    MelosFiles_Collect();
    return 0;
  }
  if (g_script.sequence != 0) SetSequence(0);
  MelosFiles_Collect();
  return 0;
}

// An index of -1 is a control: value 0 pauses, 1 resumes and -1 clears every attribute. Otherwise
// a value of -1 only reads, so no attribute can be set to -1.
int Attribute(int32_t index, intptr_t value, intptr_t room) {
  if (index == -1) {
    if (value == 0) Melos_Pause();
    if (value == 1) Melos_Resume();
    if (value == -1) ClearAttributes();
    return 0;
  }
  // The count returned includes names that did not fit. A name that does not fit is skipped, but
  // later shorter names may still be written after it.
  if (index == MELOS_ATTR_NAMES) {
    // The names of all states, then all sequences, each zero-terminated;
    // names that do not fit the room are left out.
    char* out = reinterpret_cast<char*>(value);
    size_t left = out && room > 0 ? static_cast<size_t>(room) : 0;
    const auto put = [&](const MelosTransition& t) {
      const size_t n = std::strlen(t.name) + 1;
      if (n > left) return;
      std::memcpy(out, t.name, n);
      out += n;
      left -= n;
    };
    for (int i = 0; i < g_tables.stateCount; ++i) put(g_tables.states[i]);
    for (int i = 0; i < g_tables.sequenceCount; ++i) put(g_tables.sequences[i]);
    return g_tables.stateCount + g_tables.sequenceCount;
  }
  if (index < -1 || index >= MELOS_ATTRIBUTES) {
    Melos_Complain("ERR: bogus attribute...");
    return 0;
  }
  if (value != -1) {
    g_attributes[index] = static_cast<int32_t>(value);
    Melos_Message("Set attr %lu to %lu...", static_cast<unsigned long>(index),
                  static_cast<unsigned long>(static_cast<uint32_t>(value)));
  }
  return g_attributes[index].load();
}

// The block starts with three 32-bit little-endian words (current, sequence, next), then every
// attribute at offset 12 + 4 × i, then the files' list at MELOS_SCRIPT_SAVE. A list result of 0 or
// less is passed on as the whole result.
int Save(uint8_t* buffer, intptr_t room) {
  if (!buffer || room < MELOS_SCRIPT_SAVE) {
    Melos_Complain("SCRIPT ERR: save buffer too small...");
    return -1;
  }
  Melos_PutLE32(buffer, static_cast<uint32_t>(g_script.current));
  Melos_PutLE32(buffer + 4, static_cast<uint32_t>(g_script.sequence));
  Melos_PutLE32(buffer + 8, static_cast<uint32_t>(g_script.next));
  for (int i = 0; i < MELOS_ATTRIBUTES; ++i)
    Melos_PutLE32(buffer + 12 + 4 * i, static_cast<uint32_t>(g_attributes[i].load()));
  const int list = MelosFiles_Save(
      buffer + MELOS_SCRIPT_SAVE,
      static_cast<int32_t>(std::min<intptr_t>(room - MELOS_SCRIPT_SAVE, INT32_MAX)));
  return list <= 0 ? list : MELOS_SCRIPT_SAVE + list;
}

// The loaded and opened files are released before any check, even for a buffer that is then
// refused. Indices that do not fit the tables now loaded are refused with 0 before any script
// state or attribute is changed.
int Restore(const uint8_t* buffer, intptr_t size) {
  MelosFiles_ReleaseAllLoaded();
  MelosFiles_ReleaseAllOpened();
  if (!buffer || size < MELOS_SCRIPT_SAVE) return 0;
  const uint32_t current = Melos_LE32(buffer);
  const uint32_t sequence = Melos_LE32(buffer + 4);
  const uint32_t next = Melos_LE32(buffer + 8);
  if (current >= static_cast<uint32_t>(g_tables.stateCount) ||
      sequence >= static_cast<uint32_t>(g_tables.sequenceCount) ||
      next >= static_cast<uint32_t>(g_tables.sequenceCount)) {
    Melos_Complain("SCRIPT ERR: the saved state or sequence is not in the tables...");
    return 0;
  }
  g_script.current = static_cast<int>(current);
  g_script.sequence = static_cast<int>(sequence);
  g_script.next = static_cast<int>(next);
  for (int i = 0; i < MELOS_ATTRIBUTES; ++i)
    g_attributes[i] = static_cast<int32_t>(Melos_LE32(buffer + 12 + 4 * i));
  return MELOS_SCRIPT_SAVE +
         MelosFiles_Restore(buffer + MELOS_SCRIPT_SAVE, static_cast<uint32_t>(std::min<intptr_t>(
                                                            size - MELOS_SCRIPT_SAVE, UINT32_MAX)));
}

// A second Init is refused. A null host counts as a zeroed one, so enabled is 0 and every later
// transition does nothing.
int Init(const MelosScriptHost* host) {
  if (g_script.initialized) {
    Melos_Complain("ERROR:script already initialized...");
    return -1;
  }
  {
    // The heartbeat reads the callback table under the music lock.
    MelosLockGuard lock;
    Melos_HostCallbacks()->trigger = MelosScript_Callback;
  }
  const MelosScriptHost none{};
  if (!host) host = &none;
  g_script.enabled = host->enabled;
  MelosFiles_Init(host->load, host->free, host->open, host->close);
  ClearAttributes();
  g_script.current = g_script.sequence = g_script.next = 0;
  g_script.music[0] = 0;
  g_script.initialized = true;
  return 0;
}

// Sounds are stopped and files released only when the script was enabled. The tables and the
// installed callback are left as they are.
int Shutdown() {
  g_script.initialized = false;
  if (g_script.enabled) {
    Melos_StopAllSounds();
    MelosFiles_ReleaseAllLoaded();
    MelosFiles_ReleaseAllOpened();
  }
  ClearAttributes();
  g_script.current = g_script.sequence = g_script.next = 0;
  return 0;
}

}  // namespace

// ---- tables -----------------------------------------------------------------------------

void MelosScript_BeginTables(void) {
  // Starts an empty staging set; g_tables is left alone until MelosScript_EndTables.
  std::memset(static_cast<void*>(&g_staging), 0, sizeof g_staging);
  g_stagingBad = false;
  g_stagingNameRows = 0;
}

// Returns 0 for a kept, blank or comment line (first non-blank character '#'), 1 for a name row
// left out with its reason in *why, and -1 when the file is bad. After the first -1, every call
// returns -1 with *why null.
int MelosScript_TableLine(const char* line, const char** why) {
  static const char* unused;
  if (!why) why = &unused;
  *why = nullptr;
  if (g_stagingBad) return -1;
  const char* first = line ? line : "";
  while (*first == ' ' || *first == '\t') ++first;
  if (*first == '#') return 0;
  char words[12][kLineRoom];
  // words has 12 rows, because SplitWords may fill 11 and then only reports a twelfth word.
  const int n = line ? SplitWords(line, words, 11) : 0;
  const char* fault = nullptr;
  if (n > 11) {
    fault = "the line has too many words";
  } else if (n == 0) {
    return 0;
  } else if (std::strcmp(words[0], "name") == 0) {
    // Name rows are checked before the 39-character word limit, so names up to 31 characters and
    // longer refusals get their own messages.
    if (n != 3) {
      fault = "a name row has 2 fields";
    } else if (g_stagingNameRows == MELOS_NAMES) {
      fault = "more than 170 names";
    } else {
      ++g_stagingNameRows;
      g_rowRefusal[0] = 0;
      // A name too long for the table leaves out its own row alone: the
      // states and sequences that name other music still play.
      const bool longName = std::strlen(words[1]) >= sizeof(NameEntry::name);
      if (longName) {
        std::snprintf(g_rowRefusal, sizeof g_rowRefusal,
                      "the name row of \"%.511s\" is left out: its music name is longer than 31 "
                      "characters",
                      words[1]);
      } else if (std::strlen(words[2]) >= sizeof(NameEntry::file)) {
        std::snprintf(g_rowRefusal, sizeof g_rowRefusal,
                      "the name row of \"%.511s\" is left out: its file name \"%.511s\" is "
                      "longer than 31 characters",
                      words[1], words[2]);
      }
      if (g_rowRefusal[0]) {
        *why = g_rowRefusal;
        return 1;
      }
      NameEntry& e = g_staging.names[g_staging.nameCount++];
      CopyName(e.name, sizeof e.name, words[1]);
      CopyName(e.file, sizeof e.file, words[2]);
    }
  } else if (std::any_of(words, words + n,
                         [](const char* w) { return std::strlen(w) >= kWordRoom; })) {
    fault = "a word is longer than 39 characters";
  } else if (std::strcmp(words[0], "state") == 0) {
    fault = ParseRow(words, n, true);
  } else if (std::strcmp(words[0], "sequence") == 0) {
    fault = ParseRow(words, n, false);
  } else {
    fault = "the line is not a state, sequence or name row";
  }
  if (!fault) return 0;
  *why = fault;
  g_stagingBad = true;
  return -1;
}

int MelosScript_EndTables(const char** why) {
  static const char* unused;
  if (!why) why = &unused;
  *why = nullptr;
  // When both checks fail, the sequence message overwrites the state message. A bad file does not
  // keep the previous tables: g_tables becomes the null tables.
  if (!g_stagingBad && g_staging.stateCount < 2) *why = "states 0 and 1 are missing";
  if (!g_stagingBad && g_staging.sequenceCount < 1) *why = "sequence 0 is missing";
  if (g_stagingBad || *why) {
    if (!*why) *why = "the file is bad";
    NullTables(g_tables);
    return -1;
  }
  g_tables = g_staging;
  return 0;
}

void MelosScript_NullTables(void) {
  NullTables(g_tables);
}
int MelosScript_StateCount(void) {
  return g_tables.stateCount;
}
int MelosScript_SequenceCount(void) {
  return g_tables.sequenceCount;
}
const MelosTransition* MelosScript_State(int index) {
  return index >= 0 && index < g_tables.stateCount ? &g_tables.states[index] : nullptr;
}
const MelosTransition* MelosScript_Sequence(int index) {
  return index >= 0 && index < g_tables.sequenceCount ? &g_tables.sequences[index] : nullptr;
}

const char* MelosScript_WhyRowNeverPlays(const MelosTransition* row) {
  if (!row) return nullptr;
  // Returns nullptr for a row that can play as written, otherwise the reason it never does.
  if (OpensMusic(row->type))
    return row->music[0] ? nullptr : "its type opens music, but it names none";
  if (row->type == 0 || (row->type >= 5 && row->type <= 9)) {
    return row->music[0]
               ? "it names music, but its type plays none (types 2, 3, 4, 10, 11 and 12 do)"
               : nullptr;
  }
  return "its type is none of 0 and 2 to 12: the row does nothing";
}

// ---- the script -----------------------------------------------------------------------

int Melos_Script(int32_t opcode, intptr_t a0, intptr_t a1, intptr_t a2) {
  // A state count of 0 is only possible before any tables were set, since both NullTables and a
  // loaded file leave at least one state.
  if (g_tables.stateCount == 0) NullTables(g_tables);
  if (opcode == MELOS_SCRIPT_INIT) return Init(reinterpret_cast<const MelosScriptHost*>(a0));
  if (!g_script.initialized) {
    Melos_Complain("ERROR:script not initialized...");
    return -1;
  }
  switch (opcode) {
    case MELOS_SCRIPT_SHUTDOWN:
      return Shutdown();
    case MELOS_SCRIPT_SAVE_BLOCK:
      return Save(reinterpret_cast<uint8_t*>(a0), a1);
    case MELOS_SCRIPT_RESTORE:
      return Restore(reinterpret_cast<const uint8_t*>(a0), a1);
    case MELOS_SCRIPT_TICK:
      return Tick();
    case MELOS_SCRIPT_SET_STATE:
      return SetState(static_cast<int32_t>(a0));
    case MELOS_SCRIPT_SET_SEQUENCE:
      return SetSequence(static_cast<int32_t>(a0));
    // Cue points are accepted and do nothing.
    case MELOS_SCRIPT_SET_CUE_POINT:
      return 0;
    case MELOS_SCRIPT_ATTRIBUTE:
      return Attribute(static_cast<int32_t>(a0), a1, a2);
    default:
      Melos_Complain("ERROR:unrecognized opcode in script...");
      return -1;
  }
}

void MelosScript_Callback(const char* marker, const int32_t*) {
  Melos_Message("CALLBACK:");
  // Any marker starting with '_' counts as the end. This runs on the heartbeat thread and touches
  // only the END attribute and the message buffer.
  if (marker && marker[0] == '_')
    g_attributes[MELOS_ATTR_END] = 1;
  else
    Melos_Complain("ERR:callback got marker != '_end'...");
}

int MelosScript_CurrentState(void) {
  return g_script.current;
}
int MelosScript_CurrentSequence(void) {
  return g_script.sequence;
}
int MelosScript_NextSequence(void) {
  return g_script.next;
}
int32_t MelosScript_Attribute(int index) {
  // Out-of-range indices read as 0.
  return index >= 0 && index < MELOS_ATTRIBUTES ? g_attributes[index].load() : 0;
}

// ---- messages ------------------------------------------------------------------------

void Melos_Message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatMessage(false, format, args);
  va_end(args);
}

void Melos_Complain(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatMessage(true, format, args);
  va_end(args);
}

void Melos_LastMessage(char* out, int room) {
  if (!out || room <= 0) return;
  std::lock_guard<std::mutex> lock(g_messageLock);
  // The copy is made under the message lock, so a message written from the heartbeat at the same
  // time is never half copied. It is cut to room - 1 characters.
  std::snprintf(out, static_cast<size_t>(room), "%s", g_message);
}

// ---- the engine's wrappers --------------------------------------------------------------

int Melos_SetState(int state) {
  return Melos_Script(MELOS_SCRIPT_SET_STATE, state);
}
int Melos_SetSequence(int sequence) {
  return Melos_Script(MELOS_SCRIPT_SET_SEQUENCE, sequence);
}
int Melos_SetCuePoint(int cue) {
  return Melos_Script(MELOS_SCRIPT_SET_CUE_POINT, cue);
}
int Melos_SetAttribute(int attribute, int value) {
  // The names' buffer cannot travel in an integer: without one nothing is written.
  if (attribute == MELOS_ATTR_NAMES) return Melos_Script(MELOS_SCRIPT_ATTRIBUTE, attribute, 0, 0);
  // A value of -1 reads the attribute without setting it, because Attribute treats -1 as read
  // only.
  return Melos_Script(MELOS_SCRIPT_ATTRIBUTE, attribute, value);
}
