// Linked into the GL test programs of the sanitizer build. LeakSanitizer names the
// libraries of a leak's stack when it reports, at exit; a library that SDL or
// the GL driver has unloaded by then (SDL_Quit closes the display, the driver
// and the X libraries) leaves its frames without a name, so the suppressions
// of third-party libraries (scripts/lsan.supp) cannot match them and a
// driver's leftovers fail a test now and then. The test programs keep every
// library loaded to the end instead: unloading frees nothing a test checks.
extern "C" int dlclose(void*) {
  return 0;
}
