// A soft-selection chain on a 1000 x 1000 grid: the grid generator, a
// selection cache (one rectangle over the middle quarter, fall-off 0.1) and
// a translate.
//
//  (a) Translate: a new "translate" value, then a pull. Only the translate
//      applies: it copies the input's positions and moves the weighted
//      vertices. The peer is OpenMesh (the same grid with a per-vertex
//      weight property) writing the moved points of the same vertices into
//      a second point array, since our output keeps the input's positions.
//  (b) MoveRectangle: the rectangle's attribute is set, then a pull: the
//      cache and the translate both apply. No peer does soft selection; the
//      time is printed for information.
#include <benchmark/benchmark.h>

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#include <cstdio>
#include <vector>

#include "mesh/generators/parametric_generators.h"
#include "mesh/mesh_selection.h"
#include "mesh/modifiers/transform_modifiers.h"
#include "mesh/selection/selection_cache.h"

namespace {

constexpr int kSide = 1000;

struct Chain {
  Chain() {
    for (INode* node : {static_cast<INode*>(grid), static_cast<INode*>(cache), static_cast<INode*>(translate)})
      node->AddRef();
    grid->m_x_segs.set(0, kSide);
    grid->m_y_segs.set(0, kSide);
    grid->connect_output(0, cache, 0);
    cache->connect_output(0, translate, 0);
    auto* mesh = static_cast<CMesh*>(grid->get_output(0));
    Box3 box;
    mesh->get_bounds(box, identity_matrix(), nullptr);
    x0 = box.minimum.x;
    y0 = box.minimum.y;
    w = box.maximum.x - box.minimum.x;
    h = box.maximum.y - box.minimum.y;
    rect->set_elemtype(0);
    cache->add_child(rect);
    place_rect(0.25f);
    cache->m_strength.set(0, 0.1f);
  }
  ~Chain() {
    disconnect_node(translate);
    disconnect_node(cache);
    disconnect_node(grid);
    translate->Release();
    cache->Release();
    grid->Release();
  }
  // The middle quarter (half the width and half the height), its left edge
  // at the given fraction of the width; screen order (top below bottom).
  void place_rect(float left) {
    RectFrustum shape;
    shape.rect = FloatRect{x0 + left * w, y0 + 0.25f * h, x0 + (left + 0.5f) * w, y0 + 0.75f * h};
    rect->set_shape(shape);
  }
  CMesh* pull() { return static_cast<CMesh*>(translate->get_output(0)); }

  CGridGenerator* grid = new CGridGenerator;
  CSelectionCache* cache = new CSelectionCache;
  CTranslate* translate = new CTranslate;
  CRectSelection* rect = new CRectSelection;
  float x0 = 0, y0 = 0, w = 1, h = 1;
};

Chain& chain() {
  static Chain* c = new Chain;
  return *c;
}

void BM_Translate(benchmark::State& state) {
  Chain& c = chain();
  c.pull();
  float z = 0;
  for (auto _ : state) {
    z += 0.001f;
    c.translate->m_translate.set(0, StoredPoint3{{0, 0, z}});
    benchmark::DoNotOptimize(c.pull()->positions->data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * (kSide + 1) * (kSide + 1));
}

using OMesh = OpenMesh::PolyMesh_ArrayKernelT<>;

void BM_OpenMeshTranslate(benchmark::State& state) {
  // The same grid and the same weights as the chain's output.
  Chain& c = chain();
  CMesh* source = static_cast<CMesh*>(c.cache->get_output(0));
  const uint32_t nv = source->get_vertex_count();
  OMesh mesh;
  mesh.reserve(nv, 2 * source->get_face_count() + 2 * kSide, source->get_face_count());
  std::vector<OMesh::VertexHandle> handles(nv);
  for (uint32_t v = 0; v < nv; ++v) {
    const Point3& p = (*source->positions)[v];
    handles[v] = mesh.add_vertex(OMesh::Point(p.x, p.y, p.z));
  }
  std::vector<OMesh::VertexHandle> face;
  for (uint32_t f = 0; f < source->get_face_count(); ++f) {
    face.clear();
    for (uint32_t k = 0; k < source->get_face_corner_count(f); ++k)
      face.push_back(handles[source->get_corner_vertex(source->get_face_first_corner(f) + k)]);
    mesh.add_face(face);
  }
  OpenMesh::VPropHandleT<float> weight;
  mesh.add_property(weight);
  for (uint32_t v = 0; v < nv; ++v) mesh.property(weight, handles[v]) = source->get_selection()->get_weight(v);
  std::vector<OMesh::Point> moved(nv);
  float z = 0;
  for (auto _ : state) {
    z += 0.001f;
    const OMesh::Point t(0, 0, z);
    for (OMesh::VertexHandle vh : mesh.vertices()) {
      float w = mesh.property(weight, vh);
      const OMesh::Point& p = mesh.point(vh);
      moved[size_t(vh.idx())] = w != 0.0f ? p + t * w : p;
    }
    benchmark::DoNotOptimize(moved.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * nv);
}

void BM_MoveRectangle(benchmark::State& state) {
  Chain& c = chain();
  c.pull();
  bool right = false;
  for (auto _ : state) {
    right = !right;
    c.place_rect(right ? 0.26f : 0.25f);
    benchmark::DoNotOptimize(c.pull()->positions->data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * (kSide + 1) * (kSide + 1));
}

BENCHMARK(BM_Translate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenMeshTranslate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveRectangle)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
