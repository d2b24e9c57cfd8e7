// Reading long polygon texts: the time per byte of a 1 MiB "poly(" text
// against a 64 KiB one in the same run. Each search for the next point
// stops at that point, so the ratio of the per-byte times stays near 1
// (a search over the whole rest of the text per point made it grow with
// the length: 16 times the bytes, about 16 times the time per byte).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "node/values/value_text.h"

namespace {

std::string polygon_text(size_t bytes) {
  std::string text = "poly(";
  for (unsigned i = 0; text.size() < bytes; ++i) {
    if (i) text += ',';
    text += "p(" + std::to_string(i) + ",-" + std::to_string(i) + ",0.5)";
  }
  return text + ")";
}

void read_polygon(benchmark::State& state) {
  const std::string text = polygon_text(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    Polygon3 polygon = read_polygon_text(text.c_str());
    benchmark::DoNotOptimize(polygon.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(read_polygon)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
