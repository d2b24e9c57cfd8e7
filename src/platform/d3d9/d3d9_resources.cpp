/*
 * Implements the resource objects a Device hands out: surfaces, 2D and cube textures, vertex and
 * index buffers, and shaders. Textures, buffers and shaders (through DeviceChild) and standalone
 * system surfaces take an internal reference on their Device when built and drop it when
 * destroyed; objects with a backend handle ask the device to destroy it first. Level and face
 * surfaces are made on demand, owned by their texture, and forward AddRef and Release to it.
 * Lockable textures keep zeroed CPU copies of each level, and unlocking a level outside the
 * system-memory and scratch pools asks the device to upload it. Buffer locks widen a dirty byte
 * range, note discards, and for shared buffers wait on the backend's reads.
 */
#include "platform/d3d9/d3d9_resources.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/d3d9/d3d9_device.h"
#include "platform/d3d9/d3d9_formats.h"
#include "platform/large_block.h"

namespace platform::d3d9 {

// ---------------------------------------------------------------------------
// Common base
// ---------------------------------------------------------------------------

template <class Interface>
DeviceChild<Interface>::DeviceChild(Device* device) : device_(device) {
  // The child's internal reference keeps the device object in existence after the application's
  // last device Release; the matching release_internal runs in the destructor below.
  device_->retain_internal();
}

template <class Interface>
DeviceChild<Interface>::~DeviceChild() {
  device_->release_internal();
}

template <class Interface>
HRESULT DeviceChild<Interface>::GetDevice(IDirect3DDevice9** device) {
  if (!device) return D3DERR_INVALIDCALL;
  // When the device reports it is no longer alive, no reference is handed out and the output is
  // nulled rather than left as the caller passed it.
  if (!device_->alive()) {
    *device = nullptr;
    return D3DERR_INVALIDCALL;
  }
  device_->AddRef();
  *device = device_;
  return D3D_OK;
}

// Explicit instantiations for each interface built on DeviceChild, because the template's member
// definitions live in this file.
template class DeviceChild<IDirect3DTexture9>;
template class DeviceChild<IDirect3DCubeTexture9>;
template class DeviceChild<IDirect3DVertexBuffer9>;
template class DeviceChild<IDirect3DIndexBuffer9>;
template class DeviceChild<IDirect3DPixelShader9>;
template class DeviceChild<IDirect3DVertexShader9>;

namespace {

// Accepts only non-empty rectangles wholly inside width by height, right and bottom exclusive:
// {0,0,4,4} fits a 4x4 level, {2,2,2,3} is empty and fails, {0,0,5,4} overruns.
bool valid_rect(const RECT& r, UINT width, UINT height) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
         static_cast<UINT>(r.right) <= width && static_cast<UINT>(r.bottom) <= height;
}

template <class T>
HRESULT answer_query(T* self, REFIID riid, void** out, std::initializer_list<const GUID*> ids) {
  if (!out) return E_POINTER;
  // IUnknown matches any object; otherwise riid must equal one of ids. Every match resolves to the
  // same self pointer, and a miss nulls *out.
  if (riid == IUnknown::iid()) {
    *out = self;
    return S_OK;
  }
  for (const GUID* id : ids) {
    if (riid == *id) {
      *out = self;
      return S_OK;
    }
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

// Plain textures and cube textures keep CPU copies of their levels (and
// accept LockRect) under the same rule.
bool cpu_lockable(D3DPOOL pool, DWORD usage) {
  // A default-pool texture gets CPU copies only when created with D3DUSAGE_DYNAMIC.
  return pool == D3DPOOL_MANAGED || pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_SCRATCH ||
         (usage & D3DUSAGE_DYNAMIC) != 0;
}

// Counts levels down to 1x1 along the larger side: 256x64 gives 256, 128, 64, 32, 16, 8, 4, 2, 1,
// so 9 levels; 1x1 gives 1.
UINT full_chain_levels(UINT width, UINT height) {
  UINT levels = 1;
  for (UINT size = std::max(width, height); size > 1; size >>= 1) ++levels;
  return levels;
}

}  // namespace

// ---------------------------------------------------------------------------
// Surfaces
// ---------------------------------------------------------------------------

Surface::Surface(Device* device, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool)
    : kind_(Kind::system), device_(device) {
  device_->retain_internal();
  desc_ = D3DSURFACE_DESC{format, D3DRTYPE_SURFACE, 0, pool, D3DMULTISAMPLE_NONE, 0, width, height};
  pitch_ = format_pitch(format, width);
  // The trailing () value-initialises the block, so a new system surface reads as all zero bytes.
  pixels_.reset(new BYTE[static_cast<size_t>(pitch_) * height]());
}

// A level surface owns no pixels and takes no device reference: it reads and locks through its
// texture, whose lifetime it shares.
Surface::Surface(Texture* texture, UINT level)
    : kind_(Kind::texture_level), device_(texture->device()), texture_(texture), level_(level) {
  desc_ = D3DSURFACE_DESC{texture->format(),
                          D3DRTYPE_SURFACE,
                          texture->usage(),
                          texture->pool(),
                          D3DMULTISAMPLE_NONE,
                          0,
                          texture->level_width(level),
                          texture->level_height(level)};
  pitch_ = format_pitch(texture->format(), desc_.Width);
}

// A face surface likewise works through its cube texture; its size is the level's edge in both
// directions.
Surface::Surface(CubeTexture* cube, UINT face, UINT level)
    : kind_(Kind::cube_face), device_(cube->device()), cube_(cube), face_(face), level_(level) {
  const UINT edge = cube->level_edge(level);
  desc_ = D3DSURFACE_DESC{
      cube->format(), D3DRTYPE_SURFACE, cube->usage(), cube->pool(), D3DMULTISAMPLE_NONE, 0, edge, edge};
  pitch_ = format_pitch(cube->format(), edge);
}

// Back and depth buffers start with no caller references and are owned by the device; the first
// AddRef retains the device, the last Release gives it back.
Surface::Surface(Device* device, Kind kind, UINT width, UINT height, D3DFORMAT format)
    : kind_(kind), device_(device), refs_(0) {
  const DWORD usage = kind == Kind::back_buffer ? D3DUSAGE_RENDERTARGET : D3DUSAGE_DEPTHSTENCIL;
  desc_ = D3DSURFACE_DESC{format, D3DRTYPE_SURFACE, usage, D3DPOOL_DEFAULT, D3DMULTISAMPLE_NONE, 0, width,
                          height};
}

Surface::~Surface() {
  // Only system surfaces took an internal device reference in their constructor, so only they
  // release one here.
  if (kind_ == Kind::system) device_->release_internal();
}

HRESULT Surface::QueryInterface(REFIID riid, void** out) {
  return answer_query(static_cast<IDirect3DSurface9*>(this), riid, out,
                      {&IDirect3DResource9::iid(), &IDirect3DSurface9::iid()});
}

LONG Surface::AddRef() {
  // Level and face surfaces keep no count of their own; the count returned is the container's.
  if (kind_ == Kind::texture_level) return texture_->AddRef();
  if (kind_ == Kind::cube_face) return cube_->AddRef();
  const LONG n = ++refs_;
  // A caller holding the back or depth buffer keeps the device object.
  if (n == 1 && kind_ != Kind::system) device_->retain_internal();
  return n;
}

LONG Surface::Release() {
  if (kind_ == Kind::texture_level) return texture_->Release();
  if (kind_ == Kind::cube_face) return cube_->Release();
  const LONG n = --refs_;
  // Back and depth buffers are not deleted at zero, only system surfaces are.
  if (n == 0) {
    if (kind_ == Kind::system) {
      delete this;
    } else {
      // The device frees its own buffers; this may be its last reference.
      device_->release_internal();
    }
  }
  // Releases past zero report 0 instead of a negative count.
  return n < 0 ? 0 : n;
}

HRESULT Surface::GetDevice(IDirect3DDevice9** device) {
  if (!device) return D3DERR_INVALIDCALL;
  if (!device_->alive()) {
    *device = nullptr;
    return D3DERR_INVALIDCALL;
  }
  device_->AddRef();
  *device = device_;
  return D3D_OK;
}

HRESULT Surface::GetContainer(REFIID riid, void** container) {
  if (!container) return D3DERR_INVALIDCALL;
  *container = nullptr;
  // answer_query adds no reference, so the reference the caller receives for the texture is added
  // here on success.
  if (kind_ == Kind::texture_level) {
    return texture_->QueryInterface(riid, container) == S_OK ? (texture_->AddRef(), D3D_OK) : E_NOINTERFACE;
  }
  if (kind_ == Kind::cube_face) {
    return cube_->QueryInterface(riid, container) == S_OK ? (cube_->AddRef(), D3D_OK) : E_NOINTERFACE;
  }
  // Surfaces without a texture can only report the device as their container, and only while it is
  // alive.
  if (riid == IDirect3DDevice9::iid() && device_->alive()) {
    device_->AddRef();
    *container = static_cast<IDirect3DDevice9*>(device_);
    return D3D_OK;
  }
  return E_NOINTERFACE;
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = desc_;
  return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (!locked) return D3DERR_INVALIDCALL;
  // Level and face locks go to the container with this surface's level and face; back and depth
  // buffers cannot be locked at all.
  if (kind_ == Kind::texture_level) {
    if (!texture_->lockable()) return D3DERR_INVALIDCALL;
    return texture_->LockRect(level_, locked, rect, flags);
  }
  if (kind_ == Kind::cube_face) {
    return cube_->LockRect(static_cast<D3DCUBEMAP_FACES>(face_), level_, locked, rect, flags);
  }
  if (kind_ != Kind::system) return D3DERR_INVALIDCALL;
  if (rect && !valid_rect(*rect, desc_.Width, desc_.Height)) return D3DERR_INVALIDCALL;
  bool expected = false;
  // A system surface allows one lock at a time, claimed atomically through locked_; a second
  // LockRect fails until UnlockRect.
  if (!locked_.compare_exchange_strong(expected, true)) return D3DERR_INVALIDCALL;
  // Bytes per pixel from the pitch: pitch 64 over width 16 gives 4, so a rect at left 2, top 3
  // starts 3*64 + 2*4 = 200 bytes in. The max keeps a zero width from dividing by zero.
  const UINT bpp = pitch_ / std::max(1u, desc_.Width);
  size_t offset = rect ? static_cast<size_t>(rect->top) * pitch_ + static_cast<size_t>(rect->left) * bpp : 0;
  locked->Pitch = static_cast<INT>(pitch_);
  locked->pBits = pixels_.get() + offset;
  return D3D_OK;
}

HRESULT Surface::UnlockRect() {
  if (kind_ == Kind::texture_level) {
    if (!texture_->lockable()) return D3DERR_INVALIDCALL;
    return texture_->UnlockRect(level_);
  }
  if (kind_ == Kind::cube_face) return cube_->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face_), level_);
  if (kind_ != Kind::system) return D3DERR_INVALIDCALL;
  bool expected = true;
  if (!locked_.compare_exchange_strong(expected, false)) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

// Pixels readable without a lock: system surfaces always, cube faces only in the system-memory or
// scratch pools; other surfaces give null.
const BYTE* Surface::cpu_pixels() const {
  if (kind_ == Kind::system) return pixels_.get();
  if (kind_ == Kind::cube_face && (cube_->pool() == D3DPOOL_SYSTEMMEM || cube_->pool() == D3DPOOL_SCRATCH)) {
    const std::vector<BYTE>* level = cube_->cpu_level(face_, level_);
    return level ? level->data() : nullptr;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Textures
// ---------------------------------------------------------------------------

Texture::Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                 D3DPOOL pool)
    : DeviceChild(device), width_(width), height_(height), usage_(usage), format_(format), pool_(pool) {
  const UINT chain = full_chain_levels(width, height);
  // With D3DUSAGE_AUTOGENMIPMAP the application sees one level while storage covers the whole
  // chain. Otherwise 0 means the whole chain and larger requests are capped: 64x64 gives 7 levels
  // for a request of 0 or of 10.
  if (usage & D3DUSAGE_AUTOGENMIPMAP) {
    levels_ = 1;
    storage_levels_ = chain;
  } else {
    levels_ = levels == 0 ? chain : std::min(levels, chain);
    storage_levels_ = levels_;
  }
  level_surfaces_.resize(levels_);
  level_locked_.assign(levels_, false);
  // Only lockable textures get CPU copies, each level zero-filled at pitch times height; for
  // others cpu_level returns null.
  if (lockable()) {
    cpu_levels_.resize(levels_);
    for (UINT l = 0; l < levels_; ++l) {
      cpu_levels_[l].assign(static_cast<size_t>(format_pitch(format, level_width(l))) * level_height(l), 0);
    }
  }
}

Texture::~Texture() {
  // The device is still reachable here because the DeviceChild destructor, which drops the
  // internal reference, runs after this one.
  if (handle) device_->destroy_backend_object(Backend::Object::texture, handle);
}

HRESULT Texture::QueryInterface(REFIID riid, void** out) {
  return answer_query(static_cast<IDirect3DTexture9*>(this), riid, out,
                      {&IDirect3DResource9::iid(), &IDirect3DBaseTexture9::iid(), &IDirect3DTexture9::iid()});
}

bool Texture::lockable() const { return cpu_lockable(pool_, usage_); }

// Each halving stops at 1: width 10 gives 10, 5, 2, 1 for levels 0 to 3.
UINT Texture::level_width(UINT level) const { return std::max(1u, width_ >> level); }
UINT Texture::level_height(UINT level) const { return std::max(1u, height_ >> level); }

DWORD Texture::SetLOD(DWORD lod) {
  DWORD old = lod_;
  // Only managed textures store the LOD, clamped to the last visible level; the previous value is
  // returned whatever the pool.
  if (pool_ == D3DPOOL_MANAGED) lod_ = std::min<DWORD>(lod, levels_ - 1);
  return old;
}

DWORD Texture::GetLevelCount() { return levels_; }

HRESULT Texture::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) {
  // D3DTEXF_NONE is refused and leaves the stored filter unchanged.
  if (filter == D3DTEXF_NONE) return D3DERR_INVALIDCALL;
  autogen_filter_ = filter;
  return D3D_OK;
}

void Texture::GenerateMipSubLevels() {
  // Only sets mips_dirty on auto-generating textures; no level is computed here.
  if (autogen()) mips_dirty = true;
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (!desc || level >= levels_) return D3DERR_INVALIDCALL;
  *desc = D3DSURFACE_DESC{format_,
                          D3DRTYPE_SURFACE,
                          usage_,
                          pool_,
                          D3DMULTISAMPLE_NONE,
                          0,
                          level_width(level),
                          level_height(level)};
  return D3D_OK;
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (level >= levels_) return D3DERR_INVALIDCALL;
  // A level surface is made on first request and kept, so repeated calls return the same pointer;
  // the reference added is the texture's, matching Surface::AddRef.
  if (!level_surfaces_[level]) level_surfaces_[level].reset(new Surface(this, level));
  AddRef();
  *surface = level_surfaces_[level].get();
  return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD) {
  // One lock per level at a time; textures that are not lockable have no CPU copy to point into.
  if (!locked || level >= levels_ || !lockable() || level_locked_[level]) return D3DERR_INVALIDCALL;
  // Pools that upload on unlock need a usable device; system-memory and scratch textures lock
  // regardless of device state.
  if (pool_ != D3DPOOL_SYSTEMMEM && pool_ != D3DPOOL_SCRATCH && !device_->usable()) return D3DERR_INVALIDCALL;
  const UINT w = level_width(level), h = level_height(level);
  if (rect && !valid_rect(*rect, w, h)) return D3DERR_INVALIDCALL;
  const UINT pitch = format_pitch(format_, w);
  // level_width never returns 0, so w always divides; the offset arithmetic matches
  // Surface::LockRect.
  const UINT bpp = pitch / w;
  size_t offset = rect ? static_cast<size_t>(rect->top) * pitch + static_cast<size_t>(rect->left) * bpp : 0;
  level_locked_[level] = true;
  locked->Pitch = static_cast<INT>(pitch);
  locked->pBits = cpu_levels_[level].data() + offset;
  return D3D_OK;
}

HRESULT Texture::UnlockRect(UINT level) {
  if (level >= levels_ || !level_locked_[level]) return D3DERR_INVALIDCALL;
  level_locked_[level] = false;
  // The upload happens at unlock: the device is given the level, not the rectangle that was
  // locked. System-memory and scratch levels stay on the CPU only.
  if (pool_ != D3DPOOL_SYSTEMMEM && pool_ != D3DPOOL_SCRATCH) device_->upload_texture_level(*this, level);
  return D3D_OK;
}

const std::vector<BYTE>* Texture::cpu_level(UINT level) const {
  return level < cpu_levels_.size() ? &cpu_levels_[level] : nullptr;
}

// ---------------------------------------------------------------------------
// Cube textures
// ---------------------------------------------------------------------------

CubeTexture::CubeTexture(Device* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : DeviceChild(device), edge_(edge), usage_(usage), format_(format), pool_(pool) {
  const UINT chain = full_chain_levels(edge, edge);
  if (usage & D3DUSAGE_AUTOGENMIPMAP) {
    levels_ = 1;
    storage_levels_ = chain;
  } else {
    levels_ = levels == 0 ? chain : std::min(levels, chain);
    storage_levels_ = levels_;
  }
  // Per-face data is stored face-major at face * levels_ + level: with 3 levels, face 2 level 1 is
  // entry 7.
  surfaces_.resize(size_t{kFaces} * levels_);
  locked_.assign(size_t{kFaces} * levels_, false);
  if (lockable()) {
    cpu_levels_.resize(size_t{kFaces} * levels_);
    for (UINT f = 0; f < kFaces; ++f) {
      for (UINT l = 0; l < levels_; ++l) {
        cpu_levels_[size_t{f} * levels_ + l].assign(
            static_cast<size_t>(format_pitch(format, level_edge(l))) * level_edge(l), 0);
      }
    }
  }
}

CubeTexture::~CubeTexture() {
  if (handle) device_->destroy_backend_object(Backend::Object::texture, handle);
}

HRESULT CubeTexture::QueryInterface(REFIID riid, void** out) {
  return answer_query(static_cast<IDirect3DCubeTexture9*>(this), riid, out,
                      {&IDirect3DResource9::iid(), &IDirect3DBaseTexture9::iid(), &IDirect3DCubeTexture9::iid()});
}

bool CubeTexture::lockable() const { return cpu_lockable(pool_, usage_); }

DWORD CubeTexture::SetLOD(DWORD lod) {
  DWORD old = lod_;
  if (pool_ == D3DPOOL_MANAGED) lod_ = std::min<DWORD>(lod, levels_ - 1);
  return old;
}

HRESULT CubeTexture::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) {
  if (filter == D3DTEXF_NONE) return D3DERR_INVALIDCALL;
  autogen_filter_ = filter;
  return D3D_OK;
}

void CubeTexture::GenerateMipSubLevels() {
  if (autogen()) mips_dirty = true;
}

HRESULT CubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (!desc || level >= levels_) return D3DERR_INVALIDCALL;
  *desc = D3DSURFACE_DESC{
      format_, D3DRTYPE_SURFACE, usage_, pool_, D3DMULTISAMPLE_NONE, 0, level_edge(level), level_edge(level)};
  return D3D_OK;
}

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  // Face values at or beyond kFaces and levels past the visible count are refused before the slot
  // index is formed.
  if (face >= kFaces || level >= levels_) return D3DERR_INVALIDCALL;
  std::unique_ptr<Surface>& slot = surfaces_[size_t{face} * levels_ + level];
  // Like 2D levels, a face surface is made once and reused, and the reference given is the cube's.
  if (!slot) slot.reset(new Surface(this, face, level));
  AddRef();
  *surface = slot.get();
  return D3D_OK;
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                              DWORD) {
  if (!locked || face >= kFaces || level >= levels_ || !lockable()) return D3DERR_INVALIDCALL;
  const size_t index = size_t{face} * levels_ + level;
  if (locked_[index]) return D3DERR_INVALIDCALL;
  // Same rule as for 2D textures: only pools uploaded on unlock depend on a usable device.
  if (pool_ != D3DPOOL_SYSTEMMEM && pool_ != D3DPOOL_SCRATCH && !device_->usable()) return D3DERR_INVALIDCALL;
  const UINT e = level_edge(level);
  if (rect && !valid_rect(*rect, e, e)) return D3DERR_INVALIDCALL;
  const UINT pitch = format_pitch(format_, e);
  const UINT bpp = pitch / e;
  const size_t offset =
      rect ? static_cast<size_t>(rect->top) * pitch + static_cast<size_t>(rect->left) * bpp : 0;
  locked_[index] = true;
  locked->Pitch = static_cast<INT>(pitch);
  locked->pBits = cpu_levels_[index].data() + offset;
  return D3D_OK;
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level) {
  if (face >= kFaces || level >= levels_) return D3DERR_INVALIDCALL;
  const size_t index = size_t{face} * levels_ + level;
  if (!locked_[index]) return D3DERR_INVALIDCALL;
  locked_[index] = false;
  // Only the unlocked face and level are passed on for upload.
  if (pool_ != D3DPOOL_SYSTEMMEM && pool_ != D3DPOOL_SCRATCH) device_->upload_cube_level(*this, face, level);
  return D3D_OK;
}

