// Display devices, video modes and display buffers.
#include "std/stdDisplay.h"

#include <cstring>
#include <initializer_list>

#include "gfx/kv_RenderContext.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_Log.h"
#include "platform/kv_RenderHooks.h"
#include "std/std.h"
#include "std/stdColor.h"
#include "std/stdCompress.h"

// The two static pages that stdDisplay_SetMode builds when the open device does not make its own
// buffers; stdDisplay_Flip swaps the contents of their surfaces.
DisplayBuffer stdDisplay_frontBuffer;
DisplayBuffer stdDisplay_backBuffer;
// The number of valid entries in g_modeTable, the bound stdDisplay_GetVideoMode checks against;
// stdDisplay_Open sets it, and stdDisplay_ListDevicesForTest zeroes it while no device is open.
int stdDisplay_numVideoModes = 0;
// Set to 1 by each stdDisplay_SetMode that passes its checks, even one whose surfaces then fail;
// nothing in this file clears it.
int stdDisplay_bEverModeSet = 0;

namespace {

// The capacity of g_devices; stdDisplay_Startup fills only index 0.
constexpr int kMaxDevices = 4;
// The format code passed to kv_Surface_Allocate for both static surfaces.
constexpr uint32_t kSurfaceFormat565 = 5;

// The real devices, counted by g_deviceCount; these are hidden while a test list is set.
DisplayDevice g_devices[kMaxDevices];
int g_deviceCount = 0;
bool g_started = false;
bool g_open = false;
int g_currentDevice = -1;
// The window device's single mode, filled in by stdDisplay_Open.
VideoMode g_modes[1];
// The mode table of the open device.
const VideoMode* g_modeTable = g_modes;
bool g_ownBuffers = false;  // the open device makes its own buffers
// The devices a test lists in place of the window device (null: none listed).
const stdDisplayDeviceEntry* g_listed = nullptr;
// The number of entries in g_listed; it is zero whenever g_listed is null.
int g_listedCount = 0;
// The mode index last set by stdDisplay_SetMode.
int g_currentMode = -1;
// A copy of the chosen mode-table entry; the static buffers take their format from it.
VideoMode g_currentVideoMode;
// True from a successful stdDisplay_SetMode until stdDisplay_ResetMode or the next
// stdDisplay_SetMode, so static surfaces are dropped only when they exist.
bool g_modeSet = false;

// The colour format of the window device's single mode.
const ColorFormat kFormat565 = {1, 16, 5, 6, 5, 11, 5, 0, 3, 2, 3, 0, 0, 0};

// A test list replaces the real devices entirely; the two lists are never merged.
int DeviceCount() {
  return g_listed ? g_listedCount : g_deviceCount;
}

// Null for any index outside the current list, so callers use it as the validity check for a
// device index.
const DisplayDevice* DeviceAt(int index) {
  if (index < 0 || index >= DeviceCount()) return nullptr;
  return g_listed ? &g_listed[index].device : &g_devices[index];
}

// Packed buffers fail this test, and so do surface buffers that are not locked (their pixels are
// null); fill and copy therefore need the caller to lock first.
bool IsPlainWithPixels(const DisplayBuffer* b) {
  return b != nullptr && b->storage == STDDISPLAY_PLAIN && b->pixels != nullptr;
}

// There is no bounds check, so y must lie in [0, height). The multiply is done in size_t so a
// large row offset cannot overflow int.
uint8_t* Row(const DisplayBuffer* b, int y) {
  return static_cast<uint8_t*>(b->pixels) + static_cast<size_t>(y) * b->format.bytesPerRow;
}

// Drops the static buffers' pixel pointers and surfaces of the previous mode.
void DropStaticBuffers(void) {
  // A surface is unlocked before it is released, and only if a lock is outstanding. The count is
  // then reset so that a later lock maps the new surface.
  for (DisplayBuffer* b : {&stdDisplay_frontBuffer, &stdDisplay_backBuffer}) {
    if (b->surface != nullptr && b->lockCount > 0) kv_Surface_Unlock(b->surface, &b->pixels);
    if (b->surface != nullptr) kv_Surface_Release(b->surface);
    b->surface = nullptr;
    b->pixels = nullptr;
    b->lockCount = 0;
  }
  // The render hooks must stop pointing at the released surfaces.
  kv_RenderHooks_SetSoftwareSurfaces(nullptr, nullptr);
}

// Only the low byte of value is used; count is in pixels, which here equals bytes.
void FillRow8(uint8_t* row, uint32_t value, int count) {
  std::memset(row, static_cast<int>(value & 0xFF), static_cast<size_t>(count));
}

// memcpy stores each pixel without an aligned-store requirement; value is truncated to 16 bits.
void FillRow16(uint8_t* row, uint32_t value, int count) {
  const auto v = static_cast<uint16_t>(value);
  for (int i = 0; i < count; ++i) std::memcpy(row + 2 * i, &v, 2);
}

void FillRow32(uint8_t* row, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) std::memcpy(row + 4 * i, &value, 4);
}

}  // namespace

