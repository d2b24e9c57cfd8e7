// Background texture loading against the same work on one thread.
//
// Writes 48 photo-like images of 1024 x 768 (half PNG, half JPEG) to a
// temporary directory, then times, on a recording device:
//   background  48 CTextures from the first prepare until every load has
//               been handed over (deliver_texture_loads)
//   one thread  the same decoder work one image after another: fetch,
//               D3DXGetImageInfoFromFileInMemory, CreateOffscreenPlainSurface
//               512 x 512, D3DXLoadSurfaceFromFileInMemory
// and separately the 48 uploads (device texture creation and UpdateSurface)
// on the offscreen GL device. Then one large picture, 8192 x 8192 (a PNG
// and a JPEG of the same photo-like content), decoded to a 512 x 512
// texture two ways, with the time (best of three) and the peak resident
// memory each adds:
//   rows        row by row into the scaler (platform::decode_scaled_image)
//   whole       its peer, the whole image decoded and then scaled
//               (decode_image, scale_image), as every load did before
// Last, the same picture as interlaced RGBA PNGs, 8-bit and 16-bit, which
// the scaler takes once the seventh pass brings the odd rows, against
//   libpng      plain libpng decoding the whole image into 8-bit RGBA (its
//               own interlace handling, 16-bit samples stripped), no
//               scaling: the least any decode of these files can do
// Run pinned to two cores for the target:
//   taskset -c 0,1 build/release/bench/texture_load
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// After <cstdio>: the JPEG library's header needs FILE and size_t.
#include <jpeglib.h>
#include <png.h>

#include "heap_setting.h"
#include "node/document/resource_fetcher.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/d3dx/d3dx_image.h"
#include "platform/image/image_decoder.h"
#include "platform/threads.h"
#include "render/render_context.h"
#include "render/textures/texture.h"
#include "render/textures/texture_loader.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kImages = 48;
constexpr int kWidth = 1024;
constexpr int kHeight = 768;

// Smooth gradients with fine noise, so neither encoder finds it trivial.
std::vector<uint8_t> photo(int seed) {
  std::vector<uint8_t> rgb(size_t{kWidth} * kHeight * 3);
  uint32_t noise = 12345u + static_cast<uint32_t>(seed) * 7919u;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int n = static_cast<int>(noise >> 28) - 8;
      const double fx = x / double(kWidth), fy = y / double(kHeight);
      uint8_t* p = &rgb[(size_t{static_cast<size_t>(y)} * kWidth + x) * 3];
      p[0] = static_cast<uint8_t>(std::clamp(int(128 + 100 * std::sin(fx * 6 + seed)) + n, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(int(128 + 100 * std::cos(fy * 5 + seed)) + n, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(int(255 * fx * fy) + n, 0, 255));
    }
  return rgb;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double background(CRenderContext& context, const std::vector<std::string>& files) {
  std::vector<std::unique_ptr<CTexture>> textures;
  for (const std::string& file : files) {
    textures.push_back(std::make_unique<CTexture>());
    textures.back()->set_src(file);
  }
  const Clock::time_point start = Clock::now();
  for (auto& texture : textures) texture->prepare(&context);
  wait_until_no_texture_load_runs();
  deliver_texture_loads();
  const double elapsed = seconds_since(start);
  for (auto& texture : textures)
    if (texture->source_size()->width != kWidth) std::fprintf(stderr, "a load failed: %s\n", texture->src().c_str());
  return elapsed;
}

double one_thread(IDirect3DDevice9* device, const std::vector<std::string>& files) {
  const Clock::time_point start = Clock::now();
  for (const std::string& file : files) {
    CResourceFetcher fetcher(file.c_str());
    const size_t size = fetcher.get_size();
    FetchData data(fetcher.detach_data());
    D3DXIMAGE_INFO info{};
    if (!data || FAILED(D3DXGetImageInfoFromFileInMemory(data.get(), static_cast<UINT>(size), &info))) continue;
    IDirect3DSurface9* surface = nullptr;
    device->CreateOffscreenPlainSurface(512, 512, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &surface, nullptr);
    PALETTEENTRY palette[256] = {};
    D3DXLoadSurfaceFromFileInMemory(surface, palette, nullptr, data.get(), static_cast<UINT>(size), nullptr,
                                    D3DX_DEFAULT, 0, nullptr);
    surface->Release();
  }
  return seconds_since(start);
}

// The uploads of 48 loaded textures on the offscreen GL device.
double uploads(const std::vector<std::string>& files) {
  IDirect3D9* d3d = platform::create_direct3d9(platform::D3D9BackendKind::opengl);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 64;
  pp.BackBufferHeight = 64;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  IDirect3DDevice9* device = nullptr;
  const HRESULT created = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                            D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &pp, &device);
  d3d->Release();
  if (created != D3D_OK) return -1;
  double elapsed = 0;
  {
    g_d3d_device = device;
    CRenderContext context(device);
    std::vector<std::unique_ptr<CTexture>> textures;
    for (const std::string& file : files) {
      textures.push_back(std::make_unique<CTexture>());
      textures.back()->set_src(file);
      textures.back()->prepare(&context);
    }
    wait_until_no_texture_load_runs();
    deliver_texture_loads();
    const Clock::time_point start = Clock::now();
    for (auto& texture : textures) texture->prepare(&context);
    elapsed = seconds_since(start);
    textures.clear();
    g_d3d_device = nullptr;
  }
  device->Release();
  return elapsed;
}

// ---------------------------------------------------------------------------
// One large picture to a small texture.

constexpr uint32_t kLargeSide = 8192;

// Row y of the large picture: the photo's smooth waves with fine noise, at
// a larger scale.
void large_row(uint32_t y, uint8_t* rgb) {
  uint32_t noise = 977u + y * 7919u;
  for (uint32_t x = 0; x < kLargeSide; ++x) {
    noise = noise * 1664525u + 1013904223u;
    const int n = static_cast<int>(noise >> 29) - 4;
    const double fx = x / double(kLargeSide), fy = y / double(kLargeSide);
    rgb[3 * x + 0] = static_cast<uint8_t>(std::clamp(int(128 + 100 * std::sin(fx * 40)) + n, 0, 255));
    rgb[3 * x + 1] = static_cast<uint8_t>(std::clamp(int(128 + 100 * std::cos(fy * 33 + fx * 9)) + n, 0, 255));
    rgb[3 * x + 2] = static_cast<uint8_t>(std::clamp(int(255 * fx * fy) + n, 0, 255));
  }
}

void png_append(png_structp png, png_bytep data, size_t size) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), size);
}

