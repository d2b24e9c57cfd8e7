// CTriangleList: the triangles of a whole mesh as flat arrays, the form the
// physics builds its triangle-mesh shapes from (positions as three floats
// per vertex, triangles as three 32-bit vertex indices; both with a stride
// of 12 bytes).
//
// Triangles come from CPolygonTriangulator::triangulate_face, so each one's
// (v1 - v0) x (v2 - v0) points out of the face's front side. Their ear
// cutting is bounded per build as the drawing buffers' is
// (cutting_work_limit): past the bound the remaining concave faces are
// swept into triangles instead; a face only a fan fits the mesh budget for
// collides as a fan, and a notice says how many.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/polygon_triangulator.h"
#include "node/geometry/math_types.h"

class CMesh;

class CTriangleList {
 public:
  CTriangleList() = default;
  CTriangleList(const CTriangleList&) = delete;
  CTriangleList& operator=(const CTriangleList&) = delete;

  // Replaces the arrays with the mesh's positions (each multiplied
  // component by component by scale) and the triangles of all its faces.
  // Nothing happens for a null mesh. who names the list in the notice of
  // faces left fanned ("the collision mesh of CStaticPhysical...").
  void build(const CMesh* mesh, const Vector3& scale, const std::string& who = "a triangle list");
  // No vertices and no triangles, the arrays' memory given back.
  void clear();

  uint32_t vertex_count() const { return vertex_count_; }
  uint32_t triangle_count() const { return triangle_count_; }
  const float* vertices() const { return vertices_.data(); }
  const uint32_t* indices() const { return indices_.data(); }

  // The physics side's triangle-mesh data, created and released by it.
  void* physics_data = nullptr;

 private:
  uint32_t vertex_count_ = 0;
  std::vector<float> vertices_;
  uint32_t triangle_count_ = 0;
  std::vector<uint32_t> indices_;
  FanNotice fan_notice_;
};
