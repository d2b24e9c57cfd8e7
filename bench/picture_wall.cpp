// A picture wall against plain use of the same Direct3D layer (offscreen GL
// device, 800 x 600).
//
//   Wall   a CPictureWall of 256 pictures in 16 rows over a stand-in list of
//          256 elements with empty texts, whose glyph collection shows 16
//          textures the way the gallery's texture list does (the texture
//          set on a CSimpleTextureMaterial, a CRenderRect over it drawn into
//          the picture's rectangle, the texture cleared); the texts are
//          empty, so no label is drawn. Drawn per frame through a camera's
//          view and projection.
//   Plain  the same 256 textured quads with plain layer calls: per quad the
//          world matrix, the list-glyph material's stage and sampler states,
//          SetTexture, a DISCARD lock of one dynamic vertex buffer, four
//          vertices and the draw.
//
// Both frames clear, draw and present. The run ends with both frame times
// and their ratio (target: at most 1.5); with --benchmark_repetitions=N the
// medians are compared, which a busy machine needs.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "heap_setting.h"
#include "app/gallery/picture_wall.h"
#include "gui/glyphs/glyph.h"
#include "gui/glyphs/glyph_collection.h"
#include "gui/lists/lists.h"
#include "node/geometry/geometry.h"
#include "offscreen_device.h"
#include "platform/d3d9/d3d9.h"
#include "render/materials/simple_materials.h"
#include "render/render_context.h"
#include "render/textures/texture.h"
#include "scene/camera.h"

namespace {

constexpr UINT kWidth = 800;
constexpr UINT kHeight = 600;
constexpr uint32_t kTextures = 16;
constexpr uint32_t kPictures = 256;
constexpr uint32_t kPerRow = 16;
constexpr int32_t kTextureSide = 64;

IDirect3DDevice9* g_device = nullptr;
CRenderContext* g_context = nullptr;

// The stand-in list's glyphs: texture i on a shared simple-texture
// material and quad, as the gallery's texture list draws its elements.
class TextureGlyphs : public IGlyphCollection {
 public:
  TextureGlyphs() {
    m_material = new CSimpleTextureMaterial();
    m_material->AddRef();
    // Built before any texture is set: the quad takes its texel size from
    // the untextured material.
    m_quad = new CRenderRect(FloatRect{255.998046875f, 0.001953125f, 0.001953125f, 255.998046875f}, m_material);
    m_quad->AddRef();
    for (uint32_t i = 0; i < kTextures; ++i) {
      auto* texture = new CTexture_sized(g_context, {kTextureSide, kTextureSide}, &pixel_format_argb8);
      texture->AddRef();
      if (uint8_t* bits = texture->lock()) {
        const uint32_t colour = 0xFF000000u | ((i * 53u) & 0xFF) << 16 | ((i * 97u) & 0xFF) << 8 | ((i * 29u) & 0xFF);
        for (int32_t y = 0; y < kTextureSide; ++y) {
          auto* row = reinterpret_cast<uint32_t*>(bits + static_cast<size_t>(y) * texture->stride());
          for (int32_t x = 0; x < kTextureSide; ++x) row[x] = ((x / 8 + y / 8) % 2) ? colour : 0xFFFFFFFFu;
        }
        texture->unlock();
      }
      m_textures.push_back(texture);
    }
  }
  ~TextureGlyphs() {
    m_material->set_texture(nullptr);
    for (CTexture* texture : m_textures) texture->Release();
    m_quad->Release();
    m_material->Release();
  }
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, IGlyphCollection::iid())) {
      *out = static_cast<IGlyphCollection*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  void draw_rect(CRenderContext* context, uint32_t index, const FloatRect& rect) override {
    if (index >= m_textures.size()) return;
    m_material->set_texture(static_cast<INode*>(m_textures[index]));
    m_quad->draw_rect(context, rect);
    m_material->set_texture(nullptr);
  }
  void draw_int_rect(CRenderContext* context, uint32_t index, const IntRect& r) override {
    draw_rect(context, index,
              FloatRect{static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right),
                        static_cast<float>(r.bottom)});
  }
  void draw_at(CRenderContext* context, uint32_t index, const Point2i& p) override {
    draw_rect(context, index,
              FloatRect{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.x + kTextureSide),
                        static_cast<float>(p.y + kTextureSide)});
  }
  uint32_t get_count() override { return static_cast<uint32_t>(m_textures.size()); }
  IGlyphIterator** begin(IGlyphIterator** out) override { return iterator_at(out, 0); }
  IGlyphIterator** end(IGlyphIterator** out) override { return iterator_at(out, get_count()); }
  IGlyphIterator** iterator_at(IGlyphIterator** out, uint32_t index) override {
    *out = new CGlyphIterator(this, index);
    return out;
  }
  int32_t get_cell_height() override { return 32; }
  int32_t get_cell_width() override { return 32; }
  bool flag1(uint32_t) override { return true; }
  bool flag2(uint32_t) override { return false; }
  bool flag3(uint32_t) override { return true; }
  int32_t get_width(uint32_t index) override { return index < m_textures.size() ? kTextureSide : 0; }
  int32_t get_height(uint32_t index) override { return index < m_textures.size() ? kTextureSide : 0; }

  CSimpleTextureMaterial* material() const { return m_material; }
  IDirect3DTexture9* device_texture(uint32_t index) const { return m_textures[index]->device_texture(); }

 private:
  CSimpleTextureMaterial* m_material;
  CRenderRect* m_quad;
  std::vector<CTexture*> m_textures;
};

