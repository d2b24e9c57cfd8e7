// CMeshSelection and the per-face selection helpers.
//
// Sections:
//  1. Construction, sharing and sizes
//  2. Deriving a selection from one kind
//  3. Per-face helpers
#include "mesh/mesh_selection.h"

#include <bit>
#include <cstring>
#include <vector>

#include "node/util/long_work.h"

namespace {
constexpr uint32_t kVertexRingLimit = 100;

// A derivation runs over every face or corner of meshes of millions of
// them, once per tool of a selection cache: the long-work checkpoint is
// passed every 65,536 elements, so that a quit is answered meanwhile.
constexpr uint32_t kCheckpointMask = (1u << 16) - 1;
constexpr const char* kDeriveStep = "deriving a selection";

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

size_t CMeshSelection::get_memory_size() const {
  size_t bytes = static_cast<size_t>(weights.capacity()) * sizeof(float);
  for (const CDynamicBitSet* set : {&vertices, &corners, &faces, &second_vertices, &second_corners, &second_faces,
                                    &boundary_corners, &boundary_vertices})
    bytes += static_cast<size_t>(set->word_count()) * sizeof(uint32_t);
  return bytes;
}

uint64_t CMeshSelection::memory_size_for(uint64_t nv, uint64_t nc, uint64_t nf) {
  // Each set holds bits / 32 + 1 words; three sets per vertex and per
  // corner, two per face, and a weight per vertex.
  const auto set_bytes = [](uint64_t bits) { return (bits / 32 + 1) * sizeof(uint32_t); };
  return 3 * set_bytes(nv) + 3 * set_bytes(nc) + 2 * set_bytes(nf) + nv * sizeof(float);
}

int32_t CMeshSelection::release() {
  if (--references_ > 0) return references_;
  delete this;
  return 0;
}

void CMeshSelection::copy_from(const CMeshSelection& other) {
  if (this == &other) return;
  all_selected_ = false;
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
  all_selected_ = false;
  for (CDynamicBitSet* set : {&vertices, &second_vertices, &boundary_vertices}) set->resize(nv, true);
  for (CDynamicBitSet* set : {&corners, &second_corners, &boundary_corners}) set->resize(nc, true);
  for (CDynamicBitSet* set : {&faces, &second_faces}) set->resize(nf, true);
  weights.reserve(nv);
  return true;
}

bool CMeshSelection::fit_to_mesh(const CMesh* mesh) {
  uint32_t nv = count_of(mesh, 0), nc = count_of(mesh, 1), nf = count_of(mesh, 2);
  if (vertices.bit_count() == nv && corners.bit_count() == nc && faces.bit_count() == nf) return false;
  all_selected_ = false;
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

// The derivation runs over every face and corner of meshes that
// subdivision makes a million corners large, so it writes the sets' words
// directly (BitWriter) and counts their bits once at the end, and it walks
// each closed vertex ring once rather than once per selected corner on it.
// What it derives is exactly what setting one bit at a time gives: every
// step only adds bits to sets it has cleared or grown first.

namespace {
// Sets and reads bits of a set's words without keeping its count; bits at or
// beyond the bit count are ignored, as set_bit ignores them.
struct BitWriter {
  uint32_t* words;
  uint32_t bits;
  explicit BitWriter(CDynamicBitSet& set) : words(set.mutable_words()), bits(set.bit_count()) {}
  BitWriter(uint32_t* w, uint32_t n) : words(w), bits(n) {}
  void set(uint32_t i) const {
    if (i < bits) words[i >> 5] |= 1u << (i & 31);
  }
  bool get(uint32_t i) const { return i < bits && (words[i >> 5] >> (i & 31)) & 1u; }
};

// Calls visit (i) for every set bit of a set, in increasing order, with the
// checkpoint every 65,536 bits.
template <class Visit>
void for_each_set_bit(const CDynamicBitSet& set, Visit&& visit) {
  const uint32_t* words = set.words();
  // Bits at and beyond the bit count are always clear.
  uint32_t n = set.bit_count() == 0 ? 0 : ((set.bit_count() - 1) >> 5) + 1;
  for (uint32_t w = 0; w < n; ++w) {
    if ((w & (kCheckpointMask >> 5)) == (kCheckpointMask >> 5)) long_work_checkpoint(kDeriveStep);
    for (uint32_t word = words[w]; word != 0; word &= word - 1)
      visit((w << 5) + static_cast<uint32_t>(std::countr_zero(word)));
  }
}

// The raw channels the derivation reads. A mesh without a corner-vertex
// channel gives vertex 0 for every corner, as get_corner_vertex does.
struct MeshView {
  const FaceRecord* faces;
  const CornerRecord* corners;
  const MeshIndex* corner_vertex;
  explicit MeshView(const CMesh* mesh)
      : faces(mesh->faces ? mesh->faces->data() : nullptr),
        corners(mesh->corners ? mesh->corners->data() : nullptr),
        corner_vertex(mesh->corner_vertex ? mesh->corner_vertex->data() : nullptr) {}
  uint32_t vertex(MeshIndex c) const { return corner_vertex ? corner_vertex[c] : 0; }
};

// Sets every corner of face f (by index from its first corner) in corner_set
// and each corner's vertex in vertex_set.
inline void write_face_elements(const MeshView& m, uint32_t f, const BitWriter& corner_set,
                                const BitWriter& vertex_set) {
  uint32_t n = m.faces[f].corner_count;
  MeshIndex first = m.faces[f].first_corner;
  for (uint32_t k = 0; k < n; ++k) {
    corner_set.set(first + k);
    vertex_set.set(m.vertex(first + k));
  }
}
}  // namespace

void CMeshSelection::update_from_kind(uint32_t kind, const CMesh* mesh) {
  all_selected_ = false;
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
  const MeshView m(mesh);

  if (kind == element_kind::kVertices) {
    corners.clear();
    faces.clear();
    const BitWriter selected(vertices), corner_set(corners), face_set(faces);
    const BitWriter second_v(second_vertices), second_c(second_corners), second_f(second_faces);
    for (uint32_t f = 0; f < nf; ++f) {
      if ((f & kCheckpointMask) == kCheckpointMask) long_work_checkpoint(kDeriveStep);
      uint32_t n = m.faces[f].corner_count;
      MeshIndex first = m.faces[f].first_corner;
      uint32_t k = 0;
      for (uint32_t i = 0; i < n; ++i) k += selected.get(m.vertex(first + i)) ? 1 : 0;
      if (k == 0) continue;
      second_f.set(f);
      write_face_elements(m, f, second_c, second_v);
      if (k == n) {
        face_set.set(f);
        for (uint32_t i = 0; i < n; ++i) corner_set.set(first + i);
      } else {
        // Only the open edges whose two ends are selected.
        for (uint32_t i = 0; i < n; ++i) {
          MeshIndex c = first + i, next = first + (i + 1) % n;
          if (m.corners[c].twin == kNoIndex && selected.get(m.vertex(c)) && selected.get(m.vertex(next)))
            corner_set.set(c);
        }
      }
    }
    corners.recount();
    faces.recount();
  } else if (kind == element_kind::kFaces) {
    vertices.clear();
    corners.clear();
    const BitWriter selected(faces), corner_set(corners), vertex_set(vertices);
    const BitWriter second_v(second_vertices), second_c(second_corners), second_f(second_faces);
    // When no corner lies on an unselected face (every face selected, the
    // usual case), no walk can add a face: one pass in corner order shows
    // it, where the walks would jump round the whole mesh. Links out of
    // range send the walks everywhere, so they keep them.
    bool walks_add_nothing = true;
    for (uint32_t c = 0; c < nc && walks_add_nothing; ++c) {
      if ((c & kCheckpointMask) == kCheckpointMask) long_work_checkpoint(kDeriveStep);
      const CornerRecord& corner = m.corners[c];
      walks_add_nothing = (corner.face == kNoIndex || selected.get(corner.face)) &&
                          (corner.next_round_vertex < nc || corner.next_round_vertex == kNoIndex) &&
                          (corner.next_in_face < nc || corner.next_in_face == kNoIndex);
    }
    // Corners on a closed ring of at most kVertexRingLimit corners that has
    // been walked: a walk from any of them visits the same corners again
    // and adds nothing.
    std::vector<uint32_t> walked_words(walks_add_nothing ? 1 : nc / 32 + 1, 0u);
    const BitWriter walked(walked_words.data(), walks_add_nothing ? 0 : nc);
    for_each_set_bit(faces, [&](uint32_t f) {
      write_face_elements(m, f, corner_set, vertex_set);
      write_face_elements(m, f, second_c, second_v);
      second_f.set(f);
      if (walks_add_nothing) return;
      uint32_t n = m.faces[f].corner_count;
      MeshIndex c = m.faces[f].first_corner;
      // Every face that shares a vertex with f joins the second sets.
      for (uint32_t k = 0; k < n; ++k, c = m.corners[c].next_in_face) {
        if (walked.get(c)) continue;
        MeshIndex r = c;
        bool closed = false;
        for (uint32_t steps = 0; steps < kVertexRingLimit; ++steps) {
          MeshIndex g = m.corners[r].face;
          // A face already in the second sets has its elements there.
          if (g != kNoIndex && !selected.get(g) && !second_f.get(g)) {
            second_f.set(g);
            write_face_elements(m, g, second_c, second_v);
          }
          r = m.corners[r].next_round_vertex;
          if (r == c) closed = true;
          if (r == c || r == kNoIndex) break;
        }
        if (closed) {
          r = c;
          do {
            walked.set(r);
            r = m.corners[r].next_round_vertex;
          } while (r != c);
        }
      }
    });
    vertices.recount();
    corners.recount();
  }
  second_vertices.recount();
  second_corners.recount();
  second_faces.recount();

  weights.resize(nv);
  float* weight = weights.data();
  const BitWriter selected(vertices);
  for (uint32_t v = 0; v < nv; ++v) weight[v] = selected.get(v) ? 1.0f : 0.0f;
  update_boundary(mesh);
}

void CMeshSelection::update_all_faces_of_bulk_mesh(const CMesh* mesh, bool open_edges) {
  all_selected_ = false;
  uint32_t nv = mesh->get_vertex_count(), nc = mesh->get_corner_count(), nf = mesh->get_face_count();
  if (!mesh->vertex_corner || mesh->vertex_corner->count() < nv || !mesh->corners || !mesh->faces) {
    grow_to(faces, nf);
    if (nf > 0) faces.set_range(0, nf - 1, true);
    update_from_kind(element_kind::kFaces, mesh);
    return;
  }
  derived = 1;
  for (CDynamicBitSet* set : {&vertices, &second_vertices}) grow_to(*set, nv);
  for (CDynamicBitSet* set : {&corners, &second_corners}) grow_to(*set, nc);
  for (CDynamicBitSet* set : {&faces, &second_faces}) grow_to(*set, nf);
  // Every face, and with them every corner: the walks from each face's
  // corners meet only selected faces, so the second sets are the same.
  for (CDynamicBitSet* set : {&second_faces, &corners, &second_corners}) set->clear();
  if (nf > 0) {
    faces.set_range(0, nf - 1, true);
    second_faces.set_range(0, nf - 1, true);
  }
  if (nc > 0) {
    corners.set_range(0, nc - 1, true);
    second_corners.set_range(0, nc - 1, true);
  }
  // The vertices some corner uses, and their weights.
  vertices.clear();
  const BitWriter vertex_set(vertices);
  const MeshIndex* head_of = mesh->vertex_corner->data();
  weights.resize(nv);
  float* weight = weights.data();
  for (uint32_t v = 0; v < nv; ++v) {
    bool used = head_of[v] != kNoIndex;
    if (used) vertex_set.set(v);
    weight[v] = used ? 1.0f : 0.0f;
  }
  vertices.recount();
  second_vertices.assign(vertices);
  if (open_edges) {
    update_boundary(mesh);
  } else {
    grow_to(boundary_corners, nc);
    grow_to(boundary_vertices, nv);
    boundary_corners.clear();
    boundary_vertices.clear();
  }
}

void CMeshSelection::update_boundary(const CMesh* mesh) {
  all_selected_ = false;
  grow_to(boundary_corners, mesh->get_corner_count());
  grow_to(boundary_vertices, mesh->get_vertex_count());
  boundary_corners.clear();
  boundary_vertices.clear();
  if (corners.set_count() == 0) return;
  const MeshView m(mesh);
  const BitWriter selected(corners), corner_set(boundary_corners), vertex_set(boundary_vertices);
  for_each_set_bit(corners, [&](uint32_t c) {
    MeshIndex twin = m.corners[c].twin;
    if (twin == kNoIndex || !selected.get(twin)) {
      corner_set.set(c);
      vertex_set.set(m.vertex(c));
    }
  });
  boundary_corners.recount();
  boundary_vertices.recount();
}

void CMeshSelection::select_all_vertices(const CMesh* mesh) {
  grow_to(vertices, mesh->get_vertex_count());
  vertices.set_all();
  update_from_kind(element_kind::kVertices, mesh);
  // Sets that grew hold exactly the mesh's counts; a set left larger by an
  // earlier mesh holds more bits than a fresh select-all would, so it is
  // not offered for sharing.
  all_selected_ = vertices.bit_count() == mesh->get_vertex_count() &&
                  corners.bit_count() == mesh->get_corner_count() && faces.bit_count() == mesh->get_face_count();
  all_of_ = topology_of(mesh);
}

CMeshSelection::Topology CMeshSelection::topology_of(const CMesh* mesh) {
  return Topology{mesh->faces.get(),          mesh->corners.get(),         mesh->corner_vertex.get(),
                  mesh->get_vertex_count(),   mesh->get_corner_count(),    mesh->get_face_count()};
}

bool CMeshSelection::is_all_of(const CMesh* mesh) const {
  return all_selected_ && mesh && derived == 1 && all_of_ == topology_of(mesh);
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
