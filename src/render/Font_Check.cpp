// The check a TrueType file passes before stb_truetype reads it. stb_truetype
// trusts every offset and count in a font: it reads where `loca` points,
// follows composite glyphs into any glyph they name (itself too) and decodes
// outlines without looking at where the glyph ends. So everything it will read
// for the calls this engine makes (the font's set-up, the glyph lookup for a
// code, a glyph's metrics, box and outline, and the rasteriser's work on that
// outline) is walked here first, the way it walks it, with every read bounded.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kv_QuitLook.h"
#include "render/Font.h"
#include "std/stdFormat.h"

namespace {

// How deep composite glyphs may nest (stb_truetype recurses once a level).
constexpr int kNestingMost = 8;
// The most outline points one glyph may come to with its components put
// together (a simple glyph has at most 65,536 points and 2 more per contour).
constexpr uint64_t kOutlinePointsMost = uint64_t{1} << 17;
// The most points stb_truetype may copy while it puts one glyph's components
// together: it grows the outline by a copy for each component.
constexpr uint64_t kAssemblyCopiesMost = uint64_t{1} << 22;

uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
int16_t S16(const uint8_t* p) {
  return static_cast<int16_t>(U16(p));
}
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

struct Table {
  uint32_t offset = 0;
  uint32_t length = 0;
  bool present() const { return offset != 0; }
};

// A table as stb_truetype finds it: the first record with the tag, and one at
// offset 0 counts as missing. The directory itself was checked before.
Table FindTable(const uint8_t* data, uint32_t fontStart, const char* tag) {
  const uint32_t tables = U16(data + fontStart + 4);
  for (uint32_t i = 0; i < tables; ++i) {
    const uint8_t* record = data + fontStart + 12 + 16 * i;
    if (std::memcmp(record, tag, 4) == 0) return {U32(record + 8), U32(record + 12)};
  }
  return {};
}

struct Box {
  bool any = false;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  void Add(double x, double y) {
    x0 = any ? std::min(x0, x) : x;
    y0 = any ? std::min(y0, y) : y;
    x1 = any ? std::max(x1, x) : x;
    y1 = any ? std::max(y1, y) : y;
    any = true;
  }
};

struct GlyphFacts {
  enum State : uint8_t { kUnseen, kOpen, kDone } state = kUnseen;
  uint8_t height = 0;   // composite levels below and including this glyph
  uint64_t points = 0;  // outline points stb_truetype allocates for it
  uint64_t copies = 0;  // points it copies to put it together
  Box outline;          // the box of its points
  Box values;           // ... and of the origin, which line segments carry as control point
};

class Checker {
 public:
  Checker(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}

  std::string Check(int offset);
  // After a check that passed: the outline points of each glyph and the
  // points copied to put it together.
  std::vector<HdFontOutline> Outlines() const {
    std::vector<HdFontOutline> outlines(facts_.size());
    for (size_t i = 0; i < facts_.size(); ++i) {
      outlines[i] = {static_cast<uint32_t>(facts_[i].points),
                     static_cast<uint32_t>(facts_[i].copies)};
    }
    return outlines;
  }

 private:
  std::string CheckDirectory(int offset);
  std::string CheckCmap(const Table& cmap);
  std::string CheckCmapSubtable(uint64_t at, uint64_t end);
  std::string CheckLoca();
  std::string CheckGlyph(uint32_t glyph, int depth);
  std::string CheckSimple(uint32_t glyph, const uint8_t* g, uint32_t length, int contours);
  std::string CheckComposite(uint32_t glyph, const uint8_t* g, uint32_t length, int depth);
  std::string CheckAgainstHeader(uint32_t glyph, const uint8_t* g);
  // The glyph's bytes inside glyf ([start, end) relative to the file); equal for an empty glyph.
  void GlyphBytes(uint32_t glyph, uint32_t* start, uint32_t* end) const;

