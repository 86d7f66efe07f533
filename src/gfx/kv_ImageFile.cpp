// Image files and ".mcb" texture containers to surfaces.
#include "gfx/kv_ImageFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "gfx/kv_File.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_DataBounds.h"
#include "platform/kv_ImageBound.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_QuitLook.h"

// The program's stb_image: every format it reads, pictures up to 16384 pixels
// each way.
#define STBI_MAX_DIMENSIONS 16384
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace {

constexpr int kDdsHeaderBytes = 128;  // magic and the 124-byte header
constexpr int kMaxDdsLevels = 8;
constexpr int kMaxDdsSize = 16384;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void CloseFile(kvFile file, const char* path) {
  if (kv_File_Close(file) != 0) std::printf("Error closing file %s\n", path);
}

// Reads count bytes whole; false on a short read.
bool ReadWhole(kvFile file, void* buffer, size_t count) {
  return kv_File_Read(file, buffer, count) == count;
}

// Decoded RGBA pixels, freed with the object. A file whose header claims a
// picture larger than its bytes can hold is not decoded (stb_image would
// make the whole picture first); failure says why either way.
struct Decoded {
  Decoded(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(INT32_MAX)) {
      failure = "larger than 2 GB";
      return;
    }
    int w = 0, h = 0, n = 0;
    if (stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &n) &&
        int64_t{w} * h > kv_Image_MostPixels(data, size)) {
      std::snprintf(reason, sizeof reason, "%dx%d pixels are more than its %zu bytes can hold", w,
                    h, size);
      failure = reason;
      return;
    }
    pixels = stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &channels, 4);
    if (!pixels) failure = stbi_failure_reason();
  }
  ~Decoded() { stbi_image_free(pixels); }
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;
  stbi_uc* pixels = nullptr;
  int width = 0, height = 0, channels = 0;
  const char* failure = nullptr;
  char reason[96] = {};
};

// Copies rows of width x 4 bytes into a surface's memory, rowLength pixels apart.
void CopyRows(uint8_t* destination, int rowLength, const Decoded& image) {
  const size_t rowBytes = static_cast<size_t>(image.width) * 4;
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(destination + static_cast<size_t>(y) * static_cast<size_t>(rowLength) * 4,
                image.pixels + static_cast<size_t>(y) * rowBytes, rowBytes);
  }
}

// A surface of image records under construction: locked, with the write
// position of the next level.
struct MipChain {
  kvSurface* surface = nullptr;
  uint8_t* pixels = nullptr;
  size_t written = 0;
  int level = 0;
};

int LevelSize(int size, int level) {
  return std::max(1, size >> level);
}

// Whether a picture of this size is the chain's next level and fits its block.
bool FitsNextLevel(const MipChain& chain, int width, int height) {
  const int levelWidth = LevelSize(chain.surface->width, chain.level);
  const int levelHeight = LevelSize(chain.surface->height, chain.level);
  const size_t bytes = static_cast<size_t>(levelWidth) * static_cast<size_t>(levelHeight) * 4;
  return chain.level < chain.surface->levelCount && width == levelWidth && height == levelHeight &&
         chain.written + bytes <= chain.surface->cpuSize;
}

int ChainLength(int width, int height) {
  int n = 1;
  while ((width >> n) > 0 || (height >> n) > 0) ++n;
  return n;
}

}  // namespace

kvSurface* LoadImageSurface(const char* path) {
  if (path == nullptr) return nullptr;
  const kvFile file = kv_File_Open(path, "rb");
  if (!file) return nullptr;
  const int64_t size = kv_File_SizeByName(path);
  kvSurface* surface = nullptr;
  // Read whole: a file past the pictures' bound is refused unread.
  if (size > 0 && kv_DataBound_Fits(path, kvDataFormat::kPicture, size)) {
    // Not cleared first: the read fills it.
    const std::unique_ptr<uint8_t[]> data(new uint8_t[static_cast<size_t>(size)]);
    if (!ReadWhole(file, data.get(), static_cast<size_t>(size))) {
      kv_Log_Printf("LoadImageSurface: %s: short read", path);
    } else if (kv_Platform_QuitPending()) {
      // A picture of megabytes takes a while to decode: not while the
      // program is quitting.
      kv_Log_Printf("LoadImageSurface: %s: not decoded: the program is quitting", path);
    } else {
      const Decoded image(data.get(), static_cast<size_t>(size));
      if (image.pixels) {
        surface = kv_Surface_Allocate(image.width, image.height, kvFormat_8x4_RGB, 0);
        void* pixels = nullptr;
        int rowLength = 0;
        if (surface && kv_Surface_Lock(kv_RenderContext_Get(), surface, &pixels, &rowLength)) {
          CopyRows(static_cast<uint8_t*>(pixels), rowLength, image);
          kv_Surface_Unlock(surface, &pixels);
        } else if (surface) {
          kv_Surface_Release(surface);
          surface = nullptr;
        }
      } else {
        kv_Log_Printf("LoadImageSurface: %s: %s", path, image.failure);
      }
    }
  }
  CloseFile(file, path);
  return surface;
}

