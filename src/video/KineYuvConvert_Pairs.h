// The AVX2 converter of 4:2:0 row pairs into the four-byte RGB modes without
// alpha: 32 columns of two rows a step, with fewer instructions than the
// general row converters (KineYuvConvert_Rows.h) and the same pixels.
// KineYuvConvert.cpp includes this file once, inside its region compiled for
// AVX2 and called only on processors that have it. No include guard.
//
// A channel is clamp((L + C) >> 13) for the luma entry L and the chroma entry
// (or sum of entries) C. The luma entry of a sample y is L = 9536 d + e with
// d = y - 16 and e = trunc(9535.988 d) - 9536 d, which is 1 for y < 16, 0 for
// y = 16, -1 for 17..99, -2 for 100..182 and -3 for 183..255. Split
// X = C - 3 = 64 Q + F with 0 <= F < 64; then, as 9536 = 64 x 149,
//   (L + C) >> 13 = (149 d + Q + carry) >> 7,  carry = (e + 3 + F) >> 6,
// and e + 3 lies in 0..4, so the carry is 0 for F up to 59 and, for F of 60,
// 61, 62 and 63, 1 exactly when y is below 16, 17, 100 and 183. Each lane of
// a pixel then takes 149 y + kLumaBias (the same for the three channels),
// subtracts the mask "threshold > y" (the threshold looked up from F, 0 when
// F has no carry), adds the chroma operand Q - 2384 - kLumaBias with signed
// saturation, which keeps the clamp of the sums outside 0..32767, shifts by 7
// and packs with unsigned saturation.
//
// The chroma entries are computed as the general converters do (an entry
// trunc(c k) is c (K + 1) + floor(c (k - K - 1)) + [c < 0] for k's integer
// part K), with K + 1 split as 64 a + b so that Q = a c + (the part in t) >> 6
// and F = t & 63 for t = b c + the fraction's part - 3. Blue's entries span
// more than 16 bits: its operand leaves out 256 u + 3200 (u = Cb - 128), that
// is 2 u + 25 whole steps, which are added back after the shift.

// Broadcast 16-bit lanes, 8 32-bit lanes (the load permutation) and bytes.
struct alignas(32) PairLanes16 {
  int16_t v[16];
};
struct alignas(32) PairLanes32 {
  int32_t v[8];
};
struct alignas(32) PairBytes {
  int8_t v[32];
};
constexpr PairLanes16 Lanes16(int v) {
  PairLanes16 l{};
  for (int16_t& x : l.v) x = static_cast<int16_t>(v);
  return l;
}

// The luma side: 149 y + kLumaBias, in 16 bits for every y (149 x 255 plus
// the bias stays below 32768); the chroma operands carry -2384 - kLumaBias.
constexpr int kLumaBias = -5240;
constexpr int kChromaBias = -kLumaFormula.offset * 149 - kLumaBias;  // 2856
static_assert(kLumaFormula.kPlusOne == 64 * 149, "the luma factor is 149 64ths of 8192");
static_assert(149 * 255 + kLumaBias <= 32767 && kLumaBias >= -32768);

// K + 1 = 64 a + b for the chroma tables.
constexpr int kRedA = kRedFromCrFormula.kPlusOne / 64, kRedB = kRedFromCrFormula.kPlusOne % 64;
constexpr int kBlueA = kBlueFromCbFormula.kPlusOne / 64, kBlueB = kBlueFromCbFormula.kPlusOne % 64;
constexpr int kGreenUA = kGreenFromCbFormula.kPlusOne / 64, kGreenUB = kGreenFromCbFormula.kPlusOne % 64;
constexpr int kGreenVA = kGreenFromCrFormula.kPlusOne / 64, kGreenVB = kGreenFromCrFormula.kPlusOne % 64;
// Red's operand takes its bias through 204 (v + 14): a multiple of 204.
constexpr int kRedShift = kChromaBias / kRedA;
static_assert(kRedShift * kRedA == kChromaBias, "the chroma bias is a multiple of red's 64ths");
// Blue's whole steps taken out: 2 u + kBlueSteps, with 128 kBlueSteps - the
// bias = 64 kBlueT, folded into t, keeping the lanes' sums below 32768.
constexpr int kBlueSteps = 25;
static_assert(kBlueA == 258, "blue's 64ths are 256 u + 2 u + t >> 6");
constexpr int kBlueT = (128 * kBlueSteps - kChromaBias) * 64;

