// Linked into the GL test programs of the sanitizer build. LeakSanitizer scans
// the loaded libraries for pointers and names the libraries of a leak's stack
// when it reports, at exit. A system library that SDL or the GL driver has
// unloaded by then (SDL_Quit closes the display, the driver and the X
// libraries) turns what it still held into leaks without a name, which the
// suppressions of third-party libraries (scripts/lsan.supp) cannot match, so a
// driver's leftovers failed a test now and then. The test programs keep the
// system's libraries loaded to the end instead; the project's own libraries
// (the stand-ins the tests load) are closed as asked.
#include <dlfcn.h>
#include <link.h>

#include <cstring>

extern "C" int dlclose(void* handle) {
  using Close = int (*)(void*);
  static const Close realClose = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) {
    const char* path = map->l_name;
    if (std::strncmp(path, "/usr/", 5) == 0 || std::strncmp(path, "/lib", 4) == 0) return 0;
  }
  return realClose ? realClose(handle) : -1;
}
