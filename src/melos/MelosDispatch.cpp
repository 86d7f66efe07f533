// Stream dispatch: plays a track's sound by following the event map of its
// Melo data. Resident sounds are read from the host's memory; streamed sounds
// are read ahead into rings, cut at coming jumps with a cross-fade tail that
// is held in a region buffer and faded out while the destination fades in.
#include <algorithm>
#include <cstring>
#include <vector>

#include "melos/MelosBytes.h"
#include "melos/MelosFormats.h"
#include "melos/MelosInternal.h"
#include "melos/MelosMixer.h"
#include "platform/kv_Log.h"
#include "platform/kv_Thread.h"

namespace {

constexpr int kStreams = 3;
constexpr int kRegionNodes = 50;
// Bytes kept behind each ring's end: StreamOpen withholds them from the ring so StreamPeek can
// copy a wrapped read there. A peek can never be longer than this, so header windows and the
// copies into fade buffers go in pieces of at most this size.
constexpr int32_t kReserve = 16384;
// The fade level is fixed point with 16 fraction bits, so its top bits run from 0 to 127. MixTail
// gives the tail (level >> 16) + 1 parts of 128 of the volume, and the destination gets the 128 -
// (level >> 16) parts that are left.
constexpr int32_t kLevelFull = 127 << 16;
// A map that jumps to itself could loop for ever inside one map step.
constexpr int kMaxJumpsPerStep = 64;
// Upper bound on the pieces one MelosDispatch_Mix call plays before it ends the block.
constexpr int kMaxPiecesPerMix = 4096;

// Packs four characters with the first one highest. Tags are then plain words: they compare with
// Melos_BE32 of the file's bytes and with the host-order words that MapCopy writes.
constexpr uint32_t FourCC(const char* t) {
  return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8 | static_cast<uint8_t>(t[3]);
}
constexpr uint32_t kMap = FourCC("MAP ");
constexpr uint32_t kFrmt = FourCC("FRMT");
constexpr uint32_t kRegn = FourCC("REGN");
constexpr uint32_t kSync = FourCC("SYNC");
constexpr uint32_t kText = FourCC("TEXT");
constexpr uint32_t kJump = FourCC("JUMP");

// One dispatch per track slot, indexed like the tracks (MelosDispatch_ProcessJumps walks both with
// the same index).
MelosDispatch g_dispatch[MELOS_MAX_TRACKS];
MelosStream g_streams[kStreams];
MelosRegion g_nodes[kRegionNodes];
// The stream whose last ServiceOne read came back whole. When two streams are both hungry it is
// read first again; ServiceOne and StreamClose reset it to null.
MelosStream* g_lastServiced = nullptr;
// Created on first use by ProcessMap or MelosDispatch_Init.
kv_Mutex g_dispatchMutex = nullptr;

// Region buffers: the large ones first, then the small ones.
struct RegionBuffers {
  // One block holds every buffer; buffer i starts at offset[i] and is size[i] bytes long.
  std::vector<uint8_t> memory;
  std::vector<int32_t> inUse;
  std::vector<size_t> offset;
  std::vector<int32_t> size;
  // The first `large` buffers are largeSize bytes each; the rest are smallSize bytes each.
  int large = 0;
  int32_t largeSize = 0;
  int32_t smallSize = 0;
};
RegionBuffers g_buffers;

// --- host-order map access ---------------------------------------------------

uint32_t Word(const uint8_t* map, size_t at) {
  // Copies through memcpy, because TEXT events have any length and leave later events at unaligned
  // offsets.
  uint32_t v;
  std::memcpy(&v, map + at, 4);
  return v;
}
void SetWord(uint8_t* map, size_t at, uint32_t v) {
  std::memcpy(map + at, &v, 4);
}

bool MapValid(const MelosDispatch* d) {
  return Word(d->map, 0) == kMap;
}
uint32_t MapEnd(const uint8_t* map) {
  // Word 4 counts the bytes after the tag and length words. A length of 12 gives an end of 20,
  // which is one FRMT header after the 8-byte chunk header.
  return Word(map, 4) + 8;
}

// Length of the event at `at` (host order), or 0 when it runs past the end.
uint32_t EventSize(const uint8_t* map, uint32_t at, uint32_t end) {
  // Every event begins with three words: tag, length and position.
  if (at + 12 > end) return 0;
  // A TEXT event's length word is not used. Its size is the 12-byte header plus the string and its
  // terminator, so "go" gives 13 + 2 = 15 bytes.
  if (Word(map, at) == kText) {
    const uint8_t* text = map + at + 12;
    const void* zero = std::memchr(text, 0, end - (at + 12));
    if (!zero) return 0;
    return 13 + static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - text);
  }
  // The sum is done in 64 bits so that a length near UINT32_MAX cannot wrap into a small,
  // valid-looking size. A result under 12 could not hold the header.
  const uint64_t size = static_cast<uint64_t>(Word(map, at + 4)) + 8;
  return size < 12 || at + size > end ? 0 : static_cast<uint32_t>(size);
}

// The map check of a host-order copy: every event inside, ending exactly at
// the map's end.
bool MapCheck(const uint8_t* map) {
  if (Word(map, 0) != kMap) return false;
  // The end is 64-bit for the same reason, and it must fit in d->map.
  const uint64_t end = static_cast<uint64_t>(Word(map, 4)) + 8;
  if (end > MELOS_MAP_SIZE) return false;
  uint32_t at = 8;
  while (at < end) {
    const uint32_t size = EventSize(map, at, static_cast<uint32_t>(end));
    if (size == 0) return false;
    at += size;
  }
  // True only when the events fill the body exactly, with no partial event left at the end.
  return at == end;
}

// Copies a big-endian "MAP " chunk (src holds available bytes) into d->map.
int MapCopy(MelosDispatch* d, const uint8_t* src, uint32_t available) {
  // The tag is cleared first, so any failed copy leaves MapValid false rather than an old map in
  // place.
  SetWord(d->map, 0, 0);
  if (available < 8 || !Melos_Tag(src, "MAP ")) return -1;
  const uint64_t total = static_cast<uint64_t>(Melos_BE32(src + 4)) + 8;
  if (total > MELOS_MAP_SIZE || total > available) return -1;
  // Converted into a scratch copy and committed only at the end, so a damaged chunk leaves d->map
  // untouched.
  uint8_t copy[MELOS_MAP_SIZE];
  std::memcpy(copy, src, total);
  SetWord(copy, 0, kMap);
  SetWord(copy, 4, static_cast<uint32_t>(total - 8));
  uint32_t at = 8;
  while (at < total) {
    if (at + 12 > total) return -1;
    const uint32_t tag = Melos_BE32(src + at);
    SetWord(copy, at, tag);
    SetWord(copy, at + 4, Melos_BE32(src + at + 4));
    SetWord(copy, at + 8, Melos_BE32(src + at + 8));
    uint32_t size = 0;
    // The text of a TEXT event stays as raw bytes; only its three header words are converted.
    if (tag == kText) {
      const void* zero = std::memchr(src + at + 12, 0, total - (at + 12));
      if (!zero) return -1;
      size = 13 + static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - (src + at + 12));
    } else {
      const uint64_t s = static_cast<uint64_t>(Melos_BE32(src + at + 4)) + 8;
      if (s < 12 || at + s > total) return -1;
      size = static_cast<uint32_t>(s);
      // Every whole word after the header is converted. Trailing bytes short of a word keep their
      // file order.
      for (uint32_t w = 12; w + 4 <= size; w += 4) SetWord(copy, at + w, Melos_BE32(src + at + w));
    }
    at += size;
  }
  if (at != total) return -1;
  std::memcpy(d->map, copy, total);
  return 0;
}