// The large picture as a PNG: RGB, 8-bit; or, as `interlaced_rgba`, an
// interlaced RGBA one of the given depth (the low byte of a 16-bit sample a
// pattern of its own), written at zlib's fastest level so that the setup
// stays short.
std::string large_png(bool interlaced_rgba = false, int bit_depth = 8) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, png_append, nullptr);
  if (interlaced_rgba) png_set_compression_level(png, 1);
  png_set_IHDR(png, info, kLargeSide, kLargeSide, bit_depth,
               interlaced_rgba ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               interlaced_rgba ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const int passes = png_set_interlace_handling(png);
  const size_t sample_bytes = size_t(bit_depth) / 8;
  std::vector<uint8_t> rgb(size_t{kLargeSide} * 3), rgba(size_t{kLargeSide} * 4 * sample_bytes);
  for (int pass = 0; pass < passes; ++pass)
    for (uint32_t y = 0; y < kLargeSide; ++y) {
      large_row(y, rgb.data());
      if (!interlaced_rgba) {
        png_write_row(png, rgb.data());
        continue;
      }
      for (uint32_t x = 0; x < kLargeSide; ++x)
        for (uint32_t c = 0; c < 4; ++c) {
          const uint8_t high = c < 3 ? rgb[3 * x + c] : uint8_t(255 - (x >> 6));
          uint8_t* sample = &rgba[(size_t{x} * 4 + c) * sample_bytes];
          sample[0] = high;
          if (sample_bytes == 2) sample[1] = uint8_t(high * 3 + (x & 7));
        }
      png_write_row(png, rgba.data());
    }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct PngRead {
  const std::string* file;
  size_t pos = 0;
  std::vector<uint8_t>* pixels;
  std::vector<png_bytep> rows;
};

// The frame that calls setjmp: nothing in it has a destructor.
bool libpng_read(png_structp png, png_infop info, PngRead* source) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_read_fn(png, source, [](png_structp p, png_bytep out, size_t count) {
    auto* from = static_cast<PngRead*>(png_get_io_ptr(p));
    if (count > from->file->size() - from->pos) png_error(p, "truncated");
    std::memcpy(out, from->file->data() + from->pos, count);
    from->pos += count;
  });
  png_read_info(png, info);
  const uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  png_set_strip_16(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  source->pixels->resize(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) source->rows.push_back(source->pixels->data() + size_t{y} * width * 4);
  png_read_image(png, source->rows.data());
  return true;
}

// The peer: libpng alone, the whole image into 8-bit RGBA rows.
bool libpng_whole_rgba(const std::string& file, std::vector<uint8_t>* pixels) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  PngRead source{&file, 0, pixels, {}};
  const bool read = libpng_read(png, info, &source);
  png_destroy_read_struct(&png, &info, nullptr);
  return read;
}

std::string large_jpeg() {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);  // the encoder's input is ours and sound
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = kLargeSide;
  cinfo.image_height = kLargeSide;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(size_t{kLargeSide} * 3);
  while (cinfo.next_scanline < kLargeSide) {
    large_row(cinfo.next_scanline, row.data());
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&cinfo, &pointer, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

// A size the kernel gives in kB in /proc/self/status, in bytes: "VmRSS:"
// the resident size, "VmHWM:" its peak since the last reset (resetting
// makes the current size the peak).
uint64_t status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size())) * 1024;
  return 0;
}
// Freed heap memory goes back to the system first, so that a decode's own
// allocations show as growth rather than reusing pages already resident.
void reset_peak_resident() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct LargeRun {
  double seconds = 1e9;
  uint64_t added_bytes = 0;  // the peak resident size above the size before the decode
  bool ok = true;
};

