// RenderInstanceData: the drawing engine every mesh-drawing render instance
// embeds. It turns a producer's mesh into one vertex buffer (one 32-byte
// vertex per corner) and one index buffer per face material, keeps them
// until a producer reports a change, culls against the current camera and
// draws through the face materials.
//
// What a change rebuilds (the bits are the producers' change bits):
//   any bit set     vertex buffer, normals and bounds
//   0x72 or 0x80    the batches as well (topology, smoothing, corner
//                   attributes, or the material a generator hands out: a
//                   batch names its material without a reference, so one
//                   that outlives a relinked material would be left
//                   pointing at freed memory)
// The owner ORs notices into the dirty word (a second notice before the
// next draw must not drop the bits of the first); a rebuild clears it.
//
// Indices are corner indices: 16-bit while the mesh has at most 65,536
// corners, 32-bit above that. Triangles keep the face's own winding, the
// side the camera's projection and counter-clockwise culling show.
//
// Sections:
//   1. MaterialBatch and the vertex record
//   2. RenderInstanceData
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mesh/triangle_list.h"
#include "node/geometry/math_types.h"
#include "platform/d3d9/d3d9.h"

class CMesh;
class CPolygonTriangulator;
class CRenderContext;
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

// ---------------------------------------------------------------------------
// 2. RenderInstanceData
// ---------------------------------------------------------------------------
class RenderInstanceData {
 public:
  RenderInstanceData();
  RenderInstanceData(const RenderInstanceData&) = delete;
  RenderInstanceData& operator=(const RenderInstanceData&) = delete;
  ~RenderInstanceData();

  // The whole draw: rebuild when dirty (or without a vertex buffer), cull,
  // then world 0, the stream and one indexed draw per batch with a
  // material. A null mesh or context does nothing.
  void draw(CMesh* mesh, CRenderContext* context, const Matrix4& world, const Vector3& scale);

  // The steps of draw, for owners that draw differently (the physical
  // instances) and for measuring.
  // Rebuilds what the dirty word asks for with the mesh scaled by scale
  // (component by component) and clears the word.
  void rebuild(CMesh* mesh, IDirect3DDevice9* device, const Vector3& scale);
  // Bounding sphere from the bounds under world; false when the context's
  // camera (its user value, when that answers ICamera) sees none of it.
  bool update_sphere_and_cull(CRenderContext* context, const Matrix4& world);
  // World 0, FVF, stream, and the batches.
  void issue_draws(CRenderContext* context, const Matrix4& world);

  // Dirty word: notices OR into it.
  void add_dirty(uint32_t flags) { m_dirty |= flags; }
  uint32_t dirty() const { return m_dirty; }
  // Drops every buffer (the next draw builds them again).
  void release_buffers();

  IDirect3DVertexBuffer9* vertex_buffer() const { return m_vertex_buffer; }
  const std::vector<MaterialBatch>& batches() const { return m_batches; }
  const Box3& bounds() const { return m_bounds; }
  Box3* bounds_storage() { return &m_bounds; }
  // {centre x, y, z, radius} in world space, as last culled.
  const float* sphere() const { return m_sphere; }
  bool is_transparent() const { return m_transparent != 0; }
  // Positions and triangles for a collision triangle mesh; only the
  // physical instances fill and read it.
  CTriangleList& triangles() { return m_triangles; }

 private:
  void rebuild_vertices(CMesh* mesh, IDirect3DDevice9* device, const Vector3& scale);
  void rebuild_batches(CMesh* mesh, IDirect3DDevice9* device);
  void clear_batches();

  IDirect3DVertexBuffer9* m_vertex_buffer = nullptr;
  std::vector<MaterialBatch> m_batches;
  uint32_t m_vertex_format = kInstanceVertexFormat;
  uint32_t m_dirty = 0xFFFFFFFFu;
  Box3 m_bounds{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
  float m_sphere[4] = {0, 0, 0, 1};
  CTriangleList m_triangles;
  uint8_t m_transparent = 0;
  // Scratch kept between rebuilds so a rebuild allocates nothing once warm.
  std::vector<uint32_t> m_face_batch;
  std::vector<uint32_t> m_face_scratch;
  std::unique_ptr<CPolygonTriangulator> m_triangulator;
};
