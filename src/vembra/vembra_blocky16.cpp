// The Blocky16 video decoder.
#include "vembra/vembra_blocky16.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vembra/vembra_Services.h"
#include "vembra/vembra_animplay.h"

namespace {

// One signed byte per component; kMotion below uses this pair for each of the opcodes that copy a
// block from reference2.
struct Vector2 {
  int8_t dx, dy;
};

// Motion vectors of opcodes 0..244: (dx, dy) in pixels.
constexpr Vector2 kMotion[kBl16MotionVectors] = {
    {0, 0}, {-1, -43}, {6, -43}, {-9, -42}, {13, -41}, {-16, -40},
    {19, -39}, {-23, -36}, {26, -34}, {-2, -33}, {4, -33}, {-29, -32},
    {-9, -32}, {11, -31}, {-16, -29}, {32, -29}, {18, -28}, {-34, -26},
    {-22, -25}, {-1, -25}, {3, -25}, {-7, -24}, {8, -24}, {24, -23},
    {36, -23}, {-12, -22}, {13, -21}, {-38, -20}, {0, -20}, {-27, -19},
    {-4, -19}, {4, -19}, {-17, -18}, {-8, -17}, {8, -17}, {18, -17},
    {28, -17}, {39, -17}, {-12, -15}, {12, -15}, {-21, -14}, {-1, -14},
    {1, -14}, {-41, -13}, {-5, -13}, {5, -13}, {21, -13}, {-31, -12},
    {-15, -11}, {-8, -11}, {8, -11}, {15, -11}, {-2, -10}, {1, -10},
    {31, -10}, {-23, -9}, {-11, -9}, {-5, -9}, {4, -9}, {11, -9},
    {42, -9}, {6, -8}, {24, -8}, {-18, -7}, {-7, -7}, {-3, -7},
    {-1, -7}, {2, -7}, {18, -7}, {-43, -6}, {-13, -6}, {-4, -6},
    {4, -6}, {8, -6}, {-33, -5}, {-9, -5}, {-2, -5}, {0, -5},
    {2, -5}, {5, -5}, {13, -5}, {-25, -4}, {-6, -4}, {-3, -4},
    {3, -4}, {9, -4}, {-19, -3}, {-7, -3}, {-4, -3}, {-2, -3},
    {-1, -3}, {0, -3}, {1, -3}, {2, -3}, {4, -3}, {6, -3},
    {33, -3}, {-14, -2}, {-10, -2}, {-5, -2}, {-3, -2}, {-2, -2},
    {-1, -2}, {0, -2}, {1, -2}, {2, -2}, {3, -2}, {5, -2},
    {7, -2}, {14, -2}, {19, -2}, {25, -2}, {43, -2}, {-7, -1},
    {-3, -1}, {-2, -1}, {-1, -1}, {0, -1}, {1, -1}, {2, -1},
    {3, -1}, {10, -1}, {-5, 0}, {-3, 0}, {-2, 0}, {-1, 0},
    {1, 0}, {2, 0}, {3, 0}, {5, 0}, {7, 0}, {-10, 1},
    {-7, 1}, {-3, 1}, {-2, 1}, {-1, 1}, {0, 1}, {1, 1},
    {2, 1}, {3, 1}, {-43, 2}, {-25, 2}, {-19, 2}, {-14, 2},
    {-5, 2}, {-3, 2}, {-2, 2}, {-1, 2}, {0, 2}, {1, 2},
    {2, 2}, {3, 2}, {5, 2}, {7, 2}, {10, 2}, {14, 2},
    {-33, 3}, {-6, 3}, {-4, 3}, {-2, 3}, {-1, 3}, {0, 3},
    {1, 3}, {2, 3}, {4, 3}, {19, 3}, {-9, 4}, {-3, 4},
    {3, 4}, {7, 4}, {25, 4}, {-13, 5}, {-5, 5}, {-2, 5},
    {0, 5}, {2, 5}, {5, 5}, {9, 5}, {33, 5}, {-8, 6},
    {-4, 6}, {4, 6}, {13, 6}, {43, 6}, {-18, 7}, {-2, 7},
    {0, 7}, {2, 7}, {7, 7}, {18, 7}, {-24, 8}, {-6, 8},
    {-42, 9}, {-11, 9}, {-4, 9}, {5, 9}, {11, 9}, {23, 9},
    {-31, 10}, {-1, 10}, {2, 10}, {-15, 11}, {-8, 11}, {8, 11},
    {15, 11}, {31, 12}, {-21, 13}, {-5, 13}, {5, 13}, {41, 13},
    {-1, 14}, {1, 14}, {21, 14}, {-12, 15}, {12, 15}, {-39, 17},
    {-28, 17}, {-18, 17}, {-8, 17}, {8, 17}, {17, 18}, {-4, 19},
    {0, 19}, {4, 19}, {27, 19}, {38, 20}, {-13, 21}, {12, 22},
    {-36, 23}, {-24, 23}, {-8, 24}, {7, 24}, {-3, 25}, {1, 25},
    {22, 25}, {34, 26}, {-18, 28}, {-32, 29}, {16, 29}, {-11, 31},
    {9, 32}, {29, 32}, {-4, 33}, {2, 33}, {-26, 34},
};

// The 16 edge points of the pattern tables.
constexpr int8_t kEdge4X[16] = {0, 1, 2, 3, 3, 3, 3, 2, 1, 0, 0, 0, 1, 2, 2, 1};
constexpr int8_t kEdge4Y[16] = {0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 2, 1, 1, 1, 2, 2};
// The 8x8 points lie on the block's border only, so every pattern line of an 8x8 block runs from
// edge to edge; the 4x4 points above also include four inner points.
constexpr int8_t kEdge8X[16] = {0, 2, 5, 7, 7, 7, 7, 7, 7, 5, 2, 0, 0, 0, 0, 0};
constexpr int8_t kEdge8Y[16] = {0, 0, 0, 0, 1, 3, 4, 6, 7, 7, 7, 7, 6, 4, 3, 1};

// The direction in which the marked area spreads from each point of a pattern line toward the
// block's edge; kNone marks the line point alone.
enum Run : uint8_t { kUp, kDown, kLeft, kRight, kNone };
// The run each line point marks, by the edge classes of the two end points.
constexpr Run kRuns[5][5] = {{kUp, kRight, kUp, kUp, kUp},
                             {kRight, kDown, kDown, kDown, kDown},
                             {kUp, kDown, kLeft, kUp, kLeft},
                             {kUp, kDown, kUp, kRight, kRight},
                             {kUp, kDown, kLeft, kRight, kNone}};

// Sorts a point by the edge it lies on: 0 top row, 1 bottom row, 2 left column, 3 right column, 4
// inside. Rows are tested first, so a corner counts as top or bottom: with n = 4, (0,0) is class 0
// and (0,2) is class 2.
int EdgeClass(int x, int y, int n) {
  if (y == 0) return 0;
  if (y == n - 1) return 1;
  if (x == 0) return 2;
  if (x == n - 1) return 3;
  return 4;
}

// List A of pattern 16 x i + j: the line from point i to point j, each line
// point with its run toward the block's edge.
uint64_t MakePattern(int n, int p) {
  const int8_t* ex = n == 4 ? kEdge4X : kEdge8X;
  const int8_t* ey = n == 4 ? kEdge4Y : kEdge8Y;
  // The high nibble picks the start point i and the low nibble the end point j: with n = 8 and p =
  // 0x25, point 2 is (5,0) and point 5 is (7,3).
  const int xp = ex[p >> 4], yp = ey[p >> 4], xq = ex[p & 15], yq = ey[p & 15];
  // For that example the classes are 0 and 3, so the run is kRuns[0][3], kUp.
  const Run run = kRuns[EdgeClass(xp, yp, n)][EdgeClass(xq, yq, n)];
  // The larger of the two coordinate distances, so the line gets s + 1 points without gaps; the
  // example gives max(2,3) = 3, four points.
  const int s = std::max(std::abs(xp - xq), std::abs(yp - yq));
  uint64_t mask = 0;
  // Bits are numbered row by row, y * n + x, so a 4x4 mask uses only the low 16 bits.
  const auto mark = [&](int x, int y) { mask |= uint64_t(1) << (y * n + x); };
  for (int k = 0; k <= s; ++k) {
    // Steps from q at k = 0 to p at k = s, rounding to nearest by adding s / 2. In the example, k
    // = 1 gives x = (14 + 5 + 1) / 3 = 6 and y = (6 + 0 + 1) / 3 = 2. kUp then marks (6,0), (6,1)
    // and (6,2). When i equals j, s is 0 and only that one point is used.
    const int x = s == 0 ? xp : (xq * (s - k) + xp * k + s / 2) / s;
    const int y = s == 0 ? yp : (yq * (s - k) + yp * k + s / 2) / s;
    switch (run) {
      case kUp:
        for (int r = 0; r <= y; ++r) mark(x, r);
        break;
      case kDown:
        for (int r = y; r < n; ++r) mark(x, r);
        break;
      case kLeft:
        for (int c = 0; c <= x; ++c) mark(c, y);
        break;
      case kRight:
        for (int c = x; c < n; ++c) mark(c, y);
        break;
      case kNone:
        mark(x, y);
        break;
    }
  }
  return mask;
}

// Every 4x4 and 8x8 mask, indexed by the pattern byte of opcodes 247 and 248, computed once rather
// than per block.
struct PatternTables {
  std::array<uint16_t, 256> four;
  std::array<uint64_t, 256> eight;
  PatternTables() {
    for (int p = 0; p < 256; ++p) {
      // The 4x4 mask never sets a bit above 15, so narrowing it to 16 bits loses nothing.
      four[size_t(p)] = uint16_t(MakePattern(4, p));
      eight[size_t(p)] = MakePattern(8, p);
    }
  }
};

// A function-local static, so it is built on first use with the language's once-only
// initialisation; CreateBuffers calls this early, so the cost is not paid in the middle of a
// frame.
const PatternTables& Patterns() {
  static const PatternTables tables;
  return tables;
}

// Little-endian reads; the caller ensures the bytes exist. LE16s sign-extends, so bytes FF FF read
// as -1.
uint16_t LE16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}
int32_t LE16s(const uint8_t* p) {
  return int16_t(LE16(p));
}
uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The one decoder state of the module: a single movie is decoded at a time, and its three picture
// buffers trade roles through the indices below rather than by copying.
struct DecoderState {
  VembraBitmapTable* bitmap = nullptr;
  VembraMemory* memory = nullptr;
  std::array<VembraBitmap*, 3> buffers{};
  // Indices into buffers: the frame is written into current, while the opcodes read reference2 and
  // reference1. Decode rotates these roles after each in-order frame.
  int current = 0, reference2 = 1, reference1 = 2;
  VembraBitmap* output = nullptr;  // the buffer that holds the last picture
  // -1 means no frame yet, so the next frame only counts as following when its sequence is 0.
  int32_t lastSequence = -1;
  int32_t pixels = 0;  // of one buffer
  int32_t type = 0;
  // Pixel offsets of the motion vectors for the row width motionWidth; BuildMotion recomputes them
  // only when the width changes.
  std::array<int32_t, kBl16MotionVectors> motion{};
  int32_t motionWidth = -1;
  uint16_t* remap = nullptr;  // 65536 entries
  bool remapBuilt = false;
  // The target shifts the remap table was built for; -1 never matches a real shift, so the table
  // is always built once.
  int32_t remapShifts[3] = {-1, -1, -1};
  // Set by vembra_blocky16_Configure; when non-null it replaces the default blit and its return
  // value becomes Decode's result.
  Bl16OutputHook hook = nullptr;
  // Scratch memory: 16-bit half-size pixels for methods 1 and 7, and byte colour indices for
  // method 8.
  std::vector<uint8_t> half;  // the source of a half-resolution picture
};

