// Triangulating the outer rings of the earcut fixtures with the polygon
// triangulator, against GLU's tessellator (gluTess*) on the same rings,
// by ring size: up to 16 corners (what generators and modifiers make),
// 17-64, 65-256 and above 256. Both get the face normal for free (ours
// from the face-normal cache, GLU's through gluTessNormal). Prints
// polygons per second for both and the ratio per class. Sawtooths of
// 8,191 corners follow: faces whose edges each span the face's height,
// which the triangulator files under columns of x or rows of y as suits
// them. Three have their top corners on the closing edge (teeth along x,
// along y, and turned 45 degrees, where most ears fail and the rest is
// fanned); one hangs its teeth from a band (a comb), which ear cutting
// closes with a fan of long diagonals whose tests cost the square; two
// dip their teeth to -0.9 over a band whose bottom edge is at -1, as they
// stand and turned 45 degrees (the faces of the documents whose ear
// cutting passes the bound: the sweep cuts most of them).
//
// The sweep that cuts what the bound on ear cutting leaves
// (MonotoneCutter) runs on the same rings, given their projected
// coordinates as the triangulator gives them: a second table prints its
// time per corner against GLU's for every class.
//
// The fixtures are read from HALVREN_EARCUT_FIXTURES, or from the first
// argument that is a directory.
#include <GL/glu.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/mesh_builder.h"
#include "mesh/monotone_cutter.h"
#include "mesh/polygon_triangulator.h"

namespace {

namespace fs = std::filesystem;

struct SizeClass {
  const char* name;
  uint32_t low, high;
};
constexpr SizeClass kClasses[] = {
    {"3-16", 3, 16}, {"17-64", 17, 64}, {"65-256", 65, 256}, {"257+", 257, 1u << 30}};
constexpr int kFixtureClasses = 4;

// Sawtooths four units wide and two high, every other corner on the bottom
// line, turned about their middle. A band one unit high above the teeth
// takes two of the corners when asked (hanging), or one a tenth of a unit
// high below them, the teeth dipping to -0.9 (dipping).
enum class Band { kNone, kHanging, kDipping };
struct Sawtooth {
  const char* name;
  double degrees;
  Band band;
};
constexpr Sawtooth kSawtooths[] = {{"saw x", 0, Band::kNone},          {"saw y", -90, Band::kNone},
                                   {"saw 45", 45, Band::kNone},        {"comb x", 0, Band::kHanging},
                                   {"band x", 0, Band::kDipping},      {"band 45", 45, Band::kDipping}};
constexpr uint32_t kSawtoothCorners = 8191;

const char* class_name(int k) { return k < kFixtureClasses ? kClasses[k].name : kSawtooths[k - kFixtureClasses].name; }

std::vector<std::vector<std::array<double, 2>>> read_rings(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  std::vector<std::vector<std::array<double, 2>>> rings;
  std::vector<double> numbers;
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '[') {
      if (++depth == 2) rings.emplace_back();
      if (depth == 3) numbers.clear();
    } else if (c == ']') {
      if (depth == 3 && numbers.size() >= 2) rings.back().push_back({numbers[0], numbers[1]});
      --depth;
    } else if (depth == 3 && (c == '-' || (c >= '0' && c <= '9'))) {
      size_t used = 0;
      numbers.push_back(std::stod(s.substr(i, 40), &used));
      i += used - 1;
    }
  }
  return rings;
}

// Every outer ring of a class as one face of one mesh, and the same rings
// as double coordinates for GLU.
struct ClassData {
  CMeshBuilder mesh;
  std::vector<std::vector<std::array<double, 3>>> rings;
  uint32_t corners = 0;
};

std::string g_fixture_dir = HALVREN_EARCUT_FIXTURES;
std::map<int, ClassData>* g_classes = nullptr;

void add_ring(ClassData& data, const std::vector<Point3>& points) {
  const uint32_t n = uint32_t(points.size());
  uint32_t first = data.mesh.add_vertices(points.data(), n) - n;
  uint32_t f = data.mesh.add_polygon(0, 0);
  for (uint32_t v = 0; v < n; ++v) data.mesh.add_edge(f, first + v);
  std::vector<std::array<double, 3>> ring;
  for (const Point3& p : points) ring.push_back({p.x, p.y, 0.0});
  data.rings.push_back(std::move(ring));
  data.corners += n;
}

