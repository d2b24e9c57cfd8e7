// D3DX 9 math: the matrix, vector and quaternion types and the helpers the
// rendering core and the geometry code call.
#pragma once

#include "platform/d3d9_base_types.h"

struct D3DXMATRIX : D3DMATRIX {
  D3DXMATRIX() = default;
  explicit D3DXMATRIX(const float* values);
  float& operator()(UINT row, UINT col) { return m[row][col]; }
  float operator()(UINT row, UINT col) const { return m[row][col]; }
  operator float*() { return &_11; }
  operator const float*() const { return &_11; }
};

struct D3DXVECTOR2 {
  float x, y;
};
struct D3DXVECTOR3 : D3DVECTOR {
  D3DXVECTOR3() = default;
  D3DXVECTOR3(float vx, float vy, float vz) : D3DVECTOR{vx, vy, vz} {}
};
struct D3DXVECTOR4 {
  float x, y, z, w;
};
struct D3DXQUATERNION {
  float x, y, z, w;
};
struct D3DXPLANE {
  float a, b, c, d;
};

// The general inverse of a 4x4 matrix. determinant, when given, receives the
// determinant. A singular matrix gives null and leaves out unchanged.
// out may be the same matrix as m.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m);
