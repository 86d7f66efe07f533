#include "render/kv_Math.h"

#include <cmath>
#include <cstring>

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

// Four floats worked on at once, each lane as its own float: every product
// and sum is the scalar one, rounded the same.
typedef float Lanes __attribute__((vector_size(16)));

}  // namespace

// The cofactor expansion of kv_Matrix4_Determinant and Minor, with the 2x2
// determinants the minors share worked out once: every product and sum is
// the one Minor makes, in the same order, so the result is the same to the
// bit. Lane r holds what belongs to row r's minors: a minor without row r
// expands along the first row left (top) over the 2x2 determinants of the
// lower two (rows 2 and 3 for r = 0 and 1, 1 and 3 for r = 2, 1 and 2 for
// r = 3); the four lanes of column c's minors are then row c of the
// adjugate, before its signs.
void kv_Matrix4_Invert(const kvMatrix4F& m, kvMatrix4F* out) {
  const kvVector4F& m0 = m.rows[0];
  const kvVector4F& m1 = m.rows[1];
  const kvVector4F& m2 = m.rows[2];
  const kvVector4F& m3 = m.rows[3];
  const Lanes tx = {m1.x, m0.x, m0.x, m0.x}, ty = {m1.y, m0.y, m0.y, m0.y},
              tz = {m1.z, m0.z, m0.z, m0.z}, tw = {m1.w, m0.w, m0.w, m0.w};
  const Lanes px = {m2.x, m2.x, m1.x, m1.x}, py = {m2.y, m2.y, m1.y, m1.y},
              pz = {m2.z, m2.z, m1.z, m1.z}, pw = {m2.w, m2.w, m1.w, m1.w};
  const Lanes qx = {m3.x, m3.x, m3.x, m2.x}, qy = {m3.y, m3.y, m3.y, m2.y},
              qz = {m3.z, m3.z, m3.z, m2.z}, qw = {m3.w, m3.w, m3.w, m2.w};
  const Lanes d01 = px * qy - py * qx, d02 = px * qz - pz * qx, d03 = px * qw - pw * qx;
  const Lanes d12 = py * qz - pz * qy, d13 = py * qw - pw * qy, d23 = pz * qw - pw * qz;
  const Lanes c0 = ty * d23 - tz * d13 + tw * d12;
  const Lanes c1 = tx * d23 - tz * d03 + tw * d02;
  const Lanes c2 = tx * d13 - ty * d03 + tw * d01;
  const Lanes c3 = tx * d12 - ty * d02 + tz * d01;
  const float det = m0.x * c0[0] - m0.y * c1[0] + m0.z * c2[0] - m0.w * c3[0];
  if (std::fabs(det) <= 0.00001f) {
    for (auto& row : out->rows) row = kvVector4F_Zero;
    return;
  }
  const float k = 1.0f / det;
  const Lanes even = {1.0f, -1.0f, 1.0f, -1.0f}, odd = {-1.0f, 1.0f, -1.0f, 1.0f};
  const Lanes r0 = k * c0 * even, r1 = k * c1 * odd, r2 = k * c2 * even, r3 = k * c3 * odd;
  std::memcpy(&out->rows[0], &r0, sizeof r0);
  std::memcpy(&out->rows[1], &r1, sizeof r1);
  std::memcpy(&out->rows[2], &r2, sizeof r2);
  std::memcpy(&out->rows[3], &r3, sizeof r3);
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
