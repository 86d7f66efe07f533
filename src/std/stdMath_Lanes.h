// stdMath's angle arithmetic on the four lanes of an SSE register, for the
// 3D library's placements and blends, which take three angles at a time.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

#include "std/stdMath.h"

// The four lanes' angles in [0, 360) as stdMath_NormalizeAngle puts them,
// with the same operations: for a non-negative angle x it
// is x - 360 floor(x / 360) (x itself below 360), for a negative one 360 less
// that of -x; 360, and what is not finite, give 0.
inline __m128 stdMath_NormalizeAngles4(__m128 x) {
  const __m128 full = _mm_set1_ps(360.0f), zero = _mm_setzero_ps();
  const __m128 negative = _mm_cmplt_ps(x, zero);  // false for -0 and NaN, as x >= 0 is true
  // Every lane within a turn, as the angles of a placement or a blend nearly
  // always are: a negative x gives 360 - (-x), which is x + 360 rounded once,
  // taken as x - (-360) so that -0 stays -0; only x + 360 rounding up to 360
  // is left to clear. NaN fails the test and takes the long way.
  if (_mm_movemask_ps(_mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), x), full)) == 0xF) {
    const __m128 r = _mm_sub_ps(x, _mm_and_ps(negative, _mm_set1_ps(-360.0f)));
    return _mm_and_ps(r, _mm_cmplt_ps(r, full));
  }
  const __m128 m = _mm_or_ps(_mm_andnot_ps(negative, x), _mm_and_ps(negative, _mm_sub_ps(zero, x)));
  // floor(m / 360) as stdMath_FloorPositive takes it (truncated below 2^23,
  // kept from there on).
  const __m128 q = _mm_div_ps(m, full);
  const __m128 small = _mm_cmplt_ps(q, _mm_set1_ps(8388608.0f));
  const __m128 whole =
      _mm_or_ps(_mm_and_ps(small, _mm_cvtepi32_ps(_mm_cvttps_epi32(q))), _mm_andnot_ps(small, q));
  const __m128 reduced = _mm_sub_ps(m, _mm_mul_ps(full, whole));
  const __m128 r =
      _mm_or_ps(_mm_andnot_ps(negative, reduced), _mm_and_ps(negative, _mm_sub_ps(full, reduced)));
  // 360, NaN and whatever left the circle: 0
  return _mm_and_ps(r, _mm_and_ps(_mm_cmpge_ps(r, zero), _mm_cmplt_ps(r, full)));
}

// The four lanes' angles in (-180, 180] as stdMath_NormalizeAngleSigned puts
// them: stdMath_NormalizeAngles4, then 360 less above 180.
inline __m128 stdMath_NormalizeAnglesSigned4(__m128 x) {
  const __m128 r = stdMath_NormalizeAngles4(x);
  return _mm_sub_ps(r, _mm_and_ps(_mm_cmpgt_ps(r, _mm_set1_ps(180.0f)), _mm_set1_ps(360.0f)));
}

// The sines and cosines of the first three lanes' angles from the circle
// table (stdMath_GetSinCosCircle, fetched once by the caller), the three at
// once, with the operations of stdMath_SinCos (the quadrant from the angle,
// the step within it clamped), so the results are the same to the bit: the
// sines in the first three lanes of *sine, the cosines in those of *cosine,
// the fourth lanes 0.
inline void stdMath_SinCos3(const stdMathSinCos* circle, __m128 angles, __m128* sine,
                            __m128* cosine) {
  static_assert(STDMATH_TABLE_SIZE == 1 << 12, "a quadrant's first step is its number << 12");
  static_assert(sizeof(stdMathSinCos) == 4 * sizeof(float), "a step's record is one load");
  const __m128 a = stdMath_NormalizeAngles4(angles);
  const __m128 t = _mm_mul_ps(a, _mm_set1_ps(45.511112f));  // 16384 / 360 in single precision
  const __m128i i = _mm_cvttps_epi32(t);                    // t is in [0, 16384]: its floor
  const __m128 f = _mm_sub_ps(t, _mm_cvtepi32_ps(i));
  // Each compare that holds is -1: their sum is minus the quadrant.
  const __m128i minusQ =
      _mm_add_epi32(_mm_add_epi32(_mm_castps_si128(_mm_cmpge_ps(a, _mm_set1_ps(90.0f))),
                                  _mm_castps_si128(_mm_cmpge_ps(a, _mm_set1_ps(180.0f)))),
                    _mm_castps_si128(_mm_cmpge_ps(a, _mm_set1_ps(270.0f))));
  const __m128i quadrantStart = _mm_slli_epi32(_mm_sub_epi32(_mm_setzero_si128(), minusQ), 12);
  __m128i k = _mm_sub_epi32(i, quadrantStart);
  k = _mm_andnot_si128(_mm_cmplt_epi32(k, _mm_setzero_si128()), k);
  const __m128i last = _mm_set1_epi32(STDMATH_TABLE_SIZE - 1);
  const __m128i over = _mm_cmpgt_epi32(k, last);
  k = _mm_or_si128(_mm_andnot_si128(over, k), _mm_and_si128(over, last));
  alignas(16) int32_t step[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(step), _mm_add_epi32(quadrantStart, k));
  // The three records (sine, cosine and the steps to the next) turned into
  // rows, a zero record in the fourth lane.
  const __m128 zero = _mm_setzero_ps();
  const __m128 r0 = _mm_loadu_ps(&circle[step[0]].sine), r1 = _mm_loadu_ps(&circle[step[1]].sine),
               r2 = _mm_loadu_ps(&circle[step[2]].sine);
  const __m128 values01 = _mm_unpacklo_ps(r0, r1), values2 = _mm_unpacklo_ps(r2, zero);
  const __m128 steps01 = _mm_unpackhi_ps(r0, r1), steps2 = _mm_unpackhi_ps(r2, zero);
  *sine =
      _mm_add_ps(_mm_movelh_ps(values01, values2), _mm_mul_ps(_mm_movelh_ps(steps01, steps2), f));
  *cosine =
      _mm_add_ps(_mm_movehl_ps(values2, values01), _mm_mul_ps(_mm_movehl_ps(steps2, steps01), f));
}
