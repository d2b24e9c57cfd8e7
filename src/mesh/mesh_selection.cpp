// CMeshSelection and the per-face selection helpers.
//
// Sections:
//  1. Construction, sharing and sizes
//  2. Deriving a selection from one kind
//  3. Per-face helpers
#include "mesh/mesh_selection.h"

#include <cstring>

namespace {
constexpr uint32_t kVertexRingLimit = 100;

uint32_t count_of(const CMesh* mesh, uint32_t kind) { return mesh ? mesh->get_element_count(kind) : 0; }

// Grows a set (keeping its bits) when it has fewer bits than n.
void grow_to(CDynamicBitSet& set, uint32_t n) {
  if (set.bit_count() < n) set.resize(n, true);
}
}  // namespace

// ---------------------------------------------------------------------------
// 1. Construction, sharing and sizes
// ---------------------------------------------------------------------------

CMeshSelection::CMeshSelection(const CMesh* mesh)
    : CMeshSelection(count_of(mesh, 0), count_of(mesh, 1), count_of(mesh, 2)) {
  weights.set_owner(const_cast<CMesh*>(mesh));
}

CMeshSelection::CMeshSelection(uint32_t nv, uint32_t nc, uint32_t nf)
    : vertices(nv),
      corners(nc),
      faces(nf),
      second_vertices(nv),
      second_corners(nc),
      second_faces(nf),
      boundary_corners(nc),
      boundary_vertices(nv),
      weights(nv, nullptr) {}

int32_t CMeshSelection::release() {
  if (--references_ > 0) return references_;
  delete this;
  return 0;
}

void CMeshSelection::copy_from(const CMeshSelection& other) {
  if (this == &other) return;
  vertices = other.vertices;
  corners = other.corners;
  faces = other.faces;
  second_vertices = other.second_vertices;
  second_corners = other.second_corners;
  second_faces = other.second_faces;
  boundary_corners = other.boundary_corners;
  boundary_vertices = other.boundary_vertices;
  weights.resize(other.weights.count());
  if (other.weights.count() > 0)
    std::memcpy(weights.data(), other.weights.data(), sizeof(float) * other.weights.count());
  derived = other.derived;
}

bool CMeshSelection::assign(uint32_t nv, uint32_t nc, uint32_t nf) {
  if (vertices.bit_count() == nv && corners.bit_count() == nc && faces.bit_count() == nf) return false;
  for (CDynamicBitSet* set : {&vertices, &second_vertices, &boundary_vertices}) set->resize(nv, true);
  for (CDynamicBitSet* set : {&corners, &second_corners, &boundary_corners}) set->resize(nc, true);
  for (CDynamicBitSet* set : {&faces, &second_faces}) set->resize(nf, true);
  weights.reserve(nv);
  return true;
}

bool CMeshSelection::fit_to_mesh(const CMesh* mesh) {
  uint32_t nv = count_of(mesh, 0), nc = count_of(mesh, 1), nf = count_of(mesh, 2);
  if (vertices.bit_count() == nv && corners.bit_count() == nc && faces.bit_count() == nf) return false;
  // A set that needs more words starts clear; one that fits keeps the bits
  // below its new size.
  for (CDynamicBitSet* set : {&vertices, &second_vertices, &boundary_vertices}) set->resize(nv, false);
  for (CDynamicBitSet* set : {&corners, &second_corners, &boundary_corners}) set->resize(nc, false);
  for (CDynamicBitSet* set : {&faces, &second_faces}) set->resize(nf, false);
  weights.reserve(nv);
  return true;
}

CDynamicBitSet* CMeshSelection::get_current_set(uint32_t kind) {
  switch (kind) {
    case element_kind::kVertices:
      return &vertices;
    case element_kind::kCorners:
      return &corners;
    case element_kind::kFaces:
      return &faces;
    default:
      return nullptr;
  }
}

CDynamicBitSet* CMeshSelection::get_second_set(uint32_t kind) {
  switch (kind) {
    case element_kind::kVertices:
      return &second_vertices;
    case element_kind::kCorners:
      return &second_corners;
    case element_kind::kFaces:
      return &second_faces;
    default:
      return nullptr;
  }
}

float CMeshSelection::get_weight(uint32_t vertex) const {
  return vertex < weights.count() ? weights[vertex] : 0.0f;
}

// ---------------------------------------------------------------------------
// 2. Deriving a selection from one kind
// ---------------------------------------------------------------------------

