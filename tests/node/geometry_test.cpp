// Tests of the vector, matrix, quaternion, plane, ray and segment helpers.
//
// Sections:
//  1. Conventions (product order, plane sign conventions, ray misses)
//  2. Vector helpers
//  3. Matrices
//  4. Quaternions and colours
//  5. Planes, frusta and rays
//  6. Segment tests
//  7. Point arrays and box corners
#include "node/geometry/geometry.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "node/geometry/box_corners.h"
#include "node/geometry/point_array.h"
#include "node/geometry/rays.h"
#include "node/values/value_types.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kHalfPi = kPi / 2;
constexpr float kEps = 1e-5f;

template <Vec3Like V>
void expect_near3(const V& v, float x, float y, float z, float tolerance = kEps) {
  EXPECT_NEAR(v.x, x, tolerance);
  EXPECT_NEAR(v.y, y, tolerance);
  EXPECT_NEAR(v.z, z, tolerance);
}

void expect_matrix_near(const Matrix4& a, const Matrix4& b, float tolerance = kEps) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "element " << i;
}

bool bit_equal(const Matrix4& a, const Matrix4& b) { return std::memcmp(a.m, b.m, sizeof a.m) == 0; }

Matrix4 translation(float x, float y, float z) {
  Matrix4 m;
  matrix_translation(m, x, y, z);
  return m;
}

Matrix4 rotation_z(float angle) {
  Matrix4 m;
  matrix_rotation_z(m, angle);
  return m;
}

Point3 apply(const Matrix4& m, Point3 p) { return vec3_transform_coord(p, p, m); }

// Two dense matrices with no special structure.
const Matrix4 kDenseA{{0.5f, -1, 2, 0.25f, 3, 0.75f, -0.5f, 1, -2, 1.5f, 1, 0, 4, -3, 2.5f, 1}};
const Matrix4 kDenseB{{1, 2, 0, -1, 0.5f, -0.25f, 3, 2, 1, 0, -1, 0.5f, -1, 2, 3, 1}};

// ---------------------------------------------------------------------------
// 1. Conventions
// ---------------------------------------------------------------------------

// matrix_multiply(a, b, out) is b * a: b is applied first. With a a
// rotation and b a translation, a point is translated, then rotated.
TEST(GeometryConventions, MatrixMultiplyComputesBTimesA) {
  Matrix4 out;
  matrix_multiply(rotation_z(kHalfPi), translation(1, 0, 0), out);
  expect_near3(apply(out, Point3{0, 0, 0}), 0, 1, 0);  // (1, 0, 0) rotated onto y

  // The element formula: out[4r + c] = sum over k of b[4r + k] * a[4k + c].
  matrix_multiply(kDenseA, kDenseB, out);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += kDenseB.m[4 * r + k] * kDenseA.m[4 * k + c];
      EXPECT_NEAR(out.m[4 * r + c], sum, 1e-4f);
    }
}

// matrix_from_product({A, B}) is A * B: A is applied first.
TEST(GeometryConventions, MatrixFromProductIsAThenB) {
  const Matrix4 product = matrix_from_product(MatrixProduct{translation(1, 0, 0), rotation_z(kHalfPi)});
  expect_near3(apply(product, Point3{0, 0, 0}), 0, 1, 0);

  Matrix4 reversed;
  matrix_multiply(kDenseB, kDenseA, reversed);  // kDenseA * kDenseB
  EXPECT_TRUE(bit_equal(matrix_from_product(MatrixProduct{kDenseA, kDenseB}), reversed));
}

// Selection frusta hold a point when n . p >= d; camera frusta when
// n . p + d >= 0. The same stored plane answers differently.
TEST(GeometryConventions, SelectionPlaneTestsNDotPAgainstD) {
  const Plane plane{2, 1, 0, 0};  // selection: x >= 2; camera: x >= -2
  EXPECT_TRUE(plane_point_in_front(plane, Point3{2, 0, 0}));
  EXPECT_FALSE(plane_point_in_front(plane, Point3{1, 0, 0}));
  const Point3 p{1, 0, 0};
  EXPECT_GE(plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d, 0.0f);  // the camera would hold it
}

