// vq_make: the files of a game that an author cannot write in an editor,
// made from files an author has, with the writers that make the demo's:
//
//   vq_make colormap <colours.png> <out.cmp>
//       a colormap: the picture's colours (at most 247) in reading order
//       from palette entry 8, a grey ramp up to white after them and black
//       in entries 0 to 7, which the classic rendering draws unshaded; with
//       its translucency and inverse tables (its 16-bit light rows are built
//       from the palette when it loads)
//   vq_make background <picture.png> <out.bm>
//       a setup's background: a 640 x 480 picture in the display's 5-6-5
//   vq_make material <texture.png> <colormap.cmp> <out.mat>
//       a material of one textured cel: a square picture whose side is a
//       power of two from 8 to 512, each pixel the nearest colour of the
//       colormap's palette (the classic rendering draws 8-bit textures only),
//       with its smaller mip levels down to 8 pixels (at most 4 levels)
//   vq_make depth <depth.png> <near> <far> <out.zbm>
//       a setup's depth image: a 640 x 480 picture whose grey, black to
//       white, is the camera depth from near to far set units
//   vq_make cutscene <sound.wav> <frames folder> <out.snm>
//       a classic cutscene: the folder's PNG pictures in name order, all of
//       one size (at most 640 x 480), at 15 frames a second, with the sound
//       of a 16-bit WAVE file at 24000 Hz, mono or stereo, placed ahead of
//       its pictures as the player needs it
//   vq_make movie <sound.wav> <frames folder> <frames a second> <out.ogv>
//       a high-definition movie (Ogg Theora with one Vorbis track): the
//       folder's PNG pictures in name order, all of one size (at most
//       4096 x 4096), with the sound of an 8- or 16-bit WAVE file, mono or
//       stereo, at one of the common rates (kMovieSoundRates), cut or padded
//       to the pictures' length
//
// Pictures may be of any depth stb_image reads (PNG above all); their alpha
// is dropped. Each picture's size is read from its header and judged before
// the picture is decoded. A refused input is named on standard error and
// the program ends with status 1, writing nothing; an output that cannot be
// written (its folder cannot be made, or the write fails) is named on one
// line with the system's reason, and ends with 1 too. A bare output name is
// written in the working folder. A wrong command line ends with 2.
#include <stb_image.h>  // the program's own copy (the render context's image reader)

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../demodata/Pictures.h"
#include "../demodata/QuadrixWriters.h"
#include "OggWriter.h"
#include "SnmWriter.h"
#include "melos/MelosFormats.h"
#include "quadrix/qxColormap.h"
#include "std/std.h"
#include "std/stdBitmap.h"

namespace {

namespace fs = std::filesystem;

int Refuse(const std::string& why) {
  std::fprintf(stderr, "vq_make: %s\n", why.c_str());
  return 1;
}

// Writes a command's output through write(), which answers whether it
// wrote: its folder is made first (a bare file name has none and goes into
// the working folder); a folder that cannot be made or a write that fails
// is told on one line naming the file and why. The status of the command.
template <typename Write>
int WriteOutput(const fs::path& out, Write write) {
  if (!demodata::MakeFolderOf(out)) return 1;
  if (write()) return 0;
  demodata::CouldNotWrite(out, demodata::WriteFailure());
  return 1;
}

// A picture as 8-bit red, green, blue triples, row after row.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* At(int x, int y) const {
    return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
  }
  uint16_t Pixel565(int x, int y) const {
    const uint8_t* c = At(x, y);
    return uint16_t((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | (c[2] >> 3));
  }
};

bool Unreadable(const fs::path& path) {
  Refuse(path.string() + " is not a picture that can be read (" + stbi_failure_reason() + ")");
  return false;
}

// The size a picture's header gives, read without decoding the picture;
// false, with the reason on standard error, when it is not a picture.
bool PictureSize(const fs::path& path, int* width, int* height) {
  int channels = 0;
  return stbi_info(path.c_str(), width, height, &channels) != 0 || Unreadable(path);
}

// Decodes a picture whose header gave the size; false, with the reason on
// standard error, when it does not decode or its size is no longer that one.
bool ReadPicture(const fs::path& path, int width, int height, Picture* picture) {
  int channels = 0;
  stbi_uc* pixels = stbi_load(path.c_str(), &picture->width, &picture->height, &channels, 3);
  if (!pixels) return Unreadable(path);
  std::unique_ptr<stbi_uc, void (*)(void*)> held(pixels, stbi_image_free);
  if (picture->width != width || picture->height != height)
    return Refuse(path.string() + " changed while it was read"), false;
  picture->rgb.assign(pixels, pixels + size_t(width) * size_t(height) * 3);
  return true;
}

