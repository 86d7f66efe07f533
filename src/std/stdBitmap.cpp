// Bitmaps and BM files.
#include "std/stdBitmap.h"

#include <cstring>
#include <vector>

#include "platform/kv_Log.h"
#include "platform/kv_RenderHooks.h"
#include "platform/stdByteOrder.h"
#include "std/stdColor.h"
#include "std/stdImage_Internal.h"

namespace {

// The header opens with these four bytes; stdBitmap_ReadFile rejects a file whose first four bytes
// differ, and stdBitmap_WriteFile writes them first.
constexpr char kMagic[4] = {'B', 'M', ' ', ' '};
// Only this exact version is read. Any other value in header bytes 4 to 7 makes stdBitmap_ReadFile
// return 0.
constexpr int32_t kVersion = 70;
// Header layout: magic at 0, version at 4, storage type 8, flags 12, frame count 16, x offset 20,
// y offset 24, colour key 28, then 14 colour-format fields at 32 to 87. Bytes 88 to 127 are
// written as zero and ignored on read.
constexpr int kHeaderSize = 128;
// Palette bytes that follow the last frame, but only when the STDBITMAP_PALETTE flag is set, both
// on read and on write.
constexpr int kPaletteSize = 768;
constexpr const char* kConvertFailed =
    "Unable to allocate a new frame when converting image from 24 to 16bpp.";

// A short read, such as one at the end of the file, counts as failure. Each caller then gives up
// on the whole bitmap.
bool ReadExact(stdFile_t file, void* buffer, size_t count) {
  return std_pHS->fileRead(file, buffer, count) == count;
}

bool WriteExact(stdFile_t file, const void* data, size_t count) {
  return std_pHS->fileWrite(file, data, count) == count;
}

// Reads four little-endian bytes. It fails without touching *out when fewer than four bytes
// remain.
bool ReadI32(stdFile_t file, int32_t* out) {
  uint8_t b[4];
  if (!ReadExact(file, b, 4)) return false;
  *out = stdLE_GetI32(b);
  return true;
}

// Writes v as four little-endian bytes, the same order ReadI32 reads.
bool WriteI32(stdFile_t file, uint32_t v) {
  uint8_t b[4];
  stdLE_PutU32(b, v);
  return WriteExact(file, b, 4);
}

// Only a backslash separates here (std_PathTail), so a forward-slash path keeps its directories in
// the name. strncpy leaves a long name unterminated, so the last byte is set to '\0' by hand.
void SetName(Bitmap* bitmap, const char* path) {
  const char* tail = std_PathTail(path);
  std::strncpy(bitmap->name, tail, sizeof bitmap->name - 1);
  bitmap->name[sizeof bitmap->name - 1] = '\0';
}

// Run-length stream into a frame's bytes until they are filled; a run is cut
// at the end of the frame. The stream is read in blocks, and what the last
// block took past it is given back to the file, where the next frame starts.
// False when the stream ends first.
bool ReadRle(stdFile_t file, uint8_t* pixels, size_t size) {
  stdImageReader in(file);
  size_t o = 0;
  while (o < size) {
    uint8_t c;
    if (!in.Byte(c)) return false;
    // Bytes 0xC0 and above mark a run. The low six bits are the count and the next byte is the
    // value. For example, 0xC5 0x07 writes five 7s, while 0xC0 writes nothing but still uses up
    // its value byte.
    if (c >= 0xC0) {
      uint8_t v;
      if (!in.Byte(v)) return false;
      size_t n = c & 0x3F;
      // A run longer than the space left is cut. With 3 bytes left, 0xC5 0x07 writes only 3 sevens
      // and the frame ends there.
      if (n > size - o) n = size - o;
      std::memset(pixels + o, v, n);
      o += n;
    } else {
      // A byte below 0xC0 is a single literal pixel byte.
      pixels[o++] = c;
    }
  }
  // A frame counts as read only if the read-ahead bytes could also be returned to the file.
  // Otherwise the next frame would start at the wrong place.
  return in.GiveBack();
}

// The most bytes that one packed byte unpacks to: the coder's longest match
// gives 256 bytes for 3 data bytes and 2 flag bits, eight of them to a
// 16-bit flag word (2048 bytes from 26).
constexpr int64_t kMostUnpackedPerPackedByte = 79;

// Whether the rest of the file can hold a frame of this size in this storage
// type, so that a truncated or lying file fails before its frame is allocated.
// Raw rows are stored whole; a run-length pair gives at most 63 bytes; a packed
// frame's L bytes follow its length (read already) and unpack to at most 79
// bytes each. A frame of a storage type that carries no pixel data is held to
// the rest of the file in the densest coding there is, the packed one.
bool FrameFitsInFile(stdFile_t file, int32_t storageType, int64_t byteSize, int32_t packedLength) {
  // A negative answer means the size is unknown. The frame is then allowed, and a short read will
  // fail it later instead.
  const int64_t remaining = std_FileBytesLeft(std_pHS, file);
  if (remaining < 0) return true;  // the file layer cannot tell: the reads will
  switch (storageType) {
    case STDBITMAP_RAW:
      return remaining >= byteSize;
    case STDBITMAP_RLE:
      // Each two-byte pair gives at most 63 bytes. For example, 10 bytes left allow a frame of at
      // most 10 * 63 / 2 = 315 bytes.
      return remaining * 63 / 2 >= byteSize;
    case STDBITMAP_PACKED:
      // A packed length equal to the frame size means the frame is stored whole. Any other length
      // is bounded at 79x; for example, a length of 100 allows up to 7900 bytes.
      return remaining >= packedLength &&
             (packedLength == byteSize ||
              int64_t{packedLength} * kMostUnpackedPerPackedByte >= byteSize);
    default:
      return remaining * kMostUnpackedPerPackedByte >= byteSize;
  }
}

// Reads one frame's pixels into a locked, plain frame by storage type; a
// packed frame's length was read (and checked) before the frame was made.
bool ReadFramePixels(stdFile_t file, DisplayBuffer* frame, int32_t storageType,
                     int32_t packedLength) {
  const BufferFormat& f = frame->format;
  // Row bytes leave out the row padding; a 24-bit, 10-pixel row gives 30. Raw data in the file is
  // stored without padding.
  const size_t rowBytes = static_cast<size_t>(f.width) * (f.format.bitsPerPixel / 8);
  auto* pixels = static_cast<uint8_t*>(frame->pixels);
  switch (storageType) {
    case STDBITMAP_RAW:
      // Rows that follow one another in the frame come in one read.
      if (static_cast<size_t>(f.bytesPerRow) == rowBytes) {
        return ReadExact(file, pixels, rowBytes * static_cast<size_t>(f.height));
      }
      // With padded rows, each row is read into its own offset. The padding bytes after each row
      // are not touched.
      for (int y = 0; y < f.height; ++y) {
        if (!ReadExact(file, pixels + static_cast<size_t>(y) * f.bytesPerRow, rowBytes)) {
          return false;
        }
      }
      return true;
    case STDBITMAP_RLE:
      // Run-length data fills byteSize bytes, padding included, rather than row by row.
      return ReadRle(file, pixels, static_cast<size_t>(f.byteSize));
    case STDBITMAP_PACKED:
      // Only a frame stored whole comes here (see ReadPackedFrame).
      return ReadExact(file, pixels, static_cast<size_t>(packedLength));
    default:
      return true;  // no pixel data follows
  }
}

// A frame packed in the file stays packed in memory: its bytes become the
// pixels of a packed buffer, and no unpacked block is made for it. Null when
// they cannot be read.
DisplayBuffer* ReadPackedFrame(stdFile_t file, const BufferFormat& f, int32_t length) {
  // At least one byte is asked for, so a zero length still gets a block to hand over.
  auto* packed = static_cast<uint8_t*>(
      std_pHS->memAlloc(static_cast<size_t>(length > 0 ? length : 1), __FILE__, __LINE__));
  if (packed == nullptr) return nullptr;
  DisplayBuffer* frame = nullptr;
  if (ReadExact(file, packed, static_cast<size_t>(length))) {
    // Once the packed buffer is made, this function no longer frees the block.
    frame = stdDisplay_NewPackedBuffer(&f, nullptr, packed, length);
  }
  // Covers both a short read and a failed buffer, so the block is freed on every failure path.
  if (frame == nullptr) std_pHS->memFree(packed);
  return frame;
}

// Writes one row run-length coded; false on a short write.
bool WriteRleRow(stdFile_t file, const uint8_t* row, int count, std::vector<uint8_t>& scratch) {
  // Worst case, every byte is 0xC0 or above and takes two bytes; a 4-byte row codes to at most 8.
  // The scratch vector is reused for every row of the frame.
  scratch.resize(static_cast<size_t>(count) * 2 + 2);
  const int n = stdBitmap_EncodeRow(scratch.data(), row, count);
  return WriteExact(file, scratch.data(), static_cast<size_t>(n));
}

bool WriteFrame(stdFile_t file, DisplayBuffer* frame, int32_t storageType) {
  const BufferFormat& f = frame->format;
  // Width and height come first, in the order stdBitmap_ReadFile reads them before each frame's
  // data.
  if (!WriteI32(file, static_cast<uint32_t>(f.width)) ||
      !WriteI32(file, static_cast<uint32_t>(f.height))) {
    return false;
  }
  const int bytesPerPixel = f.format.bitsPerPixel / 8;
  const size_t rowBytes = static_cast<size_t>(f.width) * bytesPerPixel;

  // The length written is the frame's byteSize. For a plain frame this equals the size the reader
  // computes, so the reader takes its stored-whole path.
  if (storageType == STDBITMAP_PACKED) {
    // Packed bytes for a packed frame, raw pixels otherwise.
    const bool plain = frame->storage == STDDISPLAY_PLAIN;
    // A plain frame must be locked for its pixels to be readable. A packed one is written from its
    // pixels without a lock.
    if (plain && !stdDisplay_LockBuffer(frame)) return false;
    bool ok = frame->pixels != nullptr &&
              WriteI32(file, static_cast<uint32_t>(frame->format.byteSize)) &&
              WriteExact(file, frame->pixels, static_cast<size_t>(frame->format.byteSize));
    if (plain) stdDisplay_UnlockBuffer(frame);
    return ok;
  }
  // Any other storage type writes only width and height. This matches the reader's default case,
  // which expects no pixel data.
  if (storageType != STDBITMAP_RAW && storageType != STDBITMAP_RLE) return true;

  // Rows of raw or run-length frames come from plain pixels only.
  if (frame->storage != STDDISPLAY_PLAIN) {
    kv_Log_Printf("stdBitmap_WriteFile: a packed frame cannot be written as storage type %d",
                  storageType);
    return false;
  }
  // The encoder counts bytes, and is given the width as its count. That only lines up with pixels
  // at one byte per pixel.
  if (storageType == STDBITMAP_RLE && bytesPerPixel != 1) {
    kv_Log_Printf("stdBitmap_WriteFile: run-length storage needs 8-bit frames, not %d bits",
                  f.format.bitsPerPixel);
    return false;
  }
  if (!stdDisplay_LockBuffer(frame)) return false;
  bool ok = frame->pixels != nullptr;
  std::vector<uint8_t> scratch;
  for (int y = 0; ok && y < f.height; ++y) {
    const uint8_t* row =
        static_cast<const uint8_t*>(frame->pixels) + static_cast<size_t>(y) * f.bytesPerRow;
    // Raw rows are written without padding, rowBytes each. Run-length rows are coded one after
    // another.
    ok = storageType == STDBITMAP_RAW ? WriteExact(file, row, rowBytes)
                                      : WriteRleRow(file, row, f.width, scratch);
  }
  stdDisplay_UnlockBuffer(frame);
  return ok;
}

// A new 16-bit buffer from a plain 24-bit one, pixel by pixel.
DisplayBuffer* BufferTo16(DisplayBuffer* source, bool is565) {
  // Only plain 24-bit buffers convert. Anything else gives null, and ConvertTo16 then treats that
  // as a failed conversion.
  if (source == nullptr || source->storage != STDDISPLAY_PLAIN ||
      source->format.format.bitsPerPixel != 24) {
    return nullptr;
  }
  BufferFormat f{};
  f.width = source->format.width;
  f.height = source->format.height;
  // A 16-bit format with 5-6-5 or 5-5-5 channel widths. The row layout comes from
  // stdDisplay_NewBuffer.
  f.format = ColorFormat{1, 16, 5, is565 ? 6 : 5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  DisplayBuffer* result = stdDisplay_NewBuffer(&f, 0, 0, nullptr);
  if (result == nullptr) return nullptr;
  // Each lock result is kept so that only a lock that succeeded is undone. If either lock leaves
  // pixels null, the new buffer is returned unfilled.
  const int sourceLocked = stdDisplay_LockBuffer(source);
  const int resultLocked = stdDisplay_LockBuffer(result);
  if (source->pixels != nullptr && result->pixels != nullptr) {
    for (int y = 0; y < f.height; ++y) {
      const uint8_t* s = static_cast<const uint8_t*>(source->pixels) +
                         static_cast<size_t>(y) * source->format.bytesPerRow;
      uint8_t* d = static_cast<uint8_t*>(result->pixels) +
                   static_cast<size_t>(y) * result->format.bytesPerRow;
      for (int x = 0; x < f.width; ++x, s += 3, d += 2) {
        // The two layouts take the source bytes in opposite orders. In 565, s = {0xFF, 0x80, 0x00}
        // gives 31<<11 | 32<<5 | 0 = 0xFC00.
        const uint32_t v = is565 ? ((s[0] >> 3u) << 11 | (s[1] >> 2u) << 5 | (s[2] >> 3u))
                                 : ((s[2] >> 3u) << 10 | (s[1] >> 3u) << 5 | (s[0] >> 3u));
        // Stored low byte first, so 0xFC00 becomes 0x00 then 0xFC.
        d[0] = static_cast<uint8_t>(v);
        d[1] = static_cast<uint8_t>(v >> 8);
      }
    }
  }
  if (resultLocked) stdDisplay_UnlockBuffer(result);
  if (sourceLocked) stdDisplay_UnlockBuffer(source);
  return result;
}

// Each frame is replaced in place, and the old buffer is freed before the result is checked. A
// failed conversion leaves null in its slot and reports through assertFail.
Bitmap* ConvertTo16(Bitmap* bitmap, bool is565) {
  if (bitmap == nullptr || bitmap->frames == nullptr) return bitmap;
  for (int i = 0; i < bitmap->frameCount; ++i) {
    DisplayBuffer* old = bitmap->frames[i];
    if (old == nullptr) continue;
    DisplayBuffer* converted = BufferTo16(old, is565);
    stdDisplay_FreeBuffer(old);
    bitmap->frames[i] = converted;
    if (converted == nullptr) std_pHS->assertFail(kConvertFailed, __FILE__, __LINE__);
  }
  // The bitmap takes its format from frame 0. If frame 0 is missing, the old format stays.
  if (bitmap->frameCount > 0 && bitmap->frames[0] != nullptr) {
    bitmap->format = bitmap->frames[0]->format.format;
  }
  return bitmap;
}

}  // namespace

// Returns the number of bytes written to out. For example, the row {5, 5, 5, 200, 7} codes to C3
// 05 C1 C8 07, which is 5 bytes.
int stdBitmap_EncodeRow(uint8_t* out, const uint8_t* row, int count) {
  int o = 0;
  int i = 0;
  while (i < count) {
    int run = 1;
    while (i + run < count && run < 63 && row[i + run] == row[i]) ++run;
    // Runs of two or more become a marker plus value. A run is capped at 63 because its count must
    // fit the marker's low six bits (0xC0 + 63 = 0xFF).
    if (run >= 2) {
      out[o++] = static_cast<uint8_t>(0xC0 + run);
      out[o++] = row[i];
    } else if (row[i] >= 0xC0) {
      out[o++] = 0xC1;
      out[o++] = row[i];
    } else {
      out[o++] = row[i];
    }
    i += run;
  }
  return o;
}

// The bitmap is overwritten without freeing anything in it. Frames or a palette it held must be
// freed first.
int stdBitmap_Init(Bitmap* bitmap, int frameCount, uint8_t* palette, int32_t storageType,
                   uint32_t flags, const ColorFormat* format) {
  if (bitmap == nullptr || frameCount < 0) return 0;
  *bitmap = Bitmap{};
  // At least one pointer is allocated, so a zero-frame bitmap still has a non-null frame array;
  // stdBitmap_WriteFile and the frame loops check it.
  const size_t bytes =
      sizeof(DisplayBuffer*) * static_cast<size_t>(frameCount > 0 ? frameCount : 1);
  bitmap->frames = static_cast<DisplayBuffer**>(std_pHS->memAlloc(bytes, __FILE__, __LINE__));
  if (bitmap->frames == nullptr) return 0;
  std::memset(bitmap->frames, 0, bytes);
  bitmap->storageType = storageType;
  bitmap->flags = flags;
  if (format != nullptr) bitmap->format = *format;
  bitmap->frameCount = frameCount;
  // The bitmap takes over the palette. stdBitmap_FreeFrames frees it with memFree, so it must come
  // from the services' allocator.
  bitmap->palette = palette;
  return 1;
}

Bitmap* stdBitmap_New(int frameCount, uint8_t* palette, int32_t storageType, uint32_t flags,
                      const ColorFormat* format) {
  auto* bitmap = static_cast<Bitmap*>(std_pHS->memAlloc(sizeof(Bitmap), __FILE__, __LINE__));
  if (bitmap == nullptr) return nullptr;
  if (!stdBitmap_Init(bitmap, frameCount, palette, storageType, flags, format)) {
    std_pHS->memFree(bitmap);
    return nullptr;
  }
  return bitmap;
}

// An out-of-range index is logged and ignored. A buffer already in the slot is replaced without
// being freed.
void stdBitmap_SetFrame(Bitmap* bitmap, int index, DisplayBuffer* buffer) {
  if (bitmap == nullptr || bitmap->frames == nullptr || index < 0 || index >= bitmap->frameCount) {
    kv_Log_Printf("stdBitmap_SetFrame: frame %d is outside the bitmap", index);
    return;
  }
  bitmap->frames[index] = buffer;
}

// Pointers are set to null after freeing, so a second call frees nothing. The Bitmap struct itself
// is left for the caller to free.
void stdBitmap_FreeFrames(Bitmap* bitmap) {
  if (bitmap == nullptr) return;
  if (bitmap->frames != nullptr) {
    for (int i = 0; i < bitmap->frameCount; ++i) {
      if (bitmap->frames[i] != nullptr) stdDisplay_FreeBuffer(bitmap->frames[i]);
    }
    std_pHS->memFree(bitmap->frames);
    bitmap->frames = nullptr;
  }
  if (bitmap->palette != nullptr) {
    std_pHS->memFree(bitmap->palette);
    bitmap->palette = nullptr;
  }
}

void stdBitmap_Free(Bitmap* bitmap) {
  if (bitmap == nullptr) return;
  stdBitmap_FreeFrames(bitmap);
  std_pHS->memFree(bitmap);
}

// On failure the bitmap may hold some frames already. stdBitmap_LoadFromFile and stdBitmap_Load
// free it with stdBitmap_Free.
int stdBitmap_ReadFile(stdFile_t file, Bitmap* bitmap, int arg0, int arg1) {
  if (file == 0 || bitmap == nullptr) return 0;
  uint8_t h[kHeaderSize];
  if (!ReadExact(file, h, sizeof h)) return 0;
  if (std::memcmp(h, kMagic, 4) != 0 || stdLE_GetI32(h + 4) != kVersion) return 0;

  const int32_t storageType = stdLE_GetI32(h + 8);
  const auto flags = static_cast<uint32_t>(stdLE_GetI32(h + 12));
  const int32_t frameCount = stdLE_GetI32(h + 16);
  ColorFormat format;
  // Relies on ColorFormat being 14 consecutive int32_t fields, starting at colorMode;
  // stdBitmap_WriteFile relies on the same.
  int32_t* fields = &format.colorMode;
  for (int i = 0; i < 14; ++i) fields[i] = stdLE_GetI32(h + 32 + 4 * i);
  // A file may hold no frames at all: then only its palette follows.
  if (frameCount < 0 || frameCount > stdBitmap_kMaxFrames) {
    kv_Log_Printf("stdBitmap: bad frame count %d", frameCount);
    return 0;
  }
  // The offsets and colour key are set after stdBitmap_Init, because Init clears the whole bitmap.
  if (!stdBitmap_Init(bitmap, frameCount, nullptr, storageType, flags, &format)) return 0;
  bitmap->xOffset = stdLE_GetI32(h + 20);
  bitmap->yOffset = stdLE_GetI32(h + 24);
  bitmap->colorKey = static_cast<uint32_t>(stdLE_GetI32(h + 28));

  // Every frame gets a buffer of its decoded size, whatever its storage type
  // (also one that carries no pixel data): their sum is bounded before each
  // frame is made, so a small file cannot ask for gigabytes.
  int64_t decodedBytes = 0;
  for (int i = 0; i < frameCount; ++i) {
    int32_t width, height;
    if (!ReadI32(file, &width) || !ReadI32(file, &height)) return 0;
    if (width < 1 || height < 1 || width > stdBitmap_kMaxDimension ||
        height > stdBitmap_kMaxDimension) {
      kv_Log_Printf("stdBitmap: bad frame size %dx%d", width, height);
      return 0;
    }
    BufferFormat f{};
    f.width = width;
    f.height = height;
    f.format = format;
    // Fills in the row and frame sizes from width, height and format. It fails for a format it
    // cannot size.
    if (!stdDisplay_ComputeFormatSizes(&f)) {
      kv_Log_Printf("stdBitmap: frame %d of %dx%d at %d bits per pixel cannot be made", i, width,
                    height, format.bitsPerPixel);
      return 0;
    }
    // The sum of frames 0 to i is checked before frame i is allocated.
    decodedBytes += f.byteSize;
    if (decodedBytes > stdBitmap_kMaxDecodedBytes) {
      kv_Log_Printf("stdBitmap: frames 0 to %d decode to more than %lld bytes", i,
                    static_cast<long long>(stdBitmap_kMaxDecodedBytes));
      return 0;
    }
    int32_t packedLength = 0;
    if (storageType == STDBITMAP_PACKED) {
      if (!ReadI32(file, &packedLength)) return 0;
      // The length must lie between 0 and the frame's size; equal means the frame was stored
      // whole.
      if (packedLength < 0 || packedLength > f.byteSize) {
        kv_Log_Printf("stdBitmap: packed frame length %d does not fit a frame of %d bytes",
                      packedLength, f.byteSize);
        return 0;
      }
    }
    if (!FrameFitsInFile(file, storageType, f.byteSize, packedLength)) {
      kv_Log_Printf("stdBitmap: frame %d of %dx%d is larger than the rest of the file", i, width,
                    height);
      return 0;
    }
    if (storageType == STDBITMAP_PACKED && packedLength != f.byteSize) {
      // A packed buffer takes no locks and no colour key.
      bitmap->frames[i] = ReadPackedFrame(file, f, packedLength);
      if (bitmap->frames[i] == nullptr) return 0;
      continue;
    }
    // arg0 and arg1 are passed unchanged to stdDisplay_NewBuffer.
    DisplayBuffer* frame = stdDisplay_NewBuffer(&f, arg0, arg1, nullptr);
    if (frame == nullptr) return 0;
    bitmap->frames[i] = frame;
    stdDisplay_LockBuffer(frame);
    if (!ReadFramePixels(file, frame, storageType, packedLength)) {
      stdDisplay_UnlockBuffer(frame);
      return 0;
    }
    stdDisplay_UnlockBuffer(frame);
    // The colour key is applied after unlocking, and only to frames made here; packed frames skip
    // it.
    if (flags & STDBITMAP_COLORKEY) stdDisplay_SetBufferColorKey(frame, bitmap->colorKey);
  }

  // The palette comes after all frames, matching the order stdBitmap_WriteFile writes.
  if (flags & STDBITMAP_PALETTE) {
    bitmap->palette = static_cast<uint8_t*>(std_pHS->memAlloc(kPaletteSize, __FILE__, __LINE__));
    if (bitmap->palette == nullptr) return 0;
    if (!ReadExact(file, bitmap->palette, kPaletteSize)) return 0;
  }
  return 1;
}

// The caller opens and closes the file; the bitmap is freed here if the read fails.
Bitmap* stdBitmap_LoadFromFile(stdFile_t file, int arg0, int arg1) {
  auto* bitmap = static_cast<Bitmap*>(std_pHS->memAlloc(sizeof(Bitmap), __FILE__, __LINE__));
  if (bitmap == nullptr) return nullptr;
  *bitmap = Bitmap{};
  if (!stdBitmap_ReadFile(file, bitmap, arg0, arg1)) {
    stdBitmap_Free(bitmap);
    return nullptr;
  }
  return bitmap;
}

// The name is set even when the read failed. The file is opened and closed here.
int stdBitmap_LoadInto(const char* path, Bitmap* bitmap, int arg0, int arg1) {
  if (path == nullptr || bitmap == nullptr) return 0;
  const stdFile_t file = stdImage_OpenData(path);
  if (file == 0) return 0;
  const int result = stdBitmap_ReadFile(file, bitmap, arg0, arg1);
  SetName(bitmap, path);
  std_pHS->fileClose(file);
  return result;
}

Bitmap* stdBitmap_Load(const char* path, int arg0, int arg1) {
  auto* bitmap = static_cast<Bitmap*>(std_pHS->memAlloc(sizeof(Bitmap), __FILE__, __LINE__));
  if (bitmap == nullptr) return nullptr;
  *bitmap = Bitmap{};
  if (!stdBitmap_LoadInto(path, bitmap, arg0, arg1)) {
    stdBitmap_Free(bitmap);
    return nullptr;
  }
  return bitmap;
}

// Writes the layout stdBitmap_ReadFile expects: header, then each frame's size and data, then the
// palette.
int stdBitmap_WriteFile(stdFile_t file, Bitmap* bitmap) {
  if (file == 0 || bitmap == nullptr) return 0;
  // Frames are required whenever the count is above zero; zero frames write only the header and
  // palette.
  if (bitmap->frameCount > 0 && bitmap->frames == nullptr) return 0;
  uint8_t h[kHeaderSize] = {};
  std::memcpy(h, kMagic, 4);
  stdLE_PutU32(h + 4, kVersion);
  stdLE_PutU32(h + 8, static_cast<uint32_t>(bitmap->storageType));
  stdLE_PutU32(h + 12, bitmap->flags);
  stdLE_PutU32(h + 16, static_cast<uint32_t>(bitmap->frameCount));
  stdLE_PutU32(h + 20, static_cast<uint32_t>(bitmap->xOffset));
  stdLE_PutU32(h + 24, static_cast<uint32_t>(bitmap->yOffset));
  stdLE_PutU32(h + 28, bitmap->colorKey);
  const int32_t* fields = &bitmap->format.colorMode;
  for (int i = 0; i < 14; ++i) stdLE_PutU32(h + 32 + 4 * i, static_cast<uint32_t>(fields[i]));
  if (!WriteExact(file, h, sizeof h)) return 0;

  for (int i = 0; i < bitmap->frameCount; ++i) {
    DisplayBuffer* frame = bitmap->frames[i];
    if (frame == nullptr) {
      kv_Log_Printf("stdBitmap_WriteFile: frame %d is missing", i);
      return 0;
    }
    if (!WriteFrame(file, frame, bitmap->storageType)) return 0;
  }

  // With the flag set, a missing palette returns 0 after the frames are already in the file.
  if (bitmap->flags & STDBITMAP_PALETTE) {
    if (bitmap->palette == nullptr || !WriteExact(file, bitmap->palette, kPaletteSize)) return 0;
  }
  return 1;
}

int stdBitmap_Save(const char* path, Bitmap* bitmap) {
  if (path == nullptr || bitmap == nullptr) return 0;
  // "wb+" truncates an existing file, so a failed write leaves it partly written.
  const stdFile_t file = std_pHS->fileOpen(path, "wb+");
  if (file == 0) return 0;
  const int result = stdBitmap_WriteFile(file, bitmap);
  std_pHS->fileClose(file);
  return result;
}

// Copies a plain buffer into a new one-frame raw bitmap. arg0 and arg1 go to stdDisplay_NewBuffer.
Bitmap* stdBitmap_NewFromBuffer(DisplayBuffer* buffer, int arg0, int arg1) {
  if (buffer == nullptr) return nullptr;
  if (buffer->storage != STDDISPLAY_PLAIN) {
    kv_Log_Printf("stdBitmap_NewFromBuffer: a packed buffer cannot be copied");
    return nullptr;
  }
  auto* bitmap = static_cast<Bitmap*>(std_pHS->memAlloc(sizeof(Bitmap), __FILE__, __LINE__));
  if (bitmap == nullptr) return nullptr;
  *bitmap = Bitmap{};
  bitmap->storageType = STDBITMAP_RAW;
  bitmap->flags = buffer->palette != nullptr ? STDBITMAP_PALETTE : 0u;
  bitmap->frameCount = 1;
  bitmap->frames =
      static_cast<DisplayBuffer**>(std_pHS->memAlloc(sizeof(DisplayBuffer*), __FILE__, __LINE__));
  if (bitmap->frames == nullptr) {
    stdBitmap_Free(bitmap);
    return nullptr;
  }
  // The slot is cleared before the frame is made, so stdBitmap_Free on a failure frees nothing
  // uninitialised.
  bitmap->frames[0] = nullptr;
  DisplayBuffer* frame = stdDisplay_NewBuffer(&buffer->format, arg0, arg1, nullptr);
  if (frame == nullptr) {
    stdBitmap_Free(bitmap);
    return nullptr;
  }
  bitmap->frames[0] = frame;

  // The source is locked for the copy and unlocked after it, so the
  // caller's own locks stay as they were.
  const int locked = stdDisplay_LockBuffer(buffer);
  kv_RenderHooks_Blit(frame, frame->surface, buffer, buffer->surface, 0, 0, nullptr, 0);
  if (locked) stdDisplay_UnlockBuffer(buffer);

  bitmap->format = frame->format.format;
  if (bitmap->flags & STDBITMAP_PALETTE) {
    bitmap->palette = static_cast<uint8_t*>(std_pHS->memAlloc(kPaletteSize, __FILE__, __LINE__));
    if (bitmap->palette == nullptr) {
      stdBitmap_Free(bitmap);
      return nullptr;
    }
    // The source palette must hold at least 768 bytes, since that many are copied.
    std::memcpy(bitmap->palette, buffer->palette, kPaletteSize);
  }
  return bitmap;
}

// Counts the Bitmap struct and the byteSize of each frame whose pageFlag is 0. The frame array and
// palette are not counted, and the result is clamped to INT32_MAX.
int stdBitmap_GetMemorySize(const Bitmap* bitmap) {
  if (bitmap == nullptr) return 0;
  int64_t size = sizeof(Bitmap);
  if (bitmap->frames != nullptr) {
    for (int i = 0; i < bitmap->frameCount; ++i) {
      const DisplayBuffer* frame = bitmap->frames[i];
      if (frame != nullptr && frame->pageFlag == 0) size += frame->format.byteSize;
    }
  }
  return size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
}

// The storage type becomes packed for the whole bitmap, so a later stdBitmap_WriteFile writes
// packed lengths.
void stdBitmap_PackFrames(Bitmap* bitmap) {
  if (bitmap == nullptr) return;
  if (bitmap->frames != nullptr) {
    for (int i = 0; i < bitmap->frameCount; ++i) stdDisplay_PackBuffer(bitmap->frames[i]);
  }
  bitmap->storageType = STDBITMAP_PACKED;
}

// The storage type becomes raw, so a later write stores plain rows.
void stdBitmap_UnpackFrames(Bitmap* bitmap) {
  if (bitmap == nullptr) return;
  if (bitmap->frames != nullptr) {
    for (int i = 0; i < bitmap->frameCount; ++i) stdDisplay_UnpackBuffer(bitmap->frames[i]);
  }
  bitmap->storageType = STDBITMAP_RAW;
}

void stdBitmap_ConvertFormat(const ColorFormat* newFormat, Bitmap* bitmap) {
  if (newFormat == nullptr || bitmap == nullptr) return;
  // A byte-for-byte equal format, or colour mode 0 on both sides, means nothing to convert.
  if (std::memcmp(newFormat, &bitmap->format, sizeof(ColorFormat)) == 0) return;
  if (newFormat->colorMode == 0 && bitmap->format.colorMode == 0) return;
  if (bitmap->frames != nullptr) {
    for (int i = 0; i < bitmap->frameCount; ++i) {
      DisplayBuffer* frame = bitmap->frames[i];
      // Missing and packed frames are skipped and stay in their old format.
      if (frame == nullptr || frame->storage != STDDISPLAY_PLAIN) continue;
      DisplayBuffer* converted = stdDisplay_ConvertBuffer(newFormat, frame);
      if (converted == nullptr) {
        // The old frame is unchanged and stays in place.
        std_pHS->assertFail(kConvertFailed, __FILE__, __LINE__);
        continue;
      }
      bitmap->frames[i] = converted;
      if (bitmap->flags & STDBITMAP_COLORKEY) {
        stdDisplay_SetBufferColorKey(converted, converted->colorKey);
      }
    }
  }
  // The key is converted from the old format, which is why bitmap->format is only overwritten
  // after this step.
  if (bitmap->flags & STDBITMAP_COLORKEY) {
    bitmap->colorKey = stdColor_ConvertColor(newFormat, bitmap->colorKey, &bitmap->format);
  }
  bitmap->format = *newFormat;
}

// 5-5-5 conversion of every frame; see ConvertTo16 for the null slot a failure leaves.
Bitmap* stdBitmap_ConvertTo555(Bitmap* bitmap) {
  return ConvertTo16(bitmap, false);
}
Bitmap* stdBitmap_ConvertTo565(Bitmap* bitmap) {
  return ConvertTo16(bitmap, true);
}
DisplayBuffer* stdBitmap_BufferTo555(DisplayBuffer* buffer) {
  return BufferTo16(buffer, false);
}
DisplayBuffer* stdBitmap_BufferTo565(DisplayBuffer* buffer) {
  return BufferTo16(buffer, true);
}
