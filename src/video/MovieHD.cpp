#include "video/MovieHD.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/kv_Buffer.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_Shader.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_Language.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_PlatformFile.h"
#include "platform/kv_Registry.h"
#include "platform/kv_RenderHooks.h"
#include "platform/kv_Thread.h"
#include "platform/stdCallTable.h"
#include "render/HardwareOverlay.h"
#include "render/Quad.h"
#include "render/kv_Layouts.h"
#include "std/std.h"
#include "std/stdDataFile.h"
#include "std/stdFileUtil.h"
#include "video/KineBase.h"
#include "video/KineDataSource.h"
#include "video/KineVideoManager.h"
#include "video/kvaudio_AudioInterface.h"

namespace {

constexpr int kPathSize = 260;  // the path buffer, terminator included
constexpr char kFolder[] = "MoviesHD";
constexpr int kPrecachedFrames = 16;
// Frames decoded before the clock plays: the one shown and the next (the
// queue holds kPrecachedFrames).
constexpr int kFramesAhead = 2;
constexpr float kCommentaryCeiling = 0.05f;
constexpr uint32_t kNoEndTime = 0xFFFFFFFFu;
constexpr int kVertexCount = 6;
// The heap a 1920 x 1080 clip takes when it starts: its decoder's reference
// pictures and tables, its sound decoder and its stream buffers (19 MB
// measured), with room; a smaller clip takes a share in proportion to its
// picture. Below the allocator's mmap threshold (32 MB, see
// kv_RenderContext), so that it comes from the heap the decoder then uses.
constexpr size_t kFullHdHeapBytes = size_t{24} << 20;
constexpr int64_t kFullHdPixels = 1920 * 1080;

// The per-movie end times: the game's cutscene names and the clip time in
// milliseconds at which each is over.
constexpr int kTableRows = 48;
constexpr int kTableNameSize = 64;
struct CutsceneRow {
  char name[kTableNameSize];
  uint32_t endTime;
};
struct CutsceneTable {
  CutsceneRow rows[kTableRows];
  int count = 0;
  bool read = false;
};
CutsceneTable g_table;

MovieHDState g_movie{};
DrawRecord g_record{};
// One bridge per clip comes from this factory; it lives as long as the program.
kvaudio_AudioInterfaceFactory g_audioFactory;

stdCallTable<MovieHDCalls> g_calls;

// The surface of the last movie stopped, kept for the next movie of its size:
// making a large texture's storage is most of a movie's first frame on some
// drivers. The context generation it was made in, and whether the surface in
// use came from here and has had no frame yet (it then shows black, as a new
// one does, rather than the last movie's picture).
kvSurface* g_spare = nullptr;
uint32_t g_spareGeneration = 0;
bool g_blankUntilUpload = false;

// The frame put on the surface while the clock waited: it stays at the
// front of the queue, and is due first once the clock plays.
const KineVideoFrame* g_shownWhileBuffering = nullptr;

// What the last preparation outside a movie made for the game's largest
// high-definition movie.
MovieHDPrepared g_prepared{};

// The first update after a start is in the start's frame: it makes nothing
// new (the start has made the player and the clip in that frame).
bool g_startFrame = false;

// The render context (its generation) in which the movie's quad has been
// drawn once (MovieHD_PrepareDraw); 0 for none.
uint32_t g_preparedGeneration = 0;

// ---- The movie -----------------------------------------------------------------------

// Deletes the manager with its clips and workers; the clip goes with it.
void DeleteManager() {
  delete g_movie.manager;
  g_movie.manager = nullptr;
  g_movie.clip = nullptr;
}

// 1 when the clip's sound bridge reports that its sound ran dry (a clip
// without one never does).
bool SoundRanDry(KineVideoClip* clip) {
  const auto* bridge = dynamic_cast<kvaudio_AudioInterface*>(clip->GetAudioInterface());
  return bridge && bridge->IsFinished();
}

// A clip without a sound track has no sound to run dry: it is over once the
// decoder has met the end of its data and its last frame has been shown, or
// once the draw owed at its end time has been made.
bool SilentClipOver(KineVideoClip* clip) {
  if (clip->GetAudioInterface()) return false;
  if (!g_movie.running && g_movie.extraDraws == 0) return true;
  return clip->lastStepMetEnd.load() && clip->GetReadyFrameCount() == 0;
}

// "MoviesHD/<name>" with the first ".snm" replaced by ".ogv" (the path ends
// there). False for a name without ".snm" or one that does not fit.
bool FormPath(const char* name, char (&path)[kPathSize]) {
  if (!name) return false;
  const size_t folder = sizeof kFolder - 1;
  const size_t length = std::strlen(name);
  if (folder + 1 + length >= kPathSize) return false;
  std::memcpy(path, kFolder, folder);
  path[folder] = '/';
  std::memcpy(path + folder + 1, name, length + 1);
  char* extension = std::strstr(path + folder + 1, ".snm");
  if (!extension) return false;
  std::memcpy(extension, ".ogv", 5);
  return true;
}

// A surface of the clip's picture size: the one left from an earlier movie,
// or kept by the last stop, when it has that size, else a new one. Its
// texture takes the frames' pixels straight from their buffers (UploadFrame):
// it has no copy of its own in main memory to write first.
void PrepareSurface(KineVideoClip* clip) {
  const int w = clip->GetPictureWidth();
  const int h = clip->GetPictureHeight();
  if (g_movie.surface) {
    int sw = 0, sh = 0;
    kv_Surface_GetInfo(g_movie.surface, &sw, &sh, nullptr);
    if (sw == w && sh == h) return;
    kv_Surface_Release(g_movie.surface);
    g_movie.surface = nullptr;
  }
  if (g_spare && g_spareGeneration == kv_RenderContext_Generation() && g_spare->width == w &&
      g_spare->height == h) {
    g_movie.surface = g_spare;
    g_spare = nullptr;
    g_blankUntilUpload = true;
    return;
  }
  MovieHD_ReleaseKeptSurface();
  g_movie.surface = kv_Surface_AllocateStreamed(w, h, kvFormat_8x4_RGB);
  g_blankUntilUpload = false;
}

// Sends the due frame's picture to the surface: the smaller of surface and
// picture in each direction, from the stream's picture offset, row after row
// of the frame's stride.
void UploadFrame(KineVideoClip* clip, KineVideoFrame* frame) {
  const uint8_t* pixels = frame->GetBuffer();
  if (!pixels) return;
  int surfaceW = 0, surfaceH = 0;
  kv_Surface_GetInfo(g_movie.surface, &surfaceW, &surfaceH, nullptr);
  const int stride = frame->GetStride();
  const int picX = clip->GetPictureX(), picY = clip->GetPictureY();
  int w = std::min(clip->GetPictureWidth(), surfaceW);
  int h = std::min(clip->GetPictureHeight(), surfaceH);
  // The frame buffer holds stride x coded height pixels: never read past it.
  w = std::min(w, stride - picX);
  h = std::min(h, frame->GetHeight() - picY);
  if (w <= 0 || h <= 0 || picX < 0 || picY < 0) return;
  const size_t offset =
      (static_cast<size_t>(picY) * static_cast<size_t>(stride) + static_cast<size_t>(picX)) * 4;
  if (offset >= frame->bufferSize) return;
  if (kv_Surface_UploadRows(g_movie.surface, pixels + offset, frame->bufferSize - offset, w, h,
                            stride)) {
    g_blankUntilUpload = false;
  }
}

// While the clock waits: puts the first decoded frame on the surface, once. True when the surface
// shows it. While no frame is decoded yet, a new surface gets its texture storage (black until the
// frame comes), so that the frame that shows the picture only sends it.
bool ShowFirstFrame(KineVideoClip* clip) {
  if (!g_movie.surface) return false;
  if (g_shownWhileBuffering) return true;
  KineFrameQueue* queue = clip->GetFrameQueue();
  // No ready frame, or a seek under way.
  KineVideoFrame* frame = queue && clip->GetReadyFrameCount() > 0 ? queue->PeekReady() : nullptr;
  if (!frame) {
    if (!g_movie.surface->hasStorage && kv_Surface_Upload(g_movie.surface, nullptr)) {
      g_blankUntilUpload = true;
    }
    return false;
  }
  UploadFrame(clip, frame);
  g_shownWhileBuffering = frame;
  return true;
}

// The clock plays once the first frame is on the surface (since an earlier
// update) and the next one is decoded too, or the decoder has met the end of
// the data (a clip of one frame): from then on the worker keeps ahead of the
// clock, which no longer waits for it. Without a surface there is no picture
// to wait for.
bool ClockMayPlay(KineVideoClip* clip) {
  const bool pictureShown = !g_movie.surface || g_shownWhileBuffering;
  const bool decoderAhead =
      clip->GetReadyFrameCount() >= kFramesAhead || clip->lastStepMetEnd.load();
  return pictureShown && decoderAhead;
}

// While the clock waits: one new thing a frame, each only when it is needed
// (the start itself, the quad's draw prepared, the surface's storage, the
// first frame), the first frame drawn once it is there, black until then.
void ShowWhileBuffering(KineVideoClip* clip) {
  const bool startFrame = g_startFrame;
  g_startFrame = false;
  if (!startFrame && !MovieHD_PrepareDraw() && ShowFirstFrame(clip)) {
    MovieHD_Draw();
  } else {
    HardwareOverlay_FillBlack();
  }
}

// ---- The cutscene table --------------------------------------------------------------

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n';
}

