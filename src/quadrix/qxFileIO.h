// Checked reading and writing of the 3D library's binary files (models,
// keyframes, materials, colormaps) through the services record.
//
// The files are little-endian and hold every field at its own fixed width,
// so fields are read and written one by one, never by copying a record. A
// reader knows how many bytes are left in the file, so that a count read from
// the file can be checked against them before anything is allocated; once a
// read comes up short the reader stays failed. A reader can also go over
// bytes in memory (a file read whole with ReadRest), with the same checks,
// or take the file through a window of its own (UseWindow): a parser of many
// small fields asks for the next bytes in memory (Ensure), while large reads
// go from the file straight to their destination, so a large file is never
// held whole. Every Read is a turn of a look at a pending quit, and Ensure
// looks once in every 64 KB it gives: while the program is quitting a reader
// fails (abandoned), and its load with it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/kv_QuitLook.h"
#include "platform/stdByteOrder.h"
#include "std/std.h"
#include "std/stdDataFile.h"

// A file of the 3D library opened for reading ("rb", private to its reader)
// when it fits its format's bound; 0 when it does not open or is larger than
// the bound (refused with the bound's log line, closed).
inline stdFile_t qxFile_OpenData(HostServices* hs, const char* path, kvDataFormat format) {
  const stdFile_t file = hs->fileOpen(path, "rb");
  if (!file) return 0;
  if (!std_DataFileFits(hs, file, path, format)) {
    hs->fileClose(file);
    return 0;
  }
  if (hs->fileSetPrivate) hs->fileSetPrivate(file);
  return file;
}

// The readers' look at a pending quit: every read of every reader is a turn.
inline kvQuitLook qxFile_quitLook{4096};

struct qxFileReader {
  // When the file layer cannot tell the size, counts are bounded by this many
  // bytes instead (and the reads still find a short file).
  static constexpr int64_t kUnknownSizeBound = int64_t{1} << 28;
  // The size of the window of UseWindow: the most Ensure can give at once.
  static constexpr size_t kWindowBytes = size_t{64} << 10;
  // Ensure looks for a pending quit once in this many bytes.
  static constexpr int64_t kLookBytes = int64_t{64} << 10;

  HostServices* hs;
  stdFile_t file;
  int64_t remaining;  // bytes left after the current position
  bool failed = false;
  // The reader stopped because the program is quitting (it is failed too):
  // the load is abandoned.
  bool abandoned = false;

  // Over size bytes in memory: no file layer.
  qxFileReader(const uint8_t* bytes, size_t size)
      : hs(nullptr),
        file(0),
        remaining(static_cast<int64_t>(size)),
        memory(bytes),
        limit(bytes + size) {}

  qxFileReader(HostServices* services, stdFile_t f) : hs(services), file(f) {
    remaining = kUnknownSizeBound;
    const int64_t left = std_FileBytesLeft(hs, file);
    if (left >= 0) {
      remaining = left;
      sizeKnown = true;
    }
  }

