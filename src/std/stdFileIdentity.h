// A file's identity through the services record, for every library that
// holds the record (the chore library links nothing else).
#pragma once

#include <string>

#include "std/std.h"

// The identity of the file a name opens, as the record's file layer answers
// it (its fileIdentity slot): every spelling of one file has one identity.
// "" when the record has no fileIdentity (stdFileUtil_IdentityThrough falls
// back to the path resolver's then).
inline std::string std_FileIdentity(const HostServices* hs, const char* name) {
  if (!name || !hs || !hs->fileIdentity) return std::string();
  char buffer[512];
  const size_t length = hs->fileIdentity(name, buffer, sizeof buffer);
  if (length < sizeof buffer) return std::string(buffer, length);
  std::string identity(length + 1, '\0');
  identity.resize(hs->fileIdentity(name, identity.data(), identity.size()));
  return identity;
}
