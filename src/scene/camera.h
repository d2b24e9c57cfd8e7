// CCamera: the scene node a 3D view looks through.
//
// A render object whose world matrix places the eye; the view matrix is its
// inverse. On top it keeps a perspective projection from a vertical field
// of view, near and far distances and the pixel rectangle of the view
// drawing it, and a world-space frustum of six planes with its eight
// corners. Each cached value has a dirty bit:
//
//   bit 0 projection (and the near-plane window), bit 1 inverse projection,
//   bit 3 view, bit 4 frustum and corners.
//
// Placement changes (position, orientation, local matrix, parent or the
// parent's matrix, attributes 0-2) set bits 3 and 4; lens changes (fov,
// near, far, viewport, attribute 4) set bits 0, 1 and 4: the frustum is
// built from the near-plane window, so it must follow a resize or a new
// field of view, not only a move. get_frustum rebuilds the projection first
// when it is stale for the same reason.
//
// The projection is right-handed (visible points have view z between -near
// and -far) with both diagonal terms negative, so the picture comes out
// turned by half a turn; scenes are built for it (their gravity points
// along +y).
//
// Ports: input 0 "rotation_centre" (Point3, stored only), output 0 "camera"
// delivering the ICamera. Attributes: position, orientation, scale, then
// "overlay_enabled" (bool) and "fov" (float). Binary record after the base
// part: six ignored words, orientation and position (three floats each).
//
// Index
//   - CCamera: queries, ports, attributes, ICamera, overlay drawing
//   - create_camera
#pragma once

#include <cstdint>

#include "node/values/value_objects.h"
#include "scene/render_objects/render_object_base.h"

class CCamera : public CRenderObjectBase, public ICamera {
 public:
  static constexpr uint32_t kClassKey = 13;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CCamera";
  // The type of the "camera" output; the 3D view's ICamera-typed input
  // accepts it.
  static constexpr uint32_t kCameraPortType = 70982;

  enum DirtyBit : uint32_t {
    kProjectionBit = 1u << 0,
    kInverseProjectionBit = 1u << 1,
    kViewBit = 1u << 3,
    kFrustumBit = 1u << 4,
  };
  static constexpr uint32_t kPlacementBits = kViewBit | kFrustumBit;
  static constexpr uint32_t kLensBits = kProjectionBit | kInverseProjectionBit | kFrustumBit;

  CCamera();

  // IUnknown, INode, IRenderable and ITransformable give the node, ICamera
  // the camera interface, IOverlaySwitch the overlay sub-object; anything
  // else E_QUERY_NOINTERFACE (not IPositioned or ISceneObject).
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  // INode
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  static const DescriptorTable& attributes();
  static const DescriptorTable& inputs();
  static const DescriptorTable& outputs();
  const DescriptorTable* attribute_table() override { return &attributes(); }
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* output_table() override { return &outputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_rotation_centre_link : nullptr; }
  IUnknown* get_input_value(uint32_t input) override { return input == 0 ? &m_rotation_centre : nullptr; }
  // Output 0 delivers the ICamera; there is no other.
  void* get_output(uint32_t output) override { return output == 0 ? static_cast<ICamera*>(this) : nullptr; }
  // Six ignored words, orientation, position. A payload cut short applies
  // nothing and ends the records with a log line.
  void read_binary(FILE* file) override;

  // IRenderable
  // Draws the frustum while the overlay is on.
  void render(CRenderContext* context) override;
  // The gizmo's box, (-0.5 .. 0.5) on each axis, wherever the camera is.
  const Box3* get_bounds() override { return &m_gizmo_bounds; }
  bool is_transparent() override { return true; }
  void parent_matrix_changed(const Matrix4* parent_world) override;

  // ITransformable and ICamera share these; they mark view and frustum
  // stale whether or not anything changed.
  void set_position(const Point3* position) override;
  void set_orientation(const Vector3* orientation) override;
  Point3* get_position() override { return CRenderObjectBase::get_position(); }
  Vector3* get_orientation() override { return CRenderObjectBase::get_orientation(); }
  Matrix4* get_local_matrix() override { return CRenderObjectBase::get_local_matrix(); }
  void set_local_matrix(const Matrix4* matrix) override;
  void changed() override { notify_change_with_bounds(); }
  void attribute_changed(uint32_t index) override;

  // ICamera
  bool contains_point(const Point3* point) override;
  bool accepts(void*) override { return true; }
  const Matrix4* get_view_matrix() override;
  const Matrix4* get_projection_matrix() override;
  const Matrix4* get_inverse_projection() override;
  const Plane* get_frustum() override;
  Vector3* get_forward_axis(Vector3* out) override;
  float* get_clip_planes(float* out) override;
  float get_fov() override { return m_fov; }
  void orbit(const Vector2* delta, const Point3* centre) override;
  void set_clip_planes(float near_distance, float far_distance) override;
  void set_fov(float fov) override;
  void set_viewport(const FloatRect* viewport) override;
  FloatRect* get_viewport() override { return &m_viewport; }

  // The attribute setters of the main table: store a different value, then
  // attribute_changed.
  void set_overlay_enabled(const uint8_t* enabled);
  void set_fov_value(const float* fov);
  IOverlaySwitch* overlay_switch() { return &m_overlay; }

  // The world-space corners as last built: 0-3 on the near plane, 4-7 on
  // the far plane, corner k between side planes k and k + 1 (mod 4).
  const Point3* get_frustum_corners() const { return m_corners; }
  bool overlay_enabled() const { return m_overlay_enabled; }
  uint32_t dirty_bits() const { return m_dirty; }
  IPoint3Value* rotation_centre() { return &m_rotation_centre; }

 protected:
  void on_attribute_set(uint32_t index) override { attribute_changed(index); }

 private:
  void rebuild_projection();
  void rebuild_frustum();

  // The document's overlay toggle: a different value is stored and the
  // change reported (kept apart from the attribute setter above).
  class OverlaySwitch final : public IOverlaySwitch {
   public:
    explicit OverlaySwitch(CCamera* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner->QueryInterface(riid, out); }
    LONG AddRef() override { return m_owner->AddRef(); }
    LONG Release() override { return m_owner->Release(); }
    void set_overlay_enabled(bool enabled) override;

   private:
    CCamera* m_owner;
  };

  OverlaySwitch m_overlay{this};

  InputLink m_rotation_centre_link;
  TValueObject<type_code::kPoint3> m_rotation_centre{this};
  bool m_overlay_enabled = false;
  float m_fov = 50.0f;
  float m_frame_colour[4] = {1.0f, 1.0f, 1.0f, 0.8f};  // r, g, b, a
  float m_near = 0.5f;
  float m_far = 15000.0f;
  uint32_t m_dirty = 0xFFFFFFFFu;
  Box3 m_gizmo_bounds{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
  Plane m_planes[6]{};
  Matrix4 m_view;
  Matrix4 m_projection;
  Matrix4 m_inverse_projection;
  float m_window[4] = {0, 0, 0, 0};  // near-plane window x0, y0, x1, y1
  FloatRect m_viewport{0, 0, 0, 0};
  Point3 m_corners[8]{};
};

INode* create_camera();
