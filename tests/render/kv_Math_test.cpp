// The renderer's vector and matrix toolkit.
#include "render/kv_Math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "quadrix/qxMatrix.h"

namespace {

// Built from a zero-initialised matrix with only the diagonal set, so every off-diagonal element
// is exactly 0 and exact comparisons against it are meaningful.
kvMatrix4F Identity() {
  kvMatrix4F m{};
  for (int i = 0; i < 4; ++i) m[i][i] = 1.0f;
  return m;
}

// With row vectors the translation sits in row 3, so a point with w = 1 picks up x, y and z
// through Transform.
kvMatrix4F Translation(float x, float y, float z) {
  kvMatrix4F m = Identity();
  m[3] = {x, y, z, 1.0f};
  return m;
}

kvMatrix4F RotationZ(float radians) {
  kvMatrix4F m = Identity();
  const float c = std::cos(radians), s = std::sin(radians);
  // Rows 0 and 1 take cos and sin so that the row vector (1, 0, 0) maps to (cos, sin, 0).
  m[0] = {c, s, 0, 0};
  m[1] = {-s, c, 0, 0};
  return m;
}

// A tolerance of 0 demands that the two elements are equal.
void ExpectNear(const kvMatrix4F& a, const kvMatrix4F& b, float tolerance) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(a[i][j], b[i][j], tolerance) << i << "," << j;
  }
}

kvVector4F Transform(const kvVector4F& v, const kvMatrix4F& m) {
  kvVector4F r{};
  // Row vector times matrix: component j is v dotted with column j, so (1, 0, 0, 1) through
  // Translation(10, 0, 0) gives (11, 0, 0, 1).
  for (int j = 0; j < 4; ++j) r[j] = v.x * m[0][j] + v.y * m[1][j] + v.z * m[2][j] + v.w * m[3][j];
  return r;
}

TEST(kvMath, InverseOfIdentityIsIdentityAndOfATinyScaleIsZero) {
  kvMatrix4F out;
  kv_Matrix4_Invert(Identity(), &out);
  ExpectNear(out, Identity(), 0.0f);

  kvMatrix4F tiny = Identity();
  for (int i = 0; i < 3; ++i) tiny[i][i] = 0.001f;  // determinant 1e-9
  // Out is reset to identity first, so a call that left it untouched would fail the comparison
  // with all zeros.
  out = Identity();
  kv_Matrix4_Invert(tiny, &out);
  ExpectNear(out, kvMatrix4F{}, 0.0f);
}

TEST(kvMath, InverseTimesMatrixIsIdentity) {
  kvMatrix4F m;
  kv_Matrix4_Multiply(RotationZ(0.7f), Translation(3, -2, 5), &m);
  // Rotation and translation each have determinant 1, so doubling row 0 makes the expected
  // determinant exactly 2.
  for (int j = 0; j < 4; ++j) m[0][j] *= 2.0f;  // doubles the determinant
  kvMatrix4F inverse, product;
  kv_Matrix4_Invert(m, &inverse);
  kv_Matrix4_Multiply(m, inverse, &product);
  ExpectNear(product, Identity(), 1e-5f);
  EXPECT_NEAR(kv_Matrix4_Determinant(m), 2.0f, 1e-5f);
}

// The adjugate over the determinant, each cofactor its own 3x3 determinant:
// the inverse's pixels (light volumes, shadow maps) follow these bits.
kvMatrix4F CofactorInverse(const kvMatrix4F& m) {
  // Gathers the nine elements outside row r and column c in row-major order; the inner loop does
  // not run at all when i equals r.
  const auto minor = [&m](int r, int c) {
    float e[9];
    int n = 0;
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4 && i != r; ++j) {
        if (j != c) e[n++] = m[i][j];
      }
    }
    return kv_Determinant3(e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8]);
  };
  const float d = kv_Matrix4_Determinant(m);
  kvMatrix4F out{};
  // A determinant at or below 1e-5 in magnitude gives all zeros; the 1e-9 matrix of the first test
  // falls here.
  if (std::fabs(d) <= 0.00001f) return out;
  const float k = 1.0f / d;
  for (int i = 0; i < 4; ++i) {
    // Minor (j, i) rather than (i, j) transposes the cofactors into the adjugate, and the product
    // with the reciprocal k sets the exact bits the memcmp below compares.
    for (int j = 0; j < 4; ++j) out[i][j] = k * (((i + j) % 2 == 0 ? 1.0f : -1.0f) * minor(j, i));
  }
  return out;
}

TEST(kvMath, InverseIsTheCofactorInverseToTheBit) {
  uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits of the state over 2^24 give a value in [0, 1), mapped to [-1, 1).
    return static_cast<float>(seed >> 8) / 16777216.0f * 2.0f - 1.0f;
  };
  for (int n = 0; n < 2000; ++n) {
    kvMatrix4F m;
    // Scales run from 2^-6 to 2^6; being powers of two, they change no mantissa bits.
    const float scale = std::ldexp(1.0f, n % 13 - 6);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) m[i][j] = next() * scale;
    }
    if (n % 4 == 0) m[0][3] = m[1][3] = m[2][3] = 0.0f, m[3][3] = 1.0f;  // an affine placement
    const kvMatrix4F expected = CofactorInverse(m);
    kvMatrix4F out;
    kv_Matrix4_Invert(m, &out);
    // Bitwise rather than toleranced: the result must be identical, zeros included for singular
    // matrices.
    ASSERT_EQ(std::memcmp(&out, &expected, sizeof out), 0) << "matrix " << n;
    // The output is the input, so this passes only if the routine gives the same bits when writing
    // over its own operand.
    kv_Matrix4_Invert(m, &m);  // in place
    ASSERT_EQ(std::memcmp(&m, &expected, sizeof m), 0) << "matrix " << n << " in place";
  }
}