// On a plane behind the ray, ray_plane_intersect keeps t while
// ray_plane_intersection writes the negative parameter.
TEST(GeometryConventions, TheTwoRayPlaneTestsDifferOnAMissBehind) {
  const Plane z_is_one{-1, 0, 0, 1};                  // z - 1 = 0
  const Ray away{Vector3{0, 0, 1}, Point3{0, 0, 3}};  // starts beyond and points away
  float t = 99;
  EXPECT_FALSE(ray_plane_intersect(z_is_one, away, t));
  EXPECT_EQ(t, 99);
  EXPECT_FALSE(ray_plane_intersection(z_is_one, away, t));
  EXPECT_FLOAT_EQ(t, -2);
}

// ---------------------------------------------------------------------------
// 2. Vector helpers
// ---------------------------------------------------------------------------

TEST(VectorHelpers, ComponentwiseOperationsMixPointsAndVectors) {
  const Point3 p{1, 2, 3};
  const Vector3 v{0.5f, -1, 2};
  Vector3 out;
  expect_near3(vec3_add(out, p, v), 1.5f, 1, 5);
  expect_near3(vec3_subtract(out, p, v), 0.5f, 3, 1);
  expect_near3(vec3_scale(out, v, -2), -1, 2, -4);
  Point3 q = p;
  expect_near3(vec3_add(q, q, q), 2, 4, 6);  // out may alias the inputs
  expect_near3(cross_product(out, Vector3{1, 0, 0}, Vector3{0, 1, 0}), 0, 0, 1);
  expect_near3(lerp_vector3(out, Point3{0, 0, 0}, Point3{2, -4, 8}, 0.25f), 0.5f, -1, 2);
  EXPECT_FLOAT_EQ(vec3_dot(p, v), 0.5f - 2 + 6);
  EXPECT_FLOAT_EQ(vec3_length(Vector3{3, 4, 12}), 13);
  EXPECT_FLOAT_EQ(vec3_inverse_length(Vector3{0, 0, 4}), 0.25f);
}

// Stored values derive from the plain types and carry a flag after them;
// the helpers write the three floats only.
TEST(VectorHelpers, DerivedTypesKeepTheirOwnFields) {
  struct Flagged : Point3 {
    uint8_t flag = 7;
  };
  Flagged f;
  f.x = 3, f.y = 0, f.z = 4;
  vec3_normalize(f);
  expect_near3(f, 0.6f, 0, 0.8f);
  vec3_add(f, f, Vector3{1, 1, 1});
  expect_near3(f, 1.6f, 1, 1.8f);
  EXPECT_EQ(f.flag, 7);
}

TEST(VectorHelpers, NormalisingKeepsTheZeroVector) {
  Vector3 v{3, 0, 4};
  EXPECT_EQ(&vec3_normalize(v), &v);
  expect_near3(v, 0.6f, 0, 0.8f);

  Vector3 zero{0, 0, 0};
  expect_near3(vec3_normalize(zero), 0, 0, 0);
  EXPECT_FALSE(std::isnan(zero.x));

  Vector3 out{9, 9, 9};
  const Vector3 in{0, -2, 0};
  expect_near3(vec3_normalized(out, in), 0, -1, 0);
  expect_near3(in, 0, -2, 0);  // input untouched
  expect_near3(vec3_normalized(out, Vector3{0, 0, 0}), 0, 0, 0);
  EXPECT_EQ(vec3_inverse_length(Vector3{0, 0, 0}), 0.0f);
}

TEST(VectorHelpers, TransformsUseTheRowConvention) {
  // Upper 3x3 of a rotation about z by 90 degrees, translation (10, 20, 30)
  // and a non-zero w column that no 3-vector transform may divide by.
  Matrix4 m = rotation_z(kHalfPi);
  m.m[12] = 10, m.m[13] = 20, m.m[14] = 30;
  m.m[3] = 5, m.m[15] = 3;
  Point3 p;
  expect_near3(vec3_transform_coord(p, Point3{1, 0, 0}, m), 10, 21, 30);
  Vector3 n;
  expect_near3(vec3_transform_normal(n, Vector3{1, 0, 0}, m), 0, 1, 0);
  n = Vector3{0, 1, 0};
  expect_near3(vec3_transform_normal_in_place(n, m), -1, 0, 0);
  // The column form rotates the other way.
  expect_near3(vec3_rotate_column(n, Vector3{1, 0, 0}, m), 0, -1, 0);
}

