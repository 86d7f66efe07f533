// Writers of the music system's files, shared by the music tests and the
// demo game's data writer: Melo files with any event map, MCMP files with
// VIMA blocks, 8- and 16-bit WAVE, AIFF, SYNC tracks and ".lip" files, plus
// ramps and tones to fill them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "melos/MelosBytes.h"
#include "melos/MelosFormats.h"
#include "melos/MelosVima.h"

namespace melowriter {

using Bytes = std::vector<uint8_t>;

inline void PutBE(Bytes& b, uint32_t v) {
  uint8_t t[4];
  Melos_PutBE32(t, v);
  // A byte at a time, as PutTag: GCC 12's -O3 takes the insert's
  // reallocation for a read of an empty block (-Wstringop-overread).
  for (const uint8_t byte : t) b.push_back(byte);
}
inline void PutTag(Bytes& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(tag[i]));
}

// A Melo file: events are given with positions relative to the first sample;
// Build() places them after the map.
struct MeloBuilder {
  struct Event {
    std::string tag;
    uint32_t position;            // relative to the first sample
    std::vector<uint32_t> words;  // after the position
    std::string text;             // TEXT only
    bool relativeWords = false;   // JUMP: the destination is relative too
  };
  std::vector<Event> events;
  Bytes data;

  MeloBuilder& Frmt(uint32_t at, int bits, int rate, int channels, int littleEndian = 0) {
    events.push_back({"FRMT",
                      at,
                      {static_cast<uint32_t>(littleEndian), static_cast<uint32_t>(bits),
                       static_cast<uint32_t>(rate), static_cast<uint32_t>(channels)},
                      "",
                      false});
    return *this;
  }
  MeloBuilder& Regn(uint32_t at, uint32_t length) {
    events.push_back({"REGN", at, {length}, "", false});
    return *this;
  }
  MeloBuilder& Stop(uint32_t at) {
    events.push_back({"STOP", at, {}, "", false});
    return *this;
  }
  MeloBuilder& Jump(uint32_t at, uint32_t destination, uint32_t hook, uint32_t fadeMs) {
    events.push_back({"JUMP", at, {destination, hook, fadeMs}, "", true});
    return *this;
  }
  MeloBuilder& Text(uint32_t at, const std::string& text) {
    events.push_back({"TEXT", at, {}, text, false});
    return *this;
  }
  uint32_t MapLength() const {
    uint32_t length = 0;
    for (const Event& e : events) {
      length += 12 + (e.tag == "TEXT" ? static_cast<uint32_t>(e.text.size()) + 1
                                      : static_cast<uint32_t>(e.words.size()) * 4);
    }
    return length;
  }
  // File offset of the first sample.
  uint32_t DataOffset() const { return MapLength() + 24; }
  Bytes Build() const {
    const uint32_t base = DataOffset();
    Bytes b;
    PutTag(b, "Melo");
    PutBE(b, base + static_cast<uint32_t>(data.size()));
    PutTag(b, "MAP ");
    PutBE(b, MapLength());
    for (const Event& e : events) {
      PutTag(b, e.tag.c_str());
      if (e.tag == "TEXT") {
        PutBE(b, 4 + static_cast<uint32_t>(e.text.size()) + 1);
        PutBE(b, base + e.position);
        b.insert(b.end(), e.text.begin(), e.text.end());
        b.push_back(0);
        continue;
      }
      PutBE(b, 4 + static_cast<uint32_t>(e.words.size()) * 4);
      PutBE(b, base + e.position);
      for (size_t i = 0; i < e.words.size(); ++i)
        PutBE(b, (i == 0 && e.relativeWords) ? base + e.words[i] : e.words[i]);
    }
    PutTag(b, "DATA");
    PutBE(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }
};

// 16-bit samples as bytes, big- or little-endian.
inline Bytes Pcm16(const std::vector<int16_t>& samples, bool bigEndian) {
  Bytes b(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto v = static_cast<uint16_t>(samples[i]);
    b[2 * i + (bigEndian ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
    b[2 * i + (bigEndian ? 1 : 0)] = static_cast<uint8_t>(v);
  }
  return b;
}
inline std::vector<int16_t> Constant(size_t n, int16_t value) {
  return std::vector<int16_t>(n, value);
}
inline std::vector<int16_t> Ramp(size_t n, int start, int step) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(start + step * static_cast<int>(i));
  return s;
}
inline std::vector<int16_t> Tone(size_t frames, int channels, double amplitude, double period) {
  std::vector<int16_t> s(frames * static_cast<size_t>(channels));
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      s[i * channels + c] = static_cast<int16_t>(
          amplitude * std::sin(2 * M_PI * static_cast<double>(i) / period + c));
    }
  }
  return s;
}

