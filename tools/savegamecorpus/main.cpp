// Writes the seed corpus of the whole-save fuzz target (fuzz/save_game.cpp):
// the game state the engine of fuzz/whole_save_host.h serialises when just
// started (started.bin), and after a game has put something in every block
// it can fill without a window (every_block.bin): the set current, an actor
// wearing the costume, a rectangle and a line, and a text object. The seeds
// are committed in fuzz/corpus/save_game/ beside the hand-made ones; to write
// them again after a change of a block's format:
//   build/asan/tools/vq_save_game_corpus fuzz/corpus/save_game
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../CorpusFolder.h"
#include "engine/drevMain_Save.h"
#include "whole_save_host.h"

namespace {

bool WriteState(const CorpusFolder& folder, const std::string& name) {
  std::vector<uint8_t> state;
  if (drevMain_SerializeState(&state) != 0) {
    std::fprintf(stderr, "vq_save_game_corpus: the state for %s could not be serialised\n",
                 name.c_str());
    return false;
  }
  return folder.Write(name, state);
}

}  // namespace

int main(int argc, char** argv) {
  // The host works in a folder of its own: the corpus folder is made absolute first.
  std::string path;
  if (argc == 2) {
    path = std::filesystem::absolute(argv[1]).string();
    argv[1] = path.data();
  }
  CorpusFolder folder;
  if (!folder.Open("vq_save_game_corpus", argc, argv)) return 2;
  whole_save::Start();
  bool written = WriteState(folder, "started.bin");

  if (!whole_save::FillEveryBlock("a seed")) {
    std::fprintf(stderr, "vq_save_game_corpus: the set or the actor could not be made\n");
    written = false;
  }
  written = WriteState(folder, "every_block.bin") && written;
  return written ? 0 : 1;
}
