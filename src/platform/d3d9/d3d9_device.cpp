// The device: state cache, recording, validation, resources, draws.
//
// Sections:
//   1. Helpers (vertex sizes, caps, display mode)
//   2. Construction, references, shutdown
//   3. Device information and presentation
//   4. Resource creation and copies
//   5. State setters and getters
//   6. State blocks
//   7. Clear and draws
//   8. GLSL program hook
#include "platform/d3d9/d3d9_device.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/d3d9/d3d9_formats.h"
#include "platform/d3d9/d3d9_state_block.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/timer.h"

namespace platform::d3d9 {

// ---------------------------------------------------------------------------
// 1. Helpers
// ---------------------------------------------------------------------------

UINT fvf_vertex_size(DWORD fvf) {
  // Sums the bytes of one vertex in the given flexible vertex format: a position size picked from
  // the position bits, then 12 for a normal, 4 each for point size, diffuse and specular, then
  // each texture set. Example: D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE with one set of format
  // code 0 gives 12 + 12 + 4 + 8 = 36. A result of 0 means the format is unusable, and
  // validate_vertices refuses draws on it.
  UINT size = 0;
  switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
      size = 12;
      break;
    case D3DFVF_XYZRHW:
    case D3DFVF_XYZW:
      size = 16;
      break;
    case D3DFVF_XYZB1:
      size = 16;
      break;
    case D3DFVF_XYZB2:
      size = 20;
      break;
    case D3DFVF_XYZB3:
      size = 24;
      break;
    case D3DFVF_XYZB4:
      size = 28;
      break;
    case D3DFVF_XYZB5:
      size = 32;
      break;
    // Any position value not listed, including no position bits at all, makes the whole format
    // invalid.
    default:
      return 0;
  }
  if (fvf & D3DFVF_NORMAL) size += 12;
  if (fvf & D3DFVF_PSIZE) size += 4;
  if (fvf & D3DFVF_DIFFUSE) size += 4;
  if (fvf & D3DFVF_SPECULAR) size += 4;
  // Number of texture sets from the count field; a count above 8 is refused with 0.
  const UINT sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  if (sets > 8) return 0;
  // Each set has a two-bit format code at bit 16 + 2 * set: code 0 adds 8 bytes, 1 adds 12, 2 adds
  // 16, 3 adds 4. Example: two sets with codes 0 and 1 add 8 + 12 = 20.
  static constexpr UINT kSetBytes[4] = {8, 12, 16, 4};
  for (UINT i = 0; i < sets; ++i) size += kSetBytes[(fvf >> (16 + 2 * i)) & 3];
  return size;
}

// Turns a primitive count into the number of vertices or indices it consumes. Lists take a fixed
// number per primitive, while strips and fans share all but the first ones: 10 triangles as a list
// use 30, as a strip or fan 12, and 10 lines as a strip use 11. The 64-bit result keeps 3 *
// 0xFFFFFFFF from wrapping. An unknown type gives 0, which callers treat as invalid when the count
// is not zero.
uint64_t primitive_vertex_count(D3DPRIMITIVETYPE type, UINT n) {
  const uint64_t p = n;
  switch (type) {
    case D3DPT_POINTLIST:
      return p;
    case D3DPT_LINELIST:
      return 2 * p;
    case D3DPT_LINESTRIP:
      return p + 1;
    case D3DPT_TRIANGLELIST:
      return 3 * p;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
      return p + 2;
  }
  return 0;
}

// Fills the capability block reported by GetDeviceCaps. Everything starts zeroed, so any field not
// assigned below reads as zero. The texture size limits follow max_texture_size, which the
// constructor has already lowered by any environment limit.
void fill_caps(D3DCAPS9* caps, UINT max_texture_size) {
  std::memset(caps, 0, sizeof(*caps));
  caps->DeviceType = D3DDEVTYPE_HAL;
  caps->AdapterOrdinal = 0;
  caps->Caps2 = D3DCAPS2_CANAUTOGENMIPMAP;
  caps->PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
  caps->DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
  caps->PrimitiveMiscCaps = D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                            D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_TSSARGTEMP | D3DPMISCCAPS_BLENDOP |
                            D3DPMISCCAPS_SEPARATEALPHABLEND;
  caps->RasterCaps = D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_ZFOG |
                     D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_SCISSORTEST;
  caps->ZCmpCaps = caps->AlphaCmpCaps = 0xFF;
  caps->SrcBlendCaps = caps->DestBlendCaps = 0x3FFF;
  caps->TextureCaps =
      D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
  caps->TextureFilterCaps = 0x07070700;
  caps->TextureAddressCaps = 0x1F;
  // Both dimensions and the aspect ratio share one limit, the same value CreateTexture and
  // CreateCubeTexture check sizes against.
  caps->MaxTextureWidth = caps->MaxTextureHeight = max_texture_size;
  caps->MaxTextureRepeat = 8192;
  caps->MaxTextureAspectRatio = max_texture_size;
  caps->MaxAnisotropy = 1;
  caps->MaxVertexW = 1e10f;
  caps->StencilCaps = 0xFF;
  caps->FVFCaps = 8 | D3DFVFCAPS_PSIZE;
  caps->TextureOpCaps = 0x03FFFFFF;
  // Stage, clip plane and vertex constant counts come from the same constants the setters validate
  // against, so the reported caps and the accepted indices agree.
  caps->MaxTextureBlendStages = kStageCount;
  caps->MaxSimultaneousTextures = kStageCount;
  caps->MaxActiveLights = 8;
  caps->MaxUserClipPlanes = kClipPlaneCount;
  caps->MaxPointSize = 64.0f;
  caps->MaxPrimitiveCount = 0xFFFFF;
  caps->MaxVertexIndex = 0xFFFFFF;
  caps->MaxStreams = 16;
  caps->MaxStreamStride = 255;
  caps->VertexShaderVersion = D3DVS_VERSION(2, 0);
  caps->MaxVertexShaderConst = kVertexConstantCount;
  caps->PixelShaderVersion = D3DPS_VERSION(2, 0);
  caps->PixelShader1xMaxValue = 8.0f;
  caps->NumberOfAdaptersInGroup = 1;
  caps->NumSimultaneousRTs = 1;
}

// Falls back to 1024 x 768 at 60 Hz in X8R8G8B8 when SDL video is not initialised, the desktop
// query fails or it reports a zero size. A missing refresh rate alone falls back to 60 while
// keeping the queried size.
D3DDISPLAYMODE desktop_display_mode() {
  D3DDISPLAYMODE mode{1024, 768, 60, D3DFMT_X8R8G8B8};
  SDL_DisplayMode sdl{};
  if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDesktopDisplayMode(0, &sdl) == 0 && sdl.w > 0 && sdl.h > 0) {
    mode.Width = static_cast<UINT>(sdl.w);
    mode.Height = static_cast<UINT>(sdl.h);
    mode.RefreshRate = sdl.refresh_rate > 0 ? static_cast<UINT>(sdl.refresh_rate) : 60;
  }
  return mode;
}

// A plain static_cast with no check; the pointer must really be a Device.
Device* device_from(IDirect3DDevice9* device) { return static_cast<Device*>(device); }