TEST(kvMath, ProductOrderAndIdentity) {
  const kvMatrix4F r = RotationZ(1.5707964f), t = Translation(10, 0, 0);
  kvMatrix4F out;
  kv_Matrix4_Multiply(Identity(), r, &out);
  ExpectNear(out, r, 0.0f);
  kv_Matrix4_Multiply(t, Identity(), &out);
  ExpectNear(out, t, 0.0f);

  // Row vectors: v x (R x T) rotates first, then translates.
  kvMatrix4F rt, tr;
  // With row vectors, r then t: (1, 0, 0) turns to (0, 1), then moves to (10, 1); t then r moves
  // it to (11, 0), then turns it to (0, 11).
  kv_Matrix4_Multiply(r, t, &rt);
  kv_Matrix4_Multiply(t, r, &tr);
  const kvVector4F p = {1, 0, 0, 1};
  const kvVector4F a = Transform(p, rt), b = Transform(p, tr);
  EXPECT_NEAR(a.x, 10.0f, 1e-5f);
  EXPECT_NEAR(a.y, 1.0f, 1e-5f);
  EXPECT_NEAR(b.x, 0.0f, 1e-4f);
  EXPECT_NEAR(b.y, 11.0f, 1e-4f);

  // The result may be an operand.
  kvMatrix4F inPlace = r;
  // The output aliases the left operand and must still equal the product computed into a separate
  // matrix.
  kv_Matrix4_Multiply(inPlace, t, &inPlace);
  ExpectNear(inPlace, rt, 0.0f);
}

TEST(kvMath, ColorFromRGB565) {
  const struct {
    uint32_t packed;
    kvVector4F expected;
  } cases[] = {{0xFFFF, {1, 1, 1, 1}},
               {0xF800, {1, 0, 0, 1}},
               {0x07E0, {0, 1, 0, 1}},
               {0x001F, {0, 0, 1, 1}}};
  for (const auto& c : cases) {
    kvVector4F out;
    kv_Color_FromRGB565(c.packed, &out);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], c.expected[i]) << std::hex << c.packed;
  }
}

TEST(kvMath, PerspectiveMapsNearToZeroAndFarToOne) {
  kvMatrix4F p;
  kv_Matrix4_Perspective(1.0f, 4.0f / 3.0f, 1.0f, 100.0f, &p);
  // Depth runs 0 to 1 across the near plane 1 and the far plane 100, with w taken from -z.
  for (const auto& [z, depth] : {std::pair{-1.0f, 0.0f}, std::pair{-100.0f, 1.0f}}) {
    const kvVector4F clip = Transform({0, 0, z, 1}, p);
    EXPECT_FLOAT_EQ(clip.w, -z);
    EXPECT_NEAR(clip.z / clip.w, depth, 1e-6f);
  }
}

TEST(kvMath, OrthographicAndTextureBias) {
  kvMatrix4F o;
  kv_Matrix4_Orthographic(200.0f, 100.0f, 1.0f, 11.0f, &o);
  // Half of width 200 and height 100 reaches clip 1; z = -1 is the near plane at depth 0 and z =
  // -11 the far plane at 1.
  const kvVector4F corner = Transform({100, 50, -1, 1}, o);
  EXPECT_FLOAT_EQ(corner.x, 1.0f);
  EXPECT_FLOAT_EQ(corner.y, 1.0f);
  EXPECT_FLOAT_EQ(corner.z, 0.0f);
  EXPECT_FLOAT_EQ(Transform({0, 0, -11, 1}, o).z, 1.0f);

  kvMatrix4F b;
  kv_Matrix4_TextureBias(&b);
  // Clip -1..1 maps to 0..1 in x and y, while z passes through unchanged.
  const kvVector4F uv = Transform({-1, 1, 0.25f, 1}, b);
  EXPECT_FLOAT_EQ(uv.x, 0.0f);
  EXPECT_FLOAT_EQ(uv.y, 1.0f);  // y is not flipped
  EXPECT_FLOAT_EQ(uv.z, 0.25f);
}

TEST(kvMath, VectorsAndConversions) {
  EXPECT_FLOAT_EQ(kv_Vector3_DistanceSquared({0, 0, 0}, {1, 2, 2}), 9.0f);
  kvVector3F n;
  kv_Vector3_Normalize({3, 0, 4}, &n);
  EXPECT_FLOAT_EQ(n.x, 0.6f);
  EXPECT_FLOAT_EQ(n.z, 0.8f);
  // A zero vector normalises to zero rather than to NaN.
  kv_Vector3_Normalize({0, 0, 0}, &n);
  EXPECT_EQ(n.x, 0.0f);
  EXPECT_EQ(n.y, 0.0f);
  EXPECT_EQ(n.z, 0.0f);

  kvVector4F v;
  kvVector4F_FromVector3(&v, {1, 2, 3}, 7);
  EXPECT_EQ(v.w, 7.0f);
  EXPECT_EQ(v[2], 3.0f);

  const qxMatrix34 m = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
  kvMatrix4F a, b;
  kv_Matrix4_FromMatrix34(m, &a);
  // Both argument orders must give the same matrix; row i of the 3x4 becomes row i, with column 3
  // filled as 0, 0, 0, 1.
  kv_Matrix4_FromMatrix34(&b, m);
  ExpectNear(a, b, 0.0f);
  EXPECT_EQ(a[1][0], 4.0f);
  EXPECT_EQ(a[2][3], 0.0f);
  EXPECT_EQ(a[3][0], 10.0f);
  EXPECT_EQ(a[3][3], 1.0f);
}

}  // namespace
