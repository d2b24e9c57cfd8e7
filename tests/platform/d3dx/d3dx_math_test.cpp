#include "platform/d3dx/d3dx_math.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using Values = std::array<float, 16>;

D3DXMATRIX make(const Values& v) { return D3DXMATRIX(v.data()); }

void expect_matrix_near(const D3DXMATRIX& actual, const Values& expected, float tolerance = 1e-5f) {
  const float* a = actual;
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a[i], expected[i], tolerance) << "element " << i;
}

struct InverseCase {
  std::string name;
  Values m;
  Values inverse;
  float determinant;
};

// Exact inverses worked out by hand (or by rational elimination): the
// cofactor formula must reproduce them element for element.
const InverseCase kInverseCases[] = {
    {"identity",
     {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
     {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
     1},
    {"scale",
     {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1},
     {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1},
     4},
    // Row-vector translation (1, 2, 3): the inverse moves back.
    {"translation",
     {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1},
     {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1},
     1},
    // Rotation by 90 degrees about z followed by a translation: the inverse
    // is the transposed rotation with the translation rotated back.
    {"rotation_translation",
     {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1},
     {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, -6, 5, -7, 1},
     1},
    // Full matrices with integer entries, one of them with a zero in the
    // top-left element (a formula that pivots on it would fail).
    {"dense",
     {1, 2, 3, 4, 0, 1, 2, 3, 0, 0, 1, 2, 1, 0, 0, 1},
     {1, -2, 1, 0, -1, 3, -3, 1, 2, -4, 3, -2, -1, 2, -1, 1},
     1},
    {"zero_corner",
     {0, 2, 0, 1, 1, 0, 0, 0, 0, 0, 4, 0, 3, 1, 2, 1},
     {0, 1, 0, 0, 1, 3, 0.5f, -1, 0, 0, 0.25f, 0, -1, -6, -1, 2},
     -4},
};

TEST(D3DXMatrixInverse, MatchesKnownInverses) {
  for (const InverseCase& c : kInverseCases) {
    SCOPED_TRACE(c.name);
    D3DXMATRIX m = make(c.m), out;
    float determinant = 0;
    ASSERT_EQ(D3DXMatrixInverse(&out, &determinant, &m), &out);
    expect_matrix_near(out, c.inverse);
    EXPECT_NEAR(determinant, c.determinant, 1e-5f);
  }
}

TEST(D3DXMatrixInverse, ProductWithInverseIsIdentity) {
  const Values v = {0.3f, -1.2f, 2.5f, 0.1f,  4.0f, 0.7f, -0.6f, 0.2f,
                    1.1f, 2.2f,  3.3f, -0.4f, -5,   6,    0.25f, 1};
  D3DXMATRIX m = make(v), inv;
  ASSERT_NE(D3DXMatrixInverse(&inv, nullptr, &m), nullptr);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += m(r, k) * inv(k, c);
      EXPECT_NEAR(sum, r == c ? 1.0f : 0.0f, 1e-5f) << r << "," << c;
    }
}

TEST(D3DXMatrixInverse, OutputMayBeTheInput) {
  D3DXMATRIX m = make(kInverseCases[4].m);
  ASSERT_EQ(D3DXMatrixInverse(&m, nullptr, &m), &m);
  expect_matrix_near(m, kInverseCases[4].inverse);
}

TEST(D3DXMatrixInverse, SingularMatrixFailsAndLeavesOutputUnchanged) {
  const Values singular[] = {
      {},                                                // all zero
      {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1},  // row 1 = 2 * row 0
      {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3, 1},  // flattened z
      {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},  // w column zero
  };
  for (const Values& v : singular) {
    D3DXMATRIX m = make(v);
    Values sentinel;
    sentinel.fill(42.0f);
    D3DXMATRIX out = make(sentinel);
    float determinant = 7;
    EXPECT_EQ(D3DXMatrixInverse(&out, &determinant, &m), nullptr);
    EXPECT_EQ(std::memcmp(static_cast<const float*>(out), sentinel.data(), sizeof sentinel), 0);
    EXPECT_EQ(determinant, 0.0f);
  }
}

TEST(D3DXMatrixInverse, NullArgumentsGiveNull) {
  D3DXMATRIX m = make(kInverseCases[0].m);
  EXPECT_EQ(D3DXMatrixInverse(nullptr, nullptr, &m), nullptr);
  EXPECT_EQ(D3DXMatrixInverse(&m, nullptr, nullptr), nullptr);
}

}  // namespace
