// The builder's polygon path against a frozen copy of its first version.
//
// add_polygon, add_edge and link_twin decide the corner order, the vertex
// rings (vertex_corner, next_round_vertex), the twins and the per-corner
// index channels that every generator and modifier output is made of, and
// that the modifiers' own tests pin case by case. The fast versions in
// mesh_builder.cpp must keep every one of those words. ReferenceBuilder
// below keeps the straightforward code they replaced, and each test replays
// the same calls into both builders and compares every channel word for
// word, together with every call's result.
//
// Sections:
//  1. ReferenceBuilder: the plain polygon path, kept as it was
//  2. Replaying calls and comparing channels
//  3. Every generator (defaults and a small case), checked against a replay
//  4. A 1000 x 1000 quad grid
//  5. Random polygon soups: shared and repeated vertices, refused indices,
//     faces of 0 to 300 corners, corners added to earlier faces
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mesh/generators/parametric_generators.h"
#include "mesh/generators/platonic_generators.h"
#include "mesh/mesh_builder.h"
#include "node/ports.h"
#include "platform/win32/debug_output.h"
#include "support/mesh/mesh_invariants.h"
#include "support/mesh/same_mesh.h"

namespace {

// ---------------------------------------------------------------------------
// 1. ReferenceBuilder
// ---------------------------------------------------------------------------

// The polygon path as first written: one corner at a time, every check on
// every call, the face walked by next_in_face for a repeated vertex, and
// twins found by walking whole faces around the vertex. Only the debugger
// message is left out. Everything else (reserve, vertices, UVs) is the
// builder's own.
class ReferenceBuilder : public CMeshBuilder {
 public:
  uint32_t ref_add_polygon(uint32_t smoothing_group, MaterialId material) {
    if (faces == nullptr) faces = new FaceChannel(1, this);
    uint32_t existing = faces->count();
    ensure_face_channel(face_smoothing, existing);
    ensure_face_channel(face_material, existing);
    ensure_face_channel(face_normals, existing);
    face_material->push_back(material);
    face_smoothing->push_back(smoothing_group);
    face_normals->push_back(Vector3{0, 0, 0});
    return faces->push_back(FaceRecord{0, kNoIndex});
  }

  MeshIndex ref_add_edge(MeshIndex face, uint32_t vertex) {
    if (corners == nullptr) corners = new CornerChannel(4, this);
    uint32_t nv = get_vertex_count();
    if (vertex_corner == nullptr) vertex_corner = new IndexChannel(nv, this);
    if (vertex_corner->count() < nv) {
      MeshIndex none = kNoIndex;
      vertex_corner->append_fill(nv - vertex_corner->count(), &none);
    }
    ref_ensure_corner_index(corner_vertex);
    if (uvs != nullptr) ref_ensure_corner_index(corner_uv);
    if (colours != nullptr) ref_ensure_corner_index(corner_colour);
    if (floats != nullptr) ref_ensure_corner_index(corner_float);

    MeshIndex n = corners->count();
    if (vertex >= nv || (face != kNoIndex && face >= get_face_count())) return kNoIndex;
    FaceRecord* record = face != kNoIndex ? &(*faces)[face] : nullptr;
    if (record != nullptr && record->corner_count > 0) {
      MeshIndex c = record->first_corner;
      for (uint32_t k = 0; k < record->corner_count; ++k, c = (*corners)[c].next_in_face) {
        if (get_corner_vertex(c) == vertex) return kNoIndex;
      }
    }

    corners->push_back(CornerRecord{face, n, kNoIndex, n, n});
    corner_vertex->push_back(vertex);
    if (corner_uv) corner_uv->push_back(0);
    if (corner_colour) corner_colour->push_back(0);
    if (corner_float) corner_float->push_back(0);

    CornerRecord* cr = corners->data();
    MeshIndex& head = (*vertex_corner)[vertex];
    if (head != kNoIndex) {
      cr[n].next_round_vertex = cr[head].next_round_vertex;
      cr[head].next_round_vertex = n;
    }
    head = n;

    if (record != nullptr) {
      if (record->corner_count > 0) {
        MeshIndex first = record->first_corner;
        MeshIndex last = cr[first].prev_in_face;
        cr[n].prev_in_face = last;
        cr[n].next_in_face = first;
        cr[last].next_in_face = n;
        cr[first].prev_in_face = n;
      } else {
        record->first_corner = n;
      }
      ++record->corner_count;
    }
    return n;
  }

