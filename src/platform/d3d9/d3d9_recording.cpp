/*
 * Implements a backend that draws nothing and instead records what a device asks of it, for
 * inspection through D3D9RecordingLog. Texture and buffer uploads are copied into byte vectors in
 * the log, kept per handle. Draws, clears, presents and scene marks are appended as entries in
 * call order. Target clears are also painted into a CPU copy of the back buffer, which read_back
 * returns. One counter starting at 1 issues handles for every object kind. create_recording_device
 * builds such a device through the ordinary CreateDevice path, and d3d9_recording_log reaches the
 * log of a device made that way.
 */
#include "platform/d3d9/d3d9_recording.h"

#include <algorithm>
#include <cstring>

#include "platform/d3d9/d3d9_device.h"
#include "platform/d3d9/d3d9_formats.h"

namespace platform {

std::vector<const D3D9LogEntry*> D3D9RecordingLog::draws() const {
  std::vector<const D3D9LogEntry*> out;
  for (const D3D9LogEntry& e : entries_) {
    if (e.kind == D3D9LogEntry::Kind::draw) out.push_back(&e);
  }
  return out;
}

// Counts draw entries without building the pointer vector that draws() returns.
size_t D3D9RecordingLog::draw_count() const {
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [](const D3D9LogEntry& e) {
    return e.kind == D3D9LogEntry::Kind::draw;
  }));
}

// Gives null for a texture that is not 2D, an unknown handle, a level out of range, or a level
// never uploaded, which is still an empty vector.
const std::vector<BYTE>* D3D9RecordingLog::texture_level(IDirect3DBaseTexture9* texture, UINT level) const {
  const d3d9::Texture* t = d3d9::as_2d_texture(texture);
  if (!t) return nullptr;
  auto it = textures_.find(t->handle);
  if (it == textures_.end() || level >= it->second.size() || it->second[level].empty()) return nullptr;
  return &it->second[level];
}

// A cube texture's images are kept face after face, each with its levels.
const std::vector<BYTE>* D3D9RecordingLog::cube_face_level(IDirect3DBaseTexture9* texture, UINT face,
                                                           UINT level) const {
  const d3d9::CubeTexture* t = d3d9::as_cube_texture(texture);
  if (!t || face >= d3d9::CubeTexture::kFaces || level >= t->storage_levels()) return nullptr;
  auto it = textures_.find(t->handle);
  // For example, with 3 levels, face 2 level 1 is slot 2 x 3 + 1 = 7.
  const size_t index = size_t{face} * t->storage_levels() + level;
  if (it == textures_.end() || index >= it->second.size() || it->second[index].empty()) return nullptr;
  return &it->second[index];
}

// Buffers are looked up by their store's handle. A buffer that was neither created shared nor ever
// uploaded has no entry, so the result is null.
const D3D9RecordingLog::BufferCopy* D3D9RecordingLog::buffer(IDirect3DVertexBuffer9* buffer) const {
  if (!buffer) return nullptr;
  auto it = buffers_.find(static_cast<d3d9::VertexBuffer*>(buffer)->store.handle);
  return it == buffers_.end() ? nullptr : &it->second;
}

const D3D9RecordingLog::BufferCopy* D3D9RecordingLog::buffer(IDirect3DIndexBuffer9* buffer) const {
  if (!buffer) return nullptr;
  auto it = buffers_.find(static_cast<d3d9::IndexBuffer*>(buffer)->store.handle);
  return it == buffers_.end() ? nullptr : &it->second;
}

class RecordingBackend final : public d3d9::Backend {
 public:
  // The pixel copy always uses 4 bytes per pixel, whatever the back-buffer format.
  explicit RecordingBackend(const d3d9::BackBufferDesc& bb)
      : bb_(bb), pixels_(static_cast<size_t>(bb.width) * bb.height * 4, 0) {}

  D3D9BackendKind kind() const override { return D3D9BackendKind::recording; }
  UINT max_texture_size() const override { return 8192; }
  D3D9RecordingLog& log() { return log_; }

  // Every level gets an empty slot; its image is allocated on the first upload to that level.
  bool create_texture(d3d9::Texture& texture) override {
    texture.handle = next_handle_++;
    log_.textures_[texture.handle].resize(texture.storage_levels());
    return true;
  }

