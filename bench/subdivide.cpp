// Subdividing a closed torus of 256 x 384 = 98,304 quads, every face
// selected, with CSubdivideSmooth and CSubdivide at one and two levels
// (chained nodes), against OpenMesh's CatmullClarkT and OpenSubdiv Far
// (Catmark for the smooth class, bilinear for the plain one) in the same
// run.
//
// Ours is timed at get_output of the last node after the torus's source
// reports a change (the re-apply a user triggers upstream; the outputs keep
// their capacities), and once more with fresh nodes (the first apply). The
// peers start from a copy of the torus made outside the timed region;
// OpenSubdiv builds its topology from the mesh in every iteration, as ours
// does. Output counts are checked against each other (393,216 and
// 1,572,864 faces). Prints output faces per second and the ratios (medians
// of five repetitions), each with the peer and its build named: OpenMesh as
// bench/CMakeLists.txt chose it (a release build when scripts/bench-peers
// has made one), OpenSubdiv as Debian's libosd (built without assertions).
#include <benchmark/benchmark.h>

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Subdivider/Uniform/CatmullClarkT.hh>
#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "mesh/mesh_selection.h"
#include "mesh/modifiers/subdivide_modifiers.h"

#ifndef HALVREN_OPENMESH_PEER
#define HALVREN_OPENMESH_PEER "OpenMesh"
#endif
#define HALVREN_OPENSUBDIV_PEER "OpenSubdiv Far 3.5, Debian's libosd (no assertions)"

namespace {

constexpr uint32_t kU = 256, kV = 384, kFaces = kU * kV;

// The torus, every face selected, as the local mesh of a pass-through
// source whose change notices re-apply the chain.
struct Torus {
  CMeshBuilder mesh;
  std::vector<int> counts, indices;
  std::vector<float> points;
  Torus() {
    mesh.reserve(kFaces, 4 * kFaces, kFaces, nullptr);
    for (uint32_t i = 0; i < kU; ++i)
      for (uint32_t j = 0; j < kV; ++j) {
        float a = 6.2831853f * i / kU, b = 6.2831853f * j / kV, r = 2 + 0.5f * std::cos(b);
        mesh.add_vertex({r * std::cos(a), r * std::sin(a), 0.5f * std::sin(b)});
        points.insert(points.end(), {r * std::cos(a), r * std::sin(a), 0.5f * std::sin(b)});
      }
    for (uint32_t i = 0; i < kU; ++i)
      for (uint32_t j = 0; j < kV; ++j) {
        uint32_t i1 = (i + 1) % kU, j1 = (j + 1) % kV;
        uint32_t f = mesh.add_polygon(0, 0);
        for (uint32_t v : {i * kV + j, i * kV + j1, i1 * kV + j1, i1 * kV + j}) {
          mesh.add_edge(f, v);
          indices.push_back(int(v));
        }
        counts.push_back(4);
      }
    mesh.link_twins();
    auto* selection = new CMeshSelection(&mesh);
    mesh.set_selection(selection);
    selection->faces.set_all();
    selection->update_from_kind(2, &mesh);
  }
};

Torus& torus() {
  static Torus t;
  return t;
}

uint64_t g_faces[8];  // output face counts by benchmark slot, checked in main

template <class T>
struct Chain {
  std::vector<T*> nodes;
  explicit Chain(int levels) {
    for (int level = 0; level < levels; ++level) {
      T* node = new T;
      node->AddRef();
      if (level == 0) {
        node->get_input_storage(0)->local = &torus().mesh;
      } else {
        nodes.back()->connect_output(0, node, 0);
      }
      nodes.push_back(node);
    }
  }
  ~Chain() {
    for (size_t i = 1; i < nodes.size(); ++i) nodes[i - 1]->disconnect_output(0, nodes[i]);
    for (T* node : nodes) node->Release();
  }
  CMesh* pull() { return static_cast<CMesh*>(nodes.back()->get_output(0)); }
  // What a change upstream does: the first node hears from its source.
  void source_changed() { nodes.front()->listener()->on_input_changed(&torus().mesh, 0x73); }
};

template <class T>
void BM_Reapply(benchmark::State& state) {
  int levels = int(state.range(0));
  Chain<T> chain(levels);
  chain.pull();
  for (auto _ : state) {
    chain.source_changed();
    benchmark::DoNotOptimize(chain.pull());
  }
  g_faces[(std::is_same_v<T, CSubdivide> ? 4 : 0) + levels] = chain.pull()->get_face_count();
  state.SetItemsProcessed(int64_t(state.iterations()) * chain.pull()->get_face_count());
}

template <class T>
void BM_FirstApply(benchmark::State& state) {
  int levels = int(state.range(0));
  uint64_t faces = 0;
  for (auto _ : state) {
    Chain<T> chain(levels);
    faces = chain.pull()->get_face_count();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(faces));
}

using OMesh = OpenMesh::PolyMesh_ArrayKernelT<>;

void BM_OpenMeshCatmullClark(benchmark::State& state) {
  int levels = int(state.range(0));
  OMesh base;
  std::vector<OMesh::VertexHandle> handles;
  const auto& p = torus().points;
  for (size_t v = 0; v < p.size() / 3; ++v) handles.push_back(base.add_vertex(OMesh::Point(p[3 * v], p[3 * v + 1], p[3 * v + 2])));
  for (size_t f = 0; f < kFaces; ++f) {
    const int* q = &torus().indices[4 * f];
    base.add_face(handles[q[0]], handles[q[1]], handles[q[2]], handles[q[3]]);
  }
  uint64_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto mesh = std::make_unique<OMesh>(base);
    state.ResumeTiming();
    OpenMesh::Subdivider::Uniform::CatmullClarkT<OMesh> subdivider;
    subdivider.attach(*mesh);
    subdivider(levels);
    subdivider.detach();
    faces = mesh->n_faces();
    state.PauseTiming();
    mesh.reset();
    state.ResumeTiming();
  }
  g_faces[2 + levels] = faces;  // slots 3 and 4: ours use 1, 2 and 5, 6
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(faces));
}

