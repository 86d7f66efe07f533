// Sound file formats (see MelosFormats.h).
#include "melos/MelosFormats.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "melos/MelosBytes.h"
#include "melos/MelosVima.h"
#include "platform/kv_Platform.h"

namespace {

// Gives the bytes from at to size, 0 when at is past the end, capped at UINT32_MAX.
uint32_t Remaining(uint64_t size, uint64_t at) {
  return at >= size ? 0 : static_cast<uint32_t>(std::min<uint64_t>(size - at, UINT32_MAX));
}

// The readers of the inner files parse the size bytes at p; the data size is
// cut to streamSize, the length of the whole stream p starts (the file's own
// size, or an MCMP file's decoded length when p is its first block), and the
// bytes present to size.
int ReadMelo(const uint8_t* p, uint32_t size, SoundHeader* h, uint64_t streamSize) {
  if (size < 16 || !Melos_Tag(p, "Melo") || !Melos_Tag(p + 8, "MAP ")) return 0;
  const uint64_t mapLength = Melos_BE32(p + 12);
  const uint64_t dataTag = 16 + mapLength;
  // At least 28 map bytes are needed to hold FRMT's bits, rate and channels at 16, 20 and 24 past
  // its tag. For example, a map length of 56 puts "DATA" at 72 and the samples at 80, the layout
  // MeloHeader_Write produces.
  if (mapLength < 28 || dataTag + 8 > size || !Melos_Tag(p + dataTag, "DATA")) return 0;
  const uint8_t* frmt = p + 16;
  if (!Melos_Tag(frmt, "FRMT")) return 0;
  h->bits = static_cast<int>(Melos_BE32(frmt + 16));
  h->rate = static_cast<int>(Melos_BE32(frmt + 20));
  h->channels = static_cast<int>(Melos_BE32(frmt + 24));
  h->littleEndian = 0;
  h->samples = p + dataTag + 8;
  // dataSize is the chunk's declared length cut to what the stream holds after the DATA header;
  // presentSize is further cut to this buffer.
  h->dataSize = std::min(Melos_BE32(p + dataTag + 4), Remaining(streamSize, dataTag + 8));
  h->presentSize = std::min(h->dataSize, Remaining(size, dataTag + 8));
  return SOUND_MELO;
}

int ReadWave(const uint8_t* p, uint32_t size, SoundHeader* h, uint64_t streamSize) {
  WaveWalk walk;
  // The incremental walk runs once over the whole buffer from offset 0.
  const int walked = Wave_Walk(&walk, p, 0, size);
  if (walked != WAVE_FOUND) {
    // The walk wants bytes past the whole file: "data" is not in it.
    h->refused =
        walked == WAVE_REFUSED ? walk.refused : "a WAVE file whose \"data\" chunk was not found";
    return 0;
  }
  h->channels = walk.channels;
  h->rate = walk.rate;
  h->bits = walk.bits;
  h->littleEndian = 1;
  h->samples = p + walk.dataOffset;
  h->dataSize = std::min(walk.dataLength, Remaining(streamSize, walk.dataOffset));
  h->presentSize = std::min(h->dataSize, Remaining(size, walk.dataOffset));
  return SOUND_WAVE;
}

int ReadAiff(const uint8_t* p, uint32_t size, SoundHeader* h) {
  if (size < 30 || !Melos_Tag(p, "FORM") || std::memcmp(p + 8, "AIFFCOMM", 8) != 0) return 0;
  // Channels and bits come from the low bytes of their big-endian fields. The rate comes from the
  // exponent byte of the 80-bit rate alone: 14 reads as 44100, 12 as 11025, and anything else as
  // 22050.
  h->channels = p[21];
  h->bits = p[27];
  h->rate = p[29] == 14 ? 44100 : (p[29] == 12 ? 11025 : 22050);
  h->littleEndian = 0;
  // Chunks are walked from 12. Each step adds the length plus its 8-byte header, with no pad for
  // odd lengths.
  uint64_t at = 12;
  while (at + 8 <= size) {
    const uint32_t length = Melos_BE32(p + at + 4);
    if (Melos_Tag(p + at, "SSND")) {
      // SSND's first 8 bytes are an offset and a block size, so the samples start 16 bytes past
      // the chunk's tag.
      if (length < 8 || at + 16 > size) return 0;
      h->samples = p + at + 16;
      h->dataSize = std::min(length - 8, Remaining(size, at + 16));
      h->presentSize = h->dataSize;
      return SOUND_AIFF;
    }
    at += static_cast<uint64_t>(length) + 8;
  }
  return 0;
}

// The bytes of an MCMP file's first block (the inner file's header, stored),
// and the length of the decoded stream (every block's decoded size).
bool McmpFirstBlock(const uint8_t* p, uint32_t size, const uint8_t** inner, uint32_t* innerSize,
                    uint64_t* streamSize) {
  // The MCMP layout is the tag, a 16-bit block count at 4, then 9-byte entries from 6, a 16-bit
  // names length, the names, and then the blocks' stored bytes.
  if (size < 8 || !Melos_Tag(p, "MCMP")) return false;
  const uint32_t n = Melos_BE16(p + 4);
  const uint64_t table = 6 + 9ull * n;
  if (n == 0 || table + 2 > size) return false;
  const uint64_t names = Melos_BE16(p + table);
  const uint64_t first = table + 2 + names;
  if (first > size) return false;
  *inner = p + first;
  *innerSize = std::min(Melos_BE32(p + 6 + 5), Remaining(size, first));
  *streamSize = 0;
  // streamSize is the sum of each entry's decoded size (entry bytes 1 to 4), the same total
  // Mcmp_Open computes.
  for (uint32_t k = 0; k < n; ++k) *streamSize += Melos_BE32(p + 6 + 9 * k + 1);
  return true;
}

// Four bytes that can be a chunk's tag: printable characters.
bool TagLike(const uint8_t* p) {
  // 0x20 to 0x7E is the printable ASCII range.
  for (int i = 0; i < 4; ++i)
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  return true;
}

constexpr uint16_t kWavePcm = 1;
constexpr uint16_t kWaveFloat = 3;
constexpr uint16_t kWaveExtensible = 0xFFFE;
// The sub-formats' GUIDs of the extensible form: the format's number in the
// first four bytes, then these twelve.
constexpr uint8_t kWaveGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                       0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr const char* kWaveNotPcm = "a WAVE file whose samples are not PCM";
constexpr const char* kWaveFloatNotPcm = "a WAVE file whose samples are not PCM but floating point";
constexpr uint32_t kChunksBetweenQuitChecks = 65536;

int Refuse(WaveWalk* w, const char* why) {
  w->refused = why;
  return WAVE_REFUSED;
}

}  // namespace

