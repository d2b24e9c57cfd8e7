// TRenderObject: the four shapes, buffers, drawing and picking.
//
// Sections:
//   1. Shapes
//   2. Queries and matrices
//   3. Device buffers and drawing
//   4. Picking
//   5. Process-wide objects
#include "scene/render_objects/render_object.h"

#include <atomic>

#include <cmath>
#include <cstring>
#include <numbers>

#include "node/geometry/box_corners.h"
#include "node/geometry/geometry.h"
#include "node/geometry/rays.h"
#include "render/materials/simple_materials.h"
#include "render/render_context.h"

namespace {

// Releases the reference only when one is held, then nulls the pointer, so a second call
// (release_device after a failed prepare, then again from the destructor) does nothing.
template <typename T>
void release_com(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// The two coordinates kept when the dominant axis is dropped.
void drop_axis(const Point3& p, int axis, float& u, float& v) {
  // Only the low two bits of the code count: 0 keeps (z, y), 1 keeps (x, z), and any other value
  // keeps (x, y). A point and a face's corners must be projected with the same code for pick's
  // edge test to compare them.
  switch (axis & 3) {
    case 0: u = p.z; v = p.y; break;
    case 1: u = p.x; v = p.z; break;
    default: u = p.x; v = p.y; break;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. Shapes
// ---------------------------------------------------------------------------

void build_shape(const RectFrustum* shape, ShapeGeometry& out) {
  // out is reset first, so a null shape leaves empty geometry that prepare skips and pick never
  // hits. Corners 0 to 3 lie on the near plane and 4 to 7 on the far plane, each along the pick
  // ray through rect corner k % 4.
  out = ShapeGeometry{};
  if (!shape) return;
  const FloatRect& r = shape->rect;
  const Vector2 corners[4] = {{r.left, r.bottom}, {r.right, r.bottom}, {r.right, r.top}, {r.left, r.top}};
  for (uint32_t k = 0; k < 8; ++k) {
    Ray ray;
    make_pick_ray(ray, corners[k % 4], shape->projection, shape->view);
    const float distance = k < 4 ? shape->near_plane : shape->far_plane;
    Point3 p{ray.origin.x + ray.direction.x * distance, ray.origin.y + ray.direction.y * distance,
             ray.origin.z + ray.direction.z * distance};
    // The normal is the corner's own position, normalised, so it points away from the origin
    // rather than across a face.
    Vector3 n{p.x, p.y, p.z};
    vec3_normalize(n);
    out.positions.push_back(p);
    out.normals.push_back(n);
    out.uvs.push_back({0, 0});
  }
  // Two end quads, then four sides that join corner i, its far twin i + 4, and the next corner;
  // for i = 3, j wraps to 0 and the face is {3, 7, 4, 0}.
  out.faces = {{0, 1, 2, 3}, {4, 5, 6, 7}};
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t j = (i + 1) % 4;
    out.faces.push_back({i, i + 4, j + 4, j});
  }
}

// All points form one face in their given order. The fixed +z normal is what pick uses for this
// shape instead of computing Newell's normal.
void build_shape(const Point3Array* shape, ShapeGeometry& out) {
  out = ShapeGeometry{};
  out.fixed_normal = true;
  out.normal = Vector3{0, 0, 1};
  if (!shape || shape->count() == 0) return;
  std::vector<uint32_t> face;
  for (uint32_t i = 0; i < shape->count(); ++i) {
    out.positions.push_back((*shape)[i]);
    out.normals.push_back({0, 0, 1});
    out.uvs.push_back({0, 0});
    face.push_back(i);
  }
  out.faces.push_back(std::move(face));
}

// A null box gives the unit cube centred on the origin. Faces index positions by corner code, so
// corner code c must name the point box_corner gives for c.
void build_shape(const Box3* shape, ShapeGeometry& out) {
  out = ShapeGeometry{};
  static const Box3 unit{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
  const Box3& box = shape ? *shape : unit;
  static const Point2 uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (uint32_t c = 0; c < 8; ++c) {
    const Point3 p = box_corner(box, c);
    Vector3 n{p.x, p.y, p.z};
    vec3_normalize(n);
    out.positions.push_back(p);
    out.normals.push_back(n);
    out.uvs.push_back(uvs[c % 4]);
  }
  // Face f starts the iterator at corner 4 * f and takes four corner codes in turn.
  for (uint32_t f = 0; f < 6; ++f) {
    BoxCornerIterator it;
    it.init(4 * f, &box);
    std::vector<uint32_t> face;
    for (int k = 0; k < 4; ++k, it.next()) face.push_back(it.corner_code());
    out.faces.push_back(std::move(face));
  }
}

// Builds a unit sphere of rows + 1 rings, each with columns points; theta runs from 0 to pi, so
// the first and last rings collapse onto the poles, and faces touching them repeat a point.
void build_shape(const GridShape* shape, ShapeGeometry& out) {
  out = ShapeGeometry{};
  if (!shape || shape->rows == 0 || shape->columns == 0) return;
  // Small shapes only: a record of absurd size builds nothing.
  if (uint64_t{shape->rows + 1} * shape->columns > (uint64_t{1} << 20)) return;
  // For example, rows = 2 and columns = 4 give 12 points and 8 faces. Since the radius is 1, each
  // position doubles as its normal.
  const uint32_t rows = shape->rows, columns = shape->columns;
  for (uint32_t r = 0; r <= rows; ++r) {
    const double theta = std::numbers::pi * r / rows;
    for (uint32_t c = 0; c < columns; ++c) {
      const double phi = 2 * std::numbers::pi * c / columns;
      const Point3 p{float(std::sin(theta) * std::cos(phi)), float(std::cos(theta)),
                     float(std::sin(theta) * std::sin(phi))};
      out.positions.push_back(p);
      out.normals.push_back(Vector3{p.x, p.y, p.z});
      out.uvs.push_back({float(c) / columns, float(r) / rows});
    }
  }
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < columns; ++c) {
      // c1 wraps the last column back to column 0, closing each ring.
      const uint32_t c1 = (c + 1) % columns;
      out.faces.push_back({r * columns + c, r * columns + c1, (r + 1) * columns + c1, (r + 1) * columns + c});
    }
  }
}

// ---------------------------------------------------------------------------
// 2. Queries and matrices
// ---------------------------------------------------------------------------

CRenderObjectCore::CRenderObjectCore(tessaline::IMaterial* material) : m_material(material) {
  // Starts at identity so pick works before any matrix has been set.
  set_identity_matrix(m_inverse_local);
}

CRenderObjectCore::~CRenderObjectCore() { release_device(); }

HRESULT CRenderObjectCore::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IPositioned::iid())) {
    *out = static_cast<IPositioned*>(this);
  } else if (is_equal_guid(riid, IRenderable::iid())) {
    *out = static_cast<IRenderable*>(this);
  } else if (is_equal_guid(riid, IDeviceResource::iid())) {
    *out = static_cast<IDeviceResource*>(this);
  } else {
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  return S_OK;
}

