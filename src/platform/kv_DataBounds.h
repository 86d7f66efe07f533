// The most bytes each kind of data file that a game ships may hold, in one
// table: a reader asks for its format's bound before it reads anything, so
// that a file far beyond what the format ever needs (a hole of gigabytes
// made with one truncate, a text of endless empty lines) is refused at once,
// as a damaged file is, instead of being read or skipped through for minutes.
// Each bound is generous to any real file of its format: a set or a costume
// is kilobytes, a picture a few megabytes.
//
// The refusal is one log line that names the file and the bound:
//   "[Res] - Sets/huge.set is larger than 4 MB, the most a set file may be: refused"
//
// Formats with a bound of their own elsewhere (scripts, TrueType fonts and
// their descriptors, shader sources, the program cache, the window icon) and
// the streamed ones (voices, music streams, movies, whose files are read as
// they play) are not in the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum class kvDataFormat : uint8_t {
  kSetFile,             // NAME.set: sections of text (colormaps, setups, lights, sectors)
  kSetCompanion,        // NAME.setx: the set's deferred lights, resolve points, casters, shapes
  kSceneText,           // .l3d scene descriptions (the _lca.l3d cutscene lights)
  kHotspots,            // NAME.hot beside a set file
  kCostume,             // .cos text costumes
  kKeyframe,            // keyframes, text or "FYEK"
  kModel,               // models, text or "LDOM"
  kMaterial,            // "MAT " materials with their textures
  kColormap,            // "CMP " colormaps
  kImage,               // BM, ZBM, LBM, PCX, GIF, PIC and BMP pictures (backgrounds, depth images)
  kPicture,             // PNG pictures of the render context (overlays, cursors, HD images)
  kTextureContainer,    // .mcb texture containers (every mip level of a texture)
  kTextTable,           // vosk.<language>.tab
  kMusicTable,          // music.txt
  kCommentary,          // commentary_def.txt
  kCutsceneTable,       // cutscenes.txt
  kControllerMappings,  // controllerdef.txt
  kBitmapFont,          // the text module's bitmap fonts
  kResidentSound,       // sounds and lip-sync files read whole (their decompressed bytes)
  kArchiveIndex,        // a .lab archive's entry and name tables (its data is any size)
  kResource,            // a resource of a type without a loader of its own, read whole
  kCount
};

struct kvDataBound {
  const char* format;  // as the refusal names it: "a set file"
  uint64_t most;       // bytes
};

// In the order of kvDataFormat.
inline constexpr kvDataBound kv_DataBounds[] = {
    {"a set file", uint64_t{4} << 20},
    {"a set's companion file", uint64_t{1} << 20},
    {"a scene description", uint64_t{16} << 20},
    {"a hotspot file", uint64_t{1} << 20},
    {"a costume file", uint64_t{4} << 20},
    {"a keyframe file", uint64_t{16} << 20},
    {"a model file", uint64_t{16} << 20},
    {"a material file", uint64_t{64} << 20},
    {"a colormap file", uint64_t{1} << 20},
    {"an image file", uint64_t{64} << 20},
    {"a picture", uint64_t{64} << 20},
    {"a texture container", uint64_t{256} << 20},
    {"a text table", uint64_t{16} << 20},
    {"the music table", uint64_t{1} << 20},
    {"the commentary table", uint64_t{1} << 20},
    {"the cutscene table", uint64_t{256} << 10},
    {"the controller mappings", uint64_t{1} << 20},
    {"a bitmap font", uint64_t{16} << 20},
    {"a sound read whole", uint64_t{64} << 20},
    {"an archive's index", uint64_t{64} << 20},
    {"a resource file", uint64_t{64} << 20},
};
static_assert(sizeof kv_DataBounds / sizeof kv_DataBounds[0] ==
              static_cast<size_t>(kvDataFormat::kCount));

constexpr uint64_t kv_DataBound_Most(kvDataFormat format) {
  return kv_DataBounds[static_cast<size_t>(format)].most;
}

// Whether a file of `bytes` bytes is within its format's bound; a negative
// count (a size the file layer could not tell) is: the reader's own checks
// stand then.
constexpr bool kv_DataBound_Allows(kvDataFormat format, int64_t bytes) {
  return bytes < 0 || static_cast<uint64_t>(bytes) <= kv_DataBound_Most(format);
}

// "<name> is larger than <bound>, the most <format> may be: refused", cut to
// the capacity and always terminated. The bound is written in MB or KB.
inline void kv_DataBound_Refusal(char* out, size_t capacity, const char* name,
                                 kvDataFormat format) {
  if (!out || capacity == 0) return;
  const kvDataBound& bound = kv_DataBounds[static_cast<size_t>(format)];
  constexpr uint64_t kMegabyte = uint64_t{1} << 20;
  const bool megabytes = bound.most % kMegabyte == 0;
  std::snprintf(out, capacity, "%s is larger than %llu %s, the most %s may be: refused",
                name ? name : "(no name)",
                static_cast<unsigned long long>(bound.most / (megabytes ? kMegabyte : 1024)),
                megabytes ? "MB" : "KB", bound.format);
}

// kv_DataBound_Allows, and a file that is not allowed is refused with the log
// line "[Res] - <refusal text above>".
bool kv_DataBound_Fits(const char* name, kvDataFormat format, int64_t bytes);