  bool ref_link_twin(MeshIndex c) {
    CornerRecord* cr = corners->data();
    if (cr[c].twin != kNoIndex || cr[c].next_round_vertex == c) return false;
    MeshIndex v = get_corner_vertex(c);
    MeshIndex w = get_corner_vertex(cr[c].next_in_face);
    uint32_t walked = 0;
    for (MeshIndex r = cr[c].next_round_vertex; r != c && walked < 101; r = cr[r].next_round_vertex, ++walked) {
      MeshIndex t = r;
      do {
        MeshIndex next = cr[t].next_in_face;
        if (get_corner_vertex(t) == w && get_corner_vertex(next) == v) {
          if (cr[t].twin != kNoIndex) break;
          cr[t].twin = c;
          cr[c].twin = t;
          return true;
        }
        t = next;
      } while (t != r);
    }
    return true;
  }

  void ref_link_twins() {
    for (MeshIndex c = 0, n = get_corner_count(); c < n; ++c) ref_link_twin(c);
  }

 private:
  template <class T>
  void ensure_face_channel(ChannelSlot<T>& slot, uint32_t face_count) {
    if (slot != nullptr) return;
    slot = new TMeshChannel<T>(face_count > 0 ? face_count : 1, this);
    slot->resize(face_count);
  }
  void ref_ensure_corner_index(ChannelSlot<MeshIndex>& slot) {
    if (slot != nullptr) return;
    slot = new IndexChannel(corners ? corners->capacity() : 0, this);
    slot->resize(get_corner_count());
  }
};

// ---------------------------------------------------------------------------
// 2. Replaying calls and comparing channels
// ---------------------------------------------------------------------------

// The polygon path of one builder, so that a script runs unchanged on both.
// Every result is logged for comparison.
struct Calls {
  CMeshBuilder& mesh;
  ReferenceBuilder* reference;  // null: the builder's own code
  std::vector<uint32_t> results;

