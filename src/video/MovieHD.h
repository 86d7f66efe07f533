// High-definition movie playback: when a cutscene starts, its Theora
// replacement in the "MoviesHD" folder (the cutscene's name with ".ogv" for
// ".snm") plays in its place. The driver makes the clip player with one
// worker, picks the audio track of the game's language, shows the first frame
// as soon as it is decoded (black before it) and holds the clock until the
// next one is decoded too, uploads each due frame into a texture surface
// (straight from the frame's buffer, with no copy in main memory), draws it
// as one aspect-correct quad over the whole picture and decides when the movie
// is over. The cutscene glue calls start, one update per engine frame, its
// hooks and stop. There is at most one such movie at a time, in one
// process-wide record; everything here runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

class KineVideoClip;
class KineVideoManager;
struct LayoutDescriptor;
struct kvConstantBlock;
struct kvRenderContext;
struct kvShader;
struct kvSurface;
struct kvVertexBuffer;

// 1 when the high-definition movie plays, 0 when the caller must play the
// classic cutscene. name is the cutscene's file name with ".snm"; hold keeps
// the last frame on screen at the end.
int MovieHD_Start(const char* name, int hold);
// Once per engine frame while the movie is active (final 0), and once more with
// final 1 when it has stopped being active.
void MovieHD_Update(int final);
// Ends the movie and frees the player; the surface is kept, out of sight, for
// the next movie of its size (a movie of another size releases it).
void MovieHD_Stop(void);
// Releases the surface kept by the last stop, if any.
void MovieHD_ReleaseKeptSurface(void);
// With hold clear or before the end time: the active flag; past the end time
// with hold set: 1 while a draw is still owed.
int MovieHD_IsActive(void);
// 1 until the movie reaches its end time or its sound runs dry.
int MovieHD_IsRunning(void);
// The cutscene glue's hooks: they do nothing else.
void MovieHD_OnStopRequest(void);
int MovieHD_OnCutscenePlayerStart(void);
int MovieHD_OnCutscenePlayerStop(void);
// The clip clock in seconds at the end of the last update that had a surface
// (the glue's movie time while the movie is active).
float MovieHD_GetLastClipTime(void);
// 1 while a director's commentary plays over the movie: the movie's gain then
// stays at or below 0.05.
void MovieHD_SetCommentaryDuck(int duck);

// The audio track for the game language: English 0, German 2, Spanish 1,
// French 4, Italian 3, Portuguese 5 (positions in the player's language-code
// list "eng", "spa", "ger", "ita", "fre", "por"); any other language 0.
int MovieHD_GetAudioTrack(void);
// The end time in milliseconds of a cutscene name (exact, case-sensitive) in
// the cutscene table; all bits set when the name is not listed or has no time.
uint32_t MovieHD_GetEndTime(const char* name);
// Reads the cutscene table anew from "cutscenes.txt" in the game folder (at
// most 48 rows; read on first use otherwise). Each line: the file name, then
// further fields separated by blanks, tabs or commas; a third field of decimal
// digits is the end time in milliseconds. Returns the rows read, -1 when the
// file cannot be opened (the table is then empty).
int MovieHD_ReadCutsceneTable(void);

