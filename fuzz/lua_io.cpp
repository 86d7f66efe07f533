// Fuzz target: the scripting runtime's io library as a hostile script uses
// it. The input drives a run of readfrom, read, write, writeto, appendto and
// date calls with names and patterns taken from it (separators, "..", pipes,
// absolute paths, control characters and zero bytes included), in a private
// game folder that holds the input itself as a data file, a save that must
// never change, a FIFO that must not block a read and a link that leads out.
// Files go through the engine's file layer, as in the game.
// Seeds (corpus/lua_io/): small runs that read the data file with patterns,
// write to standard output and error, and try the hostile names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/Res.h"
#include "lua31/lua31.h"
#include "lua31/lua31_State.h"
#include "std/std.h"
#include "std/stdFileUtil.h"

namespace {

HostServices g_hs;
lua_Descriptor g_desc;
char g_folder[256];

const char kSave[] = "slot 1: do not touch";

// Names a hostile script would try first.
const char* const kNames[] = {
    "data.txt",
    "DATA.TXT",
    "sub\\notes.txt",
    "sub/../data.txt",
    "pipe",
    "out",
    "../outside.txt",
    "/etc/passwd",
    "/dev/zero",
    "/proc/self/mem",
    "keep.sav",
    "Saves/keep.sav",
    "|cat data.txt",
    "",
    ".",
    "sub",
    "sub/",
    "nosuch/../x.txt",
    "\\\\server\\x",
    "data.txt\n",
};

void NoOutput(const char*, size_t) {}
// With VQ_LUA_IO_ECHO set, what scripts write and the runtime's log lines go
// to standard error (to look at what a seed does).
void Echo(const char* text, size_t length) {
  std::fwrite(text, 1, length, stderr);
  std::fputc('\n', stderr);
}

void RemoveFolder() {
  for (const char* name : {"data.txt", "Saves/keep.sav", "pipe", "out", "sub/notes.txt"}) {
    unlink((std::string(g_folder) + "/" + name).c_str());
  }
  rmdir((std::string(g_folder) + "/Saves").c_str());
  rmdir((std::string(g_folder) + "/sub").c_str());
  rmdir(g_folder);
}

void WriteHostFile(const char* name, const void* data, size_t size) {
  if (FILE* f = std::fopen(name, "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

std::string ReadHostFile(const char* name) {
  std::string text;
  if (FILE* f = std::fopen(name, "rb")) {
    char buffer[256];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

int CountEntries() {
  int n = 0;
  if (DIR* dir = opendir(".")) {
    while (readdir(dir)) ++n;
    closedir(dir);
  }
  return n;
}

// A fresh folder for each input, made the current directory; removed at the
// end of the input, so nothing is left behind however the run ends.
void SetUpFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::snprintf(g_folder, sizeof g_folder, "%s/lua_io_fuzz_XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (!mkdtemp(g_folder) || chdir(g_folder) != 0) {
    std::fprintf(stderr, "lua_io: no folder %s\n", g_folder);
    std::abort();
  }
  mkdir("Saves", 0755);
  mkdir("sub", 0755);
  WriteHostFile("Saves/keep.sav", kSave, sizeof kSave - 1);
  WriteHostFile("sub/notes.txt", "a note\nand another\n", 19);
  WriteHostFile("data.txt", "", 0);
  mkfifo("pipe", 0644);
  if (symlink("/etc/hostname", "out") != 0) {
    // The target still runs without the link.
  }
}

// A byte string as a script string literal: every byte a decimal escape.
std::string Literal(const uint8_t* bytes, size_t length) {
  std::string text = "\"";
  char escape[8];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(escape, sizeof escape, "\\%03u", bytes[i]);
    text += escape;
  }
  return text + "\"";
}

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool done() const { return at >= size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  // A name or pattern: one of the names above, or up to 63 bytes of input.
  std::string argument(uint8_t op) {
    if (op & 8) {
      const char* name = kNames[byte() % (sizeof kNames / sizeof kNames[0])];
      return Literal(reinterpret_cast<const uint8_t*>(name), std::strlen(name));
    }
    const size_t length = std::min<size_t>(byte() % 64, size - std::min(at, size));
    const std::string text = Literal(data + at, length);
    at += length;
    return text;
  }
};

void Run(const std::string& statement) {
  lua_beginblock();
  lua_pushstring(statement.c_str());
  lua_callfunction(lua_getglobal("dostring"));
  lua_endblock();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    HostServices_CopyDefaults(&g_hs);
    std_DefaultServices(&g_hs);
    std_Startup(&g_hs);
    if (Res_Initialize(&g_hs, nullptr) != 0 || Res_Startup() != 0) std::abort();
    Res_InstallFileServices(&g_hs);
    const bool echo = std::getenv("VQ_LUA_IO_ECHO") != nullptr;
    lua31::SetOutputSink(echo ? Echo : NoOutput);
    lua31::SetLogSink(echo ? Echo : NoOutput);
    started = true;
  }
  // The game folder is the current directory while a run lasts; libFuzzer's
  // own folders (corpus, artifacts) may be named relative to the old one.
  const int previous = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (previous < 0) std::abort();
  SetUpFolder();
  stdFileUtil_ForgetAllFolders();
  const int entries = CountEntries();
  WriteHostFile("data.txt", data, size);
  lua_Initialize(&g_hs, &g_desc);
  g_desc.startup();
  lua_iolibopen();
  lua_strlibopen();

  Reader in{data, size};
  for (int calls = 0; calls < 64 && !in.done(); ++calls) {
    const uint8_t op = in.byte();
    switch (op & 7) {
      case 0:
        Run("readfrom(" + in.argument(op) + ")");
        break;
      case 1:
        Run("local r = read(" + in.argument(op) + ") if r then write(_STDERR, r) end");
        break;
      case 2:
        Run("read()");
        break;
      case 3:
        Run("write(" + in.argument(op) + ", 1, " + in.argument(op) + ")");
        break;
      case 4:
        Run("writeto(" + in.argument(op) + ") write('x')");
        break;
      case 5:
        Run((op & 16) ? "readfrom()" : "writeto()");
        break;
      case 6:
        Run("appendto(" + in.argument(op) + ") write(_OUTPUT, 'y')");
        break;
      case 7:
        Run("date(" + in.argument(op) + ")");
        break;
    }
  }
  g_desc.shutdown();
  g_desc.uninitialize();

  // Nothing a script does writes a file: the save is as it was and nothing
  // new appeared in the folder.
  if (ReadHostFile("Saves/keep.sav") != kSave) {
    std::fprintf(stderr, "lua_io: a script changed the save\n");
    std::abort();
  }
  if (CountEntries() != entries) {
    std::fprintf(stderr, "lua_io: a script made a file\n");
    std::abort();
  }
  if (fchdir(previous) != 0) std::abort();
  close(previous);
  RemoveFolder();
  return 0;
}
