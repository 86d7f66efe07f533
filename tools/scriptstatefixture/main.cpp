// Writes a fixture of the scripting runtime's saved state: runs a script in a
// fresh runtime (with the string and math libraries) and writes the stream
// lua_Save makes of the state it leaves. The script state fixtures of
// tests/fixtures/saves/ are written by it, each with the build its README
// line names:
//   vq_script_state_fixture <script> <state file>
// It uses the runtime's public interface alone, so that the same source
// builds against an earlier commit's runtime, whose saves later builds must
// read.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "../ScriptStateStream.h"
#include "lua31/lua31.h"
#include "std/std.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vq_script_state_fixture <script> <state file>\n");
    return 2;
  }
  static HostServices services;
  HostServices_CopyDefaults(&services);
  std_DefaultServices(&services);
  std_Startup(&services);
  lua_Descriptor runtime{};
  if (lua_Initialize(&services, &runtime) != 0 || runtime.startup() != 0) {
    std::fprintf(stderr, "vq_script_state_fixture: the runtime did not start\n");
    return 1;
  }
  lua_strlibopen();
  lua_mathlibopen();
  if (lua_dofile(argv[1]) != 0) {
    std::fprintf(stderr, "vq_script_state_fixture: %s did not run\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> stream;
  const bool saved = scriptstate::Save(&stream);
  runtime.shutdown();
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(stream.data()),
            static_cast<std::streamsize>(stream.size()));
  out.close();
  if (!saved || !out) {
    std::fprintf(stderr, "vq_script_state_fixture: the state was not written to %s\n", argv[2]);
    return 1;
  }
  return 0;
}
