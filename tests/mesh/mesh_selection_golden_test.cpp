// Deriving a selection (update_from_kind, update_boundary,
// select_all_vertices) against a frozen copy of its first version.
//
// Every modifier that ends with a derived selection (subdivision, extrusion,
// deletion, the selection tools) hands its sets and weights down the graph,
// and the next modifier moves, splits or extrudes what they hold. The fast
// derivation in mesh_selection.cpp must give the same sets bit for bit
// (with the same bit counts, word counts and kept set counts) and the same
// weights. The code below is the straightforward derivation it replaced;
// each case copies one selection state into two selections, derives one
// with each, and compares everything.
//
// The states are not all tidy: sets smaller or larger than the mesh, stray
// bits in the sets a derivation clears or grows, current sets of every
// density, kinds other than vertices and faces, and meshes with rings longer
// than the ring walk's limit, faces without corners, corners without faces,
// corners added to earlier faces and edges shared by three faces.
//
// Sections:
//  1. The frozen derivation
//  2. States and comparison
//  3. Generators, subdivision outputs and polygon soups
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mesh/generators/parametric_generators.h"
#include "mesh/generators/platonic_generators.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_selection.h"
#include "mesh/modifiers/subdivide_modifiers.h"
#include "node/ports.h"

namespace {

// ---------------------------------------------------------------------------
// 1. The frozen derivation: one bit at a time, the ring of every corner of
//    every selected face walked in full.
// ---------------------------------------------------------------------------
namespace frozen {

constexpr uint32_t kVertexRingLimit = 100;

void grow_to(CDynamicBitSet& set, uint32_t n) {
  if (set.bit_count() < n) set.resize(n, true);
}

uint32_t count_selected_vertices_of(FaceRef face, const CDynamicBitSet& vertex_set) {
  const CMesh* mesh = face.mesh;
  uint32_t n = mesh->get_face_corner_count(face.face);
  MeshIndex first = mesh->get_face_first_corner(face.face);
  uint32_t selected = 0;
  for (uint32_t k = 0; k < n; ++k) selected += vertex_set.get_bit(mesh->get_corner_vertex(first + k)) ? 1 : 0;
  return selected;
}

void mark_elements_of(FaceRef face, CDynamicBitSet& corner_set, CDynamicBitSet& vertex_set) {
  const CMesh* mesh = face.mesh;
  uint32_t n = mesh->get_face_corner_count(face.face);
  MeshIndex first = mesh->get_face_first_corner(face.face);
  for (uint32_t k = 0; k < n; ++k) {
    corner_set.set_bit(first + k, true);
    vertex_set.set_bit(mesh->get_corner_vertex(first + k), true);
  }
}

void mark_corners_of(FaceRef face, CDynamicBitSet& corner_set) {
  const CMesh* mesh = face.mesh;
  uint32_t n = mesh->get_face_corner_count(face.face);
  MeshIndex first = mesh->get_face_first_corner(face.face);
  for (uint32_t k = 0; k < n; ++k) corner_set.set_bit(first + k, true);
}

void mark_open_edges_of(FaceRef face, const CDynamicBitSet& vertex_set, CDynamicBitSet& corner_set) {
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

void update_boundary(CMeshSelection& s, const CMesh* mesh) {
  grow_to(s.boundary_corners, mesh->get_corner_count());
  grow_to(s.boundary_vertices, mesh->get_vertex_count());
  s.boundary_corners.clear();
  s.boundary_vertices.clear();
  if (s.corners.set_count() == 0) return;
  uint32_t last = s.corners.last_set();
  for (uint32_t c = s.corners.first_set(); c <= last && s.corners.find_next_set(c); ++c) {
    MeshIndex twin = mesh->get_corner_twin(c);
    if (twin == kNoIndex || !s.corners.get_bit(twin)) {
      s.boundary_corners.set_bit(c, true);
      s.boundary_vertices.set_bit(mesh->get_corner_vertex(c), true);
    }
  }
}

void update_from_kind(CMeshSelection& s, uint32_t kind, const CMesh* mesh) {
  s.derived = 1;
  s.second_vertices.clear();
  s.second_corners.clear();
  s.second_faces.clear();
  uint32_t nv = mesh->get_vertex_count(), nc = mesh->get_corner_count(), nf = mesh->get_face_count();
  grow_to(s.second_vertices, nv);
  grow_to(s.vertices, nv);
  grow_to(s.second_corners, nc);
  grow_to(s.corners, nc);
  grow_to(s.second_faces, nf);
  grow_to(s.faces, nf);
  CMesh* m = const_cast<CMesh*>(mesh);

  if (kind == element_kind::kVertices) {
    s.corners.clear();
    s.faces.clear();
    for (uint32_t f = 0; f < nf; ++f) {
      FaceRef face{m, f};
      uint32_t k = count_selected_vertices_of(face, s.vertices);
      if (k == 0) continue;
      s.second_faces.set_bit(f, true);
      mark_elements_of(face, s.second_corners, s.second_vertices);
      if (k == mesh->get_face_corner_count(f)) {
        s.faces.set_bit(f, true);
        mark_corners_of(face, s.corners);
      } else {
        mark_open_edges_of(face, s.vertices, s.corners);
      }
    }
  } else if (kind == element_kind::kFaces) {
    s.vertices.clear();
    s.corners.clear();
    for (uint32_t f = 0; s.faces.find_next_set(f); ++f) {
      FaceRef face{m, f};
      mark_elements_of(face, s.corners, s.vertices);
      mark_elements_of(face, s.second_corners, s.second_vertices);
      s.second_faces.set_bit(f, true);
      uint32_t n = mesh->get_face_corner_count(f);
      MeshIndex c = mesh->get_face_first_corner(f);
      for (uint32_t k = 0; k < n; ++k, c = mesh->get_next_in_face(c)) {
        MeshIndex r = c;
        for (uint32_t walked = 0; walked < kVertexRingLimit; ++walked) {
          MeshIndex g = mesh->get_corner_face(r);
          if (g != kNoIndex && !s.faces.get_bit(g)) {
            s.second_faces.set_bit(g, true);
            mark_elements_of(FaceRef{m, g}, s.second_corners, s.second_vertices);
          }
          r = mesh->get_next_round_vertex(r);
          if (r == c || r == kNoIndex) break;
        }
      }
    }
  }

  s.weights.resize(nv);
  for (uint32_t v = 0; v < nv; ++v) s.weights[v] = s.vertices.get_bit(v) ? 1.0f : 0.0f;
  update_boundary(s, mesh);
}

void select_all_vertices(CMeshSelection& s, const CMesh* mesh) {
  grow_to(s.vertices, mesh->get_vertex_count());
  s.vertices.set_all();
  update_from_kind(s, element_kind::kVertices, mesh);
}

}  // namespace frozen

// ---------------------------------------------------------------------------
// 2. States and comparison
// ---------------------------------------------------------------------------

::testing::AssertionResult same_set(const char* name, const CDynamicBitSet& a, const CDynamicBitSet& b) {
  if (a.bit_count() != b.bit_count() || a.word_count() != b.word_count() || a.set_count() != b.set_count())
    return ::testing::AssertionFailure() << name << ": bits " << a.bit_count() << "/" << b.bit_count() << ", words "
                                         << a.word_count() << "/" << b.word_count() << ", set " << a.set_count()
                                         << "/" << b.set_count();
  for (uint32_t w = 0; w < a.word_count(); ++w)
    if (a.words()[w] != b.words()[w])
      return ::testing::AssertionFailure() << name << ": word " << w << " " << a.words()[w] << "/" << b.words()[w];
  return ::testing::AssertionSuccess();
}

void expect_same_selection(const CMeshSelection& a, const CMeshSelection& b) {
  EXPECT_TRUE(same_set("vertices", a.vertices, b.vertices));
  EXPECT_TRUE(same_set("corners", a.corners, b.corners));
  EXPECT_TRUE(same_set("faces", a.faces, b.faces));
  EXPECT_TRUE(same_set("second_vertices", a.second_vertices, b.second_vertices));
  EXPECT_TRUE(same_set("second_corners", a.second_corners, b.second_corners));
  EXPECT_TRUE(same_set("second_faces", a.second_faces, b.second_faces));
  EXPECT_TRUE(same_set("boundary_corners", a.boundary_corners, b.boundary_corners));
  EXPECT_TRUE(same_set("boundary_vertices", a.boundary_vertices, b.boundary_vertices));
  EXPECT_EQ(a.derived, b.derived);
  ASSERT_EQ(a.weights.count(), b.weights.count());
  if (a.weights.count() > 0) {
    EXPECT_EQ(std::memcmp(a.weights.data(), b.weights.data(), sizeof(float) * a.weights.count()), 0);
  }
}

// Sets n bits of a set at random, each with probability density, below
// limit (bits of indexed sets stay below the mesh's counts).
void scatter(std::mt19937& random, CDynamicBitSet& set, double density, uint32_t limit) {
  uint32_t n = std::min(set.bit_count(), limit);
  if (density >= 1.0) {
    if (n > 0) set.set_range(0, n - 1, true);
    return;
  }
  std::bernoulli_distribution pick(density);
  for (uint32_t i = 0; i < n; ++i)
    if (pick(random)) set.set_bit(i, true);
}

// One state: every set sized from the mesh's count by a random amount
// (smaller, equal or larger), stray bits in every set, the current set of
// kind at the given density, weights of a random length.
std::unique_ptr<CMeshSelection> random_state(std::mt19937& random, const CMesh& mesh, uint32_t kind,
                                             double density) {
  uint32_t counts[3] = {mesh.get_vertex_count(), mesh.get_corner_count(), mesh.get_face_count()};
  auto size_of = [&](uint32_t count) {
    switch (random() % 4) {
      case 0: return count / 2;
      case 1: return count + 1 + static_cast<uint32_t>(random() % 70);
      default: return count;
    }
  };
  auto selection = std::make_unique<CMeshSelection>(size_of(counts[0]), size_of(counts[1]), size_of(counts[2]));
  CDynamicBitSet* by_kind[3][2] = {{&selection->vertices, &selection->second_vertices},
                                   {&selection->corners, &selection->second_corners},
                                   {&selection->faces, &selection->second_faces}};
  // Stray bits anywhere in the sets the derivation clears or does not
  // index by their bits. The corner set is read by index (the boundary)
  // unless the derivation clears it first.
  bool corners_read = kind != element_kind::kVertices && kind != element_kind::kFaces;
  for (uint32_t k = 0; k < 3; ++k) {
    scatter(random, *by_kind[k][1], 0.1, ~0u);
    if (k != kind) scatter(random, *by_kind[k][0], 0.1, k == 1 && corners_read ? counts[1] : ~0u);
  }
  scatter(random, selection->boundary_corners, 0.1, ~0u);
  scatter(random, selection->boundary_vertices, 0.1, ~0u);
  // The current set is read by index (faces, corners) within the mesh.
  if (kind < 3) scatter(random, *by_kind[kind][0], density, counts[kind]);
  selection->weights.resize(static_cast<uint32_t>(random() % (counts[0] + 3)));
  for (uint32_t v = 0; v < selection->weights.count(); ++v) selection->weights[v] = 0.25f;
  return selection;
}

enum class Call { kUpdateFromKind, kUpdateBoundary, kSelectAllVertices };

// Derives one state with the frozen code and the library's, and compares.
void derive_both(const CMeshSelection& state, const CMesh& mesh, Call call, uint32_t kind) {
  CMeshSelection expected(0, 0, 0), actual(0, 0, 0);
  expected.copy_from(state);
  actual.copy_from(state);
  switch (call) {
    case Call::kUpdateFromKind:
      frozen::update_from_kind(expected, kind, &mesh);
      actual.update_from_kind(kind, &mesh);
      break;
    case Call::kUpdateBoundary:
      frozen::update_boundary(expected, &mesh);
      actual.update_boundary(&mesh);
      break;
    case Call::kSelectAllVertices:
      frozen::select_all_vertices(expected, &mesh);
      actual.select_all_vertices(&mesh);
      break;
  }
  expect_same_selection(expected, actual);
}

// Every kind (faces and vertices, corners with only the boundary derived,
// and one the derivation does not know) at several densities, plus the
// boundary alone and select-all, each from a few random states.
void check_mesh(const CMesh& mesh, uint32_t seed, int states = 3) {
  std::mt19937 random(seed);
  const double densities[] = {0.0, 0.02, 0.3, 0.7, 1.0};
  for (uint32_t kind : {0u, 1u, 2u, 5u}) {
    for (double density : densities) {
      for (int i = 0; i < states; ++i) {
        SCOPED_TRACE(testing::Message() << "kind " << kind << " density " << density << " state " << i);
        std::unique_ptr<CMeshSelection> state = random_state(random, mesh, kind, density);
        derive_both(*state, mesh, Call::kUpdateFromKind, kind);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  for (double density : densities) {
    SCOPED_TRACE(testing::Message() << "boundary and select-all, density " << density);
    std::unique_ptr<CMeshSelection> state = random_state(random, mesh, 1, density);
    derive_both(*state, mesh, Call::kUpdateBoundary, 0);
    derive_both(*state, mesh, Call::kSelectAllVertices, 0);
  }
}

// ---------------------------------------------------------------------------
// 3. Generators, subdivision outputs and polygon soups
// ---------------------------------------------------------------------------

template <class T>
void check_generator(uint32_t seed, std::function<void(T*)> set = nullptr) {
  T* g = new T;
  g->AddRef();
  if (set) set(g);
  {
    SCOPED_TRACE(g->get_class_name());
    check_mesh(*static_cast<CMesh*>(g->get_output(0)), seed);
  }
  disconnect_node(g);
  g->Release();
}

TEST(MeshSelectionGolden, GeneratorMeshes) {
  check_generator<CCubeGenerator>(1);
  check_generator<CCubeGenerator>(2, [](CCubeGenerator* g) {
    g->m_x_segs.set(0, 2), g->m_y_segs.set(0, 3), g->m_z_segs.set(0, 4);
  });
  check_generator<CGridGenerator>(3);
  check_generator<CSphereGenerator>(4, [](CSphereGenerator* g) { g->m_segments.set(0, 5), g->m_slices.set(0, 4); });
  // 200 corners round each pole: longer than the ring walk goes.
  check_generator<CSphereGenerator>(5, [](CSphereGenerator* g) { g->m_segments.set(0, 200), g->m_slices.set(0, 4); });
  check_generator<CSuperEllipsoidGenerator>(6, [](CSuperEllipsoidGenerator* g) {
    g->m_segments.set(0, 4), g->m_slices.set(0, 5);
  });
  check_generator<CCylinderGenerator>(7, [](CCylinderGenerator* g) { g->m_segments.set(0, 7), g->m_slices.set(0, 2); });
  check_generator<CConeGenerator>(8, [](CConeGenerator* g) { g->m_segments.set(0, 3), g->m_slices.set(0, 1); });
  check_generator<CTorusGenerator>(9, [](CTorusGenerator* g) { g->m_segments.set(0, 6), g->m_slices.set(0, 5); });
  check_generator<CRegularPolygonGenerator>(10);
  check_generator<CRegularPolygonGenerator>(11, [](CRegularPolygonGenerator* g) { g->m_sides.set(0, 0); });
  check_generator<CTetrahedronGenerator>(12);
  check_generator<COctahedronGenerator>(13);
  check_generator<CIcosahedronGenerator>(14);
  check_generator<CDodecahedronGenerator>(15);
}

// Subdivided meshes carry the derived selection they were built with; each
// is derived again from random states, and the outputs of chained nodes
// are compared too.
TEST(MeshSelectionGolden, SubdivisionOutputs) {
  // A closed torus of 8 x 6 quads, a third of its faces selected.
  constexpr uint32_t nu = 8, nv = 6;
  CMeshBuilder source;
  source.reserve(nu * nv, 4 * nu * nv, nu * nv, nullptr);
  for (uint32_t i = 0; i < nu; ++i)
    for (uint32_t j = 0; j < nv; ++j) {
      float a = 6.2831853f * i / nu, b = 6.2831853f * j / nv, r = 2 + 0.5f * std::cos(b);
      source.add_vertex({r * std::cos(a), r * std::sin(a), 0.5f * std::sin(b)});
    }
  for (uint32_t i = 0; i < nu; ++i)
    for (uint32_t j = 0; j < nv; ++j) {
      uint32_t f = source.add_polygon(0, 0);
      for (uint32_t v : {i * nv + j, i * nv + (j + 1) % nv, (i + 1) % nu * nv + (j + 1) % nv, (i + 1) % nu * nv + j})
        source.add_edge(f, v);
    }
  source.link_twins();
  auto* selection = new CMeshSelection(&source);
  source.set_selection(selection);
  std::mt19937 random(77);
  for (uint32_t f = 0; f < source.get_face_count(); ++f)
    if (random() % 3 == 0) selection->faces.set_bit(f, true);
  selection->update_from_kind(element_kind::kFaces, &source);

  auto* smooth = new CSubdivideSmooth;
  auto* plain = new CSubdivide;
  auto* second = new CSubdivideSmooth;
  for (INode* node : std::vector<INode*>{smooth, plain, second}) node->AddRef();
  smooth->get_input_storage(0)->local = &source;
  plain->get_input_storage(0)->local = &source;
  smooth->connect_output(0, second, 0);
  uint32_t seed = 100;
  for (CMeshProducer* node : std::vector<CMeshProducer*>{smooth, plain, second}) {
    SCOPED_TRACE(node->get_class_name());
    check_mesh(*static_cast<CMesh*>(node->get_output(0)), seed++);
  }
  // Every face of the torus selected: the two-level output.
  selection->faces.set_all();
  selection->update_from_kind(element_kind::kFaces, &source);
  smooth->listener()->on_input_changed(&source, 0x73);
  check_mesh(*static_cast<CMesh*>(second->get_output(0)), seed++, 1);

  for (INode* node : std::vector<INode*>{smooth, plain, second}) disconnect_node(node);
  for (INode* node : std::vector<INode*>{second, plain, smooth}) node->Release();
}

// Selecting every face of a bulk-built mesh directly equals setting every
// face bit and deriving the rest, from random states: closed and open
// subdivision outputs, the second with a vertex that no corner uses.
TEST(MeshSelectionGolden, AllFacesOfBulkMeshes) {
  CMeshBuilder torus, grid;
  constexpr uint32_t nu = 6, nv = 5;
  torus.add_vertices(nullptr, nu * nv);
  for (uint32_t i = 0; i < nu; ++i)
    for (uint32_t j = 0; j < nv; ++j) {
      uint32_t f = torus.add_polygon(0, 0);
      for (uint32_t v : {i * nv + j, i * nv + (j + 1) % nv, (i + 1) % nu * nv + (j + 1) % nv, (i + 1) % nu * nv + j})
        torus.add_edge(f, v);
    }
  torus.link_twins();
  //   0 - 1 - 2
  //   | 0 | 1 |      and vertex 6 without corners
  //   3 - 4 - 5
  grid.add_vertices(nullptr, 7);
  for (std::vector<uint32_t> quad : {std::vector<uint32_t>{0, 1, 4, 3}, {1, 2, 5, 4}}) {
    uint32_t f = grid.add_polygon(0, 0);
    for (uint32_t v : quad) grid.add_edge(f, v);
  }
  grid.link_twins();
  std::mt19937 random(91);
  for (CMeshBuilder* source : {&torus, &grid}) {
    auto* selection = new CMeshSelection(source);
    source->set_selection(selection);
    selection->faces.set_all();
    selection->update_from_kind(element_kind::kFaces, source);
    auto* node = new CSubdivide;
    node->AddRef();
    node->get_input_storage(0)->local = source;
    const CMesh& mesh = *static_cast<CMesh*>(node->get_output(0));
    bool open_edges = false;
    for (MeshIndex c = 0; c < mesh.get_corner_count(); ++c) open_edges |= mesh.get_corner_twin(c) == kNoIndex;
    EXPECT_EQ(open_edges, source == &grid);
    for (bool claim_open : {open_edges, true}) {
      for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(testing::Message() << (source == &grid ? "grid" : "torus") << " open " << claim_open << " state "
                                        << i);
        std::unique_ptr<CMeshSelection> state = random_state(random, mesh, element_kind::kFaces, i % 2 ? 1.0 : 0.3);
        CMeshSelection expected(0, 0, 0), actual(0, 0, 0);
        expected.copy_from(*state);
        actual.copy_from(*state);
        uint32_t nf = mesh.get_face_count();
        // Every face selected: a face set smaller than the mesh grows first.
        if (expected.faces.bit_count() < nf) expected.faces.resize(nf, true);
        expected.faces.set_range(0, nf - 1, true);
        frozen::update_from_kind(expected, element_kind::kFaces, &mesh);
        actual.update_all_faces_of_bulk_mesh(&mesh, claim_open);
        expect_same_selection(expected, actual);
      }
    }
    disconnect_node(node);
    node->Release();
  }
}

// Polygon soups from the builder: faces of 0 to 40 corners on small vertex
// pools (edges shared by three faces, vertices used twice in a ring),
// corners without a face and corners added to an earlier face.
void random_soup(CMeshBuilder& m, uint32_t seed, uint32_t pool, uint32_t face_count) {
  std::mt19937 random(seed);
  auto below = [&](uint32_t n) { return n ? static_cast<uint32_t>(random() % n) : 0u; };
  m.add_vertices(nullptr, pool);
  for (uint32_t i = 0; i < face_count; ++i) {
    uint32_t f = m.add_polygon(below(4), below(3));
    uint32_t roll = below(100);
    uint32_t n = roll < 3 ? 0 : roll < 6 ? 1 + below(40) : roll < 9 ? 1 + below(2) : 3 + below(4);
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t pick = below(100);
      MeshIndex face = f;
      if (pick < 3 && f > 0) face = below(f);
      else if (pick < 5) face = kNoIndex;
      m.add_edge(face, below(pool));
    }
  }
  m.link_twins();
}

TEST(MeshSelectionGolden, PolygonSoups) {
  struct Soup {
    uint32_t seed, pool, faces;
  };
  const Soup soups[] = {{1, 5, 300}, {2, 12, 400}, {3, 60, 500}, {4, 400, 300}, {5, 3, 150}};
  for (const Soup& s : soups) {
    SCOPED_TRACE(testing::Message() << "soup " << s.seed);
    CMeshBuilder mesh;
    random_soup(mesh, s.seed, s.pool, s.faces);
    check_mesh(mesh, s.seed);
  }
}

// A fan of 150 triangles round one vertex: its ring is longer than the walk
// goes, so which neighbours join the second sets depends on where each walk
// starts. Single selected blades are checked on their own too.
//
//        2   1
//        |  /
//   3 -- 0 -- 150 ...      triangle t = (0, t + 1, (t + 1) mod 150 + 1)
TEST(MeshSelectionGolden, LongRingFan) {
  CMeshBuilder fan;
  fan.add_vertices(nullptr, 151);
  for (uint32_t t = 0; t < 150; ++t) {
    uint32_t f = fan.add_polygon(0, 0);
    fan.add_edge(f, 0);
    fan.add_edge(f, t + 1);
    fan.add_edge(f, (t + 1) % 150 + 1);
  }
  fan.link_twins();
  check_mesh(fan, 31, 6);
  for (uint32_t only : {0u, 40u, 149u}) {
    SCOPED_TRACE(only);
    CMeshSelection state(&fan);
    state.faces.set_bit(only, true);
    derive_both(state, fan, Call::kUpdateFromKind, element_kind::kFaces);
  }
}

}  // namespace