namespace {

// A cap on single allocations a caller can ask for (buffers and surfaces).
constexpr uint64_t kMaxResourceBytes = 512ull << 20;

// Clips a to b in place and reports whether anything is left. Example: a = {0,0,800,600} and b =
// {0,0,640,480} leave a = {0,0,640,480} and return true. Disjoint rectangles leave an inverted a
// and return false, so callers must not use a after a false result.
bool rect_intersect(RECT& a, const RECT& b) {
  a.left = std::max(a.left, b.left);
  a.top = std::max(a.top, b.top);
  a.right = std::min(a.right, b.right);
  a.bottom = std::min(a.bottom, b.bottom);
  return a.left < a.right && a.top < a.bottom;
}

// Replaces a counted pointer held in state. The new value gains a reference before the old one
// loses its own, so releasing the old object cannot free the new one even if the old held its last
// reference. Setting the value already held does nothing and leaves the counts unchanged.
template <class T>
void swap_ref(T*& slot, T* value) {
  if (slot == value) return;
  if (value) value->AddRef();
  T* old = slot;
  slot = value;
  if (old) old->Release();
}

template <class T>
HRESULT hand_out(T* object, T** out) {
  if (object) object->AddRef();
  *out = object;
  return D3D_OK;
}

// Reads an optional texture size limit from the environment. Unset, non-numeric or non-positive
// text gives 0, which means no limit. strtol stops at the first non-digit, so "2048px" counts as
// 2048.
UINT env_max_texture_size() {
  const char* text = std::getenv("HALVREN_D3D9_MAX_TEXTURE_SIZE");
  if (!text) return 0;
  long v = std::strtol(text, nullptr, 10);
  return v > 0 ? static_cast<UINT>(v) : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. Construction, references, shutdown
// ---------------------------------------------------------------------------

Device::Device(Direct3D* d3d, std::unique_ptr<Backend> backend, const D3DDEVICE_CREATION_PARAMETERS& creation,
               const D3DPRESENT_PARAMETERS& params)
    : d3d_(d3d),
      backend_(std::move(backend)),
      backend_kind_(backend_->kind()),
      creation_(creation),
      owner_(std::this_thread::get_id()) {
  // Holds the Direct3D object for the device's life; shutdown releases this reference.
  d3d_->AddRef();
  back_buffer_desc_.width = params.BackBufferWidth;
  back_buffer_desc_.height = params.BackBufferHeight;
  back_buffer_desc_.format = params.BackBufferFormat;
  back_buffer_desc_.depth = params.EnableAutoDepthStencil != FALSE;
  back_buffer_desc_.depth_format =
      params.EnableAutoDepthStencil ? params.AutoDepthStencilFormat : D3DFMT_UNKNOWN;
  max_texture_size_ = backend_->max_texture_size();
  // The environment value can only lower the backend limit. With a backend limit of 16384, a value
  // of 4096 gives 4096, while 32768 leaves 16384.
  if (UINT forced = env_max_texture_size()) max_texture_size_ = std::min(max_texture_size_, forced);
  // Default state is sized to the back buffer and told whether a depth buffer exists, so the
  // initial viewport and scissor cover the whole back buffer.
  set_default_state(state_, params.BackBufferWidth, params.BackBufferHeight, back_buffer_desc_.depth);
  // World matrices past the ones kept in state_ live in extra_world_, which set_default_state does
  // not touch, so they are made identity here.
  for (D3DMATRIX& m : extra_world_) m = identity_matrix();
  back_buffer_ = new Surface(this, Surface::Kind::back_buffer, params.BackBufferWidth,
                             params.BackBufferHeight, params.BackBufferFormat);
  // A depth surface exists only with automatic depth-stencil. GetDepthStencilSurface and Clear
  // rely on a null depth_surface_ meaning there is no depth buffer.
  if (back_buffer_desc_.depth) {
    depth_surface_ = new Surface(this, Surface::Kind::depth_stencil, params.BackBufferWidth,
                                 params.BackBufferHeight, params.AutoDepthStencilFormat);
  }
  // Interval ONE waits for the display. Where the display cannot pace the
  // swaps, presents are spaced by its refresh period instead, so a program
  // that redraws every frame still sleeps between them.
  if (params.PresentationInterval == D3DPRESENT_INTERVAL_ONE && !backend_->sync_to_display()) {
    int rate = 0;
    SDL_DisplayMode mode{};
    if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetCurrentDisplayMode(0, &mode) == 0) rate = mode.refresh_rate;
    if (rate <= 0) rate = 60;
    // Example: at 60 Hz the gap is 16666666 ns, and at 144 Hz it is 6944444 ns. A present_cap_ns_
    // of 0, the value in every other case, turns the pacing in Present off.
    present_cap_ns_ = 1000000000ull / static_cast<uint64_t>(rate);
  }
}

// Runs only from the delete this in release_internal, after shutdown. The two device-owned
// surfaces are deleted directly rather than released.
Device::~Device() {
  delete back_buffer_;
  delete depth_surface_;
}

// Answers for IUnknown and IDirect3DDevice9 only; any other interface clears *out.
HRESULT Device::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (riid == IUnknown::iid() || riid == IDirect3DDevice9::iid()) {
    *out = static_cast<IDirect3DDevice9*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

// The public, caller-visible count. It does not keep the memory alive by itself: internal
// references do that, and the object is freed only once both counts allow it.
LONG Device::AddRef() { return ++public_refs_; }

// When the public count reaches zero the device shuts down. The returned count is clamped, so
// extra releases report 0 rather than a negative number.
LONG Device::Release() {
  LONG n = --public_refs_;
  if (n == 0) shutdown();
  return n < 0 ? 0 : n;
}

// The device's own resources and programs take internal references, so the memory outlives the
// last public Release while any of them remains.
void Device::retain_internal() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++internal_refs_;
}

// Used by paths that may run on other threads. Checking alive_ and counting under one lock means
// shutdown cannot finish between the check and the count.
bool Device::try_retain_internal() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!alive_.load()) return false;
  ++internal_refs_;
  return true;
}

// The decision is made under the lock, but the delete happens after the lock is dropped, because
// the mutex is a member and cannot be unlocked once the object is gone. Callers must touch no
// member after calling this.
void Device::release_internal() {
  bool free_now;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --internal_refs_;
    free_now = internal_refs_ == 0 && public_refs_.load() <= 0 && !alive_.load();
  }
  if (free_now) delete this;
}

void Device::shutdown() {
  retain_internal();  // keeps the object while resources let go of it below
  // An unfinished state block from BeginStateBlock is discarded, which drops the reference
  // recording_ held.
  if (recording_) {
    recording_->Release();
    recording_ = nullptr;
  }
  // Unbinding every texture, the stream, the index buffer and both shaders drops the references
  // state_ holds on them.
  for (int i = 0; i < kSamplerCount; ++i) do_set_texture(i, nullptr);
  do_set_stream(nullptr, 0, 0);
  do_set_indices(nullptr);
  do_set_pixel_shader(nullptr);
  do_set_vertex_shader(nullptr);
  // The program pointer is not counted, so it is only cleared; the program objects themselves stay
  // until destroy_program.
  state_.program = nullptr;
  if (up_vertices_) up_vertices_->Release();
  if (up_indices_) up_indices_->Release();
  up_vertices_ = nullptr;
  up_indices_ = nullptr;
  // Queued deletions run here while the backend still exists. Once alive_ goes false,
  // destroy_backend_object stops queueing, and the clear below drops anything queued in between.
  flush_pending_deletes();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    alive_ = false;
    pending_deletes_.clear();
  }
  // Zeroed handles, like alive_ being false, make a later destroy_program skip the backend.
  for (D3D9Program* p : programs_) p->handle = 0;
  if (std::this_thread::get_id() == owner_) {
    backend_.reset();
  } else {
    // The GL context belongs to the owner thread; it cannot be torn down here.
    OutputDebugStringA("Direct3D device released off its thread; its GL objects are left to the process\n");
    backend_.release();
  }
  // Drops the reference taken in the constructor.
  if (d3d_) d3d_->Release();
  d3d_ = nullptr;
  // Balances the retain at the top. This may delete the device, so nothing may follow it.
  release_internal();
}

// Frees a backend object for a resource. On the owner thread it is destroyed at once; on any other
// thread it is queued for the next flush_pending_deletes. Zero handles and calls after shutdown do
// nothing.
void Device::destroy_backend_object(Backend::Object kind, uint32_t handle) {
  if (!handle || !alive_.load()) return;
  if (std::this_thread::get_id() == owner_) {
    if (backend_) backend_->destroy(kind, handle);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // alive_ is checked again under the lock because shutdown may have cleared it, and emptied the
  // queue, since the first check.
  if (alive_.load()) pending_deletes_.emplace_back(kind, handle);
}

// Runs the queued deletions. The queue is taken out under the lock and the objects are destroyed
// after the lock is released, so other threads can keep queueing meanwhile and the backend calls
// hold no lock. Called at the start of creations, draws, clears, presents and shutdown.
void Device::flush_pending_deletes() {
  std::vector<std::pair<Backend::Object, uint32_t>> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_deletes_.empty()) return;
    pending.swap(pending_deletes_);
  }
  for (const auto& [kind, handle] : pending) backend_->destroy(kind, handle);
}

// ---------------------------------------------------------------------------
// 3. Device information and presentation
// ---------------------------------------------------------------------------

HRESULT Device::TestCooperativeLevel() { return alive_ ? D3D_OK : D3DERR_INVALIDCALL; }

// Reports a fixed 512 MiB regardless of actual use.
UINT Device::GetAvailableTextureMem() { return 512u << 20; }

HRESULT Device::GetDirect3D(IDirect3D9** d3d) {
  if (!d3d) return D3DERR_INVALIDCALL;
  // After shutdown d3d_ is null, so the getter hands out nothing.
  if (!alive_ || !d3d_) {
    *d3d = nullptr;
    return D3DERR_INVALIDCALL;
  }
  return hand_out<IDirect3D9>(d3d_, d3d);
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* caps) {
  if (!caps || !alive_) return D3DERR_INVALIDCALL;
  fill_caps(caps, max_texture_size_);
  return D3D_OK;
}

HRESULT Device::GetDisplayMode(UINT swap_chain, D3DDISPLAYMODE* mode) {
  if (!mode || swap_chain != 0 || !alive_) return D3DERR_INVALIDCALL;
  *mode = desktop_display_mode();
  return D3D_OK;
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) {
  if (!params || !alive_) return D3DERR_INVALIDCALL;
  *params = creation_;
  return D3D_OK;
}

// Size changes go through resize_back_buffer instead; any parameters passed here are ignored.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS*) {
  // The device is never lost, and the back buffer keeps its size for life.
  return D3DERR_INVALIDCALL;
}

