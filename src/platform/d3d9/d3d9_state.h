// The device's CPU-side state: every render, texture-stage and sampler
// state, transforms, material, viewport, scissor, bound resources and
// shader constants. Get* calls answer from it; the backends read it at each
// draw; the recording backend logs a copy of it with every draw.
//
// Resource members are the interfaces the caller bound (identity only: a
// logged copy holds no references).
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"

namespace platform::d3d9 {

constexpr int kRenderStateCount = 256;  // indexed by D3DRENDERSTATETYPE (largest 209)
constexpr int kStageCount = 8;          // fixed-function texture stages
constexpr int kStageStateCount = 33;    // indexed by D3DTSS_* (largest 32)
constexpr int kPixelSamplerCount = 16;
constexpr int kSamplerCount = kPixelSamplerCount + 4;  // then D3DVERTEXTEXTURESAMPLER0..3
constexpr int kSamplerStateCount = 14;                 // indexed by D3DSAMP_* (largest 13)
constexpr int kDrawnWorldCount = 8;  // D3DTS_WORLDMATRIX(0..7) live here; 8..255 on the device
constexpr int kWorldMatrixCount = 256;
constexpr int kPixelConstantCount = 224;
constexpr int kVertexConstantCount = 256;
constexpr int kClipPlaneCount = 6;

struct DeviceState {
  DWORD render[kRenderStateCount];
  DWORD stage[kStageCount][kStageStateCount];
  DWORD sampler[kSamplerCount][kSamplerStateCount];
  IDirect3DBaseTexture9* texture[kSamplerCount];

  D3DMATRIX view;
  D3DMATRIX projection;
  D3DMATRIX world[kDrawnWorldCount];
  D3DMATRIX texture_transform[kStageCount];

  D3DMATERIAL9 material;
  D3DVIEWPORT9 viewport;
  RECT scissor;

  DWORD fvf;
  IDirect3DVertexBuffer9* stream_buffer;  // stream 0 (the only stream an FVF reads)
  UINT stream_offset;
  UINT stream_stride;
  IDirect3DIndexBuffer9* indices;

  IDirect3DPixelShader9* pixel_shader;
  IDirect3DVertexShader9* vertex_shader;
  float ps_const[kPixelConstantCount][4];
  float vs_const[kVertexConstantCount][4];
  float clip_plane[kClipPlaneCount][4];

  // Not a Direct3D state: the effect layer's program (platform::d3d9_set_program).
  D3D9Program* program;
};

// Direct3D 9's documented initial device state for a back buffer of the
// given size, with or without an automatic depth buffer.
void set_default_state(DeviceState& state, UINT width, UINT height, bool auto_depth);

// Slot of a sampler number in DeviceState::sampler / texture: 0..15 for the
// pixel samplers, 16..19 for D3DVERTEXTEXTURESAMPLER0..3, -1 otherwise.
int sampler_slot(DWORD sampler);

D3DMATRIX identity_matrix();
// Row-vector product a x b (a applied first), as Direct3D multiplies.
D3DMATRIX multiply(const D3DMATRIX& a, const D3DMATRIX& b);

// Dirty bits: what a state change makes the backend redo at the next draw.
enum DirtyBit : uint32_t {
  kDirtyFfKey = 1u << 0,      // a state the generated shaders depend on
  kDirtyRaster = 1u << 1,     // blend, depth, stencil, cull, fill, colour mask, scissor test
  kDirtyTransform = 1u << 2,  // world 0, view, projection
  kDirtyTexTransform = 1u << 3,
  kDirtyMaterial = 1u << 4,  // material and D3DRS_AMBIENT
  kDirtyTFactor = 1u << 5,   // TEXTUREFACTOR and stage constants
  kDirtyAlphaRef = 1u << 6,
  kDirtyFog = 1u << 7,    // fog colour, start, end, density
  kDirtyPoint = 1u << 8,  // point size and scale
  kDirtyViewport = 1u << 9,
  kDirtyScissor = 1u << 10,
  kDirtyTextures = 1u << 11,
  kDirtySamplers = 1u << 12,
  kDirtyStream = 1u << 13,  // FVF, stream source
  kDirtyIndices = 1u << 14,
  kDirtyShaders = 1u << 15,  // pixel / vertex shader, program
  kDirtyPsConst = 1u << 16,
  kDirtyVsConst = 1u << 17,
  kDirtyAll = (1u << 18) - 1,
};

uint32_t render_state_dirty(DWORD state);
uint32_t stage_state_dirty(DWORD type);

}  // namespace platform::d3d9
