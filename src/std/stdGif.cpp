// GIF files and the LZW coder.
#include "std/stdGif.h"

#include <cmath>
#include <cstring>

#include "platform/kv_Log.h"
#include "std/stdBitmap.h"
#include "std/stdImage_Internal.h"

namespace {

// The GIF code table holds at most 4096 entries, which is every code 12 bits can carry.
constexpr int kMaxCodes = 4096;
constexpr int kMaxBits = 12;

// ---- Decoder --------------------------------------------------------------

struct Decoder {
  stdImageReader reader;
  int minimumSize = 0;
  int clearCode = 0, endCode = 0;
  int nextFree = 0;
  int width = 0;  // bits per code
  int limit = 0;  // 2^width: the width grows when the next free code reaches it
  uint32_t bits = 0;
  int bitCount = 0;
  int blockLeft = 0;  // data bytes left in the current sub-block
  bool dataEnded = false;
  bool failed = false;  // a corrupt stream (as opposed to the end code)
  int previous = -1;    // -1 right after a clear code
  uint8_t first = 0;    // first byte of the previous string
  // Pixels of the current string still to hand out. They are pushed last byte first and popped one
  // per DecodePixel call.
  int stackSize = 0;
  // A code's string is its prefix code's string followed by its suffix byte. Codes below clearCode
  // are single bytes.
  uint16_t prefix[kMaxCodes];
  uint8_t suffix[kMaxCodes];
  // One slot beyond kMaxCodes: the chain walk stops at kMaxCodes entries, which leaves room for
  // the final root byte.
  uint8_t stack[kMaxCodes + 1];
};
// There is one shared decoder, so only one decode can run at a time; stdGif_DecodeInit and
// stdGif_Load both reset it.
Decoder g_decoder;

// Clear and end take the two codes after the roots. With minimumSize 8: clear 256, end 257,
// nextFree 258, width 9, limit 512.
void ResetTable(Decoder& d) {
  d.nextFree = d.clearCode + 2;
  d.width = d.minimumSize + 1;
  d.limit = 1 << d.width;
  d.previous = -1;
}

int StartDecoder(int minimumSize) {
  Decoder& d = g_decoder;
  if (minimumSize < 1 || minimumSize > 8) return 0;
  d.minimumSize = minimumSize;
  d.clearCode = 1 << minimumSize;
  d.endCode = d.clearCode + 1;
  // Each root code stands for its own byte.
  for (int i = 0; i < d.clearCode; ++i) {
    d.prefix[i] = 0;
    d.suffix[i] = static_cast<uint8_t>(i);
  }
  ResetTable(d);
  d.bits = 0;
  d.bitCount = 0;
  d.blockLeft = 0;
  d.dataEnded = false;
  d.failed = false;
  d.stackSize = 0;
  return 1;
}

// Data comes in sub-blocks, each a length byte and that many bytes; a zero length ends the data.
// After the end, dataEnded keeps the answer at -1 without reading more.
inline int ReadDataByte(Decoder& d) {
  if (d.blockLeft == 0) {
    uint8_t length;
    if (d.dataEnded || !d.reader.Byte(length) || length == 0) {
      d.dataEnded = true;
      return -1;
    }
    d.blockLeft = length;
  }
  uint8_t b;
  if (!d.reader.Byte(b)) {
    d.dataEnded = true;
    return -1;
  }
  --d.blockLeft;
  return b;
}

// Codes are packed least significant bit first. For example, with width 9 and bytes 0x01 0x02,
// bits becomes 0x0201, the code is 0x001, and 1 is left over in 7 bits.
inline int ReadCode(Decoder& d) {
  while (d.bitCount < d.width) {
    const int b = ReadDataByte(d);
    if (b < 0) return -1;
    d.bits |= static_cast<uint32_t>(b) << d.bitCount;
    d.bitCount += 8;
  }
  const int code = static_cast<int>(d.bits & ((1u << d.width) - 1));
  d.bits >>= d.width;
  d.bitCount -= d.width;
  return code;
}

// Marks the stream corrupt so that stdGif_Load can tell bad data from an early end code.
inline int Fail(Decoder& d) {
  d.failed = true;
  return -1;
}

inline int DecodePixel(Decoder& d) {
  if (d.stackSize > 0) return d.stack[--d.stackSize];
  for (;;) {
    const int code = ReadCode(d);
    if (code < 0) return Fail(d);
    if (code == d.clearCode) {
      ResetTable(d);
      continue;
    }
    // The end code answers -1 without setting failed, so it is reported as data ending before the
    // image.
    if (code == d.endCode) return -1;
    if (d.previous < 0) {
      // First code after a clear: a plain pixel.
      if (code > d.clearCode) return Fail(d);
      d.previous = code;
      d.first = static_cast<uint8_t>(code);
      return code;
    }
    int current;
    // A code equal to nextFree is the previous string followed by that string's first byte. For
    // example, if previous is "ab", the code becomes "aba".
    if (code < d.nextFree) {
      current = code;
    } else if (code == d.nextFree) {
      // Not in the table yet: the previous string plus its own first byte.
      d.stack[d.stackSize++] = d.first;
      current = d.previous;
    } else {
      return Fail(d);
    }
    // Walks the prefix chain pushing suffixes. The stack check stops a chain longer than the table
    // could hold.
    while (current >= d.clearCode) {
      if (d.stackSize >= kMaxCodes) return Fail(d);
      d.stack[d.stackSize++] = d.suffix[current];
      current = d.prefix[current];
    }
    // current is now a root, the first byte of the string.
    d.first = static_cast<uint8_t>(current);
    d.stack[d.stackSize++] = d.first;
    // The new entry is the previous string plus this string's first byte. A full table adds
    // nothing and stays at 12 bits until a clear code.
    if (d.nextFree < kMaxCodes) {
      d.prefix[d.nextFree] = static_cast<uint16_t>(d.previous);
      d.suffix[d.nextFree] = d.first;
      ++d.nextFree;
      // For example, at width 9 and limit 512, the entry that makes nextFree 512 switches the next
      // read to 10 bits.
      if (d.nextFree >= d.limit && d.width < kMaxBits) {
        ++d.width;
        d.limit <<= 1;
      }
    }
    d.previous = code;
    // Pops the string's first byte, which was pushed last.
    return d.stack[--d.stackSize];
  }
}

// ---- Encoder --------------------------------------------------------------

constexpr int kHashSize = 5003;
// The first slot is pixel << 4 ^ code, at most 0xFF0 ^ 0xFFF = 4095, so it is always inside the
// 5003 slots.
constexpr int kHashShift = 4;

struct Encoder {
  stdFile_t file = 0;
  int minimumSize = 0;
  int clearCode = 0, endCode = 0;
  int nextFree = 0;
  int width = 0;
  int maxCode = 0;  // highest code of the current width
  // Set by stdGif_ClearTable so that stdGif_PutCode, after writing the clear code at the old
  // width, drops back to the starting width.
  bool clearPending = false;
  int current = -1;  // code of the current string; -1 before the first pixel
  uint32_t bits = 0;
  int bitCount = 0;
  // Counts failed block writes; stdGif_EncodeEnd answers 0 if there were any.
  int errors = 0;
  uint8_t block[256];  // length byte and up to 255 data bytes
  // -1 marks an empty slot. A key packs the byte above the 12-bit code, so each (string, byte)
  // pair has one key.
  int32_t hashKeys[kHashSize];
  uint16_t hashCodes[kHashSize];
};
// There is one shared encoder, so only one encode can run at a time.
Encoder g_encoder;

// At 12 bits this answers 4096, which nextFree never passes, so the width stops growing. Width 9
// gives 511.
int MaxCodeOf(int width) {
  return width >= kMaxBits ? kMaxCodes : (1 << width) - 1;
}

void ClearHash(Encoder& e) {
  for (int32_t& k : e.hashKeys) k = -1;
}

// block[0] counts the data bytes. At 255 the block is written out, and stdGif_WriteBlock resets
// the count.
void PutByte(Encoder& e, uint8_t b) {
  e.block[1 + e.block[0]] = b;
  if (++e.block[0] == 255) stdGif_WriteBlock();
}

// ---- Reading --------------------------------------------------------------

bool ReadColorTable(stdImageReader& r, uint8_t flags, uint8_t* palette) {
  // The low three flag bits give 2^(n+1) entries: 7 gives 256 entries, 768 bytes.
  const int entries = 1 << ((flags & 7) + 1);
  return r.Read(palette, static_cast<size_t>(entries) * 3);
}

// Skips sub-blocks up to and including the zero-length terminator.
bool SkipSubBlocks(stdImageReader& r) {
  for (;;) {
    uint8_t length;
    if (!r.Byte(length)) return false;
    if (length == 0) return true;
    if (!r.Skip(length)) return false;
  }
}

// The fewest bytes of LZW data that can give width x height pixels. Codes
// take at least minimumSize + 1 bits; the k-th code gives at most k pixels
// (each new string is one byte longer than one before it, and a clear code
// starts over), and none more than the table's 4096.
int64_t LeastImageData(int64_t width, int64_t height, int minimumSize) {
  const int64_t pixels = width * height;
  // 4096 * 4097 / 2 = 8390656 pixels, the most that 4096 codes of lengths 1 to 4096 can give.
  constexpr int64_t kTriangle = int64_t{kMaxCodes} * (kMaxCodes + 1) / 2;
  int64_t codes;
  if (pixels > kTriangle) {
    // Past that point, each further code adds at most 4096 pixels, rounded up.
    codes = kMaxCodes + (pixels - kTriangle + kMaxCodes - 1) / kMaxCodes;
  } else {
    // The square root gives an estimate, and the two loops settle on the smallest count with
    // codes(codes+1)/2 >= pixels. For 10 pixels: sqrt(81) = 9 gives 4 codes, and at 9 bits that is
    // (36 + 7) / 8 = 5 bytes.
    codes = static_cast<int64_t>((std::sqrt(8.0 * static_cast<double>(pixels) + 1.0) - 1.0) / 2.0);
    while (codes * (codes + 1) / 2 < pixels) ++codes;
    while (codes > 0 && (codes - 1) * codes / 2 >= pixels) --codes;
  }
  return (codes * (minimumSize + 1) + 7) / 8;
}

// Reads the file up to the image data into a new bitmap (frame locked).
// Answers the bitmap, the interlace flag and the minimum code size.
Bitmap* ReadHeaders(stdImageReader& r, const char* path, int arg0, int arg1, bool* interlaced,
                    int* minimumSize) {
  uint8_t h[13];
  if (!r.Read(h, sizeof h)) {
    kv_Log_Printf("stdGif: %s: truncated header", path);
    return nullptr;
  }
  // OR with 0x20 folds ASCII letters to lower case, so "GIF" and "gif" both pass.
  if ((h[0] | 0x20) != 'g' || (h[1] | 0x20) != 'i' || (h[2] | 0x20) != 'f') {
    kv_Log_Printf("stdGif: %s: not a GIF file", path);
    return nullptr;
  }
  // Extension blocks are skipped only in 89a files. In an 87a file, a '!' ends the loop and fails
  // the separator check.
  const bool is89a = h[3] == '8' && h[4] == '9' && (h[5] | 0x20) == 'a';
  uint8_t palette[768] = {};
  bool hasTable = false;
  if (h[10] & 0x80) {
    if (!ReadColorTable(r, h[10], palette)) {
      kv_Log_Printf("stdGif: %s: truncated colour table", path);
      return nullptr;
    }
    hasTable = true;
  }
  uint8_t c;
  for (;;) {
    if (!r.Byte(c)) {
      kv_Log_Printf("stdGif: %s: no image in the file", path);
      return nullptr;
    }
    // Any other byte, or a '!' in an 87a file, leaves the loop; each extension is skipped as a
    // label followed by sub-blocks.
    if (c != '!' || !is89a) break;
    uint8_t label;
    if (!r.Byte(label) || !SkipSubBlocks(r)) {
      kv_Log_Printf("stdGif: %s: truncated extension block", path);
      return nullptr;
    }
  }
  if (c != ',') {
    kv_Log_Printf("stdGif: %s: no image separator where one is due", path);
    return nullptr;
  }
  uint8_t d[9];
  if (!r.Read(d, sizeof d)) {
    kv_Log_Printf("stdGif: %s: truncated image descriptor", path);
    return nullptr;
  }
  const int width = stdImage_U16LE(d + 4);
  const int height = stdImage_U16LE(d + 6);
  // A local table replaces the global one. Clearing first leaves entries beyond a smaller table at
  // zero.
  if (d[8] & 0x80) {
    std::memset(palette, 0, sizeof palette);
    if (!ReadColorTable(r, d[8], palette)) {
      kv_Log_Printf("stdGif: %s: truncated colour table", path);
      return nullptr;
    }
    hasTable = true;
  }
  // Without any colour table, the palette is a grey ramp.
  if (!hasTable) {
    for (int i = 0; i < 256; ++i) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = i;
  }
  *interlaced = (d[8] & 0x40) != 0;
  uint8_t size;
  if (!r.Byte(size)) {
    kv_Log_Printf("stdGif: %s: truncated image data", path);
    return nullptr;
  }
  if (size < 1 || size > 8) {
    kv_Log_Printf("stdGif: %s: bad minimum code size %d", path, size);
    return nullptr;
  }
  *minimumSize = size;
  // Before any allocation, the bytes left in the reader are checked against the least LZW data the
  // image needs.
  if (!stdImage_CheckSize("stdGif", path, width, height) ||
      !stdImage_FileHolds("stdGif", path, width, height, LeastImageData(width, height, size),
                          r.Left())) {
    return nullptr;
  }
  // The frame stays locked, as the comment above says; stdGif_Load unlocks it after decoding.
  Bitmap* bitmap = stdImage_NewBitmap(path, stdImage_kIndexed8, width, height, true, arg0, arg1);
  if (bitmap == nullptr) {
    kv_Log_Printf("stdGif: %s: out of memory", path);
    return nullptr;
  }
  std::memcpy(bitmap->palette, palette, sizeof palette);
  return bitmap;
}

}  // namespace

