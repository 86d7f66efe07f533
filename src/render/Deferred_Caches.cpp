// The deferred back end's caches of GPU copies of engine memory: converted
// textures keyed by pixel address (with palette variants), vertex buffers per
// mesh and (material, cel), and ".mcb" replacement textures per material
// texture. The engine keeps them right through the SurfaceChanged and
// SurfaceFreed hooks; nothing is evicted for size or age. The DrawMesh hook
// splits a mesh into cached submeshes here.
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "gfx/kv_Buffer.h"
#include "gfx/kv_ImageFile.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_RenderHooks.h"
#include "quadrix/qxFace.h"
#include "quadrix/qxModel3_Draw.h"
#include "render/Deferred.h"
#include "std/stdDisplay.h"

// The submeshes of one mesh, ordered by material address, then cel.
struct SubmeshSet {
  // Keys are (material address, cel); each entry is owned by the set and freed through
  // SubmeshEntry_Delete, either in SubmeshSet_Clear or when SubmeshCache_Add stores the same pair
  // again.
  std::map<std::pair<uintptr_t, int>, SubmeshEntry*> entries;
};

namespace {

// Pairs of (material, cel) a mesh is split into at most.
constexpr int kMaxSubmeshes = 32;
// 256 colours of three bytes each; the static_assert in Deferred_SubmitMesh relies on this when it
// indexes a palette by colour index times three.
constexpr size_t kPaletteBytes = 768;

// The three maps own their values and are keyed by plain addresses: the pixel address for
// textures, the mesh's vertex array address for submesh sets, and the material texture key for
// replacements.
struct Caches {
  std::map<uintptr_t, TextureCacheEntry*> textures;
  std::map<uintptr_t, SubmeshSet*> submeshes;
  std::map<uintptr_t, ReplacementTexture*> replacements;
  // One-entry memos in front of the texture and submesh maps.
  uintptr_t textureMemoKey = 0;
  // These one-entry memos skip the map lookup and its profiling scope on repeated queries.
  // Deferred_SurfaceFreed and DeferredCaches_Clear reset them so that a deleted entry is not
  // handed out again.
  TextureCacheEntry* textureMemo = nullptr;
  uintptr_t submeshMemoKey = 0;
  SubmeshSet* submeshMemo = nullptr;
};

// The caches live on the heap and are never deleted, so they outlive static destruction and can
// still be reached from hooks that run late.
Caches& C(void) {
  static Caches* caches = new Caches();
  return *caches;
}

template <class T>
uintptr_t Key(const T* pointer) {
  return reinterpret_cast<uintptr_t>(pointer);
}

// The surface format for a bits-per-pixel code: raw 16-bit pixels, one
// float per depth value, else four bytes of blue, green, red and alpha.
uint32_t SurfaceFormat(uint32_t bitsPerPixel) {
  if (bitsPerPixel == 16) return kvFormat_U16x1;
  // Any code above TextureCache_DepthCode gets a one-float format. Code 16 is tested first and
  // keeps its raw 16-bit format.
  if (bitsPerPixel > TextureCache_DepthCode) return kvFormat_Fx1;
  return kvFormat_8x4;
}

// Writes the entry's pixels into one of its surfaces with the entry's colour key.
void Convert(const TextureCacheEntry& entry, kvSurface* surface, const uint8_t* palette) {
  // The surface is null when the entry had a zero width or height, or when allocation failed. The
  // entry stays cached either way.
  if (!surface) return;
  // The cache key is the source pixel address itself, so every conversion reads straight from
  // engine memory.
  const void* pixels = reinterpret_cast<const void*>(entry.key);
  int sourceFormat = 8;
  if (entry.bitsPerPixel == 16) sourceFormat = Deferred_Source565;
  if (entry.bitsPerPixel > TextureCache_DepthCode) sourceFormat = Deferred_SourceDepth;
  // The colour key and the raw16 flag are passed through unchanged; how they are applied is up to
  // Deferred_UploadPixels.
  Deferred_UploadPixels(surface, pixels, static_cast<int>(entry.width),
                        static_cast<int>(entry.height), sourceFormat, palette,
                        static_cast<int>(entry.keyEnable), entry.keyValue,
                        static_cast<int>(entry.raw16));
}

// The entry's source changed (or its colour key): no conversion of it
// holds the current pixels any more, the primary's nor any variant's.
void MarkEntryStale(TextureCacheEntry* e) {
  // A surface's modified flag marks it as holding a current conversion. Clearing the flag makes
  // the next TextureCache_Get miss its fast path and convert again.
  kv_Surface_ClearModified(e->surface);
  for (kvSurface* variant : e->variants) kv_Surface_ClearModified(variant);
}

// The variant that holds the current pixels in palette's colours, if any: a
// source changed after its primary was drawn is converted into a variant
// once, and drawn from there until it changes again.
kvSurface* CurrentVariant(const TextureCacheEntry* e, const uint8_t* palette) {
  // Palettes are matched by pointer identity, not by contents, so an equal palette at another
  // address counts as a different one.
  for (int i = 0; i < TextureCacheEntry_VariantCount; ++i) {
    if (e->variants[i] && e->variantPalettes[i] == palette &&
        kv_Surface_IsModified(e->variants[i])) {
      return e->variants[i];
    }
  }
  return nullptr;
}

void ForgetTextureMemo(uintptr_t key) {
  Caches& c = C();
  // The memo is cleared only when it holds the key being dropped; a memo for any other key stays
  // valid.
  if (c.textureMemoKey == key) {
    c.textureMemoKey = 0;
    c.textureMemo = nullptr;
  }
}

void ForgetSubmeshMemo(uintptr_t key) {
  Caches& c = C();
  if (c.submeshMemoKey == key) {
    c.submeshMemoKey = 0;
    c.submeshMemo = nullptr;
  }
}

// A known pixel source is converted again: into a palette variant once the
// primary surface has been drawn (a draw record of this frame may still
// read it) or when another palette's conversion is current in it.
kvSurface* Validate(TextureCacheEntry* e, const uint8_t* palette, bool paletteChanged,
                    uint32_t keyEnable, uint32_t keyValue, int allocFlag) {
  ProfileScope scope("ValidateTexture");
  kvSurface* primary = e->surface;
  // The palette changed while the primary still holds current pixels in the old palette. The
  // primary is then kept for that palette, and the new palette's pixels go into a variant.
  const bool reuse = paletteChanged && kv_Surface_IsModified(primary);
  e->keyEnable = keyEnable;
  e->keyValue = keyValue;
  // A primary that no draw has bound is overwritten in place, and the entry's palette becomes the
  // new one.
  if (!kv_Surface_WasBound(primary) && !reuse) {
    e->palette = palette;
    Convert(*e, primary, palette);
    return primary;
  }
  // When the first Count-1 slots all belong to other palettes, the last slot is the fallback.
  int slot = TextureCacheEntry_VariantCount - 1;
  // The search takes the first free slot or the slot already keyed by this palette.
  for (int i = 0; i < TextureCacheEntry_VariantCount - 1; ++i) {
    if (!e->variantPalettes[i] || e->variantPalettes[i] == palette) {
      slot = i;
      break;
    }
  }
  kvSurface*& variant = e->variants[slot];
  // A new variant copies the primary's size and format, so for a given source every conversion has
  // the same shape.
  if (!variant) {
    int width = 0, height = 0;
    uint32_t format = 0;
    kv_Surface_GetInfo(primary, &width, &height, &format);
    variant = kv_Surface_Allocate(width, height, format, allocFlag);
    e->variantPalettes[slot] = palette;
    Convert(*e, variant, palette);
    return variant;
  }
  if (!reuse || !kv_Surface_IsModified(variant)) {
    // The last slot is taken over by any further palette: its key names the
    // palette whose colours it now holds.
    e->variantPalettes[slot] = palette;
    Convert(*e, variant, palette);
  }
  return variant;
}

}  // namespace