DecoderState g_dec;

// Published by vembra_blocky16_Register and withdrawn by Unregister.
const char kModuleKey[] = "ORNMODULE=vembra_blocky16_flobdec";
const char kDecoderKey[] = "FLOBDEC=vembra_blocky16";

// Reads the coded data of one method-2 frame into the current buffer.
struct BlockCursor {
  // Reads never pass end: Byte and Word return false instead, and that failure ends the frame.
  const uint8_t* data;
  const uint8_t* end;
  uint16_t* current;
  const uint16_t* reference2;
  const uint16_t* reference1;
  // Used as the row stride in pixels for the current buffer and both references.
  int32_t width;
  int32_t pixels;
  const int32_t* motion;
  // table holds 256 colours read from payload offset 40, indexed by opcodes 247 and 253. cache
  // holds four colours from offset 24, used by opcodes 249 to 252.
  uint16_t table[256];
  uint16_t cache[4];

  bool Byte(uint8_t* out) {
    if (data >= end) return false;
    *out = *data++;
    return true;
  }
  bool Word(uint16_t* out) {
    if (end - data < 2) return false;
    *out = LE16(data);
    data += 2;
    return true;
  }
};

// Whole blocks of a size known at compile time: the common case, which the
// compiler turns into a few wide moves a row.
template <int N>
void FillRows(uint16_t* d, int32_t width, uint16_t colour) {
  for (int r = 0; r < N; ++r, d += width)
    for (int x = 0; x < N; ++x) d[x] = colour;
}
template <int N>
void CopyRows(uint16_t* d, const uint16_t* s, int32_t width) {
  for (int r = 0; r < N; ++r, d += width, s += width) memcpy(d, s, N * sizeof *d);
}

