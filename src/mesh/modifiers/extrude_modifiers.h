// The extrusion modifiers, on CExtrudeBase's five inputs ("mesh",
// "layer_count", "bevel_size", "extrusion_size", "smoothing_threshold"):
//
//   CExtrude        (111)  keeps the selected region on its own vertices and
//                          gives the faces around it L copies of the rim
//                          vertices, joined to the region by walls; moves
//                          nothing (the copies carry weights k / L for a
//                          following transform)
//   CPolygonExtrude (112)  replaces each selected face by a cap pushed out
//                          along its normal and inset by the bevel, with L
//                          layers of walls
//   CCopyPolygons   (132)  appends L weighted copies of the selected faces
//
// A layer count of 0 counts as 1. Outputs above mesh_output_limit () are
// refused (empty mesh and one log line).
//
// Sections:
//   1. Inset geometry
//   2. The three classes
#pragma once

#include <cstdint>

#include "mesh/modifiers/mesh_modifier_base.h"

class CDynamicBitSet;

// ---------------------------------------------------------------------------
// 1. Inset geometry (P(c) the position of corner c's vertex; next and prev
//    the corner's neighbours in its face; n a face normal)
// ---------------------------------------------------------------------------

// normalize (P(c) - P(next(c))) x n: in the face plane, across the edge
// from c to next(c).
Vector3 edge_inset_direction(const CMesh& mesh, MeshIndex c, const Vector3& n);
// Half the sum of the inset directions of prev(c)'s edge and c's edge (not
// normalised). prev(c) by index arithmetic within the face.
Vector3 corner_inset_direction(const CMesh& mesh, MeshIndex c, const Vector3& n);
// The line along c's edge moved by d along its inset direction.
Ray edge_inset_line(const CMesh& mesh, MeshIndex c, const Vector3& n, float d);
// The plane through c's edge whose normal is c's inset direction.
Plane edge_inset_plane(const CMesh& mesh, MeshIndex c, const Vector3& n);
// Whether the vertex of any corner of face f is in the set.
bool face_has_vertex_in(const CMesh& mesh, uint32_t f, const CDynamicBitSet& vertices);

// ---------------------------------------------------------------------------
// 2. The three classes
// ---------------------------------------------------------------------------

class CExtrude : public CExtrudeBase {
 public:
  HALVREN_CLASS_ID(class_id, 111)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CExtrude"; }
  void apply() override;
  // Moves the rim vertices of the output within their faces' planes by
  // "bevel_size". apply runs it instead of rebuilding only when its dirty
  // word holds none of the bits 0x72, which the family's masks never leave,
  // so "bevel_size" does not change the output.
  void bevel_step(CMesh* input);
};

class CPolygonExtrude : public CExtrudeBase {
 public:
  HALVREN_CLASS_ID(class_id, 112)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CPolygonExtrude"; }
  void apply() override;
};

class CCopyPolygons : public CExtrudeBase {
 public:
  HALVREN_CLASS_ID(class_id, 132)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CCopyPolygons"; }
  void apply() override;
};