// Texture cache -----------------------------------------------------------------------------

bool TextureCache_Query(uintptr_t key, TextureCacheEntry** entry) {
  Caches& c = C();
  // The out parameter is cleared first, so on every false return the caller sees null.
  if (entry) *entry = nullptr;
  if (key == 0) return false;
  // A memo hit returns before the profiling scope is opened.
  if (key == c.textureMemoKey) {
    if (entry) *entry = c.textureMemo;
    return true;
  }
  ProfileScope scope("QueryTextureCache");
  const auto it = c.textures.find(key);
  if (it == c.textures.end()) return false;
  // A map hit becomes the memo, so an immediate second query for the same key skips the lookup.
  c.textureMemoKey = key;
  c.textureMemo = it->second;
  if (entry) *entry = it->second;
  return true;
}

kvSurface* TextureCache_Get(uintptr_t key, uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                            const uint8_t* palette, uint32_t keyEnable, uint32_t keyValue,
                            int forceReconvert, uint32_t extraWord, int allocFlag) {
  ProfileScope scope("GetCachedTexture");
  Caches& c = C();
  if (key == 0) return nullptr;
  // Replacement textures win over everything else.
  if (!c.replacements.empty()) {
    ProfileScope replacements("ReplacementTextures");
    const auto it = c.replacements.find(key);
    // A replacement is returned whatever the palette, colour key or reconvert request.
    if (it != c.replacements.end()) return it->second->surface;
  }

  TextureCacheEntry* e = nullptr;
  if (TextureCache_Query(key, &e)) {
    kvSurface* primary = e->surface;
    // This is an entry whose size was zero or whose allocation failed. It stays cached, so every
    // later request for it returns null here.
    if (!primary) return nullptr;  // its surface could not be made
    const bool paletteChanged = e->palette != palette;
    // Raw 16-bit entries ignore colour key changes, because their keyEnable and keyValue are never
    // compared.
    const bool keyChanged = !e->raw16 && (e->keyEnable != keyEnable || e->keyValue != keyValue);
    if (keyChanged || forceReconvert) MarkEntryStale(e);
    // This is the fast path: the primary holds current pixels and the palette is the same pointer
    // as before.
    if (kv_Surface_IsModified(primary) && !paletteChanged) return primary;
    if (kvSurface* variant = CurrentVariant(e, palette)) return variant;
    return Validate(e, palette, paletteChanged, keyEnable, keyValue, allocFlag);
  }

  // The entry comes from the platform allocator rather than new. The memset is what zeroes the
  // variant slots and their palette keys.
  auto* entry = static_cast<TextureCacheEntry*>(kv_Platform_Alloc(0, sizeof(TextureCacheEntry)));
  if (!entry) {
    kv_Log_Printf("[Deferred] - out of memory for a texture cache entry");
    return nullptr;
  }
  std::memset(entry, 0, sizeof *entry);
  entry->key = key;
  entry->palette = palette;
  // Only the low 16 bits of bitsPerPixel count. For example, 256 x 128 at 8 bits gives 256*128*8/8
  // = 32768 bytes. The 64-bit product is clamped to 32 bits on the next line.
  const uint64_t bits = static_cast<uint64_t>(width) * height * (bitsPerPixel & 0xFFFF) / 8;
  entry->byteSize = bits > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bits);
  entry->width = width;
  entry->height = height;
  entry->bitsPerPixel = bitsPerPixel;
  entry->keyEnable = keyEnable;
  entry->keyValue = keyValue;
  entry->raw16 = bitsPerPixel == 16 ? 1 : 0;
  entry->extraWord = extraWord;
  // A zero-sized request gets no surface. Convert then returns at once and the entry is cached
  // with a null surface.
  if (width > 0 && height > 0) {
    entry->surface = kv_Surface_Allocate(static_cast<int>(width), static_cast<int>(height),
                                         SurfaceFormat(bitsPerPixel), allocFlag);
  }
  Convert(*entry, entry->surface, palette);
  // Any older map slot for this key is overwritten without being freed. After a miss, though,
  // Query has just found no slot for the key.
  c.textures[key] = entry;
  c.textureMemoKey = key;
  c.textureMemo = entry;
  return entry->surface;
}