// Fills n rows of `cols` pixels (cols <= n: a block cut at the right edge).
void Fill(BlockCursor& c, int32_t o, int n, int cols, uint16_t colour) {
  uint16_t* d = c.current + o;
  // The unrolled path applies only to whole blocks; a block cut at the right edge takes the
  // generic loop below.
  if (cols == n) {
    switch (n) {
      case 8:
        return FillRows<8>(d, c.width, colour);
      case 4:
        return FillRows<4>(d, c.width, colour);
      case 2:
        return FillRows<2>(d, c.width, colour);
    }
  }
  for (int r = 0; r < n; ++r, d += c.width)
    for (int x = 0; x < cols; ++x) d[x] = colour;
}

// Copies a block from a reference picture at a pixel offset; a source block
// outside the picture is not copied.
void Copy(BlockCursor& c, int32_t o, int n, int cols, const uint16_t* reference, int32_t offset) {
  // Happens to a subdivided quadrant that lies entirely past the right edge: cols is then zero or
  // negative and nothing is written.
  if (cols <= 0) return;
  // Computed in 64 bits so that o plus offset cannot overflow. For example, o = 0 and offset -321
  // give first = -321, so the copy is skipped and the block keeps whatever the current buffer
  // already held.
  const int64_t first = int64_t(o) + offset;
  // The bottom-right source pixel; the copy only happens when both ends lie inside the buffer's
  // pixels.
  const int64_t last = first + int64_t(n - 1) * c.width + cols - 1;
  if (first < 0 || last >= c.pixels) return;
  // The three buffers are distinct: the source never overlaps the block.
  uint16_t* d = c.current + o;
  const uint16_t* s = reference + first;
  if (cols == n) {
    switch (n) {
      case 8:
        return CopyRows<8>(d, s, c.width);
      case 4:
        return CopyRows<4>(d, s, c.width);
      case 2:
        return CopyRows<2>(d, s, c.width);
    }
  }
  for (int r = 0; r < n; ++r, d += c.width, s += c.width) memcpy(d, s, size_t(cols) * 2);
}

