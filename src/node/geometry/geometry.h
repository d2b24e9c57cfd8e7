// Free functions on 3-vectors, 4-vectors, 4x4 matrices, quaternions and
// colours, shared by the mesh modifiers, the camera, the render context and
// the GUI. Planes, rays, frusta and segment tests are in node/geometry/rays.h.
//
// Conventions (stored transforms and the camera depend on them):
//  - Matrices are 16 floats row by row: m[4r + c] is row r, column c.
//  - Points are row vectors, v' = v * M, so translations sit in m[12..14].
//  - The product A * B applies A first, then B.
//  - matrix_multiply(a, b, out) computes b * a (note the order), while
//    matrix_from_product({A, B}) and matrix_product_evaluate compute A * B.
//  - Quaternions are stored (x, y, z, w); the identity is (0, 0, 0, 1).
//
// Sections:
//  1. Vector3 / Point3 helpers (header templates; work on either type)
//  2. Vector4
//  3. Matrices
//  4. Deferred products {A, B}
//  5. Quaternions
//  6. Colours and small stores
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>

#include "node/geometry/math_types.h"

struct FloatRect;

// ---------------------------------------------------------------------------
// 1. Vector3 / Point3 helpers
//
// Each takes Vector3 or Point3 in any mix, or a type derived from them
// (such as the stored values with their trailing flag; only x, y and z are
// written). Every helper reads its inputs before writing, so out may be the
// same object as an input.
// ---------------------------------------------------------------------------

template <class T>
concept Vec3Like = std::derived_from<T, Vector3> || std::derived_from<T, Point3>;

template <Vec3Like Out>
Out& vec3_set(Out& out, float x, float y, float z) {
  out.x = x;
  out.y = y;
  out.z = z;
  return out;
}

template <Vec3Like Out, Vec3Like A, Vec3Like B>
Out& vec3_add(Out& out, const A& a, const B& b) {
  return vec3_set(out, a.x + b.x, a.y + b.y, a.z + b.z);
}

template <Vec3Like Out, Vec3Like A, Vec3Like B>
Out& vec3_subtract(Out& out, const A& a, const B& b) {
  return vec3_set(out, a.x - b.x, a.y - b.y, a.z - b.z);
}

template <Vec3Like Out, Vec3Like V>
Out& vec3_scale(Out& out, const V& v, float s) {
  return vec3_set(out, v.x * s, v.y * s, v.z * s);
}

// (a.z*b.z + a.y*b.y) + a.x*b.x: this summation order is kept so that
// results match to the last bit wherever callers compare them.
template <Vec3Like A, Vec3Like B>
float vec3_dot(const A& a, const B& b) {
  return (a.z * b.z + a.y * b.y) + a.x * b.x;
}

