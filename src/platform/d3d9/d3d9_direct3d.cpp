// IDirect3D9: format checks, caps, display modes and device creation; and
// the layer's extension functions declared in d3d9.h.
#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_device.h"
#include "platform/d3d9/d3d9_formats.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/win32/debug_output.h"
#include "platform/d3d9/gl_backend.h"
#include "platform/win32/win32_window.h"

namespace platform {
namespace {
// Atomic so that set_window_resolver and CreateDevice can run on different threads without a data
// race. Null means CreateDevice falls back to platform::sdl_window_of.
std::atomic<WindowResolver> g_window_resolver{nullptr};

// True only for formats the table lists with depth_stencil set; a format missing from the table
// gives null info and so false.
bool is_depth_format(D3DFORMAT f) {
  const d3d9::FormatInfo* info = d3d9::format_info(f);
  return info && info->depth_stencil;
}

// Consulted only by creation_refused.
bool is_24bit_depth(D3DFORMAT f) {
  return f == D3DFMT_D24S8 || f == D3DFMT_D24X8 || f == D3DFMT_D24FS8 || f == D3DFMT_D24X4S4;
}

// HALVREN_D3D9_FAIL_CREATE: "24" refuses 24-bit depth buffers, "all" every device.
bool creation_refused(const D3DPRESENT_PARAMETERS& pp) {
  // The variable is read afresh on every CreateDevice. If it is unset, or set to any value other
  // than the two named ones, nothing is refused.
  const char* fail = std::getenv("HALVREN_D3D9_FAIL_CREATE");
  if (!fail) return false;
  if (std::strcmp(fail, "all") == 0) return true;
  if (std::strcmp(fail, "24") == 0)
    return pp.EnableAutoDepthStencil && is_24bit_depth(pp.AutoDepthStencilFormat);
  return false;
}
}  // namespace

// Replaces the resolver for later CreateDevice calls; devices already created are not affected.
void set_window_resolver(WindowResolver resolver) { g_window_resolver = resolver; }
WindowResolver window_resolver() { return g_window_resolver.load(); }

IDirect3D9* create_direct3d9(D3D9BackendKind backend) { return new d3d9::Direct3D(backend); }

// Unlike the wrappers below, this does no null test, so device must be a live device.
D3D9BackendKind d3d9_backend_of(IDirect3DDevice9* device) {
  return d3d9::device_from(device)->backend_kind();
}

// A shared buffer is counted once and any other buffer twice. For example, length 1000 gives 1000
// if shared and 2000 if not; a null device counts as not shared. The sum is widened to 64 bits so
// doubling a large UINT cannot wrap.
uint64_t d3d9_buffer_bytes(IDirect3DDevice9* device, UINT length) {
  const bool shared = device && d3d9::device_from(device)->shares_buffer(length);
  return (shared ? 1 : 2) * uint64_t{length};
}

// Layout: magic, kind, byte length, then the text padded to whole DWORDs, then the end token. A
// 5-byte text takes (5+3)/4 = 2 words, so 3 + 2 + 1 = 6 DWORDs in all; an empty text gives 4. The
// vector starts zero-filled, so the padding bytes are zero.
std::vector<DWORD> make_glsl_shader_code(GlslShaderKind kind, std::string_view text) {
  std::vector<DWORD> code(3 + (text.size() + 3) / 4 + 1, 0);
  code[0] = kGlslCodeMagic;
  code[1] = static_cast<DWORD>(kind);
  code[2] = static_cast<DWORD>(text.size());
  // string_view::data() may be null for an empty view, and memcpy from a null pointer is undefined
  // even with size 0; the guard skips that case.
  if (!text.empty()) std::memcpy(&code[3], text.data(), text.size());
  code.back() = kShaderCodeEnd;
  return code;
}

// Checks, in order: the magic, the kind, the length cap, and then the end token at the offset the
// length implies. The cap comes before the end-token lookup so that a damaged length cannot send
// the read far off. Each out-parameter is optional. size_bytes is the whole block, for example 24
// bytes for a 5-byte text.
bool parse_glsl_shader_code(const DWORD* code, GlslShaderKind* kind, std::string* text, UINT* size_bytes) {
  // Shader texts of this system are small; a length beyond this is damage.
  constexpr DWORD kMaxText = 1u << 20;
  if (!code || code[0] != kGlslCodeMagic) return false;
  if (code[1] != static_cast<DWORD>(GlslShaderKind::pixel) &&
      code[1] != static_cast<DWORD>(GlslShaderKind::vertex)) {
    return false;
  }
  const DWORD length = code[2];
  if (length > kMaxText) return false;
  const DWORD words = (length + 3) / 4;
  if (code[3 + words] != kShaderCodeEnd) return false;
  if (kind) *kind = static_cast<GlslShaderKind>(code[1]);
  if (text) text->assign(reinterpret_cast<const char*>(&code[3]), length);
  if (size_bytes) *size_bytes = (3 + words + 1) * sizeof(DWORD);
  return true;
}

// A null device is rejected before device_from is reached; everything else is decided by the
// Device.
HRESULT d3d9_create_program(IDirect3DDevice9* device, std::string_view vertex_glsl,
                            std::string_view fragment_glsl, D3D9Program** program, std::string* errors) {
  if (!device) return D3DERR_INVALIDCALL;
  return d3d9::device_from(device)->create_program(vertex_glsl, fragment_glsl, program, errors);
}

// The program is destroyed through the device it records; null is ignored.
void d3d9_destroy_program(D3D9Program* program) {
  if (program) program->device->destroy_program(program);
}

// Gives 0 for a null program or a non-OpenGL backend. The recording backend's handles come from
// its own counter and are not GL names.
unsigned d3d9_program_gl_name(const D3D9Program* program) {
  if (!program || program->device->backend_kind() != D3D9BackendKind::opengl) return 0;
  return program->handle;
}

HRESULT d3d9_set_program(IDirect3DDevice9* device, D3D9Program* program, D3D9ProgramUpload upload,
                         void* user) {
  if (!device) return D3DERR_INVALIDCALL;
  return d3d9::device_from(device)->set_program(program, upload, user);
}

HRESULT resize_back_buffer(IDirect3DDevice9* device, UINT width, UINT height) {
  if (!device) return D3DERR_INVALIDCALL;
  return d3d9::device_from(device)->resize_back_buffer(width, height);
}

// A null device counts as not capped.
bool d3d9_present_is_capped(IDirect3DDevice9* device) {
  return device && d3d9::device_from(device)->present_capped();
}

namespace {
// Default used by present_sleep when no hook is installed.
void real_sleep(uint64_t nanoseconds) { std::this_thread::sleep_for(std::chrono::nanoseconds(nanoseconds)); }
std::atomic<PresentSleep> g_present_sleep{nullptr};
}  // namespace

// Returns the previous hook so a caller can put it back; installing null restores real_sleep.
PresentSleep set_present_sleep(PresentSleep sleep) { return g_present_sleep.exchange(sleep); }

namespace d3d9 {
PresentSleep present_sleep() {
  PresentSleep sleep = g_present_sleep.load();
  return sleep ? sleep : real_sleep;
}
}  // namespace d3d9

// Gives 0 unless the texture is a cube in the default pool that already has a backend handle, and
// its device is usable and has a backend. The recording backend always answers 0 here.
unsigned d3d9_cube_texture_gl_name(IDirect3DBaseTexture9* texture) {
  d3d9::CubeTexture* cube = d3d9::as_cube_texture(texture);
  if (!cube || cube->pool() != D3DPOOL_DEFAULT || !cube->handle) return 0;
  d3d9::Device* device = cube->device();
  if (!device->usable() || !device->backend()) return 0;
  return device->backend()->cube_texture_for_sampling(*cube);
}

}  // namespace platform