int PremultiplyAlpha(kvSurface* surface) {
  if (surface == nullptr) return 0;
  int width = 0, height = 0;
  uint32_t format = 0;
  kv_Surface_GetInfo(surface, &width, &height, &format);
  void* pixels = nullptr;
  int rowLength = 0;
  if (!kv_Surface_Lock(kv_RenderContext_Get(), surface, &pixels, &rowLength)) return 0;
  for (int y = 0; y < height; ++y) {
    uint8_t* p = static_cast<uint8_t*>(pixels) + static_cast<size_t>(y) * rowLength * 4;
    for (int x = 0; x < width; ++x, p += 4) {
      const unsigned alpha = p[3];
      p[0] = static_cast<uint8_t>(p[0] * alpha / 255);
      p[1] = static_cast<uint8_t>(p[1] * alpha / 255);
      p[2] = static_cast<uint8_t>(p[2] * alpha / 255);
    }
  }
  return kv_Surface_Unlock(surface, &pixels);
}

bool ParseDdsHeader(const uint8_t* data, int* width, int* height, int* mipCount, int* formatIndex,
                    const uint8_t** pixelData, int* headerSize) {
  if (data == nullptr || std::memcmp(data, "DDS ", 4) != 0 || Le32(data + 4) != 124) return false;
  if (height) *height = static_cast<int>(Le32(data + 12));
  if (width) *width = static_cast<int>(Le32(data + 16));
  if (mipCount) {
    const uint32_t count = Le32(data + 28);
    *mipCount = count == 0 ? 1 : static_cast<int>(std::min<uint32_t>(count, 32));
  }
  if (pixelData) *pixelData = data + kDdsHeaderBytes;
  if (headerSize) *headerSize = 124;
  if (formatIndex) {
    static constexpr const char* kCodes[3] = {"DXT1", "DXT3", "DXT5"};
    *formatIndex = -1;
    for (int i = 0; i < 3; ++i) {
      if (std::memcmp(data + 84, kCodes[i], 4) == 0) *formatIndex = i;
    }
    if (*formatIndex < 0) return false;
  }
  return true;
}

