/*
 * Creates, fills and destroys surfaces, each a GL texture with an optional CPU copy. Every
 * allocator goes through kv_Surface_Allocate_Internal, which checks the size and format and makes
 * a bound texture with nearest filtering and clamped edges. Each allocator then decides when the
 * texture gets storage: at the first upload of its CPU copy, at once with no data, at the first
 * kv_Surface_UploadRows, or from compressed bytes. Lock and Unlock count nesting, and the last
 * unlock marks the surface for re-upload with a new content serial. Any GL texture bind here is
 * reported to the render context so that its next draw rebinds its own textures.
 */
#include "gfx/kv_Surface.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "gfx/kv_RenderContext.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"

namespace {

// The texture unit binding changed behind the context record's back: the next
// draw must bind its textures again.
void NoteTextureBindingChanged(void) {
  // Marking the context's textures dirty makes its next draw bind every slot again, because the
  // active unit's binding no longer matches what the context recorded.
  kv_RenderContext_Get()->texturesDirty = 1;
  kv_RenderContext_NoteTextureBound();
}

// DXT1, DXT3 and DXT5 are the consecutive values 16 to 18, so this range holds exactly the three
// compressed formats.
bool IsCompressed(uint32_t format) {
  return format >= kvFormat_DXT1 && format <= kvFormat_DXT5;
}

// GL applies these parameters to whatever texture is bound to GL_TEXTURE_2D, so the surface's
// texture must be bound before the call. Levels 0 to maxLevel become the texture's mip chain; a
// max of 0 makes a single-level texture complete.
void SetLevelRange(kvSurface* surface, int maxLevel) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, maxLevel);
  kv_GL_CheckErrors();
  glBindTexture(GL_TEXTURE_2D, 0);
  (void)surface;
  NoteTextureBindingChanged();
}

}  // namespace

// singleChannel matters only for U16x1. For 8x4, each pixel is one 32-bit value with blue in its
// lowest byte. Depth (14) and the non-formats fall to the invalid default.
kvSurfaceFormatInfo kv_Surface_GetFormatInfo(uint32_t format, bool singleChannel) {
  switch (format) {
    case kvFormat_8x1:
      return {true, "8x1", 1, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 0};
    case kvFormat_8x4:
      return {true, "8x4", 4, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 0};
    case kvFormat_8x4_RGB:
      return {true, "8x4_RGB", 4, GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, 0};
    case kvFormat_565:
      return {true, "565", 2, GL_RGBA8, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 0};
    case kvFormat_Fx1:
      return {true, "Fx1", 4, GL_R32F, GL_RED, GL_FLOAT, 0};
    case kvFormat_Fx2:
      return {true, "Fx2", 8, GL_RG32F, GL_RG, GL_FLOAT, 0};
    case kvFormat_Fx3:
      return {true, "Fx3", 12, GL_RGB32F, GL_RGB, GL_FLOAT, 0};
    case kvFormat_Fx4:
      return {true, "Fx4", 16, GL_RGBA32F, GL_RGBA, GL_FLOAT, 0};
    // Half floats keep 32-bit floats on the CPU; GL converts them on upload.
    case kvFormat_F16x1:
      return {true, "F16x1", 4, GL_R16F, GL_RED, GL_FLOAT, 0};
    case kvFormat_F16x2:
      return {true, "F16x2", 8, GL_RG16F, GL_RG, GL_FLOAT, 0};
    case kvFormat_F16x4:
      return {true, "F16x4", 16, GL_RGBA16F, GL_RGBA, GL_FLOAT, 0};
    case kvFormat_U16x1:
      // GL_RGB565 as a sized internal format is core only from 4.1: 5-6-5 data
      // goes into GL_RGB8 storage.
      if (singleChannel) return {true, "U16x1", 2, GL_R16, GL_RED, GL_UNSIGNED_SHORT, 0};
      return {true, "U16x1", 2, GL_RGB8, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 0};
    case kvFormat_DXT1:
      return {true, "DXT1", 0, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 8};
    case kvFormat_DXT3:
      return {true, "DXT3", 0, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 16};
    case kvFormat_DXT5:
      return {true, "DXT5", 0, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 16};
    default:
      return {false, "Unknown", 0, 0, 0, 0, 0};
  }
}