inline Bytes Wave(int rate, int bits, int channels, const Bytes& data) {
  Bytes b(44);
  MeloHeader_Write(b.data(), SOUND_WAVE, rate, bits, channels, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
// A RIFF chunk: its four-letter tag and its body.
struct RiffChunk {
  std::string tag;
  Bytes body;
};
inline void PutChunk(Bytes& b, const RiffChunk& c) {
  PutTag(b, c.tag.c_str());
  uint8_t length[4];
  Melos_PutLE32(length, static_cast<uint32_t>(c.body.size()));
  for (const uint8_t byte : length) b.push_back(byte);
  b.insert(b.end(), c.body.begin(), c.body.end());
  if (c.body.size() % 2) b.push_back(0);  // RIFF's pad byte after an odd-sized chunk
}
// A WAVE as audio editors write it, with chunks of their own around the
// sound: `before` ahead of "fmt " ("JUNK" padding, "bext"), `between` it and
// "data" ("LIST"/"INFO" texts, "iXML", cover art), `after` behind the data.
// Every chunk of odd size is followed by its pad byte, as RIFF has it.
inline Bytes WaveChunks(int rate, int bits, int channels, const Bytes& data,
                        const std::vector<RiffChunk>& before, const std::vector<RiffChunk>& between,
                        const std::vector<RiffChunk>& after = {}) {
  const Bytes plain = Wave(rate, bits, channels, {});
  Bytes b(plain.begin(), plain.begin() + 12);  // "RIFF", its size, "WAVE"
  for (const RiffChunk& c : before) PutChunk(b, c);
  PutChunk(b, {"fmt ", Bytes(plain.begin() + 20, plain.begin() + 36)});
  for (const RiffChunk& c : between) PutChunk(b, c);
  PutChunk(b, {"data", data});
  for (const RiffChunk& c : after) PutChunk(b, c);
  Melos_PutLE32(b.data() + 4, static_cast<uint32_t>(b.size() - 8));
  return b;
}
// A WAVE as common tools write it: a "LIST" chunk (an INFO list naming the
// software) between "fmt " and "data", so the samples start at byte 78.
inline Bytes WaveWithList(int rate, int bits, int channels, const Bytes& data) {
  const char software[] = "Lavf60.16.100";  // with its zero: 14 bytes
  Bytes list = {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 14, 0, 0, 0};
  list.insert(list.end(), software, software + sizeof software);
  return WaveChunks(rate, bits, channels, data, {}, {{"LIST", list}});
}
// The 40-byte "fmt " body of the extensible form that tools write for more
// than 2 channels, 16 bits or 48 kHz: format 0xFFFE, cbSize 22, the valid
// bits, the speakers' mask (front centre for one channel, front left and
// right for two, 5.1 for six) and the sub-format's GUID, whose first word
// is the format (1 PCM, 3 floating point).
inline Bytes ExtensibleFmt(int rate, int bits, int channels, uint32_t subFormat = 1) {
  const Bytes plain = Wave(rate, bits, channels, {});
  // The plain body's 16 bytes and the 24 of the extension, written in place.
  Bytes f(plain.begin() + 20, plain.begin() + 36);
  f.resize(16 + 24);
  Melos_PutLE16(f.data(), 0xFFFE);
  const uint32_t mask = channels == 1 ? 0x4 : channels == 2 ? 0x3 : channels == 6 ? 0x60F : 0;
  const uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  uint8_t* extra = f.data() + 16;
  Melos_PutLE16(extra, 22);
  Melos_PutLE16(extra + 2, static_cast<uint16_t>(bits));
  Melos_PutLE32(extra + 4, mask);
  Melos_PutLE32(extra + 8, subFormat);
  std::memcpy(extra + 12, tail, sizeof tail);
  return f;
}
// A WAVE laid out as ffmpeg writes one in the extensible form: "fmt " of 40
// bytes, a "LIST" chunk naming the software, then "data".
inline Bytes WaveAsFfmpeg(int rate, int bits, int channels, const Bytes& data,
                          uint32_t subFormat = 1) {
  const char software[] = "Lavf60.16.100";
  Bytes list = {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 14, 0, 0, 0};
  list.insert(list.end(), software, software + sizeof software);
  Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  PutChunk(b, {"fmt ", ExtensibleFmt(rate, bits, channels, subFormat)});
  PutChunk(b, {"LIST", list});
  PutChunk(b, {"data", data});
  Melos_PutLE32(b.data() + 4, static_cast<uint32_t>(b.size() - 8));
  return b;
}
// A WAVE laid out as sox writes one in the extensible form: "fmt " of 40
// bytes, a "fact" chunk with the count of frames, then "data" (padded to an
// even size).
inline Bytes WaveAsSox(int rate, int bits, int channels, const Bytes& data,
                       uint32_t subFormat = 1) {
  Bytes fact(4);
  Melos_PutLE32(fact.data(), static_cast<uint32_t>(data.size() / (channels * bits / 8)));
  Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  PutChunk(b, {"fmt ", ExtensibleFmt(rate, bits, channels, subFormat)});
  PutChunk(b, {"fact", fact});
  PutChunk(b, {"data", data});
  Melos_PutLE32(b.data() + 4, static_cast<uint32_t>(b.size() - 8));
  return b;
}
// A WAVE as a tool writing to a stream leaves it: the RIFF size 0, and with
// dataSizeToo the "data" chunk's size 0 as well.
inline Bytes WaveSizesUnwritten(int rate, int bits, int channels, const Bytes& data,
                                bool dataSizeToo) {
  Bytes b = Wave(rate, bits, channels, data);
  Melos_PutLE32(b.data() + 4, 0);
  if (dataSizeToo) Melos_PutLE32(b.data() + 40, 0);
  return b;
}
// A WAVE as ffmpeg writes one to a pipe, which it cannot go back in to fill
// the sizes: the RIFF and "data" sizes are left at 0xFFFFFFFF.
inline Bytes WaveAsFfmpegToPipe(int rate, int bits, int channels, const Bytes& data) {
  Bytes b = WaveAsFfmpeg(rate, bits, channels, data);
  Melos_PutLE32(b.data() + 4, 0xFFFFFFFFu);
  Melos_PutLE32(b.data() + (b.size() - data.size() - (data.size() & 1) - 4), 0xFFFFFFFFu);
  return b;
}
// An RF64 file (a WAVE whose sizes may pass 4 GB): "RF64", the 32-bit sizes
// all ones, and a "ds64" chunk with the real ones ahead of "fmt ".
inline Bytes Rf64(int rate, int bits, int channels, const Bytes& data) {
  Bytes b = WaveChunks(rate, bits, channels, data, {{"ds64", Bytes(28, 0)}}, {});
  std::memcpy(b.data(), "RF64", 4);
  Melos_PutLE32(b.data() + 20, static_cast<uint32_t>(b.size() - 8));  // ds64: the RIFF size,
  Melos_PutLE32(b.data() + 28, static_cast<uint32_t>(data.size()));   // the data size
  Melos_PutLE32(b.data() + 4, 0xFFFFFFFF);
  Melos_PutLE32(b.data() + 76, 0xFFFFFFFF);  // "data"'s own size
  return b;
}
inline Bytes Aiff(int rate, int bits, int channels, const Bytes& data) {
  Bytes b(54);
  MeloHeader_Write(b.data(), SOUND_AIFF, rate, bits, channels, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// An MCMP file: the first block stores header (the inner file's header);
// every further block holds PCM coded with VIMA (or stored when vima is
// false), blockBytes of decoded PCM each.
inline Bytes Mcmp(const Bytes& header, const std::vector<int16_t>& pcm, int channels,
                  size_t blockBytes, bool vima = true) {
  struct Entry {
    uint8_t codec;
    Bytes packed;
    uint32_t size;
  };
  std::vector<Entry> entries;
  entries.push_back({0, header, static_cast<uint32_t>(header.size())});
  const Bytes raw = Pcm16(pcm, false);
  for (size_t at = 0; at < raw.size(); at += blockBytes) {
    const size_t bytes = std::min(blockBytes, raw.size() - at);
    if (vima) {
      Bytes packed(bytes * 2 + 64);
      const int frames = static_cast<int>(bytes / (2 * static_cast<size_t>(channels)));
      const int n =
          Vima_EncodeBlock(pcm.data() + at / 2, channels, frames, packed.data(), packed.size());
      packed.resize(static_cast<size_t>(n));
      entries.push_back({1, packed, static_cast<uint32_t>(bytes)});
    } else {
      entries.push_back(
          {0,
           Bytes(raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + bytes)),
           static_cast<uint32_t>(bytes)});
    }
  }
  Bytes b;
  PutTag(b, "MCMP");
  b.push_back(static_cast<uint8_t>(entries.size() >> 8));
  b.push_back(static_cast<uint8_t>(entries.size()));
  for (const Entry& e : entries) {
    b.push_back(e.codec);
    PutBE(b, e.size);
    PutBE(b, static_cast<uint32_t>(e.packed.size()));
  }
  const char names[] = "NULL\0VIMA";
  b.push_back(0);
  b.push_back(sizeof names);
  b.insert(b.end(), names, names + sizeof names);
  for (const Entry& e : entries) b.insert(b.end(), e.packed.begin(), e.packed.end());
  return b;
}

// A SYNC track of (time in 16 ms units, A, B) entries.
struct SyncEntry {
  uint32_t time16;
  int a, b;
};
inline Bytes Sync(const std::vector<SyncEntry>& entries) {
  Bytes b;
  PutTag(b, "SYNC");
  PutBE(b, static_cast<uint32_t>(entries.size()));
  for (const SyncEntry& e : entries) {
    uint8_t t[4];
    Melos_PutLE32(t, e.time16 << 16 | static_cast<uint32_t>(e.a << 8 | e.b));
    b.insert(b.end(), t, t + 4);
  }
  return b;
}

// A ".lip" file: "LIP!", a count word, then {time in 16 ms units, shape}.
inline Bytes Lip(const std::vector<std::pair<uint16_t, uint16_t>>& entries) {
  Bytes b = {'L', 'I', 'P', '!', 0, 0, 0, 0};
  for (const auto& [time, shape] : entries) {
    b.push_back(static_cast<uint8_t>(time));
    b.push_back(static_cast<uint8_t>(time >> 8));
    b.push_back(static_cast<uint8_t>(shape));
    b.push_back(static_cast<uint8_t>(shape >> 8));
  }
  return b;
}

// ---- the worst files of each format within a size ---------------------------------
//
// What makes each reader work hardest per byte, for the tests of its cost and
// bench_bound_cost: the most elements of the smallest size, all alike.

// A WAVE of `bytes` bytes at most: "fmt ", then as many empty chunks as fit
// (8 bytes each), then one sample of "data".
inline Bytes WorstWave(uint64_t bytes) {
  const Bytes plain = Wave(22050, 16, 1, {});
  Bytes b(plain.begin(), plain.begin() + 36);  // "RIFF", its size, "WAVE", "fmt " and its body
  const uint64_t tail = 8 + 2;                 // "data" with one sample
  const uint64_t chunks = bytes > b.size() + tail ? (bytes - b.size() - tail) / 8 : 0;
  b.resize(b.size() + chunks * 8);
  for (uint64_t i = 0; i < chunks; ++i) std::memcpy(b.data() + 36 + 8 * i, "JUNK\0\0\0\0", 8);
  PutChunk(b, {"data", Bytes{0x10, 0x00}});
  Melos_PutLE32(b.data() + 4, static_cast<uint32_t>(b.size() - 8));
  return b;
}

// A Melo file of `bytes` bytes at most whose samples are 8-bit: every one of
// them is widened to 16 bits when it is loaded whole.
inline Bytes WorstMelo(uint64_t bytes) {
  MeloBuilder m;
  m.Frmt(0, 8, 22050, 1).Regn(0, 0).Jump(0, 0, 0, 0).Stop(0);
  const uint64_t header = m.DataOffset();
  const auto frames = static_cast<uint32_t>(bytes > header ? bytes - header : 0);
  m = MeloBuilder{};
  m.Frmt(0, 8, 22050, 1).Regn(0, frames).Jump(frames, 0, 0, 0).Stop(frames);
  m.data.resize(frames);
  for (uint32_t i = 0; i < frames; ++i) m.data[i] = static_cast<uint8_t>(128 + (i & 31));
  return m.Build();
}

// An MCMP file whose decoded stream (a 16-bit mono WAVE) is `bytes` bytes at
// most: the WAVE's header stored, then VIMA blocks of 1 KB decoded, as many
// as the stream and the block count's 16 bits allow, all alike.
inline Bytes WorstMcmp(uint64_t bytes) {
  constexpr size_t kBlock = 1024;
  const uint64_t blocks = bytes > 44 ? std::min<uint64_t>((bytes - 44) / kBlock, 65534) : 0;
  const std::vector<int16_t> one = Tone(kBlock / 2, 1, 6000, 37);
  std::vector<int16_t> pcm;
  pcm.reserve(blocks * one.size());
  for (uint64_t k = 0; k < blocks; ++k) pcm.insert(pcm.end(), one.begin(), one.end());
  Bytes header(44);
  MeloHeader_Write(header.data(), SOUND_WAVE, 22050, 16, 1, static_cast<uint32_t>(pcm.size() * 2));
  return Mcmp(header, pcm, 1, kBlock);
}

// A SYNC track of `bytes` bytes at most: as many entries as fit, all alike.
inline Bytes WorstSync(uint64_t bytes) {
  const uint64_t entries = bytes > 8 ? (bytes - 8) / 4 : 0;
  Bytes b = Sync({});
  Melos_PutBE32(b.data() + 4, static_cast<uint32_t>(entries));
  b.resize(8 + entries * 4, 0x11);
  return b;
}

// A music table (music.txt) of `bytes` bytes at most that the engine takes
// whole: every state, sequence and name row the table holds, each name as
// long as allowed, then blank lines, the most lines a megabyte can hold.
inline std::string WorstMusicTable(uint64_t bytes) {
  const auto padded = [](const std::string& head, int number, size_t length) {
    std::string s = head + std::to_string(number);
    s.resize(length, 'x');
    return s;
  };
  std::string t;
  const auto row = [&](const char* kind, int index, int id, const std::string& name,
                       const std::string& music, int type) {
    t += std::string(kind) + " " + std::to_string(index) + " " + std::to_string(id) + " " + name +
         " " + music + " " + std::to_string(type) + " 0 0 500 100 64\n";
  };
  row("state", 0, 1000, "STATE_NULL", "-", 0);
  for (int i = 1; i < 181; ++i)
    row("state", i, i == 1 ? 1999 : 999 + i, padded("s", i, 23), padded("m", i % 170, 31), 3);
  row("sequence", 0, 2000, "SEQ_NULL", "-", 0);
  for (int i = 1; i < 41; ++i)
    row("sequence", i, 2000 + i, padded("q", i, 23), padded("m", i % 170, 31), 2);
  for (int i = 0; i < 170; ++i)
    t += "name " + padded("m", i, 31) + " " + padded("f", i, 27) + ".mlc\n";
  if (t.size() < bytes) t.resize(bytes, '\n');
  return t;
}

}  // namespace melowriter
