/*
 * Implements the D3DX matrix and vector helpers over the row-major D3DMATRIX fields, where _rc and
 * m[r][c] name the same element. Every function gives null and writes nothing when out or a needed
 * input is null. The builders for translation, scaling, rotation and orthographic projection start
 * from D3DXMatrixIdentity and overwrite only the entries they need. Multiply and Transpose build
 * into a local and Inverse reads all inputs before writing, so out may alias an input.
 * RotationAxis depends on D3DXVec3Normalize, and TransformCoord and TransformNormal read the same
 * row-vector layout the builders write.
 */
#include "platform/d3dx/d3dx_math.h"

#include <cmath>
#include <cstring>

// Copies 16 floats starting at _11, row by row, so values[0..3] become the first row.
D3DXMATRIX::D3DXMATRIX(const float* values) { std::memcpy(&_11, values, sizeof(float) * 16); }

// Expands by complementary 2x2 minors: s0..s5 come from the first two rows, c0..c5 from the last
// two, and each cofactor reuses them. Worked example: diag(2,2,2,2) gives s0 = 4, c5 = 4, det =
// 16, inv[0] = 2*4/16 = 0.5.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m) {
  if (!out || !m) return nullptr;
  const float* a = &m->_11;
  // Cofactor expansion in double precision; the result is rounded once.
  double inv[16];
  double s0 = double(a[0]) * a[5] - double(a[4]) * a[1];
  double s1 = double(a[0]) * a[6] - double(a[4]) * a[2];
  double s2 = double(a[0]) * a[7] - double(a[4]) * a[3];
  double s3 = double(a[1]) * a[6] - double(a[5]) * a[2];
  double s4 = double(a[1]) * a[7] - double(a[5]) * a[3];
  double s5 = double(a[2]) * a[7] - double(a[6]) * a[3];
  double c5 = double(a[10]) * a[15] - double(a[14]) * a[11];
  double c4 = double(a[9]) * a[15] - double(a[13]) * a[11];
  double c3 = double(a[9]) * a[14] - double(a[13]) * a[10];
  double c2 = double(a[8]) * a[15] - double(a[12]) * a[11];
  double c1 = double(a[8]) * a[14] - double(a[12]) * a[10];
  double c0 = double(a[8]) * a[13] - double(a[12]) * a[9];
  double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  // The determinant is reported before the singularity test, so a caller gets it even when null is
  // returned.
  if (determinant) *determinant = static_cast<float>(det);
  // A NaN or infinite determinant, from non-finite input, is refused like a zero one, and out is
  // left untouched.
  if (det == 0.0 || !std::isfinite(det)) return nullptr;
  double k = 1.0 / det;
  inv[0] = (a[5] * c5 - a[6] * c4 + a[7] * c3) * k;
  inv[1] = (-a[1] * c5 + a[2] * c4 - a[3] * c3) * k;
  inv[2] = (a[13] * s5 - a[14] * s4 + a[15] * s3) * k;
  inv[3] = (-a[9] * s5 + a[10] * s4 - a[11] * s3) * k;
  inv[4] = (-a[4] * c5 + a[6] * c2 - a[7] * c1) * k;
  inv[5] = (a[0] * c5 - a[2] * c2 + a[3] * c1) * k;
  inv[6] = (-a[12] * s5 + a[14] * s2 - a[15] * s1) * k;
  inv[7] = (a[8] * s5 - a[10] * s2 + a[11] * s1) * k;
  inv[8] = (a[4] * c4 - a[5] * c2 + a[7] * c0) * k;
  inv[9] = (-a[0] * c4 + a[1] * c2 - a[3] * c0) * k;
  inv[10] = (a[12] * s4 - a[13] * s2 + a[15] * s0) * k;
  inv[11] = (-a[8] * s4 + a[9] * s2 - a[11] * s0) * k;
  inv[12] = (-a[4] * c3 + a[5] * c1 - a[6] * c0) * k;
  inv[13] = (a[0] * c3 - a[1] * c1 + a[2] * c0) * k;
  inv[14] = (-a[12] * s3 + a[13] * s1 - a[14] * s0) * k;
  inv[15] = (a[8] * s3 - a[9] * s1 + a[10] * s0) * k;
  // out is written only here, after every input element has been read, which is what lets out
  // alias m.
  float* o = &out->_11;
  for (int i = 0; i < 16; ++i) o[i] = static_cast<float>(inv[i]);
  return out;
}

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
  if (!out) return nullptr;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out->m[r][c] = r == c ? 1.0f : 0.0f;
  return out;
}

// Exact float comparison with no tolerance, so a diagonal entry of 1.0000001 makes the result
// false.
bool D3DXMatrixIsIdentity(const D3DXMATRIX* m) {
  if (!m) return false;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (m->m[r][c] != (r == c ? 1.0f : 0.0f)) return false;
  return true;
}

D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
  if (!out || !a || !b) return nullptr;
  // A local result lets out be the same matrix as a or b; writing out directly would corrupt later
  // products. Each element is row r of a dotted with column c of b.
  D3DXMATRIX result;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      result.m[r][c] = a->m[r][0] * b->m[0][c] + a->m[r][1] * b->m[1][c] + a->m[r][2] * b->m[2][c] +
                       a->m[r][3] * b->m[3][c];
  *out = result;
  return out;
}

D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m) {
  if (!out || !m) return nullptr;
  // Same local copy as Multiply, so transposing in place works.
  D3DXMATRIX result;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) result.m[r][c] = m->m[c][r];
  *out = result;
  return out;
}