// ---------------------------------------------------------------------------
// Devices and modes.

int stdDisplay_Startup(void) {
  // Always rebuilds device 0 from scratch, leaves exactly one real device, and returns 1.
  DisplayDevice& d = g_devices[0];
  d = DisplayDevice{};
  std::strncpy(d.name, "Window Display Device", sizeof d.name - 1);
  std::strncpy(d.description, "DIBsection windowed display", sizeof d.description - 1);
  d.ownBuffers = 0;
  d.reserved0 = 0;
  d.reserved1 = 0;
  d.reserved2 = 1;
  d.has3DDevice = 0;
  d.reserved3 = 2000000;
  d.reserved4 = 2000000;
  g_deviceCount = 1;
  g_started = true;
  return 1;
}

// Does nothing; the device list and g_started stay as they were.
void stdDisplay_Shutdown(void) {}

int stdDisplay_GetNumDevices(void) {
  return DeviceCount();
}

const DisplayDevice* stdDisplay_GetDevice(int index) {
  return DeviceAt(index);
}

// Only entries of a test list carry 3D records, so the window device always answers 0 with null
// records; records may be null when only the count is wanted.
int stdDisplay_Get3DDevices(int deviceIndex, const stdDevice3DRecord** records) {
  const stdDisplayDeviceEntry* entry =
      (g_listed && DeviceAt(deviceIndex)) ? &g_listed[deviceIndex] : nullptr;
  const int count =
      (entry && entry->devices3D && entry->num3DDevices > 0) ? entry->num3DDevices : 0;
  if (records) *records = count > 0 ? entry->devices3D : nullptr;
  return count;
}

// The array is kept by pointer, not copied, so it must stay alive while it is listed. While a
// device is open, its mode table is left untouched until the device is closed.
void stdDisplay_ListDevicesForTest(const stdDisplayDeviceEntry* devices, int count) {
  g_listed = devices;
  g_listedCount = devices ? count : 0;
  if (!g_open) {
    g_modeTable = g_modes;
    stdDisplay_numVideoModes = 0;
  }
}

// Fails when a device is already open or the index is not valid. A listed device brings its own
// modes. The window device gets one 640x480 mode: 640 pixels × 2 bytes = 1280 bytes per row, and
// 1280 × 480 = 614400 bytes. An unlisted device that makes its own buffers keeps whatever mode
// table was there.
int stdDisplay_Open(int deviceIndex) {
  const DisplayDevice* device = DeviceAt(deviceIndex);
  if (g_open || !device) return 0;
  g_currentDevice = deviceIndex;
  g_ownBuffers = device->ownBuffers != 0;
  if (g_listed) {
    const stdDisplayDeviceEntry& entry = g_listed[deviceIndex];
    g_modeTable = entry.modes;
    stdDisplay_numVideoModes = (entry.modes && entry.numModes > 0) ? entry.numModes : 0;
  } else if (!g_ownBuffers) {
    g_modeTable = g_modes;
    VideoMode& m = g_modes[0];
    m.unknown0 = 0;
    m.aspect = 1.0f;
    m.format.width = 640;
    m.format.height = 480;
    m.format.byteSize = 614400;
    m.format.bytesPerRow = 1280;
    m.format.pixelsPerRow = 640;
    m.format.format = kFormat565;
    stdDisplay_numVideoModes = 1;
  }
  g_open = true;
  return 1;
}