  const uint8_t* data_;
  uint32_t size_;
  Table loca_, glyf_;
  uint32_t glyphCount_ = 0;
  int locaFormat_ = 0;
  int lineHeight_ = 0;  // ascender - descender, in font units
  std::vector<GlyphFacts> facts_;
  // A simple glyph's flags, a run of points to each flag and its repeat count
  // (kept from glyph to glyph).
  struct FlagRun {
    uint8_t flag;
    uint32_t first, count;  // its points
  };
  std::vector<FlagRun> runs_;
};

std::string Checker::CheckDirectory(int offset) {
  if (offset < 0 || static_cast<uint64_t>(offset) + 12 > size_) return "no table directory";
  const uint8_t* p = data_ + offset;
  const uint32_t tables = U16(p + 4);
  if (static_cast<uint64_t>(offset) + 12 + 16ull * tables > size_) {
    return "the table directory runs past the end of the file";
  }
  for (uint32_t i = 0; i < tables; ++i) {
    const uint8_t* record = p + 12 + 16 * i;
    if (static_cast<uint64_t>(U32(record + 8)) + U32(record + 12) > size_) {
      // The tag goes to the log: bytes other than printable ASCII show as '?'.
      char tag[5] = {};
      for (int c = 0; c < 4; ++c) tag[c] = record[c] >= 0x20 && record[c] < 0x7f ? record[c] : '?';
      return std_Format("the '%s' table runs past the end of the file", tag);
    }
  }
  return {};
}

// stb_truetype takes the last Unicode subtable the cmap lists (platform 0, or
// platform 3 with encoding 1 or 10) and searches it for every code asked.
std::string Checker::CheckCmap(const Table& cmap) {
  const uint64_t end = uint64_t{cmap.offset} + cmap.length;
  if (cmap.length < 4) return "the 'cmap' table is too short";
  const uint32_t records = U16(data_ + cmap.offset + 2);
  if (4 + 8ull * records > cmap.length) return "the 'cmap' records run past their table";
  uint64_t chosen = 0;
  for (uint32_t i = 0; i < records; ++i) {
    const uint8_t* record = data_ + cmap.offset + 4 + 8 * i;
    const uint16_t platform = U16(record), encoding = U16(record + 2);
    if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) {
      chosen = uint64_t{cmap.offset} + U32(record + 4);
    }
  }
  if (chosen == 0) return "no Unicode character map";
  return CheckCmapSubtable(chosen, end);
}

std::string Checker::CheckCmapSubtable(uint64_t at, uint64_t end) {
  auto inside = [&](uint64_t bytes) { return at + bytes <= end; };
  if (!inside(4)) return "the character map runs past its table";
  const uint8_t* p = data_ + at;
  const uint16_t format = U16(p);
  switch (format) {
    case 0: {
      const uint16_t bytes = U16(p + 2);
      if (bytes > 6 && !inside(bytes)) return "the character map runs past its table";
      return {};
    }
    case 6: {
      if (!inside(10) || !inside(10 + 2ull * U16(p + 8))) {
        return "the character map runs past its table";
      }
      return {};
    }
    case 4: {
      if (!inside(14)) return "the character map runs past its table";
      const uint32_t segments = U16(p + 6) >> 1;
      const uint32_t searchRange = U16(p + 8) >> 1;
      const uint32_t entrySelector = U16(p + 10);
      const uint32_t rangeShift = U16(p + 12) >> 1;
      if (segments == 0) return "a character map without segments";
      // The search steps through the segments by these three fields; only the
      // values that follow from the segment count keep it among them.
      uint32_t power = 1, log = 0;
      while (power * 2 <= segments) {
        power *= 2;
        ++log;
      }
      if (searchRange != power || entrySelector != log || rangeShift != segments - power) {
        return "the character map's search fields do not match its segments";
      }
      if (!inside(16 + 8ull * segments)) return "the character map runs past its table";
      const uint64_t ends = 14, starts = 16 + 2ull * segments, rangeOffsets = 16 + 6ull * segments;
      for (uint32_t s = 0; s < segments; ++s) {
        const uint32_t last = U16(p + ends + 2 * s), first = U16(p + starts + 2 * s);
        const uint32_t rangeOffset = U16(p + rangeOffsets + 2 * s);
        if (rangeOffset == 0 || first > last) continue;
        // The glyph of the segment's last code is read from here.
        const uint64_t lastRead = rangeOffsets + 2ull * s + rangeOffset + 2ull * (last - first);
        if (!inside(lastRead + 2)) return "a character map range runs past its table";
      }
      return {};
    }
    case 12:
    case 13: {
      if (!inside(16) || !inside(16 + 12ull * U32(p + 12))) {
        return "the character map runs past its table";
      }
      return {};
    }
    default:
      return std_Format("a character map of format %u", format);
  }
}

// Every entry inside its table and inside glyf, none before the one ahead of it.
std::string Checker::CheckLoca() {
  const uint64_t entry = locaFormat_ == 0 ? 2 : 4;
  if ((uint64_t{glyphCount_} + 1) * entry > loca_.length) {
    return std_Format("'loca' is too short for %u glyphs", glyphCount_);
  }
  uint64_t last = 0;
  for (uint32_t i = 0; i <= glyphCount_; ++i) {
    const uint8_t* p = data_ + loca_.offset + i * entry;
    const uint64_t at = locaFormat_ == 0 ? uint64_t{U16(p)} * 2 : U32(p);
    if (at < last) return std_Format("'loca' entry %u goes back", i);
    if (at > glyf_.length) return std_Format("'loca' entry %u points past 'glyf'", i);
    last = at;
  }
  return {};
}

