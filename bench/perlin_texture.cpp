// The Perlin texture against libnoise in the same run. Ours regenerates its
// 256 x 256 texture as prepare does after a value changes (the octaves,
// then the index-and-colour pass into the output texture, uploaded to a
// recording device); libnoise's noise::module::Perlin evaluates GetValue
// (x, y, 0) for each of the 65,536 texels at the same octave count,
// frequency 1/64 and QUALITY_STD, each value mapped to a byte. At 1, 4 and
// 8 octaves (top_bound 1, the default, and 1.3, where every texel takes a
// pow); reports texels per second for both and, at the end, our time over
// libnoise's.
//
// Before timing, the golden field's hashes are checked (the values the
// tests hold), so release builds are checked for the same bits too.
#include <benchmark/benchmark.h>
#include <libnoise/noise.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_recording.h"
#include "render/render_context.h"
#include "render/textures/perlin_texture.h"

namespace {

constexpr uint64_t kGoldenIndexHash = 0x6f1d4ef26df492b0ull;
constexpr uint64_t kGoldenOctaveHash = 0xedc29dc80bec5a0aull;
constexpr double kTexels = 256.0 * 256.0;
const int kOctaveCounts[] = {1, 4, 8};

uint64_t fnv1a(const uint8_t* data, size_t size, uint64_t hash = 0xcbf29ce484222325ull) {
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3ull;
  return hash;
}

bool golden_hashes_hold() {
  CPerlinTexture t;
  t.m_frequency.store(StoredVector2{{1.0f / 64.0f, 1.0f / 48.0f}});
  t.m_persistance.store(0.8f);
  t.m_amplitude_scale.store(0.6f);
  t.m_frequency_scale.store(1.9f);
  t.m_top_bound.store(1.3f);
  t.m_exponent.store(-0.2f);
  t.m_offset.store(StoredPoint2{{3.25f, -7.5f}});
  t.m_octave_count.store(5u);
  std::vector<uint8_t> indices(65536);
  for (int32_t y = 0; y < 256; ++y)
    for (int32_t x = 0; x < 256; ++x) {
      uint8_t grey[4];
      t.get_pixel(grey, {x, y});
      indices[static_cast<size_t>(y) * 256 + x] = grey[0];
    }
  uint64_t octaves = 0xcbf29ce484222325ull;
  for (ImageBuffer& image : t.octave_images())
    for (uint32_t y = 0; y < image.height(); ++y) octaves = fnv1a(image.data() + size_t{y} * image.stride(), 1024, octaves);
  const uint64_t index_hash = fnv1a(indices.data(), indices.size());
  if (index_hash != kGoldenIndexHash || octaves != kGoldenOctaveHash) {
    std::fprintf(stderr, "golden hashes differ: indices %016llx (want %016llx), octaves %016llx (want %016llx)\n",
                 static_cast<unsigned long long>(index_hash), static_cast<unsigned long long>(kGoldenIndexHash),
                 static_cast<unsigned long long>(octaves), static_cast<unsigned long long>(kGoldenOctaveHash));
    return false;
  }
  std::printf("golden hashes hold: indices %016llx, octaves %016llx\n",
              static_cast<unsigned long long>(index_hash), static_cast<unsigned long long>(octaves));
  return true;
}

CRenderContext* g_context = nullptr;
CPalette* g_palette = nullptr;

void ours(benchmark::State& state, int octaves, float top_bound) {
  auto* t = new CPerlinTexture();
  t->AddRef();
  g_palette->connect_output(0, t, CPerlinTexture::kPalette);
  t->m_frequency.store(StoredVector2{{1.0f / 64.0f, 1.0f / 64.0f}});
  t->m_frequency_scale.store(2.0f);
  t->m_octave_count.store(static_cast<uint32_t>(octaves));
  t->m_top_bound.store(top_bound);
  t->m_exponent.store(top_bound == 1.0f ? 0.0f : -0.2f);
  t->prepare(g_context);
  float offset = 0.0f;
  for (auto _ : state) {
    // A value change, then the preparation that regenerates.
    offset = offset == 0.0f ? 0.5f : 0.0f;
    t->m_offset.store(StoredPoint2{{offset, 0.0f}});
    t->prepare(g_context);
    benchmark::DoNotOptimize(t->output());
  }
  if (!t->output() || t->output_mark()) state.SkipWithError("no output texture");
  state.counters["Mtexel/s"] = benchmark::Counter(kTexels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  t->Release();
}

void libnoise(benchmark::State& state, int octaves) {
  noise::module::Perlin perlin;
  perlin.SetOctaveCount(octaves);
  perlin.SetFrequency(1.0 / 64.0);
  perlin.SetNoiseQuality(noise::QUALITY_STD);
  std::vector<uint8_t> bytes(65536);
  for (auto _ : state) {
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        const double v = perlin.GetValue(x, y, 0.0);
        bytes[static_cast<size_t>(y) * 256 + x] = static_cast<uint8_t>(std::clamp((v + 1.0) * 127.5, 0.0, 255.0));
      }
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
  state.counters["Mtexel/s"] = benchmark::Counter(kTexels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Keeps each run's time per iteration so the ratios can be printed last.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() {
    std::printf("\nours / libnoise time per texture (target at most 0.75x):\n");
    for (int octaves : kOctaveCounts) {
      const std::string n = std::to_string(octaves);
      const double a = times_["perlin/ours/" + n], b = times_["perlin/libnoise/" + n];
      const double p = times_["perlin/ours_power_1.3/" + n];
      if (b > 0) std::printf("  %2d octaves  %.2fx (top_bound 1.3: %.2fx)\n", octaves, a / b, p / b);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  if (!golden_hashes_hold()) return 1;
  IDirect3DDevice9* device = nullptr;
  if (platform::create_recording_device(16, 16, &device) != D3D_OK) return 1;
  g_d3d_device = device;
  g_context = new CRenderContext(device);
  g_palette = new CPalette(g_context, 256, &pixel_format_argb8);
  g_palette->AddRef();
  if (uint8_t* entries = g_palette->lock()) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint8_t entry[4] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 255};
      std::memcpy(entries + 4 * i, entry, 4);
    }
    g_palette->unlock();
  }
  for (int octaves : kOctaveCounts) {
    benchmark::RegisterBenchmark(("perlin/ours/" + std::to_string(octaves)).c_str(), ours, octaves, 1.0f);
    // A power other than 1 costs one pow per texel.
    benchmark::RegisterBenchmark(("perlin/ours_power_1.3/" + std::to_string(octaves)).c_str(), ours, octaves,
                                 1.3f);
    benchmark::RegisterBenchmark(("perlin/libnoise/" + std::to_string(octaves)).c_str(), libnoise, octaves);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  g_palette->Release();
  delete g_context;
  g_d3d_device = nullptr;
  device->Release();
  return 0;
}
