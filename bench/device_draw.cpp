// Draw-call overhead of the Direct3D 9 layer against plain OpenGL.
//
// A frame is 10,000 small indexed draws (one quad each, from one vertex and
// one index buffer) with a texture or a blend change every 10 draws. The
// same geometry and state changes run once through the layer and once as
// plain GL calls with a hand-written shader, in the same process on the
// same driver; the run ends with both frame times and their ratio.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "heap_setting.h"
#include "plain_gl_target.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/gl_api.h"

namespace {

// Each draw is one quad of the 100 x 100 grid, so a frame draws kGrid * kGrid quads.
constexpr int kDraws = 10000;
constexpr int kGrid = 100;  // 100 x 100 quads
constexpr UINT kSize = 256;

// Field order must match kFvf, and the plain GL path reads the colour at byte offset 12 and the
// texture coordinates at offset 16.
struct Vertex {
  float x, y, z;
  DWORD colour;
  float u, v;
};
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Makes four vertices per draw, 40,000 in all; draw i owns vertices 4i to 4i + 3. Column is i %
// 100 and row is i / 100, so i = 101 starts at (2.56, 2.56). Alpha is always 0x80, and the low 24
// colour bits vary with i.
std::vector<Vertex> make_vertices() {
  std::vector<Vertex> v;
  const float cell = static_cast<float>(kSize) / kGrid;
  for (int i = 0; i < kDraws; ++i) {
    const float x = (i % kGrid) * cell, y = static_cast<float>(i / kGrid) * cell, s = cell * 0.8f;
    const DWORD c = 0x80000000u | static_cast<DWORD>(i * 2654435761u & 0xFFFFFF);
    v.push_back({x, y, 0.5f, c, 0, 0});
    v.push_back({x + s, y, 0.5f, c, 1, 0});
    v.push_back({x + s, y + s, 0.5f, c, 1, 1});
    v.push_back({x, y + s, 0.5f, c, 0, 1});
  }
  return v;
}

// Indices are relative to each draw's base vertex of 4i, so this one six-index buffer serves every
// quad.
const uint16_t kQuad[6] = {0, 1, 2, 0, 2, 3};

// Texel i sits at row i / 16 and column i % 16. Since 16 is even, (i / 16 + i) & 1 is the parity
// of row + column, which gives a checker of 16 x 16 texels, 1024 bytes.
std::vector<DWORD> checker(DWORD a, DWORD b) {
  std::vector<DWORD> t(16 * 16);
  for (int i = 0; i < 256; ++i) t[i] = ((i / 16 + i) & 1) ? a : b;
  return t;
}

// Pixel coordinates to clip space, y down, as a row-vector matrix.
D3DMATRIX pixel_projection() {
  D3DMATRIX m{};
  // Maps x = 0 to -1 and x = 256 to 1, and y = 0 to 1 and y = 256 to -1.
  m._11 = 2.0f / kSize;
  m._22 = -2.0f / kSize;
  m._33 = 1.0f;
  m._41 = -1.0f;
  m._42 = 1.0f;
  m._44 = 1.0f;
  return m;
}

// ---------------------------------------------------------------------------
// Through the layer
// ---------------------------------------------------------------------------

struct LayerScene {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* dev = nullptr;
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  IDirect3DTexture9* tex[2] = {};