namespace {

kvSurface* GetForBuffer(DisplayBuffer* bitmap, uint32_t keyEnable, uint32_t keyValue,
                        int forceReconvert, bool depth) {
  if (!bitmap) return nullptr;
  int32_t width = 0, height = 0, bits = 0;
  const uint8_t* palette = nullptr;
  void* extra = nullptr;
  // The pixels stay where they are while the buffer is locked for the conversion.
  if (!stdDisplay_LockBuffer(bitmap)) return nullptr;
  void* pixels = bitmap->pixels;
  qxModel3_GetBitmapInfo(bitmap, &width, &height, nullptr, &bits, &palette, nullptr, &extra);
  kvSurface* surface = nullptr;
  // The conversion reads width x height pixels of the code's size: a buffer
  // that holds fewer bytes (a depth raster asked for from an 8-bit picture)
  // is not read.
  const uint32_t code = depth ? 16u : static_cast<uint32_t>(bits);
  // Negative sizes count as zero. For example, a 64 x 64 depth request needs 64*64*2 = 8192 bytes,
  // so an 8-bit buffer of 4096 bytes is refused.
  const uint64_t needed = static_cast<uint64_t>(width > 0 ? width : 0) *
                          static_cast<uint64_t>(height > 0 ? height : 0) * (code == 16 ? 2 : 1);
  if (needed > static_cast<uint64_t>(bitmap->format.byteSize > 0 ? bitmap->format.byteSize : 0)) {
    // The warning is printed only once per process, however many buffers fail the check.
    static bool reported = false;
    if (!reported) {
      kv_Log_Printf("[Deferred] - a %ix%i picture of %i bits holds too few bytes to be drawn", width,
                    height, bits);
      reported = true;
    }
    pixels = nullptr;
  }
  if (pixels && width > 0 && height > 0) {
    // This records only whether the bitmap has an extra pointer, not the pointer's value.
    const uint32_t extraWord = extra ? 1u : 0u;
    // Depth conversions pass 1 as allocFlag, colour conversions 0. The key is the locked pixel
    // address, so a buffer whose pixels move gets a new entry.
    surface = TextureCache_Get(Key(pixels), static_cast<uint32_t>(width),
                               static_cast<uint32_t>(height), code, palette, keyEnable,
                               keyValue, forceReconvert, extraWord, depth ? 1 : 0);
  }
  // Once the lock has succeeded, every path reaches this unlock, including the refused and
  // zero-size ones.
  stdDisplay_UnlockBuffer(bitmap);
  return surface;
}

}  // namespace