// stdDisplay_ResetMode runs before g_currentDevice is cleared, because it drops the static
// surfaces only while a device is current.
void stdDisplay_Close(void) {
  if (!g_open) return;
  stdDisplay_ResetMode();
  g_open = false;
  g_currentDevice = -1;
}

const DisplayDevice* stdDisplay_GetOpenDevice(void) {
  return g_open ? DeviceAt(g_currentDevice) : nullptr;
}

// The pointer is into the open device's table and remains valid until the next open or list
// change.
const VideoMode* stdDisplay_GetVideoMode(int index) {
  return (index >= 0 && index < stdDisplay_numVideoModes) ? &g_modeTable[index] : nullptr;
}

// The palette pointer is stored in both static buffers, not copied. g_modeSet is cleared before
// the new surfaces are made, so a failed allocation leaves stdDisplay_ResetMode nothing to drop;
// the mode index and stdDisplay_bEverModeSet are already updated by then.
int stdDisplay_SetMode(int modeIndex, uint8_t* palette, int clearTwice) {
  if (!g_open || modeIndex < 0 || modeIndex >= stdDisplay_numVideoModes) return 0;
  const bool ownBuffers = g_ownBuffers;
  // Setting a mode again gives up the previous mode's surfaces.
  if (g_modeSet && !ownBuffers) DropStaticBuffers();
  g_modeSet = false;

  g_currentMode = modeIndex;
  g_currentVideoMode = g_modeTable[modeIndex];
  stdDisplay_bEverModeSet = 1;

  if (!ownBuffers) {
    const BufferFormat& f = g_currentVideoMode.format;
    kvSurface* front = kv_Surface_Allocate(f.width, f.height, kSurfaceFormat565, 0);
    kvSurface* back = kv_Surface_Allocate(f.width, f.height, kSurfaceFormat565, 0);
    if (front == nullptr || back == nullptr) {
      kv_Log_Printf("stdDisplay_SetMode: unable to create the display surfaces (%ix%i)", f.width,
                    f.height);
      if (front) kv_Surface_Release(front);
      if (back) kv_Surface_Release(back);
      return 0;
    }
    // Each page is rebuilt from an empty record with no lock, so its pixels stay null until
    // stdDisplay_LockBuffer maps its surface.
    const struct {
      DisplayBuffer* buffer;
      const char* name;
      kvSurface* surface;
    } pages[] = {{&stdDisplay_frontBuffer, "stdDisplay_frontBuffer", front},
                 {&stdDisplay_backBuffer, "stdDisplay_backBuffer", back}};
    for (const auto& page : pages) {
      DisplayBuffer& b = *page.buffer;
      b = DisplayBuffer{};
      b.storage = STDDISPLAY_PLAIN;
      b.lockCount = 0;
      b.pageFlag = 1;
      b.format = f;
      b.palette = palette;
      b.name = page.name;
      b.surface = page.surface;
    }
    kv_RenderHooks_SetSoftwareSurfaces(front, back);
  }

  // The back page is cleared, the frame is ended, and the contents are swapped, so the front shows
  // black. With clearTwice set, the new back page, which now holds the old front contents, is
  // cleared as well.
  kv_RenderHooks_FillBuffer(&stdDisplay_backBuffer, 0, nullptr);
  kv_Platform_EndFrame();
  kv_Surface_SwapContents(stdDisplay_frontBuffer.surface, stdDisplay_backBuffer.surface);
  if (clearTwice) kv_RenderHooks_FillBuffer(&stdDisplay_backBuffer, 0, nullptr);

  g_modeSet = true;
  return 1;
}

// Static buffers are dropped only for a current device that does not make its own buffers.
void stdDisplay_ResetMode(void) {
  if (!g_modeSet) return;
  if (g_currentDevice >= 0 && !g_ownBuffers) DropStaticBuffers();
  g_modeSet = false;
}

