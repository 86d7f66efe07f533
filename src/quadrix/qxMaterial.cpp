/*
 * Loads, frees and writes version 50 MAT materials: a colour format, a fixed array of cels and a
 * texture array whose mip levels live in display buffers. qxMaterial_Load allocates a record and
 * fills it through qxMaterial_LoadEntry and ReadMaterial. ReadMaterial checks the header, then
 * runs ReadCels, then ReadTexture for each texture, and finally links textured cels to the
 * textures they indexed. Reading carries the reader, the record and per-load index maps between
 * those steps. Hooks can replace loading and freeing. Device texture slots are filled lazily by
 * qxMaterial_PrepareDeviceTexture and cleared by qxMaterial_ResetDeviceTextures.
 */
#include "quadrix/qxMaterial.h"

#include <cstring>

#include "platform/kv_Log.h"
#include "platform/kv_RenderHooks.h"
#include "quadrix/qxCore.h"
#include "quadrix/qxFileIO.h"
#include "std/stdDataFolders.h"

namespace {

// When set, qxMaterial_Load returns this hook's result and reads nothing itself.
qxMaterialLoaderFn g_loader = nullptr;
// When set, qxMaterial_Free hands the whole release to this hook, skipping the built-in frees and
// the render-hook notice.
qxMaterialUnloaderFn g_unloader = nullptr;

constexpr int32_t kVersion = 50;
// Minimum stored cel: flags, colour and four values (4 + 4 + 16); a textured cel stores 16 more.
constexpr int kCelBytes = 24;
// Stored texture header of six 4-byte words, width through mip count; the pixels follow it.
constexpr int kTextureBytes = 24;
constexpr int kPaletteBytes = 768;

bool IsPowerOfTwo(int32_t n) {
  // n & (n - 1) clears the lowest set bit. 64 & 63 is 0, so 64 passes, while 48 & 47 is 32; zero
  // and negatives fail the first test.
  return n > 0 && (n & (n - 1)) == 0;
}

bool ReadColorFormat(qxFileReader& in, ColorFormat* f) {
  int32_t v[14];
  if (!in.Words(v, 14)) return false;
  *f = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13]};
  return true;
}

// Per-load state shared by ReadMaterial, ReadCels and ReadTexture; a and b go to
// stdDisplay_NewBuffer unchanged.
struct Reading {
  qxFileReader& in;
  qxMaterial* m;
  const char* path;
  int a, b;
  // The texture index of each cel, or -1; it is held until the texture array exists and cel
  // pointers can be set.
  int textureIndexOfCel[kMaterialMaxCels];
  // For each texture, the last cel that named it, or -1; this is passed to the render hook.
  int celOfTexture[kMaterialMaxTextureIndex];
};

bool ReadCels(Reading& r, const char** why) {
  qxMaterial* m = r.m;
  for (uint32_t c = 0; c < m->celCount; ++c) {
    auto* cel =
        static_cast<qxMaterialCel*>(qxCore_Alloc(sizeof(qxMaterialCel), "qxMaterial", __LINE__));
    if (!cel) {
      *why = "out of memory";
      return false;
    }
    std::memset(static_cast<void*>(cel), 0, sizeof *cel);
    // Stored before its fields are read, so a failure part way still leaves the cel reachable for
    // qxMaterial_FreeEntry.
    m->cels[c] = cel;
    r.textureIndexOfCel[c] = -1;
    if (!r.in.U32(&cel->flags) || !r.in.I32(&cel->colour) || !r.in.Words(cel->values, 4)) {
      return false;
    }
    if (!(cel->flags & QXMATERIAL_CEL_TEXTURED)) continue;
    int32_t ignored[2], index;
    // The two ignored words are the 8 zero bytes that qxMaterial_Write emits.
    if (!r.in.I32(&cel->textureValue) || !r.in.Words(ignored, 2) || !r.in.I32(&index)) {
      return false;
    }
    // The index must fit both celOfTexture's size and the declared texture count.
    if (index < 0 || index >= kMaterialMaxTextureIndex ||
        static_cast<uint32_t>(index) >= m->textureCount) {
      *why = "a cel names a texture that is not there";
      return false;
    }
    r.textureIndexOfCel[c] = index;
    r.celOfTexture[index] = static_cast<int>(c);
  }
  return true;
}