kvSurface* TextureCache_GetForBitmap(DisplayBuffer* bitmap, uint32_t keyEnable, uint32_t keyValue,
                                     int forceReconvert) {
  return GetForBuffer(bitmap, keyEnable, keyValue, forceReconvert, false);
}

kvSurface* TextureCache_GetForDepthBitmap(DisplayBuffer* bitmap, uint32_t keyEnable,
                                          uint32_t keyValue, int forceReconvert) {
  return GetForBuffer(bitmap, keyEnable, keyValue, forceReconvert, true);
}

void TextureCache_MarkStale(DisplayBuffer* buffer) {
  if (!buffer) return;
  void* pixels = nullptr;
  qxModel3_GetBitmapInfo(buffer, nullptr, nullptr, &pixels, nullptr, nullptr, nullptr, nullptr);
  TextureCacheEntry* entry = nullptr;
  // The entry is found by the pixel address the bitmap info reports. An entry without a surface
  // has nothing to mark stale.
  if (TextureCache_Query(Key(pixels), &entry) && entry->surface) MarkEntryStale(entry);
}

// Submesh cache -----------------------------------------------------------------------------

bool SubmeshCache_GetSet(uintptr_t meshKey, int create, SubmeshSet** set) {
  Caches& c = C();
  if (set) *set = nullptr;
  // Key 0 never hits the memo, but it can still be found in, or created in, the map below.
  if (meshKey != 0 && meshKey == c.submeshMemoKey) {
    if (set) *set = c.submeshMemo;
    return true;
  }
  SubmeshSet* found = nullptr;
  {
    ProfileScope scope("GetCachedSubmeshSet");
    const auto it = c.submeshes.find(meshKey);
    if (it != c.submeshes.end()) found = it->second;
  }
  if (!found) {
    if (!create) return false;
    // Sets are made with new and must be released with delete after SubmeshSet_Clear, as
    // Deferred_SurfaceFreed and DeferredCaches_Clear do.
    found = new SubmeshSet();
    c.submeshes[meshKey] = found;
  }
  c.submeshMemoKey = meshKey;
  c.submeshMemo = found;
  if (set) *set = found;
  return true;
}