// Lets a caller drive the decoder over its own file. It answers 0 for a size outside 1 to 8.
int stdGif_DecodeInit(stdFile_t file, int minimumCodeSize) {
  g_decoder.reader.Reset(file);
  return StartDecoder(minimumCodeSize);
}

int stdGif_ReadByte(void) {
  return ReadDataByte(g_decoder);
}

int stdGif_ReadCode(void) {
  return ReadCode(g_decoder);
}

int stdGif_DecodePixel(void) {
  return DecodePixel(g_decoder);
}

Bitmap* stdGif_Load(const char* path, int arg0, int arg1) {
  if (path == nullptr) return nullptr;
  const stdFile_t file = stdImage_OpenData(path);
  if (!file) return nullptr;
  Decoder& d = g_decoder;
  d.reader.Reset(file);
  bool interlaced = false;
  int minimumSize = 0;
  Bitmap* bitmap = ReadHeaders(d.reader, path, arg0, arg1, &interlaced, &minimumSize);
  if (bitmap == nullptr) {
    std_pHS->fileClose(file);
    return nullptr;
  }
  // ReadHeaders has already checked the size, so this cannot fail.
  StartDecoder(minimumSize);
  DisplayBuffer* frame = bitmap->frames[0];
  const int width = frame->format.width;
  const int height = frame->format.height;
  // Rows in file order: plain, or the four interlace passes.
  static constexpr int kPassStart[4] = {0, 4, 2, 1};
  static constexpr int kPassStep[4] = {8, 8, 4, 2};
  // A few kilobytes of codes can give the largest picture, far fewer bytes
  // than the reader's own look at a quit waits for: the rows look too, and
  // a quit asked for meanwhile gives the picture up.
  kvQuitLook quit(16);
  bool ok = true;
  bool quitting = false;
  for (int pass = 0; ok && pass < (interlaced ? 4 : 1); ++pass) {
    const int start = interlaced ? kPassStart[pass] : 0;
    const int step = interlaced ? kPassStep[pass] : 1;
    for (int y = start; ok && y < height; y += step) {
      if (quit.Pending()) {
        quitting = true;
        ok = false;
        break;
      }
      uint8_t* row = stdImage_Row(frame, y);
      for (int x = 0; x < width; ++x) {
        const int p = DecodePixel(d);
        if (p < 0) {
          ok = false;
          break;
        }
        row[x] = static_cast<uint8_t>(p);
      }
    }
  }
  // The frame is unlocked on both paths, before it is freed or returned.
  stdDisplay_UnlockBuffer(frame);
  if (!ok) {
    // Quitting is reported first, then corrupt data; any other stop means the data ended early.
    kv_Log_Printf("stdGif: %s: %s", path,
                  quitting   ? "decoding abandoned: the program is quitting"
                  : d.failed ? "corrupt image data"
                             : "image data ends before the image");
    stdBitmap_Free(bitmap);
    std_pHS->fileClose(file);
    return nullptr;
  }
  uint8_t terminator;
  (void)d.reader.Byte(terminator);
  std_pHS->fileClose(file);
  return bitmap;
}