// Queues the current surface as one textured quad over the whole picture into
// the "hardware overlay" bucket.
void MovieHD_Draw(void);
// Queues the movie's draws once in a render context, with no area (they
// cover no pixel): its quad over a small picture of the movies' format and
// the black fill it shows until its first frame, so that a driver which
// makes a new draw state at its first draw of one does so in a frame of the
// game (the cutscene glue calls this while no movie plays), not in a movie's.
// Called so, outside a movie, it also makes the surface the game's largest
// high-definition movie takes (with its storage), as a stopped movie leaves
// one for the next of its size, and grows the heap by what its decoder takes;
// the size is read from the headers of the files in "MoviesHD" (a file whose
// header the player would refuse is skipped, with a log line naming it; a
// pending quit ends the scan, and nothing is made then), and nothing is made
// for a game without one or under -nofmv. A movie started in a
// context where none was prepared prepares its draws in a frame before its
// first picture. 1 when it queued them now; 0 after the first call in a
// context, without a render context or overlay, or when the small picture
// cannot be made.
int MovieHD_PrepareDraw(void);
// For tests: what the last preparation outside a movie made (0 for none),
// and the entries of "MoviesHD" it looked at.
struct MovieHDPrepared {
  int width, height;
  size_t heapBytes;
  int entries;
};
// The most entries of "MoviesHD" the preparation looks at: a game ships a
// movie for each of its cutscenes, some tens (its cutscene table holds 48).
// The rest of a fuller folder is left out, with a log line.
constexpr int kMovieHDMostEntries = 1024;
// The start of a movie file the preparation reads for its picture size: the
// first page of each of its streams comes before any other page.
constexpr size_t kMovieHDHeaderBytes = 8192;
// What the first bytes of a movie file say of
// its picture, from the Theora identification packet on its first Ogg pages:
// kPicture with the picture's size; kRefused, with the size announced, when
// the packet's frame is one the player refuses (past Kine_FrameFits, or a
// picture that does not lie within it); kNone when the bytes hold no such
// packet or it announces no picture.
enum class MovieHDHeader { kNone, kRefused, kPicture };
MovieHDHeader MovieHD_ReadHeader(const uint8_t* bytes, size_t size, int* width, int* height);
MovieHDPrepared MovieHD_GetPreparedForTest(void);
// Reserves a 36-byte TexturedQuadConstants block in the frame's constant ring;
// fills the block {size, pointer, layout} and the pointer the caller writes
// the constants through (null when the ring is full).
void MovieHD_BindQuadConstants(kvConstantBlock* block, kvRenderContext* context, void** data);
// A per-frame 120-byte VideoQuadVertex buffer holding the rectangle (x, y,
// width, height) in clip space: vertex (x, y + height) takes (uMin, vMin),
// so the first texture row is at the top. Null when none can be made.
void MovieHD_BuildQuad(float x, float y, float width, float height, float uMin, float vMin,
                       float uMax, float vMax, kvVertexBuffer** buffer);
// A per-frame buffer of vertexCount VideoQuadVertex vertices with the layout's
// attributes ("Position" as three floats, "TexCoord" as two).
kvVertexBuffer* VideoQuad_AllocateVertexBuffer(kvRenderContext* context, int vertexCount);
// The six vertices of the rectangle from vertex 0 on.
void VideoQuad_FillVertices(kvVertexBuffer* buffer, float x, float y, float width, float height,
                            float uMin, float vMin, float uMax, float vMax);
const LayoutDescriptor* VideoQuadVertex_GetLayout(void);
const LayoutDescriptor* TexturedQuadConstants_GetLayout(void);
const char* VideoQuadVertex_GetName(void);
const char* TexturedQuadConstants_GetName(void);

// ---- Calls out of the movie driver ---------------------------------------------------
// The program's -nofmv switch (app) and the render module's gamma
// (presentation) sit above the driver. The table starts empty and the program
// installs its rows (MovieHD_SetCalls); MovieHD_ResetCalls goes back to the
// program's.
struct MovieHDCalls {
  int (*isNoFmv)(void);
  float (*getGamma)(void);
};
MovieHDCalls& MovieHD_Calls(void);
void MovieHD_SetCalls(const MovieHDCalls* calls);
void MovieHD_ResetCalls(void);

// The movie record, for tests.
struct MovieHDState {
  KineVideoManager* manager;
  KineVideoClip* clip;
  kvSurface* surface;
  kvVertexBuffer* quad;
  uint32_t nowTicks;
  uint32_t previousTicks;
  float lastClipTime;
  int buffering;
  int active;
  int running;
  int hold;
  uint32_t endTime;
  int32_t extraDraws;
  int32_t commentaryDuck;
  kvShader* program;
};
const MovieHDState& MovieHD_GetState(void);