// Ends the frame, then swaps page contents; always answers 1.
int stdDisplay_Flip(void) {
  kv_Platform_EndFrame();
  kv_Surface_SwapContents(stdDisplay_frontBuffer.surface, stdDisplay_backBuffer.surface);
  return 1;
}

// Answers 0 and leaves out untouched.
int stdDisplay_GetCurrentDevice(DisplayDevice* /*out*/) {
  return 0;
}

// Answers 0 whatever modes are given.
int stdDisplay_FindVideoMode(const VideoMode* /*wanted*/, const VideoMode* /*modes*/,
                             int /*count*/) {
  return 0;
}

// Answers 0 and uses no palette.
int stdDisplay_SetPalette(const uint8_t* /*palette*/) {
  return 0;
}

void stdDisplay_UpdatePalette(const uint8_t* /*palette*/) {}

// Hands the text to the platform's debug text drawing and always answers 1.
int stdDisplay_DrawText(const char* text, int x, int y) {
  kv_Platform_DrawDebugText(text, x, y);
  return 1;
}

// ---------------------------------------------------------------------------
// Buffers.

int stdDisplay_ComputeFormatSizes(BufferFormat* format) {
  // Only whole-byte depths from 8 to 32 bits and positive sizes pass. For example, 320x200 at 16
  // bits gives 640 bytes per row, 640 pixels per row and 128000 bytes. Sizes are computed in 64
  // bits, and anything above INT32_MAX is refused, so nothing wraps.
  const int bpp = format->format.bitsPerPixel;
  if (bpp <= 0 || bpp % 8 != 0 || bpp > 32) return 0;
  if (format->width <= 0 || format->height <= 0) return 0;
  const int64_t bytesPerPixel = bpp / 8;
  const int64_t bytesPerRow = static_cast<int64_t>(format->width) * bytesPerPixel;
  const int64_t byteSize = bytesPerRow * format->height;
  if (byteSize > INT32_MAX) return 0;
  format->bytesPerRow = static_cast<int>(bytesPerRow);
  format->pixelsPerRow = static_cast<int>(bytesPerRow / bytesPerPixel);
  format->byteSize = static_cast<int>(byteSize);
  return 1;
}

namespace {

// A new buffer's record, its sizes worked out from the format, without its
// pixels; null (said in the log for the caller) when the sizes are unusable.
DisplayBuffer* NewBufferRecord(const BufferFormat* format, uint8_t* palette, const char* caller) {
  // The work is done on a copy, so the caller's format is unchanged when the sizes are refused.
  BufferFormat f = *format;
  if (!stdDisplay_ComputeFormatSizes(&f)) {
    kv_Log_Printf("%s: unusable buffer size %ix%i at %i bits per pixel", caller, format->width,
                  format->height, format->format.bitsPerPixel);
    return nullptr;
  }
  auto* b =
      static_cast<DisplayBuffer*>(std_pHS->memAlloc(sizeof(DisplayBuffer), __FILE__, __LINE__));
  if (b == nullptr) return nullptr;
  *b = DisplayBuffer{};
  b->format = f;
  b->palette = palette;
  return b;
}

}  // namespace

// The two reserved arguments are ignored. The pixels are a zeroed block of byteSize bytes, and
// lockCount starts at 1. With no surface, stdDisplay_LockBuffer only increments the count, so the
// pixels are always reachable.
DisplayBuffer* stdDisplay_NewBuffer(const BufferFormat* format, int /*reserved0*/,
                                    int /*reserved1*/, uint8_t* palette) {
  if (format == nullptr) return nullptr;
  DisplayBuffer* b = NewBufferRecord(format, palette, "stdDisplay_NewBuffer");
  if (b == nullptr) return nullptr;
  const BufferFormat& f = b->format;
  b->pixels = std_pHS->memAlloc(static_cast<size_t>(f.byteSize), __FILE__, __LINE__);
  if (b->pixels == nullptr) {
    std_pHS->memFree(b);
    return nullptr;
  }
  std::memset(b->pixels, 0, static_cast<size_t>(f.byteSize));
  b->lockCount = 1;
  return b;
}

