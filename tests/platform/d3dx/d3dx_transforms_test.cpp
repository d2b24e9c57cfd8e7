// D3DX matrix and vector helpers: projections, rotations and their
// agreement with each other under the row-vector convention.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/d3dx/d3dx_math.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

void expect_matrix(const D3DXMATRIX& m, std::initializer_list<float> values, float tolerance = 1e-6f) {
  int i = 0;
  for (float v : values) {
    EXPECT_NEAR(m.m[i / 4][i % 4], v, tolerance) << "element " << i;
    ++i;
  }
}

D3DXVECTOR3 transform(const D3DXVECTOR3& v, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &v, &m);
  return out;
}

void expect_vector(const D3DXVECTOR3& v, float x, float y, float z, float tolerance = 1e-5f) {
  EXPECT_NEAR(v.x, x, tolerance);
  EXPECT_NEAR(v.y, y, tolerance);
  EXPECT_NEAR(v.z, z, tolerance);
}

TEST(D3DXTransforms, OrthoOffCenterMapsGuiPixelsToClipSpace) {
  // The GUI projection: left 0, right W, bottom H, top 0, near 0, far 10.
  D3DXMATRIX m;
  D3DXMatrixOrthoOffCenterLH(&m, 0, 800, 600, 0, 0, 10);
  expect_matrix(m, {2.0f / 800, 0, 0, 0, 0, -2.0f / 600, 0, 0, 0, 0, 0.1f, 0, -1, 1, 0, 1});
  expect_vector(transform({0, 0, 0}, m), -1, 1, 0);        // top-left pixel corner
  expect_vector(transform({800, 600, 10}, m), 1, -1, 1);   // bottom-right, far
  expect_vector(transform({400, 300, 5}, m), 0, 0, 0.5f);  // centre
  D3DXMatrixOrthoLH(&m, 4, 2, 1, 3);
  expect_vector(transform({2, -1, 1}, m), 1, -1, 0);
}

TEST(D3DXTransforms, AxisRotationsAgreeWithTheAxisFunctions) {
  const D3DXVECTOR3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (float angle : {0.3f, -1.2f, kPi}) {
    D3DXMATRIX by_axis, by_function;
    D3DXMatrixRotationAxis(&by_axis, &axes[0], angle);
    D3DXMatrixRotationX(&by_function, angle);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(by_axis.m[i / 4][i % 4], by_function.m[i / 4][i % 4], 1e-6f);
    D3DXMatrixRotationAxis(&by_axis, &axes[1], angle);
    D3DXMatrixRotationY(&by_function, angle);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(by_axis.m[i / 4][i % 4], by_function.m[i / 4][i % 4], 1e-6f);
    D3DXMatrixRotationAxis(&by_axis, &axes[2], angle);
    D3DXMatrixRotationZ(&by_function, angle);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(by_axis.m[i / 4][i % 4], by_function.m[i / 4][i % 4], 1e-6f);
  }
}

TEST(D3DXTransforms, RotationsTurnLeftHanded) {
  D3DXMATRIX m;
  D3DXMatrixRotationY(&m, kPi / 2);  // +x turns to -z
  expect_vector(transform({1, 0, 0}, m), 0, 0, -1);
  D3DXMatrixRotationZ(&m, kPi / 2);  // +x turns to +y
  expect_vector(transform({1, 0, 0}, m), 0, 1, 0);
  D3DXMatrixRotationX(&m, kPi / 2);  // +y turns to +z
  expect_vector(transform({0, 1, 0}, m), 0, 0, 1);
}

TEST(D3DXTransforms, RotationAxisNormalisesItsAxis) {
  D3DXMATRIX unit, long_axis;
  D3DXVECTOR3 a{1, 2, 2}, b{3, 6, 6};
  D3DXMatrixRotationAxis(&unit, &a, 0.7f);
  D3DXMatrixRotationAxis(&long_axis, &b, 0.7f);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(unit.m[i / 4][i % 4], long_axis.m[i / 4][i % 4], 1e-6f);
  // The axis itself stays put.
  expect_vector(transform({1.0f / 3, 2.0f / 3, 2.0f / 3}, unit), 1.0f / 3, 2.0f / 3, 2.0f / 3);
  // A zero axis: cos(angle) on the diagonal, no NaN.
  D3DXVECTOR3 zero{0, 0, 0};
  D3DXMatrixRotationAxis(&unit, &zero, kPi / 3);
  expect_matrix(unit, {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1});
}

TEST(D3DXTransforms, QuaternionRotationMatchesTheAxisRotation) {
  // q for angle a about unit axis n: (n sin(a/2), cos(a/2)).
  const D3DXVECTOR3 n{0.6f, 0.0f, 0.8f};
  const float a = 1.1f;
  D3DXQUATERNION q{n.x * std::sin(a / 2), n.y * std::sin(a / 2), n.z * std::sin(a / 2), std::cos(a / 2)};
  D3DXMATRIX from_q, from_axis;
  D3DXMatrixRotationQuaternion(&from_q, &q);
  D3DXMatrixRotationAxis(&from_axis, &n, a);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(from_q.m[i / 4][i % 4], from_axis.m[i / 4][i % 4], 1e-6f);
  // First row as the particle system states it.
  q = {0.1f, 0.2f, 0.3f, 0.9f};
  D3DXMatrixRotationQuaternion(&from_q, &q);
  EXPECT_FLOAT_EQ(from_q._11, 1 - 2 * (0.04f + 0.09f));
  EXPECT_FLOAT_EQ(from_q._12, 2 * (0.02f + 0.27f));
  EXPECT_FLOAT_EQ(from_q._13, 2 * (0.03f - 0.18f));
}

TEST(D3DXTransforms, MultiplyAppliesTheLeftMatrixFirstAndMayAlias) {
  D3DXMATRIX scale, move, m;
  D3DXMatrixScaling(&scale, 2, 3, 4);
  D3DXMatrixTranslation(&move, 1, 1, 1);
  D3DXMatrixMultiply(&m, &scale, &move);
  expect_vector(transform({1, 1, 1}, m), 3, 4, 5);
  D3DXMatrixMultiply(&scale, &scale, &move);  // out aliases a
  expect_vector(transform({1, 1, 1}, scale), 3, 4, 5);
  D3DXMATRIX t;
  D3DXMatrixTranspose(&t, &m);
  EXPECT_EQ(t._14, m._41);
  D3DXMatrixIdentity(&m);
  EXPECT_TRUE(D3DXMatrixIsIdentity(&m));
  EXPECT_FALSE(D3DXMatrixIsIdentity(&t));
}

TEST(D3DXTransforms, VectorHelpers) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, 5, 6, 7);
  D3DXVECTOR3 v{1, 2, 3}, out;
  D3DXVec3TransformNormal(&out, &v, &m);  // no translation for directions
  expect_vector(out, 1, 2, 3);
  // Homogeneous divide: a projection row that sets w = 2.
  D3DXMatrixScaling(&m, 1, 1, 1);
  m._44 = 2;
  expect_vector(transform({2, 4, 6}, m), 1, 2, 3);
  D3DXVECTOR3 zero{0, 0, 0};
  D3DXVec3Normalize(&out, &zero);
  expect_vector(out, 0, 0, 0);
  D3DXVECTOR3 len5{3, 0, 4};
  D3DXVec3Normalize(&out, &len5);
  expect_vector(out, 0.6f, 0, 0.8f);
}

}  // namespace
