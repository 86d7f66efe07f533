// Vectors and the columns of a 3 x 4 matrix in the lanes of SSE registers
// (the fourth lane 0), for the blends and products of the node hierarchy.
// Each column of a product is (A.x * b.x + A.y * b.y) + A.z * b.z (plus A.t
// for the translation), worked out for its three rows at once: the same
// single-precision operations in the same order as the components of a
// qxVector3 would take them, so the results are the same to the bit.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

#include "quadrix/qxMatrix.h"
#include "std/stdMath_Lanes.h"

struct qxMatrix34Lanes {
  __m128 x, y, z, t;
};

static_assert(sizeof(qxMatrix34) == 12 * sizeof(float),
              "a matrix's columns follow each other, twelve floats in all");

// A vector in the first three lanes, the fourth 0.
inline __m128 qxVector3_Load(const qxVector3& v) {
  return _mm_setr_ps(v.x, v.y, v.z, 0.0f);
}

// qxVector3_Load in one 16-byte load, for a vector that the same record
// goes on after by at least four bytes (a member that is not the last).
inline __m128 qxVector3_LoadFollowed(const qxVector3& v) {
  return _mm_and_ps(_mm_loadu_ps(&v.x), _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)));
}
// The same for a vector that has at least four bytes of its record before
// it (a member that is not the first): the load starts there and the lanes
// move down one, a 0 coming into the fourth.
inline __m128 qxVector3_LoadPreceded(const qxVector3& v) {
  const auto* from = reinterpret_cast<const __m128i*>(reinterpret_cast<const char*>(&v) - 4);
  return _mm_castsi128_ps(_mm_srli_si128(_mm_loadu_si128(from), 4));
}

// The columns in one load each: x, y and z go on into the next column, t
// comes after z.
inline qxMatrix34Lanes qxMatrix34_Load(const qxMatrix34& m) {
  return {qxVector3_LoadFollowed(m.x), qxVector3_LoadFollowed(m.y), qxVector3_LoadFollowed(m.z),
          qxVector3_LoadPreceded(m.t)};
}

// The columns go out in order, each four-float store's last lane
// overwritten by the next column; the translation, last, is stored as three
// floats.
inline void qxMatrix34_Store(qxMatrix34* out, const qxMatrix34Lanes& m) {
  float* po = &out->x.x;
  _mm_storeu_ps(po, m.x);
  _mm_storeu_ps(po + 3, m.y);
  _mm_storeu_ps(po + 6, m.z);
  _mm_storel_pi(reinterpret_cast<__m64*>(po + 9), m.t);
  _mm_store_ss(po + 11, _mm_movehl_ps(m.t, m.t));
}

// A's rotation applied to the vector in v's first three lanes.
inline __m128 qxMatrix34_RotateLanes(const qxMatrix34Lanes& a, __m128 v) {
  const __m128 vx = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
  const __m128 vy = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128 vz = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2));
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, vx), _mm_mul_ps(a.y, vy)), _mm_mul_ps(a.z, vz));
}

// A x B, for B's columns in lanes.
inline qxMatrix34Lanes qxMatrix34_MultiplyLanes(const qxMatrix34Lanes& a,
                                                const qxMatrix34Lanes& b) {
  return {qxMatrix34_RotateLanes(a, b.x), qxMatrix34_RotateLanes(a, b.y),
          qxMatrix34_RotateLanes(a, b.z), _mm_add_ps(qxMatrix34_RotateLanes(a, b.t), a.t)};
}

// The rotation of qxMatrix34_BuildRotate from the angles (pitch, yaw, roll)
// in the first three lanes, the translation 0, with the sines and cosines
// from the circle table (stdMath_GetSinCosCircle). Its columns are
//   x = (cy cr - sy sp sr, sy cr + cy sp sr, -cp sr)
//   y = (-sy cp, cy cp, sp)
//   z = (cy sr + sy sp cr, sy sr - cy sp cr, cp cr)
// each product and sum rounded as written, left to right. A difference is
// taken as the sum with the negated term (a - b is a + (-b), and -(a b) is
// (-a) b, to the bit), and a lane without a second term adds -0, which
// leaves every value, and the sign of a zero, as it is.
inline qxMatrix34Lanes qxMatrix34_BuildRotateLanes(const stdMathSinCos* circle, __m128 angles) {
  __m128 s, c;  // (sp, sy, sr, 0) and (cp, cy, cr, 0)
  stdMath_SinCos3(circle, angles, &s, &c);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 syCy = _mm_movehl_ps(_mm_setzero_ps(), _mm_unpacklo_ps(s, c));  // sy cy 0 0
  // (sy sp, cy sp, 0, 0)
  const __m128 q = _mm_mul_ps(syCy, _mm_shuffle_ps(s, one, _MM_SHUFFLE(0, 0, 0, 0)));
  const __m128 cySyCp = _mm_shuffle_ps(syCy, c, _MM_SHUFFLE(3, 0, 0, 1));  // cy sy cp 0
  const __m128 cr = _mm_shuffle_ps(c, one, _MM_SHUFFLE(0, 0, 2, 2));       // cr cr 1 1
  const __m128 sr = _mm_shuffle_ps(s, one, _MM_SHUFFLE(0, 0, 2, 2));       // sr sr 1 1
  const __m128 x = _mm_add_ps(
      _mm_mul_ps(_mm_xor_ps(cySyCp, _mm_setr_ps(0.0f, 0.0f, -0.0f, 0.0f)),  // cy sy -cp 0
                 _mm_shuffle_ps(c, s, _MM_SHUFFLE(2, 2, 2, 2))),            // cr cr sr sr
      _mm_mul_ps(_mm_xor_ps(q, _mm_setr_ps(-0.0f, 0.0f, -0.0f, -0.0f)), sr));
  const __m128 y =
      _mm_mul_ps(_mm_xor_ps(_mm_shuffle_ps(syCy, s, _MM_SHUFFLE(3, 0, 1, 0)),  // sy cy sp 0
                            _mm_setr_ps(-0.0f, 0.0f, 0.0f, 0.0f)),
                 _mm_shuffle_ps(c, one, _MM_SHUFFLE(0, 0, 0, 0)));  // cp cp 1 1
  const __m128 z =
      _mm_add_ps(_mm_mul_ps(cySyCp, _mm_shuffle_ps(s, c, _MM_SHUFFLE(2, 2, 2, 2))),  // sr sr cr cr
                 _mm_mul_ps(_mm_xor_ps(q, _mm_setr_ps(0.0f, -0.0f, -0.0f, -0.0f)), cr));
  return {x, y, z, _mm_setzero_ps()};
}
