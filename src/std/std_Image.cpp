// Image files by extension, and the pieces the image readers and writers share.
#include <strings.h>

#include <cstring>

#include "platform/kv_Log.h"
#include "std/std.h"
#include "std/stdBitmap.h"
#include "std/stdBmp.h"
#include "std/stdFileUtil.h"
#include "std/stdGif.h"
#include "std/stdImage_Internal.h"
#include "std/stdLbm.h"
#include "std/stdPcx.h"
#include "std/stdPic.h"

// ---- Shared pieces ------------------------------------------------------------

bool stdImageReader::Fill() {
  // Fill empties the window before anything else, so a refused or failed fill leaves pos equal to
  // len and Read or Skip stop instead of handing out old bytes again.
  pos = 0;
  len = 0;
  // quitting_ latches: the first pending quit is logged once, and every later call returns false
  // without asking quit_ again.
  if (quitting_ || quit_.Pending()) {
    if (!quitting_)
      kv_Log_Printf("stdImage: a picture's read is abandoned: the program is quitting");
    quitting_ = true;
    return false;
  }
  // consumed counts every byte taken from the file, including bytes not yet handed out, which
  // GiveBack later subtracts. A read of 0 bytes (end of file or a failed read) makes Fill, and so
  // Read and Skip, return false.
  len = std_pHS->fileRead(file, buffer, sizeof buffer);
  consumed += static_cast<int64_t>(len);
  return len > 0;
}

// Returns the bytes read ahead but not yet handed out to the file, so the next file read starts
// right after the last byte a caller got. For example, with len 300 and pos 100 it seeks back 200
// from the current position (origin 1) and lowers consumed by 200.
bool stdImageReader::GiveBack() {
  const auto ahead = static_cast<int64_t>(len - pos);
  if (ahead == 0) return true;
  consumed -= ahead;
  // With len equal to pos, the next Read or Skip refills from the file's new position instead of
  // reusing the bytes just given back.
  len = pos;
  return std_pHS->fileSeek(file, -ahead, 1) == 0;
}

// Copies across as many refills as needed. When the file ends early it returns false with part of
// out already written and the window emptied.
bool stdImageReader::Read(void* out, size_t count) {
  auto* o = static_cast<uint8_t*>(out);
  while (count > 0) {
    if (pos == len && !Fill()) return false;
    // n is the smaller of what is still asked for and what is left in the window.
    const size_t n = count < len - pos ? count : len - pos;
    std::memcpy(o, buffer + pos, n);
    pos += n;
    o += n;
    count -= n;
  }
  return true;
}

// Same loop as Read without copying: it walks through the buffered bytes and refills, so skipping
// past the window costs file reads rather than a seek.
bool stdImageReader::Skip(size_t count) {
  while (count > 0) {
    if (pos == len && !Fill()) return false;
    const size_t n = count < len - pos ? count : len - pos;
    pos += n;
    count -= n;
  }
  return true;
}

// A failed open returns 0. A file that std_DataFileFits rejects for the image format is closed
// here and also returns 0, so callers only get a file that passed the bound.
stdFile_t stdImage_OpenData(const char* path) {
  const stdFile_t file = std_pHS->fileOpen(path, "rb");
  if (file && !std_DataFileFits(std_pHS, file, path, kvDataFormat::kImage)) {
    std_pHS->fileClose(file);
    return 0;
  }
  return file;
}

bool stdImage_FileHolds(const char* reader, const char* path, int64_t width, int64_t height,
                        int64_t needed, int64_t available) {
  // A negative available means the size is unknown and passes. Otherwise the file must hold at
  // least needed bytes; for example, needed 1000 with available 600 logs both numbers and returns
  // false.
  if (available < 0 || needed <= available) return true;
  kv_Log_Printf("%s: %s: a %lldx%lld picture needs at least %lld bytes, the file holds %lld",
                reader, path, static_cast<long long>(width), static_cast<long long>(height),
                static_cast<long long>(needed), static_cast<long long>(available));
  return false;
}

bool stdImage_Write(stdFile_t file, const void* data, size_t count) {
  // A short write counts as a failure; only the full count passes.
  return std_pHS->fileWrite(file, data, count) == count;
}

bool stdImage_CheckSize(const char* reader, const char* path, int64_t width, int64_t height) {
  // Both sides must lie in 1..stdBitmap_kMaxDimension inclusive. Zero, negative or oversized
  // values are logged with the reader's name and rejected.
  if (width >= 1 && height >= 1 && width <= stdBitmap_kMaxDimension &&
      height <= stdBitmap_kMaxDimension) {
    return true;
  }
  kv_Log_Printf("%s: %s: bad image size %lldx%lld", reader, path, static_cast<long long>(width),
                static_cast<long long>(height));
  return false;
}