std::string Size(int width, int height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

int MakeBackground(const fs::path& in, const fs::path& out) {
  int width = 0, height = 0;
  if (!PictureSize(in, &width, &height)) return 1;
  if (width != 640 || height != 480)
    return Refuse(in.string() + " is " + Size(width, height) +
                  " pixels; a background is 640 x 480");
  Picture picture;
  if (!ReadPicture(in, width, height, &picture)) return 1;
  Bitmap* bitmap = demodata::NewPicture(demodata::k565, picture.width, picture.height,
                                        [&](uint8_t* row, int x, int y) {
                                          const uint16_t p = picture.Pixel565(x, y);
                                          std::memcpy(row + 2 * x, &p, 2);
                                        });
  if (!bitmap) return demodata::CouldNotWrite(out, "out of memory"), 1;
  const int status = WriteOutput(out, [&] { return stdBitmap_Save(out.c_str(), bitmap) == 1; });
  stdBitmap_Free(bitmap);
  return status;
}

// A number of set units from the command line; false when it is not one.
bool ReadUnits(const char* text, float* units) {
  char* end = nullptr;
  *units = std::strtof(text, &end);
  return end != text && *end == '\0' && std::isfinite(*units);
}

int MakeDepth(const fs::path& in, const char* nearText, const char* farText, const fs::path& out) {
  float nearest = 0, farthest = 0;
  if (!ReadUnits(nearText, &nearest) || !ReadUnits(farText, &farthest) || nearest < 0 ||
      farthest <= nearest)
    return Refuse(std::string("near ") + nearText + " and far " + farText +
                  " are not two depths in set units with 0 <= near < far");
  int width = 0, height = 0, channels = 0;
  if (!PictureSize(in, &width, &height)) return 1;
  if (width != 640 || height != 480)
    return Refuse(in.string() + " is " + Size(width, height) +
                  " pixels; a depth image is 640 x 480");
  // The grey at 16 bits, as a renderer's depth pass may give it (an 8-bit
  // picture's grey is widened).
  int decodedWidth = 0, decodedHeight = 0;
  stbi_us* grey = stbi_load_16(in.c_str(), &decodedWidth, &decodedHeight, &channels, 1);
  if (!grey) return Unreadable(in), 1;
  std::unique_ptr<stbi_us, void (*)(void*)> held(grey, stbi_image_free);
  if (decodedWidth != width || decodedHeight != height)
    return Refuse(in.string() + " changed while it was read");
  return WriteOutput(out, [&] {
    return demodata::SaveDepthImage(out, width, height, [&](int x, int y) {
             const float t = float(grey[size_t(y) * size_t(width) + size_t(x)]) / 65535.0f;
             return nearest + t * (farthest - nearest);
           }) == 1;
  });
}

int MakeMaterial(const fs::path& in, const fs::path& colormapPath, const fs::path& out) {
  int width = 0, height = 0;
  if (!PictureSize(in, &width, &height)) return 1;
  const int side = width;
  if (side != height || side < 8 || side > 512 || (side & (side - 1)) != 0)
    return Refuse(in.string() + " is " + Size(width, height) +
                  " pixels; a material's texture is a square whose side is a power of two "
                  "from 8 to 512");
  Picture picture;
  if (!ReadPicture(in, width, height, &picture)) return 1;
  qxCore_Startup(std_pHS);
  std::unique_ptr<qxColormap, void (*)(qxColormap*)> colormap(qxColormap_Load(colormapPath.c_str()),
                                                              qxColormap_Free);
  // The library answers a file that is no colormap, or a damaged one, with
  // its grey default (named GREYRAMP.CMP; a colormap read is named after its
  // file): a material made over it would be grey whatever the picture.
  if (!colormap || (std::strcmp(colormap->name, "GREYRAMP.CMP") == 0 &&
                    colormapPath.filename() != "GREYRAMP.CMP"))
    return Refuse(colormapPath.string() + " is not a colormap that loads");
  const uint8_t* palette = colormap->palette;
  const auto nearest = [palette](const uint8_t* c) {
    int best = 0, bestDistance = 1 << 30;
    for (int i = 0; i < 256; ++i) {
      const int dr = c[0] - palette[3 * i], dg = c[1] - palette[3 * i + 1],
                db = c[2] - palette[3 * i + 2];
      const int distance = dr * dr + dg * dg + db * db;
      if (distance < bestDistance) best = i, bestDistance = distance;
    }
    return best;
  };
  // Each level's texel is the nearest colour to the picture's pixel at its
  // middle, so that smaller levels keep the picture's layout.
  int mips = 1;
  while (mips < kMaterialMaxMips && (side >> mips) >= 8) ++mips;
  return demodata::WriteMaterial(
             out, side, mips,
             [&](int x, int y, int levelSide) {
               const int step = side / levelSide;
               return nearest(picture.At(x * step + step / 2, y * step + step / 2));
             },
             demodata::kIndexed)
             ? 0
             : 1;
}

// A colormap's palette: entries 0 to 7, which the classic rendering draws at
// full light whatever the light (their light rows do not fade), are black;
// the picture's colours follow from entry 8, in reading order; the entries
// after them are a grey ramp up to white, so that the inverse table, through
// which translucent faces blend with what lies behind them, finds greys. The
// tables choose among entries 1 to 254, so a picture brings at most 247.
constexpr int kFirstColour = 8;
constexpr int kMostColours = 255 - kFirstColour;
// The largest picture any command takes (a movie's frame).
constexpr int kLargestPicture = 4096;

int MakeColormap(const fs::path& in, const fs::path& out) {
  int width = 0, height = 0;
  if (!PictureSize(in, &width, &height)) return 1;
  if (width > kLargestPicture || height > kLargestPicture)
    return Refuse(in.string() + " is " + Size(width, height) +
                  " pixels; a colormap's picture is at most 4096 x 4096");
  Picture picture;
  if (!ReadPicture(in, width, height, &picture)) return 1;
  uint8_t palette[768] = {};
  int colours = 0;
  std::vector<bool> seen(1 << 24);
  for (size_t i = 0; i < picture.rgb.size(); i += 3) {
    const uint8_t* c = &picture.rgb[i];
    const uint32_t key = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
    if (seen[key]) continue;
    if (colours == kMostColours)
      return Refuse(in.string() + " holds more than " + std::to_string(kMostColours) +
                    " colours; a colormap takes at most " + std::to_string(kMostColours) +
                    " (reduce the picture's colours first)");
    seen[key] = true;
    std::memcpy(palette + 3 * (kFirstColour + colours++), c, 3);
  }
  const int greys = 256 - kFirstColour - colours;
  for (int g = 0; g < greys; ++g) {
    uint8_t* p = palette + 3 * (kFirstColour + colours + g);
    p[0] = p[1] = p[2] = uint8_t(greys == 1 ? 255 : g * 255 / (greys - 1));
  }
  return demodata::WriteColormap(out, palette) ? 0 : 1;
}

// A WAVE file's header and bytes; false, with the reason on standard
// error, when it is not one that plays.
bool ReadSound(const fs::path& path, std::vector<uint8_t>* bytes, SoundHeader* sound) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    Refuse(path.string() + " cannot be read (" + std::strerror(errno) + ")");
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  *sound = SoundHeader{};
  if (bytes->empty() ||
      Sound_ReadHeader(bytes->data(), uint32_t(std::min<size_t>(bytes->size(), UINT32_MAX)),
                       sound) != SOUND_WAVE) {
    Refuse(path.string() + " is not a WAVE file that plays" +
           (sound->refused ? std::string(": ") + sound->refused : std::string()));
    return false;
  }
  return true;
}