// Position, matrix and attribute changes each recompute the inverse that pick uses to bring rays
// into local space.
void CRenderObjectCore::set_position(const Point3* position) {
  CRenderObjectBase::set_position(position);
  update_inverse();
}

void CRenderObjectCore::set_local_matrix(const Matrix4* matrix) {
  CRenderObjectBase::set_local_matrix(matrix);
  update_inverse();
}

void CRenderObjectCore::attribute_changed(uint32_t index) {
  CRenderObjectBase::attribute_changed(index);
  update_inverse();
}

void CRenderObjectCore::update_inverse() {
  // A singular matrix falls back to identity, so pick then tests the ray unchanged.
  if (!matrix_inverse(m_inverse_local, m_local_matrix)) set_identity_matrix(m_inverse_local);
}

// ---------------------------------------------------------------------------
// 3. Device buffers and drawing
// ---------------------------------------------------------------------------

void CRenderObjectCore::prepare(CRenderContext* context) {
  // Releasing first means a missing device or an empty shape leaves no buffers and zero counts,
  // which render treats as nothing to draw.
  release_device();
  if (!context || !context->get_device()) return;
  IDirect3DDevice9* device = context->get_device();
  ShapeGeometry shape;
  build_geometry(shape);
  uint32_t triangles = 0;
  // Each face of n corners is fanned into n - 2 triangles: a box's six quads give 12.
  for (const auto& face : shape.faces)
    if (face.size() >= 3) triangles += static_cast<uint32_t>(face.size() - 2);
  // Fewer than 3 points make no triangle: nothing to build or draw.
  if (triangles == 0 || shape.positions.empty()) return;

  const uint32_t vertices = static_cast<uint32_t>(shape.positions.size());
  // 32 bytes per vertex, matching the eight floats written below and FVF 0x112 (position, normal,
  // one texture coordinate).
  if (SUCCEEDED(device->CreateVertexBuffer(vertices * 32, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, 0x112,
                                           D3DPOOL_DEFAULT, &m_vertex_buffer, nullptr)) &&
      m_vertex_buffer) {
    void* locked = nullptr;
    if (SUCCEEDED(m_vertex_buffer->Lock(0, 0, &locked, 0)) && locked) {
      auto* out = static_cast<float*>(locked);
      // Every build_shape pushes one normal and one uv per position, so the three arrays index
      // alike.
      for (uint32_t i = 0; i < vertices; ++i, out += 8) {
        const Point3& p = shape.positions[i];
        const Vector3& n = shape.normals[i];
        const Point2& uv = shape.uvs[i];
        const float v[8] = {p.x, p.y, p.z, n.x, n.y, n.z, uv.u, uv.v};
        std::memcpy(out, v, sizeof v);
      }
      m_vertex_buffer->Unlock();
    }
  } else {
    m_vertex_buffer = nullptr;
  }
  // 12 bytes is three 32-bit indices per triangle.
  if (SUCCEEDED(device->CreateIndexBuffer(triangles * 12, 0, D3DFMT_INDEX32, D3DPOOL_DEFAULT, &m_index_buffer,
                                          nullptr)) &&
      m_index_buffer) {
    void* locked = nullptr;
    if (SUCCEEDED(m_index_buffer->Lock(0, 0, &locked, 0)) && locked) {
      auto* out = static_cast<uint32_t*>(locked);
      // A fan from the face's first corner: the quad {0, 1, 2, 3} becomes (0, 1, 2) and (0, 2, 3),
      // keeping the face's winding. The count matches the size - 2 per face summed above.
      for (const auto& face : shape.faces) {
        for (size_t k = 2; k < face.size(); ++k) {
          *out++ = face[0];
          *out++ = face[k - 1];
          *out++ = face[k];
        }
      }
      m_index_buffer->Unlock();
    }
  } else {
    m_index_buffer = nullptr;
  }
  m_vertex_count = vertices;
  m_triangle_count = triangles;
}

