// Building a 1000 x 1000 quad grid with the mesh builder (twins linked,
// face and smooth normals computed), against OpenMesh building the same
// grid with add_face and update_normals. Both start from an empty mesh in
// every iteration. Prints faces per second for both and the ratio, with the
// OpenMesh build compared against (bench/CMakeLists.txt chooses it: a
// release build when scripts/bench-peers has made one).
//
// Then the same work on one face of n corners (a regular polygon), for n
// from 2^10 up to the mesh output limit (2^24), on both sides: a table of
// the time per corner at each size shows whether building a face costs
// time linear in its corners ("--benchmark_filter=Polygon" runs it alone).
// Like the grid, it runs under the C library's allocator defaults, with
// which the smooth normals' scratch of the middle sizes (tens of KiB) is
// handed back to the kernel and paged in again at every build; the
// browser's setting (README, Memory) avoids that, and the C library's own
// variables give it to both sides: MALLOC_MMAP_THRESHOLD_=4194304
// MALLOC_TRIM_THRESHOLD_=67108864.
//
// Beside the speed, the bytes per face each side holds for the finished
// grid: the builder's own channels and selection (CMesh::get_memory_size,
// what the mesh budget charges), and what OpenMesh's mesh holds in the C
// library's heap (its arrays and their slack, measured with mallinfo2
// around one build).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#include <cmath>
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

// The grid with the builder: faces, twins, face and smooth normals.
void build_grid(CMeshBuilder& mesh, const std::vector<Point3>& points) {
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
}

void BM_MeshBuilder(benchmark::State& state) {
  std::vector<Point3> points = grid_points();
  for (auto _ : state) {
    CMeshBuilder mesh;
    build_grid(mesh, points);
    benchmark::DoNotOptimize(mesh.smooth_normals->data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFaces);
}

using OMesh = OpenMesh::PolyMesh_ArrayKernelT<>;

// The same grid with OpenMesh: add_face, then face and vertex normals.
void build_grid(OMesh& mesh, const std::vector<Point3>& points) {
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
}

void BM_OpenMesh(benchmark::State& state) {
  std::vector<Point3> points = grid_points();
  for (auto _ : state) {
    OMesh mesh;
    build_grid(mesh, points);
    benchmark::DoNotOptimize(&mesh.normal(OMesh::VertexHandle(0)));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFaces);
}

// Bytes per face of the finished grid on each side (see the top).
struct GridBytes {
  double builder, openmesh;
};
GridBytes grid_bytes_per_face() {
  const std::vector<Point3> points = grid_points();
  CMeshBuilder ours;
  build_grid(ours, points);
  const auto heap = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  const size_t before = heap();
  double theirs = 0;
  {
    OMesh mesh;
    build_grid(mesh, points);
    theirs = static_cast<double>(heap() - before);
  }
  return {static_cast<double>(ours.get_memory_size()) / kFaces, theirs / kFaces};
}

// One face of n corners: the points of a regular polygon of radius 1.
std::vector<Point3> polygon_points(uint32_t n) {
  std::vector<Point3> points(n);
  for (uint32_t i = 0; i < n; ++i) {
    double angle = 2.0 * M_PI * i / n;
    points[i] = Point3{float(std::cos(angle)), float(std::sin(angle)), 0.0f};
  }
  return points;
}

void BM_PolygonFace(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  std::vector<Point3> points = polygon_points(n);
  for (auto _ : state) {
    CMeshBuilder mesh;
    mesh.reserve(n, n, 1, nullptr);
    mesh.add_vertices(points.data(), n);
    uint32_t f = mesh.add_polygon(0, 0);
    for (uint32_t i = 0; i < n; ++i) mesh.add_edge(f, i);
    mesh.link_twins();
    mesh.update_face_normals();
    mesh.build_smooth_normals();
    benchmark::DoNotOptimize(mesh.smooth_normals->data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void BM_PolygonFaceOpenMesh(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  std::vector<Point3> points = polygon_points(n);
  for (auto _ : state) {
    OMesh mesh;
    mesh.reserve(n, n, 1);
    mesh.request_face_normals();
    mesh.request_vertex_normals();
    std::vector<OMesh::VertexHandle> handles;
    handles.reserve(n);
    for (const Point3& p : points) handles.push_back(mesh.add_vertex(OMesh::Point(p.x, p.y, p.z)));
    mesh.add_face(handles);
    mesh.update_normals();
    benchmark::DoNotOptimize(&mesh.normal(OMesh::VertexHandle(0)));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

// Five repetitions each; the ratio compares the medians, so that one run
// disturbed by other work on the machine does not decide it.
BENCHMARK(BM_MeshBuilder)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenMesh)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);

// Face sizes 2^10, 2^12 ... 2^24, three repetitions each.
void face_sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n = int64_t{1} << 10; n <= int64_t{1} << 24; n *= 4) b->Arg(n);
  b->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(3)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_PolygonFace)->Apply(face_sizes);
BENCHMARK(BM_PolygonFaceOpenMesh)->Apply(face_sizes);

// Keeps the median items-per-second figure of each benchmark (by name,
// with its argument: "BM_PolygonFace/1024").
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.aggregate_name != "median") continue;
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      const benchmark::BenchmarkName& name = run.run_name;
      rates[name.function_name + (name.args.empty() ? "" : "/" + name.args)] = it->second.value;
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
  double ours = rate("BM_MeshBuilder"), theirs = rate("BM_OpenMesh");
  if (ours > 0 && theirs > 0) {
    std::printf("\n%u x %u quad grid (%u faces), medians of five repetitions:\n", kSide, kSide, kFaces);
    std::printf("  mesh builder: %.3g faces/s\n  OpenMesh:     %.3g faces/s (%s)\n", ours, theirs,
                HALVREN_OPENMESH_PEER);
    std::printf("  mesh build + normals / OpenMesh (%s): %.2fx (target at least 1.5x)\n", HALVREN_OPENMESH_PEER,
                ours / theirs);
    const GridBytes bytes = grid_bytes_per_face();
    std::printf("  bytes per face held: mesh builder %.1f, OpenMesh %.1f (%.2fx)\n", bytes.builder, bytes.openmesh,
                bytes.builder / bytes.openmesh);
  }
  bool header = false;
  for (int64_t n = int64_t{1} << 10; n <= int64_t{1} << 24; n *= 4) {
    std::string size = "/" + std::to_string(n);
    double face = rate("BM_PolygonFace" + size), peer = rate("BM_PolygonFaceOpenMesh" + size);
    if (face <= 0 || peer <= 0) continue;
    if (!header) {
      std::printf("\nOne face of n corners (build, twins, normals), medians of three repetitions:\n");
      std::printf("  %10s  %14s  %14s  %s\n", "corners", "builder ns/c", "OpenMesh ns/c", "builder / OpenMesh");
      header = true;
    }
    std::printf("  %10lld  %14.1f  %14.1f  %.2fx\n", static_cast<long long>(n), 1e9 / face, 1e9 / peer, face / peer);
  }
  benchmark::Shutdown();
  return 0;
}