// The next field of a line into out (cut to size); its whole length, 0 when
// none is left.
size_t NextField(const char*& p, char* out, size_t size) {
  while (*p && IsSeparator(*p)) ++p;
  size_t n = 0;
  while (*p && !IsSeparator(*p)) {
    if (n + 1 < size) out[n] = *p;
    ++n;
    ++p;
  }
  out[n < size ? n : size - 1] = '\0';
  return n;
}

// Decimal digits only, within 32 bits.
bool ParseTime(const char* text, uint32_t* value) {
  if (!*text) return false;
  uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

void ParseRow(const char* line) {
  CutsceneRow& row = g_table.rows[g_table.count];
  const char* p = line;
  char field[kTableNameSize];
  const size_t length = NextField(p, row.name, sizeof row.name);
  if (length == 0 || row.name[0] == '#' || row.name[0] == ';') return;
  if (length >= sizeof row.name) {
    kv_Log_Printf("[Video] - cutscenes.txt: a name longer than %d characters is skipped: %s...",
                  kTableNameSize - 1, row.name);
    return;
  }
  row.endTime = kNoEndTime;
  if (NextField(p, field, sizeof field) > 0 && NextField(p, field, sizeof field) > 0 &&
      !ParseTime(field, &row.endTime)) {
    kv_Log_Printf("[Video] - cutscenes.txt: %s has an end time that is no number: %s", row.name,
                  field);
    row.endTime = kNoEndTime;
  }
  ++g_table.count;
}

}  // namespace