// The packed block is adopted, not copied, and stdDisplay_FreeBuffer releases it with memFree.
// byteSize becomes the packed length, while bytesPerRow and height keep the unpacked sizes that
// unpacking relies on.
DisplayBuffer* stdDisplay_NewPackedBuffer(const BufferFormat* format, uint8_t* palette,
                                          void* packed, int length) {
  if (format == nullptr || packed == nullptr || length < 0) return nullptr;
  DisplayBuffer* b = NewBufferRecord(format, palette, "stdDisplay_NewPackedBuffer");
  if (b == nullptr) return nullptr;
  b->format.byteSize = length;
  b->pixels = packed;
  b->storage = STDDISPLAY_PACKED;
  b->lockCount = 1;
  return b;
}

// A surface-backed buffer releases its surface. A block of its own is reported to the render
// hooks, and dropped from the decompression cache when packed, before it is freed. The record
// itself is always freed.
void stdDisplay_FreeBuffer(DisplayBuffer* buffer) {
  if (buffer == nullptr) return;
  if (buffer->surface != nullptr) {
    // The pixels belong to the surface: unlock it and give it up.
    if (buffer->lockCount > 0) kv_Surface_Unlock(buffer->surface, &buffer->pixels);
    kv_Surface_Release(buffer->surface);
    buffer->surface = nullptr;
    buffer->pixels = nullptr;
  } else if ((buffer->storage == STDDISPLAY_PLAIN || buffer->storage == STDDISPLAY_PACKED) &&
             buffer->pixels != nullptr) {
    kv_RenderHooks_SurfaceFreed(buffer->pixels);
    if (buffer->storage == STDDISPLAY_PACKED) stdCompress_DropCached(buffer->pixels);
    std_pHS->memFree(buffer->pixels);
    buffer->pixels = nullptr;
  }
  std_pHS->memFree(buffer);
}

// Only plain buffers lock. The first lock of a surface buffer maps its pixels; rows are still
// addressed with format.bytesPerRow, not with the row length the lock reports.
int stdDisplay_LockBuffer(DisplayBuffer* buffer) {
  if (buffer == nullptr || buffer->storage != STDDISPLAY_PLAIN) return 0;
  if (buffer->lockCount == 0 && buffer->surface != nullptr) {
    void* pixels = nullptr;
    int rowLength = 0;
    if (!kv_Surface_Lock(kv_RenderContext_Get(), buffer->surface, &pixels, &rowLength)) return 0;
    buffer->pixels = pixels;
  }
  ++buffer->lockCount;
  return 1;
}

// Answers 1 in every case. The count never goes below zero, and the last unlock of a surface
// buffer nulls its pixels.
int stdDisplay_UnlockBuffer(DisplayBuffer* buffer) {
  if (buffer == nullptr || buffer->storage != STDDISPLAY_PLAIN) return 1;
  if (buffer->lockCount > 0) {
    --buffer->lockCount;
    if (buffer->lockCount == 0 && buffer->surface != nullptr) {
      kv_Surface_Unlock(buffer->surface, &buffer->pixels);
      buffer->pixels = nullptr;
    }
  }
  return 1;
}

// Only plain buffers take the key; the answer is 1 either way.
int stdDisplay_SetBufferColorKey(DisplayBuffer* buffer, uint32_t value) {
  if (buffer != nullptr && buffer->storage == STDDISPLAY_PLAIN) buffer->colorKey = value;
  return 1;
}

// The packed form is kept only when it is strictly smaller. For example, 614400 bytes packed to
// 90000 bytes leaves byteSize at 90000 and the storage packed; otherwise the scratch block is
// freed and the buffer stays plain.
void stdDisplay_PackBuffer(DisplayBuffer* buffer) {
  // Only plain pixel blocks of our own are packed; a surface's pixels are not.
  if (!IsPlainWithPixels(buffer) || buffer->surface != nullptr) return;
  const int size = buffer->format.byteSize;
  if (size <= 0) return;
  void* scratch = std_pHS->memAlloc(static_cast<size_t>(size), __FILE__, __LINE__);
  if (scratch == nullptr) return;
  const int packed = stdCompress_Compress(scratch, buffer->pixels, size);
  if (packed < size) {
    std_pHS->memFree(buffer->pixels);
    buffer->pixels = scratch;
    buffer->format.byteSize = packed;
    buffer->storage = STDDISPLAY_PACKED;
  } else {
    std_pHS->memFree(scratch);
  }
}

