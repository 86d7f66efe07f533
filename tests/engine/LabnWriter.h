// A small LABN archive writer for tests, seed corpora and the demo data.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

struct LabnFile {
  std::string name;
  std::string data;
};

inline void LabnPut32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

// Header, 16-byte entries, the name table, then each file's data in order.
inline std::string LabnBuild(const std::vector<LabnFile>& files, uint32_t version = 1) {
  std::string names;
  std::vector<uint32_t> nameOffsets;
  for (const LabnFile& f : files) {
    nameOffsets.push_back(static_cast<uint32_t>(names.size()));
    names += f.name;
    names.push_back('\0');
  }
  const uint32_t count = static_cast<uint32_t>(files.size());
  uint32_t dataOffset = 16 + 16 * count + static_cast<uint32_t>(names.size());
  std::string out = "LABN";
  LabnPut32(&out, version);
  LabnPut32(&out, count);
  LabnPut32(&out, static_cast<uint32_t>(names.size()));
  for (size_t i = 0; i < files.size(); ++i) {
    LabnPut32(&out, nameOffsets[i]);
    LabnPut32(&out, dataOffset);
    LabnPut32(&out, static_cast<uint32_t>(files[i].data.size()));
    LabnPut32(&out, 0);
    dataOffset += static_cast<uint32_t>(files[i].data.size());
  }
  out += names;
  for (const LabnFile& f : files) out += f.data;
  return out;
}

// An archive over a name table given whole: each entry names an offset of
// the table (offsets may repeat and fall inside a name, which then names its
// tail) and holds its data, in order after the table.
struct LabnNamed {
  uint32_t nameOffset;
  std::string data;
};
inline std::string LabnBuildOver(const std::string& names, const std::vector<LabnNamed>& entries) {
  const uint32_t count = static_cast<uint32_t>(entries.size());
  uint32_t dataOffset = 16 + 16 * count + static_cast<uint32_t>(names.size());
  std::string out = "LABN";
  LabnPut32(&out, 1);
  LabnPut32(&out, count);
  LabnPut32(&out, static_cast<uint32_t>(names.size()));
  for (const LabnNamed& e : entries) {
    LabnPut32(&out, e.nameOffset);
    LabnPut32(&out, dataOffset);
    LabnPut32(&out, static_cast<uint32_t>(e.data.size()));
    LabnPut32(&out, 0);
    dataOffset += static_cast<uint32_t>(e.data.size());
  }
  out += names;
  for (const LabnNamed& e : entries) out += e.data;
  return out;
}

// The hardest index within `bytes` bytes: half of them one name of 'A's, the
// other half empty entries naming its tails one after another, so that every
// entry names a different name as long as the bytes allow, all alike.
inline std::string LabnWorstIndex(uint64_t bytes) {
  const uint64_t half = bytes > 64 ? bytes / 2 : 32;
  const uint32_t count = static_cast<uint32_t>((half - 16) / 16);
  std::string names(static_cast<size_t>(bytes - 16 - 16ull * count), 'A');
  names.back() = '\0';
  std::string out = "LABN";
  out.reserve(static_cast<size_t>(bytes));
  LabnPut32(&out, 1);
  LabnPut32(&out, count);
  LabnPut32(&out, static_cast<uint32_t>(names.size()));
  for (uint32_t i = 0; i < count; ++i) {
    LabnPut32(&out, i % static_cast<uint32_t>(names.size()));
    LabnPut32(&out, 0);
    LabnPut32(&out, 0);
    LabnPut32(&out, 0);
  }
  out += names;
  return out;
}

// Overwrites the u32 at a byte offset (for corrupted archives).
inline void LabnPatch32(std::string* archive, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*archive)[offset + i] = static_cast<char>(v >> (8 * i));
}

inline void WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}
