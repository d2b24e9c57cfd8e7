// TRenderObject<MESH_GEN>: a render object that builds a small closed shape
// from a shape record into device buffers of its own, draws it with one
// material at its local matrix, and intersects pick rays with its faces.
// Not registered with the class registry: it exists only where code makes
// one (a camera's gizmo, the three process-wide objects below).
//
// Shapes (positions in the object's space; corner and face orders fix the
// index buffers):
//   RectFrustum  8 corners along the pick rays through the rectangle's
//                corners (record's projection = the unprojection, its view
//                = eye to world), near for 0-3, far for 4-7; faces near,
//                far, then the four sides
//   Point3Array  n points, one face through all of them, normal (0, 0, 1)
//   Box3         8 corners by corner code, the BoxCornerIterator faces
//   GridShape    {rows, columns}: (rows + 1) x columns vertices on the unit
//                sphere, rows x columns quads
// A face of m corners gives the fan (c0, c1, c2), (c0, c2, c3) ...; a shape
// with no triangle (fewer than 3 points, no record) makes no buffers and
// draws nothing. The parent's transform is not applied.
//
// Index
//   - GridShape, the shape functions
//   - TRenderObject
//   - process_render_objects: the three process-wide instances
#pragma once

#include <cstdint>
#include <vector>

#include "node/geometry/math_types.h"
#include "node/geometry/point_array.h"
#include "node/values/value_types.h"
#include "platform/d3d9/d3d9.h"
#include "render/material.h"
#include "scene/render_objects/render_object_base.h"

// The grid record: vertex (r, c), r = 0 ... rows, c = 0 ... columns - 1, at
// theta = pi r / rows, phi = 2 pi c / columns on the unit sphere.
struct GridShape {
  uint32_t rows = 0;
  uint32_t columns = 0;
};

// The geometry of a shape record, as TRenderObject reads it. A null record
// is the empty shape, except a null Box3, which is the unit box around the
// origin.
struct ShapeGeometry {
  std::vector<Point3> positions;
  std::vector<Vector3> normals;
  std::vector<Point2> uvs;
  std::vector<std::vector<uint32_t>> faces;  // vertex indices in corner order
  // Face plane normals for picking; null: computed from the corners.
  bool fixed_normal = false;
  Vector3 normal{0, 0, 1};
};
void build_shape(const RectFrustum* shape, ShapeGeometry& out);
void build_shape(const Point3Array* shape, ShapeGeometry& out);
void build_shape(const Box3* shape, ShapeGeometry& out);
void build_shape(const GridShape* shape, ShapeGeometry& out);

// The parts of TRenderObject that do not depend on the record.
class CRenderObjectCore : public CRenderObjectBase, public IDeviceResource {
 public:
  static constexpr uint32_t kClassKey = 80000;
  static constexpr const char* kClassName = "TRenderObject<MESH_GEN>";
  HALVREN_CLASS_ID(class_id, kClassKey)

  explicit CRenderObjectCore(tessaline::IMaterial* material);
  ~CRenderObjectCore() override;

  // IPositioned and IRenderable give the object, IDeviceResource its device
  // table; everything else (INode and ITransformable included) is refused.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  void* get_output(uint32_t) override { return static_cast<INode*>(this); }

  // IRenderable
  void render(CRenderContext* context) override;
  const Box3* get_bounds() override { return &m_bounds; }
  bool is_transparent() override { return m_material && m_material->is_transparent(); }
  void set_position(const Point3* position) override;
  void set_local_matrix(const Matrix4* matrix) override;
  void attribute_changed(uint32_t index) override;
  void changed() override { notify_change_with_bounds(); }
  // Intersects the ray (in the parent's space) with the faces; the nearest
  // face hit within 1e7 becomes the picked face. Answers 1 whatever the
  // outcome.
  uint32_t pick(const Ray* ray);

  // IDeviceResource
  void prepare(CRenderContext* context) override;
  void release() override { release_device(); }
  void reserved() override {}
  void release_device();

  bool hit() const { return m_hit != 0; }
  // The picked face, or the face count (no face) after a miss.
  uint32_t picked_face() const { return m_picked_face; }
  float picked_distance() const { return m_picked_distance; }
  IDirect3DVertexBuffer9* vertex_buffer() const { return m_vertex_buffer; }
  IDirect3DIndexBuffer9* index_buffer() const { return m_index_buffer; }
  uint32_t triangle_count() const { return m_triangle_count; }
  void set_material(tessaline::IMaterial* material) { m_material = material; }

 protected:
  // The shape as it stands (the record may have changed since).
  virtual void build_geometry(ShapeGeometry& out) const = 0;

 private:
  void update_inverse();

  Box3 m_bounds{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
  tessaline::IMaterial* m_material;  // not counted
  Matrix4 m_inverse_local;
  IDirect3DVertexBuffer9* m_vertex_buffer = nullptr;
  IDirect3DIndexBuffer9* m_index_buffer = nullptr;
  uint32_t m_vertex_count = 0;
  uint32_t m_triangle_count = 0;
  uint32_t m_picked_face = 0;
  float m_picked_distance = 0.0f;
  uint8_t m_hit = 0;
};

template <typename MESH_GEN>
class TRenderObject final : public CRenderObjectCore {
 public:
  explicit TRenderObject(MESH_GEN* shape = nullptr, tessaline::IMaterial* material = nullptr)
      : CRenderObjectCore(material), m_shape(shape) {}
  MESH_GEN* shape() const { return m_shape; }

 protected:
  void build_geometry(ShapeGeometry& out) const override { build_shape(m_shape, out); }

 private:
  MESH_GEN* m_shape;  // not owned
};

// The process-wide objects, made on the first call (CAppView::init calls it
// at start-up) and kept until exit: the four-point list over (0,0,0),
// (1,0,0), (1,1,0), (0,1,0) with a single colour (0.5, 0.5, 0.8, 0.5), and
// a box and a grid without record or material. They need no device: their
// buffers are made by prepare, which nothing calls for them.
struct ProcessRenderObjects {
  TRenderObject<Point3Array>* point_list;
  TRenderObject<Box3>* box;
  TRenderObject<GridShape>* grid;
};
const ProcessRenderObjects& process_render_objects();
// Whether the first call has happened (start-up's, in the program).
bool process_render_objects_built();
