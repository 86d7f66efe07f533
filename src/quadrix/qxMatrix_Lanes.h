// Vectors and the columns of a 3 x 4 matrix in the lanes of SSE registers
// (the fourth lane 0), for the blends and products of the node hierarchy.
// Each column of a product is (A.x * b.x + A.y * b.y) + A.z * b.z (plus A.t
// for the translation), worked out for its three rows at once: the same
// single-precision operations in the same order as the components of a
// qxVector3 would take them, so the results are the same to the bit.
#pragma once

#include <xmmintrin.h>

#include "quadrix/qxMatrix.h"

struct qxMatrix34Lanes {
  __m128 x, y, z, t;
};

// A vector in the first three lanes, the fourth 0, and back.
inline __m128 qxVector3_Load(const qxVector3& v) {
  return _mm_setr_ps(v.x, v.y, v.z, 0.0f);
}
inline qxVector3 qxVector3_FromLanes(__m128 v) {
  alignas(16) float out[4];
  _mm_store_ps(out, v);
  return {out[0], out[1], out[2]};
}

inline qxMatrix34Lanes qxMatrix34_Load(const qxMatrix34& m) {
  return {qxVector3_Load(m.x), qxVector3_Load(m.y), qxVector3_Load(m.z), qxVector3_Load(m.t)};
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
inline __m128 qxMatrix34_RotateLanes(const qxMatrix34Lanes& a, const qxVector3& v) {
  return qxMatrix34_RotateLanes(a, qxVector3_Load(v));
}

// A x B, B's columns read as floats.
inline qxMatrix34Lanes qxMatrix34_MultiplyLanes(const qxMatrix34Lanes& a, const qxMatrix34& b) {
  return {qxMatrix34_RotateLanes(a, b.x), qxMatrix34_RotateLanes(a, b.y),
          qxMatrix34_RotateLanes(a, b.z), _mm_add_ps(qxMatrix34_RotateLanes(a, b.t), a.t)};
}
