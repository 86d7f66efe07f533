/*
 * Reads line-oriented configuration files and writes one separate output file, all through a
 * single global state. Opening a read file while another is open pushes the current file onto a
 * stack, and closing it pops the outer file back, line buffer included. NextLine fills the current
 * file's buffer, published as stdConffile_line, with one lowercased line with comments removed and
 * backslash continuations joined; SplitArgs then cuts that buffer in place into name/value pairs.
 * A pending quit ends reading for the current file. The write side has its own handle and name and
 * does not touch the read stack.
 */
#include "std/stdConffile.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/kv_Log.h"
#include "platform/kv_QuitLook.h"
#include "std/stdDataFile.h"

// Points at the current read file's line buffer; null when no read file is open, and changed by
// every open and close.
char* stdConffile_line = nullptr;

namespace {

// Tokens are split on commas, spaces, tabs, CR and LF.
constexpr char kSeparators[] = ", \t\n\r";
// The write name reported while no write file is open.
constexpr char kNotOpen[] = "NOT_OPEN";

// One open read file; the current one and each suspended one.
struct ConffileFile {
  char fileName[kConffileNameSize];
  // Zero when the path was "none" or the file is not open.
  stdFile_t handle;
  // Counts physical lines read, including skipped comment lines and joined pieces.
  int32_t lineNumber;
  // Its pairs point into lineBuffer, so they hold only until the next line is read.
  ConffileArgBlock args;
  char* lineBuffer;
  bool longLineReported;  // a line longer than the buffer was logged for this file
  bool abandoned;         // the read stopped for a quit: no more lines
};

struct ConffileState {
  ConffileFile current;
  int32_t open;
  // Number of suspended files on the stack; one more file is current.
  int32_t depth;
  ConffileFile stack[kConffileMaxDepth];

  stdFile_t writeHandle;
  char writeFileName[kConffileNameSize];
  char format[kConffileLineSize];
};

// Every physical line read, of any file, is a turn of the look at a quit.
kvQuitLook g_quitLook{256};

// Built so the write name reads as not open before any write file exists.
ConffileState g_state = [] {
  ConffileState state{};
  std::strcpy(state.writeFileName, kNotOpen);
  return state;
}();

// Longer paths are cut to kConffileNameSize - 1 characters; the result is always terminated.
void CopyName(char* destination, const char* path) {
  std::strncpy(destination, path, kConffileNameSize - 1);
  destination[kConffileNameSize - 1] = '\0';
}

// Requires depth > 0; the restored file brings back its own buffer, so stdConffile_line again
// shows the outer file's last line.
void Pop() {
  --g_state.depth;
  g_state.current = g_state.stack[g_state.depth];
  stdConffile_line = g_state.current.lineBuffer;
}

}  // namespace

int stdConffile_Open(const char* path) {
  return stdConffile_OpenMode(path, "r");
}

// When nesting, a failed open pops the pushed file back, so the outer file continues unchanged; at
// most kConffileMaxDepth + 1 files are open at once.
int stdConffile_OpenMode(const char* path, const char* mode) {
  if (!path || !mode) return 0;
  bool pushed = false;
  if (g_state.open) {
    if (g_state.depth >= kConffileMaxDepth) {
      kv_Log_Printf("[Conffile] cannot open %s: %d files are open already", path,
                    kConffileMaxDepth + 1);
      return 0;
    }
    g_state.stack[g_state.depth++] = g_state.current;
    pushed = true;
    g_state.current.lineNumber = 0;
    g_state.current.handle = 0;
  }

  stdFile_t handle = 0;
  // "none" opens with a line buffer but no handle, so NextLine and Read then return 0 at once.
  if (std::strcmp(path, "none") != 0) {
    handle = std_pHS->fileOpen(path, mode);
    if (handle <= 0) {
      g_state.current.handle = 0;
      if (pushed) Pop();
      return 0;
    }
  }
  char* buffer = static_cast<char*>(std_pHS->memAlloc(kConffileLineSize, __FILE__, __LINE__));
  if (!buffer) {
    if (handle) std_pHS->fileClose(handle);
    g_state.current.handle = 0;
    if (pushed) Pop();
    return 0;
  }
  buffer[0] = '\0';

  ConffileFile& file = g_state.current;
  file.handle = handle;
  file.lineBuffer = buffer;
  CopyName(file.fileName, path);
  file.lineNumber = 0;
  file.args.count = 0;
  file.longLineReported = false;
  file.abandoned = false;
  g_state.open = 1;
  stdConffile_line = buffer;
  return 1;
}

