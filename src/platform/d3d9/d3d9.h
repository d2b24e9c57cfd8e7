// The Direct3D 9 interfaces of the platform layer: IDirect3D9, the device,
// its resources, state blocks and shaders, with Direct3D's names, numeric
// values and HRESULT results (types and enumerations: platform/d3d9/d3d9_types.h).
//
// The device draws through OpenGL on the GUI thread, or logs its draws
// without any GL (the recording backend, platform/d3d9/d3d9_recording.h).
//
// Sections:
//   1. Interfaces (resources, textures, surfaces, buffers, state blocks, shaders)
//   2. The device and IDirect3D9
//   3. Layer extensions: backend choice, window resolver, shader code,
//      GLSL programs for the effect layer, back-buffer size, present pacing,
//      checkpoints of long frames
//
// Threads: the thread that creates the device owns it (the GUI thread). Any
// thread may create system-memory surfaces (CreateOffscreenPlainSurface with
// D3DPOOL_SYSTEMMEM or D3DPOOL_SCRATCH), lock, unlock and describe them, and
// call AddRef, Release, GetDirect3D, GetDeviceCaps, GetDisplayMode and
// GetCreationParameters. Every other device call from another thread fails
// with D3DERR_INVALIDCALL and changes nothing.
//
// Reference counts: objects start with one reference for their creator.
// Bound resources (textures, stream and index buffers, shaders) hold one
// reference while bound, as Direct3D's runtime does; state blocks hold a
// reference to each resource they recorded. Resources keep the device object
// allocated but not alive: after the device's last Release, its GL objects
// are gone, draws and creations fail with D3DERR_INVALIDCALL, and the memory
// goes when the last resource goes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/d3d9/d3d9_types.h"
#include "platform/unknown.h"

struct IDirect3D9;
struct IDirect3DDevice9;
struct IDirect3DSurface9;
struct SDL_Window;

// Interface identifiers of this layer's objects (compared by value).
#define HALVREN_D3D9_IID(key)                                           \
  static const GUID& iid() {                                            \
    static const GUID id{0x48A1D3D9u, 0x00000009u, 0x00000000u, (key)}; \
    return id;                                                          \
  }

// ---------------------------------------------------------------------------
// 1. Interfaces
// ---------------------------------------------------------------------------

struct IDirect3DResource9 : IUnknown {
  HALVREN_D3D9_IID(1)
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  virtual DWORD SetPriority(DWORD priority) = 0;
  virtual DWORD GetPriority() = 0;
  virtual void PreLoad() = 0;
  virtual D3DRESOURCETYPE GetType() = 0;

 protected:
  ~IDirect3DResource9() = default;
};

struct IDirect3DBaseTexture9 : IDirect3DResource9 {
  HALVREN_D3D9_IID(2)
  virtual DWORD SetLOD(DWORD lod) = 0;
  virtual DWORD GetLOD() = 0;
  virtual DWORD GetLevelCount() = 0;
  virtual HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) = 0;
  virtual D3DTEXTUREFILTERTYPE GetAutoGenFilterType() = 0;
  virtual void GenerateMipSubLevels() = 0;

 protected:
  ~IDirect3DBaseTexture9() = default;
};

struct IDirect3DTexture9 : IDirect3DBaseTexture9 {
  HALVREN_D3D9_IID(3)
  virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
  virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;
  // Lockable only in D3DPOOL_MANAGED, D3DPOOL_SYSTEMMEM or with D3DUSAGE_DYNAMIC.
  virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect(UINT level) = 0;
  virtual HRESULT AddDirtyRect(const RECT* rect) = 0;

 protected:
  ~IDirect3DTexture9() = default;
};

// Six square faces (D3DCUBEMAP_FACES) of `edge` texels, each with the same
// level chain. Default-pool cube textures are sampled by direction from
// effects' texturecube parameters only (docs/effect-format.md); a fixed-
// function stage or a pixel shader's 2-D sampler reads one as a missing
// texture.
struct IDirect3DCubeTexture9 : IDirect3DBaseTexture9 {
  HALVREN_D3D9_IID(12)
  virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
  virtual HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) = 0;
  // Lockable where 2-D textures are (system memory, managed, dynamic).
  virtual HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                           DWORD flags) = 0;
  virtual HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) = 0;
  virtual HRESULT AddDirtyRect(D3DCUBEMAP_FACES face, const RECT* rect) = 0;

 protected:
  ~IDirect3DCubeTexture9() = default;
};

