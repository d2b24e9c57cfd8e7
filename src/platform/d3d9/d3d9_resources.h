// Resource objects of the Direct3D 9 device: textures, surfaces, vertex
// and index buffers, pixel and vertex shaders, and the effect layer's GLSL
// programs.
//
// Every resource keeps a CPU copy of what the caller wrote (buffers,
// system-memory surfaces, lockable texture levels); the device uploads
// buffers lazily at the next draw that uses them. Resources keep the device
// object allocated (an internal reference), never alive.
//
// Sections: 1. common base  2. surfaces  3. textures  4. buffers  5. shaders
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"

namespace platform::d3d9 {

class Backend;
class Device;
class Texture;
class CubeTexture;

// ---------------------------------------------------------------------------
// 1. Common base: reference count and device link
// ---------------------------------------------------------------------------

template <class Interface>
class DeviceChild : public Interface {
 public:
  LONG AddRef() override { return ++refs_; }
  LONG Release() override {
    LONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  Device* device() const { return device_; }

 protected:
  explicit DeviceChild(Device* device);
  virtual ~DeviceChild();
  Device* device_;
  std::atomic<LONG> refs_{1};
};

// Shared answers of IDirect3DResource9 for our resources.
#define HALVREN_D3D9_RESOURCE_DEFAULTS(type)      \
  DWORD SetPriority(DWORD) override { return 0; } \
  DWORD GetPriority() override { return 0; }      \
  void PreLoad() override {}                      \
  D3DRESOURCETYPE GetType() override { return type; }

// ---------------------------------------------------------------------------
// 2. Surfaces
// ---------------------------------------------------------------------------

class Surface final : public IDirect3DSurface9 {
 public:
  enum class Kind {
    system,         // offscreen plain surface in system memory: CPU pixels
    texture_level,  // a level of a texture; references go to the texture
    cube_face,      // a level of a cube texture's face; references go to the cube
    back_buffer,    // the device's back buffer (owned by the device)
    depth_stencil,  // the device's automatic depth buffer (owned by the device)
  };

  // A system-memory surface (Kind::system); pixels zero-filled.
  Surface(Device* device, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool);
  // A level of `texture` (Kind::texture_level).
  Surface(Texture* texture, UINT level);
  // A level of one face of `cube` (Kind::cube_face).
  Surface(CubeTexture* cube, UINT face, UINT level);
  // A device-owned surface (back buffer or depth buffer), with no
  // references until a caller asks for it.
  Surface(Device* device, Kind kind, UINT width, UINT height, D3DFORMAT format);
  ~Surface();

  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override;
  LONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HALVREN_D3D9_RESOURCE_DEFAULTS(D3DRTYPE_SURFACE)
  HRESULT GetContainer(REFIID riid, void** container) override;
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;

  Kind kind() const { return kind_; }
  const D3DSURFACE_DESC& desc() const { return desc_; }
  UINT pitch() const { return pitch_; }
  const BYTE* pixels() const { return pixels_.get(); }
  BYTE* pixels() { return pixels_.get(); }
  Texture* texture() const { return texture_; }
  CubeTexture* cube() const { return cube_; }
  UINT face() const { return face_; }
  UINT level() const { return level_; }
  Device* owner() const { return device_; }
  // The device's own surfaces follow a resized back buffer.
  void set_size(UINT width, UINT height) {
    desc_.Width = width;
    desc_.Height = height;
  }
  // The pixels of a system-memory surface or of a system-memory cube
  // face, rows pitch() apart; null for any other surface.
  const BYTE* cpu_pixels() const;

 private:
  Kind kind_;
  Device* device_;
  Texture* texture_ = nullptr;
  CubeTexture* cube_ = nullptr;
  UINT face_ = 0;
  UINT level_ = 0;
  D3DSURFACE_DESC desc_{};
  UINT pitch_ = 0;
  std::unique_ptr<BYTE[]> pixels_;
  std::atomic<LONG> refs_{1};
  std::atomic<bool> locked_{false};
};

// ---------------------------------------------------------------------------
// 3. Textures
// ---------------------------------------------------------------------------

class Texture final : public DeviceChild<IDirect3DTexture9> {
 public:
  // `levels` 0 asks for the whole chain down to 1x1.
  Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ~Texture() override;

  HRESULT QueryInterface(REFIID riid, void** out) override;
  HALVREN_D3D9_RESOURCE_DEFAULTS(D3DRTYPE_TEXTURE)
  DWORD SetLOD(DWORD lod) override;
  DWORD GetLOD() override { return lod_; }
  DWORD GetLevelCount() override;
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override;
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return autogen_filter_; }
  void GenerateMipSubLevels() override;
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;
  HRESULT AddDirtyRect(const RECT*) override { return D3D_OK; }