struct PairConstants {
  PairLanes32 loadPermutation;
  PairBytes chromaPick;  // the chroma samples of each lane, widened
  PairBytes thresholds;  // y below which a carry is added, by F - 60
  PairBytes sixty;
  PairLanes16 offset, low6, lowByte, lumaFactor, lumaBias, chromaBias, allOnes;
  PairLanes16 redB, redA, redShift, redFraction, redT;
  PairLanes16 blueB, blueFraction, blueT, blueSteps;
  PairLanes16 greenUA, greenVA, greenVB, greenUFraction, greenVFraction, greenT;
};
constexpr PairConstants MakePairConstants() {
  PairConstants k{};
  const int permutation[8] = {0, 2, 4, 6, 1, 3, 5, 7};
  for (int i = 0; i < 8; ++i) k.loadPermutation.v[i] = permutation[i];
  // Lane 0 takes chroma samples 0, 1, 4, 5, 8, 9, 12, 13 and lane 1 the
  // others, as the load permutation deals the luma's groups of four columns.
  const int pick[16] = {0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15};
  for (int i = 0; i < 16; ++i) {
    k.chromaPick.v[2 * i] = static_cast<int8_t>(pick[i]);
    k.chromaPick.v[2 * i + 1] = -1;  // a zero high byte
  }
  const int thresholds[4] = {16, 17, 100, 183};
  for (int lane = 0; lane < 2; ++lane) {
    for (int i = 0; i < 4; ++i) k.thresholds.v[16 * lane + i] = static_cast<int8_t>(thresholds[i]);
  }
  for (int8_t& b : k.sixty.v) b = 60;
  k.offset = Lanes16(128);
  k.low6 = Lanes16(63);
  k.lowByte = Lanes16(0xFF);
  k.lumaFactor = Lanes16(149);
  k.lumaBias = Lanes16(kLumaBias);
  k.chromaBias = Lanes16(kChromaBias);
  k.allOnes = Lanes16(-1);
  k.redB = Lanes16(kRedB);
  k.redA = Lanes16(kRedA);
  k.redShift = Lanes16(kRedShift);
  k.redFraction = Lanes16(kRedFromCrFormula.fraction);
  k.redT = Lanes16(3);
  k.blueB = Lanes16(kBlueB);
  k.blueFraction = Lanes16(kBlueFromCbFormula.fraction);
  k.blueT = Lanes16(3 + kBlueT);
  k.blueSteps = Lanes16(kBlueSteps);
  k.greenUA = Lanes16(kGreenUA);
  k.greenVA = Lanes16(kGreenVA);
  k.greenVB = Lanes16(kGreenVB);
  k.greenUFraction = Lanes16(kGreenFromCbFormula.fraction);
  k.greenVFraction = Lanes16(kGreenFromCrFormula.fraction);
  k.greenT = Lanes16(-3);
  return k;
}
constexpr PairConstants kPairConstants = MakePairConstants();
static_assert(kGreenUB == 4, "green's Cb part of t is 4 u, a shift");
// Read through a pointer the compiler cannot follow, so that the constants
// stay memory operands rather than registers rebuilt in the loop or products
// turned into shifts and adds.
const PairConstants* volatile g_pairConstants = &kPairConstants;

inline __m256i Load(const PairLanes16& l) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(l.v));
}
inline __m256i Load(const PairLanes32& l) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(l.v));
}
inline __m256i Load(const PairBytes& l) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(l.v));
}

