/*
 * Loads colormaps from "CMP " files, builds their light, fog, inverse and translucency tables,
 * writes them back, and tracks the current and display colormaps. A load allocates a zeroed
 * record, opens the file in LoadEntry and parses it in ReadColormap; on any parse failure the
 * partly built tables are freed and the grey default takes their place. Tables from AlignedTable
 * are freed with std::free through the *Block fields, the others with qxCore_Free. Write rebuilds
 * whichever 16-bit inverse table the record does not hold, so the file always carries both.
 */
#include "quadrix/qxColormap.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/kv_Log.h"
#include "quadrix/qxCore.h"
#include "quadrix/qxFileIO.h"
#include "std/stdColor.h"
#include "std/stdDevice3D.h"
#include "std/stdDisplay.h"

namespace {

// Written as the header's second word; ReadColormap does not look at it.
constexpr int32_t kVersion = 30;
// 4 magic + 4 version + 4 flags + 12 for three floats + 40 zero bytes = 64, the layout both Write
// and ReadColormap follow.
constexpr int kHeaderBytes = 64;
constexpr int kPaletteBytes = 768;
constexpr int kDevicePaletteLevel = 90;
const ColorFormat kFormat565 = {1, 16, 5, 6, 5, 11, 5, 0, 3, 2, 3, 0, 0, 0};
const ColorFormat kFormat555 = {1, 16, 5, 5, 5, 10, 5, 0, 3, 3, 3, 0, 0, 0};

// The display's pixel layout: that of its one video mode once a device is
// open, else the program's 5-6-5.
const ColorFormat& DisplayFormat() {
  const VideoMode* mode = stdDisplay_GetVideoMode(0);
  return mode ? mode->format.format : kFormat565;
}

// The 256-byte-aligned 8-bit tables.
uint8_t* AlignedTable(size_t bytes) {
  // std::aligned_alloc needs the size to be a multiple of the alignment; both table sizes used
  // here (16384 and 65536) are.
  return static_cast<uint8_t*>(std::aligned_alloc(256, bytes));
}

// The nearest of palette entries 1 to 254.
uint8_t Nearest(const uint8_t* palette, float red, float green, float blue) {
  // The search starts at palette + 3 and covers 254 entries, so its result 0..253 plus one gives
  // an index from 1 to 254, never 0 or 255.
  return static_cast<uint8_t>(stdColor_FindClosestIndex(palette + 3, 254, red, green, blue) + 1);
}

uint16_t Pack(const ColorFormat& f, int red, int green, int blue) {
  auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  // Each channel is clamped to 0..255, loses its low bits, then moves to its field; a ramp value
  // of 300 packs as 255 would.
  return static_cast<uint16_t>(((clamp(red) >> f.redLoss) << f.redShift) |
                               ((clamp(green) >> f.greenLoss) << f.greenShift) |
                               ((clamp(blue) >> f.blueLoss) << f.blueShift));
}

// std::lround for the ramp's values, without the library call: truncated,
// then a fraction of a half or more (which the subtraction gives exactly)
// goes away from zero.
inline int RoundHalfAway(float v) {
  const int whole = static_cast<int>(v);
  const float fraction = v - static_cast<float>(whole);
  // 2.5 gives whole 2, fraction 0.5, so 3; -2.5 gives whole -2, fraction -0.5, so -3; 2.4 stays 2.
  return whole + (fraction >= 0.5f ? 1 : 0) - (fraction <= -0.5f ? 1 : 0);
}

void PaletteToDevice(const qxColormap* colormap) {
  // The palette goes to the device only for a non-null colormap with acceleration on; otherwise
  // nothing happens.
  if (colormap && qxCore_accelLevel > 0) {
    stdDevice3D_SetPalette(colormap->palette, kDevicePaletteLevel);
  }
}

// Reads the file's header, palette and tables, the 16-bit light ramp built
// for rampFormat; false with the reason when the file is short or a table
// cannot be allocated.
bool ReadColormap(qxFileReader& in, qxColormap* cmap, const ColorFormat& rampFormat,
                  bool* isColormap, const char** why) {
  uint8_t header[kHeaderBytes];
  *why = "the file is short";
  if (!in.Read(header, sizeof header)) return false;
  // A file without the magic clears isColormap, so LoadEntry puts in the default without logging.
  if (std::memcmp(header, "CMP ", 4) != 0) {
    *isColormap = false;
    return false;
  }
  cmap->flags = stdLE_GetU32(header + 8);
  for (int i = 0; i < 3; ++i) {
    cmap->headerValues[i] = std::bit_cast<float>(stdLE_GetU32(header + 12 + 4 * i));
  }
  if (!in.Read(cmap->palette, kPaletteBytes)) return false;
  // Only palette entry 0 is changed: each channel below 0xF7 gains 8, the rest lose 8 (0 becomes
  // 8, 250 becomes 242).
  for (int c = 0; c < 3; ++c) {
    uint8_t& v = cmap->palette[c];
    v = static_cast<uint8_t>(v < 0xF7 ? v + 8 : v - 8);
  }
  *why = "out of memory";
  // The 16-bit light table is not stored in the file; it is built from the palette, fading towards
  // black.
  if (cmap->flags & QXCOLORMAP_16BIT) {
    cmap->lightTable16 = static_cast<uint16_t*>(
        qxCore_Alloc(sizeof(uint16_t) * kColormapLightEntries, "qxColormap", __LINE__));
    if (!cmap->lightTable16) return false;
    qxColormap_Build16BitTables(cmap->lightTable16, cmap->palette, 0, 0, 0, &rampFormat);
  }
  if (cmap->flags & QXCOLORMAP_TRANSLUCENCY) {
    cmap->translucencyTable = AlignedTable(kColormapTableEntries);
    // The block records what FreeEntry must free.
    cmap->translucencyBlock = cmap->translucencyTable;
    if (!cmap->translucencyTable) return false;
    *why = "the file is short";
    if (!in.Read(cmap->translucencyTable, kColormapTableEntries)) return false;
    if (cmap->flags & QXCOLORMAP_16BIT) {
      cmap->inverseTable =
          static_cast<uint8_t*>(qxCore_Alloc(kColormapTableEntries, "qxColormap", __LINE__));
      if (!cmap->inverseTable) {
        *why = "out of memory";
        return false;
      }
      // The file holds the table for 5-6-5 pixels, then the one for 5-5-5.
      const bool fiveBitGreen = DisplayFormat().greenBits == 5;
      // Whichever layout the display uses, the reader ends past both tables: it skips the 5-6-5
      // table before reading for 5-5-5, or skips the 5-5-5 table after reading for 5-6-5.
      if (fiveBitGreen && !in.Skip(kColormapTableEntries)) return false;
      if (!in.Read(cmap->inverseTable, kColormapTableEntries)) return false;
      if (!fiveBitGreen && !in.Skip(kColormapTableEntries)) return false;
    }
  }
  return true;
}

}  // namespace