bool SubmeshCache_Find(uintptr_t meshKey, const void* material, int cel,
                       kvVertexBuffer** vertexBuffer, uint32_t* vertexCount) {
  if (vertexBuffer) *vertexBuffer = nullptr;
  if (vertexCount) *vertexCount = 0;
  SubmeshSet* set = nullptr;
  // With create 0, a mesh that has no set stays absent; a lookup never allocates one.
  if (!SubmeshCache_GetSet(meshKey, 0, &set) || !set) return false;
  const auto it = set->entries.find({Key(material), cel});
  if (it == set->entries.end()) return false;
  if (vertexBuffer) *vertexBuffer = it->second->vertexBuffer;
  if (vertexCount) *vertexCount = it->second->vertexCount;
  return true;
}

kvVertexBuffer* SubmeshCache_Add(uint32_t vertexCount, uintptr_t meshKey, void* material,
                                 int cel) {
  SubmeshSet* set = nullptr;
  // The set is created before the buffer is allocated. If allocation fails below, the mesh keeps
  // an empty set.
  if (!SubmeshCache_GetSet(meshKey, 1, &set) || !set) return nullptr;
  const size_t bytes = static_cast<size_t>(vertexCount) * sizeof(TexturedVertex);
  kvVertexBuffer* buffer =
      kv_VertexBuffer_Allocate(bytes, kv_Layout_GetDescriptor<TexturedVertex>());
  if (!buffer) return nullptr;
  kv_VertexBuffer_BindLayout<TexturedVertex>(buffer);
  // If the entry cannot be allocated, the buffer is released first, so a failed add leaves no
  // buffer behind.
  auto* entry = static_cast<SubmeshEntry*>(kv_Platform_Alloc(0, sizeof(SubmeshEntry)));
  if (!entry) {
    kv_Buffer_Release(buffer);
    return nullptr;
  }
  *entry = SubmeshEntry{material, cel, static_cast<uint32_t>(bytes), vertexCount, buffer};
  SubmeshEntry*& slot = set->entries[{Key(material), cel}];
  SubmeshEntry_Delete(slot);  // a pair added again replaces its submesh
  slot = entry;
  return buffer;
}

// This frees every entry but keeps the set itself; freeing the set is up to the caller.
void SubmeshSet_Clear(SubmeshSet* set) {
  if (!set) return;
  for (auto& [key, entry] : set->entries) SubmeshEntry_Delete(entry);
  set->entries.clear();
}

size_t TextureCache_Size(void) {
  return C().textures.size();
}
// This counts meshes (sets), not the submeshes inside them.
size_t SubmeshCache_Size(void) {
  return C().submeshes.size();
}
size_t ReplacementCache_Size(void) {
  return C().replacements.size();
}

void DeferredCaches_Clear(void) {
  Caches& c = C();
  // Each set is emptied before it is deleted, because deleting the map node alone would not free
  // its SubmeshEntry values.
  for (auto& [key, set] : c.submeshes) {
    SubmeshSet_Clear(set);
    delete set;
  }
  for (auto& [key, entry] : c.textures) TextureCacheEntry_Delete(entry);
  for (auto& [key, entry] : c.replacements) ReplacementTexture_Delete(entry);
  c.submeshes.clear();
  c.textures.clear();
  c.replacements.clear();
  // The memos are reset as well; otherwise they would point at entries freed above.
  c.textureMemoKey = c.submeshMemoKey = 0;
  c.textureMemo = nullptr;
  c.submeshMemo = nullptr;
}

// Hooks ----------------------------------------------------------------------------------------

void Deferred_SurfaceChanged(void* pixels) {
  TextureCacheEntry* entry = nullptr;
  // A write to cached pixels marks the primary and every variant stale, so the next draw converts
  // again.
  if (TextureCache_Query(Key(pixels), &entry) && entry->surface) MarkEntryStale(entry);
  const kvSurface* front = kv_RenderHooks_GetFrontSurface();
  // A write anywhere inside the front surface sets the flag to present the front buffer.
  if (pixels && front && kv_Surface_ContainsPointer(front, pixels)) Deferred_PresentFrontBuffer = 1;
}