bool ReadTexture(Reading& r, uint32_t t, const char** why) {
  qxMaterial* m = r.m;
  qxMaterialTexture& tex = m->textures[t];
  int32_t width, height, mips;
  if (!r.in.I32(&width) || !r.in.I32(&height) || !r.in.U32(&tex.flags) || !r.in.I32(&tex.value) ||
      !r.in.U32(&tex.colorKey) || !r.in.I32(&mips)) {
    return false;
  }
  if (mips < 0 || mips > kMaterialMaxMips) {
    *why = "more than 4 mip levels";
    return false;
  }
  // Each level halves both sides, so the last level must be at least 1: an 8-wide texture may have
  // 4 levels (8, 4, 2, 1), but a 4-wide one would reach 0.
  if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height) ||
      (mips > 0 && ((width >> (mips - 1)) == 0 || (height >> (mips - 1)) == 0))) {
    *why = "a texture side is not a power of two or halves to 0";
    return false;
  }
  // The masks depend on power-of-two sides: a width of 64 gives widthMask 63.
  tex.log2Width = std_Log2(width);
  tex.widthMask = width - 1;
  tex.heightMask = height - 1;
  tex.mipCount = static_cast<uint32_t>(mips);
  // ReadMaterial allowed only 8, 16, 24 or 32 bits when textures exist, so this is 1 to 4.
  const int64_t bytesPerPixel = m->format.bitsPerPixel / 8;
  for (int k = 0; k < mips; ++k) {
    if (!r.in.Fits(static_cast<int64_t>(width) * height, bytesPerPixel)) {
      *why = "a mip level is larger than the rest of the file";
      return false;
    }
    BufferFormat format{};
    format.width = width;
    format.height = height;
    format.format = m->format;
    DisplayBuffer* level = stdDisplay_NewBuffer(&format, r.a, r.b, nullptr);
    if (!level) {
      *why = "a mip level could not be made";
      return false;
    }
    // Stored before the pixel read, so a failed read still leaves the buffer for
    // qxMaterial_FreeEntry.
    tex.mipLevels[k] = level;
    if (tex.flags & QXMATERIAL_TEXTURE_COLORKEY) stdDisplay_SetBufferColorKey(level, tex.colorKey);
    stdDisplay_LockBuffer(level);
    const bool read = r.in.Read(level->pixels, static_cast<size_t>(level->format.byteSize));
    stdDisplay_UnlockBuffer(level);
    if (!read) return false;
    // Three levels of a 64×32 texture read 64×32, 32×16 and 16×8.
    width >>= 1;
    height >>= 1;
  }
  // The hardware renderer may replace the texture.
  if (mips > 0) kv_RenderHooks_MaterialLoaded(tex.mipLevels[0]->pixels, r.path, r.celOfTexture[t]);
  return true;
}

bool ReadMaterial(Reading& r, const char** why) {
  qxMaterial* m = r.m;
  *why = "the file is short";
  char magic[4];
  int32_t version;
  if (!r.in.Read(magic, 4) || !r.in.I32(&version)) return false;
  if (std::memcmp(magic, "MAT ", 4) != 0 || version != kVersion) {
    *why = "not a version 50 MAT file";
    return false;
  }
  if (!r.in.U32(&m->flags) || !r.in.U32(&m->celCount) || !r.in.U32(&m->textureCount) ||
      !ReadColorFormat(r.in, &m->format)) {
    return false;
  }
  m->currentCel = 0;
  if (m->celCount > kMaterialMaxCels) {
    *why = "more than 16 cels";
    return false;
  }
  // A cel names a texture below 256: a texture past them could never show,
  // and each would cost its buffers.
  if (m->textureCount > static_cast<uint32_t>(kMaterialMaxTextureIndex)) {
    *why = "more than 256 textures";
    return false;
  }
  // Both counts are weighed at their minimum record sizes before anything is allocated.
  if (!r.in.Fits(m->celCount, kCelBytes) || !r.in.Fits(m->textureCount, kTextureBytes)) {
    return false;
  }
  const int bpp = m->format.bitsPerPixel;
  // A material with no textures needs no pixel size, so its format goes unchecked.
  if (m->textureCount > 0 && (bpp <= 0 || bpp > 32 || bpp % 8 != 0)) {
    *why = "the texture pixels have no usable size";
    return false;
  }
  for (int& c : r.celOfTexture) c = -1;  // a texture no cel shows
  if (!ReadCels(r, why)) return false;
  if (m->textureCount > 0) {
    const size_t bytes = sizeof(qxMaterialTexture) * m->textureCount;
    // Zeroed so that unread textures have null mip levels if a later failure reaches
    // qxMaterial_FreeEntry.
    m->textures = static_cast<qxMaterialTexture*>(qxCore_Alloc(bytes, "qxMaterial", __LINE__));
    if (!m->textures) {
      *why = "out of memory";
      return false;
    }
    std::memset(static_cast<void*>(m->textures), 0, bytes);
    for (uint32_t t = 0; t < m->textureCount; ++t) {
      if (!ReadTexture(r, t, why)) return false;
    }
  }
  // Cel pointers are set only now, because the texture array did not exist while the cels were
  // read.
  for (uint32_t c = 0; c < m->celCount; ++c) {
    if (r.textureIndexOfCel[c] >= 0) m->cels[c]->texture = &m->textures[r.textureIndexOfCel[c]];
  }
  // The palette is skipped rather than stored, and a short file here fails the load.
  if ((m->flags & QXMATERIAL_PALETTE) && !r.in.Skip(kPaletteBytes)) return false;
  return true;
}

}  // namespace

