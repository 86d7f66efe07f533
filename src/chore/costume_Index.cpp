// The component index of a costume being loaded.
#include "chore/costume_Index.h"

#include <cstring>
#include <random>

#include "chore/costume_Internal.h"

namespace {

uint64_t Mix(uint64_t h) {
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

// A key hashed word by word; a name as it compares (A-Z as a-z), with its
// length.
struct Hasher {
  uint64_t h;
  Hasher(uint64_t seed, uint64_t kind) : h(Mix(seed ^ kind)) {}
  Hasher& Word(uint64_t word) {
    h = Mix(h ^ word);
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

enum : uint64_t { kRow = 1, kNamed = 2, kHash = 3, kGroup = 4 };

uint64_t ProcessSeed() {
  static const uint64_t seed = [] {
    std::random_device device;
    return (uint64_t{device()} << 32) ^ device();
  }();
  return seed;
}

uint32_t CodeOf(const CosComponent& component) {
  const CosTag* tag = Cos_ComponentTag(&component);
  return tag ? tag->code : 0;
}

bool Named(const CosComponent& c, uint32_t code, int32_t ordinal, const char* name) {
  const CosTag* tag = Cos_ComponentTag(&c);
  return tag && tag->code == code && c.ordinal == ordinal && Cos_NameEquals(c.name, name);
}

}  // namespace

CosComponentIndex::CosComponentIndex(int slot) : slot_(slot), seed_(ProcessSeed()) {}

CosComponentIndex::~CosComponentIndex() = default;

CosCostume* CosComponentIndex::Costume() const {
  return Cos_LiveCostume(slot_ + 1);
}

uint64_t CosComponentIndex::RowKey(uint32_t code, int32_t ordinal, const char* name,
                                   int32_t parent) const {
  return Hasher(seed_, kRow)
      .Word(code)
      .Word(static_cast<uint32_t>(ordinal))
      .Word(static_cast<uint32_t>(parent))
      .Name(name)
      .h;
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
  if (edits_ != cos_State.componentEdits || count < indexed_) {
    rows_.clear();
    named_.clear();
    hashes_.clear();
    groups_.clear();
    indexed_ = 0;
    edits_ = cos_State.componentEdits;
  }
  for (; indexed_ < count; ++indexed_) {
    const CosComponent& c = costume->components[indexed_];
    if (!Cos_ComponentTag(&c)) continue;  // matches nothing
    const uint32_t code = CodeOf(c);
    rows_.emplace(RowKey(code, c.ordinal, c.name, c.parent), indexed_);
    named_.emplace(NamedKey(code, c.ordinal, c.name), indexed_);
    hashes_.emplace(HashKey(code, c.hash), indexed_);
  }
}

int CosComponentIndex::FindRow(uint32_t code, int32_t ordinal, const char* name, int32_t parent) {
  Sync();
  const CosCostume* costume = Costume();
  const auto match = [&](const CosComponent& c) {
    return Named(c, code, ordinal, name) && c.parent == parent;
  };
  const auto found = rows_.find(RowKey(code, ordinal, name, parent));
  if (found == rows_.end()) return -1;
  if (match(costume->components[found->second])) return found->second;
  for (int i = 0; i < costume->numComponents; ++i) {
    if (match(costume->components[i])) return i;
  }
  return -1;
}

int CosComponentIndex::FindNamed(uint32_t code, int32_t ordinal, const char* name) {
  Sync();
  const CosCostume* costume = Costume();
  const auto found = named_.find(NamedKey(code, ordinal, name));
  if (found == named_.end()) return -1;
  if (Named(costume->components[found->second], code, ordinal, name)) return found->second;
  for (int i = 0; i < costume->numComponents; ++i) {
    if (Named(costume->components[i], code, ordinal, name)) return i;
  }
  return -1;
}

int CosComponentIndex::FindHash(uint32_t code, uintptr_t hash) {
  Sync();
  const CosCostume* costume = Costume();
  const auto match = [&](const CosComponent& c) {
    const CosTag* tag = Cos_ComponentTag(&c);
    return tag && tag->code == code && c.hash == hash;
  };
  const auto found = hashes_.find(HashKey(code, hash));
  if (found == hashes_.end()) return -1;
  if (match(costume->components[found->second])) return found->second;
  for (int i = 0; i < costume->numComponents; ++i) {
    if (match(costume->components[i])) return i;
  }
  return -1;
}

int32_t CosComponentIndex::FreeOrdinal(uint32_t code, const char* name) {
  Sync();
  const CosCostume* costume = Costume();
  // The ordinals below a group's mark are taken; the mark only rises while
  // components are only added (an edit starts the index over).
  const auto found = groups_.find(GroupKey(code, name));
  int32_t ordinal = 0;
  bool ours = false;
  if (found != groups_.end()) {
    const CosComponent& first = costume->components[found->second.first];
    ours = CodeOf(first) == code && Cos_NameEquals(first.name, name);
    if (ours) ordinal = found->second.next;
  }
  int32_t first = ours ? found->second.first : -1;
  for (;; ++ordinal) {
    const int taken = FindNamed(code, ordinal, name);
    if (taken < 0) break;
    if (first < 0) first = taken;
  }
  if (first >= 0 && (ours || found == groups_.end()))
    groups_[GroupKey(code, name)] = {first, ordinal};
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
