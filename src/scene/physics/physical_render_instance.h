// Physical render instances: render instances that are also physics
// objects. They draw the mesh linked to "mesh" with the shared mesh-drawing
// part and, every time that mesh changed, rebuild their collision shape
// from it (and, for the dynamic class, a rigid body with a box mass).
//
//   CStaticPhysicalRenderObjectBase  over CPhysicalObjectBase: no body;
//                                    base of CStaticPhysicalRenderInstance
//   CPhysicalRenderObjectBase        over CDynamicPhysicalObjectBase; base
//                                    of CPhysicalRenderInstance and of the
//                                    render group
//
// Shapes and bodies are made only by a draw with a changed mesh (a new
// instance counts as changed), and only under a scene: an instance never
// drawn takes no part in the physics. A rebuild destroys the old shape and
// body first, so velocities start again from rest. Under a parent that
// carries members' shapes on a body of its own (attach_physics answers 1)
// a dynamic instance makes no body.
//
// Index
//   1. The two intermediate bases
//   2. CStaticPhysicalRenderInstance, CPhysicalRenderInstance
//   3. Creators
#pragma once

#include <cstdint>

#include "scene/physics/physics_object.h"
#include "scene/render_objects/render_instance.h"
#include "scene/input/scene_input_handlers.h"

// ---------------------------------------------------------------------------
// 1. The two intermediate bases
// ---------------------------------------------------------------------------

// What both intermediate bases add to their physics base: the mouse and
// keyboard sub-objects (a class may supply its own), the change notice to
// the parent, and no ports. The physics base's binary record is the node's
// base record.
template <class PhysicsBase>
class TPhysicalRenderObject : public PhysicsBase, public SceneHitTarget {
 public:
  // What the physics base answers, then ISceneMouseHandler (key 3) and
  // IKeyboardHandler.
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (PhysicsBase::QueryInterface(riid, out) == S_OK) return S_OK;
    if (is_equal_guid(riid, ISceneMouseHandler::iid())) {
      *out = scene_mouse_handler();
    } else if (is_equal_guid(riid, IKeyboardHandler::iid())) {
      *out = keyboard_handler();
    } else {
      *out = nullptr;
      return E_QUERY_NOINTERFACE;
    }
    return S_OK;
  }

  // The parent hears of the change with this object's bounds.
  void changed() override { notify_parent_of_change(this, this->get_bounds()); }

  virtual ISceneMouseHandler* scene_mouse_handler() { return &m_mouse; }
  virtual IKeyboardHandler* keyboard_handler() { return &m_keyboard; }

 private:
  DefaultSceneMouseHandler m_mouse{*this};
  DefaultKeyboardHandler m_keyboard;
};

class CStaticPhysicalRenderObjectBase : public TPhysicalRenderObject<CPhysicalObjectBase> {};
class CPhysicalRenderObjectBase : public TPhysicalRenderObject<CDynamicPhysicalObjectBase> {};

// ---------------------------------------------------------------------------
// 2. The instance classes
// ---------------------------------------------------------------------------

// The mesh-drawing ports, sub-objects and engine of both classes, and the
// shape data that goes with the engine's triangle list.
template <class Base>
class TPhysicalRenderInstance : public Base, public IMeshDrawingHost {
 public:
  ~TPhysicalRenderInstance() override {
    // The triangle-mesh data lives in the part, which goes before the
    // physics base: detach while both are here.
    this->detach_physics();
  }

  // What the base answers, then the part's sub-objects (ISceneMouseHandler
  // and IKeyboardHandler are the part's).
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (Base::QueryInterface(riid, out) == S_OK) return S_OK;
    if (m_part.query(riid, out)) return S_OK;
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }

  const DescriptorTable* input_table() override { return &CMeshDrawingPart::inputs(); }
  const DescriptorTable* output_table() override { return &CMeshDrawingPart::outputs(); }
  InputLink* get_input_storage(uint32_t input) override { return m_part.input_storage(input); }
  void* get_input_data(uint32_t input) override { return m_part.input_data(input); }
  void* get_output(uint32_t) override { return m_part.instance_output(); }

  // Draws at the physics world matrix with the scale attribute.
  void render(CRenderContext* context) override {
    if (!m_part.has_mesh_source()) return;
    m_part.render_instance()->draw(context, this->m_world_matrix, this->m_scale);
  }
  const Box3* get_bounds() override { return &m_part.data().bounds(); }
  bool is_transparent() override { return m_part.data().is_transparent(); }

  ISceneMouseHandler* scene_mouse_handler() override { return m_part.mouse(); }
  IKeyboardHandler* keyboard_handler() override { return m_part.keyboard(); }

  CMeshDrawingPart& part() { return m_part; }

  // IMeshDrawingHost
  INode* drawing_node() override { return this; }
  void drawing_changed() override { this->changed(); }

 protected:
  void release_shape_data() override { destroy_triangle_mesh_data(m_part.data()); }
  // The instance alone: its shape and body are built again at its next
  // draw from the drawing data as it is.
  void mark_physics_dirty() override { m_part.data().add_own_dirty(0xFFFFFFFFu); }
  // Draws the linked mesh; answers the mesh when the draw rebuilt it (the
  // shape must follow), else null.
  CMesh* draw_and_note_rebuild(CRenderContext* context, const Matrix4& world, const Vector3& scale);
  // A new shape for the mesh in the scene's space, its data set to this
  // object; null (logged) when the pose or the shape is one the physics
  // cannot take.
  dGeomID make_shape(CScene* scene, CMesh* mesh, const Vector3& scale);

  CMeshDrawingPart m_part{*this};
};

class CStaticPhysicalRenderInstance : public TPhysicalRenderInstance<CStaticPhysicalRenderObjectBase> {
 public:
  static constexpr uint32_t kClassKey = 12359123;
  static constexpr const char* kClassName = "CStaticPhysicalRenderInstance";
  static const GUID& class_id() {
    static const GUID id = make_special_class_id(2, 23, 1231, kClassKey);
    return id;
  }

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }

  // The draw, then after a rebuild: a new fixed shape (no body), the
  // parent told of the bounds and asked to attach it.
  void drawing_draw(CRenderContext* context, const Matrix4& world, const Vector3& scale) override;
};

class CPhysicalRenderInstance : public TPhysicalRenderInstance<CPhysicalRenderObjectBase> {
 public:
  static constexpr uint32_t kClassKey = 12354123;
  static constexpr const char* kClassName = "CPhysicalRenderInstance";
  static const GUID& class_id() {
    static const GUID id = make_special_class_id(2, 23, 1231, kClassKey);
    return id;
  }

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }

  // The draw, then after a rebuild: a new shape and, unless the parent
  // carries it, a new body with the box mass of the bounds.
  void drawing_draw(CRenderContext* context, const Matrix4& world, const Vector3& scale) override;
};

// ---------------------------------------------------------------------------
// 3. Creators
// ---------------------------------------------------------------------------
INode* create_static_physical_render_instance();
INode* create_physical_render_instance();
