// Render instances: the scene nodes that put a producer's mesh on the
// screen through RenderInstanceData, differing only in where the world
// matrix comes from.
//
//   CMeshRenderInstance (17)     plain node; world and scale from whatever
//                                transform is linked to "matrix"
//   CRenderInstance (803)        a render object: its own world matrix
//   CGenericRenderInstance (300) owns no mesh; draws the instance linked to
//                                "render" again at its own world matrix
//
// The mesh-drawing part (CMeshDrawingPart) is what the mesh-drawing classes
// share, the physical instances included: the ports ("instance" out;
// "mesh", "depreciate", "matrix" in), the input storage, the sub-objects
// that answer the node's interfaces, and the engine. A class holds one and
// answers IMeshDrawingHost.
//
// Links count only when they carry what their port names: "mesh" a mesh
// output (typed IMeshListener), "matrix" a transform's output (typed 812351)
// whose node answers ITransformable, "render" an instance output (typed
// 12313). Anything else reads as unlinked, so a document that links a
// material into "matrix" draws as if nothing were linked there.
//
// Index
//   1. Interfaces: IRenderInstance, IMatrixListener, IInstanceListener
//   2. IMeshDrawingHost and CMeshDrawingPart
//   3. CMeshRenderInstance
//   4. CRenderInstanceBase, CRenderInstance
//   5. CGenericRenderInstance
//   6. Creators
#pragma once

#include <cstdint>

#include "mesh/producers/mesh_interfaces.h"
#include "node/guid.h"
#include "node/scene_interfaces.h"
#include "node/table_node.h"
#include "scene/render_objects/render_instance_data.h"
#include "scene/render_objects/render_object_base.h"
#include "scene/input/scene_input_handlers.h"

class CMesh;

// ---------------------------------------------------------------------------
// 1. Interfaces
// ---------------------------------------------------------------------------

namespace instance_key {
constexpr uint32_t kRenderInstance = 12312;  // IRenderInstance; "render" inputs
constexpr uint32_t kInstancePortType = 12313;  // "instance" outputs
constexpr uint32_t kMatrixPortType = 812351;  // transforms' "matrix" outputs; IMatrixListener
}  // namespace instance_key

// What an "instance" output delivers: draw the instance's mesh at a world
// matrix with a scale.
class IRenderInstance : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, instance_key::kRenderInstance)
  HALVREN_INTERFACE_ID(port_type_id, instance_key::kInstancePortType)

  virtual void draw(CRenderContext* context, const Matrix4& world, const Vector3& scale) = 0;

 protected:
  ~IRenderInstance() = default;
};

// The listener of a "matrix" input.
class IMatrixListener : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, instance_key::kMatrixPortType)

  // The argument is not used.
  virtual void on_matrix_changed(void* unused) = 0;

 protected:
  ~IMatrixListener() = default;
};

// The listener of a generic instance's "render" input; nothing calls it.
class IInstanceListener : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, instance_key::kInstancePortType)

  virtual void on_instance_changed(void* unused) = 0;

 protected:
  ~IInstanceListener() = default;
};

// ---------------------------------------------------------------------------
// 2. IMeshDrawingHost and CMeshDrawingPart
// ---------------------------------------------------------------------------

// What the mesh-drawing part needs of the node that holds it.
class IMeshDrawingHost {
 public:
  // The node: the sub-objects' query and counts go to it, and the matrix
  // notice walks up from it.
  virtual INode* drawing_node() = 0;
  // The node's change notice (a producer reported a new material).
  virtual void drawing_changed() = 0;
  // IRenderInstance::draw. The mesh instances draw the linked mesh
  // (CMeshDrawingPart::draw_mesh); the physical ones replace it.
  virtual void drawing_draw(CRenderContext* context, const Matrix4& world, const Vector3& scale) = 0;

 protected:
  ~IMeshDrawingHost() = default;
};

class CMeshDrawingPart final : public SceneHitTarget {
 public:
  enum Input : uint32_t { kMeshInput = 0, kDepreciateInput = 1, kMatrixInput = 2 };

  explicit CMeshDrawingPart(IMeshDrawingHost& host);
  CMeshDrawingPart(const CMeshDrawingPart&) = delete;
  CMeshDrawingPart& operator=(const CMeshDrawingPart&) = delete;

  // "mesh" and "depreciate" (typed IMeshInput), "matrix" (ITransformable);
  // "instance" (12313).
  static const DescriptorTable& inputs();
  static const DescriptorTable& outputs();
  InputLink* input_storage(uint32_t input) { return input < 3 ? &m_links[input] : nullptr; }
  // The port data of input i: the mesh listener for 0 and 1, the matrix
  // listener for 2; producers record it and tell the instance through it.
  void* input_data(uint32_t input);
  // What "instance" delivers.
  void* instance_output() { return static_cast<IRenderInstance*>(&m_instance); }