// The file can be fed in pieces: bytes holds count bytes starting at file offset base, and w
// carries the state between calls, with a zeroed w starting a new walk. WAVE_MORE asks for bytes
// from w->next on. A found or refused result repeats on later calls.
int Wave_Walk(WaveWalk* w, const uint8_t* bytes, uint64_t base, uint64_t count) {
  if (w->refused) return WAVE_REFUSED;
  if (w->end != 0 && w->dataOffset != 0) return WAVE_FOUND;
  const uint64_t have = base + count;  // the file offset past the bytes given
  // Turns a file offset into a pointer into the given piece; only offsets from base up to have are
  // valid.
  const auto at = [&](uint64_t offset) { return bytes + (offset - base); };
  if (w->end == 0) {
    // The RIFF header must come in a piece starting at offset 0 and holding at least 12 bytes.
    if (base != 0 || have < 12) return WAVE_MORE;
    if (!Melos_Tag(at(0), "RIFF") || !Melos_Tag(at(8), "WAVE"))
      return Refuse(w, "not a RIFF WAVE file");
    const uint32_t riffSize = Melos_LE32(at(4));
    // A tool writing to a stream cannot go back to fill the size in: 0 says
    // nothing, and the chunks run on to the file's end.
    w->openEnded = riffSize == 0;
    // The RIFF size counts from byte 8, so the chunks end at riffSize + 8.
    w->end = w->openEnded ? UINT64_MAX : static_cast<uint64_t>(riffSize) + 8;
    w->next = 12;
  }
  // A piece starting after the next chunk is of no use; the caller must resend from w->next.
  if (w->next < base) return WAVE_MORE;
  for (uint32_t chunks = 1;; ++chunks) {
    // A file of millions of empty chunks is walked in tens of milliseconds;
    // a quit still need not wait for it.
    if (chunks % kChunksBetweenQuitChecks == 0 && kv_Platform_QuitPending())
      return Refuse(w, SOUND_CUT_BY_QUIT);
    if (w->afterOdd && w->next + 4 <= w->end) {
      // RIFF pads a chunk of odd size to an even one with a zero byte. A
      // writer that left it out put the next chunk's tag there instead,
      // which never starts with a zero: that chunk is read where it stands.
      if (w->next + 4 > have) return WAVE_MORE;
      if (*at(w->next) == 0 || !TagLike(at(w->next))) ++w->next;
    }
    w->afterOdd = false;
    // Reaching the RIFF end without "data" is a refusal, not a request for more.
    if (w->next + 8 > w->end) return Refuse(w, "a WAVE file whose \"data\" chunk was not found");
    if (w->next + 8 > have) return WAVE_MORE;
    const uint8_t* header = at(w->next);
    const uint32_t length = Melos_LE32(header + 4);
    if (Melos_Tag(header, "data")) {
      // The format must already be known when the samples are found.
      if (!w->format) return Refuse(w, "a WAVE file whose \"data\" chunk comes before \"fmt \"");
      w->dataOffset = w->next + 8;
      // Sizes left unwritten: the samples are the rest of the file.
      w->dataLength = w->openEnded && length == 0 ? UINT32_MAX : length;
      return WAVE_FOUND;
    }
    // Only the first "fmt " chunk is read; later ones are skipped like any other chunk.
    if (Melos_Tag(header, "fmt ") && !w->format) {
      if (length < 16) return Refuse(w, "a WAVE file whose \"fmt \" chunk is too short");
      // 24 covers the 8-byte header and the 16 basic format bytes; the walk waits rather than read
      // short.
      if (w->next + 24 > have) return WAVE_MORE;
      const uint8_t* f = header + 8;
      const uint16_t tag = Melos_LE16(f);
      if (tag == kWaveExtensible) {
        // The extensible form (what tools write for more than 2 channels,
        // 16 bits or 48 kHz): cbSize 22, the valid bits, the speakers'
        // mask, and the sub-format's GUID, whose first word is the format.
        if (length < 40)
          return Refuse(w, "a WAVE file whose extensible \"fmt \" chunk is too short");
        if (w->next + 48 > have) return WAVE_MORE;
        // The sub-format's number sits at f + 24, followed at f + 28 by the fixed GUID tail.
        if (std::memcmp(f + 28, kWaveGuidTail, sizeof kWaveGuidTail) != 0)
          return Refuse(w, kWaveNotPcm);
        if (Melos_LE32(f + 24) == kWaveFloat) return Refuse(w, kWaveFloatNotPcm);
        if (Melos_LE32(f + 24) != kWavePcm) return Refuse(w, kWaveNotPcm);
      } else if (tag == kWaveFloat) {
        return Refuse(w, kWaveFloatNotPcm);
      } else if (tag != kWavePcm) {
        return Refuse(w, kWaveNotPcm);
      }
      // Every accepted form keeps channels at 2, rate at 4 and bits per sample at 14.
      w->channels = Melos_LE16(f + 2);
      w->rate = static_cast<int>(Melos_LE32(f + 4));
      w->bits = Melos_LE16(f + 14);
      w->format = true;
    }
    // Even a zero-length chunk advances by its 8-byte header, so the walk always moves on.
    w->next += static_cast<uint64_t>(length) + 8;
    w->afterOdd = (length & 1) != 0;
  }
}

