// Data files through the services record, measured against their format's
// bound (platform/kv_DataBounds.h) before they are read.
#pragma once

#include <cstdint>

#include "platform/kv_DataBounds.h"
#include "std/std.h"

// The bytes from an open file's position to its end, through the services
// record's seek and tell (the position is kept); -1 when the file layer
// cannot tell.
inline int64_t std_FileBytesLeft(const HostServices* hs, stdFile_t file) {
  if (!hs || !file || !hs->fileTell || !hs->fileSeek) return -1;
  const int64_t here = hs->fileTell(file);
  if (here < 0 || hs->fileSeek(file, 0, 2) != 0) return -1;
  const int64_t end = hs->fileTell(file);
  if (hs->fileSeek(file, here, 0) != 0) return -1;
  return end < here ? -1 : end - here;
}

// Whether a file just opened fits its format's bound; one that does not is
// refused with the log line of kv_DataBound_Fits, and the caller closes it and
// fails as for a damaged file.
inline bool std_DataFileFits(const HostServices* hs, stdFile_t file, const char* name,
                             kvDataFormat format) {
  return kv_DataBound_Fits(name, format, std_FileBytesLeft(hs, file));
}
