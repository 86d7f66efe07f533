// A small TrueType font writer for the font tests and the font fuzz target's
// seeds: glyphs from contours of points or from components, a Unicode
// character map (format 4), metrics, and the tables stb_truetype needs (cmap,
// glyf, head, hhea, hmtx, loca, maxp). The table directory is sorted by tag;
// the tables' data follow in that order except glyf, which comes last, so a
// glyph that runs past glyf runs past the file. Helpers find a table and patch
// its big-endian fields, for the damaged fonts the tests make.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ttf {

inline void Put16(std::string* out, uint32_t value) {
  out->push_back(static_cast<char>(value >> 8 & 0xff));
  out->push_back(static_cast<char>(value & 0xff));
}
inline void Put32(std::string* out, uint32_t value) {
  Put16(out, value >> 16);
  Put16(out, value & 0xffff);
}
inline void Patch16(std::string* bytes, size_t at, uint32_t value) {
  (*bytes)[at] = static_cast<char>(value >> 8 & 0xff);
  (*bytes)[at + 1] = static_cast<char>(value & 0xff);
}
inline void Patch32(std::string* bytes, size_t at, uint32_t value) {
  Patch16(bytes, at, value >> 16);
  Patch16(bytes, at + 2, value & 0xffff);
}
inline uint32_t Get32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

struct Point {
  int16_t x, y;
  bool onCurve = true;
};
using Contour = std::vector<Point>;

// A simple glyph: its header box is the box of its points. Coordinates are
// written as 16-bit deltas, flags one a point.
inline std::string SimpleGlyph(const std::vector<Contour>& contours) {
  int16_t x0 = std::numeric_limits<int16_t>::max(), y0 = x0;
  int16_t x1 = std::numeric_limits<int16_t>::min(), y1 = x1;
  std::vector<Point> points;
  std::string ends;
  for (const Contour& c : contours) {
    points.insert(points.end(), c.begin(), c.end());
    Put16(&ends, static_cast<uint32_t>(points.size() - 1));
  }
  for (const Point& p : points) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  std::string g;
  Put16(&g, static_cast<uint16_t>(contours.size()));
  for (int16_t v : {x0, y0, x1, y1}) Put16(&g, static_cast<uint16_t>(v));
  g += ends;
  Put16(&g, 0);  // no instructions
  for (const Point& p : points) g.push_back(p.onCurve ? 1 : 0);
  int16_t last = 0;
  for (const Point& p : points) Put16(&g, static_cast<uint16_t>(p.x - last)), last = p.x;
  last = 0;
  for (const Point& p : points) Put16(&g, static_cast<uint16_t>(p.y - last)), last = p.y;
  return g;
}

struct Component {
  uint16_t glyph;
  int16_t dx = 0, dy = 0;
  int16_t scale = 0;  // F2Dot14; 0 writes none
};

// A composite glyph with the given header box; offsets as 16-bit words.
inline std::string CompositeGlyph(const std::vector<Component>& parts, int16_t x0, int16_t y0,
                                  int16_t x1, int16_t y1) {
  std::string g;
  Put16(&g, 0xffff);  // -1 contours
  for (int16_t v : {x0, y0, x1, y1}) Put16(&g, static_cast<uint16_t>(v));
  for (size_t i = 0; i < parts.size(); ++i) {
    const Component& c = parts[i];
    uint32_t flags = 1 | 2;  // word offsets, as x and y
    if (c.scale) flags |= 8;
    if (i + 1 < parts.size()) flags |= 0x20;
    Put16(&g, flags);
    Put16(&g, c.glyph);
    Put16(&g, static_cast<uint16_t>(c.dx));
    Put16(&g, static_cast<uint16_t>(c.dy));
    if (c.scale) Put16(&g, static_cast<uint16_t>(c.scale));
  }
  return g;
}

struct Font {
  int16_t ascent = 800, descent = -200;
  uint16_t unitsPerEm = 1000;
  bool longLoca = false;
  std::vector<std::string> glyphs;            // glyf bytes of each glyph ("" for an empty one)
  std::vector<uint16_t> advances;             // one a glyph (missing ones: 500)
  std::map<uint16_t, uint16_t> characters;    // code -> glyph
  std::map<std::string, std::string> tables;  // more tables, or ones that replace the made ones
};

// Format 4: a segment of its own for each code, then the closing 0xFFFF one.
inline std::string CharacterMap(const std::map<uint16_t, uint16_t>& characters) {
  std::vector<std::pair<uint16_t, uint16_t>> segments(characters.begin(), characters.end());
  segments.emplace_back(0xffff, 0);
  const uint32_t n = static_cast<uint32_t>(segments.size());
  uint32_t power = 1, log = 0;
  while (power * 2 <= n) power *= 2, ++log;
  std::string sub;
  Put16(&sub, 4);
  Put16(&sub, 16 + 8 * n);
  Put16(&sub, 0);  // language
  Put16(&sub, 2 * n);
  Put16(&sub, 2 * power);
  Put16(&sub, log);
  Put16(&sub, 2 * n - 2 * power);
  for (const auto& s : segments) Put16(&sub, s.first);  // ends
  Put16(&sub, 0);
  for (const auto& s : segments) Put16(&sub, s.first);  // starts
  for (const auto& s : segments) Put16(&sub, (s.second - s.first) & 0xffff);
  for (size_t i = 0; i < segments.size(); ++i) Put16(&sub, 0);  // no range offsets
  std::string cmap;
  Put16(&cmap, 0);
  Put16(&cmap, 1);
  Put16(&cmap, 3);  // Windows, Unicode BMP
  Put16(&cmap, 1);
  Put32(&cmap, 12);
  return cmap + sub;
}

