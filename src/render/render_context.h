// CRenderContext: the one object through which the scene, the GUI, the
// materials and the textures reach the Direct3D device.
//
// It keeps the world (eight slots), view and projection transforms on the
// device with lazily cached inverses and products, the viewport, a scissor
// rectangle with a stack, the current material (used for screen quads),
// light set and camera, and draws textured and plain screen quads through
// the current material. The shell creates one right after the device and
// deletes it directly at shutdown.
//
// Index
//   - process-wide objects: g_d3d_device, g_effect_pool, g_current_effect
//   - IRenderContext, QuadRecord
//   - CRenderContext
//     (interface operations in their order, then the IDeviceResource part)
//
// Caches: a dirty bit per cached matrix, set = stale. A setter marks the
// caches that depend on it; a cached getter recomputes from the device's
// current transforms (whoever set them) only while its bit is set. World
// slots 8 and above reach the device but have no caches: their getters
// compute afresh at every call.
#pragma once

#include <cstdint>
#include <deque>

#include "node/geometry/geometry.h"
#include "node/guid.h"
#include "node/scene_interfaces.h"
#include "node/values/value_types.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3dx/d3dx_effect.h"

namespace tessaline {
class IMaterial;
}
// The light set a scene hands the context before drawing its render list;
// its operations come with the effect binding.
class ILightSet;

// ---------------------------------------------------------------------------
// Process-wide objects
// ---------------------------------------------------------------------------

// The device, set by the shell after creating it. Textures, palettes and the
// loader threads create their resources with it.
extern IDirect3DDevice9* g_d3d_device;
// Made by the first context constructed while it is null; released with any
// context's device objects. No effect is created in it.
extern ID3DXEffectPool* g_effect_pool;
// The effect most recently begun by an effect-based material; constructing
// a context clears it.
extern ID3DXEffect* g_current_effect;

// ---------------------------------------------------------------------------
// Interface identifier and records
// ---------------------------------------------------------------------------

// The context's main interface (key 0). CRenderContext is its only
// implementation, so its operations are the class's own.
class IRenderContext : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IRenderContext)

 protected:
  ~IRenderContext() = default;
};

// A screen quad: two opposite corners, each with its texture coordinates.
struct QuadCorner {
  float x, y, tu, tv;
};
struct QuadRecord {
  QuadCorner first;
  QuadCorner second;
};

// ---------------------------------------------------------------------------
// CRenderContext
// ---------------------------------------------------------------------------
class CRenderContext : public IRenderContext, public IDeviceResource {
 public:
  static constexpr uint32_t kWorldSlots = 8;
  // What device_state answers: device objects may be created and used.
  static constexpr int kDeviceReady = 3;

  // Keeps a reference to the device (until destruction) and takes its
  // scissor rectangle as the screen rectangle.
  explicit CRenderContext(IDirect3DDevice9* device);
  CRenderContext(const CRenderContext&) = delete;
  CRenderContext& operator=(const CRenderContext&) = delete;
  virtual ~CRenderContext();

  // IUnknown: IUnknown and IRenderContext give the context, IDeviceResource
  // its device-resource part; no reference is added. The count starts at 0.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG Release() override;
  LONG AddRef() override;

  // Material and scissor.
  void set_material(tessaline::IMaterial* material) { m_material = material; }
  tessaline::IMaterial* get_material() const { return m_material; }
  // The rect, clipped to the screen and made at least one pixel wide and
  // high, becomes the device's scissor rect; the scissor test is switched on.
  void set_scissor(const IntRect& rect);
  void set_aux_object(void* object) { m_aux_object = object; }
  // The current scissor rect intersected with rect (see set_scissor).
  void intersect_scissor(const IntRect& rect);
  void push_scissor() { m_scissor_stack.push_back(m_scissor_rect); }
  // Restores the most recently pushed rect; nothing on an empty stack.
  void pop_scissor();
  IntRect* get_scissor(IntRect* out) const {
    *out = m_scissor_rect;
    return out;
  }
  void set_current_object(ILightSet* lights) { m_lights = lights; }
  ILightSet* get_current_object() const { return m_lights; }

  // Screen quads through the current material (nothing without one), with
  // the device's current transforms; z is 0 in every vertex.
  void draw_textured_quad(const QuadRecord& quad);
  void draw_plain_quad(const FloatRect& rect);
  void draw_plain_quad_int(const IntRect& rect);