void load_fixtures() {
  static std::map<int, ClassData> classes;
  g_classes = &classes;
  std::vector<fs::path> files;
  if (fs::is_directory(g_fixture_dir))
    for (const auto& entry : fs::directory_iterator(g_fixture_dir))
      if (entry.path().extension() == ".json" && entry.path().filename() != "expected.json")
        files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    auto rings = read_rings(file);
    if (rings.empty()) continue;
    std::vector<Point3> points;
    for (auto& p : rings[0]) points.push_back(Point3{float(p[0]), float(p[1]), 0.0f});
    if (points.size() > 1 && points.front().x == points.back().x && points.front().y == points.back().y)
      points.pop_back();
    uint32_t n = uint32_t(points.size());
    for (int k = 0; k < kFixtureClasses; ++k)
      if (n >= kClasses[k].low && n <= kClasses[k].high) add_ring(classes[k], points);
  }
  if (!classes.empty())
    for (int s = 0; s < int(std::size(kSawtooths)); ++s) {
      const double angle = kSawtooths[s].degrees * std::numbers::pi / 180;
      const double c = std::cos(angle), sn = std::sin(angle);
      const Band band = kSawtooths[s].band;
      const uint32_t teeth = band == Band::kNone ? kSawtoothCorners : kSawtoothCorners - 2;
      const double dip = band == Band::kDipping ? -0.9 : -1.0;
      std::vector<std::array<double, 2>> plane;
      for (uint32_t k = 0; k < teeth; ++k) plane.push_back({-2 + 4.0 * k / (teeth - 1), k % 2 == 0 ? 1.0 : dip});
      if (band == Band::kHanging) plane.insert(plane.end(), {{2, 2}, {-2, 2}});
      if (band == Band::kDipping) plane.insert(plane.end(), {{2, -1}, {-2, -1}});
      std::vector<Point3> points;
      for (const auto& [x, y] : plane) points.push_back(Point3{float(c * x - sn * y), float(sn * x + c * y), 0.0f});
      add_ring(classes[kFixtureClasses + s], points);
    }
  for (auto& [k, data] : classes) data.mesh.update_face_normals();
}

void BM_Triangulator(benchmark::State& state) {
  ClassData& data = (*g_classes)[int(state.range(0))];
  std::vector<uint32_t> out(3 * data.corners);
  CPolygonTriangulator triangulator;
  CMesh* mesh = &data.mesh;
  for (auto _ : state) {
    uint32_t written = triangulator.triangulate_faces(out.data(), FaceRef{mesh, 0}, mesh->faces_end());
    benchmark::DoNotOptimize(written);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * data.rings.size());
  state.SetLabel(class_name(int(state.range(0))));
}