HRESULT Device::Present(const RECT* source, const RECT* dest, HWND, const void*) {
  if (!usable()) return D3DERR_INVALIDCALL;
  flush_pending_deletes();
  // Pacing runs only when the constructor set a gap. Example with a 16666666 ns gap: a last
  // present at 100 ms and a call at 105 ms sleeps until 116.67 ms, while a call at 120 ms does not
  // sleep. The first present only records its time.
  if (present_cap_ns_ != 0) {
    uint64_t now = monotonic_nanoseconds();
    if (presented_ && now - last_present_ns_ < present_cap_ns_) {
      const uint64_t due = last_present_ns_ + present_cap_ns_;
      present_sleep()(due - now);
      // Keeps the cadence when a sleep overshoots a little.
      now = std::max(due, monotonic_nanoseconds());
    }
    // Storing the due time rather than a late wake-up time keeps the average rate at the target.
    last_present_ns_ = now;
    presented_ = true;
  }
  return backend_->present(source, dest);
}

// Changes the back buffer size in place. It is refused inside a scene or while recording a state
// block, and sizes must be 1 to 16384. If the backend fails, the recorded sizes stay as they were;
// on success both surfaces follow the new size.
HRESULT Device::resize_back_buffer(UINT width, UINT height) {
  if (!usable() || in_scene_ || recording_) return D3DERR_INVALIDCALL;
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return D3DERR_INVALIDCALL;
  if (!backend_->resize_back_buffer(width, height)) return D3DERR_OUTOFVIDEOMEMORY;
  back_buffer_desc_.width = width;
  back_buffer_desc_.height = height;
  back_buffer_->set_size(width, height);
  if (depth_surface_) depth_surface_->set_size(width, height);
  // The viewport keeps its depth range but is reset to cover the new size, and so is the scissor,
  // because either may lie outside a smaller buffer. Going through do_set_* marks both dirty.
  D3DVIEWPORT9 viewport = state_.viewport;
  viewport.X = 0;
  viewport.Y = 0;
  viewport.Width = width;
  viewport.Height = height;
  do_set_viewport(viewport);
  do_set_scissor(RECT{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)});
  return D3D_OK;
}

HRESULT Device::GetBackBuffer(UINT swap_chain, UINT index, D3DBACKBUFFER_TYPE type,
                              IDirect3DSurface9** surface) {
  // Out pointers are cleared before any other check, so every failure leaves the caller with null.
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (!usable() || swap_chain != 0 || index != 0 || type != D3DBACKBUFFER_TYPE_MONO)
    return D3DERR_INVALIDCALL;
  // Only swap chain 0, buffer 0 and mono are accepted, because the device has exactly one back
  // buffer.
  return hand_out<IDirect3DSurface9>(back_buffer_, surface);
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (!usable() || index != 0) return D3DERR_INVALIDCALL;
  // Render target 0 is always the back buffer; no other target can be set.
  return hand_out<IDirect3DSurface9>(back_buffer_, surface);
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (!usable()) return D3DERR_INVALIDCALL;
  // Reached when no automatic depth-stencil was requested at creation.
  if (!depth_surface_) return D3DERR_NOTFOUND;
  return hand_out<IDirect3DSurface9>(depth_surface_, surface);
}

HRESULT Device::BeginScene() {
  // Scenes do not nest: BeginScene inside a scene and EndScene outside one are both refused.
  if (!usable() || in_scene_) return D3DERR_INVALIDCALL;
  in_scene_ = true;
  backend_->scene(true);
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (!usable() || !in_scene_) return D3DERR_INVALIDCALL;
  in_scene_ = false;
  backend_->scene(false);
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// 4. Resource creation and copies
// ---------------------------------------------------------------------------

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared) {
  // All checks run before allocation, so a rejected call creates nothing.
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (!usable() || shared) return D3DERR_INVALIDCALL;
  const FormatInfo* info = format_info(format);
  if (!info || !info->texture) return D3DERR_INVALIDCALL;
  if (width == 0 || height == 0 || width > max_texture_size_ || height > max_texture_size_) {
    return D3DERR_INVALIDCALL;
  }
  // Pools are ordered DEFAULT, MANAGED, SYSTEMMEM, SCRATCH, so any value above SCRATCH is unknown.
  if (pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT) {
    return D3DERR_INVALIDCALL;
  }
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_AUTOGENMIPMAP) && levels > 1) return D3DERR_INVALIDCALL;
  // A format not marked as a render target is still allowed as one when it has at most 4 bytes per
  // pixel; only wider formats are refused.
  if ((usage & D3DUSAGE_RENDERTARGET) && !info->render_target && info->bytes_per_pixel > 4) {
    return D3DERR_NOTAVAILABLE;
  }
  flush_pending_deletes();
  Texture* t = nullptr;
  try {
    t = new Texture(this, width, height, levels, usage, format, pool);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // System-memory and scratch textures stay CPU-only and get no backend object. The other two
  // pools need one, and if the backend cannot make it, the new texture is released and the call
  // fails.
  if (pool == D3DPOOL_DEFAULT || pool == D3DPOOL_MANAGED) {
    if (!backend_->create_texture(*t)) {
      t->Release();
      return D3DERR_OUTOFVIDEOMEMORY;
    }
  }
  *texture = t;
  return D3D_OK;
}