// The translation sits in the fourth row because vectors are rows; a null out makes Identity
// return null, which is passed on.
D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z) {
  if (!D3DXMatrixIdentity(out)) return nullptr;
  out->_41 = x;
  out->_42 = y;
  out->_43 = z;
  return out;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float x, float y, float z) {
  if (!D3DXMatrixIdentity(out)) return nullptr;
  out->_11 = x;
  out->_22 = y;
  out->_33 = z;
  return out;
}

// Example: for angle pi/2, c = 0 and s = 1, so _23 = 1 and the row vector (0,1,0) maps to (0,0,1).
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* out, float angle) {
  if (!D3DXMatrixIdentity(out)) return nullptr;
  const float c = std::cos(angle), s = std::sin(angle);
  out->_22 = c;
  out->_23 = s;
  out->_32 = -s;
  out->_33 = c;
  return out;
}

D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, float angle) {
  if (!D3DXMatrixIdentity(out)) return nullptr;
  const float c = std::cos(angle), s = std::sin(angle);
  out->_11 = c;
  out->_13 = -s;
  out->_31 = s;
  out->_33 = c;
  return out;
}

D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, float angle) {
  if (!D3DXMatrixIdentity(out)) return nullptr;
  const float c = std::cos(angle), s = std::sin(angle);
  out->_11 = c;
  out->_12 = s;
  out->_21 = -s;
  out->_22 = c;
  return out;
}

D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, float angle) {
  if (!out || !axis) return nullptr;
  D3DXVECTOR3 n;
  D3DXVec3Normalize(&n, axis);
  const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
  // Identity sets _44 = 1 and clears the fourth row and column; the 3x3 block below is the
  // axis-angle form with t = 1 - cos.
  D3DXMatrixIdentity(out);
  out->_11 = t * n.x * n.x + c;
  out->_12 = t * n.x * n.y + s * n.z;
  out->_13 = t * n.x * n.z - s * n.y;
  out->_21 = t * n.x * n.y - s * n.z;
  out->_22 = t * n.y * n.y + c;
  out->_23 = t * n.y * n.z + s * n.x;
  out->_31 = t * n.x * n.z + s * n.y;
  out->_32 = t * n.y * n.z - s * n.x;
  out->_33 = t * n.z * n.z + c;
  return out;
}

// The identity quaternion (0,0,0,1) gives the identity matrix; no normalisation is done.
D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q) {
  if (!out || !q) return nullptr;
  const float x = q->x, y = q->y, z = q->z, w = q->w;
  D3DXMatrixIdentity(out);
  out->_11 = 1.0f - 2.0f * (y * y + z * z);
  out->_12 = 2.0f * (x * y + z * w);
  out->_13 = 2.0f * (x * z - y * w);
  out->_21 = 2.0f * (x * y - z * w);
  out->_22 = 1.0f - 2.0f * (x * x + z * z);
  out->_23 = 2.0f * (y * z + x * w);
  out->_31 = 2.0f * (x * z + y * w);
  out->_32 = 2.0f * (y * z - x * w);
  out->_33 = 1.0f - 2.0f * (x * x + y * y);
  return out;
}

// Example: l = 0, r = 800 gives _11 = 1/400 and _41 = -1, so x = 0 maps to -1 and x = 800 to 1. zn
// = 0, zf = 1 gives _33 = 1, _43 = 0.
D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, float l, float r, float b, float t, float zn,
                                       float zf) {
  if (!D3DXMatrixIdentity(out)) return nullptr;
  out->_11 = 2.0f / (r - l);
  out->_22 = 2.0f / (t - b);
  out->_33 = 1.0f / (zf - zn);
  out->_41 = (l + r) / (l - r);
  out->_42 = (t + b) / (b - t);
  out->_43 = zn / (zn - zf);
  return out;
}

// A box centred on the origin, width w and height h.
D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* out, float w, float h, float zn, float zf) {
  return D3DXMatrixOrthoOffCenterLH(out, -w / 2, w / 2, -h / 2, h / 2, zn, zf);
}

D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const float x = v->x, y = v->y, z = v->z;
  float rx = x * m->_11 + y * m->_21 + z * m->_31 + m->_41;
  float ry = x * m->_12 + y * m->_22 + z * m->_32 + m->_42;
  float rz = x * m->_13 + y * m->_23 + z * m->_33 + m->_43;
  const float rw = x * m->_14 + y * m->_24 + z * m->_34 + m->_44;
  // Only an exactly zero w skips the divide; a tiny w still divides.
  if (rw != 0.0f) {
    rx /= rw;
    ry /= rw;
    rz /= rw;
  }
  out->x = rx;
  out->y = ry;
  out->z = rz;
  return out;
}

// The fourth row is ignored, so translation has no effect on the result.
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  if (!out || !v || !m) return nullptr;
  const float x = v->x, y = v->y, z = v->z;
  out->x = x * m->_11 + y * m->_21 + z * m->_31;
  out->y = x * m->_12 + y * m->_22 + z * m->_32;
  out->z = x * m->_13 + y * m->_23 + z * m->_33;
  return out;
}

D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v) {
  if (!out || !v) return nullptr;
  const float length = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
  // Only an exactly zero length is special; any non-zero length, however small, is divided by.
  if (length == 0.0f) {
    out->x = out->y = out->z = 0.0f;
  } else {
    out->x = v->x / length;
    out->y = v->y / length;
    out->z = v->z / length;
  }
  return out;
}