// The sweep alone on each ring, as the triangulator hands it a face: the
// corners' coordinates in the face's plane (z = 0 here: x and y).
void BM_Sweep(benchmark::State& state) {
  ClassData& data = (*g_classes)[int(state.range(0))];
  MonotoneCutter cutter;
  std::vector<uint32_t> out(3 * data.corners);
  int64_t failed = 0;
  for (auto _ : state) {
    for (const auto& ring : data.rings) {
      const uint32_t n = uint32_t(ring.size());
      cutter.begin(n);
      for (uint32_t k = 0; k < n; ++k) {
        cutter.u()[k] = float(ring[k][0]);
        cutter.v()[k] = float(ring[k][1]);
      }
      failed += !cutter.cut(out.data());
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["failed"] = double(failed) / double(state.iterations());
  state.SetItemsProcessed(int64_t(state.iterations()) * data.rings.size());
  state.SetLabel(class_name(int(state.range(0))));
}

// GLU's output as triangles of vertex indices (combined vertices get -1).
struct GluSink {
  std::vector<uint32_t> indices;
  std::deque<std::array<double, 3>> combined;
};

void on_vertex(void* vertex, void* sink) {
  static_cast<GluSink*>(sink)->indices.push_back(uint32_t(reinterpret_cast<uintptr_t>(vertex)));
}
void on_begin(GLenum) {}
void on_end() {}
// Registering an edge-flag callback makes GLU emit plain triangles.
void on_edge_flag(GLboolean) {}
void on_combine(GLdouble coords[3], void* [4], GLfloat[4], void** out, void* sink) {
  auto* s = static_cast<GluSink*>(sink);
  s->combined.push_back({coords[0], coords[1], coords[2]});
  *out = reinterpret_cast<void*>(uintptr_t(0xFFFFFFFFu));
}

void BM_GluTessellator(benchmark::State& state) {
  ClassData& data = (*g_classes)[int(state.range(0))];
  GLUtesselator* tess = gluNewTess();
  gluTessCallback(tess, GLU_TESS_BEGIN, reinterpret_cast<_GLUfuncptr>(on_begin));
  gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(on_vertex));
  gluTessCallback(tess, GLU_TESS_END, reinterpret_cast<_GLUfuncptr>(on_end));
  gluTessCallback(tess, GLU_TESS_EDGE_FLAG, reinterpret_cast<_GLUfuncptr>(on_edge_flag));
  gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(on_combine));
  gluTessNormal(tess, 0, 0, 1);
  GluSink sink;
  sink.indices.reserve(3 * data.corners);
  for (auto _ : state) {
    sink.indices.clear();
    sink.combined.clear();
    for (auto& ring : data.rings) {
      gluTessBeginPolygon(tess, &sink);
      gluTessBeginContour(tess);
      for (size_t v = 0; v < ring.size(); ++v)
        gluTessVertex(tess, ring[v].data(), reinterpret_cast<void*>(v));
      gluTessEndContour(tess);
      gluTessEndPolygon(tess);
    }
    benchmark::DoNotOptimize(sink.indices.data());
  }
  gluDeleteTess(tess);
  state.SetItemsProcessed(int64_t(state.iterations()) * data.rings.size());
  state.SetLabel(class_name(int(state.range(0))));
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-' && fs::is_directory(argv[i])) g_fixture_dir = argv[i];
  load_fixtures();
  if (g_classes->empty()) {
    std::fprintf(stderr, "no fixtures found in %s\n", g_fixture_dir.c_str());
    return 1;
  }
  for (auto& [k, data] : *g_classes) {
    benchmark::RegisterBenchmark("BM_Triangulator", BM_Triangulator)->Arg(k)->MinTime(0.5);
    benchmark::RegisterBenchmark("BM_Sweep", BM_Sweep)->Arg(k)->MinTime(0.5);
    benchmark::RegisterBenchmark("BM_GluTessellator", BM_GluTessellator)->Arg(k)->MinTime(0.5);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\npolygons per second by ring size (outer rings of the earcut fixtures), and sawtooths:\n");
  std::printf("  %-8s %6s %14s %14s %8s\n", "corners", "rings", "triangulator", "GLU", "ratio");
  auto rate_of = [&](const std::string& benchmark, int k) {
    for (const auto& [name, rate] : reporter.rates)
      if (name.rfind(benchmark + "/" + std::to_string(k), 0) == 0) return rate;
    return 0.0;
  };
  for (auto& [k, data] : *g_classes) {
    const double ours = rate_of("BM_Triangulator", k), theirs = rate_of("BM_GluTessellator", k);
    if (ours > 0 && theirs > 0)
      std::printf("  %-8s %6zu %14.4g %14.4g %7.2fx\n", class_name(k), data.rings.size(), ours, theirs,
                  ours / theirs);
  }
  // Rings per second times corners per ring: the time of a corner.
  std::printf("\nthe sweep (what the bound on ear cutting leaves), nanoseconds per corner, against GLU:\n");
  std::printf("  %-8s %8s %10s %10s %8s\n", "class", "corners", "sweep", "GLU", "GLU/sweep");
  for (auto& [k, data] : *g_classes) {
    const double sweep = rate_of("BM_Sweep", k), glu = rate_of("BM_GluTessellator", k);
    if (sweep <= 0 || glu <= 0) continue;
    const double per_ring = double(data.corners) / double(data.rings.size());
    const double sweep_ns = 1e9 / (sweep * per_ring), glu_ns = 1e9 / (glu * per_ring);
    std::printf("  %-8s %8.0f %10.1f %10.1f %7.2fx\n", class_name(k), per_ring, sweep_ns, glu_ns, glu_ns / sweep_ns);
  }
  benchmark::Shutdown();
  return 0;
}
