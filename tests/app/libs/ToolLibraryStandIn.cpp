// A stand-in for the optional libraries that the program looks up beside
// itself: built as the chore tool's library (libvantrel.so), the debug-log
// window's (libtallowin.so) and the debug-output library (libspew.so). It writes what is asked of
// it, one line each, to the file named by VQ_TOOL_LIBRARY_LOG, so that a test
// sees the calls across loads and unloads; VQ_TOOL_LIBRARY_<STEP> sets what a
// step answers.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "std/stdModule.h"

namespace {

void Note(const std::string& line) {
  const char* path = std::getenv("VQ_TOOL_LIBRARY_LOG");
  if (!path) return;
  if (FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

[[maybe_unused]] int Answer(const char* step, int otherwise) {
  const char* value = std::getenv((std::string("VQ_TOOL_LIBRARY_") + step).c_str());
  return value ? std::atoi(value) : otherwise;
}

__attribute__((constructor)) void Loaded() {
  Note("loaded");
}
__attribute__((destructor)) void Unloaded() {
  Note("unloaded");
}

}  // namespace

#ifdef VQ_STANDIN_VANTREL

namespace {
using Command = void (*)(void* context, int command);
Command g_command = nullptr;
}  // namespace

extern "C" {
__attribute__((visibility("default"))) int _ShowVantrel(void* window) {
  Note(window ? "show window" : "show");
  return 1;
}
__attribute__((visibility("default"))) int _HideVantrel(void) {
  Note("hide");
  return Answer("HIDE", 1);
}
__attribute__((visibility("default"))) int _RegisterCommandCallback(Command command) {
  g_command = command;
  Note("register");
  return 1;
}
__attribute__((visibility("default"))) int _vantrel_Initialize(HostServices* services,
                                                               ModuleDescriptor* descriptor) {
  Note(services ? "initialize" : "initialize without services");
  descriptor->startup = [] {
    Note("startup");
    return Answer("STARTUP", 0);
  };
  descriptor->shutdown = [] { Note("shutdown"); };
  descriptor->uninitialize = [] { Note("uninitialize"); };
  return Answer("INITIALIZE", 0);
}
// What the tool's window does when its user picks a command.
__attribute__((visibility("default"))) int VantrelStandIn_Send(void* context, int command) {
  if (!g_command) return 0;
  g_command(context, command);
  return 1;
}
}

#elif defined(VQ_STANDIN_SPEW)

extern "C" {
__attribute__((visibility("default"))) void Spew_Startup(void) {
  Note("startup");
}
__attribute__((visibility("default"))) void Spew_Shutdown(void) {
  Note("shutdown");
}
}

#else

extern "C" {
__attribute__((visibility("default"))) int _logPrintf(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Note(std::string("print ") + text);
  return 0;
}
__attribute__((visibility("default"))) int _ShowTallowin(const char* title, int show,
                                                         void* window) {
  Note(std::string("show ") + title + " " + std::to_string(show) + (window ? " window" : ""));
  return 1;
}
}

#endif
