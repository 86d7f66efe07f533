// Writes small Ogg Theora clips with any number of Vorbis tracks, each
// tagged by a "LANGUAGE=" comment, from generated pictures and tones. Used by
// the video tests, the fuzz corpus, the benchmark and the demo data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The chroma planes' size: half the picture both ways (4:2:0), half its
// width (4:2:2), or the picture's size (4:4:4).
enum class OggPixelFormat { k420, k422, k444 };

struct OggWriterOptions {
  int width = 64;  // multiples of 16
  int height = 48;
  // The visible picture within the frame, from its top-left corner (a
  // 1920 x 1080 picture sits in a 1920 x 1088 frame); 0: the whole frame.
  int pictureWidth = 0;
  int pictureHeight = 0;
  OggPixelFormat pixelFormat = OggPixelFormat::k420;
  int frames = 50;
  int fpsNumerator = 25;
  int fpsDenominator = 1;
  int keyframeInterval = 16;
  // One Vorbis stream per entry; the text goes into a "LANGUAGE=" comment
  // (an empty text writes no comment).
  std::vector<std::string> audioLanguages;
  int audioRate = 48000;
  int audioChannels = 2;
  // Every channel of a track a tone of its own pitch (channel c of track i:
  // 220 (i + 1) + 110 c Hz); unset, all channels of a track carry one tone.
  bool tonePerChannel = false;
  // Each channel's tone in Hz, channel by channel (track i adds 220 i Hz),
  // in place of the pitches above (Vorbis keeps little of a 5.1 track's
  // low-frequency channel, its last, above the low frequencies).
  std::vector<double> channelTones;
  // Paints frame f into the planes (luma width x height, chroma of the size
  // OggWriter_ChromaSize gives, rows packed); unset: a moving gradient.
  std::function<void(int f, int width, int height, uint8_t* luma, uint8_t* cb, uint8_t* cr)>
      picture;
  // Fills count samples of each channel of track `track` (channels[c][0 ..
  // count - 1], from -1 to 1), starting at the track's sample `first`;
  // unset: the tones above.
  std::function<void(int track, int64_t first, int count, float** channels)> sound;
  // Seconds of sound after the last frame's time (a picture shorter than
  // its sound); 0: the sound ends with the last frame.
  double audioTailSeconds = 0;
};

// The chroma planes' width and height for the options' picture and format.
void OggWriter_ChromaSize(const OggWriterOptions& options, int* width, int* height);

// 4:2:0 planes (luma width x height, chroma half of it both ways; width and
// height even) of a picture of 8-bit red, green, blue triples, rows packed:
// BT.601 studio range, as the player's converter expects, each chroma sample
// that of the top-left pixel of its two by two.
void OggWriter_RgbTo420(const uint8_t* rgb, int width, int height, uint8_t* luma, uint8_t* cb,
                        uint8_t* cr);

// The whole file in memory; empty on failure (a sound's rate or channel
// count that Vorbis cannot code among them).
std::vector<uint8_t> OggWriter_Write(const OggWriterOptions& options);
bool OggWriter_WriteFile(const std::string& path, const OggWriterOptions& options);