Bitmap* stdImage_NewBitmap(const char* path, const ColorFormat& format, int width, int height,
                           bool withPalette, int arg0, int arg1) {
  // Builds a one-frame bitmap: an optional zeroed 768-byte palette, a raw bitmap, and a width x
  // height display buffer in the given format. Each failure releases what was built so far and
  // returns null.
  uint8_t* palette = nullptr;
  if (withPalette) {
    palette = static_cast<uint8_t*>(std_pHS->memAlloc(768, __FILE__, __LINE__));
    if (palette == nullptr) return nullptr;
    std::memset(palette, 0, 768);
  }
  Bitmap* bitmap =
      stdBitmap_New(1, palette, STDBITMAP_RAW, withPalette ? STDBITMAP_PALETTE : 0u, &format);
  if (bitmap == nullptr) {
    // The palette is freed here only when no bitmap took it. Once the bitmap exists, cleanup goes
    // through stdBitmap_Free.
    if (palette) std_pHS->memFree(palette);
    return nullptr;
  }
  const char* tail = std_PathTail(path);
  std::strncpy(bitmap->name, tail, sizeof bitmap->name - 1);
  // strncpy leaves the name unterminated when the tail fills it, so the last byte is set by hand;
  // a long tail is cut to fit.
  bitmap->name[sizeof bitmap->name - 1] = '\0';
  BufferFormat f{};
  f.width = width;
  f.height = height;
  f.format = format;
  DisplayBuffer* frame = stdDisplay_NewBuffer(&f, arg0, arg1, nullptr);
  // The frame is returned locked with non-null pixels, so a reader can write rows at once. On any
  // failure it is freed along with the bitmap.
  if (frame == nullptr || !stdDisplay_LockBuffer(frame) || frame->pixels == nullptr) {
    stdDisplay_FreeBuffer(frame);
    stdBitmap_Free(bitmap);
    return nullptr;
  }
  bitmap->frames[0] = frame;
  return bitmap;
}

bool stdImage_BeginSave(const char* writer, const char* path, Bitmap* bitmap, int bitsPerPixel,
                        bool needsPalette, stdImageSave* save) {
  *save = stdImageSave{};
  // The checks run in order: frame present, depth equal to bitsPerPixel, palette when asked for,
  // lock, pixels. Only the pixel-less case has locked the frame, so only it unlocks before
  // failing.
  if (path == nullptr || bitmap == nullptr) return false;
  DisplayBuffer* frame = bitmap->frameCount > 0 && bitmap->frames ? bitmap->frames[0] : nullptr;
  const char* problem = nullptr;
  if (frame == nullptr) {
    problem = "the bitmap has no frame";
  } else if (frame->format.format.bitsPerPixel != bitsPerPixel) {
    kv_Log_Printf("%s: %s: Only %dbpp supported", writer, path, bitsPerPixel);
    return false;
  } else if (needsPalette && bitmap->palette == nullptr) {
    problem = "the bitmap has no palette";
  } else if (!stdDisplay_LockBuffer(frame)) {
    problem = "the frame cannot be locked (it is packed)";
  } else if (frame->pixels == nullptr) {
    stdDisplay_UnlockBuffer(frame);
    problem = "the frame has no pixels";
  }
  if (problem) {
    kv_Log_Printf("%s: %s: %s", writer, path, problem);
    return false;
  }
  // The output is opened only after every check passes, so a refused bitmap never creates or
  // truncates the file at path. On success the frame stays locked and the file open until
  // stdImage_EndSave.
  save->file = std_pHS->fileOpen(path, "wb");
  if (!save->file) {
    stdDisplay_UnlockBuffer(frame);
    return false;
  }
  save->frame = frame;
  return true;
}

int stdImage_EndSave(const char* writer, const char* path, stdImageSave* save, bool ok) {
  // Must follow a successful stdImage_BeginSave, which set both frame and file. Unlocking and
  // closing always happen; the result is 1 only when the writer reported ok and the close returned
  // 0.
  stdDisplay_UnlockBuffer(save->frame);
  const bool closed = std_pHS->fileClose(save->file) == 0;
  *save = stdImageSave{};
  if (!ok || !closed) {
    kv_Log_Printf("%s: %s: a write failed", writer, path);
    return 0;
  }
  return 1;
}