const std::vector<BYTE>* CubeTexture::cpu_level(UINT face, UINT level) const {
  const size_t index = size_t{face} * levels_ + level;
  // The index is also checked against cpu_levels_, which is empty for cubes that are not lockable,
  // so those give null.
  return face < kFaces && level < levels_ && index < cpu_levels_.size() ? &cpu_levels_[index] : nullptr;
}

Device* texture_device(IDirect3DBaseTexture9* texture) {
  if (!texture) return nullptr;
  // Anything that is not a cube texture is treated as a 2D Texture.
  if (CubeTexture* cube = as_cube_texture(texture)) return cube->device();
  return static_cast<Texture*>(texture)->device();
}

Texture* as_2d_texture(IDirect3DBaseTexture9* texture) {
  // GetType decides the concrete class before the static_cast; the wrong type yields null rather
  // than a bad cast.
  return texture && texture->GetType() == D3DRTYPE_TEXTURE ? static_cast<Texture*>(texture) : nullptr;
}

CubeTexture* as_cube_texture(IDirect3DBaseTexture9* texture) {
  return texture && texture->GetType() == D3DRTYPE_CUBETEXTURE ? static_cast<CubeTexture*>(texture) : nullptr;
}

// ---------------------------------------------------------------------------
// Buffers
// ---------------------------------------------------------------------------

