// Building a 1000 x 1000 quad grid with the mesh builder (twins linked,
// face and smooth normals computed), against OpenMesh building the same
// grid with add_face and update_normals. Both start from an empty mesh in
// every iteration. Prints faces per second for both and the ratio, with the
// OpenMesh build compared against (bench/CMakeLists.txt chooses it: a
// release build when scripts/bench-peers has made one).
#include <benchmark/benchmark.h>

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "mesh/mesh_builder.h"

#ifndef HALVREN_OPENMESH_PEER
#define HALVREN_OPENMESH_PEER "OpenMesh"
#endif

namespace {

constexpr uint32_t kSide = 1000;
constexpr uint32_t kVertices = (kSide + 1) * (kSide + 1);
constexpr uint32_t kFaces = kSide * kSide;

std::vector<Point3> grid_points() {
  std::vector<Point3> points;
  points.reserve(kVertices);
  for (uint32_t j = 0; j <= kSide; ++j)
    for (uint32_t i = 0; i <= kSide; ++i)
      points.push_back(Point3{float(i), float(j), 0.01f * float((i * 7 + j * 13) % 11)});
  return points;
}

void BM_MeshBuilder(benchmark::State& state) {
  std::vector<Point3> points = grid_points();
  for (auto _ : state) {
    CMeshBuilder mesh;
    mesh.reserve(kVertices, 4 * kFaces, kFaces, nullptr);
    mesh.add_vertices(points.data(), kVertices);
    for (uint32_t j = 0; j < kSide; ++j) {
      for (uint32_t i = 0; i < kSide; ++i) {
        uint32_t v = j * (kSide + 1) + i;
        uint32_t f = mesh.add_polygon(0, 0);
        mesh.add_edge(f, v);
        mesh.add_edge(f, v + 1);
        mesh.add_edge(f, v + kSide + 2);
        mesh.add_edge(f, v + kSide + 1);
      }
    }
    mesh.link_twins();
    mesh.update_face_normals();
    mesh.build_smooth_normals();
    benchmark::DoNotOptimize(mesh.smooth_normals->data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFaces);
}

using OMesh = OpenMesh::PolyMesh_ArrayKernelT<>;

void BM_OpenMesh(benchmark::State& state) {
  std::vector<Point3> points = grid_points();
  for (auto _ : state) {
    OMesh mesh;
    mesh.reserve(kVertices, 2 * kFaces + 2 * kSide, kFaces);
    mesh.request_face_normals();
    mesh.request_vertex_normals();
    std::vector<OMesh::VertexHandle> handles;
    handles.reserve(kVertices);
    for (const Point3& p : points) handles.push_back(mesh.add_vertex(OMesh::Point(p.x, p.y, p.z)));
    for (uint32_t j = 0; j < kSide; ++j) {
      for (uint32_t i = 0; i < kSide; ++i) {
        uint32_t v = j * (kSide + 1) + i;
        mesh.add_face(handles[v], handles[v + 1], handles[v + kSide + 2], handles[v + kSide + 1]);
      }
    }
    mesh.update_normals();
    benchmark::DoNotOptimize(&mesh.normal(OMesh::VertexHandle(0)));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFaces);
}

// Five repetitions each; the ratio compares the medians, so that one run
// disturbed by other work on the machine does not decide it.
BENCHMARK(BM_MeshBuilder)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenMesh)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps the median faces-per-second figure of each benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.aggregate_name != "median") continue;
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ours = 0, theirs = 0;
  for (const auto& [name, rate] : reporter.rates) {
    if (name.rfind("BM_MeshBuilder", 0) == 0) ours = rate;
    if (name.rfind("BM_OpenMesh", 0) == 0) theirs = rate;
  }
  if (ours > 0 && theirs > 0) {
    std::printf("\n%u x %u quad grid (%u faces), medians of five repetitions:\n", kSide, kSide, kFaces);
    std::printf("  mesh builder: %.3g faces/s\n  OpenMesh:     %.3g faces/s (%s)\n", ours, theirs,
                HALVREN_OPENMESH_PEER);
    std::printf("  mesh build + normals / OpenMesh (%s): %.2fx (target at least 1.3x)\n", HALVREN_OPENMESH_PEER,
                ours / theirs);
  }
  benchmark::Shutdown();
  return 0;
}
