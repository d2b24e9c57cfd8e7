// The GIF reader against giflib in the same run: four GIFs written by
// giflib's encoder into a temporary directory, each read by
// CGifLoader::load (on a recording device, so the palette and the indexed
// texture are made as in the program) and by giflib's DGifOpenFileName,
// DGifSlurp and DGifCloseFile. Reports megapixels per second for both and,
// at the end, our time over giflib's per image; then the same loads taken
// in turns, ours then giflib's, whose median ratio a shared machine's load
// moves less (--paired_seconds=S per image, 0 skips them).
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/heap_policy.h"
#include "paired_frames.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/textures/gif_fixtures.h"
#include "render/render_context.h"
#include "render/textures/gif_loader.h"

namespace {
namespace fs = std::filesystem;

struct Image {
  std::string name;
  std::string path;
  uint64_t pixels;
};

gif_fixture::GiflibInput make_picture(uint32_t width, uint32_t height, uint32_t colours, bool interlaced) {
  gif_fixture::GiflibInput picture;
  picture.width = width;
  picture.height = height;
  picture.global = gif_fixture::random_colours(colours, width + colours);
  picture.interlaced = interlaced;
  picture.indices.resize(size_t{width} * height);
  return picture;
}

std::vector<Image> write_images(const fs::path& directory) {
  std::mt19937 random(7);
  std::vector<std::pair<std::string, gif_fixture::GiflibInput>> pictures;
  {
    // Photo-like: a smooth ramp with strong noise over all 256 colours.
    auto picture = make_picture(1024, 1024, 256, false);
    for (uint32_t y = 0; y < 1024; ++y)
      for (uint32_t x = 0; x < 1024; ++x)
        picture.indices[y * 1024 + x] = static_cast<uint8_t>((x + y) / 8 + random() % 48);
    pictures.emplace_back("noisy_1024", picture);
  }
  {
    // GUI-like: 16 colours in 64-pixel blocks.
    auto picture = make_picture(1024, 1024, 16, false);
    for (uint32_t y = 0; y < 1024; ++y)
      for (uint32_t x = 0; x < 1024; ++x)
        picture.indices[y * 1024 + x] = static_cast<uint8_t>((x / 64 + 3 * (y / 64)) % 16);
    pictures.emplace_back("blocks_1024", picture);
  }
  {
    // Skin-like: framed 16-pixel tiles of 8 colours with one-pixel edges.
    auto picture = make_picture(256, 256, 16, false);
    for (uint32_t y = 0; y < 256; ++y)
      for (uint32_t x = 0; x < 256; ++x)
        picture.indices[y * 256 + x] = static_cast<uint8_t>(
            x % 16 == 0 || y % 16 == 0 ? 15 : ((x / 16) ^ (y / 16)) % 8 + (x % 16 == 1 ? 8 : 0));
    pictures.emplace_back("skin_256", picture);
  }
  {
    auto picture = make_picture(512, 512, 64, true);
    for (uint32_t y = 0; y < 512; ++y)
      for (uint32_t x = 0; x < 512; ++x)
        picture.indices[y * 512 + x] = static_cast<uint8_t>((x / 4 + y / 8 + random() % 4) % 64);
    pictures.emplace_back("interlaced_512", picture);
  }
  std::vector<Image> images;
  for (auto& [name, picture] : pictures) {
    const gif_fixture::Bytes bytes = gif_fixture::giflib_encode(picture);
    const std::string path = (directory / (name + ".gif")).string();
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    images.push_back({name, path, uint64_t{picture.width} * picture.height});
  }
  return images;
}

CRenderContext* g_context = nullptr;

void load_ours(const Image& image) {
  auto* loader = new CGifLoader(g_context, image.path.c_str());
  loader->AddRef();
  loader->load();
  benchmark::DoNotOptimize(loader->get_texture());
  loader->Release();
}

bool load_giflib(const Image& image) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(image.path.c_str(), &error);
  const bool ok = gif && DGifSlurp(gif) == GIF_OK;
  benchmark::DoNotOptimize(gif);
  if (gif) DGifCloseFile(gif, &error);
  return ok;
}

void ours(benchmark::State& state, const Image& image) {
  for (auto _ : state) load_ours(image);
  state.counters["Mpx/s"] =
      benchmark::Counter(static_cast<double>(image.pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void giflib(benchmark::State& state, const Image& image) {
  for (auto _ : state)
    if (!load_giflib(image)) state.SkipWithError("giflib failed");
  state.counters["Mpx/s"] =
      benchmark::Counter(static_cast<double>(image.pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Keeps each run's time per iteration so the ratios can be printed last.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios(const std::vector<Image>& images) {
    std::printf("\nours / giflib time per image:\n");
    for (const Image& image : images) {
      const double a = times_["gif_load/ours/" + image.name], b = times_["gif_load/giflib/" + image.name];
      if (b > 0) std::printf("  %-16s %.2fx\n", image.name.c_str(), a / b);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Both readers run with the C library's own allocator setting (or what
  // the environment names), as in any program that embeds the reader.
  std::printf("heap, both sides: %s\n", describe_heap_policy(heap_policy_from_environment()).c_str());
  const fs::path directory = fs::temp_directory_path() / ("halvren_gif_bench_" + std::to_string(::getpid()));
  fs::create_directories(directory);
  const std::vector<Image> images = write_images(directory);
  IDirect3DDevice9* device = nullptr;
  if (platform::create_recording_device(16, 16, &device) != D3D_OK) return 1;
  g_d3d_device = device;
  g_context = new CRenderContext(device);
  for (const Image& image : images) {
    benchmark::RegisterBenchmark(("gif_load/ours/" + image.name).c_str(), ours, image);
    benchmark::RegisterBenchmark(("gif_load/giflib/" + image.name).c_str(), giflib, image);
  }
  benchmark::Initialize(&argc, argv);
  const double paired_seconds = paired_seconds_from(argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios(images);
  if (paired_seconds > 0) {
    std::printf("\n");
    for (const Image& image : images)
      print_pair(image.name.c_str(), "giflib",
                 run_paired([&] { load_ours(image); }, [&] { load_giflib(image); }, paired_seconds), 0.8);
  }
  delete g_context;
  g_d3d_device = nullptr;
  device->Release();
  fs::remove_all(directory);
  return 0;
}
