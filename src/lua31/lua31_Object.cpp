// The scripting runtime's objects: interned strings, tables, closures,
// chunks, user data, native function records, tags, number conversions and
// the mark-and-sweep collector.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lua31/lua31_State.h"
#include "std/stdProcessKey.h"

namespace lua31 {

namespace {

// Blocks of at least kMappedBlock bytes have a mapping of their own.
constexpr size_t kMappedBlock = size_t{1} << 20;

size_t PageRound(size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

void* ResizeBlock(void* block, size_t from, size_t to) {
  const bool wasMapped = block && from >= kMappedBlock;
  const bool mapped = to >= kMappedBlock;
  if (to == 0) {
    if (wasMapped) {
      munmap(block, PageRound(from));
    } else {
      std::free(block);
    }
    return nullptr;
  }
  void* moved = nullptr;
  if (wasMapped && mapped) {
    moved = mremap(block, PageRound(from), PageRound(to), MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    return moved;
  }
  if (!wasMapped && !mapped) {
    moved = std::realloc(block, to);
    if (!moved) throw std::bad_alloc();
    return moved;
  }
  // Across the line: a new block, what is kept copied once.
  if (mapped) {
    moved =
        mmap(nullptr, PageRound(to), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (moved == MAP_FAILED) throw std::bad_alloc();
  } else {
    moved = std::malloc(to);
    if (!moved) throw std::bad_alloc();
  }
  if (block) std::memcpy(moved, block, std::min(from, to));
  ResizeBlock(block, from, 0);
  return moved;
}

const char* const kEventNames[EV_COUNT] = {
    "gettable", "settable", "index", "getglobal", "setglobal", "add", "sub",    "mul", "div",
    "pow",      "unm",      "lt",    "le",        "gt",        "ge",  "concat", "gc",  "function"};

namespace {

constexpr size_t kMinThreshold = 20000;

void Link(State* L, GCObject* o, uint8_t kind) {
  o->kind = kind;
  o->gcnext = L->allgc;
  L->allgc = o;
  ++L->gcCount;
}

uint32_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return static_cast<uint32_t>(x);
}

}  // namespace

// ---- Strings -----------------------------------------------------------------

// The string hash is SipHash-1-3 under a key drawn once per process: the
// hashes of texts a game, a mod or a save chooses cannot be known in advance,
// so no choice of keys piles them into one chain of the string table or one
// run of a table's index. Nothing the scripts see depends on the key: tables
// keep their insertion order.
namespace {

// The key, the process's own (std_ProcessKey).
const stdProcessKey g_hashKey = std_ProcessKey();

inline uint64_t Rotl(uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

inline void SipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = Rotl(v1, 13);
  v1 ^= v0;
  v0 = Rotl(v0, 32);
  v2 += v3;
  v3 = Rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = Rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = Rotl(v1, 17);
  v1 ^= v2;
  v2 = Rotl(v2, 32);
}

// The last block (the text's last length % 8 bytes and its length) and the
// finishing rounds.
inline uint32_t SipFinish(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3, const char* tail,
                          size_t length) {
  uint64_t b = static_cast<uint64_t>(length) << 56;
  uint64_t rest = 0;
  std::memcpy(&rest, tail, length & 7);
  b |= rest;
  v3 ^= b;
  SipRound(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  SipRound(v0, v1, v2, v3);
  SipRound(v0, v1, v2, v3);
  SipRound(v0, v1, v2, v3);
  const uint64_t h = v0 ^ v1 ^ v2 ^ v3;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace

StringHasher::StringHasher() {
  v0_ = g_hashKey.k0 ^ 0x736f6d6570736575ULL;
  v1_ = g_hashKey.k1 ^ 0x646f72616e646f6dULL;
  v2_ = g_hashKey.k0 ^ 0x6c7967656e657261ULL;
  v3_ = g_hashKey.k1 ^ 0x7465646279746573ULL;
}

inline void StringHasher::Round() {
  SipRound(v0_, v1_, v2_, v3_);
}

void StringHasher::Words(const char* s, size_t words) {
  for (size_t i = 0; i < words; ++i) {
    uint64_t m;
    std::memcpy(&m, s + 8 * i, 8);
    v3_ ^= m;
    Round();
    v0_ ^= m;
  }
  hashed_ += 8 * words;
}

uint32_t StringHasher::Finish(const char* tail, size_t length) {
  return SipFinish(v0_, v1_, v2_, v3_, tail, length);
}

// StringHasher's steps in one function, its state in registers: the hash of
// every string made from a whole text (most of them short).
uint32_t HashBytes(const char* s, size_t len) {
  uint64_t v0 = g_hashKey.k0 ^ 0x736f6d6570736575ULL;
  uint64_t v1 = g_hashKey.k1 ^ 0x646f72616e646f6dULL;
  uint64_t v2 = g_hashKey.k0 ^ 0x6c7967656e657261ULL;
  uint64_t v3 = g_hashKey.k1 ^ 0x7465646279746573ULL;
  const char* const whole = s + (len & ~size_t{7});
  for (; s < whole; s += 8) {
    uint64_t m;
    std::memcpy(&m, s, 8);
    v3 ^= m;
    SipRound(v0, v1, v2, v3);
    v0 ^= m;
  }
  return SipFinish(v0, v1, v2, v3, whole, len);
}

uint32_t HashNumberBits(uint64_t bits) {
  StringHasher h;
  char word[8];
  std::memcpy(word, &bits, 8);
  h.Words(word, 1);
  return h.Finish(word + 8, 8);
}

uint32_t HashWordPair(uint64_t a, uint64_t b) {
  StringHasher h;
  char words[16];
  std::memcpy(words, &a, 8);
  std::memcpy(words + 8, &b, 8);
  h.Words(words, 2);
  return h.Finish(words + 16, 16);
}

namespace {

constexpr size_t kMinStringSlots = 256;

// Puts the string numbered `ref` - 1 in an index that has an empty slot.
inline void PlaceString(std::vector<StringSlot>& slots, uint32_t ref, uint32_t h) {
  const size_t mask = slots.size() - 1;
  size_t i = h & mask;
  while (slots[i].ref) i = (i + 1) & mask;
  slots[i] = StringSlot{h, ref};
}

void ResizeStrings(StringTable& st, size_t n) {
  std::vector<StringSlot> slots(n, StringSlot{0, 0});
  for (const StringSlot& slot : st.slots) {
    if (slot.ref) PlaceString(slots, slot.ref, slot.hash);
  }
  st.slots.swap(slots);
}

// Takes a string out of the index (its number stays unused until the
// collector numbers the strings again). The slots after it that could no
// longer be found past the hole move up into it (the index keeps no
// tombstones).
void UnindexString(StringTable& st, const TString* s) {
  const size_t mask = st.slots.size() - 1;
  const uint32_t ref = s->number + 1;
  size_t hole = s->hash & mask;
  while (st.slots[hole].ref != ref) hole = (hole + 1) & mask;
  st.byNumber[s->number] = nullptr;
  for (size_t j = (hole + 1) & mask; st.slots[j].ref; j = (j + 1) & mask) {
    // The slot at j may fill the hole unless its home lies between them.
    const size_t home = st.slots[j].hash & mask;
    if (((j - home) & mask) >= ((j - hole) & mask)) {
      st.slots[hole] = st.slots[j];
      hole = j;
    }
  }
  st.slots[hole] = StringSlot{0, 0};
}

TString* FindString(State* L, const char* s, size_t len, uint32_t h) {
  StringTable& st = L->strings;
  if (st.slots.empty()) ResizeStrings(st, kMinStringSlots);
  const size_t mask = st.slots.size() - 1;
  for (size_t i = h & mask; st.slots[i].ref; i = (i + 1) & mask) {
    const StringSlot& slot = st.slots[i];
    if (slot.hash != h) continue;
    TString* found = st.byNumber[slot.ref - 1];
    if (found->len == len && std::memcmp(found->data(), s, len) == 0) return found;
  }
  return nullptr;
}

// Room for the number of one more string, made before its record is (a
// refusal leaves everything as it was).
void ReserveStringNumber(StringTable& st) {
  if (st.byNumber.size() < st.byNumber.capacity()) return;
  if (st.byNumber.size() >= UINT32_MAX - 1) throw std::bad_alloc();
  st.byNumber.reserve(std::max<size_t>(st.byNumber.size() * 2, kMinStringSlots));
}

// Makes the record at `memory` (whose text and terminator are in place) a
// string of the table; ReserveStringNumber made room for its number. The
// index grows past three quarters full.
TString* LinkString(State* L, void* memory, size_t len, uint32_t h) {
  TString* t = new (memory) TString;
  t->kind = OSTRING;
  t->hash = h;
  t->len = static_cast<uint32_t>(len);
  StringTable& st = L->strings;
  t->gcnext = st.all;
  st.all = t;
  t->number = static_cast<uint32_t>(st.byNumber.size());
  st.byNumber.push_back(t);
  PlaceString(st.slots, t->number + 1, h);
  ++st.count;
  ++L->gcCount;
  if (size_t{st.count} * 4 > st.slots.size() * 3) ResizeStrings(st, st.slots.size() * 2);
  return t;
}

}  // namespace

namespace {

// The hash of the text, taken by PrefetchString when it announced it. The
// texts come back in the order they were announced: the oldest is looked at
// first.
uint32_t AnnouncedHash(State* L, const char* s, size_t len) {
  const StringHints& hints = L->stringHints;
  for (uint32_t i = 0; i < kStringHints; ++i) {
    const StringHint& hint = hints.hint[(hints.next + i) % kStringHints];
    if (hint.len == len && std::memcmp(hint.text, s, len) == 0) return hint.hash;
  }
  return HashBytes(s, len);
}

}  // namespace

TString* NewString(State* L, const char* s, size_t len) {
  // Hashing and copying a long text is work that the quit's count weighs.
  if (len >= kQuitBytesPerEvent) QuitWeigh(L, len / kQuitBytesPerEvent);
  const uint32_t h = AnnouncedHash(L, s, len);
  if (TString* found = FindString(L, s, len, h)) return found;
  ReserveStringNumber(L->strings);
  ChargeBytes(L, sizeof(TString) + len + 1);
  void* memory = std::malloc(sizeof(TString) + len + 1);
  if (!memory) {
    FreeBytes(L, sizeof(TString) + len + 1);
    throw std::bad_alloc();
  }
  char* text = static_cast<char*>(memory) + sizeof(TString);
  if (len) std::memcpy(text, s, len);
  text[len] = 0;
  return LinkString(L, memory, len, h);
}

TString* NewString(State* L, const char* s) {
  return NewString(L, s, std::strlen(s));
}

uint32_t PrefetchString(State* L, const char* s, size_t len) {
  if (len > kStringHintBytes) return 0;
  StringHints& hints = L->stringHints;
  StringHint& hint = hints.hint[hints.next];
  hints.next = (hints.next + 1) % kStringHints;
  hint.hash = HashBytes(s, len);
  std::memcpy(hint.text, s, len);
  hint.len = static_cast<uint32_t>(len);
  const std::vector<StringSlot>& slots = L->strings.slots;
  if (!slots.empty()) __builtin_prefetch(&slots[hint.hash & (slots.size() - 1)]);
  return hint.hash;
}

static void FreeString(State* L, TString* s) {
  FreeBytes(L, sizeof(TString) + s->len + 1);
  s->~TString();
  std::free(s);
}

// ---- Texts built in place -------------------------------------------------------

TextBuilder::~TextBuilder() {
  if (!block_) return;
  FreeBytes(L_, charged_);
  std::free(block_);
}

void TextBuilder::Reserve(size_t more) {
  if (more <= cap_ - size_) return;
  if (more > kMaxText - size_) RunError(L_, "string too large");
  const size_t need = size_ + more;
  size_t room = std::max<size_t>({need, cap_ + cap_ / 2, 32});
  if (room > kMaxText) room = kMaxText;
  const size_t bytes = sizeof(TString) + room + 1;
  // Charged first: a refused charge leaves the text as it was.
  ChargeBytes(L_, bytes - charged_);
  void* grown = std::realloc(block_, bytes);
  if (!grown) {
    FreeBytes(L_, bytes - charged_);
    throw std::bad_alloc();
  }
  block_ = static_cast<char*>(grown);
  charged_ = bytes;
  cap_ = room;
}

void TextBuilder::Settle() {
  const size_t from = hasher_.hashed();
  const size_t bytes = size_ - from;
  hasher_.Words(block_ + sizeof(TString) + from, bytes / 8);
  QuitWeigh(L_, bytes / kQuitBytesPerEvent);
  QuitTick(L_);
}

TString* TextBuilder::Finish() {
  if (size_ == 0) return NewString(L_, "", 0);
  char* text = block_ + sizeof(TString);
  const size_t from = hasher_.hashed();
  hasher_.Words(text + from, (size_ - from) / 8);
  const uint32_t h = hasher_.Finish(text + hasher_.hashed(), size_);
  if (TString* found = FindString(L_, text, size_, h)) return found;  // the destructor frees
  ReserveStringNumber(L_->strings);
  text[size_] = 0;
  const size_t exact = sizeof(TString) + size_ + 1;
  if (exact < charged_) {
    if (void* shrunk = std::realloc(block_, exact)) block_ = static_cast<char*>(shrunk);
    FreeBytes(L_, charged_ - exact);
    charged_ = exact;
  }
  char* memory = block_;
  block_ = nullptr;
  return LinkString(L_, memory, size_, h);
}

// ---- Tables --------------------------------------------------------------------

namespace {

inline bool ArrayIndex(double d, uint32_t* out) {
  if (!(d >= 1.0 && d <= 4294967295.0)) return false;
  const uint32_t u = static_cast<uint32_t>(d);
  if (static_cast<double>(u) != d) return false;
  *out = u;
  return true;
}

inline uint32_t KeyHash(const Value& k) {
  switch (k.tt) {
    case TSTRING:
      return k.s->hash;
    case TNUMBER: {
      double d = k.n;
      if (d == 0) d = 0;  // +0 and -0 are one key
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      return HashNumberBits(bits);
    }
    default:
      return Mix(reinterpret_cast<uintptr_t>(Identity(k)));
  }
}

inline bool KeyEqual(const Value& a, const Value& b) {
  if (a.tt != b.tt) return false;
  if (a.tt == TNUMBER) return a.n == b.n;
  return Identity(a) == Identity(b);  // dead keys never match: no key has that kind
}

int64_t FindEntry(const Table* t, const Value& key) {
  if (!t->index) return -1;
  uint32_t i = KeyHash(key) & t->imask;
  for (;;) {
    const uint32_t e = t->index[i];
    if (!e) return -1;
    if (KeyEqual(t->node[e - 1].key, key)) return e - 1;
    i = (i + 1) & t->imask;
  }
}

void PlaceInIndex(Table* t, uint32_t entry) {
  uint32_t i = KeyHash(t->node[entry].key) & t->imask;
  while (t->index[i]) i = (i + 1) & t->imask;
  t->index[i] = entry + 1;
}

// Rebuilds the hash part with room for `extra` more entries. Dead entries
// go; tombstones go too unless `keepTombstones` (a restore places them).
size_t HashBlockBytes(uint32_t cap, uint32_t slots) {
  return cap * sizeof(Node) + slots * sizeof(uint32_t);
}

// A key that an append to the array part may have to move out of the hash
// part: a whole number from 1.
inline bool WholeKey(const Value& k) {
  uint32_t i;
  return k.tt == TNUMBER && ArrayIndex(k.n, &i);
}

// With `exact`, the entries get room for `extra` more and no more (a restore
// that knows how many come); else for twice as many.
void ResizeHash(State* L, Table* t, uint32_t extra, bool keepTombstones, bool exact = false) {
  auto keep = [&](const Node& n) {
    return n.key.tt != TDEADKEY && (keepTombstones || n.val.tt != TNIL);
  };
  uint32_t kept = 0;
  for (uint32_t j = 0; j < t->ncount; ++j) kept += keep(t->node[j]);
  const uint32_t cap = std::max<uint32_t>(4, exact ? kept + extra : (kept + extra) * 2);
  uint32_t slots = 8;
  while (slots < cap * 2) slots <<= 1;
  // One block: the entries, then the index of the open-addressing slots.
  ChargeBytes(L, HashBlockBytes(cap, slots));
  Node* node = static_cast<Node*>(::operator new(HashBlockBytes(cap, slots)));
  uint32_t count = 0, whole = 0;
  for (uint32_t j = 0; j < t->ncount; ++j) {
    if (!keep(t->node[j])) continue;
    node[count++] = t->node[j];
    whole += WholeKey(t->node[j].key);
  }
  t->wholeKeys = whole;
  // The first block stays in the table's allocation (and its count).
  if (!t->inlineHash && t->node) {
    FreeBytes(L, HashBlockBytes(t->ncap, t->imask + 1));
    ::operator delete(t->node);
  }
  t->inlineHash = false;
  t->node = node;
  t->ncount = count;
  t->ncap = cap;
  t->index = reinterpret_cast<uint32_t*>(node + cap);
  std::memset(t->index, 0, slots * sizeof(uint32_t));
  t->imask = slots - 1;
  for (uint32_t j = 0; j < count; ++j) PlaceInIndex(t, j);
}

void InsertNew(State* L, Table* t, const Value& key, const Value& val, bool keepTombstones) {
  if (t->ncount >= t->ncap) ResizeHash(L, t, 1, keepTombstones);
  const uint32_t e = t->ncount++;
  t->node[e].key = key;
  t->node[e].val = val;
  t->wholeKeys += WholeKey(key);
  PlaceInIndex(t, e);
}

void GrowArray(State* L, Table* t, uint32_t need) {
  if (need <= t->acap) return;
  uint32_t cap = std::max<uint32_t>(4, t->acap);
  while (cap < need) cap *= 2;
  const size_t more = (size_t{cap} - t->acap) * sizeof(Value);
  ChargeBytes(L, more);
  // Values are plain bytes: the list grows where it is when the memory after
  // it is free, and is copied whole otherwise.
  void* grown = std::realloc(t->array, size_t{cap} * sizeof(Value));
  if (!grown) {
    FreeBytes(L, more);
    throw std::bad_alloc();
  }
  Value* a = static_cast<Value*>(grown);
  for (uint32_t i = t->acap; i < cap; ++i) a[i] = NilValue();
  t->array = a;
  t->acap = cap;
}

// Appends to the array part, then moves the keys that now follow it out of
// the hash part.
void Append(State* L, Table* t, const Value& val) {
  GrowArray(L, t, t->asize + 1);
  t->array[t->asize++] = val;
  // Most appends find no whole-number key in the hash part to look up.
  while (t->wholeKeys) {
    const int64_t e = FindEntry(t, NumberValue(static_cast<double>(t->asize) + 1));
    if (e < 0) return;
    Node& n = t->node[e];
    // Room first: a refused allocation leaves the entry where it was.
    if (n.val.tt != TNIL) GrowArray(L, t, t->asize + 1);
    const Value moved = n.val;
    n.key.tt = TDEADKEY;
    n.key.p = nullptr;
    n.val = NilValue();
    --t->wholeKeys;
    if (moved.tt == TNIL) return;
    t->array[t->asize++] = moved;
  }
}

}  // namespace

// A table made with a hash size gets its first hash block in the same
// allocation (the common constructor {x = ..., y = ...} costs one).
Table* NewTable(State* L, uint32_t narray, uint32_t nhash) {
  uint32_t cap = 0, slots = 0;
  if (nhash) {
    cap = std::max<uint32_t>(4, nhash * 2);
    slots = 8;
    while (slots < cap * 2) slots <<= 1;
  }
  const size_t inlineBytes = HashBlockBytes(cap, slots);
  ChargeBytes(L, sizeof(Table) + inlineBytes);
  void* memory = ::operator new(sizeof(Table) + inlineBytes);
  Table* t = new (memory) Table;
  t->tag = TAG_TABLE;
  t->inlineBytes = static_cast<uint32_t>(inlineBytes);
  Link(L, t, OTABLE);
  if (narray) GrowArray(L, t, narray);
  if (nhash) {
    t->node = reinterpret_cast<Node*>(t + 1);
    t->ncap = cap;
    t->index = reinterpret_cast<uint32_t*>(t->node + cap);
    std::memset(t->index, 0, slots * sizeof(uint32_t));
    t->imask = slots - 1;
    t->inlineHash = true;
  }
  return t;
}

static void FreeTable(State* L, Table* t) {
  size_t bytes = sizeof(Table) + t->inlineBytes + size_t{t->acap} * sizeof(Value);
  if (!t->inlineHash && t->node) bytes += HashBlockBytes(t->ncap, t->imask + 1);
  FreeBytes(L, bytes);
  std::free(t->array);
  if (!t->inlineHash) ::operator delete(t->node);
  t->~Table();
  ::operator delete(t);
}

const Value* TableGetNumSlow(const Table* t, double key) {
  uint32_t i;
  if (ArrayIndex(key, &i) && i <= t->asize) {
    return t->array[i - 1].tt == TNIL ? nullptr : &t->array[i - 1];
  }
  if (std::isnan(key)) return nullptr;
  const int64_t e = FindEntry(t, NumberValue(key));
  if (e < 0 || t->node[e].val.tt == TNIL) return nullptr;
  return &t->node[e].val;
}

const Value* TableGet(const Table* t, const Value& key) {
  switch (key.tt) {
    case TSTRING:
      return TableGetStr(t, key.s);
    case TNUMBER:
      return TableGetNum(t, key.n);
    case TNIL:
      return nullptr;
    default: {
      const int64_t e = FindEntry(t, key);
      if (e < 0 || t->node[e].val.tt == TNIL) return nullptr;
      return &t->node[e].val;
    }
  }
}

void TableSetNum(State* L, Table* t, double key, const Value& val) {
  uint32_t i;
  if (ArrayIndex(key, &i) && i <= t->asize + 1) {
    if (i <= t->asize) {
      t->array[i - 1] = val;
    } else if (val.tt != TNIL) {
      Append(L, t, val);
    }
    return;
  }
  TableSet(L, t, NumberValue(key), val);
}

void TableSet(State* L, Table* t, const Value& key, const Value& val) {
  if (key.tt == TNIL || key.tt == TDEADKEY) return;
  if (key.tt == TNUMBER) {
    if (std::isnan(key.n)) return;
    uint32_t i;
    if (ArrayIndex(key.n, &i) && i <= t->asize + 1) {
      TableSetNum(L, t, key.n, val);
      return;
    }
  }
  Value k = key;
  if (k.tt == TNUMBER && k.n == 0) k.n = 0;  // one key for +0 and -0
  const int64_t e = FindEntry(t, k);
  if (e >= 0) {
    t->node[e].val = val;
    return;
  }
  if (val.tt == TNIL) return;
  InsertNew(L, t, k, val, false);
}

void TableInsertStr(State* L, Table* t, TString* key, const Value& val) {
  InsertNew(L, t, StringValue(key), val, false);
}

void TableSetListItem(State* L, Table* t, uint32_t n, const Value& val) {
  if (n == t->asize + 1) {
    Append(L, t, val);
  } else if (n >= 1 && n <= t->asize) {
    t->array[n - 1] = val;
  } else {
    TableSetNum(L, t, n, val);
  }
}

uint32_t TableNext(const Table* t, uint32_t pos, Value* key, Value* val) {
  for (; pos < t->asize; ++pos) {
    if (t->array[pos].tt != TNIL) {
      *key = NumberValue(static_cast<double>(pos) + 1);
      *val = t->array[pos];
      return pos + 1;
    }
  }
  for (uint32_t j = pos - t->asize; j < t->ncount; ++j) {
    const Node& n = t->node[j];
    if (n.key.tt != TDEADKEY && n.val.tt != TNIL) {
      *key = n.key;
      *val = n.val;
      return t->asize + j + 1;
    }
  }
  return 0;
}

bool TablePositionAfter(const Table* t, const Value& key, uint32_t* position) {
  if (key.tt == TNIL) {
    *position = 0;
    return true;
  }
  uint32_t i;
  if (key.tt == TNUMBER && ArrayIndex(key.n, &i) && i <= t->asize) {
    *position = i;
    return true;
  }
  if (key.tt == TNUMBER && std::isnan(key.n)) return false;
  Value k = key;
  if (k.tt == TNUMBER && k.n == 0) k.n = 0;
  const int64_t e = FindEntry(t, k);
  if (e < 0) return false;
  *position = t->asize + static_cast<uint32_t>(e) + 1;
  return true;
}

void TableRestoreReserve(State* L, Table* t, uint32_t n) {
  if (n > t->ncap - t->ncount) ResizeHash(L, t, n, true, true);
}

void ReserveStrings(State* L, size_t n) {
  StringTable& st = L->strings;
  size_t slots = std::max(st.slots.size(), kMinStringSlots);
  while ((st.count + n) * 4 > slots * 3) slots <<= 1;
  if (slots != st.slots.size()) ResizeStrings(st, slots);
}

void TableRestoreArray(State* L, Table* t, uint32_t n) {
  GrowArray(L, t, std::min<uint32_t>(n, 4096));
}

bool TableRestoreArrayItem(State* L, Table* t, const Value& val) {
  GrowArray(L, t, t->asize + 1);
  t->array[t->asize++] = val;
  return true;
}

bool TableRestoreEntry(State* L, Table* t, const Value& key, const Value& val, bool keyIsNew) {
  if (key.tt == TNIL || key.tt == TDEADKEY) return false;
  if (key.tt == TNUMBER) {
    if (std::isnan(key.n)) return false;
    uint32_t i;
    if (ArrayIndex(key.n, &i) && i <= t->asize + 1) return false;
  }
  Value k = key;
  if (k.tt == TNUMBER && k.n == 0) k.n = 0;
  if (!(keyIsNew && k.tt == TSTRING) && FindEntry(t, k) >= 0) return false;
  InsertNew(L, t, k, val, true);
  return true;
}

// ---- Functions, chunks, user data ------------------------------------------------

Closure* NewClosure(State* L, Proto* p) {
  const size_t nup = p->upvals.size();
  ChargeBytes(L, sizeof(Closure) + nup * sizeof(Value));
  void* memory = ::operator new(sizeof(Closure) + nup * sizeof(Value));
  Closure* cl = new (memory) Closure;
  cl->p = p;
  cl->nup = static_cast<uint32_t>(nup);
  for (size_t i = 0; i < nup; ++i) cl->up()[i] = NilValue();
  Link(L, cl, OCLOSURE);
  return cl;
}

static void FreeClosure(State* L, Closure* cl) {
  FreeBytes(L, sizeof(Closure) + cl->nup * sizeof(Value));
  cl->~Closure();
  ::operator delete(cl);
}

Chunk* NewChunk(State* L) {
  ChargeBytes(L, sizeof(Chunk));
  Chunk* c = new Chunk;
  Link(L, c, OCHUNK);
  return c;
}

Udata* PushedUdata(State* L, void* value, int32_t tag) {
  const UdKey key{value, tag};
  auto it = L->udata.find(key);
  if (it != L->udata.end() && !it->second->finalized) return it->second;
  ChargeBytes(L, sizeof(Udata));
  Udata* u = new Udata;
  u->value = value;
  u->tag = tag;
  Link(L, u, OUDATA);
  L->udata[key] = u;
  return u;
}

static void FreeUdata(State* L, Udata* u) {
  auto it = L->udata.find(UdKey{u->value, u->tag});
  if (it != L->udata.end() && it->second == u) L->udata.erase(it);
  if (L->ioFiles.erase(u)) FreeBytes(L, kIoFileBytes);
  FreeBytes(L, sizeof(Udata));
  delete u;
}

CFunction* RegisterNative(State* L, const char* name, NativeFn fn) {
  CRegistry& r = L->creg;
  auto it = r.byName.find(name);
  if (it != r.byName.end()) return it->second;
  auto f = std::make_unique<CFunction>();
  f->native = fn;
  f->name = name;
  CFunction* raw = f.get();
  r.owned.push_back(std::move(f));
  r.byName[name] = raw;
  r.byNative.emplace(fn, raw);
  return raw;
}

// ---- Tags ---------------------------------------------------------------------

int32_t TagOf(const Value& v) {
  switch (v.tt) {
    case TNIL:
      return TAG_NIL;
    case TNUMBER:
      return TAG_NUMBER;
    case TSTRING:
      return TAG_STRING;
    case TTABLE:
      return v.h->tag;
    case TLFUNC:
      return TAG_LFUNC;
    case TCFUNC:
      return TAG_CFUNC;
    case TUSERDATA:
      return v.u->tag;
    default:
      return TAG_NIL;
  }
}

bool ValidTag(State* L, int32_t tag) {
  if (tag >= 0) return true;
  if (tag >= TAG_CFUNC) return true;
  return tag <= TAG_FIRST_NEW && tag >= L->lastTag;
}

TagMethods* TagSlot(State* L, int32_t tag, bool create) {
  if (tag > 0) {
    auto it = L->hostTags.find(tag);
    if (it != L->hostTags.end()) return &L->tagMethods[it->second];
    if (!create) return nullptr;
    // The methods and their entry in the index, charged as the tag table's.
    ChargeBytes(L, sizeof(TagMethods) + 4 * sizeof(void*));
    L->tagMethods.emplace_back();
    L->hostTags[tag] = static_cast<uint32_t>(L->tagMethods.size() - 1);
    return &L->tagMethods.back();
  }
  const uint32_t slot = static_cast<uint32_t>(-static_cast<int64_t>(tag));
  if (slot >= L->tagMasks.size()) {
    if (!create || !ValidTag(L, tag)) return nullptr;
    GrowTags(L, size_t{slot} + 1);
  }
  if (const uint32_t at = L->tagMethodsAt[slot]) return &L->tagMethods[at - 1];
  if (!create) return nullptr;
  ChargeBytes(L, sizeof(TagMethods));
  L->tagMethods.emplace_back();
  L->tagMethodsAt[slot] = static_cast<uint32_t>(L->tagMethods.size());
  return &L->tagMethods.back();
}

void GrowTags(State* L, size_t slots) {
  if (slots <= L->tagMasks.size()) return;
  ChargeBytes(L, (slots - L->tagMasks.size()) * kTagSlotBytes);
  L->tagMasks.resize(slots);
  L->tagMethodsAt.resize(slots);
}

void SetTagMethodRaw(State* L, int32_t tag, Event e, const Value& f) {
  TagMethods* t = TagSlot(L, tag, !IsNil(f));
  if (!t) return;
  const bool had = t->mask >> e & 1;
  const bool has = !IsNil(f);
  t->tm[e] = f;
  if (has) {
    t->mask |= 1u << e;
  } else {
    t->mask &= ~(1u << e);
  }
  if (tag <= 0) L->tagMasks[static_cast<uint32_t>(-static_cast<int64_t>(tag))] = t->mask;
  if (had != has) {
    const int delta = has ? 1 : -1;
    if (e == EV_GETGLOBAL) L->getglobalMethods += delta;
    if (e == EV_SETGLOBAL) L->setglobalMethods += delta;
  }
}

// ---- Number conversions --------------------------------------------------------

static bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool StringToNumber(const char* s, size_t len, double* out) {
  size_t i = 0;
  while (i < len && IsBlank(s[i])) ++i;
  const size_t start = i;
  if (i < len && (s[i] == '-' || s[i] == '+')) ++i;
  size_t digits = 0;
  while (i < len && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < len && s[i] == '.') {
    ++i;
    while (i < len && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < len && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < len && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp = 0;
    while (i < len && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  const size_t end = i;
  while (i < len && IsBlank(s[i])) ++i;
  if (i != len) return false;
  char small[64];
  std::string big;
  const char* text;
  if (end - start < sizeof small) {
    std::memcpy(small, s + start, end - start);
    small[end - start] = 0;
    text = small;
  } else {
    big.assign(s + start, end - start);
    text = big.c_str();
  }
  *out = std::strtod(text, nullptr);
  return true;
}

int NumberToText(double n, char* buffer) {
  if (n >= -2147483648.0 && n <= 2147483647.0) {
    const int i = static_cast<int>(n);
    if (static_cast<double>(i) == n) {
      // Whole numbers that fit an int print as %d.
      char digits[12];
      int len = 0;
      unsigned u = i < 0 ? 0u - static_cast<unsigned>(i) : static_cast<unsigned>(i);
      do {
        digits[len++] = static_cast<char>('0' + u % 10);
        u /= 10;
      } while (u);
      int at = 0;
      if (i < 0) buffer[at++] = '-';
      while (len) buffer[at++] = digits[--len];
      buffer[at] = 0;
      return at;
    }
  }
  return std::snprintf(buffer, 32, "%g", n);
}

TString* NumberToString(State* L, double n) {
  char buffer[32];
  const int len = NumberToText(n, buffer);
  return NewString(L, buffer, static_cast<size_t>(len));
}

bool ToStringInPlace(State* L, Value* v) {
  if (v->tt == TSTRING) return true;
  if (v->tt != TNUMBER) return false;
  *v = StringValue(NumberToString(L, v->n));
  return true;
}

bool ToNumber(const Value& v, double* out) {
  if (v.tt == TNUMBER) {
    *out = v.n;
    return true;
  }
  if (v.tt == TSTRING) return StringToNumber(v.s->data(), v.s->len, out);
  return false;
}

// ---- Collection --------------------------------------------------------------------

namespace {

struct Marker {
  State* L;
  std::vector<GCObject*> gray;
  std::vector<Table*> withTombstones;

  void Mark(GCObject* o) {
    if (o->marked) return;
    o->marked = 1;
    if (o->kind == OSTRING) {
      ++L->strings.marked;
    } else if (o->kind != OUDATA) {
      gray.push_back(o);
    }
  }
  void MarkValue(const Value& v) {
    if (IsCollectable(v.tt)) Mark(GcOf(v));
  }
  void Propagate() {
    while (!gray.empty()) {
      GCObject* o = gray.back();
      gray.pop_back();
      switch (o->kind) {
        case OTABLE: {
          Table* t = static_cast<Table*>(o);
          for (uint32_t i = 0; i < t->asize; ++i) MarkValue(t->array[i]);
          bool tombstones = false;
          for (uint32_t j = 0; j < t->ncount; ++j) {
            const Node& n = t->node[j];
            if (n.key.tt == TDEADKEY) continue;
            if (n.val.tt == TNIL) {
              tombstones = true;  // its key does not keep anything alive
              continue;
            }
            MarkValue(n.key);
            MarkValue(n.val);
          }
          if (tombstones) withTombstones.push_back(t);
          break;
        }
        case OCLOSURE: {
          Closure* cl = static_cast<Closure*>(o);
          Mark(cl->p->chunk);
          for (uint32_t i = 0; i < cl->nup; ++i) MarkValue(cl->up()[i]);
          break;
        }
        case OCHUNK: {
          Chunk* c = static_cast<Chunk*>(o);
          if (c->name) Mark(c->name);
          for (const auto& p : c->protos) {
            for (const Value& k : p->k) MarkValue(k);
            for (const UpvalDesc& u : p->upvals) {
              if (u.global) Mark(u.global);
            }
          }
          break;
        }
        default:
          break;
      }
    }
  }
  void MarkThread(Thread& th) {
    for (uint32_t i = 0; i < th.top; ++i) MarkValue(th.stack[i]);
    for (uint32_t i = th.top; i < th.size; ++i) th.stack[i] = NilValue();
    for (const CallInfo& ci : th.ci) {
      if (ci.cl) Mark(ci.cl);
    }
  }
};

bool WillDie(const Value& v) {
  return IsCollectable(v.tt) && !GcOf(v)->marked;
}

void FreeObject(State* L, GCObject* o) {
  switch (o->kind) {
    case OTABLE:
      FreeTable(L, static_cast<Table*>(o));
      break;
    case OCLOSURE:
      FreeClosure(L, static_cast<Closure*>(o));
      break;
    case OCHUNK:
      FreeBytes(L, sizeof(Chunk) + static_cast<Chunk*>(o)->heapBytes);
      delete static_cast<Chunk*>(o);
      break;
    case OUDATA:
      FreeUdata(L, static_cast<Udata*>(o));
      break;
    default:
      break;
  }
}

// Frees the strings the marking did not reach, in the order they were made
// (the order of their memory, more or less) and not in the index's. When at
// least as many die as live, or the numbers of strings freed before and now
// would outnumber those alive, the strings that live are numbered again and
// the index is made again from them, at their size, in the same pass; else
// each dead one leaves it.
size_t SweepStrings(State* L) {
  StringTable& st = L->strings;
  const size_t dead = st.count - st.marked;
  if (dead == 0) {
    for (GCObject* o = st.all; o; o = o->gcnext) o->marked = 0;
    return 0;
  }
  bool remake = false;
  const size_t unused = st.byNumber.size() - st.count + dead;
  if (dead >= st.marked || unused > st.marked) {
    size_t slots = kMinStringSlots;
    while (slots < 2 * st.marked) slots <<= 1;
    // The old index goes before any string does (the C library would join
    // the strings' freed blocks at the free of so large a block).
    try {
      std::vector<StringSlot> fresh(slots, StringSlot{0, 0});
      std::vector<TString*> numbers;
      numbers.reserve(std::max<size_t>(st.marked, kMinStringSlots));
      st.slots.swap(fresh);
      st.byNumber.swap(numbers);
      remake = true;
    } catch (const std::bad_alloc&) {
      // Each dead string leaves the index it is in.
    }
  }
  GCObject** link = &st.all;
  while (GCObject* o = *link) {
    TString* s = static_cast<TString*>(o);
    if (s->marked) {
      s->marked = 0;
      if (remake) {
        s->number = static_cast<uint32_t>(st.byNumber.size());
        st.byNumber.push_back(s);  // within the room reserved
        PlaceString(st.slots, s->number + 1, s->hash);
      }
      link = &s->gcnext;
    } else {
      *link = s->gcnext;
      if (!remake) UnindexString(st, s);
      FreeString(L, s);
    }
  }
  st.count = static_cast<uint32_t>(st.marked);
  return dead;
}

}  // namespace

void RunFinalizers(State* L, std::vector<Value>& pending);  // lua31_VM.cpp

size_t FullCollect(State* L) {
  if (L->gcRunning) return 0;
  L->gcRunning = true;
  // A collection goes through every object: a long one brings the next look
  // at a pending quit to the next event (a loop of collections over many
  // objects would otherwise run a fast loop's stride of them first).
  QuitWeigh(L, L->gcCount / kQuitObjectsPerEvent);
  L->strings.marked = 0;
  Marker m{L, {}, {}};
  // Roots.
  if (L->globals) m.Mark(L->globals);
  m.MarkValue(L->errorMethod);
  for (const TagMethods& t : L->tagMethods) {
    for (const Value& v : t.tm) m.MarkValue(v);
  }
  for (const Ref& r : L->refs) {
    if (r.used && r.locked) m.MarkValue(r.v);
  }
  m.MarkThread(L->main);
  for (auto& task : L->tasks) m.MarkThread(task->th);
  for (const Value& v : L->S) m.MarkValue(v);
  for (Udata* u : L->stdio) {
    if (u) m.Mark(u);
  }
  for (TString* s : L->eventNames) {
    if (s) m.Mark(s);
  }
  if (L->nameN) m.Mark(L->nameN);
  if (L->memoryMessage) m.Mark(L->memoryMessage);
  m.Propagate();
  // Unlocked references do not keep their object.
  for (Ref& r : L->refs) {
    if (r.used && !r.locked && WillDie(r.v)) r.v = NilValue();
  }
  // Objects with a `gc` tag method live one more cycle for it to run.
  std::vector<Value> pending;
  for (GCObject* o = L->allgc; o; o = o->gcnext) {
    if (o->marked || o->finalized) continue;
    Value v;
    if (o->kind == OUDATA) {
      v = UdataValue(static_cast<Udata*>(o));
    } else if (o->kind == OTABLE) {
      v = TableValue(static_cast<Table*>(o));
    } else {
      continue;
    }
    if (!TagMethod(L, TagOf(v), EV_GC)) continue;
    o->finalized = 1;
    pending.push_back(v);
  }
  for (const Value& v : pending) m.MarkValue(v);
  m.Propagate();
  // Tombstone keys whose objects die become dead keys.
  for (Table* t : m.withTombstones) {
    for (uint32_t j = 0; j < t->ncount; ++j) {
      Node& n = t->node[j];
      if (n.val.tt == TNIL && WillDie(n.key)) {
        n.key.tt = TDEADKEY;
        n.key.p = nullptr;
      }
    }
  }
  // Sweep.
  size_t freed = 0;
  GCObject** link = &L->allgc;
  while (GCObject* o = *link) {
    if (o->marked) {
      o->marked = 0;
      link = &o->gcnext;
    } else {
      *link = o->gcnext;
      FreeObject(L, o);
      ++freed;
    }
  }
  freed += SweepStrings(L);
  L->gcCount -= freed;
  L->gcThreshold = L->gcLimit ? L->gcCount + L->gcLimit : std::max(kMinThreshold, 2 * L->gcCount);
  SetByteThreshold(L);
  RunFinalizers(L, pending);
  L->gcRunning = false;
  return freed;
}

// ---- States -------------------------------------------------------------------

State* NewState() {
  State* L = new State;
  L->gcThreshold = kMinThreshold;
  L->heapLimit = g_heapLimit;
  SetByteThreshold(L);
  L->errorMethod = NilValue();
  GrowTags(L, static_cast<size_t>(-TAG_FIRST_NEW));
  for (int e = 0; e < EV_COUNT; ++e) L->eventNames[e] = NewString(L, kEventNames[e]);
  L->nameN = NewString(L, "n");
  L->memoryMessage = NewString(L, "not enough memory");
  L->globals = NewTable(L, 0, 64);
  EnsureStack(L, 64);
  return L;
}

void CloseState(State* L) {
  if (!L) return;
  // Every object with a `gc` tag method gets it called once, then all goes.
  std::vector<Value> pending;
  for (GCObject* o = L->allgc; o; o = o->gcnext) {
    if (o->finalized || (o->kind != OUDATA && o->kind != OTABLE)) continue;
    const Value v =
        o->kind == OUDATA ? UdataValue(static_cast<Udata*>(o)) : TableValue(static_cast<Table*>(o));
    if (!TagMethod(L, TagOf(v), EV_GC)) continue;
    o->finalized = 1;
    pending.push_back(v);
  }
  L->gcRunning = true;
  L->cur = &L->main;
  RunFinalizers(L, pending);
  FlushIo(L);  // output the scripts left without a final newline
  FreeState(L);
}

void FreeState(State* L) {
  if (!L) return;
  L->tasks.clear();
  GCObject* o = L->allgc;
  while (o) {
    GCObject* next = o->gcnext;
    FreeObject(L, o);
    o = next;
  }
  L->allgc = nullptr;
  for (GCObject* s = L->strings.all; s;) {
    GCObject* next = s->gcnext;
    FreeString(L, static_cast<TString*>(s));
    s = next;
  }
  L->strings.all = nullptr;
  L->strings.slots.clear();
  L->strings.byNumber.clear();
  delete L;
}

}  // namespace lua31