// Field k (after the position) of an event; 0 when the event is too short.
uint32_t Field(const uint8_t* map, uint32_t at, int k) {
  const uint32_t length = Word(map, at + 4);
  // The length word counts the position word and the fields. A length of 16 holds fields 0 to 2,
  // and asking for field 3 gives 0.
  if (4 + 4u * static_cast<uint32_t>(k + 1) > length) return 0;
  return Word(map, at + 12 + 4 * static_cast<uint32_t>(k));
}
bool HasFields(const uint8_t* map, uint32_t at, int count) {
  return Word(map, at + 4) >= 4 + 4u * static_cast<uint32_t>(count);
}

// Hook match: event hook 0 is taken unless the hook is 128 (which is then used
// up); another event hook only when equal (and the hook is used up).
bool HookMatch(int32_t* hook, uint32_t eventHook) {
  // Event hook 0 matches any track hook except 128; that case consumes the 128 and fails. A
  // nonzero event hook matches only an equal track hook, and consumes it.
  if (eventHook == 0) {
    if (*hook == 128) {
      *hook = 0;
      return false;
    }
    return true;
  }
  if (static_cast<uint32_t>(*hook) == eventHook) {
    *hook = 0;
    return true;
  }
  return false;
}
bool TrackHookMatch(MelosTrack* t, uint32_t eventHook) {
  // Works on a local copy and then stores it back, so a hook that was consumed is cleared on the
  // track.
  int32_t h = t->hook.load();
  const bool match = HookMatch(&h, eventHook);
  t->hook = h;
  return match;
}

// --- region nodes and buffers ------------------------------------------------

MelosRegion* NodeTake(uint32_t start, uint32_t length, int32_t tail) {
  // Takes the first free node of the pool that all tracks share. It gives null once all
  // kRegionNodes are taken, and callers then leave their list as it was.
  for (MelosRegion& n : g_nodes) {
    if (!n.inUse) {
      // A fresh node with no links, covering `length` file bytes from `start`. A tail node (tail
      // 1) holds the cross-fade bytes that follow a jump point.
      n = MelosRegion{nullptr, nullptr, 1, start, length, tail};
      return &n;
    }
  }
  return nullptr;
}
void NodeFree(MelosRegion* n) {
  *n = MelosRegion{};
}

void NodeUnlink(MelosDispatch* d, MelosRegion* n) {
  // With no predecessor the node is the head, so the head is moved on.
  if (n->prev)
    n->prev->next = n->next;
  else
    d->regions = n->next;
  if (n->next) n->next->prev = n->prev;
  NodeFree(n);
}
void NodeLinkAfter(MelosRegion* at, MelosRegion* n) {
  n->prev = at;
  n->next = at->next;
  if (at->next) at->next->prev = n;
  at->next = n;
}
// Cuts the list after n and returns every later node to the pool; n itself stays.
void FreeAfter(MelosRegion* n) {
  MelosRegion* at = n->next;
  n->next = nullptr;
  while (at) {
    MelosRegion* next = at->next;
    NodeFree(at);
    at = next;
  }
}
void FreeAllNodes(MelosDispatch* d) {
  if (!d->regions) return;
  FreeAfter(d->regions);
  NodeFree(d->regions);
  d->regions = nullptr;
}
MelosRegion* LastNode(MelosDispatch* d) {
  MelosRegion* n = d->regions;
  while (n && n->next) n = n->next;
  return n;
}
uint64_t LengthBefore(const MelosDispatch* d, const MelosRegion* n) {
  // The ring holds the list's bytes in list order, so this sum is the ring offset where n's bytes
  // begin. Passing null gives the bytes of the whole list.
  uint64_t sum = 0;
  for (const MelosRegion* at = d->regions; at && at != n; at = at->next) sum += at->length;
  return sum;
}

// A region buffer of up to `request` bytes; returns its index (or -1) and the
// granted size.
int BufferTake(int32_t request, int32_t* granted) {
  RegionBuffers& b = g_buffers;
  // A request above smallSize tries the large buffers. If none is free it is cut to smallSize and
  // served from the small ones. Example: large 65536, small 8192, request 20000 gives a large
  // buffer of 20000, or else a small one of 8192. A request of smallSize or less only looks at the
  // small buffers.
  request = std::min(request, b.largeSize);
  int found = -1;
  if (request > b.smallSize) {
    for (int i = 0; i < b.large; ++i)
      if (!b.inUse[static_cast<size_t>(i)]) {
        found = i;
        break;
      }
    if (found < 0) request = b.smallSize;
  }
  if (found < 0) {
    for (size_t i = static_cast<size_t>(b.large); i < b.inUse.size(); ++i)
      if (!b.inUse[i]) {
        found = static_cast<int>(i);
        break;
      }
  }
  if (found < 0) return -1;
  b.inUse[static_cast<size_t>(found)] = 1;
  *granted = request;
  return found;
}

void FadeFree(MelosDispatch* d) {
  // Gives the buffer back when one is held; in every case the fade state is cleared.
  if (d->fadeBufferIndex >= 0 && static_cast<size_t>(d->fadeBufferIndex) < g_buffers.inUse.size())
    g_buffers.inUse[static_cast<size_t>(d->fadeBufferIndex)] = 0;
  d->fadeBufferIndex = -1;
  d->fadeBuffer = nullptr;
  d->fadeHeld = 0;
  d->fadeOffset = 0;
}

// A fade buffer of `bytes` for the tail; false when none is free.
bool FadeTake(MelosDispatch* d, int32_t bytes, int32_t* granted) {
  // Any tail still held is given up first. The tail keeps its own format, so it still plays right
  // after a FRMT event changes d->bits, d->rate or d->channels. The level starts full, and the
  // step stays 0 until the destination's first piece sets it.
  FadeFree(d);
  const int index = BufferTake(bytes, granted);
  if (index < 0) return false;
  d->fadeBufferIndex = index;
  d->fadeBuffer = g_buffers.memory.data() + g_buffers.offset[static_cast<size_t>(index)];
  d->fadeOffset = 0;
  d->fadeHeld = 0;
  d->fadeBits = d->bits;
  d->fadeRate = d->rate;
  d->fadeChannels = d->channels;
  d->keep = 0;
  d->skipped = 0;
  d->fadeLevel = kLevelFull;
  d->fadeStep = 0;
  return true;
}

// --- streams -----------------------------------------------------------------

int32_t Buffered(const MelosStream* s) {
  // The ring is never filled completely (ServiceOne leaves 4 bytes free), so write == read always
  // means empty.
  int32_t n = s->write - s->read;
  if (n < 0) n += s->ringSize;
  return n;
}

MelosStream* StreamOpen(int32_t sound, int32_t block, int32_t reserve) {
  // At most one open stream per memory block.
  for (const MelosStream& s : g_streams)
    if (s.open && s.block == block) return nullptr;
  MelosMemoryBlock* m = MelosHost_Block(block);
  // The block must hold the peek reserve, the 4 spare bytes and at least some ring.
  if (!m || !m->buffer || m->size <= reserve + 4 + 16) return nullptr;
  for (MelosStream& s : g_streams) {
    if (s.open) continue;
    s.open = 1;
    s.sound = sound;
    s.filePosition = 0;
    s.fileSize = 0;
    s.block = block;
    s.ring = m->buffer;
    s.ringSize = m->size - reserve - 4;
    s.readChunk = m->readChunk;
    s.refill = m->refill;
    s.reserve = reserve;
    s.write = s.read = 0;
    s.endOfFile = 0;
    // reset tells a ServiceOne read that is in progress, with the lock released, to drop its
    // bytes.
    s.reset = 1;
    return &s;
  }
  return nullptr;
}

void StreamClose(MelosStream* s) {
  if (!s) return;
  // Clearing this keeps ServiceOne's ordering from favouring a slot that has been closed.
  if (g_lastServiced == s) g_lastServiced = nullptr;
  s->open = 0;
  s->sound = 0;
  s->reset = 1;
}

