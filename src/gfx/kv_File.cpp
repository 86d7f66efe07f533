// The render context's file access over the file layer the program installs.
#include "gfx/kv_File.h"

#include "platform/stdCallTable.h"

namespace {
// Each wrapper below reads the live rows at the moment of the call, so a table installed later
// takes effect at the next call.
stdCallTable<kvFileCalls> g_calls;
}  // namespace

const kvFileCalls& kv_File_Calls(void) {
  return g_calls.live;
}

void kv_File_SetCalls(const kvFileCalls* calls) {
  g_calls.Install(calls);
}

// An empty row gives the failure value instead: 0 for open and read, and -1 for close, size by
// name and seek.
kvFile kv_File_Open(const char* name, const char* mode) {
  return g_calls.live.open ? g_calls.live.open(name, mode) : 0;
}

int kv_File_Close(kvFile file) {
  return g_calls.live.close ? g_calls.live.close(file) : -1;
}

// With no read row, the answer of 0 bytes makes ReadWhole report a short read for any nonzero
// count.
size_t kv_File_Read(kvFile file, void* buffer, size_t length) {
  return g_calls.live.read ? g_calls.live.read(file, buffer, length) : 0;
}

int64_t kv_File_SizeByName(const char* name) {
  return g_calls.live.sizeByName ? g_calls.live.sizeByName(name) : -1;
}

int kv_File_Seek(kvFile file, int64_t offset, int origin) {
  return g_calls.live.seek ? g_calls.live.seek(file, offset, origin) : -1;
}
