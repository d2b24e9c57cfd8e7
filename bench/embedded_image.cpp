// Reading a 2048 x 2048 truecolour image stream held in memory, beside the
// same work done with pixman in the same run:
//
//   read    read_embedded_image over fmemopen: a zeroed image, the pixel
//           rows read into it and converted (r, g, b, x to b, g, r, 255)
//   pixman  a zeroed destination, fread of the pixel bytes, and a SRC
//           composite from x8b8g8r8 to a8r8g8b8, which is exactly this
//           stream's conversion
//
// Both outputs are compared once before timing. The ratio read/pixman
// (target: at most 1.25) is printed at the end.
//
// Both sides allocate 16 MiB per image. glibc would hand such blocks
// straight back to the kernel and fault fresh pages in on every
// iteration, which then dominates both sides; the malloc thresholds are
// raised so that both reuse their memory and the decoding is what is
// measured.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pixman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "render/textures/embedded_image.h"

namespace {

constexpr uint32_t kSide = 2048;
constexpr size_t kHeaderBytes = 32 + 8;  // stream header and pixel-chunk header
constexpr size_t kPixelBytes = size_t{kSide} * kSide * 4;

void put32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

const std::vector<uint8_t>& stream_bytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(20, 0);
    put32(b, kSide);
    put32(b, kSide);
    put32(b, 4);
    put32(b, 2);
    put32(b, static_cast<uint32_t>(kPixelBytes));
    uint32_t seed = 12345;
    for (size_t i = 0; i < kPixelBytes; ++i) {
      seed = seed * 1103515245u + 12345u;
      b.push_back(static_cast<uint8_t>(seed >> 16));
    }
    put32(b, 3);
    put32(b, 0);
    return b;
  }();
  return bytes;
}

FILE* open_stream() {
  const std::vector<uint8_t>& bytes = stream_bytes();
  return fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
}

std::unique_ptr<ImageBuffer> read_once() {
  FILE* file = open_stream();
  std::unique_ptr<ImageBuffer> image = read_embedded_image(file);
  std::fclose(file);
  return image;
}

// The peer: returns calloc'd a8r8g8b8 pixels (the caller frees them).
uint32_t* pixman_once() {
  FILE* file = open_stream();
  auto* destination = static_cast<uint32_t*>(std::calloc(kPixelBytes, 1));
  auto* source = static_cast<uint32_t*>(std::malloc(kPixelBytes));
  std::fseek(file, kHeaderBytes, SEEK_SET);
  size_t got = std::fread(source, 1, kPixelBytes, file);
  std::fclose(file);
  if (got != kPixelBytes) std::abort();
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8b8g8r8, kSide, kSide, source, kSide * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, destination, kSide * 4);
  pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kSide, kSide);
  pixman_image_unref(src);
  pixman_image_unref(dst);
  std::free(source);
  return destination;
}

void BM_Read(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<ImageBuffer> image = read_once();
    benchmark::DoNotOptimize(image->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPixelBytes));
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);

void BM_Pixman(benchmark::State& state) {
  for (auto _ : state) {
    uint32_t* pixels = pixman_once();
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPixelBytes));
}
BENCHMARK(BM_Pixman)->Unit(benchmark::kMillisecond);

// Collects the real time per iteration of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) times[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  // See the top of the file: keep freed image blocks for reuse.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);

  std::unique_ptr<ImageBuffer> image = read_once();
  uint32_t* peer = pixman_once();
  if (!image || image->byte_size() != kPixelBytes || std::memcmp(image->data(), peer, kPixelBytes) != 0) {
    std::fprintf(stderr, "embedded_image: the two outputs differ\n");
    return 1;
  }
  std::free(peer);
  image.reset();

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto read = reporter.times.find("BM_Read"), pixman = reporter.times.find("BM_Pixman");
  if (read != reporter.times.end() && pixman != reporter.times.end() && pixman->second > 0)
    std::printf("BM_Read / BM_Pixman: %.2f\n", read->second / pixman->second);
  benchmark::Shutdown();
  return 0;
}