void StreamReposition(MelosStream* s, int32_t sound, uint32_t position) {
  // Only the file side moves. Bytes already buffered stay, so callers skip or truncate the ring
  // first.
  s->sound = sound;
  s->filePosition = position;
  s->fileSize = 0;
  s->endOfFile = 0;
  s->reset = 1;
}

// Pointer to n contiguous buffered bytes at offset from the read position.
uint8_t* StreamPeek(MelosStream* s, int32_t offset, int32_t n) {
  // n may not exceed the reserve, because the wrapped part is copied into the reserve bytes.
  if (n < 0 || offset < 0 || n > s->reserve || static_cast<int64_t>(offset) + n > Buffered(s))
    return nullptr;
  int32_t at = s->read + offset;
  if (at >= s->ringSize) at -= s->ringSize;
  // Example: ringSize 1000, read 990, n 20. The 10 bytes at the ring's start are copied to ring +
  // 1000, and ring + 990 then holds 20 contiguous bytes.
  if (at + n > s->ringSize) {
    // Make the wrapped part contiguous behind the ring's end.
    std::memmove(s->ring + s->ringSize, s->ring, static_cast<size_t>(at + n - s->ringSize));
  }
  return s->ring + at;
}

uint8_t* StreamConsume(MelosStream* s, int32_t n) {
  // The returned pointer is valid only until more bytes are written to the ring.
  uint8_t* p = StreamPeek(s, 0, n);
  if (!p) return nullptr;
  s->read += n;
  if (s->read >= s->ringSize) s->read -= s->ringSize;
  return p;
}

int StreamSkip(MelosStream* s, int32_t n) {
  if (n < 0 || n > Buffered(s)) return -1;
  s->read = (s->read + n) % s->ringSize;
  s->reset = 1;
  return 0;
}

int StreamTruncate(MelosStream* s, int64_t n) {
  if (n < 0 || n > Buffered(s)) return -1;
  // Keeps the first n buffered bytes and drops the rest by moving the write position back. The
  // reset makes any read in progress, which was aimed at the old write position, drop its bytes.
  s->write = static_cast<int32_t>((s->read + n) % s->ringSize);
  s->reset = 1;
  return 0;
}

// --- map load and processing -------------------------------------------------

int FirstEventCheck(MelosDispatch* d) {
  const uint32_t end = MapEnd(d->map);
  // The first event must be a FRMT event at the current position. An end below 20 cannot hold even
  // that event's header.
  if (end < 20 || Word(d->map, 8) != kFrmt || Word(d->map, 16) != d->position) {
    SetWord(d->map, 0, 0);
    return -1;
  }
  return 0;
}

// A streamed file whose header cannot be read: said in the log, and the
// sound ends (-1) as a map that ends does.
int Unreadable(const MelosTrack* t, const char* why) {
  kv_Log_Printf("[Melos] - sound %d: the file cannot be read (%s), the sound ends", t->sound, why);
  return -1;
}

// The first region node of a streamed sound whose header is read: its
// samples from the position on, as far as they are buffered.
int StartRegions(MelosDispatch* d) {
  if (FirstEventCheck(d) != 0) return -1;
  // A list that already exists is not replaced.
  if (d->regions) return -1;
  // The first node covers everything buffered so far; LookAhead grows it as more arrives.
  d->regions = NodeTake(d->position, static_cast<uint32_t>(Buffered(d->stream)), 0);
  return d->regions ? 0 : -1;
}

// Walks a streamed WAVE file's chunks on through the bytes buffered at the
// read position (`have` of them at p), to its "data" chunk wherever it
// stands: the bytes between chunks are skipped as they come, and a chunk that
// reaches past what is buffered (a cover picture, long padding) by reading
// the file on from its end. `final`: no more bytes will come into view.
int WaveStep(MelosDispatch* d, const uint8_t* p, int32_t have, bool final) {
  MelosTrack* t = d->track;
  MelosStream* s = d->stream;
  const int32_t buffered = Buffered(s);
  // The file offset of the read position.
  const uint64_t base = static_cast<uint64_t>(s->filePosition) - static_cast<uint64_t>(buffered);
  const int walked = Wave_Walk(&d->wave, p, base, static_cast<uint64_t>(have));
  if (walked == WAVE_REFUSED) return Unreadable(t, d->wave.refused);
  // WAVE_FOUND gives the data offset. Otherwise the walk gives the next offset it has to see.
  const uint64_t target = walked == WAVE_FOUND ? d->wave.dataOffset : d->wave.next;
  if (target > UINT32_MAX) return Unreadable(t, "a WAVE file whose chunks pass 4 GB");
  if (target < base) return Unreadable(t, "its header was dropped from the stream");
  // No progress while more bytes may still come means wait (-3). If no more can come, the sound
  // ends.
  if (walked == WAVE_MORE && target == base)
    return final ? Unreadable(t, "it ends before its header does") : -3;
  // A target inside the buffered bytes is reached by skipping. One beyond them drops everything
  // and reads the file on from the target.
  if (target - base <= static_cast<uint64_t>(buffered)) {
    StreamSkip(s, static_cast<int32_t>(target - base));
  } else {
    StreamSkip(s, buffered);
    StreamReposition(s, t->sound, static_cast<uint32_t>(target));
  }
  if (walked == WAVE_MORE) return -3;
  char format[160];
  if (!Sound_FormatPlays("a WAVE file", static_cast<uint32_t>(d->wave.bits),
                         static_cast<uint32_t>(d->wave.channels),
                         static_cast<uint32_t>(d->wave.rate), format, sizeof format))
    return Unreadable(t, format);
  // The samples from the data offset on, in a Melo map built for them; the
  // file's own depth: 8-bit samples are widened to 16 bits as they are mixed,
  // so they play at their rate and pitch.
  d->position = static_cast<uint32_t>(target);
  // The size is cut so that position + dataSize stays within 32 bits.
  const uint32_t dataSize = std::min(d->wave.dataLength, UINT32_MAX - d->position);
  uint8_t built[80];
  MeloHeader_Write(built, SOUND_MELO, d->wave.rate, d->wave.bits, d->wave.channels, dataSize);
  built[31] = 1;  // little-endian samples
  // The data offset is written into the built header at three places, and the data end at offset
  // 68, so the first events of the map sit at the position where the samples begin.
  Melos_PutBE32(built + 24, d->position);
  Melos_PutBE32(built + 52, d->position);
  Melos_PutBE32(built + 68, d->position + dataSize);
  // The built map is 72 bytes from its "MAP " tag on, and goes through the same conversion as a
  // map from a file.
  if (MapCopy(d, built + 8, 72) != 0) return -1;
  return StartRegions(d);
}