int qxColormap_LoadDefault(qxColormap* cmap) {
  qxCopyName(cmap->name, sizeof cmap->name, "GREYRAMP.CMP");
  cmap->flags = 0;
  // With flags 0, the default holds no table but the 8-bit light table.
  for (float& v : cmap->headerValues) v = 1.0f;
  for (int i = 0; i < 256; ++i) {
    cmap->palette[3 * i] = cmap->palette[3 * i + 1] = cmap->palette[3 * i + 2] =
        static_cast<uint8_t>(i);
  }
  cmap->lightTable = AlignedTable(kColormapLightEntries);
  cmap->lightTableBlock = cmap->lightTable;
  if (!cmap->lightTable) return 0;
  for (int level = 0; level < kColormapLevels; ++level) {
    for (int i = 0; i < 256; ++i) {
      // Level 64 would be full brightness: at level 32, colour 200 gives 100; at level 63 it gives
      // 196; level 0 is always 0.
      cmap->lightTable[level * 256 + i] = static_cast<uint8_t>((i * level) >> 6);
    }
  }
  return 1;
}

namespace {

int LoadEntry(const char* path, qxColormap* cmap, const ColorFormat& rampFormat) {
  HostServices* hs = qxCore_pHS;
  // Returns 0 only when there are no services or path, or the file does not open; any later
  // failure still returns 1 with the default in place.
  if (!hs || !path) return 0;
  const stdFile_t file = qxFile_OpenData(hs, path, kvDataFormat::kColormap);
  if (!file) return 0;
  qxCopyName(cmap->name, sizeof cmap->name, std_HostPathTail(path));
  qxFileReader in(hs, file);
  bool isColormap = true;
  const char* why = "";
  const bool ok = ReadColormap(in, cmap, rampFormat, &isColormap, &why);
  hs->fileClose(file);
  if (!ok) {
    if (isColormap) {
      kv_Log_Printf("qxColormap: %s: %s; the grey default stands in", path, qxFile_Why(in, why));
    }
    // Freeing first drops any tables the failed read allocated before the default allocates its
    // own.
    qxColormap_FreeEntry(cmap);
    qxColormap_LoadDefault(cmap);
  }
  return 1;
}

}  // namespace

int qxColormap_LoadEntry(const char* path, qxColormap* cmap) {
  return LoadEntry(path, cmap, DisplayFormat());
}