Bitmap* stdImage_LoadWith(int (*read)(const char*, Bitmap*, int, int), const char* path, int arg0,
                          int arg1) {
  // The Bitmap is allocated uninitialised for read to fill; a non-zero return means success. On
  // failure only this struct is freed here.
  auto* bitmap = static_cast<Bitmap*>(std_pHS->memAlloc(sizeof(Bitmap), __FILE__, __LINE__));
  if (bitmap == nullptr) return nullptr;
  if (!read(path, bitmap, arg0, arg1)) {
    std_pHS->memFree(bitmap);
    return nullptr;
  }
  return bitmap;
}

// ---- By extension -------------------------------------------------------------

namespace {

// Appends ".lbm" when it fits the caller's buffer; false otherwise.
bool AppendLbm(char* path, size_t capacity) {
  const size_t length = std::strlen(path);
  // Needs room for the four characters and the terminator; for example, "intro" (length 5) needs a
  // capacity of at least 10.
  if (length + 5 > capacity) {
    kv_Log_Printf("std_LoadImage: %s: no room to add \".lbm\"", path);
    return false;
  }
  std::memcpy(path + length, ".lbm", 5);
  return true;
}

}  // namespace

Bitmap* std_LoadImage(char* path, size_t capacity, int arg0, int arg1) {
  if (path == nullptr) return nullptr;
  // The type comes from the last dot in the whole path. A path without any dot gets ".lbm"
  // appended in the caller's buffer. A dot only in a directory, as in "a.b/pic", is taken as the
  // extension, matches nothing and returns null.
  const char* extension = std::strrchr(path, '.');
  if (extension == nullptr) {
    if (!AppendLbm(path, capacity)) return nullptr;
    extension = std::strrchr(path, '.');
  }
  // Comparing up to 4 characters ignores case and includes the terminator for the three-letter
  // ".bm", so ".bm" matches only exactly, while ".bmp" falls through to the BMP reader below.
  if (strncasecmp(extension, ".lbm", 4) == 0) return stdLbm_Load(path, arg0, arg1);
  if (strncasecmp(extension, ".pcx", 4) == 0) return stdPcx_Load(path, arg0, arg1);
  if (strncasecmp(extension, ".gif", 4) == 0) return stdGif_Load(path, arg0, arg1);
  if (strncasecmp(extension, ".bm", 4) == 0 || strncasecmp(extension, ".zbm", 4) == 0) {
    return stdBitmap_Load(path, arg0, arg1);
  }
  if (strncasecmp(extension, ".pic", 4) == 0) return stdPic_Load(path, arg0, arg1);
  if (strncasecmp(extension, ".bmp", 4) == 0) return stdBmp_Load(path, arg0, arg1);
  // An unknown extension loads nothing.
  return nullptr;
}

Bitmap* std_LoadImageUnpacked(char* path, size_t capacity, int arg0, int arg1) {
  Bitmap* bitmap = std_LoadImage(path, capacity, arg0, arg1);
  // A failed load passes its null through without unpacking.
  if (bitmap) stdBitmap_UnpackFrames(bitmap);
  return bitmap;
}

int std_SaveImage(char* path, size_t capacity, Bitmap* bitmap) {
  if (path == nullptr || bitmap == nullptr) return 0;
  // The extensions here are compared without their dot. A path without one gets ".lbm" appended
  // and is saved as LBM.
  const char* extension = stdFileName_GetExtension(path);
  if (extension == nullptr) {
    if (!AppendLbm(path, capacity)) return 0;
    extension = "lbm";
  }
  const bool isBm = strncasecmp(extension, "bm", 4) == 0;
  const bool isZbm = strncasecmp(extension, "zbm", 4) == 0;
  // Every format except bm and zbm has its frames unpacked in place first, even an unknown
  // extension that then returns 0.
  if (!isBm && !isZbm) stdBitmap_UnpackFrames(bitmap);
  if (strncasecmp(extension, "lbm", 4) == 0) return stdLbm_Save(path, bitmap);
  if (strncasecmp(extension, "pcx", 4) == 0) return stdPcx_Save(path, bitmap);
  if (strncasecmp(extension, "gif", 4) == 0) return stdGif_Save(path, bitmap);
  if (isBm) return stdBitmap_Save(path, bitmap);
  if (isZbm) {
    // Depth images: colour mode 5 on the bitmap and every frame.
    bitmap->format.colorMode = 5;
    // Tolerates a null frames array and null entries. The colour mode stays changed on the
    // caller's bitmap after the save.
    for (int i = 0; bitmap->frames && i < bitmap->frameCount; ++i) {
      if (bitmap->frames[i]) bitmap->frames[i]->format.format.colorMode = 5;
    }
    return stdBitmap_Save(path, bitmap);
  }
  if (strncasecmp(extension, "bmp", 4) == 0) return stdBmp_Save(path, bitmap);
  return 0;
}