int Prepare(MelosDispatch* d) {
  // Ready when the map is valid, and the sound is resident or its first node exists.
  if (MapValid(d) && (!d->stream || d->regions)) return 0;
  // A header is only read at the very start; a sound that has gone past 0 with no valid map ends.
  if (d->position != 0) return -1;
  MelosTrack* t = d->track;
  if (!d->stream) {
    uint32_t size = 0;
    const uint8_t* h = MelosHost_Header(t->sound, &size);
    if (!h || size < 16 || !Melos_Tag(h, "Melo") || !Melos_Tag(h + 8, "MAP ")) return -1;
    // The resident sound's samples start map length + 24 bytes into the header.
    d->position = Melos_BE32(h + 12) + 24;
    if (MapCopy(d, h + 8, size - 8) != 0) return -1;
    return FirstEventCheck(d);
  }
  MelosStream* s = d->stream;
  // The header is read from the bytes buffered at the stream's read
  // position, as far as a peek can make them contiguous. Until that window is
  // full a header that does not fit it may yet come (-3); once the file is at
  // its end or the window is full it never will, and the sound ends.
  const int32_t window = std::min(kReserve, s->ringSize - 4);
  const int32_t have = std::min(Buffered(s), window);
  const bool final = s->endOfFile || have >= window;
  const uint8_t* p = have > 0 ? StreamPeek(s, 0, have) : nullptr;
  // A WAVE walk already under way goes on without the header being checked again.
  if (d->wave.end != 0) return WaveStep(d, p, have, final);
  if (have < 16) return final ? Unreadable(t, "it ends before its header does") : -3;
  if (Sound_IsRf64(p, static_cast<uint32_t>(have))) return Unreadable(t, SOUND_RF64_REFUSED);
  if (Melos_Tag(p, "RIFF") && Melos_Tag(p + 8, "WAVE")) return WaveStep(d, p, have, final);
  if (!Melos_Tag(p, "Melo") || !Melos_Tag(p + 8, "MAP "))
    return Unreadable(t, "neither a WAVE nor a Melo file");
  const uint64_t length = static_cast<uint64_t>(Melos_BE32(p + 12)) + 24;
  // A map this long could not fit d->map once copied.
  if (length > MELOS_MAP_SIZE + 16) return Unreadable(t, "its map is too long");
  if (length > static_cast<uint64_t>(have))
    return final ? Unreadable(t, "it ends before its header does") : -3;
  // Copy the map before consuming, as the bytes may be overwritten later.
  if (MapCopy(d, p + 8, static_cast<uint32_t>(length) - 8) != 0)
    return Unreadable(t, "its map is damaged");
  // The whole header, map included, is consumed, so the ring's read position becomes the first
  // sample byte, which matches position = length.
  if (!StreamConsume(s, static_cast<int32_t>(length))) return -1;
  d->position = static_cast<uint32_t>(length);
  return StartRegions(d);
}

// Prepares a jump from node n at p to dest; forced from the map step.
void PrepareJump(MelosDispatch* d, MelosRegion* n, uint32_t p, uint32_t dest, uint32_t fadeMs,
                 bool forced) {
  MelosStream* s = d->stream;
  // Only a streamed sound can be cut.
  if (!s || p < n->start) return;
  // A jump already prepared: n ends at p and is followed by the destination, either directly or
  // through a tail at p.
  if (p == n->start + n->length && n->next) {
    const MelosRegion* next = n->next;
    if ((!next->tail && next->start == dest) ||
        (next->tail && next->start == p && next->next && next->next->start == dest))
      return;
  }
  const int64_t frameBytes = static_cast<int64_t>(d->bits) * d->channels / 8;
  // The tail length in bytes is the fade's frame count times the frame size. Example: 44100 Hz,
  // 16-bit stereo and 50 ms give 2205 frames × 4 = 8820 bytes.
  int64_t t = (static_cast<int64_t>(d->rate) * fadeMs / 1000) * d->bits * d->channels >> 3;
  if (t < 0) t = 0;
  // When the step is not forced, the cut waits until the tail is buffered in full past p.
  if (!forced && static_cast<int64_t>(n->length) < static_cast<int64_t>(p - n->start) + t) return;
  // The tail is capped at n's bytes past p and rounded down to whole frames.
  t = std::min<int64_t>(t, static_cast<int64_t>(n->start) + n->length - p);
  if (t < 0) t = 0;
  if (frameBytes > 0) t -= t % frameBytes;
  // No tail for a forward jump close to the start of the file, nor while an earlier tail is still
  // fading.
  if ((p < 2000 && dest > p) || d->fadeHeld > 0) t = 0;
  MelosRegion* tail = nullptr;
  if (t > 0) {
    tail = NodeTake(p, static_cast<uint32_t>(t), 1);
    if (!tail) return;
  }
  // The destination node starts empty; LookAhead grows it as the new position's bytes come in.
  MelosRegion* target = NodeTake(dest, 0, 0);
  // On failure nothing has been cut yet, so the list and the ring stay consistent.
  if (!target) {
    if (tail) NodeFree(tail);
    return;
  }
  n->length = p - n->start;
  // The ring keeps everything before n, n's bytes up to p, and the tail; the bytes read past that
  // belong to the old path.
  StreamTruncate(s, t + n->length + static_cast<int64_t>(LengthBefore(d, n)));
  FreeAfter(n);
  StreamReposition(s, d->track->sound, dest);
  if (tail) {
    NodeLinkAfter(n, tail);
    NodeLinkAfter(tail, target);
  } else {
    NodeLinkAfter(n, target);
  }
}

// Takes the tail node at the head of the list into the fade buffer.
void TakeTail(MelosDispatch* d) {
  // Called when the head node is a tail. Its bytes are at the ring's read position.
  MelosRegion* tail = d->regions;
  int32_t granted = 0;
  const int32_t want = static_cast<int32_t>(std::min<uint32_t>(tail->length, 0x7FFFFFFF));
  if (FadeTake(d, want, &granted)) {
    int32_t done = 0;
    // Copied in pieces no longer than a peek allows.
    while (done < granted) {
      const int32_t piece = std::min(granted - done, kReserve);
      const uint8_t* p = StreamConsume(d->stream, piece);
      // If a piece is not buffered, done is set to 0, so nothing is held and the buffer is freed
      // below.
      if (!p) {
        done = 0;
        break;
      }
      std::memcpy(d->fadeBuffer + done, p, static_cast<size_t>(piece));
      done += piece;
    }
    d->fadeHeld = done;
    // Bytes of the tail that found no room are dropped from the stream.
    if (done == granted && tail->length > static_cast<uint32_t>(granted))
      StreamSkip(d->stream, static_cast<int32_t>(tail->length) - granted);
    if (d->fadeHeld == 0) FadeFree(d);
  } else {
    // With no buffer free, the tail is dropped from the ring unplayed.
    StreamSkip(d->stream, want);
  }
  // jumpReady tells MelosDispatch_Mix to start this tail at the current output offset.
  d->jumpReady = 1;
  NodeUnlink(d, tail);
}