  // Returns false only when the device cannot be created; the later creation calls are not
  // checked.
  bool init() {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = kSize;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    if (!d3d || d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MIXED_VERTEXPROCESSING, &pp, &dev) !=
                    D3D_OK) {
      return false;
    }
    const std::vector<Vertex> v = make_vertices();
    // The buffer is filled once here and never written again during frames.
    dev->CreateVertexBuffer(static_cast<UINT>(v.size() * sizeof(Vertex)), D3DUSAGE_WRITEONLY, kFvf,
                            D3DPOOL_DEFAULT, &vb, nullptr);
    void* p = nullptr;
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, v.data(), v.size() * sizeof(Vertex));
    vb->Unlock();
    dev->CreateIndexBuffer(sizeof(kQuad), 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib, nullptr);
    ib->Lock(0, 0, &p, 0);
    std::memcpy(p, kQuad, sizeof(kQuad));
    ib->Unlock();
    // Each texture is filled through a system-memory surface, then UpdateSurface copies it into
    // level 0 of the default-pool texture.
    const std::vector<DWORD> texels[2] = {checker(0xFFFFFFFF, 0xFF808080), checker(0xFFFF8040, 0xFF4080FF)};
    for (int i = 0; i < 2; ++i) {
      dev->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex[i], nullptr);
      IDirect3DSurface9* s = nullptr;
      dev->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr);
      D3DLOCKED_RECT lr{};
      s->LockRect(&lr, nullptr, 0);
      std::memcpy(lr.pBits, texels[i].data(), 1024);
      s->UnlockRect();
      IDirect3DSurface9* level = nullptr;
      tex[i]->GetSurfaceLevel(0, &level);
      dev->UpdateSurface(s, nullptr, level, nullptr);
      level->Release();
      s->Release();
    }
    const D3DMATRIX proj = pixel_projection();
    dev->SetTransform(D3DTS_PROJECTION, &proj);
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // The source blend factor is set per change in frame(); D3D9's default of ONE gives the same
    // starting state as the plain path.
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Stage 0 multiplies the texture by the vertex colour, as the plain fragment shader does.
    dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    // The format, stream and indices are bound once; frame() relies on them staying bound.
    dev->SetFVF(kFvf);
    dev->SetStreamSource(0, vb, 0, sizeof(Vertex));
    dev->SetIndices(ib);
    return true;
  }

  // Even changes (every 20 draws) swap the texture and odd ones swap the source blend. For i = 0,
  // 10, 20, 30 the sequence is tex[0], ONE, tex[1], SRCALPHA. That makes 1000 changes a frame, 500
  // of each kind.
  void frame() {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    dev->BeginScene();
    for (int i = 0; i < kDraws; ++i) {
      if (i % 10 == 0) {
        const int change = i / 10;
        if (change % 2 == 0) {
          dev->SetTexture(0, tex[(change / 2) % 2]);
        } else {
          dev->SetRenderState(D3DRS_SRCBLEND, (change / 2) % 2 ? D3DBLEND_SRCALPHA : D3DBLEND_ONE);
        }
      }
      // Base vertex 4i selects the quad; 4 vertices and 2 triangles from index 0.
      dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4 * i, 0, 4, 0, 2);
    }
    dev->EndScene();
    // Nothing is presented; glFinish waits for the GL work, so the timed frame includes execution
    // and not just submission.
    glFinish();
  }

  // Releases the resources before the device and the device before the Direct3D object. A failed
  // init leaves null members, which are skipped.
  ~LayerScene() {
    for (IDirect3DTexture9* t : tex) {
      if (t) t->Release();
    }
    if (ib) ib->Release();
    if (vb) vb->Release();
    if (dev) dev->Release();
    if (d3d) d3d->Release();
  }
};

// ---------------------------------------------------------------------------
// Plain OpenGL, in a context of its own
// ---------------------------------------------------------------------------

const char kVertexShader[] =
    "#version 330 core\n"
    "layout(location = 0) in vec3 a_position;\n"
    "layout(location = 2) in vec4 a_colour;\n"
    "layout(location = 5) in vec2 a_uv;\n"
    "uniform mat4 u_projection;\n"
    "out vec4 v_colour;\n"
    "out vec2 v_uv;\n"
    "void main() {\n"
    "  gl_Position = u_projection * vec4(a_position, 1.0);\n"
    "  v_colour = a_colour;\n"
    "  v_uv = a_uv;\n"
    "}\n";
// Attribute locations 0, 2 and 5 in the vertex shader match the glVertexAttribPointer indices in
// init().
const char kFragmentShader[] =
    "#version 330 core\n"
    "in vec4 v_colour;\n"
    "in vec2 v_uv;\n"
    "uniform sampler2D u_texture;\n"
    "out vec4 o_colour;\n"
    "void main() { o_colour = texture(u_texture, v_uv) * v_colour; }\n";

struct PlainScene : PlainGlTarget {
  GLuint vao = 0, vb = 0, ib = 0, tex[2] = {};