void Checker::GlyphBytes(uint32_t glyph, uint32_t* start, uint32_t* end) const {
  const uint8_t* p = data_ + loca_.offset;
  if (locaFormat_ == 0) {
    *start = glyf_.offset + U16(p + glyph * 2) * 2u;
    *end = glyf_.offset + U16(p + glyph * 2 + 2) * 2u;
  } else {
    *start = glyf_.offset + U32(p + glyph * 4);
    *end = glyf_.offset + U32(p + glyph * 4 + 4);
  }
}

std::string Checker::CheckGlyph(uint32_t glyph, int depth) {
  GlyphFacts& facts = facts_[glyph];
  if (facts.state == GlyphFacts::kDone) return {};
  if (facts.state == GlyphFacts::kOpen) return std_Format("glyph %u contains itself", glyph);
  if (depth > kNestingMost) return std_Format("composite glyphs nest deeper than %d", kNestingMost);
  facts.state = GlyphFacts::kOpen;
  uint32_t start = 0, end = 0;
  GlyphBytes(glyph, &start, &end);
  std::string why;
  if (end > start) {
    const uint32_t length = end - start;
    const uint8_t* g = data_ + start;
    if (length < 10) return std_Format("glyph %u is shorter than its header", glyph);
    const int contours = S16(g);
    if (contours > 0) {
      why = CheckSimple(glyph, g, length, contours);
    } else if (contours < 0) {
      why = CheckComposite(glyph, g, length, depth);
    }
    if (why.empty() && contours != 0) why = CheckAgainstHeader(glyph, g);
  }
  facts_[glyph].state = GlyphFacts::kDone;
  return why;
}

// Flags, then x, then y, as stb_truetype decodes them; then its walk over the
// contours, which reads the point after a contour's first when that one is off
// the curve. A flag and its repeat count make a run of points; a run that
// does not move on an axis takes no bytes there, so a glyph of a few hundred
// bytes may hold 65,536 points: each axis and the walk go run by run, and
// the check of a glyph costs what its bytes do, not what its points do.
std::string Checker::CheckSimple(uint32_t glyph, const uint8_t* g, uint32_t length, int contours) {
  const uint64_t endsAt = 10;
  uint64_t at = endsAt + 2ull * contours;
  if (at + 2 > length) return std_Format("glyph %u: its contours run past the glyph", glyph);
  at += 2 + U16(g + at);  // the instructions
  if (at > length) return std_Format("glyph %u: its instructions run past the glyph", glyph);
  const uint32_t points = 1u + U16(g + endsAt + 2ull * contours - 2);

  std::vector<FlagRun>& runs = runs_;
  runs.clear();
  for (uint32_t i = 0; i < points;) {
    if (at >= length) return std_Format("glyph %u: its flags run past the glyph", glyph);
    const uint8_t flag = g[at++];
    uint32_t count = 1;
    if (flag & 8) {
      if (at >= length) return std_Format("glyph %u: its flags run past the glyph", glyph);
      count += g[at++];
    }
    count = std::min(count, points - i);
    runs.push_back({flag, i, count});
    i += count;
  }
  // Each axis's least and greatest coordinate (a point's is kept in 16 bits).
  int16_t least[2] = {}, most[2] = {};
  for (int axis = 0; axis < 2; ++axis) {
    const uint8_t shortBit = axis == 0 ? 2 : 4, sameBit = axis == 0 ? 16 : 32;
    int32_t value = 0;
    bool any = false;
    auto note = [&](int32_t v) {
      const auto kept = static_cast<int16_t>(v);
      least[axis] = any ? std::min(least[axis], kept) : kept;
      most[axis] = any ? std::max(most[axis], kept) : kept;
      any = true;
    };
    for (const FlagRun& run : runs) {
      if (run.flag & shortBit) {
        for (uint32_t n = 0; n < run.count; ++n) {
          if (at + 1 > length) return std_Format("glyph %u: its points run past the glyph", glyph);
          const int32_t delta = g[at++];
          value += (run.flag & sameBit) ? delta : -delta;
          note(value);
        }
      } else if (!(run.flag & sameBit)) {
        for (uint32_t n = 0; n < run.count; ++n) {
          if (at + 2 > length) return std_Format("glyph %u: its points run past the glyph", glyph);
          value += S16(g + at);
          at += 2;
          note(value);
        }
      } else {
        note(value);  // the whole run stays where it is
      }
    }
  }
  // The walk: from each contour's first point (the one after the previous
  // contour's end); an end that goes back leaves the rest of the points unwalked.
  size_t r = 0;
  auto flagOf = [&](uint32_t point) {  // points asked in rising order
    while (runs[r].first + runs[r].count <= point) ++r;
    return runs[r].flag;
  };
  uint32_t i = 0, nextStart = 0, contour = 0;
  while (nextStart >= i && nextStart < points) {
    i = nextStart;
    if (!(flagOf(i) & 1)) {
      if (i + 1 >= points) {
        return std_Format("glyph %u: a contour starts off the curve at its last point", glyph);
      }
      if (flagOf(i + 1) & 1) ++i;
    }
    if (contour >= static_cast<uint32_t>(contours)) break;  // only out-of-order ends get here
    nextStart = 1u + U16(g + endsAt + 2 * contour);
    ++contour;
    ++i;
  }

  GlyphFacts& facts = facts_[glyph];
  facts.height = 0;
  facts.points = points + 2ull * contours;
  facts.copies = 0;
  facts.values.Add(0, 0);
  facts.outline.Add(least[0], least[1]);
  facts.outline.Add(most[0], most[1]);
  facts.values.Add(least[0], least[1]);
  facts.values.Add(most[0], most[1]);
  return {};
}

