// The generators at about a million faces each, against OpenMesh building
// the same meshes in the same run.
//
// Shapes: a sphere of 1000 segments and 1001 slices, a torus 1000 x 1000
// and a grid 1000 x 1000. For each:
//  - Fresh: a new generator's first get_output (construction, reserve,
//    positions, UVs, faces, twins, release).
//  - Regenerate: one generator kept; each iteration toggles a count between
//    two close values (1000 and 1001), so the rebuild reuses the mesh's
//    capacity. The torus also changes tube_radius alone, which rebuilds its
//    positions only.
//  - OpenMesh: a PolyMesh_ArrayKernelT with halfedge texture coordinates,
//    built from scratch each iteration: the positions computed with the
//    same trigonometry per vertex, add_vertex, add_face with the
//    generator's corner lists, and the generator's UV on every halfedge.
//
// Each benchmark runs five repetitions; the medians give faces per second
// and the ratio of every fresh build to OpenMesh, printed at the end with
// the OpenMesh build compared against (bench/CMakeLists.txt chooses it: a
// release build when scripts/bench-peers has made one), and beside them
// the bytes per face each side's fresh mesh holds.
//
// Sections:
//  1. Shapes (generator set-up and the OpenMesh side's tables)
//  2. Our benchmarks
//  3. OpenMesh
//  4. Report
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "mesh/generators/parametric_generators.h"

#ifndef HALVREN_OPENMESH_PEER
#define HALVREN_OPENMESH_PEER "OpenMesh"
#endif