void CRenderObjectCore::release_device() {
  release_com(m_vertex_buffer);
  release_com(m_index_buffer);
  m_vertex_count = 0;
  m_triangle_count = 0;
}

void CRenderObjectCore::render(CRenderContext* context) {
  // Draws only with a material, a context and at least one triangle. The begin and end calls
  // bracket the state settings and the single indexed draw.
  if (!m_material || !context || m_triangle_count == 0) return;
  IDirect3DDevice9* device = context->get_device();
  context->set_world(0, m_local_matrix);
  m_material->begin(context);
  device->SetFVF(0x112);
  device->SetIndices(m_index_buffer);
  // The stride of 32 must match the vertex layout written in prepare.
  device->SetStreamSource(0, m_vertex_buffer, 0, 32);
  device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_vertex_count, 0, m_triangle_count);
  m_material->end();
}

// ---------------------------------------------------------------------------
// 4. Picking
// ---------------------------------------------------------------------------

uint32_t CRenderObjectCore::pick(const Ray* ray) {
  // Geometry is built again for each pick rather than read back from the device buffers. A picked
  // face equal to the face count means no hit.
  ShapeGeometry shape;
  build_geometry(shape);
  const uint32_t faces = static_cast<uint32_t>(shape.faces.size());
  m_hit = 0;
  m_picked_face = faces;
  if (!ray) return 1;
  Ray local;
  // The origin is mapped as a point and the direction as a vector. Because of this, t on the local
  // ray is the same parameter as on the world ray.
  vec3_transform_coord(local.origin, ray->origin, m_inverse_local);
  vec3_transform_normal(local.direction, ray->direction, m_inverse_local);

  // Only hits nearer than 1e7 count, and each accepted hit lowers the bound, so the nearest face
  // wins.
  float best = 1e7f;
  for (uint32_t f = 0; f < faces; ++f) {
    const auto& face = shape.faces[f];
    if (face.size() < 3) continue;
    Vector3 n = shape.normal;
    if (!shape.fixed_normal) {
      // Newell's normal: right for any planar face, zero for a degenerate one.
      n = Vector3{0, 0, 0};
      for (size_t k = 0; k < face.size(); ++k) {
        const Point3& a = shape.positions[face[k]];
        const Point3& b = shape.positions[face[(k + 1) % face.size()]];
        n.x += (a.y - b.y) * (a.z + b.z);
        n.y += (a.z - b.z) * (a.x + b.x);
        n.z += (a.x - b.x) * (a.y + b.y);
      }
      vec3_normalize(n);
    }
    const Point3& c0 = shape.positions[face[0]];
    // d puts the plane through the face's first corner; t then solves n·(origin + t·direction) + d
    // = 0.
    const float d = -(n.x * c0.x + n.y * c0.y + n.z * c0.z);
    const float denominator = vec3_dot(n, local.direction);
    // A ray parallel to the plane, or a zero normal giving NaN, is skipped.
    if (denominator == 0.0f || !std::isfinite(denominator)) continue;
    const float t = -(vec3_dot(n, local.origin) + d) / denominator;
    // The negated comparisons also reject a NaN t, and hits behind the origin.
    if (!(t >= 0.0f) || !(t < best)) continue;
    const Point3 p{local.origin.x + t * local.direction.x, local.origin.y + t * local.direction.y,
                   local.origin.z + t * local.direction.z};
    // The inside test runs in 2D with the dominant axis dropped. Each edge's cross product gives
    // the point's side. A point on the inside of a convex face, of either winding, never meets
    // both signs. Edges with a zero side count for neither sign.
    const int axis = dominant_axis_code(n);
    float pu, pv;
    drop_axis(p, axis, pu, pv);
    bool positive = false, negative = false;
    for (size_t k = 0; k < face.size(); ++k) {
      float au, av, bu, bv;
      drop_axis(shape.positions[face[k]], axis, au, av);
      drop_axis(shape.positions[face[(k + 1) % face.size()]], axis, bu, bv);
      const float side = (bu - au) * (pv - av) - (bv - av) * (pu - au);
      if (side > 0) positive = true;
      if (side < 0) negative = true;
    }
    if (positive && negative) continue;
    best = t;
    m_hit = 1;
    m_picked_face = f;
    m_picked_distance = t;
  }
  // With no hit, the face stays at the count, which matches no face index.
  if (!m_hit) m_picked_face = faces;
  return 1;
}

