/*
 * Implements the vector, matrix, quaternion and colour routines declared in the header, on
 * 16-float row-major matrices with points as row vectors. The composite builders and the deferred
 * products chain separately built rotations, translations and quaternion matrices through
 * matrix_multiply. Results go into caller-supplied outputs, usually returned by reference, and no
 * state is kept between calls.
 */
#include "node/geometry/geometry.h"

#include <cstring>

#include "node/values/value_types.h"
#include "platform/d3dx/d3dx_math.h"

// ---------------------------------------------------------------------------
// Vector4
// ---------------------------------------------------------------------------

Vector4& vec4_transform(Vector4& out, const Vector4& v, const Matrix4& matrix) {
  const float* m = matrix.m;
  // The braced temporary is computed in full before it is assigned, so out may alias v; each
  // component is v dotted with one column, so m[12..15] carry the w term.
  out = Vector4{v.x * m[0] + v.y * m[4] + v.z * m[8] + v.w * m[12],
                v.x * m[1] + v.y * m[5] + v.z * m[9] + v.w * m[13],
                v.x * m[2] + v.y * m[6] + v.z * m[10] + v.w * m[14],
                v.x * m[3] + v.y * m[7] + v.z * m[11] + v.w * m[15]};
  return out;
}

// ---------------------------------------------------------------------------
// Matrices
// ---------------------------------------------------------------------------

Matrix4& set_identity_matrix(Matrix4& out) {
  out = Matrix4{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  return out;
}

Matrix4 identity_matrix() {
  Matrix4 m;
  return set_identity_matrix(m);
}

Matrix4& matrix_assign(Matrix4& out, const float values[16]) {
  set_identity_matrix(out);
  std::memcpy(out.m, values, sizeof out.m);
  return out;
}

void matrix_transpose(const Matrix4& in, Matrix4& out) {
  // Building the transpose in t and copying it out last keeps out == in from reading entries that
  // were already overwritten.
  Matrix4 t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t.m[4 * r + c] = in.m[4 * c + r];
  out = t;
}

void matrix_multiply(const Matrix4& a, const Matrix4& b, Matrix4& out) {
  // Reading both operands into copies first makes out == a and out == b
  // safe; each element is a sum of four products in k order.
  const Matrix4 x = a, y = b;
  const float* p = x.m;
  const float* q = y.m;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // Row r of out is row r of b times a. Example: b a translation by (1, 0, 0) and a
      // rotation_z(pi/2) take the origin to (1, 0, 0) and then to (0, 1, 0).
      out.m[4 * r + c] =
          q[4 * r] * p[c] + q[4 * r + 1] * p[4 + c] + q[4 * r + 2] * p[8 + c] + q[4 * r + 3] * p[12 + c];
    }
  }
}

void matrix_rotation_x(Matrix4& out, float angle) {
  set_identity_matrix(out);
  float c = std::cos(angle), s = std::sin(angle);
  out.m[5] = c;
  out.m[6] = s;
  out.m[9] = -s;
  out.m[10] = c;
}

void matrix_rotation_y(Matrix4& out, float angle) {
  set_identity_matrix(out);
  float c = std::cos(angle), s = std::sin(angle);
  out.m[0] = c;
  out.m[2] = s;
  out.m[8] = -s;
  out.m[10] = c;
}

void matrix_rotation_z(Matrix4& out, float angle) {
  set_identity_matrix(out);
  float c = std::cos(angle), s = std::sin(angle);
  out.m[0] = c;
  out.m[1] = s;
  out.m[4] = -s;
  out.m[5] = c;
}

void matrix_translation(Matrix4& out, float x, float y, float z) {
  set_identity_matrix(out);
  out.m[12] = x;
  out.m[13] = y;
  out.m[14] = z;
}

void matrix_from_quaternion(Matrix4& out, const Quaternion& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  float* m = out.m;
  // Every one of the 16 entries is written, so out needs no initialisation; q is not normalised,
  // so only a unit quaternion gives a pure rotation.
  m[0] = 1 - (2 * z * z + 2 * y * y);
  m[1] = 2 * x * y - 2 * z * w;
  m[2] = 2 * y * w + 2 * x * z;
  m[3] = 0;
  m[4] = 2 * z * w + 2 * x * y;
  m[5] = 1 - (2 * z * z + 2 * x * x);
  m[6] = 2 * y * z - 2 * x * w;
  m[7] = 0;
  m[8] = 2 * x * z - 2 * y * w;
  m[9] = 2 * x * w + 2 * y * z;
  m[10] = 1 - (2 * y * y + 2 * x * x);
  m[11] = 0;
  m[12] = m[13] = m[14] = 0;
  m[15] = 1;
}