BufferBytes::BufferBytes(size_t size) {
  data_ = static_cast<BYTE*>(allocate_zeroed_block(size));
  // A failed allocation throws std::bad_alloc, so a constructed BufferBytes always holds its
  // zeroed bytes.
  if (!data_) throw std::bad_alloc();
  size_ = size;
}

// The size is passed back along with the pointer when the block is freed.
BufferBytes::~BufferBytes() { free_zeroed_block(data_, size_); }

HRESULT BufferStore::lock(Backend* backend, UINT offset, UINT size, void** out, DWORD flags) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  const UINT length = this->size();
  // An offset equal to the length is accepted; with size 0 it gives an empty lock at the end.
  if (offset > length) return D3DERR_INVALIDCALL;
  // Size 0 means up to the end: length 100 and offset 40 lock 60 bytes.
  if (size == 0) size = length - offset;
  // Comparing against length - offset cannot overflow the way offset + size could, and offset <=
  // length was checked so the subtraction cannot wrap.
  if (size > length - offset) return D3DERR_INVALIDCALL;
  *out = data.data() + offset;
  // lock_count counts outstanding locks; each unlock takes one off.
  ++lock_count;
  // Read-only locks neither widen the dirty range nor wait for draws.
  if (flags & D3DLOCK_READONLY) return D3D_OK;
  if (shared) {
    // The backend reads these very bytes: no write before it is done
    // (unless the caller promises to leave alone what draws use).
    if (drawn && !(flags & D3DLOCK_NOOVERWRITE)) {
      if (backend) backend->finish_reads(*this);
      // Clearing drawn lets later writing locks skip the wait until a draw sets it again.
      drawn = false;
    }
    return D3D_OK;
  }
  // Discard only sets orphan; the dirty range is still widened below.
  if (flags & D3DLOCK_DISCARD) orphan = true;
  if (size > 0) {
    // An empty range (end not past begin) is replaced; otherwise both bounds stretch: dirty 10..20
    // and then a lock of 30..40 give 10..40, including the untouched 20..30.
    if (dirty_end <= dirty_begin) {
      dirty_begin = offset;
      dirty_end = offset + size;
    } else {
      dirty_begin = std::min(dirty_begin, offset);
      dirty_end = std::max(dirty_end, offset + size);
    }
  }
  return D3D_OK;
}