// ---------------------------------------------------------------------------
// 5. Process-wide objects
// ---------------------------------------------------------------------------

namespace {
// Set only after the objects exist, so callers can ask whether they are built without building
// them.
std::atomic<bool> g_process_render_objects_built{false};
}  // namespace

bool process_render_objects_built() { return g_process_render_objects_built.load(); }

const ProcessRenderObjects& process_render_objects() {
  // Made once and never freed: they live until the process ends.
  static const ProcessRenderObjects objects = [] {
    auto* points = new Point3Array;
    vec3_array_resize(*points, 4);
    (*points)[0] = {0, 0, 0};
    (*points)[1] = {1, 0, 0};
    (*points)[2] = {1, 1, 0};
    (*points)[3] = {0, 1, 0};
    auto* colour = new CSingleColour(0.5f, 0.5f, 0.8f, 0.5f);
    colour->AddRef();
    // Only the point list gets the half-transparent colour; the box and grid are made with their
    // default constructors.
    ProcessRenderObjects made{new TRenderObject<Point3Array>(points, colour), new TRenderObject<Box3>(),
                              new TRenderObject<GridShape>()};
    made.point_list->AddRef();
    made.box->AddRef();
    made.grid->AddRef();
    g_process_render_objects_built.store(true);
    return made;
  }();
  return objects;
}