// ---- Encoder --------------------------------------------------------------

int stdGif_EncodeInit(stdFile_t file, int minimumCodeSize) {
  Encoder& e = g_encoder;
  // Accepts sizes 2 to 8, a narrower range than the decoder's 1 to 8.
  if (minimumCodeSize < 2 || minimumCodeSize > 8) return 0;
  e.file = file;
  e.minimumSize = minimumCodeSize;
  e.clearCode = 1 << minimumCodeSize;
  e.endCode = e.clearCode + 1;
  e.nextFree = e.clearCode + 2;
  e.width = minimumCodeSize + 1;
  e.maxCode = MaxCodeOf(e.width);
  e.clearPending = false;
  e.current = -1;
  e.bits = 0;
  e.bitCount = 0;
  e.errors = 0;
  e.block[0] = 0;
  ClearHash(e);
  const uint8_t size = static_cast<uint8_t>(minimumCodeSize);
  if (!stdImage_Write(file, &size, 1)) return 0;
  // The first clear code goes out at minimumSize + 1 bits, and clearPending is false, so the width
  // stays.
  stdGif_PutCode(e.clearCode);
  return 1;
}

// Adds the code above the pending bits and writes whole bytes. Leftover bits wait for the next
// code or for stdGif_EncodeEnd.
void stdGif_PutCode(int code) {
  Encoder& e = g_encoder;
  e.bits |= static_cast<uint32_t>(code) << e.bitCount;
  e.bitCount += e.width;
  while (e.bitCount >= 8) {
    PutByte(e, static_cast<uint8_t>(e.bits));
    e.bits >>= 8;
    e.bitCount -= 8;
  }
  // The width follows the table: back to the start after a clear code, one
  // bit more once the next free code passes the highest code of the width.
  if (e.clearPending) {
    e.width = e.minimumSize + 1;
    e.maxCode = MaxCodeOf(e.width);
    e.clearPending = false;
  } else if (e.nextFree > e.maxCode && e.width < kMaxBits) {
    ++e.width;
    e.maxCode = MaxCodeOf(e.width);
  }
}

