// BMP files of 24 bits per pixel.
#include "std/stdBmp.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/kv_Log.h"
#include "platform/stdByteOrder.h"
#include "std/stdBitmap.h"
#include "std/stdImage_Internal.h"

namespace {

// The 14-byte file header followed by the 40-byte info header; both reading and saving treat pixel
// data as starting right after these bytes.
constexpr int kHeadersSize = 54;
// Written into both resolution fields of saved files; 2834 per metre is about 72 per inch.
constexpr uint32_t kPixelsPerMetre = 2834;

// Bytes of one stored row: width x 3 padded to a multiple of 4.
int64_t StoredRowBytes(int64_t width) {
  // Example: width 5 gives 15 + 3 = 18, masked down to 16, so one filler byte; width 4 gives
  // exactly 12.
  return (width * 3 + 3) & ~int64_t{3};
}

void Refuse(const char* path, const char* message) {
  kv_Log_Printf("stdBmp: %s: %s", path, message);
}

}  // namespace

// Returns 1 with the caller's record filled, or 0 with it reset to an empty Bitmap; arg0 and arg1
// are only passed on to stdImage_NewBitmap.
int stdBmp_Read(const char* path, Bitmap* bitmap, int arg0, int arg1) {
  if (path == nullptr || bitmap == nullptr) return 0;
  *bitmap = Bitmap{};
  const stdFile_t file = stdImage_OpenData(path);
  if (!file) return 0;
  stdImageReader r(file);
  uint8_t h[kHeadersSize];
  const bool whole = r.Read(h, sizeof h);
  // Accepts only the "BM" signature with a 40-byte info header size at offset 14.
  if (!whole || h[0] != 'B' || h[1] != 'M' || stdLE_GetU32(h + 14) != 40) {
    Refuse(path, whole ? "not a BMP file with a 40-byte info header" : "truncated headers");
    std_pHS->fileClose(file);
    return 0;
  }
  const int64_t width = stdLE_GetI32(h + 18);
  const int64_t storedHeight = stdLE_GetI32(h + 22);
  // A negative stored height marks rows stored top-down; the 64-bit absolute value is the row
  // count even for the most negative 32-bit height.
  const int64_t height = std::llabs(storedHeight);
  const int depth = stdImage_U16LE(h + 28);
  if (depth != 24) {
    Refuse(path, depth == 16   ? "16 bit-per-pixel BMP not yet supported."
                 : depth == 32 ? "32bit-per-pixel BMP not yet supported."
                               : "This BMP file uses a bit-depth which I do not support yet.");
    std_pHS->fileClose(file);
    return 0;
  }
  // Every row is stored whole (the last one's filler may be missing).
  if (!stdImage_CheckSize("stdBmp", path, width, height) ||
      !stdImage_FileHolds("stdBmp", path, width, height,
                          StoredRowBytes(width) * (height - 1) + width * 3, r.Left())) {
    // Example of the size test: width 5, height 3 needs 16 x 2 + 15 = 47 bytes after the headers,
    // since the last row's filler is not required.
    std_pHS->fileClose(file);
    return 0;
  }
  Bitmap* made = stdImage_NewBitmap(path, stdImage_kRGB24, static_cast<int>(width),
                                    static_cast<int>(height), false, arg0, arg1);
  if (made == nullptr) {
    Refuse(path, "Unable to allocate memory.");
    std_pHS->fileClose(file);
    return 0;
  }
  // Rows go straight to their place: bottom-up files fill the frame from the end.
  DisplayBuffer* frame = made->frames[0];
  // A positive height means the first stored row is the bottom one: with height 3, k = 0 goes to
  // frame row 2 and k = 2 to row 0.
  const bool bottomUp = storedHeight > 0;
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  const size_t filler = static_cast<size_t>(StoredRowBytes(width)) - rowBytes;
  bool ok = true;
  for (int k = 0; ok && k < height; ++k) {
    uint8_t* row = stdImage_Row(frame, bottomUp ? static_cast<int>(height) - 1 - k : k);
    ok = r.Read(row, rowBytes);
    r.Skip(filler);  // the last row's filler may be missing
    // Stored pixels are blue, green, red; swapping bytes 0 and 2 puts red first, the same reversal
    // the save path undoes with blueFirst.
    for (size_t x = 0; ok && x < rowBytes; x += 3) std::swap(row[x], row[x + 2]);
  }
  stdDisplay_UnlockBuffer(frame);
  std_pHS->fileClose(file);
  if (!ok) {
    Refuse(path, "Unable to read all the data from your BMP file.  It may be corrupted.");
    stdBitmap_Free(made);
    return 0;
  }
  // The caller's record takes over what was made.
  *bitmap = *made;
  std_pHS->memFree(made);
  return 1;
}

Bitmap* stdBmp_Load(const char* path, int arg0, int arg1) {
  return stdImage_LoadWith(stdBmp_Read, path, arg0, arg1);
}

int stdBmp_Save(const char* path, Bitmap* bitmap) {
  return stdImage_SaveBmpLayout("stdBmp_Save", path, bitmap, true);
}

// Rows are written bottom-up with a positive height, and each row goes through one buffer of the
// padded stored size; blueFirst reverses each pixel's channels, otherwise frame bytes are copied
// as they are.
int stdImage_SaveBmpLayout(const char* writer, const char* path, Bitmap* bitmap, bool blueFirst) {
  stdImageSave save;
  if (!stdImage_BeginSave(writer, path, bitmap, 24, false, &save)) return 0;
  const stdFile_t file = save.file;
  DisplayBuffer* frame = save.frame;
  const int width = frame->format.width;
  const int height = frame->format.height;
  const auto stored = static_cast<size_t>(StoredRowBytes(width));
  const auto imageSize = static_cast<uint32_t>(stored * static_cast<size_t>(height));
  // Header bytes not set below stay zero, including compression and colour counts.
  uint8_t h[kHeadersSize] = {'B', 'M'};
  stdLE_PutU32(h + 2, kHeadersSize + imageSize);
  stdLE_PutU32(h + 10, kHeadersSize);
  stdLE_PutU32(h + 14, 40);
  stdLE_PutU32(h + 18, static_cast<uint32_t>(width));
  stdLE_PutU32(h + 22, static_cast<uint32_t>(height));
  stdImage_PutU16LE(h + 26, 1);
  stdImage_PutU16LE(h + 28, 24);
  stdLE_PutU32(h + 34, imageSize);
  stdLE_PutU32(h + 38, kPixelsPerMetre);
  stdLE_PutU32(h + 42, kPixelsPerMetre);
  bool ok = stdImage_Write(file, h, sizeof h);
  uint8_t* out = static_cast<uint8_t*>(std_pHS->memAlloc(stored, __FILE__, __LINE__));
  ok = ok && out != nullptr;
  // Zeroed once so the filler bytes past width x 3 are zero in every row; each row overwrites only
  // its pixel bytes.
  if (ok) std::memset(out, 0, stored);
  for (int y = height - 1; ok && y >= 0; --y) {
    const uint8_t* row = stdImage_Row(frame, y);
    if (blueFirst) {
      for (int x = 0; x < width; ++x) {
        out[3 * x] = row[3 * x + 2];
        out[3 * x + 1] = row[3 * x + 1];
        out[3 * x + 2] = row[3 * x];
      }
    } else {
      std::memcpy(out, row, static_cast<size_t>(width) * 3);
    }
    ok = stdImage_Write(file, out, stored);
  }
  if (out) std_pHS->memFree(out);
  // EndSave receives the combined success flag, including a failed allocation.
  return stdImage_EndSave(writer, path, &save, ok);
}