  UINT width() const { return width_; }
  UINT height() const { return height_; }
  UINT level_width(UINT level) const;
  UINT level_height(UINT level) const;
  // Levels the backend stores: the whole chain for autogenerated mipmaps.
  UINT storage_levels() const { return storage_levels_; }
  DWORD usage() const { return usage_; }
  D3DFORMAT format() const { return format_; }
  D3DPOOL pool() const { return pool_; }
  bool autogen() const { return (usage_ & D3DUSAGE_AUTOGENMIPMAP) != 0; }
  bool lockable() const;
  // CPU pixels of a level of a lockable texture; null otherwise.
  const std::vector<BYTE>* cpu_level(UINT level) const;

  // Backend bookkeeping (GUI thread).
  uint32_t handle = 0;
  bool mips_dirty = false;
  uint32_t drawn_epoch = 0;  // the backend's wait epoch of the last draw that read it

 private:
  friend class Surface;
  UINT width_, height_, levels_, storage_levels_;
  DWORD usage_;
  D3DFORMAT format_;
  D3DPOOL pool_;
  DWORD lod_ = 0;
  D3DTEXTUREFILTERTYPE autogen_filter_ = D3DTEXF_LINEAR;
  std::vector<std::unique_ptr<Surface>> level_surfaces_;
  std::vector<std::vector<BYTE>> cpu_levels_;  // lockable textures only
  std::vector<bool> level_locked_;
};

// Six faces of one square size and level chain. Lockable cube textures
// keep CPU faces as lockable 2-D textures keep their levels; default-pool
// ones live in the backend and take pixels through UpdateSurface.
class CubeTexture final : public DeviceChild<IDirect3DCubeTexture9> {
 public:
  static constexpr UINT kFaces = 6;
  // `levels` 0 asks for the whole chain down to 1x1.
  CubeTexture(Device* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ~CubeTexture() override;

  HRESULT QueryInterface(REFIID riid, void** out) override;
  HALVREN_D3D9_RESOURCE_DEFAULTS(D3DRTYPE_CUBETEXTURE)
  DWORD SetLOD(DWORD lod) override;
  DWORD GetLOD() override { return lod_; }
  DWORD GetLevelCount() override { return levels_; }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override;
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return autogen_filter_; }
  void GenerateMipSubLevels() override;
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                   DWORD flags) override;
  HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
  HRESULT AddDirtyRect(D3DCUBEMAP_FACES face, const RECT*) override {
    return face < kFaces ? D3D_OK : D3DERR_INVALIDCALL;
  }

  UINT edge() const { return edge_; }
  UINT level_edge(UINT level) const { return std::max(1u, edge_ >> level); }
  UINT storage_levels() const { return storage_levels_; }
  DWORD usage() const { return usage_; }
  D3DFORMAT format() const { return format_; }
  D3DPOOL pool() const { return pool_; }
  bool autogen() const { return (usage_ & D3DUSAGE_AUTOGENMIPMAP) != 0; }
  bool lockable() const;
  // CPU pixels of a face level of a lockable cube texture; null otherwise.
  const std::vector<BYTE>* cpu_level(UINT face, UINT level) const;

  // Backend bookkeeping (GUI thread).
  uint32_t handle = 0;
  bool mips_dirty = false;
  uint32_t drawn_epoch = 0;  // the backend's wait epoch of the last draw that read it

 private:
  UINT edge_, levels_, storage_levels_;
  DWORD usage_;
  D3DFORMAT format_;
  D3DPOOL pool_;
  DWORD lod_ = 0;
  D3DTEXTUREFILTERTYPE autogen_filter_ = D3DTEXF_LINEAR;
  std::vector<std::unique_ptr<Surface>> surfaces_;  // face * levels_ + level
  std::vector<std::vector<BYTE>> cpu_levels_;       // the same order; lockable only
  std::vector<bool> locked_;
};

// The device a texture of this layer (2-D or cube) was made by.
Device* texture_device(IDirect3DBaseTexture9* texture);
// The texture as a 2-D texture of this layer; null for a cube texture.
Texture* as_2d_texture(IDirect3DBaseTexture9* texture);
// The texture as a cube texture of this layer; null for a 2-D texture.
CubeTexture* as_cube_texture(IDirect3DBaseTexture9* texture);

// ---------------------------------------------------------------------------
// 4. Buffers
// ---------------------------------------------------------------------------

// The bytes of a buffer as its caller wrote them, zero where nothing was
// ever written. A buffer is usually written whole right after it is made,
// so nothing passes over it to make the zeros: a large block is a fresh
// mapping and a small one comes from calloc (platform/large_block.h). A
// large block starts on a page boundary, as a driver that draws from it
// in place asks.
class BufferBytes {
 public:
  BufferBytes() = default;
  // Throws std::bad_alloc when there is no memory.
  explicit BufferBytes(size_t size);
  ~BufferBytes();
  BufferBytes(const BufferBytes&) = delete;
  BufferBytes& operator=(const BufferBytes&) = delete;
  BYTE* data() { return data_; }
  const BYTE* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  BYTE* data_ = nullptr;
  size_t size_ = 0;
};

