// The VIMA ADPCM codec (see MelosVima.h).
#include "melos/MelosVima.h"

#include <array>
#include <vector>

// Step sizes for indexes 0 through 88, in ascending order. The current index picks both the step
// and, through Width, the code width.
const int16_t kVimaStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

namespace {

// Index change by magnitude for code widths 4..7.
constexpr int8_t kAdjust4[8] = {-1, -1, -1, -1, 1, 2, 4, 6};
// Each table has 2^(w-1) entries, one per magnitude including the escape. Magnitudes in the lower
// half lower the index by 1 and larger ones raise it, so at width 4 the magnitude 6 adds 4.
constexpr int8_t kAdjust5[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 1, 1, 1, 2, 2, 4, 5, 6};
// The table is built by counts rather than listed: 16 entries of -1, then 5+4+3+2+2 = 16 rising
// entries, filling all 32.
constexpr std::array<int8_t, 32> MakeAdjust6() {
  std::array<int8_t, 32> a{};
  int k = 0;
  for (int i = 0; i < 16; ++i) a[k++] = -1;
  for (int i = 0; i < 5; ++i) a[k++] = 1;
  for (int i = 0; i < 4; ++i) a[k++] = 2;
  for (int i = 0; i < 3; ++i) a[k++] = 4;
  for (int i = 0; i < 2; ++i) a[k++] = 5;
  for (int i = 0; i < 2; ++i) a[k++] = 6;
  return a;
}
// Same shape at width 7: 32 entries of -1, then 10+8+6+4+4 = 32 rising entries.
constexpr std::array<int8_t, 64> MakeAdjust7() {
  std::array<int8_t, 64> a{};
  int k = 0;
  for (int i = 0; i < 32; ++i) a[k++] = -1;
  for (int i = 0; i < 10; ++i) a[k++] = 1;
  for (int i = 0; i < 8; ++i) a[k++] = 2;
  for (int i = 0; i < 6; ++i) a[k++] = 4;
  for (int i = 0; i < 4; ++i) a[k++] = 5;
  for (int i = 0; i < 4; ++i) a[k++] = 6;
  return a;
}
constexpr std::array<int8_t, 32> kAdjust6 = MakeAdjust6();
constexpr std::array<int8_t, 64> kAdjust7 = MakeAdjust7();

// Any width other than 4 to 6 falls to the width-7 table. The magnitude must be below 2^(w-1),
// which the decoder's mask and the encoder's loop of w-1 bits both keep.
int Adjust(int width, int magnitude) {
  switch (width) {
    case 4:
      return kAdjust4[magnitude];
    case 5:
      return kAdjust5[magnitude];
    case 6:
      return kAdjust6[magnitude];
    default:
      return kAdjust7[magnitude];
  }
}

// The code width grows with the index: index 44 gives 4 bits, 45 gives 5, and 74 and up give 7.
int Width(int index) {
  if (index <= 44) return 4;
  if (index <= 58) return 5;
  if (index <= 73) return 6;
  return 7;
}

// Reconstruction table: the sum of step >> k over the set bits of a 6-bit
// value, bit 5 taking k = 0 and bit 0 taking k = 5. At the top indexes the
// sums pass 32767 (up to 63483 at index 88), so they are kept unsigned: a
// signed 16-bit entry would wrap and move the predictor the wrong way.
struct Table {
  uint16_t t[89][64];
  // Bit 5 adds the full step, bit 4 half of it, down to bit 0 at step >> 5. For example, b = 33
  // (bits 5 and 0) at index 0 (step 7) gives 7 + 0 = 7.
  Table() {
    for (int i = 0; i < 89; ++i) {
      for (int b = 0; b < 64; ++b) {
        int sum = 0;
        for (int bit = 5; bit >= 0; --bit) {
          if (b & (1 << bit)) sum += kVimaStep[i] >> (5 - bit);
        }
        t[i][b] = static_cast<uint16_t>(sum);
      }
    }
  }
};
// The function-local static is built on the first call and shared by the decoder and the encoder,
// so both rebuild identical predictors.
const Table& Reconstruction() {
  static const Table table;
  return table;
}

int Clamp16(int v) {
  return v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
}
int ClampIndex(int i) {
  return i < 0 ? 0 : (i > VIMA_MAX_INDEX ? VIMA_MAX_INDEX : i);
}

// The delta that magnitude m stands for at index i and width w.
int Delta(const Table& table, int i, int w, int m) {
  // The w-1 magnitude bits are shifted up to the table's 6 bits, so the top magnitude bit always
  // weighs the full step. A nonzero magnitude then adds half of its lowest weight. At index 44
  // (step 494, width 4), m = 5 reads entry 40, which is 494 + 123 = 617, and adds 494 >> 3 = 61,
  // giving 678.
  int delta = table.t[i][m << (7 - w)];
  if (m != 0) delta += kVimaStep[i] >> (w - 1);
  return delta;
}

struct BitReader {
  const uint8_t* data;
  size_t size;
  bool zeroPastEnd;
  size_t bit = 0;
  // Returns false when the stream holds fewer than n bits, unless the missing
  // bits read as 0.
  bool Read(int n, uint32_t* out) {
    // With zeroPastEnd this check is skipped, and the loop below supplies zeros.
    if (bit + static_cast<size_t>(n) > size * 8 && !zeroPastEnd) return false;
    // Codes and literals are at most 16 bits, so they lie within the three
    // bytes from the current one: read them at once while those are there.
    const size_t byte = bit >> 3;
    // The 24-bit window covers three bytes. A read of n bits at offset bit & 7 ends at most 7 + 16
    // = 23 bits in, so the shift is never negative. For example, offset 5 with n = 7 shifts right
    // by 12 and masks 0x7F.
    if (byte + 3 <= size) {
      const uint32_t window =
          static_cast<uint32_t>(data[byte]) << 16 | data[byte + 1] << 8 | data[byte + 2];
      *out = window >> (24 - static_cast<int>(bit & 7) - n) & ((1u << n) - 1);
      bit += static_cast<size_t>(n);
      return true;
    }
    // Near the end the bits are taken one at a time, most significant first, and bytes past size
    // read as 0.
    uint32_t v = 0;
    for (int k = 0; k < n; ++k, ++bit) {
      const uint32_t b = (bit >> 3) < size ? (data[bit >> 3] >> (7 - (bit & 7))) & 1 : 0;
      v = v << 1 | b;
    }
    *out = v;
    return true;
  }
};

struct BitWriter {
  uint8_t* data;
  size_t room;
  size_t bit = 0;
  bool ok = true;
  // Writes the low n bits of v, most significant first, matching BitReader. Each byte is zeroed as
  // its first bit is written, so out need not be cleared beforehand. Once room runs out, ok stays
  // false and later writes store nothing.
  void Write(int n, uint32_t v) {
    for (int k = n - 1; k >= 0; --k, ++bit) {
      if ((bit >> 3) >= room) {
        ok = false;
        return;
      }
      if ((bit & 7) == 0) data[bit >> 3] = 0;
      if ((v >> k) & 1) data[bit >> 3] |= static_cast<uint8_t>(0x80 >> (bit & 7));
    }
  }
};

}  // namespace

