// The particle system against plain code doing the same work on the same
// Direct3D layer.
//
// A frame is update and render of one full system (4096 particles, kept
// full: no decay; speeds from 30 to 480 units a second, so a streak has 2
// to 16 points) in a camera's view, on the offscreen GL device at
// 128 x 128. Peer: the same particles in a plain array, the same
// integration, the same points streamed in 100-point DISCARD batches and
// drawn as point lists, with the same states set directly every frame.
// Both run 600 frames from the same particles (the same seed).
// The run ends with both frame times and their ratio (target: 1.25).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "heap_setting.h"
#include "node/geometry/geometry.h"
#include "platform/crt.h"
#include "platform/d3d9/d3d9.h"
#include "render/d3d_helpers.h"
#include "render/render_context.h"
#include "scene/camera.h"
#include "scene/frame_clock.h"
#include "scene/particles/particle_system.h"
#include "times_reporter.h"

namespace {

constexpr int kSize = 128;

IDirect3DDevice9* g_device = nullptr;
CRenderContext* g_context = nullptr;

// A clock that never advances: time and elapsed are always zero, and the fixed step comes from the
// bits of CFrameClock::kFixedStepBits. AddRef and Release return 1 and never delete, because
// g_clock is a static object, not a heap one.
class BenchClock final : public IFrameClock {
 public:
  HRESULT QueryInterface(REFIID, void** out) override { return *out = nullptr, E_QUERY_NOINTERFACE; }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  float get_time() override { return 0.0f; }
  float get_elapsed() override { return 0.0f; }
  // BM_PlainParticles passes this same value as its dt, so both sides integrate by the same step
  // every frame.
  float get_fixed_step() override { return std::bit_cast<float>(CFrameClock::kFixedStepBits); }
  float get_fixed_step_again() override { return get_fixed_step(); }
} g_clock;

// Float render states such as the point sizes take the float's bit pattern as a DWORD; memcpy
// copies those 4 bytes without any numeric conversion.
DWORD bits(float f) {
  DWORD out;
  std::memcpy(&out, &f, 4);
  return out;
}

// The target is cleared to opaque black and the depth to 1.0 every frame. Blending is ONE + ONE,
// so without the clear each frame's points would add onto the last frame's.
void begin_frame() {
  g_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  g_device->BeginScene();
}

void end_frame() {
  g_device->EndScene();
  // Presenting waits for the GPU, so both sides pay for their drawing
  // inside the frame.
  g_device->Present(nullptr, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// The peer
// ---------------------------------------------------------------------------

struct PlainParticles {
  // Filled in BM_PlainParticles with a copy of a freshly made system's particles.
  std::vector<CParticleSystem::Particle> particles;
  IDirect3DVertexBuffer9* buffer = nullptr;
  // With zero gravity and damp 1, velocities never change. With decay 0, life stays where the
  // system left it, so the colour is the same every frame. This matches make_system's zero gravity
  // and zero decay.
  Vector3 gravity{0, 0, 0};
  float damp = 1.0f, decay = 0.0f;
  ColourARGB emit{1, 1, 1, 1}, fade{0, 0, 0, 0};

  // The position moves by the old velocity before gravity and damping change it. The previous
  // position and colour are kept for the streak. t = 1 - life blends emit toward fade; for
  // example, life 1 gives t = 0 and the emit colour.
  void update(float dt) {
    for (auto& p : particles) {
      p.previous_position = p.position;
      p.position.x += p.velocity.x * dt;
      p.position.y += p.velocity.y * dt;
      p.position.z += p.velocity.z * dt;
      p.velocity.x = (p.velocity.x + gravity.x * dt) * damp;
      p.velocity.y = (p.velocity.y + gravity.y * dt) * damp;
      p.velocity.z = (p.velocity.z + gravity.z * dt) * damp;
      p.previous_colour = p.colour;
      p.life -= dt * decay;
      const float t = 1.0f - p.life;
      p.colour = ColourARGB{emit.b + (fade.b - emit.b) * t, emit.g + (fade.g - emit.g) * t,
                            emit.r + (fade.r - emit.r) * t, emit.a + (fade.a - emit.a) * t};
    }
  }

  // Every state is set on every call, the way plain code without a state cache would do it. Each
  // vertex is 16 bytes: a 12-byte position followed by 4 colour bytes. The 1600-byte lock
  // therefore holds 100 of them, the size of the buffer created in main.
  void render() {
    g_context->set_world(0, identity_matrix());
    g_device->SetPixelShader(nullptr);
    g_device->SetVertexShader(nullptr);
    g_device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    g_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    g_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    g_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    g_device->SetRenderState(D3DRS_LIGHTING, TRUE);
    g_device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    g_device->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_COLOR1);
    g_device->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    g_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    g_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    g_device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    g_device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    g_device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    g_device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    g_device->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
    g_device->SetRenderState(D3DRS_POINTSCALEENABLE, TRUE);
    g_device->SetRenderState(D3DRS_POINTSIZE, bits(1.0f));
    g_device->SetRenderState(D3DRS_POINTSIZE_MIN, bits(0.01f));
    g_device->SetRenderState(D3DRS_POINTSIZE_MAX, bits(64.0f));
    g_device->SetRenderState(D3DRS_POINTSCALE_A, bits(0.01f));
    g_device->SetRenderState(D3DRS_POINTSCALE_B, bits(0.02f));
    g_device->SetRenderState(D3DRS_POINTSCALE_C, bits(1.0f));
    g_device->SetFVF(CParticleSystem::kVertexFormat);
    g_device->SetStreamSource(0, buffer, 0, 16);
    void* locked = nullptr;
    // If a lock fails, the rest of this frame's points are not drawn.
    if (FAILED(buffer->Lock(0, 1600, &locked, D3DLOCK_DISCARD))) return;
    auto* out = static_cast<uint8_t*>(locked);
    uint32_t written = 0;
    for (const auto& p : particles) {
      const Vector3 d{p.position.x - p.previous_position.x, p.position.y - p.previous_position.y,
                      p.position.z - p.previous_position.z};
      // k comes from the squared length of this step's movement. The k points start at the
      // previous position and go forward by d / k each. For example, d = (8, 0, 0) and k = 4 give
      // x offsets 0, 2, 4 and 6.
      const uint32_t k = CParticleSystem::streak_points(d.x * d.x + d.y * d.y + d.z * d.z);
      const Vector3 step{d.x / k, d.y / k, d.z / k};
      uint8_t colour[4];
      colour_to_bytes(colour, p.colour);
      Point3 at = p.previous_position;
      for (uint32_t i = 0; i < k; ++i) {
        std::memcpy(out + written * 16, &at, 12);
        std::memcpy(out + written * 16 + 12, colour, 4);
        at.x += step.x, at.y += step.y, at.z += step.z;
        // When the batch reaches 100 points it is drawn, and the buffer is locked again with
        // DISCARD. The driver may then hand out fresh memory instead of waiting for the draw that
        // is still reading the old contents.
        if (++written == 100) {
          buffer->Unlock();
          g_device->DrawPrimitive(D3DPT_POINTLIST, 0, 100);
          written = 0;
          if (FAILED(buffer->Lock(0, 1600, &locked, D3DLOCK_DISCARD))) return;
          out = static_cast<uint8_t*>(locked);
        }
      }
    }
    buffer->Unlock();
    // Draws what remains of the last batch. Nothing is drawn when the points filled the final
    // batch exactly.
    if (written) g_device->DrawPrimitive(D3DPT_POINTLIST, 0, written);
  }
} g_plain;

// Both sides start from the same particles (a system made after the same
// seed) and run the same number of frames, so their particles fly the same
// paths and cover the same pixels.
constexpr int kFrames = 600;

// Seeding just before the system is made means both sides emit the same particles. One update
// before any timing gives every particle a previous position, so each has a streak. The device
// resources are also prepared outside the timed loop. The caller owns the reference from AddRef.
CParticleSystem* make_system() {
  crt::srand(1);
  auto* system = new CParticleSystem;
  system->AddRef();
  const Point3 at{0, 0, -200};
  system->set_position(&at);
  const float none = 0.0f, slow = 30.0f, fast = 480.0f;
  system->decay()->set_from_pointer(&none);
  system->set_attribute(CParticleSystem::kVelocityMin, &slow);
  system->set_attribute(CParticleSystem::kVelocityMax, &fast);
  StoredVector3 no_gravity{};
  system->gravity()->set_from_pointer(&no_gravity);
  system->emit(CParticleSystem::kParticleLimit);
  system->update(&g_clock);  // every particle has a streak
  system->device_resource()->prepare(g_context);
  return system;
}

// The system is made before the loop, so only update, render and present are timed. Both
// benchmarks run exactly kFrames iterations.
void BM_ParticleSystem(benchmark::State& state) {
  CParticleSystem* system = make_system();
  for (auto _ : state) {
    begin_frame();
    system->update(&g_clock);
    system->render(g_context);
    end_frame();
  }
  system->Release();
}
BENCHMARK(BM_ParticleSystem)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kFrames);

void BM_PlainParticles(benchmark::State& state) {
  CParticleSystem* system = make_system();
  // The copy is taken after make_system's first update, so the plain side starts from the same
  // positions and streaks.
  g_plain.particles = system->particles();
  system->Release();
  for (auto _ : state) {
    begin_frame();
    g_plain.update(g_clock.get_fixed_step());
    g_plain.render();
    end_frame();
  }
}
BENCHMARK(BM_PlainParticles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kFrames);

// Built like make_offscreen_device, but through Direct3DCreate9. Immediate presentation keeps
// Present from waiting for the display. Returns null when either creation fails.
IDirect3DDevice9* make_device() {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) return nullptr;
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = kSize;
  pp.BackBufferHeight = kSize;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DDevice9* device = nullptr;
  if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MIXED_VERTEXPROCESSING, &pp, &device) != D3D_OK)
    device = nullptr;
  d3d->Release();
  return device;
}

}  // namespace

