// The render context against plain use of the same Direct3D layer.
//
// Per-object transforms (recording device, no GL): 10,000 objects a frame,
// each set_world(0, W) followed by the reads an effect material makes per
// draw (view, projection, world 0, world-view-projection 0, world-view 0,
// inverse view, inverse world 0). The peer does SetTransform, three
// GetTransform, two D3DXMatrixMultiply and one D3DXMatrixInverse per
// object, with the view inverse computed once a frame.
//
// Screen quads (GL device, 256 x 256): 2,000 draw_textured_quad a frame
// through a CSimpleMaterial; the peer locks one dynamic buffer with
// DISCARD, writes the four vertices, sets stream, FVF and a null pixel
// shader and draws the fan, 2,000 times.
//
// The run ends with each pair's frame times and their ratio.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "heap_setting.h"
#include "offscreen_device.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/d3dx/d3dx_math.h"
#include "render/material.h"
#include "render/render_context.h"

namespace {

// These counts also appear in the labels passed to print_ratio in main, so the labels must be
// updated if the counts change.
constexpr int kObjects = 10000;
constexpr int kQuads = 2000;
// Both devices are kSize square, and g_gl's orthographic projection spans 0..kSize. quad_at's
// coordinates are therefore pixels: quad 1999 sits at x 245..249, y 234..238, inside the frame.
constexpr UINT kSize = 256;

// main sets both devices and runs the benchmarks only when both were made, so the benchmarks use
// them without null checks.
IDirect3DDevice9* g_recording = nullptr;
IDirect3DDevice9* g_gl = nullptr;

// Object i turns 0.001·i radians about y and sits on a 100 x 100 grid at depth 5. For example, i =
// 250 gives x 50, y 2. Each object gets a different world, so each inverse and product is real
// work.
Matrix4 object_world(int i) {
  Matrix4 m;
  matrix_rotation_y(m, 0.001f * static_cast<float>(i));
  m.m[12] = static_cast<float>(i % 100);
  m.m[13] = static_cast<float>(i / 100);
  m.m[14] = 5.0f;
  return m;
}

// The view is a tilt of 0.3 about x, pushed 10 along z through _43. The orthographic projection
// spans 0..100, the same range as object_world's x and y.
void set_camera(IDirect3DDevice9* device) {
  D3DXMATRIX view, projection;
  D3DXMatrixRotationX(&view, 0.3f);
  view._43 = 10.0f;
  D3DXMatrixOrthoOffCenterLH(&projection, 0, 100, 100, 0, 0, 20);
  device->SetTransform(D3DTS_VIEW, &view);
  device->SetTransform(D3DTS_PROJECTION, &projection);
}

// ---------------------------------------------------------------------------
// Transforms
// ---------------------------------------------------------------------------

void BM_ContextTransforms(benchmark::State& state) {
  CRenderContext context(g_recording);
  set_camera(g_recording);
  Matrix4 view, projection;
  // The camera is read back as the context reports it after set_camera and is then given to the
  // context's own setters, so the context holds view and projection before any per-object work.
  std::memcpy(&view, context.get_view(), sizeof view);
  std::memcpy(&projection, context.get_projection(), sizeof projection);
  context.set_view(view);
  context.set_projection(projection);
  // Adding one element from every matrix read keeps each read alive. DoNotOptimize runs once a
  // frame, not once per read.
  float sink = 0;
  for (auto _ : state) {
    for (int i = 0; i < kObjects; ++i) {
      const Matrix4 world = object_world(i);
      context.set_world(0, world);
      sink += context.get_view()->m[0];
      sink += context.get_projection()->m[0];
      sink += context.get_world(0)->m[0];
      sink += context.get_world_view_projection(0)->m[0];
      sink += context.get_world_view(0)->m[0];
      sink += context.get_inverse_view()->m[0];
      sink += context.get_inverse_world(0)->m[0];
    }
    benchmark::DoNotOptimize(sink);
  }
}
BENCHMARK(BM_ContextTransforms)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainTransforms(benchmark::State& state) {
  set_camera(g_recording);
  float sink = 0;
  for (auto _ : state) {
    D3DXMATRIX view, projection, inverse_view;
    g_recording->GetTransform(D3DTS_VIEW, &view);
    // The peer inverts the view once per frame, outside the object loop, while the context is
    // asked for it once per object.
    D3DXMatrixInverse(&inverse_view, nullptr, &view);
    sink += inverse_view._11;
    for (int i = 0; i < kObjects; ++i) {
      const Matrix4 w = object_world(i);
      D3DXMATRIX world(w.m), world_read, world_view, world_view_projection, inverse_world;
      g_recording->SetTransform(D3DTS_WORLD, &world);
      g_recording->GetTransform(D3DTS_VIEW, &view);
      g_recording->GetTransform(D3DTS_PROJECTION, &projection);
      g_recording->GetTransform(D3DTS_WORLD, &world_read);
      // D3DXMatrixMultiply(out, a, b) gives a·b, so world·view, then ·projection, is the
      // row-vector world-view-projection.
      D3DXMatrixMultiply(&world_view, &world_read, &view);
      D3DXMatrixMultiply(&world_view_projection, &world_view, &projection);
      D3DXMatrixInverse(&inverse_world, nullptr, &world_read);
      sink += world_view._11 + world_view_projection._11 + inverse_world._11;
    }
    benchmark::DoNotOptimize(sink);
  }
}
BENCHMARK(BM_PlainTransforms)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------
// Quads
// ---------------------------------------------------------------------------

QuadRecord quad_at(int i) {
  // There are 50 quads to a row, 5 pixels apart across and 6 down, each 4 x 4 pixels with texture
  // coordinates running 0..1.
  const float x = static_cast<float>(i % 50) * 5.0f, y = static_cast<float>(i / 50) * 6.0f;
  return QuadRecord{{x, y, 0, 0}, {x + 4, y + 4, 1, 1}};
}

void BM_ContextQuads(benchmark::State& state) {
  // The material is declared after the context and so is destroyed before it. The context's
  // pointer to it is cleared at the end for that reason.
  CRenderContext context(g_gl);
  CSimpleMaterial material;
  context.set_material(&material);
  for (auto _ : state) {
    g_gl->BeginScene();
    for (int i = 0; i < kQuads; ++i) context.draw_textured_quad(quad_at(i));
    g_gl->EndScene();
    g_gl->Present(nullptr, nullptr, nullptr, nullptr);
  }
  context.set_material(nullptr);
}
BENCHMARK(BM_ContextQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainQuads(benchmark::State& state) {
  IDirect3DVertexBuffer9* buffer = nullptr;
  // 80 bytes is four vertices of 20 bytes each: XYZ takes 12 bytes and one 2D texture coordinate
  // takes 8. The stride of 20 at SetStreamSource matches this.
  g_gl->CreateVertexBuffer(80, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DFVF_XYZ | D3DFVF_TEX1, D3DPOOL_DEFAULT,
                           &buffer, nullptr);
  for (auto _ : state) {
    g_gl->BeginScene();
    for (int i = 0; i < kQuads; ++i) {
      const QuadRecord q = quad_at(i);
      void* data = nullptr;
      if (SUCCEEDED(buffer->Lock(0, 0, &data, D3DLOCK_DISCARD))) {
        // Corners go bottom-left, bottom-right, top-right, top-left, so a fan over four vertices
        // draws the two triangles that DrawPrimitive counts.
        const float v[20] = {q.first.x,  q.second.y, 0, q.first.tu,  q.second.tv,
                             q.second.x, q.second.y, 0, q.second.tu, q.second.tv,
                             q.second.x, q.first.y,  0, q.second.tu, q.first.tv,
                             q.first.x,  q.first.y,  0, q.first.tu,  q.first.tv};
        std::memcpy(data, v, sizeof v);
        buffer->Unlock();
      }
      g_gl->SetStreamSource(0, buffer, 0, 20);
      g_gl->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
      g_gl->SetPixelShader(nullptr);
      g_gl->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    }
    g_gl->EndScene();
    g_gl->Present(nullptr, nullptr, nullptr, nullptr);
  }
  // The stream is unbound first so that the device holds no reference to the buffer when it is
  // released.
  g_gl->SetStreamSource(0, nullptr, 0, 0);
  buffer->Release();
}
BENCHMARK(BM_PlainQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Only iteration runs are kept, so mean, median and other aggregate rows do not overwrite them.
  // Names carry UseRealTime's "/real_time" suffix, and the times are in the benchmark's unit, here
  // milliseconds.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Nothing is printed when either run is absent, for example when it is filtered out, or when the
  // peer's time is not positive. A context time of 3.0 ms against 2.0 ms prints ratio 1.50.
  void print_ratio(const char* what, const char* mine, const char* peer, double target) {
    auto a = times.find(std::string(mine) + "/real_time");
    auto b = times.find(std::string(peer) + "/real_time");
    if (a == times.end() || b == times.end() || b->second <= 0) return;
    std::printf("%s: context %.3f ms, plain %.3f ms, ratio %.2f (target <= %.2f)\n", what, a->second, b->second,
                a->second / b->second, target);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  apply_heap_setting_from(argc, argv);
  // The last argument 0 leaves any SDL_VIDEODRIVER already in the environment in place.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    return 1;
  }
  int status = 0;
  g_gl = make_offscreen_device(kSize, kSize);
  // Both devices are attempted before the check, so if only one is made, the Release calls below
  // still free it.
  if (platform::create_recording_device(kSize, kSize, &g_recording) != D3D_OK || !g_gl) {
    std::fprintf(stderr, "cannot create the devices\n");
    status = 1;
  } else {
    D3DXMATRIX projection;
    // Left 0, right kSize, bottom kSize and top 0 put the origin at the top-left with y growing
    // downward. The quads sit at z 0, inside the 0..1 depth range.
    D3DXMatrixOrthoOffCenterLH(&projection, 0, kSize, kSize, 0, 0, 1);
    g_gl->SetTransform(D3DTS_PROJECTION, &projection);
    // With lighting off and culling off, the quads draw unlit and whatever their winding, for both
    // the context and the peer.
    g_gl->SetRenderState(D3DRS_LIGHTING, FALSE);
    g_gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("per-object transforms, 10,000 objects", "BM_ContextTransforms", "BM_PlainTransforms",
                         2.0);
    reporter.print_ratio("screen quads, 2,000 quads", "BM_ContextQuads", "BM_PlainQuads", 1.25);
  }
  // The devices are released before SDL_Quit, while the video subsystem they were created under is
  // still up.
  if (g_recording) g_recording->Release();
  if (g_gl) g_gl->Release();
  SDL_Quit();
  benchmark::Shutdown();
  return status;
}