// Each pixel takes a where its mask bit is set and b elsewhere; the mask bits of columns cut off
// at the right edge are never read.
void Paint(BlockCursor& c, int32_t o, int n, int cols, uint64_t mask, uint16_t a, uint16_t b) {
  uint16_t* d = c.current + o;
  for (int r = 0; r < n; ++r, d += c.width)
    for (int x = 0; x < cols; ++x) d[x] = (mask >> (r * n + x)) & 1 ? a : b;
}

// Four pixels of a 2x2 block: top-left, top-right, bottom-left, bottom-right.
void Put2x2(BlockCursor& c, int32_t o, int cols, const uint16_t* p) {
  // With one column left (cols == 1) only the left pixel of each row is written.
  if (cols <= 0) return;
  c.current[o] = p[0];
  c.current[o + c.width] = p[2];
  if (cols > 1) {
    c.current[o + 1] = p[1];
    c.current[o + c.width + 1] = p[3];
  }
}

// One n x n block (8, 4 or 2) at offset o whose first column is x. False when
// the data ran out: the rest of the frame is not decoded.
bool Block(BlockCursor& c, int32_t o, int32_t x, int n) {
  // Columns inside the picture: with width 100 and x = 96, an 8-wide block keeps 4.
  const int cols = std::min(n, c.width - x);
  uint8_t op;
  if (!c.Byte(&op)) return false;
  // Opcodes below kBl16MotionVectors copy from reference2 at the offset BuildMotion precomputed
  // for that vector.
  if (op < kBl16MotionVectors) {
    Copy(c, o, n, cols, c.reference2, c.motion[op]);
    return true;
  }
  switch (op) {
    // An explicit signed 16-bit pixel offset into reference2: the word 0xFFFF gives -1, the pixel
    // to the left.
    case 245: {
      uint16_t offset;
      if (!c.Word(&offset)) return false;
      Copy(c, o, n, cols, c.reference2, int16_t(offset));
      return true;
    }
    // The block at the same position in reference1, unmoved.
    case 246:
      Copy(c, o, n, cols, c.reference1, 0);
      return true;
    // 247 reads colours as indices into table, 248 reads them as direct words. A 2x2 block takes
    // four pixels instead of a pattern.
    case 247:
    case 248: {
      if (n == 2) {
        uint16_t p[4];
        for (uint16_t& v : p) {
          if (op == 247) {
            uint8_t index;
            if (!c.Byte(&index)) return false;
            v = c.table[index];
          } else if (!c.Word(&v)) {
            return false;
          }
        }
        Put2x2(c, o, cols, p);
        return true;
      }
      uint8_t pattern;
      uint16_t a, b;
      if (!c.Byte(&pattern)) return false;
      if (op == 247) {
        uint8_t ia, ib;
        if (!c.Byte(&ia) || !c.Byte(&ib)) return false;
        a = c.table[ia];
        b = c.table[ib];
      } else if (!c.Word(&a) || !c.Word(&b)) {
        return false;
      }
      // Mask bits that are set take colour a.
      const uint64_t mask = n == 8 ? Patterns().eight[pattern] : Patterns().four[pattern];
      Paint(c, o, n, cols, mask, a, b);
      return true;
    }
    // Fills with cache entry 0 to 3.
    case 249:
    case 250:
    case 251:
    case 252:
      Fill(c, o, n, cols, c.cache[op - 249]);
      return true;
    case 253: {
      uint8_t index;
      if (!c.Byte(&index)) return false;
      Fill(c, o, n, cols, c.table[index]);
      return true;
    }
    case 254: {
      uint16_t colour;
      if (!c.Word(&colour)) return false;
      Fill(c, o, n, cols, colour);
      return true;
    }
    // At size 2 this reads four raw pixels. Larger blocks split into quadrants read in the order
    // top-left, top-right, bottom-left, bottom-right, so an 8 becomes four 4s and each 4 may split
    // again into 2s.
    default: {  // 255
      if (n == 2) {
        uint16_t p[4];
        for (uint16_t& v : p)
          if (!c.Word(&v)) return false;
        Put2x2(c, o, cols, p);
        return true;
      }
      const int h = n / 2;
      const int32_t down = h * c.width;
      // The && chain stops at the first quadrant whose data ran out and passes the failure up.
      return Block(c, o, x, h) && Block(c, o + h, x + h, h) && Block(c, o + down, x, h) &&
             Block(c, o + down + h, x + h, h);
    }
  }
}