HRESULT BufferStore::unlock() {
  // An Unlock without an outstanding lock fails and leaves the count as it was.
  if (lock_count <= 0) return D3DERR_INVALIDCALL;
  --lock_count;
  return D3D_OK;
}

VertexBuffer::VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
    : DeviceChild(device), store(length), usage_(usage), fvf_(fvf), pool_(pool) {
  store.dynamic = (usage & D3DUSAGE_DYNAMIC) != 0;
}

VertexBuffer::~VertexBuffer() {
  if (store.handle) device_->destroy_backend_object(Backend::Object::buffer, store.handle);
}

HRESULT VertexBuffer::QueryInterface(REFIID riid, void** out) {
  return answer_query(static_cast<IDirect3DVertexBuffer9*>(this), riid, out,
                      {&IDirect3DResource9::iid(), &IDirect3DVertexBuffer9::iid()});
}

HRESULT VertexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  // A device that is not usable refuses every lock and nulls the output pointer.
  if (!device_->usable()) {
    if (data) *data = nullptr;
    return D3DERR_INVALIDCALL;
  }
  // The backend is passed so a shared buffer can wait for reads still in progress.
  return store.lock(device_->backend(), offset, size, data, flags);
}

HRESULT VertexBuffer::Unlock() {
  if (!device_->usable()) return D3DERR_INVALIDCALL;
  return store.unlock();
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = D3DVERTEXBUFFER_DESC{D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage_, pool_, size(), fvf_};
  return D3D_OK;
}