int stdConffile_OpenData(const char* path, kvDataFormat format) {
  if (!stdConffile_Open(path)) return 0;
  // A file the data check rejects is closed again, which also restores any outer file.
  if (std_DataFileFits(std_pHS, g_state.current.handle, path, format)) return 1;
  stdConffile_Close();
  return 0;
}

// Returns 1 with a line in the buffer, or 0 at end of file, after a quit, or when there is no
// handle.
int stdConffile_NextLine(void) {
  ConffileFile& file = g_state.current;
  if (!g_state.open || !file.lineBuffer || !file.handle) return 0;  // "none" has no lines
  if (file.abandoned) return 0;
  char* const line = file.lineBuffer;
  size_t position = 0;
  int room = kConffileLineSize - 1;
  bool joining = false;
  for (;;) {
    if (g_quitLook.Pending()) {
      file.abandoned = true;
      kv_Log_Printf("[Conffile] %s(%d): read abandoned: the program is quitting", file.fileName,
                    file.lineNumber);
      return 0;
    }
    char* const piece = line + position;
    if (!std_pHS->fileGets(file.handle, piece, room)) {
      if (joining) {
        kv_Log_Printf("[Conffile] %s: the last line ends in a continuation and is dropped",
                      file.fileName);
      }
      return 0;
    }
    ++file.lineNumber;
    const size_t pieceLength = std::strlen(piece);
    // A piece that filled its room without a newline is logged once per file; the rest of that
    // line comes back as the next line.
    if (pieceLength + 1 == static_cast<size_t>(room) && piece[pieceLength - 1] != '\n' &&
        !file.longLineReported) {
      file.longLineReported = true;
      kv_Log_Printf("[Conffile] %s(%d): line longer than %d characters, read in parts",
                    file.fileName, file.lineNumber, room - 1);
    }

    // Comment lines and empty lines are skipped, also in the middle of a join.
    const char first = piece[0];
    // Clearing the piece keeps a join going: the next line lands at the same position.
    if (first == ';' || first == '#' || first == '\n' || first == '\r' || first == '\0') {
      piece[0] = '\0';
      continue;
    }
    // A '#' ends the line's meaningful text.
    if (char* remark = std::strchr(piece, '#')) *remark = '\0';
    for (char* c = piece; *c; ++c) {
      *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }

    // A backslash before the final character joins the next line: the next
    // piece overwrites the backslash and the character after it.
    const size_t length = std::strlen(line);
    // Example: "a=1 \\\n" has length 6 and a backslash at index 4, so the next piece starts at
    // index 4, overwriting the backslash and the newline; the room test leaves at least 2 bytes
    // for it.
    if (length >= 2 && line[length - 2] == '\\' &&
        kConffileLineSize - static_cast<int>(length) >= 2) {
      position = length - 2;
      room = kConffileLineSize - static_cast<int>(length);
      joining = true;
      continue;
    }
    // Only the last character is dropped, so a CR before an LF stays in the line, where the
    // separators ignore it.
    if (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) {
      line[length - 1] = '\0';
    }
    return 1;
  }
}