// The full size comes from bytesPerRow × height, because byteSize holds the packed length. On
// damaged data the buffer is left packed and unchanged. Afterwards byteSize holds the decompressed
// length, which may be less than the full block.
void stdDisplay_UnpackBuffer(DisplayBuffer* buffer) {
  if (buffer == nullptr || buffer->storage != STDDISPLAY_PACKED || buffer->pixels == nullptr) {
    return;
  }
  const int64_t size = static_cast<int64_t>(buffer->format.bytesPerRow) * buffer->format.height;
  if (size <= 0 || size > INT32_MAX) return;
  auto* block =
      static_cast<uint8_t*>(std_pHS->memAlloc(static_cast<size_t>(size), __FILE__, __LINE__));
  if (block == nullptr) return;
  const int length = stdCompress_Decompress(block, static_cast<size_t>(size), buffer->pixels,
                                            buffer->format.byteSize);
  if (length < 0) {
    kv_Log_Printf("stdDisplay_UnpackBuffer: packed pixels of %s are damaged",
                  buffer->name ? buffer->name : "a buffer");
    std_pHS->memFree(block);
    return;
  }
  // A short stream leaves the rest of the picture black, not stale memory.
  std::memset(block + length, 0, static_cast<size_t>(size - length));
  // The cache entry is keyed by the old block, so it is dropped before that block is freed.
  stdCompress_DropCached(buffer->pixels);
  std_pHS->memFree(buffer->pixels);
  buffer->pixels = block;
  buffer->format.byteSize = length;
  buffer->storage = STDDISPLAY_PLAIN;
}

// The destination is locked so that a surface buffer exposes its pixels, and its capacity limits
// the output. The render hooks are told of the change even on failure, since part of the block may
// already have been written.
int stdDisplay_UnpackBufferInto(DisplayBuffer* source, DisplayBuffer* destination) {
  if (source == nullptr || destination == nullptr || source->storage != STDDISPLAY_PACKED ||
      source->pixels == nullptr) {
    return 0;
  }
  if (!stdDisplay_LockBuffer(destination)) return 0;
  int ok = 0;
  if (destination->pixels != nullptr) {
    const size_t capacity =
        static_cast<size_t>(destination->format.bytesPerRow) * destination->format.height;
    const int length = stdCompress_Decompress(destination->pixels, capacity, source->pixels,
                                              source->format.byteSize);
    if (length >= 0) {
      ok = 1;
    } else {
      kv_Log_Printf("stdDisplay_UnpackBufferInto: packed pixels of %s are damaged",
                    source->name ? source->name : "a buffer");
    }
    kv_RenderHooks_SurfaceChanged(destination->pixels);
  }
  stdDisplay_UnlockBuffer(destination);
  return ok;
}

// Returns the same buffer when the formats match or both have colorMode 0, and refuses packed
// buffers. A change of depth makes a new buffer and, on success, frees the old one, so the caller
// must use the result. At the same depth, rows are converted in place.
DisplayBuffer* stdDisplay_ConvertBuffer(const ColorFormat* newFormat, DisplayBuffer* buffer) {
  if (buffer == nullptr || newFormat == nullptr) return nullptr;
  const ColorFormat oldFormat = buffer->format.format;
  if (std::memcmp(&oldFormat, newFormat, sizeof(ColorFormat)) == 0) return buffer;
  if (oldFormat.colorMode == 0 && newFormat->colorMode == 0) return buffer;
  if (buffer->storage != STDDISPLAY_PLAIN) {
    kv_Log_Printf("stdDisplay_ConvertBuffer: a packed buffer cannot be converted");
    return nullptr;
  }

  DisplayBuffer* result = buffer;
  if (oldFormat.bitsPerPixel != newFormat->bitsPerPixel) {
    BufferFormat f = buffer->format;
    f.format = *newFormat;
    result = stdDisplay_NewBuffer(&f, 0, 0, nullptr);
    if (result == nullptr) return nullptr;
  }

  // The locks expose surface pixels; a lock that was not taken is not undone.
  const int resultLocked = stdDisplay_LockBuffer(result);
  const int bufferLocked = result != buffer ? stdDisplay_LockBuffer(buffer) : 0;
  if (result->pixels != nullptr && buffer->pixels != nullptr) {
    for (int y = 0; y < buffer->format.height; ++y) {
      stdColor_ConvertPixels(Row(result, y), newFormat, Row(buffer, y), &oldFormat,
                             buffer->format.width);
    }
    kv_RenderHooks_SurfaceChanged(result->pixels);
  }
  if (bufferLocked) stdDisplay_UnlockBuffer(buffer);
  if (resultLocked) stdDisplay_UnlockBuffer(result);

  // The colour key is translated from the old format, so keyed copies still skip the same colour.
  result->colorKey = stdColor_ConvertColor(newFormat, buffer->colorKey, &oldFormat);
  result->format.format = *newFormat;
  if (result != buffer) stdDisplay_FreeBuffer(buffer);
  return result;
}