struct IDirect3DSurface9 : IDirect3DResource9 {
  HALVREN_D3D9_IID(4)
  // The texture a level or face surface belongs to (riid IDirect3DTexture9::
  // iid() or IDirect3DCubeTexture9::iid()) or the device for back buffers
  // (IDirect3DDevice9::iid()).
  virtual HRESULT GetContainer(REFIID riid, void** container) = 0;
  virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
  // System-memory surfaces: plain CPU pixels whose storage never moves and
  // stays readable and writable after UnlockRect; pitch = width x bytes per
  // pixel. Level surfaces of default-pool textures and the back buffer are
  // not lockable.
  virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect() = 0;

 protected:
  ~IDirect3DSurface9() = default;
};

struct IDirect3DVertexBuffer9 : IDirect3DResource9 {
  HALVREN_D3D9_IID(5)
  // size 0 locks from offset to the end.
  virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) = 0;

 protected:
  ~IDirect3DVertexBuffer9() = default;
};

struct IDirect3DIndexBuffer9 : IDirect3DResource9 {
  HALVREN_D3D9_IID(6)
  virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) = 0;

 protected:
  ~IDirect3DIndexBuffer9() = default;
};

struct IDirect3DStateBlock9 : IUnknown {
  HALVREN_D3D9_IID(7)
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  // Refreshes the recorded states from the device.
  virtual HRESULT Capture() = 0;
  // Sets the recorded states on the device (textures included).
  virtual HRESULT Apply() = 0;

 protected:
  ~IDirect3DStateBlock9() = default;
};

struct IDirect3DPixelShader9 : IUnknown {
  HALVREN_D3D9_IID(8)
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  // Copies the code given at creation; with data null, only its byte size.
  virtual HRESULT GetFunction(void* data, UINT* size_bytes) = 0;

 protected:
  ~IDirect3DPixelShader9() = default;
};

struct IDirect3DVertexShader9 : IUnknown {
  HALVREN_D3D9_IID(9)
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  virtual HRESULT GetFunction(void* data, UINT* size_bytes) = 0;

 protected:
  ~IDirect3DVertexShader9() = default;
};

// ---------------------------------------------------------------------------
// 2. The device and IDirect3D9
// ---------------------------------------------------------------------------