void matrix_from_euler_translation(Matrix4& out, float ax, float ay, float az, float tx, float ty, float tz) {
  Matrix4 rx, ry, rz;
  matrix_rotation_x(rx, ax);
  matrix_rotation_y(ry, ay);
  matrix_rotation_z(rz, az);
  matrix_multiply(ry, rx, out);   // Rx * Ry
  matrix_multiply(rz, out, out);  // Rx * Ry * Rz
  // The translation row is written after the product, so the rotations do not act on it: a point
  // is rotated by Rx, Ry and Rz in turn and then moved by (tx, ty, tz).
  out.m[3] = out.m[7] = out.m[11] = 0;
  out.m[12] = tx;
  out.m[13] = ty;
  out.m[14] = tz;
  out.m[15] = 1;
}

void matrix_view_from_euler(Matrix4& out, float ax, float ay, float az, const Point3& p) {
  Matrix4 t, rx, ry, rz;
  matrix_translation(t, -p.x, -p.y, -p.z);
  matrix_rotation_z(rz, -az);
  matrix_rotation_y(ry, -ay);
  matrix_rotation_x(rx, -ax);
  // The steps of matrix_from_euler_translation run in reverse: the translation is removed first,
  // then z, y and x are unwound, each with its angle negated.
  matrix_multiply(rz, t, out);    // T * Rz
  matrix_multiply(ry, out, out);  // T * Rz * Ry
  matrix_multiply(rx, out, out);  // T * Rz * Ry * Rx
}

void matrix_rotate_about_point(Matrix4& out, const Quaternion& q, const Point3& p) {
  Matrix4 to_origin, rotation, back;
  matrix_translation(to_origin, -p.x, -p.y, -p.z);
  matrix_from_quaternion(rotation, q);
  matrix_translation(back, p.x, p.y, p.z);
  // Example: with q a half turn about z and p = (1, 0, 0), the point (2, 0, 0) goes to (1, 0, 0),
  // then to (-1, 0, 0), then to (0, 0, 0).
  matrix_multiply(rotation, to_origin, out);  // T(-p) * Q
  matrix_multiply(back, out, out);            // T(-p) * Q * T(p)
}

bool matrix_inverse(Matrix4& out, const Matrix4& m) {
  D3DXMATRIX source(m.m);
  D3DXMATRIX result;
  // The null second argument asks D3DX for no determinant; a singular m makes the call return null
  // before out is touched.
  if (!D3DXMatrixInverse(&result, nullptr, &source)) return false;
  std::memcpy(out.m, static_cast<const float*>(result), sizeof out.m);
  return true;
}

Matrix4 box_map_matrix(const Point3& smin, const Point3& smax, const Point3& dmin, const Point3& dmax) {
  const float s_lo[3] = {smin.x, smin.y, smin.z}, s_hi[3] = {smax.x, smax.y, smax.z};
  const float d_lo[3] = {dmin.x, dmin.y, dmin.z}, d_hi[3] = {dmax.x, dmax.y, dmax.z};
  Matrix4 out{};
  for (int k = 0; k < 3; ++k) {
    float extent = s_hi[k] - s_lo[k];
    // A flat source axis keeps the scale at the destination extent, so its one value still lands
    // on d_lo. Example: source 0..2 onto 10..14 gives scale 2 and offset 10, so 1 maps to 12.
    if (extent == 0.0f) extent = 1.0f;
    float scale = (d_hi[k] - d_lo[k]) / extent;
    out.m[5 * k] = scale;
    out.m[12 + k] = d_lo[k] - s_lo[k] * scale;
  }
  out.m[15] = 1;
  return out;
}

Matrix4 box_map_matrix(const Box3& source, const Box3& destination) {
  return box_map_matrix(source.minimum, source.maximum, destination.minimum, destination.maximum);
}

// ---------------------------------------------------------------------------
// Deferred products
// ---------------------------------------------------------------------------

MatrixProduct& matrix_product_copy(MatrixProduct& out, const Matrix4& a, const Matrix4& b) {
  out.a = a;
  out.b = b;
  return out;
}

Matrix4& matrix_product_evaluate(Matrix4& destination, const MatrixProduct& product) {
  matrix_multiply(product.b, product.a, destination);  // b applied after a: A * B
  return destination;
}

Matrix4 matrix_from_product(const MatrixProduct& product) {
  Matrix4 out;
  set_identity_matrix(out);
  return matrix_product_evaluate(out, product);
}

MatrixTripleProduct make_matrix_triple_product(const MatrixProduct& pair, const Matrix4& c) {
  return MatrixTripleProduct{pair.a, pair.b, c};
}

Matrix4& evaluate_matrix_triple_product(Matrix4& out, const MatrixTripleProduct& product) {
  // matrix_multiply sums its four products in index order, which is the
  // order of both sums of the per-element form.
  Matrix4 ab;
  matrix_multiply(product.b, product.a, ab);  // A * B
  matrix_multiply(product.c, ab, out);        // (A * B) * C
  return out;
}

// ---------------------------------------------------------------------------
// Quaternions
// ---------------------------------------------------------------------------

