// stdMath's angle arithmetic on the four lanes of an SSE register, for the
// 3D library's placements and blends, which take three angles at a time.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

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
