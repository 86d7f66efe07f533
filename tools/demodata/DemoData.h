// The data writers of the games the build stages: each file of
// tools/demodata/ registers one or more writers, for the demo game with
// DEMODATA_WRITER, for another game with GAME_WRITER; the program runs every
// writer of one game, in name order, into the game folder given on its
// command line (`vq_demodata [--game <name>] <game folder>`, the demo by
// default).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace demodata {

// A writer makes its files below the game folder and answers true on success.
using WriterFn = bool (*)(const std::filesystem::path& gameDir);

struct Registrar {
  Registrar(const char* name, WriterFn writer, const char* game = "demo");
};

// Writes a whole file, making its folders first; logs and answers false on failure.
bool WriteBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes);
bool WriteText(const std::filesystem::path& path, std::string_view text);

// The overlay font the engine asks for, "FontsHD/FuturaStd-Heavy.ttf", with
// its licence beside it (FontsHD.cpp).
bool WriteOverlayFont(const std::filesystem::path& gameDir);

// Runs after every writer: moves files the writers made into the game's
// `*.lab` archives (Archives.cpp); answers false when one could not be packed.
bool PackArchives(const std::filesystem::path& gameDir);

}  // namespace demodata

#define GAME_WRITER(game, name)                                         \
  static bool name(const std::filesystem::path& gameDir);               \
  static const demodata::Registrar name##_registrar(#name, name, game); \
  static bool name(const std::filesystem::path& gameDir)
#define DEMODATA_WRITER(name) GAME_WRITER("demo", name)
