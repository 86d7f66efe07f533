// A private copy of a staged game folder (build*/game, build*/firstgame) for
// a test that runs the program or the engine in it. The staged folders are
// read-only to the suite: other tests copy them at the same time, and the
// suite ends with a check that they are byte for byte as they were when it
// began (tests/StagedGames.cmake). So a test never starts the program in
// one nor writes there; it makes a copy of its own with StagedGameCopy and
// works in that.
//
// The copy's data files are real copies, which a test or the program may
// change as it likes. Only the program and the chore library are hard links
// to the staged files (they are large, and neither a run nor a test writes
// them): a test that wants another one replaces the link with
// ReplaceGameFile, which makes a new file, never writing through the link.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace vqtest {

// The staged folder that the environment variable names (VQ_GAME_DIR or
// VQ_FIRST_GAME_DIR; TestWorkDir.cpp fills them in for a program started by
// hand); empty when it is not set.
inline std::filesystem::path StagedGame(const char* variable = "VQ_GAME_DIR") {
  const char* dir = std::getenv(variable);
  return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

// Makes `folder` (emptied first) a copy of the staged folder that `variable`
// names, without what a run of the program writes there (Saves/, logs,
// assert.txt), and answers it; `withProgram` false leaves the program out
// (for a test that runs the engine in its own process). An empty path, with
// a test failure, when the staged folder is missing or cannot be copied.
inline std::filesystem::path StagedGameCopy(const std::filesystem::path& folder,
                                            const char* variable = "VQ_GAME_DIR",
                                            bool withProgram = true) {
  namespace fs = std::filesystem;
  const fs::path staged = StagedGame(variable);
  if (staged.empty() || !fs::is_directory(staged)) {
    ADD_FAILURE() << "no staged game folder: set " << variable;
    return {};
  }
  const auto failed = [&](const std::error_code& error) {
    ADD_FAILURE() << "the staged game folder " << staged << " could not be copied to " << folder
                  << ": " << error.message();
    return fs::path();
  };
  std::error_code error;
  fs::remove_all(folder, error);
  if (!error) fs::create_directories(folder, error);
  if (error) return failed(error);
  fs::directory_iterator entries(staged, error);
  if (error) return failed(error);
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name == "Saves" || name == "assert.txt" || name.ends_with(".log")) continue;
    if (name == "VoskQuorvale" && !withProgram) continue;
    const fs::path to = folder / name;
    if (name == "VoskQuorvale" || name == "libchore.so") {
      fs::create_hard_link(entry.path(), to, error);
      if (!error) continue;  // else (another file system) a copy
    }
    fs::copy(entry.path(), to, fs::copy_options::recursive, error);
    if (error) return failed(error);
  }
  return folder;
}

// Puts a new file with the bytes in place of `path` of a copy (which may be
// a hard link to a staged file: that one is left as it is).
inline bool ReplaceGameFile(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace vqtest
