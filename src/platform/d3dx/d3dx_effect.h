// D3DX effects on the device stand-in: effects read from files in the
// layer's own format (docs/effect-format.md), their parameters, techniques
// and passes, and effect pools.
//
// An effect compiles and links every pass when it is created (through the
// device's GLSL program hook, platform/d3d9/d3d9.h), so a broken file or broken
// GLSL fails creation with the messages as text; a successful creation
// hands back no message buffer. While a pass is active the device draws
// with its program; the parameter values reach the program's uniforms at
// every draw, so values set after BeginPass count even without
// CommitChanges. Textures are set on the device's sampler stages at
// BeginPass, at CommitChanges and, during a pass, by SetTexture itself.
//
// Handles (D3DXHANDLE) are the ones this effect hands out; a null, foreign
// or stale handle makes a call fail with D3DERR_INVALIDCALL and change
// nothing. Names are not accepted in place of handles.
//
// Effect pools are accepted and kept, but parameters are not shared
// between effects (the program creates its effects without a pool).
//
// On the recording backend nothing is compiled; each effect keeps a log of
// Begin, passes, commits and End with the parameter values of each pass
// (platform::d3dx_effect_log).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3dx/d3dx_buffer.h"
#include "platform/d3dx/d3dx_math.h"
#include "platform/d3dx/d3dx_shader.h"

using D3DXHANDLE = const char*;

// Creation flags (accepted, no effect here).
constexpr DWORD D3DXFX_DONOTSAVESTATE = 1 << 0;
constexpr DWORD D3DXFX_DONOTSAVESHADERSTATE = 1 << 1;
constexpr DWORD D3DXFX_DONOTSAVESAMPLERSTATE = 1 << 2;
constexpr DWORD D3DXFX_NOT_CLONEABLE = 1 << 11;
constexpr DWORD D3DXFX_LARGEADDRESSAWARE = 1 << 17;

struct ID3DXEffectPool : IUnknown {
  static const GUID& iid() {
    static const GUID id{0x9537AB04u, 0x4A8F3CF3u, 0x36B9F6B4u, 0x14C7DB85u};
    return id;
  }

 protected:
  ~ID3DXEffectPool() = default;
};
using LPD3DXEFFECTPOOL = ID3DXEffectPool*;

struct D3DXEFFECT_DESC {
  LPCSTR Creator;
  UINT Parameters;
  UINT Techniques;
  UINT Functions;
};

struct D3DXTECHNIQUE_DESC {
  LPCSTR Name;
  UINT Passes;
  UINT Annotations;
};

struct ID3DXEffect : IUnknown {
  static const GUID& iid() {
    static const GUID id{0xF6CEB4B3u, 0x4E4A4E4Cu, 0x6E7A3E87u, 0x2E87A68Au};
    return id;
  }

  virtual HRESULT GetDesc(D3DXEFFECT_DESC* desc) = 0;
  virtual HRESULT GetTechniqueDesc(D3DXHANDLE technique, D3DXTECHNIQUE_DESC* desc) = 0;

  // Parameters. With a null parent: index among the top-level parameters, or
  // any full name ("g_camera.m_position", "g_lights[2].m_diffuse"). With a
  // parent: index among its members or elements, or a member name.
  virtual D3DXHANDLE GetParameter(D3DXHANDLE parent, UINT index) = 0;
  virtual D3DXHANDLE GetParameterByName(D3DXHANDLE parent, LPCSTR name) = 0;
  virtual D3DXHANDLE GetParameterElement(D3DXHANDLE parent, UINT index) = 0;

  // Values. SetValue copies up to the parameter's size in bytes, packed as
  // the parameter is (structures and arrays member by member); more bytes
  // than that fail. SetInt/SetFloat/SetBool convert between scalar types;
  // SetVector fills the first components of a float vector; SetMatrix
  // takes a float4x4 (or the upper 3×3 for float3x3).
  virtual HRESULT SetValue(D3DXHANDLE parameter, LPCVOID data, UINT bytes) = 0;
  virtual HRESULT GetValue(D3DXHANDLE parameter, LPVOID data, UINT bytes) = 0;
  virtual HRESULT SetBool(D3DXHANDLE parameter, BOOL value) = 0;
  virtual HRESULT GetBool(D3DXHANDLE parameter, BOOL* value) = 0;
  virtual HRESULT SetInt(D3DXHANDLE parameter, INT value) = 0;
  virtual HRESULT GetInt(D3DXHANDLE parameter, INT* value) = 0;
  virtual HRESULT SetFloat(D3DXHANDLE parameter, FLOAT value) = 0;
  virtual HRESULT GetFloat(D3DXHANDLE parameter, FLOAT* value) = 0;
  virtual HRESULT SetVector(D3DXHANDLE parameter, const D3DXVECTOR4* vector) = 0;
  virtual HRESULT SetMatrix(D3DXHANDLE parameter, const D3DXMATRIX* matrix) = 0;
  virtual HRESULT GetMatrix(D3DXHANDLE parameter, D3DXMATRIX* matrix) = 0;
  // 2-D and cube texture parameters; null clears. The effect holds a
  // reference. A cube parameter takes a 2-D texture (or null) as well, keeps
  // it, and its shader reads it as no texture.
  virtual HRESULT SetTexture(D3DXHANDLE parameter, IDirect3DBaseTexture9* texture) = 0;
  // Adds a reference for the caller.
  virtual HRESULT GetTexture(D3DXHANDLE parameter, IDirect3DBaseTexture9** texture) = 0;