  // Answers ISceneMouseHandler (key 3), IKeyboardHandler, IDeviceResource,
  // IMeshListener, IMatrixListener and IRenderInstance with the sub-objects;
  // false, touching nothing, for any other identifier.
  bool query(REFIID riid, void** out);

  // Whether "mesh" names a source node (a local value alone is not drawn).
  bool has_mesh_source() const { return m_links[kMeshInput].source != nullptr; }
  // The mesh of the "mesh" source, null unless the source's output is a
  // mesh output.
  CMesh* linked_mesh();
  // The transform linked to "matrix", null unless it is a transform
  // output whose node answers ITransformable.
  ITransformable* linked_transform();
  // The default IRenderInstance::draw: the linked mesh through the engine.
  void draw_mesh(CRenderContext* context, const Matrix4& world, const Vector3& scale);

  RenderInstanceData& data() { return m_data; }
  uint8_t hover() const { return m_mouse.hover(); }
  ISceneMouseHandler* mouse() { return &m_mouse; }
  IKeyboardHandler* keyboard() { return &m_keyboard; }
  IDeviceResource* device_resource() { return &m_device; }
  IMeshListener* mesh_listener() { return &m_mesh_listener; }
  IMatrixListener* matrix_listener() { return &m_matrix_listener; }
  IRenderInstance* render_instance() { return &m_instance; }

  // SceneHitTarget: instances take no part in scene picking: the distance
  // test never hits (so nothing is ever the nearest), the plain one does.
  bool hit_test(const Ray&, float*) override { return false; }
  bool hit_test(const Ray&) override { return true; }

 private:
  // Query, add-ref and release of every sub-object go to the node.
  template <typename Interface>
  class SubObject : public Interface {
   public:
    explicit SubObject(CMeshDrawingPart& part) : m_part(part) {}
    HRESULT QueryInterface(REFIID riid, void** out) override {
      return m_part.m_host.drawing_node()->QueryInterface(riid, out);
    }
    LONG AddRef() override { return m_part.m_host.drawing_node()->AddRef(); }
    LONG Release() override { return m_part.m_host.drawing_node()->Release(); }

   protected:
    CMeshDrawingPart& m_part;
  };
  class DeviceResource final : public SubObject<IDeviceResource> {
   public:
    using SubObject::SubObject;
    // After a device reset the next draw builds every buffer again.
    void prepare(CRenderContext*) override { m_part.m_data.add_dirty(0xFFFFFFFFu); }
    void release() override {}
    void reserved() override {}
  };
  class MeshListener final : public SubObject<IMeshListener> {
   public:
    using SubObject::SubObject;
    void on_input_changed(void* data, uint32_t flags) override;
    size_t get_memory_size() override { return 0; }
  };
  class MatrixListener final : public SubObject<IMatrixListener> {
   public:
    using SubObject::SubObject;
    void on_matrix_changed(void* unused) override;
  };
  class Instance final : public SubObject<IRenderInstance> {
   public:
    using SubObject::SubObject;
    void draw(CRenderContext* context, const Matrix4& world, const Vector3& scale) override {
      m_part.m_host.drawing_draw(context, world, scale);
    }
  };

  IMeshDrawingHost& m_host;
  DefaultSceneMouseHandler m_mouse{*this};
  DefaultKeyboardHandler m_keyboard;
  DeviceResource m_device{*this};
  MeshListener m_mesh_listener{*this};
  MatrixListener m_matrix_listener{*this};
  Instance m_instance{*this};
  InputLink m_links[3];
  RenderInstanceData m_data;
};

// Tells the first ancestor of node that answers IChangeListener (walking
// through plain nodes) that node's bounds moved; nothing when none does.
void notify_ancestor_bounds_changed(INode* node, const Box3* bounds);

// ---------------------------------------------------------------------------
// 3. CMeshRenderInstance
// ---------------------------------------------------------------------------
class CMeshRenderInstance : public CTableNode, public IRenderable, public IMeshDrawingHost {
 public:
  static constexpr uint32_t kClassKey = 17;
  static constexpr const char* kClassName = "CMeshRenderInstance";
  static const GUID& class_id() {
    static const GUID id = make_special_class_id(0, 0, 0, kClassKey);
    return id;
  }

  CMeshRenderInstance() = default;

  // IUnknown, IRenderable, INode: the node; then the part's sub-objects.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  const DescriptorTable* input_table() override { return &CMeshDrawingPart::inputs(); }
  const DescriptorTable* output_table() override { return &CMeshDrawingPart::outputs(); }
  InputLink* get_input_storage(uint32_t input) override { return m_part.input_storage(input); }
  void* get_input_data(uint32_t input) override { return m_part.input_data(input); }
  void* get_output(uint32_t) override { return m_part.instance_output(); }