// Turns each (dx, dy) into one pixel offset, dy * width + dx: with width 320, (3,-2) becomes -637.
void BuildMotion(int32_t width) {
  if (g_dec.motionWidth == width) return;
  // In 32 bits: 16-bit offsets would wrap for widths above 762.
  for (int v = 0; v < kBl16MotionVectors; ++v)
    g_dec.motion[size_t(v)] = int32_t(kMotion[v].dy) * width + kMotion[v].dx;
  g_dec.motionWidth = width;
}

// Walks the 8x8 tiles in row order over the height rounded up to 8, which the buffers hold. When
// data runs out it stops, and the blocks not reached keep the current buffer's earlier contents.
void DecodeBlocks(const uint8_t* payload, int32_t size, int32_t w, int32_t rows) {
  BlockCursor c;
  c.data = payload + kBl16HeaderBytes;
  c.end = payload + size;
  c.current = static_cast<uint16_t*>(g_dec.buffers[size_t(g_dec.current)]->pixels);
  c.reference2 = static_cast<const uint16_t*>(g_dec.buffers[size_t(g_dec.reference2)]->pixels);
  c.reference1 = static_cast<const uint16_t*>(g_dec.buffers[size_t(g_dec.reference1)]->pixels);
  c.width = w;
  c.pixels = g_dec.pixels;
  BuildMotion(w);
  c.motion = g_dec.motion.data();
  // The colour table is read as 256 little-endian words at payload offset 40 + 2i.
  for (int i = 0; i < 256; ++i) c.table[i] = LE16(payload + 40 + 2 * i);
  for (int i = 0; i < 4; ++i) c.cache[i] = LE16(payload + 24 + 2 * i);
  for (int32_t y = 0; y < rows; y += 8)
    for (int32_t x = 0; x < w; x += 8)
      if (!Block(c, y * w + x, x, 8)) return;
}

// Run-length code: a control byte c gives c / 2 + 1 bytes, the next byte
// repeated when c is odd, literals when even. Produces at most `count` bytes.
void RunLength(const uint8_t* data, const uint8_t* end, uint8_t* out, int32_t count) {
  int32_t done = 0;
  // Control 5 is odd, so it gives 3 copies of the next byte; control 4 is even and gives the next
  // 3 bytes as literals.
  while (done < count && data < end) {
    const uint8_t control = *data++;
    // Limited so that out never receives more than count bytes.
    int32_t n = std::min(control / 2 + 1, count - done);
    if (control & 1) {
      if (data >= end) return;
      memset(out + done, *data++, size_t(n));
    } else {
      // A literal run cut short by the end of the data copies only what remains; data then equals
      // end and the loop stops.
      n = int32_t(std::min<int64_t>(n, end - data));
      memcpy(out + done, data, size_t(n));
      data += n;
    }
    done += n;
  }
}

// A half-resolution picture of (w / 2) x (h / 2) pixels doubled to w x h:
// odd rows take each pixel twice with averages between, even rows average
// their neighbours, row 0 copies row 1.
void Double(const uint16_t* source, uint16_t* out, int32_t w, int32_t h) {
  // With w = h = 4 the half picture is 2x2. Output row 1 is s0 s0 avg(s0,s1) s1, and row 3 comes
  // the same way from half row 1. Row 0 copies row 1, and row 2 averages rows 1 and 3.
  const int32_t hw = w / 2, hh = h / 2;
  for (int32_t r = 0; r < hh && 2 * r + 1 < h; ++r) {
    const uint16_t* s = source + size_t(r) * hw;
    uint16_t* d = out + size_t(2 * r + 1) * w;
    for (int32_t k = 0; k < hw; ++k) {
      if (2 * k + 1 < w) d[2 * k + 1] = s[k];
      d[2 * k] = k == 0 ? s[0] : Blocky16_Average(s[k - 1], s[k]);
    }
  }
  // When h is 1, hh is 0, so no row was written to copy.
  if (h > 1) memcpy(out, out + w, size_t(w) * 2);
  // Runs only while an odd row below exists and came from the half picture: with h = 5, rows 1 and
  // 3 come from the source, row 2 is an average, and row 4 is not written.
  for (int32_t r = 2; r + 1 < h && r / 2 < hh; r += 2) {
    const uint16_t* above = out + size_t(r - 1) * w;
    const uint16_t* below = out + size_t(r + 1) * w;
    uint16_t* d = out + size_t(r) * w;
    for (int32_t x = 0; x < w; ++x) d[x] = Blocky16_Average(above[x], below[x]);
  }
}

// Also drops output and the remap table; lastSequence is left to Reset.
void FreeBuffers(void) {
  for (VembraBitmap*& b : g_dec.buffers)
    if (b && g_dec.bitmap) g_dec.bitmap->Free(&b);
  g_dec.buffers = {};
  if (g_dec.remap && g_dec.memory) VEMBRA_FREE(g_dec.memory, g_dec.remap);
  g_dec.remap = nullptr;
  g_dec.remapBuilt = false;
  g_dec.output = nullptr;
  g_dec.pixels = 0;
}

int32_t RoundedHeight(int32_t h) {
  // Rounds up to a multiple of 8 so that whole tiles fit: 200 stays 200 and 201 becomes 208.
  return (h + 7) & ~7;
}