Quaternion quaternion_from_matrix(const Matrix4& matrix) {
  auto m = [&](int r, int c) { return matrix.m[4 * r + c]; };
  Quaternion q{0, 0, 0, 1};
  float t = m(0, 0) + m(1, 1) + m(2, 2);
  // Example: the identity gives t = 3, s = 2 and w = 1; s then becomes 0.25, and x, y and z come
  // out 0.
  if (t > 0.0f) {
    float s = std::sqrt(t + 1.0f);
    q.w = s / 2;
    s = 0.5f / s;
    q.x = (m(2, 1) - m(1, 2)) * s;
    q.y = (m(0, 2) - m(2, 0)) * s;
    q.z = (m(1, 0) - m(0, 1)) * s;
    return q;
  }
  // With a trace of at most 0, the largest diagonal entry i carries the biggest component, and j
  // and k follow it cyclically. Example: a half turn about z, diagonal (-1, -1, 1), picks i = 2
  // and s = 2, and yields (0, 0, 1, 0).
  int i = m(1, 1) > m(0, 0) ? 1 : 0;
  if (m(2, 2) > m(i, i)) i = 2;
  int j = (i + 1) % 3, k = (j + 1) % 3;
  float s = std::sqrt(m(i, i) - (m(k, k) + m(j, j)) + 1.0f);
  float v[3];
  v[i] = s / 2;
  // A zero s stays 0, so the other components come out 0 instead of dividing by zero.
  if (s != 0.0f) s = 0.5f / s;
  q.w = (m(k, j) - m(j, k)) * s;
  v[j] = (m(j, i) + m(i, j)) * s;
  v[k] = (m(k, i) + m(i, k)) * s;
  q.x = v[0];
  q.y = v[1];
  q.z = v[2];
  return q;
}

Quaternion quaternion_product(const Quaternion& a, const Quaternion& b) {
  // The eight-multiplication form of the Hamilton product.
  const float pa = (a.w + a.x) * (b.w + b.x);
  const float pb = (a.z - a.y) * (b.y - b.z);
  const float pc = (a.w - a.x) * (b.y + b.z);
  const float pd = (a.y + a.z) * (b.w - b.x);
  const float pe = (a.z + a.x) * (b.x + b.y);
  const float pf = (a.x - a.z) * (b.x - b.y);
  const float pg = (a.w + a.y) * (b.w - b.z);
  const float ph = (a.w - a.y) * (b.z + b.w);
  Quaternion q;
  q.w = pb + (-pe - pf + pg + ph) * 0.5f;
  q.x = pa - (pe + pf + pg + ph) * 0.5f;
  q.y = pc + (pe - pf + pg - ph) * 0.5f;
  q.z = pd + (pe - pf - pg + ph) * 0.5f;
  return q;
}

void quaternion_slerp(const Quaternion& a, const Quaternion& b, Quaternion& out, float t) {
  Quaternion to = b;
  float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // q and -q are the same rotation, so flipping b picks the shorter arc and leaves d non-negative.
  if (d < 0.0f) {
    to = Quaternion{-b.x, -b.y, -b.z, -b.w};
    d = -d;
  }
  float s0, s1;
  if (1.0f - d <= 0.00001f) {
    // Nearly the same rotation: sin theta is too small to divide by.
    s0 = 1.0f - t;
    s1 = t;
  } else {
    float theta = d <= -1.0f ? 3.14159265f : (d >= 1.0f ? 0.0f : std::acos(d));
    float sine = std::sin(theta);
    // Example: d = 0 gives theta = pi / 2 and sine 1, so t = 0.5 weights both ends by sin(pi / 4),
    // about 0.7071.
    s0 = std::sin((1.0f - t) * theta) / sine;
    s1 = std::sin(t * theta) / sine;
  }
  const Quaternion from = a;
  out = Quaternion{s0 * from.x + s1 * to.x, s0 * from.y + s1 * to.y, s0 * from.z + s1 * to.z,
                   s0 * from.w + s1 * to.w};
}

// ---------------------------------------------------------------------------
// Colours
// ---------------------------------------------------------------------------

Colour4f& argb_to_colour4f(Colour4f& out, uint32_t v) {
  const float k = 1.0f / 255.0f;
  out.r = static_cast<float>((v >> 16) & 255) * k;
  out.g = static_cast<float>((v >> 8) & 255) * k;
  out.b = static_cast<float>(v & 255) * k;
  // Example: 0x80FF0000 gives r = 1, g = b = 0 and a = 128 / 255, about 0.502.
  out.a = static_cast<float>(v >> 24) * k;
  return out;
}

bool float_rect_differs(const FloatRect& a, const FloatRect& b) {
  // The comparison is exact: a rect holding a NaN always differs, even from itself.
  return a.left != b.left || a.top != b.top || a.right != b.right || a.bottom != b.bottom;
}

Vector2 get_rect_corner(const FloatRect& rect, uint32_t index) {
  // Only the low two bits choose the corner, so index 5 gives corner 1, (right, bottom).
  switch (index & 3) {
    case 0: return Vector2{rect.left, rect.bottom};
    case 1: return Vector2{rect.right, rect.bottom};
    case 2: return Vector2{rect.right, rect.top};
    default: return Vector2{rect.left, rect.top};
  }
}