int main(int argc, char** argv) {
  apply_heap_setting_from(argc, argv);
  // The offscreen video driver is set only when the environment does not already choose one
  // (overwrite 0), and it must be set before SDL_Init.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    return 1;
  }
  g_device = make_device();
  if (!g_device) {
    std::fprintf(stderr, "cannot create the device\n");
    return 1;
  }
  {
    // g_context points at this stack object only while this block runs, which is where the
    // benchmarks run.
    CRenderContext context(g_device);
    g_context = &context;
    CCamera camera;
    const FloatRect square{0, 0, float(kSize), float(kSize)};
    camera.set_viewport(&square);
    camera.set_clip_planes(1.0f, 10000.0f);
    context.set_viewport({0, 0, kSize, kSize});
    context.set_view(*camera.get_view_matrix());
    context.set_projection(*camera.get_projection_matrix());

    // 1600 bytes hold 100 points of 16 bytes. The buffer is dynamic so that DISCARD locks are
    // allowed. Its result is not checked.
    g_device->CreateVertexBuffer(1600, D3DUSAGE_DYNAMIC | D3DUSAGE_POINTS, CParticleSystem::kVertexFormat,
                                 D3DPOOL_DEFAULT, &g_plain.buffer, nullptr);

    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double system_ms = 0, plain_ms = 0;
    // Names are matched by prefix, since a reported name can carry suffixes after the function
    // name.
    for (const auto& [name, ms] : reporter.times) {
      if (name.rfind("BM_ParticleSystem", 0) == 0) system_ms = ms;
      if (name.rfind("BM_PlainParticles", 0) == 0) plain_ms = ms;
    }
    // Printed only when both benchmarks ran, since a filter can leave one out. A ratio above 1
    // means the system is slower than the plain code.
    if (system_ms > 0 && plain_ms > 0)
      std::printf("4096 particles: system %.3f ms, plain %.3f ms, ratio %.2f (target <= 1.25)\n", system_ms,
                  plain_ms, system_ms / plain_ms);

    // The buffer is released while the device still exists, and g_context is cleared before the
    // context is destroyed.
    g_plain.buffer->Release();
    g_context = nullptr;
  }
  g_device->Release();
  SDL_Quit();
  benchmark::Shutdown();
  return 0;
}