TEST(VectorHelpers, DominantAxisCode) {
  struct Case {
    Vector3 v;
    int code;
  };
  const Case cases[] = {
      {{3, 1, 2}, 0},     {{-3, 1, 2}, 4}, {{1, 3, 2}, 1},     {{1, -3, 2}, 5},
      {{1, 2, 3}, 2},     {{1, 2, -3}, 6}, {{-2, 1, 2}, 2},     // z wins its tie with x
      {{-2, 2, 1}, 1},                                          // y wins its tie with x
      {{1, -2, 2}, 2},                                          // z wins its tie with y
      {{2, 2, 2}, 2},     {{0, 0, 0}, 2},  {{0, 0, -0.0f}, 2},  // -0 is not negative
      {{-0.0f, 0, 0}, 2}, {{5, -5, 0}, 5},                      // y wins its tie with x, negative
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dominant_axis_code(c.v), c.code) << c.v.x << "," << c.v.y << "," << c.v.z;
    EXPECT_EQ(dominant_axis(Point3{c.v.x, c.v.y, c.v.z}), c.code & 3);
  }
}

TEST(VectorHelpers, Vector4TransformAndDivide) {
  Matrix4 m = translation(1, 2, 3);
  m.m[15] = 2;
  Vector4 v{1, 1, 1, 1};
  vec4_transform(v, v, m);
  EXPECT_FLOAT_EQ(v.x, 2);
  EXPECT_FLOAT_EQ(v.y, 3);
  EXPECT_FLOAT_EQ(v.z, 4);
  EXPECT_FLOAT_EQ(v.w, 2);
  Point3 p;
  expect_near3(vec4_homogeneous_divide(p, v), 1, 1.5f, 2);
}

// ---------------------------------------------------------------------------
// 3. Matrices
// ---------------------------------------------------------------------------

TEST(MatrixHelpers, MultiplyMayWriteIntoEitherOperand) {
  Matrix4 separate;
  matrix_multiply(kDenseA, kDenseB, separate);
  Matrix4 a = kDenseA;
  matrix_multiply(a, kDenseB, a);
  EXPECT_TRUE(bit_equal(a, separate));
  Matrix4 b = kDenseB;
  matrix_multiply(kDenseA, b, b);
  EXPECT_TRUE(bit_equal(b, separate));
  Matrix4 both = kDenseA, square;
  matrix_multiply(kDenseA, kDenseA, square);
  matrix_multiply(both, both, both);
  EXPECT_TRUE(bit_equal(both, square));
}

TEST(MatrixHelpers, IdentityAssignAndTranspose) {
  Matrix4 m;
  EXPECT_EQ(&set_identity_matrix(m), &m);
  Matrix4 product;
  matrix_multiply(kDenseA, m, product);
  EXPECT_TRUE(bit_equal(product, kDenseA));

  float values[16];
  for (int i = 0; i < 16; ++i) values[i] = float(i);
  matrix_assign(m, values);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], float(i));

  matrix_transpose(m, m);  // in place
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(m.m[4 * r + c], float(4 * c + r));
}

