// Render instances: the mesh-drawing part and the three node classes.
//
// Sections:
//   1. CMeshDrawingPart
//   2. CMeshRenderInstance
//   3. CRenderInstanceBase, CRenderInstance
//   4. CGenericRenderInstance
//   5. Creators
#include "scene/render_objects/render_instance.h"

#include "mesh/producers/mesh_producer.h"
#include "node/geometry/geometry.h"
#include "node/registry/registered_classes.h"
#include "scene/transform_node.h"

namespace {

// Scale passed with the identity matrix when a mesh render instance has no usable matrix input, so
// the mesh is drawn unscaled at the origin.
const Vector3 kUnitScale{1.0f, 1.0f, 1.0f};

// The matrix is built once, on the first call, by the lambda; callers get a reference to that one
// static copy, so draw can hold it for the whole call.
const Matrix4& identity() {
  static const Matrix4 matrix = [] {
    Matrix4 m;
    set_identity_matrix(m);
    return m;
  }();
  return matrix;
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. CMeshDrawingPart
// ---------------------------------------------------------------------------

CMeshDrawingPart::CMeshDrawingPart(IMeshDrawingHost& host) : m_host(host) {
  // Each input link starts out reading output 0 of whatever source is linked later.
  for (InputLink& link : m_links) link.source_output = 0;
}

// Both mesh ports carry IMeshInput and are served by the same listener in input_data; only the
// "matrix" port takes an ITransformable.
const DescriptorTable& CMeshDrawingPart::inputs() {
  static const DescriptorTable table(nullptr, {port_entry("mesh", "input mesh", IMeshInput::iid()),
                                               port_entry("depreciate", "depreciated input", IMeshInput::iid()),
                                               port_entry("matrix", "input matrix", ITransformable::iid())});
  return table;
}

const DescriptorTable& CMeshDrawingPart::outputs() {
  static const DescriptorTable table(nullptr, {port_entry("instance", "instance", IRenderInstance::port_type_id())});
  return table;
}

// A notice through either mesh port lands in the same listener, so both feed one set of dirty
// flags; any other input index gets null.
void* CMeshDrawingPart::input_data(uint32_t input) {
  if (input == kMeshInput || input == kDepreciateInput) return static_cast<IMeshListener*>(&m_mesh_listener);
  if (input == kMatrixInput) return static_cast<IMatrixListener*>(&m_matrix_listener);
  return nullptr;
}

// Hands out pointers to member sub-objects without adding a reference; false leaves *out
// untouched, so each caller sets it to null itself before failing.
bool CMeshDrawingPart::query(REFIID riid, void** out) {
  if (is_equal_guid(riid, ISceneMouseHandler::iid())) {
    *out = static_cast<ISceneMouseHandler*>(&m_mouse);
  } else if (is_equal_guid(riid, IKeyboardHandler::iid())) {
    *out = static_cast<IKeyboardHandler*>(&m_keyboard);
  } else if (is_equal_guid(riid, IDeviceResource::iid())) {
    *out = static_cast<IDeviceResource*>(&m_device);
  } else if (is_equal_guid(riid, IMeshListener::iid())) {
    *out = static_cast<IMeshListener*>(&m_mesh_listener);
  } else if (is_equal_guid(riid, IMatrixListener::iid())) {
    *out = static_cast<IMatrixListener*>(&m_matrix_listener);
  } else if (is_equal_guid(riid, IRenderInstance::iid())) {
    *out = static_cast<IRenderInstance*>(&m_instance);
  } else {
    return false;
  }
  return true;
}

// Only the "mesh" port is read here; the "depreciate" port can still send notices but never
// supplies the mesh. Null when nothing is linked.
CMesh* CMeshDrawingPart::linked_mesh() {
  const InputLink& link = m_links[kMeshInput];
  if (!link.source) return nullptr;
  return CMeshProducer::read_mesh_input(&link);
}

ITransformable* CMeshDrawingPart::linked_transform() {
  const InputLink& link = m_links[kMatrixInput];
  if (!link.source) return nullptr;
  static const GUID matrix_type = make_interface_id(instance_key::kMatrixPortType);
  // The output's port type is checked first; a source whose output is of another type counts as no
  // transform.
  if (!CMeshProducer::output_has_type(link.source, link.source_output, matrix_type)) return nullptr;
  // Ask the node: what an output delivers is not always an interface.
  ITransformable* transform = nullptr;
  // A failed query gives null, so render falls back to the identity matrix and unit scale.
  if (FAILED(link.source->QueryInterface(ITransformable::iid(), reinterpret_cast<void**>(&transform)))) return nullptr;
  return transform;
}

void CMeshDrawingPart::draw_mesh(CRenderContext* context, const Matrix4& world, const Vector3& scale) {
  if (!has_mesh_source()) return;
  CMesh* mesh = linked_mesh();
  if (!mesh) return;
  // The owner is set again before every draw, so the data always names the node that is drawing
  // now.
  m_data.set_owner(m_host.drawing_node());
  m_data.draw(mesh, context, world, scale);
}

// Notices gather until the next draw: a second producer, or one that another
// consumer pulled in between, sends only its new bits.
void CMeshDrawingPart::MeshListener::on_input_changed(void*, uint32_t flags) {
  // add_dirty merges the flags with those not yet drawn instead of replacing them; only a notice
  // that carries 0x80 also tells the host its drawing changed.
  m_part.m_data.add_dirty(flags);
  if (flags & 0x80u) m_part.m_host.drawing_changed();
}

void CMeshDrawingPart::MatrixListener::on_matrix_changed(void*) {
  INode* node = m_part.m_host.drawing_node();
  // The bounds sent are whatever the data last computed; the matrix change itself does not
  // recompute them.
  const Box3* bounds = &m_part.m_data.bounds();
  notify_ancestor_bounds_changed(node, bounds);
}

void notify_ancestor_bounds_changed(INode* node, const Box3* bounds) {
  // A hostile document could make a parent chain loop: give up after a
  // depth no real scene reaches.
  INode* at = node;
  // The walk starts at node itself, so a node that is its own change listener is told first. The
  // first listener found gets the call and the walk stops; for example, a node without a listener
  // whose parent has one makes the parent receive bounds_changed(node, bounds). After 4096 steps
  // the walk stops and nobody is told.
  for (uint32_t depth = 0; at && depth < 4096; ++depth) {
    IChangeListener* listener = nullptr;
    if (SUCCEEDED(at->QueryInterface(IChangeListener::iid(), reinterpret_cast<void**>(&listener))) && listener) {
      listener->bounds_changed(node, bounds);
      return;
    }
    at = at->get_parent();
  }
}

// ---------------------------------------------------------------------------
// 2. CMeshRenderInstance
// ---------------------------------------------------------------------------

HRESULT CMeshRenderInstance::QueryInterface(REFIID riid, void** out) {
  // IUnknown and INode both resolve to the INode base, so both queries give the same pointer.
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = static_cast<INode*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IRenderable::iid())) {
    *out = static_cast<IRenderable*>(this);
    return S_OK;
  }
  // Anything the object does not answer itself goes to the drawing part; on a miss *out is cleared
  // here.
  if (m_part.query(riid, out)) return S_OK;
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

void CMeshRenderInstance::render(CRenderContext* context) {
  if (!m_part.has_mesh_source()) return;
  // The transform's scale is copied first, and its world matrix is read at draw time, so the
  // instance follows the linked node's latest pose.
  if (ITransformable* transform = m_part.linked_transform()) {
    const Vector3 scale = *transform->get_scale();
    m_part.render_instance()->draw(context, *transform->get_world_matrix(), scale);
  } else {
    m_part.render_instance()->draw(context, identity(), kUnitScale);
  }
}

// ---------------------------------------------------------------------------
// 3. CRenderInstanceBase, CRenderInstance
// ---------------------------------------------------------------------------

HRESULT CRenderInstanceBase::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // The render-object interfaces win; the mouse and keyboard handlers come from the virtual
  // getters and are returned even when a getter gives null.
  if (SUCCEEDED(CRenderObjectBase::QueryInterface(riid, out))) return S_OK;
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

HRESULT CRenderInstance::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // Order matters: the base's answers, including its handlers, take precedence over the part's
  // handlers of the same interfaces.
  if (SUCCEEDED(CRenderInstanceBase::QueryInterface(riid, out))) return S_OK;
  if (m_part.query(riid, out)) return S_OK;
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

void CRenderInstance::render(CRenderContext* context) {
  if (!m_part.has_mesh_source()) return;
  // Unlike the mesh render instance, this one draws at its own world matrix and scale and never
  // reads the matrix input.
  m_part.render_instance()->draw(context, m_world_matrix, m_scale);
}

// ---------------------------------------------------------------------------
// 4. CGenericRenderInstance
// ---------------------------------------------------------------------------

HRESULT CGenericRenderInstance::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (SUCCEEDED(CRenderObjectBase::QueryInterface(riid, out))) return S_OK;
  if (is_equal_guid(riid, IInstanceListener::iid())) {
    *out = static_cast<IInstanceListener*>(&m_listener);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

const DescriptorTable& CGenericRenderInstance::inputs() {
  static const DescriptorTable table(nullptr, {port_entry("render", "input mesh", IRenderInstance::iid())});
  return table;
}

IRenderInstance* CGenericRenderInstance::linked_instance() {
  if (!m_link.source) return nullptr;
  // The port type is confirmed before the output pointer is cast; an output of another type counts
  // as no link.
  if (!CMeshProducer::output_has_type(m_link.source, m_link.source_output, IRenderInstance::port_type_id()))
    return nullptr;
  return static_cast<IRenderInstance*>(m_link.source->get_output(m_link.source_output));
}

void CGenericRenderInstance::render(CRenderContext* context) {
  if (IRenderInstance* instance = linked_instance()) instance->draw(context, m_world_matrix, m_scale);
}

const Box3* CGenericRenderInstance::get_bounds() {
  // A unit cube centred on the origin is the fallback when nothing is linked, when the instance
  // gives no IRenderable, or when its bounds are null.
  static const Box3 unit{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
  if (IRenderInstance* instance = linked_instance()) {
    IRenderable* renderable = nullptr;
    if (SUCCEEDED(instance->QueryInterface(IRenderable::iid(), reinterpret_cast<void**>(&renderable))) &&
        renderable) {
      if (const Box3* bounds = renderable->get_bounds()) return bounds;
    }
  }
  return &unit;
}

bool CGenericRenderInstance::is_transparent() {
  if (IRenderInstance* instance = linked_instance()) {
    IRenderable* renderable = nullptr;
    if (SUCCEEDED(instance->QueryInterface(IRenderable::iid(), reinterpret_cast<void**>(&renderable))) &&
        renderable)
      return renderable->is_transparent();
  }
  // With nothing linked, the object counts as opaque.
  return false;
}

// ---------------------------------------------------------------------------
// 5. Creators
// ---------------------------------------------------------------------------

INode* create_mesh_render_instance() { return create_node_of<CMeshRenderInstance>(); }
// Each creator returns a new node of its class through create_node_of.
INode* create_render_instance() { return create_node_of<CRenderInstance>(); }
INode* create_generic_render_instance() { return create_node_of<CGenericRenderInstance>(); }
