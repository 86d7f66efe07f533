// The component index of a costume being loaded.
#include "chore/costume_Index.h"

#include <cstring>

#include "chore/costume_Internal.h"

namespace {

// A key hashed word by word; a name as it compares (A-Z as a-z), with its
// length.
struct Hasher {
  uint64_t h;
  Hasher(uint64_t seed, uint64_t kind) : h(std_HashMix(seed ^ kind)) {}
  Hasher& Word(uint64_t word) {
    h = std_HashMix(h ^ word);
    return *this;
  }
  Hasher& Name(const char* name) {
    uint64_t word = 0;
    size_t length = 0;
    for (; name[length] && length < COS_NAME_SIZE; ++length) {
      unsigned char c = static_cast<unsigned char>(name[length]);
      if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
      word |= uint64_t{c} << (8 * (length % 8));
      if (length % 8 == 7) {
        Word(word);
        word = 0;
      }
    }
    return Word(word).Word(length);
  }
};

enum : uint64_t { kNamed = 2, kHash = 3, kGroup = 4 };

uint32_t CodeOf(const CosComponent& component) {
  const CosTag* tag = Cos_ComponentTag(&component);
  return tag ? tag->code : 0;
}

bool Named(const CosComponent& c, uint32_t code, int32_t ordinal, const char* name) {
  const CosTag* tag = Cos_ComponentTag(&c);
  return tag && tag->code == code && c.ordinal == ordinal && Cos_NameEquals(c.name, name);
}

}  // namespace

CosComponentIndex::CosComponentIndex(int slot) : slot_(slot), seed_(std_HashSeed()) {}

CosComponentIndex::~CosComponentIndex() = default;

CosCostume* CosComponentIndex::Costume() const {
  return Cos_LiveCostume(slot_ + 1);
}

uint64_t CosComponentIndex::NamedKey(uint32_t code, int32_t ordinal, const char* name) const {
  return Hasher(seed_, kNamed).Word(code).Word(static_cast<uint32_t>(ordinal)).Name(name).h;
}

uint64_t CosComponentIndex::HashKey(uint32_t code, uintptr_t hash) const {
  return Hasher(seed_, kHash).Word(code).Word(static_cast<uint64_t>(hash)).h;
}

uint64_t CosComponentIndex::GroupKey(uint32_t code, const char* name) const {
  return Hasher(seed_, kGroup).Word(code).Name(name).h;
}

void CosComponentIndex::Sync() {
  const CosCostume* costume = Costume();
  const int count = costume ? costume->numComponents : 0;
  if (edits_ != cos_State.componentEdits || count < indexed_ || asked_ >= count) {
    named_.Clear();
    namedShared_ = false;
    byName_ = false;
    hashes_.Clear();
    byHash_ = false;
    groupPlaces_.Clear();
    groups_.clear();
    indexed_ = 0;
    asked_ = -1;
    edits_ = cos_State.componentEdits;
  }
  // Every component but the newest goes into the tables; the newest waits
  // for the next look (the look-ups check it themselves), its slots asked
  // for now: a load adds a component a row, and each row's work then runs
  // while the processor fetches the slots of the row before it, where its
  // keys land anywhere in tables far past the caches.
  for (; indexed_ < count; ++indexed_) {
    const CosComponent& c = costume->components[indexed_];
    if (!Cos_ComponentTag(&c)) continue;  // matches nothing
    const uint32_t code = CodeOf(c);
    if (asked_ != indexed_) {
      askedGroup_ = GroupKey(code, c.name);
      askedNamed_ = byName_ ? NamedKey(code, c.ordinal, c.name) : 0;
      asked_ = indexed_;
      if (indexed_ == count - 1) {
        groupPlaces_.Prefetch(askedGroup_);
        if (byName_) named_.Prefetch(askedNamed_);
        break;
      }
    } else if (indexed_ == count - 1) {
      break;  // asked for already
    }
    Join(askedGroup_, indexed_);
    if (byName_) {
      // The table by name may have been made since the key was asked for.
      const uint64_t key = askedNamed_ ? askedNamed_ : NamedKey(code, c.ordinal, c.name);
      if (named_.Insert(key, indexed_) != indexed_) namedShared_ = true;
    }
    if (byHash_) hashes_.Insert(HashKey(code, c.hash), indexed_);
  }
}