inline std::string Build(const Font& font) {
  std::map<std::string, std::string> tables;
  const uint32_t count = static_cast<uint32_t>(font.glyphs.size());
  std::string glyf, loca;
  for (const std::string& g : font.glyphs) {
    font.longLoca ? Put32(&loca, static_cast<uint32_t>(glyf.size()))
                  : Put16(&loca, static_cast<uint32_t>(glyf.size() / 2));
    glyf += g;
    if (glyf.size() % 2) glyf.push_back(0);
  }
  font.longLoca ? Put32(&loca, static_cast<uint32_t>(glyf.size()))
                : Put16(&loca, static_cast<uint32_t>(glyf.size() / 2));
  tables["glyf"] = glyf;
  tables["loca"] = loca;
  std::string head;
  Put32(&head, 0x00010000);
  Put32(&head, 0x00010000);  // font revision
  Put32(&head, 0);           // checksum adjustment
  Put32(&head, 0x5f0f3cf5);
  Put16(&head, 0);
  Put16(&head, font.unitsPerEm);
  head.append(16, '\0');  // created, modified
  for (int v : {0, int{font.descent}, int{font.unitsPerEm}, int{font.ascent}}) {
    Put16(&head, static_cast<uint16_t>(v));
  }
  Put16(&head, 0);  // style
  Put16(&head, 8);  // smallest readable size
  Put16(&head, 2);  // direction hint
  Put16(&head, font.longLoca ? 1 : 0);
  Put16(&head, 0);
  tables["head"] = head;
  std::string hhea;
  Put32(&hhea, 0x00010000);
  Put16(&hhea, static_cast<uint16_t>(font.ascent));
  Put16(&hhea, static_cast<uint16_t>(font.descent));
  Put16(&hhea, 0);  // line gap
  hhea.append(24, '\0');
  Put16(&hhea, count);  // every glyph has a long record
  tables["hhea"] = hhea;
  std::string hmtx;
  for (uint32_t i = 0; i < count; ++i) {
    Put16(&hmtx, i < font.advances.size() ? font.advances[i] : 500);
    Put16(&hmtx, 0);
  }
  tables["hmtx"] = hmtx;
  std::string maxp;
  Put32(&maxp, 0x00005000);  // version 0.5: the glyph count alone
  Put16(&maxp, count);
  tables["maxp"] = maxp;
  tables["cmap"] = CharacterMap(font.characters);
  for (const auto& [tag, bytes] : font.tables) tables[tag] = bytes;

  std::vector<std::string> order;
  for (const auto& entry : tables) {
    if (entry.first != "glyf") order.push_back(entry.first);
  }
  if (tables.count("glyf")) order.push_back("glyf");
  const uint32_t n = static_cast<uint32_t>(tables.size());
  std::string out;
  Put32(&out, 0x00010000);
  Put16(&out, n);
  out.append(6, '\0');  // search fields, unused by readers here
  uint32_t at = 12 + 16 * n;
  std::map<std::string, uint32_t> offsets;
  for (const std::string& tag : order) {
    offsets[tag] = at;
    at += static_cast<uint32_t>((tables[tag].size() + 3) & ~size_t{3});
  }
  for (const auto& [tag, bytes] : tables) {
    out += tag;
    Put32(&out, 0);  // checksum
    Put32(&out, offsets[tag]);
    Put32(&out, static_cast<uint32_t>(bytes.size()));
  }
  for (const std::string& tag : order) {
    out += tables[tag];
    if (tag != order.back())
      out.append(((tables[tag].size() + 3) & ~size_t{3}) - tables[tag].size(), '\0');
  }
  return out;
}

// The offset of a table's data in a built file, or 0.
inline uint32_t TableOffset(const std::string& file, const char* tag) {
  const uint32_t n = static_cast<uint8_t>(file[4]) << 8 | static_cast<uint8_t>(file[5]);
  for (uint32_t i = 0; i < n; ++i) {
    if (file.compare(12 + 16 * i, 4, tag) == 0) return Get32(file, 12 + 16 * i + 8);
  }
  return 0;
}