// Writes terminators into text; a token without '=' uses itself as both name and value, so "x=5,
// y" gives (x, 5) and (y, y), and "a==b" gives name "a" and value "=b".
int stdConffile_SplitArgs(char* text) {
  ConffileArgBlock& args = g_state.current.args;
  args.count = 0;
  if (!text) return 0;
  char* position = nullptr;
  for (char* token = strtok_r(text, kSeparators, &position); token;
       token = strtok_r(nullptr, kSeparators, &position)) {
    if (args.count == kConffileMaxArgs) {
      kv_Log_Printf("[Conffile] %s(%d): more than %d values on one line, the rest is ignored",
                    g_state.current.fileName, g_state.current.lineNumber, kConffileMaxArgs);
      break;
    }
    ConffileArg& pair = args.pairs[args.count++];
    if (char* equals = std::strchr(token, '=')) {
      *equals = '\0';
      pair.name = token;
      pair.value = equals + 1;
    } else {
      pair.name = token;
      pair.value = token;
    }
  }
  return args.count;
}

int stdConffile_ReadArgs(void) {
  while (stdConffile_NextLine()) {
    // Lines holding only separators yield no pairs and are passed over.
    if (stdConffile_SplitArgs(stdConffile_line) != 0) return 1;
  }
  return 0;
}

// Reads raw bytes from the current handle, bypassing the line buffer; 1 only when all size bytes
// arrive.
int stdConffile_Read(void* buffer, size_t size) {
  if (!g_state.open || !g_state.current.handle || !buffer) return 0;
  return std_pHS->fileRead(g_state.current.handle, buffer, size) == size ? 1 : 0;
}

stdFile_t stdConffile_GetFile(void) {
  return g_state.current.handle;
}

void stdConffile_Close(void) {
  if (!g_state.open) return;
  ConffileFile& file = g_state.current;
  if (file.handle) std_pHS->fileClose(file.handle);
  if (file.lineBuffer) std_pHS->memFree(file.lineBuffer);
  file.lineBuffer = nullptr;
  file.handle = 0;
  if (g_state.depth > 0) {
    Pop();
  } else {
    g_state.open = 0;
    stdConffile_line = nullptr;
  }
}

int stdConffile_Abandoned(void) {
  // The flag stays set for that file until it is closed.
  return g_state.open && g_state.current.abandoned ? 1 : 0;
}

const ConffileArgBlock* stdConffile_GetArgs(void) {
  return &g_state.current.args;
}

int stdConffile_GetLineNumber(void) {
  return g_state.current.lineNumber;
}

const char* stdConffile_GetFileName(void) {
  return g_state.open ? g_state.current.fileName : "";
}

// --- Write side ------------------------------------------------------------------

int stdConffile_OpenWrite(const char* path) {
  // Only one write file at a time: a second open fails while one is open.
  if (!path || g_state.writeHandle) return 0;
  const stdFile_t handle = std_pHS->fileOpen(path, "wb");
  if (handle <= 0) {
    g_state.writeHandle = 0;
    return 0;
  }
  g_state.writeHandle = handle;
  CopyName(g_state.writeFileName, path);
  return 1;
}

void stdConffile_CloseWrite(void) {
  if (!g_state.writeHandle) return;
  std_pHS->fileClose(g_state.writeHandle);
  g_state.writeHandle = 0;
  std::strcpy(g_state.writeFileName, kNotOpen);
}

int stdConffile_Write(const void* data, size_t size) {
  if (!g_state.writeHandle || !data) return 0;
  return std_pHS->fileWrite(g_state.writeHandle, data, size) == size ? 1 : 0;
}

int stdConffile_WriteString(const char* text) {
  if (!text) return 0;
  return stdConffile_Write(text, std::strlen(text));
}

int stdConffile_Printf(const char* format, ...) {
  if (!g_state.writeHandle || !format) return 0;
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(g_state.format, sizeof g_state.format, format, args);
  va_end(args);
  if (length < 0) return 0;
  // Text past the buffer is cut: what fits is written and the call fails.
  const size_t written = std::min(static_cast<size_t>(length), sizeof g_state.format - 1);
  const int complete = stdConffile_Write(g_state.format, written);
  if (static_cast<size_t>(length) > written) {
    kv_Log_Printf("[Conffile] %s: formatted text of %d characters cut to %zu",
                  g_state.writeFileName, length, written);
    return 0;
  }
  return complete;
}

const char* stdConffile_GetWriteFileName(void) {
  return g_state.writeFileName;
}