template <typename Decode>
LargeRun large_decode(Decode decode) {
  LargeRun run;
  for (int round = 0; round < 3; ++round) {
    reset_peak_resident();
    const uint64_t before = status_bytes("VmRSS:");
    const Clock::time_point start = Clock::now();
    platform::BgraImage out;
    run.ok &= decode(&out) && out.width == 512 && out.height == 512;
    run.seconds = std::min(run.seconds, seconds_since(start));
    const uint64_t peak = status_bytes("VmHWM:");
    run.added_bytes = std::max(run.added_bytes, peak > before ? peak - before : 0);
  }
  return run;
}

void large_rows(const char* kind, const std::string& file) {
  const LargeRun rows = large_decode([&](platform::BgraImage* out) {
    return platform::decode_scaled_image(file.data(), file.size(), 512, 512, platform::ScaleFilter::triangle, 0, out);
  });
  const LargeRun whole = large_decode([&](platform::BgraImage* out) {
    platform::BgraImage image;
    if (!platform::decode_image(file.data(), file.size(), &image)) return false;
    platform::scale_image(image, 512, 512, out);
    return true;
  });
  const auto mib = [](uint64_t bytes) { return double(bytes) / (1 << 20); };
  std::printf("%s, %.1f MB, to 512 x 512: rows %.3f s, +%.1f MiB; whole %.3f s, +%.1f MiB; speed-up %.2f%s\n", kind,
              file.size() / 1e6, rows.seconds, mib(rows.added_bytes), whole.seconds, mib(whole.added_bytes),
              whole.seconds / rows.seconds, rows.ok && whole.ok ? "" : " (A DECODE FAILED)");
}

void large_interlaced(const char* kind, const std::string& file) {
  const LargeRun rows = large_decode([&](platform::BgraImage* out) {
    return platform::decode_scaled_image(file.data(), file.size(), 512, 512, platform::ScaleFilter::triangle, 0, out);
  });
  const LargeRun peer = large_decode([&](platform::BgraImage* out) {
    std::vector<uint8_t> pixels;
    *out = platform::BgraImage{512, 512, {}};  // the peer does not scale
    return libpng_whole_rgba(file, &pixels);
  });
  const auto mib = [](uint64_t bytes) { return double(bytes) / (1 << 20); };
  std::printf("%s, %.1f MB, to 512 x 512: rows %.3f s, +%.1f MiB; libpng whole %.3f s, +%.1f MiB; rows / libpng %.2f%s\n",
              kind, file.size() / 1e6, rows.seconds, mib(rows.added_bytes), peer.seconds, mib(peer.added_bytes),
              rows.seconds / peer.seconds, rows.ok && peer.ok ? "" : " (A DECODE FAILED)");
}

}  // namespace

int main(int argc, char** argv) {
  apply_heap_setting_from(argc, argv);
  ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
  platform::init_threads();
  const fs::path directory = fs::temp_directory_path() / ("halvren_texture_bench_" + std::to_string(::getpid()));
  fs::create_directories(directory);
  std::vector<std::string> files;
  for (int i = 0; i < kImages; ++i) {
    const std::vector<uint8_t> rgb = photo(i);
    const bool png = i % 2 == 0;
    const std::string path = (directory / ("photo" + std::to_string(i) + (png ? ".png" : ".jpg"))).string();
    const int ok = png ? stbi_write_png(path.c_str(), kWidth, kHeight, 3, rgb.data(), kWidth * 3)
                       : stbi_write_jpg(path.c_str(), kWidth, kHeight, 3, rgb.data(), 90);
    if (!ok) {
      std::fprintf(stderr, "could not write %s\n", path.c_str());
      return 1;
    }
    files.push_back(path);
  }

  IDirect3DDevice9* device = nullptr;
  if (platform::create_recording_device(64, 64, &device) != D3D_OK) return 1;
  g_d3d_device = device;
  double best_background = 1e9, best_serial = 1e9;
  {
    CRenderContext context(device);
    for (int round = 0; round < 3; ++round) {
      best_background = std::min(best_background, background(context, files));
      best_serial = std::min(best_serial, one_thread(device, files));
    }
  }
  g_d3d_device = nullptr;
  device->Release();
  const double upload = uploads(files);

  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  std::printf("cores usable: %d (of %u)\n", usable, std::thread::hardware_concurrency());
  std::printf("48 loads in the background: %.3f s\n", best_background);
  std::printf("48 loads on one thread:     %.3f s\n", best_serial);
  std::printf("speed-up:                   %.2f\n", best_serial / best_background);
  if (upload >= 0)
    std::printf("48 uploads (GL device):     %.3f s\n", upload);
  else
    std::printf("48 uploads: no GL device\n");
  fs::remove_all(directory);

  std::printf("one %u x %u picture (photo-like):\n", kLargeSide, kLargeSide);
  large_rows("PNG ", large_png());
  large_rows("JPEG", large_jpeg());
  large_interlaced("PNG interlaced RGBA, 8-bit ", large_png(true, 8));
  large_interlaced("PNG interlaced RGBA, 16-bit", large_png(true, 16));
  return 0;
}