namespace {

// ---------------------------------------------------------------------------
// 1. Shapes
// ---------------------------------------------------------------------------

enum class Shape { kSphere, kTorus, kGrid };

const char* shape_name(Shape s) {
  return s == Shape::kSphere ? "sphere 1000x1001" : s == Shape::kTorus ? "torus 1000x1000" : "grid 1000x1000";
}

// A new generator of the shape at its full size (not built yet).
CMeshGeneratorBase* make_generator(Shape shape) {
  switch (shape) {
    case Shape::kSphere: {
      auto* g = new CSphereGenerator;
      g->AddRef();
      g->m_segments.set(0, 1000), g->m_slices.set(0, 1001);
      return g;
    }
    case Shape::kTorus: {
      auto* g = new CTorusGenerator;
      g->AddRef();
      g->m_segments.set(0, 1000), g->m_slices.set(0, 1000);
      return g;
    }
    case Shape::kGrid: {
      auto* g = new CGridGenerator;
      g->AddRef();
      g->m_x_segs.set(0, 1000), g->m_y_segs.set(0, 1000);
      return g;
    }
  }
  return nullptr;
}

const CMesh& output_of(CMeshGeneratorBase* g) { return *static_cast<const CMesh*>(g->get_output(0)); }

// What OpenMesh is fed: the faces' vertex lists and per-corner UVs taken
// from the generator's mesh (built once, outside the timing), and the
// angles the positions are computed from.
struct Tables {
  uint32_t vertices = 0, faces = 0;
  std::vector<uint32_t> face_start;  // faces + 1 offsets into corner_vertex
  std::vector<uint32_t> corner_vertex;
  std::vector<OpenMesh::Vec2f> corner_uv;
};

const Tables& tables_of(Shape shape) {
  static std::map<Shape, Tables> cache;
  auto it = cache.find(shape);
  if (it != cache.end()) return it->second;
  Tables& t = cache[shape];
  CMeshGeneratorBase* g = make_generator(shape);
  const CMesh& m = output_of(g);
  t.vertices = m.get_vertex_count();
  t.faces = m.get_face_count();
  t.face_start.push_back(0);
  for (uint32_t f = 0; f < t.faces; ++f) {
    MeshIndex c = m.get_face_first_corner(f);
    for (uint32_t k = 0; k < m.get_face_corner_count(f); ++k, c = m.get_next_in_face(c)) {
      t.corner_vertex.push_back(m.get_corner_vertex(c));
      MeshIndex uv = m.get_corner_uv_index(0, c);
      const Point2& p = uv < m.get_uv_count() ? m.get_uv(0, uv) : Point2{0, 0};
      t.corner_uv.push_back(OpenMesh::Vec2f(p.u, p.v));
    }
    t.face_start.push_back(uint32_t(t.corner_vertex.size()));
  }
  g->Release();
  return t;
}

// ---------------------------------------------------------------------------
// 2. Our benchmarks
// ---------------------------------------------------------------------------

void BM_Fresh(benchmark::State& state, Shape shape) {
  uint32_t faces = 0;
  for (auto _ : state) {
    CMeshGeneratorBase* g = make_generator(shape);
    const CMesh& m = output_of(g);
    faces = m.get_face_count();
    benchmark::DoNotOptimize(m.corners->data());
    g->Release();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * faces);
}

// Toggles the first count between 1000 and 1001.
void BM_Regenerate(benchmark::State& state, Shape shape) {
  CMeshGeneratorBase* g = make_generator(shape);
  output_of(g);
  int64_t faces = 0;
  int32_t count = 1000;
  for (auto _ : state) {
    count = count == 1000 ? 1001 : 1000;
    switch (shape) {
      case Shape::kSphere: static_cast<CSphereGenerator*>(g)->m_segments.set(0, count); break;
      case Shape::kTorus: static_cast<CTorusGenerator*>(g)->m_segments.set(0, count); break;
      case Shape::kGrid: static_cast<CGridGenerator*>(g)->m_x_segs.set(0, count); break;
    }
    const CMesh& m = output_of(g);
    faces += m.get_face_count();
    benchmark::DoNotOptimize(m.corners->data());
  }
  g->Release();
  state.SetItemsProcessed(faces);
}

// The torus's positions-only rebuild: tube_radius alone.
void BM_TorusTubeRadius(benchmark::State& state) {
  CTorusGenerator* g = static_cast<CTorusGenerator*>(make_generator(Shape::kTorus));
  output_of(g);
  int64_t faces = 0;
  float radius = 0.5f;
  for (auto _ : state) {
    radius = radius == 0.5f ? 0.25f : 0.5f;
    g->m_tube_radius.set(0, radius);
    const CMesh& m = output_of(g);
    faces += m.get_face_count();
    benchmark::DoNotOptimize(m.positions->data());
  }
  g->Release();
  state.SetItemsProcessed(faces);
}

// ---------------------------------------------------------------------------
// 3. OpenMesh
// ---------------------------------------------------------------------------

using OMesh = OpenMesh::PolyMesh_ArrayKernelT<>;

// The positions as the generators compute them: one sine and cosine pair
// per angle, the angles stepped by repeated addition.
void add_positions(OMesh& mesh, Shape shape, std::vector<OMesh::VertexHandle>& handles) {
  const float pi = 3.14159265f;
  switch (shape) {
    case Shape::kGrid:
      for (uint32_t j = 0; j <= 1000; ++j)
        for (uint32_t i = 0; i <= 1000; ++i)
          handles.push_back(mesh.add_vertex(OMesh::Point(-0.5f + i / 1000.0f, -0.5f + j / 1000.0f, 0.0f)));
      break;
    case Shape::kSphere: {
      const uint32_t seg = 1000, sl = 1001;
      handles.push_back(mesh.add_vertex(OMesh::Point(0, 0, -1)));
      float theta = -pi / 2;
      for (uint32_t r = 1; r + 1 < sl; ++r) {
        theta += pi / float(sl - 1);
        float phi = -pi, z = std::sin(theta), rr = std::cos(theta);
        for (uint32_t k = 0; k < seg; ++k, phi += 2 * pi / seg)
          handles.push_back(mesh.add_vertex(OMesh::Point(rr * std::cos(phi), rr * std::sin(phi), z)));
      }
      handles.push_back(mesh.add_vertex(OMesh::Point(0, 0, 1)));
      break;
    }
    case Shape::kTorus: {
      const uint32_t seg = 1000, sl = 1000;
      float alpha = -pi;
      for (uint32_t r = 0; r < sl; ++r, alpha += 2 * pi / sl) {
        float ca = std::cos(alpha), sa = std::sin(alpha), beta = -pi;
        for (uint32_t k = 0; k < seg; ++k, beta += 2 * pi / seg) {
          float d = 1.0f + 0.5f * std::cos(beta);
          handles.push_back(mesh.add_vertex(OMesh::Point(d * ca, d * sa, 0.5f * std::sin(beta))));
        }
      }
      break;
    }
  }
}

// One OpenMesh build of the shape (handles and face are working arrays
// the caller keeps from one build to the next).
void build_openmesh(OMesh& mesh, Shape shape, const Tables& t, std::vector<OMesh::VertexHandle>& handles,
                    std::vector<OMesh::VertexHandle>& face) {
  mesh.request_halfedge_texcoords2D();
  mesh.reserve(t.vertices, t.corner_vertex.size(), t.faces);
  handles.clear();
  handles.reserve(t.vertices);
  add_positions(mesh, shape, handles);
  for (uint32_t f = 0; f < t.faces; ++f) {
    uint32_t first = t.face_start[f], n = t.face_start[f + 1] - first;
    face.clear();
    for (uint32_t k = 0; k < n; ++k) face.push_back(handles[t.corner_vertex[first + k]]);
    OMesh::FaceHandle fh = mesh.add_face(face);
    if (!fh.is_valid()) continue;
    // Every halfedge of the face gets the UV of the corner at its start.
    OMesh::HalfedgeHandle h = mesh.halfedge_handle(fh);
    for (uint32_t k = 0; k < n; ++k, h = mesh.next_halfedge_handle(h)) {
      int from = mesh.from_vertex_handle(h).idx();
      uint32_t j = 0;
      while (j + 1 < n && handles[t.corner_vertex[first + j]].idx() != from) ++j;
      mesh.set_texcoord2D(h, t.corner_uv[first + j]);
    }
  }
}

void BM_OpenMesh(benchmark::State& state, Shape shape) {
  const Tables& t = tables_of(shape);
  std::vector<OMesh::VertexHandle> handles, face;
  for (auto _ : state) {
    OMesh mesh;
    build_openmesh(mesh, shape, t, handles, face);
    benchmark::DoNotOptimize(&mesh.texcoord2D(OMesh::HalfedgeHandle(0)));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * t.faces);
}

// Bytes per face held by a fresh build on each side: the generator's
// output mesh (its own channels and selection, CMesh::get_memory_size, what
// the mesh budget charges) and OpenMesh's mesh in the C library's heap
// (its arrays and their slack, measured with mallinfo2 around one build).
struct Bytes {
  double ours, openmesh;
};
Bytes bytes_per_face(Shape shape) {
  const Tables& t = tables_of(shape);
  CMeshGeneratorBase* g = make_generator(shape);
  const double ours = static_cast<double>(output_of(g).get_memory_size()) / t.faces;
  g->Release();
  std::vector<OMesh::VertexHandle> handles, face;
  handles.reserve(t.vertices);
  face.reserve(8);
  const auto heap = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  const size_t before = heap();
  OMesh mesh;
  build_openmesh(mesh, shape, t, handles, face);
  return {ours, static_cast<double>(heap() - before) / t.faces};
}

void register_all() {
  for (Shape s : {Shape::kSphere, Shape::kTorus, Shape::kGrid}) {
    std::string name = shape_name(s);
    for (std::string kind : {"Fresh", "Regenerate", "OpenMesh"}) {
      auto* b = benchmark::RegisterBenchmark((kind + "/" + name).c_str(), [s, kind](benchmark::State& state) {
        if (kind == "Fresh") BM_Fresh(state, s);
        else if (kind == "Regenerate") BM_Regenerate(state, s);
        else BM_OpenMesh(state, s);
      });
      b->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);
    }
    if (s == Shape::kTorus) {
      benchmark::RegisterBenchmark(("TubeRadius/" + name).c_str(), BM_TorusTubeRadius)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0)
          ->Repetitions(5)
          ->ReportAggregatesOnly(true);
    }
  }
}