// This is 0 for unknown and compressed formats.
int kv_Surface_BytesPerPixel(uint32_t format) {
  return kv_Surface_GetFormatInfo(format, false).bytesPerPixel;
}

const char* kv_Surface_GetFormatName(uint32_t format) {
  return kv_Surface_GetFormatInfo(format, false).name;
}

// Sizes are rounded up to whole 4x4 blocks. For example, DXT1 at 10x6 needs (6+3)/4 = 2 block rows
// times (10+3)/4 = 3 columns times 8, which is 48 bytes.
size_t kv_Surface_CompressedLevelSize(uint32_t format, int w, int h) {
  const kvSurfaceFormatInfo info = kv_Surface_GetFormatInfo(format, false);
  if (!info.blockBytes || w < 1 || h < 1) return 0;
  return static_cast<size_t>((h + 3) / 4) * static_cast<size_t>((w + 3) / 4) *
         static_cast<size_t>(info.blockBytes);
}

// For example, an 8x4 surface of 5x3 with 4 levels wanted gives 5x3 (60 bytes), then 2x1 (8
// bytes), then 1x0 clamped to 1x1 (4 bytes), and stops there: it returns 3, not 4. A surface that
// is not mipmapped gives one level.
int kv_Surface_PlanLevels(const kvSurface* surface, kvSurfaceLevel* levels, int capacity) {
  if (!surface) return 0;
  const int bytesPerPixel = kv_Surface_BytesPerPixel(surface->format);
  const int wanted = surface->mipmapped ? std::max(1, surface->levelCount) : 1;
  int w = surface->width, h = surface->height;
  int n = 0;
  while (n < capacity && n < wanted) {
    w = std::max(1, w);
    h = std::max(1, h);
    size_t bytes =
        IsCompressed(surface->format)
            ? kv_Surface_CompressedLevelSize(surface->format, w, h)
            : static_cast<size_t>(w) * static_cast<size_t>(bytesPerPixel) * static_cast<size_t>(h);
    levels[n++] = {w, h, bytes};
    // The last level is 1x1: stop when both sides were already at one.
    if (w == 1 && h == 1) break;
    w /= 2;
    h /= 2;
  }
  return n;
}

// Returns null for a bad size, an invalid format or an overflowing pitch. If the CPU copy cannot
// be allocated, the surface is still returned without one, with a log line. The new texture is
// left bound.
kvSurface* kv_Surface_Allocate_Internal(int width, int height, uint32_t format, int makeCpuCopy,
                                        int singleChannel) {
  if (width < 1 || height < 1) return nullptr;
  const kvSurfaceFormatInfo info = kv_Surface_GetFormatInfo(format, singleChannel != 0);
  if (!info.valid || format == kvFormat_Depth) return nullptr;
  // A row's bytes must fit the 32-bit pitch, and the rows' (twice over: the
  // room of a mip chain) the memory's sizes: a byte size that wrapped would
  // make a copy far smaller than the rows a lock hands out.
  const uint64_t pitch = static_cast<uint64_t>(width) * static_cast<uint64_t>(info.bytesPerPixel);
  // For example, width 2^30 at 4 bytes per pixel gives a pitch of 2^32 and is refused. The pitch >
  // 0 test avoids dividing by zero for compressed formats, whose pitch is 0.
  if (pitch > UINT32_MAX ||
      (pitch > 0 && static_cast<uint64_t>(height) > SIZE_MAX / 2 / pitch)) {
    return nullptr;
  }
  auto* surface = static_cast<kvSurface*>(std::calloc(1, sizeof(kvSurface)));
  if (!surface) return nullptr;
  surface->width = width;
  surface->height = height;
  surface->format = format;
  // Allocation gets a fresh serial, so a new record never shares one with a surface freed at the
  // same address.
  kv_Surface_NoteContentChanged(surface);
  glGenTextures(1, &surface->texture);
  surface->pitch = static_cast<uint32_t>(pitch);
  if (makeCpuCopy) {
    const size_t bytes = static_cast<size_t>(height) * surface->pitch;
    // A zero-byte copy (pitch 0) still gets a one-byte block so that pixels is non-null, while
    // cpuSize stays 0.
    surface->pixels = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
    if (surface->pixels) {
      surface->cpuSize = bytes;
    } else {
      kv_Log_Printf("Unable to allocate surface memory: %iKB", static_cast<int>(bytes / 1024));
    }
  }
  kv_GL_SetDebugTag("set mip settings", "kv_Surface_Allocate_Internal", 100);
  // The texture is bound so that the parameter calls below apply to it.
  glBindTexture(GL_TEXTURE_2D, surface->texture);
  NoteTextureBindingChanged();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  kv_GL_CheckErrors();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  kv_GL_CheckErrors();
  surface->singleChannel = singleChannel ? 1 : 0;
  // needsUpload is set for every surface here; kv_Surface_AllocateStreamed clears it again.
  surface->needsUpload = 1;
  surface->mipmapped = 0;
  surface->levelCount = 1;
  return surface;
}