// Empties the hash and restarts the free codes. The clear code is written at the current width,
// and then stdGif_PutCode drops the width back.
void stdGif_ClearTable(void) {
  Encoder& e = g_encoder;
  ClearHash(e);
  e.nextFree = e.clearCode + 2;
  e.clearPending = true;
  stdGif_PutCode(e.clearCode);
}

// Extends the current string while the (string, byte) pair is in the table. Otherwise it writes
// the string's code, starts a new string with this byte and adds the pair.
void stdGif_EncodePixel(int pixel) {
  Encoder& e = g_encoder;
  pixel &= 0xFF;
  if (e.current < 0) {
    e.current = pixel;
    return;
  }
  // Codes stay below 4096 = 2^12, so the key cannot collide between pairs.
  const int32_t key = (pixel << kMaxBits) + e.current;
  int slot = (pixel << kHashShift) ^ e.current;
  if (e.hashKeys[slot] == key) {
    e.current = e.hashCodes[slot];
    return;
  }
  if (e.hashKeys[slot] >= 0) {
    // Probes step back by 5003 - slot, wrapping around; slot 0 steps by 1. Fewer than 5003 entries
    // can exist, so the search always reaches an empty slot, where a new pair goes.
    const int step = slot == 0 ? 1 : kHashSize - slot;
    do {
      slot -= step;
      if (slot < 0) slot += kHashSize;
      if (e.hashKeys[slot] == key) {
        e.current = e.hashCodes[slot];
        return;
      }
    } while (e.hashKeys[slot] >= 0);
  }
  stdGif_PutCode(e.current);
  e.current = pixel;
  if (e.nextFree < kMaxCodes) {
    e.hashCodes[slot] = static_cast<uint16_t>(e.nextFree++);
    e.hashKeys[slot] = key;
  } else {
    // A full table is cleared instead of growing, which writes a clear code and starts over.
    stdGif_ClearTable();
  }
}

