// Fuzz target for the high-definition movies' header reader: the input is
// the start of a file in "MoviesHD" as the preparation reads it. A picture it believes lies within
// a frame the player takes.
#include <cstdint>
#include <cstdlib>

#include "video/KineBase.h"
#include "video/MovieHD.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMovieHDHeaderBytes) size = kMovieHDHeaderBytes;
  int width = 0, height = 0;
  if (MovieHD_ReadHeader(data, size, &width, &height) == MovieHDHeader::kPicture &&
      (width <= 0 || height <= 0 || !Kine_FrameFits(uint64_t(width), uint64_t(height)))) {
    abort();
  }
  return 0;
}