// Needs a locked plain buffer. Depths other than 8, 16 and 32 answer 1 and change nothing. With a
// null rect, byteSize divided by bytes per pixel gives the count, so the whole block is filled.
int stdDisplay_FillBuffer(DisplayBuffer* buffer, uint32_t value, const stdRect* rect) {
  if (!IsPlainWithPixels(buffer)) return 0;
  const int bpp = buffer->format.format.bitsPerPixel;
  void (*fillRow)(uint8_t*, uint32_t, int) = nullptr;
  switch (bpp) {
    case 8:
      fillRow = FillRow8;
      break;
    case 16:
      fillRow = FillRow16;
      break;
    case 32:
      fillRow = FillRow32;
      break;
    default:
      return 1;  // other depths: nothing
  }
  const int bytesPerPixel = bpp / 8;
  if (rect == nullptr) {
    fillRow(static_cast<uint8_t*>(buffer->pixels), value, buffer->format.byteSize / bytesPerPixel);
    return 1;
  }
  // Clip the rectangle to the buffer.
  int x0 = rect->x, y0 = rect->y;
  // The far edges are computed in 64 bits so that x + width cannot overflow. For example, x = -10
  // and width = 30 in a 640-wide buffer clip to columns 0 to 20.
  int64_t x1 = static_cast<int64_t>(rect->x) + rect->width;
  int64_t y1 = static_cast<int64_t>(rect->y) + rect->height;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > buffer->format.width) x1 = buffer->format.width;
  if (y1 > buffer->format.height) y1 = buffer->format.height;
  if (x1 <= x0 || y1 <= y0) return 1;
  for (int y = y0; y < y1; ++y) {
    fillRow(Row(buffer, y) + static_cast<size_t>(x0) * bytesPerPixel, value,
            static_cast<int>(x1 - x0));
  }
  return 1;
}

