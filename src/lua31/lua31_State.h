// The scripting runtime's inner state: values, objects, threads, tags and the
// state that owns them. Private to src/lua31/.
//
// Values are tagged unions of 16 bytes: numbers are held in place (no heap
// allocation), every other kind is a pointer. Strings are interned, so two
// equal strings are one object and a table looks a string key up by pointer
// with the hash computed once when the string was made.
//
// Every collectable object (string, table, closure, user datum, chunk) is
// owned by one state; a state is freed with everything it owns. The
// collector is mark and sweep and runs only at known points (the interpreter
// after it made objects, the C interface's block ends, `collectgarbage`), so
// the runtime's own C++ code may hold object pointers between those points.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lua31/lua31.h"
#include "std/stdLiveTable.h"

namespace lua31 {

struct GCObject;
struct TString;
struct Table;
struct Closure;
struct CFunction;
struct Udata;
struct Chunk;
struct Proto;
struct State;

// ---- Values -------------------------------------------------------------------

enum : uint8_t {
  TNIL = 0,
  TNUMBER,
  TSTRING,
  TTABLE,
  TLFUNC,     // a script function (closure)
  TCFUNC,     // a native function (runtime library or engine)
  TUSERDATA,  // a host pointer with a tag
  TDEADKEY,   // table keys only: an entry whose key the collector removed
};

struct Value {
  union {
    double n;
    TString* s;
    Table* h;
    Closure* cl;
    CFunction* cf;
    Udata* u;
    void* p;
  };
  uint8_t tt;
};

inline Value NilValue() {
  Value v;
  v.p = nullptr;
  v.tt = TNIL;
  return v;
}
inline Value NumberValue(double n) {
  Value v;
  v.n = n;
  v.tt = TNUMBER;
  return v;
}
inline Value StringValue(TString* s) {
  Value v;
  v.s = s;
  v.tt = TSTRING;
  return v;
}
inline Value TableValue(Table* h) {
  Value v;
  v.h = h;
  v.tt = TTABLE;
  return v;
}
inline Value ClosureValue(Closure* cl) {
  Value v;
  v.cl = cl;
  v.tt = TLFUNC;
  return v;
}
inline Value CFunctionValue(CFunction* cf) {
  Value v;
  v.cf = cf;
  v.tt = TCFUNC;
  return v;
}
inline Value UdataValue(Udata* u) {
  Value v;
  v.u = u;
  v.tt = TUSERDATA;
  return v;
}

inline bool IsNil(const Value& v) {
  return v.tt == TNIL;
}
inline bool IsCollectable(uint8_t tt) {
  return tt == TSTRING || tt == TTABLE || tt == TLFUNC || tt == TUSERDATA;
}
inline bool IsFunction(const Value& v) {
  return v.tt == TLFUNC || v.tt == TCFUNC;
}
// ---- Objects --------------------------------------------------------------------

enum : uint8_t { OSTRING = 1, OTABLE, OCLOSURE, OUDATA, OCHUNK };

struct GCObject {
  GCObject* gcnext = nullptr;
  uint8_t kind = 0;
  uint8_t marked = 0;
  uint8_t finalized = 0;  // its `gc` tag method has run
};

// An interned string; its bytes (zero-terminated) follow the record. Its
// `gcnext` links the strings in the order they were made (StringTable).
struct TString : GCObject {
  uint32_t hash = 0;
  uint32_t len = 0;
  uint32_t number = 0;  // its place in StringTable::byNumber
  char* data() { return reinterpret_cast<char*>(this + 1); }
  const char* data() const { return reinterpret_cast<const char*>(this + 1); }
};

struct Node {
  Value key;
  Value val;
};

// A table: an array part for the keys 1..asize and a hash part whose entries
// keep their insertion order (so traversal order depends on no address and a
// restore can reproduce it). An entry whose value became nil stays as a
// tombstone, so traversal can continue from a field just cleared; the hash
// part never holds a whole-number key in 1..asize+1.
struct Table : GCObject {
  int32_t tag = 0;
  bool inlineHash = false;   // the first hash block shares the table's allocation
  uint32_t inlineBytes = 0;  // that first block's size (kept when it moves out)
  uint32_t asize = 0, acap = 0;
  Value* array = nullptr;
  Node* node = nullptr;  // entries in insertion order
  uint32_t ncount = 0, ncap = 0;
  uint32_t* index = nullptr;  // open addressing: entry number + 1, 0 = empty
  uint32_t imask = 0;         // slots - 1; index is null while ncap is 0
  // Entries of the hash part whose key is a whole number from 1 (at least
  // those there are): while it is 0, an append to the array part has no key
  // to move out of the hash part and looks for none.
  uint32_t wholeKeys = 0;
};

// Up-value sources of a function prototype: a register of the enclosing
// function or a global's value, copied when the closure is made.
struct UpvalDesc {
  TString* global = nullptr;  // null: the enclosing function's register `reg`
  uint8_t reg = 0;
};

using Instr = uint32_t;

// Gives a block of `from` bytes (null for none) `to` bytes, keeping what it
// held up to the smaller; 0 frees it. A large block has a mapping of its own,
// which grows, shrinks or moves with no copy of what it holds.
void* ResizeBlock(void* block, size_t from, size_t to);

// A growing array of plain values in a block of ResizeBlock: a long
// chunk's code is not copied as it grows, nor when it is cut to its size.
template <class T>
class PlainArray {
 public:
  PlainArray() = default;
  PlainArray(const PlainArray&) = delete;
  PlainArray& operator=(const PlainArray&) = delete;
  PlainArray(PlainArray&& other) noexcept
      : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  PlainArray& operator=(PlainArray&&) = delete;
  ~PlainArray() { ResizeBlock(data_, capacity_ * sizeof(T), 0); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  void push_back(const T& v) {
    if (size_ == capacity_) reserve(size_ * 2 + 16);
    data_[size_++] = v;
  }
  void reserve(size_t n) {
    if (n > capacity_) Resize(n);
  }
  void shrink_to_fit() {
    if (size_ < capacity_) Resize(size_);
  }
  // Drops the values from n on (the room stays).
  void CutTo(size_t n) {
    if (n < size_) size_ = n;
  }

 private:
  void Resize(size_t n) {
    data_ = static_cast<T*>(ResizeBlock(data_, capacity_ * sizeof(T), n * sizeof(T)));
    capacity_ = n;
  }
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The source line of each instruction of a function, kept as runs: the
// first instruction of each run of one line and that line, so that the
// thousands of instructions of a long statement on one line take one entry.
class LineTable {
 public:
  // The line of the instruction at `pc`, noted in the order of the code.
  void Note(size_t pc, int32_t line) {
    if (!runs_.empty() && runs_[runs_.size() - 1].line == line) return;
    runs_.push_back({static_cast<uint32_t>(pc), line});
  }
  int32_t At(size_t pc) const {
    const size_t i = RunAfter(pc);
    return i ? runs_[i - 1].line : 0;
  }
  // Calls visit(first, end, line) for each run of one line among the
  // instructions from `from` to `to` (end excluded).
  template <class Visit>
  void EachRun(size_t from, size_t to, Visit visit) const {
    for (size_t k = RunAfter(from); from < to; ++k) {
      const size_t end = k < runs_.size() ? std::min<size_t>(runs_[k].first, to) : to;
      visit(from, end, k ? runs_[k - 1].line : 0);
      from = end;
    }
  }
  // Forgets the lines of the instructions from `pc` on.
  void CutTo(size_t pc) { runs_.CutTo(pc == 0 ? 0 : RunAfter(pc - 1)); }
  size_t Bytes() const { return runs_.capacity() * sizeof(Run); }
  void shrink_to_fit() { runs_.shrink_to_fit(); }

 private:
  struct Run {
    uint32_t first;  // the run's first instruction
    int32_t line;
  };
  // The number of runs that start at or before `pc`.
  size_t RunAfter(size_t pc) const {
    size_t low = 0, high = runs_.size();
    while (low < high) {
      const size_t mid = low + (high - low) / 2;
      if (runs_[mid].first <= pc) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return low;
  }
  PlainArray<Run> runs_;
};

// A compiled function. Prototypes belong to their chunk and are numbered in
// the order the compiler met them (0 = the chunk itself).
struct Proto {
  Chunk* chunk = nullptr;
  uint32_t index = 0;
  PlainArray<Instr> code;
  LineTable lines;       // source line of each instruction
  std::vector<Value> k;  // constants: nil, numbers, strings
  std::vector<Proto*> children;
  std::vector<UpvalDesc> upvals;
  // The up-values in the order of the text (each where the function's own
  // text first names it), as their slots in `upvals`: a save keeps a
  // closure's up-values in this order, whatever order its code numbers them
  // in. Empty when it is the slots' own order.
  std::vector<uint8_t> upvalsInText;
  // The up-values in the order a walk of each statement's whole syntax tree
  // meets them, as slots: the order the code numbered them in before a
  // constructor's items were compiled as they are parsed, kept for the saved
  // states of that time (version 1, lua31_Save.cpp). Empty when it is the
  // slots' own order.
  std::vector<uint8_t> upvalsInWalk;
  uint8_t numparams = 0;
  uint8_t isVararg = 0;
  uint8_t maxstack = 2;
  int32_t linedefined = 0;
};

// A chunk: its name, its source text (kept while any of its functions lives,
// so a save can hold it) and its prototypes.
struct Chunk : GCObject {
  TString* name = nullptr;
  size_t heapBytes = 0;  // what it counts in the script heap (set once compiled)
  std::string source;
  std::vector<uint8_t> directives;  // outcomes of its `$if name` tests, in order
  std::vector<std::unique_ptr<Proto>> protos;
};

struct Closure : GCObject {
  Proto* p = nullptr;
  uint32_t nup = 0;
  Value* up() { return reinterpret_cast<Value*>(this + 1); }
};

struct Udata : GCObject {
  void* value = nullptr;
  int32_t tag = 0;
};

// The collected object of a value whose kind IsCollectable, converted from
// the member its kind wrote.
inline GCObject* GcOf(const Value& v) {
  switch (v.tt) {
    case TSTRING:
      return v.s;
    case TTABLE:
      return v.h;
    case TLFUNC:
      return v.cl;
    case TUSERDATA:
      return v.u;
    default:
      return nullptr;
  }
}

// The object a value refers to, read through the member its kind wrote (a
// union member that was not written is never read). Nil, numbers and dead
// keys give their `p`, which only NilValue and the collector write.
inline const void* Identity(const Value& v) {
  if (IsCollectable(v.tt)) return GcOf(v);
  return v.tt == TCFUNC ? static_cast<const void*>(v.cf) : v.p;
}
// Equality without coercion: same kind and same number or same object.
inline bool RawEqual(const Value& a, const Value& b) {
  if (a.tt != b.tt) return false;
  if (a.tt == TNUMBER) return a.n == b.n;
  return a.tt == TNIL || Identity(a) == Identity(b);
}

// ---- Native functions ----------------------------------------------------------

struct Args;
using NativeFn = int (*)(Args& args);

// A native function: a library function of the runtime (`native`) or an
// engine function of the C interface (`api`, run through `native` too). The
// state owns these records; a save names them by `name`.
struct CFunction {
  NativeFn native = nullptr;
  lua_CFunc api = nullptr;
  std::string name;  // empty: never registered (cannot be saved)
};

// ---- Threads and tasks ----------------------------------------------------------

struct CallInfo {
  Closure* cl = nullptr;  // null for a native function
  uint32_t func = 0;      // stack index of the called value
  uint32_t base = 0;      // first register / argument
  uint32_t savedpc = 0;   // next instruction (script functions)
  int32_t nresults = 0;   // results the caller wants, -1 = all
};

struct Task;

// A stack of values and of call frames. The main thread runs what the engine
// calls; each task has one of its own.
struct Thread {
  Value* stack = nullptr;
  uint32_t size = 0;
  uint32_t top = 0;  // end of the live part of the stack
  std::vector<CallInfo> ci;
  int nCcalls = 0;  // nested interpreter entries (native code calling scripts)
  Task* task = nullptr;
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { delete[] stack; }
};

struct Task {
  int id = 0;
  bool started = false;  // false: stack holds the function and its arguments
  bool dead = false;
  Thread th;
};

// The most tasks alive at once: start_task past it answers nil (the table's
// one log line a state), and a restore refuses a state that holds more.
constexpr size_t kMaxTasks = 16384;
// The tasks' table: its bound, what a task costs a frame and the script that
// fills it (lua31_Task.cpp). Each state owns one.
extern const stdLiveTable::Declaration kTaskTable;

// ---- Tags -------------------------------------------------------------------

enum Event : uint8_t {
  EV_GETTABLE = 0,
  EV_SETTABLE,
  EV_INDEX,
  EV_GETGLOBAL,
  EV_SETGLOBAL,
  EV_ADD,
  EV_SUB,
  EV_MUL,
  EV_DIV,
  EV_POW,
  EV_UNM,
  EV_LT,
  EV_LE,
  EV_GT,
  EV_GE,
  EV_CONCAT,
  EV_GC,
  EV_FUNCTION,
  EV_COUNT
};
extern const char* const kEventNames[EV_COUNT];

// Built-in tags (negative, as the tags that `newtag` makes); user data have 0
// or any tag the host picks.
constexpr int32_t TAG_USERDATA = 0;
constexpr int32_t TAG_NIL = LUA_T_NIL;
constexpr int32_t TAG_NUMBER = LUA_T_NUMBER;
constexpr int32_t TAG_STRING = LUA_T_STRING;
constexpr int32_t TAG_TABLE = LUA_T_TABLE;
constexpr int32_t TAG_LFUNC = LUA_T_FUNCTION;
constexpr int32_t TAG_CFUNC = -6;
constexpr int32_t TAG_FIRST_NEW = -8;  // the first tag `newtag` hands out
// The last tag `newtag` may hand out: past it, "too many tags". The tag table
// holds a slot for each tag made (its room charged to the script heap), and
// a restore refuses a state whose last tag lies beyond.
constexpr int32_t TAG_LAST_NEW = TAG_FIRST_NEW - (1 << 16) + 1;

struct TagMethods {
  Value tm[EV_COUNT];
  uint32_t mask = 0;  // bit e set when tm[e] is not nil
};

// ---- The C interface's object stack ----------------------------------------------

// S[1..base] are live objects, S[base+1..] pending pushes; the current engine
// function's arguments (or the last call's results) are S[lua2C .. lua2C+num-1].
struct ApiFrame {
  uint32_t base = 0;
  uint32_t lua2C = 0;
  uint32_t num = 0;
};

struct Ref {
  Value v;
  bool used = false;
  bool locked = false;
};

// A file handle of the input/output library (reads are whole files read
// through the engine's file services).
// What an io handle is. The standard streams are 0-2 in the order of stdio.
enum IoFileKind : int {
  kIoStdin = 0,
  kIoStdout = 1,
  kIoStderr = 2,
  kIoMemoryFile = 3,  // a file read into memory
  kIoClosed = 4,
};

struct IoFile {
  int kind = kIoStdin;  // an IoFileKind
  std::string data;
  size_t pos = 0;
  std::string pending;  // output not yet ended by a newline
};

struct UdKey {
  void* value;
  int32_t tag;
  bool operator==(const UdKey& o) const { return value == o.value && tag == o.tag; }
};
// The hash of two words under the string hash's key (lua31_Object.cpp).
uint32_t HashWordPair(uint64_t a, uint64_t b);
// A user datum's value and tag may come from a save: hashed under the key.
struct UdKeyHash {
  size_t operator()(const UdKey& k) const {
    return HashWordPair(reinterpret_cast<uintptr_t>(k.value),
                        static_cast<uint64_t>(static_cast<uint32_t>(k.tag)));
  }
};

// Native functions the state knows, by name (for saves) and by engine function.
struct CRegistry {
  std::vector<std::unique_ptr<CFunction>> owned;
  std::unordered_map<std::string, CFunction*> byName;
  std::unordered_map<lua_CFunc, CFunction*> byApi;
  std::unordered_map<NativeFn, CFunction*> byNative;
};

// The interned strings: a list of them all, newest first (through
// `gcnext`), which the collector sweeps in the order they were made, so that
// it goes through their memory in order; and an index of open-addressing
// slots that holds each string's hash beside it, so that a look-up compares
// the hashes of the slots it probes without reading their strings, and a
// resize moves slots without reading a string either. A slot names its
// string by number (its place in `byNumber`), not by address: a slot of 8
// bytes in place of 16 keeps the index of a million strings at 16 MB, where
// a text's look-up reads one slot from memory that is not in the cache.
struct StringSlot {
  uint32_t hash;
  uint32_t ref;  // the string's number + 1; 0: an empty slot
};
// The texts of the last strings that PrefetchString announced, and their
// hashes: a loop announces a few strings ahead of the one it makes, since a
// slot fetched from memory takes as long as a few hundred instructions.
constexpr size_t kStringHintBytes = 128;
constexpr uint32_t kStringHints = 8;
struct StringHint {
  uint32_t len = UINT32_MAX;  // no text
  uint32_t hash = 0;
  char text[kStringHintBytes];
};
struct StringHints {
  StringHint hint[kStringHints];
  uint32_t next = 0;  // the one the next announcement replaces
};
struct StringTable {
  std::vector<StringSlot> slots;  // a power of two of them, or none
  // Every string by its number; null where a string the collector freed
  // was (the collector numbers the strings again before those outnumber
  // the strings alive).
  std::vector<TString*> byNumber;
  uint32_t count = 0;
  GCObject* all = nullptr;
  size_t marked = 0;  // strings the collection under way found alive
};

struct State {
  // Objects.
  GCObject* allgc = nullptr;
  size_t gcCount = 0;      // collectable objects alive (strings included)
  size_t gcThreshold = 0;  // collect when gcCount reaches it
  size_t gcLimit = 0;      // user limit from collectgarbage(n), 0 = adaptive
  bool gcRunning = false;

  // The script heap: the bytes its strings, tables, closures, user data,
  // chunks, task records and stacks take, and its cap. Past the cap, an
  // allocation that a script makes raises "not enough memory"
  // (memoryErrors); a restore's (building, in the state it builds) is
  // refused; the engine's own pushes are not.
  size_t heapBytes = 0;
  size_t heapPeak = 0;  // the most heapBytes has been (tests and tools may lower it to now)
  size_t heapLimit = 0;
  size_t gcByteThreshold = 0;        // a collection is due once heapBytes passes it
  bool memoryErrors = false;         // a script (or a library function) runs
  TString* memoryMessage = nullptr;  // "not enough memory", made up front
  // Engine functions that scripts called, under way (nested); whether one of
  // them builds through the C interface now (a build past the cap is then
  // refused with HeapRefused), whether a build of the innermost was refused,
  // and whether it saw a pending quit (lua_quitpending).
  uint32_t engineCalls = 0;
  bool building = false;
  bool buildRefused = false;
  bool engineSawQuit = false;

  // The look at a pending quit (QuitTick): events until the next read of
  // the clock, the events between two reads (halved when a read finds the
  // last one long ago, doubled when it finds it recent), the clock's reading
  // then and at the last look at the platform, in microseconds, and whether
  // the quit error has been raised for a quit still pending.
  uint32_t quitCountdown = 1;
  uint32_t quitStride = 1;
  uint64_t quitClockUs = 0;
  uint64_t quitLookUs = 0;
  bool quitting = false;
  StringTable strings;
  StringHints stringHints;
  std::unordered_map<UdKey, Udata*, UdKeyHash> udata;
  Table* globals = nullptr;
  CRegistry creg;

  // Tags and tag methods.
  // The tag table, slot -tag for the tags <= 0 (the built-in ones and those
  // `newtag` made): each tag's mask of the events it has a method for, read
  // on every table access, and where its methods are (1 + their index in
  // tagMethods, 0 while it has none). Methods are kept only for the tags
  // given some, so a state at the tag bound holds 8 bytes a tag, not a
  // method set a tag.
  std::vector<uint32_t> tagMasks;
  std::vector<uint32_t> tagMethodsAt;
  std::unordered_map<int32_t, uint32_t> hostTags;  // positive tags -> index in tagMethods
  std::vector<TagMethods> tagMethods;              // of the tags above and the host tags
  int32_t lastTag = TAG_FIRST_NEW + 1;             // last tag newtag handed out
  uint32_t getglobalMethods = 0;                   // how many tags have one
  uint32_t setglobalMethods = 0;
  Value errorMethod;
  TString* eventNames[EV_COUNT] = {};

  // References.
  std::vector<Ref> refs;  // index = reference number (0 unused)
  std::vector<int> freeRefs;

  // Threads and tasks.
  Thread main;
  Thread* cur = &main;
  // Every task in creation order, those ended since the last update among
  // them; the live ones by id; and the table's books of the live ones (added
  // by AddTask, removed by EndTask).
  std::vector<std::unique_ptr<Task>> tasks;
  std::unordered_map<int, Task*> taskIndex;
  stdLiveTable taskTable{kTaskTable};
  int nextTaskId = 1;
  Task* running = nullptr;
  bool updating = false;

  // Input/output library.
  int32_t ioTag = 0;  // 0 until the library is opened
  std::unordered_map<Udata*, std::unique_ptr<IoFile>> ioFiles;
  Udata* stdio[3] = {};

  uint64_t rng = 0x2545F4914F6CDD1DULL;
  bool yieldRequested = false;  // break_here asked the running task to yield
  bool inErrorMethod = false;
  TString* nameN = nullptr;  // "n", the field count of `arg` tables

  // The C interface.
  std::vector<Value> S;
  ApiFrame frame;
  std::vector<ApiFrame> blocks;
  size_t blockFloor = 0;
  std::string objName;

  // Scratch: the text of a short join (lua31_VM.cpp, JoinTexts).
  std::string buffer;
  std::string errorText;  // message of the error being raised

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

// ---- Raised errors ----------------------------------------------------------------

// Thrown to unwind to the nearest protected call; the error method has run.
struct ScriptError {};
// The quit: the engine's entry points take it as any script error, but no
// protected call, error method or library function of the scripts stops it
// (each puts its own state back and throws it on).
struct QuitError : ScriptError {};
// A build of an engine function past the heap's cap: the C interface's
// build functions catch it (so does every protected operation) and the
// function's call ends with "not enough memory" when it returns.
struct HeapRefused : ScriptError {};

// ---- Objects (lua31_Object.cpp) ---------------------------------------------------

State* NewState();
// Runs the `gc` tag method of every object that has one, then frees all.
void CloseState(State* L);
// Frees the state and everything it owns, running no script code.
void FreeState(State* L);

TString* NewString(State* L, const char* s, size_t len);
TString* NewString(State* L, const char* s);
inline TString* NewString(State* L, const std::string& s) {
  return NewString(L, s.data(), s.size());
}
// A string of the text `s` will be made soon: its hash is taken now and its
// slot of the string table fetched into the cache while other work goes on;
// the NewString of that text then finds the hash ready (while no more than
// kStringHints others were announced after it). Answers the hash; a text
// longer than kStringHintBytes is left alone (0).
uint32_t PrefetchString(State* L, const char* s, size_t len);
// The string hash (keyed per process, see lua31_Object.cpp), and the hash of
// a number key's bits under the same key.
uint32_t HashBytes(const char* s, size_t len);
uint32_t HashNumberBits(uint64_t bits);

// HashBytes taken in steps, for a text built piece by piece: whole 8-byte
// words from its start, then Finish with the text's last (length % 8) bytes
// and its whole length. Gives what HashBytes gives for the same text.
class StringHasher {
 public:
  StringHasher();
  void Words(const char* s, size_t words);
  uint32_t Finish(const char* tail, size_t length);
  size_t hashed() const { return hashed_; }

 private:
  void Round();
  uint64_t v0_, v1_, v2_, v3_;
  size_t hashed_ = 0;
};

Table* NewTable(State* L, uint32_t narray, uint32_t nhash);
// Raw reads: null when the key is absent (or its value nil).
inline const Value* TableGetStr(const Table* t, const TString* key) {
  if (!t->index) return nullptr;
  uint32_t i = key->hash & t->imask;
  for (;;) {
    const uint32_t e = t->index[i];
    if (!e) return nullptr;
    const Node& n = t->node[e - 1];
    if (n.key.s == key && n.key.tt == TSTRING) return n.val.tt == TNIL ? nullptr : &n.val;
    i = (i + 1) & t->imask;
  }
}
const Value* TableGetNumSlow(const Table* t, double key);
inline const Value* TableGetNum(const Table* t, double key) {
  if (key >= 1.0 && key <= static_cast<double>(t->asize)) {
    const uint32_t i = static_cast<uint32_t>(key);
    if (static_cast<double>(i) == key) {
      return t->array[i - 1].tt == TNIL ? nullptr : &t->array[i - 1];
    }
  }
  return TableGetNumSlow(t, key);
}
const Value* TableGet(const Table* t, const Value& key);
// Raw write; the key must not be nil or NaN (checked by the callers).
void TableSet(State* L, Table* t, const Value& key, const Value& val);
void TableInsertStr(State* L, Table* t, TString* key, const Value& val);
inline void TableSetStr(State* L, Table* t, TString* key, const Value& val) {
  if (t->index) {
    uint32_t i = key->hash & t->imask;
    for (;;) {
      const uint32_t e = t->index[i];
      if (!e) break;
      Node& n = t->node[e - 1];
      if (n.key.s == key && n.key.tt == TSTRING) {
        n.val = val;
        return;
      }
      i = (i + 1) & t->imask;
    }
  }
  if (val.tt != TNIL) TableInsertStr(L, t, key, val);
}
void TableSetNum(State* L, Table* t, double key, const Value& val);
// Stores list item `n` of a constructor (keeps nil items in the array part).
void TableSetListItem(State* L, Table* t, uint32_t n, const Value& val);
// Traversal: position 0 starts; answers the next position (>0) and fills the
// pair, or 0 at the end.
uint32_t TableNext(const Table* t, uint32_t position, Value* key, Value* val);
// Position just after `key` for TableNext; false when key is not in t.
bool TablePositionAfter(const Table* t, const Value& key, uint32_t* position);
// Restore: appends an entry as the save listed it (value nil = tombstone);
// false when the key cannot be placed (nil, NaN, duplicate, array range).
// `keyIsNew`: the key is a string made just now, which no table holds yet,
// so it is not looked for among the entries (a restore of many string keys
// would fetch an entry from memory for most of them only to compare it).
bool TableRestoreEntry(State* L, Table* t, const Value& key, const Value& val,
                       bool keyIsNew = false);
// Makes room for `n` more entries (that the save says follow).
void TableRestoreReserve(State* L, Table* t, uint32_t n);
// Makes room in the string table for `n` more strings (a restore's keys).
void ReserveStrings(State* L, size_t n);
void TableRestoreArray(State* L, Table* t, uint32_t n);  // reserves room only
bool TableRestoreArrayItem(State* L, Table* t, const Value& val);

Closure* NewClosure(State* L, Proto* p);
Chunk* NewChunk(State* L);
Udata* PushedUdata(State* L, void* value, int32_t tag);  // interned per (value, tag)
// A file handle of the io library: a user datum of its tag that owns the
// file's record. The record and its place in the index count in the script
// heap (kIoFileBytes) until the handle is collected.
Value NewHandle(State* L, std::unique_ptr<IoFile> file);
constexpr size_t kIoFileBytes = sizeof(IoFile) + 4 * sizeof(void*);
CFunction* RegisterNative(State* L, const char* name, NativeFn fn);
CFunction* FindOrMakeApiFunction(State* L, lua_CFunc api, const char* name);

// Tags.
// The methods of a tag (null when it has none and `create` is false, or the
// tag is not valid); with `create`, made and charged to the script heap.
// Any later growth of the tables may move them.
TagMethods* TagSlot(State* L, int32_t tag, bool create);
int32_t TagOf(const Value& v);
bool ValidTag(State* L, int32_t tag);
inline const Value* TagMethod(State* L, int32_t tag, Event e) {
  TagMethods* t = TagSlot(L, tag, false);
  return t && (t->mask >> e & 1) ? &t->tm[e] : nullptr;
}
// The events a table's tag has methods for (its tag is always in the table).
inline uint32_t TableTagMask(const State* L, const Table* t) {
  return L->tagMasks[static_cast<uint32_t>(-t->tag)];
}
void SetTagMethodRaw(State* L, int32_t tag, Event e, const Value& f);
// A slot of the tag table: its mask and where its methods are.
constexpr size_t kTagSlotBytes = 2 * sizeof(uint32_t);
// Makes the tag table `slots` long (it never shrinks), its room charged to
// the script heap first.
void GrowTags(State* L, size_t slots);

// The script heap's accounting: every allocation the state owns is counted
// before it is made (ChargeBytes) and given back when it is freed. Past the
// collection's byte threshold the next safe point collects; past the cap,
// while a script runs, the charge is withdrawn and the allocating script gets
// the error "not enough memory" (the error method has more room while it
// reports it).
void HeapGrew(State* L, size_t bytes);
inline void ChargeBytes(State* L, size_t bytes) {
  L->heapBytes += bytes;
  if (L->heapBytes > L->heapPeak) L->heapPeak = L->heapBytes;
  if (L->heapBytes > L->gcByteThreshold) HeapGrew(L, bytes);
}
inline void FreeBytes(State* L, size_t bytes) {
  L->heapBytes -= bytes < L->heapBytes ? bytes : L->heapBytes;
}
// The default cap, 512 MB; VQ_SCRIPT_HEAP_MB or lua_setmemorylimit set another.
constexpr size_t kDefaultHeapLimit = size_t{512} << 20;
// The cap that new states get.
extern size_t g_heapLimit;
// The most the last restore's new state held in its heap, whether the
// restore was taken or refused (tests and tools read it).
extern size_t g_restorePeak;
// Sets the byte threshold of the next collection from the live bytes.
void SetByteThreshold(State* L);
// Stack bytes of a task (its record and its stack), given back when it goes.
size_t TaskBytes(const Task& t);
// A new live task joins the list, the index and the table's books (the
// caller has asked the table: Admit, or Fits for a restore).
void AddTask(State* L, std::unique_ptr<Task> task);
// The task ends: it leaves the index and the books at once, and the list at
// the next update. Nothing for a task that has ended already.
void EndTask(State* L, Task* t);
// The live task of that id, or null: one look-up in the index.
Task* FindTask(State* L, int id);
// The task records the task functions looked at to find a task or to count
// them, one a look-up (tests and tools read it: no call walks the tasks).
extern uint64_t g_taskSteps;

// The text of a string that a library function makes, built where the
// string will be kept: its room (the string's record and text) is charged
// to the heap before it is taken, its hash is taken as its text settles
// (every kSettleBytes, while the bytes are still near), and each settling
// is an event of the quit's count, weighed by its bytes, so that a long
// pass meets a pending quit inside it. Finish makes it the interned string
// (or answers the equal string there is) without copying or hashing it
// again; a builder that goes without Finish frees its room.
class TextBuilder {
 public:
  explicit TextBuilder(State* L) : L_(L) {}
  ~TextBuilder();
  TextBuilder(const TextBuilder&) = delete;
  TextBuilder& operator=(const TextBuilder&) = delete;
  // Makes room for `more` bytes after the text.
  void Reserve(size_t more);
  void Append(const char* s, size_t n) {
    if (n > cap_ - size_) Reserve(n);
    // A long text in pieces, each settled as it is copied.
    while (n > 0) {
      const size_t step = n < kSettleBytes ? n : kSettleBytes;
      std::memcpy(block_ + sizeof(TString) + size_, s, step);
      size_ += step;
      s += step;
      n -= step;
      if (size_ - hasher_.hashed() >= kSettleBytes) Settle();
    }
  }
  void Append(char c) {
    if (size_ == cap_) Reserve(1);
    block_[sizeof(TString) + size_++] = c;
    if (size_ - hasher_.hashed() >= kSettleBytes) Settle();
  }
  // `n` more bytes at the end of the text, for the caller to fill before
  // anything else is added.
  char* Extend(size_t n) {
    if (size_ - hasher_.hashed() >= kSettleBytes) Settle();
    if (n > cap_ - size_) Reserve(n);
    char* at = block_ + sizeof(TString) + size_;
    size_ += n;
    return at;
  }
  size_t size() const { return size_; }
  TString* Finish();

  static constexpr size_t kSettleBytes = size_t{16} << 10;
  static constexpr size_t kMaxText = size_t{0xFFFFFFFF} - 64;

 private:
  void Settle();
  State* L_;
  char* block_ = nullptr;  // the string's record, then its text
  size_t size_ = 0, cap_ = 0;
  size_t charged_ = 0;
  StringHasher hasher_;
};

// The scripts' look at a pending quit. Every event that a script can repeat
// without end (a function's entry, a loop's turn, a step of the library's own
// loops, of the pattern matcher and of the compiler) counts down to a read of
// the monotonic clock; every kQuitLookMs of that clock the platform is asked
// (kv_Platform_QuitPending). A fast loop spaces the reads up to
// kQuitStrideMax events apart, so one slow step must not count as one event:
// work that cannot stop where it is weighs what it did (a long copy by its
// bytes, a collection by the objects it went through), and an engine
// function's call, whose cost the runtime cannot weigh (a look-up in a folder
// of many files, a load), is followed by a read of the clock. While a quit is
// pending the running script ends with QuitError, "stopped: the program is
// quitting", and every later event raises it again at once until the quit is
// taken.
void QuitClock(State* L);
// After an engine function: reads the clock in full once the last look at the
// platform is kQuitLookMs old (a cheap coarse reading tells), so that the
// many short calls cost little.
void QuitAfterEngineCall(State* L);
inline void QuitTick(State* L) {
  if (--L->quitCountdown == 0) QuitClock(L);
}
// Work worth `events` events that cannot stop where it is (the copy of a
// long string): it brings the next read of the clock nearer, at the next
// event.
inline void QuitWeigh(State* L, size_t events) {
  L->quitCountdown =
      L->quitCountdown > events ? L->quitCountdown - static_cast<uint32_t>(events) : 1;
}
// Asks the platform now: raises QuitError while a quit is pending.
void CheckQuit(State* L);
// The most events between two reads of the clock, the time between two
// reads that the count aims at, the time between two looks, the bytes of a
// string's copy and the objects a collection goes through that weigh one
// event.
constexpr uint32_t kQuitStrideMax = 1024;
constexpr size_t kQuitBytesPerEvent = 4096;
constexpr size_t kQuitObjectsPerEvent = 8;
constexpr uint32_t kQuitClockAimUs = 1000;
constexpr uint32_t kQuitLookMs = 10;
// Collection.
size_t FullCollect(State* L);  // answers how many objects were freed
inline void CheckGC(State* L) {
  if (L->gcCount >= L->gcThreshold && !L->gcRunning) FullCollect(L);
}

// Number and string conversions.
bool StringToNumber(const char* s, size_t len, double* out);
// Writes the text of a number: integral values that fit an int like %d,
// others with %g. Returns the length.
int NumberToText(double n, char* buffer);
TString* NumberToString(State* L, double n);
// Converts in place a number to a string; false for other kinds.
bool ToStringInPlace(State* L, Value* v);
bool ToNumber(const Value& v, double* out);

// ---- Compiler (lua31_Lex.cpp, lua31_Parse.cpp, lua31_Code.cpp) ---------------------

// Tells whether a global is set, for `$if name` directives.
using GlobalTest = bool (*)(State* L, TString* name);
// Compiles a chunk. On failure answers null and sets `error`. With
// `replay` (a restore) the `$if name` outcomes come from it instead of the
// globals, and must all be used.
Chunk* Compile(State* L, const char* source, size_t length, TString* name,
               const std::vector<uint8_t>* replay, std::string* error);
// The same, the chunk keeping the text it is given (taken only when it
// compiles).
Chunk* Compile(State* L, std::string&& source, TString* name, const std::vector<uint8_t>* replay,
               std::string* error);
// The most syntax-tree nodes the last compile held at once (tests and tools
// read it).
extern size_t g_compileNodesPeak;
// True when compiling the text would certainly charge the script heap more
// than `room` at once, found by reading its tokens alone (a lower bound of
// the charge: its tokens, not its code), so that a text that cannot compile
// under the cap is refused before its syntax tree is built up to it.
bool CompileCannotFit(State* L, const char* source, size_t length,
                      const std::vector<uint8_t>* replay, size_t room);

// ---- Interpreter (lua31_VM.cpp) -----------------------------------------------------

struct Args {
  State* L;
  uint32_t base;
  int n;
  Value& at(int i);  // 1-based argument; a nil value past the end
  Thread* th() const { return L->cur; }
};

// Makes room for `needed` values above the current thread's top.
void EnsureStack(State* L, uint32_t needed);
inline void Push(State* L, const Value& v) {
  Thread* th = L->cur;
  if (th->top >= th->size) EnsureStack(L, 1);
  th->stack[th->top++] = v;
}

// Raises a script error: runs the error method, then unwinds.
[[noreturn]] void RunError(State* L, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Raises an error whose message is the value `message` (nil skips the method).
[[noreturn]] void RaiseValue(State* L, const Value& message);

// Calls the value at stack index `func` with the values above it up to top
// as arguments; leaves `nresults` results (-1: all) from `func` on and sets
// top after them.
void Call(State* L, uint32_t func, int nresults);
// Protected call: 0 on success; on error the stack and frames are put back
// (top = func) and the answer is 1.
int PCall(State* L, uint32_t func, int nresults);
// Sets up the frame of the script function at stack index func with nargs
// arguments above it (parameters adjusted, `arg` made for varargs).
void PushLuaFrame(State* L, uint32_t func, int nargs, int nresults);
// Runs the script frames of the current thread until the frame count drops
// back to `floor`. Answers false when the task asked to yield or was stopped.
bool Execute(State* L, size_t floor);

// Access with tag methods.
Value GetTable(State* L, const Value& t, const Value& key);
void SetTable(State* L, const Value& t, const Value& key, const Value& val);
Value GetGlobal(State* L, TString* name);
void SetGlobal(State* L, TString* name, const Value& val);
// Concatenation of two values with the `concat` event.
Value Concat2(State* L, const Value& a, const Value& b);
const char* TypeName(const Value& v);
// The text `tostring` gives a value.
std::string ToText(State* L, const Value& v);
// Compiles and runs a chunk protected; 0 ok (results on the stack from
// `*first`), 1 error. The caller's top marks where results start.
int DoChunk(State* L, const char* source, size_t length, const char* name, int* nresults);
// Chunk name and current line of a call frame (line -1 when unknown).
void FrameInfo(const CallInfo& ci, const char** chunk, int* line);
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The state the engine's interface works on (null before startup).
extern State* g_state;

// ---- Libraries --------------------------------------------------------------------

void OpenBaseLib(State* L);
// Installs a 2.5-style fallback ("arith", "order", "concat", "index",
// "getglobal", "gettable", "settable", "function", "gc", "error") as the tag
// methods of the built-in tags; answers the previous handler (a function
// performing the default when none was set). False for an unknown name.
bool SetFallback(State* L, const char* name, const Value& f, Value* previous);
void OpenStringLib(State* L);
void OpenMathLib(State* L);
void OpenIoLib(State* L);
// Sends out what standard output and error hold without a final newline.
void FlushIo(State* L);
void OpenTaskLib(State* L);
// Where print and writes to standard output go (the program log by default).
using OutputSink = void (*)(const char* text, size_t length);
void SetOutputSink(OutputSink sink);
// Where the runtime's log lines go (the program log by default; tests that
// provoke thousands of failures may silence them).
void SetLogSink(OutputSink sink);
void WriteOutput(const char* text, size_t length);

// The largest file that a script reads whole (dofile, readfrom): 16 MB.
constexpr size_t kMaxScriptFileBytes = size_t{16} << 20;
// Reads a whole script file through the engine's file services. False when it
// does not open or holds more than kMaxScriptFileBytes; the error then says
// which, with the name, and opened tells the two apart.
bool ReadScriptFile(const char* name, std::string& out, std::string* error = nullptr,
                    bool* opened = nullptr);
extern HostServices* g_services;
// True when a chunk is precompiled (which the runtime never loads).
inline bool IsBinaryChunk(const char* text, size_t length) {
  return length > 0 && text[0] == 27;
}

// One class of a 3.1 pattern (for the read patterns of the io library):
// where the class at p ends, and whether character c matches it.
const char* PatternClassEnd(State* L, const char* p, const char* end);
bool PatternSingleMatch(int c, const char* p, const char* ep);

// Library argument checks (raise "bad argument" errors).
double CheckNumber(Args& a, int i, const char* fname);
double OptNumber(Args& a, int i, double def, const char* fname);
TString* CheckString(Args& a, int i, const char* fname);
Table* CheckTable(Args& a, int i, const char* fname);
void Register(State* L, const char* name, NativeFn fn);

}  // namespace lua31