bool HaveBuffers(int32_t w, int32_t h, int32_t type) {
  // Only buffer 0 is checked, since CreateBuffers makes all three together or none.
  const VembraBitmap* b = g_dec.buffers[0];
  return b && b->width == w && b->height == RoundedHeight(h) && g_dec.type == type;
}

// Three cleared buffers of w x (h rounded up to 8) pixels of a 2-byte type,
// and the remap table. 0 or a negative code.
int CreateBuffers(int32_t w, int32_t h, int32_t type) {
  // Any failure frees whatever was made, so HaveBuffers stays false and the next frame tries
  // again.
  FreeBuffers();
  if (!g_dec.bitmap || !g_dec.memory || w < 1 || h < 1 || w > kBl16MaxSize || h > kBl16MaxSize)
    return -1;
  Patterns();
  const int32_t rows = RoundedHeight(h);
  for (VembraBitmap*& b : g_dec.buffers) {
    const int result = g_dec.bitmap->Create(&b, w, rows, type);
    // A type whose pixels are not 2 bytes is refused; a zero result from Create with the wrong
    // size still returns -1.
    if (result != 0 || b->bytesPerPixel != 2) {
      FreeBuffers();
      return result != 0 ? result : -1;
    }
    // Cleared by pitch, so any padding at the end of each row is cleared as well.
    memset(b->pixels, 0, size_t(b->pitch) * size_t(rows));
  }
  // Allocated now but filled only when RemapFor first needs it.
  g_dec.remap = static_cast<uint16_t*>(VEMBRA_ALLOC(g_dec.memory, 65536 * sizeof(uint16_t)));
  if (!g_dec.remap) {
    FreeBuffers();
    return -1;
  }
  g_dec.current = 0;
  g_dec.reference2 = 1;
  g_dec.reference1 = 2;
  g_dec.type = type;
  // The pixel count that bounds Copy and the fills: 320 x 200 gives 64000.
  g_dec.pixels = w * rows;
  return 0;
}

bool SameShifts(const VembraBitmap* a, const int32_t* shifts) {
  return a->redShift == shifts[0] && a->greenShift == shifts[1] && a->blueShift == shifts[2];
}

// The remap table for a 16-bit direct-colour target of another layout; null
// when the target needs none.
const uint16_t* RemapFor(const VembraBitmap* target) {
  // Only 2-byte targets of mode 1 or 2 get a remap; any other target is blitted without one.
  if (!target || target->bytesPerPixel != 2 || (target->mode != 1 && target->mode != 2))
    return nullptr;
  const VembraBitmap* source = g_dec.buffers[0];
  const int32_t shifts[3] = {target->redShift, target->greenShift, target->blueShift};
  if (SameShifts(source, shifts)) return nullptr;
  // Rebuilt only when the target's shifts differ from the last build. An identity table is passed
  // through VembraPixel_Convert with the source and target bitmaps, so entry i holds pixel i in
  // the target layout. If that fails, null is returned and the picture is blitted unmapped.
  if (!g_dec.remapBuilt || !SameShifts(target, g_dec.remapShifts)) {
    for (int i = 0; i < 65536; ++i) g_dec.remap[i] = uint16_t(i);
    if (VembraPixel_Convert(g_dec.remap, source, 65536, nullptr, g_dec.remap, target, nullptr) !=
        0) {
      g_dec.remapBuilt = false;
      return nullptr;
    }
    std::copy(shifts, shifts + 3, g_dec.remapShifts);
    g_dec.remapBuilt = true;
  }
  return g_dec.remap;
}

// Kind 0 is the name, 1 a short line, 2 a longer description; any other kind gives an empty
// string.
const char* Describe(int kind) {
  switch (kind) {
    case 0:
      return "Blocky16-Tile";
    case 1:
      return "Decompresses a block16-tile video frame.";
    case 2:
      return "Decompresses 16-bit video frames coded in 8x8 tiles: motion copies from the two "
             "previous pictures, fills, two-colour edge patterns and subdivision, with raw, "
             "half-resolution, indexed and run-length coded frames besides.";
    default:
      return "";
  }
}

uint32_t GetTag(void) {
  return VembraTag("Bl16");
}

uint32_t GetFlags(void) {
  return 0;
}

// Clearing lastSequence means only a sequence-0 frame counts as following after a reset.
void Reset(void) {
  FreeBuffers();
  g_dec.lastSequence = -1;
}

void Preparse(const uint8_t* payload, int32_t size) {
  // Reads width, height and type at offsets 2, 4 and 6 (type 0 taken as 8) and creates buffers
  // ahead of decoding. A failure is ignored here because Decode tries again.
  if (!payload || size < 8) return;
  const int32_t w = LE16s(payload + 2), h = LE16s(payload + 4);
  const int32_t type = LE16s(payload + 6) == 0 ? 8 : LE16s(payload + 6);
  if (!HaveBuffers(w, h, type)) CreateBuffers(w, h, type);
}