struct OsdVertex {
  float p[3];
  void Clear(void* = nullptr) { p[0] = p[1] = p[2] = 0; }
  void AddWithWeight(const OsdVertex& src, float w) {
    p[0] += w * src.p[0];
    p[1] += w * src.p[1];
    p[2] += w * src.p[2];
  }
};

void BM_OpenSubdiv(benchmark::State& state) {
  using namespace OpenSubdiv;
  int levels = int(state.range(0));
  auto scheme = state.range(1) ? Sdc::SCHEME_CATMARK : Sdc::SCHEME_BILINEAR;
  const Torus& t = torus();
  std::vector<OsdVertex> buffer;
  int faces = 0;
  for (auto _ : state) {
    Far::TopologyDescriptor descriptor;
    descriptor.numVertices = int(t.points.size() / 3);
    descriptor.numFaces = int(kFaces);
    descriptor.numVertsPerFace = t.counts.data();
    descriptor.vertIndicesPerFace = t.indices.data();
    using Factory = Far::TopologyRefinerFactory<Far::TopologyDescriptor>;
    std::unique_ptr<Far::TopologyRefiner> refiner(
        Factory::Create(descriptor, Factory::Options(scheme, Sdc::Options())));
    refiner->RefineUniform(Far::TopologyRefiner::UniformOptions(levels));
    buffer.resize(refiner->GetNumVerticesTotal());
    std::memcpy(buffer.data(), t.points.data(), t.points.size() * sizeof(float));
    Far::PrimvarRefiner primvar(*refiner);
    OsdVertex* src = buffer.data();
    for (int level = 1; level <= levels; ++level) {
      OsdVertex* dst = src + refiner->GetLevel(level - 1).GetNumVertices();
      primvar.Interpolate(level, src, dst);
      src = dst;
    }
    faces = refiner->GetLevel(levels).GetNumFaces();
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * faces);
}

