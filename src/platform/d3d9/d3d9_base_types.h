// The small Direct3D 9 value types that both the device and the D3DX helpers
// use: matrices, vectors and colours.
#pragma once

#include "platform/windows_types.h"

using D3DCOLOR = DWORD;

#define D3DCOLOR_ARGB(a, r, g, b)                                                           \
  (static_cast<D3DCOLOR>((((a) & 0xff) << 24) | (((r) & 0xff) << 16) | (((g) & 0xff) << 8) | \
                         ((b) & 0xff)))
#define D3DCOLOR_RGBA(r, g, b, a) D3DCOLOR_ARGB(a, r, g, b)
#define D3DCOLOR_XRGB(r, g, b) D3DCOLOR_ARGB(0xff, r, g, b)

struct D3DVECTOR {
  float x, y, z;
};

struct D3DCOLORVALUE {
  float r, g, b, a;
};

// Row-major 4x4 matrix: _rc is row r, column c; m[r][c] the same element.
struct D3DMATRIX {
  union {
    struct {
      float _11, _12, _13, _14;
      float _21, _22, _23, _24;
      float _31, _32, _33, _34;
      float _41, _42, _43, _44;
    };
    float m[4][4];
  };
};
static_assert(sizeof(D3DMATRIX) == 64);
