// The components of a costume being loaded, found by what the reader and
// Cos_RegisterComponent look them up by, without going through them all:
// a costume file of many components then loads in time that follows its
// size. Not part of the library's interface.
//
// Every answer is the one a walk through the components in index order
// gives: the first component that matches, the lowest ordinal not taken.
// One table by tag code, ordinal and name answers FindNamed and FindRow
// both (a row's component is the named one when its parent is the row's:
// the load gives each component of a name and tag an ordinal of its own),
// in memory that a costume at its bound makes far larger than the caches.
// It is made only when asked for an ordinal below the top of its tag code
// and name (the groups keep each one's top): a row of a new component is
// answered by its group alone.
// The keys are hashed with a seed of the process's own (no file can choose
// names that crowd the tables, std/stdHashIndex.h); a key whose hash is
// shared by another is checked against the component found, and looked for
// by the walk when it is not that one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chore/costume.h"
#include "std/stdHashIndex.h"

class CosComponentIndex {
 public:
  explicit CosComponentIndex(int slot);
  ~CosComponentIndex();
  CosComponentIndex(const CosComponentIndex&) = delete;
  CosComponentIndex& operator=(const CosComponentIndex&) = delete;

  int slot() const { return slot_; }

  // The first component with the tag code, ordinal, name (any case) and
  // parent (compared as a number); -1 when none.
  int FindRow(uint32_t code, int32_t ordinal, const char* name, int32_t parent);
  // The first with the tag code, ordinal and name; -1 when none.
  int FindNamed(uint32_t code, int32_t ordinal, const char* name);
  // The first with the tag code and hash; -1 when none.
  int FindHash(uint32_t code, uintptr_t hash);
  // The lowest ordinal that no component of the tag code and name has.
  int32_t FreeOrdinal(uint32_t code, const char* name);
  // Room for one more component at the end of the costume's array, which
  // grows by half its size at a time; false when memory runs out (the
  // array is then as it was).
  bool Reserve(CosCostume* record);
  // Room for `more` components beyond those the costume has, in its array
  // and in the index, made at once (a load knows how many rows it read);
  // false when memory runs out (the array is then as it was).
  bool Expect(int more);
  // Gives the array's spare room back.
  void Trim();

 private:
  CosCostume* Costume() const;
  // Takes in the components added since the last look; starts over when the
  // components were edited otherwise since.
  void Sync();
  // The newest component when it matches and is not in the tables yet (Sync
  // leaves it out until the next look), else -1.
  template <class Match>
  int Newest(Match match) const;
  // Makes the look-up by tag code and hash on its first use (a costume whose
  // components have no parents never asks it: its table and the memory
  // traffic of filling it for every component are saved), then keeps it.
  void IndexHashes();
  // Puts an indexed component into its group (by the group key given):
  // the group's top, and its mark when the ordinal is the one at the mark.
  void Join(uint64_t key, int at);
  // Whether no indexed component has the tag code and name with this
  // ordinal or a higher one (its group's top), the newest left aside.
  bool Beyond(uint32_t code, int32_t ordinal, const char* name) const;
  // Makes the table by name on the first look-up that a group's top does
  // not answer (a load that only adds components, each of a new ordinal,
  // never asks it: the table and its writes at random places, for every
  // component, are saved), then keeps it.
  void IndexNames();
  uint64_t NamedKey(uint32_t code, int32_t ordinal, const char* name) const;
  uint64_t HashKey(uint32_t code, uintptr_t hash) const;
  uint64_t GroupKey(uint32_t code, const char* name) const;

  // The indexed components of a tag code and name (any case), by their key.
  struct Group {
    int32_t first;  // a component of the group: the group's own name and code
    int32_t next;   // every ordinal below it is taken
    int64_t top;    // above the ordinal of every component of the key
  };

  int slot_;
  int indexed_ = 0;
  int edits_ = 0;
  uint64_t seed_;
  // The array as Reserve last made it, and its room; another array (made
  // elsewhere) has no spare room.
  const CosComponent* array_ = nullptr;
  int capacity_ = 0;
  // By tag code, ordinal and name (FindNamed, and FindRow through it: a
  // row's component is the first of its name when the parents agree) and by
  // tag code and hash.
  stdHashIndex named_, hashes_;
  // Two components in named_ had one key (the same tag code, ordinal and
  // name, or keys alike): FindRow then walks for a row whose parent is not
  // the first one's.
  bool namedShared_ = false;
  // The component whose keys were made (and its slots asked for) last.
  int asked_ = -1;
  uint64_t askedGroup_ = 0, askedNamed_ = 0;
  bool byName_ = false;  // named_ is made and kept
  bool byHash_ = false;  // hashes_ is made and kept
  size_t expected_ = 0;  // the components Expect made room for
  // The groups by key: a place in groups_.
  stdHashIndex groupPlaces_;
  std::vector<Group> groups_;
};
