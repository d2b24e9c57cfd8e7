// What a Direct3D 9 device needs from whatever draws for it: the OpenGL
// backend (gl_backend.h) or the recording backend (d3d9_recording.h).
//
// The device validates every call and keeps all state; a backend only turns
// validated draws, clears and uploads into pictures (or log entries). All
// calls come from the device's owner thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_resources.h"
#include "platform/d3d9/d3d9_state.h"

namespace platform::d3d9 {

struct DrawCall {
  D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
  bool indexed = false;
  UINT start = 0;  // first vertex, or first index when indexed
  UINT count = 0;  // vertices, or indices when indexed
  UINT primitive_count = 0;
  INT base_vertex = 0;                 // indexed draws: added to every index
  UINT min_index = 0;                  // indexed draws: the caller's hint, as given
  UINT num_vertices = 0;               // indexed draws: the caller's hint, as given
  D3D9ProgramUpload upload = nullptr;  // the effect layer's callback (with state.program)
  void* upload_user = nullptr;
};

struct BackBufferDesc {
  UINT width = 0;
  UINT height = 0;
  D3DFORMAT format = D3DFMT_X8R8G8B8;
  bool depth = false;
  D3DFORMAT depth_format = D3DFMT_UNKNOWN;
};

class Backend {
 public:
  enum class Object { texture, buffer, shader, program };

  virtual ~Backend() = default;
  virtual D3D9BackendKind kind() const = 0;
  // The largest texture side the backend can hold.
  virtual UINT max_texture_size() const = 0;

  // Resource objects; a false result fails the creation.
  virtual bool create_texture(Texture& texture) = 0;
  virtual void upload_texture(Texture& texture, UINT level, const RECT& rect, const BYTE* data,
                              UINT pitch) = 0;
  // Cube textures: a level of one face at a time.
  virtual bool create_cube_texture(CubeTexture& texture) = 0;
  virtual void upload_cube_texture(CubeTexture& texture, UINT face, UINT level, const RECT& rect,
                                   const BYTE* data, UINT pitch) = 0;
  // The object to sample a cube texture from, with pending automatic mip
  // levels built (GL: the texture name; 0 where nothing samples).
  virtual uint32_t cube_texture_for_sampling(CubeTexture& texture) = 0;
  // Whether the backend can draw from a buffer's CPU copy in place
  // (BufferStore::shared).
  virtual bool shares_buffer_memory() const = 0;
  // A buffer object. A shared store's takes the CPU copy as its storage; a
  // shared store the backend cannot take after all is made unshared. Any
  // other store's gets its storage at the first upload.
  virtual bool create_buffer(BufferStore& store) = 0;
  // Brings the backend's copy of an unshared buffer up to date before a
  // draw reads it. With `fresh`, the copy is made anew at the buffer's
  // size, its bytes undefined outside the range given; then bytes
  // [offset, offset + size) of the store's data go into it. False when the
  // backend has no memory for the copy (the draw is refused).
  virtual bool upload_buffer(BufferStore& store, UINT offset, UINT size, bool fresh) = 0;
  // Returns once no draw issued so far can still read a shared buffer.
  virtual void finish_reads(BufferStore& store) = 0;
  virtual bool create_shader(GlslShaderKind kind, const std::string& text, uint32_t* handle,
                             std::string* errors) = 0;
  virtual bool create_program(D3D9Program& program, std::string* errors) = 0;
  virtual void destroy(Object kind, uint32_t handle) = 0;

  // A validated draw: every index and vertex it reads lies inside its
  // buffers. `dirty` holds the DirtyBit values changed since the last draw.
  virtual HRESULT draw(const DrawCall& call, const DeviceState& state, uint32_t dirty) = 0;
  // Clears each area (already limited to viewport and scissor).
  virtual HRESULT clear(const std::vector<RECT>& areas, DWORD flags, D3DCOLOR colour, float z,
                        DWORD stencil) = 0;
  virtual HRESULT present(const RECT* source, const RECT* dest) = 0;
  // The back buffer as A8R8G8B8 bytes, top row first.
  virtual HRESULT read_back(BYTE* out, UINT pitch) = 0;
  virtual void scene(bool begin) = 0;
  // New colour and depth buffers of the given size (cleared); false keeps
  // the old ones.
  virtual bool resize_back_buffer(UINT width, UINT height) = 0;
  // Asks the display to pace presents (vsync). False where it cannot, so
  // the device caps the rate itself; the recording backend answers true
  // since nothing it presents is ever shown.
  virtual bool sync_to_display() = 0;
};

}  // namespace platform::d3d9