HRESULT Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DCubeTexture9** texture, HANDLE* shared) {
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  // System-memory cubes are CPU pixels only, like system-memory surfaces:
  // loader threads make them. Everything else needs the owner thread.
  const bool cpu_only = pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_SCRATCH;
  if (shared || (cpu_only ? !alive() : !usable())) return D3DERR_INVALIDCALL;
  const FormatInfo* info = format_info(format);
  if (!info || !info->texture) return D3DERR_INVALIDCALL;
  if (edge == 0 || edge > max_texture_size_ || pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT) {
    return D3DERR_INVALIDCALL;
  }
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_AUTOGENMIPMAP) && levels > 1) return D3DERR_INVALIDCALL;
  // The full mip chain length for the edge: 256 gives 9 levels, from 256 down to 1, and 1 gives 1
  // level. A levels value of 0 passes this check.
  UINT chain = 1;
  for (UINT e = edge; e > 1; e >>= 1) ++chain;
  if (levels > chain) return D3DERR_INVALIDCALL;
  // Six faces of the whole chain count against the resource limit.
  uint64_t bytes = 0;
  // Bytes are counted for the whole chain, not just the requested levels. Example at 4 bytes per
  // pixel: edge 1024 gives about 5.33 MiB per face and 32 MiB for six, which is accepted. Edge
  // 8192 needs 256 MiB for one face's top level alone and fails the 512 MiB check.
  for (UINT l = 0; l < chain; ++l) {
    const uint64_t e = std::max(1u, edge >> l);
    bytes += e * e * info->bytes_per_pixel;
  }
  if (bytes * 6 > kMaxResourceBytes) return E_OUTOFMEMORY;
  if (cpu_only) {
    // Checked and held in one step, as for system-memory surfaces.
    if (!try_retain_internal()) return D3DERR_INVALIDCALL;
    HRESULT hr = D3D_OK;
    try {
      *texture = new CubeTexture(this, edge, levels, usage, format, pool);
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
    release_internal();
    return hr;
  }
  // Device-memory cubes need a backend object, and both DEFAULT and MANAGED reach this point.
  flush_pending_deletes();
  CubeTexture* t = nullptr;
  try {
    t = new CubeTexture(this, edge, levels, usage, format, pool);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (!backend_->create_cube_texture(*t)) {
    t->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  *texture = t;
  return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer9** buffer, HANDLE* shared) {
  // Validates the request, then makes the buffer and its backend object. If the backend fails, the
  // buffer is released so nothing is kept.
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (!usable() || shared || length == 0 || pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  // With an FVF, the buffer must hold at least one whole vertex: XYZ with DIFFUSE is 16 bytes, so
  // a 12-byte length is refused. An FVF of 0 skips the check.
  if (fvf != 0 && length < fvf_vertex_size(fvf)) return D3DERR_INVALIDCALL;
  if (length > kMaxResourceBytes) return E_OUTOFMEMORY;
  flush_pending_deletes();
  VertexBuffer* b = nullptr;
  try {
    b = new VertexBuffer(this, length, usage, fvf, pool);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // create_buffer_object decides once, from the length, whether the buffer shares memory with the
  // backend.
  if (!create_buffer_object(b->store)) {
    b->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  *buffer = b;
  return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** buffer, HANDLE* shared) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  // Only formats that is_index_format accepts can back an index buffer.
  if (!usable() || shared || length == 0 || !is_index_format(format) || pool > D3DPOOL_SCRATCH) {
    return D3DERR_INVALIDCALL;
  }
  if (length > kMaxResourceBytes) return E_OUTOFMEMORY;
  flush_pending_deletes();
  IndexBuffer* b = nullptr;
  try {
    b = new IndexBuffer(this, length, usage, format, pool);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (!create_buffer_object(b->store)) {
    b->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  *buffer = b;
  return D3D_OK;
}

HRESULT Device::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DSurface9** surface, HANDLE* shared) {
  // Any thread: touches no GL.
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  // Only CPU pools are allowed: these surfaces are plain pixel arrays with no backend object.
  if (shared || (pool != D3DPOOL_SYSTEMMEM && pool != D3DPOOL_SCRATCH)) return D3DERR_INVALIDCALL;
  const FormatInfo* info = format_info(format);
  if (!info || !info->texture || width == 0 || height == 0) return D3DERR_INVALIDCALL;
  if (width > 16384 || height > 16384) return D3DERR_INVALIDCALL;
  // Both the size cap and the byte cap apply. 16384 x 16384 at 4 bytes is 1 GiB and fails with
  // E_OUTOFMEMORY, while 8192 x 8192 at 4 bytes, 256 MiB, is accepted.
  if (static_cast<uint64_t>(width) * height * info->bytes_per_pixel > kMaxResourceBytes) return E_OUTOFMEMORY;
  // Checked and held in one step: a release on the GUI thread cannot free
  // the object while the surface is being made.
  if (!try_retain_internal()) return D3DERR_INVALIDCALL;
  HRESULT hr = D3D_OK;
  try {
    *surface = new Surface(this, width, height, format, pool);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  // Runs on success and failure alike, so the temporary hold never outlasts the call.
  release_internal();
  return hr;
}

HRESULT Device::UpdateSurface(IDirect3DSurface9* source, const RECT* source_rect, IDirect3DSurface9* dest,
                              const POINT* dest_point) {
  // Copies CPU pixels into a device texture level or cube face through the backend. Both surfaces
  // must belong to this device.
  if (!usable() || !source || !dest) return D3DERR_INVALIDCALL;
  auto* src = static_cast<Surface*>(source);
  auto* dst = static_cast<Surface*>(dest);
  if (src->owner() != this || dst->owner() != this) return D3DERR_INVALIDCALL;
  // Sources: system-memory surfaces and faces of system-memory cubes.
  const BYTE* source_pixels = src->desc().Pool == D3DPOOL_SYSTEMMEM ? src->cpu_pixels() : nullptr;
  if (!source_pixels) return D3DERR_INVALIDCALL;
  // Destinations are levels of DEFAULT-pool textures or faces of DEFAULT-pool cubes; managed and
  // CPU-pool destinations are refused.
  const bool to_level = dst->kind() == Surface::Kind::texture_level && dst->texture()->pool() == D3DPOOL_DEFAULT;
  const bool to_face = dst->kind() == Surface::Kind::cube_face && dst->cube()->pool() == D3DPOOL_DEFAULT;
  if (!to_level && !to_face) return D3DERR_INVALIDCALL;
  // There is no format conversion, so the formats must match exactly.
  if (src->desc().Format != dst->desc().Format) return D3DERR_INVALIDCALL;
  RECT r{0, 0, static_cast<LONG>(src->desc().Width), static_cast<LONG>(src->desc().Height)};
  // Without a rectangle the whole source is copied. A given rectangle must be non-empty and lie
  // inside the source.
  if (source_rect) {
    r = *source_rect;
    if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom ||
        static_cast<UINT>(r.right) > src->desc().Width || static_cast<UINT>(r.bottom) > src->desc().Height) {
      return D3DERR_INVALIDCALL;
    }
  }
  const LONG dx = dest_point ? dest_point->x : 0;
  const LONG dy = dest_point ? dest_point->y : 0;
  const LONG w = r.right - r.left, h = r.bottom - r.top;
  // 64-bit sums keep a large destination point from wrapping past the size check. Example: a 64 x
  // 64 rectangle copied to point (200, 0) on a 256-wide level needs 264 columns and is refused.
  if (dx < 0 || dy < 0 || static_cast<uint64_t>(dx) + w > dst->desc().Width ||
      static_cast<uint64_t>(dy) + h > dst->desc().Height) {
    return D3DERR_INVALIDCALL;
  }
  flush_pending_deletes();
  // Bytes per pixel are derived from the source pitch: width 100 with pitch 400 gives 4.
  const UINT bpp = src->pitch() / src->desc().Width;
  // Start of the copied block: for a rectangle at left 10, top 5 with pitch 400 and 4 bytes per
  // pixel, it lies 5 * 400 + 10 * 4 = 2040 bytes in.
  const BYTE* data =
      source_pixels + static_cast<size_t>(r.top) * src->pitch() + static_cast<size_t>(r.left) * bpp;
  const RECT area{dx, dy, dx + w, dy + h};
  if (to_face) {
    CubeTexture& cube = *dst->cube();
    backend_->upload_cube_texture(cube, dst->face(), dst->level(), area, data, src->pitch());
    // Writing level 0 of an autogen texture flags mips_dirty, as every upload path here does.
    if (cube.autogen() && dst->level() == 0) cube.mips_dirty = true;
    return D3D_OK;
  }
  Texture& texture = *dst->texture();
  backend_->upload_texture(texture, dst->level(), area, data, src->pitch());
  if (texture.autogen() && dst->level() == 0) texture.mips_dirty = true;
  return D3D_OK;
}

// Pushes one whole level of a texture's CPU copy to the backend. It does nothing when the device
// is not usable or the level has no CPU pixels. The pitch comes from the format and the level
// width, not from a stored value.
void Device::upload_texture_level(Texture& texture, UINT level) {
  if (!usable()) return;
  const std::vector<BYTE>* pixels = texture.cpu_level(level);
  if (!pixels) return;
  const RECT whole{0, 0, static_cast<LONG>(texture.level_width(level)),
                   static_cast<LONG>(texture.level_height(level))};
  backend_->upload_texture(texture, level, whole, pixels->data(),
                           format_pitch(texture.format(), texture.level_width(level)));
  if (texture.autogen() && level == 0) texture.mips_dirty = true;
}

// The cube counterpart: one face and one level, square, with the edge taken from level_edge.
void Device::upload_cube_level(CubeTexture& texture, UINT face, UINT level) {
  if (!usable()) return;
  const std::vector<BYTE>* pixels = texture.cpu_level(face, level);
  if (!pixels) return;
  const LONG e = static_cast<LONG>(texture.level_edge(level));
  backend_->upload_cube_texture(texture, face, level, RECT{0, 0, e, e}, pixels->data(),
                                format_pitch(texture.format(), texture.level_edge(level)));
  if (texture.autogen() && level == 0) texture.mips_dirty = true;
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9* render_target, IDirect3DSurface9* dest) {
  // Reads back only the back buffer, into a system-memory surface of the same size in one of the
  // two 32-bit colour formats. The backend's result is returned as is.
  if (!usable() || render_target != back_buffer_ || !dest) return D3DERR_INVALIDCALL;
  auto* dst = static_cast<Surface*>(dest);
  if (dst->owner() != this || dst->kind() != Surface::Kind::system) return D3DERR_INVALIDCALL;
  const D3DSURFACE_DESC& d = dst->desc();
  if (d.Width != back_buffer_desc_.width || d.Height != back_buffer_desc_.height) return D3DERR_INVALIDCALL;
  if (d.Format != D3DFMT_A8R8G8B8 && d.Format != D3DFMT_X8R8G8B8) return D3DERR_INVALIDCALL;
  return backend_->read_back(dst->pixels(), dst->pitch());
}

// Takes a DWORD stream that parse_glsl_shader_code must accept as pixel GLSL; the parse yields the
// source text and its byte length. The backend compiles the text, and failures print the compiler
// log to debug output. On success the first bytes / 4 DWORDs are kept alongside the text, and the
// shader holds the backend handle.
HRESULT Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  if (!usable() || !function) return D3DERR_INVALIDCALL;
  GlslShaderKind kind;
  std::string text;
  UINT bytes = 0;
  if (!parse_glsl_shader_code(function, &kind, &text, &bytes) || kind != GlslShaderKind::pixel) {
    return D3DERR_INVALIDCALL;
  }
  uint32_t handle = 0;
  std::string errors;
  if (!backend_->create_shader(kind, text, &handle, &errors)) {
    OutputDebugStringA(("Pixel shader rejected:\n" + errors + "\n").c_str());
    return D3DERR_INVALIDCALL;
  }
  std::vector<DWORD> code(function, function + bytes / sizeof(DWORD));
  auto* s = new PixelShader(this, std::move(code), std::move(text));
  s->handle = handle;
  *shader = s;
  return D3D_OK;
}

// Same as CreatePixelShader, except that the vertex kind is required.
HRESULT Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  if (!usable() || !function) return D3DERR_INVALIDCALL;
  GlslShaderKind kind;
  std::string text;
  UINT bytes = 0;
  if (!parse_glsl_shader_code(function, &kind, &text, &bytes) || kind != GlslShaderKind::vertex) {
    return D3DERR_INVALIDCALL;
  }
  uint32_t handle = 0;
  std::string errors;
  if (!backend_->create_shader(kind, text, &handle, &errors)) {
    OutputDebugStringA(("Vertex shader rejected:\n" + errors + "\n").c_str());
    return D3DERR_INVALIDCALL;
  }
  std::vector<DWORD> code(function, function + bytes / sizeof(DWORD));
  auto* s = new VertexShader(this, std::move(code), std::move(text));
  s->handle = handle;
  *shader = s;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// 5. State setters and getters
// ---------------------------------------------------------------------------

bool Device::valid_transform(UINT index) {
  // World matrices start at 256, and there are kWorldMatrixCount of them. Only view, projection,
  // the eight texture transforms and those world matrices are accepted.
  return index == D3DTS_VIEW || index == D3DTS_PROJECTION ||
         (index >= D3DTS_TEXTURE0 && index <= D3DTS_TEXTURE7) ||
         (index >= 256 && index < 256 + kWorldMatrixCount);
}

// Each do_set_* changes live state_ directly and sets only the dirty bits for what changed. An
// unchanged value returns early, so repeated sets cost no backend work. The public setters use
// these when not recording, and internal paths call them directly, bypassing recording.
void Device::do_set_render_state(DWORD state, DWORD value) {
  if (state_.render[state] == value) return;
  state_.render[state] = value;
  dirty_ |= render_state_dirty(state);
}

void Device::do_set_stage_state(int stage, DWORD type, DWORD value) {
  if (state_.stage[stage][type] == value) return;
  state_.stage[stage][type] = value;
  dirty_ |= stage_state_dirty(type);
}

void Device::do_set_sampler_state(int slot, DWORD type, DWORD value) {
  if (state_.sampler[slot][type] == value) return;
  state_.sampler[slot][type] = value;
  dirty_ |= kDirtySamplers;
}

// swap_ref keeps a reference on the bound texture for as long as it stays bound.
void Device::do_set_texture(int slot, IDirect3DBaseTexture9* texture) {
  if (state_.texture[slot] == texture) return;
  swap_ref(state_.texture[slot], texture);
  dirty_ |= kDirtyTextures;
}

// Returns the stored matrix for a transform index, which must first pass valid_transform. The
// first kDrawnWorldCount world matrices live in state_ and the rest in extra_world_, so index 256
// + kDrawnWorldCount maps to extra_world_[0].
const D3DMATRIX& Device::transform(UINT index) const {
  if (index == D3DTS_VIEW) return state_.view;
  if (index == D3DTS_PROJECTION) return state_.projection;
  if (index >= D3DTS_TEXTURE0 && index <= D3DTS_TEXTURE7)
    return state_.texture_transform[index - D3DTS_TEXTURE0];
  if (index >= 256 && index < 256 + kDrawnWorldCount) return state_.world[index - 256];
  return extra_world_[index - 256 - kDrawnWorldCount];
}

void Device::do_set_transform(UINT index, const D3DMATRIX& matrix) {
  // The const_cast is sound because transform returns references into this object's own non-const
  // members.
  D3DMATRIX& slot = const_cast<D3DMATRIX&>(transform(index));
  // This is a byte comparison, so a matrix that differs only in 0.0f versus -0.0f counts as a
  // change.
  if (std::memcmp(&slot, &matrix, sizeof(matrix)) == 0) return;
  slot = matrix;
  // Only view and world 0 mark the transform dirty; other world matrices are stored with no dirty
  // bit. Projection also marks fog.
  if (index == D3DTS_VIEW || index == 256) {
    dirty_ |= kDirtyTransform;
  } else if (index == D3DTS_PROJECTION) {
    dirty_ |= kDirtyTransform | kDirtyFog;
  } else if (index >= D3DTS_TEXTURE0 && index <= D3DTS_TEXTURE7) {
    dirty_ |= kDirtyTexTransform;
  }
}

void Device::do_set_material(const D3DMATERIAL9& material) {
  if (std::memcmp(&state_.material, &material, sizeof(material)) == 0) return;
  state_.material = material;
  dirty_ |= kDirtyMaterial;
}

void Device::do_set_viewport(const D3DVIEWPORT9& viewport) {
  if (std::memcmp(&state_.viewport, &viewport, sizeof(viewport)) == 0) return;
  state_.viewport = viewport;
  dirty_ |= kDirtyViewport;
}

void Device::do_set_scissor(const RECT& rect) {
  if (std::memcmp(&state_.scissor, &rect, sizeof(rect)) == 0) return;
  state_.scissor = rect;
  dirty_ |= kDirtyScissor;
}

void Device::do_set_fvf(DWORD fvf) {
  if (state_.fvf == fvf) return;
  state_.fvf = fvf;
  dirty_ |= kDirtyStream | kDirtyFfKey;
}

// All three values must match for the set to be skipped, so a new offset or stride alone marks the
// stream dirty.
void Device::do_set_stream(IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  if (state_.stream_buffer == buffer && state_.stream_offset == offset && state_.stream_stride == stride)
    return;
  swap_ref(state_.stream_buffer, buffer);
  state_.stream_offset = offset;
  state_.stream_stride = stride;
  dirty_ |= kDirtyStream;
}

void Device::do_set_indices(IDirect3DIndexBuffer9* buffer) {
  if (state_.indices == buffer) return;
  swap_ref(state_.indices, buffer);
  dirty_ |= kDirtyIndices;
}

void Device::do_set_pixel_shader(IDirect3DPixelShader9* shader) {
  if (state_.pixel_shader == shader) return;
  swap_ref(state_.pixel_shader, shader);
  dirty_ |= kDirtyShaders | kDirtyFfKey;
}

void Device::do_set_vertex_shader(IDirect3DVertexShader9* shader) {
  if (state_.vertex_shader == shader) return;
  swap_ref(state_.vertex_shader, shader);
  dirty_ |= kDirtyShaders | kDirtyFfKey;
}

void Device::do_set_ps_const(UINT index, const float* value) {
  if (std::memcmp(state_.ps_const[index], value, sizeof(float) * 4) == 0) return;
  std::memcpy(state_.ps_const[index], value, sizeof(float) * 4);
  dirty_ |= kDirtyPsConst;
}

void Device::do_set_vs_const(UINT index, const float* value) {
  if (std::memcmp(state_.vs_const[index], value, sizeof(float) * 4) == 0) return;
  std::memcpy(state_.vs_const[index], value, sizeof(float) * 4);
  dirty_ |= kDirtyVsConst;
}

// The plane is copied without a comparison, and no dirty bit is set.
void Device::do_set_clip_plane(UINT index, const float* plane) {
  std::memcpy(state_.clip_plane[index], plane, sizeof(float) * 4);
}

// A new light starts disabled; replacing an existing one keeps its enabled flag.
void Device::do_set_light(DWORD index, const D3DLIGHT9& light) {
  auto it = lights_.find(index);
  if (it == lights_.end()) {
    lights_[index] = LightEntry{light, FALSE};
  } else {
    it->second.light = light;
  }
}

void Device::do_light_enable(DWORD index, BOOL enable) {
  auto it = lights_.find(index);
  if (it == lights_.end()) {
    // Enabling a light never set makes the documented default light.
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = D3DCOLORVALUE{1, 1, 1, 0};
    light.Direction = D3DVECTOR{0, 0, 1};
    it = lights_.emplace(index, LightEntry{light, FALSE}).first;
  }
  it->second.enabled = enable ? TRUE : FALSE;
}

// Either out pointer may be null. A false result means the index was never set or enabled.
bool Device::light(DWORD index, D3DLIGHT9* light, BOOL* enabled) const {
  auto it = lights_.find(index);
  if (it == lights_.end()) return false;
  if (light) *light = it->second.light;
  if (enabled) *enabled = it->second.enabled;
  return true;
}

// Lists every index ever set or enabled, including disabled lights.
std::vector<DWORD> Device::light_indices() const {
  std::vector<DWORD> out;
  for (const auto& entry : lights_) out.push_back(entry.first);
  return out;
}

// While a state block is being recorded, setters go to the block and leave live state unchanged.
// The matching getter therefore still returns the old value until the block is applied.
HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  if (!usable() || !matrix || !valid_transform(state)) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->record_transform(state, *matrix);
  } else {
    do_set_transform(state, *matrix);
  }
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
  if (!usable() || !matrix || !valid_transform(state)) return D3DERR_INVALIDCALL;
  *matrix = transform(state);
  return D3D_OK;
}

// Passes the given matrix first and the current one second to multiply. The product is set through
// SetTransform, so while recording, the block gets the product with the live matrix, not with any
// recorded one.
HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  if (!usable() || !matrix || !valid_transform(state)) return D3DERR_INVALIDCALL;
  const D3DMATRIX product = multiply(*matrix, transform(state));
  return SetTransform(state, &product);
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* viewport) {
  if (!usable() || !viewport) return D3DERR_INVALIDCALL;
  // The sums are 64-bit because X = 0xFFFFFFFF with Width 2 would wrap to 1 in 32 bits. Here it is
  // refused, like any viewport that reaches past the back buffer.
  const uint64_t right = static_cast<uint64_t>(viewport->X) + viewport->Width;
  const uint64_t bottom = static_cast<uint64_t>(viewport->Y) + viewport->Height;
  if (right > back_buffer_desc_.width || bottom > back_buffer_desc_.height) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->record_viewport(*viewport);
  } else {
    do_set_viewport(*viewport);
  }
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* viewport) {
  if (!usable() || !viewport) return D3DERR_INVALIDCALL;
  *viewport = state_.viewport;
  return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* material) {
  if (!usable() || !material) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->record_material(*material);
  } else {
    do_set_material(*material);
  }
  return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* material) {
  if (!usable() || !material) return D3DERR_INVALIDCALL;
  *material = state_.material;
  return D3D_OK;
}

