// The device the drawing benchmarks time: the OpenGL backend at the given
// back-buffer size, with a 24-bit depth and 8-bit stencil buffer and no wait
// for the display. Null when the backend or the device cannot be made.
#pragma once

#include "platform/d3d9/d3d9.h"

inline IDirect3DDevice9* make_offscreen_device(UINT width, UINT height) {
  IDirect3D9* d3d = platform::create_direct3d9(platform::D3D9BackendKind::opengl);
  if (!d3d) return nullptr;
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DDevice9* device = nullptr;
  if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MIXED_VERTEXPROCESSING, &pp, &device) != D3D_OK)
    device = nullptr;
  d3d->Release();
  return device;
}