// Returns 0 once a region is set in regionLeft, -3 to wait for header bytes or after a trigger
// changed the sound, and -1 when the sound ends. This includes the map running out of events at
// the position, an unknown tag, or a jump that cannot be cut.
int ProcessMapLocked(MelosDispatch* d) {
  int result = Prepare(d);
  if (result != 0) return result;
  result = -1;
  // Runs only once the previous region has been played out.
  if (d->regionLeft > 0) return -1;
  // A streamed map step needs the ring's read position to be exactly the map position, which is
  // the head node's start.
  if (d->stream && (!d->regions || d->position != d->regions->start)) return -1;
  MelosTrack* t = d->track;
  const uint32_t end = MapEnd(d->map);
  // Each pass finds the first event at the position and handles the events there in order. A taken
  // jump starts the next pass at its destination, giving at most kMaxJumpsPerStep + 1 passes.
  for (int jumps = 0; jumps <= kMaxJumpsPerStep; ++jumps) {
    uint32_t at = 8;
    while (at < end) {
      const uint32_t size = EventSize(d->map, at, end);
      if (size == 0) return -1;
      if (Word(d->map, at + 8) == d->position) break;
      at += size;
    }
    bool jumped = false;
    while (at < end && !jumped) {
      const uint32_t size = EventSize(d->map, at, end);
      if (size == 0 || Word(d->map, at + 8) != d->position) return result;
      const uint32_t tag = Word(d->map, at);
      if (tag == kFrmt && HasFields(d->map, at, 4)) {
        // Only 8- or 16-bit mono or stereo data at a sane rate can play.
        char format[160];
        if (!Sound_FormatPlays("a Melo file", Field(d->map, at, 1), Field(d->map, at, 3),
                               Field(d->map, at, 2), format, sizeof format)) {
          kv_Log_Printf("[Melos] - sound %d: unusable format (%s), the sound ends", t->sound,
                        format);
          return -1;
        }
        // Field 0 equal to 0 marks sample bytes to be swapped when mixing; fields 1 to 3 are bits,
        // rate and channels.
        d->swap = Field(d->map, at, 0) == 0 ? 1 : 0;
        d->bits = static_cast<int32_t>(Field(d->map, at, 1));
        d->rate = static_cast<int32_t>(Field(d->map, at, 2));
        d->channels = static_cast<int32_t>(Field(d->map, at, 3));
      } else if (tag == kRegn && HasFields(d->map, at, 1)) {
        // The region is a count of bytes, capped to fit regionLeft.
        d->regionLeft = static_cast<int32_t>(std::min<uint32_t>(Field(d->map, at, 0), 0x7FFFFFFF));
        return 0;
      } else if (tag == kSync) {
      } else if (tag == kText) {
        const int32_t sound = t->sound;
        // The string, terminator included, is copied out of the map before the triggers run.
        char text[MELOS_MAP_SIZE];
        std::memcpy(text, d->map + at + 12, size - 12);
        Melos_FireTriggers(sound, text);
        // A trigger that changed the track's sound leaves this map and position stale.
        if (t->sound != sound) return -3;
        // A trigger that started a region ends the map step.
        if (d->regionLeft > 0) return 0;
      } else if (tag == kJump && HasFields(d->map, at, 3)) {
        if (TrackHookMatch(t, Field(d->map, at, 1))) {
          const uint32_t dest = Field(d->map, at, 0);
          d->position = dest;
          if (d->stream && d->regions) {
            MelosRegion* first = d->regions;
            // The forced cut at the node's start makes the head empty and places the tail (if any)
            // and the destination after it. A head that is already empty is only cut when nothing
            // follows it.
            if (first->length > 0 || !first->next)
              PrepareJump(d, first, first->start, dest, Field(d->map, at, 2), true);
            // No destination node could be placed, so result stays -1 and the scan goes on from
            // the destination.
            if (!first->next) {
              result = -1;
            } else {
              // The empty head is dropped. A tail that is now at the front is taken into the fade
              // buffer, and its bytes are consumed from the ring.
              NodeUnlink(d, first);
              if (d->regions->tail) TakeTail(d);
            }
          }
          jumped = true;
          // Goes to the outer loop, which finds the destination's events from the start of the
          // map.
          continue;
        }
      } else {
        return result;
      }
      at += size;
    }
    if (!jumped) return result;
  }
  // Every pass ended in a jump, so none of them reached a region.
  kv_Log_Printf("[Melos] - sound %d: its map jumps without playing, the sound ends", t->sound);
  return -1;
}

int ProcessMap(MelosDispatch* d) {
  if (!g_dispatchMutex) g_dispatchMutex = kv_Mutex_Create();
  kv_Mutex_Lock(g_dispatchMutex);
  const int result = ProcessMapLocked(d);
  kv_Mutex_Unlock(g_dispatchMutex);
  return result;
}

// --- look-ahead --------------------------------------------------------------

// The first JUMP in (start, start + length] whose hook matches *hook.
bool FindJump(const MelosDispatch* d, const MelosRegion* n, int32_t* hook, uint32_t* p,
              uint32_t* dest, uint32_t* fade) {
  const uint32_t end = MapEnd(d->map);
  uint32_t at = 8;
  while (at < end) {
    const uint32_t size = EventSize(d->map, at, end);
    if (size == 0) return false;
    const uint32_t pos = Word(d->map, at + 8);
    if (Word(d->map, at) == kJump && HasFields(d->map, at, 3) && pos > n->start &&
        static_cast<uint64_t>(pos) <= static_cast<uint64_t>(n->start) + n->length &&
        HookMatch(hook, Field(d->map, at, 1))) {
      *p = pos;
      *dest = Field(d->map, at, 0);
      *fade = Field(d->map, at, 2);
      return true;
    }
    at += size;
  }
  return false;
}

void LookAhead(MelosDispatch* d) {
  MelosStream* s = d->stream;
  if (!s || !d->regions || !MapValid(d)) return;
  MelosRegion* last = LastNode(d);
  // Newly buffered bytes belong to the last node: everything buffered minus what the list already
  // covers. Example: nodes of 100 and 50 with 180 buffered give the last node 50 + 180 - 150 = 80.
  const int64_t grown = static_cast<int64_t>(last->length) + Buffered(s) -
                        static_cast<int64_t>(LengthBefore(d, nullptr));
  last->length = static_cast<uint32_t>(std::clamp<int64_t>(grown, 0, 0x7FFFFFFF));
  int32_t hook = d->track->hook.load();
  // Tail nodes are skipped, since their bytes are played out and never searched for jumps.
  for (MelosRegion* n = d->regions; n; n = n->next) {
    if (n->tail) continue;
    uint32_t p = 0, dest = 0, fade = 0;
    if (FindJump(d, n, &hook, &p, &dest, &fade)) {
      PrepareJump(d, n, p, dest, fade, false);
    } else if (n->next) {
      StreamTruncate(s, static_cast<int64_t>(LengthBefore(d, n)) + n->length);
      FreeAfter(n);
      StreamReposition(s, d->track->sound, n->start + n->length);
      break;
    }
  }
}

// --- mixing ------------------------------------------------------------------

// Plays up to `frames` output frames of the tail at offset.
void MixTail(MelosDispatch* d, int frames, int rate, int offset) {
  MelosTrack* t = d->track;
  const int64_t frameBits = static_cast<int64_t>(d->fadeBits) * d->fadeChannels;
  // A pitch of 256 plays at the source rate.
  const int64_t sourceRate = static_cast<int64_t>(d->fadeRate) * t->pitch >> 8;
  if (frameBits <= 0 || frameBits % 8 || sourceRate <= 0 || rate <= 0 || frames <= 0) {
    FadeFree(d);
    return;
  }
  const int64_t held = static_cast<int64_t>(d->fadeHeld) * 8 / frameBits;
  // Source frames that the output frames need. Example: 22050 Hz source, pitch 256, 44100 Hz
  // output, 512 frames gives 256 frames.
  const int64_t needed = static_cast<int64_t>(frames) * sourceRate / rate;
  if (held == 0) {
    FadeFree(d);
    return;
  }
  if (needed == 0) return;
  const int64_t take = std::min(held, needed);
  // When the tail runs out first, it covers only the output frames that its frames give.
  const int out = take == needed ? frames : static_cast<int>(take * rate / sourceRate);
  const int32_t bytes = static_cast<int32_t>(take * frameBits / 8);
  // The volume is taken from the level before this piece's step. A full level (127) gives (127 +
  // 1) × volume >> 7, which is the whole volume.
  const int volume = ((d->fadeLevel >> 16) + 1) * t->effectiveVolume >> 7;
  const int64_t level =
      static_cast<int64_t>(d->fadeLevel) + static_cast<int64_t>(bytes) * d->fadeStep;
  d->fadeLevel = static_cast<int32_t>(std::clamp<int64_t>(level, 0, kLevelFull));
  MelosMixer_Mix(d->fadeBuffer + d->fadeOffset, static_cast<int>(take), d->fadeBits,
                 d->fadeChannels, d->swap, out, offset, volume, t->pan);
  d->fadeOffset += bytes;
  d->fadeHeld -= bytes;
  if (d->fadeHeld <= 0) FadeFree(d);
}

}  // namespace

// --- module entry points -----------------------------------------------------