template <Vec3Like V>
float vec3_length(const V& v) {
  return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// 1 / |v|, or 0 for the zero vector.
template <Vec3Like V>
float vec3_inverse_length(const V& v) {
  float length = vec3_length(v);
  return length != 0.0f ? 1.0f / length : 0.0f;
}

// Scales v to length 1 in place; a zero vector stays as it is. Returns v.
template <Vec3Like V>
V& vec3_normalize(V& v) {
  float length = vec3_length(v);
  if (length != 0.0f) vec3_set(v, v.x / length, v.y / length, v.z / length);
  return v;
}

// out = v * (1 / |v|); the zero vector gives (0, 0, 0). v is not changed.
template <Vec3Like Out, Vec3Like V>
Out& vec3_normalized(Out& out, const V& v) {
  return vec3_scale(out, v, vec3_inverse_length(v));
}

// out = a x b.
template <Vec3Like Out, Vec3Like A, Vec3Like B>
Out& cross_product(Out& out, const A& a, const B& b) {
  return vec3_set(out, a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// out = a + (b - a) * t, evaluated as (b - a) * t + a.
template <Vec3Like Out, Vec3Like A, Vec3Like B>
Out& lerp_vector3(Out& out, const A& a, const B& b, float t) {
  return vec3_set(out, (b.x - a.x) * t + a.x, (b.y - a.y) * t + a.y, (b.z - a.z) * t + a.z);
}

// out = (x, y, z, 1) * m, without division by w.
template <Vec3Like Out, Vec3Like P>
Out& vec3_transform_coord(Out& out, const P& p, const Matrix4& matrix) {
  const float* m = matrix.m;
  return vec3_set(out, p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12],
                  p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
                  p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]);
}

// out = v * (upper 3x3 of m): directions and normals, no translation.
template <Vec3Like Out, Vec3Like V>
Out& vec3_transform_normal(Out& out, const V& v, const Matrix4& matrix) {
  const float* m = matrix.m;
  return vec3_set(out, v.x * m[0] + v.y * m[4] + v.z * m[8], v.x * m[1] + v.y * m[5] + v.z * m[9],
                  v.x * m[2] + v.y * m[6] + v.z * m[10]);
}

// v = v * (upper 3x3 of m). Returns v.
template <Vec3Like V>
V& vec3_transform_normal_in_place(V& v, const Matrix4& matrix) {
  return vec3_transform_normal(v, v, matrix);
}

// out = (upper 3x3 of m) * v with v as a column vector: out.x is row 0 . v,
// out.y row 1 . v, out.z row 2 . v. For a rotation this is the inverse
// rotation of vec3_transform_normal.
template <Vec3Like Out, Vec3Like V>
Out& vec3_rotate_column(Out& out, const V& v, const Matrix4& matrix) {
  const float* m = matrix.m;
  return vec3_set(out, m[0] * v.x + m[1] * v.y + m[2] * v.z, m[4] * v.x + m[5] * v.y + m[6] * v.z,
                  m[8] * v.x + m[9] * v.y + m[10] * v.z);
}

// The axis of largest magnitude as a code: 0, 1, 2 for x, y, z, plus 4 when
// that component is negative (-0.0 is not negative). x wins only when its
// magnitude is strictly the largest; y wins over z only when strictly
// larger, so ties go to the later axis. 3 never occurs.
template <Vec3Like V>
int dominant_axis_code(const V& v) {
  float ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
  if (ax > ay && ax > az) return v.x < 0.0f ? 4 : 0;
  if (ay > az) return v.y < 0.0f ? 5 : 1;
  return v.z < 0.0f ? 6 : 2;
}

// The axis of largest magnitude, 0 to 2 (ties to the later axis).
template <Vec3Like V>
int dominant_axis(const V& v) {
  return dominant_axis_code(v) & 3;
}

// ---------------------------------------------------------------------------
// 2. Vector4
// ---------------------------------------------------------------------------

struct Vector4 {
  float x, y, z, w;
};

// out = v * m with all four components (v a row vector). out may be v.
Vector4& vec4_transform(Vector4& out, const Vector4& v, const Matrix4& m);

// out = (x / w, y / w, z / w).
template <Vec3Like Out>
Out& vec4_homogeneous_divide(Out& out, const Vector4& v) {
  return vec3_set(out, v.x / v.w, v.y / v.w, v.z / v.w);
}

// ---------------------------------------------------------------------------
// 3. Matrices
// ---------------------------------------------------------------------------

Matrix4& set_identity_matrix(Matrix4& out);
Matrix4 identity_matrix();
// The identity, then the 16 values copied in row by row.
Matrix4& matrix_assign(Matrix4& out, const float values[16]);
// out[4r + c] = in[4c + r]; out may be in.
void matrix_transpose(const Matrix4& in, Matrix4& out);

// out = b * a: out[4r + c] = sum over k of b[4r + k] * a[4k + c]. Apply b
// first, then a. out may be the same matrix as a or as b.
void matrix_multiply(const Matrix4& a, const Matrix4& b, Matrix4& out);

// Rotations for row vectors: rotation_z(pi/2) maps (1, 0, 0) to (0, 1, 0),
// rotation_y(pi/2) maps (1, 0, 0) to (0, 0, 1), rotation_x(pi/2) maps
// (0, 1, 0) to (0, 0, 1).
void matrix_rotation_x(Matrix4& out, float angle);
void matrix_rotation_y(Matrix4& out, float angle);
void matrix_rotation_z(Matrix4& out, float angle);
// The identity with (x, y, z) in m[12..14].
void matrix_translation(Matrix4& out, float x, float y, float z);

void matrix_from_quaternion(Matrix4& out, const Quaternion& q);
// Rx(ax) * Ry(ay) * Rz(az) with (tx, ty, tz) as the translation row.
void matrix_from_euler_translation(Matrix4& out, float ax, float ay, float az, float tx, float ty, float tz);
// T(-p) * Rz(-az) * Ry(-ay) * Rx(-ax): the inverse of
// matrix_from_euler_translation with the same angles and translation p.
void matrix_view_from_euler(Matrix4& out, float ax, float ay, float az, const Point3& p);
// T(-p) * Q * T(p): rotates by q about the point p.
void matrix_rotate_about_point(Matrix4& out, const Quaternion& q, const Point3& p);

// The general inverse (D3DXMatrixInverse). Returns false and leaves out
// unchanged when m is singular. out may be m.
bool matrix_inverse(Matrix4& out, const Matrix4& m);

// The scale-and-translate matrix mapping the box smin..smax onto
// dmin..dmax; a source extent of exactly 0 counts as 1.
Matrix4 box_map_matrix(const Point3& smin, const Point3& smax, const Point3& dmin, const Point3& dmax);
Matrix4 box_map_matrix(const Box3& source, const Box3& destination);

// ---------------------------------------------------------------------------
// 4. Deferred products
//
// A MatrixProduct {A, B} stands for A * B (A applied first) and is
// evaluated when it is turned into a matrix.
// ---------------------------------------------------------------------------

struct MatrixProduct {
  Matrix4 a;
  Matrix4 b;
};
using MatrixPair = MatrixProduct;

// out = {copy of a, copy of b}; returns out.
MatrixProduct& matrix_product_copy(MatrixProduct& out, const Matrix4& a, const Matrix4& b);
// destination = A * B; destination may be either member. Returns destination.
Matrix4& matrix_product_evaluate(Matrix4& destination, const MatrixProduct& product);
// A * B in a new matrix.
Matrix4 matrix_from_product(const MatrixProduct& product);

// A MatrixTripleProduct {A, B, C} stands for A * B * C (the render context's
// world * view * projection; the rotation modifier's local-space sandwich).
struct MatrixTripleProduct {
  Matrix4 a;
  Matrix4 b;
  Matrix4 c;
};

// {copy of pair.a, copy of pair.b, copy of c}.
MatrixTripleProduct make_matrix_triple_product(const MatrixProduct& pair, const Matrix4& c);
// out = A * B * C, each element the sum over k of (the sum over j of
// A[r][j] * B[j][k]) * C[k][c], both in index order. A * B is formed once:
// with the sums in that order the result is bit for bit the per-element
// form. out may be any of the three. Returns out.
Matrix4& evaluate_matrix_triple_product(Matrix4& out, const MatrixTripleProduct& product);

// ---------------------------------------------------------------------------
// 5. Quaternions
// ---------------------------------------------------------------------------

// The rotation of the upper 3x3 of m (assumed orthonormal) as a quaternion.
Quaternion quaternion_from_matrix(const Matrix4& m);
// The Hamilton product a (x) b.
Quaternion quaternion_product(const Quaternion& a, const Quaternion& b);
// Spherical blend from a (t = 0) to b (t = 1) along the shorter arc (b is
// negated when a . b < 0). Within 0.00001 of d = 1 the blend is linear and
// not normalised. out may be a or b.
void quaternion_slerp(const Quaternion& a, const Quaternion& b, Quaternion& out, float t);

// ---------------------------------------------------------------------------
// 6. Colours and small stores
// ---------------------------------------------------------------------------

// r, g, b, a from the bytes of a packed 0xAARRGGBB, each times the float
// 1/255.
Colour4f& argb_to_colour4f(Colour4f& out, uint32_t argb);
inline void store_float(float* target, float value) { *target = value; }
// Stores the four words in order; returns record.
inline uint32_t* set_four_dwords(uint32_t* record, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  record[0] = a;
  record[1] = b;
  record[2] = c;
  record[3] = d;
  return record;
}
// True when any of the four floats differs (exact comparison).
inline bool float_rect_differs(const float a[4], const float b[4]) {
  return a[0] != b[0] || a[1] != b[1] || a[2] != b[2] || a[3] != b[3];
}
// The same for two FloatRects (the camera compares viewports with it).
bool float_rect_differs(const FloatRect& a, const FloatRect& b);
// Corner index mod 4 of a rectangle {left, top, right, bottom}, going round
// from (left, bottom): 0 (left, bottom), 1 (right, bottom), 2 (right, top),
// 3 (left, top). Selection tools sweep their side planes through these.
Vector2 get_rect_corner(const FloatRect& rect, uint32_t index);