HRESULT Device::SetLight(DWORD index, const D3DLIGHT9* light) {
  if (!usable() || !light) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->record_light(index, *light);
  } else {
    do_set_light(index, *light);
  }
  return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT9* light) {
  if (!usable() || !light) return D3DERR_INVALIDCALL;
  // A light index that was never set or enabled is an error, not a default light.
  return this->light(index, light, nullptr) ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable) {
  if (!usable()) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->record_light_enable(index, enable);
  } else {
    do_light_enable(index, enable);
  }
  return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable) {
  if (!usable() || !enable) return D3DERR_INVALIDCALL;
  return light(index, nullptr, enable) ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT Device::SetClipPlane(DWORD index, const float* plane) {
  if (!usable() || !plane || index >= static_cast<DWORD>(kClipPlaneCount)) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->record_clip_plane(index, plane);
  } else {
    do_set_clip_plane(index, plane);
  }
  return D3D_OK;
}

HRESULT Device::GetClipPlane(DWORD index, float* plane) {
  if (!usable() || !plane || index >= static_cast<DWORD>(kClipPlaneCount)) return D3DERR_INVALIDCALL;
  std::memcpy(plane, state_.clip_plane[index], sizeof(float) * 4);
  return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  // The state number indexes state_.render directly, so this bound check guards the array.
  if (!usable() || state >= static_cast<DWORD>(kRenderStateCount)) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->record_render(state, value);
  } else {
    do_set_render_state(state, value);
  }
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if (!usable() || !value || state >= static_cast<DWORD>(kRenderStateCount)) return D3DERR_INVALIDCALL;
  *value = state_.render[state];
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  // sampler_slot maps a stage or sampler number to a storage slot, and returns a negative value
  // when the number is invalid.
  const int slot = sampler_slot(stage);
  if (!usable() || slot < 0) return D3DERR_INVALIDCALL;
  // Textures from another device are refused; texture_device reads the owner from the texture.
  if (texture && texture_device(texture) != this) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->record_texture(slot, texture);
  } else {
    do_set_texture(slot, texture);
  }
  return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
  const int slot = sampler_slot(stage);
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (!usable() || slot < 0) return D3DERR_INVALIDCALL;
  return hand_out(state_.texture[slot], texture);
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
  // Type 0 is refused, so valid types run from 1 to kStageStateCount - 1.
  if (!usable() || !value || stage >= static_cast<DWORD>(kStageCount) || type == 0 ||
      type >= static_cast<DWORD>(kStageStateCount)) {
    return D3DERR_INVALIDCALL;
  }
  *value = state_.stage[stage][type];
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (!usable() || stage >= static_cast<DWORD>(kStageCount) || type == 0 ||
      type >= static_cast<DWORD>(kStageStateCount)) {
    return D3DERR_INVALIDCALL;
  }
  if (recording_) {
    recording_->record_stage(stage, type, value);
  } else {
    do_set_stage_state(stage, type, value);
  }
  return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
  const int slot = sampler_slot(sampler);
  if (!usable() || !value || slot < 0 || type == 0 || type >= static_cast<DWORD>(kSamplerStateCount)) {
    return D3DERR_INVALIDCALL;
  }
  *value = state_.sampler[slot][type];
  return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  const int slot = sampler_slot(sampler);
  if (!usable() || slot < 0 || type == 0 || type >= static_cast<DWORD>(kSamplerStateCount)) {
    return D3DERR_INVALIDCALL;
  }
  if (recording_) {
    recording_->record_sampler(slot, type, value);
  } else {
    do_set_sampler_state(slot, type, value);
  }
  return D3D_OK;
}