int Deferred_SurfaceFreed(void* pointer) {
  Caches& c = C();
  // One address may key a submesh set, a texture and a replacement at once, so all three maps are
  // checked.
  const uintptr_t key = Key(pointer);
  int dropped = 0;
  if (const auto it = c.submeshes.find(key); it != c.submeshes.end()) {
    // The memo is forgotten before the set is deleted, so GetSet cannot hand back the freed set.
    ForgetSubmeshMemo(key);
    SubmeshSet_Clear(it->second);
    delete it->second;
    c.submeshes.erase(it);
    dropped = 1;
  }
  if (const auto it = c.textures.find(key); it != c.textures.end()) {
    ForgetTextureMemo(key);
    TextureCacheEntry_Delete(it->second);
    c.textures.erase(it);
    dropped = 1;
  }
  if (!c.replacements.empty()) {
    if (const auto it = c.replacements.find(key); it != c.replacements.end()) {
      ReplacementTexture_Delete(it->second);
      c.replacements.erase(it);
      dropped = 1;
    }
  }
  // The result is 1 if any of the three caches held the address, else 0.
  return dropped;
}

void Deferred_MaterialLoaded(void* textureKey, const char* materialName, int celIndex) {
  if (!textureKey || !materialName) return;
  char path[256];
  // For example, material "wall" with cel 2 gives "wall.2.mcb". The result is limited to 256
  // characters.
  Deferred_Format256(path, 256, "%s.%i%s", materialName, celIndex, ".mcb");
  kvSurface* surface = LoadMcbTexture(path);
  if (!surface) return;  // no replacement: the material keeps its texture
  ReplacementTexture* entry = ReplacementTexture_New();
  if (!entry) {
    kv_Surface_Release(surface);
    return;
  }
  entry->surface = surface;
  entry->key = Key(textureKey);
  Caches& c = C();
  // A second load for the same key deletes the earlier replacement and takes its slot.
  ReplacementTexture*& slot = c.replacements[entry->key];
  ReplacementTexture_Delete(slot);
  slot = entry;
}

// Meshes ---------------------------------------------------------------------------------------

namespace {

// Builds the vertex buffer of one (material, cel) of a mesh: its faces
// fan-triangulated, each corner's position, normal and texture coordinate.
kvVertexBuffer* BuildSubmesh(const qxModel3Mesh* mesh, int32_t faceCount, const qxFace* faces,
                             const qxFaceMaterial& pair, float uScale, float vScale) {
  int32_t vertexCount = 0, texVertexCount = 0;
  qxVector3* vertices = nullptr;
  qxVector3* normals = nullptr;
  qxVector2* texVertices = nullptr;
  qxModel3_GetMeshVertices(mesh, &vertexCount, &vertices, &normals, &texVertexCount,
                           &texVertices);
  // This first call passes a zero count and no output, and only returns how many indices the pair
  // needs. The two calls below fill the indices: mode 0 gives vertex indices, mode 1 texture
  // vertex indices.
  const int n = qxModel3_BuildTriangleIndices(faceCount, faces, pair.material, pair.cel, 0, 0,
                                              nullptr);
  // The set is keyed by the vertex array address, the same key Deferred_SubmitMesh looks up.
  kvVertexBuffer* buffer = SubmeshCache_Add(static_cast<uint32_t>(n > 0 ? n : 0), Key(vertices),
                                            pair.material, pair.cel);
  // With no indices, a buffer for zero vertices is still cached, so the pair is not rebuilt on
  // later draws.
  if (!buffer || n <= 0) return buffer;
  std::vector<uint16_t> vertexIndices(static_cast<size_t>(n));
  std::vector<uint16_t> textureIndices(static_cast<size_t>(n));
  qxModel3_BuildTriangleIndices(faceCount, faces, pair.material, pair.cel, 0, n,
                                vertexIndices.data());
  qxModel3_BuildTriangleIndices(faceCount, faces, pair.material, pair.cel, 1, n,
                                textureIndices.data());
  MeshVertexSource source{};
  source.positions = vertices ? &vertices[0].x : nullptr;
  source.normals = normals ? &normals[0].x : nullptr;
  source.textureVertices = texVertices ? &texVertices[0].x : nullptr;
  source.textureVertexIndices = textureIndices.data();
  // The scales come from the caller as one over the bitmap size, for example 0.015625 for a bitmap
  // 64 wide, or 1 when there is no bitmap.
  source.uScale = uScale;
  source.vScale = vScale;
  source.vertexCount = vertexCount > 0 ? static_cast<uint32_t>(vertexCount) : 0;
  source.textureVertexCount = texVertexCount > 0 ? static_cast<uint32_t>(texVertexCount) : 0;
  Deferred_FillMeshVertices(buffer, &source, n, vertexIndices.data());
  return buffer;
}

}  // namespace