uint32_t Decode(VembraBitmap* target, const VembraRect* clip, int32_t x, int32_t y,
                uint8_t* palette, const uint8_t* payload, int32_t size, uint32_t flags, int32_t,
                int32_t) {
  if (!payload || size < kBl16HeaderBytes) return 0;
  const int32_t w = LE16s(payload + 8), h = LE16s(payload + 12);
  const int32_t sequence = LE16s(payload + 16);
  const int method = payload[18];
  const int rotation = payload[19];
  // As in Preparse, a type of 0 means 8.
  const int32_t type = LE16s(payload + 552) == 0 ? 8 : LE16s(payload + 552);
  // A failure leaves everything as it was: nothing is drawn.
  if (!HaveBuffers(w, h, type) && CreateBuffers(w, h, type) != 0) return 0;
  const uint16_t* remap = RemapFor(target);
  const int32_t rows = RoundedHeight(h);
  auto* current = static_cast<uint16_t*>(g_dec.buffers[size_t(g_dec.current)]->pixels);
  // Sequence 0 starts a run: both references are filled with the background word at offset 32, and
  // lastSequence is set to -1 so that this frame counts as following.
  if (sequence == 0) {
    BuildMotion(w);
    const uint16_t background = LE16(payload + 32);
    for (int role : {g_dec.reference1, g_dec.reference2}) {
      auto* p = static_cast<uint16_t*>(g_dec.buffers[size_t(role)]->pixels);
      std::fill(p, p + g_dec.pixels, background);
    }
    g_dec.lastSequence = -1;
  }
  // If the last frame was 6, sequence 7 follows but 9 does not; a frame that does not follow skips
  // method 2 and the role rotation.
  const bool follows = sequence == g_dec.lastSequence + 1;
  // Only frames whose rotation is 0 are skipped. Such a frame would not have become a reference,
  // so later frames copy from the same pictures as if it had been decoded.
  if ((method == 2 || method == 3 || method == 4) && (flags & 4) && rotation == 0) {
    g_dec.lastSequence = sequence;  // a late frame: skipped, and not counted as decoded
    return 0;
  }
  Vembra_CountDecodedFrame();
  const uint8_t* data = payload + kBl16HeaderBytes;
  const int32_t dataBytes = size - kBl16HeaderBytes;
  const auto colour = [payload](uint8_t index) { return LE16(payload + 40 + 2 * index); };
  bool decoded = true;
  switch (method) {
    case 0:
      // Raw pixels, w * h words at most; short data leaves the rest of the buffer as it was.
      memcpy(current, data, size_t(std::min(dataBytes, w * h * 2)));
      break;
    case 1:
    case 7: {
      // 320 x 200 gives 16000 half pixels. Method 1 reads them as words, method 7 as byte indices
      // into the colour table.
      const int32_t count = (w / 2) * (h / 2);
      g_dec.half.assign(size_t(count) * 2, 0);
      auto* half = reinterpret_cast<uint16_t*>(g_dec.half.data());
      if (method == 1) {
        memcpy(half, data, size_t(std::min(dataBytes, count * 2)));
      } else {
        for (int32_t i = 0; i < std::min(dataBytes, count); ++i) half[i] = colour(data[i]);
      }
      Double(half, current, w, h);
      break;
    }
    case 2:
      // Block coding copies from the references, so it needs every earlier frame decoded in order;
      // otherwise the last picture stays the output.
      if (follows)
        DecodeBlocks(payload, size, w, rows);
      else
        decoded = false;
      break;
    case 3:
    case 4: {
      // A whole-picture repeat: 3 copies reference2 and 4 copies reference1.
      const int role = method == 3 ? g_dec.reference2 : g_dec.reference1;
      memcpy(current, g_dec.buffers[size_t(role)]->pixels, size_t(g_dec.pixels) * 2);
      break;
    }
    case 5:
      RunLength(data, data + dataBytes, reinterpret_cast<uint8_t*>(current),
                int32_t(std::min<uint32_t>(LE32(payload + 36), uint32_t(g_dec.pixels) * 2)));
      break;
    case 6:
      for (int32_t i = 0; i < std::min(dataBytes, w * h); ++i) current[i] = colour(data[i]);
      break;
    case 8: {
      // The run-length code yields one index byte per pixel into the scratch vector, and those
      // bytes are then looked up in the colour table.
      g_dec.half.assign(size_t(w) * size_t(h), 0);
      RunLength(data, data + dataBytes, g_dec.half.data(), w * h);
      for (int32_t i = 0; i < w * h; ++i) current[i] = colour(g_dec.half[size_t(i)]);
      break;
    }
    default:
      decoded = false;
      break;
  }
  // Only a decoded frame replaces output; otherwise the previous picture is drawn again.
  if (decoded) g_dec.output = g_dec.buffers[size_t(g_dec.current)];
  uint32_t result = 0;
  if (g_dec.output && target) {
    // The picture without the rows that round its height up to 8.
    VembraBitmap picture = *g_dec.output;
    // The copy differs only in height, so the blit leaves out the rounding rows. The hook is given
    // the full buffer instead, along with the remap table.
    picture.height = h;
    if (g_dec.hook) {
      result = g_dec.hook(target, clip, x, y, g_dec.output, palette, remap);
    } else {
      VembraPixel_BlitRemap16(target, clip, x, y, &picture, remap);
      result = 1;
    }
  }
  if (follows) {
    // Rotation 1 swaps the roles, so the new picture becomes reference2 and the old reference2 is
    // written next.
    if (rotation == 1) {
      std::swap(g_dec.current, g_dec.reference2);
    } else if (rotation == 2) {
      // Rotation 2 cycles the roles: indices (current 0, reference2 1, reference1 2) become (2, 0,
      // 1), so the new picture is reference2, the older one is reference1, and the oldest is
      // overwritten next.
      const int oldReference1 = g_dec.reference1;
      g_dec.reference1 = g_dec.reference2;
      g_dec.reference2 = g_dec.current;
      g_dec.current = oldReference1;
    }
  }
  // Recorded for every frame that reaches here, whether or not it followed.
  g_dec.lastSequence = sequence;
  return result;
}