// Always reports a single pass.
HRESULT Device::ValidateDevice(DWORD* passes) {
  if (!usable() || !passes) return D3DERR_INVALIDCALL;
  *passes = 1;
  return D3D_OK;
}

// The rectangle is stored as given, without clipping or ordering. Clear clips against it when the
// scissor test is on.
HRESULT Device::SetScissorRect(const RECT* rect) {
  if (!usable() || !rect) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->record_scissor(*rect);
  } else {
    do_set_scissor(*rect);
  }
  return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* rect) {
  if (!usable() || !rect) return D3DERR_INVALIDCALL;
  *rect = state_.scissor;
  return D3D_OK;
}

// Any value is accepted. An FVF with no vertex size is refused only when a draw uses it.
HRESULT Device::SetFVF(DWORD fvf) {
  if (!usable()) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->record_fvf(fvf);
  } else {
    do_set_fvf(fvf);
  }
  return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* fvf) {
  if (!usable() || !fvf) return D3DERR_INVALIDCALL;
  *fvf = state_.fvf;
  return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shader) {
  if (!usable()) return D3DERR_INVALIDCALL;
  if (shader && static_cast<VertexShader*>(shader)->device() != this) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->record_vertex_shader(shader);
  } else {
    do_set_vertex_shader(shader);
  }
  return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  if (!usable()) return D3DERR_INVALIDCALL;
  return hand_out(state_.vertex_shader, shader);
}

HRESULT Device::SetVertexShaderConstantF(UINT start, const float* data, UINT count) {
  // Written as count > N - start rather than start + count > N, so huge counts cannot wrap.
  // Example with N = kVertexConstantCount: start N - 2 with count 3 fails, while count 2 succeeds.
  // Each four-float register is set or recorded separately.
  if (!usable() || !data || start > static_cast<UINT>(kVertexConstantCount) ||
      count > static_cast<UINT>(kVertexConstantCount) - start) {
    return D3DERR_INVALIDCALL;
  }
  for (UINT i = 0; i < count; ++i) {
    if (recording_) {
      recording_->record_vs_const(start + i, data + 4 * i);
    } else {
      do_set_vs_const(start + i, data + 4 * i);
    }
  }
  return D3D_OK;
}

HRESULT Device::GetVertexShaderConstantF(UINT start, float* data, UINT count) {
  if (!usable() || !data || start > static_cast<UINT>(kVertexConstantCount) ||
      count > static_cast<UINT>(kVertexConstantCount) - start) {
    return D3DERR_INVALIDCALL;
  }
  // Registers are stored as consecutive four-float rows, so one copy fetches count registers.
  std::memcpy(data, state_.vs_const[start], sizeof(float) * 4 * count);
  return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  if (!usable() || stream >= 16) return D3DERR_INVALIDCALL;
  if (buffer && static_cast<VertexBuffer*>(buffer)->device() != this) return D3DERR_INVALIDCALL;
  if (stream != 0) return D3D_OK;  // flexible vertex formats read stream 0 only
  if (recording_) {
    recording_->record_stream(buffer, offset, stride);
  } else {
    do_set_stream(buffer, offset, stride);
  }
  return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) {
  if (!buffer || !offset || !stride) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (!usable() || stream >= 16) return D3DERR_INVALIDCALL;
  // Streams other than 0 always read as empty.
  if (stream != 0) {
    *offset = *stride = 0;
    return D3D_OK;
  }
  *offset = state_.stream_offset;
  *stride = state_.stream_stride;
  return hand_out(state_.stream_buffer, buffer);
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* buffer) {
  if (!usable()) return D3DERR_INVALIDCALL;
  if (buffer && static_cast<IndexBuffer*>(buffer)->device() != this) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->record_indices(buffer);
  } else {
    do_set_indices(buffer);
  }
  return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** buffer) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (!usable()) return D3DERR_INVALIDCALL;
  return hand_out(state_.indices, buffer);
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shader) {
  if (!usable()) return D3DERR_INVALIDCALL;
  if (shader && static_cast<PixelShader*>(shader)->device() != this) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->record_pixel_shader(shader);
  } else {
    do_set_pixel_shader(shader);
  }
  return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  if (!usable()) return D3DERR_INVALIDCALL;
  return hand_out(state_.pixel_shader, shader);
}

HRESULT Device::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
  // Same bounds rule as the vertex constants, checked against kPixelConstantCount.
  if (!usable() || !data || start > static_cast<UINT>(kPixelConstantCount) ||
      count > static_cast<UINT>(kPixelConstantCount) - start) {
    return D3DERR_INVALIDCALL;
  }
  for (UINT i = 0; i < count; ++i) {
    if (recording_) {
      recording_->record_ps_const(start + i, data + 4 * i);
    } else {
      do_set_ps_const(start + i, data + 4 * i);
    }
  }
  return D3D_OK;
}