// Returns true when the engine can play the format. Otherwise it writes a reason into why, when
// given, and returns false. Bits, channels and rate are checked in that order, so only the first
// problem is reported.
bool Sound_FormatPlays(const char* kind, uint32_t bits, uint32_t channels, uint32_t rate, char* why,
                       size_t room) {
  const char* name = kind ? kind : "a sound";
  if (bits != 8 && bits != 16) {
    if (why)
      std::snprintf(why, room, "%s of %u-bit samples, where the engine plays 8 or 16 bits", name,
                    bits);
  } else if (channels != 1 && channels != 2) {
    if (why)
      std::snprintf(why, room, "%s of %u channels, where the engine plays 1 or 2", name, channels);
  } else if (rate == 0 || rate > SOUND_MOST_RATE) {
    if (why)
      std::snprintf(why, room, "%s of %u Hz, where the engine plays 1 to %u Hz", name, rate,
                    SOUND_MOST_RATE);
  } else {
    return true;
  }
  return false;
}

bool Sound_IsRf64(const uint8_t* buffer, uint32_t size) {
  // Tests the leading tag alone.
  return buffer && size >= 4 && (Melos_Tag(buffer, "RF64") || Melos_Tag(buffer, "BW64"));
}

// Dispatches on the first four bytes and returns the SOUND_ type. On 0, header->refused holds a
// reason when a reader gave one. Unknown leading bytes are taken as headerless 44100 Hz samples
// only when the raw guess says 16 bits.
int Sound_ReadHeader(const uint8_t* buffer, uint32_t size, SoundHeader* header) {
  *header = SoundHeader{};
  if (!buffer || size < 4) return 0;
  SoundHeader h{};
  int type = 0;
  if (Melos_Tag(buffer, "MCMP")) {
    const uint8_t* inner = nullptr;
    uint32_t innerSize = 0;
    uint64_t streamSize = 0;
    if (McmpFirstBlock(buffer, size, &inner, &innerSize, &streamSize)) {
      // The parse uses the first block's stored bytes with the whole decoded stream's length.
      if (ReadMelo(inner, innerSize, &h, streamSize))
        type = SOUND_MCMP_MELO;
      else if (ReadWave(inner, innerSize, &h, streamSize))
        type = SOUND_MCMP_WAVE;
    }
  } else if (Melos_Tag(buffer, "Melo")) {
    type = ReadMelo(buffer, size, &h, size);
  } else if (Melos_Tag(buffer, "RIFF")) {
    type = ReadWave(buffer, size, &h, size);
  } else if (Melos_Tag(buffer, "FORM")) {
    type = ReadAiff(buffer, size, &h);
  } else if (Sound_IsRf64(buffer, size)) {
    h.refused = SOUND_RF64_REFUSED;  // not headerless samples: a WAVE of a kind not read
  } else {
    const RawGuess g = Sound_GuessRawFormat(buffer, size);
    if (g.bits == 16) {
      type = g.littleEndian ? SOUND_RAW_LE : SOUND_RAW_BE;
      // Raw samples fill the whole buffer, so dataSize and presentSize both equal size.
      h = SoundHeader{type, 44100, 16, g.channels, g.littleEndian, size, buffer, size, nullptr};
    }
  }
  if (type == 0) {
    header->refused = h.refused;
    return 0;
  }
  // The readers return the type without storing it, so it is stored here.
  h.type = type;
  h.refused = nullptr;
  *header = h;
  return type;
}