// A channel's chroma operand and carry thresholds (16-bit lanes).
struct PairChannel {
  __m256i operand, threshold;
};
struct PairChroma {
  PairChannel red, green, blue;
  __m256i blueSteps;  // added to blue after the shift
};

// The threshold of each lane from t: F = t & 63, and F - 60 indexes the
// table for F of 60..63; any other F, and the high bytes, index with the top
// bit set, which gives 0.
inline __m256i Thresholds(const PairConstants& k, __m256i t) {
  const __m256i index = _mm256_sub_epi8(_mm256_and_si256(t, Load(k.low6)), Load(k.sixty));
  return _mm256_shuffle_epi8(Load(k.thresholds), index);
}

inline PairChroma Chroma(const PairConstants& k, __m256i cb, __m256i cr) {
  const __m256i u = _mm256_sub_epi16(cb, Load(k.offset)), v = _mm256_sub_epi16(cr, Load(k.offset));
  const __m256i uNegative = _mm256_srai_epi16(u, 15), vNegative = _mm256_srai_epi16(v, 15);
  PairChroma c;
  // Red: X = 64 (204 v) + t, t = 19 v + floor(v x fraction) + [v < 0] - 3.
  __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(v, Load(k.redB)),
                               _mm256_mulhi_epi16(v, Load(k.redFraction)));
  t = _mm256_sub_epi16(t, _mm256_add_epi16(vNegative, Load(k.redT)));
  c.red.operand = _mm256_add_epi16(
      _mm256_mullo_epi16(_mm256_add_epi16(v, Load(k.redShift)), Load(k.redA)), _mm256_srai_epi16(t, 6));
  c.red.threshold = Thresholds(k, t);
  // Blue: X = 64 (258 u) + t, t = 20 u + ...; the lanes take 2 u + t >> 6
  // with the bias and the whole steps folded into t.
  t = _mm256_add_epi16(_mm256_mullo_epi16(u, Load(k.blueB)),
                       _mm256_mulhi_epi16(u, Load(k.blueFraction)));
  t = _mm256_sub_epi16(t, _mm256_add_epi16(uNegative, Load(k.blueT)));
  const __m256i u2 = _mm256_add_epi16(u, u);
  c.blue.operand = _mm256_add_epi16(u2, _mm256_srai_epi16(t, 6));
  c.blue.threshold = Thresholds(k, t);
  c.blueSteps = _mm256_add_epi16(u2, Load(k.blueSteps));
  // Green, from the negated sum of two entries: X = -64 (50 u + 104 v) + t,
  // t = -(4 u + 5 v + the two fractions' parts) - 3.
  const __m256i small = _mm256_add_epi16(_mm256_slli_epi16(u, 2), _mm256_mullo_epi16(v, Load(k.greenVB)));
  const __m256i fractions = _mm256_add_epi16(_mm256_mulhi_epi16(u, Load(k.greenUFraction)),
                                             _mm256_mulhi_epi16(v, Load(k.greenVFraction)));
  t = _mm256_add_epi16(_mm256_add_epi16(uNegative, vNegative), Load(k.greenT));
  t = _mm256_sub_epi16(_mm256_sub_epi16(t, small), fractions);
  const __m256i whole = _mm256_add_epi16(_mm256_mullo_epi16(u, Load(k.greenUA)),
                                         _mm256_mullo_epi16(v, Load(k.greenVA)));
  c.green.operand =
      _mm256_add_epi16(_mm256_sub_epi16(_mm256_srai_epi16(t, 6), whole), Load(k.chromaBias));
  c.green.threshold = Thresholds(k, t);
  return c;
}

// One channel of 16 pixels: the luma lanes, their samples and the chroma.
inline __m256i Channel(__m256i luma, __m256i y, const PairChannel& c) {
  const __m256i carried = _mm256_sub_epi16(luma, _mm256_cmpgt_epi16(c.threshold, y));
  return _mm256_srai_epi16(_mm256_adds_epi16(carried, c.operand), 7);
}

