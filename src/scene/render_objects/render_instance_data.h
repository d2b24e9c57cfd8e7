// RenderInstanceData: the drawing engine every mesh-drawing render instance
// embeds, and MeshDrawData, the drawing data it shares with every other
// instance that draws the same mesh at the same scale.
//
// MeshDrawData turns a producer's mesh into one vertex buffer (one 32-byte
// vertex per corner) and one index buffer per face material, with the
// bounds of the scaled mesh and whether any material is transparent. It is
// made once per (mesh, scale), listed with the mesh (IMeshAttachment) and
// counted by the instances that draw with it: four instances of one large
// mesh hold one set of buffers, not four. It goes with its last instance,
// and a mesh that goes first takes it off its list, so it is never found
// for another mesh at the same address.
//
// RenderInstanceData is what stays each instance's own: its dirty word, its
// bounding sphere (its world matrix is its own), the copy of the bounds and
// of the transparent flag its owner hands out, and its collision
// triangles. A producer's notice or a device reset goes to the instance and
// to the shared data it draws with; the first instance to draw after it
// rebuilds the shared data, the others find it built. An instance that
// heard of a change while drawing with other data (or none) passes the
// change on when it takes data built before the change.
//
// What a change rebuilds (the bits are the producers' change bits):
//   any bit set     vertex buffer, normals and bounds
//   0x72 or 0x80    the batches as well (topology, smoothing, corner
//                   attributes, or the material a generator hands out: a
//                   batch names its material without a reference, so one
//                   that outlives a relinked material would be left
//                   pointing at freed memory)
// Notices OR into the dirty words (a second notice before the next draw
// must not drop the bits of the first); a rebuild clears them.
//
// Memory: the buffers count against the mesh budget (mesh/mesh_budget.h)
// with what the device layer says they take (platform::d3d9_buffer_bytes:
// its own copy beside the driver's, or its copy alone for a large buffer
// the driver draws from in place). The normals a build makes on the mesh count too, once for the
// mesh however many data draw it, for as long as the mesh holds them, and
// must fit with the buffers. Data past the budget builds no buffers (its
// instances draw nothing and keep their bounds, so their physics still
// works) and says so once, until a change asks for it again.
//
// Work: concave faces are cut into ears, whose cost grows with the square
// of a face's corners (CPolygonTriangulator): a document of a few hundred
// bytes can ask for thousands of faces of thousands of corners, which the
// byte budget does not see. So a build's ear cutting is bounded too
// (cutting_work_limit, mesh/polygon_triangulator.h): past the bound the
// remaining concave faces are cut by a sweep whose time grows as n log n,
// into triangles that lie inside them as the ears' do. A face that only
// a fan could draw within the mesh budget is drawn as one, and a notice
// says so, once, until a build fans none again (FanNotice). The builds
// pass long_work_checkpoint every so many corners, so a quit is answered
// while a large mesh's buffers are filled.
//
// Indices are corner indices: 16-bit while the mesh has at most 65,536
// corners, 32-bit above that. Triangles keep the face's own winding, the
// side the camera's projection and counter-clockwise culling show.
//
// Sections:
//   1. MaterialBatch and the vertex record
//   2. MeshDrawData
//   3. RenderInstanceData
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mesh/mesh.h"
#include "mesh/mesh_budget.h"
#include "mesh/polygon_triangulator.h"
#include "mesh/triangle_list.h"
#include "node/geometry/math_types.h"
#include "platform/d3d9/d3d9.h"

class CRenderContext;
class INode;
namespace tessaline {
class IMaterial;
}

// ---------------------------------------------------------------------------
// 1. MaterialBatch and the vertex record
// ---------------------------------------------------------------------------

// The triangles of one face material. A batch without triangles (its faces
// all had fewer than 3 corners) has no index buffer and draws nothing.
struct MaterialBatch {
  tessaline::IMaterial* material = nullptr;  // not counted; may be null
  uint32_t triangle_count = 0;
  uint32_t base_vertex_index = 0;
  uint32_t min_vertex_index = 0;
  uint32_t vertex_count = 0;  // the mesh's corner count
  uint32_t primitive_type = D3DPT_TRIANGLELIST;
  IDirect3DIndexBuffer9* index_buffer = nullptr;  // owned
  D3DFORMAT index_format = D3DFMT_INDEX16;
};

// FVF 0x112: position, normal, one 2D texture coordinate.
struct InstanceVertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};
static_assert(sizeof(InstanceVertex) == 32);

constexpr DWORD kInstanceVertexFormat = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;  // 0x112
// Meshes of more corners than this get 32-bit indices.
constexpr uint32_t kMaxCornersFor16BitIndices = 65536;

// Corners of work between two checkpoints of a build.
constexpr uint32_t kCheckpointCorners = 1u << 16;

// ---------------------------------------------------------------------------
// 2. MeshDrawData
// ---------------------------------------------------------------------------
class MeshDrawData final : public IMeshAttachment {
 public:
  // The data of mesh at scale that instances already share, else new data
  // (not built yet) listed with the mesh. One reference for the caller.
  static MeshDrawData* acquire(CMesh* mesh, const Vector3& scale);
  MeshDrawData(const MeshDrawData&) = delete;
  MeshDrawData& operator=(const MeshDrawData&) = delete;
  void add_ref() { ++m_references; }
  // The last release frees the buffers, the budget's charge and the entry
  // in the mesh's list.
  void release();
  uint32_t user_count() const { return m_references; }