qxColormap* qxColormap_LoadWithRamp(const char* path, const ColorFormat* rampFormat) {
  auto* cmap = static_cast<qxColormap*>(qxCore_Alloc(sizeof(qxColormap), "qxColormap", __LINE__));
  if (!cmap) return nullptr;
  // Zeroing makes every table pointer null, so FreeEntry after a failed load frees only what was
  // allocated.
  std::memset(static_cast<void*>(cmap), 0, sizeof *cmap);
  if (!LoadEntry(path, cmap, rampFormat ? *rampFormat : DisplayFormat())) {
    qxColormap_FreeEntry(cmap);
    qxCore_Free(cmap);
    return nullptr;
  }
  return cmap;
}

qxColormap* qxColormap_Load(const char* path) {
  return qxColormap_LoadWithRamp(path, nullptr);
}

void qxColormap_FreeEntry(qxColormap* cmap) {
  if (!cmap) return;
  // lightTable and lightTableBlock point at the same allocation; only the block is freed.
  std::free(cmap->lightTableBlock);
  cmap->lightTableBlock = nullptr;
  cmap->lightTable = nullptr;
  std::free(cmap->translucencyBlock);
  cmap->translucencyBlock = nullptr;
  cmap->translucencyTable = nullptr;
  qxCore_Free(cmap->lightTable16);
  cmap->lightTable16 = nullptr;
  qxCore_Free(cmap->inverseTable);
  cmap->inverseTable = nullptr;
}

void qxColormap_Free(qxColormap* cmap) {
  if (!cmap) return;
  if (qxCore_pCurrentColormap == cmap) qxCore_pCurrentColormap = nullptr;
  if (qxCore_pDisplayColormap == cmap) qxCore_pDisplayColormap = nullptr;
  qxColormap_FreeEntry(cmap);
  qxCore_Free(cmap);
}

uint32_t qxColormap_GetMemorySize(const qxColormap* cmap) {
  // Fixed figures per table: a colormap with only a translucency table counts 848 + 65792 = 66640
  // bytes.
  uint32_t size = 848;
  if (cmap->lightTable) size += 16640;
  if (cmap->translucencyTable) size += 65792;
  if (cmap->lightTable16) size += 32768;
  if (cmap->inverseTable) size += 65536;
  return size;
}

int qxColormap_SetCurrent(qxColormap* cmap) {
  qxCore_pCurrentColormap = cmap;
  // The display colormap is set whenever none is, so after qxColormap_Free clears it, the next
  // colormap made current becomes the display colormap again.
  if (!qxCore_pDisplayColormap && cmap) {
    qxCore_pDisplayColormap = cmap;
    PaletteToDevice(cmap);
  }
  return 1;
}

int qxColormap_SetDisplayColormap(qxColormap* cmap) {
  // The palette is sent only on a change; null clears the display colormap without a device call.
  if (cmap != qxCore_pDisplayColormap) {
    qxCore_pDisplayColormap = cmap;
    PaletteToDevice(cmap);
  }
  return 1;
}

int qxColormap_Build16BitTables(uint16_t* out, const uint8_t* palette, uint8_t red, uint8_t green,
                                uint8_t blue, const ColorFormat* format) {
  const uint8_t target[3] = {red, green, blue};
  for (int colour = 0; colour < 256; ++colour) {
    const uint8_t* p = palette + 3 * colour;
    // Colours 0 to 7 keep the same pixel at every level.
    if (colour < 8) {
      const uint16_t packed = Pack(*format, p[0], p[1], p[2]);
      for (int level = 0; level < kColormapLevels; ++level) out[level * 256 + colour] = packed;
      continue;
    }
    float v[3], step[3];
    for (int c = 0; c < 3; ++c) {
      v[c] = p[c];
      step[c] = static_cast<float>(target[c] - p[c]) * (1.0f / 64.0f);
    }
    // Each level adds one step before packing, so level 63 is one step from the palette colour and
    // level 0, after 64 steps, is the target. With 200 towards 0, the step is -3.125: level 63
    // gives 197, level 0 gives 0.
    for (int level = kColormapLevels - 1; level >= 0; --level) {
      int channel[3];
      for (int c = 0; c < 3; ++c) {
        v[c] += step[c];
        channel[c] = RoundHalfAway(v[c]);
      }
      out[level * 256 + colour] = Pack(*format, channel[0], channel[1], channel[2]);
    }
  }
  return 1;
}

