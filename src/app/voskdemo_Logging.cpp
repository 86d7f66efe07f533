// The front end's logging switch, its five message printers and the optional
// debug-log window library "Tallowin".
#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/voskdemo.h"
#include "engine/drevMain.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_PlatformFile.h"
#include "std/stdWin.h"

namespace {

constexpr int kMessageBufferSize = 1024;

// The printers' buffers, one per printer and thread: engine threads print too.
thread_local char t_messageBuffers[5][kMessageBufferSize];

// debug.log keeps the program log's bounds: one printer call is one line,
// written whole as it comes.
kv_LogFile g_debugLog("debug.log full: 16 MB written this run; later lines are not written");

// Formats into the printer's own buffer (cut at its size) and passes the text
// on as text: to Tallowin in windowed mode when it is loaded, else to the
// debugger output; and to debug.log when -l made one.
int Print(int printer, const char* format, va_list args) {
  char* text = t_messageBuffers[printer];
  int length = std::vsnprintf(text, kMessageBufferSize, format ? format : "", args);
  if (length < 0) {
    text[0] = '\0';
    length = 0;
  } else if (length >= kMessageBufferSize) {
    // A text cut at the buffer's end still ends its line.
    length = kMessageBufferSize - 1;
    text[length - 1] = '\n';
  }
  const voskdemo_State* state = voskdemo_GetState();
  if (state->tallowinActive && state->windowed && state->tallowinPrint) {
    state->tallowinPrint("%s", text);
  } else {
    std_DebugPrintf("%s", text);
  }
  if (state->logToFile) g_debugLog.Text(std::string_view(text, static_cast<size_t>(length)));
  return length;
}

void CloseDebugLog() {
  g_debugLog.Close();
  voskdemo_GetState()->debugLog = nullptr;
}

}  // namespace

#define VOSKDEMO_PRINTER(name, index)              \
  int name(const char* format, ...) {              \
    va_list args;                                  \
    va_start(args, format);                        \
    const int length = Print(index, format, args); \
    va_end(args);                                  \
    return length;                                 \
  }

VOSKDEMO_PRINTER(voskdemo_PrintMessage, 0)
VOSKDEMO_PRINTER(voskdemo_PrintStatus, 1)
VOSKDEMO_PRINTER(voskdemo_PrintWarning, 2)
VOSKDEMO_PRINTER(voskdemo_PrintError, 3)
VOSKDEMO_PRINTER(voskdemo_PrintDebug, 4)

#undef VOSKDEMO_PRINTER

int voskdemo_LogFilePrintf(const char* format, ...) {
  if (!format) return 0;
  char text[kMessageBufferSize];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) return 0;
  const int kept = std::min(length, kMessageBufferSize - 1);
  return g_debugLog.Text(std::string_view(text, static_cast<size_t>(kept))) ? kept : 0;
}

void voskdemo_SetLogging(int on) {
  voskdemo_State* state = voskdemo_GetState();
  if (!on) {
    if (state->loggingSetUp) CloseDebugLog();
    return;
  }
  if (state->loggingSetUp) return;

  if (state->logToFile && state->developer) {
    // The program's own file: never written through a link in its place.
    state->debugLog = g_debugLog.Open(kv_Log_DebugFileName) ? &g_debugLog : nullptr;
    // Without debug.log the other logs and the printers still go in.
    if (!state->debugLog) kv_Log_Printf("[voskdemo] - debug.log could not be opened");
  }
  if (state->logResources) drevMain_OpenResourceLog(kv_Log_ResourceFileName);
  state->tallowinActive = voskdemo_OpenTallowin();

  HostServices* services = std_pHS ? std_pHS : &std_Services;
  services->printMessage = voskdemo_PrintMessage;
  services->printStatus = voskdemo_PrintStatus;
  services->printWarning = voskdemo_PrintWarning;
  services->printError = voskdemo_PrintError;
  services->printDebug = voskdemo_PrintDebug;
  state->loggingSetUp = 1;
  kv_Log_Printf("[voskdemo] - message printers installed");
}

int voskdemo_OpenTallowin(void) {
  voskdemo_State* state = voskdemo_GetState();
  if (!state->windowed) return 0;
  if (!state->tallowinLibrary) {
    state->tallowinLibrary = kv_Platform_OpenLibrary("libtallowin.so");
    if (!state->tallowinLibrary) {
      static bool told = false;
      if (!told) {
        kv_Log_Printf("[voskdemo] - libtallowin.so not found: messages go to standard error");
        told = true;
      }
      return 0;
    }
  }
  // A library without the two functions stays loaded but is not used.
  state->tallowinPrint =
      reinterpret_cast<voskdemo_TallowinPrintFn>(dlsym(state->tallowinLibrary, "_logPrintf"));
  state->tallowinShow =
      reinterpret_cast<voskdemo_TallowinShowFn>(dlsym(state->tallowinLibrary, "_ShowTallowin"));
  if (!state->tallowinPrint || !state->tallowinShow) return 0;
  state->tallowinShow("Vosk Debug", 1, stdWin_GetWindowHandle());
  return 1;
}