// What a WAVE file holds, in the refusals' words: "16-bit samples at 22050
// Hz in 1 channel". The header's rate is an unsigned 32-bit field.
std::string SoundWords(const SoundHeader& sound) {
  return std::to_string(sound.bits) + "-bit samples at " +
         std::to_string(static_cast<uint32_t>(sound.rate)) + " Hz in " +
         std::to_string(sound.channels) + (sound.channels == 1 ? " channel" : " channels");
}

// The folder's .png pictures in the order of their names, all of one size,
// which the header of the first gives; false, with the reason on standard
// error, when the folder holds none or they differ.
bool ListFrames(const fs::path& folder, std::vector<fs::path>* frames, int* width, int* height) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    if (entry.is_regular_file() && extension == ".png") frames->push_back(entry.path());
  }
  if (error) return Refuse(folder.string() + " is not a folder that can be read"), false;
  if (frames->empty()) return Refuse(folder.string() + " holds no .png picture"), false;
  if (frames->size() > 32767)
    return Refuse(folder.string() + " holds more than 32767 pictures"), false;
  std::sort(frames->begin(), frames->end());
  // The sizes from the pictures' headers first; each picture is decoded
  // when its frame is coded.
  for (const fs::path& frame : *frames) {
    int w = 0, h = 0;
    if (!PictureSize(frame, &w, &h)) return false;
    if (frame == (*frames)[0]) *width = w, *height = h;
    if (w != *width || h != *height)
      return Refuse(frame.string() + " is " + Size(w, h) + " pixels, the first picture " +
                    Size(*width, *height) + "; the pictures are all of one size"),
             false;
  }
  return true;
}