HRESULT Device::GetPixelShaderConstantF(UINT start, float* data, UINT count) {
  if (!usable() || !data || start > static_cast<UINT>(kPixelConstantCount) ||
      count > static_cast<UINT>(kPixelConstantCount) - start) {
    return D3DERR_INVALIDCALL;
  }
  std::memcpy(data, state_.ps_const[start], sizeof(float) * 4 * count);
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// 6. State blocks
// ---------------------------------------------------------------------------

HRESULT Device::CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) {
  if (!block) return D3DERR_INVALIDCALL;
  *block = nullptr;
  // Accepts types D3DSBT_ALL through D3DSBT_VERTEXSTATE only, and refuses while recording. The new
  // block captures the current live state at once.
  if (!usable() || recording_ || type < D3DSBT_ALL || type > D3DSBT_VERTEXSTATE) return D3DERR_INVALIDCALL;
  auto* b = new StateBlock(this);
  b->select(type);
  b->Capture();
  *block = b;
  return D3D_OK;
}

HRESULT Device::BeginStateBlock() {
  if (!usable() || recording_) return D3DERR_INVALIDCALL;
  // recording_ owns the new block's reference until EndStateBlock or shutdown.
  recording_ = new StateBlock(this);
  return D3D_OK;
}

HRESULT Device::EndStateBlock(IDirect3DStateBlock9** block) {
  if (!block) return D3DERR_INVALIDCALL;
  *block = nullptr;
  if (!usable() || !recording_) return D3DERR_INVALIDCALL;
  *block = recording_;
  recording_ = nullptr;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// 7. Clear and draws
// ---------------------------------------------------------------------------

HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                      DWORD stencil) {
  if (!usable()) return D3DERR_INVALIDCALL;
  // Rectangles are required when count is nonzero, at least one flag must be set, and no other
  // flag may be set.
  if ((count > 0 && !rects) || flags == 0 ||
      (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) {
    return D3DERR_INVALIDCALL;
  }
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depth_surface_) return D3DERR_INVALIDCALL;
  // Stencil clears need the D24S8 depth format specifically.
  if ((flags & D3DCLEAR_STENCIL) && back_buffer_desc_.depth_format != D3DFMT_D24S8) return D3DERR_INVALIDCALL;
  // Direct3D clears only the viewport, and only the scissor rectangle while
  // the scissor test is on.
  const D3DVIEWPORT9& vp = state_.viewport;
  // Example: viewport 0,0,800,600 on a 640 x 480 buffer becomes 0,0,640,480. With the scissor test
  // on and scissor 100,100,200,200, the area becomes 100,100,200,200.
  RECT area{static_cast<LONG>(vp.X), static_cast<LONG>(vp.Y), static_cast<LONG>(vp.X + vp.Width),
            static_cast<LONG>(vp.Y + vp.Height)};
  bool any = rect_intersect(area, RECT{0, 0, static_cast<LONG>(back_buffer_desc_.width),
                                       static_cast<LONG>(back_buffer_desc_.height)});
  if (any && state_.render[D3DRS_SCISSORTESTENABLE]) any = rect_intersect(area, state_.scissor);
  std::vector<RECT> areas;
  if (any) {
    if (count == 0) {
      areas.push_back(area);
    } else {
      // Each caller rectangle is clipped to the area, and rectangles that miss it are dropped.
      for (DWORD i = 0; i < count; ++i) {
        RECT r{rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2};
        if (rect_intersect(r, area)) areas.push_back(r);
      }
    }
  }
  flush_pending_deletes();
  // The backend is called even when no area survived, with an empty list. Depth is clamped to
  // 0..1, so z = 1.5 clears to 1.
  return backend_->clear(areas, flags, colour, std::clamp(z, 0.0f, 1.0f), stencil);
}