MovieHDCalls& MovieHD_Calls(void) {
  return g_calls.live;
}

void MovieHD_SetCalls(const MovieHDCalls* calls) {
  g_calls.Install(calls);
}

void MovieHD_ResetCalls(void) {
  g_calls.Reset();
  g_movie.program = nullptr;
}

const MovieHDState& MovieHD_GetState(void) {
  return g_movie;
}

int MovieHD_ReadCutsceneTable(void) {
  g_table.count = 0;
  g_table.read = true;
  if (!std_pHS || !std_pHS->fileOpen) return -1;
  const stdFile_t file = std_pHS->fileOpen("cutscenes.txt", "rb");
  if (!file) {
    kv_Log_Printf("[Video] - cutscenes.txt not found: no movie has an end time");
    return -1;
  }
  // A table past its bound is refused (logged) and stands as a missing one.
  if (!std_DataFileFits(std_pHS, file, "cutscenes.txt", kvDataFormat::kCutsceneTable)) {
    std_pHS->fileClose(file);
    return -1;
  }
  char line[512];
  // The rest of a line longer than the buffer is no row of its own.
  bool continuation = false;
  while (std_pHS->fileGets(file, line, sizeof line)) {
    const size_t n = std::strlen(line);
    const bool cut = n + 1 == sizeof line && line[n - 1] != '\n';
    if (!continuation) {
      if (g_table.count == kTableRows) {
        kv_Log_Printf("[Video] - cutscenes.txt: rows beyond %d ignored", kTableRows);
        break;
      }
      ParseRow(line);
    }
    continuation = cut;
  }
  std_pHS->fileClose(file);
  return g_table.count;
}

uint32_t MovieHD_GetEndTime(const char* name) {
  if (!g_table.read) MovieHD_ReadCutsceneTable();
  if (!name) return kNoEndTime;
  for (int i = 0; i < g_table.count; ++i) {
    if (std::strcmp(g_table.rows[i].name, name) == 0) return g_table.rows[i].endTime;
  }
  return kNoEndTime;
}

