// CMeshSelection: a mesh's selection as bit sets per element kind, plus a
// soft-selection weight per vertex.
//
// Element kinds: 0 vertices, 1 corners, 2 faces. Per kind there is the
// current set (what the tools selected, or what was derived from it) and
// the second set (the wider region a change touches). The boundary sets
// hold the selected corners on the rim of the corner selection and their
// vertices.
//
// Meshes share a selection through copy_from; each mesh pointing at one
// holds a reference (add_ref / release), and the last release frees it.
// The mesh a selection was made for is its owner (CMesh::adopt_selection):
// that mesh counts the selection's bytes among its own (CMesh::
// get_memory_size), the others that share it do not, as with channels.
//
// Sections:
//  1. CMeshSelection
//  2. Per-face helpers
#pragma once

#include <cstddef>
#include <cstdint>

#include "mesh/dynamic_bit_set.h"
#include "mesh/mesh.h"
#include "mesh/mesh_channel.h"

namespace element_kind {
constexpr uint32_t kVertices = 0;
constexpr uint32_t kCorners = 1;
constexpr uint32_t kFaces = 2;
}  // namespace element_kind

// ---------------------------------------------------------------------------
// 1. CMeshSelection
// ---------------------------------------------------------------------------
class CMeshSelection {
 public:
  // Sets sized to the mesh's vertex, corner and face counts, all clear;
  // weights empty with room for every vertex, owned by the mesh.
  explicit CMeshSelection(const CMesh* mesh);
  CMeshSelection(uint32_t vertices, uint32_t corners, uint32_t faces);
  CMeshSelection(const CMeshSelection&) = delete;
  CMeshSelection& operator=(const CMeshSelection&) = delete;
  // Only for a selection no mesh points at (meshes use release).
  ~CMeshSelection() = default;

  // Shared ownership: a new selection has no reference; the last release
  // frees it. release returns the new count.
  int32_t add_ref() { return ++references_; }
  int32_t release();
  int32_t reference_count() const { return references_; }

  // The mesh that counts this selection's bytes as its own, or null.
  const CMesh* owner() const { return owner_; }
  void set_owner(const CMesh* mesh) { owner_ = mesh; }
  // Bytes held by the eight sets' words and the weights' block.
  size_t get_memory_size() const;
  // What a selection of these counts holds once its sets and weights are
  // sized to them: the estimate a producer checks against the budget
  // before it makes one.
  static uint64_t memory_size_for(uint64_t vertices, uint64_t corners, uint64_t faces);

  // Copies every set, the weights and the derived flag of other.
  void copy_from(const CMeshSelection& other);

  // Resizes every set keeping its bits; false when the sizes already match.
  bool assign(uint32_t vertices, uint32_t corners, uint32_t faces);
  // Resizes every set to the mesh, dropping the bits of a set that needs
  // more words; false when the sizes already match.
  bool fit_to_mesh(const CMesh* mesh);

  // The current set of a kind; null for any other kind.
  CDynamicBitSet* get_current_set(uint32_t kind);
  CDynamicBitSet* get_second_set(uint32_t kind);
  // weights[vertex]; 0 for a vertex the weights do not reach yet.
  float get_weight(uint32_t vertex) const;
  bool is_derived() const { return (derived & 1) != 0; }

  // Derives the other kinds, the second sets, the weights and the boundary
  // from the current set of one kind (0 vertices or 2 faces).
  void update_from_kind(uint32_t kind, const CMesh* mesh);
  // Selects every face and derives what update_from_kind (kFaces) then
  // derives, without walking the faces, for a mesh built in bulk: its
  // faces' corners are consecutive and together are its corners 0 ... nc - 1
  // in order, each corner's face is the one holding it, and its vertex
  // rings hold every corner (vertex_corner is -1 exactly for the vertices
  // without corners). open_edges false promises that every corner has a
  // twin, so the boundary is empty. Any other mesh takes update_from_kind.
  void update_all_faces_of_bulk_mesh(const CMesh* mesh, bool open_edges);
  void update_boundary(const CMesh* mesh);
  void select_all_vertices(const CMesh* mesh);
  // Whether this selection is what select_all_vertices made of a mesh of
  // the same topology as this one (the same face, corner and corner-vertex
  // channels, with the same counts, and as many vertices), unchanged by
  // any derivation or resize since: selecting all of this mesh would make
  // it again, bit for bit. A select-all after a select-all (or after
  // modifiers that only move vertices) shares it instead.
  bool is_all_of(const CMesh* mesh) const;

  CDynamicBitSet vertices;
  CDynamicBitSet corners;
  CDynamicBitSet faces;
  CDynamicBitSet second_vertices;
  CDynamicBitSet second_corners;
  CDynamicBitSet second_faces;
  CDynamicBitSet boundary_corners;
  CDynamicBitSet boundary_vertices;
  FloatChannel weights;
  uint32_t derived = 0;

 private:
  // The topology select_all_vertices last derived from; cleared by every
  // other derivation, resize or copy. Compared by address only.
  struct Topology {
    const void* faces = nullptr;
    const void* corners = nullptr;
    const void* corner_vertex = nullptr;
    uint32_t vertex_count = 0;
    uint32_t corner_count = 0;
    uint32_t face_count = 0;
    bool operator==(const Topology&) const = default;
  };
  static Topology topology_of(const CMesh* mesh);

  int32_t references_ = 0;
  const CMesh* owner_ = nullptr;
  bool all_selected_ = false;
  Topology all_of_;
};

// ---------------------------------------------------------------------------
// 2. Per-face helpers: walk the face's corners by index arithmetic from its
//    first corner. Bits beyond a set's bit count are skipped.
// ---------------------------------------------------------------------------

// The number of corners whose vertex is set.
uint32_t count_selected_face_vertices(FaceRef face, const CDynamicBitSet& vertex_set);
// Sets every corner of the face and every corner's vertex.
void mark_face_elements(FaceRef face, CDynamicBitSet& corner_set, CDynamicBitSet& vertex_set);
// Sets every corner of the face.
void mark_face_corners(FaceRef face, CDynamicBitSet& corner_set);
// Sets each corner without a twin whose vertex and next vertex are set.
void mark_open_edges(FaceRef face, const CDynamicBitSet& vertex_set, CDynamicBitSet& corner_set);