namespace {
// Without a copy, storage is made at once with undefined contents, since there are no pixels to
// upload later.
kvSurface* AllocatePlain(int width, int height, uint32_t format, int singleChannel, bool copy) {
  kvSurface* surface = kv_Surface_Allocate_Internal(width, height, format, copy, singleChannel);
  if (!surface) {
    kv_Log_Printf("Unable to create surface: w:%i h:%i f:%s", width, height,
                  kv_Surface_GetFormatName(format));
    return nullptr;
  }
  kv_GL_SetDebugTag("create surface", "kv_Surface_Allocate", 101);
  // A surface with a CPU copy is uploaded from it before it is first drawn
  // (needsUpload): its storage is made then, from those pixels, rather than
  // zero-filled by the driver here and written over (seconds for a large
  // movie picture on some drivers).
  if (!surface->pixels) kv_Surface_Upload(surface, nullptr);
  // Max level 0, because only one level exists.
  SetLevelRange(surface, 0);
  return surface;
}
}  // namespace

kvSurface* kv_Surface_Allocate(int width, int height, uint32_t format, int singleChannel) {
  return AllocatePlain(width, height, format, singleChannel, true);
}

kvSurface* kv_Surface_AllocateForTarget(int width, int height, uint32_t format) {
  return AllocatePlain(width, height, format, 0, false);
}

kvSurface* kv_Surface_AllocateStreamed(int width, int height, uint32_t format) {
  // Compressed formats are refused because kv_Surface_UploadRows accepts only uncompressed data.
  if (IsCompressed(format)) return nullptr;
  kvSurface* surface = kv_Surface_Allocate_Internal(width, height, format, 0, 0);
  if (!surface) {
    kv_Log_Printf("Unable to create surface: w:%i h:%i f:%s", width, height,
                  kv_Surface_GetFormatName(format));
    return nullptr;
  }
  // Its storage comes with its first picture (kv_Surface_UploadRows).
  surface->needsUpload = 0;
  SetLevelRange(surface, 0);
  return surface;
}

kvSurface* kv_Surface_AllocateMipmapped(int width, int height, int levelCount, uint32_t format) {
  if (levelCount < 1 || IsCompressed(format)) return nullptr;
  kvSurface* surface = kv_Surface_Allocate_Internal(width, height, format, 0, 0);
  if (!surface) {
    kv_Log_Printf("Unable to create surface: w:%i h:%i f:%s", width, height,
                  kv_Surface_GetFormatName(format));
    return nullptr;
  }
  // Room for any mip chain (the total is below 4/3 of level 0), zeroed so that
  // levels nobody writes upload as black rather than old heap bytes.
  const size_t bytes = static_cast<size_t>(surface->pitch) * static_cast<size_t>(height) * 2;
  surface->pixels = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (!surface->pixels) {
    kv_Log_Printf("Unable to allocate surface memory: %iKB", static_cast<int>(bytes / 1024));
  } else {
    surface->cpuSize = bytes;
  }
  surface->mipmapped = 1;
  surface->levelCount = levelCount;
  // With null data, Upload makes storage for each planned level. It also does this when the copy
  // could not be allocated.
  kv_Surface_Upload(surface, nullptr);
  SetLevelRange(surface, levelCount - 1);
  return surface;
}