void CosComponentIndex::Join(uint64_t key, int at) {
  const CosCostume* costume = Costume();
  const CosComponent& c = costume->components[at];
  const int64_t above = int64_t{c.ordinal} + 1;
  const int32_t fresh = static_cast<int32_t>(groups_.size());
  const int32_t place = groupPlaces_.Insert(key, fresh);
  if (place == fresh) {
    groups_.push_back({at, c.ordinal == 0 ? 1 : 0, above});
    return;
  }
  Group& group = groups_[static_cast<size_t>(place)];
  if (above > group.top) group.top = above;
  // The mark rises only for a component of the group's own code and name
  // (a key may be another's too).
  if (c.ordinal == group.next) {
    const CosComponent& first = costume->components[group.first];
    if (CodeOf(first) == CodeOf(c) && Cos_NameEquals(first.name, c.name)) ++group.next;
  }
}

bool CosComponentIndex::Beyond(uint32_t code, int32_t ordinal, const char* name) const {
  const int32_t place = groupPlaces_.Find(GroupKey(code, name));
  return place < 0 || int64_t{ordinal} >= groups_[static_cast<size_t>(place)].top;
}

void CosComponentIndex::IndexNames() {
  if (byName_) return;
  byName_ = true;
  const CosCostume* costume = Costume();
  named_.Reserve(expected_ > size_t(indexed_) ? expected_ : size_t(indexed_));
  for (int i = 0; i < indexed_; ++i) {
    const CosComponent& c = costume->components[i];
    if (!Cos_ComponentTag(&c)) continue;
    if (named_.Insert(NamedKey(CodeOf(c), c.ordinal, c.name), i) != i) namedShared_ = true;
  }
}

template <class Match>
int CosComponentIndex::Newest(Match match) const {
  const CosCostume* costume = Costume();
  const int newest = costume ? costume->numComponents - 1 : -1;
  return newest >= 0 && newest >= indexed_ && match(costume->components[newest]) ? newest : -1;
}

void CosComponentIndex::IndexHashes() {
  Sync();
  if (byHash_) return;
  byHash_ = true;
  const CosCostume* costume = Costume();
  hashes_.Reserve(expected_ > size_t(indexed_) ? expected_ : size_t(indexed_));
  for (int i = 0; i < indexed_; ++i) {
    const CosComponent& c = costume->components[i];
    if (Cos_ComponentTag(&c)) hashes_.Insert(HashKey(CodeOf(c), c.hash), i);
  }
}

int CosComponentIndex::FindRow(uint32_t code, int32_t ordinal, const char* name, int32_t parent) {
  Sync();
  const CosCostume* costume = Costume();
  const auto match = [&](const CosComponent& c) {
    return Named(c, code, ordinal, name) && c.parent == parent;
  };
  if (Beyond(code, ordinal, name)) return Newest(match);
  IndexNames();
  // The first component of the row's tag code, ordinal and name is the
  // row's when its parent is the row's; when it is not, only another
  // component of that key can be: none in the tables when no two of them
  // shared a key, so only the newest (not in them yet) is left to check.
  const int32_t found = named_.Find(NamedKey(code, ordinal, name));
  if (found < 0) return Newest(match);
  const CosComponent& named = costume->components[found];
  if (Named(named, code, ordinal, name)) {
    if (named.parent == parent) return found;
    if (!namedShared_) return Newest(match);
  }
  for (int i = 0; i < costume->numComponents; ++i) {
    if (match(costume->components[i])) return i;
  }
  return -1;
}