// Checks that vertices first to first + count - 1 of stream 0 lie inside the bound buffer. It
// fails with no usable FVF, no buffer, or a stride smaller than one vertex. A count of 0 passes
// after those checks and leaves *vertex_size unset.
HRESULT Device::validate_vertices(uint64_t first, uint64_t count, UINT* vertex_size) const {
  const UINT size = fvf_vertex_size(state_.fvf);
  auto* vb = static_cast<const VertexBuffer*>(state_.stream_buffer);
  if (size == 0 || !vb || state_.stream_stride < size) return D3DERR_INVALIDCALL;
  if (count == 0) return D3D_OK;
  // The last vertex needs only its own size, not a whole stride. Example: offset 0, stride 32,
  // size 24, first 0 and count 3 end at 2 * 32 + 24 = 88 bytes, so an 88-byte buffer is enough.
  const uint64_t end = state_.stream_offset + (first + count - 1) * state_.stream_stride + size;
  if (end > vb->size()) return D3DERR_INVALIDCALL;
  if (vertex_size) *vertex_size = size;
  return D3D_OK;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex, UINT primitive_count) {
  if (!usable()) return D3DERR_INVALIDCALL;
  const uint64_t n = primitive_vertex_count(type, primitive_count);
  if (n == 0 && primitive_count != 0) return D3DERR_INVALIDCALL;
  // The binding is checked even for a zero count; a zero count then succeeds without drawing.
  if (validate_vertices(start_vertex, n, nullptr) != D3D_OK) return D3DERR_INVALIDCALL;
  if (primitive_count == 0) return D3D_OK;
  DrawCall call;
  call.type = type;
  call.start = start_vertex;
  call.count = static_cast<UINT>(n);
  call.primitive_count = primitive_count;
  return draw(call);
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base_vertex_index, UINT min_vertex_index,
                                     UINT num_vertices, UINT start_index, UINT primitive_count) {
  if (!usable()) return D3DERR_INVALIDCALL;
  const uint64_t n = primitive_vertex_count(type, primitive_count);
  if (n == 0 && primitive_count != 0) return D3DERR_INVALIDCALL;
  auto* ib = static_cast<IndexBuffer*>(state_.indices);
  if (!ib) return D3DERR_INVALIDCALL;
  UINT size = 0;
  // Asks for one vertex at index 0 to check the binding and learn the vertex size.
  if (validate_vertices(0, 1, &size) != D3D_OK) return D3DERR_INVALIDCALL;
  // The index range must lie inside the index buffer.
  if (static_cast<uint64_t>(start_index) + n > ib->index_count()) return D3DERR_INVALIDCALL;
  if (primitive_count == 0) return D3D_OK;
  // Every index, moved by the base vertex, must name a whole vertex.
  auto* vb = static_cast<VertexBuffer*>(state_.stream_buffer);
  // Counts how many whole vertices the buffer holds after the offset. Example: 1000 bytes, offset
  // 0, size 24 and stride 32 give room 976 and 976 / 32 + 1 = 31 vertices, the last one starting
  // at byte 960.
  const int64_t room = static_cast<int64_t>(vb->size()) - state_.stream_offset - size;
  const int64_t vertex_count = room < 0 ? 0 : room / state_.stream_stride + 1;
  // Fast path: if a non-negative base plus ib->max_index_all() is below the vertex count, no scan
  // is done. Otherwise only the drawn indices are scanned for their lowest and highest values.
  // That path also accepts a negative base whose sum with the lowest drawn index is at least 0,
  // such as base -10 with indices 10 to 20.
  bool ok =
      base_vertex_index >= 0 && static_cast<int64_t>(base_vertex_index) + ib->max_index_all() < vertex_count;
  if (!ok) {
    int64_t lo = INT64_MAX, hi = -1;
    for (UINT i = start_index; i < start_index + n; ++i) {
      const int64_t v = ib->index(i);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    ok = base_vertex_index + lo >= 0 && base_vertex_index + hi < vertex_count;
  }
  if (!ok) return D3DERR_INVALIDCALL;
  DrawCall call;
  call.type = type;
  call.indexed = true;
  call.start = start_index;
  call.count = static_cast<UINT>(n);
  call.primitive_count = primitive_count;
  call.base_vertex = base_vertex_index;
  // min_vertex_index and num_vertices are passed on unchecked.
  call.min_index = min_vertex_index;
  call.num_vertices = num_vertices;
  return draw(call);
}

// The shared sink for both draw calls. Callers have already checked that a vertex buffer is bound,
// and an index buffer for indexed calls. Buffer contents are uploaded first, then the program hook
// is attached, and the accumulated dirty bits go to the backend with the state.
HRESULT Device::draw(const DrawCall& call) {
  flush_pending_deletes();
  if (!upload_buffer(static_cast<VertexBuffer*>(state_.stream_buffer)->store)) return D3DERR_OUTOFVIDEOMEMORY;
  if (call.indexed && !upload_buffer(static_cast<IndexBuffer*>(state_.indices)->store))
    return D3DERR_OUTOFVIDEOMEMORY;
  DrawCall c = call;
  c.upload = program_upload_;
  c.upload_user = program_user_;
  // dirty_ is cleared before the backend draws, so the next draw sends only changes made after
  // this one.
  const uint32_t dirty = dirty_;
  dirty_ = 0;
  return backend_->draw(c, state_, dirty);
}

// Only buffers of at least kSharedBufferBytes use shared memory, and only when the backend
// supports it.
bool Device::shares_buffer(UINT length) const {
  return length >= kSharedBufferBytes && backend_ && backend_->shares_buffer_memory();
}

bool Device::create_buffer_object(BufferStore& store) {
  store.shared = shares_buffer(store.size());
  return backend_->create_buffer(store);
}

// Shared buffers have no copy to send and are only marked drawn. Other buffers send just their
// dirty byte range, and only when needs_upload reports pending changes.
bool Device::upload_buffer(BufferStore& store) {
  if (store.shared) {
    store.drawn = true;
    return true;
  }
  if (!store.needs_upload()) return true;
  const UINT length = store.size();
  // The dirty range is clamped to the buffer. With length 1000 and a range of 200 to 5000, 800
  // bytes are sent from byte 200; an end below begin sends nothing.
  const UINT begin = std::min(store.dirty_begin, length);
  const UINT end = std::clamp(store.dirty_end, begin, length);
  // A whole rewrite takes a fresh copy too: no wait for draws still
  // reading the old contents.
  const bool fresh = !store.uploaded || store.orphan || (begin == 0 && end == length);
  // On failure mark_uploaded is skipped, so the range stays dirty and the next draw tries again.
  if (!backend_->upload_buffer(store, begin, end - begin, fresh)) return false;
  store.mark_uploaded();
  return true;
}

// Copies the caller's vertices into a reusable dynamic buffer and draws from it. The buffer only
// grows, to at least 4096 bytes: 100 triangles of stride 24 need 7200 bytes, and later smaller
// draws reuse that buffer.
HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitive_count, const void* vertex_data,
                                UINT vertex_stride) {
  if (!usable() || !vertex_data || vertex_stride == 0) return D3DERR_INVALIDCALL;
  const uint64_t n = primitive_vertex_count(type, primitive_count);
  if (n == 0) return primitive_count == 0 ? D3D_OK : D3DERR_INVALIDCALL;
  const uint64_t bytes = n * vertex_stride;
  if (bytes > kMaxResourceBytes) return E_OUTOFMEMORY;
  if (!up_vertices_ || up_vertices_->size() < bytes) {
    if (up_vertices_) up_vertices_->Release();
    up_vertices_ = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;
    HRESULT hr = CreateVertexBuffer(static_cast<UINT>(std::max<uint64_t>(bytes, 4096)),
                                    D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr);
    if (FAILED(hr)) return hr;
    up_vertices_ = static_cast<VertexBuffer*>(vb);
  }
  void* p = nullptr;
  // DISCARD lets the contents be replaced without waiting on earlier draws of the same buffer.
  HRESULT locked = up_vertices_->Lock(0, static_cast<UINT>(bytes), &p, D3DLOCK_DISCARD);
  if (FAILED(locked)) return locked;
  std::memcpy(p, vertex_data, bytes);
  up_vertices_->Unlock();
  // The buffer is bound directly through do_set_stream, bypassing any state block being recorded,
  // and the caller's own stream 0 binding is lost.
  do_set_stream(up_vertices_, 0, vertex_stride);
  HRESULT hr = DrawPrimitive(type, 0, primitive_count);
  // Direct3D leaves stream 0 unset after a user-pointer draw.
  do_set_stream(nullptr, 0, 0);
  return hr;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT min_vertex_index, UINT num_vertices,
                                       UINT primitive_count, const void* index_data, D3DFORMAT index_format,
                                       const void* vertex_data, UINT vertex_stride) {
  if (!usable() || !index_data || !vertex_data || vertex_stride == 0 || !is_index_format(index_format)) {
    return D3DERR_INVALIDCALL;
  }
  const uint64_t n = primitive_vertex_count(type, primitive_count);
  if (n == 0) return primitive_count == 0 ? D3D_OK : D3DERR_INVALIDCALL;
  // The caller's vertex array is taken to be min + num vertices long. Example: min 0, num 100 and
  // stride 32 copy 3200 bytes; a total of zero vertices is refused.
  const uint64_t vertex_bytes = (static_cast<uint64_t>(min_vertex_index) + num_vertices) * vertex_stride;
  const uint64_t index_bytes = n * (index_format == D3DFMT_INDEX32 ? 4 : 2);
  if (vertex_bytes == 0 || vertex_bytes > kMaxResourceBytes || index_bytes > kMaxResourceBytes) {
    return D3DERR_INVALIDCALL;
  }
  // The caller's arrays hold min + num vertices: every index must lie among them.
  const uint64_t vertex_limit = static_cast<uint64_t>(min_vertex_index) + num_vertices;
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t v;
    if (index_format == D3DFMT_INDEX32) {
      std::memcpy(&v, static_cast<const BYTE*>(index_data) + 4 * i, 4);
    } else {
      uint16_t v16;
      std::memcpy(&v16, static_cast<const BYTE*>(index_data) + 2 * i, 2);
      v = v16;
    }
    // Both index widths are read through memcpy, so unaligned index arrays work. Example: with min
    // 0 and num 100, any index of 100 or more is refused.
    if (v >= vertex_limit) return D3DERR_INVALIDCALL;
  }
  if (!up_vertices_ || up_vertices_->size() < vertex_bytes) {
    if (up_vertices_) up_vertices_->Release();
    up_vertices_ = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;
    HRESULT hr = CreateVertexBuffer(static_cast<UINT>(std::max<uint64_t>(vertex_bytes, 4096)),
                                    D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr);
    if (FAILED(hr)) return hr;
    up_vertices_ = static_cast<VertexBuffer*>(vb);
  }
  // The scratch index buffer is also remade when the index width changes, because its format fixes
  // how its indices are read.
  if (!up_indices_ || up_indices_->size() < index_bytes || up_indices_->format() != index_format) {
    if (up_indices_) up_indices_->Release();
    up_indices_ = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    HRESULT hr =
        CreateIndexBuffer(static_cast<UINT>(std::max<uint64_t>(index_bytes, 4096)),
                          D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, index_format, D3DPOOL_DEFAULT, &ib, nullptr);
    if (FAILED(hr)) return hr;
    up_indices_ = static_cast<IndexBuffer*>(ib);
  }
  void* p = nullptr;
  HRESULT locked = up_vertices_->Lock(0, static_cast<UINT>(vertex_bytes), &p, D3DLOCK_DISCARD);
  if (FAILED(locked)) return locked;
  std::memcpy(p, vertex_data, vertex_bytes);
  up_vertices_->Unlock();
  up_indices_->Lock(0, static_cast<UINT>(index_bytes), &p, D3DLOCK_DISCARD);
  std::memcpy(p, index_data, index_bytes);
  up_indices_->Unlock();
  do_set_stream(up_vertices_, 0, vertex_stride);
  do_set_indices(up_indices_);
  // Indices and vertices both sit at the start of their scratch buffers, so the start index and
  // the base vertex are both 0.
  HRESULT hr = DrawIndexedPrimitive(type, 0, min_vertex_index, num_vertices, 0, primitive_count);
  // As in DrawPrimitiveUP, both bindings are cleared afterwards.
  do_set_stream(nullptr, 0, 0);
  do_set_indices(nullptr);
  return hr;
}

// ---------------------------------------------------------------------------
// 8. GLSL program hook
// ---------------------------------------------------------------------------

HRESULT Device::create_program(std::string_view vertex, std::string_view fragment, D3D9Program** out,
                               std::string* errors) {
  // Builds a GLSL program from vertex and fragment text. On backend failure the log goes to
  // *errors if given, and nothing is kept. On success the program holds an internal reference on
  // the device and is tracked in programs_, so shutdown can zero its handle; destroy_program
  // undoes both.
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!usable()) return D3DERR_INVALIDCALL;
  flush_pending_deletes();
  auto* p = new D3D9Program;
  p->device = this;
  p->vertex_text.assign(vertex);
  p->fragment_text.assign(fragment);
  std::string log;
  if (!backend_->create_program(*p, &log)) {
    if (errors) *errors = log;
    delete p;
    return D3DERR_INVALIDCALL;
  }
  retain_internal();
  programs_.push_back(p);
  *out = p;
  return D3D_OK;
}

// Unbinds the program if it is current, untracks it and frees its backend object. That object is
// queued when this runs off the owner thread and skipped after shutdown.
void Device::destroy_program(D3D9Program* program) {
  if (state_.program == program) {
    state_.program = nullptr;
    program_upload_ = nullptr;
    program_user_ = nullptr;
    dirty_ |= kDirtyShaders | kDirtyFfKey;
  }
  programs_.erase(std::remove(programs_.begin(), programs_.end(), program), programs_.end());
  destroy_backend_object(Backend::Object::program, program->handle);
  delete program;
  // This comes last because dropping the program's internal reference may delete the device.
  release_internal();
}

// Binds a program and its upload hook for later draws, and refuses a program from another device.
// Changing the program marks shaders and the fixed-function key dirty. The hook and user pointer
// are kept only alongside a program, and draw passes them to the backend. This call is not
// recorded into state blocks.
HRESULT Device::set_program(D3D9Program* program, D3D9ProgramUpload upload, void* user) {
  if (!usable() || (program && program->device != this)) return D3DERR_INVALIDCALL;
  if (state_.program != program) dirty_ |= kDirtyShaders | kDirtyFfKey;
  state_.program = program;
  program_upload_ = program ? upload : nullptr;
  program_user_ = program ? user : nullptr;
  return D3D_OK;
}

}  // namespace platform::d3d9
