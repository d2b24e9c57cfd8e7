// The pixel formats the Direct3D 9 layer knows: sizes, which uses each
// supports, and its OpenGL upload mapping. CheckDeviceFormat and resource
// creation answer from this table.
#pragma once

#include "platform/d3d9/d3d9_types.h"

namespace platform::d3d9 {

struct FormatInfo {
  D3DFORMAT format;
  UINT bytes_per_pixel;
  bool texture;        // textures and offscreen plain surfaces
  bool render_target;  // back buffer / render-target use
  bool depth_stencil;  // depth-stencil surfaces
  bool blendable;      // post-pixel-shader blending as a render target
  // OpenGL mapping: internal format, pixel format, pixel type, and the
  // swizzle of red, green, blue, alpha (GL_RED ... GL_ONE); 0 for depth.
  unsigned gl_internal;
  unsigned gl_format;
  unsigned gl_type;
  int swizzle[4];
};

// Null for a format the layer does not support at all (P8, R8G8B8, DXTn).
const FormatInfo* format_info(D3DFORMAT format);

// Bytes from one row of a surface of that format to the next: width x
// bytes per pixel, without padding. 0 for unknown formats.
UINT format_pitch(D3DFORMAT format, UINT width);

bool is_index_format(D3DFORMAT format);

}  // namespace platform::d3d9