// 256 elements with empty texts, element i showing texture i mod 16.
struct StandInList {
  StandInList() {
    m_elements = static_cast<CListElem*>(::operator new(sizeof(CListElem) * kPictures));
    for (uint32_t i = 0; i < kPictures; ++i) new (&m_elements[i]) CListElem("", 0, 0, i % kTextures, 0, nullptr);
    list = std::make_unique<TStaticListArray<CListElem>>(m_elements, kPictures, &glyphs);
  }
  ~StandInList() {
    list.reset();
    for (uint32_t i = 0; i < kPictures; ++i) m_elements[i].~CListElem();
    ::operator delete(m_elements);
  }
  IList* get() { return static_cast<IList*>(list->get_output(0)); }

  TextureGlyphs glyphs;
  std::unique_ptr<TStaticListArray<CListElem>> list;

 private:
  CListElem* m_elements;
};

StandInList* g_list = nullptr;
CPictureWall* g_wall = nullptr;
CCamera* g_camera = nullptr;

void begin_frame() {
  g_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF404040, 1.0f, 0);
  g_device->BeginScene();
  g_context->set_view(*g_camera->get_view_matrix());
  g_context->set_projection(*g_camera->get_projection_matrix());
}

void end_frame() {
  g_device->EndScene();
  g_device->Present(nullptr, nullptr, nullptr, nullptr);
}