int MelosDispatch_Init(void) {
  const int32_t* cfg = Melos_Config();
  RegionBuffers& b = g_buffers;
  b = RegionBuffers{};
  const int large = cfg[MELOS_CFG_LARGE_REGIONS];
  const int small = cfg[MELOS_CFG_SMALL_REGIONS];
  const int32_t largeSize = cfg[MELOS_CFG_LARGE_REGION_SIZE];
  const int32_t smallSize = cfg[MELOS_CFG_SMALL_REGION_SIZE];
  // At most 64 buffers in all, and no more than 1 GiB for them together.
  if (large < 0 || small < 0 || large + small > 64 || largeSize < 0 || smallSize < 0 ||
      static_cast<int64_t>(large) * largeSize + static_cast<int64_t>(small) * smallSize >
          (1ll << 30))
    return -1;
  b.large = large;
  b.largeSize = largeSize;
  b.smallSize = smallSize;
  size_t at = 0;
  for (int i = 0; i < large + small; ++i) {
    const int32_t size = i < large ? largeSize : smallSize;
    b.offset.push_back(at);
    b.size.push_back(size);
    b.inUse.push_back(0);
    at += static_cast<size_t>(size);
  }
  b.memory.assign(at, 0);
  for (MelosStream& s : g_streams) {
    s.open = 0;
    s.sound = 0;
  }
  for (MelosRegion& n : g_nodes) NodeFree(&n);
  for (MelosDispatch& d : g_dispatch) {
    // Every dispatch starts zeroed. The fade index is then set to -1 (no buffer), and the WAVE
    // walk state is rebuilt as a fresh value.
    std::memset(static_cast<void*>(&d), 0, sizeof d);
    d.fadeBufferIndex = -1;
    d.wave = WaveWalk{};
  }
  g_lastServiced = nullptr;
  if (!g_dispatchMutex) g_dispatchMutex = kv_Mutex_Create();
  return 0;
}

void MelosDispatch_Free(void) {
  // The buffers' memory goes, so the dispatches' pointers into it are cleared as well.
  g_buffers = RegionBuffers{};
  for (MelosDispatch& d : g_dispatch) {
    d.fadeBuffer = nullptr;
    d.fadeBufferIndex = -1;
  }
}

MelosDispatch* MelosDispatch_Get(int index) {
  return &g_dispatch[index];
}

int MelosDispatch_Start(MelosTrack* track, int32_t block) {
  MelosDispatch* d = track->dispatch;
  // Any tail from the track's last sound is given up, and the map is cleared so Prepare reads a
  // new header.
  FadeFree(d);
  SetWord(d->map, 0, 0);
  d->regionLeft = 0;
  d->position = 0;
  d->bits = d->rate = d->channels = d->swap = 0;
  d->stream = nullptr;
  d->streamBlock = block;
  d->jumpReady = 0;
  d->wave = WaveWalk{};
  // Block 0 means a resident sound, read from the host's memory.
  if (block) {
    d->stream = StreamOpen(track->sound, block, kReserve);
    if (!d->stream) {
      kv_Log_Printf("[Melos] - sound %d: no stream for memory block %d", track->sound, block);
      return -1;
    }
    FreeAllNodes(d);
    d->end = 0;
  }
  const int result = ProcessMap(d);
  // -3 means the header has not yet arrived, and the track still starts; Mix retries the map step.
  if (result == 0 || result == -3) return 0;
  MelosDispatch_Release(d);
  return -1;
}

void MelosDispatch_Release(MelosDispatch* d) {
  StreamClose(d->stream);
  d->stream = nullptr;
  FreeAllNodes(d);
  FadeFree(d);
}

int MelosDispatch_Mix(MelosTrack* track, int frames, int rate) {
  MelosDispatch* d = track->dispatch;
  const int32_t pitch = track->pitch;
  // Jump points in newly buffered bytes are cut before any of those bytes are consumed.
  if (d->stream && d->regions) LookAhead(d);
  // A tail already held is mixed from the start of the block, over the destination.
  if (d->fadeBuffer) MixTail(d, frames, rate, 0);
  int s = 0;
  // A map of tiny regions that jump back on themselves can play pieces that
  // cover no output frame; the block ends after so many pieces.
  for (int pieces = 0; pieces < kMaxPiecesPerMix; ++pieces) {
    if (d->regionLeft <= 0) {
      d->jumpReady = 0;
      // jumpReady is cleared first, so it reports only a tail that this map step took.
      const int result = ProcessMap(d);
      if (result != 0) {
        // With keep set, output frames the destination could not fill are counted in skipped, so
        // later pieces drop as many and stay in time with the tail.
        if (d->fadeBuffer && d->keep) d->skipped += frames - s;
        if (result == -1) MelosTracks_Release(track);
        return result;
      }
      if (d->jumpReady && d->fadeBuffer) MixTail(d, frames - s, rate, s);
    }
    if (s >= frames) return 0;
    const int64_t frameBits = static_cast<int64_t>(d->bits) * d->channels;
    const int64_t sourceRate = static_cast<int64_t>(d->rate) * pitch >> 8;
    if (frameBits <= 0 || frameBits % 8) {
      MelosTracks_Release(track);
      return -1;
    }
    // A pitch of 0 or below gives silence rather than a division by zero.
    if (sourceRate <= 0 || rate <= 0) return 0;
    // available and needed are in source frames, and needed follows the same rate arithmetic as
    // MixTail.
    int64_t available = static_cast<int64_t>(d->regionLeft) * 8 / frameBits;
    const int64_t needed = static_cast<int64_t>(frames - s) * sourceRate / rate;
    if (d->stream && d->stream->endOfFile) {
      // At the file's end no more bytes come: the region plays what is
      // buffered of it, and when none is left the sound ends as a map that
      // ends does (a file cut short, or a header whose data is not there).
      const int64_t buffered = static_cast<int64_t>(Buffered(d->stream)) * 8 / frameBits;
      if (buffered == 0 && available > 0)
        kv_Log_Printf(
            "[Melos] - sound %d: the file ends %d bytes before its region does, the "
            "sound ends",
            track->sound, d->regionLeft);
      available = std::min(available, buffered);
    }
    if (available == 0) {
      MelosTracks_Release(track);
      return -1;
    }
    // Fewer output frames left than one source frame covers: the block is done.
    if (needed == 0) return 0;
    const int64_t take = std::min(available, needed);
    // When the region runs out first, it covers only the output frames that its frames give.
    const int out = take == needed ? frames - s : static_cast<int>(take * rate / sourceRate);
    const int32_t bytes = static_cast<int32_t>(take * frameBits / 8);
    const uint8_t* src = nullptr;
    if (d->stream) {
      src = StreamConsume(d->stream, bytes);
      // The bytes have not arrived yet. The block ends without error and the look-ahead runs on
      // the bytes that are buffered.
      if (!src) {
        d->end = 1;
        if (d->fadeBuffer && d->keep) d->skipped += frames - s;
        MelosDispatch_ProcessJumps();
        return 0;
      }
      if (d->regions) {
        // The head node follows the ring's read position in file offsets, which keeps LookAhead
        // and PrepareJump positions right.
        d->regions->start += static_cast<uint32_t>(bytes);
        d->regions->length -= std::min(d->regions->length, static_cast<uint32_t>(bytes));
      }
    } else {
      uint32_t loaded = 0;
      const uint8_t* base = MelosHost_SampleBase(track->sound, &loaded);
      // The resident range must lie inside what the host has loaded.
      if (!base || static_cast<uint64_t>(d->position) + static_cast<uint64_t>(bytes) > loaded) {
        MelosTracks_Release(track);
        return -1;
      }
      src = base + d->position;
    }
    int volume = track->effectiveVolume;
    int drop = 0;
    int64_t dropSource = 0;
    if (d->fadeBuffer) {
      // Drops the first `drop` output frames of this piece and as many source frames in
      // proportion, mixing the rest from output offset s on.
      if (d->keep && d->skipped > 0) {
        drop = std::min(d->skipped, out);
        d->skipped -= drop;
        dropSource = out > 0 ? take * drop / out : 0;
      }
      // The destination rises as the tail falls. Its first piece sets the step so the level
      // reaches 0 after the tail's held bytes: 8820 bytes give a step of -(8323072 / 8820) = -943.
      volume = (128 - (d->fadeLevel >> 16)) * track->effectiveVolume >> 7;
      if (d->fadeStep == 0) d->fadeStep = -(kLevelFull / std::max(d->fadeHeld, 2));
    }
    MelosMixer_Mix(src + dropSource * frameBits / 8, static_cast<int>(take - dropSource), d->bits,
                   d->channels, d->swap, out - drop, s, volume, track->pan);
    d->position += static_cast<uint32_t>(bytes);
    d->regionLeft -= bytes;
    s += out;
  }
  return 0;
}