// A small sound font: glyph 0 a box, 1 empty (the space), 2 a triangle with
// a curve ('A'), 3 the triangle twice side by side ('B', a composite) and 4
// the triangle at half size ('C', scaled); codes 32, 65, 66 and 67.
inline Font SampleFont() {
  Font font;
  const std::string box = SimpleGlyph({{{50, 0}, {450, 0}, {450, 700}, {50, 700}}});
  const std::string triangle =
      SimpleGlyph({{{0, 0}, {500, 0}, {250, 700}},
                   {{100, 100, true}, {250, 0, false}, {400, 100, true}, {250, 400, true}}});
  font.glyphs = {box, "", triangle, CompositeGlyph({{2, 0, 0}, {2, 500, 0}}, 0, 0, 1000, 700),
                 CompositeGlyph({{2, 0, 0, 0x2000}}, 0, 0, 250, 350)};
  font.advances = {500, 300, 520, 1020, 260};
  font.characters = {{32, 1}, {65, 2}, {66, 3}, {67, 4}};
  return font;
}

// The damaged fonts a planted file may be. Each is SampleFont with one fault:
// loca sends glyph 2 ('A') a gigabyte past the end of the file;
inline std::string LocaFarPastEnd() {
  Font font = SampleFont();
  font.longLoca = true;
  std::string file = Build(font);
  const uint32_t loca = TableOffset(file, "loca");
  Patch32(&file, loca + 2 * 4, 0x40000000);
  for (uint32_t i = 3; i <= 5; ++i) Patch32(&file, loca + i * 4, 0x40000100);
  return file;
}
// the last glyph ('C') starts 4 bytes before the end of glyf (the file's last
// table) and ends 60 bytes past it;
inline std::string LocaJustPastEnd() {
  std::string file = Build(SampleFont());
  const uint32_t loca = TableOffset(file, "loca");
  const uint32_t glyfSize = static_cast<uint32_t>(file.size()) - TableOffset(file, "glyf");
  Patch16(&file, loca + 4 * 2, (glyfSize - 4) / 2);
  Patch16(&file, loca + 5 * 2, (glyfSize + 60) / 2);
  return file;
}
// glyph 3 ('B') is a composite of itself.
inline std::string SelfComposite() {
  Font font = SampleFont();
  font.glyphs[3] = CompositeGlyph({{3, 0, 0}}, 0, 0, 500, 700);
  return Build(font);
}

// Sound fonts that are costly to rasterise, in lines of 1000 units. Glyph 0
// is empty; glyph 1 draws the codes named.
inline std::string WithGlyph(const std::string& glyph, uint16_t firstCode, uint16_t lastCode) {
  Font font;
  font.glyphs = {"", glyph};
  for (uint32_t code = firstCode; code <= lastCode; ++code) {
    font.characters[static_cast<uint16_t>(code)] = 1;
  }
  return Build(font);
}
// A zigzag of `points` corners between x = x0 and x0 + width, from y =
// -height to +height; with `curves` every other corner is a control point.
inline std::string Zigzag(int points, int16_t height, int16_t width, bool curves, int16_t x0 = 0) {
  Contour zigzag;
  for (int i = 0; i < points; ++i) {
    const bool up = i % 2 != 0;
    zigzag.push_back({static_cast<int16_t>(up ? x0 + width : x0),
                      static_cast<int16_t>(up ? height : -height), !(curves && up)});
  }
  return SimpleGlyph({zigzag});
}
// A simple glyph with its header box's left and right edges moved (an
// outline may lie beside its box by as much as a line's height).
inline std::string WithBox(std::string glyph, int16_t xMin, int16_t xMax) {
  Patch16(&glyph, 2, static_cast<uint16_t>(xMin));
  Patch16(&glyph, 6, static_cast<uint16_t>(xMax));
  return glyph;
}
// One thin sliver, a little off the vertical, 35 lines tall and 21 lines
// right of its box's left edge: at 44 pixels stb_truetype's rasteriser fails
// its own check on it (a rounding of its slope; "sy1 > y_final-0.01f").
inline std::string FarSliver() {
  return WithGlyph(
      WithBox(SimpleGlyph({{{21744, -17036}, {21750, 18490}, {21753, 18490}, {21747, -17036}}}), 0,
              21753),
      'A', 'A');
}

// A simple glyph of one contour of 65,536 points, all at the origin: its
// flags in runs of 256 that move by nothing, no coordinate bytes, 526 bytes
// in all.
inline std::string DenseGlyph() {
  std::string g;
  Put16(&g, 1);
  for (int v = 0; v < 4; ++v) Put16(&g, 0);
  Put16(&g, 65535);  // the contour's last point
  Put16(&g, 0);      // no instructions
  for (int run = 0; run < 256; ++run) {
    g.push_back(1 | 8 | 16 | 32);  // on the curve, repeated, x and y unchanged
    g.push_back(static_cast<char>(255));
  }
  return g;
}
// As many dense glyphs as a font of at most `bytes` bytes holds (at most
// 65,534 of them after the empty glyph 0); 'A' draws the first.
inline std::string DenseFont(uint64_t bytes) {
  Font font;
  font.longLoca = true;
  font.glyphs = {""};
  const std::string dense = DenseGlyph();
  // The glyph, its loca and hmtx entries; some 600 bytes for the rest.
  const uint64_t each = dense.size() + 4 + 4;
  const uint64_t count = bytes > 600 ? std::min<uint64_t>((bytes - 600) / each, 65534) : 0;
  font.glyphs.resize(count + 1, dense);
  font.characters = {{'A', 1}};
  return Build(font);
}

}  // namespace ttf