  // An unknown handle or level is ignored. The texture's format must be in the format table,
  // because its entry is dereferenced directly. The first upload to a level allocates a zeroed,
  // tightly packed image; rows of rect are then copied in. For example, with width 8, 4 bytes per
  // pixel and rect left 2, top 1, right 6, each row is 16 bytes and the first lands at byte (1 x 8
  // + 2) x 4 = 40. The source advances by pitch from one row to the next.
  void upload_texture(d3d9::Texture& texture, UINT level, const RECT& rect, const BYTE* data,
                      UINT pitch) override {
    auto it = log_.textures_.find(texture.handle);
    if (it == log_.textures_.end() || level >= it->second.size()) return;
    const UINT bpp = d3d9::format_info(texture.format())->bytes_per_pixel;
    const UINT w = texture.level_width(level), h = texture.level_height(level);
    std::vector<BYTE>& image = it->second[level];
    if (image.empty()) image.assign(static_cast<size_t>(w) * h * bpp, 0);
    const size_t row_bytes = static_cast<size_t>(rect.right - rect.left) * bpp;
    for (LONG y = rect.top; y < rect.bottom; ++y) {
      std::memcpy(&image[(static_cast<size_t>(y) * w + rect.left) * bpp],
                  data + static_cast<size_t>(y - rect.top) * pitch, row_bytes);
    }
  }

  // Slots are kept face after face, kFaces x storage_levels in all, matching the index used by
  // cube_face_level.
  bool create_cube_texture(d3d9::CubeTexture& texture) override {
    texture.handle = next_handle_++;
    log_.textures_[texture.handle].resize(size_t{d3d9::CubeTexture::kFaces} * texture.storage_levels());
    return true;
  }

  void upload_cube_texture(d3d9::CubeTexture& texture, UINT face, UINT level, const RECT& rect,
                           const BYTE* data, UINT pitch) override {
    auto it = log_.textures_.find(texture.handle);
    const size_t index = size_t{face} * texture.storage_levels() + level;
    if (it == log_.textures_.end() || index >= it->second.size()) return;
    const UINT bpp = d3d9::format_info(texture.format())->bytes_per_pixel;
    // Cube faces are square, so a single edge length gives both width and height.
    const UINT e = texture.level_edge(level);
    std::vector<BYTE>& image = it->second[index];
    if (image.empty()) image.assign(static_cast<size_t>(e) * e * bpp, 0);
    const size_t row_bytes = static_cast<size_t>(rect.right - rect.left) * bpp;
    for (LONG y = rect.top; y < rect.bottom; ++y) {
      std::memcpy(&image[(static_cast<size_t>(y) * e + rect.left) * bpp],
                  data + static_cast<size_t>(y - rect.top) * pitch, row_bytes);
    }
  }

  // There is no GL object to return, so d3d9_cube_texture_gl_name gives 0 for every cube on this
  // backend.
  uint32_t cube_texture_for_sampling(d3d9::CubeTexture&) override { return 0; }

  // Only shared buffers get a log entry here; any other buffer gets one on its first upload,
  // because buffers_[] creates it.
  bool create_buffer(d3d9::BufferStore& store) override {
    store.handle = next_handle_++;
    if (store.shared) log_.buffers_[store.handle].shared = true;
    return true;
  }

  // Each call is recorded as (offset, size, fresh). A fresh upload resets the copy to the store's
  // full size filled with kNeverUploaded, so bytes never written stay recognisable. For example, a
  // fresh 16-byte upload at offset 0 into a 64-byte store leaves 48 marker bytes. The range is
  // then copied from store.data.
  bool upload_buffer(d3d9::BufferStore& store, UINT offset, UINT size, bool fresh) override {
    D3D9RecordingLog::BufferCopy& copy = log_.buffers_[store.handle];
    copy.uploads.push_back({offset, size, fresh});
    if (fresh) copy.bytes.assign(store.size(), D3D9RecordingLog::kNeverUploaded);
    if (size > 0) std::memcpy(copy.bytes.data() + offset, store.data.data() + offset, size);
    return true;
  }

  // As the GL backend with pinned memory: large buffers are read in place.
  bool shares_buffer_memory() const override { return true; }

  // No GPU reads exist here, so the backend only counts how often a wait was requested.
  void finish_reads(d3d9::BufferStore& store) override { ++log_.buffers_[store.handle].waits; }

  // Shader text and the error outputs are ignored; compilation always succeeds with a fresh
  // handle.
  bool create_shader(GlslShaderKind, const std::string&, uint32_t* handle, std::string*) override {
    *handle = next_handle_++;
    return true;
  }

  bool create_program(D3D9Program& program, std::string*) override {
    program.handle = next_handle_++;
    return true;
  }

  // Only textures and buffers have data in the log; other kinds have nothing to drop.
  void destroy(Object kind, uint32_t handle) override {
    if (kind == Object::texture) log_.textures_.erase(handle);
    if (kind == Object::buffer) log_.buffers_.erase(handle);
  }