void MelosDispatch_ProcessJumps(void) {
  // Lock held while every streamed track's look-ahead runs.
  MelosLockGuard lock;
  for (int i = 0; i < MelosTracks_Count(); ++i) {
    MelosDispatch* d = &g_dispatch[i];
    if (d->track && d->track->sound && d->stream && d->regions) LookAhead(d);
  }
}

// --- stream service, switch, feed, info ----------------------------------------

namespace {

void ServiceOne(MelosStream* s) {
  // The file size is measured once per position change, by seeking to the end (whence 2).
  if (s->fileSize == 0) {
    const int32_t size = MelosHost_Seek(s->sound, 0, 2);
    s->fileSize = size > 0 ? static_cast<uint32_t>(size) : 0;
  }
  // Free space in the ring minus 4 bytes, so write never catches up with read. Example: read ==
  // write gives ringSize - 4.
  int32_t room = s->read - s->write;
  if (room <= 0) room += s->ringSize;
  room -= 4;
  const int64_t left = static_cast<int64_t>(s->fileSize) - s->filePosition;
  if (left <= 0) s->endOfFile = 1;
  // A read is at most one chunk, the free space, or what is left of the file.
  int64_t amount = std::min<int64_t>({s->readChunk, room, left});
  while (amount > 0) {
    // A piece stops at the ring's end; the next piece starts again at offset 0.
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(amount, s->ringSize - s->write));
    if (MelosHost_Seek(s->sound, static_cast<int32_t>(s->filePosition), 0) !=
        static_cast<int32_t>(s->filePosition)) {
      s->endOfFile = 1;
      return;
    }
    s->reset = 0;
    const int32_t sound = s->sound;
    uint8_t* target = s->ring + s->write;
    // The lock is released for the host read, so the stream may be repositioned, skipped or closed
    // meanwhile. Then the bytes are dropped and nothing moves.
    MelosLock_Leave();
    int32_t n = MelosHost_Read(sound, target, piece);
    MelosLock_Enter();
    if (s->reset.load() || !s->open) return;
    n = std::clamp(n, 0, piece);
    // A read that gives nothing where the measured size promised bytes (a
    // damaged compressed block, a file cut while open): the file ends here,
    // so the sound ends rather than waiting for bytes that never come.
    if (n == 0) s->endOfFile = 1;
    s->write += n;
    if (s->write >= s->ringSize) s->write -= s->ringSize;
    s->filePosition += static_cast<uint32_t>(n);
    g_lastServiced = s;
    amount -= n;
    // A short read ends the service, and the next call orders the streams afresh.
    if (n < piece) {
      g_lastServiced = nullptr;
      return;
    }
  }
}

bool Hungry(const MelosStream* s) {
  return Buffered(s) < s->refill;
}

MelosTrack* StreamTrack(int32_t sound) {
  for (MelosTrack* t = MelosTracks_Head(); t; t = t->next)
    if (t->sound == sound && t->dispatch->stream) return t;
  return nullptr;
}

}  // namespace

int Melos_ServiceStreams(void) {
  if (!Melos_IsStarted()) return -1;
  MelosLockGuard lock;
  MelosDispatch_ProcessJumps();
  MelosStream* a = nullptr;
  MelosStream* b = nullptr;
  // Only the first two open streams that have not reached their file's end are serviced.
  for (MelosStream& s : g_streams) {
    if (!s.open || s.endOfFile) continue;
    if (!a)
      a = &s;
    else if (!b)
      b = &s;
  }
  if (!a) return 0;
  if (!b) {
    ServiceOne(a);
    return 0;
  }
  const bool hungryA = Hungry(a);
  const bool hungryB = Hungry(b);
  const bool aLast = g_lastServiced == a;
  // Both hungry: the one read in full last time goes first. Neither hungry: one of them is topped
  // up anyway.
  if (hungryA && hungryB) {
    MelosStream* first = aLast ? a : b;
    MelosStream* second = aLast ? b : a;
    ServiceOne(first);
    if (second->open) ServiceOne(second);
  } else if (hungryA) {
    ServiceOne(a);
  } else if (hungryB) {
    ServiceOne(b);
  } else {
    ServiceOne(aLast ? a : b);
  }
  return 0;
}

int Melos_SwitchStream(int32_t oldSound, int32_t newSound, int32_t fadeMs, int32_t keepA,
                       int32_t keepB) {
  if (!Melos_IsStarted()) return -1;
  // The fade is limited to 0 to 2000 ms.
  fadeMs = std::clamp(fadeMs, 0, 2000);
  MelosLockGuard lock;
  MelosTrack* t = StreamTrack(oldSound);
  if (!t) return -1;
  MelosDispatch* d = t->dispatch;
  MelosStream* s = d->stream;
  if (d->regions && (d->bits == 0 || d->channels == 0)) return -1;
  FadeFree(d);
  const int64_t frameBytes = static_cast<int64_t>(d->bits) * d->channels / 8;
  int64_t tail = static_cast<int64_t>(d->channels) * d->bits *
                     (static_cast<int64_t>(d->rate) * fadeMs / 1000) >>
                 3;
  // The tail is capped to the head region's buffered bytes and rounded down to whole frames.
  if (d->regions) tail = std::min<int64_t>(tail, d->regions->length);
  if (frameBytes > 0) tail -= tail % frameBytes;
  int32_t granted = 0;
  if (tail > 0 && FadeTake(d, static_cast<int32_t>(tail), &granted)) {
    // The bytes are peeked, not consumed, since the whole ring is dropped below. Any part not
    // buffered is filled with silence.
    const int32_t have = std::min(granted, Buffered(s));
    int32_t done = 0;
    while (done < have) {
      const int32_t piece = std::min(have - done, kReserve);
      const uint8_t* p = StreamPeek(s, done, piece);
      if (!p) break;
      std::memcpy(d->fadeBuffer + done, p, static_cast<size_t>(piece));
      done += piece;
    }
    std::memset(d->fadeBuffer + done, 0, static_cast<size_t>(granted - done));
    // The tail plays from the next Mix call at offset 0, and the new sound's first piece sets the
    // fade step.
    d->fadeHeld = granted;
    d->keep = (keepA || keepB) ? 1 : 0;
  }
  Melos_RemoveFades(oldSound, -1);
  Melos_RemoveTriggers(oldSound);
  t->sound = newSound;
  // The old sound's bytes are dropped before the stream reads the new sound.
  StreamSkip(s, Buffered(s));
  // With keep, the new sound is read from the same position under the same map and region, and the
  // head node starts there empty.
  if ((keepA || keepB) && d->regions) {
    StreamReposition(s, newSound, d->position);
    FreeAfter(d->regions);
    d->regions->length = 0;
    d->regions->start = d->position;
    return 0;
  }
  // Otherwise the new sound starts from its header, as MelosDispatch_Start does.
  StreamReposition(s, newSound, 0);
  FreeAllNodes(d);
  SetWord(d->map, 0, 0);
  d->wave = WaveWalk{};
  d->regionLeft = 0;
  d->position = 0;
  const int result = ProcessMap(d);
  if (result == 0 || result == -3) return 0;
  MelosTracks_Release(t);
  return -1;
}