  // Everything left in the file, in memory, for a parser of many small
  // fields: in one read when the size is known, else piece by piece until
  // the file ends (at most kUnknownSizeBound bytes). Null when memory runs
  // out, or when the file is shorter than its size (the reader is then
  // failed). Later reads find nothing left.
  std::unique_ptr<uint8_t[]> ReadRest(size_t* size) {
    *size = 0;
    if (failed || memory) return nullptr;
    size_t capacity = sizeKnown ? static_cast<size_t>(remaining) : size_t{64} << 10;
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[capacity > 0 ? capacity : 1]);
    if (!bytes) return nullptr;
    size_t have = 0;
    for (;;) {
      const size_t want = capacity - have;
      const size_t got = want > 0 ? hs->fileRead(file, bytes.get() + have, want) : 0;
      have += got < want ? got : want;
      if (sizeKnown) {
        if (have < capacity) {
          failed = true;
          return nullptr;
        }
        break;
      }
      if (got < want || capacity >= static_cast<size_t>(kUnknownSizeBound)) break;
      const size_t larger = capacity * 2 < static_cast<size_t>(kUnknownSizeBound)
                                ? capacity * 2
                                : static_cast<size_t>(kUnknownSizeBound);
      std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[larger]);
      if (!grown) return nullptr;
      std::memcpy(grown.get(), bytes.get(), have);
      bytes = std::move(grown);
      capacity = larger;
    }
    remaining = 0;
    *size = have;
    return bytes;
  }

  // From now on, reads from the file go through a window of kWindowBytes.
  // Only for a file of known size, so that every count is still checked
  // against the bytes the file holds; false (the reader unchanged) when the
  // size is unknown or memory runs out.
  bool UseWindow() {
    if (failed || memory || !sizeKnown) return false;
    window.reset(new (std::nothrow) uint8_t[kWindowBytes]);
    if (!window) return false;
    memory = limit = window.get();
    return true;
  }

  // A turn of the look at a quit: false, and the reader failed, when the
  // program is quitting.
  bool Going() {
    if (failed) return false;
    if (!qxFile_quitLook.Pending()) return true;
    failed = abandoned = true;
    return false;
  }

  bool Read(void* out, size_t count) {
    if (!Going()) return false;
    if (count == 0) return true;
    if (static_cast<int64_t>(count) > remaining) {
      failed = true;
      return false;
    }
    if (!memory) {
      if (hs->fileRead(file, out, count) != count) {
        failed = true;
        return false;
      }
      remaining -= static_cast<int64_t>(count);
      return true;
    }
    // What the window (or the bytes in memory) holds first, then the rest:
    // a large rest from the file straight to out, a small one by the window.
    auto* to = static_cast<uint8_t*>(out);
    const size_t held = Held() < count ? Held() : count;
    if (held > 0) std::memcpy(to, memory, held);
    Advance(held);
    to += held;
    count -= held;
    if (count == 0) return true;
    if (count >= kWindowBytes) {
      if (hs->fileRead(file, to, count) != count) {
        failed = true;
        return false;
      }
      remaining -= static_cast<int64_t>(count);
      return true;
    }
    const uint8_t* bytes = Ensure(count);
    if (!bytes) return false;
    std::memcpy(to, bytes, count);
    Advance(count);
    return true;
  }
  // For a parser of many small records: the next count bytes in memory
  // (count at most kWindowBytes when reading through the window), then
  // Advance past the ones it took, or Fail. Null, and the reader failed, when
  // the file holds fewer bytes or the read comes up short; null when reading
  // a file without a window. It looks for a pending quit once in every
  // kLookBytes of the file (a parser calls it once a record: a turn of the
  // readers' look on each call cost every record its share).
  const uint8_t* Ensure(size_t count) {
    if (failed || !memory) return nullptr;
    if (count <= Held() && remaining > nextLook) return memory;
    return EnsureSlowly(count);
  }
  void Advance(size_t count) {
    memory += count;
    remaining -= static_cast<int64_t>(count);
  }
  void Fail() { failed = true; }

 private:
  // Ensure's look at a quit, and its window's refill.
  const uint8_t* EnsureSlowly(size_t count) {
    if (remaining <= nextLook) {
      nextLook = remaining - kLookBytes;
      if (kv_Platform_QuitPending()) {
        failed = abandoned = true;
        return nullptr;
      }
    }
    if (count <= Held()) return memory;
    if (static_cast<int64_t>(count) > remaining || !window || count > kWindowBytes) {
      failed = true;
      return nullptr;
    }
    // Keep the bytes not yet taken, and fill the window behind them.
    const size_t held = Held();
    if (held > 0) std::memmove(window.get(), memory, held);
    const int64_t room = static_cast<int64_t>(kWindowBytes - held);
    const int64_t left = remaining - static_cast<int64_t>(held);
    const size_t want = static_cast<size_t>(room < left ? room : left);
    memory = window.get();
    limit = memory + held;
    if (hs->fileRead(file, window.get() + held, want) != want) {
      failed = true;
      return nullptr;
    }
    limit += want;
    return memory;
  }

 public:
  bool Skip(size_t count) {
    uint8_t scratch[256];
    while (count > 0) {
      const size_t n = count < sizeof scratch ? count : sizeof scratch;
      if (!Read(scratch, n)) return false;
      count -= n;
    }
    return true;
  }
  bool U32(uint32_t* out) {
    uint8_t b[4];
    if (!Read(b, 4)) return false;
    *out = stdLE_GetU32(b);
    return true;
  }
  bool I32(int32_t* out) {
    uint32_t v;
    if (!U32(&v)) return false;
    *out = static_cast<int32_t>(v);
    return true;
  }
  bool F32(float* out) {
    uint32_t v;
    if (!U32(&v)) return false;
    *out = std::bit_cast<float>(v);
    return true;
  }
  // count 32-bit values (floats or integers) straight into an array.
  bool Words(void* out, size_t count) {
    if (!Read(out, count * 4)) return false;
    if constexpr (std::endian::native != std::endian::little) {
      auto* bytes = static_cast<uint8_t*>(out);
      for (size_t i = 0; i < count; ++i) {
        const uint32_t v = stdLE_GetU32(bytes + 4 * i);
        std::memcpy(bytes + 4 * i, &v, 4);
      }
    }
    return true;
  }
  // Whether count items of at least itemBytes each can still be in the file.
  bool Fits(int64_t count, int64_t itemBytes) const {
    return count >= 0 && (count == 0 || count <= remaining / itemBytes);
  }

 private:
  // Bytes in memory not yet taken.
  size_t Held() const { return static_cast<size_t>(limit - memory); }

  bool sizeKnown = false;
  // Ensure's next look at a quit is due when no more than this many bytes
  // remain (its first call looks).
  int64_t nextLook = INT64_MAX;
  // Over bytes in memory or through the window: the next byte, and the end
  // of the bytes in memory.
  const uint8_t* memory = nullptr;
  const uint8_t* limit = nullptr;
  std::unique_ptr<uint8_t[]> window;
};