  // Techniques, in file order.
  virtual D3DXHANDLE GetTechnique(UINT index) = 0;
  virtual D3DXHANDLE GetTechniqueByName(LPCSTR name) = 0;
  virtual D3DXHANDLE GetPass(D3DXHANDLE technique, UINT index) = 0;
  // S_OK when every pass of the technique compiled and linked.
  virtual HRESULT ValidateTechnique(D3DXHANDLE technique) = 0;
  // The first valid technique after `technique` (from the start when null);
  // S_FALSE and null when there is none.
  virtual HRESULT FindNextValidTechnique(D3DXHANDLE technique, D3DXHANDLE* next) = 0;
  virtual HRESULT SetTechnique(D3DXHANDLE technique) = 0;
  virtual D3DXHANDLE GetCurrentTechnique() = 0;

  // Drawing. Begin gives the pass count and, unless D3DXFX_DONOTSAVESTATE,
  // remembers the render states the technique's passes assign and the
  // textures of the texture parameters' stages; End puts them back.
  virtual HRESULT Begin(UINT* passes, DWORD flags) = 0;
  virtual HRESULT BeginPass(UINT pass) = 0;
  virtual HRESULT CommitChanges() = 0;
  virtual HRESULT EndPass() = 0;
  virtual HRESULT End() = 0;

  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  virtual HRESULT GetPool(ID3DXEffectPool** pool) = 0;
  virtual HRESULT OnLostDevice() = 0;
  virtual HRESULT OnResetDevice() = 0;

 protected:
  ~ID3DXEffect() = default;
};
using LPD3DXEFFECT = ID3DXEffect*;

HRESULT D3DXCreateEffectPool(LPD3DXEFFECTPOOL* pool);

// Reads the file (a Windows-style path, mapped by platform::map_path),
// parses it and builds every pass. Macro definitions become #define lines
// of every pass; include handlers and flags are ignored. Every failure
// (missing file, format or GLSL error) fills *errors, when given, with the
// messages; success leaves it null.
HRESULT D3DXCreateEffectFromFileA(IDirect3DDevice9* device, LPCSTR path, const D3DXMACRO* defines,
                                  LPD3DXINCLUDE include, DWORD flags, LPD3DXEFFECTPOOL pool,
                                  LPD3DXEFFECT* effect, LPD3DXBUFFER* errors);
// The same from text in memory; source_name names it in messages.
HRESULT D3DXCreateEffect(IDirect3DDevice9* device, LPCVOID data, UINT length, const D3DXMACRO* defines,
                         LPD3DXINCLUDE include, DWORD flags, LPD3DXEFFECTPOOL pool, LPD3DXEFFECT* effect,
                         LPD3DXBUFFER* errors);

namespace platform {

// The recording backend's record of an effect's drawing.
struct D3DXEffectLogEntry {
  enum class Kind { begin, begin_pass, commit, end_pass, end };
  Kind kind = Kind::begin;
  int technique = -1;
  int pass = -1;
  // begin_pass and commit: the parameter values and textures the pass
  // draws with (the value store, packed as the parameters are).
  std::vector<uint8_t> values;
  std::vector<IDirect3DBaseTexture9*> textures;  // by texture slot; identify only
};

class D3DXEffectLog {
 public:
  const std::vector<D3DXEffectLogEntry>& entries() const { return entries_; }
  void clear() { entries_.clear(); }
  void add(D3DXEffectLogEntry entry) { entries_.push_back(std::move(entry)); }

 private:
  std::vector<D3DXEffectLogEntry> entries_;
};

// The log of an effect made on the recording backend; null otherwise.
D3DXEffectLog* d3dx_effect_log(ID3DXEffect* effect);
// Copies a parameter's bytes (by full name) out of a logged value store;
// false when the name is unknown or the sizes differ.
bool d3dx_logged_value(ID3DXEffect* effect, const D3DXEffectLogEntry& entry, const char* name, void* out,
                       size_t bytes);
// The texture a logged entry held for a texture parameter, or null.
IDirect3DBaseTexture9* d3dx_logged_texture(ID3DXEffect* effect, const D3DXEffectLogEntry& entry,
                                           const char* name);

}  // namespace platform