int Melos_FeedStream(int32_t sound, const uint8_t* data, int32_t length, int32_t end) {
  if (!Melos_IsStarted()) return -1;
  MelosLockGuard lock;
  MelosTrack* t = StreamTrack(sound);
  if (!t || !data || length < 0) return -1;
  MelosStream* s = t->dispatch->stream;
  // Data larger than the whole ring can never fit.
  if (length + 4 > s->ringSize) return -5;
  const int32_t free = s->ringSize - Buffered(s);
  if (free < length + 4) {
    // Drop the oldest data in units of 12 bytes.
    const int32_t drop = (length - free + 4) / 12 * 12 + 12;
    // When too little is buffered to drop, the write goes ahead without it.
    if (drop <= Buffered(s)) {
      s->read = (s->read + drop) % s->ringSize;
      s->reset = 1;
    }
  }
  for (int32_t done = 0; done < length;) {
    const int32_t piece = std::min(length - done, s->ringSize - s->write);
    std::memcpy(s->ring + s->write, data + done, static_cast<size_t>(piece));
    s->write = (s->write + piece) % s->ringSize;
    done += piece;
  }
  s->filePosition += static_cast<uint32_t>(length);
  s->endOfFile = end ? 1 : 0;
  return 0;
}

int Melos_GetStreamInfo(int32_t sound, int32_t* size, int32_t* threshold, int32_t* buffered,
                        int32_t* end) {
  if (!Melos_IsStarted()) return -1;
  MelosLockGuard lock;
  // The look-ahead runs first, so the count reflects any cut it makes.
  MelosDispatch_ProcessJumps();
  MelosTrack* t = StreamTrack(sound);
  if (!t) return -1;
  const MelosStream* s = t->dispatch->stream;
  if (size) *size = s->ringSize;
  if (threshold) *threshold = s->refill;
  if (buffered) *buffered = Buffered(s);
  if (end) *end = s->endOfFile;
  return 0;
}

// --- save and restore ----------------------------------------------------------

namespace {

// Restored records, read before the tracks are relinked.
struct SavedRecord {
  // Whether the record had a stream open, and whether its fields passed the checks.
  bool stream;
  bool valid;
};
SavedRecord g_saved[MELOS_MAX_TRACKS];

}  // namespace

// Each track gets a fixed record of little-endian words: the format, position and region at 8, the
// map at 32, the stream flag as 64 bits at 2080, the block at 2088, the end flag at 2100 and the
// fade fields at 2112. The ring's bytes, the region list and the fade buffer's bytes are not
// written.
int MelosDispatch_Save(uint8_t* buffer, int32_t room) {
  if (room < MELOS_DISPATCH_BLOCK) return -5;
  for (int i = 0; i < MELOS_MAX_TRACKS; ++i) {
    uint8_t* p = buffer + i * MELOS_DISPATCH_RECORD;
    const MelosDispatch& d = g_dispatch[i];
    std::memset(p, 0, MELOS_DISPATCH_RECORD);
    const int32_t head[6] = {
        d.bits, d.rate, d.channels, d.swap, static_cast<int32_t>(d.position), d.regionLeft};
    for (int k = 0; k < 6; ++k) Melos_PutLE32(p + 8 + 4 * k, static_cast<uint32_t>(head[k]));
    std::memcpy(p + 32, d.map, MELOS_MAP_SIZE);
    Melos_PutLE64(p + 2080, d.stream ? 1 : 0);
    Melos_PutLE32(p + 2088, static_cast<uint32_t>(d.streamBlock));
    Melos_PutLE32(p + 2100, static_cast<uint32_t>(d.end));
    const int32_t fade[9] = {d.fadeOffset, d.fadeHeld, d.fadeBits,  d.fadeRate, d.fadeChannels,
                             d.keep,       d.skipped,  d.fadeLevel, d.fadeStep};
    for (int k = 0; k < 9; ++k) Melos_PutLE32(p + 2112 + 4 * k, static_cast<uint32_t>(fade[k]));
  }
  return MELOS_DISPATCH_BLOCK;
}

int MelosDispatch_Restore(const uint8_t* buffer, uint32_t size) {
  if (size < static_cast<uint32_t>(MELOS_DISPATCH_BLOCK)) return -1;
  // Every stream, fade buffer and region node is released before any record is read.
  for (MelosDispatch& d : g_dispatch) {
    StreamClose(d.stream);
    d.stream = nullptr;
    d.regions = nullptr;
    d.fadeBuffer = nullptr;
    d.fadeBufferIndex = -1;
  }
  std::fill(g_buffers.inUse.begin(), g_buffers.inUse.end(), 0);
  for (MelosRegion& n : g_nodes) NodeFree(&n);
  for (int i = 0; i < MELOS_MAX_TRACKS; ++i) {
    const uint8_t* p = buffer + i * MELOS_DISPATCH_RECORD;
    MelosDispatch& d = g_dispatch[i];
    d.bits = static_cast<int32_t>(Melos_LE32(p + 8));
    d.rate = static_cast<int32_t>(Melos_LE32(p + 12));
    d.channels = static_cast<int32_t>(Melos_LE32(p + 16));
    d.swap = static_cast<int32_t>(Melos_LE32(p + 20));
    d.position = Melos_LE32(p + 24);
    d.regionLeft = static_cast<int32_t>(Melos_LE32(p + 28));
    std::memcpy(d.map, p + 32, MELOS_MAP_SIZE);
    const bool stream = (Melos_LE32(p + 2080) | Melos_LE32(p + 2084)) != 0;
    d.streamBlock = static_cast<int32_t>(Melos_LE32(p + 2088));
    d.end = static_cast<int32_t>(Melos_LE32(p + 2100));
    // The tail's bytes were not saved, so nothing is held. keep is read back from the fade fields,
    // and skipped and the fade are reset.
    d.fadeOffset = d.fadeHeld = 0;
    d.keep = static_cast<int32_t>(Melos_LE32(p + 2132));
    d.skipped = 0;
    d.fadeLevel = kLevelFull;
    d.fadeStep = 0;
    d.jumpReady = 0;
    // An all-zero format means no FRMT event has been seen yet.
    const bool formatSet = d.bits != 0 || d.rate != 0 || d.channels != 0;
    const bool formatOk =
        !formatSet ||
        Sound_FormatPlays(nullptr, static_cast<uint32_t>(d.bits), static_cast<uint32_t>(d.channels),
                          static_cast<uint32_t>(d.rate), nullptr, 0);
    const bool mapOk = Word(d.map, 0) == 0 || MapCheck(d.map);
    // A streamed record must name block 1 or 2.
    const bool blockOk = !stream || d.streamBlock == 1 || d.streamBlock == 2;
    g_saved[i] = {stream, formatOk && mapOk && blockOk && d.regionLeft >= 0};
    // A record that fails a check keeps no map and no region, so its next map step ends the sound.
    if (!g_saved[i].valid) {
      SetWord(d.map, 0, 0);
      d.regionLeft = 0;
    }
  }
  return MELOS_DISPATCH_BLOCK;
}

// The check result of the last restore for this track.
bool MelosDispatch_RecordSound(int index) {
  return g_saved[index].valid;
}

// Runs after the tracks are relinked. It reopens each saved stream at its saved position.
void MelosDispatch_Reopen(void) {
  for (int i = 0; i < MelosTracks_Count(); ++i) {
    MelosDispatch& d = g_dispatch[i];
    FadeFree(&d);
    FreeAllNodes(&d);
    d.wave = WaveWalk{};
    MelosTrack* t = d.track;
    if (!t || !t->sound || !g_saved[i].stream) {
      d.stream = nullptr;
      continue;
    }
    d.stream = StreamOpen(t->sound, d.streamBlock, kReserve);
    if (!d.stream) continue;
    StreamReposition(d.stream, t->sound, d.position);
    // A region in progress gets an empty head node at the position, for LookAhead to grow.
    if (d.regionLeft > 0) d.regions = NodeTake(d.position, 0, 0);
  }
}
