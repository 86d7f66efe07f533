// The music system's sound file formats: the Melo container (event map and
// PCM), RIFF WAVE, AIFF, headerless PCM, the MCMP block container with VIMA
// blocks, and SYNC lip-sync tracks. Every reader checks each length against
// the bytes it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Sound type codes of Sound_ReadHeader.
enum SoundType : int {
  SOUND_UNKNOWN = 0,
  SOUND_RAW_LE = 1,
  SOUND_RAW_BE = 2,
  SOUND_MELO = 3,
  SOUND_MCMP_MELO = 4,
  SOUND_WAVE = 5,
  SOUND_MCMP_WAVE = 6,
  SOUND_AIFF = 7,
};

struct SoundHeader {
  int type;
  int rate;
  int bits;
  int channels;
  int littleEndian;  // 1 little-endian samples; 0 for Melo and AIFF
  // The data size. For an MCMP file it is the decoded stream's (cut to the
  // blocks' decoded sizes), which the buffer itself does not hold; for every
  // other type it is cut to the bytes present.
  uint32_t dataSize;
  const uint8_t* samples;  // first sample, null when not recognised
  // The bytes of samples that the buffer holds from samples on (at most
  // dataSize): all of them but for an MCMP file, whose later blocks are coded.
  uint32_t presentSize;
  // Why a RIFF WAVE or RF64 file was not recognised (type 0), in words the
  // log lines use; null otherwise.
  const char* refused;
};

// Reads the header of a sound file held in buffer[0..size). Returns the type
// (0 when not recognised) and fills header.
int Sound_ReadHeader(const uint8_t* buffer, uint32_t size, SoundHeader* header);

// The walk over a RIFF WAVE file's chunks to its "data" chunk, as RIFF
// defines them: any chunks in any order before "data" ("fmt " among them,
// before it), each followed by a pad byte when its size is odd. It is fed
// the file's bytes a piece at a time (the whole file, or a stream's window),
// so that "data" is found wherever it stands; every length is checked
// against the RIFF chunk's size, and the caller checks it against the file.
// A RIFF size of 0, which tools that write to a stream leave behind, says
// nothing: the chunks then run to the file's end, and so does a "data"
// chunk whose own size is 0 too. "fmt " is PCM (format 1) or extensible
// (0xFFFE) with the PCM sub-format; its depth, channels and rate are the
// caller's to judge (Sound_FormatPlays).
struct WaveWalk {
  uint64_t next = 0;       // file offset the walk reads next (0: the RIFF header)
  uint64_t end = 0;        // where the RIFF chunk ends (its size + 8); 0 before the header
  bool openEnded = false;  // the RIFF size was 0: the chunks run to the file's end
  bool afterOdd = false;   // next follows an odd-sized chunk: its pad byte may stand there
  bool format = false;     // "fmt " was read
  int channels = 0, rate = 0, bits = 0;
  uint64_t dataOffset = 0;        // the first sample, once "data" is found
  uint32_t dataLength = 0;        // "data"'s own size
  const char* refused = nullptr;  // why the file is refused
};
enum WaveWalkResult : int {
  WAVE_FOUND = 0,    // "data" found: dataOffset and dataLength are set
  WAVE_MORE = 1,     // the walk needs the file's bytes from `next` on
  WAVE_REFUSED = 2,  // not a WAVE that plays; `refused` says why
};
// Walks on with bytes[0..count), the file's bytes from offset base on (base
// is at most walk->next).
int Wave_Walk(WaveWalk* walk, const uint8_t* bytes, uint64_t base, uint64_t count);

// An RF64 file (a WAVE with 64-bit sizes, "RF64" or "BW64"): the engine does
// not play it, and says so in these words.
bool Sound_IsRf64(const uint8_t* buffer, uint32_t size);
constexpr const char* SOUND_RF64_REFUSED =
    "an RF64 file, a WAVE with 64-bit sizes, which is not played";
// A load that a quit of the program cut short.
constexpr const char* SOUND_CUT_BY_QUIT = "its reading was cut short: the program is quitting";
// A file of no format the engine plays (an AIFF file, Ogg Vorbis, MP3).
constexpr const char* SOUND_NOT_WAVE_OR_MELO = "neither a WAVE nor a Melo file";

// The samples the mixer plays: 8 or 16 bits, 1 or 2 channels, 1 to
// SOUND_MOST_RATE frames a second. For another format, why[0..room) says
// which property is refused, after `kind` ("a WAVE file"): "a WAVE file of
// 24-bit samples, where the engine plays 8 or 16 bits".
constexpr uint32_t SOUND_MOST_RATE = 1000000;
bool Sound_FormatPlays(const char* kind, uint32_t bits, uint32_t channels, uint32_t rate, char* why,
                       size_t room);

// Writes the header of type 3 (80-byte Melo), 5 (44-byte WAVE) or 7 (54-byte
// AIFF) for dataSize bytes of PCM; returns its length, 0 for other types.
int MeloHeader_Write(uint8_t* out, int type, int rate, int bits, int channels, uint32_t dataSize);

// Headerless PCM recognition over the first 8192 bytes.
struct RawGuess {
  int bits;
  int channels;
  int littleEndian;
};
RawGuess Sound_GuessRawFormat(const uint8_t* data, uint32_t size);

// The n-th event (from 0) with the given tag in a "MAP " chunk of mapSize
// bytes (header included); null when there is none.
const uint8_t* Melo_FindEvent(const uint8_t* map, uint32_t mapSize, const char* tag, int n);

// Estimated size of a sound converted to type (3..7); 0 for other types or an
// unrecognised source. A zero rate, bits or channels keeps the source's.
uint32_t Sound_ConvertedSize(int type, int rate, int bits, int channels, const uint8_t* data,
                             uint32_t size);

// MCMP container: a table of blocks whose decoded contents make one stream.
// The source is read through readAt(user, offset, buffer, count) -> bytes.
using McmpReadAt = int (*)(void* user, uint32_t offset, void* buffer, uint32_t count);
struct McmpBlock {
  bool vima;
  uint32_t start;       // offset in the decoded stream
  uint32_t size;        // decoded size
  uint32_t source;      // offset of the compressed bytes in the file
  uint32_t sourceSize;  // compressed size
};
struct McmpFile {
  McmpReadAt readAt = nullptr;
  void* user = nullptr;
  std::vector<McmpBlock> blocks;
  uint32_t totalSize = 0;
  uint32_t position = 0;
  int cached = -1;  // index of the block held in decoded
  std::vector<uint8_t> decoded;
  std::vector<uint8_t> compressed;
};
// Reads the block table; -1 when the file is not a sound MCMP file.
int Mcmp_Open(McmpFile* file, McmpReadAt readAt, void* user, uint32_t fileSize);
// Reads count decoded bytes at the current position; returns the bytes read
// (cut at the data's end; a block that fails to decode ends the read there,
// and so does a quit of the program pending).
int Mcmp_Read(McmpFile* file, void* buffer, uint32_t count);
void Mcmp_Seek(McmpFile* file, uint32_t position);

// SYNC tracks: (A, B) at time t ms; 0, or -1 when there is no entry.
int Sync_Lookup(const uint8_t* sync, uint32_t size, uint32_t t, int* a, int* b);
// Builds a SYNC track from a 16-bit mono sound file at r windows a second;
// returns its length (0 on failure).
int Sync_Build(uint8_t* out, uint32_t room, const uint8_t* sound, uint32_t soundSize, int r,
               int levelsA, int levelsB);
