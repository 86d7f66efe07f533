// A scratch file of the running fuzz target in the system's temporary folder
// ($TMPDIR, else /tmp), named after the process. The name lives in a plain
// buffer, never destroyed, so an exit handler that removes the file can
// still read it after the program's static objects are gone.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

template <size_t N>
const char* FuzzScratchPath(char (&buffer)[N], const char* stem, const char* extension) {
  if (!buffer[0]) {
    const char* folder = std::getenv("TMPDIR");
    if (!folder || !folder[0]) folder = "/tmp";
    std::snprintf(buffer, N, "%s/%s_%d%s", folder, stem, static_cast<int>(getpid()), extension);
  }
  return buffer;
}