  // A new state snapshot is made only when the state differs byte for byte from the last one, so
  // consecutive draws with unchanged state share one snapshot.
  HRESULT draw(const d3d9::DrawCall& call, const d3d9::DeviceState& state, uint32_t) override {
    if (!last_state_ || std::memcmp(last_state_.get(), &state, sizeof(state)) != 0) {
      last_state_ = std::make_shared<d3d9::DeviceState>(state);
    }
    D3D9LogEntry e;
    e.kind = D3D9LogEntry::Kind::draw;
    e.call = call;
    e.state = last_state_;
    log_.entries_.push_back(std::move(e));
    return D3D_OK;
  }

  // Every clear is logged, but only target clears paint the CPU copy, and depth and stencil are
  // not kept. The 32-bit colour is stored as its in-memory bytes. The areas are used as given, so
  // they must lie inside the back buffer.
  HRESULT clear(const std::vector<RECT>& areas, DWORD flags, D3DCOLOR colour, float z,
                DWORD stencil) override {
    D3D9LogEntry e;
    e.kind = D3D9LogEntry::Kind::clear;
    e.clear_flags = flags;
    e.clear_colour = colour;
    e.clear_z = z;
    e.clear_stencil = stencil;
    e.clear_areas = areas;
    log_.entries_.push_back(std::move(e));
    if (flags & D3DCLEAR_TARGET) {
      for (const RECT& r : areas) {
        for (LONG y = r.top; y < r.bottom; ++y) {
          for (LONG x = r.left; x < r.right; ++x) {
            std::memcpy(&pixels_[(static_cast<size_t>(y) * bb_.width + x) * 4], &colour, 4);
          }
        }
      }
    }
    return D3D_OK;
  }

  // The source and destination rectangles are ignored; a present is logged as a bare entry.
  HRESULT present(const RECT*, const RECT*) override {
    D3D9LogEntry e;
    e.kind = D3D9LogEntry::Kind::present;
    log_.entries_.push_back(std::move(e));
    return D3D_OK;
  }

  // Each row copies width x 4 bytes into out at the caller's pitch, so pitch must be at least
  // width x 4.
  HRESULT read_back(BYTE* out, UINT pitch) override {
    for (UINT y = 0; y < bb_.height; ++y) {
      std::memcpy(out + static_cast<size_t>(y) * pitch, &pixels_[static_cast<size_t>(y) * bb_.width * 4],
                  static_cast<size_t>(bb_.width) * 4);
    }
    return D3D_OK;
  }

  void scene(bool begin) override {
    D3D9LogEntry e;
    e.kind = begin ? D3D9LogEntry::Kind::begin_scene : D3D9LogEntry::Kind::end_scene;
    log_.entries_.push_back(std::move(e));
  }

  // The pixel copy is resized and zeroed; the log and all textures and buffers are kept.
  bool resize_back_buffer(UINT width, UINT height) override {
    bb_.width = width;
    bb_.height = height;
    pixels_.assign(static_cast<size_t>(width) * height * 4, 0);
    return true;
  }

  bool sync_to_display() override { return true; }

 private:
  d3d9::BackBufferDesc bb_;
  D3D9RecordingLog log_;
  std::vector<BYTE> pixels_;  // the back buffer as clears leave it
  // The most recent state snapshot, which draw compares against.
  std::shared_ptr<const d3d9::DeviceState> last_state_;
  // Starts at 1, so no object ever gets handle 0, which d3d9_cube_texture_gl_name treats as having
  // no handle.
  uint32_t next_handle_ = 1;
};

D3D9RecordingLog* d3d9_recording_log(IDirect3DDevice9* device) {
  if (!device) return nullptr;
  d3d9::Device* d = d3d9::device_from(device);
  // Gives null unless this is a recording device with a backend. After that check, the static_cast
  // relies on make_recording_backend creating the only recording backend.
  if (d->backend_kind() != D3D9BackendKind::recording || !d->backend()) return nullptr;
  return &static_cast<RecordingBackend*>(d->backend())->log();
}

// The device has no window and requests a D24S8 depth buffer, so HALVREN_D3D9_FAIL_CREATE set to
// "24" or "all" makes this fail. A width or height of 0 takes the desktop size.
HRESULT create_recording_device(UINT width, UINT height, IDirect3DDevice9** device) {
  if (!device) return D3DERR_INVALIDCALL;
  IDirect3D9* d3d = create_direct3d9(D3D9BackendKind::recording);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  HRESULT hr = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                 D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &pp, device);
  d3d->Release();
  return hr;
}

namespace d3d9 {
// Never returns null, which CreateDevice relies on when it skips the null check for this backend.
std::unique_ptr<Backend> make_recording_backend(const BackBufferDesc& back_buffer) {
  return std::make_unique<RecordingBackend>(back_buffer);
}
}  // namespace d3d9

}  // namespace platform