// Components as stb_truetype reads them: flags, glyph, offsets (it takes no
// other placement), then one of the three scale forms, the first its flags name.
std::string Checker::CheckComposite(uint32_t glyph, const uint8_t* g, uint32_t length, int depth) {
  uint64_t at = 10;
  uint64_t points = 0, copies = 0;
  int height = 1;
  Box outline, values;
  bool more = true;
  while (more) {
    if (at + 4 > length) return std_Format("glyph %u: a component runs past the glyph", glyph);
    const uint16_t flags = U16(g + at);
    const uint16_t part = U16(g + at + 2);
    at += 4;
    if (!(flags & 2)) return std_Format("glyph %u: a component placed by matching points", glyph);
    const uint64_t offsetBytes = (flags & 1) ? 4 : 2;
    const uint64_t scaleBytes = (flags & 8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0;
    if (at + offsetBytes + scaleBytes > length) {
      return std_Format("glyph %u: a component runs past the glyph", glyph);
    }
    double m[6] = {1, 0, 0, 1, 0, 0};
    if (flags & 1) {
      m[4] = S16(g + at);
      m[5] = S16(g + at + 2);
    } else {
      m[4] = static_cast<int8_t>(g[at]);
      m[5] = static_cast<int8_t>(g[at + 1]);
    }
    at += offsetBytes;
    const uint8_t* s = g + at;
    if (flags & 8) {
      m[0] = m[3] = S16(s) / 16384.0;
    } else if (flags & 0x40) {
      m[0] = S16(s) / 16384.0;
      m[3] = S16(s + 2) / 16384.0;
    } else if (flags & 0x80) {
      m[0] = S16(s) / 16384.0;
      m[1] = S16(s + 2) / 16384.0;
      m[2] = S16(s + 4) / 16384.0;
      m[3] = S16(s + 6) / 16384.0;
    }
    at += scaleBytes;
    more = (flags & 0x20) != 0;

    if (part >= glyphCount_) continue;  // stb_truetype draws nothing for it
    std::string why = CheckGlyph(part, depth + 1);
    if (!why.empty()) return why;
    const GlyphFacts& child = facts_[part];
    if (child.points == 0) continue;
    height = std::max(height, child.height + 1);
    if (height > kNestingMost)
      return std_Format("composite glyphs nest deeper than %d", kNestingMost);
    points += child.points;
    copies += child.copies + points;
    if (points > kOutlinePointsMost || copies > kAssemblyCopiesMost) {
      return std_Format("glyph %u: its components come to too many points", glyph);
    }
    // stb_truetype places each coordinate (and the origin of line segments)
    // at scale * (matrix * point + offset) and keeps it in 16 bits; a box's
    // corners bound where its inside goes.
    const double sx = std::sqrt(m[0] * m[0] + m[1] * m[1]);
    const double sy = std::sqrt(m[2] * m[2] + m[3] * m[3]);
    auto place = [&](const Box& from, Box* to) {
      const double corners[4][2] = {
          {from.x0, from.y0}, {from.x0, from.y1}, {from.x1, from.y0}, {from.x1, from.y1}};
      for (const auto& c : corners) {
        const double x = sx * (m[0] * c[0] + m[2] * c[1] + m[4]);
        const double y = sy * (m[1] * c[0] + m[3] * c[1] + m[5]);
        if (!(std::fabs(x) <= 32767.0 && std::fabs(y) <= 32767.0)) return false;
        to->Add(x, y);
      }
      return true;
    };
    if (!place(child.values, &values)) {
      return std_Format("glyph %u: a component is placed outside the coordinate range", glyph);
    }
    if (child.outline.any) place(child.outline, &outline);
  }
  GlyphFacts& facts = facts_[glyph];
  facts.height = static_cast<uint8_t>(height);
  facts.points = points;
  facts.copies = copies;
  facts.outline = outline;
  facts.values = values;
  return {};
}

// The bitmap stb_truetype rasterises into is the size of the glyph's header
// box, but it flattens the whole outline first: an outline far outside that
// box (at the scale the box allows) would cost memory and time without end.
// A font line's height of margin around the box is allowed.
std::string Checker::CheckAgainstHeader(uint32_t glyph, const uint8_t* g) {
  const Box& box = facts_[glyph].outline;
  if (!box.any) return {};
  const double margin = lineHeight_;
  const double x0 = S16(g + 2), y0 = S16(g + 4), x1 = S16(g + 6), y1 = S16(g + 8);
  if (box.x0 < x0 - margin || box.y0 < y0 - margin || box.x1 > x1 + margin ||
      box.y1 > y1 + margin) {
    return std_Format("glyph %u: its outline lies far outside its box", glyph);
  }
  return {};
}

std::string Checker::Check(int offset) {
  std::string why = CheckDirectory(offset);
  if (!why.empty()) return why;
  const uint32_t start = static_cast<uint32_t>(offset);
  const Table cmap = FindTable(data_, start, "cmap"), head = FindTable(data_, start, "head");
  const Table hhea = FindTable(data_, start, "hhea"), hmtx = FindTable(data_, start, "hmtx");
  const Table maxp = FindTable(data_, start, "maxp");
  loca_ = FindTable(data_, start, "loca");
  glyf_ = FindTable(data_, start, "glyf");
  if (!glyf_.present() || !loca_.present()) return "no TrueType outlines ('glyf' and 'loca')";
  if (!cmap.present() || !head.present() || !hhea.present() || !hmtx.present()) {
    return "a required table is missing";
  }
  if (head.length < 54) return "the 'head' table is too short";
  if (hhea.length < 36) return "the 'hhea' table is too short";
  if (maxp.present() && maxp.length < 6) return "the 'maxp' table is too short";

  locaFormat_ = U16(data_ + head.offset + 50);
  if (locaFormat_ > 1) return std_Format("'loca' of format %d", locaFormat_);
  glyphCount_ = maxp.present() ? U16(data_ + maxp.offset + 4) : 0xffff;
  if (glyphCount_ == 0) return "no glyphs";
  lineHeight_ = S16(data_ + hhea.offset + 4) - S16(data_ + hhea.offset + 6);
  if (lineHeight_ <= 0) return "no line height (ascender not above descender)";
  why = CheckLoca();
  if (!why.empty()) return why;

  // Metrics: a glyph past the long records takes the last advance and a
  // bearing of its own.
  const uint32_t longMetrics = U16(data_ + hhea.offset + 34);
  if (longMetrics == 0) return "no horizontal metrics";
  const uint64_t metricBytes = glyphCount_ <= longMetrics
                                   ? 4ull * glyphCount_
                                   : 4ull * longMetrics + 2ull * (glyphCount_ - longMetrics);
  if (metricBytes > hmtx.length) return "'hmtx' is too short for its glyphs";

  why = CheckCmap(cmap);
  if (!why.empty()) return why;
  facts_.assign(glyphCount_, GlyphFacts{});
  // A font of megabytes takes a while: a quit request ends the check, and the
  // font is not used.
  kvQuitLook quit(1024);
  for (uint32_t glyph = 0; glyph < glyphCount_; ++glyph) {
    why = CheckGlyph(glyph, 0);
    if (!why.empty()) return why;
    if (quit.Pending()) return "the program is quitting";
  }
  return {};
}

}  // namespace

std::string HdFont_CheckFile(const uint8_t* data, uint32_t size, int offset,
                             std::vector<HdFontOutline>* outlines) {
  if (!data) return "no data";
  Checker checker(data, size);
  std::string why = checker.Check(offset);
  if (why.empty() && outlines) *outlines = checker.Outlines();
  return why;
}