kvSurface* kv_Surface_AllocateCompressed(int width, int height, int levelCount, uint32_t format,
                                         const void* data, size_t byteSize) {
  if (!IsCompressed(format) || levelCount < 1 || !data || byteSize == 0) return nullptr;
  if (!GLEW_EXT_texture_compression_s3tc) {
    kv_Log_Printf("Unable to create surface: w:%i h:%i f:%s (no S3TC support)", width, height,
                  kv_Surface_GetFormatName(format));
    return nullptr;
  }
  kvSurface* surface = kv_Surface_Allocate_Internal(width, height, format, 0, 0);
  if (!surface) return nullptr;
  // The caller's bytes become the CPU copy, so Upload's bounds check limits its reads to byteSize.
  surface->pixels = static_cast<uint8_t*>(std::malloc(byteSize));
  if (!surface->pixels) {
    kv_Surface_Destroy(surface);
    return nullptr;
  }
  std::memcpy(surface->pixels, data, byteSize);
  surface->cpuSize = byteSize;
  surface->mipmapped = 1;
  surface->levelCount = levelCount;
  // Levels are read back to back from the copy. For example, DXT1 8x8 with 4 levels needs 32+8+8+8
  // = 56 bytes; with 50, the last level fails (offset 48, 8 > 2) and Upload returns 0.
  if (!kv_Surface_Upload(surface, surface->pixels)) {
    kv_Log_Printf("Unable to create surface: w:%i h:%i f:%s (compressed data too short)", width,
                  height, kv_Surface_GetFormatName(format));
    glBindTexture(GL_TEXTURE_2D, 0);
    kv_Surface_Destroy(surface);
    return nullptr;
  }
  SetLevelRange(surface, levelCount - 1);
  return surface;
}

// Compressed levels are always sent whole. Uncompressed levels use glTexImage2D until the texture
// has storage, then glTexSubImage2D into the existing storage.
int kv_Surface_Upload(kvSurface* surface, const void* data) {
  if (!surface) return 0;
  // Only the surface's own CPU copy has a known length (bytes from files come
  // in through kv_Surface_AllocateCompressed, which copies them with their
  // count): any other pointer could be read past its end, so it is refused.
  if (data && data != surface->pixels) {
    kv_Log_Printf("kv_Surface_Upload: refused data that is not the surface's own copy (%ix%i %s)",
                  surface->width, surface->height, kv_Surface_GetFormatName(surface->format));
    return 0;
  }
  const kvSurfaceFormatInfo info =
      kv_Surface_GetFormatInfo(surface->format, surface->singleChannel);
  kv_GL_SetDebugTag("glPixelStorei", "kv_Surface_Upload", 110);
  // Alignment 1 reads rows tightly packed at width times bytes per pixel, matching pitch even for
  // odd widths in 2-byte formats.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  kv_GL_CheckErrors();
  kv_GL_SetDebugTag("glBindTexture", "kv_Surface_Upload", 111);
  glBindTexture(GL_TEXTURE_2D, surface->texture);
  NoteTextureBindingChanged();
  kv_GL_CheckErrors();

  kvSurfaceLevel levels[32];
  const int count = kv_Surface_PlanLevels(surface, levels, 32);
  const auto* position = static_cast<const uint8_t*>(data);
  // Data (the CPU copy) is bounded by the copy's size.
  const size_t available = data ? surface->cpuSize : 0;
  size_t offset = 0;
  int result = 1;
  for (int level = 0; level < count; ++level) {
    const kvSurfaceLevel& l = levels[level];
    kv_GL_SetDebugTag("glPixelStorei", "kv_Surface_Upload", 112);
    // The row length is the level's own width, because each level is stored tightly packed right
    // after the one before.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, l.width);
    kv_GL_CheckErrors();
    kv_GL_SetDebugTag("glTexImage2D / glTexSubImage2D / glCompressedTexImage2DARB",
                      "kv_Surface_Upload", 113);
    if (data) {
      // The level's bytes are tested before offset is compared with the remainder, so no sum can
      // wrap.
      if (l.bytes > available || offset > available - l.bytes) {
        result = 0;  // the data ends before this level: never read past it
        break;
      }
      if (IsCompressed(surface->format)) {
        glCompressedTexImage2D(GL_TEXTURE_2D, level, info.internalFormat, l.width, l.height, 0,
                               static_cast<GLsizei>(l.bytes), position + offset);
      } else if (!surface->hasStorage) {
        glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(info.internalFormat), l.width,
                     l.height, 0, info.dataFormat, info.dataType, position + offset);
      } else {
        glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, l.width, l.height, info.dataFormat,
                        info.dataType, position + offset);
      }
      offset += l.bytes;
    } else if (IsCompressed(surface->format)) {
      // Compressed levels are given storage only with their data.
    } else {
      glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(info.internalFormat), l.width, l.height,
                   0, info.dataFormat, info.dataType, nullptr);
    }
    kv_GL_CheckErrors();
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // hasStorage is set only when every level went through. On a short copy it keeps its old value,
  // though the earlier levels have already reached the texture.
  if (result) surface->hasStorage = 1;
  return result;
}

