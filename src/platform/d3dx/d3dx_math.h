// D3DX 9 math: the matrix, vector and quaternion types and the helpers the
// rendering core, the scene and the shell call.
//
// Conventions as in D3DX: row vectors (v' = v · M), matrices stored row by
// row, translation in the fourth row, left-handed rotations (a positive
// angle turns clockwise when looking along the axis towards the origin).
// Every function returns its out argument, and out may be the same object
// as an input.
#pragma once

#include "platform/d3d9/d3d9_base_types.h"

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

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out);
bool D3DXMatrixIsIdentity(const D3DXMATRIX* m);
// out = a · b (a applied first).
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b);
D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m);
D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z);
D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float x, float y, float z);
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* out, float angle);
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, float angle);
D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, float angle);
// Rotation about an axis through the origin. The axis is normalised first;
// a zero axis leaves cos(angle) on the diagonal and nothing else.
D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, float angle);
// The rotation of a quaternion (x, y, z, w), not normalised first; the first
// row is (1 - 2(y² + z²), 2(xy + zw), 2(xz - yw)).
D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q);
// Left-handed orthographic projections: x from l..r and y from b..t map to
// -1..1, z from zn..zf maps to 0..1.
D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, float l, float r, float b, float t, float zn,
                                       float zf);
D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* out, float w, float h, float zn, float zf);

// v · M with the w divide (w = 1 in, result divided by the result's w; a w
// of 0 leaves the undivided x, y, z).
D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
// v · upper 3×3 of M.
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
// v / |v|; a zero vector stays zero.
D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v);