IndexBuffer::IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : DeviceChild(device), store(length), usage_(usage), format_(format), pool_(pool) {
  store.dynamic = (usage & D3DUSAGE_DYNAMIC) != 0;
}

IndexBuffer::~IndexBuffer() {
  if (store.handle) device_->destroy_backend_object(Backend::Object::buffer, store.handle);
}

HRESULT IndexBuffer::QueryInterface(REFIID riid, void** out) {
  return answer_query(static_cast<IDirect3DIndexBuffer9*>(this), riid, out,
                      {&IDirect3DResource9::iid(), &IDirect3DIndexBuffer9::iid()});
}

HRESULT IndexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  if (!device_->usable()) {
    if (data) *data = nullptr;
    return D3DERR_INVALIDCALL;
  }
  HRESULT hr = store.lock(device_->backend(), offset, size, data, flags);
  // Any writing lock drops the cached maximum index, whatever range it covered.
  if (hr == D3D_OK && !(flags & D3DLOCK_READONLY)) max_valid_ = false;
  return hr;
}

HRESULT IndexBuffer::Unlock() {
  if (!device_->usable()) return D3DERR_INVALIDCALL;
  return store.unlock();
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = D3DINDEXBUFFER_DESC{format_, D3DRTYPE_INDEXBUFFER, usage_, pool_, size()};
  return D3D_OK;
}