void configure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK_TEMPLATE(BM_Reapply, CSubdivideSmooth)->Arg(1)->Arg(2)->Apply(configure);
BENCHMARK_TEMPLATE(BM_FirstApply, CSubdivideSmooth)->Arg(1)->Arg(2)->Apply(configure);
BENCHMARK(BM_OpenMeshCatmullClark)->Arg(1)->Arg(2)->Apply(configure);
BENCHMARK(BM_OpenSubdiv)->Args({1, 1})->Args({2, 1})->Apply(configure);
BENCHMARK_TEMPLATE(BM_Reapply, CSubdivide)->Arg(1)->Arg(2)->Apply(configure);
BENCHMARK_TEMPLATE(BM_FirstApply, CSubdivide)->Arg(1)->Arg(2)->Apply(configure);
BENCHMARK(BM_OpenSubdiv)->Args({1, 0})->Args({2, 0})->Apply(configure);

// Keeps the median rate of each benchmark by its name.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.aggregate_name != "median") continue;
      auto it = run.counters.find("items_per_second");
      // The name without the "/min_time:..." and "/repeats:..." parts.
      std::string name = run.run_name.str();
      name = name.substr(0, name.find("/min_time"));
      if (it != run.counters.end()) rates[name] = it->second.value;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto rate = [&](const std::string& name) {
    auto it = reporter.rates.find(name);
    return it == reporter.rates.end() ? 0.0 : it->second;
  };
  auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
  // Ours (slots 1, 2 smooth; 5, 6 plain) against OpenMesh (slots 3, 4).
  for (int levels : {1, 2}) {
    uint64_t expected = uint64_t{kFaces} << (2 * levels);
    if (g_faces[levels] && g_faces[levels] != expected) std::printf("COUNT MISMATCH: smooth level %d\n", levels);
    if (g_faces[4 + levels] && g_faces[4 + levels] != expected) std::printf("COUNT MISMATCH: plain level %d\n", levels);
    if (g_faces[2 + levels] && g_faces[2 + levels] != expected) std::printf("COUNT MISMATCH: OpenMesh level %d\n", levels);
  }
  std::printf("\nTorus of %u quads, output faces per second (medians of five repetitions)\n", kFaces);
  std::printf("OpenMesh: %s\nOpenSubdiv: %s\n", HALVREN_OPENMESH_PEER, HALVREN_OPENSUBDIV_PEER);
  for (int levels : {1, 2}) {
    std::string l = std::to_string(levels);
    double smooth = rate("BM_Reapply<CSubdivideSmooth>/" + l), smooth_first = rate("BM_FirstApply<CSubdivideSmooth>/" + l);
    double plain = rate("BM_Reapply<CSubdivide>/" + l), plain_first = rate("BM_FirstApply<CSubdivide>/" + l);
    double om = rate("BM_OpenMeshCatmullClark/" + l);
    double catmark = rate("BM_OpenSubdiv/" + l + "/1"), bilinear = rate("BM_OpenSubdiv/" + l + "/0");
    std::printf("level %s:\n", l.c_str());
    std::printf("  CSubdivideSmooth re-apply %.3g, first apply %.3g; OpenMesh CatmullClarkT %.3g; OpenSubdiv Catmark %.3g\n",
                smooth, smooth_first, om, catmark);
    std::printf("    ratio to OpenMesh CatmullClarkT: re-apply %.2fx, first apply %.2fx (target at least 1.2x)\n",
                ratio(smooth, om), ratio(smooth_first, om));
    std::printf("    ratio to OpenSubdiv Catmark:     re-apply %.2fx, first apply %.2fx (target at least 0.8x)\n",
                ratio(smooth, catmark), ratio(smooth_first, catmark));
    std::printf("  CSubdivide re-apply %.3g, first apply %.3g; OpenSubdiv bilinear %.3g\n", plain, plain_first, bilinear);
    std::printf("    ratio to OpenSubdiv %.2fx (first apply %.2fx)\n", ratio(plain, bilinear), ratio(plain_first, bilinear));
  }
  benchmark::Shutdown();
  return 0;
}
