/*
 * Implements a Direct3D state block: a mask of which device states it covers and a copy of their
 * values. The record_* calls set one mask bit and store the value; select sets the bits for a
 * D3DSBT_* type in one go. Capture copies the masked states from the device into the block, and
 * Apply writes them back through the device's do_set_* calls. Bound interfaces in the block hold a
 * reference through hold, dropped on replacement or destruction. World matrices and lights sit in
 * index-keyed containers (worlds_, lights_) beside values_, and the device object is kept
 * allocated through retain_internal and release_internal.
 */
#include "platform/d3d9/d3d9_state_block.h"

#include <cstring>

#include "platform/d3d9/d3d9_device.h"

namespace platform::d3d9 {
namespace {

// Calls f(index) for each set bit, in ascending order. Materials capture
// and apply small recorded blocks around every draw; walking only the set
// bits keeps that from costing a pass over every state, world matrix and
// shader constant of the device.
template <size_t N, class F>
void for_each_set(const std::bitset<N>& bits, F f) {
  // _Find_first and _Find_next are libstdc++ extensions of std::bitset. Both return N when no set
  // bit remains, which ends the loop; an empty set calls f zero times.
  for (size_t i = bits._Find_first(); i < N; i = bits._Find_next(i)) f(static_cast<int>(i));
}

// Render states of the pixel pipeline, as D3DSBT_PIXELSTATE selects them.
constexpr DWORD kPixelRenderStates[] = {
    D3DRS_ZENABLE,
    D3DRS_FILLMODE,
    D3DRS_SHADEMODE,
    D3DRS_ZWRITEENABLE,
    D3DRS_ALPHATESTENABLE,
    D3DRS_LASTPIXEL,
    D3DRS_SRCBLEND,
    D3DRS_DESTBLEND,
    D3DRS_ZFUNC,
    D3DRS_ALPHAREF,
    D3DRS_ALPHAFUNC,
    D3DRS_DITHERENABLE,
    D3DRS_FOGSTART,
    D3DRS_FOGEND,
    D3DRS_FOGDENSITY,
    D3DRS_ALPHABLENDENABLE,
    D3DRS_DEPTHBIAS,
    D3DRS_STENCILENABLE,
    D3DRS_STENCILFAIL,
    D3DRS_STENCILZFAIL,
    D3DRS_STENCILPASS,
    D3DRS_STENCILFUNC,
    D3DRS_STENCILREF,
    D3DRS_STENCILMASK,
    D3DRS_STENCILWRITEMASK,
    D3DRS_TEXTUREFACTOR,
    D3DRS_WRAP0,
    D3DRS_WRAP1,
    D3DRS_WRAP2,
    D3DRS_WRAP3,
    D3DRS_WRAP4,
    D3DRS_WRAP5,
    D3DRS_WRAP6,
    D3DRS_WRAP7,
    D3DRS_WRAP8,
    D3DRS_WRAP9,
    D3DRS_WRAP10,
    D3DRS_WRAP11,
    D3DRS_WRAP12,
    D3DRS_WRAP13,
    D3DRS_WRAP14,
    D3DRS_WRAP15,
    D3DRS_COLORWRITEENABLE,
    D3DRS_COLORWRITEENABLE1,
    D3DRS_COLORWRITEENABLE2,
    D3DRS_COLORWRITEENABLE3,
    D3DRS_BLENDOP,
    D3DRS_SCISSORTESTENABLE,
    D3DRS_SLOPESCALEDEPTHBIAS,
    D3DRS_ANTIALIASEDLINEENABLE,
    D3DRS_TWOSIDEDSTENCILMODE,
    D3DRS_CCW_STENCILFAIL,
    D3DRS_CCW_STENCILZFAIL,
    D3DRS_CCW_STENCILPASS,
    D3DRS_CCW_STENCILFUNC,
    D3DRS_BLENDFACTOR,
    D3DRS_SRGBWRITEENABLE,
    D3DRS_SEPARATEALPHABLENDENABLE,
    D3DRS_SRCBLENDALPHA,
    D3DRS_DESTBLENDALPHA,
    D3DRS_BLENDOPALPHA,
};

// Render states of the vertex pipeline, as D3DSBT_VERTEXSTATE selects them.
constexpr DWORD kVertexRenderStates[] = {
    D3DRS_CULLMODE,
    D3DRS_FOGENABLE,
    D3DRS_FOGCOLOR,
    D3DRS_FOGTABLEMODE,
    D3DRS_FOGSTART,
    D3DRS_FOGEND,
    D3DRS_FOGDENSITY,
    D3DRS_RANGEFOGENABLE,
    D3DRS_AMBIENT,
    D3DRS_COLORVERTEX,
    D3DRS_FOGVERTEXMODE,
    D3DRS_CLIPPING,
    D3DRS_LIGHTING,
    D3DRS_LOCALVIEWER,
    D3DRS_EMISSIVEMATERIALSOURCE,
    D3DRS_AMBIENTMATERIALSOURCE,
    D3DRS_DIFFUSEMATERIALSOURCE,
    D3DRS_SPECULARMATERIALSOURCE,
    D3DRS_VERTEXBLEND,
    D3DRS_CLIPPLANEENABLE,
    D3DRS_POINTSIZE,
    D3DRS_POINTSIZE_MIN,
    D3DRS_POINTSPRITEENABLE,
    D3DRS_POINTSCALEENABLE,
    D3DRS_POINTSCALE_A,
    D3DRS_POINTSCALE_B,
    D3DRS_POINTSCALE_C,
    D3DRS_MULTISAMPLEANTIALIAS,
    D3DRS_MULTISAMPLEMASK,
    D3DRS_PATCHEDGESTYLE,
    D3DRS_POINTSIZE_MAX,
    D3DRS_INDEXEDVERTEXBLENDENABLE,
    D3DRS_TWEENFACTOR,
    D3DRS_POSITIONDEGREE,
    D3DRS_NORMALDEGREE,
    D3DRS_MINTESSELLATIONLEVEL,
    D3DRS_MAXTESSELLATIONLEVEL,
    D3DRS_ADAPTIVETESS_X,
    D3DRS_ADAPTIVETESS_Y,
    D3DRS_ADAPTIVETESS_Z,
    D3DRS_ADAPTIVETESS_W,
    D3DRS_ENABLEADAPTIVETESSELLATION,
    D3DRS_NORMALIZENORMALS,
    D3DRS_SPECULARENABLE,
    D3DRS_SHADEMODE,
};

// Of the stage states, only these two belong to the vertex state block; all the others go with
// pixel state.
bool is_vertex_stage_state(DWORD type) {
  return type == D3DTSS_TEXCOORDINDEX || type == D3DTSS_TEXTURETRANSFORMFLAGS;
}

}  // namespace

// values_ is zeroed so every held pointer starts null, which hold needs for its first AddRef and
// Release. The internal reference is dropped in the destructor.
StateBlock::StateBlock(Device* device) : device_(device) {
  device_->retain_internal();
  std::memset(&values_, 0, sizeof(values_));
}

StateBlock::~StateBlock() {
  // Each held interface is released, by holding null in its place, before the device link is
  // dropped.
  for (auto*& t : values_.texture) hold(t, static_cast<IDirect3DBaseTexture9*>(nullptr));
  hold(values_.stream_buffer, static_cast<IDirect3DVertexBuffer9*>(nullptr));
  hold(values_.indices, static_cast<IDirect3DIndexBuffer9*>(nullptr));
  hold(values_.pixel_shader, static_cast<IDirect3DPixelShader9*>(nullptr));
  hold(values_.vertex_shader, static_cast<IDirect3DVertexShader9*>(nullptr));
  device_->release_internal();
}

template <class T>
void StateBlock::hold(T*& slot, T* value) {
  // Holding the interface already held is a no-op, so the reference count does not churn.
  if (slot == value) return;
  if (value) value->AddRef();
  T* old = slot;
  // The slot takes the new value before the old reference goes, so the block never points at an
  // object that the Release may have freed.
  slot = value;
  if (old) old->Release();
}

HRESULT StateBlock::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // Only IUnknown and IDirect3DStateBlock9 are answered; any other id nulls *out.
  if (riid == IUnknown::iid() || riid == IDirect3DStateBlock9::iid()) {
    *out = static_cast<IDirect3DStateBlock9*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

LONG StateBlock::Release() {
  // The count returned is the value after the decrement; at zero the block deletes itself.
  LONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT StateBlock::GetDevice(IDirect3DDevice9** device) {
  if (!device) return D3DERR_INVALIDCALL;
  // The device object can outlive the device's own lifetime. Once the device is no longer alive,
  // no interface is handed out.
  if (!device_->alive()) {
    *device = nullptr;
    return D3DERR_INVALIDCALL;
  }
  device_->AddRef();
  *device = device_;
  return D3D_OK;
}

void StateBlock::record_render(DWORD state, DWORD value) {
  // Every record_* sets the mask bit and stores the value, so Apply touches only what was
  // recorded. Indices are not checked here and must be within the DeviceState array bounds.
  mask_.render.set(state);
  values_.render[state] = value;
}
void StateBlock::record_stage(int stage, DWORD type, DWORD value) {
  // Stage states are packed as stage × kStageStateCount + type. For example, stage 2 and type 1
  // give bit 67, and Capture and Apply recover 67 / 33 = 2 and 67 % 33 = 1.
  mask_.stage.set(stage * kStageStateCount + type);
  values_.stage[stage][type] = value;
}
void StateBlock::record_sampler(int slot, DWORD type, DWORD value) {
  mask_.sampler.set(slot * kSamplerStateCount + type);
  values_.sampler[slot][type] = value;
}
void StateBlock::record_texture(int slot, IDirect3DBaseTexture9* texture) {
  mask_.texture.set(slot);
  hold(values_.texture[slot], texture);
}
void StateBlock::record_transform(UINT index, const D3DMATRIX& matrix) {
  if (index == D3DTS_VIEW) {
    mask_.view = true;
    values_.view = matrix;
  } else if (index == D3DTS_PROJECTION) {
    mask_.projection = true;
    values_.projection = matrix;
  } else if (index >= D3DTS_TEXTURE0 && index <= D3DTS_TEXTURE7) {
    mask_.texture_transform.set(index - D3DTS_TEXTURE0);
    values_.texture_transform[index - D3DTS_TEXTURE0] = matrix;
  } else if (index >= 256 && index < 256 + kWorldMatrixCount) {
    mask_.world.set(index - 256);
    worlds_[index - 256] = matrix;
  }
}
void StateBlock::record_material(const D3DMATERIAL9& material) {
  mask_.material = true;
  values_.material = material;
}
void StateBlock::record_viewport(const D3DVIEWPORT9& viewport) {
  mask_.viewport = true;
  values_.viewport = viewport;
}
void StateBlock::record_scissor(const RECT& rect) {
  mask_.scissor = true;
  values_.scissor = rect;
}
void StateBlock::record_fvf(DWORD fvf) {
  mask_.fvf = true;
  values_.fvf = fvf;
}
void StateBlock::record_stream(IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  mask_.stream = true;
  hold(values_.stream_buffer, buffer);
  values_.stream_offset = offset;
  values_.stream_stride = stride;
}
void StateBlock::record_indices(IDirect3DIndexBuffer9* buffer) {
  mask_.indices = true;
  hold(values_.indices, buffer);
}
void StateBlock::record_pixel_shader(IDirect3DPixelShader9* shader) {
  mask_.pixel_shader = true;
  hold(values_.pixel_shader, shader);
}
void StateBlock::record_vertex_shader(IDirect3DVertexShader9* shader) {
  mask_.vertex_shader = true;
  hold(values_.vertex_shader, shader);
}
void StateBlock::record_ps_const(UINT index, const float* value) {
  mask_.ps_const.set(index);
  std::memcpy(values_.ps_const[index], value, sizeof(float) * 4);
}
void StateBlock::record_vs_const(UINT index, const float* value) {
  mask_.vs_const.set(index);
  std::memcpy(values_.vs_const[index], value, sizeof(float) * 4);
}
void StateBlock::record_clip_plane(UINT index, const float* plane) {
  mask_.clip_plane.set(index);
  std::memcpy(values_.clip_plane[index], plane, sizeof(float) * 4);
}
void StateBlock::record_light(DWORD index, const D3DLIGHT9& light) {
  // operator[] creates the record on first use. has_light and has_enable are kept apart, so a
  // block can hold a light's data, its enable flag, or both.
  LightRecord& r = lights_[index];
  r.has_light = true;
  r.light = light;
}
void StateBlock::record_light_enable(DWORD index, BOOL enable) {
  LightRecord& r = lights_[index];
  r.has_enable = true;
  r.enabled = enable;
}

void StateBlock::select(D3DSTATEBLOCKTYPE type) {
  // A type other than D3DSBT_ALL or D3DSBT_PIXELSTATE is treated as vertex state.
  const bool pixel = type == D3DSBT_ALL || type == D3DSBT_PIXELSTATE;
  const bool vertex = type == D3DSBT_ALL || type == D3DSBT_VERTEXSTATE;
  if (type == D3DSBT_ALL) {
    for (int i = 0; i < kRenderStateCount; ++i) mask_.render.set(i);
  } else {
    if (pixel) {
      for (DWORD s : kPixelRenderStates) mask_.render.set(s);
    } else {
      for (DWORD s : kVertexRenderStates) mask_.render.set(s);
    }
  }
  for (int st = 0; st < kStageCount; ++st) {
    // D3DTSS_* values start at 1, so index 0 of each stage row is never selected. The same holds
    // for D3DSAMP_* in the sampler loop below.
    for (int t = 1; t < kStageStateCount; ++t) {
      if (is_vertex_stage_state(t) ? vertex : pixel) mask_.stage.set(st * kStageStateCount + t);
    }
  }
  for (int sl = 0; sl < kSamplerCount; ++sl) {
    for (int t = 1; t < kSamplerStateCount; ++t) {
      // D3DSAMP_DMAPOFFSET goes with vertex state, and every other sampler state goes with pixel
      // state.
      if (t == D3DSAMP_DMAPOFFSET ? vertex : pixel) mask_.sampler.set(sl * kSamplerStateCount + t);
    }
  }
  if (pixel) {
    mask_.pixel_shader = true;
    mask_.ps_const.set();
  }
  if (vertex) {
    mask_.vertex_shader = true;
    mask_.vs_const.set();
    mask_.fvf = true;
    // all_lights_ makes Capture take every light the device has, not only lights already recorded.
    all_lights_ = true;
  }
  // Textures, transforms, material, viewport, scissor, streams, indices and clip planes are
  // selected only by D3DSBT_ALL.
  if (type == D3DSBT_ALL) {
    mask_.texture.set();
    mask_.world.set();
    mask_.texture_transform.set();
    mask_.view = mask_.projection = true;
    mask_.material = mask_.viewport = mask_.scissor = true;
    mask_.stream = mask_.indices = true;
    mask_.clip_plane.set();
  }
}

HRESULT StateBlock::Capture() {
  // A block can neither capture nor apply while the device is unusable or recording another block.
  if (!device_->usable() || device_->recording()) return D3DERR_INVALIDCALL;
  const DeviceState& s = device_->state();
  for_each_set(mask_.render, [&](int i) { values_.render[i] = s.render[i]; });
  for_each_set(mask_.stage, [&](int i) {
    values_.stage[i / kStageStateCount][i % kStageStateCount] = s.stage[i / kStageStateCount][i % kStageStateCount];
  });
  for_each_set(mask_.sampler, [&](int i) {
    values_.sampler[i / kSamplerStateCount][i % kSamplerStateCount] =
        s.sampler[i / kSamplerStateCount][i % kSamplerStateCount];
  });
  for_each_set(mask_.texture, [&](int sl) { hold(values_.texture[sl], s.texture[sl]); });
  if (mask_.view) values_.view = s.view;
  if (mask_.projection) values_.projection = s.projection;
  for_each_set(mask_.texture_transform, [&](int i) { values_.texture_transform[i] = s.texture_transform[i]; });
  // World matrices come from device_->transform, because DeviceState holds only the first
  // kDrawnWorldCount of them. Every masked index gets an entry in worlds_, so D3DSBT_ALL yields
  // 256 entries.
  for_each_set(mask_.world, [&](int i) { worlds_[i] = device_->transform(256 + i); });
  if (mask_.material) values_.material = s.material;
  if (mask_.viewport) values_.viewport = s.viewport;
  if (mask_.scissor) values_.scissor = s.scissor;
  if (mask_.fvf) values_.fvf = s.fvf;
  if (mask_.stream) {
    hold(values_.stream_buffer, s.stream_buffer);
    values_.stream_offset = s.stream_offset;
    values_.stream_stride = s.stream_stride;
  }
  if (mask_.indices) hold(values_.indices, s.indices);
  if (mask_.pixel_shader) hold(values_.pixel_shader, s.pixel_shader);
  if (mask_.vertex_shader) hold(values_.vertex_shader, s.vertex_shader);
  for_each_set(mask_.ps_const, [&](int i) { std::memcpy(values_.ps_const[i], s.ps_const[i], sizeof(float) * 4); });
  for_each_set(mask_.vs_const, [&](int i) { std::memcpy(values_.vs_const[i], s.vs_const[i], sizeof(float) * 4); });
  for_each_set(mask_.clip_plane,
               [&](int i) { std::memcpy(values_.clip_plane[i], s.clip_plane[i], sizeof(float) * 4); });
  if (all_lights_) {
    // operator[] inserts an empty record for each light index the device knows, so the loop below
    // visits those lights too.
    for (DWORD index : device_->light_indices()) lights_[index];
  }
  for (auto& [index, record] : lights_) {
    D3DLIGHT9 light{};
    BOOL enabled = FALSE;
    // A recorded index the device has no light for keeps the values it was recorded with.
    if (!device_->light(index, &light, &enabled)) continue;
    if (record.has_light || all_lights_) {
      record.has_light = true;
      record.light = light;
    }
    if (record.has_enable || all_lights_) {
      record.has_enable = true;
      record.enabled = enabled;
    }
  }
  return D3D_OK;
}

HRESULT StateBlock::Apply() {
  if (!device_->usable() || device_->recording()) return D3DERR_INVALIDCALL;
  Device& d = *device_;
  // The order of writes is fixed: render and stage states, then per-slot samplers and textures,
  // transforms, material, viewport, scissor, vertex input, shaders, constants, clip planes and
  // lights.
  for_each_set(mask_.render, [&](int i) { d.do_set_render_state(i, values_.render[i]); });
  for_each_set(mask_.stage, [&](int i) {
    const int st = i / kStageStateCount, t = i % kStageStateCount;
    d.do_set_stage_state(st, t, values_.stage[st][t]);
  });
  // Sampler states before the texture of their slot, slot by slot, as a
  // slot-major walk of both masks would set them.
  if (mask_.sampler.any() || mask_.texture.any()) {
    for (int sl = 0; sl < kSamplerCount; ++sl) {
      for (int t = 0; t < kSamplerStateCount; ++t) {
        // Bit sl × kSamplerStateCount + t is tested. For example, slot 3 and type 6 give bit 48.
        if (mask_.sampler.test(sl * kSamplerStateCount + t))
          d.do_set_sampler_state(sl, t, values_.sampler[sl][t]);
      }
      if (mask_.texture.test(sl)) d.do_set_texture(sl, values_.texture[sl]);
    }
  }
  if (mask_.view) d.do_set_transform(D3DTS_VIEW, values_.view);
  if (mask_.projection) d.do_set_transform(D3DTS_PROJECTION, values_.projection);
  for_each_set(mask_.texture_transform,
               [&](int i) { d.do_set_transform(D3DTS_TEXTURE0 + i, values_.texture_transform[i]); });
  // Each worlds_ entry was made together with its mask bit, by record_transform or Capture, so the
  // whole map is applied without testing the mask.
  for (const auto& [index, matrix] : worlds_) d.do_set_transform(256 + index, matrix);
  if (mask_.material) d.do_set_material(values_.material);
  if (mask_.viewport) d.do_set_viewport(values_.viewport);
  if (mask_.scissor) d.do_set_scissor(values_.scissor);
  if (mask_.fvf) d.do_set_fvf(values_.fvf);
  if (mask_.stream) d.do_set_stream(values_.stream_buffer, values_.stream_offset, values_.stream_stride);
  if (mask_.indices) d.do_set_indices(values_.indices);
  if (mask_.pixel_shader) d.do_set_pixel_shader(values_.pixel_shader);
  if (mask_.vertex_shader) d.do_set_vertex_shader(values_.vertex_shader);
  for_each_set(mask_.ps_const, [&](int i) { d.do_set_ps_const(i, values_.ps_const[i]); });
  for_each_set(mask_.vs_const, [&](int i) { d.do_set_vs_const(i, values_.vs_const[i]); });
  for_each_set(mask_.clip_plane, [&](int i) { d.do_set_clip_plane(i, values_.clip_plane[i]); });
  for (const auto& [index, record] : lights_) {
    // For each light index, the light data is set before its enable flag.
    if (record.has_light) d.do_set_light(index, record.light);
    if (record.has_enable) d.do_light_enable(index, record.enabled);
  }
  // The do_set_* calls return nothing here, so Apply reports success once the device check has
  // passed.
  return D3D_OK;
}

}  // namespace platform::d3d9