struct IDirect3DDevice9 : IUnknown {
  HALVREN_D3D9_IID(10)
  virtual HRESULT TestCooperativeLevel() = 0;
  virtual UINT GetAvailableTextureMem() = 0;
  virtual HRESULT GetDirect3D(IDirect3D9** d3d) = 0;
  virtual HRESULT GetDeviceCaps(D3DCAPS9* caps) = 0;
  virtual HRESULT GetDisplayMode(UINT swap_chain, D3DDISPLAYMODE* mode) = 0;
  virtual HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) = 0;
  virtual HRESULT Reset(D3DPRESENT_PARAMETERS* params) = 0;
  virtual HRESULT Present(const RECT* source, const RECT* dest, HWND dest_window_override,
                          const void* dirty_region) = 0;
  virtual HRESULT GetBackBuffer(UINT swap_chain, UINT index, D3DBACKBUFFER_TYPE type,
                                IDirect3DSurface9** surface) = 0;

  virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared) = 0;
  // D3DPOOL_DEFAULT: on the owner thread only, as CreateTexture (levels 0
  // with D3DUSAGE_AUTOGENMIPMAP keeps one level and builds the rest).
  // D3DPOOL_SYSTEMMEM and D3DPOOL_SCRATCH: CPU faces, from any thread.
  virtual HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                    IDirect3DCubeTexture9** texture, HANDLE* shared) = 0;
  virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                     IDirect3DVertexBuffer9** buffer, HANDLE* shared) = 0;
  virtual HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                    IDirect3DIndexBuffer9** buffer, HANDLE* shared) = 0;
  virtual HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DSurface9** surface, HANDLE* shared) = 0;
  // Copies a system-memory surface (a plain one or a face of a system-memory
  // cube texture) into a default-pool texture level or cube face level.
  virtual HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* source_rect, IDirect3DSurface9* dest,
                                const POINT* dest_point) = 0;
  // Reads the back buffer into a system-memory surface of its size and format.
  virtual HRESULT GetRenderTargetData(IDirect3DSurface9* render_target, IDirect3DSurface9* dest) = 0;
  virtual HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) = 0;
  virtual HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) = 0;

  virtual HRESULT BeginScene() = 0;
  virtual HRESULT EndScene() = 0;
  virtual HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                        DWORD stencil) = 0;

  virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
  virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) = 0;
  virtual HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
  virtual HRESULT SetViewport(const D3DVIEWPORT9* viewport) = 0;
  virtual HRESULT GetViewport(D3DVIEWPORT9* viewport) = 0;
  virtual HRESULT SetMaterial(const D3DMATERIAL9* material) = 0;
  virtual HRESULT GetMaterial(D3DMATERIAL9* material) = 0;
  // Lights are stored and recorded but do not light anything: the fixed-
  // function emulation computes emissive + ambient terms only.
  virtual HRESULT SetLight(DWORD index, const D3DLIGHT9* light) = 0;
  virtual HRESULT GetLight(DWORD index, D3DLIGHT9* light) = 0;
  virtual HRESULT LightEnable(DWORD index, BOOL enable) = 0;
  virtual HRESULT GetLightEnable(DWORD index, BOOL* enable) = 0;
  virtual HRESULT SetClipPlane(DWORD index, const float* plane) = 0;
  virtual HRESULT GetClipPlane(DWORD index, float* plane) = 0;
  virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
  virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) = 0;

  virtual HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) = 0;
  virtual HRESULT BeginStateBlock() = 0;
  virtual HRESULT EndStateBlock(IDirect3DStateBlock9** block) = 0;

  virtual HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) = 0;
  virtual HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) = 0;
  virtual HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) = 0;
  virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;
  virtual HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) = 0;
  virtual HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) = 0;
  virtual HRESULT ValidateDevice(DWORD* passes) = 0;
  virtual HRESULT SetScissorRect(const RECT* rect) = 0;
  virtual HRESULT GetScissorRect(RECT* rect) = 0;

  virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex, UINT primitive_count) = 0;
  virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base_vertex_index, UINT min_vertex_index,
                                       UINT num_vertices, UINT start_index, UINT primitive_count) = 0;
  virtual HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitive_count, const void* vertex_data,
                                  UINT vertex_stride) = 0;
  virtual HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT min_vertex_index, UINT num_vertices,
                                         UINT primitive_count, const void* index_data, D3DFORMAT index_format,
                                         const void* vertex_data, UINT vertex_stride) = 0;

  virtual HRESULT SetFVF(DWORD fvf) = 0;
  virtual HRESULT GetFVF(DWORD* fvf) = 0;
  virtual HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) = 0;
  virtual HRESULT SetVertexShader(IDirect3DVertexShader9* shader) = 0;
  virtual HRESULT GetVertexShader(IDirect3DVertexShader9** shader) = 0;
  virtual HRESULT SetVertexShaderConstantF(UINT start_register, const float* data, UINT vector4f_count) = 0;
  virtual HRESULT GetVertexShaderConstantF(UINT start_register, float* data, UINT vector4f_count) = 0;
  virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset_bytes,
                                  UINT stride) = 0;
  virtual HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset_bytes,
                                  UINT* stride) = 0;
  virtual HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) = 0;
  virtual HRESULT GetIndices(IDirect3DIndexBuffer9** buffer) = 0;
  virtual HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) = 0;
  virtual HRESULT SetPixelShader(IDirect3DPixelShader9* shader) = 0;
  virtual HRESULT GetPixelShader(IDirect3DPixelShader9** shader) = 0;
  virtual HRESULT SetPixelShaderConstantF(UINT start_register, const float* data, UINT vector4f_count) = 0;
  virtual HRESULT GetPixelShaderConstantF(UINT start_register, float* data, UINT vector4f_count) = 0;

 protected:
  ~IDirect3DDevice9() = default;
};

struct IDirect3D9 : IUnknown {
  HALVREN_D3D9_IID(11)
  virtual UINT GetAdapterCount() = 0;
  virtual UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) = 0;
  virtual HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) = 0;
  virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
  virtual HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display_format,
                                  D3DFORMAT back_buffer_format, BOOL windowed) = 0;
  // Answered from the layer's format table: P8, R8G8B8 and the compressed
  // formats are not supported.
  virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format, DWORD usage,
                                    D3DRESOURCETYPE resource_type, D3DFORMAT check_format) = 0;
  virtual HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surface_format,
                                             BOOL windowed, D3DMULTISAMPLE_TYPE multisample,
                                             DWORD* quality_levels) = 0;
  virtual HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format,
                                         D3DFORMAT render_target_format, D3DFORMAT depth_format) = 0;
  virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) = 0;
  virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD behaviour_flags,
                               D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) = 0;

 protected:
  ~IDirect3D9() = default;
};