// Any other SDK version gives null. HALVREN_D3D9_BACKEND equal to "recording" selects the
// recording backend; any other value, or none, selects OpenGL.
IDirect3D9* Direct3DCreate9(UINT sdk_version) {
  if (sdk_version != D3D_SDK_VERSION) return nullptr;
  const char* backend = std::getenv("HALVREN_D3D9_BACKEND");
  if (backend && std::strcmp(backend, "recording") == 0) {
    return platform::create_direct3d9(platform::D3D9BackendKind::recording);
  }
  return platform::create_direct3d9(platform::D3D9BackendKind::opengl);
}

namespace platform::d3d9 {

Direct3D::Direct3D(D3D9BackendKind backend) : backend_(backend) {
  // Only the OpenGL backend needs SDL video. video_ records whether initialisation succeeded, so
  // the destructor balances only a successful SDL_InitSubSystem, which SDL reference-counts.
  if (backend_ == D3D9BackendKind::opengl) video_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

Direct3D::~Direct3D() {
  if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

HRESULT Direct3D::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (riid == IUnknown::iid() || riid == IDirect3D9::iid()) {
    *out = static_cast<IDirect3D9*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

// The object deletes itself when the count reaches zero. The value returned is clamped at 0 so an
// extra Release never reports a negative count.
LONG Direct3D::Release() {
  LONG n = --refs_;
  if (n == 0) delete this;
  return n < 0 ? 0 : n;
}

// A single mode is reported, and only for adapter 0 in X8R8G8B8; EnumAdapterModes accepts only
// index 0 of it and returns the desktop mode.
UINT Direct3D::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
  return adapter == 0 && format == D3DFMT_X8R8G8B8 ? 1 : 0;
}

HRESULT Direct3D::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) {
  if (!out || adapter != 0 || format != D3DFMT_X8R8G8B8 || mode != 0) return D3DERR_INVALIDCALL;
  *out = desktop_display_mode();
  return D3D_OK;
}

HRESULT Direct3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
  if (!mode || adapter != 0) return D3DERR_INVALIDCALL;
  *mode = desktop_display_mode();
  return D3D_OK;
}

HRESULT Direct3D::CheckDeviceType(UINT adapter, D3DDEVTYPE, D3DFORMAT display_format,
                                  D3DFORMAT back_buffer_format, BOOL) {
  if (adapter != 0) return D3DERR_INVALIDCALL;
  // These are the same display and back-buffer formats that CreateDevice accepts.
  if (display_format != D3DFMT_X8R8G8B8) return D3DERR_NOTAVAILABLE;
  if (back_buffer_format != D3DFMT_UNKNOWN && back_buffer_format != D3DFMT_X8R8G8B8 &&
      back_buffer_format != D3DFMT_A8R8G8B8) {
    return D3DERR_NOTAVAILABLE;
  }
  return D3D_OK;
}

// An unlisted format is refused first. A depth-stencil request is then answered only for surfaces.
// Otherwise the format must be texture-capable and the resource a surface or 2D texture, so cube
// and volume textures are refused here. Finally the render-target and blending flags are checked
// against the table; for example, D3DFMT_A8 with D3DUSAGE_RENDERTARGET is refused.
HRESULT Direct3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE, D3DFORMAT, DWORD usage,
                                    D3DRESOURCETYPE resource_type, D3DFORMAT check_format) {
  if (adapter != 0) return D3DERR_INVALIDCALL;
  const FormatInfo* info = format_info(check_format);
  if (!info) return D3DERR_NOTAVAILABLE;
  if (usage & D3DUSAGE_DEPTHSTENCIL) {
    return info->depth_stencil && resource_type == D3DRTYPE_SURFACE ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  if (!info->texture) return D3DERR_NOTAVAILABLE;
  if (resource_type != D3DRTYPE_SURFACE && resource_type != D3DRTYPE_TEXTURE) return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_RENDERTARGET) && !info->render_target) return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) && !info->blendable) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

