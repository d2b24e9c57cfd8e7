// Smooth normals on fans whose hub has a valence of 1,000 to 1,000,000,
// against a plain per-corner pass over a hash map in the same run.
//
// A fan of n triangles round one hub vertex (3n corners, n + 1 vertices),
// its faces in one smoothing group, two alternating groups, or one group
// each. Each iteration refreshes the face normals and builds the smooth
// normals (CMesh::update_face_normals, CMesh::build_smooth_normals): what a
// render instance asks of a mesh before drawing it. The time per corner
// should stay flat as the hub's valence grows a thousandfold.
//
// Peer: the textbook pass a mesh exporter makes: one hash-map entry per
// (vertex, smoothing group), each corner adds its face normal to its entry,
// then every entry is averaged and made unit length; the face normals are
// computed the same way as ours first. It gives the same normals in a
// different numbering.
//
// Each benchmark runs five repetitions; the medians give nanoseconds per
// corner, printed at the end with the ratio to the peer.
//
// Sections:
//  1. Fans
//  2. Ours
//  3. The peer
//  4. Report
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mesh/mesh_builder.h"
#include "node/geometry/geometry.h"

namespace {

// ---------------------------------------------------------------------------
// 1. Fans
// ---------------------------------------------------------------------------

enum Groups : int { kOne = 0, kAlternating = 1, kPerFace = 2 };
const char* const kGroupNames[] = {"one group", "alternating", "group per face"};
const int64_t kValences[] = {1000, 10000, 100000, 1000000};

uint32_t group_of(int groups, uint32_t face) { return groups == kOne ? 0 : groups == kAlternating ? face % 2 : face; }

// face i = (hub, rim i, rim i + 1), the rim a rippled circle round the hub.
std::unique_ptr<CMeshBuilder> make_fan(uint32_t n, int groups) {
  auto b = std::make_unique<CMeshBuilder>();
  b->reserve(n + 1, 3 * n, n, nullptr);
  b->add_vertex({0.0f, 0.0f, 0.5f});
  for (uint32_t k = 0; k < n; ++k) {
    const double a = 6.283185307179586 * k / n;
    b->add_vertex({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)),
                   static_cast<float>(0.25 * std::sin(7.0 * a))});
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t f = b->add_polygon(group_of(groups, i), 0);
    b->add_edge(f, 0);
    b->add_edge(f, i + 1);
    b->add_edge(f, (i + 1) % n + 1);
  }
  b->link_twins();
  return b;
}

// One fan per (valence, groups), built on first use, outside the timing.
CMeshBuilder& fan(int64_t valence, int groups) {
  static std::map<std::pair<int64_t, int>, std::unique_ptr<CMeshBuilder>> cache;
  auto& slot = cache[{valence, groups}];
  if (!slot) slot = make_fan(static_cast<uint32_t>(valence), groups);
  return *slot;
}

void set_per_corner(benchmark::State& state, const CMesh& mesh) {
  const double corners = mesh.get_corner_count();
  state.counters["ns_per_corner"] =
      benchmark::Counter(corners * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corners));
}

// ---------------------------------------------------------------------------
// 2. Ours
// ---------------------------------------------------------------------------

void BM_Ours(benchmark::State& state) {
  CMeshBuilder& mesh = fan(state.range(0), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    mesh.update_face_normals();
    mesh.build_smooth_normals();
    benchmark::DoNotOptimize(mesh.smooth_normals->data());
  }
  set_per_corner(state, mesh);
}

// ---------------------------------------------------------------------------
// 3. The peer
// ---------------------------------------------------------------------------

void BM_Peer(benchmark::State& state) {
  CMeshBuilder& mesh = fan(state.range(0), static_cast<int>(state.range(1)));
  const uint32_t n = mesh.get_corner_count();
  std::vector<uint32_t> corner_normal(n);
  std::vector<Vector3> sums;
  std::vector<uint32_t> counts;
  for (auto _ : state) {
    mesh.update_face_normals();
    std::unordered_map<uint64_t, uint32_t> entry_of;
    entry_of.reserve(n);
    sums.clear();
    counts.clear();
    for (uint32_t c = 0; c < n; ++c) {
      const uint32_t face = mesh.get_corner_face(c);
      const uint64_t key = uint64_t{mesh.get_corner_vertex(c)} << 32 | mesh.get_smoothing_group(face);
      auto [it, added] = entry_of.try_emplace(key, static_cast<uint32_t>(sums.size()));
      if (added) {
        sums.push_back(Vector3{0, 0, 0});
        counts.push_back(0);
      }
      vec3_add(sums[it->second], sums[it->second], mesh.get_face_normal(face));
      ++counts[it->second];
      corner_normal[c] = it->second;
    }
    for (size_t i = 0; i < sums.size(); ++i) {
      vec3_scale(sums[i], sums[i], 1.0f / static_cast<float>(counts[i]));
      vec3_normalize(sums[i]);
    }
    benchmark::DoNotOptimize(sums.data());
    benchmark::DoNotOptimize(corner_normal.data());
  }
  set_per_corner(state, mesh);
}

void register_all() {
  for (const char* name : {"Ours", "Peer"}) {
    auto* b = benchmark::RegisterBenchmark(name, name[0] == 'O' ? BM_Ours : BM_Peer);
    for (int groups : {kOne, kAlternating, kPerFace})
      for (int64_t valence : kValences) b->Args({valence, groups});
    b->ArgNames({"valence", "groups"})->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
  }
}

// ---------------------------------------------------------------------------
// 4. Report
// ---------------------------------------------------------------------------

// Keeps the median nanoseconds per corner of every benchmark.
class PerCornerReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.aggregate_name != "median") continue;
      auto it = run.counters.find("ns_per_corner");
      if (it != run.counters.end()) ns[run.run_name.function_name + "/" + run.run_name.args] = it->second.value;
    }
  }
  std::map<std::string, double> ns;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  register_all();
  PerCornerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nNanoseconds per corner (medians of five repetitions), ours / peer:\n");
  std::printf("  %-15s", "valence");
  for (int64_t valence : kValences) std::printf(" %22lld", static_cast<long long>(valence));
  std::printf("\n");
  for (int groups : {kOne, kAlternating, kPerFace}) {
    std::printf("  %-15s", kGroupNames[groups]);
    for (int64_t valence : kValences) {
      const std::string args = "valence:" + std::to_string(valence) + "/groups:" + std::to_string(groups);
      const double ours = reporter.ns["Ours/" + args], peer = reporter.ns["Peer/" + args];
      char cell[64];
      std::snprintf(cell, sizeof cell, "%.1f / %.1f (%.2fx)", ours, peer, peer > 0 ? ours / peer : 0.0);
      std::printf(" %22s", cell);
    }
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