// ---------------------------------------------------------------------------
// 4. Report
// ---------------------------------------------------------------------------

// Keeps the median faces-per-second figure of every benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.aggregate_name != "median") continue;
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates[run.run_name.function_name] = it->second.value;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  register_all();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nFaces per second (medians of five repetitions); OpenMesh is %s:\n", HALVREN_OPENMESH_PEER);
  for (Shape s : {Shape::kSphere, Shape::kTorus, Shape::kGrid}) {
    std::string name = shape_name(s);
    double fresh = reporter.rates["Fresh/" + name], again = reporter.rates["Regenerate/" + name];
    double theirs = reporter.rates["OpenMesh/" + name];
    if (theirs <= 0) continue;
    const Bytes bytes = bytes_per_face(s);
    std::printf("  %-17s fresh %.3g  regenerate %.3g  OpenMesh %.3g  fresh/OpenMesh %.2fx (target at least 1.5x)  "
                "regenerate/OpenMesh %.2fx\n",
                name.c_str(), fresh, again, theirs, fresh / theirs, again / theirs);
    std::printf("  %-17s bytes per face held: ours %.1f, OpenMesh %.1f (%.2fx)\n", "", bytes.ours, bytes.openmesh,
                bytes.ours / bytes.openmesh);
    if (s == Shape::kTorus && reporter.rates.count("TubeRadius/" + name))
      std::printf("  %-17s tube_radius alone %.3g\n", "", reporter.rates["TubeRadius/" + name]);
  }
  benchmark::Shutdown();
  return 0;
}