// Writes the last string, the end code, any partial byte and any partial block. The zero-length
// terminator is left to the caller.
int stdGif_EncodeEnd(void) {
  Encoder& e = g_encoder;
  if (e.current >= 0) stdGif_PutCode(e.current);
  stdGif_PutCode(e.endCode);
  if (e.bitCount > 0) {
    PutByte(e, static_cast<uint8_t>(e.bits));
    e.bits = 0;
    e.bitCount = 0;
  }
  if (e.block[0] > 0) stdGif_WriteBlock();
  return e.errors == 0 ? 1 : 0;
}

void stdGif_WriteBlock(void) {
  Encoder& e = g_encoder;
  // The block is written as its length byte plus its data. A failure is counted, and the block is
  // emptied either way.
  if (!stdImage_Write(e.file, e.block, static_cast<size_t>(e.block[0]) + 1)) ++e.errors;
  e.block[0] = 0;
}

int stdGif_Save(const char* path, Bitmap* bitmap) {
  stdImageSave save;
  if (!stdImage_BeginSave("stdGif_Save", path, bitmap, 8, true, &save)) return 0;
  const stdFile_t file = save.file;
  DisplayBuffer* frame = save.frame;
  const int width = frame->format.width;
  const int height = frame->format.height;
  uint8_t h[13] = {'G', 'I', 'F', '8', '9', 'a'};
  stdImage_PutU16LE(h + 6, static_cast<uint32_t>(width));
  stdImage_PutU16LE(h + 8, static_cast<uint32_t>(height));
  // 0xF7: a global table of 256 entries, with colour resolution 7 and no sort flag.
  h[10] = 0xF7;
  // The separator, left and top 0, width and height at 5 and 7, and flags 0: no local table, not
  // interlaced.
  uint8_t descriptor[10] = {','};
  stdImage_PutU16LE(descriptor + 5, static_cast<uint32_t>(width));
  stdImage_PutU16LE(descriptor + 7, static_cast<uint32_t>(height));
  bool ok = stdImage_Write(file, h, sizeof h) && stdImage_Write(file, bitmap->palette, 768) &&
            stdImage_Write(file, descriptor, sizeof descriptor) && stdGif_EncodeInit(file, 8);
  if (ok) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = stdImage_Row(frame, y);
      for (int x = 0; x < width; ++x) stdGif_EncodePixel(row[x]);
    }
    // A zero-length sub-block ends the image data, and ';' ends the file.
    static constexpr uint8_t kTail[2] = {0, ';'};
    ok = stdGif_EncodeEnd() && stdImage_Write(file, kTail, sizeof kTail);
  }
  // stdImage_EndSave is handed ok, the result of every write and of the encoder.
  return stdImage_EndSave("stdGif_Save", path, &save, ok);
}