// One row of a step, in the mode's byte order, the spare byte 255.
template <int R, int G, int B>
inline void PairRow(const PairConstants& k, uint8_t* out, const uint8_t* yRow, const PairChroma& c) {
  const __m256i samples = _mm256_permutevar8x32_epi32(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yRow)), Load(k.loadPermutation));
  const __m256i yEven = _mm256_and_si256(samples, Load(k.lowByte));
  const __m256i yOdd = _mm256_srli_epi16(samples, 8);
  const __m256i lumaEven =
      _mm256_add_epi16(_mm256_mullo_epi16(yEven, Load(k.lumaFactor)), Load(k.lumaBias));
  const __m256i lumaOdd =
      _mm256_add_epi16(_mm256_mullo_epi16(yOdd, Load(k.lumaFactor)), Load(k.lumaBias));
  // Per 128-bit lane: the even columns' bytes, then the odd columns'.
  __m256i bytes[4];
  bytes[R] = _mm256_packus_epi16(Channel(lumaEven, yEven, c.red), Channel(lumaOdd, yOdd, c.red));
  bytes[G] = _mm256_packus_epi16(Channel(lumaEven, yEven, c.green), Channel(lumaOdd, yOdd, c.green));
  bytes[B] = _mm256_packus_epi16(_mm256_add_epi16(Channel(lumaEven, yEven, c.blue), c.blueSteps),
                                 _mm256_add_epi16(Channel(lumaOdd, yOdd, c.blue), c.blueSteps));
  bytes[6 - R - G - B] = Load(k.allOnes);
  const __m256i even01 = _mm256_unpacklo_epi8(bytes[0], bytes[1]);
  const __m256i odd01 = _mm256_unpackhi_epi8(bytes[0], bytes[1]);
  const __m256i even23 = _mm256_unpacklo_epi8(bytes[2], bytes[3]);
  const __m256i odd23 = _mm256_unpackhi_epi8(bytes[2], bytes[3]);
  const __m256i evenFirst = _mm256_unpacklo_epi16(even01, even23);
  const __m256i evenLast = _mm256_unpackhi_epi16(even01, even23);
  const __m256i oddFirst = _mm256_unpacklo_epi16(odd01, odd23);
  const __m256i oddLast = _mm256_unpackhi_epi16(odd01, odd23);
  __m256i* to = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(to, _mm256_unpacklo_epi32(evenFirst, oddFirst));
  _mm256_storeu_si256(to + 1, _mm256_unpackhi_epi32(evenFirst, oddFirst));
  _mm256_storeu_si256(to + 2, _mm256_unpacklo_epi32(evenLast, oddLast));
  _mm256_storeu_si256(to + 3, _mm256_unpackhi_epi32(evenLast, oddLast));
}

// 16 chroma samples as 16-bit lanes in the order of the luma lanes.
inline __m256i PairChromaSamples(const PairConstants& k, const uint8_t* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(bytes), Load(k.chromaPick));
}

// Converts the columns of a row pair from column x on, 32 at a time; returns
// the first column left.
template <int R, int G, int B>
int RgbRowPair(const uint8_t* cbRow, const uint8_t* crRow, const uint8_t* y0, const uint8_t* y1,
               uint8_t* out0, uint8_t* out1, int x, int w) {
  const PairConstants& k = *g_pairConstants;
  for (; x + 32 <= w; x += 32) {
    const unsigned half = static_cast<unsigned>(x) / 2;  // x is never negative
    const PairChroma c =
        Chroma(k, PairChromaSamples(k, cbRow + half), PairChromaSamples(k, crRow + half));
    PairRow<R, G, B>(k, out0 + x * 4, y0 + x, c);
    PairRow<R, G, B>(k, out1 + x * 4, y1 + x, c);
  }
  return x;
}