// For example, 640x480 8x4 pixels in rows 704 apart need (479*704 + 640)*4 = 1351424 bytes; a
// smaller bytes value is refused.
int kv_Surface_UploadRows(kvSurface* surface, const void* data, size_t bytes, int width, int height,
                          int rowLength) {
  if (!surface || !data || surface->mipmapped || IsCompressed(surface->format)) return 0;
  const kvSurfaceFormatInfo info =
      kv_Surface_GetFormatInfo(surface->format, surface->singleChannel);
  // The rows read: height - 1 whole strides and the last row's width.
  const bool inside = width >= 1 && height >= 1 && width <= surface->width &&
                      height <= surface->height && rowLength >= width && info.bytesPerPixel > 0;
  // The product is taken only when inside holds, so height - 1 is never negative and the 64-bit
  // math cannot wrap.
  if (!inside || (static_cast<uint64_t>(height - 1) * static_cast<uint64_t>(rowLength) +
                  static_cast<uint64_t>(width)) *
                         static_cast<uint64_t>(info.bytesPerPixel) >
                     bytes) {
    kv_Log_Printf(
        "kv_Surface_UploadRows: refused %ix%i pixels in rows %i apart from %zu bytes (%ix%i %s)",
        width, height, rowLength, bytes, surface->width, surface->height,
        kv_Surface_GetFormatName(surface->format));
    return 0;
  }
  kv_GL_SetDebugTag("glTexImage2D / glTexSubImage2D", "kv_Surface_UploadRows", 114);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glBindTexture(GL_TEXTURE_2D, surface->texture);
  NoteTextureBindingChanged();
  const bool whole = width == surface->width && height == surface->height;
  bool sent = false;
  if (!surface->hasStorage) {
    // Made from the pixels themselves when they cover it (the driver need not
    // fill it first), else from zeros that the pixels then partly replace.
    const size_t size = static_cast<size_t>(surface->pitch) * static_cast<size_t>(surface->height);
    // A partial first upload needs a zeroed level-0 image of pitch*height bytes, which row length
    // 0 reads as tightly packed rows.
    void* zero = whole ? nullptr : std::calloc(size, 1);
    if (!whole && !zero) {
      kv_Log_Printf("Unable to allocate surface memory: %iKB", static_cast<int>(size / 1024));
      return 0;
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, whole ? rowLength : 0);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(info.internalFormat), surface->width,
                 surface->height, 0, info.dataFormat, info.dataType, whole ? data : zero);
    std::free(zero);
    surface->hasStorage = 1;
    // A whole-surface first upload has already sent the pixels, so the sub-image step is skipped.
    sent = whole;
  }
  if (!sent) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, info.dataFormat, info.dataType, data);
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  kv_GL_CheckErrors();
  surface->modified = 1;
  // This acts like an unlock, except that needsUpload is cleared because the texture already holds
  // these pixels.
  surface->needsUpload = 0;
  kv_Surface_NoteContentChanged(surface);
  return 1;
}

// The context is unused. The row length is in pixels, and equals width because the copy's rows are
// tightly packed.
int kv_Surface_Lock(kvRenderContext*, kvSurface* surface, void** pixels, int* rowLength) {
  if (!surface || !surface->pixels) {
    // No surface, or one without a CPU copy: nothing can be written.
    if (pixels) *pixels = kvSurface_PoisonPointer;
    if (rowLength) *rowLength = 0;
    return 0;
  }
  surface->lockCount += 1;
  if (pixels) *pixels = surface->pixels;
  if (rowLength) *rowLength = surface->width;
  return 1;
}