// Writes only the header for type at out and returns its length: 80, 44 or 54, or 0 for any other
// type. out must hold that many bytes.
int MeloHeader_Write(uint8_t* out, int type, int rate, int bits, int channels, uint32_t dataSize) {
  const auto u = [](int v) { return static_cast<uint32_t>(v); };
  if (type == SOUND_MELO) {
    std::memcpy(out, "Melo", 4);
    // The Melo size covers the 80 header bytes plus the data. The map holds FRMT, REGN and STOP,
    // 56 bytes in all, and then DATA.
    Melos_PutBE32(out + 4, dataSize + 80);
    std::memcpy(out + 8, "MAP ", 4);
    Melos_PutBE32(out + 12, 56);
    std::memcpy(out + 16, "FRMT", 4);
    const uint32_t frmt[6] = {20, 80, 0, u(bits), u(rate), u(channels)};
    for (int i = 0; i < 6; ++i) Melos_PutBE32(out + 20 + 4 * i, frmt[i]);
    std::memcpy(out + 44, "REGN", 4);
    Melos_PutBE32(out + 48, 8);
    Melos_PutBE32(out + 52, 80);
    Melos_PutBE32(out + 56, dataSize);
    std::memcpy(out + 60, "STOP", 4);
    Melos_PutBE32(out + 64, 4);
    Melos_PutBE32(out + 68, dataSize + 80);
    std::memcpy(out + 72, "DATA", 4);
    Melos_PutBE32(out + 76, dataSize);
    return 80;
  }
  if (type == SOUND_WAVE) {
    std::memcpy(out, "RIFF", 4);
    // 36 is the 44-byte header minus the 8 bytes of "RIFF" and this size.
    Melos_PutLE32(out + 4, dataSize + 36);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    Melos_PutLE32(out + 16, 16);
    Melos_PutLE16(out + 20, 1);
    Melos_PutLE16(out + 22, static_cast<uint16_t>(channels));
    Melos_PutLE32(out + 24, u(rate));
    // The byte rate and block align follow from rate, bytes per sample and channels; 22050 Hz, 16
    // bits and 2 channels give 88200 and 4.
    Melos_PutLE32(out + 28, u(rate * (bits / 8) * channels));
    Melos_PutLE16(out + 32, static_cast<uint16_t>(channels * (bits / 8)));
    Melos_PutLE16(out + 34, static_cast<uint16_t>(bits));
    std::memcpy(out + 36, "data", 4);
    Melos_PutLE32(out + 40, dataSize);
    return 44;
  }
  if (type == SOUND_AIFF) {
    std::memcpy(out, "FORM", 4);
    Melos_PutBE32(out + 4, dataSize + 54);
    std::memcpy(out + 8, "AIFFCOMM", 8);
    Melos_PutBE32(out + 16, 18);
    Melos_PutBE16(out + 20, static_cast<uint16_t>(channels));
    const int frameBytes = channels * bits / 8;
    // The frame count is 0 when channels and bits give less than one byte per frame.
    Melos_PutBE32(out + 22, frameBytes > 0 ? dataSize / u(frameBytes) : 0);
    Melos_PutBE16(out + 26, static_cast<uint16_t>(bits));
    // Only the exponent byte varies, and ReadAiff reads it back at byte 29 by the same three
    // values.
    const uint8_t exponent = rate == 11025 ? 0x0C : (rate == 44100 ? 0x0E : 0x0D);
    const uint8_t extended[10] = {0x40, exponent, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    std::memcpy(out + 28, extended, 10);
    std::memcpy(out + 38, "SSND", 4);
    // The SSND length counts its 8 offset and block-size bytes.
    Melos_PutBE32(out + 42, dataSize + 8);
    Melos_PutBE32(out + 46, 0);
    Melos_PutBE32(out + 50, 0);
    return 54;
  }
  return 0;
}

// Only the first 8192 bytes are read. Each reading sums the absolute steps between neighbouring
// samples of one channel, and the smoothest reading wins, since sound changes little from sample
// to sample.
RawGuess Sound_GuessRawFormat(const uint8_t* data, uint32_t size) {
  const uint32_t n = std::min<uint32_t>(size, 8192);
  // Sums, in the order in which they are tried: 16-bit BE stereo, 16-bit LE
  // stereo, 16-bit LE mono, 8-bit stereo, 8-bit mono, 16-bit BE mono.
  uint64_t sum[6] = {};
  const auto le = [&](uint32_t i) { return static_cast<int16_t>(data[i] | data[i + 1] << 8); };
  const auto be = [&](uint32_t i) { return static_cast<int16_t>(data[i] << 8 | data[i + 1]); };
  const auto u8 = [&](uint32_t i) { return (static_cast<int>(data[i]) - 128) * 256; };
  for (uint32_t i = 2; i + 1 < n; i += 2) {
    sum[2] += static_cast<uint64_t>(std::abs(le(i) - le(i - 2)));
    sum[5] += static_cast<uint64_t>(std::abs(be(i) - be(i - 2)));
  }
  for (uint32_t i = 4; i + 1 < n; i += 2) {
    sum[1] += static_cast<uint64_t>(std::abs(le(i) - le(i - 4)));
    sum[0] += static_cast<uint64_t>(std::abs(be(i) - be(i - 4)));
  }
  for (uint32_t i = 1; i < n; ++i) sum[4] += static_cast<uint64_t>(std::abs(u8(i) - u8(i - 1)));
  for (uint32_t i = 2; i < n; ++i) sum[3] += static_cast<uint64_t>(std::abs(u8(i) - u8(i - 2)));
  static const RawGuess kReadings[6] = {{16, 2, 0}, {16, 2, 1}, {16, 1, 1},
                                        {8, 2, 1},  {8, 1, 1},  {16, 1, 0}};
  // A reading wins only when its sum is strictly below each later one. Ties therefore go to the
  // later reading, and 16-bit BE mono is the fallback.
  for (int r = 0; r < 5; ++r) {
    bool below = true;
    for (int later = r + 1; later < 6; ++later) below = below && sum[r] < sum[later];
    if (below) return kReadings[r];
  }
  return kReadings[5];
}

// Returns the n-th (from 0) event with the tag, or nullptr. Events are 8-byte headers plus their
// length, walked within the map's declared length cut to mapSize.
const uint8_t* Melo_FindEvent(const uint8_t* map, uint32_t mapSize, const char* tag, int n) {
  if (!map || mapSize < 8 || !Melos_Tag(map, "MAP ")) return nullptr;
  const uint64_t end = std::min<uint64_t>(8ull + Melos_BE32(map + 4), mapSize);
  uint64_t at = 8;
  while (at + 8 <= end) {
    // n counts down only on matching tags.
    if (Melos_Tag(map + at, tag) && n-- == 0) return map + at;
    at += 8ull + Melos_BE32(map + at + 4);
  }
  return nullptr;
}

// Estimates the byte size after converting to rate, bits and channels, where 0 keeps the source's
// value. Returns 0 for other types or unreadable data.
uint32_t Sound_ConvertedSize(int type, int rate, int bits, int channels, const uint8_t* data,
                             uint32_t size) {
  int headerSize = 0;
  switch (type) {
    case SOUND_MELO:
    case SOUND_MCMP_MELO:
      headerSize = 80;
      break;
    case SOUND_WAVE:
    case SOUND_MCMP_WAVE:
      headerSize = 44;
      break;
    case SOUND_AIFF:
      headerSize = 54;
      break;
    default:
      return 0;
  }
  // A negative target is no format to convert to.
  if (rate < 0 || bits < 0 || channels < 0) return 0;
  SoundHeader h{};
  if (Sound_ReadHeader(data, size, &h) == 0) return 0;
  // Each factor is below 2^31, so both products fit 128 bits (a header's
  // rate, bits and channels may multiply past 64), and the divisor is at
  // least 10 * 8 * 1.
  using Wide = unsigned __int128;
  // Rates count in whole units of 1024 Hz, from at least 11025 Hz, so each rate factor is at least
  // 10. For example, 22050 Hz to 11025 Hz scales by 10 over 21.
  const Wide sourceRate = static_cast<Wide>(std::max(h.rate, 11025) / 1024);
  const Wide sourceBits = static_cast<Wide>(std::max(h.bits, 8));
  const Wide sourceChannels = static_cast<Wide>(std::max(h.channels, 1));
  const Wide targetRate = static_cast<Wide>((rate ? rate : std::max(h.rate, 11025)) / 1024);
  const Wide targetBits = bits ? static_cast<Wide>(bits) : sourceBits;
  const Wide targetChannels = channels ? static_cast<Wide>(channels) : sourceChannels;
  Wide converted = static_cast<Wide>(h.dataSize) * targetRate * targetBits * targetChannels /
                   (sourceRate * sourceBits * sourceChannels);
  converted += static_cast<Wide>(headerSize);
  // MCMP targets are counted at half size.
  if (type == SOUND_MCMP_MELO || type == SOUND_MCMP_WAVE) converted /= 2;
  return static_cast<uint32_t>(std::min<Wide>(converted, 0xFFFFFFFFu));
}

// --- MCMP -------------------------------------------------------------------

namespace {
// Four MiB.
constexpr uint32_t kMcmpMaxBlock = 4u << 20;
constexpr int kBlocksBetweenQuitChecks = 64;
}  // namespace

// Reads the block table through readAt and returns 0, or -1 on damage. On failure readAt stays
// null, so Mcmp_Read returns 0.
int Mcmp_Open(McmpFile* file, McmpReadAt readAt, void* user, uint32_t fileSize) {
  *file = McmpFile{};
  uint8_t head[6];
  if (!readAt || fileSize < 8 || readAt(user, 0, head, 6) != 6 || !Melos_Tag(head, "MCMP"))
    return -1;
  const uint32_t n = Melos_BE16(head + 4);
  const uint64_t tableEnd = 6 + 9ull * n + 2;
  if (n == 0 || tableEnd > fileSize) return -1;
  // Holds the n entries and the 16-bit names length that follows them.
  std::vector<uint8_t> table(tableEnd - 6);
  if (readAt(user, 6, table.data(), static_cast<uint32_t>(table.size())) !=
      static_cast<int>(table.size()))
    return -1;
  const uint32_t namesSize = Melos_BE16(table.data() + 9ull * n);
  if (tableEnd + namesSize > fileSize) return -1;
  // The extra zero byte ends the last name even when the file leaves out its terminator.
  std::vector<char> names(namesSize + 1, 0);
  if (namesSize && readAt(user, static_cast<uint32_t>(tableEnd), names.data(), namesSize) !=
                       static_cast<int>(namesSize))
    return -1;
  // Offsets of the zero-terminated codec names.
  std::vector<uint32_t> nameAt;
  for (uint32_t at = 0; at < namesSize;) {
    nameAt.push_back(at);
    at += static_cast<uint32_t>(std::strlen(names.data() + at)) + 1;
  }
  uint64_t start = 0;
  // Stored blocks follow the names, one after another in table order.
  uint64_t source = tableEnd + namesSize;
  for (uint32_t k = 0; k < n; ++k) {
    const uint8_t* e = table.data() + 9 * k;
    McmpBlock b{};
    // Every block names one of the codecs in the table.
    if (e[0] >= nameAt.size()) return -1;
    // Any codec other than VIMA is taken as stored bytes.
    b.vima = std::strncmp(names.data() + nameAt[e[0]], "VIMA", 4) == 0;
    b.size = Melos_BE32(e + 1);
    b.sourceSize = Melos_BE32(e + 5);
    b.start = static_cast<uint32_t>(start);
    b.source = static_cast<uint32_t>(source);
    // A block decodes into one buffer: sizes past kMcmpMaxBlock are damage,
    // and so is a decoded stream of more than 2^31 bytes.
    if (start + b.size > 0x80000000u || source + b.sourceSize > fileSize ||
        b.size > kMcmpMaxBlock || b.sourceSize > kMcmpMaxBlock)
      return -1;
    start += b.size;
    source += b.sourceSize;
    file->blocks.push_back(b);
  }
  file->readAt = readAt;
  file->user = user;
  file->totalSize = static_cast<uint32_t>(start);
  return 0;
}

namespace {

// The block holding decoded offset p (bisection over the block ranges).
int FindBlock(const McmpFile& f, uint32_t p) {
  // Blocks are contiguous and ordered by start, so bisection finds the one whose range holds p.
  int lo = 0;
  int hi = static_cast<int>(f.blocks.size()) - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const McmpBlock& b = f.blocks[static_cast<size_t>(mid)];
    if (p < b.start)
      hi = mid - 1;
    else if (p - b.start >= b.size)
      lo = mid + 1;
    else
      return mid;
  }
  return -1;
}

// Keeps one decoded block cached, and the buffers only grow. cached is -1 until success, so a
// failed block is read again next time.
bool DecodeBlock(McmpFile* f, int index) {
  if (f->cached == index) return true;
  f->cached = -1;
  const McmpBlock& b = f->blocks[static_cast<size_t>(index)];
  if (f->compressed.size() < b.sourceSize) f->compressed.resize(b.sourceSize);
  if (f->decoded.size() < b.size) f->decoded.resize(b.size);
  // A zero-size block returns without being cached.
  if (b.size == 0) return true;
  if (b.sourceSize > 0 && f->readAt(f->user, b.source, f->compressed.data(), b.sourceSize) !=
                              static_cast<int>(b.sourceSize))
    return false;
  if (b.vima) {
    if (Vima_DecodeBlock(f->compressed.data(), b.sourceSize, f->decoded.data(), b.size) < 0)
      return false;
  } else {
    // A stored block shorter than its decoded size is padded with zeros, and a longer one is cut.
    const uint32_t stored = std::min(b.size, b.sourceSize);
    if (stored > 0) std::memcpy(f->decoded.data(), f->compressed.data(), stored);
    std::memset(f->decoded.data() + stored, 0, b.size - stored);
  }
  f->cached = index;
  return true;
}

}  // namespace