UINT IndexBuffer::index(UINT i) const {
  // i counts index entries, not bytes: 4 bytes each for INDEX32, otherwise 2. Callers keep i below
  // index_count().
  const BYTE* p = store.data.data() + static_cast<size_t>(i) * index_size();
  if (format_ == D3DFMT_INDEX32) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

UINT IndexBuffer::max_index(UINT first, UINT count) const {
  // Returns 0 when count is 0. The 16-bit path walks the bytes directly instead of calling index
  // for every entry.
  UINT m = 0;
  if (format_ == D3DFMT_INDEX32) {
    for (UINT i = first; i < first + count; ++i) m = std::max(m, index(i));
  } else {
    const BYTE* p = store.data.data() + static_cast<size_t>(first) * 2;
    for (UINT i = 0; i < count; ++i, p += 2) {
      uint16_t v;
      std::memcpy(&v, p, 2);
      m = std::max<UINT>(m, v);
    }
  }
  return m;
}

UINT IndexBuffer::max_index_all() {
  // The maximum over the whole buffer is computed once and reused until a writing Lock clears
  // max_valid_.
  if (!max_valid_) {
    max_all_ = max_index(0, index_count());
    max_valid_ = true;
  }
  return max_all_;
}

// ---------------------------------------------------------------------------
// Shaders
// ---------------------------------------------------------------------------

namespace {
HRESULT copy_function(const std::vector<DWORD>& code, void* data, UINT* size_bytes) {
  if (!size_bytes) return D3DERR_INVALIDCALL;
  const UINT bytes = static_cast<UINT>(code.size() * sizeof(DWORD));
  // Two-call pattern: with data null only the size in bytes is reported, e.g. 40 DWORDs report
  // 160.
  if (!data) {
    *size_bytes = bytes;
    return D3D_OK;
  }
  // A destination smaller than the code fails without copying and without changing *size_bytes.
  if (*size_bytes < bytes) return D3DERR_INVALIDCALL;
  std::memcpy(data, code.data(), bytes);
  *size_bytes = bytes;
  return D3D_OK;
}
}  // namespace

// The bytecode and text are moved in and kept by value; GetFunction returns the bytecode only.
PixelShader::PixelShader(Device* device, std::vector<DWORD> code, std::string text)
    : DeviceChild(device), code_(std::move(code)), text_(std::move(text)) {}

PixelShader::~PixelShader() {
  // Shaders free their backend object before DeviceChild drops the device reference, as textures
  // and buffers do.
  if (handle) device_->destroy_backend_object(Backend::Object::shader, handle);
}

HRESULT PixelShader::QueryInterface(REFIID riid, void** out) {
  return answer_query(static_cast<IDirect3DPixelShader9*>(this), riid, out, {&IDirect3DPixelShader9::iid()});
}

HRESULT PixelShader::GetFunction(void* data, UINT* size_bytes) {
  return copy_function(code_, data, size_bytes);
}

VertexShader::VertexShader(Device* device, std::vector<DWORD> code, std::string text)
    : DeviceChild(device), code_(std::move(code)), text_(std::move(text)) {}

VertexShader::~VertexShader() {
  if (handle) device_->destroy_backend_object(Backend::Object::shader, handle);
}

HRESULT VertexShader::QueryInterface(REFIID riid, void** out) {
  return answer_query(static_cast<IDirect3DVertexShader9*>(this), riid, out,
                      {&IDirect3DVertexShader9::iid()});
}

HRESULT VertexShader::GetFunction(void* data, UINT* size_bytes) {
  return copy_function(code_, data, size_bytes);
}

}  // namespace platform::d3d9