// Both buffers must be locked, plain and of the same depth. The answer is 0 when the rectangle is
// empty or misses the source or destination entirely; otherwise it is 1.
int stdDisplay_CopyRect(DisplayBuffer* destination, DisplayBuffer* source, int x, int y,
                        const stdRect* rect, int flags) {
  if (!IsPlainWithPixels(destination) || !IsPlainWithPixels(source)) return 0;
  const int bpp = source->format.format.bitsPerPixel;
  if (destination->format.format.bitsPerPixel != bpp) return 0;
  const int srcW = source->format.width, srcH = source->format.height;
  const int dstW = destination->format.width, dstH = destination->format.height;

  // The source rectangle: empty or negative sizes copy nothing.
  int64_t sx = 0, sy = 0, w = srcW, h = srcH;
  if (rect != nullptr) {
    sx = rect->x;
    sy = rect->y;
    w = rect->width;
    h = rect->height;
  }
  if (w <= 0 || h <= 0) return 0;
  int64_t dx = x, dy = y;

  // The whole source into an equal buffer in one piece.
  if (dx == 0 && dy == 0 && flags == 0 && sx == 0 && sy == 0 && w == srcW && h == srcH &&
      source->format.byteSize == destination->format.byteSize &&
      source->format.height == destination->format.height &&
      source->format.bytesPerRow == destination->format.bytesPerRow) {
    std::memmove(destination->pixels, source->pixels, static_cast<size_t>(source->format.byteSize));
    return 1;
  }

  // Clip against the source ...
  if (sx < 0) {
    dx -= sx;
    w += sx;
    sx = 0;
  }
  if (sy < 0) {
    dy -= sy;
    h += sy;
    sy = 0;
  }
  if (sx + w > srcW) w = srcW - sx;
  if (sy + h > srcH) h = srcH - sy;
  if (w <= 0 || h <= 0) return 0;
  // ... and against the destination.
  if (dx >= dstW || dx + w <= 0 || dy >= dstH || dy + h <= 0) return 0;
  // A negative destination origin advances the source instead: dx = -3 adds 3 to sx and takes 3
  // from w.
  if (dx < 0) {
    sx -= dx;
    w += dx;
    dx = 0;
  }
  if (dy < 0) {
    sy -= dy;
    h += dy;
    dy = 0;
  }
  if (dx + w > dstW) w = dstW - dx;
  if (dy + h > dstH) h = dstH - dy;
  if (w <= 0 || h <= 0) return 1;

  const int bytesPerPixel = bpp / 8;
  // With the keyed flag, pixels equal to the source's colour key are skipped; the 24-bit path
  // ignores the flag.
  const bool keyed = (flags & STDDISPLAY_COPY_KEYED) != 0;
  const uint32_t key = source->colorKey;
  const auto columns = static_cast<size_t>(w);
  for (int64_t i = 0; i < h; ++i) {
    uint8_t* d =
        Row(destination, static_cast<int>(dy + i)) + static_cast<size_t>(dx) * bytesPerPixel;
    const uint8_t* s =
        Row(source, static_cast<int>(sy + i)) + static_cast<size_t>(sx) * bytesPerPixel;
    switch (bpp) {
      case 8:
        if (keyed) {
          const auto k = static_cast<uint8_t>(key);
          for (size_t c = 0; c < columns; ++c) {
            if (s[c] != k) d[c] = s[c];
          }
        } else {
          // memmove tolerates a source and destination that overlap within one row.
          std::memmove(d, s, columns);
        }
        break;
      case 16:
        if (keyed) {
          const auto k = static_cast<uint16_t>(key);
          for (size_t c = 0; c < columns; ++c) {
            uint16_t v;
            std::memcpy(&v, s + 2 * c, 2);
            if (v != k) std::memcpy(d + 2 * c, &v, 2);
          }
        } else {
          std::memmove(d, s, columns * 2);
        }
        break;
      case 24:  // no keyed form
        std::memmove(d, s, columns * 3);
        break;
      case 32:
        if (keyed) {
          for (size_t c = 0; c < columns; ++c) {
            uint32_t v;
            std::memcpy(&v, s + 4 * c, 4);
            if (v != key) std::memcpy(d + 4 * c, &v, 4);
          }
        } else {
          std::memmove(d, s, columns * 4);
        }
        break;
      default:
        return 1;  // other depths copy nothing
    }
  }
  return 1;
}

// A failed lock is not undone. A destination that is not plain is neither locked nor written, and
// the answer is then 0.
int stdDisplay_Blit(DisplayBuffer* destination, DisplayBuffer* source, int x, int y,
                    const stdRect* rect, int flags) {
  if (source == nullptr || destination == nullptr || source->storage == STDDISPLAY_PACKED) return 0;
  // Locks are undone only where they were taken, so a failed lock never
  // unbalances the caller's count.
  const int sourceLocked = stdDisplay_LockBuffer(source);
  int result = 0;
  if (destination->storage == STDDISPLAY_PLAIN) {
    const int destinationLocked = stdDisplay_LockBuffer(destination);
    result = stdDisplay_CopyRect(destination, source, x, y, rect, flags);
    if (destinationLocked) stdDisplay_UnlockBuffer(destination);
  }
  if (sourceLocked) stdDisplay_UnlockBuffer(source);
  return result;
}