TEST(MatrixHelpers, RotationsTurnTheWayTheirCallersExpect) {
  struct Case {
    std::string name;
    void (*make)(Matrix4&, float);
    Point3 in;
    Point3 out;
  };
  const Case cases[] = {
      {"z maps x to y", matrix_rotation_z, {1, 0, 0}, {0, 1, 0}},
      {"y maps x to z", matrix_rotation_y, {1, 0, 0}, {0, 0, 1}},
      {"x maps y to z", matrix_rotation_x, {0, 1, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix4 m;
    c.make(m, kHalfPi);
    expect_near3(apply(m, c.in), c.out.x, c.out.y, c.out.z);
    EXPECT_EQ(m.m[15], 1.0f);
  }
  Matrix4 z;
  matrix_rotation_z(z, 0.3f);
  EXPECT_FLOAT_EQ(z.m[1], std::sin(0.3f));
  EXPECT_FLOAT_EQ(z.m[4], -std::sin(0.3f));
}

TEST(MatrixHelpers, EulerTransformIsRxRyRzThenTranslation) {
  const float ax = 0.3f, ay = -1.1f, az = 2.0f;
  Matrix4 m;
  matrix_from_euler_translation(m, ax, ay, az, 4, 5, 6);
  Matrix4 rx, ry, rz;
  matrix_rotation_x(rx, ax);
  matrix_rotation_y(ry, ay);
  matrix_rotation_z(rz, az);
  Matrix4 expected = matrix_from_product(MatrixProduct{matrix_from_product(MatrixProduct{rx, ry}), rz});
  expected.m[12] = 4, expected.m[13] = 5, expected.m[14] = 6;
  expect_matrix_near(m, expected);
}

TEST(MatrixHelpers, ViewFromEulerUndoesTheEulerTransform) {
  const float angles[][3] = {{0, 0, 0}, {0.3f, -1.1f, 2.0f}, {kHalfPi, kPi, -kHalfPi}, {-2.5f, 0.7f, 0.1f}};
  const Point3 position{-3, 8, 0.5f};
  for (const auto& a : angles) {
    Matrix4 world, view, product;
    matrix_from_euler_translation(world, a[0], a[1], a[2], position.x, position.y, position.z);
    matrix_view_from_euler(view, a[0], a[1], a[2], position);
    matrix_multiply(view, world, product);  // world, then view
    expect_matrix_near(product, identity_matrix(), 1e-5f);
  }
}

TEST(MatrixHelpers, RotateAboutPointKeepsThePoint) {
  const Point3 p{2, -1, 4};
  const float s = std::sin(0.4f), c = std::cos(0.4f);
  const Quaternion q{0, 0, s, c};  // 0.8 rad about z
  Matrix4 m;
  matrix_rotate_about_point(m, q, p);
  expect_near3(apply(m, p), p.x, p.y, p.z);
  // Another point turns about p as the quaternion's own matrix turns it
  // about the origin.
  Matrix4 r;
  matrix_from_quaternion(r, q);
  const Point3 offset = apply(r, Point3{1, 0, 0});
  expect_near3(apply(m, Point3{3, -1, 4}), p.x + offset.x, p.y + offset.y, p.z + offset.z);
}

TEST(MatrixHelpers, InverseUndoesTheMatrixAndRefusesSingularOnes) {
  Matrix4 m, inverse;
  matrix_from_euler_translation(m, 0.4f, 1.0f, -0.2f, 3, -4, 5);
  m.m[0] *= 2;  // some scale too
  ASSERT_TRUE(matrix_inverse(inverse, m));
  expect_matrix_near(matrix_from_product(MatrixProduct{m, inverse}), identity_matrix());

  Matrix4 in_place = m;
  ASSERT_TRUE(matrix_inverse(in_place, in_place));
  EXPECT_TRUE(bit_equal(in_place, inverse));

  Matrix4 singular = identity_matrix();
  singular.m[10] = 0;
  Matrix4 untouched = kDenseA;
  EXPECT_FALSE(matrix_inverse(untouched, singular));
  EXPECT_TRUE(bit_equal(untouched, kDenseA));
}

TEST(MatrixHelpers, BoxMapMatrixMapsCornersAndTreatsFlatExtentsAsOne) {
  const Box3 source{{1, 2, 3}, {3, 6, 3}};  // flat in z
  const Box3 target{{0, 0, 0}, {1, 1, 1}};
  const Matrix4 m = box_map_matrix(source, target);
  expect_near3(apply(m, source.minimum), 0, 0, 0);
  expect_near3(apply(m, Point3{3, 6, 4}), 1, 1, 1);  // z extent 0 counts as 1
  const float expected[16] = {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 1, 0, -0.5f, -0.5f, -3, 1};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m.m[i], expected[i]) << i;
}

TEST(MatrixHelpers, DeferredProductCopiesAndEvaluates) {
  Matrix4 a = kDenseA;
  MatrixProduct pair;
  EXPECT_EQ(&matrix_product_copy(pair, a, kDenseB), &pair);
  a.m[0] = 1000;  // the pair holds copies
  EXPECT_TRUE(bit_equal(pair.a, kDenseA));

  Matrix4 expected;
  matrix_multiply(kDenseB, kDenseA, expected);
  Matrix4 out;
  EXPECT_EQ(&matrix_product_evaluate(out, pair), &out);
  EXPECT_TRUE(bit_equal(out, expected));
  // The destination may be one of the pair's own matrices.
  matrix_product_evaluate(pair.a, pair);
  EXPECT_TRUE(bit_equal(pair.a, expected));
}

// ---------------------------------------------------------------------------
// 4. Quaternions and colours
// ---------------------------------------------------------------------------

Quaternion about_axis(float x, float y, float z, float angle) {
  const float s = std::sin(angle / 2);
  return Quaternion{x * s, y * s, z * s, std::cos(angle / 2)};
}

TEST(QuaternionHelpers, MatrixFromQuaternionFollowsItsFormula) {
  Matrix4 m;
  matrix_from_quaternion(m, Quaternion{0, 0, 0, 1});
  EXPECT_TRUE(bit_equal(m, identity_matrix()));
  // The formula's sign: a quaternion about +z by theta gives the row-vector
  // rotation by -theta, the inverse of quaternion_from_matrix below.
  matrix_from_quaternion(m, about_axis(0, 0, 1, kHalfPi));
  expect_matrix_near(m, rotation_z(-kHalfPi));
}

TEST(QuaternionHelpers, QuaternionFromMatrixRoundTripsOnEveryBranch) {
  // Positive trace, and a half turn about each axis (trace -1), which
  // selects x, y and z as the largest diagonal element.
  const Quaternion cases[] = {about_axis(0, 0, 1, 0.7f), about_axis(0.6f, 0, 0.8f, 2.0f),
                              about_axis(1, 0, 0, kPi), about_axis(0, 1, 0, kPi), about_axis(0, 0, 1, kPi)};
  for (const Quaternion& q : cases) {
    Matrix4 m, back;
    matrix_from_quaternion(m, q);
    const Quaternion r = quaternion_from_matrix(m);
    matrix_from_quaternion(back, r);
    expect_matrix_near(back, m);
  }
  // The rotation Rx(pi/2) of an orientation (pi/2, 0, 0).
  Matrix4 rx;
  matrix_from_euler_translation(rx, kHalfPi, 0, 0, 0, 0, 0);
  const Quaternion q = quaternion_from_matrix(rx);
  EXPECT_NEAR(q.x, -0.70710677f, kEps);
  EXPECT_NEAR(q.y, 0, kEps);
  EXPECT_NEAR(q.z, 0, kEps);
  EXPECT_NEAR(q.w, 0.70710677f, kEps);
  const Quaternion identity = quaternion_from_matrix(identity_matrix());
  EXPECT_EQ(identity.x, 0);
  EXPECT_EQ(identity.w, 1);
}

TEST(QuaternionHelpers, ProductIsTheHamiltonProduct) {
  const Quaternion a{0.1f, 0.2f, 0.3f, 0.9f}, b{-0.4f, 0.5f, 0.2f, 0.7f};
  const Quaternion q = quaternion_product(a, b);
  EXPECT_NEAR(q.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, kEps);
  EXPECT_NEAR(q.x, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, kEps);
  EXPECT_NEAR(q.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, kEps);
  EXPECT_NEAR(q.z, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, kEps);
  const Quaternion same = quaternion_product(a, Quaternion{0, 0, 0, 1});
  EXPECT_NEAR(same.x, a.x, kEps);
  EXPECT_NEAR(same.y, a.y, kEps);
  EXPECT_NEAR(same.z, a.z, kEps);
  EXPECT_NEAR(same.w, a.w, kEps);
}

TEST(ColourHelpers, ArgbToColourUsesRedFirstOrderAndTheFloatReciprocal) {
  Colour4f c;
  argb_to_colour4f(c, 0x80FF0000u);
  EXPECT_EQ(c.r, 1.0f);
  EXPECT_EQ(c.g, 0.0f);
  EXPECT_EQ(c.b, 0.0f);
  EXPECT_FLOAT_EQ(c.a, 128.0f / 255.0f);
  argb_to_colour4f(c, 0x00000102u);
  EXPECT_EQ(std::bit_cast<uint32_t>(c.g), 0x3B808081u);  // one step is exactly the float 1/255
  EXPECT_EQ(c.b, 2 * std::bit_cast<float>(0x3B808081u));
}

TEST(SmallStores, StoreFloatFourDwordsAndRectComparison) {
  float f = 0;
  store_float(&f, 2.5f);
  EXPECT_EQ(f, 2.5f);
  uint32_t record[4] = {};
  EXPECT_EQ(set_four_dwords(record, 1, 2, 3, 0xFFFFFFFFu), record);
  EXPECT_EQ(record[3], 0xFFFFFFFFu);
  const float a[4] = {0, 1, 2, 3}, b[4] = {-0.0f, 1, 2, 3}, c[4] = {0, 1, 2, 3.0001f};
  EXPECT_FALSE(float_rect_differs(a, b));
  EXPECT_TRUE(float_rect_differs(a, c));
  // The FloatRect form: -0 equals 0, a NaN element always differs.
  const FloatRect r{0, 1, 2, 3}, r_zero{-0.0f, 1, 2, 3}, r_bottom{0, 1, 2, 3.0001f},
      r_nan{0, 1, std::nanf(""), 3};
  EXPECT_FALSE(float_rect_differs(r, r_zero));
  EXPECT_TRUE(float_rect_differs(r, r_bottom));
  EXPECT_TRUE(float_rect_differs(r_nan, r_nan));
}

// ---------------------------------------------------------------------------
// 5. Planes, frusta and rays
// ---------------------------------------------------------------------------

TEST(PlaneHelpers, PlaneFromPointsGivesTheUnitNormalOrZero) {
  Vector3 n;
  // The mesh winding rule: (0,0,0), (1,0,0), (0,1,0) faces -z.
  expect_near3(plane_from_points(n, Point3{0, 0, 0}, Point3{1, 0, 0}, Point3{0, 1, 0}), 0, 0, -1);
  expect_near3(plane_from_points(n, Point3{0, 0, 0}, Point3{0, 0, 5}, Point3{0, 3, 0}), 1, 0, 0);
  expect_near3(plane_from_points(n, Point3{0, 0, 0}, Point3{1, 1, 1}, Point3{3, 3, 3}), 0, 0, 0);
}

TEST(PlaneHelpers, PlaneFromPointNormal) {
  const Plane p = plane_from_point_normal(Point3{0, 0, 3}, Vector3{0, 0, 2});
  EXPECT_FLOAT_EQ(p.d, -3);
  EXPECT_FLOAT_EQ(p.c, 1);
  EXPECT_EQ(p.a, 0);
}

TEST(PlaneHelpers, FrustumContainsPointOnlyInFrontOfAllSix) {
  // The unit cube as a selection frustum (n . p >= d).
  const Plane cube[6] = {{0, 1, 0, 0},   {-1, -1, 0, 0}, {0, 0, 1, 0},
                         {-1, 0, -1, 0}, {0, 0, 0, 1},   {-1, 0, 0, -1}};
  EXPECT_TRUE(frustum_contains_point(cube, Point3{0.5f, 0.5f, 0.5f}));
  EXPECT_TRUE(frustum_contains_point(cube, Point3{1, 0, 1}));  // on the faces counts as inside
  const Point3 outside[] = {{-0.1f, 0.5f, 0.5f}, {1.1f, 0.5f, 0.5f},  {0.5f, -0.1f, 0.5f},
                            {0.5f, 1.1f, 0.5f},  {0.5f, 0.5f, -0.1f}, {0.5f, 0.5f, 1.1f}};
  for (const Point3& p : outside) EXPECT_FALSE(frustum_contains_point(cube, p)) << p.x << p.y << p.z;
}

TEST(PlaneHelpers, PlaneTransformMovesASelectionPlane) {
  Plane p{2, 1, 0, 0};  // x >= 2
  plane_transform(p, translation(3, 0, 0));
  EXPECT_FLOAT_EQ(p.d, 5);
  EXPECT_FLOAT_EQ(p.a, 1);
  Plane q{2, 1, 0, 0};
  Matrix4 m = rotation_z(kHalfPi);
  m.m[13] = 1;            // then up by 1
  plane_transform(q, m);  // becomes y >= 3
  EXPECT_NEAR(q.a, 0, kEps);
  EXPECT_NEAR(q.b, 1, kEps);
  EXPECT_NEAR(q.d, 3, kEps);
}

TEST(PlaneHelpers, ThreePlaneIntersection) {
  Point3 p{9, 9, 9};
  EXPECT_TRUE(three_plane_intersection(Plane{-1, 1, 0, 0}, Plane{-2, 0, 1, 0}, Plane{-3, 0, 0, 1}, p));
  expect_near3(p, 1, 2, 3);
  EXPECT_TRUE(three_plane_intersection(Plane{-2, 0, 1, 0}, Plane{-1, 1, 0, 0}, Plane{-3, 0, 0, 1}, p));
  expect_near3(p, 1, 2, 3);  // order does not matter
  EXPECT_FALSE(three_plane_intersection(Plane{-1, 1, 0, 0}, Plane{-2, 1, 0, 0}, Plane{-3, 0, 0, 1}, p));
  expect_near3(p, 0, 0, 0);
}

TEST(RayHelpers, RayFromMatrixAndRayTransform) {
  Matrix4 m = rotation_z(kHalfPi);
  m.m[8] = 0, m.m[9] = 0, m.m[10] = 2;
  m.m[12] = 1, m.m[13] = 2, m.m[14] = 3, m.m[15] = 4;
  Ray r;
  EXPECT_EQ(&ray_from_matrix(r, m), &r);
  expect_near3(r.direction, 0, 0, 2);
  expect_near3(r.origin, 1, 2, 3);

  Ray ray{Vector3{1, 0, 0}, Point3{1, 0, 0}};
  ray_transform(ray, ray, m);  // out may be the input; no division by w
  expect_near3(ray.direction, 0, 1, 0);
  expect_near3(ray.origin, 1, 3, 3);
}

TEST(RayHelpers, RayPlaneIntersectCases) {
  const Plane z_is_one{-1, 0, 0, 1};
  struct Case {
    std::string name;
    Ray ray;
    bool hit;
    float t;          // t afterwards; starts at 7
    float t_written;  // t after ray_plane_intersection
  };
  const Case cases[] = {
      {"ahead", {{0, 0, 2}, {0, 0, -3}}, true, 2, 2},
      {"parallel", {{1, 0, 0}, {0, 0, 0}}, false, 0, 0},
      {"origin on the plane", {{0, 0, 1}, {5, 5, 1}}, true, 0, 0},
      {"behind", {{0, 0, -1}, {0, 0, 0}}, false, 7, -1},
      {"beyond, pointing back", {{0, 0, -1}, {0, 0, 4}}, true, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    float t = 7;
    EXPECT_EQ(ray_plane_intersect(z_is_one, c.ray, t), c.hit);
    EXPECT_FLOAT_EQ(t, c.t);
    float t2 = 7;
    EXPECT_EQ(ray_plane_intersection(z_is_one, c.ray, t2), c.hit);
    EXPECT_FLOAT_EQ(t2, c.t_written);
  }
}

TEST(RayHelpers, PickRayUnprojectsNearAndFarAndMovesToWorld) {
  // Row-vector perspective with a 90 degree field of view, near 1, far 10.
  const float zn = 1, zf = 10;
  const Matrix4 projection{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0}};
  Matrix4 unproject;
  ASSERT_TRUE(matrix_inverse(unproject, projection));

  Ray r;
  make_pick_ray(r, Vector2{0, 0}, unproject, identity_matrix());
  expect_near3(r.origin, 0, 0, 1);
  expect_near3(r.direction, 0, 0, 1);

  make_pick_ray(r, Vector2{1, 0}, unproject, identity_matrix());
  expect_near3(r.origin, 1, 0, 1, 1e-4f);
  expect_near3(r.direction, std::sqrt(0.5f), 0, std::sqrt(0.5f), 1e-4f);

  // The eye-to-world matrix moves the origin and turns the direction.
  Matrix4 eye_to_world;
  matrix_from_euler_translation(eye_to_world, 0, kHalfPi, 0, 5, 6, 7);
  make_pick_ray(r, Vector2{0, 0}, unproject, eye_to_world);
  expect_near3(r.direction, -1, 0, 0);  // +z turned by Ry(pi/2)
  expect_near3(r.origin, 4, 6, 7);
}

// ---------------------------------------------------------------------------
// 6. Segment tests
// ---------------------------------------------------------------------------

TEST(SegmentTests, SegmentsIntersect2d) {
  struct Case {
    std::string name;
    Vector2 p0, p1, q0, q1;
    bool crosses;
  };
  const Case cases[] = {
      {"cross", {0, 0}, {2, 2}, {0, 2}, {2, 0}, true},
      {"shared end point", {0, 0}, {1, 1}, {1, 1}, {2, 0}, true},
      {"end on the other's middle", {0, 0}, {2, 0}, {1, 0}, {1, 5}, true},
      {"would cross if longer", {0, 0}, {1, 1}, {3, 0}, {2, 1}, false},
      {"parallel", {0, 0}, {1, 0}, {0, 1}, {1, 1}, false},
      {"collinear overlapping", {0, 0}, {2, 0}, {1, 0}, {3, 0}, false},
      {"degenerate point", {1, 1}, {1, 1}, {0, 0}, {2, 2}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(segments_intersect_2d(c.p0, c.p1, c.q0, c.q1), c.crosses) << c.name;
    EXPECT_EQ(segments_intersect_2d(c.q0, c.q1, c.p0, c.p1), c.crosses) << c.name << " swapped";
  }
}

TEST(SegmentTests, ProjectedDropsTheAxisAndRejectsCodeThree) {
  // Segments that cross only seen along z, i.e. in the (x, y) projection.
  const Point3 p0{0, -1, 0}, p1{0, 1, 0}, q0{-1, 0, 5}, q1{1, 0, 5};
  const bool expected[8] = {false, false, true, false, false, false, true, false};
  for (int axis = 0; axis < 8; ++axis)
    EXPECT_EQ(segments_intersect_projected(p0, p1, q0, q1, axis), expected[axis]) << "axis " << axis;
  // Along x the kept pair is (z, y); along y it is (x, z).
  EXPECT_TRUE(segments_intersect_projected({7, -1, 0}, {7, 1, 0}, {0, 0, -1}, {0, 0, 1}, 0));
  EXPECT_TRUE(segments_intersect_projected({-1, 7, 0}, {1, 7, 0}, {0, 0, -1}, {0, 0, 1}, 1));
}

// ---------------------------------------------------------------------------
// 7. Point arrays and box corners
// ---------------------------------------------------------------------------

TEST(PointArray, ResizeGrowsExactlyAndShrinksInPlace) {
  Point3Array a;
  vec3_array_resize(a, 3);
  EXPECT_EQ(a.count(), 3u);
  EXPECT_EQ(a.capacity(), 3u);
  expect_near3(a[2], 0, 0, 0);
  a[0] = {1, 2, 3};
  a[2] = {7, 8, 9};
  const Point3* block = a.data();

  vec3_array_resize(a, 1);  // smaller: same block, same capacity
  EXPECT_EQ(a.count(), 1u);
  EXPECT_EQ(a.capacity(), 3u);
  EXPECT_EQ(a.data(), block);
  vec3_array_resize(a, 3);  // within capacity again
  EXPECT_EQ(a.data(), block);

  vec3_array_resize(a, 1);
  vec3_array_resize(a, 5);  // larger: new block, the counted points kept
  EXPECT_EQ(a.count(), 5u);
  EXPECT_EQ(a.capacity(), 5u);
  expect_near3(a[0], 1, 2, 3);

  Point3Array copy = a;  // a copy owns its own points
  copy[0] = {0, 0, 0};
  expect_near3(a[0], 1, 2, 3);
  EXPECT_NE(copy.data(), a.data());
}

TEST(BoxCorners, CornerCodesAndFaceWalk) {
  const Box3 box{{0, 0, 0}, {1, 2, 3}};
  const Point3 corners[8] = {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {0, 2, 0},
                             {0, 0, 3}, {1, 0, 3}, {1, 2, 3}, {0, 2, 3}};
  for (uint32_t c = 0; c < 8; ++c) {
    const Point3 p = box_corner(box, c);
    expect_near3(p, corners[c].x, corners[c].y, corners[c].z);
  }
  // Face 5 walks {7, 6, 5, 4} and wraps back to 7.
  BoxCornerIterator it;
  it.init(20, &box);
  const uint32_t walk[] = {7, 6, 5, 4, 7};
  for (uint32_t code : walk) {
    EXPECT_EQ(it.corner_code(), code);
    it.next();
  }
  EXPECT_EQ(it.index, 21u);
  it.init(3, &box);
  it.next();
  EXPECT_EQ(it.index, 0u);
  expect_near3(it.position(), 0, 0, 0);
}

}  // namespace
