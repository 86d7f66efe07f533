// Writes the seed corpus of the archive fuzz target (fuzz/labn.cpp): five
// small LABN archives, among them a duplicate name, an entry past the buffer
// size and one whose data runs past the end. The seeds are committed in
// fuzz/corpus/labn/; to write them again after a change of the format:
//   build/asan/tools/vq_labn_corpus fuzz/corpus/labn
#include <string>
#include <utility>

#include "../CorpusFolder.h"
#include "LabnWriter.h"

int main(int argc, char** argv) {
  CorpusFolder folder;
  if (!folder.Open("vq_labn_corpus", argc, argv)) return 2;
  std::string bad = LabnBuild({{"a.txt", "x"}, {"b.txt", "y"}});
  LabnPatch32(&bad, 16 + 16 + 8, 1000);  // the second entry runs past the end
  // Each archive made before any is written, one statement each: the
  // temporaries of a chain of && are made only on some paths, which g++'s
  // optimiser took for values used uninitialised.
  const std::pair<const char*, std::string> seeds[] = {
      {"two_entries.lab",
       LabnBuild({{"a.txt", "line one\r\nline two\r\nlast"}, {"B.TXT", "b\rc\n"}})},
      {"duplicates.lab", LabnBuild({{"a.txt", "first"}, {"A.TXT", "second"}})},
      {"big_entry.lab", LabnBuild({{"c.bin", std::string(9000, 'z')}, {"a.txt", "after"}})},
      {"empty.lab", LabnBuild({})},
      {"data_past_end.lab", bad},
  };
  for (const auto& [name, bytes] : seeds) {
    if (!folder.Write(name, bytes)) return 1;
  }
  return 0;
}