int MovieHD_GetAudioTrack(void) {
  switch (kv_Language_Get()) {
    case 1:
      return 2;
    case 2:
      return 1;
    case 3:
      return 4;
    case 4:
      return 3;
    case 5:
      return 5;
    default:
      return 0;
  }
}

int MovieHD_Start(const char* name, int hold) {
  if (g_calls.live.isNoFmv()) return 0;
  DeleteManager();
  try {
    g_movie.manager = new KineVideoManager(1);
  } catch (...) {
    return 0;
  }
  char path[kPathSize];
  if (!FormPath(name, path)) {
    kv_Log_Printf("[Video] - no high-definition movie for %.64s: not a .snm name that fits",
                  name ? name : "(null)");
    return 0;
  }
  // Opened once, through the resolver's opener: the file played is the one
  // checked, inside the search roots, whatever is swapped in its path later.
  std::string host;
  const int fd = stdFileUtil_OpenData(path, "rb", &host);
  if (fd < 0) return 0;
  // The path as the log shows paths: '/' between its folders, whatever the
  // name a script gave.
  std::string shown(path);
  std::replace(shown.begin(), shown.end(), '\\', '/');
  kv_Log_Printf("[Video] - starting playback of %s", shown.c_str());

  g_movie.lastClipTime = 0.0f;
  g_movie.buffering = 1;
  g_movie.running = 1;
  g_movie.nowTicks = g_movie.previousTicks = 0;
  g_movie.hold = hold != 0;
  g_movie.extraDraws = 0;
  g_shownWhileBuffering = nullptr;
  g_startFrame = true;
  KineFileDataSource* source = nullptr;
  try {
    source = new KineFileDataSource(host, fd);
  } catch (...) {
    close(fd);
    return 0;
  }
  try {
    g_movie.manager->SetAudioFactory(&g_audioFactory);
    g_movie.clip = g_movie.manager->CreateClipFromSource(
        source, TH_RGBX, kPrecachedFrames, false, static_cast<uint32_t>(MovieHD_GetAudioTrack()));
    if (g_movie.clip) g_movie.clip->Pause();
    g_movie.endTime = MovieHD_GetEndTime(name);
    if (g_movie.clip) PrepareSurface(g_movie.clip);
    g_movie.active = g_movie.clip != nullptr;
    return g_movie.active;
  } catch (...) {
    return 0;
  }
}

void MovieHD_Update(int final) {
  const uint32_t now = kv_Platform_GetTicks();
  g_movie.nowTicks = now;
  if (g_movie.manager) {
    g_movie.manager->Update(static_cast<float>(now - g_movie.previousTicks) * 0.001f);
  }
  KineVideoClip* clip = g_movie.clip;
  // Without a clip there is nothing to touch or draw, whatever is owed.
  if (!g_movie.manager || !clip) {
    g_movie.previousTicks = now;
    return;
  }

  float gain = kv_Registry_ReadFloat("VoiceVolume", 127.0f) / 127.0f;
  if (g_movie.commentaryDuck == 1 && gain > kCommentaryCeiling) gain = kCommentaryCeiling;
  clip->SetAudioGain(gain);

  if (g_movie.buffering) {
    if (!ClockMayPlay(clip)) {
      ShowWhileBuffering(clip);
      g_movie.previousTicks = now;
      return;
    }
    g_movie.buffering = 0;
    clip->Play();
  }
  if (!g_movie.surface) {
    g_movie.previousTicks = now;
    return;
  }

  if (clip->GetTime() * 1000.0f >= static_cast<float>(g_movie.endTime)) {
    if (g_movie.running) g_movie.extraDraws = 1;
    g_movie.running = 0;
  }
  if (SoundRanDry(clip) || SilentClipOver(clip)) {
    g_movie.running = 0;
    g_movie.active = 0;
  }

  KineVideoFrame* frame = clip->GetNextFrame();
  if (frame && g_movie.running) {
    // The frame shown while the clock waited is on the surface already.
    if (frame != g_shownWhileBuffering) UploadFrame(clip, frame);
    clip->PopFrame();
  }
  if (frame) g_shownWhileBuffering = nullptr;

  bool draw = false;
  if (g_movie.extraDraws > 0) {
    --g_movie.extraDraws;
    draw = true;
  } else {
    draw = g_movie.running || (final && g_movie.hold);
  }
  if (draw) MovieHD_Draw();

  g_movie.lastClipTime = clip->GetTime();
  g_movie.previousTicks = now;
}