  uint32_t polygon(uint32_t smoothing, MaterialId material) {
    uint32_t f = reference ? reference->ref_add_polygon(smoothing, material) : mesh.add_polygon(smoothing, material);
    results.push_back(f);
    return f;
  }
  MeshIndex edge(MeshIndex face, uint32_t vertex) {
    MeshIndex c = reference ? reference->ref_add_edge(face, vertex) : mesh.add_edge(face, vertex);
    results.push_back(c);
    return c;
  }
  void twin(MeshIndex c) { results.push_back(reference ? reference->ref_link_twin(c) : mesh.link_twin(c)); }
  void twins() { reference ? reference->ref_link_twins() : mesh.link_twins(); }
};

// Runs script on a fresh builder and on a fresh reference, and compares
// the results of every call and every channel. Soups break the mesh
// invariants on purpose (corners without a face, faces whose corners are
// not consecutive), so only well-formed scripts ask for that check.
void replay_both(const std::function<void(Calls&)>& script, bool well_formed = false) {
  // Refused corners print a line each; thousands of them say nothing here.
  platform::DebugOutputHook previous = platform::set_debug_output_hook([](const char*) {});
  CMeshBuilder mesh;
  ReferenceBuilder reference;
  Calls ours{mesh, nullptr, {}};
  Calls theirs{reference, &reference, {}};
  script(ours);
  script(theirs);
  platform::set_debug_output_hook(previous);
  ASSERT_EQ(ours.results.size(), theirs.results.size());
  for (size_t i = 0; i < ours.results.size(); ++i) ASSERT_EQ(ours.results[i], theirs.results[i]) << "call " << i;
  expect_same_mesh(mesh, reference);
  if (well_formed) {
    EXPECT_TRUE(check_mesh_invariants(mesh));
  }
}

// ---------------------------------------------------------------------------
// 3. Every generator
// ---------------------------------------------------------------------------

// Rebuilds a generator's output through the reference: the same vertices
// and UV entries, each face opened and its corners added in cycle order
// from its first corner, then twins, then the generator's UV indices. The
// generator's own output (built by the builder's fast path) must match it
// word for word.
void expect_generator_matches_reference(CMeshGeneratorBase* generator) {
  SCOPED_TRACE(generator->get_class_name());
  const CMesh& out = *static_cast<CMesh*>(generator->get_output(0));
  ReferenceBuilder reference;
  uint32_t nv = out.get_vertex_count(), nc = out.get_corner_count(), nf = out.get_face_count();
  reference.reserve(nv, nc, nf, nullptr);
  reference.add_vertices(nv ? out.positions->data() : nullptr, nv);
  if (out.uvs) reference.add_uvs(0, out.uvs->data(), out.uvs->count());
  for (uint32_t f = 0; f < nf; ++f) {
    uint32_t g = reference.ref_add_polygon(out.get_smoothing_group(f), out.get_face_material(f));
    MeshIndex c = out.get_face_first_corner(f);
    for (uint32_t k = 0; k < out.get_face_corner_count(f); ++k, c = out.get_next_in_face(c))
      ASSERT_NE(reference.ref_add_edge(g, out.get_corner_vertex(c)), kNoIndex);
  }
  reference.ref_link_twins();
  if (out.corner_uv) {
    for (uint32_t c = 0; c < nc; ++c) reference.set_corner_uv_index(0, out.get_corner_uv_index(0, c), c);
  }
  expect_same_mesh(out, reference);
}

template <class T>
void check_generator(std::function<void(T*)> set = nullptr) {
  T* g = new T;
  g->AddRef();
  if (set) set(g);
  expect_generator_matches_reference(g);
  disconnect_node(g);
  g->Release();
}

TEST(MeshBuilderGolden, EveryGeneratorAtDefaultsAndSmall) {
  check_generator<CCubeGenerator>();
  check_generator<CCubeGenerator>([](CCubeGenerator* g) {
    g->m_x_segs.set(0, 2), g->m_y_segs.set(0, 3), g->m_z_segs.set(0, 4);
  });
  check_generator<CGridGenerator>();
  check_generator<CGridGenerator>([](CGridGenerator* g) { g->m_x_segs.set(0, 2), g->m_y_segs.set(0, 1); });
  check_generator<CSphereGenerator>();
  check_generator<CSphereGenerator>([](CSphereGenerator* g) { g->m_segments.set(0, 3), g->m_slices.set(0, 3); });
  // More corners at each pole than link_twin searches.
  check_generator<CSphereGenerator>([](CSphereGenerator* g) { g->m_segments.set(0, 200), g->m_slices.set(0, 4); });
  check_generator<CSuperEllipsoidGenerator>();
  check_generator<CSuperEllipsoidGenerator>(
      [](CSuperEllipsoidGenerator* g) { g->m_segments.set(0, 4), g->m_slices.set(0, 5); });
  check_generator<CCylinderGenerator>();
  check_generator<CCylinderGenerator>([](CCylinderGenerator* g) { g->m_segments.set(0, 3), g->m_slices.set(0, 1); });
  check_generator<CConeGenerator>();
  check_generator<CConeGenerator>([](CConeGenerator* g) { g->m_segments.set(0, 3), g->m_slices.set(0, 1); });
  check_generator<CTorusGenerator>();
  check_generator<CTorusGenerator>([](CTorusGenerator* g) { g->m_segments.set(0, 3), g->m_slices.set(0, 3); });
  check_generator<CRegularPolygonGenerator>();
  check_generator<CRegularPolygonGenerator>([](CRegularPolygonGenerator* g) { g->m_sides.set(0, 2); });
  check_generator<CPolygonGenerator>([](CPolygonGenerator* g) {
    Polygon3 poly;
    for (Point3 p : {Point3{0, 0, 0}, Point3{1, 0, 0}, Point3{1, 1, 0}, Point3{0, 1, 0}}) poly.push_back(p);
    g->set_attribute(0, &poly);
  });
  check_generator<CTetrahedronGenerator>();
  check_generator<COctahedronGenerator>();
  check_generator<CIcosahedronGenerator>();
  check_generator<CDodecahedronGenerator>();
}

// ---------------------------------------------------------------------------
// 4. A 1000 x 1000 quad grid
// ---------------------------------------------------------------------------

TEST(MeshBuilderGolden, QuadGrid1000) {
  constexpr uint32_t side = 1000;
  replay_both([](Calls& calls) {
    CMeshBuilder& m = calls.mesh;
    m.reserve((side + 1) * (side + 1), 4 * side * side, side * side, nullptr);
    m.add_vertices(nullptr, (side + 1) * (side + 1));
    m.add_uvs(0, nullptr, (side + 1) * (side + 1));
    for (uint32_t j = 0; j < side; ++j) {
      for (uint32_t i = 0; i < side; ++i) {
        uint32_t v = j * (side + 1) + i;
        uint32_t f = calls.polygon(0, 0);
        calls.edge(f, v);
        calls.edge(f, v + 1);
        calls.edge(f, v + side + 2);
        calls.edge(f, v + side + 1);
      }
    }
    calls.twins();
  }, true);
}

// ---------------------------------------------------------------------------
// 5. Random polygon soups
// ---------------------------------------------------------------------------

// One soup: faces of mostly 3 to 6 corners and now and then up to 300,
// on vertices drawn from a pool (small pools share many edges, so third
// faces on an edge and twins already taken occur), with repeated vertices,
// vertices and faces out of range, corners without a face, corners added
// to an earlier face, and vertices and UV entries added halfway (so
// corner_uv is created after corners exist).
void random_soup(Calls& calls, uint32_t seed, uint32_t pool, uint32_t face_count, bool reserve) {
  std::mt19937 random(seed);
  auto below = [&](uint32_t n) { return n ? static_cast<uint32_t>(random() % n) : 0u; };
  CMeshBuilder& m = calls.mesh;
  if (reserve) m.reserve(pool, 8, 2, nullptr);
  m.add_vertices(nullptr, pool);
  for (uint32_t i = 0; i < face_count; ++i) {
    if (i == face_count / 3) m.add_uv(0, Point2{0.5f, 0.5f});
    if (i == face_count / 2) m.add_vertex(Point3{1, 2, 3});
    if (i % 17 == 5 && m.get_corner_count() > 0) calls.twin(below(m.get_corner_count()));
    uint32_t f = calls.polygon(below(4), below(3));
    uint32_t roll = below(100);
    uint32_t n = roll < 2 ? 0 : roll < 5 ? 1 + below(300) : roll < 8 ? 1 + below(2) : 3 + below(4);
    uint32_t nv = m.get_vertex_count();
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t pick = below(100);
      MeshIndex face = f;
      if (pick < 3 && f > 0) face = below(f);   // an earlier face
      else if (pick < 4) face = kNoIndex;       // a corner without a face
      else if (pick < 5) face = f + 1 + below(5);  // no such face yet
      uint32_t vertex = below(100) < 3 ? nv + below(4) : below(nv);
      calls.edge(face, vertex);
    }
  }
  calls.twins();
}

TEST(MeshBuilderGolden, RandomPolygonSoups) {
  struct Soup {
    uint32_t seed, pool, faces;
    bool reserve;
  };
  const Soup soups[] = {{1, 6, 400, true},    {2, 12, 600, false},  {3, 40, 800, true},
                        {4, 300, 500, false}, {5, 2000, 900, true}, {6, 8, 2000, true}};
  for (const Soup& s : soups) {
    SCOPED_TRACE(s.seed);
    replay_both([&](Calls& calls) { random_soup(calls, s.seed, s.pool, s.faces, s.reserve); });
  }
}

// Without any vertex, every corner is refused; without positions at all,
// the first add_edge still creates the corner channels.
TEST(MeshBuilderGolden, RefusedOnAnEmptyBuilder) {
  replay_both([](Calls& calls) {
    uint32_t f = calls.polygon(1, 2);
    calls.edge(f, 0);
    calls.edge(kNoIndex, 3);
    calls.edge(f + 1, 0);
  });
}

}  // namespace
