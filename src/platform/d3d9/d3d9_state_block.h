// State blocks: a sparse set of recorded device states with their values,
// held entirely on the CPU.
//
// While a block records (BeginStateBlock ... EndStateBlock) the device's
// Set* calls land here and leave the device unchanged. Capture refreshes
// the recorded values from the device; Apply sets them on the device,
// textures and buffers included (the block holds a reference to each).
#pragma once

#include <atomic>
#include <bitset>
#include <map>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_state.h"

namespace platform::d3d9 {

class Device;

// Which states a block carries.
struct StateMask {
  std::bitset<kRenderStateCount> render;
  std::bitset<kStageCount * kStageStateCount> stage;
  std::bitset<kSamplerCount * kSamplerStateCount> sampler;
  std::bitset<kSamplerCount> texture;
  std::bitset<kWorldMatrixCount> world;
  std::bitset<kStageCount> texture_transform;
  bool view = false;
  bool projection = false;
  bool material = false;
  bool viewport = false;
  bool scissor = false;
  bool fvf = false;
  bool stream = false;
  bool indices = false;
  bool pixel_shader = false;
  bool vertex_shader = false;
  std::bitset<kPixelConstantCount> ps_const;
  std::bitset<kVertexConstantCount> vs_const;
  std::bitset<kClipPlaneCount> clip_plane;
};

class StateBlock final : public IDirect3DStateBlock9 {
 public:
  explicit StateBlock(Device* device);

  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return ++refs_; }
  LONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT Capture() override;
  HRESULT Apply() override;

  // Recording: remember the state and its value.
  void record_render(DWORD state, DWORD value);
  void record_stage(int stage, DWORD type, DWORD value);
  void record_sampler(int slot, DWORD type, DWORD value);
  void record_texture(int slot, IDirect3DBaseTexture9* texture);
  void record_transform(UINT index, const D3DMATRIX& matrix);
  void record_material(const D3DMATERIAL9& material);
  void record_viewport(const D3DVIEWPORT9& viewport);
  void record_scissor(const RECT& rect);
  void record_fvf(DWORD fvf);
  void record_stream(IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride);
  void record_indices(IDirect3DIndexBuffer9* buffer);
  void record_pixel_shader(IDirect3DPixelShader9* shader);
  void record_vertex_shader(IDirect3DVertexShader9* shader);
  void record_ps_const(UINT index, const float* value);
  void record_vs_const(UINT index, const float* value);
  void record_clip_plane(UINT index, const float* plane);
  void record_light(DWORD index, const D3DLIGHT9& light);
  void record_light_enable(DWORD index, BOOL enable);

  // Marks the states of a CreateStateBlock type (values come from Capture).
  void select(D3DSTATEBLOCKTYPE type);

  const StateMask& mask() const { return mask_; }
  const DeviceState& values() const { return values_; }

 private:
  ~StateBlock();
  template <class T>
  static void hold(T*& slot, T* value);

  Device* device_;
  std::atomic<LONG> refs_{1};
  StateMask mask_;
  DeviceState values_;
  std::map<UINT, D3DMATRIX> worlds_;  // recorded D3DTS_WORLDMATRIX(i)
  struct LightRecord {
    bool has_light = false;
    D3DLIGHT9 light{};
    bool has_enable = false;
    BOOL enabled = FALSE;
  };
  std::map<DWORD, LightRecord> lights_;
  bool all_lights_ = false;  // D3DSBT_ALL / VERTEXSTATE capture every light the device has
};

}  // namespace platform::d3d9