void MovieHD_Stop(void) {
  if (g_movie.manager && g_movie.clip) {
    kv_Log_Printf("[Video] - stopping playback of %s", g_movie.clip->GetName().c_str());
    g_movie.clip->Stop();
    g_movie.manager->DestroyClip(g_movie.clip);
    g_movie.clip = nullptr;
    if (g_movie.surface) {
      // Kept, out of sight, for the next movie of its size.
      MovieHD_ReleaseKeptSurface();
      g_spare = g_movie.surface;
      g_spareGeneration = kv_RenderContext_Generation();
    }
    g_movie.surface = nullptr;
  }
  g_shownWhileBuffering = nullptr;
  DeleteManager();
  g_movie.active = 0;
}

void MovieHD_ReleaseKeptSurface(void) {
  // A texture name from a context set up before this one is not this one's
  // to delete.
  if (g_spare && g_spareGeneration != kv_RenderContext_Generation()) g_spare->texture = 0;
  kv_Surface_Release(g_spare);
  g_spare = nullptr;
}

int MovieHD_IsActive(void) {
  if (!g_movie.hold || g_movie.running) return g_movie.active;
  return g_movie.extraDraws > 0 ? 1 : 0;
}

int MovieHD_IsRunning(void) {
  return g_movie.running;
}

void MovieHD_OnStopRequest(void) {}

int MovieHD_OnCutscenePlayerStart(void) {
  return 1;
}

int MovieHD_OnCutscenePlayerStop(void) {
  return 1;
}

float MovieHD_GetLastClipTime(void) {
  return g_movie.lastClipTime;
}

void MovieHD_SetCommentaryDuck(int duck) {
  g_movie.commentaryDuck = duck;
}

// ---- The quad ------------------------------------------------------------------------

namespace {

// Queues the surface as the movie's quad at (x, y, width, height) in clip
// space on the overlay bucket.
void QueueQuad(kvSurface* surface, float x, float y, float width, float height) {
  if (!g_movie.program) g_movie.program = kv_Shader_Load("textured_quad");
  MovieHD_BuildQuad(x, y, width, height, 0.0f, 0.0f, 1.0f, 1.0f, &g_movie.quad);

  kvConstantBlock block{};
  void* data = nullptr;
  MovieHD_BindQuadConstants(&block, kv_RenderContext_Get(), &data);
  if (auto* constants = static_cast<TexturedQuadConstants*>(data)) {
    constants->MultiplyColor = {1.0f, 1.0f, 1.0f, 1.0f};
    constants->TexelSizeDesaturateGamma = {1.0f, 1.0f, 0.0f, g_calls.live.getGamma()};
  }

  g_record = DrawRecord{};
  g_record.primitiveKind = 4;
  g_record.program = g_movie.program;
  g_record.pixelConstants = block;
  g_record.depthCompare = 0;
  g_record.depthWrite = 0;
  g_record.blendEnabled = 0;
  g_record.textureCount = 1;
  g_record.textures[0] = surface;
  g_record.samplerCount = 1;
  g_record.samplerStates[0] = {2, 1, 1, 1};
  g_record.vertexBuffer = g_movie.quad;
  g_record.indexBuffer = nullptr;
  g_record.first = 0;
  g_record.count = -2;
  g_record.scissorFlag = 0;
  // Without its program or its vertices the quad cannot be drawn (both
  // failures are logged where they happen).
  if (g_record.program && g_record.vertexBuffer) RenderBucket_Add(HardwareOverlayBucket, &g_record);
}

// Fills the back buffer black outside the movie's picture, whose half
// extents in clip space about the centre are x and y: the bands above and
// below it and beside it, whatever was drawn there (the scene goes on under
// a movie in a window of the picture, and the new rendering's back buffer
// keeps the last scene's picture). Each band starts at the picture's own
// edge and runs outward, so that it meets the quad without a gap.
void QueueBlackBands(float x, float y) {
  struct Band {
    float x, y, width, height;
  };
  const Band bands[4] = {{-1.0f, y, 2.0f, 1.0f - y},
                         {-1.0f, -y, 2.0f, y - 1.0f},
                         {-x, -y, x - 1.0f, 2.0f * y},
                         {x, -y, 1.0f - x, 2.0f * y}};
  for (const Band& band : bands) {
    if (band.width == 0.0f || band.height == 0.0f) continue;
    DrawRecord fill;
    Quad_BuildColorDraw(&fill, 0.0f, 0.0f, 0.0f, 1.0f, band.x, band.y, 0.0f, 0.0f, band.width,
                        band.height);
    if (fill.program && fill.vertexBuffer) RenderBucket_Add(HardwareOverlayBucket, &fill);
  }
}

}  // namespace

