/*
 * Fills a CTriangleList from a mesh: positions are scaled component by component, then a
 * work-limited CPolygonTriangulator cuts the faces one at a time into the index array while the
 * fan notice counts the faces left as fans. clear empties both arrays and gives their memory back.
 */
#include "mesh/triangle_list.h"

#include "mesh/mesh.h"
#include "mesh/polygon_triangulator.h"

void CTriangleList::clear() {
  vertex_count_ = 0;
  triangle_count_ = 0;
  // Swapping with an empty vector frees the capacity, which clear() would keep.
  std::vector<float>().swap(vertices_);
  std::vector<uint32_t>().swap(indices_);
}

void CTriangleList::build(const CMesh* mesh, const Vector3& scale, const std::string& who) {
  if (mesh == nullptr) return;
  vertex_count_ = mesh->get_vertex_count();
  vertices_.assign(static_cast<size_t>(vertex_count_) * 3, 0.0f);
  for (uint32_t v = 0; v < vertex_count_; ++v) {
    const Point3& p = (*mesh->positions)[v];
    vertices_[3 * v] = p.x * scale.x;
    vertices_[3 * v + 1] = p.y * scale.y;
    vertices_[3 * v + 2] = p.z * scale.z;
  }
  triangle_count_ = mesh->count_triangles();
  // Sized to the mesh's triangle count before any face is cut; out then advances through this
  // buffer by each face's triangulate_face result.
  indices_.assign(static_cast<size_t>(triangle_count_) * 3, 0);
  CMesh* m = const_cast<CMesh*>(mesh);
  CPolygonTriangulator triangulator;
  triangulator.set_work_limit(cutting_work_limit());
  fan_notice_.begin();
  uint32_t* out = indices_.data();
  const uint32_t faces = m->get_face_count();
  for (uint32_t f = 0; f < faces; ++f) {
    out += triangulator.triangulate_face(FaceRef{m, f}, out);
    fan_notice_.count(triangulator, m->get_face_corner_count(f));
  }
  fan_notice_.end("Physics: cutting the concave faces of " + who, "they collide as fans");
}