int Deferred_SubmitMesh(qxModel3Mesh* mesh, const qxMatrix34* placement,
                        DeferredSubmeshDrawer drawer) {
  if (!mesh || !drawer || !Deferred_IsActive()) return 0;
  kvRenderContext* context = Deferred_PassContext();
  if (!context) return 0;
  int32_t faceCount = 0, vertexCount = 0, texVertexCount = 0;
  qxFace* faces = nullptr;
  qxVector3* vertices = nullptr;
  qxModel3_GetMeshFaces(mesh, &faceCount, &faces);
  qxModel3_GetMeshVertices(mesh, &vertexCount, &vertices, nullptr, &texVertexCount, nullptr);
  if (!faces || faceCount <= 0 || !vertices) return 0;
  qxFaceMaterial pairs[kMaxSubmeshes];
  int pairCount = qxModel3_CollectFaceMaterials(faceCount, faces, pairs, kMaxSubmeshes);
  // The count is clamped in case the collector reports more pairs than it was given room for.
  if (pairCount > kMaxSubmeshes) pairCount = kMaxSubmeshes;

  int result = 0;
  for (int p = 0; p < pairCount; ++p) {
    const qxFaceMaterial& pair = pairs[p];
    DisplayBuffer* bitmap = nullptr;
    int32_t keyEnable = 0, colourIndex = 0;
    uint32_t keyValue = 0, negate = 0;
    qxModel3_GetMaterialTexture(pair.material, pair.cel, &bitmap, &keyEnable, &keyValue,
                                &colourIndex, &negate);
    int32_t width = 0, height = 0;
    const uint8_t* palette = nullptr;
    if (bitmap) {
      qxModel3_GetBitmapInfo(bitmap, &width, &height, nullptr, nullptr, &palette, nullptr,
                             nullptr);
    } else {
      // Without a bitmap, the flat colour is looked up in the current palette.
      palette = qxModel3_GetCurrentPalette();
    }

    kvVertexBuffer* buffer = nullptr;
    // A submesh is built only on the first draw of its (vertex array, material, cel). Later draws
    // reuse it even if the bitmap's size has changed since.
    if (!SubmeshCache_Find(Key(vertices), pair.material, pair.cel, &buffer, nullptr)) {
      const bool sized = bitmap && width > 0 && height > 0;
      buffer = BuildSubmesh(mesh, faceCount, faces, pair, sized ? 1.0f / static_cast<float>(width) : 1.0f,
                            sized ? 1.0f / static_cast<float>(height) : 1.0f);
    }
    if (!buffer) continue;

    // With no bitmap, the drawer gets a null texture and relies on the colour alone.
    kvSurface* texture = bitmap ? TextureCache_GetForBitmap(bitmap, static_cast<uint32_t>(keyEnable),
                                                            keyValue, 0)
                                : nullptr;
    float colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // For example, index 5 reads bytes 15 to 17; the values 255, 128, 0 become 1.0, about 0.502
    // and 0.0, with alpha 1. Out-of-range indices leave the colour all zero.
    if (palette && colourIndex >= 0 && colourIndex < 256) {
      const size_t i = static_cast<size_t>(colourIndex) * 3;
      static_assert(kPaletteBytes == 256 * 3);
      colour[0] = palette[i] / 255.0f;
      colour[1] = palette[i + 1] / 255.0f;
      colour[2] = palette[i + 2] / 255.0f;
      colour[3] = 1.0f;
    }
    // Only red, green and blue are negated; alpha stays as it is. The forward drawer treats a
    // negative red as a colour to use even when a texture is present.
    if (negate) {
      for (int k = 0; k < 3; ++k) colour[k] = -colour[k];
    }
    // The return value is the last drawer's result, not a sum; a pair skipped for lack of a buffer
    // leaves it unchanged.
    result = drawer(context, placement, buffer, texture, colour[0], colour[1], colour[2],
                    colour[3]);
  }
  return result;
}

void Deferred_DrawMesh(qxModel3Mesh* mesh, const qxMatrix34* placement) {
  // The flag is read on every call, so switching advanced lighting takes effect on the next mesh
  // drawn.
  Deferred_SubmitMesh(mesh, placement,
                      Deferred_AdvancedLightingOff ? Deferred_DrawSubmeshForward
                                                   : Deferred_DrawSubmesh);
}