// Each channel's codes lie one after another in the stream: all of channel 0's samples, then
// channel 1's. The output is interleaved at n * channels + c. The states are read and updated in
// place, so a later call carries on where this one stopped. A return of -1 means a bad index or
// too few bits.
int Vima_Decode(const uint8_t* bits, size_t bitBytes, VimaState* states, int channels,
                int samplesPerChannel, int16_t* out, bool zeroPastEnd) {
  BitReader reader{bits, bitBytes, zeroPastEnd};
  const Table& table = Reconstruction();
  for (int c = 0; c < channels; ++c) {
    VimaState& s = states[c];
    if (s.index < 0 || s.index > VIMA_MAX_INDEX) return -1;
    for (int n = 0; n < samplesPerChannel; ++n) {
      const int w = Width(s.index);
      uint32_t code = 0;
      if (!reader.Read(w, &code)) return -1;
      const int sign = static_cast<int>(code >> (w - 1)) & 1;
      const int m = static_cast<int>(code) & ((1 << (w - 1)) - 1);
      // The all-ones magnitude is an escape: a 16-bit literal follows and replaces the predictor,
      // and the index still moves by that magnitude's adjustment.
      if (m == (1 << (w - 1)) - 1) {
        uint32_t literal = 0;
        if (!reader.Read(16, &literal)) return -1;
        s.predictor = static_cast<int16_t>(literal);
      } else {
        const int delta = Delta(table, s.index, w, m);
        s.predictor = Clamp16(sign ? s.predictor - delta : s.predictor + delta);
      }
      out[static_cast<size_t>(n) * channels + c] = static_cast<int16_t>(s.predictor);
      s.index = ClampIndex(s.index + Adjust(w, m));
    }
  }
  return 0;
}

