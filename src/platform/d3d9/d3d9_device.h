// The Direct3D 9 device: the CPU state cache, state-block recording,
// validation of every call, resource creation and the hand-over of draws to
// a backend; and the IDirect3D9 object that creates it.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_backend.h"
#include "platform/d3d9/d3d9_state.h"

namespace platform::d3d9 {

class StateBlock;

// Bytes of one vertex of a flexible vertex format; 0 when the format has no
// usable position.
UINT fvf_vertex_size(DWORD fvf);
// Vertices (or indices) a primitive count needs; 0 for an unknown type.
uint64_t primitive_vertex_count(D3DPRIMITIVETYPE type, UINT primitive_count);
// The capability record the layer reports.
void fill_caps(D3DCAPS9* caps, UINT max_texture_size);
// The desktop display mode (from SDL when video is up, else 1024x768).
D3DDISPLAYMODE desktop_display_mode();

class Direct3D final : public IDirect3D9 {
 public:
  explicit Direct3D(D3D9BackendKind backend);
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return ++refs_; }
  LONG Release() override;
  UINT GetAdapterCount() override { return 1; }
  UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
  HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) override;
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display_format,
                          D3DFORMAT back_buffer_format, BOOL windowed) override;
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format, DWORD usage,
                            D3DRESOURCETYPE resource_type, D3DFORMAT check_format) override;
  HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surface_format, BOOL windowed,
                                     D3DMULTISAMPLE_TYPE multisample, DWORD* quality_levels) override;
  HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format,
                                 D3DFORMAT render_target_format, D3DFORMAT depth_format) override;
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD behaviour_flags,
                       D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override;

  D3D9BackendKind backend() const { return backend_; }

 private:
  ~Direct3D();
  D3D9BackendKind backend_;
  bool video_ = false;
  std::atomic<LONG> refs_{1};
};

class Device final : public IDirect3DDevice9 {
 public:
  Device(Direct3D* d3d, std::unique_ptr<Backend> backend, const D3DDEVICE_CREATION_PARAMETERS& creation,
         const D3DPRESENT_PARAMETERS& params);

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override;
  LONG Release() override;

