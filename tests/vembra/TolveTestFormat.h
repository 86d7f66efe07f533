// The cutscene glue's tests: the display format they give the glue, 640 x 480
// with 16-bit 5-6-5 pixels.
#pragma once

#include "std/stdDisplay.h"

inline BufferFormat Format565() {
  BufferFormat f{};
  f.width = 640;
  f.height = 480;
  f.format.colorMode = 1;
  f.format.bitsPerPixel = 16;
  f.format.redBits = 5;
  f.format.greenBits = 6;
  f.format.blueBits = 5;
  f.format.redShift = 11;
  f.format.greenShift = 5;
  f.format.redLoss = 3;
  f.format.greenLoss = 2;
  f.format.blueLoss = 3;
  stdDisplay_ComputeFormatSizes(&f);
  return f;
}
