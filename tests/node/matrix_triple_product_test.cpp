// The deferred triple product: bit for bit the per-element form, and the
// order world * view * projection.
#include <gtest/gtest.h>

#include <cstring>

#include "node/geometry/geometry.h"

namespace {

// Element (r, c) = sum over k of (sum over j of A[r][j] B[j][k]) C[k][c].
Matrix4 per_element(const Matrix4& a, const Matrix4& b, const Matrix4& c) {
  Matrix4 out;
  for (int r = 0; r < 4; ++r) {
    for (int col = 0; col < 4; ++col) {
      float outer = 0.0f;
      for (int k = 0; k < 4; ++k) {
        float inner = 0.0f;
        for (int j = 0; j < 4; ++j) inner += a.m[4 * r + j] * b.m[4 * j + k];
        outer += inner * c.m[4 * k + col];
      }
      out.m[4 * r + col] = outer;
    }
  }
  return out;
}

Matrix4 odd_matrix(float seed) {
  Matrix4 m;
  for (int i = 0; i < 16; ++i) m.m[i] = seed * (i + 1) - 0.37f * (i % 3) + 1.0f / (i + seed);
  return m;
}

TEST(MatrixTripleProduct, EqualsThePerElementFormBitForBit) {
  Matrix4 rx, ry, t;
  matrix_rotation_x(rx, 0.3f);
  matrix_rotation_y(ry, -1.1f);
  matrix_translation(t, 3, -4, 5);
  const Matrix4 sets[][3] = {
      {rx, ry, t},
      {t, rx, ry},
      {odd_matrix(0.7f), odd_matrix(-1.3f), odd_matrix(2.9f)},
      {odd_matrix(13.0f), rx, odd_matrix(-0.01f)},
  };
  for (const auto& s : sets) {
    const MatrixTripleProduct product = make_matrix_triple_product(MatrixProduct{s[0], s[1]}, s[2]);
    Matrix4 out;
    EXPECT_EQ(&evaluate_matrix_triple_product(out, product), &out);
    const Matrix4 expected = per_element(s[0], s[1], s[2]);
    EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0);
  }
}

TEST(MatrixTripleProduct, AppliesTheFirstMatrixFirst) {
  // world moves x by 1, view turns x into y, projection scales y by 3: the
  // origin ends at (0, 3, 0); another order would put it elsewhere.
  Matrix4 world, view, projection;
  matrix_translation(world, 1, 0, 0);
  matrix_rotation_z(view, 1.5707964f);
  projection = identity_matrix();
  projection.m[5] = 3.0f;
  Matrix4 out;
  evaluate_matrix_triple_product(out, make_matrix_triple_product(MatrixProduct{world, view}, projection));
  EXPECT_NEAR(out.m[12], 0.0f, 1e-6f);
  EXPECT_NEAR(out.m[13], 3.0f, 1e-6f);
  EXPECT_EQ(out.m[14], 0.0f);
  // out may be one of the operands' storage.
  MatrixTripleProduct product = make_matrix_triple_product(MatrixProduct{world, view}, projection);
  evaluate_matrix_triple_product(product.a, product);
  EXPECT_EQ(std::memcmp(&product.a, &out, sizeof out), 0);
}

}  // namespace