// Copies from position across blocks and returns the bytes copied. A failed decode or a quit stops
// early, and position advances by what was copied.
int Mcmp_Read(McmpFile* file, void* buffer, uint32_t count) {
  if (!file->readAt || count == 0 || file->position >= file->totalSize) return 0;
  // Cut to the stream's end so the last byte lies in a block.
  count = std::min(count, file->totalSize - file->position);
  const int first = FindBlock(*file, file->position);
  const int last = FindBlock(*file, file->position + count - 1);
  if (first < 0 || last < 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  for (int k = first; k <= last; ++k) {
    // A read of many blocks (a sound read whole) stops at a quit of the
    // program, a few milliseconds of decoding apart.
    if (k != first && (k - first) % kBlocksBetweenQuitChecks == 0 && kv_Platform_QuitPending())
      break;
    if (!DecodeBlock(file, k)) break;
    const McmpBlock& b = file->blocks[static_cast<size_t>(k)];
    // The first block may be entered mid-block; later ones start at 0.
    const uint32_t from = file->position + done - b.start;
    const uint32_t piece = std::min(b.size - from, count - done);
    std::memcpy(out + done, file->decoded.data() + from, piece);
    done += piece;
  }
  file->position += done;
  return static_cast<int>(done);
}

void Mcmp_Seek(McmpFile* file, uint32_t position) {
  // Nothing is checked here; a position at or past totalSize makes the next read return 0.
  file->position = position;
}

// --- SYNC -------------------------------------------------------------------

int Sync_Lookup(const uint8_t* sync, uint32_t size, uint32_t t, int* a, int* b) {
  // Returns 0 with the two values in force at t, or -1 on bad input. Each 16 units of t make one
  // unit of the entries' 16-bit time, and t below 2^20 keeps t >> 4 within 16 bits.
  if (!sync || size < 8 || !Melos_Tag(sync, "SYNC") || t >= 1048576) return -1;
  const uint32_t n = Melos_BE32(sync + 4);
  // Each entry is 4 little-endian bytes: the time in the top 16 bits, a in bits 8 to 14 and b in
  // bits 0 to 6.
  if (n == 0 || n > (size - 8) / 4) return -1;
  const auto entry = [&](uint32_t i) { return Melos_LE32(sync + 8 + 4 * i); };
  const uint32_t key = (t >> 4) << 16;
  uint32_t found = 0;
  // A key past the last entry's time takes the last entry; t of 0 takes the first.
  if ((entry(n - 1) & 0xFFFF0000u) < key) {
    found = n - 1;
  } else if (t != 0) {
    // The last entry whose time is not after the key (the first when all are).
    uint32_t lo = 0;
    uint32_t hi = n - 1;
    while (hi - lo > 1) {
      const uint32_t mid = (lo + hi) / 2;
      const uint32_t time = entry(mid) & 0xFFFF0000u;
      if (time == key) {
        lo = hi = mid;
        break;
      }
      if (time < key)
        lo = mid;
      else
        hi = mid;
    }
    // For example, times 0, 5 and 9 with key 7 end with lo 1 and hi 2; since 9 is after 7, entry 1
    // is taken.
    found = (entry(hi) & 0xFFFF0000u) <= key ? hi : lo;
  }
  *a = static_cast<int>(entry(found) >> 8 & 0x7F);
  *b = static_cast<int>(entry(found) & 0x7F);
  return 0;
}

// Builds a SYNC table in out from a 16-bit mono sound at r windows a second. b is each window's
// loudness and a its rate of sign changes, each masked to its levels. An entry is written only
// when they change, and the table closes with a 0, 0 entry. Returns the bytes written, or 0.
int Sync_Build(uint8_t* out, uint32_t room, const uint8_t* sound, uint32_t soundSize, int r,
               int levelsA, int levelsB) {
  SoundHeader h{};
  if (r <= 0 || Sound_ReadHeader(sound, soundSize, &h) == 0 || h.bits != 16 || h.channels != 1)
    return 0;
  if (h.presentSize < 2) {
    std::printf("File is corrupt %c\n", 7);
    return 0;
  }
  // The high byte of each sample, of the samples the buffer holds (an MCMP
  // file's stream goes on in coded blocks).
  const uint32_t count = h.presentSize / 2;
  const int highOffset = h.littleEndian ? 1 : 0;
  const auto high = [&](uint32_t i) { return static_cast<int8_t>(h.samples[2 * i + highOffset]); };
  // A window is about rate / r samples; 22050 Hz at r of 60 gives 735 bytes and so 367 samples.
  const uint32_t windowBytes =
      std::max<uint32_t>(2, static_cast<uint32_t>(h.rate) * 2 / static_cast<uint32_t>(r));
  const uint32_t window = windowBytes / 2;
  int wholePeak = 0;
  uint64_t totalRises = 0;
  for (uint32_t i = 0; i < count; ++i) {
    wholePeak = std::max(wholePeak, std::abs(static_cast<int>(high(i))) * 256);
    if (i > 0 && high(i - 1) < 0 && high(i) >= 0) ++totalRises;
  }
  const uint32_t windows = (count + window - 1) / window;
  // Rises per window over the whole sound; q's divisor adds 1 to it, so it is never 0.
  const int averageRises = static_cast<int>(totalRises / std::max<uint32_t>(windows, 1));
  // Keeps the top levels - 1 of the 7 value bits: levels of 3 gives 0x60, 1 gives 0, and 8 or more
  // gives 0x7F.
  const auto mask = [](int levels) {
    const int bits = std::clamp(levels - 1, 0, 7);
    return (0x7F << (7 - bits)) & 0x7F;
  };
  // The last 30 window peaks, seeded with the whole sound's peak so that early windows are
  // measured against it.
  int history[30];
  for (int& e : history) e = wholePeak;
  int historyAt = 0;
  uint32_t entries = 0;
  int lastA = -1;
  int lastB = -1;
  uint64_t time = 0;  // 1/65536 units of 16 ms
  const auto put = [&](uint32_t t16, int a, int b) {
    // Each entry needs 4 bytes past the 8-byte header.
    if (8 + 4 * (entries + 1) > room) return false;
    Melos_PutLE32(out + 8 + 4 * entries,
                  (std::min<uint32_t>(t16, 0xFFFF) << 16) | static_cast<uint32_t>(a << 8 | b));
    ++entries;
    return true;
  };
  for (uint32_t w = 0; w < windows; ++w) {
    int peak = 0;
    int rises = 0;
    for (uint32_t i = w * window; i < std::min(count, (w + 1) * window); ++i) {
      peak = std::max(peak, std::abs(static_cast<int>(high(i))) * 256);
      if (i > 0 && high(i - 1) < 0 && high(i) >= 0) ++rises;
    }
    history[historyAt] = peak;
    historyAt = (historyAt + 1) % 30;
    int average = 0;
    for (int e : history) average += e;
    // The average is at least 1 and at least a quarter of the whole peak, which keeps o bounded in
    // quiet stretches.
    average = std::max({average / 30, 1, wholePeak / 4});
    // o is 60 when a window's peak equals the running average.
    const int o = peak * 60 / average;
    int q = rises * 50 / (averageRises + 1);
    // Below 25, q is pulled towards 37 as o falls, reaching 37 at o of 0.
    if (o < 25) q = (o * (q - 37) + 925) / 25;
    const int a = std::clamp(q, 0, 100) * 127 / 100 & mask(levelsA);
    const int b = std::clamp(o, 0, 100) * 127 / 100 & mask(levelsB);
    if (a != lastA || b != lastB) {
      if (!put(static_cast<uint32_t>(time >> 16), a, b)) return 0;
      lastA = a;
      lastB = b;
    }
    // One window is 1/r seconds; a second is 62.5 units of 16 ms, or 4096000 in 1/65536 units.
    time += 4096000u / static_cast<uint32_t>(r);
  }
  // The closing entry at the end time sets both values to 0.
  if (room < 8 || !put(static_cast<uint32_t>(time >> 16), 0, 0)) return 0;
  std::memcpy(out, "SYNC", 4);
  Melos_PutBE32(out + 4, entries);
  return static_cast<int>(8 + 4 * entries);
}