int WriteFile(const fs::path& out, const std::vector<uint8_t>& bytes) {
  return WriteOutput(out, [&] {
    std::ofstream written(out, std::ios::binary);
    written.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    written.close();
    return !written.fail();
  });
}

int MakeCutscene(const fs::path& soundPath, const fs::path& folder, const fs::path& out) {
  std::vector<uint8_t> bytes;
  SoundHeader sound{};
  if (!ReadSound(soundPath, &bytes, &sound)) return 1;
  if (sound.bits != 16 || sound.rate != snm::kSoundRate || sound.channels < 1 ||
      sound.channels > 2) {
    return Refuse(soundPath.string() + " holds " + SoundWords(sound) +
                  "; a cutscene's sound is 16-bit at 24000 Hz, mono or stereo "
                  "(resample it first)");
  }
  std::vector<int16_t> samples(sound.presentSize / 2);
  std::memcpy(samples.data(), sound.samples, samples.size() * 2);

  std::vector<fs::path> frames;
  int width = 0, height = 0;
  if (!ListFrames(folder, &frames, &width, &height)) return 1;
  if (width > 640 || height > 480)
    return Refuse(frames[0].string() + " is " + Size(width, height) +
                  " pixels; a cutscene is at most 640 x 480");

  snm::Header header;
  header.frameCount = int16_t(frames.size());
  header.width = int16_t(width);
  header.height = int16_t(height);
  bool unread = false;
  const auto picture = [&](int f) {
    Picture p;
    std::vector<uint16_t> pixels(size_t(width) * size_t(height));
    if (!ReadPicture(frames[size_t(f)], width, height, &p)) {
      unread = true;
      return pixels;
    }
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        pixels[size_t(y) * size_t(width) + size_t(x)] = p.Pixel565(x, y);
    return pixels;
  };
  const snm::Bytes movie =
      snm::MovieWithSound(header, picture, samples, sound.channels, out.filename().string());
  if (unread)
    return Refuse("a picture of " + folder.string() + " did not read; nothing is written");
  return WriteFile(out, movie);
}

// The rates a movie's sound is taken at: the common ones, each of which the
// movie's Vorbis track codes and the player plays (resampled to its device's
// 48000 Hz).
constexpr uint32_t kMovieSoundRates[] = {8000,  11025, 12000, 16000, 22050,  24000, 32000,
                                         44100, 48000, 88200, 96000, 176400, 192000};