  // IDirect3DDevice9
  HRESULT TestCooperativeLevel() override;
  UINT GetAvailableTextureMem() override;
  HRESULT GetDirect3D(IDirect3D9** d3d) override;
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT GetDisplayMode(UINT swap_chain, D3DDISPLAYMODE* mode) override;
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) override;
  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
  HRESULT Present(const RECT* source, const RECT* dest, HWND dest_window_override,
                  const void* dirty_region) override;
  HRESULT GetBackBuffer(UINT swap_chain, UINT index, D3DBACKBUFFER_TYPE type,
                        IDirect3DSurface9** surface) override;
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, HANDLE* shared) override;
  HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DCubeTexture9** texture, HANDLE* shared) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                             IDirect3DVertexBuffer9** buffer, HANDLE* shared) override;
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DIndexBuffer9** buffer, HANDLE* shared) override;
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, HANDLE* shared) override;
  HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* source_rect, IDirect3DSurface9* dest,
                        const POINT* dest_point) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9* render_target, IDirect3DSurface9* dest) override;
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                DWORD stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
  HRESULT SetMaterial(const D3DMATERIAL9* material) override;
  HRESULT GetMaterial(D3DMATERIAL9* material) override;
  HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
  HRESULT GetLight(DWORD index, D3DLIGHT9* light) override;
  HRESULT LightEnable(DWORD index, BOOL enable) override;
  HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
  HRESULT SetClipPlane(DWORD index, const float* plane) override;
  HRESULT GetClipPlane(DWORD index, float* plane) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) override;
  HRESULT BeginStateBlock() override;
  HRESULT EndStateBlock(IDirect3DStateBlock9** block) override;
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT ValidateDevice(DWORD* passes) override;
  HRESULT SetScissorRect(const RECT* rect) override;
  HRESULT GetScissorRect(RECT* rect) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex, UINT primitive_count) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base_vertex_index, UINT min_vertex_index,
                               UINT num_vertices, UINT start_index, UINT primitive_count) override;
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitive_count, const void* vertex_data,
                          UINT vertex_stride) override;
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT min_vertex_index, UINT num_vertices,
                                 UINT primitive_count, const void* index_data, D3DFORMAT index_format,
                                 const void* vertex_data, UINT vertex_stride) override;
  HRESULT SetFVF(DWORD fvf) override;
  HRESULT GetFVF(DWORD* fvf) override;
  HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
  HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShaderConstantF(UINT start_register, const float* data, UINT count) override;
  HRESULT GetVertexShaderConstantF(UINT start_register, float* data, UINT count) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
  HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override;
  HRESULT GetIndices(IDirect3DIndexBuffer9** buffer) override;
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShaderConstantF(UINT start_register, const float* data, UINT count) override;
  HRESULT GetPixelShaderConstantF(UINT start_register, float* data, UINT count) override;

  // ---- Layer internals -------------------------------------------------

  // True on the owner thread of a device that has not been released.
  bool usable() const { return alive_.load() && std::this_thread::get_id() == owner_; }
  bool alive() const { return alive_.load(); }
  Backend* backend() { return backend_.get(); }
  D3D9BackendKind backend_kind() const { return backend_kind_; }
  const DeviceState& state() const { return state_; }
  const BackBufferDesc& back_buffer() const { return back_buffer_desc_; }

  // Internal references held by resources keep the object allocated.
  void retain_internal();
  // retain_internal while the device is alive; false (and no reference) after.
  bool try_retain_internal();
  void release_internal();
  // Frees a backend object of a destroyed resource, now on the owner
  // thread, later (at the next GL-bound call) on any other thread.
  void destroy_backend_object(Backend::Object kind, uint32_t handle);
  // Uploads a level of a lockable texture after UnlockRect.
  void upload_texture_level(Texture& texture, UINT level);
  // Uploads a face level of a lockable cube texture after UnlockRect.
  void upload_cube_level(CubeTexture& texture, UINT face, UINT level);

  // The effect layer's program hook.
  HRESULT create_program(std::string_view vertex, std::string_view fragment, D3D9Program** out,
                         std::string* errors);
  void destroy_program(D3D9Program* program);
  HRESULT set_program(D3D9Program* program, D3D9ProgramUpload upload, void* user);

  // Setters that bypass recording; state blocks apply through these.
  void do_set_render_state(DWORD state, DWORD value);
  void do_set_stage_state(int stage, DWORD type, DWORD value);
  void do_set_sampler_state(int slot, DWORD type, DWORD value);
  void do_set_texture(int slot, IDirect3DBaseTexture9* texture);
  void do_set_transform(UINT index, const D3DMATRIX& matrix);  // index: D3DTRANSFORMSTATETYPE
  const D3DMATRIX& transform(UINT index) const;
  void do_set_material(const D3DMATERIAL9& material);
  void do_set_viewport(const D3DVIEWPORT9& viewport);
  void do_set_scissor(const RECT& rect);
  void do_set_fvf(DWORD fvf);
  void do_set_stream(IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride);
  void do_set_indices(IDirect3DIndexBuffer9* buffer);
  void do_set_pixel_shader(IDirect3DPixelShader9* shader);
  void do_set_vertex_shader(IDirect3DVertexShader9* shader);
  void do_set_ps_const(UINT index, const float* value);
  void do_set_vs_const(UINT index, const float* value);
  void do_set_clip_plane(UINT index, const float* plane);
  void do_set_light(DWORD index, const D3DLIGHT9& light);
  void do_light_enable(DWORD index, BOOL enable);
  bool light(DWORD index, D3DLIGHT9* light, BOOL* enabled) const;
  std::vector<DWORD> light_indices() const;

  bool recording() const { return recording_ != nullptr; }
  // Whether a vertex or index buffer of this size is drawn from its CPU
  // copy in place (BufferStore::shared).
  bool shares_buffer(UINT length) const;

  HRESULT resize_back_buffer(UINT width, UINT height);
  // Presents wait for the rate cap (interval ONE without vsync).
  bool present_capped() const { return present_cap_ns_ != 0; }

 private:
  ~Device();
  void shutdown();
  void flush_pending_deletes();
  HRESULT draw(const DrawCall& call);
  // The backend's object for a new vertex or index buffer, drawn from the
  // CPU copy in place when shares_buffer says so; false when the backend
  // has none.
  bool create_buffer_object(BufferStore& store);
  // Gives the backend what a draw is about to read of the buffer and was
  // not uploaded yet (BufferStore); false when it has no room for it.
  bool upload_buffer(BufferStore& store);
  HRESULT validate_vertices(uint64_t first, uint64_t count, UINT* vertex_size) const;
  static bool valid_transform(UINT index);

  Direct3D* d3d_;
  std::unique_ptr<Backend> backend_;
  D3D9BackendKind backend_kind_;
  D3DDEVICE_CREATION_PARAMETERS creation_;
  BackBufferDesc back_buffer_desc_;
  std::thread::id owner_;
  UINT max_texture_size_;

  std::atomic<LONG> public_refs_{1};
  std::atomic<bool> alive_{true};
  // Guards internal_refs_ and pending_deletes_ (the object table of the
  // resources that outlive calls on other threads).
  mutable std::mutex mutex_;
  LONG internal_refs_ = 0;
  std::vector<std::pair<Backend::Object, uint32_t>> pending_deletes_;

  DeviceState state_;
  D3DMATRIX extra_world_[kWorldMatrixCount - kDrawnWorldCount];
  struct LightEntry {
    D3DLIGHT9 light;
    BOOL enabled;
  };
  std::map<DWORD, LightEntry> lights_;
  uint32_t dirty_ = kDirtyAll;
  StateBlock* recording_ = nullptr;
  bool in_scene_ = false;
  D3D9ProgramUpload program_upload_ = nullptr;
  void* program_user_ = nullptr;
  std::vector<D3D9Program*> programs_;

  Surface* back_buffer_ = nullptr;
  Surface* depth_surface_ = nullptr;
  // The rate cap: the least time between presents (0: none) and the
  // clock's time of the previous present.
  uint64_t present_cap_ns_ = 0;
  uint64_t last_present_ns_ = 0;
  bool presented_ = false;
  VertexBuffer* up_vertices_ = nullptr;  // scratch buffers of the *UP draws
  IndexBuffer* up_indices_ = nullptr;
};

Device* device_from(IDirect3DDevice9* device);

// The sleep of the present rate cap (set_present_sleep's, else the real one).
PresentSleep present_sleep();

}  // namespace platform::d3d9