  // Whether this is the data of mesh at scale (the scale compared bit for
  // bit); never once the mesh has gone.
  bool is_for(const CMesh* mesh, const Vector3& scale) const;
  void add_dirty(uint32_t flags) { m_dirty |= flags; }
  uint32_t dirty() const { return m_dirty; }
  // Rebuilds what the dirty word asks for from the mesh (which must be the
  // one this data is for) and clears the word. who: the instance asking,
  // for the line a budget refusal gives.
  void build(CMesh* mesh, IDirect3DDevice9* device, const std::string& who);
  // Rises with every build, across all data: an instance compares it with
  // the time of the last change it heard of.
  uint64_t built_serial() const { return m_built_serial; }
  // The last build was refused by the mesh budget.
  bool refused() const { return m_refusal.is_refused(); }

  IDirect3DVertexBuffer9* vertex_buffer() const { return m_vertex_buffer; }
  const std::vector<MaterialBatch>& batches() const { return m_batches; }
  const Box3& bounds() const { return m_bounds; }
  bool is_transparent() const { return m_transparent != 0; }
  // The FVF, the stream, and one indexed draw per batch with a material;
  // nothing more without a vertex buffer.
  void issue_draws(CRenderContext* context) const;

 private:
  MeshDrawData(CMesh* mesh, const Vector3& scale);
  ~MeshDrawData();
  void on_mesh_destroyed(CMesh* mesh) override;
  // What the buffers of the mesh take on the device, with the layer's copy.
  static uint64_t buffer_bytes(const CMesh* mesh, IDirect3DDevice9* device);
  void build_vertices(CMesh* mesh, IDirect3DDevice9* device);
  void build_batches(CMesh* mesh, IDirect3DDevice9* device, const std::string& who);
  void release_buffers();
  void clear_batches();

  CMesh* m_mesh;  // null once the mesh has gone
  Vector3 m_scale;
  uint32_t m_references = 0;
  IDirect3DVertexBuffer9* m_vertex_buffer = nullptr;
  std::vector<MaterialBatch> m_batches;
  bool m_batches_built = false;
  uint32_t m_vertex_format = kInstanceVertexFormat;
  uint32_t m_dirty = 0xFFFFFFFFu;
  uint64_t m_built_serial = 0;
  Box3 m_bounds{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
  uint8_t m_transparent = 0;
  MeshBudgetRefusal m_refusal;
  // The concave faces a build of batches fanned past the work bound.
  FanNotice m_fan_notice;
  // Scratch kept between rebuilds so a rebuild allocates nothing once warm.
  std::vector<uint32_t> m_face_batch;
  std::vector<uint32_t> m_face_scratch;
  std::unique_ptr<CPolygonTriangulator> m_triangulator;
};

// ---------------------------------------------------------------------------
// 3. RenderInstanceData
// ---------------------------------------------------------------------------
class RenderInstanceData {
 public:
  RenderInstanceData();
  RenderInstanceData(const RenderInstanceData&) = delete;
  RenderInstanceData& operator=(const RenderInstanceData&) = delete;
  ~RenderInstanceData();

  // The whole draw: rebuild when this instance or its shared data is dirty
  // (or it holds none yet), cull, then world 0, the stream and one indexed
  // draw per batch with a material. A null mesh or context does nothing.
  void draw(CMesh* mesh, CRenderContext* context, const Matrix4& world, const Vector3& scale);

  // The steps of draw, for owners that draw differently (the physical
  // instances) and for measuring.
  // Takes the shared data of mesh at scale, rebuilds it when it is dirty,
  // copies its bounds and transparency and clears this instance's word.
  void rebuild(CMesh* mesh, IDirect3DDevice9* device, const Vector3& scale);
  // Bounding sphere from the bounds under world; false when the context's
  // camera (its user value, when that answers ICamera) sees none of it.
  bool update_sphere_and_cull(CRenderContext* context, const Matrix4& world);
  // World 0, FVF, stream, and the batches.
  void issue_draws(CRenderContext* context, const Matrix4& world);

  // A change (a producer's notice, a device reset): ORed into this
  // instance's word and into the shared data's.
  void add_dirty(uint32_t flags);
  // Asks this instance alone to count as changed at its next draw (its
  // physics is to be built again); the shared data stays as it is.
  void add_own_dirty(uint32_t flags) { m_dirty |= flags; }
  uint32_t dirty() const { return m_dirty; }
  // Lets the shared data go (the next draw takes it again, or builds it).
  void release_buffers();
  // The node drawing with this record, named in a budget refusal.
  void set_owner(INode* owner) { m_owner = owner; }

  // The shared data drawn with last, or null.
  MeshDrawData* shared() const { return m_shared; }
  IDirect3DVertexBuffer9* vertex_buffer() const { return m_shared ? m_shared->vertex_buffer() : nullptr; }
  const std::vector<MaterialBatch>& batches() const;
  const Box3& bounds() const { return m_bounds; }
  Box3* bounds_storage() { return &m_bounds; }
  // {centre x, y, z, radius} in world space, as last culled.
  const float* sphere() const { return m_sphere; }
  bool is_transparent() const { return m_transparent != 0; }
  // Positions and triangles for a collision triangle mesh; only the
  // physical instances fill and read it.
  CTriangleList& triangles() { return m_triangles; }
  // The collision triangles' own budget refusal.
  MeshBudgetRefusal& triangle_refusal() { return m_triangle_refusal; }

 private:
  // Holds the shared data of mesh at scale.
  void take(CMesh* mesh, const Vector3& scale);
  std::string owner_text() const;

  MeshDrawData* m_shared = nullptr;
  INode* m_owner = nullptr;
  uint32_t m_dirty = 0xFFFFFFFFu;
  // When this instance last heard of a change (a MeshDrawData build serial).
  uint64_t m_notice_serial = 0;
  Box3 m_bounds{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
  float m_sphere[4] = {0, 0, 0, 1};
  CTriangleList m_triangles;
  MeshBudgetRefusal m_triangle_refusal;
  uint8_t m_transparent = 0;
};
