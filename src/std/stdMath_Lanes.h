// stdMath's angle arithmetic on the four lanes of an SSE register, for the
// 3D library's placements and blends, which take three angles at a time.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

#include "std/stdMath.h"

// The four lanes' angles in [0, 360) as stdMath_NormalizeAngle puts them,
// with the same operations, without branches: for a non-negative angle x it
// is x - 360 floor(x / 360) (x itself below 360), for a negative one 360 less
// that of -x; 360, and what is not finite, give 0.
inline __m128 stdMath_NormalizeAngles4(__m128 x) {
  const __m128 full = _mm_set1_ps(360.0f), zero = _mm_setzero_ps();
  const __m128 negative = _mm_cmplt_ps(x, zero);  // false for -0 and NaN, as x >= 0 is true
  const __m128 m = _mm_or_ps(_mm_andnot_ps(negative, x), _mm_and_ps(negative, _mm_sub_ps(zero, x)));
  // floor(m / 360) as stdMath_FloorPositive takes it (truncated below 2^23,
  // kept from there on); 0 without the division when every lane is within a
  // turn, as the angles of a placement or a blend nearly always are.
  __m128 whole = zero;
  if (_mm_movemask_ps(_mm_cmplt_ps(m, full)) != 0xF) {
    const __m128 q = _mm_div_ps(m, full);
    const __m128 small = _mm_cmplt_ps(q, _mm_set1_ps(8388608.0f));
    whole =
        _mm_or_ps(_mm_and_ps(small, _mm_cvtepi32_ps(_mm_cvttps_epi32(q))), _mm_andnot_ps(small, q));
  }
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
// table, the three at once, with the operations of stdMath_SinCosFrom (the
// quadrant from the angle, the step within it clamped), so the results are
// the same to the bit.
inline void stdMath_SinCos3(__m128 angles, float sine[3], float cosine[3]) {
  static_assert(STDMATH_TABLE_SIZE == 1 << 12, "a quadrant's first step is its number << 12");
  const stdMathSinCos* circle = stdMath_GetSinCosCircle();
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
  alignas(16) float fraction[4];
  _mm_store_ps(fraction, f);
  for (int lane = 0; lane < 3; ++lane) {
    const stdMathSinCos& p = circle[step[lane]];
    sine[lane] = p.sine + p.sineStep * fraction[lane];
    cosine[lane] = p.cosine + p.cosineStep * fraction[lane];
  }
}
