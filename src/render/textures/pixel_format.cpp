/*
 * Maps a Direct3D surface format to the constant descriptor whose pixels that surface holds, or to
 * null for any format not listed.
 */
#include "render/textures/pixel_format.h"

const CPixelFormat* pixel_format_for_d3dformat(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      return &pixel_format_argb8;
    case D3DFMT_R5G6B5:
      return &pixel_format_r5g6b5;
    case D3DFMT_A1R5G5B5:
      return &pixel_format_a1rgb5;
    case D3DFMT_A4R4G4B4:
      return &pixel_format_argb4;
    case D3DFMT_L8:
      return &pixel_format_l8;
    case D3DFMT_L16:
      return &pixel_format_l16;
    // The mapping does not always round-trip: pixel_format_u32 reports D3DFMT_UNKNOWN from
    // d3d_format.
    case D3DFMT_INDEX32:
      return &pixel_format_u32;
    case D3DFMT_R32F:
      return &pixel_format_r32f;
    case D3DFMT_A32B32G32R32F:
      return &pixel_format_argb32f;
    default:
      return nullptr;
  }
}