// The CPU copy of a vertex or index buffer and what of it the backend's copy
// lacks. The backend's copy is made at the first draw that reads the buffer,
// not at creation, and an upload takes only the bytes written since the
// last one (from the first to the last of them): contents never written are
// never uploaded, and a buffer made and then written whole is copied to the
// backend once.
//
// A large buffer has no copy of the backend's own where the backend can
// draw from the CPU copy in place (GL_AMD_pinned_memory): its bytes are
// written once, where they are drawn from, and the process holds them once.
// A lock of such a buffer waits for the draws that may still read it.
// Small buffers, which callers lock for every frame, are cheaper copied.
constexpr UINT kSharedBufferBytes = 4u << 20;

struct BufferStore {
  BufferBytes data;
  UINT dirty_begin = 0;  // bytes [dirty_begin, dirty_end) written since the last upload
  UINT dirty_end = 0;
  bool orphan = false;    // a discard lock: the backend's copy starts afresh
  bool uploaded = false;  // the backend's copy exists
  bool dynamic = false;   // made with D3DUSAGE_DYNAMIC
  bool shared = false;    // the backend draws from `data` in place (above)
  bool drawn = false;     // a shared buffer was drawn from since its last lock
  int lock_count = 0;
  uint32_t handle = 0;       // backend object
  uint32_t drawn_epoch = 0;  // the backend's wait epoch of the last draw that read it

  explicit BufferStore(UINT size) : data(size) {}
  UINT size() const { return static_cast<UINT>(data.size()); }
  HRESULT lock(Backend* backend, UINT offset, UINT size, void** out, DWORD flags);
  HRESULT unlock();
  // The next draw must bring the backend's copy up to date.
  bool needs_upload() const { return !uploaded || dirty_end > dirty_begin || orphan; }
  void mark_uploaded() { dirty_begin = dirty_end = 0, orphan = false, uploaded = true; }
};

class VertexBuffer final : public DeviceChild<IDirect3DVertexBuffer9> {
 public:
  VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);
  ~VertexBuffer() override;
  HRESULT QueryInterface(REFIID riid, void** out) override;
  HALVREN_D3D9_RESOURCE_DEFAULTS(D3DRTYPE_VERTEXBUFFER)
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

  UINT size() const { return store.size(); }
  DWORD usage() const { return usage_; }
  BufferStore store;

 private:
  DWORD usage_, fvf_;
  D3DPOOL pool_;
};

class IndexBuffer final : public DeviceChild<IDirect3DIndexBuffer9> {
 public:
  IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ~IndexBuffer() override;
  HRESULT QueryInterface(REFIID riid, void** out) override;
  HALVREN_D3D9_RESOURCE_DEFAULTS(D3DRTYPE_INDEXBUFFER)
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;

  UINT size() const { return store.size(); }
  D3DFORMAT format() const { return format_; }
  UINT index_size() const { return format_ == D3DFMT_INDEX32 ? 4 : 2; }
  UINT index_count() const { return size() / index_size(); }
  UINT index(UINT i) const;
  // Largest index value in [first, first + count).
  UINT max_index(UINT first, UINT count) const;
  // Largest index value in the whole buffer, cached until the next lock.
  UINT max_index_all();
  BufferStore store;

 private:
  DWORD usage_;
  D3DFORMAT format_;
  D3DPOOL pool_;
  bool max_valid_ = false;
  UINT max_all_ = 0;
};

// ---------------------------------------------------------------------------
// 5. Shaders and programs
// ---------------------------------------------------------------------------

class PixelShader final : public DeviceChild<IDirect3DPixelShader9> {
 public:
  PixelShader(Device* device, std::vector<DWORD> code, std::string text);
  ~PixelShader() override;
  HRESULT QueryInterface(REFIID riid, void** out) override;
  HRESULT GetFunction(void* data, UINT* size_bytes) override;
  const std::string& text() const { return text_; }
  uint32_t handle = 0;

 private:
  std::vector<DWORD> code_;
  std::string text_;
};

class VertexShader final : public DeviceChild<IDirect3DVertexShader9> {
 public:
  VertexShader(Device* device, std::vector<DWORD> code, std::string text);
  ~VertexShader() override;
  HRESULT QueryInterface(REFIID riid, void** out) override;
  HRESULT GetFunction(void* data, UINT* size_bytes) override;
  const std::string& text() const { return text_; }
  uint32_t handle = 0;

 private:
  std::vector<DWORD> code_;
  std::string text_;
};

}  // namespace platform::d3d9

namespace platform {

// The effect layer's program (see d3d9.h).
struct D3D9Program {
  d3d9::Device* device = nullptr;
  std::string vertex_text;
  std::string fragment_text;
  uint32_t handle = 0;  // backend object; the GL program name on the GL backend
};

}  // namespace platform