qxMaterialLoaderFn qxMaterial_SetLoader(qxMaterialLoaderFn hook) {
  const qxMaterialLoaderFn previous = g_loader;
  g_loader = hook;
  return previous;
}

qxMaterialUnloaderFn qxMaterial_SetUnloader(qxMaterialUnloaderFn hook) {
  const qxMaterialUnloaderFn previous = g_unloader;
  g_unloader = hook;
  return previous;
}

int qxMaterial_LoadEntry(const char* path, qxMaterial* material, int a, int b) {
  // Zeroed before any check, so even an early failure leaves no pointers for the caller's free to
  // follow.
  std::memset(static_cast<void*>(material), 0, sizeof *material);
  HostServices* hs = qxCore_pHS;
  if (!hs || !path) return 0;
  const stdFile_t file = qxFile_OpenData(hs, path, kvDataFormat::kMaterial);
  if (!file) return 0;
  qxFileReader in(hs, file);
  Reading r{in, material, path, a, b, {}, {}};
  const char* why = "";
  const bool ok = ReadMaterial(r, &why);
  hs->fileClose(file);
  if (!ok) {
    kv_Log_Printf("qxMaterial: %s: %s", path, qxFile_Why(in, why));
    stdDataFolders_NoteRefusal(path, qxFile_Why(in, why));
    return 0;
  }
  // The name is set only on success, from the path's last component.
  qxCopyName(material->name, sizeof material->name, std_HostPathTail(path));
  return 1;
}

// Walks every cel slot regardless of celCount and every mip slot of each texture, nulling each; it
// resets the counts but does not free the record.
void qxMaterial_FreeEntry(qxMaterial* material) {
  if (!material) return;
  for (qxMaterialCel*& cel : material->cels) {
    qxCore_Free(cel);
    cel = nullptr;
  }
  if (material->textures) {
    for (uint32_t t = 0; t < material->textureCount; ++t) {
      for (DisplayBuffer*& level : material->textures[t].mipLevels) {
        stdDisplay_FreeBuffer(level);  // tells the render hooks
        level = nullptr;
      }
    }
    qxCore_Free(material->textures);
    material->textures = nullptr;
  }
  material->celCount = 0;
  material->textureCount = 0;
}

void qxMaterial_Free(qxMaterial* material) {
  if (!material) return;
  if (g_unloader) {
    g_unloader(material);
    return;
  }
  qxMaterial_FreeEntry(material);
  kv_RenderHooks_SurfaceFreed(material);
  qxCore_Free(material);
}

qxMaterial* qxMaterial_Load(const char* name, int a, int b) {
  if (g_loader) return g_loader(name, a, b);
  auto* material =
      static_cast<qxMaterial*>(qxCore_Alloc(sizeof(qxMaterial), "qxMaterial", __LINE__));
  if (!material) return nullptr;
  if (!qxMaterial_LoadEntry(name, material, a, b)) {
    // A failed load goes through qxMaterial_Free, so an installed unloader receives the zeroed or
    // half-filled record.
    qxMaterial_Free(material);
    return nullptr;
  }
  return material;
}

