#include "render/kv_Math.h"

#include <cmath>

#include "quadrix/qxCamera.h"
#include "quadrix/qxMatrix.h"

void kvVector4F_FromVector3(kvVector4F* out, const kvVector3F& v, float w) {
  *out = {v.x, v.y, v.z, w};
}

void kv_Vector3_Normalize(const kvVector3F& v, kvVector3F* out) {
  const float lengthSquared = v.x * v.x + v.y * v.y + v.z * v.z;
  if (!(lengthSquared > 0.0f)) {
    *out = kvVector3F_Zero;
    return;
  }
  const float k = 1.0f / std::sqrt(lengthSquared);
  *out = {v.x * k, v.y * k, v.z * k};
}

float kv_Vector3_DistanceSquared(const kvVector3F& a, const kvVector3F& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

void kv_Color_FromRGB565(uint32_t c, kvVector4F* out) {
  out->x = static_cast<float>((c >> 8) & 0xF8) / 248.0f;
  out->y = static_cast<float>((c >> 3) & 0xFC) / 252.0f;
  out->z = static_cast<float>((c & 0x1F) * 8) / 248.0f;
  out->w = 1.0f;
}

float kv_Determinant3(float m00, float m01, float m02, float m10, float m11, float m12, float m20,
                      float m21, float m22) {
  return m00 * (m11 * m22 - m12 * m21) - m01 * (m10 * m22 - m12 * m20) +
         m02 * (m10 * m21 - m11 * m20);
}

namespace {

// The determinant of m without row r and column c.
float Minor(const kvMatrix4F& m, int r, int c) {
  float e[9];
  int n = 0;
  for (int i = 0; i < 4; ++i) {
    if (i == r) continue;
    for (int j = 0; j < 4; ++j) {
      if (j == c) continue;
      e[n++] = m[i][j];
    }
  }
  return kv_Determinant3(e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8]);
}

}  // namespace

float kv_Matrix4_Determinant(const kvMatrix4F& m) {
  return m[0][0] * Minor(m, 0, 0) - m[0][1] * Minor(m, 0, 1) + m[0][2] * Minor(m, 0, 2) -
         m[0][3] * Minor(m, 0, 3);
}

namespace {

// The columns left once column c is taken out, in order.
constexpr int kOtherColumns[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
// The place of the column pair (a, b), a < b, among a row pair's six 2x2
// determinants.
constexpr int kPairIndex[4][4] = {{-1, 0, 1, 2}, {0, -1, 3, 4}, {1, 3, -1, 5}, {2, 4, 5, -1}};

// The 2x2 determinants of rows p and q over the column pairs 01, 02, 03,
// 12, 13 and 23.
inline void PairDeterminants(const kvMatrix4F& m, int p, int q, float d[6]) {
  const kvVector4F& a = m[p];
  const kvVector4F& b = m[q];
  d[0] = a.x * b.y - a.y * b.x;
  d[1] = a.x * b.z - a.z * b.x;
  d[2] = a.x * b.w - a.w * b.x;
  d[3] = a.y * b.z - a.z * b.y;
  d[4] = a.y * b.w - a.w * b.y;
  d[5] = a.z * b.w - a.w * b.z;
}

}  // namespace

// The cofactor expansion of kv_Matrix4_Determinant and Minor, with the 2x2
// determinants the minors share worked out once: every product and sum is
// the one Minor makes, in the same order, so the result is the same to the
// bit.
void kv_Matrix4_Invert(const kvMatrix4F& m, kvMatrix4F* out) {
  // A minor without row r takes its lower two rows from the last three
  // rows but r: rows 2 and 3 for r = 0 and 1, 1 and 3 for r = 2, 1 and 2
  // for r = 3.
  float d23[6], d13[6], d12[6];
  PairDeterminants(m, 2, 3, d23);
  PairDeterminants(m, 1, 3, d13);
  PairDeterminants(m, 1, 2, d12);
  const float* const lower[4] = {d23, d23, d13, d12};
  float minors[4][4];
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    const kvVector4F& top = m[r == 0 ? 1 : 0];
    const float* d = lower[r];
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
      const int c0 = kOtherColumns[c][0], c1 = kOtherColumns[c][1], c2 = kOtherColumns[c][2];
      minors[r][c] = top[c0] * d[kPairIndex[c1][c2]] - top[c1] * d[kPairIndex[c0][c2]] +
                     top[c2] * d[kPairIndex[c0][c1]];
    }
  }
  const float det = m[0][0] * minors[0][0] - m[0][1] * minors[0][1] + m[0][2] * minors[0][2] -
                    m[0][3] * minors[0][3];
  if (std::fabs(det) <= 0.00001f) {
    for (auto& row : out->rows) row = kvVector4F_Zero;
    return;
  }
  const float k = 1.0f / det;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      const float product = k * minors[j][i];
      (*out)[i][j] = (i + j) % 2 == 0 ? product : -product;
    }
  }
}

void kv_Matrix4_Multiply(const kvMatrix4F& a, const kvMatrix4F& b, kvMatrix4F* out) {
  kvMatrix4F r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
    }
  }
  *out = r;  // a or b may be out
}

void kv_Matrix4_FromMatrix34(const qxMatrix34& m, kvMatrix4F* out) {
  out->rows[0] = {m.x.x, m.x.y, m.x.z, 0.0f};
  out->rows[1] = {m.y.x, m.y.y, m.y.z, 0.0f};
  out->rows[2] = {m.z.x, m.z.y, m.z.z, 0.0f};
  out->rows[3] = {m.t.x, m.t.y, m.t.z, 1.0f};
}

void kv_Matrix4_FromMatrix34(kvMatrix4F* out, const qxMatrix34& m) {
  kv_Matrix4_FromMatrix34(m, out);
}

void kv_Matrix4_FromCameraView(kvMatrix4F* out) {
  qxMatrix34 view;
  qxCamera_GetViewMatrix(&view);
  kv_Matrix4_FromMatrix34(view, out);
}

void kv_Matrix4_Perspective(float yScale, float aspect, float nearZ, float farZ, kvMatrix4F* out) {
  *out = {};
  const float inverseRange = 1.0f / (nearZ - farZ);
  const float q = farZ * inverseRange;
  (*out)[0][0] = yScale / aspect;
  (*out)[1][1] = yScale;
  (*out)[2][2] = q;
  (*out)[2][3] = -1.0f;
  (*out)[3][2] = nearZ * q;
  (*out)[3][3] = 0.0f;
}

void kv_Matrix4_Orthographic(float width, float height, float nearZ, float farZ, kvMatrix4F* out) {
  *out = {};
  const float r = 1.0f / (nearZ - farZ);
  (*out)[0][0] = 2.0f / width;
  (*out)[1][1] = 2.0f / height;
  (*out)[2][2] = r;
  (*out)[3][2] = nearZ * r;
  (*out)[3][3] = 1.0f;
}

void kv_Matrix4_TextureBias(kvMatrix4F* out) {
  *out = {};
  (*out)[0][0] = 0.5f;
  (*out)[1][1] = 0.5f;
  (*out)[2][2] = 1.0f;
  (*out)[3][0] = 0.5f;
  (*out)[3][1] = 0.5f;
  (*out)[3][3] = 1.0f;
}