int CosComponentIndex::FindNamed(uint32_t code, int32_t ordinal, const char* name) {
  Sync();
  const CosCostume* costume = Costume();
  const auto match = [&](const CosComponent& c) { return Named(c, code, ordinal, name); };
  if (Beyond(code, ordinal, name)) return Newest(match);
  IndexNames();
  const int32_t found = named_.Find(NamedKey(code, ordinal, name));
  if (found < 0) return Newest(match);
  if (match(costume->components[found])) return found;
  for (int i = 0; i < costume->numComponents; ++i) {
    if (Named(costume->components[i], code, ordinal, name)) return i;
  }
  return -1;
}

int CosComponentIndex::FindHash(uint32_t code, uintptr_t hash) {
  IndexHashes();
  const CosCostume* costume = Costume();
  const auto match = [&](const CosComponent& c) {
    const CosTag* tag = Cos_ComponentTag(&c);
    return tag && tag->code == code && c.hash == hash;
  };
  const int32_t found = hashes_.Find(HashKey(code, hash));
  if (found < 0) return Newest(match);
  if (match(costume->components[found])) return found;
  for (int i = 0; i < costume->numComponents; ++i) {
    if (match(costume->components[i])) return i;
  }
  return -1;
}

int32_t CosComponentIndex::FreeOrdinal(uint32_t code, const char* name) {
  Sync();
  const CosCostume* costume = Costume();
  // The ordinals below a group's mark are taken; the mark only rises while
  // components are only added (an edit starts the index over). A group whose
  // key is another's starts from 0 and keeps no mark.
  const int32_t place = groupPlaces_.Find(GroupKey(code, name));
  Group* group = place >= 0 ? &groups_[static_cast<size_t>(place)] : nullptr;
  if (group) {
    const CosComponent& first = costume->components[group->first];
    if (CodeOf(first) != code || !Cos_NameEquals(first.name, name)) group = nullptr;
  }
  int32_t ordinal = group ? group->next : 0;
  while (FindNamed(code, ordinal, name) >= 0) ++ordinal;
  if (group) group->next = ordinal;
  return ordinal;
}

bool CosComponentIndex::Reserve(CosCostume* record) {
  const int count = record->numComponents;
  if (record->components != array_) capacity_ = count;
  if (count < capacity_) return true;
  const int grown = count < 16 ? 16 : count + count / 2;
  auto* components = static_cast<CosComponent*>(
      Cos_Realloc(record->components, sizeof(CosComponent) * size_t(grown), __LINE__));
  if (!components) return false;
  record->components = components;
  array_ = components;
  capacity_ = grown;
  return true;
}

bool CosComponentIndex::Expect(int more) {
  CosCostume* record = Costume();
  if (!record || more <= 0) return true;
  Sync();
  const int count = record->numComponents;
  if (record->components != array_) capacity_ = count;
  const size_t all = size_t(count) + size_t(more);
  if (all > size_t(INT32_MAX) / sizeof(CosComponent)) return false;
  expected_ = all;
  if (byName_) named_.Reserve(all);
  if (byHash_) hashes_.Reserve(all);
  if (all <= size_t(capacity_)) return true;
  auto* components = static_cast<CosComponent*>(
      Cos_Realloc(record->components, sizeof(CosComponent) * all, __LINE__));
  if (!components) return false;
  record->components = components;
  array_ = components;
  capacity_ = static_cast<int>(all);
  return true;
}

void CosComponentIndex::Trim() {
  CosCostume* record = Costume();
  if (!record || record->components != array_ || record->numComponents >= capacity_) return;
  if (record->numComponents == 0) return;
  auto* components = static_cast<CosComponent*>(Cos_Realloc(
      record->components, sizeof(CosComponent) * size_t(record->numComponents), __LINE__));
  if (!components) return;  // the larger array serves as well
  record->components = components;
  array_ = components;
  capacity_ = record->numComponents;
}