kvSurface* LoadMcbTexture(const char* path) {
  if (path == nullptr || std::strcmp(path, "dflt.mat.0.mcb") == 0) return nullptr;
  const char* dot = std::strrchr(path, '.');
  if (dot == nullptr || std::strcmp(dot, ".mcb") != 0) return nullptr;
  const kvFile file = kv_File_Open(path, "rb");
  if (!file) return nullptr;

  const int64_t fileSize = kv_File_SizeByName(path);
  if (!kv_DataBound_Fits(path, kvDataFormat::kTextureContainer, fileSize)) {
    CloseFile(file, path);
    return nullptr;
  }
  kvSurface* result = nullptr;
  MipChain chain;
  const char* problem = nullptr;
  // The container is read whole, in one call, and its records are taken from
  // memory: a container may hold millions of records of a few bytes.
  const size_t fileBytes = static_cast<size_t>(fileSize > 0 ? fileSize : 0);
  const std::unique_ptr<uint8_t[]> bytes(new uint8_t[fileBytes]);  // the read fills it
  const size_t got = fileBytes == 0 ? 0 : kv_File_Read(file, bytes.get(), fileBytes);
  size_t at = 16;
  uint32_t count = 0;
  if (got < 16) {
    problem = "truncated header";
  } else {
    count = Le32(bytes.get() + 12);
    if (count > static_cast<uint64_t>(fileSize - 16) / 12) {
      problem = "more records than the file holds";
    }
  }
  // Records skipped are logged one by one up to a few, then counted.
  constexpr uint32_t kSkipsLogged = 8;
  uint32_t skips = 0;
  auto logSkip = [&] { return ++skips <= kSkipsLogged; };
  int64_t left = fileSize - 16;
  // A quit request asked for while a container of many records is read ends
  // the read: the container is given up.
  kvQuitLook quit(1024);
  for (uint32_t r = 0; !problem && r < count; ++r) {
    if (quit.Pending()) {
      problem = "read abandoned: the program is quitting";
      break;
    }
    if (got - at < 12) {
      problem = "truncated record header";
      break;
    }
    const uint8_t* record = bytes.get() + at;
    at += 12;
    left -= 12;
    const uint32_t kind = Le32(record + 4);
    const uint32_t size = Le32(record + 8);
    if (size > left) {
      problem = "a record is larger than the rest of the file";
      break;
    }
    left -= size;
    if (got - at < size) {
      problem = "truncated record";
      break;
    }
    const uint8_t* payload = bytes.get() + at;
    at += size;
    if (kind == 0) {
      // A record that cannot fill the chain's next level is not decoded: its
      // picture's size comes from its header.
      int infoWidth = 0, infoHeight = 0, infoChannels = 0;
      if (chain.surface && size <= static_cast<uint32_t>(INT32_MAX) &&
          stbi_info_from_memory(payload, static_cast<int>(size), &infoWidth, &infoHeight,
                                &infoChannels) &&
          !FitsNextLevel(chain, infoWidth, infoHeight)) {
        if (logSkip()) {
          kv_Log_Printf("LoadMcbTexture: %s: record %u (%dx%d) is not mip level %d: skipped", path,
                        r, infoWidth, infoHeight, chain.level);
        }
        continue;
      }
      const Decoded image(payload, size);
      if (!image.pixels) {
        if (logSkip()) {
          kv_Log_Printf("LoadMcbTexture: %s: record %u does not decode (%s): skipped", path, r,
                        image.failure);
        }
        continue;
      }
      if (chain.surface == nullptr) {
        // The first image is level 0: it gives the surface its size.
        if (result) kv_Surface_Release(result);
        result = nullptr;
        const int levels =
            std::min(static_cast<int>(count), ChainLength(image.width, image.height));
        chain.surface =
            kv_Surface_AllocateMipmapped(image.width, image.height, levels, kvFormat_8x4_RGB);
        void* pixels = nullptr;
        int rowLength = 0;
        if (!chain.surface ||
            !kv_Surface_Lock(kv_RenderContext_Get(), chain.surface, &pixels, &rowLength)) {
          problem = "no surface for the image records";
          break;
        }
        chain.pixels = static_cast<uint8_t*>(pixels);
        result = chain.surface;
      }
      if (!FitsNextLevel(chain, image.width, image.height)) {
        // The next record may still fill this level.
        if (logSkip()) {
          kv_Log_Printf("LoadMcbTexture: %s: record %u (%dx%d) is not mip level %d: skipped", path,
                        r, image.width, image.height, chain.level);
        }
        continue;
      }
      CopyRows(chain.pixels + chain.written, image.width, image);
      chain.written += static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4;
      ++chain.level;
    } else if (kind == 2) {
      int width = 0, height = 0, mips = 0, format = 0;
      const uint8_t* data = nullptr;
      if (size < static_cast<uint32_t>(kDdsHeaderBytes) ||
          !ParseDdsHeader(payload, &width, &height, &mips, &format, &data, nullptr) || width < 1 ||
          height < 1 || width > kMaxDdsSize || height > kMaxDdsSize) {
        continue;  // not a DDS file of ours: skipped
      }
      static constexpr uint32_t kFormats[3] = {kvFormat_DXT1, kvFormat_DXT3, kvFormat_DXT5};
      kvSurface* compressed =
          kv_Surface_AllocateCompressed(width, height, std::min(mips, kMaxDdsLevels),
                                        kFormats[format], data, size - kDdsHeaderBytes);
      if (compressed) {
        // A later surface replaces the one made before.
        if (result) kv_Surface_Release(result);
        result = compressed;
        chain = MipChain{};
      }
    }
  }
  if (skips > kSkipsLogged) {
    kv_Log_Printf("LoadMcbTexture: %s: %u more records skipped", path, skips - kSkipsLogged);
  }
  if (problem) {
    kv_Log_Printf("LoadMcbTexture: %s: %s", path, problem);
    if (result) kv_Surface_Release(result);
    result = nullptr;
  } else if (chain.surface) {
    void* pixels = chain.pixels;
    kv_Surface_Unlock(chain.surface, &pixels);  // uploaded whole at its first bind
  }
  CloseFile(file, path);
  return result;
}