namespace {

// A new surface's storage is the dearest thing a movie's first frames make:
// a software driver fills a new texture's memory when it makes it, the
// process's heap growing for it a page at a time, each page a trip into the
// system (some 2,000 for a 1080p picture: 50-130 ms of the main thread's CPU,
// 150-750 ms on a busy machine, where they race the worker's first writes
// into its frames). Made in a frame of the game, as the surface a movie
// leaves for the next of its size, it serves the first movie of that size
// as it serves a later one.
// The decoder of a process's first movie takes its memory from a heap that
// grows for it, and the worker's first decodes fault its pages in one at a
// time (some 3,000 for a 1080p clip: the difference between the first movie's
// first picture and a later one's, stretched many times on a busy machine).
// A later movie finds the heap the one before it freed, its pages resident.
// Grown and touched in a frame of the game, and freed at once, the heap keeps
// those pages (the allocator keeps up to 64 MB of free heap) for the first
// movie too.
void PrepareDecoderHeap(size_t bytes) {
  auto* block = static_cast<volatile uint8_t*>(std::malloc(bytes));
  if (!block) return;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (size_t i = 0; i < bytes; i += page) block[i] = 0;
  std::free(const_cast<uint8_t*>(block));
}

// The picture size a movie file's first pages announce, read as
// MovieHD_ReadHeader reads it; kNone when the file cannot be read.
MovieHDHeader ReadPictureSize(const char* name, int* width, int* height) {
  std::string host;
  const int fd = stdFileUtil_OpenData(name, "rb", &host);
  if (fd < 0) return MovieHDHeader::kNone;
  std::vector<uint8_t> head(kMovieHDHeaderBytes);
  size_t got = 0;
  for (ssize_t n = 1; got < head.size() && n > 0; got += n > 0 ? size_t(n) : 0)
    n = read(fd, head.data() + got, head.size() - got);
  close(fd);
  return MovieHD_ReadHeader(head.data(), got, width, height);
}

// The largest picture among the game's high-definition movies; 0 x 0 when
// it has none, or when a quit came during the scan. At most
// kMovieHDMostEntries entries of the folder are looked at (their count in
// *entries).
void FindLargestPicture(int* width, int* height, int* entries) {
  *width = *height = *entries = 0;
  std::string folder;
  if (!stdFileUtil_ResolvePath(kFolder, &folder)) return;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    // Each entry costs a file's opening: the platform is asked at every one.
    if (kv_Platform_QuitPending()) {
      kv_Log_Printf("[Video] - the look through %s for the largest movie stopped at the quit",
                    kFolder);
      *width = *height = 0;
      return;
    }
    if (*entries == kMovieHDMostEntries) {
      kv_Log_Printf("[Video] - %s holds more than %d entries: only the first %d are looked at",
                    kFolder, kMovieHDMostEntries, kMovieHDMostEntries);
      return;
    }
    ++*entries;
    const std::string file = it->path().filename().string();
    if (file.size() < 4 || strcasecmp(file.c_str() + file.size() - 4, ".ogv") != 0) continue;
    // Opened by its name in the folder, as a movie's start opens it.
    const std::string name = std::string(kFolder) + "/" + file;
    int w = 0, h = 0;
    const MovieHDHeader header = ReadPictureSize(name.c_str(), &w, &h);
    if (header == MovieHDHeader::kRefused) {
      kv_Log_Printf("[Video] - %s announces a %d x %d picture the player refuses: skipped",
                    name.c_str(), w, h);
    }
    if (header != MovieHDHeader::kPicture) continue;
    if (int64_t(w) * h > int64_t(*width) * *height) {
      *width = w;
      *height = h;
    }
  }
}