  bool init() {
    if (!open_target(4, 5, GL_RGB8, kSize, kSize, kVertexShader, kFragmentShader)) return false;
    const D3DMATRIX proj = pixel_projection();
    // This is the same row-vector matrix the layer gets, passed untransposed. Read as column-major
    // it becomes the column-vector form that the shader's u_projection * position needs.
    glUniformMatrix4fv(glGetUniformLocation(program, "u_projection"), 1, GL_FALSE, &proj._11);
    glUniform1i(glGetUniformLocation(program, "u_texture"), 0);
    const std::vector<Vertex> v = make_vertices();
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vb);
    glBindBuffer(GL_ARRAY_BUFFER, vb);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * sizeof(Vertex)), v.data(),
                 GL_STATIC_DRAW);
    glGenBuffers(1, &ib);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
    // With size GL_BGRA and normalised bytes, the packed ARGB DWORD is read the same way the layer
    // reads D3DCOLOR.
    glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), reinterpret_cast<void*>(12));
    glVertexAttribPointer(5, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(16));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(2);
    glEnableVertexAttribArray(5);
    const std::vector<DWORD> texels[2] = {checker(0xFFFFFFFF, 0xFF808080), checker(0xFFFF8040, 0xFF4080FF)};
    glGenTextures(2, tex);
    for (int i = 0; i < 2; ++i) {
      glBindTexture(GL_TEXTURE_2D, tex[i]);
      // The storage is filled with the same A8R8G8B8 texels as the layer, given as BGRA bytes.
      glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 16, 16);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 16, 16, GL_BGRA, GL_UNSIGNED_BYTE, texels[i].data());
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    // D3D9 turns on a LESSEQUAL depth test when it has an automatic depth buffer, and these two
    // lines match it.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // Fails if any of the setup calls above raised a GL error.
    return glGetError() == GL_NO_ERROR;
  }

  void frame() {
    // The layer works in another context in the same process, so this context is made current
    // again before each frame.
    SDL_GL_MakeCurrent(window, context);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (int i = 0; i < kDraws; ++i) {
      if (i % 10 == 0) {
        const int change = i / 10;
        if (change % 2 == 0) {
          glBindTexture(GL_TEXTURE_2D, tex[(change / 2) % 2]);
        } else {
          glBlendFunc((change / 2) % 2 ? GL_SRC_ALPHA : GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        }
      }
      glDrawElementsBaseVertex(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr, 4 * i);
    }
    glFinish();
  }

  // Deletes the objects while this context is still current. The derived destructor runs before
  // PlainGlTarget's.
  ~PlainScene() {
    if (!context) return;
    SDL_GL_MakeCurrent(window, context);
    glDeleteTextures(2, tex);
    glDeleteBuffers(1, &vb);
    glDeleteBuffers(1, &ib);
    glDeleteVertexArrays(1, &vao);
  }
};

// The benchmark functions receive only their State, so they reach the scenes through these
// pointers. main sets them only after both init() calls succeed.
LayerScene* g_layer = nullptr;
PlainScene* g_plain = nullptr;

// kIsRate divides kDraws times the iteration count by the elapsed time, which gives draws per
// second.
void BM_DeviceDraw(benchmark::State& state) {
  for (auto _ : state) g_layer->frame();
  state.counters["draws/s"] =
      benchmark::Counter(static_cast<double>(kDraws) * state.iterations(), benchmark::Counter::kIsRate);
}
// Real time decides the iteration count because the glFinish wait does not show up as CPU time.
BENCHMARK(BM_DeviceDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainGl(benchmark::State& state) {
  for (auto _ : state) g_plain->frame();
  state.counters["draws/s"] =
      benchmark::Counter(static_cast<double>(kDraws) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainGl)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the frame time of each benchmark for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps only the per-iteration runs, not aggregates, keyed by a name that UseRealTime suffixes
  // with "/real_time". The time is in the benchmark's unit, milliseconds.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  apply_heap_setting_from(argc, argv);
  // The last argument of 0 lets a driver already set in the environment win.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    return 1;
  }
  int status = 0;
  {
    PlainScene plain;
    LayerScene layer;
    if (!plain.init() || !layer.init()) {
      std::fprintf(stderr, "cannot set up the GL contexts\n");
      status = 1;
    } else {
      g_plain = &plain;
      g_layer = &layer;
      RatioReporter reporter;
      benchmark::RunSpecifiedBenchmarks(&reporter);
      auto layer_time = reporter.times.find("BM_DeviceDraw/real_time");
      auto plain_time = reporter.times.find("BM_PlainGl/real_time");
      // Prints the ratio only when both benchmarks ran, for example when a filter has not left one
      // out. For instance, 6 ms against 4 ms prints 1.50, which is just within the target.
      if (layer_time != reporter.times.end() && plain_time != reporter.times.end() &&
          plain_time->second > 0) {
        std::printf("frame of %d draws: layer %.2f ms, plain GL %.2f ms, ratio %.2f (target <= 1.5)\n",
                    kDraws, layer_time->second, plain_time->second, layer_time->second / plain_time->second);
      }
    }
  }
  SDL_Quit();
  benchmark::Shutdown();
  return status;
}