// Creates the Direct3D object with the OpenGL backend (or the recording
// backend when the environment variable HALVREN_D3D9_BACKEND is
// "recording"). Null for any SDK version other than D3D_SDK_VERSION.
IDirect3D9* Direct3DCreate9(UINT sdk_version);

// ---------------------------------------------------------------------------
// 3. Layer extensions
// ---------------------------------------------------------------------------

namespace platform {

enum class D3D9BackendKind { opengl, recording };

// The Direct3D object for an explicit backend. The recording backend needs
// no window and no GL.
IDirect3D9* create_direct3d9(D3D9BackendKind backend);

// Which backend a device draws with.
D3D9BackendKind d3d9_backend_of(IDirect3DDevice9* device);

// The bytes a vertex or index buffer of `length` bytes made on the device
// takes in this process: the layer's copy of what the caller wrote beside
// the driver's, or that copy alone for a large buffer that the driver
// draws from in place (d3d9_resources.h).
uint64_t d3d9_buffer_bytes(IDirect3DDevice9* device, UINT length);

// The window layer tells the device which SDL window stands behind an HWND.
// CreateDevice asks the resolver for pp.hDeviceWindow (else the focus
// window); without a resolver it asks the window layer (sdl_window_of),
// which knows every window CreateWindowExA made. When the answer is null, or when no GL
// context can be made on that window, the device draws into a hidden window
// of its own. The window must have been created with SDL_WINDOW_OPENGL.
using WindowResolver = SDL_Window* (*)(HWND window);
void set_window_resolver(WindowResolver resolver);
WindowResolver window_resolver();

// Device creation failure injection, for the fallback paths of the shell:
// the environment variable HALVREN_D3D9_FAIL_CREATE = "24" refuses devices
// with a 24-bit depth buffer (D24S8, D24X8, D24FS8, D24X4S4), "all" refuses
// every device. Refused creations return D3DERR_NOTAVAILABLE.

// Shader code. CreatePixelShader and CreateVertexShader take the code that
// the layer's shader assembler (D3DXAssembleShader) produces: a container of
// GLSL text, not Direct3D token streams. Layout, in DWORDs:
//   [0] kGlslCodeMagic  [1] GlslShaderKind  [2] text length n in bytes
//   [3 ...] n bytes of text, zero-padded to a whole DWORD  [last] 0x0000FFFF
// Pixel-shader text (GlslShaderKind::pixel) is GLSL 3.30 without a
// #version line. It defines `void main()` and writes its colour to
// `halvren_frag_color` (vec4). The layer declares for it:
//   in vec4 halvren_v_diffuse, halvren_v_specular;   // vertex colours
//   in vec4 halvren_v_tex0 ... halvren_v_tex7;       // texture coordinates
//   uniform sampler2D halvren_s0 ... halvren_s7;     // sampler stages 0-7
//   uniform vec4 halvren_c[32];                      // SetPixelShaderConstantF
// The fixed-function vertex stage feeds it; alpha test and fog apply to its
// output as Direct3D applies them after a ps_2_0 shader.
// Vertex-shader text (GlslShaderKind::vertex) follows the program rules
// below; uniform vec4 halvren_vc[256] holds SetVertexShaderConstantF.
constexpr DWORD kGlslCodeMagic = 0x534C4748u;  // "HGLS"
constexpr DWORD kShaderCodeEnd = 0x0000FFFFu;
enum class GlslShaderKind : DWORD { pixel = 1, vertex = 2 };
std::vector<DWORD> make_glsl_shader_code(GlslShaderKind kind, std::string_view text);
// Reads a container; false when the magic, kind or length is wrong.
bool parse_glsl_shader_code(const DWORD* code, GlslShaderKind* kind, std::string* text,
                            UINT* size_bytes = nullptr);

// GLSL programs for the effect layer: a pass draws with its own vertex and
// fragment GLSL in place of the fixed-function pipeline.
//
// Vertex text: GLSL 3.30 without #version, defining `void main()` that
// writes gl_Position in Direct3D clip space (z from 0 to w) and any varyings
// of its own. The layer declares the vertex inputs at the fixed-function
// locations: in vec4 halvren_a_position (0); in vec3 halvren_a_normal (1);
// in vec4 halvren_a_diffuse (2, r,g,b,a from the D3DCOLOR);
// in vec4 halvren_a_specular (3); in float halvren_a_psize (4);
// in vec4 halvren_a_texcoord0 ... halvren_a_texcoord7 (5-12). After main the
// layer adds the half-pixel offset and the fog depth.
// Fragment text: as pixel-shader text above, minus the halvren_v_* inputs
// and halvren_c (the program has its own varyings and uniforms); it writes
// halvren_frag_color; the layer adds alpha test and fog (while FOGENABLE).
// Samplers: set textures with SetTexture(stage) and point sampler uniforms
// at those stages in the upload callback.
struct D3D9Program;
// Compiles and links (GL) or keeps the texts (recording). On failure returns
// D3DERR_INVALIDCALL with the compiler's log in *errors.
HRESULT d3d9_create_program(IDirect3DDevice9* device, std::string_view vertex_glsl,
                            std::string_view fragment_glsl, D3D9Program** program, std::string* errors);
// Destroys a program; a device drawing with it goes back to fixed function.
void d3d9_destroy_program(D3D9Program* program);
// The GL program name (for glGetUniformLocation); 0 on the recording backend.
unsigned d3d9_program_gl_name(const D3D9Program* program);
// Runs at each draw while the program is set, after glUseProgram, on the GUI
// thread with the context current; never on the recording backend.
using D3D9ProgramUpload = void (*)(void* user, unsigned gl_program);
// Draws use `program` (null: back to fixed function / shaders) until changed.
// Not a Direct3D state: state blocks do not record it.
HRESULT d3d9_set_program(IDirect3DDevice9* device, D3D9Program* program, D3D9ProgramUpload upload,
                         void* user);
// The GL texture name of a default-pool cube texture, for an upload
// callback that binds it to a samplerCube's unit; automatic mip levels
// still pending are built first. 0 for null, a 2-D texture, a system-memory
// cube or the recording backend. GUI thread, inside the upload callback.
unsigned d3d9_cube_texture_gl_name(IDirect3DBaseTexture9* texture);

// Gives the device new colour and depth buffers of width x height (cleared:
// black, depth 1, stencil 0) when its window changes size. Every other
// resource and state is kept; viewport and scissor rectangle become the
// whole buffer. Surfaces handed out before stay valid and describe the new
// size. 0 or a side above 16384 gives D3DERR_INVALIDCALL; so does a call
// inside BeginScene / EndScene.
HRESULT resize_back_buffer(IDirect3DDevice9* device, UINT width, UINT height);

// The wait of a device created with D3DPRESENT_INTERVAL_ONE where the
// display gives no vsync (no swap interval, the offscreen driver): Present
// sleeps until 1/rate after the previous present. The wait reads the
// timers' clock (set_clock_source) and sleeps through this function, which
// tests replace; null restores the real sleep. Returns the previous one.
using PresentSleep = void (*)(uint64_t nanoseconds);
PresentSleep set_present_sleep(PresentSleep sleep);
// True when the device's presents wait as above (never on the recording
// backend, with IMMEDIATE or DEFAULT, or where the swap interval holds).
bool d3d9_present_is_capped(IDirect3DDevice9* device);

// Checkpoints in a frame that takes long to draw. Draws are queued to the
// GL driver and waited for at the present, and a software renderer can
// spend minutes on one frame of heavy overdraw. So every wait for drawing
// (the present, a read-back, a lock or upload of something a queued draw
// reads) waits in pieces of 50 ms; a large draw goes in slices of
// primitives sized to be drawn in about 100 ms, each queued once the one
// before the last is drawn; and once a frame has been drawing for 200 ms
// (since its first draw or clear) its draws are waited for as they go. In
// such a frame the checkpoint runs between the pieces and the slices and
// before the present, with the step "drawing"; a frame drawn within 200 ms
// never calls it. Slices make the picture one draw makes. The program
// sets it with its long-work checkpoint, which may end the process there.
// GUI thread only; null: none.
using DrawCheckpoint = void (*)(const char* step);
void set_draw_checkpoint(DrawCheckpoint checkpoint);

}  // namespace platform