int qxColormap_BuildFogRamp(uint8_t* out, const uint8_t* palette, uint8_t red, uint8_t green,
                            uint8_t blue) {
  const uint8_t target[3] = {red, green, blue};
  for (int colour = 0; colour < 256; ++colour) {
    if (colour < 8) {
      for (int level = 0; level < kColormapLevels; ++level) {
        out[level * 256 + colour] = static_cast<uint8_t>(colour);
      }
      continue;
    }
    const uint8_t* p = palette + 3 * colour;
    // Here the top level is the colour itself and the step is a 63rd, so level 0, after 63 steps,
    // is the nearest entry to the target.
    out[(kColormapLevels - 1) * 256 + colour] = static_cast<uint8_t>(colour);
    float v[3], step[3];
    for (int c = 0; c < 3; ++c) {
      v[c] = p[c];
      step[c] = static_cast<float>(target[c] - p[c]) / 63.0f;
    }
    for (int level = kColormapLevels - 2; level >= 0; --level) {
      for (int c = 0; c < 3; ++c) v[c] += step[c];
      out[level * 256 + colour] = Nearest(palette, v[0], v[1], v[2]);
    }
  }
  return 1;
}

int qxColormap_BuildInverseTable(uint8_t* out, const uint8_t* palette, const ColorFormat* f) {
  auto channel = [](uint32_t v, int shift, int bits, int loss) {
    // The field is shifted back up by its loss: a 5-bit field of 31 with a loss of 3 becomes 248.
    return static_cast<float>(((v >> shift) & ((1u << bits) - 1)) << loss);
  };
  for (uint32_t v = 0; v < kColormapTableEntries; ++v) {
    out[v] = Nearest(palette, channel(v, f->redShift, f->redBits, f->redLoss),
                     channel(v, f->greenShift, f->greenBits, f->greenLoss),
                     channel(v, f->blueShift, f->blueBits, f->blueLoss));
  }
  return 1;
}

int qxColormap_BuildTranslucencyTable(uint8_t* out, const uint8_t* palette, float alpha) {
  for (int s = 0; s < 256; ++s) {
    const uint8_t* ps = palette + 3 * s;
    for (int d = 0; d < 256; ++d) {
      const uint8_t* pd = palette + 3 * d;
      float mix[3];
      // Even with alpha 0 an entry is the nearest of entries 1 to 254, so a destination of 0 or
      // 255 maps to another index.
      for (int c = 0; c < 3; ++c) mix[c] = (1.0f - alpha) * pd[c] + alpha * ps[c];
      out[s * 256 + d] = Nearest(palette, mix[0], mix[1], mix[2]);
    }
  }
  return 1;
}

int qxColormap_Write(const char* path, const qxColormap* cmap) {
  HostServices* hs = qxCore_pHS;
  if (!hs || !path || !cmap) return 0;
  // Only the tables the colormap holds are announced.
  uint32_t flags = cmap->flags;
  // A flag is cleared when its table is absent, so the file never announces a table it cannot
  // hold.
  if (!cmap->translucencyTable) flags &= ~uint32_t{QXCOLORMAP_TRANSLUCENCY};
  const bool inverse = (flags & QXCOLORMAP_TRANSLUCENCY) && (flags & QXCOLORMAP_16BIT);
  // The file holds inverse tables for both 16-bit layouts: the one held is
  // that of the display; the other is built.
  uint8_t* tables[2] = {nullptr, nullptr};
  if (inverse) {
    const bool heldIs555 = DisplayFormat().greenBits == 5;
    for (int i = 0; i < 2; ++i) {
      const bool is555 = i == 1;
      // The held table is written as it is and only the other layout is built; without a held
      // table both are built.
      if (cmap->inverseTable && is555 == heldIs555) continue;
      tables[i] =
          static_cast<uint8_t*>(qxCore_Alloc(kColormapTableEntries, "qxColormap", __LINE__));
      if (!tables[i]) {
        qxCore_Free(tables[0]);
        return 0;
      }
      qxColormap_BuildInverseTable(tables[i], cmap->palette, is555 ? &kFormat555 : &kFormat565);
    }
  }
  const stdFile_t file = hs->fileOpen(path, "wb+");
  if (!file) {
    qxCore_Free(tables[0]);
    qxCore_Free(tables[1]);
    return 0;
  }
  qxFileWriter out(hs, file);
  out.Write("CMP ", 4);
  out.I32(kVersion);
  out.U32(flags);
  out.Words(cmap->headerValues, 3);
  // Pads the header to 64 bytes.
  out.Zero(40);
  out.Write(cmap->palette, kPaletteBytes);
  if (flags & QXCOLORMAP_TRANSLUCENCY) out.Write(cmap->translucencyTable, kColormapTableEntries);
  // Writes 5-6-5 first and 5-5-5 second, the order ReadColormap expects.
  for (int i = 0; inverse && i < 2; ++i) {
    out.Write(tables[i] ? tables[i] : cmap->inverseTable, kColormapTableEntries);
  }
  hs->fileClose(file);
  qxCore_Free(tables[0]);
  qxCore_Free(tables[1]);
  // The writer's failure is sticky, so one failed write anywhere gives 0; the file is closed and
  // the built tables freed either way.
  return out.failed ? 0 : 1;
}