// The header is one index byte, whose top bit marks stereo with the index stored complemented,
// followed by a big-endian predictor. Stereo adds a second index byte and predictor. Samples are
// written out little-endian.
int Vima_DecodeBlock(const uint8_t* in, size_t inSize, uint8_t* out, size_t outBytes) {
  if (inSize < 3) return -1;
  VimaState states[2]{};
  int channels = 1;
  size_t at = 0;
  int first = in[at++];
  if (first & 0x80) {
    first = ~first & 0xFF;
    channels = 2;
  }
  states[0].index = first;
  states[0].predictor = static_cast<int16_t>(in[at] << 8 | in[at + 1]);
  at += 2;
  if (channels == 2) {
    if (inSize < at + 3) return -1;
    states[1].index = in[at++];
    states[1].predictor = static_cast<int16_t>(in[at] << 8 | in[at + 1]);
    at += 2;
  }
  // Only whole frames are decoded. Stereo with outBytes 9 gives 2 samples per channel, or 8 bytes,
  // and byte 8 is zeroed below.
  const int perChannel = static_cast<int>(outBytes / (2 * static_cast<size_t>(channels)));
  std::vector<int16_t> pcm(static_cast<size_t>(perChannel) * channels);
  const int result = Vima_Decode(in + at, inSize - at, states, channels, perChannel, pcm.data());
  if (result != 0) return -1;
  for (size_t k = 0; k < pcm.size(); ++k) {
    out[2 * k] = static_cast<uint8_t>(pcm[k]);
    out[2 * k + 1] = static_cast<uint8_t>(static_cast<uint16_t>(pcm[k]) >> 8);
  }
  // Bytes past the whole frames (an odd block size) are left as zero.
  for (size_t k = pcm.size() * 2; k < outBytes; ++k) out[k] = 0;
  return static_cast<int>(outBytes);
}

// Both channels start from index 0 and predictor 0, the state the header records, so
// Vima_DecodeBlock reproduces the encoder's predictors exactly.
int Vima_EncodeBlock(const int16_t* samples, int channels, int samplesPerChannel, uint8_t* out,
                     size_t room) {
  if (channels < 1 || channels > 2 || samplesPerChannel < 0) return -1;
  const size_t header = channels == 2 ? 6 : 3;
  if (room < header) return -1;
  // 0xFF is the complement of index 0, and its top bit tells the decoder the block is stereo.
  out[0] = channels == 2 ? 0xFF : 0x00;  // index 0, complemented for stereo
  out[1] = out[2] = 0;                   // predictor 0
  if (channels == 2) out[3] = out[4] = out[5] = 0;
  BitWriter writer{out + header, room - header};
  const Table& table = Reconstruction();
  for (int c = 0; c < channels; ++c) {
    VimaState s{0, 0};
    for (int n = 0; n < samplesPerChannel; ++n) {
      const int sample = samples[static_cast<size_t>(n) * channels + c];
      const int w = Width(s.index);
      int delta = sample - s.predictor;
      const int sign = delta < 0 ? 1 : 0;
      if (delta < 0) delta = -delta;
      int m = 0;
      // The magnitude is found greedily, from the full step down by halves. At index 0 (step 7,
      // width 4), a difference of 10 takes 7 then 3, giving m = 6, which Delta turns back into 10.
      // A difference of 11 takes 7, 3 and 1, giving m = 7, the escape.
      for (int k = 0; k < w - 1; ++k) {
        const int threshold = kVimaStep[s.index] >> k;
        m <<= 1;
        if (delta >= threshold) {
          m |= 1;
          delta -= threshold;
        }
      }
      const int escape = (1 << (w - 1)) - 1;
      writer.Write(w, static_cast<uint32_t>(sign << (w - 1) | m));
      if (m == escape) {
        // After an escape the decoder reads this literal as its new predictor, so the encoder sets
        // its predictor to the same exact sample.
        writer.Write(16, static_cast<uint16_t>(sample));
        s.predictor = sample;
      } else {
        const int d = Delta(table, s.index, w, m);
        s.predictor = Clamp16(sign ? s.predictor - d : s.predictor + d);
      }
      s.index = ClampIndex(s.index + Adjust(w, m));
    }
  }
  if (!writer.ok) return -1;
  // The bit count is rounded up to whole bytes: 13 bits of codes after a mono header give 3 + 2 =
  // 5.
  return static_cast<int>(header + (writer.bit + 7) / 8);
}