void PrepareSpareSurface(int width, int height) {
  if (g_spare && g_spareGeneration == kv_RenderContext_Generation() && g_spare->width == width &&
      g_spare->height == height) {
    return;
  }
  MovieHD_ReleaseKeptSurface();
  kvSurface* surface = kv_Surface_AllocateStreamed(width, height, kvFormat_8x4_RGB);
  if (!surface) return;
  if (!kv_Surface_Upload(surface, nullptr)) {
    kv_Surface_Release(surface);
    return;
  }
  g_spare = surface;
  g_spareGeneration = kv_RenderContext_Generation();
}

}  // namespace

MovieHDHeader MovieHD_ReadHeader(const uint8_t* head, size_t got, int* width, int* height) {
  auto be16 = [](const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; };
  auto be24 = [](const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; };
  // Each page: "OggS", version, flags (2: a stream's first page), granule,
  // serial, sequence, checksum, the segment count and the segments' sizes.
  constexpr size_t kPageHeader = 27;
  for (size_t at = 0; head && at + kPageHeader <= got;) {
    const uint8_t* page = head + at;
    if (std::memcmp(page, "OggS", 4) != 0 || !(page[5] & 2)) return MovieHDHeader::kNone;
    const size_t segments = page[26];
    if (at + kPageHeader + segments > got) return MovieHDHeader::kNone;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += page[kPageHeader + i];
    const size_t packet = at + kPageHeader + segments;
    // The identification packet: 0x80 "theora", the version, the frame's
    // size in macroblocks of 16 pixels, the picture's width and height and
    // its offset within the frame.
    constexpr size_t kIdentification = 22;
    if (body >= kIdentification && packet + kIdentification <= got && head[packet] == 0x80 &&
        std::memcmp(&head[packet + 1], "theora", 6) == 0) {
      const uint8_t* p = head + packet;
      const uint32_t frameWidth = be16(p + 10) * 16, frameHeight = be16(p + 12) * 16;
      const uint32_t pictureWidth = be24(p + 14), pictureHeight = be24(p + 17);
      *width = int(pictureWidth);
      *height = int(pictureHeight);
      if (pictureWidth == 0 || pictureHeight == 0) return MovieHDHeader::kNone;
      const bool fits = Kine_FrameFits(frameWidth, frameHeight) &&
                        pictureWidth + p[20] <= frameWidth && pictureHeight + p[21] <= frameHeight;
      return fits ? MovieHDHeader::kPicture : MovieHDHeader::kRefused;
    }
    at = packet + body;
  }
  return MovieHDHeader::kNone;
}

int MovieHD_PrepareDraw(void) {
  const uint32_t generation = kv_RenderContext_Generation();
  if (g_preparedGeneration == generation || !kv_RenderContext_IsInitialised() ||
      !HardwareOverlayBucket) {
    return 0;
  }
  g_preparedGeneration = generation;
  // A picture of the movies' format; released at once, it goes at the next
  // frame's start, after this frame's drawing.
  constexpr int kSide = 16;
  kvSurface* sample = kv_Surface_AllocateStreamed(kSide, kSide, kvFormat_8x4_RGB);
  if (!sample) return 0;
  const std::vector<uint8_t> black(kSide * kSide * 4);
  if (kv_Surface_UploadRows(sample, black.data(), black.size(), kSide, kSide, kSide)) {
    QueueQuad(sample, -1.0f, -1.0f, 0.0f, 0.0f);
  }
  kv_Surface_Release(sample);
  // And the black fill a movie shows until its first picture, as small.
  DrawRecord fill;
  Quad_BuildColorDrawForBackBuffer(&fill, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                   0.0f);
  if (fill.program) RenderBucket_Add(HardwareOverlayBucket, &fill);
  // Outside a movie, the surface and the decoder's heap of the game's largest
  // high-definition movie; nothing for a game without one, or under -nofmv.
  if (!g_movie.active) {
    g_prepared = MovieHDPrepared{};
    int width = 0, height = 0, entries = 0;
    if (!g_calls.live.isNoFmv()) FindLargestPicture(&width, &height, &entries);
    g_prepared.entries = entries;
    if (width > 0) {
      constexpr size_t kMegabyte = size_t{1} << 20;
      const int64_t share = (int64_t(kFullHdHeapBytes) * width / kFullHdPixels) * height;
      const size_t heap =
          std::min((size_t(share) + kMegabyte - 1) / kMegabyte * kMegabyte, kFullHdHeapBytes);
      PrepareSpareSurface(width, height);
      PrepareDecoderHeap(heap);
      g_prepared = {width, height, heap, entries};
    }
  }
  return 1;
}