// What a failed load logs: the reader's reason, or that the load was
// abandoned for a quit.
inline const char* qxFile_Why(const qxFileReader& in, const char* why) {
  return in.abandoned ? "abandoned: the program is quitting" : why;
}

struct qxFileWriter {
  HostServices* hs;
  stdFile_t file;
  bool failed = false;

  qxFileWriter(HostServices* services, stdFile_t f) : hs(services), file(f) {}

  bool Write(const void* data, size_t count) {
    if (failed) return false;
    if (count > 0 && hs->fileWrite(file, data, count) != count) failed = true;
    return !failed;
  }
  bool Zero(size_t count) {
    static const uint8_t zeros[64] = {};
    while (count > 0) {
      const size_t n = count < sizeof zeros ? count : sizeof zeros;
      if (!Write(zeros, n)) return false;
      count -= n;
    }
    return true;
  }
  bool U32(uint32_t v) {
    uint8_t b[4];
    stdLE_PutU32(b, v);
    return Write(b, 4);
  }
  bool I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  bool F32(float v) { return U32(std::bit_cast<uint32_t>(v)); }
  // A pointer-valued field of the file: a 32-bit marker, 1 when present.
  bool Marker(const void* p) { return U32(p ? 1u : 0u); }
  bool Words(const void* data, size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
      return Write(data, count * 4);
    } else {
      const auto* bytes = static_cast<const uint8_t*>(data);
      for (size_t i = 0; i < count; ++i) {
        uint32_t v;
        std::memcpy(&v, bytes + 4 * i, 4);
        if (!U32(v)) return false;
      }
      return true;
    }
  }
  // A fixed text field: the text, NUL-padded to size bytes (cut at size - 1).
  bool Name(const char* text, size_t size) {
    char field[64] = {};
    const size_t n = text ? strnlen(text, size - 1) : 0;
    if (n) std::memcpy(field, text, n);
    return Write(field, size);
  }
};

// Copies a name into a fixed field of size bytes, cut to size - 1 characters.
inline void qxCopyName(char* field, size_t size, const char* text) {
  const size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) std::memcpy(field, text, n);
  field[n] = '\0';
}