void BM_PictureWall(benchmark::State& state) {
  for (auto _ : state) {
    begin_frame();
    g_wall->render(g_context);
    end_frame();
  }
  state.counters["pictures/s"] =
      benchmark::Counter(static_cast<double>(kPictures), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PictureWall)->Unit(benchmark::kMillisecond)->UseRealTime();

struct PlainVertex {
  float x, y, z, u, v;
};

void BM_PlainQuads(benchmark::State& state) {
  IDirect3DVertexBuffer9* buffer = nullptr;
  g_device->CreateVertexBuffer(4 * sizeof(PlainVertex), D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, kGlyphFvf,
                               D3DPOOL_DEFAULT, &buffer, nullptr);
  // The wall's layout: the same rectangles, one world matrix.
  Matrix4 world;
  g_wall->compute_local_matrix(&world);
  std::vector<FloatRect> rects;
  const float gap = 0.1f;
  Vector2 line{0, 0};
  font_measure_text(picture_objects::font(), "1", &line, -1);
  const float row = 1.0f + gap + line.y * 0.001f;
  for (uint32_t i = 0; i < kPictures; ++i) {
    const float x = g_wall->wall_rect().left + static_cast<float>(i % kPerRow) * (1.0f + gap);
    const float y = g_wall->wall_rect().top + static_cast<float>(i / kPerRow) * row;
    rects.push_back(picture_rect(1.0f, 1.0f, x, y));
  }
  for (auto _ : state) {
    begin_frame();
    for (uint32_t i = 0; i < kPictures; ++i) {
      g_context->set_world(0, world);
      g_device->SetTexture(0, g_list->glyphs.device_texture(i % kTextures));
      g_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      g_device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu);
      g_device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
      g_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      g_device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
      g_device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
      g_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
      g_device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
      g_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
      g_device->SetPixelShader(nullptr);
      g_device->SetVertexShader(nullptr);
      g_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
      g_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
      g_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
      g_device->SetRenderState(D3DRS_LIGHTING, FALSE);
      g_device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
      g_device->SetRenderState(D3DRS_ZENABLE, TRUE);
      g_device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
      void* bits = nullptr;
      if (buffer->Lock(0, 0, &bits, D3DLOCK_DISCARD) == D3D_OK && bits) {
        const FloatRect& r = rects[i];
        auto* v = static_cast<PlainVertex*>(bits);
        v[0] = {r.left, r.bottom, 0, 1, 1};
        v[1] = {r.right, r.bottom, 0, 0, 1};
        v[2] = {r.right, r.top, 0, 0, 0};
        v[3] = {r.left, r.top, 0, 1, 0};
        buffer->Unlock();
      }
      g_device->SetFVF(kGlyphFvf);
      g_device->SetStreamSource(0, buffer, 0, sizeof(PlainVertex));
      g_device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    }
    end_frame();
  }
  buffer->Release();
  state.counters["pictures/s"] =
      benchmark::Counter(static_cast<double>(kPictures), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
        times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // The median of repetitions when the run has them
  // (--benchmark_repetitions=N), else the single run's time.
  std::map<std::string, double>::const_iterator find(const std::string& name) const {
    auto median = times.find(name + "_median");
    return median != times.end() ? median : times.find(name);
  }
  void print(const char* label, const char* engine, const char* plain, double target) {
    auto a = find(engine), b = find(plain);
    if (a == times.end() || b == times.end() || b->second <= 0) return;
    std::printf("%s: wall %.3f ms, plain %.3f ms, ratio %.2f (target <= %.1f)\n", label, a->second, b->second,
                a->second / b->second, target);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  apply_heap_setting_from(argc, argv);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    return 1;
  }
  g_device = make_offscreen_device(kWidth, kHeight);
  if (!g_device) {
    std::fprintf(stderr, "cannot create the device\n");
    return 1;
  }
  g_d3d_device = g_device;
  {
    CRenderContext context(g_device);
    g_context = &context;
    context.set_viewport({0, 0, static_cast<int32_t>(kWidth), static_cast<int32_t>(kHeight)});
    g_camera = new CCamera;
    g_camera->AddRef();
    const FloatRect viewport{0, 0, static_cast<float>(kWidth), static_cast<float>(kHeight)};
    g_camera->set_viewport(&viewport);
    g_camera->set_fov(90.0f);
    g_camera->set_clip_planes(1.0f, 1000.0f);

    g_list = new StandInList;
    g_wall = new CPictureWall;
    g_wall->AddRef();
    g_wall->set_list(g_list->get());
    // 16 pictures of size 1 with gaps of 0.1 fill 17.5 units: the 17th
    // would start past the right edge, so each row holds 16.
    const float span = static_cast<float>(kPerRow) * 1.1f - 0.1f;
    g_wall->set_wall_rect(FloatRect{-span / 2, -span / 2, span / 2 - 0.6f, span / 2 + 5.0f});
    const Point3 at{0, 0, -12};
    g_wall->set_position(&at);

    // Everything is built and uploaded before the timing starts.
    begin_frame();
    g_wall->render(g_context);
    end_frame();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print("256 pictures", "BM_PictureWall/real_time", "BM_PlainQuads/real_time", 1.5);

    g_wall->Release();
    delete g_list;
    g_camera->Release();
    g_context = nullptr;
  }
  g_d3d_device = nullptr;
  g_device->Release();
  SDL_Quit();
  return 0;
}