void CMeshSelection::update_from_kind(uint32_t kind, const CMesh* mesh) {
  derived = 1;
  second_vertices.clear();
  second_corners.clear();
  second_faces.clear();
  uint32_t nv = mesh->get_vertex_count(), nc = mesh->get_corner_count(), nf = mesh->get_face_count();
  grow_to(second_vertices, nv);
  grow_to(vertices, nv);
  grow_to(second_corners, nc);
  grow_to(corners, nc);
  grow_to(second_faces, nf);
  grow_to(faces, nf);
  CMesh* m = const_cast<CMesh*>(mesh);

  if (kind == element_kind::kVertices) {
    corners.clear();
    faces.clear();
    for (uint32_t f = 0; f < nf; ++f) {
      FaceRef face{m, f};
      uint32_t k = count_selected_face_vertices(face, vertices);
      if (k == 0) continue;
      second_faces.set_bit(f, true);
      mark_face_elements(face, second_corners, second_vertices);
      if (k == mesh->get_face_corner_count(f)) {
        faces.set_bit(f, true);
        mark_face_corners(face, corners);
      } else {
        mark_open_edges(face, vertices, corners);
      }
    }
  } else if (kind == element_kind::kFaces) {
    vertices.clear();
    corners.clear();
    for (uint32_t f = 0; faces.find_next_set(f); ++f) {
      FaceRef face{m, f};
      mark_face_elements(face, corners, vertices);
      mark_face_elements(face, second_corners, second_vertices);
      second_faces.set_bit(f, true);
      uint32_t n = mesh->get_face_corner_count(f);
      MeshIndex c = mesh->get_face_first_corner(f);
      // Every face that shares a vertex with f joins the second sets.
      for (uint32_t k = 0; k < n; ++k, c = mesh->get_next_in_face(c)) {
        MeshIndex r = c;
        for (uint32_t walked = 0; walked < kVertexRingLimit; ++walked) {
          MeshIndex g = mesh->get_corner_face(r);
          if (g != kNoIndex && !faces.get_bit(g)) {
            second_faces.set_bit(g, true);
            mark_face_elements(FaceRef{m, g}, second_corners, second_vertices);
          }
          r = mesh->get_next_round_vertex(r);
          if (r == c || r == kNoIndex) break;
        }
      }
    }
  }

  weights.resize(nv);
  for (uint32_t v = 0; v < nv; ++v) weights[v] = vertices.get_bit(v) ? 1.0f : 0.0f;
  update_boundary(mesh);
}

void CMeshSelection::update_boundary(const CMesh* mesh) {
  grow_to(boundary_corners, mesh->get_corner_count());
  grow_to(boundary_vertices, mesh->get_vertex_count());
  boundary_corners.clear();
  boundary_vertices.clear();
  if (corners.set_count() == 0) return;
  uint32_t last = corners.last_set();
  for (uint32_t c = corners.first_set(); c <= last && corners.find_next_set(c); ++c) {
    MeshIndex twin = mesh->get_corner_twin(c);
    if (twin == kNoIndex || !corners.get_bit(twin)) {
      boundary_corners.set_bit(c, true);
      boundary_vertices.set_bit(mesh->get_corner_vertex(c), true);
    }
  }
}

void CMeshSelection::select_all_vertices(const CMesh* mesh) {
  grow_to(vertices, mesh->get_vertex_count());
  vertices.set_all();
  update_from_kind(element_kind::kVertices, mesh);
}

// ---------------------------------------------------------------------------
// 3. Per-face helpers
// ---------------------------------------------------------------------------

uint32_t count_selected_face_vertices(FaceRef face, const CDynamicBitSet& vertex_set) {
  const CMesh* mesh = face.mesh;
  uint32_t n = mesh->get_face_corner_count(face.face);
  MeshIndex first = mesh->get_face_first_corner(face.face);
  uint32_t selected = 0;
  for (uint32_t k = 0; k < n; ++k) selected += vertex_set.get_bit(mesh->get_corner_vertex(first + k)) ? 1 : 0;
  return selected;
}

void mark_face_elements(FaceRef face, CDynamicBitSet& corner_set, CDynamicBitSet& vertex_set) {
  const CMesh* mesh = face.mesh;
  uint32_t n = mesh->get_face_corner_count(face.face);
  MeshIndex first = mesh->get_face_first_corner(face.face);
  for (uint32_t k = 0; k < n; ++k) {
    corner_set.set_bit(first + k, true);
    vertex_set.set_bit(mesh->get_corner_vertex(first + k), true);
  }
}

void mark_face_corners(FaceRef face, CDynamicBitSet& corner_set) {
  const CMesh* mesh = face.mesh;
  uint32_t n = mesh->get_face_corner_count(face.face);
  MeshIndex first = mesh->get_face_first_corner(face.face);
  for (uint32_t k = 0; k < n; ++k) corner_set.set_bit(first + k, true);
}

void mark_open_edges(FaceRef face, const CDynamicBitSet& vertex_set, CDynamicBitSet& corner_set) {
  const CMesh* mesh = face.mesh;
  uint32_t n = mesh->get_face_corner_count(face.face);
  MeshIndex first = mesh->get_face_first_corner(face.face);
  for (uint32_t k = 0; k < n; ++k) {
    MeshIndex c = first + k, next = first + (k + 1) % n;
    if (mesh->get_corner_twin(c) == kNoIndex && vertex_set.get_bit(mesh->get_corner_vertex(c)) &&
        vertex_set.get_bit(mesh->get_corner_vertex(next)))
      corner_set.set_bit(c, true);
  }
}