int kv_Surface_Unlock(kvSurface* surface, void** pixels) {
  // Unlocking a surface that is not locked returns 0 and changes nothing.
  if (!surface || surface->lockCount <= 0) return 0;
  surface->lockCount -= 1;
  // Only the outermost unlock marks the surface and poisons the pointer, so nested locks keep
  // their pointers valid.
  if (surface->lockCount == 0) {
    if (pixels) *pixels = kvSurface_PoisonPointer;
    surface->modified = 1;
    surface->needsUpload = 1;
    kv_Surface_NoteContentChanged(surface);
  }
  return 1;
}

void kv_Surface_Release(kvSurface* surface) {
  if (!surface) return;
  kvFrameData* frame = kv_RenderContext_Get()->frameData;
  if (frame) {
    // A surface released during a frame goes on the frame's release list; otherwise it is
    // destroyed at once.
    frame->surfaceReleases.push_back(surface);
  } else {
    kv_Surface_Destroy(surface);
  }
}

void kv_Surface_Destroy(kvSurface* surface) {
  if (!surface) return;
  // The context must not keep drawing with a texture that is gone.
  kvRenderContext* context = kv_RenderContext_Get();
  // Every context slot holding the surface is cleared and marked dirty.
  for (auto& slot : context->textures) {
    if (slot == surface) {
      slot = nullptr;
      context->texturesDirty = 1;
    }
  }
  if (surface->texture) {
    glDeleteTextures(1, &surface->texture);
    kv_RenderContext_NoteTextureDeleted(surface->texture);
  }
  std::free(surface->pixels);
  surface->width = 0;
  surface->height = 0;
  surface->modified = 0;
  surface->texture = 0;
  surface->owner = nullptr;
  surface->pixels = nullptr;
  // 9999 marks a destroyed record.
  surface->lockCount = 9999;
  std::free(surface);
}

void kv_Surface_SwapContents(kvSurface* a, kvSurface* b) {
  if (!a || !b || a == b) return;
  // The whole records are swapped: textures, copies, sizes, lock counts, owners and flags. Each
  // pointer now shows the other's image, so both get new serials.
  std::swap(*a, *b);
  kv_Surface_NoteContentChanged(a);
  kv_Surface_NoteContentChanged(b);
  // A texture unit that held one of the two now shows the other image.
  NoteTextureBindingChanged();
}

void kv_Surface_NoteContentChanged(kvSurface* surface) {
  // One counter serves all surfaces. The +1 means no serial is ever 0, and relaxed order is enough
  // because only uniqueness matters.
  static std::atomic<uint64_t> lastSerial{0};
  if (surface) surface->contentSerial = lastSerial.fetch_add(1, std::memory_order_relaxed) + 1;
}

void kv_Surface_GetInfo(const kvSurface* surface, int* width, int* height, uint32_t* format) {
  if (!surface) return;
  if (width) *width = surface->width;
  if (height) *height = surface->height;
  if (format) *format = surface->format;
}

int kv_Surface_ContainsPointer(const kvSurface* surface, const void* address) {
  if (!surface || !surface->pixels) return 0;
  const auto a = reinterpret_cast<uintptr_t>(address);
  const auto start = reinterpret_cast<uintptr_t>(surface->pixels);
  // Only level 0's pitch*height bytes count, so the extra room of a mipmapped copy, and any
  // compressed copy (pitch 0), is never matched. Subtracting after the >= test cannot wrap.
  return a >= start && a - start < static_cast<uintptr_t>(surface->pitch) *
                                       static_cast<uintptr_t>(surface->height)
             ? 1
             : 0;
}

int kv_Surface_IsStandalone(const kvSurface* surface) {
  // Standalone means no owning render target.
  return surface && !surface->owner ? 1 : 0;
}
int kv_Surface_IsModified(const kvSurface* surface) {
  return surface && surface->modified;
}
void kv_Surface_ClearModified(kvSurface* surface) {
  if (surface) surface->modified = 0;
}
int kv_Surface_WasBound(const kvSurface* surface) {
  return surface && surface->bound;
}
