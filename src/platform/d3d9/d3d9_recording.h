// The recording backend: a device that draws nothing and needs no GL. It
// logs every draw with the effective device state, and clears, presents and
// scenes, in order, so tests of the rendering core can check which states a
// material set and which draws happened, quickly and without a context.
//
// Create one with platform::create_direct3d9(D3D9BackendKind::recording) or
// create_recording_device below, then read its log with
// d3d9_recording_log(device).
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_backend.h"
#include "platform/d3d9/d3d9_state.h"

namespace platform {

struct D3D9LogEntry {
  enum class Kind { draw, clear, present, begin_scene, end_scene };
  Kind kind = Kind::draw;

  // Draws: the call (indexed or not, counts as given) and the device state
  // it drew with. Resource pointers in the state identify objects only.
  d3d9::DrawCall call;
  std::shared_ptr<const d3d9::DeviceState> state;

  // Clears: the flags, values and the areas actually cleared (already
  // limited to the viewport and the scissor rectangle).
  DWORD clear_flags = 0;
  D3DCOLOR clear_colour = 0;
  float clear_z = 0;
  DWORD clear_stencil = 0;
  std::vector<RECT> clear_areas;
};

class D3D9RecordingLog {
 public:
  const std::vector<D3D9LogEntry>& entries() const { return entries_; }
  // The draw entries only, in order.
  std::vector<const D3D9LogEntry*> draws() const;
  size_t draw_count() const;
  void clear() { entries_.clear(); }
  // The pixels last uploaded to a texture level (rows without padding), or
  // null when nothing was uploaded.
  const std::vector<BYTE>* texture_level(IDirect3DBaseTexture9* texture, UINT level) const;
  // The same for a level of one face of a cube texture.
  const std::vector<BYTE>* cube_face_level(IDirect3DBaseTexture9* texture, UINT face, UINT level) const;

  // What the GL backend would have copied of a vertex or index buffer: each
  // upload in order, and the backend's copy as they left it (bytes no
  // upload wrote read kNeverUploaded). Null before the buffer's first
  // upload (the first draw that reads it). A large buffer is drawn from its
  // CPU copy in place, as the GL backend does with pinned memory: it is
  // listed from its creation, marked shared, and never uploaded; `waits`
  // counts the locks that waited for draws still reading it.
  struct BufferUpload {
    UINT offset = 0;
    UINT size = 0;
    bool fresh = false;  // the copy was made anew
  };
  struct BufferCopy {
    std::vector<BufferUpload> uploads;
    std::vector<BYTE> bytes;
    bool shared = false;
    unsigned waits = 0;
  };
  static constexpr BYTE kNeverUploaded = 0xCD;
  const BufferCopy* buffer(IDirect3DVertexBuffer9* buffer) const;
  const BufferCopy* buffer(IDirect3DIndexBuffer9* buffer) const;

 private:
  friend class RecordingBackend;
  std::vector<D3D9LogEntry> entries_;
  std::map<uint32_t, std::vector<std::vector<BYTE>>> textures_;
  std::map<uint32_t, BufferCopy> buffers_;
};

// The log of a recording device; null for a device of another backend.
D3D9RecordingLog* d3d9_recording_log(IDirect3DDevice9* device);

// A recording device with a back buffer of the given size and a D24S8 depth
// buffer; the device keeps its Direct3D object.
HRESULT create_recording_device(UINT width, UINT height, IDirect3DDevice9** device);

namespace d3d9 {
std::unique_ptr<Backend> make_recording_backend(const BackBufferDesc& back_buffer);
}  // namespace d3d9

}  // namespace platform