int qxMaterial_PrepareDeviceTexture(qxMaterialTexture* texture, int mipLevel, int slot) {
  if (!texture || mipLevel < 0 || static_cast<uint32_t>(mipLevel) >= texture->mipCount ||
      mipLevel >= kMaterialMaxMips || !texture->mipLevels[mipLevel]) {
    return 0;
  }
  // Any nonzero slot selects the second entry, giving each level two independent device textures.
  qxMaterialDeviceSlot& device = texture->deviceSlots[mipLevel][slot ? 1 : 0];
  if (device.loaded) {
    stdDevice3D_TouchTexture(&device.texture);
    return 1;
  }
  DisplayBuffer* level = texture->mipLevels[mipLevel];
  if (!stdDisplay_LockBuffer(level)) return 0;
  const int keyed = (texture->flags & QXMATERIAL_TEXTURE_COLORKEY) ? 1 : 0;
  const int uploaded = stdDevice3D_UploadTexture(&device.texture, level->pixels, keyed, mipLevel);
  stdDisplay_UnlockBuffer(level);
  // loaded is set only on success, so a failed upload is tried again on the next call.
  if (uploaded) device.loaded = 1;
  return uploaded ? 1 : 0;
}

// Clears the loaded flags and device handles so that each level is uploaded afresh; no device call
// is made here.
void qxMaterial_ResetDeviceTextures(qxMaterial* material) {
  if (!material || !material->textures) return;
  for (uint32_t t = 0; t < material->textureCount; ++t) {
    std::memset(static_cast<void*>(material->textures[t].deviceSlots), 0,
                sizeof material->textures[t].deviceSlots);
  }
}

int qxMaterial_Write(const char* path, const qxMaterial* m) {
  HostServices* hs = qxCore_pHS;
  if (!hs || !path || !m || m->celCount > kMaterialMaxCels) return 0;
  // Stored indices are pointer differences, so each textured cel must point inside the array. The
  // check runs before the file opens, so bad input creates no file.
  for (uint32_t c = 0; c < m->celCount; ++c) {
    const qxMaterialCel* cel = m->cels[c];
    if (!cel || ((cel->flags & QXMATERIAL_CEL_TEXTURED) &&
                 (!cel->texture || !m->textures || cel->texture < m->textures ||
                  cel->texture >= m->textures + m->textureCount))) {
      kv_Log_Printf("qxMaterial_Write: %s: cel %u has no texture of the material", path, c);
      return 0;
    }
  }
  const stdFile_t file = hs->fileOpen(path, "wb+");
  if (!file) return 0;
  qxFileWriter out(hs, file);
  const ColorFormat& f = m->format;
  const int32_t format[14] = {f.colorMode, f.bitsPerPixel, f.redBits,    f.greenBits, f.blueBits,
                              f.redShift,  f.greenShift,   f.blueShift,  f.redLoss,   f.greenLoss,
                              f.blueLoss,  f.alphaBits,    f.alphaShift, f.alphaLoss};
  const uint32_t textureCount = m->textures ? m->textureCount : 0;
  // The layout mirrors ReadMaterial field for field.
  out.Write("MAT ", 4);
  out.I32(kVersion);
  out.U32(m->flags & ~uint32_t{QXMATERIAL_PALETTE});  // the record keeps no palette
  out.U32(m->celCount);
  out.U32(textureCount);
  out.Words(format, 14);
  for (uint32_t c = 0; c < m->celCount; ++c) {
    const qxMaterialCel* cel = m->cels[c];
    out.U32(cel->flags);
    out.I32(cel->colour);
    out.Words(cel->values, 4);
    if (cel->flags & QXMATERIAL_CEL_TEXTURED) {
      out.I32(cel->textureValue);
      out.Zero(8);
      out.I32(static_cast<int32_t>(cel->texture - m->textures));
    }
  }
  for (uint32_t t = 0; t < textureCount; ++t) {
    const qxMaterialTexture& tex = m->textures[t];
    const DisplayBuffer* level0 = tex.mipLevels[0];
    // Without level 0 the size comes from the masks, so a widthMask of 63 writes 64.
    out.I32(level0 ? level0->format.width : tex.widthMask + 1);
    out.I32(level0 ? level0->format.height : tex.heightMask + 1);
    out.U32(tex.flags);
    out.I32(tex.value);
    out.U32(tex.colorKey);
    // A count above kMaterialMaxMips is written as the limit, which the read-side check accepts.
    const uint32_t mips = tex.mipCount > kMaterialMaxMips ? kMaterialMaxMips : tex.mipCount;
    out.U32(mips);
    for (uint32_t k = 0; k < mips; ++k) {
      DisplayBuffer* level = tex.mipLevels[k];
      // A missing or unlockable level stops this texture's levels. Later textures are still
      // written, but the call returns 0.
      if (!level || !stdDisplay_LockBuffer(level)) {
        out.failed = true;
        break;
      }
      out.Write(level->pixels, static_cast<size_t>(level->format.byteSize));
      stdDisplay_UnlockBuffer(level);
    }
  }
  hs->fileClose(file);
  return out.failed ? 0 : 1;
}
