// Fuzz target of the "ROMS" restore: one set is loaded (its saved identity is
// {1, 0}) and the input is restored as the block of a saved game; then the
// set is left again. The resource layer reads sets from the game's folders
// only: the set file is written once into a folder of the target's own.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/Res.h"
#include "engine/drevResource.h"
#include "engine/drevRoom.h"
#include "fuzz_reached.h"
#include "room_fuzz_host.h"

namespace {

const uint8_t* g_data = nullptr;
size_t g_size = 0;
size_t g_position = 0;
std::string g_dir;

int Read(void* out, size_t length) {
  if (length > g_size - g_position) return 1;
  std::memcpy(out, g_data + g_position, length);
  g_position += length;
  return 0;
}

void RemoveFolder() {
  std::error_code ignored;
  if (!g_dir.empty()) std::filesystem::remove_all(g_dir, ignored);
}

// The set every input is restored over; a set that does not load leaves
// nothing to restore, and stops the target.
Room* LoadSet() {
  static Room* room = nullptr;
  if (room) return room;
  HostServices* hs = room_fuzz::Start();
  static ModuleDescriptor resources{};
  drevResource_Initialize(hs, &resources);
  resources.startup();
  // In the working folder: the file layer reads nothing outside the game folder.
  char folder[] = "vq_fuzz_romsXXXXXX";
  if (!mkdtemp(folder)) abort();
  g_dir = folder;
  std::atexit(RemoveFolder);
  std::ofstream(g_dir + "/fuzz.set")
      << "section: colormaps\n numcolormaps 1\n colormap x.cmp\n"
         "section: setups\n numsetups 2\n setup a\n background a.bmp\n zbuffer a.zbm\n"
         " position 0 0 0\n interest 0 1 0\n fov 60\n nclip 0.1\n fclip 10\n"
         " setup b\n background b.bmp\n";
  if (drevResource_ScanDirectory(g_dir.c_str()) != 1) abort();
  room = static_cast<Room*>(drevResource_Get("SET ", "fuzz.set"));
  if (!room) abort();
  Res_RecordOf(room)->savedId[0] = 1;
  Res_RecordOf(room)->savedId[1] = 0;
  return room;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Room* room = LoadSet();
  g_data = data;
  g_size = size;
  g_position = 0;
  ++fuzz_reached::g_count;
  drevRoom_Restore(Read);
  Res_ReleaseRef(&room->lockRef);
  drevRoom_MakeCurrent(nullptr, nullptr);
  drevRoom_ReleaseResources(room);
  return 0;
}