MovieHDPrepared MovieHD_GetPreparedForTest(void) {
  return g_prepared;
}

const LayoutDescriptor* VideoQuadVertex_GetLayout(void) {
  return kv_Layout_GetDescriptor<VideoQuadVertex>();
}

const LayoutDescriptor* TexturedQuadConstants_GetLayout(void) {
  return kv_Layout_GetDescriptor<TexturedQuadConstants>();
}

const char* VideoQuadVertex_GetName(void) {
  return kv_Layout_GetName<VideoQuadVertex>();
}

const char* TexturedQuadConstants_GetName(void) {
  return kv_Layout_GetName<TexturedQuadConstants>();
}

kvVertexBuffer* VideoQuad_AllocateVertexBuffer(kvRenderContext* context, int vertexCount) {
  if (vertexCount <= 0) return nullptr;
  kvVertexBuffer* buffer = kv_VertexBuffer_AllocateTransient(
      context, static_cast<size_t>(vertexCount) * sizeof(VideoQuadVertex),
      VideoQuadVertex_GetLayout());
  // "Position" goes to attribute slot 2 and "TexCoord" to slot 1.
  if (buffer) kv_VertexBuffer_BindLayout<VideoQuadVertex>(buffer);
  return buffer;
}

void VideoQuad_FillVertices(kvVertexBuffer* buffer, float x, float y, float width, float height,
                            float uMin, float vMin, float uMax, float vMax) {
  // The renderer's quad: (x, y + height) takes (uMin, vMin), (x, y) (uMin, vMax).
  Quad_WriteVertices(x, y, width, height, uMin, vMin, uMax, vMax, buffer, 0);
}

void MovieHD_BuildQuad(float x, float y, float width, float height, float uMin, float vMin,
                       float uMax, float vMax, kvVertexBuffer** buffer) {
  *buffer = VideoQuad_AllocateVertexBuffer(kv_RenderContext_Get(), kVertexCount);
  if (*buffer) VideoQuad_FillVertices(*buffer, x, y, width, height, uMin, vMin, uMax, vMax);
}

void MovieHD_BindQuadConstants(kvConstantBlock* block, kvRenderContext* context, void** data) {
  kv_RenderContext_AllocConstants(block, context, sizeof(TexturedQuadConstants),
                                  TexturedQuadConstants_GetLayout());
  *data = block->data;
}

void MovieHD_Draw(void) {
  if (!g_movie.program) g_movie.program = kv_Shader_Load("textured_quad");
  if (!g_movie.surface) return;
  int sw = 0, sh = 0, bw = 0, bh = 0;
  kv_Surface_GetInfo(g_movie.surface, &sw, &sh, nullptr);
  kv_Platform_GetBackBufferSize(&bw, &bh);
  if (sw <= 0 || sh <= 0 || bw <= 0 || bh <= 0) return;
  if (!g_movie.surface->hasStorage || g_blankUntilUpload) {
    // No frame of this movie has reached it yet: drawn black, as a new
    // surface starts.
    const std::vector<uint8_t> black(static_cast<size_t>(sw) * static_cast<size_t>(sh) * 4);
    kv_Surface_UploadRows(g_movie.surface, black.data(), black.size(), sw, sh, sw);
    g_blankUntilUpload = false;
  }

  // Half extents in clip space: the picture keeps its aspect, pillar-boxed on
  // a back buffer wider than 4:3 and letterboxed on a narrower one; with the
  // widescreen setting it fills the height. A movie wider than that room is
  // fitted to the window's width instead, with black above and below, so
  // that none of its picture is lost past the window's sides.
  const float a = 640.0f / static_cast<float>(bw);
  const float b = 480.0f / static_cast<float>(bh);
  const float aspect = static_cast<float>(sw) * 480.0f / (static_cast<float>(sh) * 640.0f);
  float x = aspect, y = b / a;
  if (a < b) {
    x = (static_cast<float>(sw) / static_cast<float>(bw)) /
        (static_cast<float>(sh) / static_cast<float>(bh));
    y = 1.0f;
  }
  if (kv_RenderHooks_IsWidescreen()) {
    x = aspect;
    y = 1.0f;
  }
  if (x > 1.0f) {
    y /= x;
    x = 1.0f;
  }
  // Whatever of the window the picture leaves is black.
  QueueBlackBands(x, y);
  QueueQuad(g_movie.surface, -x, -y, 2.0f * x, 2.0f * y);
}
