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
// on the offscreen GL device. Run pinned to two cores for the target:
//   taskset -c 0,1 build/release/bench/texture_load
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "heap_setting.h"
#include "node/document/resource_fetcher.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/d3dx/d3dx_image.h"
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
  return 0;
}