  // Transforms.
  void set_texture_transform(uint32_t stage, const Matrix4& matrix);
  void set_view(const Matrix4& matrix);
  void set_world(uint32_t index, const Matrix4& matrix);
  void set_projection(const Matrix4& matrix);
  // X, Y, width, height from the rect, depth 0 to 1; the rect is kept even
  // when the device refuses it.
  void set_viewport(const IntRect& rect);
  const IntRect* get_viewport_rect() const { return &m_viewport_rect; }
  const IntRect* get_screen_rect() const { return &m_screen_rect; }
  // After the back buffer changed size (between frames only): the screen
  // and scissor rects become the device's scissor rect again, the scissor
  // stack is emptied and the viewport covers the screen.
  void reset_screen_rect();

  // Cached inverses.
  const Matrix4* get_inverse_world(uint32_t index);
  const Matrix4* get_inverse_view();
  const Matrix4* get_inverse_projection();
  // The device's current transforms, each in a process-wide matrix of its
  // getter that the getter's next call (from any context) overwrites.
  const Matrix4* get_texture_transform(uint32_t stage);
  const Matrix4* get_world(uint32_t index);
  const Matrix4* get_view();
  const Matrix4* get_projection();
  // Cached products world(i) * view * projection and world(i) * view.
  const Matrix4* get_world_view_projection(uint32_t index);
  const Matrix4* get_world_view(uint32_t index);

  int device_state() const { return kDeviceReady; }
  // The current camera, set by the 3D view and read by render instances.
  void set_user_value(uintptr_t value) { m_user_value = value; }
  uintptr_t get_user_value() const { return m_user_value; }
  // No reference is added.
  IDirect3DDevice9* get_device() const { return m_device; }

  // IDeviceResource: prepare does nothing; release drops the quad buffers,
  // the debug buffers and g_effect_pool, but keeps the device, which goes
  // only with the context.
  void prepare(CRenderContext* context) override { (void)context; }
  void release() override;
  void reserved() override {}

  // The dirty mask (tests read it to check which caches a setter marked).
  uint32_t dirty_mask() const { return m_dirty; }

  // Dirty bits.
  static constexpr uint32_t kInverseProjectionBit = 1u << 0;
  static constexpr uint32_t kInverseViewBit = 1u << 1;
  static constexpr uint32_t inverse_world_bit(uint32_t i) { return 1u << (2 + i); }
  static constexpr uint32_t world_view_projection_bit(uint32_t i) { return 1u << (10 + i); }
  static constexpr uint32_t world_view_bit(uint32_t i) { return 1u << (18 + i); }
  static constexpr uint32_t kAllProductBits = 0xFFFFu << 10;

 private:
  // The device's transform in out; identity when the device refuses it.
  void read_transform(D3DTRANSFORMSTATETYPE state, Matrix4& out) const;
  // out = inverse of the device's transform; out is left as it was when
  // the matrix is singular.
  void invert_transform(D3DTRANSFORMSTATETYPE state, Matrix4& out) const;
  void compute_world_view(uint32_t index, Matrix4& out) const;
  void compute_world_view_projection(uint32_t index, Matrix4& out) const;
  // Makes the buffer on first use; false when it cannot be made or written.
  bool write_quad(IDirect3DVertexBuffer9*& buffer, UINT length, DWORD fvf, const void* vertices);
  void draw_quad_through_material(IDirect3DVertexBuffer9* buffer, DWORD fvf, UINT stride, bool fvf_first);

  int16_t m_ref = 0;
  uint32_t m_dirty = 0xFFFFFFFFu;
  Matrix4 m_world_view_projection[kWorldSlots];
  Matrix4 m_world_view[kWorldSlots];
  Matrix4 m_inverse_world[kWorldSlots];
  Matrix4 m_inverse_view;
  Matrix4 m_inverse_projection;
  // Results of the cached getters for world slots past the caches.
  Matrix4 m_scratch_inverse_world;
  Matrix4 m_scratch_world_view;
  Matrix4 m_scratch_world_view_projection;
  ILightSet* m_lights = nullptr;
  tessaline::IMaterial* m_material = nullptr;
  void* m_aux_object = nullptr;
  std::deque<IntRect> m_scissor_stack;
  IntRect m_viewport_rect{0, 0, 0, 0};
  IntRect m_scissor_rect{0, 0, 0, 0};
  IntRect m_screen_rect{0, 0, 0, 0};
  IDirect3DDevice9* m_device = nullptr;
  uintptr_t m_user_value = 0;
  // Kept per context rather than per process, so a buffer is never drawn on
  // a device it was not made on.
  IDirect3DVertexBuffer9* m_textured_quad_buffer = nullptr;
  IDirect3DVertexBuffer9* m_plain_quad_buffer = nullptr;
};
