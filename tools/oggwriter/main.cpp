// vq_oggwriter [-p 420|422|444] <out.ogv> <width> <height> <frames> [language ...]:
// writes a test clip (one Vorbis track per language; "-" for a track without
// one) whose pictures have the given pixel format (4:2:0 when none is given).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "OggWriter.h"

int main(int argc, char** argv) {
  OggWriterOptions o;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-p") == 0) {
    const char* format = argv[2];
    if (std::strcmp(format, "420") == 0) {
      o.pixelFormat = OggPixelFormat::k420;
    } else if (std::strcmp(format, "422") == 0) {
      o.pixelFormat = OggPixelFormat::k422;
    } else if (std::strcmp(format, "444") == 0) {
      o.pixelFormat = OggPixelFormat::k444;
    } else {
      std::fprintf(stderr, "vq_oggwriter: pixel format %s is none of 420, 422, 444\n", format);
      return 2;
    }
    first = 3;
  }
  if (argc - first < 4) {
    std::fprintf(
        stderr,
        "usage: vq_oggwriter [-p 420|422|444] out.ogv width height frames [language ...]\n");
    return 2;
  }
  o.width = std::atoi(argv[first + 1]);
  o.height = std::atoi(argv[first + 2]);
  o.frames = std::atoi(argv[first + 3]);
  for (int i = first + 4; i < argc; ++i)
    o.audioLanguages.push_back(argv[i][0] == '-' ? "" : argv[i]);
  if (o.width <= 0 || o.height <= 0 || o.width % 16 || o.height % 16 || o.frames <= 0) {
    std::fprintf(stderr, "vq_oggwriter: sizes must be positive multiples of 16\n");
    return 2;
  }
  if (!OggWriter_WriteFile(argv[first], o)) {
    std::fprintf(stderr, "vq_oggwriter: cannot write %s\n", argv[first]);
    return 1;
  }
  return 0;
}
