/*
 * Out-of-line parts of the D3DX matrix type: construction from 16 floats read row by row starting
 * at _11, and the general 4x4 inverse, computed in double precision from 2x2 minors.
 */
#include "platform/d3dx_math.h"

#include <cmath>
#include <cstring>

D3DXMATRIX::D3DXMATRIX(const float* values) { std::memcpy(&_11, values, sizeof(float) * 16); }

D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m) {
  if (!out || !m) return nullptr;
  const float* a = &m->_11;
  // Cofactor expansion in double precision; the result is rounded once.
  double inv[16];
  // s0..s5 are the six 2x2 minors of the first two rows (elements 0-7), and c0..c5 are those of
  // the last two rows (elements 8-15). The determinant pairs each upper minor with its
  // complementary lower one. For the identity only s0 and c5 are nonzero, both 1, so det is 1.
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
  // The determinant is reported before the singular check, so a caller still receives 0, or a
  // non-finite value, when null is returned.
  if (determinant) *determinant = static_cast<float>(det);
  // An infinite or NaN determinant is refused like a zero one, and out is left untouched.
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
  // All of inv is computed before out is written, which is what allows out to be the same matrix
  // as m.
  float* o = &out->_11;
  for (int i = 0; i < 16; ++i) o[i] = static_cast<float>(inv[i]);
  return out;
}