  // IRenderable. render draws at the linked transform's world matrix and
  // scale, or at the identity and (1, 1, 1) without one.
  void render(CRenderContext* context) override;
  const Box3* get_bounds() override { return &m_part.data().bounds(); }
  bool is_transparent() override { return m_part.data().is_transparent(); }
  void parent_matrix_changed(const Matrix4*) override {}
  // Tells the parent, with the bounds.
  void changed() { notify_parent_of_change(this, get_bounds()); }

  CMeshDrawingPart& part() { return m_part; }

  // IMeshDrawingHost
  INode* drawing_node() override { return this; }
  void drawing_changed() override { changed(); }
  void drawing_draw(CRenderContext* context, const Matrix4& world, const Vector3& scale) override {
    m_part.draw_mesh(context, world, scale);
  }

 private:
  CMeshDrawingPart m_part{*this};
};

// ---------------------------------------------------------------------------
// 4. CRenderInstanceBase, CRenderInstance
// ---------------------------------------------------------------------------

// A render object that answers the scene's mouse and keyboard interfaces
// with sub-objects its class supplies.
class CRenderInstanceBase : public CRenderObjectBase {
 public:
  // What CRenderObjectBase answers, then ISceneMouseHandler (key 3) and
  // IKeyboardHandler.
  HRESULT QueryInterface(REFIID riid, void** out) override;

 protected:
  virtual ISceneMouseHandler* scene_mouse_handler() = 0;
  virtual IKeyboardHandler* keyboard_handler() = 0;
};

class CRenderInstance : public CRenderInstanceBase, public IMeshDrawingHost {
 public:
  static constexpr uint32_t kClassKey = 803;
  static constexpr const char* kClassName = "CRenderInstance";
  static const GUID& class_id() {
    static const GUID id = make_special_class_id(0, 0, 0, kClassKey);
    return id;
  }

  CRenderInstance() = default;

  // What CRenderInstanceBase answers, then the part's sub-objects.
  HRESULT QueryInterface(REFIID riid, void** out) override;

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  const DescriptorTable* input_table() override { return &CMeshDrawingPart::inputs(); }
  const DescriptorTable* output_table() override { return &CMeshDrawingPart::outputs(); }
  InputLink* get_input_storage(uint32_t input) override { return m_part.input_storage(input); }
  void* get_input_data(uint32_t input) override { return m_part.input_data(input); }
  void* get_output(uint32_t) override { return m_part.instance_output(); }

  // Draws at its own world matrix and scale; "matrix" takes no part.
  void render(CRenderContext* context) override;
  const Box3* get_bounds() override { return &m_part.data().bounds(); }
  bool is_transparent() override { return m_part.data().is_transparent(); }
  void changed() override { notify_change_with_bounds(); }

  CMeshDrawingPart& part() { return m_part; }

  // IMeshDrawingHost
  INode* drawing_node() override { return this; }
  void drawing_changed() override { changed(); }
  void drawing_draw(CRenderContext* context, const Matrix4& world, const Vector3& scale) override {
    m_part.draw_mesh(context, world, scale);
  }

 protected:
  ISceneMouseHandler* scene_mouse_handler() override { return m_part.mouse(); }
  IKeyboardHandler* keyboard_handler() override { return m_part.keyboard(); }

 private:
  CMeshDrawingPart m_part{*this};
};

// ---------------------------------------------------------------------------
// 5. CGenericRenderInstance
// ---------------------------------------------------------------------------
class CGenericRenderInstance : public CRenderObjectBase {
 public:
  static constexpr uint32_t kClassKey = 300;
  static constexpr const char* kClassName = "CGenericRenderInstance";
  HALVREN_CLASS_ID(class_id, kClassKey)

  CGenericRenderInstance() = default;

  // What CRenderObjectBase answers; 12313: the input listener.
  HRESULT QueryInterface(REFIID riid, void** out) override;

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_link : nullptr; }
  void* get_input_data(uint32_t input) override {
    return input == 0 ? static_cast<IInstanceListener*>(&m_listener) : nullptr;
  }

  // Draws the linked instance at this node's world matrix (its local
  // transform under a parent that is not transformable) and scale.
  void render(CRenderContext* context) override;
  // The linked instance's bounds, or the unit box without one.
  const Box3* get_bounds() override;
  bool is_transparent() override;
  void changed() override { notify_change_with_bounds(); }

  // The instance linked to "render", null unless the link comes from an
  // "instance" output.
  IRenderInstance* linked_instance();

 private:
  class Listener final : public IInstanceListener {
   public:
    explicit Listener(CGenericRenderInstance& owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner.QueryInterface(riid, out); }
    LONG AddRef() override { return m_owner.AddRef(); }
    LONG Release() override { return m_owner.Release(); }
    void on_instance_changed(void*) override {}

   private:
    CGenericRenderInstance& m_owner;
  };

  Listener m_listener{*this};
  InputLink m_link{nullptr, nullptr, 0};
};

// ---------------------------------------------------------------------------
// 6. Creators
// ---------------------------------------------------------------------------
INode* create_mesh_render_instance();
INode* create_render_instance();
INode* create_generic_render_instance();