HRESULT Direct3D::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE, D3DFORMAT, BOOL,
                                             D3DMULTISAMPLE_TYPE multisample, DWORD* quality_levels) {
  if (adapter != 0) return D3DERR_INVALIDCALL;
  // Only D3DMULTISAMPLE_NONE is supported, reported with one quality level.
  if (multisample != D3DMULTISAMPLE_NONE) return D3DERR_NOTAVAILABLE;
  if (quality_levels) *quality_levels = 1;
  return D3D_OK;
}

HRESULT Direct3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE, D3DFORMAT, D3DFORMAT,
                                         D3DFORMAT depth_format) {
  if (adapter != 0) return D3DERR_INVALIDCALL;
  // The adapter and render-target formats are not compared; any depth format in the table matches.
  return is_depth_format(depth_format) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE, D3DCAPS9* caps) {
  if (!caps || adapter != 0) return D3DERR_INVALIDCALL;
  // 8192 is the same value the recording backend gives as max_texture_size.
  fill_caps(caps, 8192);
  return D3D_OK;
}

HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD behaviour_flags,
                               D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) {
  // *device is cleared first, so every later failure leaves it null. The caller's parameters are
  // handled through the copy pp and written back only on success.
  if (!device) return D3DERR_INVALIDCALL;
  *device = nullptr;
  if (!params || adapter != 0) return D3DERR_INVALIDCALL;
  D3DPRESENT_PARAMETERS pp = *params;
  if (pp.EnableAutoDepthStencil && !is_depth_format(pp.AutoDepthStencilFormat)) return D3DERR_INVALIDCALL;
  if (pp.BackBufferFormat != D3DFMT_UNKNOWN && pp.BackBufferFormat != D3DFMT_X8R8G8B8 &&
      pp.BackBufferFormat != D3DFMT_A8R8G8B8) {
    return D3DERR_INVALIDCALL;
  }
  // The environment refusal runs after the argument checks, so bad arguments still give
  // D3DERR_INVALIDCALL.
  if (creation_refused(pp)) return D3DERR_NOTAVAILABLE;

  // hDeviceWindow takes precedence over the focus window. With neither, sdl_window stays null and
  // is passed on as null.
  const HWND window = pp.hDeviceWindow ? pp.hDeviceWindow : focus_window;
  SDL_Window* sdl_window = nullptr;
  // Windows of the layer's own window family are found without a resolver.
  WindowResolver resolve = window_resolver();
  if (!resolve) resolve = &platform::sdl_window_of;
  if (window) sdl_window = resolve(window);

  // Windowed back buffers of size 0 take the window's client size.
  const D3DDISPLAYMODE desktop = desktop_display_mode();
  // For example, a width of 0 on a window whose drawable is 1920 pixels wide becomes 1920; with no
  // window, or a non-positive drawable size, the desktop width is used. Each dimension is filled
  // independently.
  if (pp.BackBufferWidth == 0 || pp.BackBufferHeight == 0) {
    int w = 0, h = 0;
    // The drawable, not the window: on a scaled display they differ.
    if (sdl_window) SDL_GL_GetDrawableSize(sdl_window, &w, &h);
    if (pp.BackBufferWidth == 0) pp.BackBufferWidth = w > 0 ? static_cast<UINT>(w) : desktop.Width;
    if (pp.BackBufferHeight == 0) pp.BackBufferHeight = h > 0 ? static_cast<UINT>(h) : desktop.Height;
  }
  // This limit is applied after the sizes are filled in, so a size taken from the window or
  // desktop is checked too.
  if (pp.BackBufferWidth > 16384 || pp.BackBufferHeight > 16384) return D3DERR_INVALIDCALL;
  if (pp.BackBufferFormat == D3DFMT_UNKNOWN) pp.BackBufferFormat = desktop.Format;
  // A count of 0 becomes 1, and the caller sees that through the write-back to *params.
  if (pp.BackBufferCount == 0) pp.BackBufferCount = 1;

  BackBufferDesc bb;
  bb.width = pp.BackBufferWidth;
  bb.height = pp.BackBufferHeight;
  bb.format = pp.BackBufferFormat;
  bb.depth = pp.EnableAutoDepthStencil != FALSE;
  bb.depth_format = bb.depth ? pp.AutoDepthStencilFormat : D3DFMT_UNKNOWN;

  // The recording backend is used without a null check; a failed GL backend logs its error and
  // returns D3DERR_NOTAVAILABLE, leaving *params unchanged.
  std::unique_ptr<Backend> backend;
  if (backend_ == D3D9BackendKind::recording) {
    backend = make_recording_backend(bb);
  } else {
    std::string error;
    backend = make_gl_backend(sdl_window, bb, &error);
    if (!backend) {
      OutputDebugStringA(("Direct3D device: " + error + "\n").c_str());
      return D3DERR_NOTAVAILABLE;
    }
  }
  // The creation parameters keep the caller's focus window, not the window that was resolved.
  D3DDEVICE_CREATION_PARAMETERS creation{adapter, type, focus_window, behaviour_flags};
  *params = pp;
  *device = new Device(this, std::move(backend), creation, pp);
  return D3D_OK;
}

}  // namespace platform::d3d9