int MakeMovie(const fs::path& soundPath, const fs::path& folder, const char* rateText,
              const fs::path& out) {
  char* end = nullptr;
  const long rate = std::strtol(rateText, &end, 10);
  if (end == rateText || *end != '\0' || rate < 1 || rate > 60)
    return Refuse(std::string(rateText) + " is not a frame rate from 1 to 60 frames a second");
  std::vector<uint8_t> bytes;
  SoundHeader sound{};
  if (!ReadSound(soundPath, &bytes, &sound)) return 1;
  const uint32_t soundRate = static_cast<uint32_t>(sound.rate);
  if ((sound.bits != 8 && sound.bits != 16) || sound.channels < 1 || sound.channels > 2 ||
      std::find(std::begin(kMovieSoundRates), std::end(kMovieSoundRates), soundRate) ==
          std::end(kMovieSoundRates)) {
    std::string rates = std::to_string(kMovieSoundRates[0]);
    for (size_t i = 1; i < std::size(kMovieSoundRates); ++i)
      rates += (i + 1 < std::size(kMovieSoundRates) ? ", " : " or ") +
               std::to_string(kMovieSoundRates[i]);
    return Refuse(soundPath.string() + " holds " + SoundWords(sound) +
                  "; a movie's sound is 8- or 16-bit, mono or stereo, at " + rates +
                  " Hz (resample it first)");
  }
  std::vector<fs::path> frames;
  int width = 0, height = 0;
  if (!ListFrames(folder, &frames, &width, &height)) return 1;
  if (width > 4096 || height > 4096 || width % 2 || height % 2)
    return Refuse(frames[0].string() + " is " + Size(width, height) +
                  " pixels; a movie's pictures have even sides of at most 4096 pixels");

  // Theora codes frames of whole 16 x 16 blocks: the picture sits at the
  // top left of the frame, the rest of which the player does not show.
  OggWriterOptions o;
  o.width = (width + 15) / 16 * 16;
  o.height = (height + 15) / 16 * 16;
  o.pictureWidth = width;
  o.pictureHeight = height;
  o.frames = int(frames.size());
  o.fpsNumerator = int(rate);
  o.keyframeInterval = int(rate);
  o.audioLanguages = {""};  // one track, played whatever the game's language
  o.audioRate = sound.rate;
  o.audioChannels = sound.channels;
  const int64_t frameCount = sound.bits == 16 ? sound.presentSize / 2 / uint32_t(sound.channels)
                                              : sound.presentSize / uint32_t(sound.channels);
  o.sound = [&](int, int64_t first, int count, float** channels) {
    for (int s = 0; s < count; ++s) {
      const int64_t at = first + s;
      for (int c = 0; c < sound.channels; ++c) {
        float v = 0;  // silence past the file's end
        if (at < frameCount) {
          const size_t i = size_t(at) * size_t(sound.channels) + size_t(c);
          if (sound.bits == 16) {
            int16_t sample;
            std::memcpy(&sample, sound.samples + 2 * i, 2);
            v = float(sample) / 32768.0f;
          } else {
            v = float(int(sound.samples[i]) - 128) / 128.0f;
          }
        }
        channels[c][s] = v;
      }
    }
  };
  bool unread = false;
  std::vector<uint8_t> rgb(size_t(o.width) * size_t(o.height) * 3);
  o.picture = [&](int f, int w, int h, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    Picture p;
    if (!ReadPicture(frames[size_t(f)], width, height, &p)) {
      unread = true;
    } else {
      for (int y = 0; y < height; ++y)
        std::memcpy(&rgb[size_t(y) * size_t(w) * 3], p.At(0, y), size_t(width) * 3);
    }
    OggWriter_RgbTo420(rgb.data(), w, h, luma, cb, cr);
  };
  const std::vector<uint8_t> movie = OggWriter_Write(o);
  if (unread)
    return Refuse("a picture of " + folder.string() + " did not read; nothing is written");
  if (movie.empty())
    return Refuse(soundPath.string() + " holds " + SoundWords(sound) +
                  ", which the movie's Vorbis track cannot carry (resample it first)");
  return WriteFile(out, movie);
}

int Usage() {
  std::fprintf(stderr,
               "usage: vq_make colormap <colours.png> <out.cmp>\n"
               "       vq_make background <picture.png> <out.bm>\n"
               "       vq_make material <texture.png> <colormap.cmp> <out.mat>\n"
               "       vq_make depth <depth.png> <near> <far> <out.zbm>\n"
               "       vq_make cutscene <sound.wav> <frames folder> <out.snm>\n"
               "       vq_make movie <sound.wav> <frames folder> <frames a second> <out.ogv>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string what = argv[1];
  // The engine's writers reach memory and files through the services record.
  static HostServices services;
  demodata::g_program = "vq_make";
  std_FillServices(&services);
  std_Startup(&services);
  int status = 2;
  if (what == "colormap" && argc == 4) {
    status = MakeColormap(argv[2], argv[3]);
  } else if (what == "background" && argc == 4) {
    status = MakeBackground(argv[2], argv[3]);
  } else if (what == "material" && argc == 5) {
    status = MakeMaterial(argv[2], argv[3], argv[4]);
  } else if (what == "depth" && argc == 6) {
    status = MakeDepth(argv[2], argv[3], argv[4], argv[5]);
  } else if (what == "cutscene" && argc == 5) {
    status = MakeCutscene(argv[2], argv[3], argv[4]);
  } else if (what == "movie" && argc == 6) {
    status = MakeMovie(argv[2], argv[3], argv[4], argv[5]);
  } else {
    Usage();
  }
  std_Shutdown();
  return status;
}