int Unsupported(void) {
  return -1;
}

int GetInfo(void* record, int kind, int32_t* out0, int32_t* out1, int32_t* out2, int32_t* out3) {
  // Only kind 256 is answered. The four words are copied with memcpy, which puts no alignment
  // demand on the record, and only into the outputs that are non-null.
  if (kind != 256 || !record) return -1;
  // The record is four 32-bit words of whatever type the caller keeps them in.
  const auto* bytes = static_cast<const uint8_t*>(record);
  int32_t* outs[4] = {out0, out1, out2, out3};
  for (int i = 0; i < 4; ++i)
    if (outs[i]) memcpy(outs[i], bytes + 4 * i, 4);
  return 0;
}

VembraFlobdec g_table = {Describe, GetTag, GetFlags, Reset, Preparse, Decode, Unsupported, GetInfo};

void Shutdown(void) {
  Reset();
  // The null checks let Startup call this when only the bitmap service was obtained.
  if (g_dec.bitmap) OrnShare_Unsubscribe(g_dec.bitmap);
  if (g_dec.memory) OrnShare_Unsubscribe(g_dec.memory);
  g_dec.bitmap = nullptr;
  g_dec.memory = nullptr;
}

int Startup(void) {
  g_dec.bitmap = static_cast<VembraBitmapTable*>(OrnShare_Subscribe("BITMAP.clear", nullptr));
  if (!g_dec.bitmap) {
    OrnShare_GetErrorPrinter()("FlobDec-Blocky16 Module: Cannot allocate bitmap services.");
    return -1;
  }
  g_dec.memory = static_cast<VembraMemory*>(OrnShare_Subscribe("MEMORY.workspace", nullptr));
  if (!g_dec.memory) {
    OrnShare_GetErrorPrinter()("FlobDec-Blocky16 Module: Cannot allocate memory services.");
    Shutdown();
    return -1;
  }
  g_dec.lastSequence = -1;
  return 0;
}

void Unregister(void) {
  OrnShare_Unpublish(kModuleKey);
  OrnShare_Unpublish(kDecoderKey);
}

OrnModuleTable g_module = {vembra_blocky16_Register, Unregister, Startup, Shutdown};

}  // namespace

// The context is unused, and the result is 0 whatever Publish does.
int vembra_blocky16_Register(OrnShareServices* services, const char*) {
  services->Publish(kModuleKey, &g_module);
  services->Publish(kDecoderKey, &g_table);
  return 0;
}

int vembra_blocky16_Configure(const intptr_t* tags) {
  // The tags are pairs ended by a key of 0, and a null list counts as empty. Key 1 sets the output
  // hook, where null restores the default blit. Any other key returns -1, with the pairs before it
  // already applied.
  for (const intptr_t* t = tags; t && t[0] != 0; t += 2) {
    if (t[0] != 1) return -1;
    g_dec.hook = reinterpret_cast<Bl16OutputHook>(t[1]);
  }
  return 0;
}

VembraFlobdec* vembra_blocky16_Table(void) {
  return &g_table;
}

void Blocky16_MotionVector(int v, int* dx, int* dy) {
  // An opcode outside the table gives (0, 0).
  const Vector2 m = v >= 0 && v < kBl16MotionVectors ? kMotion[v] : Vector2{0, 0};
  *dx = m.dx;
  *dy = m.dy;
}

uint64_t Blocky16_PatternMask(int n, int p) {
  // Only the low byte selects a pattern; any n other than 4 gets the 8x8 mask.
  p &= 255;
  return n == 4 ? Patterns().four[size_t(p)] : Patterns().eight[size_t(p)];
}

uint16_t Blocky16_Average(uint16_t a, uint16_t b) {
  // Each 5-6-5 field is averaged on its own and rounded down, so no carry crosses fields: red 31
  // and 0 give 15.
  const int r = (((a >> 11) & 31) + ((b >> 11) & 31)) >> 1;
  const int g = (((a >> 5) & 63) + ((b >> 5) & 63)) >> 1;
  const int bl = ((a & 31) + (b & 31)) >> 1;
  return uint16_t(r << 11 | g << 5 | bl);
}
